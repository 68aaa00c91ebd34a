#include "session/cFTP.h"

#include <atomic>

#include "platform/OutsideText.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "platform/ftp/FtpListingParser.h"
#include "platform/ftp/TlsTrustStore.h"
#include "platform/ftp/FtpText.h"
#include "session/ProtocolClient.h"
#include "session/modFTP.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QTimer>
#include <optional>
#include <vector>

namespace velquin {
namespace {

// The code a reply starts with ("530 ..." or "530-..."), 0 when it holds none.
int replyCodeOf(const QString& reply)
{
    const QString text = reply.trimmed();
    if (text.size() < 3 || !text.at(0).isDigit() || !text.at(1).isDigit() || !text.at(2).isDigit())
        return 0;
    if (text.size() > 3 && text.at(3) != QLatin1Char(' ') && text.at(3) != QLatin1Char('-'))
        return 0;
    return text.left(3).toInt();
}

// One block transfer at a time on a thread: the window's session keeps the one
// slot it always had, and a session on a thread of its own has a slot of its own.
thread_local bool g_blockTransferRunning = false;

class BlockTransferSlot {
public:
    BlockTransferSlot() { g_blockTransferRunning = true; }
    ~BlockTransferSlot() { g_blockTransferRunning = false; }
    BlockTransferSlot(const BlockTransferSlot&) = delete;
    BlockTransferSlot& operator=(const BlockTransferSlot&) = delete;
};

constexpr qint64 kChunkSize = 1024 * 1024;
// An upload's piece stays in the cache between the file's read and the
// socket's copy; a megabyte did not (measured: about a tenth slower).
constexpr qint64 kUploadChunk = 256 * 1024;
// Uploads this large ask the server for its free room first (one round trip).
constexpr qint64 kRoomCheckFrom = 16 * 1024 * 1024;
constexpr qint64 kBlocksPerYieldCheck = 16;

// Operation names for the error text of one kind of transfer.
struct TransferNames {
    const char* open;
    const char* block;
    const char* tail;
    const char* local;
};

const TransferNames kBlockDownload{"FtpOpenFile:GetFile", "InternetReadFile", "InternetReadFile2",
                                         "FTPDownloadFile"};
const TransferNames kSimpleDownload{"SimpleFtpGetFile", "SimpleFtpGetFile", "SimpleFtpGetFile",
                                          "SimpleFtpGetFile"};
const TransferNames kBlockUpload{"FtpOpenFile:PutFile", "InternetWriteFile", "InternetWriteFile2",
                                       "FTPUploadFile"};
const TransferNames kSimpleUpload{"SimpleFtpPutFile", "SimpleFtpPutFile", "SimpleFtpPutFile",
                                        "SimpleFtpPutFile"};

// Why a local file could not be used, naming it, in the system's words. A
// write the system refused for want of space has ResourceError (which an
// open also has, past the limit of open files).
FtpStatus localFileError(const QString& what, const QFile& file, bool writing = false)
{
    QString why = file.errorString();
    if (writing && file.error() == QFileDevice::ResourceError)
        why = QStringLiteral("the disk is full");
    else if (file.error() == QFileDevice::NoError)
        why = QStringLiteral("the system gave no reason");
    return FtpStatus::error(FtpCode::LocalFileError, QStringLiteral("%1 \"%2\": %3").arg(what, file.fileName(), why));
}

// The system may take a write in part (the disk filled up meanwhile) and
// give its reason only when asked for the rest: asked until all is written.
bool writeWhole(QFile& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// CR LF on the wire becomes LF on disk; a CR at the end of one chunk waits
// for the next to see whether an LF follows.
class AsciiToLocal {
public:
    void convert(const char* in, qint64 n, QByteArray& out)
    {
        out.clear();
        out.reserve(n + 1);
        for (qint64 i = 0; i < n; ++i) {
            const char c = in[i];
            if (m_heldCr) {
                m_heldCr = false;
                if (c != '\n')
                    out.append('\r');
            }
            if (c == '\r')
                m_heldCr = true;
            else
                out.append(c);
        }
    }
    void finish(QByteArray& out)
    {
        out.clear();
        if (m_heldCr)
            out.append('\r');
        m_heldCr = false;
    }

private:
    bool m_heldCr = false;
};

// LF on disk goes out as CR LF; a line that already ends in CR LF is left alone.
class LocalToAscii {
public:
    void convert(const char* in, qint64 n, QByteArray& out)
    {
        out.clear();
        out.reserve(n + n / 16 + 2);
        for (qint64 i = 0; i < n; ++i) {
            const char c = in[i];
            if (c == '\n' && m_previous != '\r')
                out.append('\r');
            out.append(c);
            m_previous = c;
        }
    }

private:
    char m_previous = 0;
};

// The local side of a checksum: the algorithm a server's hash command names.
std::optional<QCryptographicHash::Algorithm> hashAlgorithmOf(const QString& how)
{
    if (how.contains(QLatin1String("256")))
        return QCryptographicHash::Sha256;
    if (how.contains(QLatin1String("SHA")))
        return QCryptographicHash::Sha1;
    if (how.contains(QLatin1String("MD5")))
        return QCryptographicHash::Md5;
    return std::nullopt;
}

// Feeds the first bytes of a local file to a hash: a continued transfer's
// checksum covers the whole file.
bool hashFilePart(const QString& path, qint64 length, QCryptographicHash& hash)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Not zeroed: a small file touches a page of it, not a megabyte.
    const std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    while (length > 0) {
        const qint64 n = file.read(buffer.get(), std::min<qint64>(length, kChunkSize));
        if (n <= 0)
            return false;
        hash.addData(QByteArrayView(buffer.get(), n));
        length -= n;
    }
    return true;
}

// A checksum of the local file under way: the part a resume keeps is in it
// already; none when no algorithm is wanted or the part cannot be read.
std::unique_ptr<QCryptographicHash> startHash(const QString& how, const QString& localPath, qint64 offset)
{
    std::unique_ptr<QCryptographicHash> hash;
    if (const auto algorithm = hashAlgorithmOf(how)) {
        hash = std::make_unique<QCryptographicHash>(*algorithm);
        if (offset > 0 && !hashFilePart(localPath, offset, *hash))
            hash.reset();
    }
    return hash;
}

} // namespace

// Everything a session holds. A public call takes a reference to it first,
// so deleting the cFTP object mid-call leaves the call a live state to end in.
struct cFTP::Impl : std::enable_shared_from_this<cFTP::Impl> {
    cFTP* q = nullptr;   // null once the object is gone: nobody to tell any more
    // The connection for the protocol chosen, never null, and what every
    // connection of this session is set up with.
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    RemoteOptions options;
    std::unique_ptr<RemoteClient> client = ProtocolClient::make(protocol, options);
    // A client left for another protocol while a call of its own still waited
    // in it: kept until this state goes, so that call ends on a live object.
    std::vector<std::unique_ptr<RemoteClient>> retired;
    void replaceClient(std::unique_ptr<RemoteClient> next)
    {
        // close() ends a call that waits in the client; that call returns into
        // the object it began on, so an object in use is kept.
        const bool inUse = client->busy() || client->transferOpen();
        client->close();
        if (inUse)
            retired.push_back(std::move(client));
        client = std::move(next);
    }
    template <typename Change>
    void setOption(Change change)
    {
        change(options);
        client->applyOptions(options);
    }
    // The program's proxy, and a site's own for the connect under way (unset:
    // the program's); options.proxy is the one in force.
    ProxyChoice defaultProxy;
    std::optional<ProxyChoice> siteProxy;
    void applyProxy()
    {
        setOption([&](RemoteOptions& o) { o.proxy = siteProxy.value_or(defaultProxy); });
    }
    int transferType = kTransferTypeAscii;
    quint32 connectionFlags = 0;
    std::shared_ptr<cDirList> directory;
    QString lastError;
    // The last listing ended in an error (not merely an empty folder).
    bool listingFailed = false;
    QString listingNotice;
    int listingRefused = 0;
    int serverTimeOffsetMinutes = 0;
    std::function<qint64()> expectedSize;
    std::function<void(qint64, qint64)> progressHandler;
    // Whether anyone listens to FileTransferProgress: an emit that nobody
    // hears still costs a call into the signal machinery per block.
    std::atomic<bool> progressHeard{false};
    std::function<bool()> expectedSizeExact;
    bool resumeFellBack = false;
    bool tooLarge = false;
    ResumeFallBack fallBackReason = ResumeFallBack::None;
    qint64 startOffset = 0;
    Verify verify = Verify::Size;
    bool keepFileTimes = false;
    // CancelTransfer() during a transfer: its next block fails.
    std::atomic<bool> cancelRequested{false};
    // The owner's word that the work in hand is no longer wanted (any thread);
    // unlike CancelTransfer, the start of a transfer does not reset it.
    std::function<bool()> cancelQuery;
    bool cancelledByOwner() const { return cancelQuery && cancelQuery(); }
    // The last failure as the layer gave it, and the server's reply code in it (0: none).
    FtpStatus lastStatus;
    int lastReplyCode = 0;

