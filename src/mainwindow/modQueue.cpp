#include "mainwindow/modQueue.h"

#include <QFileInfo>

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
namespace {
QString sizeText(qint64 bytes, const QLocale& locale)
{
    return bytes < 0 ? QStringLiteral("unknown") : locale.toString(bytes) + QStringLiteral(" bytes");
}
QString dateText(const QDateTime& at, const QLocale& locale)
{
    return at.isValid() ? locale.toString(at, QLocale::ShortFormat) : QStringLiteral("unknown");
}
} // namespace

QString ExistingFileQuestion(const QString& name, const QString& localPath, qint64 localSize,
                             const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                             const QLocale& locale)
{
    return QStringLiteral("The file \"%1\" exists already in %2.\n\n"
                          "Local file: %3, %4\n"
                          "Remote file: %5, %6\n\n"
                          "Overwrite it, resume the download from its end, or skip this file?")
        .arg(name, QFileInfo(localPath).absolutePath(), sizeText(localSize, locale), dateText(localDate, locale),
             sizeText(remoteSize, locale), dateText(remoteDate, locale));
}

QString ExistingRemoteFileQuestion(const QString& name, const QString& remoteFolder, qint64 localSize,
                                   const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                                   const QLocale& locale)
{
    return QStringLiteral("The file \"%1\" exists already on the server in %2.\n\n"
                          "Local file: %3, %4\n"
                          "Remote file: %5, %6\n\n"
                          "Overwrite it, resume the upload from its end, or skip this file?")
        .arg(name, remoteFolder, sizeText(localSize, locale), dateText(localDate, locale),
             sizeText(remoteSize, locale), dateText(remoteDate, locale));
}

} // namespace velquin
