#include "update/modUpdate.h"

#include <cmath>

namespace velquin::modUpdate {

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The next run of digits or of other characters from `pos`.
QStringView nextRun(const QString& text, qsizetype& pos)
{
    const qsizetype begin = pos;
    const bool digits = isDigit(text.at(pos));
    while (pos < text.size() && isDigit(text.at(pos)) == digits)
        ++pos;
    return QStringView(text).mid(begin, pos - begin);
}

int compareNumbers(QStringView a, QStringView b)
{
    // Compared as digit strings, so no length of number can overflow.
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b, Qt::CaseSensitive);
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

int CompareVersions(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const QStringView ra = nextRun(a, i);
        const QStringView rb = nextRun(b, j);
        const bool numbers = isDigit(ra.front()) && isDigit(rb.front());
        const int order = numbers ? compareNumbers(ra, rb) : sign(ra.compare(rb, Qt::CaseSensitive));
        if (order != 0)
            return order;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool IsNewerVersion(const QString& offered, const QString& current)
{
    return !offered.isEmpty() && CompareVersions(offered, current) > 0;
}

QString TransferedText(double value, double maximum)
{
    const qint64 v = qint64(std::llround(value)) / 1024;
    const qint64 m = qint64(std::llround(maximum)) / 1024;
    return QStringLiteral("%1 KB of %2 KB Transfered").arg(v).arg(m);
}

} // namespace velquin::modUpdate
