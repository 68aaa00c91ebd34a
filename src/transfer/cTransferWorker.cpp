/*
 * Works through the queue one row at a time over a single session. run() takes the top row, brings
 * the session to the row's site and folder, hands it to the method for its command, then removes
 * it and starts over. The file methods put the existing-file choice to modRunDecisions and act on
 * the settled answer. A method that returns false ends the run unless the user removed the row;
 * where it leaves no text, run() shows the session's last error. Folder rows add their contents to
 * the same queue, so a tree unfolds as the loop goes on.
 */
#include "transfer/cTransferWorker.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "session/cFTP.h"
#include "transfer/modTreeRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace velquin {

using modRunDecisions::ExistingFile;

cTransferWorker::cTransferWorker(cFTP& session, cQueue& queue, cRunHost& host, std::function<qint64()> clockMs,
                                 QObject* parent)
    : QObject(parent), m_ftp(session), m_queue(queue), m_host(host), m_clockMs(std::move(clockMs))
{
    // A download moves as many bytes as the row being transferred says, whatever
    // row the user selects meanwhile.
    m_ftp.setExpectedSizeQuery([this]() -> qint64 { return m_row ? m_row->Size : -1; });
    // Answers false without a row or with an estimated size, so the figure from the query above
    // then does not count as exact.
    m_ftp.setExpectedSizeExactQuery([this] { return m_row && !m_row->SizeApproximate; });
}

ExistingFile AskForRun(cRunHost& host, std::optional<ExistingFile>& forRun, const QString& question)
{
    if (forRun)
        return *forRun;
    bool forAll = false;
    const ExistingFile chosen = host.askExisting(question, forAll);
    // A single answer leaves forRun empty, so the next existing file asks again.
    if (forAll)
        forRun = chosen;
    return chosen;
}

ExistingFile cTransferWorker::ask(const QString& question)
{
    return AskForRun(m_host, m_existingForRun, question);
}

// Looks the file up in the session's last listing instead of asking the server. An invalid date
// means not known. size is written only when an entry is found, so a caller can preset its own
// fallback.
QDateTime cTransferWorker::listedRemoteDate(const QueueRow& row, qint64* size)
{
    // The listing is taken to be that of the folder shown; in another folder an entry of the same
    // name would be a different file.
    if (m_host.remoteFolderShown() != row.RemotePath)
        return QDateTime();
    const std::shared_ptr<cDirList> listing = m_ftp.Directory();
    const cDirList::ItemPtr entry = listing ? listing->Item(row.FileName) : nullptr;
    if (!entry)
        return QDateTime();
    if (size)
        *size = entry->FileSize;
    if (entry->LastWriteTime <= 0)
        return QDateTime();
    // The listing counts days from 30 December 1899, with the time of day as the fraction: 1.5
    // becomes 129600000 ms, noon on the 31st. Rounding keeps a fraction just below a whole
    // millisecond from losing it.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0))
        .addMSecs(qint64(std::llround(entry->LastWriteTime * 86400000.0)));
}

qint64 cTransferWorker::exactRemoteSize(const QueueRow& row)
{
    if (!row.SizeApproximate)
        return row.Size;
    const qint64 size = m_ftp.GetExactFileSize(row.FileName);
    // Negative answers all become -1, which SettleDownload takes as an unknown size and compares
    // with nothing.
    return size >= 0 ? size : -1;
}

void cTransferWorker::refresh(bool force)
{
    const cRefreshPacing::Due due = m_pacing.take(force, m_clockMs());
    // take() clears what it hands out, so both parts have to be acted on here or the rebuild is
    // lost.
    if (due.local)
        m_host.refreshLocal();
    if (due.remote)
        m_host.refreshRemote();
}

