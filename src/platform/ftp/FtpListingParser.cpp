#include "platform/ftp/FtpListingParser.h"

#include "platform/ftp/FtpText.h"

#include <QDate>
#include <limits>

// Listings can run to hundreds of thousands of lines, so every format is
// tokenized by hand over views of the line; the only allocations per line are
// the entry's two name buffers.
//
// Rules shared by all formats:
// - A line whose fields have the expected shape gives an entry even when its
//   date does not exist (Feb 30, hour 25): the entry keeps an invalid time.
// - A size that is not a plain number or does not fit in 64 bits makes the
//   line malformed: no entry, rather than a file with a wrong size.
// - Empty names, "." and "..", and names holding '/' or NUL never give an
//   entry, so a server cannot make us address anything outside the directory.
// - All times are taken as UTC.

namespace velquin {
namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;
constexpr qint64 kUnixEpochJulianDay = 2'440'588;
// 9999-12-31T23:59:59Z; later EPLF times are garbage, not dates.
constexpr qint64 kMaxEpochSeconds = 253'402'300'799;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// ASCII only, and inline: this runs for every field of every line.
bool equalsIgnoreCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

bool startsWithIgnoreCase(QByteArrayView s, QByteArrayView prefix)
{
    return s.size() >= prefix.size() && equalsIgnoreCase(s.first(prefix.size()), prefix);
}

// Value of a short all-digit field, or -1. Callers bound the width; the cap
// here only keeps the arithmetic from overflowing.
int smallNumber(QByteArrayView s)
{
    if (s.isEmpty() || s.size() > 9)
        return -1;
    int value = 0;
    for (char c : s) {
        if (!isDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A non-negative decimal that fits in qint64. With allowGrouping, ',' may
// separate digit groups (DOS listings print "1,234,567"); the grouping itself
// is not checked.
std::optional<qint64> parseSize(QByteArrayView s, bool allowGrouping = false)
{
    if (s.isEmpty() || !isDigit(s.front()) || !isDigit(s.back()))
        return std::nullopt;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (char c : s) {
        if (c == ',' && allowGrouping)
            continue;
        if (!isDigit(c))
            return std::nullopt;
        const int digit = c - '0';
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Milliseconds since the epoch of a UTC calendar time, or nullopt when the
// date or time does not exist.
std::optional<qint64> utcMsecs(int year, int month, int day, int hour, int minute, int second = 0,
                               int msec = 0)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || msec < 0 || msec > 999)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return (date.toJulianDay() - kUnixEpochJulianDay) * kMsecsPerDay
        + ((hour * 60 + minute) * 60 + second) * qint64(1000) + msec;
}

QDateTime utcDateTime(std::optional<qint64> msecs)
{
    return msecs ? QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC) : QDateTime();
}

bool isAcceptableName(QByteArrayView name)
{
    if (name.isEmpty() || name == QByteArrayView(".") || name == QByteArrayView(".."))
        return false;
    for (char c : name) {
        if (c == '/' || c == '\0')
            return false;
    }
    return true;
}

std::optional<FtpEntry> makeEntry(QByteArrayView name)
{
    if (!isAcceptableName(name))
        return std::nullopt;
    FtpEntry entry;
    entry.rawName = name.toByteArray();
    entry.name = decodeServerText(name);
    return entry;
}

// Space-separated fields of a line; runs of spaces count as one separator.
class Tokenizer {
public:
    explicit Tokenizer(QByteArrayView line) : m_line(line) {}

    // The next field, or an empty view at the end of the line.
    QByteArrayView next()
    {
        while (m_pos < m_line.size() && m_line[m_pos] == ' ')
            ++m_pos;
        const qsizetype begin = m_pos;
        while (m_pos < m_line.size() && m_line[m_pos] != ' ')
            ++m_pos;
        return m_line.sliced(begin, m_pos - begin);
    }

    // Offset just past the last field returned.
    qsizetype pos() const { return m_pos; }

private:
    QByteArrayView m_line;
    qsizetype m_pos = 0;
};

constexpr quint32 packMonth(const char* name)
{
    return quint32(quint8(name[0])) << 16 | quint32(quint8(name[1])) << 8 | quint8(name[2]);
}

// 1..12 for an English three-letter month name in any case, else 0.
int monthFromName(QByteArrayView s)
{
    if (s.size() != 3)
        return 0;
    static constexpr quint32 kMonths[] = {
        packMonth("jan"), packMonth("feb"), packMonth("mar"), packMonth("apr"),
        packMonth("may"), packMonth("jun"), packMonth("jul"), packMonth("aug"),
        packMonth("sep"), packMonth("oct"), packMonth("nov"), packMonth("dec")};
    const char lowered[] = {lowerAscii(s[0]), lowerAscii(s[1]), lowerAscii(s[2])};
    const quint32 key = packMonth(lowered);
    for (int i = 0; i < 12; ++i) {
        if (kMonths[i] == key)
            return i + 1;
    }
    return 0;
}

// "H:MM" or "HH:MM"; false when the field does not have that shape. Values
// are not range-checked here.
bool parseClock(QByteArrayView s, int& hour, int& minute)
{
    const qsizetype colon = s.indexOf(':');
    if (colon < 1 || colon > 2 || s.size() != colon + 3)
        return false;
    hour = smallNumber(s.first(colon));
    minute = smallNumber(s.sliced(colon + 1));
    return hour >= 0 && minute >= 0;
}

// ls shows recent files with a time of day and no year. The year is the one
// that puts the date last while at most a day ahead of now, which absorbs
// clock and time-zone skew between us and the server. Feb 29 may need to
// reach back to the last leap year.
QDateTime dateFromTimeOfDay(int month, int day, int hour, int minute, const QDateTime& nowUtc)
{
    const qint64 nowMs = nowUtc.isValid() ? nowUtc.toMSecsSinceEpoch()
                                          : QDateTime::currentMSecsSinceEpoch();
    const qint64 latest = nowMs + kMsecsPerDay;
    const qint64 nowDay = nowMs >= 0 ? nowMs / kMsecsPerDay : -((-nowMs - 1) / kMsecsPerDay) - 1;
    const int nowYear = QDate::fromJulianDay(nowDay + kUnixEpochJulianDay).year();
    for (int year = nowYear + 1; year >= nowYear - 4; --year) {
        const std::optional<qint64> ms = utcMsecs(year, month, day, hour, minute);
        if (ms && *ms <= latest)
            return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }
    return {};
}

bool isUnixType(char c)
{
    switch (c) {
    case '-': case 'd': case 'l': case 'b': case 'c': case 'p': case 's': case 'D':
        return true;
    default:
        return false;
    }
}

bool isUnixPermission(char c)
{
    switch (c) {
    case 'r': case 'w': case 'x': case 's': case 'S': case 't': case 'T': case 'l': case 'L':
    case '-':
        return true;
    default:
        return false;
    }
}

// "-rw-r--r--   1 owner group   1234 Jan  2 03:04 name". Owner and group
// columns vary between servers (numeric, missing group), so the anchor is the
// date: the first "month day time-or-year" triple, with the size right before
// it. The name starts after exactly one space following the time or year, so
// names keep any leading or trailing spaces that come after that separator.
std::optional<FtpEntry> parseUnixLine(QByteArrayView line, const QDateTime& nowUtc)
{
    if (line.size() < 10 || !isUnixType(line[0]))
        return std::nullopt;
    for (qsizetype i = 1; i < 10; ++i) {
        if (!isUnixPermission(line[i]))
            return std::nullopt;
    }
    const char type = line[0];

    Tokenizer tokens(line);
    tokens.next(); // permissions, maybe with an ACL or attribute marker appended
    QByteArrayView sizeField = tokens.next();
    QByteArrayView field = tokens.next();
    int month = 0;
    int day = 0;
    int year = -1; // -1: the line gives a time of day instead
    int hour = 0;
    int minute = 0;
    for (; !field.isEmpty(); sizeField = field, field = tokens.next()) {
        month = monthFromName(field);
        if (month == 0)
            continue;
        Tokenizer ahead = tokens;
        const QByteArrayView dayField = ahead.next();
        const QByteArrayView when = ahead.next();
        day = dayField.size() <= 2 ? smallNumber(dayField) : -1;
        if (day < 1 || day > 31)
            continue;
        year = when.size() == 4 ? smallNumber(when) : -1;
        if (year >= 0 || parseClock(when, hour, minute)) {
            tokens = ahead;
            break;
        }
    }
    if (field.isEmpty())
        return std::nullopt;

    // Device files show "major, minor" where the size would be; they get size 0.
    qint64 size = 0;
    if (type != 'c' && type != 'b') {
        const std::optional<qint64> parsed = parseSize(sizeField);
        if (!parsed)
            return std::nullopt;
        size = *parsed;
    }

    const qsizetype nameStart = tokens.pos() + 1;
    if (nameStart > line.size())
        return std::nullopt;
    QByteArrayView name = line.sliced(nameStart);
    if (type == 'l') {
        // "name -> target": the first arrow ends the name.
        const qsizetype arrow = name.indexOf(QByteArrayView(" -> "));
        if (arrow >= 0)
            name = name.first(arrow);
    }

    std::optional<FtpEntry> entry = makeEntry(name);
    if (!entry)
        return std::nullopt;
    entry->size = size;
    entry->isDirectory = type == 'd';
    entry->isLink = type == 'l';
    entry->modified = year >= 0 ? utcDateTime(utcMsecs(year, month, day, 0, 0))
                                : dateFromTimeOfDay(month, day, hour, minute, nowUtc);
    return entry;
}

// "04-27-00  12:09PM       <DIR>          name" or
// "04-27-2000  09:05AM             1234 name". Years of two digits below 70
// are 20xx. The time may be 12-hour with AM/PM or 24-hour. A file's name
// starts after exactly one space following the size; a directory's name
// starts after the padding that follows <DIR>.
std::optional<FtpEntry> parseDosLine(QByteArrayView line)
{
    Tokenizer tokens(line);
    const QByteArrayView dateField = tokens.next();
    const QByteArrayView timeField = tokens.next();
    const QByteArrayView sizeField = tokens.next();

    const qsizetype dash1 = dateField.indexOf('-');
    const qsizetype dash2 = dash1 < 0 ? -1 : dateField.indexOf('-', dash1 + 1);
    if (dash1 < 1 || dash1 > 2 || dash2 - dash1 < 2 || dash2 - dash1 > 3)
        return std::nullopt;
    const QByteArrayView yearField = dateField.sliced(dash2 + 1);
    if (yearField.size() != 2 && yearField.size() != 4)
        return std::nullopt;
    const int month = smallNumber(dateField.first(dash1));
    const int day = smallNumber(dateField.sliced(dash1 + 1, dash2 - dash1 - 1));
    int year = smallNumber(yearField);
    if (month < 0 || day < 0 || year < 0)
        return std::nullopt;
    if (yearField.size() == 2)
        year += year < 70 ? 2000 : 1900;

    QByteArrayView clock = timeField;
    int meridiem = 0; // 0 = 24-hour clock, 1 = AM, 2 = PM
    if (clock.size() > 2) {
        const QByteArrayView suffix = clock.last(2);
        if (equalsIgnoreCase(suffix, "AM"))
            meridiem = 1;
        else if (equalsIgnoreCase(suffix, "PM"))
            meridiem = 2;
        if (meridiem != 0)
            clock.chop(2);
    }
    int hour = 0;
    int minute = 0;
    if (!parseClock(clock, hour, minute))
        return std::nullopt;
    if (meridiem != 0) {
        if (hour > 12)
            hour = -1; // no such time; leaves the entry without a date
        else if (hour == 12)
            hour = meridiem == 1 ? 0 : 12;
        else if (meridiem == 2)
            hour += 12;
    }

    const bool isDirectory = equalsIgnoreCase(sizeField, "<DIR>");
    qint64 size = 0;
    qsizetype nameStart = tokens.pos();
    if (isDirectory) {
        while (nameStart < line.size() && line[nameStart] == ' ')
            ++nameStart;
    } else {
        const std::optional<qint64> parsed = parseSize(sizeField, true);
        if (!parsed)
            return std::nullopt;
        size = *parsed;
        ++nameStart;
    }
    if (nameStart > line.size())
        return std::nullopt;

    std::optional<FtpEntry> entry = makeEntry(line.sliced(nameStart));
    if (!entry)
        return std::nullopt;
    entry->size = size;
    entry->isDirectory = isDirectory;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute));
    return entry;
}

// "+i8388621.48594,m825718503,r,s280,\tdjb.html": facts separated by ',',
// then a TAB and the name. '/' marks a directory, 'r' a file, 's' the size and
// 'm' the modification time in seconds since the epoch.
std::optional<FtpEntry> parseEplfLine(QByteArrayView line)
{
    const qsizetype tab = line.indexOf('\t');
    if (tab < 1)
        return std::nullopt;
    const QByteArrayView facts = line.sliced(1, tab - 1);

    bool isDirectory = false;
    qint64 size = 0;
    QDateTime modified;
    qsizetype begin = 0;
    while (begin < facts.size()) {
        qsizetype end = facts.indexOf(',', begin);
        if (end < 0)
            end = facts.size();
        const QByteArrayView fact = facts.sliced(begin, end - begin);
        begin = end + 1;
        if (fact.isEmpty())
            continue;
        switch (fact.front()) {
        case '/':
            isDirectory = true;
            break;
        case 's': {
            const std::optional<qint64> parsed = parseSize(fact.sliced(1));
            if (!parsed)
                return std::nullopt;
            size = *parsed;
            break;
        }
        case 'm': {
            const std::optional<qint64> seconds = parseSize(fact.sliced(1));
            if (seconds && *seconds <= kMaxEpochSeconds)
                modified = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
            break;
        }
        default:
            break; // 'r', 'i' (identity), 'u' (permissions) and unknown facts
        }
    }

    std::optional<FtpEntry> entry = makeEntry(line.sliced(tab + 1));
    if (!entry)
        return std::nullopt;
    entry->size = size;
    entry->isDirectory = isDirectory;
    entry->modified = std::move(modified);
    return entry;
}

// "YYYYMMDDHHMMSS" with optional ".sss" fraction; invalid when malformed.
QDateTime parseMlsxTime(QByteArrayView s)
{
    if (s.size() < 14)
        return {};
    const int year = smallNumber(s.first(4));
    const int month = smallNumber(s.sliced(4, 2));
    const int day = smallNumber(s.sliced(6, 2));
    const int hour = smallNumber(s.sliced(8, 2));
    const int minute = smallNumber(s.sliced(10, 2));
    const int second = smallNumber(s.sliced(12, 2));
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    int msec = 0;
    if (s.size() > 14) {
        const QByteArrayView fraction = s.sliced(15);
        if (s[14] != '.' || fraction.isEmpty())
            return {};
        // Only milliseconds are kept; finer digits are checked, then dropped.
        int scale = 100;
        for (char c : fraction) {
            if (!isDigit(c))
                return {};
            msec += (c - '0') * scale;
            scale /= 10;
        }
    }
    return utcDateTime(utcMsecs(year, month, day, hour, minute, second, msec));
}

// OS-defined types look like "OS.unix=slink:/target" or "OS.unix=symlink".
bool isOsLinkType(QByteArrayView type)
{
    const qsizetype eq = type.indexOf('=');
    if (eq < 0)
        return false;
    QByteArrayView kind = type.sliced(eq + 1);
    const qsizetype colon = kind.indexOf(':');
    if (colon >= 0)
        kind = kind.first(colon);
    return equalsIgnoreCase(kind, "slink") || equalsIgnoreCase(kind, "symlink")
        || equalsIgnoreCase(kind, "link");
}

} // namespace

