#include "transfer/cSessionWorker.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "session/cFTP.h"
#include "transfer/cTransferWorker.h"
#include "transfer/modTreeRows.h"

#include <QFileInfo>

namespace velquin {

using modRunDecisions::ExistingFile;

cSessionWorker::cSessionWorker(SiteLogin login) : m_login(std::move(login))
{
    // Work is handed to this object, which lives on the worker's thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

cSessionWorker::~cSessionWorker()
{
    // The row in hand ends first; then nothing runs there any more and the
    // session and its context may go from here.
    m_thread.quit();
    // quit() takes effect only once run() has returned to the event loop, so this blocks for as
    // long as the transfer in hand lasts.
    m_thread.wait();
    m_ftp.reset();
    delete m_context;
}

void cSessionWorker::runRow(const QueueRow& row, const RowSettings& settings)
{
    QMetaObject::invokeMethod(
        m_context, [this, row, settings] { run(row, settings); }, Qt::QueuedConnection);
}

void cSessionWorker::cancel(quint64 id)
{
    {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        m_cancelled = id;
    }
    m_gate.notify_all();
    // Delivered while the session waits on the network: closing the
    // connection ends the wait through its own failure path.
    QMetaObject::invokeMethod(
        m_context,
        [this, id] {
            if (m_ftp && m_rowId == id)
                m_ftp->CloseConnection();
        },
        Qt::QueuedConnection);
}

void cSessionWorker::recorded(quint64 id)
{
    {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        m_recorded = id;
    }
    m_gate.notify_all();
}

bool cSessionWorker::waitRecorded(quint64 id)
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_gate.wait(lock, [&] { return m_recorded == id || m_cancelled == id; });
    return m_cancelled != id;
}

// The worker's policies: nobody to ask, no panel; the session's folder as it last said.
class cSessionWorker::RowHost : public cRowHost {
public:
    RowHost(cSessionWorker& w, quint64 id) : w(w), id(id) {}
    bool cancelled() override { return w.m_cancelled == id; }
    void log(const QString& line) override { Q_EMIT w.logLine(line); }
    QString sessionFolder() override { return w.m_folder; }
    void enteredFolder(const QString& folder) override { w.m_folder = folder; }
    void sessionMoved(const QString& folder) override { w.m_folder = folder; }
    bool listFolder(cFTP& ftp, const QString&, std::shared_ptr<cDirList>& listing, bool&) override
    {
        listing = ftp.GetDirectoryListing(QStringLiteral("*.*"));
        return !ftp.LastListingFailed();
    }
    std::optional<ExistingFile> choose(const QString&) override { return std::nullopt; }
    bool recordSource(const QueueRow& row) override
    {
        Q_EMIT w.sourceRecorded(row);
        return w.waitRecorded(row.id);
    }
    void listed(QList<QueueRow>& rows, qint64 bytes) override { Q_EMIT w.rowsListed(id, rows, bytes); }

private:
    cSessionWorker& w;
    quint64 id;
};

bool cSessionWorker::connect(RowResult& r)
{
    if (m_ftp && m_ftp->isConnected())
        return true;
    m_ftp = std::make_unique<cFTP>();
    m_folder.clear();
    // Reports come every few hundred bytes; the window needs a few a second.
    m_ftp->setProgressHandler([this](qint64 done, qint64 total) {
        if (done != total && (++m_reports % 64 != 0 || !m_sincePaced.isValid() || m_sincePaced.elapsed() < 50))
            return;
        m_sincePaced.start();
        Q_EMIT progress(m_rowId, done, total);
    });
    // The browsing connection's request, opened again here.
    ConnectRequest request;
    request.protocol = m_login.protocol;
    request.host = m_login.host;
    request.port = m_login.port;
    request.user = m_login.user;
    request.password = m_login.password;
    request.tls = m_login.tls;
    request.active = m_login.active;
    request.proxy = m_login.proxy;
    request.limits = m_login.limits;
    if (m_login.protocol == RemoteProtocol::Sftp) {
        request.keyFile = m_login.keyFile;
        request.keyPassphrase = m_login.keyPassphrase;
        request.sessionHostKey = m_login.sshHostKey;
        request.sshControlPath = m_login.sshControlPath;
    }
    m_ftp->setSshConfigFile(m_login.sshConfigFile);
    m_ftp->setKeepAliveSeconds(m_login.keepAliveSeconds);
    m_ftp->setShowHiddenFiles(m_login.showHidden);
    // Nobody can be asked from here: a certificate neither trusted already nor
    // accepted by the browsing connection fails the login.
    m_untrusted = false;
    m_ftp->setCertificateQuery([this](const TlsCertificateInfo& info) {
        if (!m_login.tlsCertificate.isEmpty() && info.sha256 == m_login.tlsCertificate)
            return TlsCertificateAnswer::ConnectOnce;
        m_untrusted = true;
        return TlsCertificateAnswer::Cancel;
    });
    if (!request.openOn(*m_ftp)) {
        r.atLogin = true;
        r.status = m_ftp->LastStatus();
        r.replyCode = m_ftp->LastReplyCode();
        r.error = m_ftp->GetLastErrorMessage();
        r.connectionLost = true;
        if (m_untrusted) {
            // A certificate nobody trusted will not pass by trying again.
            r.outcome = RowOutcome::Refused;
            r.connectionLost = false;
            r.error = QStringLiteral("The server's certificate is not trusted yet: connect in the main window "
                                     "once and trust it there, then transfer again. (%1)")
                          .arg(r.error.trimmed());
        } else if (r.replyCode == 421) {
            r.outcome = RowOutcome::TooManyConnections;
        } else {
            r.outcome = cRowRunner::Classify(r.status, r.replyCode, r.replyCode == 0, false);
        }
        return false;
    }
    const QString own = m_ftp->SshOwnLoginReason();
    if (!own.isEmpty() && m_login.ownLoginSaid && !m_login.ownLoginSaid->exchange(true))
        Q_EMIT logLine(QStringLiteral("The session's ssh connection could not be shared (%1): each transfer logs "
                                      "in on its own")
                           .arg(own));
    return true;
}

void cSessionWorker::run(const QueueRow& row, const RowSettings& settings)
{
    RowResult result;
    if (m_cancelled == row.id) {
        result.outcome = RowOutcome::Cancelled;
        result.error = QStringLiteral("The row was removed.\r\n");
        Q_EMIT finished(row.id, result);
        return;
    }
    m_rowId = row.id;
    m_sincePaced.start();
    if (connect(result)) {
        RowHost host(*this, row.id);
        result = cRowRunner(*m_ftp, host).run(row, settings);
    }
    if (m_cancelled == row.id) {
        // The connection may have been closed on purpose; the next row opens another.
        result.outcome = RowOutcome::Cancelled;
        result.error = QStringLiteral("The row was removed.\r\n");
        result.connectionLost = false;
    }
    m_rowId = 0;
    Q_EMIT finished(row.id, result);
}

SiteLogin SessionLogin(cFTP& session, bool active, bool binary)
{
    // The browsing connection's own request, as it logged in.
    const ConnectRequest open = session.LastRequest();
    SiteLogin login;
    login.protocol = session.Protocol();
    login.host = open.host;
    login.port = open.port;
    login.user = open.user;
    login.password = open.password;
    login.keyFile = open.keyFile;
    login.keyPassphrase = open.keyPassphrase;
    login.sshHostKey = open.sessionHostKey;
    // Workers ride on the browsing connection's ssh where its login needed the
    // user's own answers (a second factor), so they are asked once; otherwise
    // each logs in with what the session knows, and four ssh connections move
    // data on four cores where one shared connection moves it on one.
    if (session.LastLogin().sshAskedUser)
        login.sshControlPath = open.sshControlPath;
    login.sshConfigFile = session.SshConfigFile();
    login.tlsCertificate = session.LastLogin().tlsCertificate;
    login.tls = open.tls.value_or(session.tlsMode());
    // As the browsing connection went: encrypted stays encrypted, and a plain
    // login the user let through is not asked about again by every worker.
    if (login.protocol == RemoteProtocol::Ftp && login.tls == TlsMode::IfAvailable)
        login.tls = session.UsesTls() ? TlsMode::Require : TlsMode::Off;
    login.active = active;
    login.binary = binary;
    login.proxy = session.proxy();
    login.limits = open.limits;
    login.keepAliveSeconds = AppSettings::keepAliveSeconds();
    login.verify = modRunDecisions::VerifyFromSetting(AppSettings::verifyTransfers());
    login.keepFileTimes = AppSettings::keepFileTimes();
    login.showHidden = AppSettings::showHiddenFiles();
    login.site = session.SiteIdentity();
    return login;
}

} // namespace velquin