    // What a reconnect needs: the last login (kept in memory only) and whether
    // the user still wants the connection.
    QString host, user, password;
    quint16 port = 21;
    bool wantConnected = false;
    std::unique_ptr<QTimer> keepAlive;

    // A connection the server closed while idle is opened again, once, back in
    // the same folder, before the next command goes out; a 421 answer to a
    // command does the same and the command runs again. A folder that cannot
    // be entered again (or was never known) fails the command: it must never
    // run in the login folder instead.
    FtpStatus reconnect()
    {
        const QByteArray folder = client->folderPath();
        const bool atLogin = client->atLoginFolder();
        FtpStatus st = client->open(host, port, user, password, connectionFlags & kFlagPassive);
        if (!st.ok())
            return st;
        if (atLogin)
            return st;
        if (folder.isEmpty()) {
            client->close();
            return FtpStatus::error(FtpCode::ConnectionClosed,
                                    QStringLiteral("the server closed the connection; it was opened again, but the "
                                                   "folder it was in is not known, so nothing was done"));
        }
        st = client->changeToFolderPath(folder);
        if (!st.ok()) {
            const QString why = st.code == FtpCode::ExtendedError ? st.reply.trimmed() : st.description.trimmed();
            client->close();
            return FtpStatus::error(FtpCode::ConnectionClosed,
                                    QStringLiteral("the server closed the connection; it was opened again, but the "
                                                   "folder \"%1\" could not be entered (%2), so nothing was done")
                                        .arg(decodeServerText(folder), why));
        }
        return st;
    }
    FtpStatus reconnectIfDropped()
    {
        if (wantConnected && client->closedByServer() && !client->busy() && !client->transferOpen())
            return reconnect();
        return FtpStatus::success();
    }
    template <typename Op>
    FtpStatus run(Op op)
    {
        // Work its owner gave up on does not start, nor connects again.
        if (cancelledByOwner())
            return FtpStatus::error(FtpCode::Cancelled);
        FtpStatus st = reconnectIfDropped();
        if (!st.ok())
            return st;
        st = op();
        if (wantConnected && st.code == FtpCode::ExtendedError && st.reply.startsWith(QLatin1String("421"))) {
            const FtpStatus again = reconnect();
            st = again.ok() ? op() : again;
        }
        return st;
    }
    // The file's time moves with it, where the server can tell or be told.
    // A time that cannot be read or set costs the transfer nothing.
    void copyTimeToLocal(const QString& sLocal, const QString& sRemote)
    {
        QDateTime modified;
        bool offered = false;
        const FtpStatus st = client->modificationTime(sRemote, modified, offered);
        if (!st.ok() || !offered)
            return;
        QFile local(sLocal);
        if (!local.open(QIODevice::ReadOnly) || !local.setFileTime(modified, QFileDevice::FileModificationTime))
            client->addNote(QStringLiteral("the time of \"%1\" could not be set: %2").arg(sLocal, local.errorString()));
    }
    void copyTimeToRemote(const QString& sLocal, const QString& sRemote)
    {
        if (!client->canSetModificationTime())
            return;
        const QDateTime modified = QFileInfo(sLocal).lastModified().toUTC();
        bool offered = false;
        const FtpStatus st = client->setModificationTime(sRemote, modified, offered);
        if (!st.ok())
            client->addNote(QStringLiteral("the server did not take the time of \"%1\"").arg(sRemote));
    }
    // Both ends must agree on what arrived: the server's size (and checksum,
    // where offered and wanted) against the local file.
    FtpStatus verifyTransfer(const QString& sRemote, const QString& sLocal, const QString& hashHow,
                             const QByteArray& localHex);
    // What the last transfer's check could not verify; also in the trace.
    QString verifyNote;
    void noteUnverified(const QString& text)
    {
        verifyNote += (verifyNote.isEmpty() ? QString() : QStringLiteral("; ")) + text;
        client->addNote(text);
    }

