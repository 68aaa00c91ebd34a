#pragma once

#include "platform/RemoteClient.h"
#include "platform/ftp/FtpTls.h"
#include "session/cFTP.h"
#include "transfer/cQueue.h"
#include "transfer/modRunDecisions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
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
    TlsMode tls = TlsMode::IfAvailable;
    bool active = false;
    bool binary = true;
    int keepAliveSeconds = 0;
    cFTP::Verify verify = cFTP::Verify::Size;
    bool keepFileTimes = false;
    // The server as the rows name it (cFTP::SiteIdentity): a row queued from another runs not here.
    QString site;
};

// One worker of a run with several transfers at once: its own session on its
// own thread, never the browsing connection. Rows go in from the window's
// thread; figures and results come back as queued signals. It asks nothing:
// a certificate it does not already trust fails its login, and the existing-file
// choice comes with the row.
class cSessionWorker : public QObject {
    Q_OBJECT
public:
    explicit cSessionWorker(SiteLogin login);
    // Ends the thread after the row in hand, and waits for it.
    ~cSessionWorker() override;

    // Runs one row on the worker's thread; finished() follows. Folder rows
    // list their folder (rowsListed() gives its rows) and make it at the other
    // side. Without an existing-file choice, an upload whose remote file is
    // there already ends with asks() instead, to be handed out again with the answer.
    void runRow(const QueueRow& row, std::optional<modRunDecisions::ExistingFile> existing);
    // Stops the row's transfer (the row was removed): from any thread. The
    // row ends with finished(), failed; a row not yet begun does not begin.
    void cancel(quint64 id);

Q_SIGNALS:
    void progress(quint64 id, qint64 done, qint64 total);
    // error: the server's or the system's text; lost: the connection dropped
    // (or could not be made); local: the fault was on this machine; atLogin:
    // the connection could not be made or was refused.
    void finished(quint64 id, bool ok, const QString& error, bool lost, bool local, bool atLogin);
    // A folder row's contents as rows, and their bytes; before its finished().
    void rowsListed(quint64 id, const QList<velquin::QueueRow>& rows, qint64 bytes);
    void asks(quint64 id, qint64 remoteSize, const QDateTime& remoteDate);
    // A line for the state log (a link left out, a resume that moved the whole file).
    void logLine(const QString& line);

private:
    // On the worker's thread.
    void run(const QueueRow& row, std::optional<modRunDecisions::ExistingFile> existing);
    bool connect(QString& error);
    bool download(const QueueRow& row, std::optional<modRunDecisions::ExistingFile> existing, QString& error,
                  bool& local);
    // False with asked set when the user is to be asked first.
    bool upload(const QueueRow& row, std::optional<modRunDecisions::ExistingFile> existing, QString& error, bool& local,
                bool& asked);
    bool downloadFolder(const QueueRow& row, QString& error, bool& local);
    bool uploadFolder(const QueueRow& row, QString& error, bool& local);

    SiteLogin m_login;
    QThread m_thread;
    // Made and used on the worker's thread only.
    QObject* m_context = nullptr;
    std::unique_ptr<cFTP> m_ftp;
    quint64 m_rowId = 0;
    QString m_folder; // the session's folder as the last row named it; empty: not known
    std::atomic<quint64> m_cancelled{0};
    QElapsedTimer m_sincePaced; // since the last progress() that went out
    quint32 m_reports = 0;
    bool m_untrusted = false; // the login met a certificate nobody trusted
};

} // namespace velquin
