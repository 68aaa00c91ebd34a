#include "platform/ftp/FtpListingParser.h"

#include "platform/ftp/FtpText.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

// Listings can run to hundreds of thousands of lines, so every format is
// tokenized by hand over views of the line; the only allocations per line are
// the entry's two name buffers. The common Unix shape is read first by the
// fast path; the other formats and the rarer Unix dates are only tried for
// lines it does not read, so adding them costs the common case nothing.
//
// Rules shared by all formats:
// - A line whose fields have the expected shape gives an entry even when its
//   date does not exist (Feb 30, hour 25): the entry keeps an invalid time.
// - A size that is negative, not a number or beyond 64 bits keeps the entry
//   with an unknown size (0), but only where the rest of the line pins the
//   size column down; otherwise the line is not read at all, rather than read
//   as something else.
// - A name is whatever follows the last column a format defines, whatever it
//   looks like (digits, a date, a year); the columns decide whether a line is
//   of a format, never the naming rules of the server's system.
// - A size counted in anything but bytes (tracks, records, a module's length
//   in storage) is unknown, not 0: an unknown size is no empty file.
// - Empty names, "." and "..", names holding '/' or NUL, and names longer
//   than kMaxNameBytes never give an entry, so a server cannot make us address
//   anything outside the directory nor hand us unbounded names.
// - All times are taken as UTC unless the line gives its zone.

namespace velquin {
namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;
// 9999-12-31T23:59:59Z; later EPLF times are garbage, not dates.
constexpr qint64 kMaxEpochSeconds = 253'402'300'799;
// Longer names are refused, not cut: a cut name would address another file.
constexpr qsizetype kMaxNameBytes = FtpListingParser::kMaxNameBytes;
// VMS counts sizes in blocks of this many bytes.
constexpr qint64 kVmsBlockBytes = 512;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAllDigits(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (!isDigit(c))
            return false;
    }
    return true;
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

bool endsWithIgnoreCase(QByteArrayView s, QByteArrayView suffix)
{
    return s.size() >= suffix.size() && equalsIgnoreCase(s.last(suffix.size()), suffix);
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

// "9.730" or "1.234.567": '.' as the thousands separator, groups of exactly
// three, as European servers print it. Anything looser could be a fraction.
std::optional<qint64> parseDotGroupedSize(QByteArrayView s)
{
    const qsizetype firstDot = s.indexOf('.');
    if (firstDot < 1 || firstDot > 3)
        return std::nullopt;
    for (qsizetype i = firstDot; i < s.size(); i += 4) {
        if (s[i] != '.' || i + 4 > s.size())
            return std::nullopt;
    }
    QByteArray digits;
    for (char c : s) {
        if (c != '.')
            digits.append(c);
    }
    return parseSize(digits);
}

// "33.5k", "2M", "1.2GB", "2KB": a human-readable size, units of 1024.
std::optional<qint64> parseSuffixedSize(QByteArrayView s)
{
    if (endsWithIgnoreCase(s, "B") && s.size() > 1 && !isDigit(s[s.size() - 2]))
        s.chop(1); // "KB" -> "K"
    if (s.size() < 2 || !isDigit(s.front()))
        return std::nullopt;
    long double multiplier = 1;
    switch (lowerAscii(s.back())) {
    case 'b': multiplier = 1; break;
    case 'k': multiplier = 1024.0L; break;
    case 'm': multiplier = 1024.0L * 1024; break;
    case 'g': multiplier = 1024.0L * 1024 * 1024; break;
    case 't': multiplier = 1024.0L * 1024 * 1024 * 1024; break;
    case 'p': multiplier = 1024.0L * 1024 * 1024 * 1024 * 1024; break;
    default: return std::nullopt;
    }
    const QByteArrayView number = s.chopped(1);
    const qsizetype dot = number.indexOf('.');
    const QByteArrayView whole = dot < 0 ? number : number.first(dot);
    const QByteArrayView fraction = dot < 0 ? QByteArrayView() : number.sliced(dot + 1);
    if (!isAllDigits(whole) || whole.size() > 18 || (dot >= 0 && !isAllDigits(fraction)))
        return std::nullopt;
    long double value = 0;
    for (char c : whole)
        value = value * 10 + (c - '0');
    long double scale = 0.1L;
    for (char c : fraction.first(std::min<qsizetype>(fraction.size(), 6))) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    value *= multiplier;
    if (value >= 9.2e18L)
        return std::nullopt;
    return qint64(std::llround(value));
}

// "1.3M", "2KB": a rounded figure, not a byte count ("120B" is exact).
bool isScaledSize(QByteArrayView s)
{
    if (endsWithIgnoreCase(s, "B") && s.size() > 1 && !isDigit(s[s.size() - 2]))
        s.chop(1);
    return !s.isEmpty() && lowerAscii(s.back()) != 'b';
}

// A field in the size column that holds a number we cannot take as a size:
// negative, or too long for 64 bits ("-1", "99999999999999999999").
bool isUnreadableNumber(QByteArrayView s)
{
    if (!s.isEmpty() && s.front() == '-')
        s = s.sliced(1);
    if (s.isEmpty() || !isDigit(s.front()))
        return false;
    for (char c : s) {
        if (!isDigit(c) && c != ',' && c != '.')
            return false;
    }
    return true;
}

struct Size {
    qint64 bytes = 0;
    bool known = false;
    bool approximate = false;   // "1.3M", or counted in blocks: for display only
};

// Calendar arithmetic by hand rather than through QDate: it runs once or
// twice for every line of a listing. Proleptic Gregorian, years 1 to 9999.
bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool isValidDate(int year, int month, int day)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    return day <= (month == 2 && isLeapYear(year) ? 29 : kDays[month - 1]);
}

// Days since 1970-01-01 of a valid date.
qint64 daysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = year / 400; // years are positive here
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The year of a count of days since 1970-01-01.
int yearFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March
    return int(yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0));
}

// Milliseconds since the epoch of a UTC calendar time, or nullopt when the
// date or time does not exist. 24:00 is the next day's midnight.
std::optional<qint64> utcMsecs(int year, int month, int day, int hour, int minute, int second = 0,
                               int msec = 0)
{
    qint64 extra = 0;
    if (hour == 24 && minute == 0 && second == 0 && msec == 0) {
        hour = 0;
        extra = kMsecsPerDay;
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || msec < 0 || msec > 999)
        return std::nullopt;
    if (!isValidDate(year, month, day))
        return std::nullopt;
    return daysFromCivil(year, month, day) * kMsecsPerDay
        + ((hour * 60 + minute) * 60 + second) * qint64(1000) + msec + extra;
}

QDateTime utcDateTime(std::optional<qint64> msecs)
{
    return msecs ? QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC) : QDateTime();
}

bool isAcceptableName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > kMaxNameBytes || name == QByteArrayView(".")
        || name == QByteArrayView(".."))
        return false;
    for (char c : name) {
        if (c == '/' || c == '\0')
            return false;
    }
    return true;
}

// Where makeEntry puts a name it refuses for what it holds, while a caller of a
// public reader asked to hear of it. Per thread: workers list on threads of their own.
thread_local QByteArray* t_refusedName = nullptr;
// Set by a LIST format that stamps its entry in true UTC (epoch seconds).
thread_local bool t_timeInUtc = false;
// Set when a line read as a format named "." or "..": no entry, and none missing.
thread_local bool t_dotEntry = false;

void markUtcTime()
{
    t_timeInUtc = true;
}

// Points t_refusedName at a caller's refusedName for one public call. A line
// may be tried as several formats: a refusal stands only if none made an entry.
class RefusedNameScope {
public:
    explicit RefusedNameScope(QByteArray* out) : m_out(out), m_prior(t_refusedName)
    {
        t_dotEntry = false;
        if (!m_out)
            return;
        m_out->clear();
        t_refusedName = m_out;
    }
    ~RefusedNameScope()
    {
        if (m_out)
            t_refusedName = m_prior;
    }
    RefusedNameScope(const RefusedNameScope&) = delete;
    RefusedNameScope& operator=(const RefusedNameScope&) = delete;

    std::optional<FtpEntry> result(std::optional<FtpEntry> entry) const
    {
        if (entry)
            t_dotEntry = false;
        if (entry && m_out)
            m_out->clear();
        return entry;
    }

private:
    QByteArray* m_out;
    QByteArray* m_prior;
};

std::optional<FtpEntry> makeEntry(QByteArrayView name)
{
    if (!isAcceptableName(name)) {
        // Empty, "." and ".." are what listings hold anyway, not a name we refuse.
        if (name == QByteArrayView(".") || name == QByteArrayView(".."))
            t_dotEntry = true;
        if (t_refusedName && !name.isEmpty() && name != QByteArrayView(".") && name != QByteArrayView(".."))
            *t_refusedName = name.first(std::min(name.size(), kMaxNameBytes + 1)).toByteArray();
        return std::nullopt;
    }
    FtpEntry entry;
    entry.rawName = name.toByteArray();
    entry.name = decodeServerText(name);
    return entry;
}

void setSize(FtpEntry& entry, Size size)
{
    entry.size = size.known ? size.bytes : 0;
    entry.sizeKnown = size.known;
    entry.sizeApproximate = size.known && size.approximate;
}

// Space-separated fields of a line; runs of spaces count as one separator.
class Tokenizer {
public:
    explicit Tokenizer(QByteArrayView line, qsizetype pos = 0) : m_line(line), m_pos(pos) {}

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

// Offset of the last c in s, or -1. (QByteArrayView::lastIndexOf of this Qt
// version may look one byte past the end of a view.)
qsizetype lastIndexOf(QByteArrayView s, char c)
{
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        if (s[i] == c)
            return i;
    }
    return -1;
}

// Offset of the first non-space at or after pos.
qsizetype skipSpaces(QByteArrayView line, qsizetype pos)
{
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    return pos;
}

// The fields of a line with where each ends, for the rules that look ahead
// and back; only lines the fast path does not read are split this way.
struct Field {
    QByteArrayView text;
    qsizetype end = 0;
};
using Fields = QVarLengthArray<Field, 24>;

Fields splitFields(QByteArrayView line, qsizetype from = 0)
{
    Fields fields;
    Tokenizer tokens(line, from);
    for (QByteArrayView field = tokens.next(); !field.isEmpty(); field = tokens.next())
        fields.append({field, tokens.pos()});
    return fields;
}

QByteArrayView fieldAt(const Fields& fields, qsizetype i)
{
    return i >= 0 && i < fields.size() ? fields[i].text : QByteArrayView();
}

constexpr quint32 packMonth(const char* name)
{
    return quint32(quint8(name[0])) << 16 | quint32(quint8(name[1])) << 8 | quint8(name[2]);
}

// 1..12 for an English three-letter month name in any case, else 0.
Q_ALWAYS_INLINE int monthFromName(QByteArrayView s)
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

// The year, month and day signs of Chinese and Japanese (年月日) and of
// Korean (년월일) dates: in UTF-8, then in the 8-bit encodings older servers
// use (GB2312/GBK, Shift-JIS, EUC-JP, EUC-KR). No two of them share their
// bytes, so a sign says which part it ends whatever the encoding.
constexpr QByteArrayView kYearSigns[] = {"\xe5\xb9\xb4", "\xeb\x85\x84", "\xc4\xea",
                                         "\x94\x4e", "\xc7\xaf", "\xb3\xe2"};
constexpr QByteArrayView kMonthSigns[] = {"\xe6\x9c\x88", "\xec\x9b\x94", "\xd4\xc2",
                                          "\x8c\x8e", "\xb7\xee", "\xbf\xf9"};