    void state(int code)
    {
        if (q)
            Q_EMIT q->StateChanged(code);
    }
    // Between two blocks of a transfer: the window gets its turn when due
    // (the clock is asked every 4 KiB: asking costs more than a block's
    // report). False once Stop closed the connection or the row was removed.
    bool betweenBlocks(qint64 reported)
    {
        // The owner's word is asked where the window may have had its turn (a
        // worker's comes from another thread, and 4 KiB later is soon enough).
        if ((reported / kBlockSize) % kBlocksPerYieldCheck == 0 && client->transferOpen()) {
            Yield::slice();
            if (cancelledByOwner())
                return false;
        }
        return client->transferOpen() &&
               !(cancelRequested.load(std::memory_order_relaxed) && cancelRequested.exchange(false));
    }
    void progress(qint64 current, qint64 total)
    {
        if (!q)
            return;
        if (progressHandler)
            progressHandler(current, total);
        // The handler may have closed the window that owns the session.
        if (q && progressHeard.load(std::memory_order_relaxed))
            Q_EMIT q->FileTransferProgress(current, total);
    }
    void RecordError(const FtpStatus& status, const QString& operation)
    {
        lastStatus = status;
        lastReplyCode = replyCodeOf(status.reply.isEmpty() && status.code == FtpCode::ExtendedError
                                        ? client->lastResponse()
                                        : status.reply);
        if (status.code == FtpCode::ExtendedError) {
            lastError = status.reply.isEmpty() ? client->lastResponse() : status.reply;
            return;
        }
        lastError = operation + QStringLiteral(" error code: ") + QString::number(status.number()) +
                    QStringLiteral(" Message: ") + status.description;
    }
    bool result(const FtpStatus& status, const char* operation)
    {
        if (!status.ok())
            RecordError(status, QString::fromLatin1(operation));
        return status.ok();
    }
    RemoteClient::TransferType layerType() const
    {
        return transferType == kTransferTypeBinary ? RemoteClient::TransferType::Binary
                                                   : RemoteClient::TransferType::Ascii;
    }
    // Line ends change on the way (FTP's ASCII type); over SFTP bytes always move as they are.
    bool convertsLineEnds() const { return transferType != kTransferTypeBinary && !client->transfersBytesAsIs(); }
    bool blockDownload(const QString& sLocal, const QString& sRemote, bool resume, qint64 maxBytes = -1);
    bool blockUpload(QString& sLocal, QString& sRemote, bool resume);
    bool download(const QString& sLocal, const QString& sRemote, qint64 expected, const TransferNames& names,
                  bool withProgress, qint64 offset = 0, bool expectedExact = true, qint64 maxBytes = -1);
    // Refused when the server tells it has less room than bytes (replaces: the old copy's room counts).
    FtpStatus roomFor(const QString& sRemote, qint64 bytes, bool replaces);
    bool upload(const QString& sLocal, const QString& sRemote, const TransferNames& names, bool withProgress,
                qint64 offset = 0, bool append = false);
};

QString cFTP::StateText(int state)
{
    static const char* const kTexts[] = {
        "FTP_CONNECTION_RESOLVING_HOST",  "FTP_CONNECTION_HOST_RESOLVED",   "FTP_CONNECTION_CONNECTED",
        "FTP_CONNECTION_AUTHENTICATION",  "FTP_USER_LOGGED",                "FTP_ESTABLISHING_DATA_CONNECTION",
        "FTP_DATA_CONNECTION_ESTABLISHED", "FTP_RETRIEVING_DIRECTORY_INFO", "FTP_DIRECTORY_INFO_COMPLETED",
        "FTP_TRANSFER_STARTING",          "FTP_TRANSFER_COMLETED",
    };
    if (state < 0 || state > 10)
        return QString();
    return QString::fromLatin1(kTexts[state]);
}

cFTP::cFTP(QObject* parent) : QObject(parent), d(std::make_shared<Impl>())
{
    d->q = this;
    RemoteOptions& o = d->options;
    o.tlsMode = TlsMode::IfAvailable;
    o.trustStore = TlsTrustStore::shared(Paths::dataFile(QStringLiteral("trusted-servers")));
    o.ownKnownHosts = Paths::dataFile(QStringLiteral("known_hosts"));
    o.readOnlyKnownHosts = {QDir::homePath() + QStringLiteral("/.ssh/known_hosts")};
    d->client->applyOptions(o);
}

cFTP::~cFTP()
{
    // The progress handler stays: it may be the caller of this destructor.
    // With q gone it is not called again.
    d->q = nullptr;
    // A call still waiting ends now, through its failure path, on the state it holds.
    d->client->close();
}

bool cFTP::blockTransferRunning() { return g_blockTransferRunning; }

void cFTP::setExpectedSizeQuery(std::function<qint64()> query) { d->expectedSize = std::move(query); }
// Once heard, always raised: the signal machinery cannot be asked about its
// connections from inside a disconnect (it holds its lock there).
void cFTP::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&cFTP::FileTransferProgress))
        d->progressHeard = true;
}

