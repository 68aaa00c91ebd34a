#include "platform/Yield.h"

#include <QCoreApplication>
#include <atomic>
#include <ctime>

namespace velquin {
namespace {

// The interval is the program's; the rest belongs to each thread, as each thread
// runs its own events (a session on a thread of its own yields to its own loop).
std::atomic<int> g_sliceMs{8};
thread_local qint64 g_lastYieldMs = 0;
thread_local quint64 g_count = 0;
thread_local Yield::Hook g_hook;

// The coarse clock costs a few nanoseconds, which matters at one call per 255 bytes.
qint64 coarseMs()
{
    timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

void Yield::now()
{
    ++g_count;
    g_lastYieldMs = coarseMs();
    if (g_hook)
        g_hook();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Yield::slice()
{
    if (coarseMs() - g_lastYieldMs >= g_sliceMs)
        now();
}

void Yield::setSliceIntervalMs(int ms) { g_sliceMs = ms < 0 ? 0 : ms; }
int Yield::sliceIntervalMs() { return g_sliceMs; }
void Yield::setHook(Hook hook) { g_hook = std::move(hook); }
quint64 Yield::yieldCount() { return g_count; }

} // namespace velquin
