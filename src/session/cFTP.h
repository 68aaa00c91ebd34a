#pragma once

#include "platform/ftp/FtpError.h"
#include "platform/remote/RemoteClient.h"
#include "session/ConnectRequest.h"
#include "session/cDirList.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

namespace velquin {

// One FTP session: connection, transfer type and mode, directory work,
// listings and file transfers. Failures come back as a result plus the text
// in GetLastErrorMessage; nothing here is shown to the user.
class cFTP : public QObject {
    Q_OBJECT
public:
    enum State {
        FTP_CONNECTION_RESOLVING_HOST = 0,
        FTP_CONNECTION_HOST_RESOLVED = 1,
        FTP_CONNECTION_CONNECTED = 2,
        FTP_CONNECTION_AUTHENTICATION = 3,
        FTP_USER_LOGGED = 4,
        FTP_ESTABLISHING_DATA_CONNECTION = 5,
        FTP_DATA_CONNECTION_ESTABLISHED = 6,
        FTP_RETRIEVING_DIRECTORY_INFO = 7,
        FTP_DIRECTORY_INFO_COMPLETED = 8,
        FTP_TRANSFER_STARTING = 9,
        FTP_TRANSFER_COMLETED = 10,
    };
    // The text of a state code, or an empty text outside 0 to 10.
    static QString StateText(int state);

    static constexpr int kTransferTypeAscii = 1;
    static constexpr int kTransferTypeBinary = 2;
    static constexpr quint32 kFlagPassive = 0x08000000;
    static constexpr qint64 kBlockSize = 255;

    explicit cFTP(QObject* parent = nullptr);
    // May run while one of this session's own calls waits (a handler that
    // deletes it): that call then ends through its failure path.
    ~cFTP() override;

    bool OpenConnection(const QString& sServer, const QString& sPort, const QString& sUser, const QString& sPassword);
    void CloseConnection();
    void SetModeActive();
    void SetModePassive();
    void SetTransferASCII();
    void SetTransferBinary();

    QString GetFTPDirectory();
    bool SetFTPDirectory(const QString& sDir);
    bool CreateFTPDirectory(const QString& sDirectory);
    bool RemoveFTPDirectory(const QString& sDirectory);
    bool DeleteFTPFile(const QString& sRemote);
    bool RenameFTPFile(const QString& sExisting, const QString& sNewName);
    // Sets the permission bits (07777) of a remote file or folder: SITE CHMOD over FTP, setstat over SFTP.
    bool SetFTPPermissions(const QString& sRemote, quint32 mode);
    // The size of one remote file; -1 when the server lists no such name, -2 on other failures.
    qint64 GetFTPFileSize(const QString& sFile);

    std::shared_ptr<cDirList> GetDirectoryListing(const QString& sFilter);
    std::shared_ptr<cDirList> Directory();
    QString GetLastErrorMessage() const;
    // The last failure as a code and the server's reply, beside its text: what
    // callers decide on (never the text). LastReplyCode: its reply code, 0 when none.
    FtpStatus LastStatus() const;
    int LastReplyCode() const;
    // The last GetDirectoryListing failed (its text in GetLastErrorMessage); an
    // empty folder is no failure.
    bool LastListingFailed() const;
    // What the last GetDirectoryListing left out because the server's names were
    // no plain names, as one line for the message log; empty when nothing was.
    QString LastListingNotice() const;
    // How many names the last GetDirectoryListing refused (see LastListingNotice).
    int LastListingRefusedCount() const;
    // Minutes added to the times of listings that give the server's clock time
    // (LIST), for a server whose clock runs in another zone; never to MLSD,
    // MDTM or SFTP times, which are UTC.
    void SetServerTimeOffset(int minutes);
    int ServerTimeOffset() const;

    // Block transfers with a progress event per 255-byte block.
    bool FTPDownloadFile(const QString& sLocal, const QString& sRemote);
    // A download of a file that may hold at most `maxBytes` bytes: reading
    // stops at the first byte past the bound and the download fails there,
    // so a server that never stops sending costs no more than the bound.
    bool FTPDownloadFile(const QString& sLocal, const QString& sRemote, qint64 maxBytes);
    // The last download failed because the server sent more than its bound.
    bool LastDownloadTooLarge() const;
    bool FTPUploadFile(QString& sLocal, QString& sRemote);
    // One-call transfers without progress.
    bool SimpleFTPGetFile(const QString& sLocal, const QString& sRemote);
    bool SimpleFTPPutFile(const QString& sLocal, const QString& sRemote);