void cFTP::setProgressHandler(std::function<void(qint64, qint64)> handler) { d->progressHandler = std::move(handler); }
int cFTP::transferType() const { return d->transferType; }
quint32 cFTP::connectionFlags() const { return d->connectionFlags; }
bool cFTP::isConnected() const { return d->client->hasConnection(); }
QString cFTP::SiteIdentity() const
{
    if (d->host.isEmpty())
        return QString();
    return QStringLiteral("%1://%2@%3:%4")
        .arg(protocolScheme(d->protocol), d->user, d->host.toLower())
        .arg(d->port);
}
void cFTP::setConnectTimeoutMs(int ms) { d->setOption([&](RemoteOptions& o) { o.connectTimeoutMs = ms; }); }
void cFTP::setIdleTimeoutMs(int ms) { d->setOption([&](RemoteOptions& o) { o.idleTimeoutMs = ms; }); }
QStringList cFTP::trace() const { return d->client->trace(); }
void cFTP::setTraceListener(TraceListener listener)
{
    d->setOption([&](RemoteOptions& o) { o.traceListener = std::move(listener); });
}
void cFTP::SetTlsMode(TlsMode mode) { d->setOption([&](RemoteOptions& o) { o.tlsMode = mode; }); }
TlsMode cFTP::tlsMode() const { return d->options.tlsMode; }
bool cFTP::SetNameCharset(const QString& charset)
{
    const bool known = NameCodec::forCharset(charset).has_value();
    const QString kept = known ? charset.trimmed() : QString();
    d->setOption([&](RemoteOptions& o) { o.nameCharset = kept; });
    return known;
}
void cFTP::setProxy(const ProxyChoice& proxy)
{
    d->defaultProxy = proxy;
    d->applyProxy();
}
void cFTP::setSiteProxy(const std::optional<ProxyChoice>& proxy)
{
    d->siteProxy = proxy;
    d->applyProxy();
}
ProxyChoice cFTP::proxy() const { return d->options.proxy; }
void cFTP::setSiteLimits(const SiteLimits& limits)
{
    d->setOption([&](RemoteOptions& o) { o.siteLimits = limits; });
}
SiteLimits cFTP::siteLimits() const { return d->options.siteLimits; }
void cFTP::setCertificateQuery(TlsCertificateQuery query)
{
    d->setOption([&](RemoteOptions& o) { o.certificateQuery = std::move(query); });
}
void cFTP::setDowngradeQuery(TlsDowngradeQuery query)
{
    d->setOption([&](RemoteOptions& o) { o.downgradeQuery = std::move(query); });
}
void cFTP::setTrustStorePath(const QString& path)
{
    d->setOption([&](RemoteOptions& o) { o.trustStore = TlsTrustStore::shared(path); });
}
void cFTP::setPlainQuery(TlsPlainQuery query)
{
    d->setOption([&](RemoteOptions& o) { o.plainQuery = std::move(query); });
}
void cFTP::setExpectedSizeExactQuery(std::function<bool()> query) { d->expectedSizeExact = std::move(query); }
void cFTP::setVerify(Verify verify) { d->verify = verify; }
QString cFTP::LastVerifyNote() const { return d->verifyNote; }
cFTP::ResumeFallBack cFTP::ResumeFallBackReason() const { return d->fallBackReason; }
qint64 cFTP::TransferStartOffset() const { return d->startOffset; }
bool cFTP::UsesTls() const { return d->client->isEncrypted(); }
TlsCertificateInfo cFTP::PeerCertificate() const { return d->client->peerCertificate(); }
SshHostKeyInfo cFTP::PeerHostKey() const
{
    return d->client->hostKey();
}
void cFTP::setShowHiddenFiles(bool show) { d->setOption([&](RemoteOptions& o) { o.listHidden = show; }); }
void cFTP::setListLinksAsLinks(bool on) { d->setOption([&](RemoteOptions& o) { o.linksAsLinks = on; }); }
void cFTP::setKeepFileTimes(bool keep) { d->keepFileTimes = keep; }
QString cFTP::GetLastErrorMessage() const { return d->lastError; }
FtpStatus cFTP::LastStatus() const { return d->lastStatus; }
int cFTP::LastReplyCode() const { return d->lastReplyCode; }
void cFTP::setCancelQuery(std::function<bool()> query) { d->cancelQuery = std::move(query); }
bool cFTP::LastListingFailed() const { return d->listingFailed; }
QString cFTP::LastListingNotice() const { return d->listingNotice; }
int cFTP::LastListingRefusedCount() const { return d->listingRefused; }
void cFTP::SetServerTimeOffset(int minutes) { d->serverTimeOffsetMinutes = minutes; }
int cFTP::ServerTimeOffset() const { return d->serverTimeOffsetMinutes; }
void cFTP::SetProtocol(RemoteProtocol protocol)
{
    if (protocol == d->protocol)
        return;
    d->protocol = protocol;
    d->replaceClient(ProtocolClient::make(protocol, d->options));
}
void cFTP::UseClient(std::unique_ptr<RemoteClient> client)
{
    client->applyOptions(d->options);
    d->replaceClient(std::move(client));
}
RemoteOptions cFTP::Options() const { return d->options; }
void cFTP::SetOptions(const RemoteOptions& options)
{
    d->options = options;
    d->client->applyOptions(d->options);
}
RemoteProtocol cFTP::Protocol() const { return d->protocol; }
void cFTP::setHostKeyQuery(SshHostKeyQuery query)
{
    d->setOption([&](RemoteOptions& o) { o.hostKeyQuery = std::move(query); });
}
void cFTP::setKnownHostsFiles(const QString& own, const QStringList& readOnly)
{
    d->setOption([&](RemoteOptions& o) {
        o.ownKnownHosts = own;
        o.readOnlyKnownHosts = readOnly;
    });
}
void cFTP::setPromptQuery(SshPromptQuery query)
{
    d->setOption([&](RemoteOptions& o) { o.promptQuery = std::move(query); });
}
void cFTP::setPassphraseQuery(SshPassphraseQuery query)
{
    d->setOption([&](RemoteOptions& o) { o.passphraseQuery = std::move(query); });
}
void cFTP::setPassphraseAccepted(SshPassphraseAccepted accepted)
{
    d->setOption([&](RemoteOptions& o) { o.passphraseAccepted = std::move(accepted); });
}
void cFTP::setSshKeyFile(const QString& path, const QString& passphrase)
{
    d->setOption([&](RemoteOptions& o) {
        o.keyFile = path;
        o.keyPassphrase = passphrase;
    });
}

void cFTP::setSessionHostKey(const QByteArray& blob)
{
    d->setOption([&](RemoteOptions& o) { o.sessionHostKey = blob; });
}

void cFTP::setSshControlPath(const QString& path)
{
    d->setOption([&](RemoteOptions& o) { o.sshControlPath = path; });
}

QString cFTP::SshOwnLoginReason() const { return d->client->ownLoginReason(); }

void cFTP::setSshConfigFile(const QString& path)
{
    d->setOption([&](RemoteOptions& o) { o.sshConfigFile = path; });
}

QString cFTP::SshConfigFile() const { return d->options.sshConfigFile; }

// ---- connection and settings ----

bool cFTP::OpenConnection(const QString& sServer, const QString& sPort, const QString& sUser,
                          const QString& sPassword)
{
    const std::shared_ptr<Impl> s = d;
    if (s->client->hasConnection())
        s->client->close();
    // Whatever this attempt comes to, the earlier login is over: no call may reconnect to it.
    s->wantConnected = false;
    const QString portText = sPort.trimmed();
    bool isNumber = !portText.isEmpty();
    for (QChar c : portText)
        isNumber = isNumber && c.isDigit() && c.unicode() < 128;
    const int port = isNumber && portText.size() <= 5 ? portText.toInt() : -1;
    if (port < 0 || port > 65535) {
        s->RecordError(FtpStatus::error(FtpCode::InvalidParameter,
                                        QStringLiteral("the port \"%1\" is not a whole number from 0 to 65535")
                                            .arg(sPort)),
                       QStringLiteral("InternetConnect"));
        return false;
    }
    // SFTP without a port goes where ssh's configuration says for the name (a Host alias), else 22.
    const bool sshDecides = port == 0 && s->protocol == RemoteProtocol::Sftp;
    quint16 usedPort = port == 0 ? (sshDecides ? 0 : defaultPort(s->protocol)) : quint16(port);
    const RemoteStatus opened =
        s->client->open(sServer.trimmed(), usedPort, sUser, sPassword, s->connectionFlags & kFlagPassive);
    if (sshDecides)
        usedPort = s->client->serverPort() != 0 ? s->client->serverPort() : defaultPort(s->protocol);
    if (!s->result(opened, "InternetConnect"))
        return false;
    s->host = sServer.trimmed();
    s->port = usedPort;
    s->user = sUser;
    s->password = sPassword;
    s->wantConnected = true;
    return true;
}

void cFTP::CancelTransfer() { d->cancelRequested = true; }

cFTP::Login cFTP::LastLogin() const
{
    if (!d->wantConnected)
        return {};
    Login login{d->host, QString::number(d->port), d->user, d->password, {}, {}, {}, {}, {}, false};
    if (Protocol() == RemoteProtocol::Sftp) {
        login.keyFile = d->client->loginKeyFile();
        login.keyPassphrase = d->client->loginKeyPassphrase();
        login.sshHostKey = d->client->hostKeyBlob();
        login.sshControlPath = d->client->controlPath();
        login.sshAskedUser = d->client->loginAskedUser();
    } else if (UsesTls()) {
        login.tlsCertificate = PeerCertificate().sha256;
    }
    return login;
}

