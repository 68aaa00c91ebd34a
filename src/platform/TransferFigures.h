#pragma once

#include <QLocale>
#include <QString>

namespace velquin {

// Whole seconds as HH:MM:SS; hours go on past 23 rather than wrap. One rule
// for every window that shows a transfer's times.
QString ConvertTime(double TheTime);

// The progress figures every transfer window shows alike.
namespace TransferFigures {

// The previous value as a share of the maximum, rounded half to even, then
// "%"; empty when the maximum is 0.
QString PercentText(double previousValue, double maximum);
// Bytes per second (whole) as kilobytes per second, rounded to two decimals.
double SpeedFromBytesPerSecond(double bytesPerSecond);
// "##.#0#": two decimals, no digit before the separator below 1, no grouping.
QString SpeedText(double kbPerSecond, const QLocale& locale = QLocale());
// "<value> Bytes of <max> Bytes Transfered", numbers printed as single precision.
QString TooltipText(double value, double maximum);
// A number as single precision prints it: up to seven significant digits, exponent from 1E+07.
QString SingleText(double value);
// Whole seconds left at a rate, or -1 when the rate gives none.
qint64 SecondsAt(double bytes, double kbPerSecond);

} // namespace TransferFigures
} // namespace velquin
