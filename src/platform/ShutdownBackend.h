#pragma once

namespace velquin {

// The operating system's shut-down, as the auto shut-down window asks for it.
class ShutdownBackend {
public:
    virtual ~ShutdownBackend() = default;

    // Whatever the platform needs before the program may ask for a shut-down.
    virtual void enableShutdownPrivilege() = 0;
    // Asks for an orderly shut-down that does not force programs to close and
    // does not switch the power off. Returns at once; a refusal is not reported.
    virtual void requestShutdown() = 0;
};

} // namespace velquin