ConnectRequest cFTP::LastRequest() const
{
    const Login login = LastLogin();
    ConnectRequest request;
    if (login.host.isEmpty())
        return request;
    request.protocol = d->protocol;
    request.host = login.host;
    request.port = login.port;
    request.user = login.user;
    request.password = login.password;
    request.tls = d->options.tlsMode;
    request.charset = d->options.nameCharset;
    request.timeOffsetMinutes = d->serverTimeOffsetMinutes;
    request.active = !(d->connectionFlags & kFlagPassive);
    request.binary = d->transferType == kTransferTypeBinary;
    request.proxy = d->siteProxy;
    request.limits = d->options.siteLimits;
    request.keyFile = login.keyFile;
    request.keyPassphrase = login.keyPassphrase;
    request.sessionHostKey = login.sshHostKey;
    request.sshControlPath = login.sshControlPath;
    return request;
}

void cFTP::CloseConnection()
{
    d->wantConnected = false;
    d->password.clear();
    d->client->close();
}

void cFTP::setKeepAliveSeconds(int seconds)
{
    if (seconds <= 0) {
        d->keepAlive.reset();
        return;
    }
    if (!d->keepAlive) {
        d->keepAlive = std::make_unique<QTimer>();
        const std::weak_ptr<Impl> weak = d;
        QObject::connect(d->keepAlive.get(), &QTimer::timeout, [weak] {
            const std::shared_ptr<Impl> s = weak.lock();
            // Only an idle connection: a running command or transfer keeps it alive by itself.
            if (s && s->client->hasConnection() && !s->client->busy() && !s->client->transferOpen() &&
                !g_blockTransferRunning)
                s->client->keepAlive();
        });
    }
    d->keepAlive->start(seconds * 1000);
}

void cFTP::SetModeActive()
{
    d->connectionFlags = 0;
    Yield::now();
    Yield::now();
}

void cFTP::SetModePassive()
{
    d->connectionFlags = kFlagPassive;
    Yield::now();
    Yield::now();
}

void cFTP::SetTransferASCII()
{
    d->transferType = kTransferTypeAscii;
    Yield::now();
    Yield::now();
}

void cFTP::SetTransferBinary()
{
    d->transferType = kTransferTypeBinary;
    Yield::now();
    Yield::now();
}

// ---- directories and files ----

QString cFTP::GetFTPDirectory()
{
    const std::shared_ptr<Impl> s = d;
    QString dir;
    if (!s->result(s->run([&] { return s->client->currentDirectory(dir); }), "FtpGetCurrentDirectory"))
        return QString();
    return dir;
}

bool cFTP::SetFTPDirectory(const QString& sDir)
{
    const std::shared_ptr<Impl> s = d;
    return s->result(s->run([&] { return s->client->changeDirectory(sDir); }), "FtpSetCurrentDirectory");
}

bool cFTP::CreateFTPDirectory(const QString& sDirectory)
{
    const std::shared_ptr<Impl> s = d;
    return s->result(s->run([&] { return s->client->makeDirectory(sDirectory); }), "CreateFTPDirectory");
}

bool cFTP::RemoveFTPDirectory(const QString& sDirectory)
{
    const std::shared_ptr<Impl> s = d;
    return s->result(s->run([&] { return s->client->removeDirectory(sDirectory); }), "RemoveFTPDirectory");
}

bool cFTP::DeleteFTPFile(const QString& sRemote)
{
    const std::shared_ptr<Impl> s = d;
    return s->result(s->run([&] { return s->client->deleteFile(sRemote); }), "DeleteFTPFile");
}

bool cFTP::SetFTPPermissions(const QString& sRemote, quint32 mode)
{
    const std::shared_ptr<Impl> s = d;
    bool offered = true;
    const FtpStatus st = s->run([&] { return s->client->setPermissions(sRemote, mode, offered); });
    if (st.ok() && !offered) {
        s->lastError = QStringLiteral("This server does not offer a way to change permissions.");
        return false;
    }
    if (!st.ok() && !offered && st.code == FtpCode::ExtendedError) {
        s->lastError = QStringLiteral("This server does not offer a way to change permissions: ") +
                       (st.reply.isEmpty() ? s->client->lastResponse() : st.reply);
        return false;
    }
    return s->result(st, "SetFTPPermissions");
}

bool cFTP::RenameFTPFile(const QString& sExisting, const QString& sNewName)
{
    const std::shared_ptr<Impl> s = d;
    return s->result(s->run([&] { return s->client->rename(sExisting, sNewName); }), "RenameFTPFile");
}

qint64 cFTP::GetFTPFileSize(const QString& sFile)
{
    const std::shared_ptr<Impl> s = d;
    FtpEntry entry;
    const FtpStatus st = s->run([&] { return s->client->findFile(sFile, entry); });
    if (st.code == FtpCode::NoMoreFiles)
        return -1;
    if (!s->result(st, "FtpFindFirstFile"))
        return -2;
    return entry.size;
}

qint64 cFTP::GetExactFileSize(const QString& sFile)
{
    const std::shared_ptr<Impl> s = d;
    qint64 size = -1;
    bool offered = false;
    const FtpStatus st = s->run([&] { return s->client->exactSize(sFile, size, offered); });
    if (st.code == FtpCode::NoMoreFiles)
        return -1;
    if (!s->result(st, "FtpGetFileSize"))
        return -2;
    return offered ? size : -3;
}

QDateTime cFTP::GetFileModificationTime(const QString& sFile)
{
    const std::shared_ptr<Impl> s = d;
    QDateTime utc;
    bool offered = false;
    const FtpStatus st = s->run([&] { return s->client->modificationTime(sFile, utc, offered); });
    return st.ok() && offered ? utc : QDateTime();
}

// ---- listings ----

namespace {

// A long name shows its start: enough to find it, never a flood in the line.
constexpr int kShownNameCharacters = 40;

QString Cut(const QString& text, int characters)
{
    qsizetype end = 0;
    for (int n = 0; n < characters && end < text.size(); ++n)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    return end < text.size() ? text.left(end) + QStringLiteral("…") : text;
}

// "2 entries of the listing were left out: names that are not plain names ("../x", "a/b")."
QString ListingNoticeText(const ListingOmissions& left)
{
    if (left.count() == 0)
        return QString();
    QStringList why;
    const auto add = [&why](const ListingOmissions::Reason& reason, const QString& one, const QString& many) {
        if (reason.count == 0)
            return;
        QStringList names;
        for (const QByteArray& name : reason.examples)
            names << QLatin1Char('"') + OutsideText::shown(Cut(decodeServerText(name), kShownNameCharacters)) +
                         QLatin1Char('"');
        why << (reason.count == 1 ? one : many) + QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    };
    add(left.pathNames, QStringLiteral("a name that is not a plain name"),
        QStringLiteral("names that are not plain names"));
    const QString longer = QStringLiteral(" longer than %1 bytes").arg(FtpListingParser::kMaxNameBytes);
    add(left.longNames, QStringLiteral("a name") + longer, QStringLiteral("names") + longer);
    add(left.unreadLines, QStringLiteral("a line no listing form reads"), QStringLiteral("lines no listing form reads"));
    const QString count = left.count() == 1
                              ? QStringLiteral("1 entry of the listing was left out")
                              : QStringLiteral("%1 entries of the listing were left out").arg(left.count());
    return count + QStringLiteral(": ") + why.join(QStringLiteral("; ")) + QLatin1Char('.');
}

} // namespace

