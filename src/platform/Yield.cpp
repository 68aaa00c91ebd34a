#include "platform/Yield.h"

#include <QCoreApplication>
#include <ctime>

namespace velquin {
namespace {

int g_sliceMs = 8;
qint64 g_lastYieldMs = 0;
quint64 g_count = 0;
Yield::Hook g_hook;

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
