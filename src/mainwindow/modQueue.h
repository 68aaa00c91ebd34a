#pragma once

#include "platform/TransferFigures.h"

#include <QDateTime>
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

// The question when a download's local file is there already: both files'
// sizes and dates. remoteSize < 0 or an invalid date: not known.
QString ExistingFileQuestion(const QString& name, const QString& localPath, qint64 localSize,
                             const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                             const QLocale& locale = QLocale());
// The question when an upload's remote file is there already.
QString ExistingRemoteFileQuestion(const QString& name, const QString& remoteFolder, qint64 localSize,
                                   const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                                   const QLocale& locale = QLocale());
} // namespace velquin
