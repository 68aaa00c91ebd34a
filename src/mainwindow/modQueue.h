#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace velquin {

// Whole seconds as HH:MM:SS; hours go on past 23 rather than wrap.
QString ConvertTime(double TheTime);

// The figures of the progress strip, as plain functions of their inputs.
namespace QueueFigures {

// Bytes per second (whole) as kilobytes per second, rounded to two decimals.
double SpeedFromBytesPerSecond(double bytesPerSecond);
// "##.#0#": two decimals, no digit before the separator below 1, no grouping.
QString SpeedText(double kbPerSecond, const QLocale& locale = QLocale());
// "<value/1024> KB of  <max/1024> KB Transfered"
QString TransferedText(double value, double maximum);
// The previous value as a share of the maximum, rounded half to even, then "%".
QString PercentText(double previousValue, double maximum);
// "<value> Bytes of <max> Bytes Transfered", numbers printed as single precision.
QString TooltipText(double value, double maximum);
// A number as single precision prints it: up to seven significant digits, exponent from 1E+07.
QString SingleText(double value);
// Whole seconds left at a rate, or -1 when the rate gives none.
qint64 SecondsAt(double bytes, double kbPerSecond);
// "Total Size - <bytes/1024 with two decimals> KB"; empty when the text is no number.
QString TotalSizeText(const QString& totalBytes, const QLocale& locale = QLocale());
// A running total held as decimal text, changed by delta; unchanged when it is no number.
QString AddToTotal(const QString& total, double delta);

} // namespace QueueFigures

// The question when a download's local file is there already: both files'
// sizes and dates. remoteSize < 0 or an invalid date: not known.
QString ExistingFileQuestion(const QString& name, const QString& localPath, qint64 localSize,
                             const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                             const QLocale& locale = QLocale());
} // namespace velquin