// The source is the local file for an upload and the remote one otherwise. Both figures start at
// -1, so a missing file or an unanswered query stays unknown, and SourceUnchanged() never takes
// unknown for equal.
void cTransferWorker::sourceFacts(const QueueRow& row, qint64& size, qint64& timeMs)
{
    size = timeMs = -1;
    if (row.Command == QLatin1String("Upload")) {
        const QFileInfo local(row.LocalPath);
        if (local.isFile()) {
            size = local.size();
            timeMs = local.lastModified().toUTC().toMSecsSinceEpoch();
        }
        return;
    }
    size = m_ftp.GetExactFileSize(row.FileName);
    // Only -3 leads to the second size query; other negative answers are settled as unknown below.
    if (size == -3)
        size = m_ftp.GetFTPFileSize(row.FileName);
    if (size < 0)
        size = -1;
    const QDateTime modified = m_ftp.GetFileModificationTime(row.FileName);
    if (modified.isValid())
        timeMs = modified.toMSecsSinceEpoch();
}

// Checks the target's name and links, makes the existing-file choice, settles it by the sizes and
// then transfers. changesLocal ends up true only when the file lands in the folder the local panel
// shows. A set cut replaces the user's setting and question.
bool cTransferWorker::download(const QueueRow& row, QString& failure, bool& changesLocal, std::optional<bool> cut)
{
    // A row without a folder goes to the work folder's downloads, not to the root.
    const QString target =
        modRunDecisions::DownloadTarget(row.LocalPath, row.FileName, Paths::downloadsFolder(), &failure);
    if (target.isEmpty())
        return false;
    // An empty text here means the target is no link, or one that stays inside its folder.
    failure = modRunDecisions::OutsideFolderError(target, QFileInfo(target).absolutePath());
    if (!failure.isEmpty())
        return false;
    changesLocal = QDir::cleanPath(QFileInfo(target).absolutePath()) == m_host.localFolderShown();
    const QFileInfo local(target);
    std::optional<ExistingFile> chosen;
    // CutRowChoice() decides by itself, so the user is not asked about a part file that the row's
    // own earlier transfer may have left.
    if (cut) {
        const modRunDecisions::Decision resumed = modRunDecisions::CutRowChoice(row, local.isFile(), *cut);
        if (!resumed.log.isEmpty())
            m_host.logState(resumed.log);
        chosen = resumed.action;
    } else {
        // Stays empty only when the file exists and the setting is to ask.
        chosen = modRunDecisions::DownloadChoice(local.isFile(), AppSettings::whenLocalFileExists());
    }
    if (!chosen) {
        // The remote side as the last listing of the row's folder shows it.
        qint64 listedSize = row.Size;
        const QDateTime remoteDate = listedRemoteDate(row, &listedSize);
        chosen = ask(ExistingFileQuestion(row.FileName, target, local.size(), local.lastModified(), listedSize,
                                          remoteDate));
    }
    // Read afresh, since QFileInfo keeps the figures it has read and the file may have changed
    // while the question stood open. A missing file counts as 0 bytes.
    const qint64 localSize = QFileInfo(target).size();
    // An estimate ("1.3M") says nothing about a complete file: only the exact size does.
    const qint64 remoteSize = *chosen == ExistingFile::Resume ? exactRemoteSize(row) : row.Size;
    // A chosen resume can still turn out otherwise: with 1000 bytes remote, 400 local bytes
    // resume, 1000 are skipped as complete and 1200 are downloaded whole.
    const modRunDecisions::Decision decision =
        modRunDecisions::SettleDownload(row.FileName, *chosen, localSize, remoteSize);
    if (!decision.log.isEmpty())
        m_host.logState(decision.log);
    switch (decision.action) {
    case ExistingFile::Overwrite:
        return m_ftp.FTPDownloadFile(target, row.FileName);
    case ExistingFile::Resume: {
        const bool ok = m_ftp.FTPResumeDownloadFile(target, row.FileName);
        // A resume can succeed by moving the whole file; the log then says why.
        if (ok && m_ftp.ResumeFellBack())
            m_host.logState(modRunDecisions::ResumeFallBackText(m_ftp.ResumeFallBackReason(), row.FileName, false));
        return ok;
    }
    case ExistingFile::Skip:
        // A skip counts as success, so the row leaves the queue, but there is nothing new for the
        // panel to show.
        changesLocal = false;
        return true;
    }
    return false;
}

