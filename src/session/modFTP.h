#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace velquin {

// A file time counts 100-nanosecond intervals since 1601-01-01 00:00 UTC.
quint64 DateTimeToFileTime(const QDateTime& utc);

// Converts a file time to a date value in local time: days since
// 1899-12-30 00:00, the fraction being the time of day. The local offset is
// the one in force at the stamp's own moment, so a summer stamp keeps its
// summer clock time in winter. A time beyond the representable range gives 0.
double FileTimeToLocalDate(quint64 fileTime);

} // namespace velquin
