#pragma once

#include "platform/TransferFigures.h"
#include "transfer/modRunDecisions.h"

#include <QLocale>
#include <QString>

namespace velquin {

// The figures of the progress strip, as plain functions of their inputs.
namespace QueueFigures {

using TransferFigures::PercentText;
using TransferFigures::SecondsAt;
using TransferFigures::SingleText;
using TransferFigures::SpeedFromBytesPerSecond;
using TransferFigures::SpeedText;
using TransferFigures::TooltipText;

// "<value/1024> KB of  <max/1024> KB Transfered"
QString TransferedText(double value, double maximum);
// "Total Size - <bytes/1024 with two decimals> KB"; empty when the text is no number.
QString TotalSizeText(const QString& totalBytes, const QLocale& locale = QLocale());
// A running total held as decimal text, changed by delta; unchanged when it is no number.
QString AddToTotal(const QString& total, double delta);

} // namespace QueueFigures

} // namespace velquin