// Follows the same path as download(), with the remote file as the target. changesRemote is true
// from the start and taken back only for a skip.
bool cTransferWorker::upload(const QueueRow& row, QString& failure, bool& changesRemote, std::optional<bool> cut)
{
    QString sLocal = row.LocalPath;
    QString sRemote = row.FileName;
    changesRemote = true;
    // The existing-file choice covers uploads too: is the remote file there, and how long?
    const AppSettings::LocalFileExists setting = AppSettings::whenLocalFileExists();
    qint64 remoteSize = -1;
    // With the setting on overwrite and no cut, the query is spared: remoteSize stays -1, which
    // UploadChoice() takes as no file there. A cut row needs the answer, as it can only resume
    // onto a file that exists.
    if (cut || modRunDecisions::UploadChecksRemote(setting)) {
        remoteSize = m_ftp.GetExactFileSize(sRemote);
        if (remoteSize == -3)
            remoteSize = m_ftp.GetFTPFileSize(sRemote);
        // Only -2 ends the row here. Any other negative size goes on as if no remote file were
        // there.
        if (remoteSize == -2) {
            failure = m_ftp.GetLastErrorMessage();
            return false;
        }
    }
    std::optional<ExistingFile> chosen;
    if (cut) {
        const modRunDecisions::Decision resumed = modRunDecisions::CutRowChoice(row, remoteSize >= 0, *cut);
        if (!resumed.log.isEmpty())
            m_host.logState(resumed.log);
        chosen = resumed.action;
    } else {
        chosen = modRunDecisions::UploadChoice(remoteSize, setting);
    }
    if (!chosen) {
        // Only the date is wanted from the listing; the size has already come from the server.
        const QDateTime remoteDate = listedRemoteDate(row, nullptr);
        const QFileInfo local(row.LocalPath);
        chosen = ask(ExistingRemoteFileQuestion(row.FileName, row.RemotePath, local.size(), local.lastModified(),
                                                remoteSize, remoteDate));
    }
    const qint64 localSize = QFileInfo(sLocal).size();
    const modRunDecisions::Decision decision =
        modRunDecisions::SettleUpload(row.FileName, *chosen, localSize, remoteSize);
    if (!decision.log.isEmpty())
        m_host.logState(decision.log);
    switch (decision.action) {
    case ExistingFile::Skip:
        changesRemote = false;
        return true;
    case ExistingFile::Resume: {
        const bool ok = m_ftp.FTPResumeUploadFile(sLocal, sRemote);
        if (ok && m_ftp.ResumeFellBack())
            m_host.logState(modRunDecisions::ResumeFallBackText(m_ftp.ResumeFallBackReason(), row.FileName, true));
        return ok;
    }
    case ExistingFile::Overwrite:
        // Leaves the switch for the whole upload below it.
        break;
    }
    return m_ftp.FTPUploadFile(sLocal, sRemote);
}

// Makes the local folder, enters the remote one and turns its listing into rows. The session stays
// in the remote folder afterwards; run() changes folder again when the next row needs another.
bool cTransferWorker::downloadFolder(const QueueRow& row, QString& failure)
{
    const QString local = modTreeRows::MakeLocalFolder(row, Paths::downloadsFolder(), &failure);
    if (local.isEmpty())
        return false;
    if (!m_ftp.SetFTPDirectory(row.FileName))
        return false;
    // Asked of the session after entering, because the panel's folder is compared with this path
    // below and not with the row's bare name.
    const QString remote = m_ftp.GetFTPDirectory();
    // The panel follows the run into the folder, so the session's listing and the
    // panel agree; links show as links there, so none is taken for a folder to enter.
    m_ftp.setListLinksAsLinks(true);
    m_host.refreshRemote();
    m_ftp.setListLinksAsLinks(false);
    m_pacing.listed(m_clockMs());
    if (m_ftp.LastListingFailed())
        return false;
    // Rows may be built only from this folder's own listing; with the panel elsewhere they would
    // name files of another folder.
    if (remote.isEmpty() || m_host.remoteFolderShown() != remote) {
        failure = QStringLiteral("The folder \"%1\" could not be listed.\r\n").arg(row.FileName);
        return false;
    }
    qint64 bytes = 0;
    QStringList log;
    QList<QueueRow> rows = modTreeRows::DownloadRows(row, *m_ftp.Directory(), remote, local, &bytes, &log);
    for (const QString& line : std::as_const(log))
        m_host.logState(line);
    addRows(rows, bytes);
    return true;
}