constexpr QByteArrayView kDaySigns[] = {"\xe6\x97\xa5", "\xec\x9d\xbc", "\xc8\xd5",
                                        "\x93\xfa", "\xc6\xfc", "\xc0\xcf"};

template <size_t N>
bool chopSign(QByteArrayView& s, const QByteArrayView (&signs)[N])
{
    for (QByteArrayView sign : signs) {
        if (s.size() > sign.size() && s.endsWith(sign)) {
            s.chop(sign.size());
            return true;
        }
    }
    return false;
}

// Month abbreviations of localized "ls" output (glibc's abbreviated and, where
// servers print them, longer forms), lower case UTF-8, without the trailing
// dot some languages add. Names in other scripts and 8-bit Latin-1 names are
// folded to lower-case UTF-8 before the lookup. A word that means different
// months in two languages is left out.
struct MonthName {
    const char* name;
    int month;
};
constexpr MonthName kLocalMonths[] = {
    // German, Austrian German (and the whole "Juni", "Juli" of German, Dutch and Scandinavian)
    {"mär", 3}, {"mrz", 3}, {"märz", 3}, {"mai", 5}, {"okt", 10}, {"dez", 12}, {"jän", 1},
    {"juni", 6}, {"juli", 7},
    // French; "juin" is printed whole, so a word cut to three letters, "jui" (as
    // VMS prints it), is juillet
    {"janv", 1}, {"févr", 2}, {"fév", 2}, {"fevr", 2}, {"mars", 3}, {"avr", 4}, {"juin", 6},
    {"juil", 7}, {"jui", 7}, {"août", 8}, {"aout", 8}, {"aoû", 8}, {"aou", 8}, {"sept", 9},
    {"déc", 12},
    // Spanish, Catalan, Italian, Portuguese
    {"ene", 1}, {"abr", 4}, {"ago", 8}, {"set", 9}, {"dic", 12}, {"gen", 1}, {"febr", 2},
    {"març", 3}, {"maig", 5}, {"juny", 6}, {"ag", 8}, {"mag", 5}, {"giu", 6}, {"lug", 7},
    {"ott", 10}, {"fev", 2}, {"out", 10},
    // Dutch, Scandinavian
    {"mrt", 3}, {"mei", 5}, {"maj", 5}, {"des", 12},
    // Finnish
    {"tammi", 1}, {"helmi", 2}, {"maalis", 3}, {"huhti", 4}, {"touko", 5}, {"kesä", 6},
    {"heinä", 7}, {"elo", 8}, {"syys", 9}, {"loka", 10}, {"marras", 11}, {"joulu", 12},
    // Polish, Czech, Slovak, Hungarian
    {"sty", 1}, {"lut", 2}, {"kwi", 4}, {"cze", 6}, {"lip", 7}, {"sie", 8}, {"wrz", 9},
    {"paź", 10}, {"lis", 11}, {"gru", 12}, {"led", 1}, {"úno", 2}, {"bře", 3}, {"dub", 4},
    {"kvě", 5}, {"čer", 6}, {"čvc", 7}, {"srp", 8}, {"zář", 9}, {"říj", 10}, {"pro", 12},
    {"máj", 5}, {"jún", 6}, {"júl", 7}, {"márc", 3}, {"ápr", 4}, {"szept", 9},
    // Romanian, Turkish, Estonian, Latvian, Lithuanian
    {"ian", 1}, {"iun", 6}, {"iul", 7}, {"noi", 11}, {"oca", 1}, {"şub", 2}, {"nis", 4},
    {"haz", 6}, {"tem", 7}, {"ağu", 8}, {"eyl", 9}, {"eki", 10}, {"kas", 11}, {"ara", 12},
    {"jaan", 1}, {"veebr", 2}, {"märts", 3}, {"juuni", 6}, {"juuli", 7}, {"dets", 12},
    {"marts", 3}, {"maijs", 5}, {"jūn", 6}, {"jūl", 7}, {"saus", 1}, {"vas", 2}, {"kov", 3},
    {"bal", 4}, {"geg", 5}, {"birž", 6}, {"liep", 7}, {"rugp", 8}, {"rugs", 9}, {"spal", 10},
    {"lapkr", 11}, {"gruod", 12},
    // Greek
    {"ιαν", 1}, {"φεβ", 2}, {"μάρ", 3}, {"μαρ", 3}, {"απρ", 4}, {"μάι", 5}, {"μαΐ", 5},
    {"μαι", 5}, {"ιούν", 6}, {"ιουν", 6}, {"ιούλ", 7}, {"ιουλ", 7}, {"αύγ", 8}, {"αυγ", 8},
    {"σεπ", 9}, {"οκτ", 10}, {"νοέ", 11}, {"νοε", 11}, {"δεκ", 12},
    // Russian, Ukrainian
    {"янв", 1}, {"фев", 2}, {"мар", 3}, {"апр", 4}, {"май", 5}, {"мая", 5}, {"июн", 6},
    {"июл", 7}, {"авг", 8}, {"сен", 9}, {"сент", 9}, {"окт", 10}, {"ноя", 11}, {"дек", 12},
    {"січ", 1}, {"лют", 2}, {"бер", 3}, {"кві", 4}, {"тра", 5}, {"чер", 6}, {"лип", 7},
    {"сер", 8}, {"вер", 9}, {"жов", 10}, {"лис", 11}, {"гру", 12},
};

// 1..12 for a month name in any of the listing languages ("Jun", "juin.",
// "Mär", "июн", "6月", "6월", "Jun,", "Jan.,"), else 0.
int monthFromAnyName(QByteArrayView s)
{
    if (s.size() > 1 && s.back() == ',')
        s.chop(1);
    if (s.size() > 1 && s.back() == '.')
        s.chop(1);
    if (s.isEmpty() || s.size() > 12)
        return 0;
    if (isDigit(s.front())) {
        if (!chopSign(s, kMonthSigns) || s.size() > 2)
            return 0;
        const int month = smallNumber(s);
        return month >= 1 && month <= 12 ? month : 0;
    }
    if (const int month = monthFromName(s))
        return month;
    char lowered[32];
    qsizetype size = s.size();
    bool ascii = true;
    for (qsizetype i = 0; i < s.size(); ++i) {
        lowered[i] = lowerAscii(s[i]);
        ascii = ascii && quint8(s[i]) < 0x80;
    }
    if (!ascii) {
        // Rare: only words of lines the fast path leaves get here.
        const QString text = isValidUtf8(s) ? QString::fromUtf8(s) : QString::fromLatin1(s);
        const QByteArray folded = text.toLower().toUtf8();
        if (folded.size() > qsizetype(sizeof lowered))
            return 0;
        std::copy(folded.begin(), folded.end(), lowered);
        size = folded.size();
    }
    const QByteArrayView key(lowered, size);
    for (const MonthName& m : kLocalMonths) {
        if (key == QByteArrayView(m.name))
            return m.month;
    }
    return 0;
}

// A day of the month: "7", "07", "7." (German), "7," (English), "7日" or
// "7일"; else -1.
int dayFromField(QByteArrayView s)
{
    if (s.size() > 1 && (s.back() == '.' || s.back() == ','))
        s.chop(1);
    else
        chopSign(s, kDaySigns);
    const int day = s.size() <= 2 ? smallNumber(s) : -1;
    return day >= 1 && day <= 31 ? day : -1;
}

// A four-digit year, also "2005年" and "2005년"; else -1.
int yearFromField(QByteArrayView s)
{
    chopSign(s, kYearSigns);
    return s.size() == 4 ? smallNumber(s) : -1;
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

// A time of day with optional seconds and fraction: "21:58", "21:58:07",
// "21:58:07.123456789".
bool parseLongClock(QByteArrayView s, int& hour, int& minute, int& second, int& msec)
{
    second = 0;
    msec = 0;
    if (s.size() <= 5)
        return parseClock(s, hour, minute);
    const qsizetype colon = s.indexOf(':');
    if (colon < 1 || colon > 2 || !parseClock(s.first(colon + 3), hour, minute))
        return false;
    QByteArrayView rest = s.sliced(colon + 3);
    if (rest.size() < 3 || rest[0] != ':')
        return false;
    second = smallNumber(rest.sliced(1, 2));
    if (second < 0)
        return false;
    rest = rest.sliced(3);
    if (rest.isEmpty())
        return true;
    if (rest[0] != '.' || rest.size() < 2 || !isAllDigits(rest.sliced(1)))
        return false;
    int scale = 100;
    for (char c : rest.sliced(1)) {
        msec += (c - '0') * scale;
        scale /= 10;
    }
    return true;
}

// A zone offset as "ls --full-time" prints it: "+0200", "-0530".
bool parseZone(QByteArrayView s, int& offsetSeconds)
{
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-'))
        return false;
    const int hours = smallNumber(s.sliced(1, 2));
    const int minutes = smallNumber(s.sliced(3, 2));
    if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59)
        return false;
    offsetSeconds = (hours * 60 + minutes) * 60 * (s[0] == '-' ? -1 : 1);
    return true;
}

// Splits "a<sep>b<sep>c" with one-character separators into numbers; false
// unless there are exactly `count` all-digit parts of the given widths.
bool splitNumbers(QByteArrayView s, char sep, int count, int* out, const int* minWidth,
                  const int* maxWidth)
{
    int part = 0;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != sep)
            continue;
        if (part >= count)
            return false;
        const QByteArrayView piece = s.sliced(begin, i - begin);
        if (piece.size() < minWidth[part] || piece.size() > maxWidth[part] || !isAllDigits(piece))
            return false;
        out[part++] = smallNumber(piece);
        begin = i + 1;
    }
    return part == count;
}

// "2005-06-07" (or with '/'): year, month, day.
bool parseIsoDate(QByteArrayView s, char sep, int& year, int& month, int& day)
{
    static constexpr int kMin[] = {4, 1, 1};
    static constexpr int kMax[] = {4, 2, 2};
    int parts[3];
    if (!splitNumbers(s, sep, 3, parts, kMin, kMax))
        return false;
    year = parts[0];
    month = parts[1];
    day = parts[2];
    return true;
}

// A two-digit year: 70 to 99 are 19xx, the rest 20xx.
int widenYear(int year)
{
    return year + (year < 70 ? 2000 : 1900);
}

// "2005-06-07", "07.06.2005", "7/6/05": a numeric date with '-', '/' or '.'
// between its parts. A four-digit part says where the year is; with a
// two-digit year the first part is the day unless it cannot be one. The day
// comes before the month, unless only month first makes a date
// ("06/27/2005").
bool parseNumericDate(QByteArrayView s, int& year, int& month, int& day)
{
    char sep = 0;
    for (char c : s) {
        if (c == '-' || c == '/' || c == '.') {
            sep = c;
            break;
        }
    }
    if (sep == 0)
        return false;
    static constexpr int kMin[] = {1, 1, 1};
    static constexpr int kMax[] = {4, 2, 4};
    int p[3];
    if (!splitNumbers(s, sep, 3, p, kMin, kMax))
        return false;
    const qsizetype firstWidth = s.indexOf(sep);
    const qsizetype lastWidth = s.size() - lastIndexOf(s, sep) - 1;
    if (firstWidth == 4 && lastWidth <= 2) {
        year = p[0];
        month = p[1];
        day = p[2];
        return true;
    }
    if (firstWidth > 2 || (lastWidth != 4 && lastWidth != 2))
        return false;
    if (lastWidth == 2 && firstWidth == 2 && p[0] > 31) {
        year = widenYear(p[0]);
        month = p[1];
        day = p[2];
        return true;
    }
    year = lastWidth == 4 ? p[2] : widenYear(p[2]);
    day = p[0];
    month = p[1];
    if (month > 12 && day <= 12)
        std::swap(month, day);
    return true;
}

