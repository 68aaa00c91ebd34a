#pragma once

#include "platform/remote/RemoteClient.h"
#include "platform/remote/RemoteNames.h"
#include "platform/remote/WaitLoop.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QTemporaryFile;

namespace velquin {

class SshTransport;
class SshAskpassRelay;
struct SshAskpassPrompt;

// Our SFTP (version 3) client over the system's ssh: ssh makes the
// connection (its config, agent, keys, algorithm policy and host-key check),
// we speak the file protocol over its stdin and stdout. Requests carry ids and
// their replies may come in any order; reads and writes keep many requests in
// flight. A reply that was not asked for, one that cannot be read, or one
// that does not come within the idle timeout ends the connection: a late
// reply can never be taken for the answer to a later request.
class SshSftpClient : public QObject, public RemoteClient {
    Q_OBJECT
public:
    explicit SshSftpClient(QObject* parent = nullptr);
    ~SshSftpClient() override;

    void setSshProgram(const QString& program) { m_sshProgram = program; }
    // The program ssh runs for its prompts (this one in its askpass mode) and,
    // through a proxy, as its ProxyCommand (SshProxyRelay).
    void setAskpassProgram(const QString& program) { m_askpassProgram = program; }
    // The proxy the next open() goes through; none by default.
    void setProxy(const ProxyChoice& choice) { m_proxyChoice = choice; }
    // Ours (written when the user always trusts a key) and others only read (~/.ssh/known_hosts).
    void setKnownHostsFiles(const QString& own, const QStringList& readOnly);
    // Keys accepted for this session only ("Connect once"); shared by the
    // session's connections. Without one, each connection keeps its own.
    void setSessionKnownHostsFile(const QString& path) { m_sessionKnownHosts = path; }
    QString sessionKnownHostsFile() const;
    void setHostKeyQuery(SshHostKeyQuery query) { m_hostKeyQuery = std::move(query); }
    void setPromptQuery(SshPromptQuery query) { m_promptQuery = std::move(query); }
    void setPassphraseQuery(SshPassphraseQuery query) { m_passphraseQuery = std::move(query); }
    void setUseAgent(bool use) { m_useAgent = use; }
    // Off: no key but the site's key file (and the agent's).
    void setUseDefaultKeys(bool use) { m_useDefaultKeys = use; }
    // Another ssh_config in place of the user's and the system's; empty for those.
    void setSshConfigFile(const QString& path) { m_sshConfigFile = path; }
    void setPrivateKeyFile(const QString& path, const QString& passphrase = QString())
    {
        m_keyFile = path;
        m_keyPassphrase = passphrase;
    }
    void setPassphraseAccepted(SshPassphraseAccepted accepted) { m_passphraseAccepted = std::move(accepted); }
    // The site's key file and the passphrase that opened it at the last login
    // (memory only), for other connections to the same site.
    QString loginKeyFile() const override { return m_loggedIn ? m_keyFile : QString(); }
    QString loginKeyPassphrase() const override { return m_loggedIn && !m_keyFile.isEmpty() ? m_loginPassphrase : QString(); }
    // The key accepted for this session only on this connection ("Connect
    // once"), or given with setSessionHostKey; empty when the key was known.
    QByteArray hostKeyBlob() const override { return m_acceptedOnce.isEmpty() ? m_sessionHostKey : m_acceptedOnce; }
    // A key the user accepted for this session on another connection to the
    // same server: this connection's ssh takes it without asking.
    void setSessionHostKey(const QByteArray& blob) { m_sessionHostKey = blob; }
    // The session's shared connection to ride on (ControlMaster=no); empty:
    // this connection's ssh is a master that the others can ride on.
    void setSharedControlPath(const QString& path) { m_sharedControlPath = path; }
    QString controlPath() const override { return m_loggedIn ? m_controlPath : QString(); }
    bool loginAskedUser() const override { return m_loggedIn && m_userAnswered; }
    QString ownLoginReason() const override { return m_ownLoginReason; }
    quint16 serverPort() const override { return m_port; }
    // The process id of this connection's ssh; 0 when none runs.
    qint64 sshProcessId() const;
    // The ssh command line of the last connection (no secret is ever on it).
    QStringList lastArguments() const { return m_lastArguments; }
    // Extensions the server offered in its VERSION reply.
    QStringList extensions() const { return m_extensions.keys(); }
    // Prompts relayed to the window on this connection.
    int promptsAsked() const { return m_promptsAsked; }