std::shared_ptr<cDirList> cFTP::Directory()
{
    if (!d->directory)
        d->directory = std::make_shared<cDirList>();
    return d->directory;
}

std::shared_ptr<cDirList> cFTP::GetDirectoryListing(const QString& sFilter)
{
    const std::shared_ptr<Impl> s = d;
    s->directory.reset();
    s->listingFailed = false;
    s->listingNotice.clear();
    s->listingRefused = 0;
    Yield::now();
    std::vector<FtpEntry> entries;
    const FtpStatus st = s->run([&] { return s->client->list(sFilter, entries); });
    const ListingOmissions omitted = s->client->listingOmissions();
    s->listingNotice = ListingNoticeText(omitted);
    s->listingRefused = omitted.count();
    Yield::now();
    if (entries.empty()) {
        if (!st.ok() && st.code != FtpCode::NoMoreFiles) {
            s->RecordError(st, QStringLiteral("FtpFindFirstFile"));
            s->listingFailed = true;
        }
        return nullptr;
    }
    auto list = std::make_shared<cDirList>();
    list->reserve(int(entries.size()));
    s->directory = list;
    LocalDateConverter toLocalDate;
    bool first = true;
    for (const FtpEntry& entry : entries) {
        if (!first)
            Yield::slice();
        first = false;
        const QDateTime modified = ListedTimeUtc(entry, s->serverTimeOffsetMinutes);
        const double written = modified.isValid() ? toLocalDate(DateTimeToFileTime(modified)) : 0;
        list->Add(entry.attributes(), written, written, written, entry.size, entry.name, !entry.sizeExact(),
                  entry.permissions, entry.timePrecision);
        Yield::slice();
    }
    if (!st.ok()) {
        s->RecordError(st, QStringLiteral("InternetFindNextFile"));
        s->listingFailed = true;
        return nullptr;
    }
    return list;
}

// ---- transfers ----

FtpStatus cFTP::Impl::verifyTransfer(const QString& sRemote, const QString& sLocal, const QString& hashHow,
                                     const QByteArray& localHex)
{
    const qint64 localSize = QFileInfo(sLocal).size();
    qint64 remoteSize = -1;
    bool offered = false;
    FtpStatus st = client->exactSize(sRemote, remoteSize, offered);
    if (st.code == FtpCode::NoMoreFiles)
        return FtpStatus::error(FtpCode::TransferNotCompleted,
                                QStringLiteral("after the transfer the server reports no file \"%1\"; the local "
                                               "file has %2 bytes")
                                    .arg(sRemote)
                                    .arg(localSize));
    if (!st.ok())
        return st;
    if (offered && remoteSize != localSize)
        return FtpStatus::error(FtpCode::TransferNotCompleted,
                                QStringLiteral("the server reports %1 bytes for \"%2\", the local file has %3 bytes")
                                    .arg(remoteSize)
                                    .arg(sRemote)
                                    .arg(localSize));
    // What cannot be compared is no failure: the bytes that came and the
    // listing decide then, and the note says what was left unchecked.
    if (!offered)
        noteUnverified(QStringLiteral("the size of \"%1\" was not compared: the server does not tell it (the local "
                                      "file has %2 bytes)")
                           .arg(sRemote)
                           .arg(localSize));
    if (verify != Verify::Checksum)
        return FtpStatus::success();
    const QString unchecked = QStringLiteral("the checksum of \"%1\" was not compared: ").arg(sRemote);
    if (hashHow.isEmpty()) {
        noteUnverified(unchecked + QStringLiteral("the server offers no checksum command"));
        return FtpStatus::success();
    }
    if (localHex.isEmpty()) {
        noteUnverified(unchecked + QStringLiteral("the local file could not be read for it"));
        return FtpStatus::success();
    }
    QByteArray remoteHex;
    st = client->remoteHash(sRemote, hashHow, remoteHex, offered);
    if (!st.ok())
        return st;
    if (!offered) {
        const QString reply = client->lastResponse().section(QLatin1Char('\r'), 0, 0).trimmed();
        noteUnverified(unchecked + QStringLiteral("the server did not tell it") +
                       (reply.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reply)));
    }
    if (offered && remoteHex != localHex)
        return FtpStatus::error(FtpCode::TransferNotCompleted,
                                QStringLiteral("the checksums differ (%1): the server has %2, the local file %3")
                                    .arg(hashHow, QString::fromLatin1(remoteHex), QString::fromLatin1(localHex)));
    return FtpStatus::success();
}

