#pragma once

#include "platform/RemoteClient.h"
#include "platform/ftp/FtpTls.h"
#include "session/cFTP.h"
#include "transfer/cQueue.h"
#include "transfer/modRunDecisions.h"

#include <QObject>
#include <QThread>
#include <memory>

namespace velquin {

// How a worker reaches a row's site: what the browsing connection was opened
// with. The password lives in memory only, for the run.
struct SiteLogin {
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    QString host;
    QString port;
    QString user;
    QString password;
    TlsMode tls = TlsMode::IfAvailable;
    bool active = false;
    bool binary = true;
    int keepAliveSeconds = 0;
    cFTP::Verify verify = cFTP::Verify::Size;
    bool keepFileTimes = false;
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

    // Runs one row on the worker's thread; finished() follows.
    void runRow(const QueueRow& row, modRunDecisions::ExistingFile existing);

Q_SIGNALS:
    void progress(quint64 id, qint64 done, qint64 total);
    // error: the server's or the system's text; lost: the connection dropped
    // (or could not be made); local: the fault was on this machine.
    void finished(quint64 id, bool ok, const QString& error, bool lost, bool local);

private:
    // On the worker's thread.
    void run(const QueueRow& row, modRunDecisions::ExistingFile existing);
    bool connect(QString& error);

    SiteLogin m_login;
    QThread m_thread;
    // Made and used on the worker's thread only.
    QObject* m_context = nullptr;
    std::unique_ptr<cFTP> m_ftp;
    quint64 m_rowId = 0;
};

} // namespace velquin