    void setConnectTimeoutMs(int ms) override { m_connectTimeoutMs = ms; }
    void setIdleTimeoutMs(int ms) override { m_idleTimeoutMs = ms; }
    void applyOptions(const RemoteOptions& options) override;
    RemoteStatus open(const QString& host, quint16 port, const QString& user, const QString& password,
                   bool passive) override;
    void close() override;
    bool hasConnection() const override;
    bool busy() const override { return m_wait.busy(); }
    bool closedByServer() const override;
    QString lastResponse() const override { return m_lastResponse; }
    QStringList trace() const override { return m_trace.lines(); }
    bool isEncrypted() const override { return m_loggedIn; }
    bool atLoginFolder() const override { return m_atLoginFolder; }

    RemoteStatus currentDirectory(QString& dir) override;
    RemoteStatus changeDirectory(const QString& dir) override;
    RemoteStatus makeDirectory(const QString& dir) override;
    RemoteStatus removeDirectory(const QString& dir) override;
    RemoteStatus deleteFile(const QString& name) override;
    RemoteStatus rename(const QString& from, const QString& to) override;
    RemoteStatus list(const QString& pattern, std::vector<RemoteEntry>& entries) override;
    RemoteStatus findFile(const QString& name, RemoteEntry& entry) override;
    RemoteStatus exactSize(const QString& name, qint64& size, bool& offered) override;
    RemoteStatus freeSpace(const QString& folder, qint64& bytes, bool& offered) override;
    QStringList hashCommands() const override { return {}; }
    RemoteStatus remoteHash(const QString& name, const QString& how, QByteArray& hex, bool& offered) override;

    RemoteStatus openDownload(const QString& remote, TransferType type, qint64 offset) override;
    RemoteStatus openUpload(const QString& remote, TransferType type, qint64 offset) override;
    RemoteStatus openAppend(const QString& remote, TransferType type) override;
    bool canResume() const override { return true; }
    bool transfersBytesAsIs() const override { return true; }
    qint64 readData(char* buffer, qint64 maxSize, RemoteStatus& status) override;
    RemoteStatus writeData(const char* data, qint64 size) override;
    RemoteStatus finishTransfer() override;
    void abortTransfer() override;
    bool transferOpen() const override { return !m_handle.isEmpty(); }

    void keepAlive() override {}
    QByteArray folderPath() const override { return m_folder; }
    RemoteStatus changeToFolderPath(const QByteArray& rawPath) override;

    RemoteStatus modificationTime(const QString& name, QDateTime& utc, bool& offered) override;
    RemoteStatus setModificationTime(const QString& name, const QDateTime& utc, bool& offered) override;
    RemoteStatus setPermissions(const QString& name, quint32 mode, bool& offered) override;
    bool canSetModificationTime() const override { return true; }
    void setListHidden(bool all) override { m_listHidden = all; }
    // On: a link to a folder is listed as a link and nothing else (a tree walk does not enter it).
    void setListLinksAsLinks(bool on) override { m_linksAsLinks = on; }
    ListingOmissions listingOmissions() const override { return m_listingOmissions; }
    void addNote(const QString& line) override { note(line); }
    qint64 announcedSize() const override { return m_announcedSize; }
    // The host key ssh was shown, when it asked about it on this connection.
    SshHostKeyInfo hostKey() const override { return m_loggedIn ? m_hostKey : SshHostKeyInfo(); }

