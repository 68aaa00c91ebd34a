/*
 * Supplies the system's time of day and a steady millisecond counter.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>

namespace velquin {

namespace {

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

MsClock steadyMsClock()
{
    return [] {
        // One timer serves all returned functions and starts at the first reading.
        static const QElapsedTimer steady = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return steady.elapsed();
    };
}

} // namespace velquin