void cTransferWorker::addRows(QList<QueueRow>& rows, qint64 bytes)
{
    m_queue.reserve(m_queue.count() + int(rows.size()));
    for (QueueRow& child : rows) {
        Yield::slice();
        m_queue.add(std::move(child));
    }
    // The rows were moved out one by one, but the list keeps its length, so the count still holds.
    Q_EMIT rowsQueued(int(rows.size()), bytes);
}

// Reads the local folder before making the remote one, so an unreadable folder leaves nothing
// behind on the server.
bool cTransferWorker::uploadFolder(const QueueRow& row, QString& failure)
{
    QFileInfoList entries;
    if (!modTreeRows::ReadLocalFolder(row, &entries, &failure))
        return false;
    const QString remote = modTreeRows::MakeRemoteFolder(m_ftp, row, &failure);
    if (remote.isEmpty())
        return false;
    // Back where the panel shows, so the next row finds the session where the panel says.
    const bool back = m_ftp.SetFTPDirectory(row.RemotePath);
    // Noted before the way back is checked: the folder has been made either way, and the rebuild
    // after a failure should show it.
    m_pacing.remoteChanged();
    if (!back)
        return false;
    qint64 bytes = 0;
    QStringList log;
    QList<QueueRow> rows = modTreeRows::UploadRows(row, entries, remote, &bytes, &log);
    for (const QString& line : std::as_const(log))
        m_host.logState(line);
    addRows(rows, bytes);
    return true;
}

// Stops the transfer only when this very row is under way, so a late call cannot hit the row after
// it. Taking the row out of the queue is the caller's part, and run() relies on it to tell a
// removal from a failure.
void cTransferWorker::cancelRow(quint64 id)
{
    if (m_rowActive && m_row && m_row->id == id)
        m_ftp.CancelTransfer();
}

void cTransferWorker::progress(qint64 current, qint64 total)
{
    if (m_progress.report(current, total))
        emitFigures();
}

void cTransferWorker::emitFigures()
{
    m_progress.setBytesInPlace(m_ftp.TransferStartOffset());
    Q_EMIT figuresChanged(m_progress.draw());
}

