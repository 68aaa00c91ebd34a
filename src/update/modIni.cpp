/*
 * Finds one value in INI-style text by a single forward scan that keeps nothing between calls. The
 * path version reads a bounded prefix of the file and passes the bytes to the in-memory version,
 * so both follow the same rules. The bytes are decoded first; then lines are trimmed and skipped,
 * used to switch sections, or matched against the key.
 */
#include "update/modIni.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace velquin {

namespace {

// A description is a few lines; a larger file is read only this far, so a
// hostile one cannot exhaust memory.
constexpr qint64 kReadLimit = 4 * 1024 * 1024;

QString decode(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error too, so one bad or incomplete
    // character sends the whole text to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) // written by an older editor: take it as Latin-1
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString unquoted(const QString& value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

QString ReadIniValue(const QString& section, const QString& key, const QString& defaultText, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultText;
    // A read reserves its whole limit up front: ask for no more than is there.
    const qint64 size = file.size();
    return ReadIniValueFrom(section, key, defaultText, file.read(size > 0 ? std::min(size, kReadLimit) : kReadLimit));
}

QString ReadIniValueFrom(const QString& section, const QString& key, const QString& defaultText,
                         const QByteArray& content)
{
    const QString text = decode(content.left(kReadLimit));
    const QString wantedSection = section.trimmed();
    const QString wantedKey = key.trimmed();

    bool inSection = false;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r'))
            ++end;
        const QString line = text.mid(start, end - start).trimmed();
        start = end + 1;
        if (end + 1 < text.size() && text.at(end) == QLatin1Char('\r') && text.at(end + 1) == QLatin1Char('\n'))
            ++start;

        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // In "[Update]" the bracket is at index 7, so 6 characters are taken; without a "]"
            // the rest of the line is the name.
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = name.compare(wantedSection, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed().compare(wantedKey, Qt::CaseInsensitive) != 0)
            continue;
        // The first matching line decides, even with nothing after "=": the result is then empty,
        // not defaultText. Quotes go before the cut, so they do not count towards the limit.
        return unquoted(line.mid(equals + 1).trimmed()).left(kIniValueLimit);
    }
    return defaultText;
}

} // namespace velquin