// "DD-Mon-YY" / "DD-Mon-YYYY" (HP NonStop) or "Mon-DD-YYYY" (VxWorks) with
// an English month name.
bool parseNamedMonthDate(QByteArrayView s, bool monthFirst, int& year, int& month, int& day)
{
    const qsizetype dash1 = s.indexOf('-');
    const qsizetype dash2 = dash1 < 0 ? -1 : s.indexOf('-', dash1 + 1);
    if (dash1 < 1 || dash2 < 0)
        return false;
    const QByteArrayView first = s.first(dash1);
    const QByteArrayView second = s.sliced(dash1 + 1, dash2 - dash1 - 1);
    const QByteArrayView yearField = s.sliced(dash2 + 1);
    month = monthFromName(monthFirst ? first : second);
    const QByteArrayView dayField = monthFirst ? second : first;
    day = dayField.size() <= 2 ? smallNumber(dayField) : -1;
    if (month == 0 || day < 1 || day > 31 || (yearField.size() != 2 && yearField.size() != 4))
        return false;
    year = smallNumber(yearField);
    if (year < 0)
        return false;
    if (yearField.size() == 2)
        year = widenYear(year);
    return true;
}

// A calendar stamp as read from a listing; year -1 when the line gives a
// time of day instead, hour -1 when it gives no time.
struct Stamp {
    int year = -1;
    int month = 0;
    int day = 0;
    int hour = -1;
    int minute = 0;
    int second = 0;
    int msec = 0;
    int zoneSeconds = 0;
    // Read from bare numbers ("6 7 21:58"), which only the place of the size
    // column before them makes a date.
    bool weak = false;
    // A numeric date alone, which servers pad to the width of a date with a
    // time ("2004.07.15   name"): the padding is no part of the name.
    bool padded = false;
};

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
    const int nowYear = yearFromDays(nowDay);
    for (int year = nowYear + 1; year >= nowYear - 4; --year) {
        const std::optional<qint64> ms = utcMsecs(year, month, day, hour, minute);
        if (ms && *ms <= latest)
            return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }
    return {};
}

QDateTime stampToUtc(const Stamp& s, const QDateTime& nowUtc)
{
    if (s.year < 0)
        return dateFromTimeOfDay(s.month, s.day, s.hour, s.minute, nowUtc);
    const std::optional<qint64> ms = s.hour < 0
        ? utcMsecs(s.year, s.month, s.day, 0, 0)
        : utcMsecs(s.year, s.month, s.day, s.hour, s.minute, s.second, s.msec);
    return utcDateTime(ms ? std::optional<qint64>(*ms - s.zoneSeconds * qint64(1000)) : ms);
}

void setStampTime(FtpEntry& entry, const Stamp& s, const QDateTime& nowUtc)
{
    entry.modified = stampToUtc(s, nowUtc);
    if (s.zoneSeconds != 0)
        markUtcTime(); // the line named its zone
    if (s.hour < 0)
        entry.timePrecision = FtpEntry::TimePrecision::Days;
}

// Date and time of day of the Chinese, Japanese and Korean forms whose
// fields carry signs: "2005年6月7日", "2005年 6月 7日", "6月7日". Reads from
// fields[i]; returns the number of fields used, 0 when there is no such date.
int matchSignedDate(const Fields& fields, qsizetype i, Stamp& stamp)
{
    int used = 0;
    bool haveMonth = false;
    bool haveDay = false;
    while (!haveDay && i + used < fields.size() && used < 3) {
        QByteArrayView s = fields[i + used].text;
        bool any = false;
        while (!s.isEmpty()) {
            qsizetype digits = 0;
            while (digits < s.size() && isDigit(s[digits]))
                ++digits;
            if (digits == 0 || digits > 4)
                return 0;
            const int value = smallNumber(s.first(digits));
            s = s.sliced(digits);
            // Which sign follows: 0 year, 1 month, 2 day.
            int sign = -1;
            qsizetype signSize = 0;
            for (size_t k = 0; k < std::size(kYearSigns) && sign < 0; ++k) {
                if (s.startsWith(kYearSigns[k])) {
                    sign = 0;
                    signSize = kYearSigns[k].size();
                } else if (s.startsWith(kMonthSigns[k])) {
                    sign = 1;
                    signSize = kMonthSigns[k].size();
                } else if (s.startsWith(kDaySigns[k])) {
                    sign = 2;
                    signSize = kDaySigns[k].size();
                }
            }
            if (sign < 0)
                return 0;
            s = s.sliced(signSize);
            if (sign == 0 && digits == 4 && stamp.year < 0 && !haveMonth) {
                stamp.year = value;
            } else if (sign == 1 && digits <= 2 && !haveMonth && value >= 1 && value <= 12) {
                stamp.month = value;
                haveMonth = true;
            } else if (sign == 2 && digits <= 2 && haveMonth) {
                stamp.day = value;
                haveDay = true;
            } else {
                return 0;
            }
            any = true;
        }
        if (!any)
            return 0;
        ++used;
    }
    if (!haveDay || stamp.day < 1 || stamp.day > 31)
        return 0;
    // "6月7日" alone could be any year: only a time of day after it places it.
    if (parseClock(fieldAt(fields, i + used), stamp.hour, stamp.minute))
        return used + 1;
    return stamp.year >= 0 ? used : 0;
}

// A time of day or a year in the third field of "month day ..." dates; the
// VShell form gives both, year first.
int matchTimeOrYear(const Fields& fields, qsizetype i, Stamp& stamp)
{
    const QByteArrayView s = fieldAt(fields, i);
    if (parseClock(s, stamp.hour, stamp.minute))
        return 1;
    stamp.year = yearFromField(s);
    if (stamp.year < 0)
        return 0;
    // Only a field that still leaves a name after it is taken as the time.
    if (i + 2 < fields.size() && parseClock(fields[i + 1].text, stamp.hour, stamp.minute))
        return 2;
    stamp.hour = -1;
    return 1;
}

// Any date form of Unix-like listings, starting at fields[i]: "Jun 7 2005",
// "7 Jun 2005", "7. Juni 21:58", "juin 7 2005", "6月 7日 21:58",
// "2005年 6月 7日", "09-26 13:45", "2005-06-07 21:58", "2005-06-07
// 21:58:07.000000000 +0200". Returns the number of fields used, 0 if none.
int matchAnyDate(const Fields& fields, qsizetype i, Stamp& stamp)
{
    stamp = Stamp();
    const QByteArrayView s = fields[i].text;
    if (isDigit(s.front())) {
        // "2005-06-07", "01-jun-99"
        if (parseNumericDate(s, stamp.year, stamp.month, stamp.day)
            || parseNamedMonthDate(s, false, stamp.year, stamp.month, stamp.day)) {
            int used = 1;
            if (parseLongClock(fieldAt(fields, i + 1), stamp.hour, stamp.minute, stamp.second,
                               stamp.msec)) {
                ++used;
                if (parseZone(fieldAt(fields, i + 2), stamp.zoneSeconds))
                    ++used;
            } else {
                stamp.padded = true;
            }
            return used;
        }
        static constexpr int kMin[] = {1, 1};
        static constexpr int kMax[] = {2, 2};
        int md[2];
        // "06-07 13:45", "6/7 2005"
        if (splitNumbers(s, '-', 2, md, kMin, kMax) || splitNumbers(s, '/', 2, md, kMin, kMax)) {
            if (parseClock(fieldAt(fields, i + 1), stamp.hour, stamp.minute)
                || (stamp.year = yearFromField(fieldAt(fields, i + 1))) >= 0) {
                stamp.month = md[0];
                stamp.day = md[1];
                return 2;
            }
            stamp = Stamp();
        }
        if (const int used = matchSignedDate(fields, i, stamp))
            return used;
        stamp = Stamp();
        // "2003 3月 20": year, the month with its sign, the day; only the
        // sign tells the year from a size before an English date.
        const QByteArrayView monthField = fieldAt(fields, i + 1);
        if (const int year = yearFromField(s);
            year >= 0 && !monthField.isEmpty() && isDigit(monthField.front())) {
            const int month = monthFromAnyName(monthField);
            const int day = month > 0 ? dayFromField(fieldAt(fields, i + 2)) : -1;
            if (day > 0) {
                stamp.year = year;
                stamp.month = month;
                stamp.day = day;
                return 3;
            }
        }
        // "7 Jun 2005", "7. Jun 21:58"
        const int day = dayFromField(s);
        const int month = day > 0 ? monthFromAnyName(fieldAt(fields, i + 1)) : 0;
        if (month > 0) {
            if (const int used = matchTimeOrYear(fields, i + 2, stamp)) {
                stamp.month = month;
                stamp.day = day;
                return used + 2;
            }
        }
        // "6 7 21:58", "6 7 2005": month and day as bare numbers.
        const int bareMonth = s.size() <= 2 ? smallNumber(s) : -1;
        const QByteArrayView dayField = fieldAt(fields, i + 1);
        const int bareDay = dayField.size() <= 2 ? smallNumber(dayField) : -1;
        if (bareMonth >= 1 && bareMonth <= 12 && bareDay >= 1 && bareDay <= 31) {
            stamp = Stamp();
            if (const int used = matchTimeOrYear(fields, i + 2, stamp)) {
                stamp.month = bareMonth;
                stamp.day = bareDay;
                stamp.weak = true;
                return used + 2;
            }
        }
        return 0;
    }
    // "Jun 7 2005", "juin 7 21:58", "6月 7日 21:58" (the month field starts
    // with a digit there, so it is tried first above as well).
    const int month = monthFromAnyName(s);
    const int day = month > 0 ? dayFromField(fieldAt(fields, i + 1)) : -1;
    if (day < 0)
        return 0;
    if (const int used = matchTimeOrYear(fields, i + 2, stamp)) {
        stamp.month = month;
        stamp.day = day;
        return used + 2;
    }
    return 0;
}

int matchMonthFirstCjk(const Fields& fields, qsizetype i, Stamp& stamp)
{
    // "6月  7 21:58": the month field starts with a digit but has a sign.
    const int month = monthFromAnyName(fields[i].text);
    const int day = month > 0 ? dayFromField(fieldAt(fields, i + 1)) : -1;
    if (day < 0)
        return 0;
    stamp = Stamp();
    if (const int used = matchTimeOrYear(fields, i + 2, stamp)) {
        stamp.month = month;
        stamp.day = day;
        return used + 2;
    }
    return 0;
}

// Whether a field reads as part of a date or time, so that a line whose date
// we cannot read is not taken for a line without a date.
bool looksLikeDate(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    if (monthFromAnyName(s) > 0)
        return true;
    const char fourth = s.size() > 3 ? lowerAscii(s[3]) : 'a';
    if (monthFromName(s.first(std::min<qsizetype>(3, s.size()))) > 0 && (fourth < 'a' || fourth > 'z'))
        return true; // "Jun-07-2005"
    if (!isDigit(s.front()))
        return false;
    for (char c : s) {
        // Separators of numeric dates, or the first byte of a date sign.
        if (c == '-' || c == '/' || c == '.' || c == ':' || quint8(c) >= 0x80)
            return true;
    }
    for (QByteArrayView sign : kYearSigns)
        if (s.indexOf(sign) >= 0)
            return true;
    for (QByteArrayView sign : kDaySigns)
        if (s.indexOf(sign) >= 0)
            return true;
    return false;
}

