// Listings and the lookup of one name.
#include "platform/ftp/FtpClient.h"

#include "platform/ftp/FtpListingParser.h"
#include "platform/ftp/FtpText.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <optional>

namespace velquin {
namespace {

// A server that never ends a listing must not fill memory: far more than
// any folder a list view can show (about a million lines).
constexpr qint64 kMaxListingBytes = 64 * 1024 * 1024;

// Feeds complete lines of a listing to a parser as the data arrives. A line
// longer than the cap is skipped whole; reading goes on with the next.
class LineSplitter {
public:
    explicit LineSplitter(qsizetype maxLine) : m_maxLine(maxLine) {}

    template <typename F>
    void feed(QByteArrayView chunk, F&& onLine)
    {
        qsizetype start = 0;
        if (m_skipping || !m_partial.isEmpty()) {
            const qsizetype nl = chunk.indexOf('\n');
            if (nl < 0) {
                keepPartial(chunk);
                return;
            }
            keepPartial(chunk.first(nl));
            if (!m_skipping)
                emitLine(m_partial, onLine);
            m_partial.clear();
            m_skipping = false;
            start = nl + 1;
        }
        for (;;) {
            const qsizetype nl = chunk.indexOf('\n', start);
            if (nl < 0)
                break;
            if (nl - start <= m_maxLine)
                emitLine(chunk.sliced(start, nl - start), onLine);
            else
                ++m_skipped;
            start = nl + 1;
        }
        if (start < chunk.size())
            keepPartial(chunk.sliced(start));
    }
    template <typename F>
    void finish(F&& onLine)
    {
        if (!m_partial.isEmpty() && !m_skipping)
            emitLine(m_partial, onLine);
        m_partial.clear();
        m_skipping = false;
    }
    int skipped() const { return m_skipped; }

private:
    void keepPartial(QByteArrayView piece)
    {
        if (m_skipping)
            return;
        if (m_partial.size() + piece.size() > m_maxLine) {
            m_partial.clear();
            m_partial.squeeze();
            m_skipping = true;
            ++m_skipped;
            return;
        }
        m_partial.append(piece);
    }
    template <typename F>
    static void emitLine(QByteArrayView line, F&& onLine)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            onLine(line);
    }

    qsizetype m_maxLine;
    QByteArray m_partial;
    bool m_skipping = false;
    int m_skipped = 0;
};

// A name that is not UTF-8 is shown as Latin-1. Should that look exactly like
// another name of the same folder, its bytes above 127 are shown as lone
// surrogates instead, which no UTF-8 name can contain: every entry keeps a
// name of its own.
QString distinctName(const QByteArray& raw)
{
    QString name;
    name.reserve(raw.size());
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        name += byte < 0x80 ? QChar(byte) : QChar(char16_t(0xDC00 + byte));
    }
    return name;
}

} // namespace

FtpStatus FtpClient::readListingLines(const std::function<void(QByteArrayView)>& onLine)
{
    LineSplitter lines(kMaxListingLine);
    std::vector<char> buffer(256 * 1024);
    FtpStatus st;
    qint64 total = 0;
    for (;;) {
        const qint64 n = readData(buffer.data(), qint64(buffer.size()), st);
        if (n < 0) {
            // Ends the transfer (and reads the server's answer to it), as a
            // failed download does: otherwise the connection stays busy.
            abortTransfer();
            return st;
        }
        if (n == 0)
            break;
        total += n;
        if (total > kMaxListingBytes) {
            abortTransfer();
            return FtpStatus::error(FtpCode::TransferNotCompleted,
                                    QStringLiteral("the listing is larger than %1 MiB").arg(kMaxListingBytes >> 20));
        }
        lines.feed(QByteArrayView(buffer.data(), n), onLine);
    }
    lines.finish(onLine);
    if (lines.skipped() > 0)
        m_control.addTrace(QStringLiteral("! skipped %1 listing lines longer than %2 KiB")
                               .arg(lines.skipped())
                               .arg(kMaxListingLine / 1024));
    return finishTransfer();
}

