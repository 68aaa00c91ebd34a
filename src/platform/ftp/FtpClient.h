#pragma once

#include "platform/ftp/FtpControlChannel.h"
#include "platform/ftp/FtpDataChannel.h"
#include "platform/ftp/FtpEntry.h"
#include "platform/ftp/FtpError.h"
#include "platform/RateLimit.h"
#include "platform/ftp/FtpProxy.h"
#include "platform/ftp/FtpListingParser.h"
#include "platform/ftp/FtpReplyParser.h"
#include "platform/ftp/FtpTls.h"
#include "platform/ftp/FtpText.h"
#include "platform/ftp/TlsTrustStore.h"
#include "platform/remote/RemoteClient.h"
#include "platform/remote/RemoteNames.h"
#include "platform/remote/WaitLoop.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QElapsedTimer;

namespace velquin {

// Our RFC 959 client. Inside it is event driven (socket signals); every public
// operation is synchronous to its caller: it runs the event loop until its
// reply arrives, the connection closes, or a timeout passes, so the window
// keeps repainting meanwhile. A call that comes in while another operation
// waits is refused with TransferInProgress; close() may come at any time and
// ends the waiting operation with Cancelled. The object must outlive a call
// that waits (the session keeps it alive for that).
//
// The operations live in one file per family: logon and features
// (FtpClientLogon.cpp), directory commands (FtpClientDirectories.cpp),
// listing and lookup (FtpClientListing.cpp), transfers (FtpClientTransfers.cpp).
class FtpClient final : public QObject, public RemoteClient {
    Q_OBJECT
public:
    using CertificateInfo = TlsCertificateInfo;
    using CertificateAnswer = TlsCertificateAnswer;

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    void setConnectTimeoutMs(int ms) override { m_connectTimeoutMs = ms; }
    void setIdleTimeoutMs(int ms) override { m_idleTimeoutMs = ms; }
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    // Plain data connections move bytes through the descriptor directly; off
    // means through a socket object (always so for an encrypted stream).
    void setDirectDataPath(bool direct) { m_directData = direct; }
    // The timeouts, the listing options and TLS's; the rest is SFTP's.
    void applyOptions(const RemoteOptions& options) override;
    // Bytes move unchanged only in binary type: ASCII's line ends are the caller's to convert.
    bool transfersBytesAsIs() const override { return false; }
    // The proxy for the connections of the next open(): the control
    // connection and every data connection go through it, passively.
    void setProxy(const ProxyChoice& choice) { m_proxyChoice = choice; }
    bool proxied() const { return m_proxy.type() != QNetworkProxy::NoProxy; }

    // Read at the next open().
    void setTlsMode(TlsMode mode) { m_tlsMode = mode; }
    TlsMode tlsMode() const { return m_tlsMode; }
    void setCertificateQuery(TlsCertificateQuery query) { m_certificateQuery = std::move(query); }
    void setDowngradeQuery(TlsDowngradeQuery query) { m_downgradeQuery = std::move(query); }
    // Without one, a server without TLS gets the login in clear (anonymous update checks).
    void setPlainQuery(TlsPlainQuery query) { m_plainQuery = std::move(query); }
    void setTrustStore(std::shared_ptr<TlsTrustStore> store) { m_trustStore = std::move(store); }
    // The control connection (and so every data connection) is encrypted.
    bool isEncrypted() const override { return m_session.tls; }
    // What the encrypted control connection's certificate says (problems
    // left empty); an empty sha256 when the connection is not encrypted.
    TlsCertificateInfo peerCertificate() const override;

    // Connects, reads the greeting, logs in and reads the features. An open connection is closed first.
    FtpStatus open(const QString& host, quint16 port, const QString& user, const QString& password,
                   bool passive) override;
    // Sends QUIT (without waiting for its reply) and drops the connection.
    void close() override;
    // Logged in, and the control connection is still there and makes sense.
    bool hasConnection() const override;
    bool busy() const override { return m_wait.busy(); }
    // Logged in until the server itself closed the connection.
    bool closedByServer() const override { return m_session.loggedIn && m_control.closedByServer(); }

