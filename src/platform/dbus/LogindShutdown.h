#pragma once

#include "platform/ShutdownBackend.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace velquin {

// Shut-down through the login manager (logind) on the system bus: Halt with
// interactive authorisation off, so polkit decides at once and never prompts.
// Halt brings the system down in order, honours the other programs' blocking
// inhibitors, and leaves the power on.
class LogindShutdown : public QObject, public ShutdownBackend {
    Q_OBJECT
public:
    // On the system bus.
    explicit LogindShutdown(QObject* parent = nullptr);
    // On the given bus (tests run a private one).
    explicit LogindShutdown(const QDBusConnection& bus, QObject* parent = nullptr);

    void enableShutdownPrivilege() override;
    void requestShutdown() override;

    // The answer to the last request, for diagnostics: empty while pending or
    // after success, else the D-Bus error name and message.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    // The login manager answered the last request (or the bus gave up).
    void answered(bool accepted, const QString& error);

private:
    QDBusConnection m_bus;
    bool m_systemBus;
    QString m_lastError;
};

} // namespace velquin