QString FtpClient::serverKey() const
{
    return m_session.host.toLower() + QLatin1Char(':') + QString::number(m_session.port);
}

FtpStatus FtpClient::startList(const QByteArray& verb, const QByteArray& rawArg)
{
    // MLSD lists every name anyway; LIST hides dot files unless asked with -a.
    const bool all = verb == "LIST" && m_listHidden && !m_noListAll.contains(serverKey());
    if (!all)
        return startTransfer(verb, rawArg, false);
    FtpStatus st = startTransfer(verb, rawArg.isEmpty() ? QByteArray("-a") : "-a " + rawArg, false);
    // A refusal (500, 501, or 450/550 for a file named "-a") is tried again
    // without the option; when that works the server never gets -a again. A
    // data connection that failed (425, 426) says nothing about -a.
    const bool refused = st.code == FtpCode::ExtendedError &&
                         (st.reply.startsWith(QLatin1Char('5')) || st.reply.startsWith(QLatin1String("450")));
    if (!refused)
        return st;
    st = startTransfer(verb, rawArg, false);
    if (st.ok()) {
        m_noListAll.insert(serverKey());
        m_control.addTrace(QStringLiteral("! the server refuses LIST -a: hidden files are not listed"));
    }
    return st;
}

FtpStatus FtpClient::list(const QString& pattern, std::vector<FtpEntry>& entries)
{
    entries.clear();
    m_listingOmissions = {};
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const bool mlsd = m_session.hasMlst && !m_linksAsLinks;
    const QByteArray folder = m_session.folder;
    // LIST gets no pattern: a Unix server would take "*.*" as a glob and hide names without a dot.
    st = startList(mlsd ? QByteArray("MLSD") : QByteArray("LIST"), QByteArray());
    if (!st.ok())
        return st;

    const NamePattern filter(pattern);
    // A LIST reply is read in order: some servers split one entry over two lines.
    FtpListingParser reader(QDateTime::currentDateTimeUtc(), m_session.listingFamily);
    std::vector<size_t> oddNames;
    QByteArray refused;
    auto onLine = [&](QByteArrayView line) {
        std::optional<FtpEntry> entry =
            mlsd ? FtpListingParser::parseMlsxLine(line, &refused) : reader.readListLine(line, &refused);
        if (!entry) {
            if (!refused.isEmpty())
                m_listingOmissions.add(refused);
            else if (!FtpListingParser::lastLineWasDotEntry() && !FtpListingParser::isHeadingLine(line))
                m_listingOmissions.addUnread(line);
            return;
        }
        if (!m_names.isDefault())
            entry->name = m_names.decode(entry->rawName);
        if (!filter.matches(entry->name))
            return;
        if (m_names.needsRaw(entry->rawName))
            oddNames.push_back(entries.size());
        entries.push_back(std::move(*entry));
    };
    st = readListingLines(onLine);
    if (!st.ok() && st.code == FtpCode::Cancelled)
        return st;

    // What this listing shows is what this folder's names go back as.
    QHash<QString, QByteArray> raw;
    if (!oddNames.empty()) {
        QHash<QString, int> uses;
        for (const FtpEntry& entry : entries)
            ++uses[entry.name];
        for (size_t index : oddNames) {
            FtpEntry& entry = entries[index];
            // Latin-1 never gives two byte strings one text: a clash is with a UTF-8 name.
            if (uses.value(entry.name) > 1)
                entry.name = distinctName(entry.rawName);
            raw.insert(entry.name, entry.rawName);
        }
    }
    m_session.rawNames.setFolder(folder, std::move(raw));
    return st;
}