    // The text of an SFTP status code naming the path ("Permission denied: /srv/a.txt").
    static QString statusText(quint32 sftpStatus, const QString& path);

    // The file attributes of SFTP version 3 that we use.
    struct Attrs {
        quint32 flags = 0;
        quint64 size = 0;
        quint32 permissions = 0;
        quint32 atime = 0;
        quint32 mtime = 0;
    };

private:
    using BusyScope = WaitLoop::BusyScope;
    struct Reply {
        quint8 type = 0;
        QByteArray body;   // after the id
    };
    struct Read {
        quint32 id;
        quint64 at;
        quint32 length;
        bool wanted;
    };

    RemoteStatus checkReady();
    void note(const QString& line, TraceKind kind = TraceKind::Detail);
    // Sends a request; its id is remembered until its reply comes.
    quint32 send(quint8 type, const QByteArray& body);
    // message: its first 9 bytes are left for the length, type and id.
    quint32 sendFramed(quint8 type, QByteArray&& message);
    // Waits for the reply to id; a timeout, a fault or close() ends the connection.
    RemoteStatus await(quint32 id, Reply& reply);
    RemoteStatus call(quint8 type, const QByteArray& body, Reply& reply);
    // Runs the event loop until done() or the connection ends; false timeouts end it.
    RemoteStatus waitUntil(const std::function<bool()>& done, int timeoutMs);
    // Takes complete messages off the channel; false when one is out of step or malformed.
    bool takeMessages();
    void drop(const QString& why);
    RemoteStatus brokenStatus();
    // A STATUS reply as a status: success for OK, the server's refusal otherwise.
    RemoteStatus statusOf(const Reply& reply, const QString& path, quint32* code = nullptr);
    RemoteStatus expectStatus(quint8 type, const QByteArray& body, const QString& path);
    RemoteStatus stat(const QByteArray& path, bool follow, Attrs& attrs, quint32* code = nullptr);
    // The reply of a stat (or lstat) of path, read.
    RemoteStatus statOf(const QByteArray& path, const Reply& reply, Attrs& attrs, quint32* code);
    RemoteStatus setStat(const QByteArray& path, const Attrs& attrs);
    RemoteStatus realPath(const QByteArray& path, QByteArray& resolved);
    RemoteStatus simple(const char* what, quint8 type, const QString& name, const QByteArray& extra = QByteArray());
    RemoteStatus openFile(const QString& remote, quint32 flags, qint64 offset, bool upload);
    RemoteStatus finishUpload();
    // An ATTRS reply's size (-1 where it gives none; a STATUS reply is no size).
    RemoteStatus sizeOf(const Reply& reply, qint64& size);
    void keepClosedSize(qint64 size);
    RemoteStatus closeHandle();
    void fillReads();
    RemoteStatus collectWrite(bool all);
    // A pause for the speed limit that close() ends; false when it did.
    bool limitPause(int ms);
    // readData() and writeData() within what the speed limit granted.
    qint64 readGranted(char* buffer, qint64 maxSize, RemoteStatus& status);
    RemoteStatus writeGranted(const char* data, qint64 size);
    RemoteStatus loginFailure();
    bool answerPrompt(const SshAskpassPrompt& prompt, QString& answer);
    void keepTrustedKeys();
    // What ssh said of the server's key and of the key it accepted for this session.
    void learnHostKey();
    // Whether this connection's ssh became a master, or rode on the session's.
    void learnSharing();

    QByteArray pathOf(const QString& name) const;
    QString shown(const QByteArray& rawPath) const;

