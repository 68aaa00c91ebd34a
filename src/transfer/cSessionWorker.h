#pragma once

#include "platform/remote/RemoteClient.h"
#include "platform/ftp/FtpTls.h"
#include "session/cFTP.h"
#include "transfer/cQueue.h"
#include "transfer/cRowRunner.h"
#include "transfer/modRunDecisions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace velquin {

// How a worker reaches a row's site: what the browsing connection was opened
// with. The password lives in memory only, for the run.
struct SiteLogin {
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    QString host;
    QString port;
    QString user;
    QString password;
    // SFTP: the key file the browsing connection logged in with, and its passphrase.
    QString keyFile;
    QString keyPassphrase;
    // What the browsing connection trusts of the server (the user may have
    // said "Connect once"): its SFTP host key, or its certificate's SHA-256.
    QByteArray sshHostKey;
    QByteArray tlsCertificate;
    // SFTP: the browsing connection's shared ssh connection, for the workers
    // to ride on; and whether a worker has said yet that it could not (once a run).
    QString sshControlPath;
    // SFTP: the ssh configuration the browsing connection's ssh reads (empty: the user's and the system's).
    QString sshConfigFile;
    std::shared_ptr<std::atomic<bool>> ownLoginSaid = std::make_shared<std::atomic<bool>>(false);
    TlsMode tls = TlsMode::IfAvailable;
    bool active = false;
    bool binary = true;
    // The proxy the browsing connection goes through, and its site's own
    // speed limits (the same buckets: the site's limit holds for all together).
    ProxyChoice proxy;
    SiteLimits limits;
    int keepAliveSeconds = 0;
    cFTP::Verify verify = cFTP::Verify::Size;
    bool keepFileTimes = false;
    // Folder rows list hidden names as the browsing connection's listings do.
    bool showHidden = false;
    // The server as the rows name it (cFTP::SiteIdentity): a row queued from another runs not here.
    QString site;
};

// What a worker needs to log in as the session did (its request, the TLS it
// went with, what it trusts of the server) with the settings' transfer options.
SiteLogin SessionLogin(cFTP& session, bool active, bool binary);

// One worker of a run with several transfers at once: its own session on its
// own thread, never the browsing connection. Rows go in from the window's
// thread; figures and results come back as queued signals. It asks nothing:
// a certificate it does not already trust fails its login, and an
// existing-file question comes back as the row's outcome, to be handed out
// again with the answer.
class cSessionWorker : public QObject {
    Q_OBJECT
public:
    explicit cSessionWorker(SiteLogin login);
    // Ends the thread after the row in hand, and waits for it.
    ~cSessionWorker() override;

    // Runs one row on the worker's thread; finished() follows. Folder rows
    // list their folder (rowsListed() gives its rows) and make it at the other side.
    void runRow(const QueueRow& row, const RowSettings& settings);
    // Stops the row (removed, or the run stopped): from any thread. The row
    // ends with finished(), cancelled, at its next step; a row not yet begun does not begin.
    void cancel(quint64 id);
    // The window kept the row's source facts (sourceRecorded): its transfer may start.
    void recorded(quint64 id);

Q_SIGNALS:
    void progress(quint64 id, qint64 done, qint64 total);
    void finished(quint64 id, const velquin::RowResult& result);
    // A folder row's contents as rows, and their bytes; before its finished().
    void rowsListed(quint64 id, const QList<velquin::QueueRow>& rows, qint64 bytes);
    // A kept row's source facts, to be kept before its transfer starts; the
    // worker waits for recorded() (or a cancel).
    void sourceRecorded(const velquin::QueueRow& row);
    // A line for the state log (a link left out, a resume that moved the whole file).
    void logLine(const QString& line);

private:
    class RowHost;
    friend class RowHost;
    // On the worker's thread.
    void run(const QueueRow& row, const RowSettings& settings);
    bool connect(RowResult& result);
    bool waitRecorded(quint64 id);

    SiteLogin m_login;
    QThread m_thread;
    // Made and used on the worker's thread only.
    QObject* m_context = nullptr;
    std::unique_ptr<cFTP> m_ftp;
    quint64 m_rowId = 0;
    QString m_folder; // the session's folder by its own last word; empty: not known
    std::atomic<quint64> m_cancelled{0};
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    quint64 m_recorded = 0; // under m_gateMutex
    QElapsedTimer m_sincePaced; // since the last progress() that went out
    quint32 m_reports = 0;
    bool m_untrusted = false; // the login met a certificate nobody trusted
};

} // namespace velquin
