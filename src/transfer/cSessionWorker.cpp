/*
 * Runs queue rows one at a time on a thread of its own, over a connection it opens when first
 * needed and keeps for later rows. runRow() posts the row to m_context; run() then connects,
 * applies the transfer settings, enters the remote folder and branches on the row's command.
 * Results go back as signals: a row ends with finished(), except an upload that needs an answer,
 * which ends with asks(). The session, its current folder and m_rowId are used on the worker's
 * thread, and the destructor touches the session only after that thread has ended.
 */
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

void cSessionWorker::runRow(const QueueRow& row, std::optional<ExistingFile> existing)
{
    // The row and the answer are copied into the call, since it runs after the caller has moved
    // on. Rows posted one after another run in that order.
    QMetaObject::invokeMethod(
        m_context, [this, row, existing] { run(row, existing); }, Qt::QueuedConnection);
}

void cSessionWorker::cancel(quint64 id)
{
    // Set before the call below is posted: a row still waiting in the event queue is then caught
    // at the start of run(), and one already in hand at its end.
    m_cancelled = id;
    // Delivered while the transfer waits on the network: closing the
    // connection ends it through its own failure path.
    QMetaObject::invokeMethod(
        m_context,
        [this, id] {
            // By the time this is delivered the worker may be on another row, whose connection
            // must stay open.
            if (m_ftp && m_rowId == id)
                m_ftp->CloseConnection();
        },
        Qt::QueuedConnection);
}

// A connection that still stands is used again. Otherwise a new session replaces the old one, so
// its settings are applied afresh and m_folder is forgotten, as the new session has not entered
// that folder.
bool cSessionWorker::connect(QString& error)
{
    if (m_ftp && m_ftp->isConnected())
        return true;
    m_ftp = std::make_unique<cFTP>();
    m_folder.clear();
    // Reports come every few hundred bytes; the window needs a few a second.
    m_ftp->setProgressHandler([this](qint64 done, qint64 total) {
        // The report with done equal to total passes at once. Others pass only on every 64th count
        // and at least 50 ms after the last one sent: if the 64th comes after 30 ms it is dropped,
        // and the next chance is the 128th.
        if (done != total && (++m_reports % 64 != 0 || !m_sincePaced.isValid() || m_sincePaced.elapsed() < 50))
            return;
        m_sincePaced.start();
        Q_EMIT progress(m_rowId, done, total);
    });
    m_ftp->SetProtocol(m_login.protocol);
    if (m_login.protocol == RemoteProtocol::Sftp && !m_login.keyFile.isEmpty())
        m_ftp->setSshKeyFile(m_login.keyFile, m_login.keyPassphrase);
    if (m_login.protocol == RemoteProtocol::Sftp)
        m_ftp->setSessionHostKey(m_login.sshHostKey);
    m_ftp->SetTlsMode(m_login.tls);
    m_ftp->setKeepAliveSeconds(m_login.keepAliveSeconds);
    // Nobody can be asked from here: a certificate neither trusted already nor
    // accepted by the browsing connection fails the login.
    m_untrusted = false;
    // Only the certificate whose SHA-256 matches the one in the login is accepted, and for this
    // connection alone. A refusal is noted in m_untrusted, which changes the error text below and
    // keeps run() from reporting the failure as a lost connection.
    m_ftp->setCertificateQuery([this](const TlsCertificateInfo& info) {
        if (!m_login.tlsCertificate.isEmpty() && info.sha256 == m_login.tlsCertificate)
            return TlsCertificateAnswer::ConnectOnce;
        m_untrusted = true;
        return TlsCertificateAnswer::Cancel;
    });
    if (m_login.active)
        m_ftp->SetModeActive();
    else
        m_ftp->SetModePassive();
    if (!m_ftp->OpenConnection(m_login.host, m_login.port, m_login.user, m_login.password)) {
        error = m_ftp->GetLastErrorMessage();
        if (m_untrusted)
            error = QStringLiteral("The server's certificate is not trusted yet: connect in the main window "
                                   "once and trust it there, then transfer again. (%1)")
                        .arg(error.trimmed());
        return false;
    }
    return true;
}