    QString m_sshProgram = QStringLiteral("ssh");
    QString m_askpassProgram;
    QString m_ownKnownHosts;
    QStringList m_readOnlyKnownHosts;
    QString m_sessionKnownHosts;
    std::unique_ptr<QTemporaryFile> m_ownSessionFile;
    QByteArray m_sessionFileBefore;
    SshHostKeyQuery m_hostKeyQuery;
    SshPromptQuery m_promptQuery;
    SshPassphraseQuery m_passphraseQuery;
    SshPassphraseAccepted m_passphraseAccepted;
    SiteLimits m_siteLimits;
    ProxyChoice m_proxyChoice;
    QString m_loginPassphrase;
    QByteArray m_sessionHostKey;
    QByteArray m_acceptedOnce;
    bool m_promptCancelled = false;
    QString m_promptTitle;
    QString m_promptInstruction;
    QString m_user;
    bool m_useAgent = true;
    bool m_useDefaultKeys = true;
    QString m_sshConfigFile;
    QString m_sharedControlPath;
    QString m_controlPath;       // ours, while this connection's ssh is a master
    bool m_ridesMaster = false;  // logged in over the session's shared connection
    QString m_ownLoginReason;
    QString m_keyFile;
    QString m_keyPassphrase;

    std::unique_ptr<SshTransport> m_transport;
    std::unique_ptr<QTemporaryFile> m_hostKeyRules;   // the -F file of the connection, while it logs in
    std::unique_ptr<SshAskpassRelay> m_relay;
    QStringList m_lastArguments;
    // Login state of the prompts: what was given once is not given again.
    QString m_password;
    bool m_passwordGiven = false;
    bool m_passphraseGiven = false;
    bool m_hostKeyCancelled = false;
    bool m_hostKeyUnasked = false;   // no one to ask about an unknown key
    QStringList m_alwaysTrusted;   // the hosts ("[host]:port") the user always trusts the key of
    int m_promptsAsked = 0;
    bool m_userAnswered = false; // a prompt of this login was answered by the user
    bool m_prompting = false;
    SshHostKeyInfo m_hostKey;

    // The file protocol.
    QHash<quint32, bool> m_pending;          // ids sent and not answered
    QHash<quint32, Reply> m_replies;         // answers not yet taken
    quint32 m_nextId = 1;
    bool m_versionSeen = false;
    QHash<QString, QByteArray> m_extensions;
    QString m_broken;                         // why the connection was given up
    quint32 m_readLength = 32 * 1024;
    quint32 m_readLengthMax = 32 * 1024; // the server's limit, or our own
    quint32 m_writeLength = 32 * 1024;
    QElapsedTimer m_progress;                // since the last reply or answered prompt

    // The open transfer.
    QByteArray m_handle;
    bool m_upload = false;
    bool m_truncatePending = false;
    bool m_openExisted = false; // the file opened was there before
    // The size the server gave for the upload just closed, until the next request.
    QByteArray m_closedPath;
    qint64 m_closedSize = 0;
    bool m_closedSizeKnown = false;
    // A download: where the file ended by its stat (-1: unknown), whether a read
    // past it is out, and the end of the data read so far.
    qint64 m_statEnd = -1;
    bool m_probing = false;
    quint64 m_readEnd = 0;
    quint64 m_nextOffset = 0;
    bool m_atEnd = false;
    std::deque<Read> m_reads;
    std::deque<quint32> m_writes;
    QByteArray m_readBuffer;
    qsizetype m_readBufferUsed = 0;
    QString m_openPath;
    QByteArray m_openRawPath;
    qint64 m_announcedSize = -1;

    bool m_loggedIn = false;
    bool m_atLoginFolder = true;
    bool m_listHidden = false;
    bool m_linksAsLinks = false;
    ListingOmissions m_listingOmissions; // of the last listing
    QString m_host;      // as typed: a Host alias goes to ssh as it is
    quint16 m_port = 22; // the port ssh uses
    QString m_keyHost;   // the name ssh checks the host key under
    QByteArray m_folder;
    mutable RawNames m_rawNames;
    QString m_lastResponse;
    TraceRing m_trace{500};
    WaitLoop m_wait;
    int m_connectTimeoutMs = 30000;
    int m_idleTimeoutMs = 60000;
};

} // namespace velquin
