#pragma once

#include <QtGlobal>
#include <functional>

namespace velquin {

// Lets the window system run between the steps of a long operation. Hot loops
// (per transfer block, per listing entry) call slice(), which yields only when
// a few milliseconds have passed since the last yield, so a step costs a clock
// read and the window still repaints and takes commands.
class Yield {
public:
    using Hook = std::function<void()>;

    static void now();
    static void slice();

    static void setSliceIntervalMs(int ms);
    static int sliceIntervalMs();

    // Tests replace the real event processing and count the yields, each for the calling thread.
    static void setHook(Hook hook);
    static quint64 yieldCount();
};

} // namespace velquin
