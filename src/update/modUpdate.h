#pragma once

#include "platform/TransferFigures.h"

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


// "<value/1024> KB of <max/1024> KB Transfered"
QString TransferedText(double value, double maximum);

// The times and the figures shared with the main window's progress strip.
using velquin::ConvertTime;
using TransferFigures::PercentText;
using TransferFigures::SecondsAt;
using TransferFigures::SingleText;
using TransferFigures::SpeedFromBytesPerSecond;
using TransferFigures::SpeedText;
using TransferFigures::TooltipText;

} // namespace modUpdate
} // namespace velquin
