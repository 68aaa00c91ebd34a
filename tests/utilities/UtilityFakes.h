#pragma once

#include "platform/Clock.h"
#include "platform/ShutdownBackend.h"

#include <QStringList>

namespace velquin {

// A clock the test sets by hand.
class FakeClock : public Clock {
public:
    QDateTime now() const override { return time; }
    void set(int h, int m, int s, int day = 1) { time = QDateTime(QDate(2024, 3, day), QTime(h, m, s)); }
    QDateTime time = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0));
};

// Records what the window asked of the system, in order.
class FakeShutdown : public ShutdownBackend {
public:
    void enableShutdownPrivilege() override { calls.append(QStringLiteral("privilege")); }
    void requestShutdown() override { calls.append(QStringLiteral("shutdown")); }
    int requests() const { return int(calls.count(QStringLiteral("shutdown"))); }
    QStringList calls;
};

} // namespace velquin
