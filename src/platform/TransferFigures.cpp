/*
 * Turns raw byte counts, rates and seconds into the numbers and strings a transfer display shows.
 * The functions keep no state; SpeedFromBytesPerSecond yields the kilobyte rate that SpeedText and
 * SecondsAt take, and TooltipText formats both its numbers through SingleText.
 */
#include "platform/TransferFigures.h"

#include <cmath>

namespace velquin {

QString ConvertTime(double TheTime)
{
    // Negative times count as zero and fractions are dropped: 3725.9 becomes 3725, shown as
    // 01:02:05.
    const qint64 total = qint64(std::floor(TheTime < 0 ? 0 : TheTime));
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

namespace TransferFigures {

QString PercentText(double previousValue, double maximum)
{
    if (maximum == 0)
        return QString();
    // In the default rounding mode nearbyint takes halves to even: 1 of 8 is 12.5 and gives 12%, 3
    // of 8 gives 38%.
    const double share = std::nearbyint(std::round(previousValue) / maximum * 100.0);
    return QString::number(qint64(share)) + QLatin1Char('%');
}

double SpeedFromBytesPerSecond(double bytesPerSecond)
{
    const double whole = std::floor(bytesPerSecond);
    return std::round(whole / 1024.0 * 100.0) / 100.0;
}

QString SpeedText(double kbPerSecond, const QLocale& locale)
{
    QString text = QString::number(kbPerSecond, 'f', 2);
    if (text.startsWith(QLatin1String("0.")))
        text.remove(0, 1);
    else if (text.startsWith(QLatin1String("-0.")))
        text.remove(1, 1);
    // Comes last because the prefix tests above look for a plain dot.
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

QString SingleText(double value)
{
    const float f = float(value);
    if (std::fabs(f) < 1e7f)
        return QString::number(double(f), 'g', 7);
    // Exponent form: mantissa without trailing zeros, "E+07".
    QString text = QString::number(double(f), 'E', 6);
    // Only the mantissa may lose zeros, so the exponent is split off first: 1.000000E+07 becomes
    // 1E+07.
    const qsizetype e = text.indexOf(QLatin1Char('E'));
    QString mantissa = text.left(e);
    if (mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.')))
            mantissa.chop(1);
    }
    return mantissa + text.mid(e);
}

QString TooltipText(double value, double maximum)
{
    return SingleText(value) + QStringLiteral(" Bytes of ") + SingleText(maximum) + QStringLiteral(" Bytes Transfered");
}

qint64 SecondsAt(double bytes, double kbPerSecond)
{
    if (kbPerSecond <= 0)
        return -1;
    // 1048576 bytes at 100 KB/s are 10.24 seconds, returned as 10.
    return qint64(std::floor(bytes / 1024.0 / kbPerSecond));
}

} // namespace TransferFigures
} // namespace velquin