// Whether the words from fields[i] on begin the way a date we cannot read
// would: a month name or a misspelt one before a day ("Jon 30"), a day before
// a month word, a time of day or a year among the first three words, or a
// first word made of digits and date separators or date signs ("2005.6",
// "6月").
bool startsLikeDate(const Fields& fields, qsizetype i)
{
    const QByteArrayView first = fieldAt(fields, i);
    const QByteArrayView second = fieldAt(fields, i + 1);
    if (first.isEmpty())
        return false;
    auto isWord = [](QByteArrayView s) {
        if (s.size() < 3 || s.size() > 6)
            return false;
        for (char c : s) {
            const char l = lowerAscii(c);
            if ((l < 'a' || l > 'z') && quint8(c) < 0x80 && c != '.' && c != ',')
                return false;
        }
        return true;
    };
    if (looksLikeDate(first) && !isDigit(first.front()))
        return true; // a month name, "Jun-07-2005"
    if (isWord(first) && dayFromField(second) > 0)
        return true;
    if (dayFromField(first) > 0 && isWord(second))
        return true;
    for (qsizetype k = i; k < std::min<qsizetype>(i + 3, fields.size()); ++k) {
        int hour = 0;
        int minute = 0;
        const QByteArrayView w = fields[k].text;
        if (parseClock(w, hour, minute) || (w.size() == 4 && isAllDigits(w)))
            return true;
    }
    if (isDigit(first.front())) {
        bool dateChars = true;
        for (char c : first) {
            if (quint8(c) >= 0x80)
                return true; // a date sign, or a part of one
            dateChars = dateChars && (isDigit(c) || c == '-' || c == '/' || c == '.' || c == ':');
        }
        return dateChars && !isAllDigits(first);
    }
    return false;
}

// What the first field of a Unix-like line says about the entry.
enum class Kind { File, Directory, Link, Device };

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

Kind kindFromUnixType(char type)
{
    switch (type) {
    case 'd': return Kind::Directory;
    case 'l': return Kind::Link;
    case 'b': case 'c': return Kind::Device;
    default: return Kind::File;
    }
}

// "644", "0755" or a whole mode word with its type bits ("40755", "100644",
// "120777"), as some servers print instead of "drwxr-xr-x".
std::optional<Kind> kindFromNumericMode(QByteArrayView s)
{
    if (s.size() < 3 || s.size() > 7)
        return std::nullopt;
    quint32 mode = 0;
    for (char c : s) {
        if (c < '0' || c > '7')
            return std::nullopt;
        mode = mode * 8 + quint32(c - '0');
    }
    switch ((mode >> 12) & 017) {
    case 0: case 010: return Kind::File; // permissions only, or a regular file
    case 004: return Kind::Directory;
    case 012: return Kind::Link;
    case 002: case 006: return Kind::Device;
    default: return Kind::File;
    }
}

// The permission bits (07777) of an octal mode word; 0 when it is not one.
quint32 numericPermissionBits(QByteArrayView s)
{
    // pyftpdlib writes the mode with Python's "0o" prefix.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O'))
        s = s.sliced(2);
    if (s.isEmpty() || s.size() > 7)
        return 0;
    quint32 mode = 0;
    for (char c : s) {
        if (c < '0' || c > '7')
            return 0;
        mode = mode * 8 + quint32(c - '0');
    }
    return mode & 07777;
}

// How the fields before the date of a Unix-like line are laid out, so that a
// size column we cannot read is accepted only where it must be the size.
struct Layout {
    bool hasLinks = true; // NetWare lines have no link count
};

// Whether fields[0..dateIndex) fit "links owner [group] size" (or "owner
// size" for NetWare), i.e. the field before the date is the size column.
bool sizeColumnIsPinned(const Fields& fields, qsizetype first, qsizetype dateIndex, Layout layout)
{
    const qsizetype before = dateIndex - first;
    if (!layout.hasLinks)
        return before == 2;
    return (before == 3 || before == 4) && isAllDigits(fields[first].text);
}

Size readSizeColumn(QByteArrayView s, Kind kind, bool pinned, bool& ok)
{
    ok = true;
    if (kind == Kind::Device)
        return {0, true}; // "major, minor" where the size would be
    if (const std::optional<qint64> bytes = parseSize(s))
        return {*bytes, true};
    if (const std::optional<qint64> bytes = parseSuffixedSize(s))
        return {*bytes, true, isScaledSize(s)};
    ok = pinned;
    return {};
}

// The name and kind of a Unix-like line; callers add the time.
Q_ALWAYS_INLINE std::optional<FtpEntry> finishUnixEntry(QByteArrayView line, qsizetype nameStart,
                                                        Kind kind, Size size)
{
    if (nameStart > line.size())
        return std::nullopt;
    QByteArrayView name = line.sliced(nameStart);
    if (kind == Kind::Link) {
        // "name -> target": the first arrow ends the name.
        const qsizetype arrow = name.indexOf(QByteArrayView(" -> "));
        if (arrow >= 0)
            name = name.first(arrow);
    }
    std::optional<FtpEntry> entry = makeEntry(name);
    if (entry) {
        setSize(*entry, size);
        entry->isDirectory = kind == Kind::Directory;
        entry->isLink = kind == Kind::Link;
    }
    return entry;
}

// "links owner groupname1234": a group name as wide as its column runs into
// the size after it. Read only where the group must be there, that is where
// the size column would otherwise be missing, and only from a word that
// starts with a letter: its trailing digits are the size. Some servers print
// no link count ("owner group123456"): the owner, a word, comes first then.
std::optional<qint64> runTogetherSize(const Fields& fields, qsizetype first, qsizetype dateIndex,
                                      Layout layout)
{
    const qsizetype before = dateIndex - first;
    const bool links = isAllDigits(fields[first].text);
    if (!layout.hasLinks || !((before == 3 && links) || (before == 2 && !links)))
        return std::nullopt;
    const QByteArrayView s = fields[dateIndex - 1].text;
    qsizetype digits = s.size();
    while (digits > 0 && isDigit(s[digits - 1]))
        --digits;
    const char lead = lowerAscii(s.front());
    if (digits == 0 || digits == s.size() || lead < 'a' || lead > 'z')
        return std::nullopt;
    return parseSize(s.sliced(digits));
}

// "100644 1 owner group 1234 1118174287 name": a numeric mode with the time
// in seconds since the epoch, as servers print that take both from stat(),
// with or without the link count ("0100644 500 101 1234 1118174287 name").
// Only the full layout pins the field down as a time: numeric owner and
// group, the size, nine or ten digits of seconds and a name after them. The
// columns are padded, so the name starts at its first non-space.
std::optional<FtpEntry> parseEpochFields(QByteArrayView line, const Fields& fields, qsizetype first,
                                         Kind kind)
{
    for (const qsizetype timeIndex : {first + 4, first + 3}) {
        if (fields.size() <= timeIndex + 1)
            continue;
        // With a link count only it must be a number; without, owner and group.
        const bool withLinks = timeIndex == first + 4;
        if (!isAllDigits(fields[first].text) || (!withLinks && !isAllDigits(fields[first + 1].text)))
            continue;
        const QByteArrayView seconds = fields[timeIndex].text;
        const std::optional<qint64> bytes = parseSize(fields[timeIndex - 1].text);
        if (!bytes || seconds.size() < 9 || seconds.size() > 10 || !isAllDigits(seconds))
            continue;
        std::optional<FtpEntry> entry = finishUnixEntry(line, skipSpaces(line, fields[timeIndex].end),
                                                        kind, {*bytes, true});
        if (entry) {
            entry->modified = QDateTime::fromSecsSinceEpoch(*parseSize(seconds), Qt::UTC);
            markUtcTime();
        }
        return entry;
    }
    return std::nullopt;
}

// The Unix-like fields after the mode, for the lines the fast path does not
// read: any date form, a size column we cannot read, or no date at all
// ("links owner [group] size name"). fields[first] is the first field after
// the mode.
std::optional<FtpEntry> parseUnixFields(QByteArrayView line, const Fields& fields, qsizetype first,
                                        Kind kind, Layout layout, const QDateTime& nowUtc)
{
    Stamp stamp;
    bool sawDate = false;
    for (qsizetype i = first + 1; i < fields.size(); ++i) {
        int used = matchAnyDate(fields, i, stamp);
        if (used == 0 && isDigit(fields[i].text.front()))
            used = matchMonthFirstCjk(fields, i, stamp);
        if (used == 0)
            continue;
        const bool pinned = sizeColumnIsPinned(fields, first, i, layout);
        if (stamp.weak && !pinned)
            continue;
        sawDate = true;
        bool ok = false;
        Size size = readSizeColumn(fields[i - 1].text, kind, pinned, ok);
        if (!size.known) {
            if (const std::optional<qint64> bytes = runTogetherSize(fields, first, i, layout)) {
                size = {*bytes, true};
                ok = true;
            }
        }
        if (!ok)
            continue;
        const qsizetype dateEnd = fields[i + used - 1].end;
        std::optional<FtpEntry> entry = finishUnixEntry(
            line, stamp.padded ? skipSpaces(line, dateEnd) : dateEnd + 1, kind, size);
        if (entry)
            setStampTime(*entry, stamp, nowUtc);
        return entry;
    }

    // No date: "links owner group size name" or "links owner size name". A
    // line with a date whose size column we cannot place is not one of them.
    if (sawDate || !layout.hasLinks || fields.size() < first + 4 || !isAllDigits(fields[first].text))
        return std::nullopt;
    qsizetype sizeIndex = first + 3;
    const bool thirdIsNumber = parseSize(fields[first + 2].text).has_value();
    if (thirdIsNumber && !parseSize(fields[first + 3].text))
        sizeIndex = first + 2;
    const std::optional<qint64> bytes = parseSize(fields[sizeIndex].text);
    if (!bytes || sizeIndex + 1 >= fields.size())
        return std::nullopt;
    // Where a date would stand, words shaped like one more likely are a date
    // we do not read ("Jon 30 2020 x", "Jun-07-2005 x") than a name: better
    // skipped than misread. Any other name is a name, digits or not
    // ("71-unix-dateless").
    if (startsLikeDate(fields, sizeIndex + 1))
        return std::nullopt;
    return finishUnixEntry(line, fields[sizeIndex].end + 1, kind, {*bytes, true});
}

// "-rw-r--r--   1 owner group   1234 Jan  2 03:04 name". Owner and group
// columns vary between servers (numeric, missing group), so the anchor is the
// date: the first "month day time-or-year" triple, with the size right before
// it. The name starts after exactly one space following the time or year, so
// names keep any leading or trailing spaces that come after that separator.
// This is the fast path; other dates and layouts go to parseUnixFields.
bool hasUnixMode(QByteArrayView line)
{
    if (line.size() < 10 || !isUnixType(line[0]))
        return false;
    for (qsizetype i = 1; i < 10; ++i) {
        if (!isUnixPermission(line[i]))
            return false;
    }
    return true;
}

// "rwxr-sr-T" after the type letter as mode bits; callers check hasUnixMode first.
quint32 unixPermissionBits(QByteArrayView line)
{
    quint32 mode = 0;
    for (int i = 0; i < 9; ++i) {
        const char c = line[1 + i];
        const int bit = 8 - i;
        const int place = i % 3; // r, w, x
        if (place < 2) {
            if (c != '-')
                mode |= 1u << bit;
            continue;
        }
        // x, or s/t with execute, S/T without; s on owner/group is set-id, t on others sticky.
        if (c == 'x' || c == 's' || c == 't')
            mode |= 1u << bit;
        if (c == 's' || c == 'S')
            mode |= i == 2 ? 04000u : 02000u;
        if (c == 't' || c == 'T')
            mode |= 01000u;
    }
    return mode;
}

