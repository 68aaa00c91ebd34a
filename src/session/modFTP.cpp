#include "session/modFTP.h"

#include <limits>

namespace velquin {
namespace {

constexpr qint64 kMsFrom1601To1970 = 11644473600000LL;
constexpr double kDaysFrom1601To1899 = 109205.0;

} // namespace

quint64 DateTimeToFileTime(const QDateTime& utc)
{
    if (!utc.isValid())
        return 0;
    const qint64 ms = utc.toMSecsSinceEpoch() + kMsFrom1601To1970;
    return ms < 0 ? 0 : quint64(ms) * 10000ULL;
}

double FileTimeToLocalDate(quint64 fileTime)
{
    // Leave room for the largest zone offset (14 hours).
    constexpr quint64 kLimit = quint64(std::numeric_limits<qint64>::max()) - 14ULL * 3600 * 10000000;
    if (fileTime > kLimit)
        return 0;
    const qint64 utcTicks = qint64(fileTime);
    const qint64 utcMsEpoch = utcTicks / 10000 - kMsFrom1601To1970;
    const int offsetSeconds = QDateTime::fromMSecsSinceEpoch(utcMsEpoch, Qt::UTC).toLocalTime().offsetFromUtc();
    const qint64 localTicks = utcTicks + qint64(offsetSeconds) * 10000000LL;
    if (localTicks < 0)
        return 0;
    // Milliseconds with four decimals, then days.
    const double ms = double(localTicks / 10000) + double(localTicks % 10000) / 10000.0;
    return ms / 86400000.0 - kDaysFrom1601To1899;
}

} // namespace velquin