    // Block transfers that continue what is already there: a download from the
    // local file's size (REST), an upload from the remote file's size (REST +
    // STOR, or APPE). Where the server cannot resume, the whole file moves and
    // ResumeFellBack() says so. Progress starts at the offset.
    bool FTPResumeDownloadFile(const QString& sLocal, const QString& sRemote);
    bool FTPResumeUploadFile(QString& sLocal, QString& sRemote);
    bool ResumeFellBack() const;
    // Why the last resume moved the whole file.
    enum class ResumeFallBack { None, ServerCannot, NotBinary, TargetLonger, SizeUnknown };
    ResumeFallBack ResumeFallBackReason() const;
    // Where the last block transfer started in the file: its first report
    // counts from here, and only what follows moved in this run.
    qint64 TransferStartOffset() const;

    // The remote file's exact size (SIZE in binary type, or MLST): -1 when the
    // server has no such file, -2 on other failures, -3 when it cannot tell.
    qint64 GetExactFileSize(const QString& sFile);
    // The remote file's modification time in UTC (MLST or MDTM); invalid when
    // the server cannot tell. A refusal is no error of the session's.
    QDateTime GetFileModificationTime(const QString& sFile);

    // After every binary transfer the server is asked for the file's size
    // again (and a checksum, where offered and wanted), and a disagreement
    // fails the transfer.
    enum class Verify { Off, Size, Checksum };
    void setVerify(Verify verify);
    // What the check after the last transfer could not verify (the server
    // told no size, or no checksum), for the log; empty when it verified all
    // it was asked to.
    QString LastVerifyNote() const;

    // Listings ask servers without MLSD for hidden files too (LIST -a).
    void setShowHiddenFiles(bool show);
    // Listings show links as links (LIST, where a server's MLSD would list what
    // a link leads to): on while a tree is walked, so the walk never leaves it.
    void setListLinksAsLinks(bool on);
    // After a download the local file takes the remote file's modification
    // time (MLST or MDTM); after an upload the server is told the local
    // file's time (MFMT), where it offers that. A server that cannot is no error.
    void setKeepFileTimes(bool keep);

    // NOOP every so many seconds while the connection is idle; 0 is off. A
    // server that closed an idle connection is reconnected once, back to the
    // same folder, and the command that met the closed connection runs again.
    void setKeepAliveSeconds(int seconds);

    // The owner's answer to "how many bytes will this download move?"; negative means it cannot say.
    void setExpectedSizeQuery(std::function<qint64()> query);
    // Whether that answer is a byte count (true, the default) or a listing's
    // estimate, good for progress only.
    void setExpectedSizeExactQuery(std::function<bool()> query);

    int transferType() const;
    quint32 connectionFlags() const;
    bool isConnected() const;
    // Ends the transfer under way at its next block, through its failure path;
    // the connection stays. Safe from a handler that runs during the transfer.
    void CancelTransfer();
    // The owner's word, asked from this session's thread, that the work in hand
    // is given up: while it says so no command starts (nor a reconnect) and a
    // transfer ends at its next block. The start of a transfer does not reset it.
    void setCancelQuery(std::function<bool()> query);
    // What another connection to the same server needs: the open login's
    // server, port, user and password (kept in memory only); empty when none is open.
    struct Login {
        QString host, port, user, password;
        // SFTP: the key file that logged in, and its passphrase; empty otherwise.
        QString keyFile, keyPassphrase;
        // What this session trusts of the server, so other connections to it
        // need not ask again: the SFTP host key, or the TLS certificate's SHA-256.
        QByteArray sshHostKey, tlsCertificate;
        // SFTP: the control socket of this session's ssh, for the others to ride
        // on, and whether its login needed answers only the user could give.
        QString sshControlPath;
        bool sshAskedUser = false;
    };
    Login LastLogin() const;
    // The open login as a request another session can open alike: its
    // protocol, server, port, user and password, the TLS mode and modes, and
    // the SFTP key file and host key it went with; empty host when none is open.
    ConnectRequest LastRequest() const;
    // The server of the last login: "ftp://user@host:port" or "sftp://..."; empty before any.
    QString SiteIdentity() const;
    // A block transfer runs on the calling thread (the window's session on the window's thread).
    static bool blockTransferRunning();