// Callers check hasUnixMode first.
Q_ALWAYS_INLINE std::optional<FtpEntry> parseUnixLine(QByteArrayView line, const QDateTime& nowUtc)
{
    const Kind kind = kindFromUnixType(line[0]);

    Tokenizer tokens(line);
    tokens.next(); // permissions, maybe with an ACL or attribute marker appended
    const QByteArrayView links = tokens.next();
    QByteArrayView sizeField = links;
    QByteArrayView field = tokens.next();
    int index = 2; // of field
    int month = 0;
    int day = 0;
    int year = -1; // -1: the line gives a time of day instead
    int hour = -1;
    int minute = 0;
    for (; !field.isEmpty(); sizeField = field, field = tokens.next(), ++index) {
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

    Size size{0, true};
    bool ok = !field.isEmpty();
    if (ok && kind != Kind::Device) {
        if (const std::optional<qint64> parsed = parseSize(sizeField)) {
            size.bytes = *parsed;
        } else {
            // Rare sizes ("33.5k", "-1") and dates go the slower way.
            ok = false;
        }
    }
    if (!ok) {
        const Fields fields = splitFields(line);
        return parseUnixFields(line, fields, 1, kind, Layout(), nowUtc);
    }

    bool dayOnly = year >= 0;
    if (year >= 0) {
        hour = 0;
        minute = 0;
        const qsizetype next = skipSpaces(line, tokens.pos());
        if (next + 2 < line.size() && isDigit(line[next])
            && (line[next + 1] == ':' || line[next + 2] == ':')) {
            // VShell prints the year and the time: "Jun 7 2005 21:58 name".
            Tokenizer ahead = tokens;
            int clockHour = 0;
            int clockMinute = 0;
            if (parseClock(ahead.next(), clockHour, clockMinute) && ahead.pos() + 1 < line.size()) {
                tokens = ahead;
                hour = clockHour;
                minute = clockMinute;
                dayOnly = false;
            }
        }
    }

    std::optional<FtpEntry> entry = finishUnixEntry(line, tokens.pos() + 1, kind, size);
    if (entry && year < 0)
        entry->modified = dateFromTimeOfDay(month, day, hour, minute, nowUtc);
    else if (entry)
        entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute));
    if (entry && dayOnly)
        entry->timePrecision = FtpEntry::TimePrecision::Days;
    return entry;
}

// "640 1 owner group 1234 Jan  2  2020 name": a numeric mode word in place
// of the permission letters.
std::optional<FtpEntry> parseNumericModeLine(QByteArrayView line, const QDateTime& nowUtc)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 4)
        return std::nullopt;
    const std::optional<Kind> kind = kindFromNumericMode(fields[0].text);
    if (!kind || !isAllDigits(fields[1].text))
        return std::nullopt;
    if (std::optional<FtpEntry> entry = parseEpochFields(line, fields, 1, *kind))
        return entry;
    return parseUnixFields(line, fields, 1, *kind, Layout(), nowUtc);
}

// NetWare: "d [RWCEAFMS] owner 512 Jun 12 10:04 PUBLIC". The type letter,
// then the rights in brackets, then the Unix-like rest without a link count.
std::optional<FtpEntry> parseNetWareLine(QByteArrayView line, const QDateTime& nowUtc)
{
    if (line.size() < 5 || (line[0] != 'd' && line[0] != '-') || line[1] != ' ')
        return std::nullopt;
    const Fields fields = splitFields(line);
    if (fields.size() < 5)
        return std::nullopt;
    const QByteArrayView rights = fields[1].text;
    if (rights.size() < 3 || rights.front() != '[' || rights.back() != ']')
        return std::nullopt;
    for (char c : rights.sliced(1, rights.size() - 2)) {
        if (!QByteArrayView("RWCEAFMS-").contains(c))
            return std::nullopt;
    }
    Layout layout;
    layout.hasLinks = false;
    std::optional<FtpEntry> entry = parseUnixFields(
        line, fields, 2, line[0] == 'd' ? Kind::Directory : Kind::File, layout, nowUtc);
    // NetWare pads names with blanks to their column; they are no part of
    // the name.
    if (entry && (entry->rawName.startsWith(' ') || entry->rawName.endsWith(' '))) {
        QByteArrayView name = entry->rawName;
        while (!name.isEmpty() && name.front() == ' ')
            name = name.sliced(1);
        while (!name.isEmpty() && name.back() == ' ')
            name.chop(1);
        std::optional<FtpEntry> trimmed = makeEntry(name);
        if (!trimmed)
            return std::nullopt;
        entry->name = trimmed->name;
        entry->rawName = trimmed->rawName;
    }
    return entry;
}

// Size column of DOS-like lines: the size, possibly grouped with ',' or
// '.'; a negative or oversized number is kept as unknown; anything else makes
// the line unreadable.
std::optional<Size> readDosSize(QByteArrayView s)
{
    if (const std::optional<qint64> bytes = parseSize(s, true))
        return Size{*bytes, true};
    if (const std::optional<qint64> bytes = parseDotGroupedSize(s))
        return Size{*bytes, true};
    if (isUnreadableNumber(s))
        return Size{};
    return std::nullopt;
}

// "04-27-00  12:09PM       <DIR>          name",
// "04-27-2000  09:05AM             1234 name" or, year first,
// "2002-09-02  19:06            9,730 name". Years of two digits below 70
// are 20xx. The time may be 12-hour with AM/PM or 24-hour. A file's name
// starts after exactly one space following the size; a directory's name
// starts after the padding that follows <DIR>.
std::optional<FtpEntry> parseDosLine(QByteArrayView line)
{
    Tokenizer tokens(line);
    const QByteArrayView dateField = tokens.next();
    const QByteArrayView timeField = tokens.next();
    const QByteArrayView sizeField = tokens.next();

    int year = -1;
    int month = -1;
    int day = -1;
    if (dateField.size() == 10 && dateField[4] == '-') {
        if (!parseIsoDate(dateField, '-', year, month, day))
            return std::nullopt;
    } else {
        const qsizetype dash1 = dateField.indexOf('-');
        const qsizetype dash2 = dash1 < 0 ? -1 : dateField.indexOf('-', dash1 + 1);
        if (dash1 < 1 || dash1 > 2 || dash2 - dash1 < 2 || dash2 - dash1 > 3)
            return std::nullopt;
        const QByteArrayView yearField = dateField.sliced(dash2 + 1);
        if (yearField.size() != 2 && yearField.size() != 4)
            return std::nullopt;
        month = smallNumber(dateField.first(dash1));
        day = smallNumber(dateField.sliced(dash1 + 1, dash2 - dash1 - 1));
        year = smallNumber(yearField);
        if (month < 0 || day < 0 || year < 0)
            return std::nullopt;
        if (yearField.size() == 2)
            year += year < 70 ? 2000 : 1900;
    }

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
    Size size{0, true};
    qsizetype nameStart = tokens.pos();
    if (isDirectory) {
        nameStart = skipSpaces(line, nameStart);
    } else {
        const std::optional<Size> parsed = readDosSize(sizeField);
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
    setSize(*entry, size);
    entry->isDirectory = isDirectory;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute));
    return entry;
}

// OS/2: "   345      A          04-23-03   10:57  CONFIG.SYS" or
// "     0           DIR   05-12-97   16:44  PSFONTS": the size, attribute
// letters and DIR, the date MM-DD-YY, a 24-hour time, and after the padding
// the name.
std::optional<FtpEntry> parseOs2Line(QByteArrayView line)
{
    Tokenizer tokens(line);
    const QByteArrayView sizeField = tokens.next();
    const std::optional<qint64> size = parseSize(sizeField);
    if (!size)
        return std::nullopt;
    bool isDirectory = false;
    QByteArrayView field = tokens.next();
    for (int extras = 0; extras < 3; ++extras, field = tokens.next()) {
        if (field == QByteArrayView("DIR")) {
            isDirectory = true;
            continue;
        }
        bool attributes = !field.isEmpty() && field.size() <= 4;
        for (char c : field)
            attributes = attributes && QByteArrayView("ARHS").contains(c);
        if (!attributes)
            break;
    }
    static constexpr int kMin[] = {2, 2, 2};
    static constexpr int kMax[] = {2, 2, 4};
    int mdy[3];
    if (!splitNumbers(field, '-', 3, mdy, kMin, kMax))
        return std::nullopt;
    int year = mdy[2];
    if (field.size() == 8) {
        year = widenYear(year);
    } else if (field.size() == 9) {
        // Some OS/2 servers print the year counted from 1900: "103" is 2003.
        if (field[6] != '1')
            return std::nullopt;
        year += 1900;
    }
    int hour = 0;
    int minute = 0;
    if (!parseClock(tokens.next(), hour, minute))
        return std::nullopt;
    const qsizetype nameStart = skipSpaces(line, tokens.pos());
    std::optional<FtpEntry> entry = makeEntry(line.sliced(nameStart));
    if (!entry)
        return std::nullopt;
    entry->size = *size;
    entry->isDirectory = isDirectory;
    entry->modified = utcDateTime(utcMsecs(year, mdy[0], mdy[1], hour, minute));
    return entry;
}

// "NAME.EXT;12": a VMS file name with its version.
bool isVmsName(QByteArrayView s)
{
    const qsizetype semicolon = lastIndexOf(s, ';');
    if (semicolon < 1 || s.size() - semicolon - 1 < 1 || s.size() - semicolon - 1 > 5)
        return false;
    if (!isAllDigits(s.sliced(semicolon + 1)))
        return false;
    for (char c : s.first(semicolon)) {
        if (c == '[' || c == ']' || c == '(' || c == ')' || c == ';')
            return false;
    }
    return true;
}

// VMS sizes: "used/allocated" or "used" in 512-byte blocks, or with a unit.
std::optional<Size> readVmsSize(QByteArrayView s)
{
    const qsizetype slash = s.indexOf('/');
    const QByteArrayView used = slash < 0 ? s : s.first(slash);
    if (slash >= 0 && !isAllDigits(s.sliced(slash + 1)))
        return std::nullopt;
    if (const std::optional<qint64> blocks = parseSize(used)) {
        if (*blocks > std::numeric_limits<qint64>::max() / kVmsBlockBytes)
            return Size{};
        return Size{*blocks * kVmsBlockBytes, true, true};
    }
    if (slash < 0) {
        if (const std::optional<qint64> bytes = parseSuffixedSize(s))
            return Size{*bytes, true, isScaledSize(s)};
    }
    // The name, date and time around it pin the column down.
    return Size{};
}

// "12-JUN-2005": a VMS date, the month in three letters of the system's
// language ("15-JUI-2002" in French).
bool parseVmsDate(QByteArrayView s, int& year, int& month, int& day)
{
    const qsizetype dash1 = s.indexOf('-');
    if (dash1 < 1 || dash1 > 2 || s.size() != dash1 + 9 || s[dash1 + 4] != '-')
        return false;
    month = monthFromAnyName(s.sliced(dash1 + 1, 3));
    day = smallNumber(s.first(dash1));
    year = smallNumber(s.sliced(dash1 + 5));
    return month > 0 && day > 0 && year >= 0;
}