    // The server's last reply, as sent, each line ended by CR LF.
    QString lastResponse() const override { return m_control.lastResponse(); }
    // Commands and replies of this connection; the password never appears.
    QStringList trace() const override { return m_control.trace(); }
    // A line of our own in the trace: something that went wrong without failing anything.
    void addNote(const QString& line) override { m_control.addTrace(QStringLiteral("! ") + line); }
    void setTraceListener(TraceListener listener) { m_control.setTraceListener(std::move(listener)); }
    bool hasMlsd() const { return m_session.hasMlst; }
    // Still in the folder the login put us in (no folder change since).
    bool atLoginFolder() const override { return m_session.atLoginFolder; }

    FtpStatus currentDirectory(QString& dir) override;
    FtpStatus changeDirectory(const QString& dir) override;
    FtpStatus makeDirectory(const QString& dir) override;
    FtpStatus removeDirectory(const QString& dir) override;
    FtpStatus deleteFile(const QString& name) override;
    FtpStatus rename(const QString& from, const QString& to) override;

    // Lists the current directory. pattern "*.*" (or empty) means every
    // entry; other patterns filter by wildcard on our side. On failure
    // entries keeps what arrived before it. Every name listed goes back to
    // the server as the bytes it came as, when used in this folder.
    FtpStatus list(const QString& pattern, std::vector<FtpEntry>& entries) override;
    // The lines of the last list() whose names were refused.
    ListingOmissions listingOmissions() const override { return m_listingOmissions; }
    // Looks up one name; NoMoreFiles when the server lists no such entry.
    // Only an entry whose name matches byte for byte counts.
    FtpStatus findFile(const QString& name, FtpEntry& entry) override;
    // The exact size of a remote file: SIZE in binary type, else MLST's size
    // fact. NoMoreFiles when the server says there is no such file; offered
    // is false when the server has no way to tell.
    FtpStatus exactSize(const QString& name, qint64& size, bool& offered) override;
    // The hash commands the server offers, strongest first, as
    // "HASH SHA-256", "XSHA256", "XMD5" ...; empty when none.
    QStringList hashCommands() const override { return m_session.hashCommands; }
    // Asks the server for a file's checksum with one of hashCommands();
    // hex is lower case. offered is false when the server declined to tell.
    FtpStatus remoteHash(const QString& name, const QString& how, QByteArray& hex, bool& offered) override;

    // Asks LIST for hidden files too (LIST -a); read at every listing. A
    // server that refuses -a is listed without it from then on.
    void setListHidden(bool all) override { m_listHidden = all; }
    // LIST rather than MLSD: some servers' MLSD follows links and lists them as what they lead to.
    void setListLinksAsLinks(bool on) override { m_linksAsLinks = on; }
    // A remote file's modification time, UTC: MLST's modify fact where the
    // server offers MLST, else MDTM. offered is false when it cannot tell.
    FtpStatus modificationTime(const QString& name, QDateTime& utc, bool& offered) override;
    // Sets a remote file's modification time with MFMT where FEAT lists it;
    // offered is false (and nothing is sent) otherwise.
    FtpStatus setModificationTime(const QString& name, const QDateTime& utc, bool& offered) override;
    // SITE CHMOD; offered false when the server does not know the command (500, 502, 504).
    FtpStatus setPermissions(const QString& name, quint32 mode, bool& offered) override;
    bool canSetModificationTime() const override { return m_session.hasMfmt; }
    // "YYYYMMDDHHMMSS[.sss]" as MDTM and MLSD send it, UTC; invalid otherwise.
    static QDateTime parseFtpTime(const QString& text);

