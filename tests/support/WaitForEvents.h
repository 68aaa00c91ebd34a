#pragma once

#include <QCoreApplication>
#include <QTimer>

namespace velquin::test {

// Handles what comes, waiting up to ms for something to come. A test's
// waiting loop calls this between its checks: processEvents() with a time
// limit never waits, and a loop of it spins a core the servers under test need.
inline void waitForEvents(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace velquin::test