// "BUILD.COM;1   1/3   12-JUN-2005 10:22:30  [GROUP,OWNER]  (RWED,RWED,RE,)".
// After the name come the size, the date with an optional time, the owner
// and the protection; servers put them in other orders ("[OWNER]" before the
// size, the date before the size) and leave some out, so each is known by its
// shape, once. Only the field right after the name may be a size we cannot
// read; the date must be there. Files keep their versioned name, which
// commands need; "NAME.DIR;1" is the folder "NAME", which keeps its blocks.
std::optional<FtpEntry> parseVmsLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 2 || !isVmsName(fields[0].text))
        return std::nullopt;
    QByteArrayView name = fields[0].text;
    const qsizetype semicolon = lastIndexOf(name, ';');
    const bool isDirectory = endsWithIgnoreCase(name.first(semicolon), ".DIR");
    if (isDirectory)
        name = name.first(semicolon - 4);
    // A file the server may not read shows an error in place of its details:
    // the file is there, its size and time are not known.
    if (fields[1].text.startsWith("%RMS-")) {
        std::optional<FtpEntry> entry = makeEntry(name);
        if (entry) {
            entry->isDirectory = isDirectory;
            entry->sizeKnown = isDirectory;
        }
        return entry;
    }
    if (fields.size() < 3)
        return std::nullopt;

    std::optional<Size> size;
    bool haveDate = false;
    bool haveOwner = false;
    bool haveProtection = false;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArrayView field = fields[i].text;
        if (field.front() == '[' && field.back() == ']' && !haveOwner) {
            haveOwner = true;
        } else if (field.front() == '(' && field.back() == ')' && !haveProtection) {
            haveProtection = true;
        } else if (!haveDate && parseVmsDate(field, year, month, day)) {
            haveDate = true;
            // Some servers give the date alone.
            if (parseLongClock(fieldAt(fields, i + 1), hour, minute, second, msec))
                ++i;
            else
                hour = minute = second = msec = 0;
        } else if (!size) {
            size = readVmsSize(field);
            if (!size || (!size->known && i != 1))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!haveDate || !size)
        return std::nullopt;

    std::optional<FtpEntry> entry = makeEntry(name);
    if (!entry)
        return std::nullopt;
    setSize(*entry, *size);
    entry->isDirectory = isDirectory;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute, second, msec));
    return entry;
}

// AS/400 object types that hold other objects.
bool isAs400Container(QByteArrayView type, QByteArrayView name)
{
    if (type == QByteArrayView("*DIR") || type == QByteArrayView("*LIB")
        || type == QByteArrayView("*FLR") || type == QByteArrayView("*DDIR"))
        return true;
    // A database file holds members, but a save file is also a *FILE: only
    // "X.FILE" names a file with members. A save file is listed by its name
    // alone ("BPTFSAVF"); the path name format may also call it "X.SAVF".
    return type == QByteArrayView("*FILE") && endsWithIgnoreCase(name, ".FILE");
}

// "OWNER   77824 02/23/00 15:09:55 *DIR       QSYS.LIB/" and, without size
// and date, "OWNER   *MEM       MYLIB.FILE/MYMEMBER.MBR". Dates follow the
// server job's format: MM/DD/YY, DD/MM/YY or DD.MM.YY; a member is named by
// its last path part.
std::optional<FtpEntry> parseAs400Line(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 3)
        return std::nullopt;
    auto isType = [](QByteArrayView s) {
        if (s.size() < 3 || s.size() > 11 || s.front() != '*')
            return false;
        for (char c : s.sliced(1)) {
            if (!(c >= 'A' && c <= 'Z') && !isDigit(c))
                return false;
        }
        return true;
    };
    if (isType(fields[0].text))
        return std::nullopt;
    qsizetype typeIndex = 1;
    Size size;
    QDateTime modified;
    if (!isType(fields[1].text)) {
        typeIndex = 4;
        if (fields.size() < 6 || !isType(fields[4].text))
            return std::nullopt;
        if (const std::optional<qint64> bytes = parseSize(fields[1].text))
            size = {*bytes, true};
        else if (!isUnreadableNumber(fields[1].text))
            return std::nullopt;
        static constexpr int kMin[] = {2, 2, 2};
        static constexpr int kMax[] = {2, 2, 4};
        int dmy[3];
        int month = 0;
        int day = 0;
        const QByteArrayView date = fields[2].text;
        if (splitNumbers(date, '/', 3, dmy, kMin, kMax)) {
            // The server job's date format decides the order: month first
            // unless only day first makes a date ("23/02/00").
            month = dmy[0];
            day = dmy[1];
            if (month > 12 && day <= 12)
                std::swap(month, day);
        } else if (splitNumbers(date, '.', 3, dmy, kMin, kMax)) {
            day = dmy[0];
            month = dmy[1];
        } else {
            return std::nullopt;
        }
        int year = dmy[2];
        if (date.size() == 8)
            year += year < 70 ? 2000 : 1900;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int msec = 0;
        if (!parseLongClock(fields[3].text, hour, minute, second, msec) || fields[3].text.size() != 8)
            return std::nullopt;
        modified = utcDateTime(utcMsecs(year, month, day, hour, minute, second));
    }
    const QByteArrayView type = fields[typeIndex].text;
    QByteArrayView name = line.sliced(skipSpaces(line, fields[typeIndex].end));
    bool isDirectory = false;
    if (name.endsWith('/')) {
        name.chop(1);
        isDirectory = true;
    }
    if (type == QByteArrayView("*MEM")) {
        if (name.indexOf(' ') >= 0)
            return std::nullopt; // "FILE.FILE/MEMBER.MBR" has no spaces
        const qsizetype slash = lastIndexOf(name, '/');
        name = name.sliced(slash + 1);
    }
    isDirectory = isDirectory || isAs400Container(type, name);
    std::optional<FtpEntry> entry = makeEntry(name);
    if (!entry)
        return std::nullopt;
    // A folder keeps the size the server lists for it (the space it takes).
    setSize(*entry, isDirectory && typeIndex == 1 ? Size{0, true} : size);
    entry->isDirectory = isDirectory;
    entry->modified = std::move(modified);
    return entry;
}

// "HH:MM:SS" exactly.
bool parseSecondsClock(QByteArrayView s, int& hour, int& minute, int& second)
{
    int msec = 0;
    return s.size() == 8 && parseLongClock(s, hour, minute, second, msec);
}

// Old VShell: no permissions column, folders marked by a trailing '/':
// "   1234 Jun  7  2005 report.txt", "      0 Jun  7 21:58 folder/", and
// with a comma after the day, the year and the time both:
// "206876  Apr 04, 2000 21:06 name".
std::optional<FtpEntry> parseVShellLine(QByteArrayView line, const QDateTime& nowUtc)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 5)
        return std::nullopt;
    const std::optional<qint64> bytes = parseSize(fields[0].text);
    const int month = monthFromName(fields[1].text);
    const int day = dayFromField(fields[2].text);
    if (!bytes || month == 0 || day < 1)
        return std::nullopt;
    Stamp stamp;
    const int used = matchTimeOrYear(fields, 3, stamp);
    if (used == 0)
        return std::nullopt;
    stamp.month = month;
    stamp.day = day;
    QByteArrayView name = line.sliced(std::min(line.size(), fields[2 + used].end + 1));
    const bool isDirectory = name.size() > 1 && name.endsWith('/');
    if (isDirectory)
        name.chop(1);
    std::optional<FtpEntry> entry = makeEntry(name);
    if (!entry)
        return std::nullopt;
    entry->size = *bytes;
    entry->isDirectory = isDirectory;
    setStampTime(*entry, stamp, nowUtc);
    return entry;
}

// VxWorks: "    2048    MAY-26-2005  09:45:40   SUBDIR            <DIR>" and
// "  112616    MAY-26-2005  09:46:14   vxWorks": size, date, time, then the
// name, padded to its column before a folder's "<DIR>".
std::optional<FtpEntry> parseVxWorksLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 4)
        return std::nullopt;
    const std::optional<qint64> bytes = parseSize(fields[0].text);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!bytes || !parseNamedMonthDate(fields[1].text, true, year, month, day)
        || !parseSecondsClock(fields[2].text, hour, minute, second))
        return std::nullopt;
    const qsizetype nameStart = skipSpaces(line, fields[2].end);
    QByteArrayView name = line.sliced(nameStart);
    bool isDirectory = false;
    if (fields.back().text == QByteArrayView("<DIR>")) {
        if (fields.size() == 4)
            return std::nullopt; // a folder without its name
        isDirectory = true;
        const qsizetype markStart = fields.back().end - fields.back().text.size();
        name = line.sliced(nameStart, markStart - nameStart);
        while (!name.isEmpty() && name.back() == ' ')
            name.chop(1);
    }
    std::optional<FtpEntry> entry = makeEntry(name);
    if (!entry)
        return std::nullopt;
    entry->size = *bytes;
    entry->isDirectory = isDirectory;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute, second));
    return entry;
}

// Nortel routers (wfFtp): "nortel.wfftp       1014196  06/03/04  Thur.   10:20:03":
// name, size, MM/DD/YY, the weekday with a dot, time.
std::optional<FtpEntry> parseWfFtpLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() != 5)
        return std::nullopt;
    static constexpr QByteArrayView kWeekdays[] = {"Sun.", "Mon.", "Tue.", "Tues.", "Wed.",
                                                   "Thu.", "Thur.", "Thurs.", "Fri.", "Sat."};
    bool weekday = false;
    for (QByteArrayView w : kWeekdays)
        weekday = weekday || equalsIgnoreCase(fields[3].text, w);
    static constexpr int kMin[] = {2, 2, 2};
    static constexpr int kMax[] = {2, 2, 4};
    int mdy[3];
    int hour = 0;
    int minute = 0;
    int second = 0;
    const std::optional<qint64> bytes = parseSize(fields[1].text);
    if (!weekday || !bytes || !splitNumbers(fields[2].text, '/', 3, mdy, kMin, kMax)
        || fields[2].text.size() == 9 || !parseSecondsClock(fields[4].text, hour, minute, second))
        return std::nullopt;
    const int year = fields[2].text.size() == 8 ? widenYear(mdy[2]) : mdy[2];
    std::optional<FtpEntry> entry = makeEntry(fields[0].text);
    if (!entry)
        return std::nullopt;
    entry->size = *bytes;
    entry->modified = utcDateTime(utcMsecs(year, mdy[0], mdy[1], hour, minute, second));
    return entry;
}

// Connect:Enterprise mailboxes:
// "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56 QUA1I1": a flag word
// of capitals and dashes in place of the permissions, the protocol class,
// the batch name and number, then the size, an ls date and the name.
std::optional<FtpEntry> parseConnectEnterpriseLine(QByteArrayView line, const QDateTime& nowUtc)
{
    if (line.size() < 10 || line[0] != '-')
        return std::nullopt;
    const Fields fields = splitFields(line);
    if (fields.size() < 9 || fields[0].text.size() < 10)
        return std::nullopt;
    for (char c : fields[0].text) {
        if (c != '-' && !(c >= 'A' && c <= 'Z'))
            return std::nullopt;
    }
    if (fields[1].text.size() != 1 || !isAllDigits(fields[3].text))
        return std::nullopt;
    const std::optional<qint64> bytes = parseSize(fields[4].text);
    Stamp stamp;
    const int month = monthFromName(fields[5].text);
    stamp.day = fields[6].text.size() <= 2 ? smallNumber(fields[6].text) : -1;
    if (!bytes || month == 0 || stamp.day < 1 || stamp.day > 31)
        return std::nullopt;
    const int used = matchTimeOrYear(fields, 7, stamp);
    if (used == 0)
        return std::nullopt;
    stamp.month = month;
    std::optional<FtpEntry> entry = makeEntry(line.sliced(std::min(line.size(), fields[6 + used].end + 1)));
    if (!entry)
        return std::nullopt;
    entry->size = *bytes;
    setStampTime(*entry, stamp, nowUtc);
    return entry;
}