// A failure on this computer's side sets local and its own text. A failure of the session leaves
// error empty, and run() fills in the session's last message.
bool cSessionWorker::download(const QueueRow& row, std::optional<ExistingFile> existing, QString& error, bool& local)
{
    const QString target =
        modRunDecisions::DownloadTarget(row.LocalPath, row.FileName, Paths::downloadsFolder(), &error);
    // The target is checked against its own folder before anything is written; a text from either
    // step ends the row without a question to the server.
    if (!target.isEmpty())
        error = modRunDecisions::OutsideFolderError(target, QFileInfo(target).absolutePath());
    if (target.isEmpty() || !error.isEmpty()) {
        local = true;
        return false;
    }
    const QFileInfo file(target);
    // The run settles the question before it hands a row out; a row without
    // an answer loses nothing.
    const ExistingFile chosen = existing
                                    ? *existing
                                    : modRunDecisions::DownloadChoice(file.isFile(), AppSettings::whenLocalFileExists())
                                          .value_or(ExistingFile::Skip);
    qint64 remoteSize = row.Size;
    // Only a resume has to compare byte counts, so the exact size is fetched just for that case.
    // Any negative answer becomes -1, not known.
    if (chosen == ExistingFile::Resume && row.SizeApproximate) {
        remoteSize = m_ftp->GetExactFileSize(row.FileName);
        if (remoteSize < 0)
            remoteSize = -1;
    }
    const modRunDecisions::Decision decision =
        modRunDecisions::SettleDownload(row.FileName, chosen, file.isFile() ? file.size() : 0, remoteSize);
    if (!decision.log.isEmpty())
        Q_EMIT logLine(decision.log);
    switch (decision.action) {
    case ExistingFile::Skip:
        // A skipped file counts as success, so the row ends as done though nothing was moved.
        return true;
    case ExistingFile::Resume: {
        const bool ok = m_ftp->FTPResumeDownloadFile(target, row.FileName);
        // A resume can succeed and still have fallen back; the reason goes to the log and the row
        // counts as done.
        if (ok && m_ftp->ResumeFellBack())
            Q_EMIT logLine(modRunDecisions::ResumeFallBackText(m_ftp->ResumeFallBackReason(), row.FileName, false));
        return ok;
    }
    case ExistingFile::Overwrite:
        break;
    }
    return m_ftp->FTPDownloadFile(target, row.FileName);
}

// Ends in one of three ways: true when done or skipped, false with a failure, or false with asked
// set, when the row has not failed but waits for an answer.
bool cSessionWorker::upload(const QueueRow& row, std::optional<ExistingFile> existing, QString& error, bool& local,
                            bool& asked)
{
    QString source = row.LocalPath;
    QString name = row.FileName;
    if (!QFileInfo(source).isFile()) {
        error = QStringLiteral("The file \"%1\" is not there.\r\n").arg(source);
        local = true;
        return false;
    }
    const AppSettings::LocalFileExists setting = AppSettings::whenLocalFileExists();
    qint64 remoteSize = -1;
    // The server is asked only where the answer matters: an overwrite needs no size.
    if (existing ? *existing != ExistingFile::Overwrite : modRunDecisions::UploadChecksRemote(setting)) {
        remoteSize = m_ftp->GetExactFileSize(name);
        // A -3 leads to a second try by GetFTPFileSize(), and a -2 from either call ends the row
        // with the session's text. So -3 followed by 500 goes on with 500 as the remote size.
        if (remoteSize == -3)
            remoteSize = m_ftp->GetFTPFileSize(name);
        if (remoteSize == -2)
            return false;
    }
    // An answer that came with the row wins over the setting, so a row handed out again with its
    // answer does not ask twice.
    std::optional<ExistingFile> chosen = existing ? existing : modRunDecisions::UploadChoice(remoteSize, setting);
    if (!chosen) {
        asked = true;
        Q_EMIT asks(row.id, remoteSize, m_ftp->GetFileModificationTime(name));
        return false;
    }
    const modRunDecisions::Decision decision =
        modRunDecisions::SettleUpload(name, *chosen, QFileInfo(source).size(), remoteSize);
    if (!decision.log.isEmpty())
        Q_EMIT logLine(decision.log);
    switch (decision.action) {
    case ExistingFile::Skip:
        return true;
    case ExistingFile::Resume: {
        const bool ok = m_ftp->FTPResumeUploadFile(source, name);
        if (ok && m_ftp->ResumeFellBack())
            Q_EMIT logLine(modRunDecisions::ResumeFallBackText(m_ftp->ResumeFallBackReason(), name, true));
        return ok;
    }
    case ExistingFile::Overwrite:
        break;
    }
    return m_ftp->FTPUploadFile(source, name);
}

// Moves no file itself: it makes the local folder, lists the remote one and hands back rows for
// what it holds. rowsListed() goes out before run() sends finished(), so the new rows are
// announced before their folder's row ends.
bool cSessionWorker::downloadFolder(const QueueRow& row, QString& error, bool& local)
{
    const QString folder = modTreeRows::MakeLocalFolder(row, Paths::downloadsFolder(), &error);
    if (folder.isEmpty()) {
        local = true;
        return false;
    }
    if (!m_ftp->SetFTPDirectory(row.FileName))
        return false;
    // The new rows are built on the path the session reports after entering the folder, not on the
    // name in the row.
    const QString remote = m_ftp->GetFTPDirectory();
    // Links show as links, so none is taken for a folder to enter.
    m_ftp->setListLinksAsLinks(true);
    const std::shared_ptr<cDirList> listing = m_ftp->GetDirectoryListing(QStringLiteral("*.*"));
    // Turned off before the result is looked at, so a failed listing does not leave the setting on
    // for later rows.
    m_ftp->setListLinksAsLinks(false);
    if (m_ftp->LastListingFailed())
        return false;
    if (remote.isEmpty()) {
        error = QStringLiteral("The folder \"%1\" could not be listed.\r\n").arg(row.FileName);
        return false;
    }
    qint64 bytes = 0;
    QStringList log;
    // An empty folder lists as no list at all.
    const QList<QueueRow> rows =
        listing ? modTreeRows::DownloadRows(row, *listing, remote, folder, &bytes, &log) : QList<QueueRow>();
    for (const QString& line : std::as_const(log))
        Q_EMIT logLine(line);
    Q_EMIT rowsListed(row.id, rows, bytes);
    return true;
}