FtpStatus FtpClient::findFile(const QString& name, FtpEntry& entry)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const QString base = name.section(QLatin1Char('/'), -1);
    QByteArray raw;
    st = encodeArgument(name, NameUse::Existing, raw);
    if (!st.ok())
        return st;

    if (m_session.hasMlst) {
        FtpReply reply;
        st = sendRaw("MLST", raw, reply);
        if (!st.ok())
            return st;
        if (reply.code == 550 || reply.code == 450 || reply.code == 501)
            return FtpStatus::error(FtpCode::NoMoreFiles);
        if (!reply.isCompletion())
            return FtpStatus::refused(reply.text());
        for (qsizetype i = 1; i < reply.lines.size(); ++i) {
            const QString& line = reply.lines.at(i);
            if (!line.startsWith(QLatin1Char(' ')))
                continue;
            // The fact line may name the path as given; only the facts matter here.
            const qsizetype space = line.indexOf(QLatin1Char(' '), 1);
            if (space < 0)
                continue;
            const QString facts = line.left(space + 1) + QStringLiteral("x");
            std::optional<FtpEntry> parsed = FtpListingParser::parseMlsxLine(facts.toUtf8());
            if (parsed) {
                parsed->name = base;
                parsed->rawName = raw.mid(raw.lastIndexOf('/') + 1);
                entry = *parsed;
                return st;
            }
        }
        return FtpStatus::error(FtpCode::NoMoreFiles);
    }

    // Without MLST: list the folder that holds the name and pick the entry.
    const qsizetype slash = raw.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray() : (slash == 0 ? QByteArray("/") : raw.left(slash));
    const QByteArray rawBase = raw.mid(slash + 1);
    st = startList("LIST", parent);
    if (!st.ok()) {
        if (st.code == FtpCode::ExtendedError &&
            (st.reply.startsWith(QLatin1String("550")) || st.reply.startsWith(QLatin1String("450"))))
            return FtpStatus::error(FtpCode::NoMoreFiles);
        return st;
    }
    FtpListingParser reader(QDateTime::currentDateTimeUtc(), m_session.listingFamily);
    // Only the name's own bytes: a listing may hold Report.bin and report.bin,
    // and the size of the one is no offset for the other.
    std::optional<FtpEntry> exact;
    auto onLine = [&](QByteArrayView line) {
        std::optional<FtpEntry> parsed = reader.readListLine(line);
        if (parsed && !exact && parsed->rawName == rawBase)
            exact = std::move(parsed);
    };
    st = readListingLines(onLine);
    if (!st.ok())
        return st;
    if (!exact)
        return FtpStatus::error(FtpCode::NoMoreFiles);
    entry = *exact;
    return st;
}

FtpStatus FtpClient::exactSize(const QString& name, qint64& size, bool& offered)
{
    size = -1;
    offered = false;
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    if (!m_session.noSize) {
        BusyScope busy(m_wait);
        QByteArray raw;
        st = encodeArgument(name, NameUse::Existing, raw);
        if (!st.ok())
            return st;
        // Sizes in ASCII type count converted line ends: binary only.
        st = setType(TransferType::Binary);
        if (!st.ok())
            return st;
        FtpReply reply;
        st = sendRaw("SIZE", raw, reply);
        if (!st.ok())
            return st;
        // A 213 without a count ("213 File status", for an empty file on one
        // server) tells nothing: MLST may, and otherwise no size is offered.
        const qint64 value = sizeInReply(reply);
        if (value >= 0) {
            offered = true;
            size = value;
            return st;
        }
        if (reply.code == 550 || reply.code == 450) {
            offered = true;
            return FtpStatus::error(FtpCode::NoMoreFiles);
        }
        if (reply.code == 500 || reply.code == 502)
            m_session.noSize = true;
    }
    if (m_session.hasMlst) {
        FtpEntry entry;
        st = findFile(name, entry);
        if (st.code == FtpCode::NoMoreFiles) {
            offered = true;
            return st;
        }
        if (!st.ok())
            return st;
        if (entry.sizeExact() && !entry.isDirectory) {
            offered = true;
            size = entry.size;
        }
    }
    return FtpStatus::success();
}