// Microware OS-9 ("dir -e"): "  0.0    07/03/29 1026  d-ewrewr   2650   85920 CMDS":
// group.user, YY/MM/DD, HHMM, attributes ('d' first for a folder), the
// first sector in hex, the size and the name.
std::optional<FtpEntry> parseOs9Line(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 7)
        return std::nullopt;
    static constexpr int kOwnerMin[] = {1, 1};
    static constexpr int kOwnerMax[] = {5, 5};
    int owner[2];
    static constexpr int kMin[] = {2, 2, 2};
    static constexpr int kMax[] = {4, 2, 2};
    int ymd[3];
    const QByteArrayView date = fields[1].text;
    const QByteArrayView clock = fields[2].text;
    const QByteArrayView attributes = fields[3].text;
    if (!splitNumbers(fields[0].text, '.', 2, owner, kOwnerMin, kOwnerMax)
        || !splitNumbers(date, '/', 3, ymd, kMin, kMax) || date.size() == 9
        || clock.size() != 4 || !isAllDigits(clock) || attributes.size() != 8)
        return std::nullopt;
    static constexpr char kAttributes[] = "dsewrewr";
    for (int i = 0; i < 8; ++i) {
        if (attributes[i] != '-' && attributes[i] != kAttributes[i])
            return std::nullopt;
    }
    for (char c : fields[4].text) {
        if (!isDigit(c) && !(lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f'))
            return std::nullopt;
    }
    const std::optional<qint64> bytes = parseSize(fields[5].text);
    if (!bytes)
        return std::nullopt;
    std::optional<FtpEntry> entry = makeEntry(line.sliced(skipSpaces(line, fields[5].end)));
    if (!entry)
        return std::nullopt;
    const int year = date.size() == 8 ? widenYear(ymd[0]) : ymd[0];
    entry->size = *bytes;
    entry->isDirectory = attributes[0] == 'd';
    entry->modified = utcDateTime(
        utcMsecs(year, ymd[1], ymd[2], smallNumber(clock.first(2)), smallNumber(clock.sliced(2))));
    return entry;
}

// HP NonStop (Guardian):
// "TESTFILE       101O          12345 07-Jun-05 21:58:07 100,20  "NUNU"":
// name, file code (an 'O' or 'A' after it marks an open or audited file),
// end-of-file in bytes, DD-Mon-YY, time, group,user (sometimes "100, 20")
// and the security string in quotes.
std::optional<FtpEntry> parseNonStopLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() != 7 && fields.size() != 8)
        return std::nullopt;
    QByteArrayView code = fields[1].text;
    if (!code.isEmpty() && (code.back() == 'O' || code.back() == 'A'))
        code.chop(1);
    const std::optional<qint64> bytes = parseSize(fields[2].text);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!isAllDigits(code) || !bytes
        || !parseNamedMonthDate(fields[3].text, false, year, month, day)
        || !parseSecondsClock(fields[4].text, hour, minute, second))
        return std::nullopt;
    QByteArray owner = fields[5].text.toByteArray();
    if (fields.size() == 8)
        owner += fields[6].text.toByteArray();
    const qsizetype comma = owner.indexOf(',');
    const QByteArrayView security = fields.back().text;
    if (comma < 1 || !isAllDigits(QByteArrayView(owner).first(comma))
        || !isAllDigits(QByteArrayView(owner).sliced(comma + 1)) || security.size() < 3
        || security.front() != '"' || security.back() != '"')
        return std::nullopt;
    // Read, write, execute and purge rights: a letter each ("NUNU", "rwep" on
    // some servers) or '-' for the super ID alone.
    for (char c : security.sliced(1, security.size() - 2)) {
        const char l = lowerAscii(c);
        if ((l < 'a' || l > 'z') && c != '-')
            return std::nullopt;
    }
    std::optional<FtpEntry> entry = makeEntry(fields[0].text);
    if (!entry)
        return std::nullopt;
    entry->size = *bytes;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute, second));
    return entry;
}

// z/VM (CMS):
// "PROFILE  EXEC     V         61         14          1 2005-06-07 21:58:07 USR191"
// file name, file type, record format, record length, records, blocks, date
// (YYYY-MM-DD, or M/DD/YY on older systems), time and the disk label; a
// folder of the shared file system is "NAME  DIR  -  -  -  date time label".
// The file is NAME.TYPE; its size is counted in records, not bytes: unknown.
std::optional<FtpEntry> parseZvmLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    const bool isDirectory = fields.size() == 8 && fields[1].text == QByteArrayView("DIR");
    if (!isDirectory && fields.size() != 9)
        return std::nullopt;
    const qsizetype numbers = isDirectory ? 2 : 3;
    if (!isDirectory) {
        const QByteArrayView format = fields[2].text;
        if (format != QByteArrayView("F") && format != QByteArrayView("V"))
            return std::nullopt;
    }
    for (qsizetype i = numbers; i < numbers + 3; ++i) {
        const QByteArrayView n = fields[i].text;
        if (isDirectory ? n != QByteArrayView("-") : !isAllDigits(n))
            return std::nullopt;
    }
    const QByteArrayView date = fields[numbers + 3].text;
    int year = 0;
    int month = 0;
    int day = 0;
    static constexpr int kMin[] = {1, 2, 2};
    static constexpr int kMax[] = {2, 2, 2};
    int mdy[3];
    if (parseIsoDate(date, '-', year, month, day)) {
    } else if (splitNumbers(date, '/', 3, mdy, kMin, kMax)) {
        month = mdy[0];
        day = mdy[1];
        year = widenYear(mdy[2]);
    } else {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    if (!parseLongClock(fields[numbers + 4].text, hour, minute, second, msec))
        return std::nullopt;
    const QByteArray name = isDirectory
        ? fields[0].text.toByteArray()
        : fields[0].text.toByteArray() + '.' + fields[1].text.toByteArray();
    std::optional<FtpEntry> entry = makeEntry(name);
    if (!entry)
        return std::nullopt;
    entry->isDirectory = isDirectory;
    entry->sizeKnown = isDirectory;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute, second, msec));
    return entry;
}

// An MVS data set or member name part: letters, digits and the national
// characters @ # $, at most eight, not starting with a digit.
bool isMvsNamePart(QByteArrayView s)
{
    if (s.isEmpty() || s.size() > 8 || isDigit(s.front()))
        return false;
    for (char c : s) {
        if (!(c >= 'A' && c <= 'Z') && !isDigit(c) && c != '@' && c != '#' && c != '$' && c != '-')
            return false;
    }
    return true;
}

// A referred date of an MVS data set: "2003/03/12", on older systems
// "07/16/97" (month first), or "**NONE**" for one never referred to.
bool parseMvsReferred(QByteArrayView s, QDateTime& referred)
{
    if (s == QByteArrayView("**NONE**")) {
        referred = QDateTime();
        return true;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    static constexpr int kMin[] = {2, 2, 2};
    static constexpr int kMax[] = {2, 2, 2};
    int mdy[3];
    if (parseIsoDate(s, '/', year, month, day)) {
    } else if (splitNumbers(s, '/', 3, mdy, kMin, kMax)) {
        month = mdy[0];
        day = mdy[1];
        year = widenYear(mdy[2]);
    } else {
        return false;
    }
    referred = utcDateTime(utcMsecs(year, month, day, 0, 0));
    return true;
}

// A volume serial or a device type: "WYOSPT", "3390", "3380D".
bool isMvsVolumeOrUnit(QByteArrayView s)
{
    if (s.isEmpty() || s.size() > 8)
        return false;
    for (char c : s) {
        if (!(c >= 'A' && c <= 'Z') && !isDigit(c) && c != '@' && c != '#' && c != '$')
            return false;
    }
    return true;
}

// MVS data sets:
// "WYOSPT 3390   2003/03/12  1   15  FB      80  3120  PS  USER.DATA",
// "WYOSPT 3390   **NONE**    1   15  FB      80  3120  PS  NEVER.READ",
// "Migrated                                             USER.OLD",
// "Pseudo Directory                                     USER.PROJECTS",
// "T01234 Tape                                          USER.BACKUP",
// "                                                VSAM USER.KSDS".
// Partitioned data sets (PO, PO-E) hold members, so they are folders. The
// listing gives tracks, not bytes: the size is unknown. The name is the last
// column, whatever the data-set naming rules would say of it; the columns
// before it decide whether this is such a line.
std::optional<FtpEntry> parseMvsDataSetLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() < 2)
        return std::nullopt;
    const qsizetype n = fields.size();
    bool isDirectory = false;
    QDateTime modified;
    if (n == 2 && fields[0].text == QByteArrayView("Migrated")) {
    } else if (n == 3 && fields[0].text == QByteArrayView("Pseudo")
               && fields[1].text == QByteArrayView("Directory")) {
        isDirectory = true;
    } else if (n == 3 && fields[1].text == QByteArrayView("Tape")
               && isMvsVolumeOrUnit(fields[0].text)) {
    } else if (fields[n - 2].text == QByteArrayView("VSAM")) {
        // A cluster shows its organisation alone; whatever the server puts
        // before it is a volume, a unit, a date or a count.
        for (qsizetype i = 0; i < n - 2; ++i) {
            QDateTime ignored;
            const QByteArrayView f = fields[i].text;
            if (!isMvsVolumeOrUnit(f) && !parseMvsReferred(f, ignored) && f != QByteArrayView("?"))
                return std::nullopt;
        }
        if (n > 6)
            return std::nullopt;
    } else if (n == 10) {
        if (!isMvsVolumeOrUnit(fields[0].text) || !isMvsVolumeOrUnit(fields[1].text)
            || !parseMvsReferred(fields[2].text, modified))
            return std::nullopt;
        for (int i : {3, 4, 6, 7}) {
            if (!isAllDigits(fields[i].text))
                return std::nullopt;
        }
        const QByteArrayView dsorg = fields[8].text;
        if (dsorg.size() > 4 || !isMvsNamePart(dsorg) || !isMvsNamePart(fields[5].text))
            return std::nullopt;
        isDirectory = dsorg.startsWith("PO");
    } else {
        return std::nullopt;
    }
    std::optional<FtpEntry> entry = makeEntry(fields.back().text);
    if (!entry)
        return std::nullopt;
    entry->sizeKnown = isDirectory;
    entry->isDirectory = isDirectory;
    entry->modified = std::move(modified);
    return entry;
}

// A member of a partitioned data set with its statistics:
// "MEMBER1   01.03 2002/09/12 2004/06/23 14:34    52    40     0 USER".
// The size is counted in records, not bytes: unknown. As for data sets, the
// columns, not the naming rules, make the line.
std::optional<FtpEntry> parseMvsMemberLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    if (fields.size() != 9 || line.front() == ' ')
        return std::nullopt;
    static constexpr int kMin[] = {2, 2};
    static constexpr int kMax[] = {2, 2};
    int versionMod[2];
    int created[3];
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    if (!splitNumbers(fields[1].text, '.', 2, versionMod, kMin, kMax)
        || !parseIsoDate(fields[2].text, '/', created[0], created[1], created[2])
        || !parseIsoDate(fields[3].text, '/', year, month, day)
        || !parseClock(fields[4].text, hour, minute) || !isAllDigits(fields[5].text)
        || !isAllDigits(fields[6].text) || !isAllDigits(fields[7].text))
        return std::nullopt;
    std::optional<FtpEntry> entry = makeEntry(fields[0].text);
    if (!entry)
        return std::nullopt;
    entry->sizeKnown = false;
    entry->modified = utcDateTime(utcMsecs(year, month, day, hour, minute));
    return entry;
}