bool cSessionWorker::uploadFolder(const QueueRow& row, QString& error, bool& local)
{
    QFileInfoList entries;
    // The local folder is read before the remote one is made, so one that cannot be read leaves
    // nothing new on the server.
    if (!modTreeRows::ReadLocalFolder(row, &entries, &error)) {
        local = true;
        return false;
    }
    const QString remote = modTreeRows::MakeRemoteFolder(*m_ftp, row, &error);
    if (remote.isEmpty())
        return false;
    qint64 bytes = 0;
    QStringList log;
    const QList<QueueRow> rows = modTreeRows::UploadRows(row, entries, remote, &bytes, &log);
    for (const QString& line : std::as_const(log))
        Q_EMIT logLine(line);
    Q_EMIT rowsListed(row.id, rows, bytes);
    return true;
}

void cSessionWorker::run(const QueueRow& row, std::optional<ExistingFile> existing)
{
    QString error;
    bool lost = false, local = false, atLogin = false, asked = false;
    // The row was cancelled while it waited, so it ends before a connection is opened for it.
    if (m_cancelled == row.id) {
        Q_EMIT finished(row.id, false, QStringLiteral("The row was removed.\r\n"), false, true, false);
        return;
    }
    // From here to the reset below, cancel() may close the connection for this row and progress
    // reports carry its identity.
    m_rowId = row.id;
    m_sincePaced.start();
    const bool ok = [&] {
        if (!connect(error)) {
            // A certificate nobody trusted will not pass by trying again.
            lost = !m_untrusted;
            atLogin = true;
            return false;
        }
        if (m_login.active)
            m_ftp->SetModeActive();
        else
            m_ftp->SetModePassive();
        if (m_login.binary)
            m_ftp->SetTransferBinary();
        else
            m_ftp->SetTransferASCII();
        m_ftp->setVerify(m_login.verify);
        m_ftp->setKeepFileTimes(m_login.keepFileTimes);
        // An estimated size must not be taken for the expected byte count, so the session is told
        // -1 instead.
        const qint64 size = row.SizeApproximate ? -1 : row.Size;
        m_ftp->setExpectedSizeQuery([size] { return size; });
        // Rows of one folder follow each other: the folder is entered once for them.
        if (m_folder != row.RemotePath) {
            // Forgotten before the change is tried: if it fails, the next row enters its folder
            // again rather than trusting a stale name.
            m_folder.clear();
            if (!m_ftp->SetFTPDirectory(row.RemotePath))
                return false;
            m_folder = row.RemotePath;
        }
        if (row.Command == kDownloadFolder || row.Command == kUploadFolder)
            m_folder.clear(); // they move the session into the folder
        if (row.Command == QLatin1String("Download"))
            return download(row, existing, error, local);
        if (row.Command == QLatin1String("Upload"))
            return upload(row, existing, error, local, asked);
        if (row.Command == kDownloadFolder)
            return downloadFolder(row, error, local);
        if (row.Command == kUploadFolder)
            return uploadFolder(row, error, local);
        error = QStringLiteral("\"%1\" is no transfer a worker runs.\r\n").arg(row.Command);
        local = true;
        return false;
    }();
    m_rowId = 0;
    // No finished() here, as asks() has already gone out and the row is still open.
    if (asked)
        return;
    if (!ok && error.isEmpty())
        error = m_ftp ? m_ftp->GetLastErrorMessage() : QString();
    // Catches a connection that dropped during the work. A failed login was settled above, where
    // an untrusted certificate must stay not lost.
    if (!ok && !atLogin && m_ftp && !m_ftp->isConnected())
        lost = true;
    // Closing the connection for a cancel looks just like a network loss, so lost is taken back
    // and the removal is reported instead.
    if (m_cancelled == row.id) {
        // The connection was closed on purpose; the next row opens another.
        m_cancelled = 0;
        error = QStringLiteral("The row was removed.\r\n");
        local = true;
        lost = false;
    }
    Q_EMIT finished(row.id, ok, error, lost, local, atLogin);
}

} // namespace velquin