    // Block transfers: open, then read or write until done, then finish.
    // A successful open means the server has accepted the transfer.
    // offset > 0 starts at that byte (REST); the server must offer REST STREAM.
    FtpStatus openDownload(const QString& remote, TransferType type, qint64 offset = 0) override;
    FtpStatus openUpload(const QString& remote, TransferType type, qint64 offset = 0) override;
    // Adds to the end of the remote file (APPE).
    FtpStatus openAppend(const QString& remote, TransferType type) override;
    // With this on, a binary download asks SIZE in the same write as its data
    // connection's set-up, so the server's word on the file's length costs no
    // round trip of its own; announcedSize() gives it (-1 when not told).
    void setSizeWithDownload(bool on) override { m_sizeWithDownload = on; }
    qint64 announcedSize() const override { return m_announcedSize; }
    bool canResume() const override { return m_session.hasRestStream; }
    // Keeps an idle connection alive: sends NOOP and returns at once. Its
    // reply is read before the next command goes out, so a command the user
    // gives meanwhile waits for it instead of being refused.
    void keepAlive() override;
    // The current folder as the server spells it, when known.
    QByteArray folderPath() const override;
    FtpStatus changeToFolderPath(const QByteArray& rawPath) override;
    // Waits for data; returns the bytes read, 0 at the orderly end of the data, -1 on failure.
    qint64 readData(char* buffer, qint64 maxSize, FtpStatus& status) override;
    FtpStatus writeData(const char* data, qint64 size) override;
    // Ends the data connection and waits for the server's confirmation.
    FtpStatus finishTransfer() override;
    // Drops the data connection of an unfinished transfer and reads the server's answer to it.
    void abortTransfer() override;
    bool transferOpen() const override { return m_transfer.active; }

    // Longest listing line read; a longer one is skipped.
    static constexpr qsizetype kMaxListingLine = 64 * 1024;

private:
    // How an argument names something on the server: an existing entry (sent
    // back as the bytes it was listed or reported with) or a new name (UTF-8).
    enum class NameUse { Existing, New };

    // Everything one logged-in connection knows; reset in one assignment.
    struct Session {
        bool loggedIn = false;
        bool tls = false;
        bool protectedData = false;   // PROT P: data connections are encrypted too
        QString host;
        quint16 port = 0;
        bool passive = false;
        bool hasMlst = false;
        bool hasUtf8 = false;
        bool hasRestStream = false;
        bool atLoginFolder = true;
        bool noSize = false;          // SIZE answered "not implemented"
        bool statesLength = false;    // a download's preliminary reply gave the file's length
        bool markerLeft = false;      // a REST the server took that no confirmed transfer has used
        bool noMdtm = false;          // MDTM answered "not implemented"
        bool hasMfmt = false;
        // From SYST: the listings to expect where lines alone do not say.
        FtpListingParser::Family listingFamily = FtpListingParser::Family::Any;
        QStringList hashCommands;     // from FEAT: "HASH SHA-256", "XSHA256" ...
        bool noopPending = false;     // a keep-alive NOOP awaits its reply
        bool noEpsv = false;
        bool noEprt = false;
        int currentType = 0;          // 'A', 'I', or 0 when not yet sent
        QByteArray controlDigest;     // SHA-256 of the certificate the control connection showed
        QByteArray folder;            // the current folder's path as the server spells it; empty when unknown
        quint64 unknownFolders = 0;   // numbers folders whose path we have not been told
        // Names of folders listed on this connection that are not valid UTF-8:
        // folder -> shown name -> bytes. Paths reported by PWD likewise.
        RawNames rawNames;
    };

    struct Transfer {
        bool active = false;
        bool upload = false;
        bool finalSeen = false;
        FtpReply finalReply;
        // The program's limit a file transfer draws on, and the site's own
        // (null: none); listings are not limited.
        TokenBucket* limit = nullptr;
        TokenBucket* siteLimit = nullptr;
    };

    using Wait = WaitLoop::Result;
    using BusyScope = WaitLoop::BusyScope;

    // FtpClient.cpp: waiting, commands and replies, names.
    FtpStatus checkReady();
    FtpStatus encodeArgument(const QString& arg, NameUse use, QByteArray& out) const;
    FtpStatus readReply(FtpReply& reply, int timeoutMs);
    // Reads the reply to a keep-alive NOOP still on its way.
    FtpStatus settleKeepAlive();
    FtpStatus command(const QByteArray& verb, const QString& arg, NameUse use, FtpReply& reply);
    FtpStatus sendRaw(const QByteArray& verb, const QByteArray& arg, FtpReply& reply);
    FtpStatus simpleCommand(const QByteArray& verb, const QString& arg, NameUse use);
    FtpStatus statusFromWait(Wait wait);
    FtpStatus connectionLost() const;
    Wait waitFor(const std::function<bool()>& done, int timeoutMs) { return m_wait.waitFor(done, timeoutMs); }
    void wake() { m_wait.wake(); }
    void enterFolder(const QByteArray& rawArg);
    void learnFolder(const QByteArray& rawPath);