FtpStatus FtpClient::remoteHash(const QString& name, const QString& how, QByteArray& hex, bool& offered)
{
    hex.clear();
    offered = false;
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    QByteArray raw;
    st = encodeArgument(name, NameUse::Existing, raw);
    if (!st.ok())
        return st;
    FtpReply reply;
    int digits = 0;
    if (how.startsWith(QLatin1String("HASH "))) {
        const QString algorithm = how.mid(5);
        digits = algorithm == QLatin1String("SHA-256") ? 64 : algorithm == QLatin1String("SHA-1") ? 40 : 32;
        st = command("OPTS", QStringLiteral("HASH ") + algorithm, NameUse::New, reply);
        if (!st.ok())
            return st;
        if (!reply.isCompletion())
            return FtpStatus::success();
        st = sendRaw("HASH", raw, reply);
    } else {
        digits = how == QLatin1String("XSHA256") ? 64 : how == QLatin1String("XSHA1") ? 40 : 32;
        st = sendRaw(how.toLatin1(), raw, reply);
    }
    if (!st.ok())
        return st;
    if (!reply.isCompletion())
        return FtpStatus::success();
    // "213 SHA-256 0-4999 <hex> name" or "250 <hex>": the one hex word of the right length.
    const QRegularExpression word(QStringLiteral("\\b[0-9A-Fa-f]{%1}\\b").arg(digits));
    const QRegularExpressionMatch m = word.match(reply.lines.value(0), 4);
    if (!m.hasMatch())
        return FtpStatus::success();
    hex = m.captured(0).toLatin1().toLower();
    offered = true;
    return st;
}

FtpStatus FtpClient::modificationTime(const QString& name, QDateTime& utc, bool& offered)
{
    utc = QDateTime();
    offered = false;
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    if (m_session.hasMlst) {
        FtpEntry entry;
        st = findFile(name, entry);
        if (!st.ok())
            return st;
        offered = entry.modified.isValid();
        utc = entry.modified;
        return st;
    }
    if (m_session.noMdtm)
        return FtpStatus::success();
    BusyScope busy(m_wait);
    QByteArray raw;
    st = encodeArgument(name, NameUse::Existing, raw);
    if (!st.ok())
        return st;
    FtpReply reply;
    st = sendRaw("MDTM", raw, reply);
    if (!st.ok())
        return st;
    if (reply.code == 500 || reply.code == 502) {
        m_session.noMdtm = true;
        return st;
    }
    if (reply.code != 213)
        return st;
    // "213 YYYYMMDDHHMMSS[.sss]", always UTC.
    const QDateTime parsed = parseFtpTime(reply.lines.value(0).mid(4).trimmed());
    if (parsed.isValid()) {
        utc = parsed;
        offered = true;
    }
    return st;
}

FtpStatus FtpClient::setModificationTime(const QString& name, const QDateTime& utc, bool& offered)
{
    offered = false;
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    if (!m_session.hasMfmt || !utc.isValid())
        return st;
    BusyScope busy(m_wait);
    QByteArray raw;
    st = encodeArgument(name, NameUse::Existing, raw);
    if (!st.ok())
        return st;
    FtpReply reply;
    st = sendRaw("MFMT", utc.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + ' ' + raw, reply);
    if (!st.ok())
        return st;
    if (!reply.isCompletion())
        return FtpStatus::refused(reply.text());
    offered = true;
    return st;
}

FtpStatus FtpClient::setPermissions(const QString& name, quint32 mode, bool& offered)
{
    offered = true;
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    QByteArray raw;
    st = encodeArgument(name, NameUse::Existing, raw);
    if (!st.ok())
        return st;
    FtpReply reply;
    st = sendRaw("SITE", "CHMOD " + QByteArray::number(mode & 07777, 8) + ' ' + raw, reply);
    if (!st.ok())
        return st;
    if (reply.code == 500 || reply.code == 502 || reply.code == 504)
        offered = false;
    if (!reply.isCompletion())
        return FtpStatus::refused(reply.text());
    return st;
}

QDateTime FtpClient::parseFtpTime(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d{14})(?:\\.(\\d{1,3})\\d*)?$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return QDateTime();
    const QDateTime local = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMddHHmmss"));
    if (!local.isValid())
        return QDateTime();
    QDateTime at(local.date(), local.time(), QTimeZone::utc());
    if (m.hasCaptured(2))
        at = at.addMSecs(m.captured(2).leftJustified(3, QLatin1Char('0')).toInt());
    return at;
}

} // namespace velquin
