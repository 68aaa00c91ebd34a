/*
 * Stores a text value as a small RTF document and gets the plain text back, dropping formatting.
 * toRtf() writes pure ASCII, with an escape for each other character; fromRtf() also takes RTF
 * from other programs, and plain text. Reader goes through the bytes once: braces save and restore
 * the state, control words change it or give text, and bytes whose meaning hangs on a code page
 * wait in a buffer until a run can be decoded. The file functions wrap these two conversions.
 */
#include "platform/RichTextValue.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>

namespace velquin::RichTextValue {

namespace {

// Windows-1252 bytes 0x80-0x9F (0 = unassigned); the rest is Latin-1. Kept
// here so the common case never depends on the system's converters.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The Windows-1252 byte for a character above ASCII, or -1.
int cp1252Byte(char16_t c)
{
    // In this range the Windows-1252 byte equals the character's number, so no table is needed.
    if (c >= 0xA0 && c <= 0xFF)
        return c;
    for (int i = 0; i < 32; ++i) {
        // Zero marks an unassigned byte and must not match. The euro sign, 0x20AC, is found at
        // index 0 and gives 0x80.
        if (kCp1252High[i] != 0 && kCp1252High[i] == c)
            return 0x80 + i;
    }
    return -1;
}

QString decodeCp1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<uchar>(byte);
        // Byte 0x93 is index 19 in the table and gives 0x201C, the left double quote.
        const char16_t mapped = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : 0;
        text += QChar(mapped != 0 ? mapped : char16_t(b)); // unassigned bytes read as Latin-1, as Windows does
    }
    return text;
}