bool isHexDigits(QByteArrayView s, qsizetype width)
{
    if (s.size() != width)
        return false;
    for (char c : s) {
        if (!isDigit(c) && !(c >= 'A' && c <= 'F'))
            return false;
    }
    return true;
}

bool isAmodeOrRmode(QByteArrayView s)
{
    return s == QByteArrayView("24") || s == QByteArrayView("31") || s == QByteArrayView("64")
        || s == QByteArrayView("ANY");
}

// A member of a load library:
// "IEFBR14   000008   00000A          00 FO             RN RU            31    ANY"
// name, size and TTR in hex, the alias-of name (often empty), the
// authorisation code, two-letter attributes, then AMODE and RMODE. The size
// is the module's length in storage, not the bytes a transfer gives: unknown.
std::optional<FtpEntry> parseMvsLoadModuleLine(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    const qsizetype n = fields.size();
    const qsizetype sizeWidth = fields.size() > 1 ? fields[1].text.size() : 0;
    if (n < 6 || line.front() == ' ' || sizeWidth < 6 || sizeWidth > 8
        || !isHexDigits(fields[1].text, sizeWidth)
        || !isHexDigits(fields[2].text, 6) || !isAmodeOrRmode(fields[n - 1].text)
        || !isAmodeOrRmode(fields[n - 2].text))
        return std::nullopt;
    qsizetype i = 3;
    if (!isHexDigits(fields[i].text, 2))
        ++i; // the alias-of name
    if (i >= n - 2 || !isHexDigits(fields[i].text, 2))
        return std::nullopt;
    for (++i; i < n - 2; ++i) {
        const QByteArrayView attribute = fields[i].text;
        if (attribute.size() != 2 || !isMvsNamePart(attribute))
            return std::nullopt;
    }
    std::optional<FtpEntry> entry = makeEntry(fields[0].text);
    if (!entry)
        return std::nullopt;
    entry->sizeKnown = false;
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
    Size size{0, true};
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
            size = parsed ? Size{*parsed, true} : Size{};
            break;
        }
        case 'm': {
            const std::optional<qint64> seconds = parseSize(fact.sliced(1));
            if (seconds && *seconds <= kMaxEpochSeconds) {
                modified = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
                markUtcTime();
            }
            break;
        }
        default:
            break; // 'r', 'i' (identity), 'u' (permissions) and unknown facts
        }
    }

    std::optional<FtpEntry> entry = makeEntry(line.sliced(tab + 1));
    if (!entry)
        return std::nullopt;
    setSize(*entry, size);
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

// A name alone on its line, as VMS prints a name too long for its column;
// the rest of the entry follows on the next line.
bool isVmsNameAlone(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    return !trimmed.isEmpty() && trimmed.indexOf(' ') < 0 && trimmed.indexOf('\t') < 0
        && isVmsName(trimmed);
}

// " Name     VV.MM   Created       Changed      Size  Init   Mod   Id": the
// heading of a partitioned data set's member list.
bool isMvsMemberHeading(QByteArrayView line)
{
    const Fields fields = splitFields(line);
    return fields.size() >= 3 && fields[0].text == QByteArrayView("Name")
        && (fields[1].text == QByteArrayView("VV.MM") || fields[1].text == QByteArrayView("Size"));
}

} // namespace

static std::optional<FtpEntry> readMlsxLine(QByteArrayView line)
{
    // MLST puts one space before the facts.
    if (!line.isEmpty() && line.front() == ' ')
        line = line.sliced(1);
    // Fact values cannot hold spaces, so the first space ends the facts; some
    // servers put a TAB there instead.
    qsizetype space = line.indexOf(' ');
    const qsizetype tab = (space < 0 ? line : line.first(space)).indexOf('\t');
    if (tab >= 0)
        space = tab;
    if (space < 1)
        return std::nullopt;
    const QByteArrayView facts = line.first(space);

    bool isDirectory = false;
    bool isLink = false;
    std::optional<Size> size;
    std::optional<Size> dirSize;
    QByteArrayView modify;
    quint32 mode = 0;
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
            const std::optional<qint64> parsed = parseSize(value);
            size = parsed ? Size{*parsed, true} : Size{};
        } else if (equalsIgnoreCase(key, "sizd")) {
            const std::optional<qint64> parsed = parseSize(value);
            dirSize = parsed ? Size{*parsed, true} : Size{};
        } else if (equalsIgnoreCase(key, "modify")) {
            modify = value;
        } else if (equalsIgnoreCase(key, "unix.mode")) {
            // A whole mode word can carry the file type: 012xxxx is a link.
            const std::optional<Kind> kind = kindFromNumericMode(value);
            isLink = isLink || (kind && *kind == Kind::Link);
            mode = numericPermissionBits(value);
        }
    }

    std::optional<FtpEntry> entry = makeEntry(line.sliced(space + 1));
    if (!entry)
        return std::nullopt;
    setSize(*entry, size.value_or(dirSize.value_or(Size{0, true})));
    entry->isDirectory = isDirectory;
    entry->isLink = isLink;
    if (!modify.isEmpty())
        entry->modified = parseMlsxTime(modify);
    entry->permissions = mode;
    return entry;
}

bool FtpListingParser::lastLineWasDotEntry() { return t_dotEntry; }

bool FtpListingParser::isHeadingLine(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return true;
    const Fields fields = splitFields(trimmed);
    const QByteArrayView first = fields.empty() ? QByteArrayView() : fields[0].text;
    // Unix "total 12", VMS "Total of 4 files, 12/48 blocks." and "Directory DISK$USER:[JOHN]",
    // MVS's dataset heading ("Volume Unit Referred ... Dsname") and its member lists'.
    if (equalsIgnoreCase(first, "total"))
        return true;
    if (equalsIgnoreCase(first, "Directory") && fields.size() == 2)
        return true;
    if (first == QByteArrayView("Volume") && fields.size() >= 3 && fields.back().text == QByteArrayView("Dsname"))
        return true;
    return isMvsMemberHeading(trimmed);
}

std::optional<FtpEntry> FtpListingParser::parseMlsxLine(QByteArrayView line, QByteArray* refusedName)
{
    const RefusedNameScope scope(refusedName);
    return scope.result(readMlsxLine(line));
}

static std::optional<FtpEntry> readListLineAlone(QByteArrayView line, const QDateTime& nowUtc)
{
    if (line.isEmpty())
        return std::nullopt;
    const char first = line.front();
    if (first == '+')
        return parseEplfLine(line);
    if (isDigit(first) || first == ' ') {
        if (std::optional<FtpEntry> entry = parseDosLine(line))
            return entry;
        if (std::optional<FtpEntry> entry = parseOs2Line(line))
            return entry;
        if (std::optional<FtpEntry> entry = parseVShellLine(line, nowUtc))
            return entry;
        if (std::optional<FtpEntry> entry = parseVxWorksLine(line))
            return entry;
        if (std::optional<FtpEntry> entry = parseOs9Line(line))
            return entry;
        if (first == ' ')
            return parseMvsDataSetLine(line); // a VSAM cluster leaves the volume blank
        // Names are whatever the server lists, so these may begin with a digit.
        if (std::optional<FtpEntry> entry = parseVmsLine(line))
            return entry;
        if (std::optional<FtpEntry> entry = parseWfFtpLine(line))
            return entry;
        if (std::optional<FtpEntry> entry = parseNonStopLine(line))
            return entry;
        if (std::optional<FtpEntry> entry = parseZvmLine(line))
            return entry;
        return parseNumericModeLine(line, nowUtc);
    }
    if (hasUnixMode(line)) {
        std::optional<FtpEntry> entry = parseUnixLine(line, nowUtc);
        if (entry)
            entry->permissions = unixPermissionBits(line);
        return entry;
    }
    if (std::optional<FtpEntry> entry = parseNetWareLine(line, nowUtc))
        return entry;
    if (std::optional<FtpEntry> entry = parseConnectEnterpriseLine(line, nowUtc))
        return entry;
    if (std::optional<FtpEntry> entry = parseVmsLine(line))
        return entry;
    if (std::optional<FtpEntry> entry = parseAs400Line(line))
        return entry;
    if (std::optional<FtpEntry> entry = parseMvsDataSetLine(line))
        return entry;
    if (std::optional<FtpEntry> entry = parseWfFtpLine(line))
        return entry;
    if (std::optional<FtpEntry> entry = parseNonStopLine(line))
        return entry;
    if (std::optional<FtpEntry> entry = parseZvmLine(line))
        return entry;
    if (std::optional<FtpEntry> entry = parseMvsMemberLine(line))
        return entry;
    return parseMvsLoadModuleLine(line);
}

// A LIST time is the server's clock time unless the format stamped it in UTC,
// and gives minutes where its seconds are not shown.
static std::optional<FtpEntry> withListTime(std::optional<FtpEntry> entry)
{
    const bool inUtc = std::exchange(t_timeInUtc, false);
    if (!entry || !entry->modified.isValid())
        return entry;
    if (!inUtc) {
        entry->serverClock = true;
        if (entry->timePrecision == FtpEntry::TimePrecision::Seconds && entry->modified.time().second() == 0
            && entry->modified.time().msec() == 0)
            entry->timePrecision = FtpEntry::TimePrecision::Minutes;
    }
    return entry;
}

std::optional<FtpEntry> FtpListingParser::parseListLine(QByteArrayView line, const QDateTime& nowUtc,
                                                        QByteArray* refusedName)
{
    const RefusedNameScope scope(refusedName);
    t_timeInUtc = false;
    return scope.result(withListTime(readListLineAlone(line, nowUtc)));
}

FtpListingParser::Family FtpListingParser::familyFromSystem(QByteArrayView systReply)
{
    // "MVS is the operating system of this server. FTP Server is running on z/OS."
    const QByteArrayView text = systReply.trimmed();
    return startsWithIgnoreCase(text, "MVS ") ? Family::Mvs : Family::Any;
}

FtpListingParser::FtpListingParser(const QDateTime& nowUtc, Family family)
    : m_nowUtc(nowUtc), m_inMemberList(family == Family::Mvs)
{
}

std::optional<FtpEntry> FtpListingParser::readListLine(QByteArrayView line, QByteArray* refusedName)
{
    const RefusedNameScope scope(refusedName);
    t_timeInUtc = false;
    return scope.result(withListTime(readLine(line)));
}

std::optional<FtpEntry> FtpListingParser::readLine(QByteArrayView line)
{
    if (!m_pendingName.isEmpty()) {
        const QByteArray pending = std::exchange(m_pendingName, QByteArray());
        if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
            QByteArray joined = pending;
            joined.append(' ').append(line.trimmed());
            if (std::optional<FtpEntry> entry = parseVmsLine(joined))
                return entry;
        }
    }
    if (isVmsNameAlone(line)) {
        m_pendingName = line.trimmed().toByteArray();
        return std::nullopt;
    }
    if (std::optional<FtpEntry> entry = readListLineAlone(line, m_nowUtc))
        return entry;
    if (isMvsMemberHeading(line)) {
        m_inMemberList = true;
        return std::nullopt;
    }
    // A member without statistics is its name alone, which only the heading
    // before it, or a server that said it is MVS, tells apart from any other
    // one-word line.
    const QByteArrayView trimmed = line.trimmed();
    if (m_inMemberList && !line.isEmpty() && line.front() != ' ' && isMvsNamePart(trimmed)) {
        std::optional<FtpEntry> entry = makeEntry(trimmed);
        if (entry)
            entry->sizeKnown = false;
        return entry;
    }
    return std::nullopt;
}

} // namespace velquin