std::optional<FtpEntry> FtpListingParser::parseMlsxLine(QByteArrayView line)
{
    // MLST puts one space before the facts.
    if (!line.isEmpty() && line.front() == ' ')
        line = line.sliced(1);
    // Fact values cannot hold spaces, so the first space ends the facts.
    const qsizetype space = line.indexOf(' ');
    if (space < 1)
        return std::nullopt;
    const QByteArrayView facts = line.first(space);

    bool isDirectory = false;
    bool isLink = false;
    std::optional<qint64> size;
    std::optional<qint64> dirSize;
    QByteArrayView modify;
    qsizetype begin = 0;
    while (begin < facts.size()) {
        qsizetype end = facts.indexOf(';', begin);
        if (end < 0)
            end = facts.size();
        const QByteArrayView fact = facts.sliced(begin, end - begin);
        begin = end + 1;
        if (fact.isEmpty())
            continue;
        const qsizetype eq = fact.indexOf('=');
        if (eq < 1)
            return std::nullopt; // not a fact list at all
        const QByteArrayView key = fact.first(eq);
        const QByteArrayView value = fact.sliced(eq + 1);
        if (equalsIgnoreCase(key, "type")) {
            // The listed directory itself and its parent are not entries.
            if (equalsIgnoreCase(value, "cdir") || equalsIgnoreCase(value, "pdir"))
                return std::nullopt;
            isDirectory = equalsIgnoreCase(value, "dir");
            isLink = startsWithIgnoreCase(value, "OS.") && isOsLinkType(value);
        } else if (equalsIgnoreCase(key, "size")) {
            size = parseSize(value);
            if (!size)
                return std::nullopt;
        } else if (equalsIgnoreCase(key, "sizd")) {
            dirSize = parseSize(value);
            if (!dirSize)
                return std::nullopt;
        } else if (equalsIgnoreCase(key, "modify")) {
            modify = value;
        }
    }

    std::optional<FtpEntry> entry = makeEntry(line.sliced(space + 1));
    if (!entry)
        return std::nullopt;
    entry->size = size.value_or(dirSize.value_or(0));
    entry->isDirectory = isDirectory;
    entry->isLink = isLink;
    if (!modify.isEmpty())
        entry->modified = parseMlsxTime(modify);
    return entry;
}

std::optional<FtpEntry> FtpListingParser::parseListLine(QByteArrayView line, const QDateTime& nowUtc)
{
    if (line.isEmpty())
        return std::nullopt;
    if (line.front() == '+')
        return parseEplfLine(line);
    if (isDigit(line.front()))
        return parseDosLine(line);
    return parseUnixLine(line, nowUtc);
}

} // namespace velquin