// A row leaves the queue only after it succeeded or the user removed it. Each yield lets the
// window act, so the queue may change during a pass and its top is read anew every time round.
bool cTransferWorker::run()
{
    if (m_running || m_queue.isEmpty())
        return false;
    m_running = true;
    // An answer "for all" holds for one run only.
    m_existingForRun.reset();
    m_pacing.start(m_clockMs());
    // Clears the state on every way out, the early return after a failure included.
    struct RunningFlag {
        cTransferWorker& w;
        ~RunningFlag()
        {
            w.m_running = false;
            w.m_row.reset();
            w.m_rowActive = false;
        }
    } running{*this};

    while (const std::optional<QueueRow> current = m_queue.top()) {
        // A copy to work on: Started and the source's figures are changed in it below and written
        // back with update().
        QueueRow row = *current;
        m_row = row;
        m_queue.select(row.id);

        // Read for each row, so a setting changed during the run takes effect from the next row.
        if (m_host.activeMode())
            m_ftp.SetModeActive();
        else
            m_ftp.SetModePassive();
        Yield::now();
        if (m_host.binaryType())
            m_ftp.SetTransferBinary();
        else
            m_ftp.SetTransferASCII();
        Yield::now();
        m_ftp.setVerify(modRunDecisions::VerifyFromSetting(AppSettings::verifyTransfers()));
        m_ftp.setKeepFileTimes(AppSettings::keepFileTimes());
        // The elapsed clock counts from here, also before the file's first report.
        m_rowActive = true;
        m_progress.begin();
        Q_EMIT rowStarted(row);
        Yield::now();
        Yield::now();

        bool ok = false;
        QString failure;
        bool changesRemote = false, changesLocal = false;
        // A row runs only on the server it was queued from, and only in its
        // folder: elsewhere a same-named file would be fetched or replaced.
        if (row.Restored && !row.Site.isEmpty() && row.Site != m_ftp.SiteIdentity()) {
            // The result is not needed, as SiteMismatch() compares the session's identity right
            // after. A failed connection ends there with its text.
            m_host.connectForRow(row);
            Yield::now();
        }
        failure = modRunDecisions::SiteMismatch(row, m_ftp.SiteIdentity());
        bool inPlace = failure.isEmpty();
        if (inPlace && m_host.remoteFolderShown() != row.RemotePath) {
            inPlace = m_ftp.SetFTPDirectory(row.RemotePath);
            if (!inPlace)
                failure = m_ftp.GetLastErrorMessage();
            Yield::now();
            m_pacing.listed(m_clockMs());
            if (inPlace)
                m_host.refreshRemote();
            Yield::now();
        }

        const bool folderRow = row.Command == kDownloadFolder || row.Command == kUploadFolder;
        std::optional<bool> cut;
        if (inPlace && m_keepSources && !folderRow) {
            qint64 size = -1, timeMs = -1;
            sourceFacts(row, size, timeMs);
            // cut has three states: empty for a first transfer or when sources are not kept, true
            // to resume onto the unchanged source, false to transfer it whole.
            if (row.Started)
                cut = modRunDecisions::SourceUnchanged(row, size, timeMs);
            if (!row.Started || !*cut) {
                // Recorded (and kept on disk) before the first byte moves.
                row.Started = true;
                // A changed source replaces the old record, so another cut is measured against the
                // version now being sent.
                row.SourceSize = size;
                row.SourceTimeMs = timeMs;
                m_row = row;
                m_queue.update(row);
            }
        }
        if (!inPlace)
            ok = false;
        else if (row.Command == QLatin1String("Download"))
            ok = download(row, failure, changesLocal, cut);
        else if (row.Command == QLatin1String("Upload"))
            ok = upload(row, failure, changesRemote, cut);
        else if (row.Command == kDownloadFolder)
            ok = downloadFolder(row, failure);
        else if (row.Command == kUploadFolder)
            ok = uploadFolder(row, failure);
        m_rowActive = false;
        // A transfer that ended between two drawings shows its last figures now.
        if (m_progress.maximum() > 0)
            emitFigures();
        // Being gone from the queue is what marks a removal. A row removed too late to stop its
        // transfer takes the normal way below, with removed false.
        if (!ok && !m_queue.find(row.id)) {
            // The user removed the row, which stopped its transfer: the run goes on.
            m_row.reset();
            m_host.logState(QStringLiteral("%1 was removed from the queue: its transfer was stopped.")
                                .arg(row.FileName));
            Yield::now();
            continue;
        }
        if (!ok) {
            m_row.reset();
            // What the run changed so far shows, unless the connection is gone (Stop).
            if (m_ftp.isConnected())
                refresh(true);
            m_host.showFailure((failure.isEmpty() ? m_ftp.GetLastErrorMessage() : failure) +
                               QStringLiteral("Unable To Complete Request."));
            // The failed row was not removed, so a later run() meets it again.
            return false;
        }
        if (changesRemote)
            m_pacing.remoteChanged();
        if (changesLocal)
            m_pacing.localChanged();
        Yield::now();
        // The row may have been removed meanwhile; then its size already left the total.
        const bool removed = m_queue.remove(row.id);
        Q_EMIT rowFinished(row, removed);
        m_row.reset();
        Yield::now();
        // After the last row the rebuild does not wait for its interval.
        refresh(m_queue.isEmpty());
    }
    // A removed row skips the refresh inside the loop; if it was the last one, what is still due
    // is done here.
    refresh(true);
    // Slots called directly from this signal still find running() true, as the flag falls only
    // when run() returns.
    Q_EMIT runFinished();
    return true;
}

} // namespace velquin