    // FtpClientLogon.cpp
    FtpStatus negotiateTls(const QString& host, quint16 port);
    // The TLS handshake on the control connection, with the user's trust rules.
    FtpStatus handshake(const QString& host, quint16 port);
    FtpStatus protectData();
    FtpStatus login(const QString& user, const QString& password);
    FtpStatus readFeatures();

    // FtpClientTransfers.cpp
    FtpStatus setType(TransferType type);
    FtpStatus prepareDataConnection();
    // Bytes the limit lets move now (up to want), pausing while it lets none; 0 when cancelled.
    qint64 limitedBlock(qint64 want);
    qint64 readGranted(char* buffer, qint64 maxSize, FtpStatus& status);
    FtpStatus writeGranted(const char* bytes, qint64 size);
    FtpStatus startTransfer(const QByteArray& verb, const QByteArray& rawArg, bool upload, qint64 offset = 0);
    // The length a preliminary reply states for the file ("... (1234 bytes)."); -1 when none.
    static qint64 statedLength(const FtpReply& reply);
    // Passive: waits until the data connection is up or refused, before the
    // transfer command makes the server wait for it.
    FtpStatus waitForPassiveConnect();
    FtpStatus openTransfer(const QByteArray& verb, const QString& remote, NameUse use, TransferType type, bool upload,
                           qint64 offset);
    FtpStatus waitForDataConnection();
    FtpStatus waitForFinalReply();
    FtpStatus waitForDataEnd();
    FtpStatus waitForDataSent();
    // Waits for the next event of the connections, or fails when idle has run past the idle timeout.
    FtpStatus awaitActivity(const QElapsedTimer& idle);
    FtpStatus refusedDuringTransfer();
    bool takeTransferReplies();
    void dropTransfer();
    // Sends REST 0 where a marker was taken and no transfer used it: a
    // server that keeps it would start the next transfer there.
    FtpStatus clearMarker();

    // FtpClientListing.cpp: reads a listing's data connection to its end, a
    // line at a time, then takes the server's confirmation.
    FtpStatus readListingLines(const std::function<void(QByteArrayView)>& onLine);
    // Starts MLSD or LIST; LIST with -a when hidden files are wanted.
    FtpStatus startList(const QByteArray& verb, const QByteArray& rawArg);
    QString serverKey() const;

    FtpControlChannel m_control;
    FtpDataChannel m_data;
    Session m_session;
    Transfer m_transfer;
    WaitLoop m_wait;   // close() cancels it: what waits must give up
    bool m_directData = true;
    ProxyChoice m_proxyChoice;
    SiteLimits m_siteLimits;
    QNetworkProxy m_proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    bool m_listHidden = false;
    bool m_linksAsLinks = false;
    ListingOmissions m_listingOmissions;
    bool m_sizeWithDownload = false;
    // A command that goes out in one write with the next one, its reply read first.
    QByteArray m_aheadVerb;
    QByteArray m_aheadArg;
    std::optional<FtpReply> m_aheadReply;
    qint64 m_announcedSize = -1;   // SIZE's answer given with the last transfer's set-up
    QSet<QString> m_noListAll;   // host:port of servers that refused LIST -a
    TlsMode m_tlsMode = TlsMode::Off;
    NameCodec m_names; // from the options' character set
    TlsCertificateQuery m_certificateQuery;
    TlsDowngradeQuery m_downgradeQuery;
    TlsPlainQuery m_plainQuery;
    std::shared_ptr<TlsTrustStore> m_trustStore;
    int m_connectTimeoutMs = 30000;
    int m_idleTimeoutMs = 60000;
};

} // namespace velquin
