#pragma once

#include <QLocale>
#include <QString>

namespace velquin {

// The update window's plain logic: the version comparison and the figures of
// its progress display.
namespace modUpdate {

// <0 when `a` is older than `b`, 0 when equal, >0 when newer. Versions are
// compared part by part: runs of digits as numbers (4.10.0 is newer than
// 4.9.0), other runs as text by character code; where one version is the
// other followed by more, the longer is newer (4.9.0a is newer than 4.9.0).
int CompareVersions(const QString& a, const QString& b);
// True when `offered` is a version newer than `current`; an empty offer never is.
bool IsNewerVersion(const QString& offered, const QString& current);

// Whole seconds as HH:MM:SS; hours go on past 23 rather than wrap.
QString ConvertTime(double TheTime);

// Bytes per second (whole part) as kilobytes per second, rounded to two decimals.
double SpeedFromBytesPerSecond(double bytesPerSecond);
// "##.#0#": two decimals, no digit before the separator below 1, no grouping.
QString SpeedText(double kbPerSecond, const QLocale& locale = QLocale());
// "<value/1024> KB of <max/1024> KB Transfered"
QString TransferedText(double value, double maximum);
// The previous value as a share of the maximum, rounded half to even, then
// "%"; empty when the maximum is 0.
QString PercentText(double previousValue, double maximum);
// "<value> Bytes of <max> Bytes Transfered", numbers printed as single precision.
QString TooltipText(double value, double maximum);
// A number as single precision prints it: up to seven significant digits, exponent from 1E+07.
QString SingleText(double value);
// Whole seconds to move `bytes` at a rate, or -1 when the rate gives none.
qint64 SecondsAt(double bytes, double kbPerSecond);

} // namespace modUpdate
} // namespace velquin