QString decode(const QByteArray& bytes, int codePage)
{
    if (codePage == 1252)
        return decodeCp1252(bytes);
    if (codePage == 65001)
        return QString::fromUtf8(bytes);
    QList<QByteArray> names;
    switch (codePage) {
    case 10000: names = {"macintosh"}; break;
    case 932: names = {"windows-31j", "Shift_JIS"}; break;
    case 936: names = {"GBK"}; break;
    case 949: names = {"windows-949", "EUC-KR"}; break;
    case 950: names = {"windows-950", "Big5"}; break;
    default: {
        const QByteArray number = QByteArray::number(codePage);
        names = {"windows-" + number, "cp" + number, "IBM" + number};
    }
    }
    // The names are tried in order, since which converters exist depends on the Qt build and the
    // system. Page 1251 tries windows-1251, then cp1251, then IBM1251. When none is there, Latin-1
    // still gives one character for each byte, so nothing is dropped.
    for (const QByteArray& name : names) {
        QStringDecoder decoder(name.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

// The code page of a font's \fcharset; 0 when the document's own applies.
int charsetCodePage(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    // The font table stores this 0 like any page; currentCodePage() then goes on to the document's
    // page.
    default: return 0;
    }
}

// Destinations whose content is not document text. Anything marked \* is
// skipped too, whatever its name.
bool isSkippedDestination(const QByteArray& word)
{
    static const QByteArrayList words = {
        "colortbl",  "stylesheet", "info",      "pict",       "nonshppict", "header",    "headerl",
        "headerr",   "headerf",    "footer",    "footerl",    "footerr",    "footerf",   "fldinst",
        "objdata",   "objclass",   "objname",   "listtable",  "listoverridetable",       "revtbl",
        "rsidtbl",   "filetbl",    "themedata", "colorschememapping",       "datastore", "latentstyles",
        "xmlnstbl",  "generator",  "pgdsctbl",  "footnote",   "annotation", "atnid",     "atnauthor",
        "bkmkstart", "bkmkend",    "xe",        "tc",         "txe",        "rxe",       "shpinst",
        "userprops", "docvar",     "template",  "private",    "fchars",     "lchars",    "ftnsep",
        "ftnsepc",   "ftncn",      "aftnsep",   "aftnsepc",   "aftncn",     "pn",        "pntxta",
        "pntxtb",    "datafield",  "blipuid",   "mmathPr",
    };
    return words.contains(word);
}

// Turns one RTF document into text in a single pass; nothing is reset, so an object serves for one
// run() only. m_pos is the shared read position: each handler leaves it just after what it has
// used. Text goes to m_out directly or, for code page bytes, by way of m_pending, and flush()
// keeps the two in order.
class Reader {
public:
    explicit Reader(const QByteArray& in) : m_in(in) {}

    QString run()
    {
        while (m_pos < m_in.size()) {
            const char c = m_in.at(m_pos++);
            switch (c) {
            case '{':
                m_stack.append(m_state);
                m_skipChars = 0;
                m_groupStart = true;
                break;
            case '}':
                m_skipChars = 0;
                m_groupStart = false;
                // An extra closing brace is ignored so the text after it survives.
                if (!m_stack.isEmpty())
                    m_state = m_stack.takeLast();
                break;
            case '\\':
                control();
                break;
            case '\r':
            case '\n':
                break; // source line breaks carry no meaning
            default:
                m_groupStart = false;
                textByte(static_cast<uchar>(c));
            }
        }
        // Bytes may still be waiting when the input ends; they must be in m_out before its
        // trailing line ends are cut. That cut also removes the final \par that toRtf() adds, so
        // line ends at the end of a value are not kept.
        flush();
        while (m_out.endsWith(QLatin1Char('\n')))
            m_out.chop(1);
        return m_out;
    }

private:
    // What a brace saves and restores. The document's code page, the default font and the font
    // table stay outside, as they hold across groups.
    struct State {
        bool skip = false; // inside a destination that holds no document text
        bool fontTable = false;
        int unicodeSkip = 1; // \ucN
        int font = -1;       // -1: the default font
    };

    // True when the current token is dropped: no text here, or it is the
    // fallback of a preceding \uN.
    bool swallowed()
    {
        // Tested first, so that text in a skipped destination does not use up the fallback count.
        if (m_state.skip)
            return true;
        if (m_skipChars > 0) {
            --m_skipChars;
            return true;
        }
        return false;
    }

    void append(const QString& text)
    {
        if (m_state.skip)
            return;
        // Waiting bytes come before this text in the document, so they are written out first.
        flush();
        m_out += text;
    }

    void textByte(uchar b)
    {
        // These leave before swallowed() is asked and so do not count as a fallback character. A
        // tab byte is kept as text.
        if (b < 0x20 && b != '\t')
            return; // stray control bytes (a trailing NUL)
        if (swallowed())
            return;
        if (b < 0x80)
            append(QString(QChar(b)));
        else
            pendingByte(b);
    }

    void pendingByte(uchar b)
    {
        // Bytes are decoded in runs so double-byte code pages read right.
        const int codePage = currentCodePage();
        // A run holds one code page only. With page 932, bytes 0x82 and 0xA0 must be decoded
        // together to give one Japanese letter; decoded singly they would be lost.
        if (!m_pending.isEmpty() && codePage != m_pendingCodePage)
            flush();
        m_pendingCodePage = codePage;
        m_pending += char(b);
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        m_out += decode(m_pending, m_pendingCodePage);
        m_pending.clear();
    }

    int currentCodePage() const
    {
        // The font set in this group comes first, then the document's default font. A font that is
        // not in the table, or has no page of its own, leaves the choice to the document's page.
        const int font = m_state.font >= 0 ? m_state.font : m_defaultFont;
        const int codePage = m_fontCodePage.value(font, 0);
        return codePage > 0 ? codePage : m_documentCodePage;
    }

    void control()
    {
        if (m_pos >= m_in.size())
            return; // a trailing backslash
        const char c = m_in.at(m_pos);
        if (!isLetter(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_in.size() && isLetter(m_in.at(m_pos)))
            ++m_pos;
        const QByteArray word = m_in.mid(start, m_pos - start);
        bool negative = false;
        // A minus belongs to the word only when a digit follows; otherwise it stays in the input
        // and is read as text.
        if (m_pos + 1 < m_in.size() && m_in.at(m_pos) == '-' && isDigit(m_in.at(m_pos + 1))) {
            negative = true;
            ++m_pos;
        }
        bool hasParam = false;
        qint64 param = 0;
        while (m_pos < m_in.size() && isDigit(m_in.at(m_pos))) {
            hasParam = true;
            // The last step allowed goes from 99999999 to at most 999999999, which still fits the
            // int passed on below. Further digits are consumed but ignored.
            if (param < 100000000) // absurd numbers stay absurd without overflowing
                param = param * 10 + (m_in.at(m_pos) - '0');
            ++m_pos;
        }
        if (m_pos < m_in.size() && m_in.at(m_pos) == ' ')
            ++m_pos; // the delimiter belongs to the word
        m_groupStart = false;
        controlWord(word, hasParam, int(negative ? -param : param));
    }

    void controlWord(const QByteArray& word, bool hasParam, int param)
    {
        // Comes before the skip tests because the raw bytes must be jumped over in skipped groups
        // too: a brace among them would upset the group stack. The jump stops at the end of the
        // input. Word and data together count as one fallback character.
        if (word == "bin") {
            // Raw binary follows; it must never be read as RTF.
            if (hasParam && param > 0)
                m_pos += std::min<qint64>(param, m_in.size() - m_pos);
            if (!m_state.skip && m_skipChars > 0)
                --m_skipChars;
            return;
        }
        if (!m_state.skip && m_skipChars > 0) {
            --m_skipChars; // any control word stands for one fallback character
            return;
        }
        // Nested groups inherit this flag through the saved state, so entries in braces of their
        // own are read as well. With \f1\fcharset204, font 1 gets page 1251; a later \cpg for the
        // same font replaces it.
        if (m_state.fontTable) {
            if (word == "f" && hasParam)
                m_fontBeingDefined = param;
            else if (word == "fcharset" && hasParam && m_fontBeingDefined >= 0)
                m_fontCodePage.insert(m_fontBeingDefined, charsetCodePage(param));
            else if (word == "cpg" && hasParam && param > 0 && m_fontBeingDefined >= 0)
                m_fontCodePage.insert(m_fontBeingDefined, param);
            return;
        }
        if (word == "fonttbl") {
            // Font names are not document text, but the words between them are still read by the
            // branch above.
            m_state.skip = true;
            m_state.fontTable = true;
            m_fontBeingDefined = -1;
            return;
        }
        if (isSkippedDestination(word)) {
            m_state.skip = true;
            return;
        }
        // These tests run in order and the later word in the document wins: \ansi sets 1252, and
        // an \ansicpg1251 after it changes that to 1251.
        if (word == "par" || word == "line" || word == "sect" || word == "row")
            append(QStringLiteral("\n"));
        else if (word == "tab" || word == "cell")
            append(QStringLiteral("\t"));
        else if (word == "u" && hasParam)
            unicode(param);
        else if (word == "uc" && hasParam)
            m_state.unicodeSkip = std::max(0, param);
        else if (word == "ansicpg" && hasParam && param > 0)
            m_documentCodePage = param;
        else if (word == "ansi")
            m_documentCodePage = 1252;
        else if (word == "mac")
            m_documentCodePage = 10000;
        else if (word == "pc")
            m_documentCodePage = 437;
        else if (word == "pca")
            m_documentCodePage = 850;
        else if (word == "deff" && hasParam)
            m_defaultFont = param;
        else if (word == "f" && hasParam)
            m_state.font = param;
        else if (word == "plain")
            m_state.font = -1;
        else if (const char16_t named = namedCharacter(word))
            append(QString(QChar(named)));
        // Every other word is formatting and carries no text.
    }

    static char16_t namedCharacter(const QByteArray& word)
    {
        static const QHash<QByteArray, char16_t> names = {
            {"emdash", 0x2014},    {"endash", 0x2013},    {"bullet", 0x2022},  {"lquote", 0x2018},
            {"rquote", 0x2019},    {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
            {"enspace", 0x2002},   {"qmspace", 0x2005},   {"zwj", 0x200D},     {"zwnj", 0x200C},
        };
        // Zero means an unknown name and makes the caller's last condition false.
        return names.value(word, 0);
    }

    void unicode(int value)
    {
        if (m_state.skip)
            return;
        // \u is a signed 16-bit number; some writers put larger code points.
        char32_t code = 0;
        if (value < 0 && value >= -32768)
            code = char32_t(value + 65536);
        else if (value >= 0 && value <= 0x10FFFF)
            code = char32_t(value);
        else
            return;
        if (code != 0) {
            const QChar units[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
            append(QChar::requiresSurrogates(code) ? QString(units, 2) : QString(QChar(char16_t(code))));
        }
        // Set even when the number was 0 and gave no text, because the fallback follows all the
        // same.
        m_skipChars = m_state.unicodeSkip;
    }

    void controlSymbol(char c)
    {
        if (c == '*') {
            // Marks a destination a reader may ignore; none of them holds our text.
            if (m_groupStart)
                m_state.skip = true;
            // m_groupStart is left as it is, and the mark does not count as a fallback character.
            return;
        }
        m_groupStart = false;
        // The byte goes to the waiting run even below 0x80, since it can be the second half of a
        // double-byte character: \'83\'5c on page 932 is one letter, not a letter and a backslash.
        // An escape being dropped as a fallback has its digits consumed first, so they do not turn
        // up as text.
        if (c == '\'') {
            int value = 0;
            int digits = 0;
            while (digits < 2 && m_pos < m_in.size()) {
                const int h = hexValue(m_in.at(m_pos));
                if (h < 0)
                    break;
                value = value * 16 + h;
                ++m_pos;
                ++digits;
            }
            // A cut-off escape (one digit) is dropped rather than read as a control byte.
            if (!swallowed() && digits == 2)
                pendingByte(uchar(value));
            return;
        }
        if (swallowed())
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}': append(QString(QLatin1Char(c))); break;
        case '~': append(QString(QChar(0x00A0))); break;
        case '_': append(QString(QChar(0x2011))); break;
        // With CR LF, the CR gives the line end here and run() drops the LF, so only one is added.
        case '\r':
        case '\n': append(QStringLiteral("\n")); break; // a backslash before a line break is \par
        default: break; // \- optional hyphen, index marks, unknown symbols: no text
        }
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Held by reference: the array must outlive the reader.
    const QByteArray& m_in;
    qsizetype m_pos = 0;
    State m_state;
    QList<State> m_stack;
    // True from an opening brace until text, a control word, another symbol or a closing brace;
    // only then does \* mark a destination.
    bool m_groupStart = false;
    int m_skipChars = 0; // fallback characters still to drop after a \uN
    int m_documentCodePage = 1252;
    int m_defaultFont = -1;
    // Stays -1 until the font table gives a \f number; a charset before that is ignored.
    int m_fontBeingDefined = -1;
    QHash<int, int> m_fontCodePage;
    QByteArray m_pending;
    // The page noted as the bytes came in, since the current font may have changed by the time
    // they are decoded.
    int m_pendingCodePage = 1252;
    QString m_out;
};

QByteArray hexByte(int b)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out("\\'");
    out += digits[(b >> 4) & 0xF];
    out += digits[b & 0xF];
    return out;
}

// False for a file someone saved as plain text instead of RTF.
bool looksLikeRtf(const QByteArray& data, qsizetype start)
{
    // The header is looked for anywhere in the data, so bytes in front of it do not make the file
    // plain text.
    if (data.contains("{\\rtf"))
        return true;
    for (qsizetype i = start; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // Without a header the first character that is not blank decides.
        return c == '{' || c == '\\';
    }
    return true; // nothing but blanks
}

} // namespace

QByteArray toRtf(const QString& text)
{
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil Sans;}}\n\\uc1\\pard\\f0 ";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == '\r') {
            // CR LF is one line end, so the LF is stepped over.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += "\\par\n";
        } else if (c == '\n' || c == 0x2028 || c == 0x2029) {
            out += "\\par\n";
        } else if (c == '\t') {
            // The blank ends the control word; without it a following letter would be read as part
            // of the name. The reader drops it again.
            out += "\\tab ";
        } else if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            // As an escape the character survives the way back, while the same byte written raw
            // would be dropped by textByte().
            out += hexByte(c);
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // \u takes a signed 16-bit number; surrogate halves go one by one.
            out += "\\u" + QByteArray::number(c > 0x7FFF ? int(c) - 0x10000 : int(c));
            const int fallback = cp1252Byte(c);
            if (fallback >= 0)
                out += hexByte(fallback);
            else
                out += '?';
        }
    }
    out += "\\par\n}\n";
    return out;
}

QString fromRtf(const QByteArray& rtf)
{
    // A UTF-8 byte order mark takes three bytes and is not part of the text.
    const qsizetype start = rtf.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (!looksLikeRtf(rtf, start)) {
        QString text = QString::fromUtf8(rtf.mid(start));
        // CR LF goes first; the other way round it would become two line ends. The result has the
        // same form as the text from Reader, with LF only and none at the end.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text;
    }
    const QByteArray body = rtf.mid(start);
    return Reader(body).run();
}

QString readValueFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty text as an empty value, so the caller
    // cannot tell them apart here.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return fromRtf(file.readAll());
}

bool writeValueFile(const QString& path, const QString& value, QString* error)
{
    QSaveFile file(path);
    const QByteArray data = toRtf(value);
    // QSaveFile writes to a temporary file and commit() puts it in place of the old one, so a
    // failed or short write leaves the old value standing. The chain stops at the first failure,
    // and *error is set only then.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace velquin::RichTextValue
