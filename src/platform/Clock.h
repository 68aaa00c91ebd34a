#pragma once

#include <QDateTime>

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

} // namespace velquin
