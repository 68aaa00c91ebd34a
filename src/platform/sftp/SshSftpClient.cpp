/*
 * Speaks SFTP version 3 over the channel of an ssh process to log in, list and look up files, and
 * move their data. sendFramed numbers each request; takeMessages files the replies by that number
 * in m_replies, and waitUntil keeps calling it until the caller's condition holds, so several
 * requests can be under way together. open has to succeed first; a transfer then goes from an
 * opening call through readData or writeData to finishTransfer or abortTransfer, and while
 * m_handle is set checkReady turns its callers away. A protocol fault sets m_broken, after which
 * only a new open helps.
 */
#include "platform/sftp/SshSftpClient.h"

#include "platform/RateLimit.h"
#include "platform/ftp/FtpProxy.h"
#include "platform/sftp/SshProxyRelay.h"
#include "platform/sftp/SshAskpass.h"
#include "platform/sftp/SshKnownHosts.h"
#include "platform/sftp/SshConfig.h"
#include "platform/sftp/SshTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QtEndian>

#include <limits>

#include <optional>
#include <sys/stat.h>

namespace velquin {
namespace {

// SFTP version 3 (draft-ietf-secsh-filexfer-02).
enum : quint8 {
    // FxpInit and FxpVersion carry a version number where the other messages carry a request id,
    // so both are handled outside the numbering of sendFramed.
    FxpInit = 1, FxpVersion = 2, FxpOpen = 3, FxpClose = 4, FxpRead = 5, FxpWrite = 6, FxpLstat = 7,
    FxpFstat = 8, FxpSetstat = 9, FxpOpendir = 11, FxpReaddir = 12, FxpRemove = 13, FxpMkdir = 14,
    FxpRmdir = 15, FxpRealpath = 16, FxpStat = 17, FxpRename = 18, FxpReadlink = 19, FxpStatus = 101,
    FxpHandle = 102, FxpData = 103, FxpName = 104, FxpAttrs = 105, FxpExtended = 200, FxpExtendedReply = 201,
};
// An upload opens with FxfWrite | FxfCreat, 0x0a, and no truncating flag, so an existing file
// keeps its content until its size is set to 0 separately.
enum : quint32 { FxfRead = 0x01, FxfWrite = 0x02, FxfCreat = 0x08 };
// Bits of an attribute block's first word. Each set bit announces fields that follow, and the
// fields have no marks of their own, so putAttrs and Reader::attrs must go through the bits in the
// same order.
enum : quint32 { AttrSize = 0x01, AttrUidGid = 0x02, AttrPermissions = 0x04, AttrAcModTime = 0x08,
                 AttrExtended = 0x80000000 };
// FxEof is how a server ends a listing or a file: statusOf returns it as a refusal like other
// codes, and the callers that expect it look at the code.
enum : quint32 { FxOk = 0, FxEof = 1, FxNoSuchFile = 2 };

// Nothing a server sends us is longer than a read's data and its framing.
constexpr quint32 kLongestMessage = 1024 * 1024;
// Caps a read or write whatever larger figure the server names. At 261120 bytes, a full read's
// reply with its framing stays well under kLongestMessage and is not rejected as unreadable.
constexpr quint32 kLargestRequest = 255 * 1024;
// At the largest request size this is 8160 KiB asked for ahead of the caller. The pieces that
// replace a short read may push the queue past this count; fillReads then adds nothing until it
// has shrunk again.
constexpr int kReadsInFlight = 32;
// The least a read asks for after a short one (a server that caps its reads
// below this is asked again for the rest).
constexpr quint32 kSmallestRead = 512;
// Once this many writes are unanswered, collectWrite waits for the oldest before another goes out.
constexpr int kWritesInFlight = 32;
// Written but not yet taken by ssh: uploads wait beyond this.
// A request's length, type and id.
constexpr qsizetype kHeadBytes = 9;
// Compared before a request is queued, so what waits can pass this figure by that one request.
constexpr qint64 kWriteBacklog = 4 * 1024 * 1024;

// The file type is a value in these bits, not a flag of its own, so the whole field is compared: a
// folder's 0040755 gives 0040000, while a block device's 0060000 has the same bit set and is still
// no folder.
bool isDir(quint32 mode) { return (mode & 0170000) == 0040000; }
bool isLink(quint32 mode) { return (mode & 0170000) == 0120000; }

// The line end goes only into the status; callers that also keep the text in m_lastResponse store
// it without one.
RemoteStatus refusal(const QString& text) { return RemoteStatus::refused(text + QStringLiteral("\r\n")); }

// These patterns skip the filter altogether. "*.*" is among them, so a name without a dot, such as
// README, is listed too, which the wildcard taken literally would leave out.
bool isAllPattern(const QString& pattern)
{
    const QString p = pattern.trimmed();
    return p.isEmpty() || p == QLatin1String("*") || p == QLatin1String("*.*");
}

// Works on raw bytes, since names on a server need not be valid UTF-8. The slash is added only
// where it is missing: "/" and "a" give "/a", "/srv" and "a" give "/srv/a".
QByteArray joinPath(const QByteArray& folder, const QByteArray& name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Numbers travel big-endian whatever the machine's own order: 5 goes out as 00 00 00 05.
void putU32(QByteArray& to, quint32 v)
{
    const quint32 big = qToBigEndian(v);
    to.append(reinterpret_cast<const char*>(&big), 4);
}
void putU64(QByteArray& to, quint64 v)
{
    const quint64 big = qToBigEndian(v);
    to.append(reinterpret_cast<const char*>(&big), 8);
}
// A 32-bit length, then the bytes with no terminator: "abc" becomes 00 00 00 03 61 62 63. The
// length is narrowed to 32 bits, so s has to stay under 4 GiB; writes pass at most m_writeLength.
void putString(QByteArray& to, const QByteArray& s)
{
    putU32(to, quint32(s.size()));
    to.append(s);
}
// Gives one encoded field as a value of its own, so that request bodies can be put together with
// +.
QByteArray str(const QByteArray& s)
{
    QByteArray b;
    putString(b, s);
    return b;
}
// Writes only the fields whose bits are set: flags AttrAcModTime gives 12 bytes, the flags and two
// times. AttrUidGid and AttrExtended have no code here, so a caller must not set them, or the
// server would look for fields that were never sent.
void putAttrs(QByteArray& to, const SshSftpClient::Attrs& a)
{
    putU32(to, a.flags);
    if (a.flags & AttrSize)
        putU64(to, a.size);
    if (a.flags & AttrPermissions)
        putU32(to, a.permissions);
    if (a.flags & AttrAcModTime) {
        putU32(to, a.atime);
        putU32(to, a.mtime);
    }
}

// Reads a reply's fields; any read past its end marks it malformed.
class Reader {
public:
    explicit Reader(const QByteArray& b) : m_b(b) {}
    // A failure is never reset, so a caller may read several fields and test once at the end.
    // Until that test the zeros and empty strings it got mean nothing.
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_b.size(); }
    quint32 u32()
    {
        if (!need(4))
            return 0;
        const quint32 v = qFromBigEndian<quint32>(m_b.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    quint64 u64()
    {
        if (!need(8))
            return 0;
        const quint64 v = qFromBigEndian<quint64>(m_b.constData() + m_pos);
        m_pos += 8;
        return v;
    }
    // The length is checked against what is left before any byte is taken. If u32 itself fails it
    // returns 0, and need(0) then fails too because m_ok is already false.
    QByteArray string()
    {
        const quint32 n = u32();
        if (!need(n))
            return QByteArray();
        const QByteArray s = m_b.mid(m_pos, n);
        m_pos += n;
        return s;
    }
    // A field whose bit is clear takes no bytes and keeps its initial value, so callers must test
    // flags before using it.
    SshSftpClient::Attrs attrs()
    {
        SshSftpClient::Attrs a;
        a.flags = u32();
        if (a.flags & AttrSize)
            a.size = u64();
        // Owner and group are not kept, but their eight bytes have to be passed over, or the
        // permissions would be read from the wrong place.
        if (a.flags & AttrUidGid) {
            u32();
            u32();
        }
        if (a.flags & AttrPermissions)
            a.permissions = u32();
        if (a.flags & AttrAcModTime) {
            a.atime = u32();
            a.mtime = u32();
        }
        if (a.flags & AttrExtended) {
            const quint32 count = u32();
            // The count is the server's word. Testing m_ok in each round ends the loop at the
            // first pair that runs past the reply, however large the count is.
            for (quint32 i = 0; i < count && m_ok; ++i) {
                string();
                string();
            }
        }
        return a;
    }

private:
    // The parameter is 64 bits wide so that a 32-bit length from the server cannot turn negative.
    // After one failure each later read is refused, even one that would fit.
    bool need(qint64 n)
    {
        if (m_ok && m_b.size() - m_pos >= n)
            return true;
        m_ok = false;
        return false;
    }
    // Not a copy: the array must outlive the Reader, and a Reply that is refilled by the next call
    // must not be read through the old Reader.
    const QByteArray& m_b;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// Fields the server left out stay as entry had them, except the size, which becomes 0 with
// sizeKnown false: only sizeKnown tells an empty file from one of unknown size. permissions keeps
// the file type bits as well.
void fillEntry(RemoteEntry& entry, const SshSftpClient::Attrs& a)
{
    entry.sizeKnown = a.flags & AttrSize;
    entry.size = entry.sizeKnown ? qint64(a.size) : 0;
    if (a.flags & AttrPermissions) {
        entry.isDirectory = isDir(a.permissions);
        entry.isLink = isLink(a.permissions);
        entry.permissions = a.permissions;
    }
    // mtime is unsigned and is widened before the conversion, so times after January 2038 do not
    // turn negative.
    if (a.flags & AttrAcModTime)
        entry.modified = QDateTime::fromSecsSinceEpoch(qint64(a.mtime), Qt::UTC);
}

// ssh's names of key types in its prompt, as known_hosts names them.
QString keyTypeName(const QString& shown)
{
    if (shown == QLatin1String("ED25519"))
        return QStringLiteral("ssh-ed25519");
    if (shown == QLatin1String("ECDSA"))
        return QStringLiteral("ecdsa-sha2-nistp256");
    if (shown == QLatin1String("RSA"))
        return QStringLiteral("ssh-rsa");
    return shown.toLower();
}

} // namespace

SshSftpClient::SshSftpClient(QObject* parent) : QObject(parent)
{
    // ssh gets this program itself as its askpass helper, and as its ProxyCommand when a proxy is
    // used; open hands the path to both.
    m_askpassProgram = QCoreApplication::applicationFilePath();
}

// The transport's signals and the prompt callback refer back to this object, so ssh is ended
// before the members are destroyed.
SshSftpClient::~SshSftpClient() { close(); }

// The login settings take effect at the next open. The idle timeout and the two listing switches
// are read at each use, so they also act on a connection that is already up.
void SshSftpClient::applyOptions(const RemoteOptions& options)
{
    m_connectTimeoutMs = options.connectTimeoutMs;
    m_idleTimeoutMs = options.idleTimeoutMs;
    m_listHidden = options.listHidden;
    m_linksAsLinks = options.linksAsLinks;
    m_hostKeyQuery = options.hostKeyQuery;
    setKnownHostsFiles(options.ownKnownHosts, options.readOnlyKnownHosts);
    setPrivateKeyFile(options.keyFile, options.keyPassphrase);
    m_sessionHostKey = options.sessionHostKey;
    m_sharedControlPath = options.sshControlPath;
    m_sshConfigFile = options.sshConfigFile;
    m_promptQuery = options.promptQuery;
    m_passphraseQuery = options.passphraseQuery;
    m_passphraseAccepted = options.passphraseAccepted;
    m_trace.setListener(options.traceListener);
    m_siteLimits = options.siteLimits;
    m_proxyChoice = options.proxy;
}

void SshSftpClient::setKnownHostsFiles(const QString& own, const QStringList& readOnly)
{
    m_ownKnownHosts = own;
    m_readOnlyKnownHosts = readOnly;
}

// A file named in m_sessionKnownHosts goes before the temporary one that open makes. The result is
// empty when there is neither; opening it then fails, and learnHostKey and keepTrustedKeys stop
// there.
QString SshSftpClient::sessionKnownHostsFile() const
{
    if (!m_sessionKnownHosts.isEmpty())
        return m_sessionKnownHosts;
    return m_ownSessionFile ? m_ownSessionFile->fileName() : QString();
}

// The place in the table is the status code, so entries must keep their positions and the null
// holds the place of code 0. Code 3 with "/a" gives "Permission denied: /a"; a code past the
// table's end, such as 40, gives "The server refused (SFTP status 40)".
QString SshSftpClient::statusText(quint32 code, const QString& path)
{
    static const char* const texts[] = {
        nullptr,
        "Unexpected end of file",
        "No such file or folder",
        "Permission denied",
        "The server could not do this (it may exist already, or a folder may not be empty)",
        "The server did not understand the request",
        "The connection to the server was lost",
        "The connection to the server was lost",
        "The server does not support this",
        "The server no longer knows the open file",
        "No such path",
        "Already exists",
        "Write-protected",
        "No medium",
        "No space left on the server",
        "Quota exceeded",
        "Unknown user or group",
        "Locked",
        "Folder not empty",
        "Not a folder",
        "Invalid name",
        "Too many levels of links",
    };
    const char* what = code < std::size(texts) ? texts[code] : nullptr;
    const QString text = what ? QString::fromLatin1(what)
                              : QStringLiteral("The server refused (SFTP status %1)").arg(code);
    return path.isEmpty() ? text : text + QStringLiteral(": ") + path;
}

void SshSftpClient::note(const QString& line, TraceKind kind) { m_trace.add(line, kind); }

// Callers run this before they set up their own BusyScope, which would otherwise count as the call
// in progress. A lost connection is reported ahead of a running transfer, since after the loss the
// transfer is no longer what stands in the way.
RemoteStatus SshSftpClient::checkReady()
{
    if (!m_loggedIn || !m_transport || !m_broken.isEmpty())
        return RemoteStatus::error(RemoteCode::NotConnected);
    if (m_wait.busy() || !m_handle.isEmpty())
        return RemoteStatus::error(RemoteCode::TransferInProgress);
    return RemoteStatus::success();
}

// Says true only while no reason for the end is recorded. Once waitUntil has met the end of ssh
// itself it fills m_broken, and the loss has then been reported through a status instead.
bool SshSftpClient::closedByServer() const
{
    return m_loggedIn && (!m_transport || !m_transport->running()) && m_broken.isEmpty();
}

bool SshSftpClient::hasConnection() const
{
    return m_loggedIn && m_transport && m_transport->running() && m_broken.isEmpty();
}

// ---- the channel ----

quint32 SshSftpClient::send(quint8 type, const QByteArray& body)
{
    // Nine bytes are left free in front so that sendFramed can fill in the head without moving the
    // body. Reserving the full size first keeps this to one allocation.
    QByteArray framed;
    framed.reserve(kHeadBytes + body.size());
    framed.resize(kHeadBytes);
    framed.append(body);
    return sendFramed(type, std::move(framed));
}

// The message must begin with kHeadBytes free bytes: length in 0 to 3, type in 4, id in 5 to 8.
// The length does not count itself, so an empty body gives 5, the least that takeMessages accepts.
// Returns without waiting; await fetches the reply by the returned id.
quint32 SshSftpClient::sendFramed(quint8 type, QByteArray&& message)
{
    const quint32 id = m_nextId++;
    // Any new request ends the life of a size kept by keepClosedSize, since the file may have
    // changed in between.
    m_closedSizeKnown = false;
    qToBigEndian<quint32>(quint32(message.size() - 4), message.data());
    message[4] = char(type);
    qToBigEndian<quint32>(id, message.data() + 5);
    // Without this entry takeMessages would take the reply for one nobody asked for and give up
    // the connection.
    m_pending.insert(id, true);
    m_transport->write(message);
    return id;
}

// Cuts whole messages off the front of the transport's buffer, files the replies by id and leaves
// an unfinished message for the next call. False means that the stream could not be followed:
// m_broken is set and the connection dropped.
bool SshSftpClient::takeMessages()
{
    QByteArray& in = m_transport->incoming();
    qsizetype pos = 0;
    bool ok = true;
    while (in.size() - pos >= 4) {
        const quint32 length = qFromBigEndian<quint32>(in.constData() + pos);
        // Type and id make 5 bytes, the least there can be, which also keeps length - 5 below from
        // wrapping. The test comes before the wait for the rest, so a nonsense length ends the
        // connection at once instead of gathering bytes for it.
        if (length < 5 || length > kLongestMessage) {
            m_broken = QStringLiteral("the server sent a message that cannot be read");
            ok = false;
            break;
        }
        // The rest is still on its way. pos stays at this message's length field, so the next call
        // starts with it again.
        if (in.size() - pos - 4 < qsizetype(length))
            break;
        const quint8 type = quint8(in[pos + 4]);
        const quint32 id = qFromBigEndian<quint32>(in.constData() + pos + 5);
        // VERSION has no id: the four bytes read as one are the server's version. It has to be
        // taken out here, before the lookup in m_pending.
        if (type == FxpVersion) {
            if (m_versionSeen) {
                m_broken = QStringLiteral("the server answered a request that was not asked");
                ok = false;
                break;
            }
            m_versionSeen = true;
            const QByteArray offered = in.mid(pos + 9, length - 5);
            Reader r(offered);
            // The rest of VERSION is pairs of name and data. A malformed pair ends the loop and
            // the pairs before it are kept, so bad data costs extensions but not the login.
            while (!r.atEnd() && r.ok()) {
                const QByteArray name = r.string();
                const QByteArray data = r.string();
                if (r.ok())
                    m_extensions.insert(QString::fromLatin1(name), data);
            }
            Q_UNUSED(id);   // the server's version: we speak 3 whatever it offers above
        } else if (!m_pending.remove(id)) {
            // The id was removed in the test itself, so a second answer to the same request ends
            // here too.
            m_broken = QStringLiteral("the server answered a request that was not asked");
            ok = false;
            break;
        } else {
            m_replies.insert(id, Reply{type, in.mid(pos + 9, length - 5)});
        }
        pos += 4 + length;
    }
    // Removed in one go for all messages handled. On a fault drop also clears the replies filed so
    // far. Only a whole message restarts the time limit below; loose bytes of an unfinished one do
    // not.
    in.remove(0, pos);
    if (!ok)
        drop(m_broken);
    else if (pos > 0)
        m_progress.start();
    return ok;
}

// The first reason given stays, as later faults tend to follow from it. m_handle and m_loggedIn
// are left alone: brokenStatus needs the handle to see that a transfer was cut short, and close
// clears both.
void SshSftpClient::drop(const QString& why)
{
    if (m_broken.isEmpty())
        m_broken = why;
    note(QStringLiteral("(the connection was given up: %1)").arg(m_broken));
    // A fault of this connection alone: the workers riding on its ssh go on.
    if (m_transport && m_loggedIn && !m_controlPath.isEmpty())
        m_transport->detach();
    else if (m_transport)
        m_transport->kill();
    m_controlPath.clear();
    m_pending.clear();
    m_replies.clear();
}

// The caller gets the file's name with the reason while a transfer is open; m_lastResponse keeps
// the bare reason.
RemoteStatus SshSftpClient::brokenStatus()
{
    m_lastResponse = m_broken;
    // Mid-transfer the file cut short is what the user needs to know.
    const QString detail = !m_handle.isEmpty() ? QStringLiteral("the transfer of %1 was cut short: %2")
                                                     .arg(m_openPath, m_broken)
                                               : m_broken;
    return RemoteStatus::error(RemoteCode::ConnectionClosed, detail);
}

// Each round takes in what has come, tests done, then looks whether ssh still runs and whether
// time is left. Success means only that done held: a reply found this way may still be a refusal,
// which the caller has to read.
RemoteStatus SshSftpClient::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Kept from the start, so that a cancel during the wait is noticed even when waitFor came back
    // for another reason.
    const quint64 generation = m_wait.generation();
    m_progress.start();
    for (;;) {
        if (!m_transport || !takeMessages())
            return brokenStatus();
        // Tested before running(): the last reply may arrive together with the end of ssh, and the
        // request it answers has still been carried out.
        if (done())
            return RemoteStatus::success();
        if (!m_transport->running()) {
            if (m_broken.isEmpty()) {
                const QString reason = m_transport->errorText();
                const QString closed = m_ridesMaster ? QStringLiteral("the session's shared ssh connection ended")
                                                     : QStringLiteral("the connection was closed");
                m_broken = reason.isEmpty() ? closed : QStringLiteral("%1: %2").arg(closed, reason);
                note(QStringLiteral("(%1)").arg(m_broken));
            }
            return brokenStatus();
        }
        // The time runs from the last reply or answered prompt: a user reading a dialog is no silent server.
        const qint64 left = timeoutMs - m_progress.elapsed();
        if (left <= 0 && !m_prompting) {
            note(QStringLiteral("(the server did not answer in time)"));
            drop(QStringLiteral("the server did not answer in time"));
            m_lastResponse = m_broken;
            return RemoteStatus::error(RemoteCode::TimedOut);
        }
        // The predicate compares counts, so a wake that comes after this line but before the wait
        // has begun is not lost.
        const quint64 wakes = m_wait.wakes();
        // left can be zero or below only while a prompt is open. The loop then goes round in waits
        // of 1 ms until the answer restarts m_progress.
        const WaitLoop::Result result =
            m_wait.waitFor([&] { return m_wait.wakes() != wakes; }, int(std::max<qint64>(left, 1)));
        // A wait that merely ran out is no end here: the next round computes left again and
        // decides.
        if (result == WaitLoop::Result::Cancelled || m_wait.cancelledSince(generation))
            return RemoteStatus::error(RemoteCode::Cancelled);
    }
}

// Takes the reply out of m_replies, so an id can be awaited only once; a second await would sit
// until the time limit. Replies to other ids that arrive meanwhile stay filed for their own await.
RemoteStatus SshSftpClient::await(quint32 id, Reply& reply)
{
    const RemoteStatus st = waitUntil([&] { return m_replies.contains(id); }, m_idleTimeoutMs);
    if (!st.ok())
        return st;
    reply = m_replies.take(id);
    return RemoteStatus::success();
}

// One full round trip per call. Where several requests can overlap, callers use send and await
// apart. The reply may be of any type, a refusal included, and the caller has to check it.
RemoteStatus SshSftpClient::call(quint8 type, const QByteArray& body, Reply& reply)
{
    return await(send(type, body), reply);
}

// A refusal leaves the connection usable, while a reply of another type, or one too short for a
// code, drops it. Both come back as a failed status, so callers that want to go on after a refusal
// test m_broken. codeOut gives them the bare code.
RemoteStatus SshSftpClient::statusOf(const Reply& reply, const QString& path, quint32* codeOut)
{
    if (reply.type != FxpStatus) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    Reader r(reply.body);
    const quint32 code = r.u32();
    const QByteArray message = r.string();   // old servers leave out the message: only the code counts
    Q_UNUSED(message);
    if (codeOut)
        *codeOut = code;
    // Tests the size and not r.ok(), which is also false for a reply that holds the code but no
    // message.
    if (reply.body.size() < 4) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    if (code == FxOk)
        return RemoteStatus::success();
    m_lastResponse = statusText(code, path);
    note(m_lastResponse);
    return refusal(m_lastResponse);
}

// For requests whose only answer is a status: a failure of the channel is returned as it is,
// otherwise the server's verdict.
RemoteStatus SshSftpClient::expectStatus(quint8 type, const QByteArray& body, const QString& path)
{
    Reply reply;
    const RemoteStatus st = call(type, body, reply);
    return st.ok() ? statusOf(reply, path) : st;
}

// STAT describes what a link points to, LSTAT the link itself. When the channel fails, code is not
// written, which is why callers set it to FxOk beforehand.
RemoteStatus SshSftpClient::stat(const QByteArray& path, bool follow, Attrs& attrs, quint32* code)
{
    Reply reply;
    const RemoteStatus st = call(follow ? FxpStat : FxpLstat, str(path), reply);
    return st.ok() ? statOf(path, reply, attrs, code) : st;
}

// Apart from stat so that openFile can send its STAT together with another request and read the
// answer later.
RemoteStatus SshSftpClient::statOf(const QByteArray& path, const Reply& reply, Attrs& attrs, quint32* code)
{
    RemoteStatus st;
    if (reply.type == FxpStatus) {
        st = statusOf(reply, decodeServerText(path), code);
        // An OK status brings no attributes, so it cannot count as success; the general text of
        // code 4 stands in for the missing reason. Other callers that expect data treat an OK
        // status the same way.
        return st.ok() ? refusal(statusText(4, decodeServerText(path))) : st;
    }
    Reader r(reply.body);
    attrs = r.attrs();
    if (reply.type != FxpAttrs || !r.ok()) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    if (code)
        *code = FxOk;
    return RemoteStatus::success();
}

// Changes only what attrs.flags names; the server leaves the file's other attributes alone.
RemoteStatus SshSftpClient::setStat(const QByteArray& path, const Attrs& attrs)
{
    QByteArray body = str(path);
    putAttrs(body, attrs);
    return expectStatus(FxpSetstat, body, decodeServerText(path));
}

// Has the server make a path absolute; open passes "." to learn the login folder. The answer is a
// list of names that must hold exactly one; what follows the name in it is not read.
RemoteStatus SshSftpClient::realPath(const QByteArray& path, QByteArray& resolved)
{
    Reply reply;
    RemoteStatus st = call(FxpRealpath, str(path), reply);
    if (!st.ok())
        return st;
    if (reply.type == FxpStatus) {
        st = statusOf(reply, decodeServerText(path));
        return st.ok() ? refusal(statusText(4, decodeServerText(path))) : st;
    }
    Reader r(reply.body);
    const quint32 count = r.u32();
    resolved = r.string();
    if (reply.type != FxpName || count != 1 || !r.ok() || resolved.isEmpty()) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    return RemoteStatus::success();
}

// ---- connecting ----

bool SshSftpClient::answerPrompt(const SshAskpassPrompt& prompt, QString& answer)
{
    // ssh sends an empty answer for a refused one and asks again (NumberOfPasswordPrompts):
    // a user who cancelled is not asked again by this login.
    if (m_promptCancelled || m_hostKeyCancelled)
        return false;
    ++m_promptsAsked;
    // Suspends the time limit in waitUntil. Done lifts this on each way out below, early returns
    // included, and restarts the clock so that the user's thinking time is not charged to the
    // server.
    m_prompting = true;
    struct Done {
        SshSftpClient& c;
        ~Done()
        {
            c.m_prompting = false;
            c.m_progress.start();
        }
    } done{*this};
    using Kind = SshAskpassPrompt::Kind;
    switch (prompt.kind) {
    case Kind::HostKey: {
        // The host ssh names: a jump host on the way is asked about too.
        m_hostKey = SshHostKeyInfo{prompt.host.isEmpty() ? m_keyHost : prompt.host,
                                   prompt.host.isEmpty() ? m_port : prompt.port, keyTypeName(prompt.keyType),
                                   prompt.fingerprint, false};
        note(QStringLiteral("Host key of %1: %2 %3")
                 .arg(SshKnownHosts::lookupName(m_hostKey.host, m_hostKey.port), m_hostKey.keyType,
                      m_hostKey.fingerprint));
        // With nobody to ask, the key is refused; the flag lets loginFailure name the key and say
        // why.
        if (!m_hostKeyQuery) {
            m_hostKeyUnasked = true;
            return false;
        }
        const SshHostKeyAnswer a = m_hostKeyQuery(m_hostKey);
        if (a == SshHostKeyAnswer::Cancel) {
            m_hostKeyCancelled = true;
            return false;
        }
        // Each host as the user answered for it: a jump host's "Connect once" stays so.
        if (a == SshHostKeyAnswer::AlwaysTrust)
            m_alwaysTrusted << SshKnownHosts::lookupName(m_hostKey.host, m_hostKey.port);
        // The word ssh's own question expects. ssh then adds the key to the session file, where
        // learnHostKey and keepTrustedKeys look for it after the login.
        answer = QStringLiteral("yes");
        return true;
    }
    case Kind::Passphrase:
        // The stored passphrase is offered once. If ssh asks again, it did not fit or another key
        // is meant, and the question goes to the user.
        if (!m_passphraseGiven && !m_keyPassphrase.isEmpty()) {
            m_passphraseGiven = true;
            answer = m_keyPassphrase;
            m_loginPassphrase = answer;
            return true;
        }
        if (!m_passphraseQuery)
            return false;
        if (!m_passphraseQuery(prompt.keyFile.isEmpty() ? m_keyFile : prompt.keyFile, answer)) {
            m_promptCancelled = true;
            return false;
        }
        // Overwritten at each try, so after the login it holds the last one given; open compares
        // it with the stored passphrase and passes it on only if it differs.
        m_loginPassphrase = answer;
        return true;
    case Kind::Notice: answer.clear(); return true;
    case Kind::Password:
    case Kind::Other:
    case Kind::Confirm: break;
    }
    // The site's password answers the first hidden question; later ones are the user's to answer.
    if (prompt.kind != Kind::Confirm && !m_passwordGiven && !m_password.isEmpty()) {
        // Also read by loginFailure, to tell a password the server refused from a dialog the user
        // cancelled.
        m_passwordGiven = true;
        answer = m_password;
        return true;
    }
    if (!m_promptQuery)
        return false;
    // A keyboard-interactive round's name and instruction: what ssh wrote just before.
    const QStringList notices = m_transport ? m_transport->takeNotices() : QStringList();
    // Kept from one prompt to the next: the text comes once per round, so a second question
    // without new notices shows the same title and instruction.
    if (!notices.isEmpty()) {
        m_promptTitle = notices.first();
        m_promptInstruction = notices.mid(1).join(QLatin1Char('\n'));
    }
    SshPrompt asked;
    asked.title = m_promptTitle.isEmpty() ? QStringLiteral("SSH login: %1").arg(m_host) : m_promptTitle;
    asked.instruction = m_promptInstruction;
    // ssh names the user and host before a keyboard-interactive prompt.
    static const QRegularExpression who(QStringLiteral("^\\([^)]*\\) "));
    // "(user@host) Code: " becomes "Code: ". Prompts of the other kinds are shown as they came.
    asked.prompt = prompt.kind == Kind::Other ? QString(prompt.text).remove(who) : prompt.text;
    // Only a confirmation is shown as it is typed; passwords and one-time codes stay hidden.
    asked.echo = prompt.kind == Kind::Confirm;
    if (!m_promptQuery(asked, answer)) {
        m_promptCancelled = true;
        return false;
    }
    m_userAnswered = true;
    return true;
}

// A key that was already known brings no prompt, so m_hostKey is then filled from ssh's debug
// text; a fingerprint that answerPrompt recorded stands. The second half finds the key's bytes
// among the lines ssh added to the session file.
void SshSftpClient::learnHostKey()
{
    static const QRegularExpression serverKey(QStringLiteral("Server host key: (\\S+) (SHA256:\\S+)"));
    const auto m = serverKey.match(m_transport->debugText());
    if (m.hasMatch() && m_hostKey.fingerprint.isEmpty())
        m_hostKey = SshHostKeyInfo{m_keyHost, m_port, m.captured(1), m.captured(2), false};
    QFile session(sessionKnownHostsFile());
    if (!session.open(QIODevice::ReadOnly))
        return;
    const QByteArray now = session.readAll();
    // The lines added are what follows the content open read before ssh started. If the file no
    // longer begins with that content, the cut would fall in the wrong place, so nothing is taken.
    if (!now.startsWith(m_sessionFileBefore))
        return;
    for (const QByteArray& line : now.mid(m_sessionFileBefore.size()).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line holds the host field, the key type and the key in base64. With several added
        // lines the last one's key is kept.
        if (fields.size() >= 3 && !fields[0].startsWith('#'))
            m_acceptedOnce = QByteArray::fromBase64(fields[2]);
    }
}

// Copies the keys of hosts answered with AlwaysTrust from the session file into the lasting one;
// those accepted for one connection stay behind. It has to run after the login, when ssh has
// written its lines.
void SshSftpClient::keepTrustedKeys()
{
    if (m_alwaysTrusted.isEmpty() || m_ownKnownHosts.isEmpty())
        return;
    QFile session(sessionKnownHostsFile());
    if (!session.open(QIODevice::ReadOnly))
        return;
    const QByteArray now = session.readAll();
    // What ssh wrote for this connection: the lines it appended.
    QByteArray added;
    if (now.startsWith(m_sessionFileBefore)) {
        for (const QByteArray& line : now.mid(m_sessionFileBefore.size()).split('\n')) {
            const QByteArray field = line.simplified().split(' ').value(0);
            for (const QString& name : std::as_const(m_alwaysTrusted))
                if (!field.isEmpty() && SshKnownHosts::hostFieldMatches(field, name.toUtf8())) {
                    added += line + '\n';
                    // One host field can match several names; the line is still copied only once.
                    break;
                }
        }
    }
    if (added.trimmed().isEmpty())
        return;
    // Opening for append creates the file but not the folder it belongs in.
    QDir().mkpath(QFileInfo(m_ownKnownHosts).path());
    QFile own(m_ownKnownHosts);
    if (!own.open(QIODevice::WriteOnly | QIODevice::Append)) {
        note(QStringLiteral("(the key could not be kept in %1)").arg(m_ownKnownHosts));
        return;
    }
    own.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // If the last line has no line end, the first added one would run on from it and both entries
    // would be lost. A second QFile does the reading, as own is open for writing only.
    if (own.size() > 0) {
        QFile check(m_ownKnownHosts);
        if (check.open(QIODevice::ReadOnly) && check.seek(check.size() - 1) && check.read(1) != "\n")
            own.write("\n");
    }
    own.write(added.endsWith('\n') ? added : added + '\n');
}

// Settles after the login what part this connection plays: with m_controlPath set it offers its
// ssh to others, with m_sharedControlPath set it tried to ride on someone else's. In the second
// case it records whether that worked and, if not, why.
void SshSftpClient::learnSharing()
{
    const QString debug = m_transport ? m_transport->debugText() : QString();
    if (!m_controlPath.isEmpty()) {
        // ssh makes its socket before the session that brought the server's first reply; one
        // it could not make (a name taken, a folder gone) is no master to ride on.
        const QFileInfo socket(m_controlPath);
        if (!socket.exists() || socket.isFile() || socket.isDir()) {
            note(QStringLiteral("(no shared ssh connection: the session's other connections log in on their own)"));
            // Nobody can ride on this ssh, and with the path empty drop kills it instead of
            // detaching it.
            m_controlPath.clear();
        }
        return;
    }
    if (m_sharedControlPath.isEmpty())
        return;
    // Judged from a function name that ssh prints in its debug text when it asks a master for a
    // session.
    m_ridesMaster = debug.contains(QLatin1String("mux_client_request_session"));
    if (m_ridesMaster) {
        note(QStringLiteral("Rides on the session's shared ssh connection"));
        return;
    }
    // ssh's own word on the socket or the master's refusal, where it gave one.
    const QString said = m_transport ? m_transport->errorText() + QLatin1Char('\n') + debug : debug;
    for (const QString& line : said.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("Control socket")) || line.contains(QLatin1String("mux"))) {
            // Keeps what follows the last ": ", so "Control socket connect(/x): Connection
            // refused" gives "Connection refused". Without a ": " the search gives -1, the start
            // becomes 0 and the whole line is kept.
            m_ownLoginReason = line.mid(line.lastIndexOf(QLatin1String(": ")) + 1).trimmed();
            break;
        }
    }
    if (m_ownLoginReason.isEmpty())
        m_ownLoginReason = QStringLiteral("the shared connection did not take it");
    note(QStringLiteral("Logged in on its own: the session's shared ssh connection could not be used (%1)")
             .arg(m_ownLoginReason));
}

qint64 SshSftpClient::sshProcessId() const { return m_transport ? m_transport->processId() : 0; }

// Sorts out why a login ended from ssh's own messages and the flags answerPrompt set. The order
// matters, as one login can show several signs: a cancelled password prompt, for one, also ends in
// "Permission denied". It reads the transport's text, so it must run before close.
RemoteStatus SshSftpClient::loginFailure()
{
    const QString reason = m_transport ? m_transport->errorText() : QString();
    m_lastResponse = reason;
    if (!reason.isEmpty())
        note(reason);
    static const QRegularExpression offending(QStringLiteral("Offending \\S+ key in (.+):(\\d+)"));
    if (reason.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED"))) {
        // Empty when ssh named no file; the message then leaves that part out.
        const QString file = offending.match(reason).captured(1);
        QString text = QStringLiteral("The host key of %1 has changed since it was trusted: this may be an attack, "
                                      "and the connection was refused.")
                           .arg(m_host);
        if (!file.isEmpty() && file == m_ownKnownHosts)
            text += QStringLiteral(" To connect, first remove the old key from %1.").arg(file);
        else if (!file.isEmpty())
            text += QStringLiteral(" The old key is in %1, which is yours to change.").arg(file);
        m_lastResponse = text;
        return refusal(text);
    }
    if (reason.contains(QLatin1String("REVOKED HOST KEY"))) {
        m_lastResponse = QStringLiteral("The host key of %1 is revoked: the connection was refused")
                             .arg(SshKnownHosts::lookupName(m_keyHost, m_port));
        return refusal(m_lastResponse);
    }
    // The site's password refused, then the question put to the user cancelled: the refusal is the news.
    const bool refusedFirst = m_passwordGiven && reason.contains(QLatin1String("Permission denied"));
    if (m_hostKeyCancelled || (m_promptCancelled && !refusedFirst))
        return RemoteStatus::error(RemoteCode::Cancelled);
    if (m_hostKeyUnasked) {
        m_lastResponse = QStringLiteral("The host key of %1 (%2 %3) is not one accepted for this session, and "
                                        "nobody can be asked here: the connection was refused")
                             .arg(SshKnownHosts::lookupName(m_keyHost, m_port), m_hostKey.keyType,
                                  m_hostKey.fingerprint);
        return refusal(m_lastResponse);
    }
    if (reason.contains(QLatin1String("Unable to negotiate")) || reason.contains(QLatin1String("no matching"))) {
        m_lastResponse = QStringLiteral("The server offers only algorithms that are no longer safe; the connection "
                                        "was refused (%1)")
                             .arg(reason);
        return refusal(m_lastResponse);
    }
    if (reason.contains(QLatin1String("Permission denied")) || reason.contains(QLatin1String("Too many authentication"))) {
        // What was tried, from ssh's own account of the login.
        QStringList tried;
        static const QRegularExpression next(QStringLiteral("Next authentication method: (\\S+)"));
        auto it = next.globalMatch(m_transport ? m_transport->debugText() : QString());
        while (it.hasNext()) {
            const QString method = it.next().captured(1);
            const QString text = method == QLatin1String("publickey")  ? QStringLiteral("public key: no key was accepted")
                                 : method == QLatin1String("password") ? QStringLiteral("password: the password was refused")
                                 : method == QLatin1String("keyboard-interactive")
                                     ? QStringLiteral("keyboard-interactive: the answers were refused")
                                     : method;
            // ssh may try a method several times; each text is listed once, as in "public key: no
            // key was accepted; password: the password was refused".
            if (!tried.contains(text))
                tried << text;
        }
        m_lastResponse = QStringLiteral("Login failed for \"%1\": %2")
                             .arg(m_user, tried.isEmpty() ? reason : tried.join(QStringLiteral("; ")));
        return refusal(m_lastResponse);
    }
    if (reason.contains(QLatin1String("Could not resolve hostname")))
        return RemoteStatus::error(RemoteCode::NameNotResolved, reason);
    if (reason.contains(QLatin1String("timed out")))
        return RemoteStatus::error(RemoteCode::TimedOut, reason);
    // When ssh said nothing, m_broken holds what waitUntil saw.
    return RemoteStatus::error(RemoteCode::CannotConnect, reason.isEmpty() ? m_broken : reason);
}

// Logs in and ends at the server's start folder. The order of the steps is fixed: the session file
// is filled and read before ssh starts, the relay listens before ssh can ask anything, and what
// ssh reported is read only once VERSION has come. A connection already open is closed first.
RemoteStatus SshSftpClient::open(const QString& host, quint16 port, const QString& user, const QString& password, bool)
{
    close();
    BusyScope busy(m_wait);
    // Read after close, which cancels the wait itself; an earlier value would make this login look
    // cancelled from the start.
    const quint64 generation = m_wait.generation();
    m_host = host;
    m_port = port;
    m_keyHost = host;
    m_user = user;
    m_password = password;
    m_acceptedOnce.clear();
    m_passwordGiven = m_passphraseGiven = m_hostKeyCancelled = m_hostKeyUnasked = false;
    m_alwaysTrusted.clear();
    m_promptCancelled = false;
    m_promptTitle.clear();
    m_promptInstruction.clear();
    m_promptsAsked = 0;
    m_userAnswered = false;
    m_hostKey = SshHostKeyInfo();
    m_broken.clear();
    m_versionSeen = false;
    m_extensions.clear();
    m_nextId = 1;
    // No port given, or ssh's default: ssh goes where its configuration says
    // for the name (a Host alias with a Port of its own), as "ssh NAME" does.
    const bool configPort = port == 0 || port == 22;
    if (configPort) {
        SshConfigHost resolved;
        QString why;
        if (SshConfig::resolve(host, m_sshConfigFile, resolved, &why, m_sshProgram)) {
            // The resolved name and port serve for key lookups and messages only. ssh is still
            // given the name as typed, so that the rest of its alias settings apply too.
            m_keyHost = resolved.hostName;
            m_port = quint16(resolved.port.toUInt());
        } else {
            note(QStringLiteral("(%1)").arg(why));
        }
        // Still 0 when no port was given and the configuration could not be read, or when it held
        // no usable number.
        if (m_port == 0)
            m_port = 22;
        if (m_keyHost.isEmpty())
            m_keyHost = host;
    }
    if (m_keyHost != host)
        note(QStringLiteral("Connecting to %1 (%2:%3 by the ssh configuration) with ssh").arg(host, m_keyHost).arg(m_port));
    else
        note(QStringLiteral("Connecting to %1:%2 with ssh").arg(host).arg(m_port));

    // The file belongs to this object and serves its later logins too. Without a runtime folder it
    // goes to the system's temporary one; if it cannot be made at all, sessionKnownHostsFile
    // returns an empty name.
    if (m_sessionKnownHosts.isEmpty() && !m_ownSessionFile) {
        QString why;
        const QString folder = askpassRuntimeFolder(&why);
        m_ownSessionFile = std::make_unique<QTemporaryFile>(
            (folder.isEmpty() ? QDir::tempPath() : folder) + QStringLiteral("/session-known_hosts-XXXXXX"));
        if (!m_ownSessionFile->open())
            m_ownSessionFile.reset();
    }
    // A key accepted once holds for that connection; others are given it with setSessionHostKey.
    if (m_sessionKnownHosts.isEmpty() && m_ownSessionFile)
        m_ownSessionFile->resize(0);
    // Has to be written before m_sessionFileBefore is read below, or this key would later pass for
    // one that ssh added.
    if (!m_sessionHostKey.isEmpty()) {
        QString why;
        if (!SshKnownHosts::trust(sessionKnownHostsFile(), m_keyHost, m_port, m_sessionHostKey, &why))
            note(QStringLiteral("(%1)").arg(why));
    }
    m_loginPassphrase.clear();
    {
        QFile session(sessionKnownHostsFile());
        m_sessionFileBefore = session.open(QIODevice::ReadOnly) ? session.readAll() : QByteArray();
    }

    m_relay = std::make_unique<SshAskpassRelay>();
    QString relayWhy;
    const bool relayed = m_relay->start(
        m_askpassProgram, [this](const SshAskpassPrompt& p, QString& a) { return answerPrompt(p, a); }, &relayWhy);
    if (!relayed)
        note(QStringLiteral("(%1: ssh asks nothing)").arg(relayWhy));

    SshTransport::Options options;
    options.program = m_sshProgram;
    options.host = host;
    options.port = configPort ? 0 : port;   // 0: ssh's own, for the name as typed
    options.user = user;
    options.sessionKnownHosts = sessionKnownHostsFile();
    if (!m_ownKnownHosts.isEmpty())
        options.knownHosts << m_ownKnownHosts;
    options.knownHosts << m_readOnlyKnownHosts;
    options.identityFile = m_keyFile;
    options.useAgent = m_useAgent;
    options.defaultKeys = m_useDefaultKeys;
    options.configFile = m_sshConfigFile;
    // Our host-key rules hold for a jump host on the way too (its ssh reads -F, not our options).
    m_hostKeyRules.reset();
    if (const QByteArray rules = SshTransport::hostKeyRules(options); !rules.isEmpty()) {
        QString why;
        const QString folder = askpassRuntimeFolder(&why);
        auto file = std::make_unique<QTemporaryFile>((folder.isEmpty() ? QDir::tempPath() : folder) +
                                                     QStringLiteral("/ssh_config-XXXXXX"));
        // The configuration is switched only when the rules are fully on disk, so a short write
        // leaves the user's own file in use. The QTemporaryFile is kept in m_hostKeyRules because
        // destroying it deletes the file ssh is about to read.
        if (file->open() && file->write(rules) == rules.size() && file->flush()) {
            options.configFile = file->fileName();
            m_hostKeyRules = std::move(file);
        } else {
            note(QStringLiteral("(the host-key rules for jump hosts could not be written: %1)").arg(file->errorString()));
        }
    }
    // Without the relay no question could be answered, so ssh is told not to ask and fails where
    // it would have prompted.
    options.batchMode = !relayed;
    options.connectTimeoutMs = m_connectTimeoutMs;
    m_controlPath.clear();
    m_ridesMaster = false;
    m_ownLoginReason.clear();
    // Given a shared path, this connection asks to ride on the master there; otherwise it tries to
    // be a master itself. If no path can be had it still logs in, but shares with nobody.
    if (!m_sharedControlPath.isEmpty()) {
        options.control = SshTransport::Options::Control::Client;
        options.controlPath = m_sharedControlPath;
    } else {
        QString why;
        m_controlPath = SshTransport::newControlPath(&why);
        if (m_controlPath.isEmpty())
            note(QStringLiteral("(%1: the session's other connections log in on their own)").arg(why));
        options.control = SshTransport::Options::Control::Master;
        options.controlPath = m_controlPath;
    }
    m_lastArguments = SshTransport::arguments(options);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    m_relay->addTo(env);
    const QNetworkProxy proxy = proxyFor(m_proxyChoice, host, port);
    if (proxy.type() != QNetworkProxy::NoProxy) {
        // ssh puts the name into a shell command: one the shell could read as more is not sent.
        if (!SshProxyRelay::safeHost(host)) {
            m_relay.reset();
            return RemoteStatus::error(RemoteCode::CannotConnect,
                                       QStringLiteral("the server's name \"%1\" cannot be passed to the proxy")
                                           .arg(host));
        }
        options.proxyCommand = SshProxyRelay::proxyCommand(m_askpassProgram);
        // Built a second time, as the first list was made before the proxy command was set.
        m_lastArguments = SshTransport::arguments(options);
        SshProxyRelay::addTo(env, proxy);
        note(QStringLiteral("through the %1 proxy %2 port %3")
                 .arg(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("HTTP") : QStringLiteral("SOCKS5"),
                      proxy.hostName())
                 .arg(proxy.port()));
    }
    // ssh finds a running agent through this variable; without it the agent's keys take no part in
    // the login.
    if (!m_useAgent)
        env.remove(QStringLiteral("SSH_AUTH_SOCK"));
    m_transport = std::make_unique<SshTransport>();
    // Both signals only wake the loop in waitUntil, which then reads the buffer or finds that ssh
    // has ended. Nothing is parsed inside the slots.
    connect(m_transport.get(), &SshTransport::readable, this, [this] { m_wait.wake(); });
    connect(m_transport.get(), &SshTransport::finished, this, [this] { m_wait.wake(); });
    if (!m_transport->start(options, env)) {
        const RemoteStatus st = RemoteStatus::error(RemoteCode::CannotConnect, m_transport->errorText());
        m_lastResponse = m_transport->errorText();
        m_transport.reset();
        m_relay.reset();
        return st;
    }
    // INIT carries our version where other requests have their id.
    QByteArray init;
    // The length 5 counts the type and the version: 00 00 00 05 01 00 00 00 03. It bypasses
    // sendFramed because it has no id to enter in m_pending.
    putU32(init, 5);
    init.append(char(FxpInit));
    putU32(init, 3);
    m_transport->write(init);
    // The server can answer only after the login, so this one wait spans connecting, the host key,
    // the prompts and the start of the SFTP service.
    RemoteStatus st = waitUntil([this] { return m_versionSeen; }, m_connectTimeoutMs);
    // ssh and a jump host's ssh read it as they start: once the login is over nothing reads it again.
    m_hostKeyRules.reset();
    // Asked before st is looked at, so that a cancel is not reworked into a login error below.
    if (m_wait.cancelledSince(generation))
        return RemoteStatus::error(RemoteCode::Cancelled);
    if (!st.ok()) {
        if (st.code != RemoteCode::TimedOut) {
            st = loginFailure();
        } else {
            // Where it stalled, from what ssh said it had done.
            const QString done = m_transport ? m_transport->debugText() : QString();
            // Tested from the furthest step back: "Authenticated to" appears after the service was
            // accepted, so with the tests the other way round a login that had finished would be
            // reported as unanswered.
            const char* where = done.contains(QLatin1String("Authenticated to"))
                                    ? "the server did not start its SFTP service"
                                : done.contains(QLatin1String("SSH2_MSG_SERVICE_ACCEPT"))
                                    ? "the server did not answer the login"
                                    : "the server did not answer during the SSH handshake";
            m_lastResponse = QString::fromLatin1(where);
            st = RemoteStatus::error(RemoteCode::TimedOut, m_lastResponse);
        }
        const RemoteStatus failed = st;
        // Only now, because the texts above come from the transport that close destroys.
        close();
        m_password.clear();
        return failed;
    }
    m_password.fill(QLatin1Char('\0'));
    m_password.clear();
    m_relay->stop();
    learnSharing();
    learnHostKey();
    keepTrustedKeys();
    // From here drop leaves an ssh that others may ride on running, where before the login it
    // killed it.
    m_loggedIn = true;
    // A passphrase the user typed opened the key: other connections of the session may use it.
    if (!m_loginPassphrase.isEmpty() && m_loginPassphrase != m_keyPassphrase && m_passphraseAccepted)
        m_passphraseAccepted(m_keyFile, m_loginPassphrase);
    note(QStringLiteral("Logged in; SFTP extensions: %1").arg(extensions().join(QLatin1String(", "))));

    // Request sizes from the server's limits where it tells them.
    if (m_extensions.contains(QStringLiteral("limits@openssh.com"))) {
        Reply reply;
        st = call(FxpExtended, str("limits@openssh.com"), reply);
        if (!st.ok()) {
            close();
            return st;
        }
        Reader r(reply.body);
        // The reply begins with the largest packet, which is passed over to reach the read and
        // write lengths.
        r.u64();
        const quint64 readMax = r.u64();
        const quint64 writeMax = r.u64();
        // A refusal changes nothing here: the sizes stay as they were. So does a limit of 0, which
        // means that none was named, while one of 1 MiB is cut to kLargestRequest, 261120 bytes.
        if (reply.type == FxpExtendedReply && r.ok()) {
            if (readMax > 0)
                m_readLength = m_readLengthMax = quint32(std::min<quint64>(readMax, kLargestRequest));
            if (writeMax > 0)
                m_writeLength = quint32(std::min<quint64>(writeMax, kLargestRequest));
        }
    }
    st = realPath(".", m_folder);
    if (!st.ok()) {
        const RemoteStatus failed = st;
        close();
        return failed;
    }
    m_atLoginFolder = true;
    m_lastResponse.clear();
    return RemoteStatus::success();
}

// May be called in any state, even from within a wait: the cancel comes first so that a call still
// waiting ends as cancelled. An open handle is not closed by a request, since it ends with the
// connection. m_broken, m_folder and m_hostKey keep their values and can still be read.
void SshSftpClient::close()
{
    m_wait.cancel();
    if (m_transport)
        m_transport->kill();
    m_transport.reset();
    m_relay.reset();
    m_hostKeyRules.reset();
    m_loggedIn = false;
    m_ridesMaster = false;
    m_pending.clear();
    m_replies.clear();
    m_handle.clear();
    m_reads.clear();
    m_writes.clear();
    m_readBuffer.clear();
    m_readBufferUsed = 0;
    m_rawNames.clear();
    m_atLoginFolder = true;
}

// ---- names and paths ----

QByteArray SshSftpClient::pathOf(const QString& name) const
{
    // An empty name means the current folder, a leading slash an absolute path, anything else a
    // name in m_folder. The text shown to the user may not convert back to the server's bytes, so
    // m_rawNames is asked for them first; a name it does not know goes out as UTF-8.
    if (name.isEmpty())
        return m_folder;
    if (name.startsWith(QLatin1Char('/'))) {
        const QByteArray raw = m_rawNames.path(name);
        return raw.isEmpty() ? name.toUtf8() : raw;
    }
    QByteArray raw = m_rawNames.nameIn(m_folder, name);
    if (raw.isEmpty())
        raw = name.toUtf8();
    return joinPath(m_folder, raw);
}

// Also records the raw path, so that pathOf can find the bytes again when a caller hands the shown
// text back.
QString SshSftpClient::shown(const QByteArray& rawPath) const { return m_rawNames.addPath(rawPath); }

RemoteStatus SshSftpClient::currentDirectory(QString& dir)
{
    if (!m_loggedIn)
        return RemoteStatus::error(RemoteCode::NotConnected);
    dir = shown(m_folder);
    return RemoteStatus::success();
}

// m_folder changes only after the server has resolved the path and answered for it; on a failure
// the client stays where it was.
RemoteStatus SshSftpClient::changeToFolderPath(const QByteArray& rawPath)
{
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    note(QStringLiteral("CD %1").arg(decodeServerText(rawPath)));
    QByteArray resolved;
    st = realPath(rawPath, resolved);
    if (!st.ok())
        return st;
    Attrs attrs;
    st = stat(resolved, true, attrs);
    if (!st.ok())
        return st;
    // A server that leaves out the permissions gets the benefit of the doubt, and a later listing
    // shows whether it was a folder.
    if ((attrs.flags & AttrPermissions) && !isDir(attrs.permissions)) {
        m_lastResponse = statusText(19, decodeServerText(rawPath));
        return refusal(m_lastResponse);
    }
    m_folder = resolved;
    m_atLoginFolder = false;
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::changeDirectory(const QString& dir)
{
    if (!m_loggedIn)
        return RemoteStatus::error(RemoteCode::NotConnected);
    return changeToFolderPath(pathOf(dir));
}

// For requests made of one path and whatever follows it. extra is appended as it is, so the caller
// must have encoded it already.
RemoteStatus SshSftpClient::simple(const char* what, quint8 type, const QString& name, const QByteArray& extra)
{
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const QByteArray path = pathOf(name);
    note(QStringLiteral("%1 %2").arg(QLatin1String(what), decodeServerText(path)));
    return expectStatus(type, str(path) + extra, decodeServerText(path));
}

RemoteStatus SshSftpClient::makeDirectory(const QString& dir)
{
    QByteArray attrs;
    // MKDIR carries an attribute block after the path. This one is 8 bytes, the flags and the
    // mode.
    putAttrs(attrs, Attrs{AttrPermissions, 0, 0755, 0, 0});
    return simple("MKDIR", FxpMkdir, dir, attrs);
}

RemoteStatus SshSftpClient::removeDirectory(const QString& dir) { return simple("RMDIR", FxpRmdir, dir); }

RemoteStatus SshSftpClient::deleteFile(const QString& name) { return simple("DELETE", FxpRemove, name); }

RemoteStatus SshSftpClient::rename(const QString& from, const QString& to)
{
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    // Both names go through pathOf, so a bare target stays in the current folder while one that
    // begins with a slash can move the file elsewhere.
    const QByteArray source = pathOf(from);
    const QByteArray target = pathOf(to);
    note(QStringLiteral("RENAME %1 %2").arg(decodeServerText(source), decodeServerText(target)));
    // posix-rename replaces an existing target as a local rename would; plain RENAME refuses to.
    if (m_extensions.contains(QStringLiteral("posix-rename@openssh.com")))
        return expectStatus(FxpExtended, str("posix-rename@openssh.com") + str(source) + str(target),
                            decodeServerText(source));
    return expectStatus(FxpRename, str(source) + str(target), decodeServerText(source));
}

// ---- listings and lookups ----

RemoteStatus SshSftpClient::list(const QString& pattern, std::vector<RemoteEntry>& entries)
{
    // Cleared before any check, so a listing that fails does not leave the names of an earlier one
    // behind.
    m_listingOmissions = {};
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    // This copy names the folder throughout: for the links' paths and, at the end, for the names
    // stored in m_rawNames.
    const QByteArray folder = m_folder;
    const QString shownFolder = decodeServerText(folder);
    note(QStringLiteral("LIST %1").arg(shownFolder));
    Reply reply;
    st = call(FxpOpendir, str(folder), reply);
    if (!st.ok())
        return st;
    if (reply.type == FxpStatus) {
        st = statusOf(reply, shownFolder);
        return st.ok() ? refusal(statusText(4, shownFolder)) : st;
    }
    Reader h(reply.body);
    const QByteArray handle = h.string();
    if (reply.type != FxpHandle || !h.ok()) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    // Stays empty when everything is wanted. Otherwise the wildcard has to cover the whole name,
    // whatever its case: "*.txt" takes "A.TXT" but not "a.txt.bak".
    std::optional<QRegularExpression> filter;
    if (!isAllPattern(pattern))
        filter = QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
    QHash<QString, QByteArray> raw;
    // Positions instead of pointers, since the vector may move its entries while it grows.
    std::vector<size_t> links;
    // A refusal in the middle of the listing waits here until the handle has been closed on the
    // server.
    RemoteStatus failed;
    for (;;) {
        // Each answer brings as many names as the server chooses. Only a status ends the loop, and
        // FxEof is the normal one.
        st = call(FxpReaddir, str(handle), reply);
        if (!st.ok())
            return st;
        if (reply.type == FxpStatus) {
            quint32 code = 0;
            st = statusOf(reply, shownFolder, &code);
            if (!m_broken.isEmpty())
                return st;
            // st is a refusal for FxEof as well, so the code has to decide. An OK status in place
            // of names is counted as a failure.
            if (code != FxEof)
                failed = st.ok() ? refusal(statusText(4, shownFolder)) : st;
            break;
        }
        Reader r(reply.body);
        const quint32 count = r.u32();
        if (reply.type != FxpName || !r.ok()) {
            drop(QStringLiteral("the server's reply was not understood"));
            return brokenStatus();
        }
        // A count larger than the names sent ends at the r.ok() test in the first round that finds
        // nothing left.
        for (quint32 i = 0; i < count; ++i) {
            const QByteArray bytes = r.string();
            r.string();   // the long name: what ls would show
            const Attrs attrs = r.attrs();
            if (!r.ok()) {
                drop(QStringLiteral("the server's reply was not understood"));
                return brokenStatus();
            }
            // A name holding '/' or NUL would address something outside the folder.
            if (bytes.contains('/') || bytes.contains('\0')) {
                m_listingOmissions.add(bytes);
                continue;
            }
            // The folder itself and its parent are left out even when hidden names are wanted.
            if (bytes == "." || bytes == ".." || (!m_listHidden && bytes.startsWith('.')))
                continue;
            RemoteEntry entry;
            entry.rawName = bytes;
            entry.name = decodeServerText(bytes);
            if (filter && !filter->match(entry.name).hasMatch())
                continue;
            fillEntry(entry, attrs);
            // For a valid name the text converts back to the same bytes, so only the others need
            // theirs kept for pathOf.
            if (!isValidUtf8(bytes))
                raw.insert(entry.name, bytes);
            if (entry.isLink)
                links.push_back(entries.size());
            entries.push_back(std::move(entry));
        }
    }
    // If the server refuses just the close, the names already read are still good; only a lost
    // connection or a failed READDIR spoils the listing.
    st = expectStatus(FxpClose, str(handle), shownFolder);
    if (!m_broken.isEmpty())
        return st;
    if (!failed.ok())
        return failed;
    // A link shows what it points to, so a link to a folder can be entered;
    // a tree walk lists links as links and leaves them.
    if (!m_linksAsLinks && !links.empty()) {
        // All the requests go out before the first answer is awaited, so 200 links cost about one
        // round trip instead of 200.
        std::vector<quint32> ids;
        for (size_t i : links)
            ids.push_back(send(FxpStat, str(joinPath(folder, entries[i].rawName))));
        for (size_t k = 0; k < links.size(); ++k) {
            st = await(ids[k], reply);
            if (!st.ok())
                return st;
            Reader r(reply.body);
            if (reply.type != FxpAttrs)
                continue;   // a dangling link stays a link
            const Attrs target = r.attrs();
            if (!r.ok()) {
                drop(QStringLiteral("the server's reply was not understood"));
                return brokenStatus();
            }
            RemoteEntry& entry = entries[links[k]];
            // isLink stays set; only kind and size become the target's. A folder keeps the link's
            // own size.
            if (target.flags & AttrPermissions) {
                entry.isDirectory = isDir(target.permissions);
                if (!entry.isDirectory && (target.flags & AttrSize))
                    entry.size = qint64(target.size);
            }
        }
    }
    // Done only for a complete listing, so a failed one leaves the earlier names in force.
    m_rawNames.setFolder(folder, std::move(raw));
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::findFile(const QString& name, RemoteEntry& entry)
{
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const QByteArray path = pathOf(name);
    Attrs attrs;
    quint32 code = FxOk;
    // Looks at the link itself first, so a dangling one is still found. The code lets a missing
    // file come back as NoMoreFiles, which openAppend takes as a file yet to be created.
    st = stat(path, false, attrs, &code);
    if (!st.ok())
        return code == FxNoSuchFile && m_broken.isEmpty() ? RemoteStatus::error(RemoteCode::NoMoreFiles) : st;
    entry = RemoteEntry();
    // "/srv/a" gives "a". Without a slash the search gives -1, so the start is 0 and the whole
    // path is the name.
    entry.rawName = path.mid(path.lastIndexOf('/') + 1);
    entry.name = decodeServerText(entry.rawName);
    fillEntry(entry, attrs);
    if (entry.isLink && !m_linksAsLinks) {
        Attrs target;
        quint32 targetCode = FxOk;
        // A refusal here only means that the target cannot be reached: the entry is returned as
        // the link it is.
        st = stat(path, true, target, &targetCode);
        if (!m_broken.isEmpty())
            return st;
        if (st.ok() && (target.flags & AttrPermissions)) {
            entry.isDirectory = isDir(target.permissions);
            if (target.flags & AttrSize)
                entry.size = qint64(target.size);
        }
    }
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::exactSize(const QString& name, qint64& size, bool& offered)
{
    RemoteEntry entry;
    offered = false;
    // Right after a transfer the size comes from its closing replies and costs no round trip. It
    // is used once; the next question goes to the server.
    if (m_closedSizeKnown && hasConnection() && pathOf(name) == m_closedPath) {
        m_closedSizeKnown = false;
        size = m_closedSize;
        offered = true;
        return RemoteStatus::success();
    }
    const RemoteStatus st = findFile(name, entry);
    if (!st.ok())
        return st;
    if (entry.isDirectory) {
        m_lastResponse = QStringLiteral("Is a folder: %1").arg(decodeServerText(pathOf(name)));
        return refusal(m_lastResponse);
    }
    offered = entry.sizeKnown;
    size = entry.size;
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::modificationTime(const QString& name, QDateTime& utc, bool& offered)
{
    utc = QDateTime();
    offered = false;
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    Attrs attrs;
    // Follows links, so the time is that of the target.
    st = stat(pathOf(name), true, attrs);
    if (!st.ok())
        return st;
    offered = attrs.flags & AttrAcModTime;
    if (offered)
        utc = QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC);
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::setModificationTime(const QString& name, const QDateTime& utc, bool& offered)
{
    // Says that the protocol can do this, and is set even when the request then fails.
    offered = true;
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const QByteArray path = pathOf(name);
    note(QStringLiteral("SETSTAT %1 mtime %2").arg(decodeServerText(path), utc.toUTC().toString(Qt::ISODate)));
    // SFTP sets both times at once: the access time stays as the server has it.
    Attrs attrs;
    st = stat(path, true, attrs);
    if (!st.ok())
        return st;
    // The wire has 32 unsigned bits for a time: one before 1970 becomes 0, one after the last
    // second in February 2106 becomes that second.
    const quint32 mtime = quint32(std::clamp<qint64>(utc.toSecsSinceEpoch(), 0, 0xffffffffLL));
    // If the server told no times, the access time is set to the new modification time, since one
    // cannot be sent without the other.
    const quint32 atime = (attrs.flags & AttrAcModTime) ? attrs.atime : mtime;
    return setStat(path, Attrs{AttrAcModTime, 0, 0, atime, mtime});
}

RemoteStatus SshSftpClient::setPermissions(const QString& name, quint32 mode, bool& offered)
{
    offered = true;
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const QByteArray path = pathOf(name);
    note(QStringLiteral("SETSTAT %1 mode %2").arg(decodeServerText(path), QString::number(mode & 07777, 8)));
    // The file type bits are taken off, as they cannot be changed: 0100644 goes out as 0644. The
    // setuid, setgid and sticky bits are within the mask and are sent.
    return setStat(path, Attrs{AttrPermissions, 0, mode & 07777, 0, 0});
}

RemoteStatus SshSftpClient::remoteHash(const QString&, const QString&, QByteArray& hex, bool& offered)
{
    // Success with offered false tells the caller that there is no hash to compare, which is not
    // an error.
    hex.clear();
    offered = false;
    return RemoteStatus::success();
}

// ---- transfers ----

RemoteStatus SshSftpClient::openFile(const QString& remote, quint32 flags, qint64 offset, bool upload)
{
    RemoteStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    const QByteArray path = pathOf(remote);
    m_openPath = decodeServerText(path);
    m_openRawPath = path;
    // -1 stands for a size that is not known.
    m_announcedSize = -1;
    note(QStringLiteral("%1 %2 from %3").arg(upload ? QStringLiteral("PUT") : QStringLiteral("GET"), m_openPath)
             .arg(offset));
    // The stat and the open go together, one round trip for both: a small
    // file's transfer is mostly round trips.
    QByteArray body = str(path);
    putU32(body, flags);
    // The mode matters only if the server creates the file. A download sends a block with no
    // flags, because OPEN has a place for one in any case.
    putAttrs(body, upload ? Attrs{AttrPermissions, 0, 0644, 0, 0} : Attrs{});
    const quint32 statId = send(FxpStat, str(path));
    const quint32 openId = send(FxpOpen, body);
    Reply statReply;
    Reply reply;
    st = await(statId, statReply);
    if (!st.ok())
        return st;
    Attrs attrs;
    quint32 code = FxOk;
    // Kept apart from st because it may be a refusal without ending the call: an upload to a name
    // that does not exist yet is the normal case.
    const RemoteStatus found = statOf(path, statReply, attrs, &code);
    if (!m_broken.isEmpty())
        return found;
    st = await(openId, reply);
    if (!st.ok())
        return st;
    const bool folder = found.ok() && (attrs.flags & AttrPermissions) && isDir(attrs.permissions);
    // A folder cannot be transferred either way, and a file that is missing cannot be downloaded.
    // The reply to the OPEN was awaited first, since the server acted on it without regard to the
    // STAT.
    if (folder || (!found.ok() && !upload)) {
        // A server that opened it anyway has the handle back at once.
        if (reply.type == FxpHandle) {
            Reader opened(reply.body);
            const QByteArray handle = opened.string();
            if (opened.ok() && !handle.isEmpty()) {
                st = expectStatus(FxpClose, str(handle), m_openPath);
                if (!m_broken.isEmpty())
                    return st;
            }
        }
        if (!folder)
            return found;
        m_lastResponse = QStringLiteral("Is a folder: %1").arg(m_openPath);
        return refusal(m_lastResponse);
    }
    // A file that was not there has nothing to lose to its upload's truncation.
    m_openExisted = found.ok();
    // Where the file ends by its STAT, as a position from its start; -1 makes fillReads go on
    // without a known end. A size that does not fit a signed 64-bit number stays unknown.
    m_statEnd = -1;
    if (found.ok() && !upload && (attrs.flags & AttrSize)) {
        // What is left from the offset: a file of 1000 bytes resumed at 400 announces 600.
        m_announcedSize = qint64(attrs.size) - offset;
        if (attrs.size <= quint64(std::numeric_limits<qint64>::max()))
            m_statEnd = qint64(attrs.size);
    }
    m_probing = false;
    // How far data has been received in order. finishTransfer compares it with the size the server
    // gives at the end.
    m_readEnd = quint64(std::max<qint64>(0, offset));
    // What a short read taught holds for its own file: one at a file's end is no cap.
    m_readLength = m_readLengthMax;
    if (reply.type == FxpStatus) {
        st = statusOf(reply, m_openPath);
        return st.ok() ? refusal(statusText(4, m_openPath)) : st;
    }
    Reader r(reply.body);
    const QByteArray handle = r.string();
    // An empty handle is refused although the protocol could carry one, because an empty m_handle
    // means here that no transfer is open.
    if (reply.type != FxpHandle || !r.ok() || handle.isEmpty()) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    // Each return above leaves m_handle empty, so after a failed open the client is free for the
    // next call.
    m_handle = handle;
    m_upload = upload;
    m_nextOffset = quint64(std::max<qint64>(0, offset));
    m_atEnd = false;
    m_reads.clear();
    m_writes.clear();
    m_readBuffer.clear();
    m_readBufferUsed = 0;
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::freeSpace(const QString& folder, qint64& bytes, bool& offered)
{
    bytes = 0;
    offered = false;
    if (!m_extensions.contains(QStringLiteral("statvfs@openssh.com")))
        return RemoteStatus::success();
    // Unlike checkReady this lets the question through during a transfer; the reply finds its way
    // by its id.
    if (!hasConnection())
        return RemoteStatus::error(RemoteCode::NotConnected);
    BusyScope busy(m_wait);
    Reply reply;
    const RemoteStatus st = call(FxpExtended, str("statvfs@openssh.com") + str(pathOf(folder)), reply);
    if (!st.ok())
        return st;
    // A refusal only means the server cannot tell here.
    if (reply.type == FxpStatus)
        return RemoteStatus::success();
    Reader r(reply.body);
    // The numbers come in a fixed order, so those that are not needed still have to be read to
    // reach the ones after them.
    const quint64 blockSize = r.u64();
    const quint64 fragmentSize = r.u64();
    const quint64 blocks = r.u64();
    r.u64(); // free, the superuser's share included
    const quint64 available = r.u64();
    if (reply.type != FxpExtendedReply || !r.ok()) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    // The block counts are in fragments; the block size steps in only when no fragment size is
    // given.
    const quint64 unit = fragmentSize ? fragmentSize : blockSize;
    // A file system that gives no size tells nothing (some virtual ones answer zeros).
    if (blocks == 0 || unit == 0)
        return RemoteStatus::success();
    const quint64 limit = quint64(std::numeric_limits<qint64>::max());
    // Compares by dividing, since the product itself could overflow. 1000 units of 4096 bytes give
    // 4096000; anything beyond the signed range is given as its largest value.
    bytes = available > limit / unit ? qint64(limit) : qint64(available * unit);
    offered = true;
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::openDownload(const QString& remote, TransferType, qint64 offset)
{
    // The transfer type has no effect: the bytes are passed on unchanged.
    return openFile(remote, FxfRead, offset, false);
}

RemoteStatus SshSftpClient::openUpload(const QString& remote, TransferType, qint64 offset)
{
    // An offset above 0 continues a file and keeps what stands before it, so only a start at 0
    // over an existing file marks it for emptying.
    const RemoteStatus st = openFile(remote, FxfWrite | FxfCreat, offset, true);
    // A new upload empties the old file only once it is under way.
    m_truncatePending = st.ok() && offset == 0 && m_openExisted;
    return st;
}

RemoteStatus SshSftpClient::openAppend(const QString& remote, TransferType type)
{
    // Appending is an upload that starts at the present size: 700 bytes there means writing from
    // 700, and a missing file starts at 0. No append flag goes with the open, so an unknown size
    // has to be refused.
    qint64 size = 0;
    bool offered = false;
    const RemoteStatus st = exactSize(remote, size, offered);
    if (!st.ok() && st.code != RemoteCode::NoMoreFiles)
        return st;
    if (st.ok() && !offered)
        return RemoteStatus::error(RemoteCode::TransferNotCompleted,
                                QStringLiteral("the server does not tell the size of \"%1\"").arg(remote));
    return openUpload(remote, type, st.ok() ? size : 0);
}

void SshSftpClient::fillReads()
{
    while (!m_atEnd && int(m_reads.size()) < kReadsInFlight) {
        // Up to the end the stat gave, each read asks for what is there, so the
        // last one is no short read to ask again; one read past it finds the end
        // (or that the file grew) in the same round trip.
        quint32 length = m_readLength;
        if (m_statEnd >= 0) {
            if (m_nextOffset >= quint64(m_statEnd)) {
                if (m_probing)
                    break;
                m_probing = true;
            } else {
                // A file of 600000 bytes read 261120 at a time is asked for as 261120, 261120 and
                // 77760, followed by one probe at 600000.
                length = quint32(std::min<quint64>(length, quint64(m_statEnd) - m_nextOffset));
            }
        }
        QByteArray body = str(m_handle);
        putU64(body, m_nextOffset);
        putU32(body, length);
        m_reads.push_back(Read{send(FxpRead, body), m_nextOffset, length, true});
        // Moves on by what was asked, before it is known what comes. If a reply is short,
        // readGranted asks for the gap itself.
        m_nextOffset += length;
    }
}

bool SshSftpClient::limitPause(int ms)
{
    // A pause is no wait for the server: a timed-out wait is its end.
    return m_wait.waitFor([] { return false; }, ms) != WaitLoop::Result::Cancelled;
}

qint64 SshSftpClient::readData(char* buffer, qint64 maxSize, RemoteStatus& status)
{
    // What the limit granted and the read did not fill goes back to it.
    TokenBucket& limit = TokenBucket::downloads();
    TokenBucket* const siteLimit = m_siteLimits.downloads.get();
    const qint64 granted =
        TokenBucket::acquire(limit, siteLimit, maxSize, [this](int ms) { return limitPause(ms); });
    // Nothing granted means that limitPause reported a cancel.
    if (granted <= 0) {
        status = RemoteStatus::error(RemoteCode::Cancelled);
        return -1;
    }
    const qint64 n = readGranted(buffer, granted, status);
    // n is -1 on an error and must not add to the amount: of 1000 granted, a read of 300 gives
    // back 700 and a failed one 1000.
    limit.giveBack(granted - std::max<qint64>(n, 0));
    if (siteLimit)
        siteLimit->giveBack(granted - std::max<qint64>(n, 0));
    return n;
}

RemoteStatus SshSftpClient::writeData(const char* data, qint64 size)
{
    TokenBucket& limit = TokenBucket::uploads();
    TokenBucket* const siteLimit = m_siteLimits.uploads.get();
    // A grant may be smaller than the data, so it goes out in pieces. Nothing is handed back, as
    // writeGranted either queues the whole piece or ends the transfer with an error.
    while (size > 0) {
        const qint64 granted =
            TokenBucket::acquire(limit, siteLimit, size, [this](int ms) { return limitPause(ms); });
        if (granted <= 0)
            return RemoteStatus::error(RemoteCode::Cancelled);
        const RemoteStatus st = writeGranted(data, granted);
        if (!st.ok())
            return st;
        data += granted;
        size -= granted;
    }
    return RemoteStatus::success();
}

// Returns the bytes handed over, 0 at the end of the file, or -1 with the reason in status. Reads
// run in parallel, but the data is always taken from the front of m_reads, which is kept in file
// order.
qint64 SshSftpClient::readGranted(char* buffer, qint64 maxSize, RemoteStatus& status)
{
    status = RemoteStatus::success();
    if (m_handle.isEmpty() || m_upload || !m_transport) {
        status = RemoteStatus::error(RemoteCode::NotConnected);
        return -1;
    }
    BusyScope busy(m_wait);
    for (;;) {
        // A reply can hold more than the caller's buffer takes. The rest is handed out by later
        // calls before any new reply is looked at.
        if (m_readBufferUsed < m_readBuffer.size()) {
            const qint64 n = std::min<qint64>(maxSize, m_readBuffer.size() - m_readBufferUsed);
            std::memcpy(buffer, m_readBuffer.constData() + m_readBufferUsed, size_t(n));
            m_readBufferUsed += n;
            return n;
        }
        m_readBuffer.clear();
        m_readBufferUsed = 0;
        // Filled up whenever a buffer has been used up, so the next data is on its way while the
        // caller works on the last.
        fillReads();
        // Replies are matched by id and taken in the file's order; those no longer wanted are let go.
        while (!m_reads.empty() && !m_reads.front().wanted && m_replies.contains(m_reads.front().id)) {
            m_replies.remove(m_reads.front().id);
            m_reads.pop_front();
        }
        if (m_reads.empty())
            return 0;
        // A copy, because the entry leaves the queue before its range is needed again.
        const Read front = m_reads.front();
        Reply reply;
        status = await(front.id, reply);
        if (!status.ok())
            return -1;
        m_reads.pop_front();
        if (!front.wanted)
            continue;
        // The server still answers the reads behind the end. They stay queued as unwanted until
        // their replies are taken, and only then does the empty queue report the end.
        auto dropLater = [this] {
            for (Read& later : m_reads)
                later.wanted = false;
            m_probing = false;
        };
        if (reply.type == FxpStatus) {
            quint32 code = 0;
            status = statusOf(reply, m_openPath, &code);
            if (!m_broken.isEmpty())
                return -1;
            if (code == FxEof) {
                m_atEnd = true;
                dropLater();
                status = RemoteStatus::success();
                continue;
            }
            if (status.ok())
                status = refusal(statusText(4, m_openPath));
            return -1;
        }
        // The data is the body after its length: taken in place, not copied
        // (dropping an array's front moves no bytes).
        const bool framed = reply.body.size() >= 4 &&
                            qFromBigEndian<quint32>(reply.body.constData()) == quint32(reply.body.size() - 4);
        QByteArray data = std::move(reply.body);
        if (framed)
            data.remove(0, 4);
        if (reply.type != FxpData || !framed || quint32(data.size()) > front.length) {
            drop(QStringLiteral("the server sent more than was asked"));
            status = brokenStatus();
            return -1;
        }
        // Data without bytes counts as the end too. Without this the branch for short reads would
        // ask for the same range over and over.
        if (data.isEmpty()) {
            m_atEnd = true;
            dropLater();
            continue;
        }
        if (m_statEnd >= 0 && front.at >= quint64(m_statEnd)) {
            // The file grew since its stat: read on as for a file of unknown size.
            m_statEnd = -1;
            m_probing = false;
        }
        if (quint32(data.size()) < front.length) {
            // A short read is legal (servers cap their reads): the rest of its
            // range is asked at once, in pieces the size of what came (64 at the
            // most), ahead of the reads after it, which stand; later reads ask
            // no more than came (for this file).
            const quint32 got = quint32(data.size());
            const quint64 end = front.at + front.length;
            // Say 261120 were asked and 100000 came: the missing 161120 are asked as 100000 and
            // 61120. Had only 1000 come, pieces of that size would make 261 requests, so they grow
            // to 4065 bytes and 64 suffice.
            const quint32 piece = std::max<quint32>(got, quint32((end - front.at - got + 63) / 64));
            m_readLength = std::min(m_readLength, std::max(got, kSmallestRead));
            std::vector<Read> rest;
            for (quint64 at = front.at + quint64(data.size()); at < end; at += piece) {
                const quint32 length = quint32(std::min<quint64>(piece, end - at));
                QByteArray body = str(m_handle);
                putU64(body, at);
                putU32(body, length);
                rest.push_back(Read{send(FxpRead, body), at, length, true});
            }
            m_reads.insert(m_reads.begin(), rest.begin(), rest.end());
        }
        m_readEnd = front.at + quint64(data.size());
        m_readBuffer = std::move(data);
    }
}

// With all false it takes the answers that have already come and waits only when kWritesInFlight
// is reached; with all true it waits for each. A refusal found here belongs to an earlier write
// than the one about to be sent, and ends the loop.
RemoteStatus SshSftpClient::collectWrite(bool all)
{
    while (!m_writes.empty() && (all || int(m_writes.size()) >= kWritesInFlight || m_replies.contains(m_writes.front()))) {
        Reply reply;
        RemoteStatus st = await(m_writes.front(), reply);
        if (!st.ok())
            return st;
        m_writes.pop_front();
        st = statusOf(reply, m_openPath);
        if (!st.ok())
            return st;
    }
    return RemoteStatus::success();
}

RemoteStatus SshSftpClient::writeGranted(const char* data, qint64 size)
{
    if (m_handle.isEmpty() || !m_upload || !m_transport)
        return RemoteStatus::error(RemoteCode::NotConnected);
    BusyScope busy(m_wait);
    RemoteStatus st;
    // The file is emptied through its path, and the answer awaited, before the first write is
    // queued: emptied later, it would lose new data. The flag is cleared only on success.
    if (m_truncatePending && size > 0) {
        QByteArray body = str(m_openRawPath);
        putAttrs(body, Attrs{AttrSize, 0, 0, 0, 0});
        st = expectStatus(FxpSetstat, body, m_openPath);
        if (!st.ok())
            return st;
        m_truncatePending = false;
    }
    while (size > 0) {
        st = collectWrite(false);
        if (!st.ok())
            return st;
        // write only queues, so without this pause a source faster than the line would pile its
        // data up in memory.
        if (m_transport->pendingWrite() > kWriteBacklog) {
            st = waitUntil([this] { return !m_transport || m_transport->pendingWrite() <= kWriteBacklog; },
                           m_idleTimeoutMs);
            if (!st.ok())
                return st;
        }
        // The data is copied once, straight into the framed request.
        const qint64 n = std::min<qint64>(size, m_writeLength);
        QByteArray message;
        // Head, handle with its length, offset, then the data with its length: for a 4-byte handle
        // and 1000 bytes of data 1029 in all. Reserving it keeps the appends from moving the data
        // again.
        message.reserve(kHeadBytes + 4 + m_handle.size() + 8 + 4 + n);
        message.resize(kHeadBytes);
        putString(message, m_handle);
        putU64(message, m_nextOffset);
        // Wraps the caller's memory without a copy. That holds because putString has copied the
        // bytes before the wrapper goes out of use.
        putString(message, QByteArray::fromRawData(data, n));
        m_writes.push_back(sendFramed(FxpWrite, std::move(message)));
        m_nextOffset += quint64(n);
        data += n;
        size -= n;
    }
    return RemoteStatus::success();
}

// The handle counts as gone whatever the server answers. It is cleared only after the exchange, so
// that a connection lost meanwhile is still reported with the file's name.
RemoteStatus SshSftpClient::closeHandle()
{
    const QByteArray handle = m_handle;
    const RemoteStatus st = expectStatus(FxpClose, str(handle), m_openPath);
    m_handle.clear();
    return st;
}

// Ends either kind of transfer. Whatever the result, m_handle is empty afterwards, so checkReady
// lets other calls through unless the connection itself is lost.
RemoteStatus SshSftpClient::finishTransfer()
{
    if (m_handle.isEmpty())
        return RemoteStatus::error(RemoteCode::NotConnected);
    BusyScope busy(m_wait);
    if (!m_transport || !m_broken.isEmpty()) {
        const RemoteStatus gone = m_broken.isEmpty() ? RemoteStatus::error(RemoteCode::NotConnected) : brokenStatus();
        m_handle.clear();
        return gone;
    }
    RemoteStatus st;
    if (m_upload)
        return finishUpload();
    // Reads still in flight are answered before the close; the size the server
    // holds and the close go with them, one round trip for all.
    const QByteArray handle = m_handle;
    m_handle.clear();
    // Only a download read to its end has a size worth comparing. 0 can stand for no request
    // because open starts the ids at 1.
    const quint32 fstatId = m_atEnd ? send(FxpFstat, str(handle)) : 0;
    const quint32 closeId = send(FxpClose, str(handle));
    // These replies are awaited only to get them out of m_replies; their data is not looked at.
    for (const Read& r : m_reads) {
        Reply reply;
        st = await(r.id, reply);
        if (!st.ok())
            break;
    }
    m_reads.clear();
    if (!m_broken.isEmpty() || st.code == RemoteCode::Cancelled)
        return st;
    Reply reply;
    qint64 size = -1;
    if (fstatId) {
        st = await(fstatId, reply);
        if (!st.ok())
            return st;
        st = sizeOf(reply, size);
        if (!st.ok())
            return st;
    }
    st = await(closeId, reply);
    if (!st.ok())
        return st;
    st = statusOf(reply, m_openPath);
    // Read to its end where the server says the file ends: the check that follows has its answer.
    if (st.ok() && size >= 0 && quint64(size) == m_readEnd)
        keepClosedSize(size);
    return st;
}

// A refusal is no failure: size stays -1 and the caller just has nothing to keep. Only a reply
// that cannot be read ends the connection.
RemoteStatus SshSftpClient::sizeOf(const Reply& reply, qint64& size)
{
    size = -1;
    if (reply.type == FxpStatus)
        return RemoteStatus::success();
    Reader r(reply.body);
    const Attrs attrs = r.attrs();
    if (reply.type != FxpAttrs || !r.ok()) {
        drop(QStringLiteral("the server's reply was not understood"));
        return brokenStatus();
    }
    if ((attrs.flags & AttrSize) && attrs.size <= quint64(std::numeric_limits<qint64>::max()))
        size = qint64(attrs.size);
    return RemoteStatus::success();
}

// Must follow the last request of the transfer, since sendFramed clears the mark again.
void SshSftpClient::keepClosedSize(qint64 size)
{
    m_closedPath = m_openRawPath;
    m_closedSize = size;
    m_closedSizeKnown = true;
}

RemoteStatus SshSftpClient::finishUpload()
{
    RemoteStatus st;
    if (m_truncatePending) {
        // An empty file over one that was there: no write is waiting.
        QByteArray body = str(m_openRawPath);
        putAttrs(body, Attrs{AttrSize, 0, 0, 0, 0});
        st = expectStatus(FxpSetstat, body, m_openPath);
        // Cleared even when the server refused. The refusal stays in st, and the code below still
        // closes the file before returning it.
        m_truncatePending = false;
        if (!m_broken.isEmpty() || st.code == RemoteCode::Cancelled) {
            m_handle.clear();
            return st;
        }
    }
    // The writes' answers, the fsync (the server's disk holds the file before it
    // is called complete), the size the server holds and the close come in one
    // round trip: the server answers a handle's requests in order.
    const QByteArray handle = m_handle;
    m_handle.clear();
    const bool sync = m_extensions.contains(QStringLiteral("fsync@openssh.com"));
    const quint32 fsyncId = sync ? send(FxpExtended, str("fsync@openssh.com") + str(handle)) : 0;
    const quint32 fstatId = send(FxpFstat, str(handle));
    const quint32 closeId = send(FxpClose, str(handle));
    // A refused write does not end things here: the remaining answers are still awaited so that
    // the close is seen through. st keeps the first refusal, and later results are taken only
    // while it is ok.
    const RemoteStatus written = collectWrite(true);
    if (st.ok())
        st = written;
    if (!m_broken.isEmpty() || written.code == RemoteCode::Cancelled)
        return st;
    Reply reply;
    RemoteStatus waited;
    if (sync) {
        waited = await(fsyncId, reply);
        if (!waited.ok())
            return waited;
        const RemoteStatus synced = statusOf(reply, m_openPath);
        if (!m_broken.isEmpty())
            return synced;
        if (st.ok())
            st = synced;
    }
    waited = await(fstatId, reply);
    if (!waited.ok())
        return waited;
    // Stays -1 when the server does not tell, and then cannot match m_nextOffset, the position
    // just after the last byte sent.
    qint64 size = -1;
    waited = sizeOf(reply, size);
    if (!waited.ok())
        return waited;
    waited = await(closeId, reply);
    if (!waited.ok())
        return waited;
    const RemoteStatus closed = statusOf(reply, m_openPath);
    if (st.ok())
        st = closed;
    // The size the server gave for the file it wrote answers the check that
    // follows; one short of what went (a server that writes at the close) is
    // asked again then.
    if (st.ok() && size >= 0 && quint64(size) == m_nextOffset)
        keepClosedSize(size);
    return st;
}

void SshSftpClient::abortTransfer()
{
    if (m_handle.isEmpty())
        return;
    // An upload given up before its first bytes leaves the old file as it was.
    m_truncatePending = false;
    // Goes the normal way, so the handle is closed on the server and outstanding answers are
    // collected. The result is dropped, as the transfer was given up anyway; bytes already written
    // remain on the server.
    const RemoteStatus st = finishTransfer();
    Q_UNUSED(st);
    m_handle.clear();
}

} // namespace velquin