bool cFTP::Impl::download(const QString& sLocal, const QString& sRemote, qint64 expected,
                          const TransferNames& names, bool withProgress, qint64 offset, bool expectedExact,
                          qint64 maxBytes)
{
    cancelRequested = false;
    verifyNote.clear();
    tooLarge = false;
    const bool binary = !convertsLineEnds();
    // What the checksum covers: the part already here, then every byte that arrives.
    const QString hashHow = binary && verify == Verify::Checksum ? client->hashCommands().value(0) : QString();
    std::unique_ptr<QCryptographicHash> hash = startHash(hashHow, sLocal, offset);
    // At Size, the server's word on the length comes from a SIZE sent with the
    // data connection's set-up (no round trip of its own). A listing's size is
    // older than the transfer and does not count; a checksum asks after anyway.
    client->setSizeWithDownload(binary && verify == Verify::Size);
    if (cancelledByOwner()) {
        RecordError(FtpStatus::error(FtpCode::Cancelled), QString::fromLatin1(names.open));
        return false;
    }
    FtpStatus st = run([&] { return client->openDownload(sRemote, layerType(), offset); });
    if (!st.ok()) {
        RecordError(st, QString::fromLatin1(names.open));
        return false;
    }
    // The local file is created (and an old one cut) only once data comes or
    // the server confirms an empty file: a refusal leaves it as it was.
    QFile local(sLocal);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (offset > 0 ? QIODevice::Append : QIODevice::Truncate) | QIODevice::Unbuffered;
    auto ensureOpen = [&] { return local.isOpen() || local.open(mode); };
    const bool ascii = !binary;
    AsciiToLocal toLocal;
    QByteArray converted;
    const qint64 fullBlocksEnd = (expected / kBlockSize) * kBlockSize;
    auto blockName = [&](qint64 reached) {
        return QString::fromLatin1(reached < fullBlocksEnd ? names.block : names.tail);
    };
    auto fail = [&](const FtpStatus& status, const QString& operation) {
        client->abortTransfer();
        local.close();
        RecordError(status, operation);
        return false;
    };
    auto localFailure = [&](const char* what, bool writing) {
        return fail(localFileError(QString::fromLatin1(what), local, writing), QString::fromLatin1(names.local));
    };

    // Not zeroed: a small file touches a page of it, not a megabyte.
    const std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    // A continued file counts from where it was: the figures start at the offset.
    qint64 received = offset;
    qint64 reported = offset;
    for (;;) {
        // Never more than one byte past the bound is asked for: that byte is the proof of a longer file.
        const qint64 room = maxBytes < 0 ? kChunkSize : std::min<qint64>(kChunkSize, maxBytes - received + 1);
        const qint64 n = client->readData(buffer.get(), std::max<qint64>(room, 1), st);
        if (n < 0)
            return fail(st, blockName(received));
        if (n == 0)
            break;
        if (maxBytes >= 0 && received + n > maxBytes) {
            tooLarge = true;
            return fail(FtpStatus::error(FtpCode::TransferNotCompleted,
                                         QStringLiteral("the file is larger than the %1 bytes it may have; the "
                                                        "server sent more, and the rest was not read")
                                             .arg(maxBytes)),
                        blockName(received));
        }
        if (!ensureOpen())
            return localFailure("cannot create", false);
        bool written;
        if (ascii) {
            toLocal.convert(buffer.get(), n, converted);
            written = writeWhole(local, converted.constData(), converted.size());
        } else {
            written = writeWhole(local, buffer.get(), n);
            if (hash)
                hash->addData(QByteArrayView(buffer.get(), n));
        }
        if (!written)
            return localFailure("cannot write", true);
        received += n;
        if (!withProgress)
            continue;
        while (received - reported >= kBlockSize) {
            reported += kBlockSize;
            progress(reported, std::max(expected, reported));
            if (!betweenBlocks(reported))
                return fail(FtpStatus::error(FtpCode::Cancelled), blockName(reported));
        }
    }
    if (ascii) {
        toLocal.finish(converted);
        if (!converted.isEmpty() && !ensureOpen())
            return localFailure("cannot create", false);
        if (!writeWhole(local, converted.constData(), converted.size()))
            return localFailure("cannot write", true);
    }
    st = client->finishTransfer();
    if (!st.ok())
        return fail(st, blockName(received));
    // An estimate from a listing ("1.3M", disk blocks) says nothing about a short file.
    if (expectedExact && received < expected) {
        return fail(FtpStatus::error(FtpCode::TransferNotCompleted,
                                     QStringLiteral("the server sent %1 of the %2 bytes expected")
                                         .arg(received)
                                         .arg(expected)),
                    blockName(received));
    }
    if (!ensureOpen())
        return localFailure("cannot create", false);
    if (!local.flush())
        return localFailure("cannot write", true);
    local.close();
    // The server stated the file's length before this download and then sent
    // exactly that: both ends agree without asking again. Anything else (a
    // length not stated, a file that changed meanwhile) is asked after.
    const qint64 announced = client->announcedSize();
    const bool agreed = verify == Verify::Size && announced >= 0 && announced == QFileInfo(sLocal).size();
    if (binary && verify != Verify::Off && !agreed) {
        st = verifyTransfer(sRemote, sLocal, hashHow, hash ? hash->result().toHex() : QByteArray());
        if (!st.ok()) {
            RecordError(st, QString::fromLatin1(names.local));
            return false;
        }
    }
    if (keepFileTimes)
        copyTimeToLocal(sLocal, sRemote);
    if (withProgress)
        progress(received, received);
    return true;
}

FtpStatus cFTP::Impl::roomFor(const QString& sRemote, qint64 bytes, bool replaces)
{
    // Asked only where failing late costs: a large file, on a server that tells.
    if (bytes < kRoomCheckFrom)
        return FtpStatus::success();
    const qsizetype slash = sRemote.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : sRemote.left(slash);
    qint64 room = 0;
    bool told = false;
    FtpStatus st = run([&] { return client->freeSpace(folder, room, told); });
    if (!st.ok() || !told || bytes <= room)
        return st;
    // The copy it replaces gives its room back.
    if (replaces) {
        qint64 old = 0;
        bool known = false;
        st = run([&] { return client->exactSize(sRemote, old, known); });
        if (st.ok() && known)
            room += old;
        else if (st.code != FtpCode::NoMoreFiles && !client->hasConnection())
            return st;
    }
    if (bytes <= room)
        return FtpStatus::success();
    return FtpStatus::refused(QStringLiteral("Not enough room on the server for %1: %L2 bytes free, %L3 needed\r\n")
                                  .arg(sRemote)
                                  .arg(room)
                                  .arg(bytes));
}

bool cFTP::Impl::upload(const QString& sLocal, const QString& sRemote, const TransferNames& names,
                        bool withProgress, qint64 offset, bool append)
{
    cancelRequested = false;
    verifyNote.clear();
    // The local file is opened first: a file we cannot read must not cost
    // the server its copy (STOR replaces it at once).
    QFile local(sLocal);
    if (!local.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || (offset > 0 && !local.seek(offset))) {
        RecordError(localFileError(QStringLiteral("cannot read"), local), QString::fromLatin1(names.local));
        return false;
    }
    const qint64 size = local.size();
    const bool binary = !convertsLineEnds();
    const QString hashHow = binary && verify == Verify::Checksum ? client->hashCommands().value(0) : QString();
    std::unique_ptr<QCryptographicHash> hash = startHash(hashHow, sLocal, offset);
    if (cancelledByOwner()) {
        RecordError(FtpStatus::error(FtpCode::Cancelled), QString::fromLatin1(names.open));
        return false;
    }
    FtpStatus st = roomFor(sRemote, size - offset, offset == 0 && !append);
    if (!st.ok()) {
        RecordError(st, QString::fromLatin1(names.open));
        return false;
    }
    st = run([&] {
        return append ? client->openAppend(sRemote, layerType()) : client->openUpload(sRemote, layerType(), offset);
    });
    if (!st.ok()) {
        RecordError(st, QString::fromLatin1(names.open));
        return false;
    }
    const bool ascii = !binary;
    LocalToAscii toWire;
    QByteArray converted;
    const qint64 fullBlocksEnd = (size / kBlockSize) * kBlockSize;
    auto blockName = [&](qint64 reached) {
        return QString::fromLatin1(reached < fullBlocksEnd ? names.block : names.tail);
    };
    auto fail = [&](const FtpStatus& status, const QString& operation) {
        client->abortTransfer();
        RecordError(status, operation);
        return false;
    };

    // Not zeroed: a small file touches a page of it, not a megabyte. Over
    // SFTP a piece is what the library keeps in flight: a megabyte.
    const qint64 chunk = protocol == RemoteProtocol::Sftp ? kChunkSize : kUploadChunk;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    qint64 sent = offset;
    qint64 reported = offset;
    for (;;) {
        const qint64 n = local.read(buffer.get(), chunk);
        if (n < 0)
            return fail(localFileError(QStringLiteral("cannot read"), local), QString::fromLatin1(names.local));
        if (n == 0)
            break;
        if (ascii) {
            toWire.convert(buffer.get(), n, converted);
            st = client->writeData(converted.constData(), converted.size());
        } else {
            if (hash)
                hash->addData(QByteArrayView(buffer.get(), n));
            st = client->writeData(buffer.get(), n);
        }
        if (!st.ok())
            return fail(st, blockName(sent));
        sent += n;
        if (!withProgress)
            continue;
        while (sent - reported >= kBlockSize) {
            if (!betweenBlocks(reported))
                return fail(FtpStatus::error(FtpCode::Cancelled), blockName(reported));
            reported += kBlockSize;
            progress(reported, std::max(size, reported));
        }
    }
    local.close();
    st = client->finishTransfer();
    if (!st.ok())
        return fail(st, blockName(sent));
    if (binary && verify != Verify::Off) {
        st = verifyTransfer(sRemote, sLocal, hashHow, hash ? hash->result().toHex() : QByteArray());
        if (!st.ok()) {
            RecordError(st, QString::fromLatin1(names.local));
            return false;
        }
    }
    if (keepFileTimes)
        copyTimeToRemote(sLocal, sRemote);
    if (withProgress)
        progress(sent, sent);
    return true;
}