    // How long to wait for a connection, and for the server between two steps.
    void setConnectTimeoutMs(int ms);
    void setIdleTimeoutMs(int ms);
    // Commands and replies of the current connection; the password never appears.
    QStringList trace() const;
    // Told each line of the trace as it is written: the window's log shows them as they come.
    void setTraceListener(TraceListener listener);

    // TLS for the next OpenConnection, and who decides on certificates that do
    // not verify and on a server that stopped offering TLS.
    void SetTlsMode(TlsMode mode);
    // The character set of an FTP server's names for the next connection; empty
    // for UTF-8 with a fallback. False (and the default kept) for a name no codec knows.
    bool SetNameCharset(const QString& charset);
    TlsMode tlsMode() const;
    // The program's proxy for the next connections (FTP, FTPS and SFTP), and a
    // site's own in its place (unset: the program's); proxy() is the one in force.
    void setProxy(const ProxyChoice& proxy);
    void setSiteProxy(const std::optional<ProxyChoice>& proxy);
    ProxyChoice proxy() const;
    // A site's own speed limits, drawn on with the program's (the lower wins).
    void setSiteLimits(const SiteLimits& limits);
    SiteLimits siteLimits() const;
    void setCertificateQuery(TlsCertificateQuery query);
    void setDowngradeQuery(TlsDowngradeQuery query);
    // Asked before a login would go out in clear to a server without TLS.
    void setPlainQuery(TlsPlainQuery query);
    // Where trusted certificates are kept; by default the data folder's file.
    void setTrustStorePath(const QString& path);
    // The open connection is encrypted.
    bool UsesTls() const;
    // The certificate of the open encrypted connection; empty sha256 when there is none.
    TlsCertificateInfo PeerCertificate() const;
    // The host key of the open SFTP connection; an empty key type otherwise.
    SshHostKeyInfo PeerHostKey() const;

    // FTP or SFTP for the next OpenConnection (a change closes the open
    // connection); port 0 then means the protocol's own port.
    void SetProtocol(RemoteProtocol protocol);
    RemoteProtocol Protocol() const;
    // Every setting of the connection at once (TLS, host keys, key file,
    // listing options, timeouts), for the client of either protocol.
    RemoteOptions Options() const;
    void SetOptions(const RemoteOptions& options);
    // This connection from now on, in place of the one made for the protocol
    // (a test's in-memory server); it takes the session's options. The open
    // connection is closed; a later SetProtocol with another protocol makes a
    // client of that protocol again.
    void UseClient(std::unique_ptr<RemoteClient> client);
    // SFTP: who decides on an unknown or changed host key (without one such a
    // key is refused), where keys are kept (by default the data folder's
    // known_hosts, and ~/.ssh/known_hosts read only), and a private key file
    // tried before the password.
    void setHostKeyQuery(SshHostKeyQuery query);
    void setKnownHostsFiles(const QString& own, const QStringList& readOnly);
    void setSshKeyFile(const QString& path, const QString& passphrase = QString());
    // A host key accepted for this session by the user on another connection: taken without asking.
    void setSessionHostKey(const QByteArray& blob);
    // SFTP: the shared ssh connection of another session to ride on, so a
    // login is not asked again; empty: this session's ssh is a master itself.
    void setSshControlPath(const QString& path);
    // SFTP: why the last login could not ride on the shared connection it was
    // given and logged in on its own; empty when it rode on it.
    QString SshOwnLoginReason() const;
    // SFTP: the ssh configuration ssh reads in place of the user's and the
    // system's; empty for those (what the site manager lists aliases from too).
    void setSshConfigFile(const QString& path);
    QString SshConfigFile() const;
    // Keyboard-interactive questions of an SFTP login.
    void setPromptQuery(SshPromptQuery query);
    void setPassphraseQuery(SshPassphraseQuery query);
    // Told when a passphrase the user typed opened the key file of a login.
    void setPassphraseAccepted(SshPassphraseAccepted accepted);

    // The window that owns the session hears every block here, straight from
    // the transfer loop: a report per 255 bytes through the signal machinery
    // costs a tenth of a fast download. FileTransferProgress is raised as well,
    // after the handler, for anyone else who listens.
    void setProgressHandler(std::function<void(qint64, qint64)> handler);

Q_SIGNALS:
    void StateChanged(int State);
    void FileTransferProgress(qint64 lCurrentBytes, qint64 lTotalBytes);

public:
    struct Impl;

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    // The session's state lives apart from the object, so a call that waits
    // keeps it alive even when the object is deleted meanwhile.
    std::shared_ptr<Impl> d;
};

} // namespace velquin
