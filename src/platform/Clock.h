#pragma once

#include <QDateTime>
#include <functional>

namespace velquin {

// The time of day as the program sees it. Windows that act at a time of day
// ask this instead of the system, so tests can set the time.
class Clock {
public:
    virtual ~Clock() = default;

    // The present local date and time.
    virtual QDateTime now() const = 0;

    // The system's own clock.
    static Clock& system();
};

// Milliseconds on a steady clock: never set back, blind to the time of day, so
// a transfer over midnight keeps its rate. Rates and pacing read one of these;
// tests pass their own.
using MsClock = std::function<qint64()>;
// The system's steady clock, counting from the first call.
MsClock steadyMsClock();

} // namespace velquin
