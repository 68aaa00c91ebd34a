#include "mainwindow/modQueue.h"

#include <cmath>

namespace velquin {

namespace QueueFigures {

QString TransferedText(double value, double maximum)
{
    const qint64 v = qint64(std::llround(value)) / 1024;
    const qint64 m = qint64(std::llround(maximum)) / 1024;
    return QStringLiteral("%1 KB of  %2 KB Transfered").arg(v).arg(m);
}

QString TotalSizeText(const QString& totalBytes, const QLocale& locale)
{
    bool ok = false;
    const double bytes = totalBytes.toDouble(&ok);
    if (!ok)
        return QString();
    QString kb = QString::number(bytes / 1024.0, 'f', 2);
    kb.replace(QLatin1Char('.'), locale.decimalPoint());
    return QStringLiteral("Total Size - ") + kb + QStringLiteral(" KB");
}

QString AddToTotal(const QString& total, double delta)
{
    bool ok = false;
    const double value = total.toDouble(&ok);
    if (!ok)
        return total;
    return QString::number(value + delta, 'f', 0);
}

} // namespace QueueFigures
} // namespace velquin