bool cFTP::FTPDownloadFile(const QString& sLocal, const QString& sRemote)
{
    return d->blockDownload(sLocal, sRemote, false);
}

bool cFTP::FTPDownloadFile(const QString& sLocal, const QString& sRemote, qint64 maxBytes)
{
    return d->blockDownload(sLocal, sRemote, false, std::max<qint64>(maxBytes, 0));
}

bool cFTP::LastDownloadTooLarge() const { return d->tooLarge; }

bool cFTP::Impl::blockDownload(const QString& sLocal, const QString& sRemote, bool resume, qint64 maxBytes)
{
    resumeFellBack = false;
    tooLarge = false;
    fallBackReason = ResumeFallBack::None;
    startOffset = 0;
    // A second transfer is refused before it says or asks anything.
    if (g_blockTransferRunning) {
        RecordError(FtpStatus::error(FtpCode::TransferInProgress, QStringLiteral("another file transfer is running")),
                    QStringLiteral("FTPDownloadFile"));
        return false;
    }
    const std::shared_ptr<Impl> self = shared_from_this();
    state(FTP_TRANSFER_STARTING);
    Yield::now();
    if (sRemote.isEmpty() || sLocal.isEmpty())
        return false;
    qint64 expected = expectedSize ? expectedSize() : -1;
    if (expected < 0)
        return false;
    bool exact = !expectedSizeExact || expectedSizeExact();
    if (maxBytes >= 0 && exact && expected > maxBytes) {
        // Said before a byte moves; a server that lists less and sends more meets the bound while reading.
        tooLarge = true;
        RecordError(FtpStatus::error(FtpCode::TransferNotCompleted,
                                     QStringLiteral("the server lists %1 bytes; the file may have at most %2")
                                         .arg(expected)
                                         .arg(maxBytes)),
                    QString::fromLatin1(kBlockDownload.open));
        return false;
    }
    qint64 offset = resume && QFileInfo(sLocal).isFile() ? QFileInfo(sLocal).size() : 0;
    auto fallBack = [&](ResumeFallBack why) {
        resumeFellBack = true;
        fallBackReason = why;
        offset = 0;
    };
    // Line ends change sizes in ASCII mode, and a local file longer than the
    // remote one is not a start of it: both move whole.
    if (offset > 0 && !client->canResume())
        fallBack(ResumeFallBack::ServerCannot);
    else if (offset > 0 && convertsLineEnds())
        fallBack(ResumeFallBack::NotBinary);
    if (offset > 0 && !exact) {
        // Compared with an estimate the offset means nothing: ask the server.
        qint64 size = -1;
        bool offered = false;
        const FtpStatus st = run([&] { return client->exactSize(sRemote, size, offered); });
        if (st.ok() && offered) {
            expected = size;
            exact = true;
        } else {
            fallBack(ResumeFallBack::SizeUnknown);
        }
    }
    if (offset > 0 && offset > expected)
        fallBack(ResumeFallBack::TargetLonger);
    startOffset = offset;
    BlockTransferSlot slot;
    if (!download(sLocal, sRemote, expected, kBlockDownload, true, offset, exact, maxBytes))
        return false;
    state(FTP_TRANSFER_COMLETED);
    return true;
}

bool cFTP::FTPUploadFile(QString& sLocal, QString& sRemote)
{
    return d->blockUpload(sLocal, sRemote, false);
}

bool cFTP::Impl::blockUpload(QString& sLocal, QString& sRemote, bool resume)
{
    const std::shared_ptr<Impl> self = shared_from_this();
    resumeFellBack = false;
    fallBackReason = ResumeFallBack::None;
    startOffset = 0;
    sLocal = sLocal.trimmed();
    sRemote = sRemote.trimmed();
    if (sLocal.isEmpty() || sRemote.isEmpty())
        return false;
    if (g_blockTransferRunning) {
        RecordError(FtpStatus::error(FtpCode::TransferInProgress, QStringLiteral("another file transfer is running")),
                    QStringLiteral("FTPUploadFile"));
        return false;
    }
    qint64 offset = 0;
    if (resume) {
        // The offset is the remote file's exact length: SIZE or MLST where the
        // server offers them, else the size a listing gives for exactly this
        // name; anything less certain sends the whole file.
        qint64 size = -1;
        bool offered = false;
        FtpStatus st = run([&] { return client->exactSize(sRemote, size, offered); });
        if (st.ok() && offered) {
            offset = size;
        } else if (st.ok() || st.code == FtpCode::NoMoreFiles) {
            FtpEntry remote;
            st = run([&] { return client->findFile(sRemote, remote); });
            if (st.ok() && !remote.isDirectory && remote.sizeExact())
                offset = remote.size;
            else if (st.ok() && !remote.isDirectory) {
                resumeFellBack = true;
                fallBackReason = ResumeFallBack::SizeUnknown;
            }
        }
        if (offset > 0 && convertsLineEnds()) {
            resumeFellBack = true;
            fallBackReason = ResumeFallBack::NotBinary;
            offset = 0;
        } else if (offset > QFileInfo(sLocal).size()) {
            resumeFellBack = true;
            fallBackReason = ResumeFallBack::TargetLonger;
            offset = 0;
        }
    }
    startOffset = offset;
    BlockTransferSlot slot;
    // REST then STOR where the server offers it; otherwise APPE adds to the end.
    return upload(sLocal, sRemote, kBlockUpload, true, offset, offset > 0 && !client->canResume());
}

bool cFTP::ResumeFellBack() const { return d->resumeFellBack; }

bool cFTP::FTPResumeDownloadFile(const QString& sLocal, const QString& sRemote)
{
    return d->blockDownload(sLocal, sRemote, true);
}

bool cFTP::FTPResumeUploadFile(QString& sLocal, QString& sRemote)
{
    return d->blockUpload(sLocal, sRemote, true);
}

bool cFTP::SimpleFTPGetFile(const QString& sLocal, const QString& sRemote)
{
    const std::shared_ptr<Impl> s = d;
    return s->download(sLocal, sRemote, 0, kSimpleDownload, false, 0, false);
}

bool cFTP::SimpleFTPPutFile(const QString& sLocal, const QString& sRemote)
{
    const std::shared_ptr<Impl> s = d;
    return s->upload(sLocal, sRemote, kSimpleUpload, false);
}

} // namespace velquin
