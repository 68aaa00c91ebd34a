#include "mainwindow/modPermissions.h"

#include <QDateTime>

namespace velquin::modPermissions {

QString PermissionText(quint32 mode)
{
    if (mode == 0)
        return QString();
    static const char kLetters[] = "rwx";
    QString text(9, QLatin1Char('-'));
    for (int i = 0; i < 9; ++i) {
        if (mode & (1u << (8 - i)))
            text[i] = QLatin1Char(kLetters[i % 3]);
    }
    // The special bits show in the execute places, capital where execute is off.
    const struct {
        quint32 bit;
        int place;
        char letter;
    } specials[] = {{04000, 2, 's'}, {02000, 5, 's'}, {01000, 8, 't'}};
    for (const auto& special : specials) {
        if (mode & special.bit) {
            const bool exec = text[special.place] == QLatin1Char('x');
            text[special.place] = QLatin1Char(exec ? special.letter : char(special.letter - 'a' + 'A'));
        }
    }
    return text;
}

QString OctalText(quint32 mode)
{
    mode &= 07777;
    return QString::number(mode, 8).rightJustified(mode > 0777 ? 4 : 3, QLatin1Char('0'));
}

std::optional<quint32> ParseOctal(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() < 3 || t.size() > 4)
        return std::nullopt;
    quint32 mode = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return std::nullopt;
        mode = mode * 8 + quint32(c.unicode() - '0');
    }
    return mode;
}

QDateTime LocalFromDays(double days)
{
    if (days == 0)
        return QDateTime();
    // The count is a wall-clock time already: plain arithmetic, no time-zone
    // lookups (those cost microseconds a row in a folder of 100,000).
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime wall = epoch.addMSecs(qRound64(days * 86400000.0));
    return QDateTime(wall.date(), wall.time());
}

} // namespace velquin::modPermissions
