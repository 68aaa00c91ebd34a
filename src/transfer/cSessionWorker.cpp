#include "transfer/cSessionWorker.h"

#include "platform/Paths.h"
#include "session/cFTP.h"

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
    m_thread.wait();
    m_ftp.reset();
    delete m_context;
}

void cSessionWorker::runRow(const QueueRow& row, ExistingFile existing)
{
    QMetaObject::invokeMethod(m_context, [this, row, existing] { run(row, existing); }, Qt::QueuedConnection);
}

bool cSessionWorker::connect(QString& error)
{
    if (m_ftp && m_ftp->isConnected())
        return true;
    m_ftp = std::make_unique<cFTP>();
    QObject::connect(m_ftp.get(), &cFTP::FileTransferProgress, m_context,
                     [this](qint64 done, qint64 total) { Q_EMIT progress(m_rowId, done, total); });
    m_ftp->SetProtocol(m_login.protocol);
    m_ftp->SetTlsMode(m_login.tls);
    m_ftp->setKeepAliveSeconds(m_login.keepAliveSeconds);
    if (!m_ftp->OpenConnection(m_login.host, m_login.port, m_login.user, m_login.password)) {
        error = m_ftp->GetLastErrorMessage();
        return false;
    }
    return true;
}

void cSessionWorker::run(const QueueRow& row, ExistingFile existing)
{
    m_rowId = row.id;
    QString error;
    bool lost = false, local = false;
    const bool ok = [&] {
        if (!connect(error)) {
            lost = true;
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
        const qint64 size = row.SizeApproximate ? -1 : row.Size;
        m_ftp->setExpectedSizeQuery([size] { return size; });
        if (!m_ftp->SetFTPDirectory(row.RemotePath))
            return false;
        if (row.Command == QLatin1String("Download")) {
            const QString target =
                modRunDecisions::DownloadTarget(row.LocalPath, row.FileName, Paths::downloadsFolder(), &error);
            if (!target.isEmpty())
                error = modRunDecisions::OutsideFolderError(target, QFileInfo(target).absolutePath());
            if (target.isEmpty() || !error.isEmpty()) {
                local = true;
                return false;
            }
            if (existing == ExistingFile::Skip && QFileInfo::exists(target))
                return true;
            return existing == ExistingFile::Resume ? m_ftp->FTPResumeDownloadFile(target, row.FileName)
                                                    : m_ftp->FTPDownloadFile(target, row.FileName);
        }
        if (row.Command == QLatin1String("Upload")) {
            QString source = row.LocalPath, name = row.FileName;
            if (!QFileInfo(source).isFile()) {
                error = QStringLiteral("The file \"%1\" is not there.\r\n").arg(source);
                local = true;
                return false;
            }
            if (existing == ExistingFile::Skip && m_ftp->GetExactFileSize(name) >= 0)
                return true;
            return existing == ExistingFile::Resume ? m_ftp->FTPResumeUploadFile(source, name)
                                                    : m_ftp->FTPUploadFile(source, name);
        }
        error = QStringLiteral("\"%1\" is no transfer a worker runs.\r\n").arg(row.Command);
        local = true;
        return false;
    }();
    if (!ok && error.isEmpty())
        error = m_ftp ? m_ftp->GetLastErrorMessage() : QString();
    if (!ok && m_ftp && !m_ftp->isConnected())
        lost = true;
    m_rowId = 0;
    Q_EMIT finished(row.id, ok, error, lost, local);
}

} // namespace velquin
