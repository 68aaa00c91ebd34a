/*
 * Runs one queue row over the FTP session and sums up how it went in a RowResult. The run method
 * prepares the session, brings it to the row's server and folder, then hands the row to the method
 * for its kind. Those methods return true when the row is done; on false they have either filled
 * in the outcome through fail or choose, or left it empty so that run takes the reason from the
 * session's last status. Folder rows move no file themselves: they make the matching folder and
 * give the host the rows for its contents. Whenever a step moves the session to another folder the
 * host is told, because run compares the host's idea of the current folder with the next row's.
 */
#include "transfer/cRowRunner.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "transfer/cRemoteTree.h"
#include "transfer/modTreeRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace velquin {

using modRunDecisions::ExistingFile;

namespace {

// The session's own rules for the row hold only while it runs: its cancel, and
// the size a download expects (the running row's, whatever row the user
// selects meanwhile). Afterwards the session expects nothing.
struct SessionScope {
    cFTP& ftp;
    SessionScope(cFTP& session, cRowHost& host, const QueueRow& row) : ftp(session)
    {
        // The host is held by reference, so it must outlive this scope; size and exactness below
        // are copied, so those queries do not depend on the row.
        ftp.setCancelQuery([&host] { return host.cancelled(); });
        const qint64 size = row.Size;
        const bool exact = !row.SizeApproximate;
        ftp.setExpectedSizeQuery([size] { return size; });
        ftp.setExpectedSizeExactQuery([exact] { return exact; });
    }
    // Runs on whichever return run takes. The queries are replaced rather than left in place
    // because they hold this row's host and size; -1 stands for no expected size.
    ~SessionScope()
    {
        ftp.setCancelQuery({});
        ftp.setExpectedSizeQuery([] { return qint64(-1); });
        ftp.setExpectedSizeExactQuery([] { return false; });
    }
};

} // namespace

// Size and change time of a file, used to tell whether it is still the one seen earlier. A missing
// path or a folder gives nothing; a link to a file gives the facts of the file it points to.
std::optional<TargetFacts> TargetFacts::of(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // Milliseconds since 1970 in UTC, so the comparison does not shift with the local time zone:
    // one second after the epoch is 1000.
    return TargetFacts{info.size(), info.lastModified().toUTC().toMSecsSinceEpoch()};
}

// Sorts a failure by the first test that matches, so the order matters: a local fault or a cancel
// is named as such even when the connection is gone too.
RowOutcome cRowRunner::Classify(const FtpStatus& status, int replyCode, bool connectionLost, bool local)
{
    if (local || status.code == FtpCode::LocalFileError)
        return RowOutcome::LocalFault;
    if (status.code == FtpCode::Cancelled)
        return RowOutcome::Cancelled;
    if (connectionLost)
        return RowOutcome::MayPass;
    // The 4xx replies of FTP are its temporary failures. A 450 may pass on another try; a 550 goes
    // on to the switch and ends as Refused unless the status is one of the three connection codes.
    if (replyCode >= 400 && replyCode < 500)
        return RowOutcome::MayPass;
    switch (status.code) {
    case FtpCode::TimedOut:
    case FtpCode::ConnectionClosed:
    case FtpCode::CannotConnect:
        return RowOutcome::MayPass;
    default:
        return RowOutcome::Refused;
    }
}

// Called only after a transfer that succeeded; an empty note logs nothing.
void cRowRunner::logVerifyNote()
{
    // What the check after the transfer could not verify, where it could not.
    if (const QString note = m_ftp.LastVerifyNote(); !note.isEmpty())
        m_host.log(note);
}

// Returns false in every case, so a step can record its reason and leave in one statement. An
// outcome other than Done also keeps run from replacing this text with the session's last error.
bool cRowRunner::fail(RowResult& r, RowOutcome outcome, const QString& text)
{
    r.outcome = outcome;
    r.error = text;
    return false;
}

// Settles what to do with an existing file: the settings' answer first, then the host's. An empty
// return means the row must stop, and r says Asks only when the host had no answer.
std::optional<ExistingFile> cRowRunner::choose(const RowSettings& settings, const QString& question, RowResult& r)
{
    if (settings.existing)
        return settings.existing;
    std::optional<ExistingFile> chosen = m_host.choose(question);
    if (!chosen) {
        r.outcome = RowOutcome::Asks;
        r.question = question;
        return chosen;
    }
    // The question let the window run: the row may have been removed meanwhile.
    m_host.turn();
    // No outcome is set here: run sees the cancel itself once the caller has returned false.
    if (m_host.cancelled())
        return std::nullopt;
    return chosen;
}

// Size and change time of the row's source, the local file for an upload and the server's file
// otherwise. Each is -1 when it cannot be learned, so the caller needs no error path.
void cRowRunner::sourceFacts(const QueueRow& row, qint64& size, qint64& timeMs)
{
    size = timeMs = -1;
    if (row.kind() == RowKind::Upload) {
        if (const std::optional<TargetFacts> local = TargetFacts::of(row.LocalPath)) {
            size = local->size;
            timeMs = local->timeMs;
        }
        return;
    }
    size = m_ftp.GetExactFileSize(row.FileName);
    // Only -3 sends the question on to the second call. Any other negative result becomes -1
    // below: -2 ends as -1, while -3 followed by 5000 ends as 5000.
    if (size == -3)
        size = m_ftp.GetFTPFileSize(row.FileName);
    if (size < 0)
        size = -1;
    const QDateTime modified = m_ftp.GetFileModificationTime(row.FileName);
    if (modified.isValid())
        timeMs = modified.toMSecsSinceEpoch();
}

// Fills in what is known of the server's file for a question or a date comparison. Both arguments
// keep the caller's values where nothing better is found, so size must come in with a usable
// fallback and date may stay invalid.
void cRowRunner::remoteFacts(const QueueRow& row, qint64& size, QDateTime& date)
{
    // When the host's listing is of this very folder, the answer comes from it without asking the
    // server, even if the name is not in it. The empty check keeps a row without a folder from
    // matching a host that has listed none.
    if (!row.RemotePath.isEmpty() && m_host.listedFolder() == row.RemotePath) {
        const std::shared_ptr<cDirList> listing = m_ftp.Directory();
        if (const cDirList::ItemPtr entry = listing ? listing->Item(row.FileName) : nullptr) {
            size = entry->FileSize;
            // The time is a count of days with a fraction, turned into whole milliseconds: 1.5
            // becomes 129600000. Rounding keeps a product just under a whole millisecond from
            // losing one. Zero or less leaves the date invalid.
            if (entry->LastWriteTime > 0)
                date = QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                           .addMSecs(qint64(std::llround(entry->LastWriteTime * 86400000.0)));
        }
        return;
    }
    date = m_ftp.GetFileModificationTime(row.FileName);
}

// The row is taken by value because its source facts are updated on the way; the host gets the
// changed copy through recordSource.
RowResult cRowRunner::run(QueueRow row, const RowSettings& settings)
{
    RowResult r;
    const RowKind kind = row.kind();
    // Checked before the scope is built, so a row removed early leaves the session as it was.
    if (m_host.cancelled()) {
        r.outcome = RowOutcome::Cancelled;
        return r;
    }
    // Must stand before the first session call and last until the return, so that each step below
    // can be cancelled.
    const SessionScope scope(m_ftp, m_host, row);
    if (settings.active)
        m_ftp.SetModeActive();
    else
        m_ftp.SetModePassive();
    m_host.turn();
    if (settings.binary)
        m_ftp.SetTransferBinary();
    else
        m_ftp.SetTransferASCII();
    m_host.turn();
    m_ftp.setVerify(settings.verify);
    m_ftp.setKeepFileTimes(settings.keepFileTimes);
    m_host.started(row);

    // One lambda gives all the early exits a single place to end. A plain false without a recorded
    // outcome means that the row was cancelled or the session's last status holds the reason.
    const bool ok = [&] {
        if (kind == RowKind::Other)
            return fail(r, RowOutcome::LocalFault,
                        QStringLiteral("\"%1\" is no transfer this program runs.\r\n").arg(row.Command));
        // A row runs only on the server it was queued from, and only in its
        // folder: elsewhere a same-named file would be fetched or replaced.
        if (row.Restored && !row.Site.isEmpty() && row.Site != m_ftp.SiteIdentity()) {
            // Whether this worked is not asked here: the mismatch test that follows reads the
            // session's identity afresh and refuses the row if it is still the wrong server.
            m_host.reachSite(row);
            m_host.turn();
        }
        if (const QString other = modRunDecisions::SiteMismatch(row, m_ftp.SiteIdentity()); !other.isEmpty())
            return fail(r, RowOutcome::Refused, other);
        if (m_host.cancelled())
            return false;
        // A step acts on one name in its folder: one that leads out of it is never made or deleted.
        if (IsPlainStep(kind) && modRunDecisions::DownloadTarget(row.LocalPath, row.FileName, row.LocalPath, nullptr).isEmpty())
            return fail(r, RowOutcome::Refused,
                        QStringLiteral("\"%1\" is no name in its folder: nothing was made or deleted.\r\n")
                            .arg(row.FileName));
        // Local steps leave before the folder change below, since they work on local paths only
        // and need no particular remote folder.
        if (IsLocalStep(kind))
            return localStep(row, r);
        // The change is skipped when the session is there already. The later steps pass bare names
        // to the server, so they depend on this being the current folder.
        if (m_host.sessionFolder() != row.RemotePath) {
            const bool entered = m_ftp.SetFTPDirectory(row.RemotePath);
            m_host.turn();
            if (!entered)
                return false;
            // Told only after the server accepted the change; a refusal must not make the host
            // believe the session has moved.
            m_host.enteredFolder(row.RemotePath);
            m_host.turn();
        }
        if (m_host.cancelled())
            return false;

        // Empty when the row has not started before or sources are not kept; otherwise it tells
        // whether the source is unchanged since the earlier try. Download and upload take any set
        // value, true or false, as the mark of a row that was cut off.
        std::optional<bool> cut;
        if (settings.keepSources && !IsFolderRow(kind) && !IsPlainStep(kind)) {
            qint64 size = -1, timeMs = -1;
            sourceFacts(row, size, timeMs);
            // Compared before the record is overwritten below; in the other order the new facts
            // would be compared with themselves.
            if (row.Started)
                cut = modRunDecisions::SourceUnchanged(row, size, timeMs);
            // Reading cut is valid here because it is set whenever Started is true. An unchanged
            // source keeps its old record, so nothing is written again.
            if (!row.Started || !*cut) {
                // Recorded (and kept on disk) before the first byte moves.
                row.Started = true;
                row.SourceSize = size;
                row.SourceTimeMs = timeMs;
                // Without a record a later try could not tell whether the source had changed, so
                // the row stops before the transfer.
                if (!m_host.recordSource(row))
                    return false;
            }
        }
        if (m_host.cancelled())
            return false;
        switch (kind) {
        case RowKind::Download:
            return download(row, settings, cut, r);
        case RowKind::Upload:
            return upload(row, settings, cut, r);
        case RowKind::DownloadFolder:
            return downloadFolder(row, r);
        case RowKind::UploadFolder:
            return uploadFolder(row, r);
        case RowKind::MakeRemoteFolder:
        case RowKind::DeleteRemote:
        case RowKind::DeleteRemoteFolder:
            return remoteStep(row, r);
        default:
            break;
        }
        return false;
    }();
    if (ok) {
        r.outcome = RowOutcome::Done;
        return r;
    }
    // A question is no failure, so it goes back without connection state or error text.
    if (r.outcome == RowOutcome::Asks)
        return r;
    r.connectionLost = !m_ftp.isConnected();
    // A cancel overrides whatever failure was noted on the way, since stopping a transfer can
    // itself make a session call fail. A text already recorded is kept.
    if (m_host.cancelled()) {
        r.outcome = RowOutcome::Cancelled;
        if (r.error.isEmpty())
            r.error = QStringLiteral("The row was removed.\r\n");
        return r;
    }
    if (r.outcome != RowOutcome::Done)
        return r; // decided where it happened, with its own text
    r.status = m_ftp.LastStatus();
    r.replyCode = m_ftp.LastReplyCode();
    r.error = m_ftp.GetLastErrorMessage();
    // Local is passed as false because faults found by the steps themselves went through fail and
    // returned above; a local file error met inside the session is still recognised by its status
    // code.
    r.outcome = Classify(r.status, r.replyCode, r.connectionLost, false);
    return r;
}

// Picks the treatment of an existing file in a fixed order: a part this row left, a cut row, a
// plan, the user's setting, and last a question. Only then are sizes compared and the transfer
// begun.
bool cRowRunner::download(const QueueRow& row, const RowSettings& settings, std::optional<bool> cut, RowResult& r)
{
    QString failure;
    // A row without a folder goes to the work folder's downloads, not to the root.
    QString target =
        modRunDecisions::DownloadTarget(row.LocalPath, row.FileName, Paths::downloadsFolder(), &failure);
    if (target.isEmpty())
        return fail(r, RowOutcome::LocalFault, failure);
    failure = modRunDecisions::OutsideFolderError(target, QFileInfo(target).absolutePath());
    if (!failure.isEmpty())
        return fail(r, RowOutcome::LocalFault, failure);
    // Set before the transfer, so a failed one that leaves a part behind also counts as a change
    // in the folder shown. The paths that leave the file alone clear it.
    r.changesLocal = QDir::cleanPath(QFileInfo(target).absolutePath()) == m_host.localFolderShown();
    const QFileInfo local(target);
    std::optional<ExistingFile> chosen;
    // A target that is missing, or has another size or time, does not match the recorded facts and
    // falls through to the choices below.
    if (settings.resumeOnto && TargetFacts::of(target) == settings.resumeOnto) {
        // This row's earlier try wrote the part, and nobody has since.
        chosen = ExistingFile::Resume;
    } else if (cut) {
        const modRunDecisions::Decision resumed = modRunDecisions::CutRowChoice(row, local.isFile(), *cut);
        if (!resumed.log.isEmpty())
            m_host.log(resumed.log);
        chosen = resumed.action;
    } else if (row.Planned) {
        // The plan chose to replace it, the user saw it in the preview.
        chosen = ExistingFile::Overwrite;
    } else {
        chosen = modRunDecisions::DownloadChoice(local.isFile(), AppSettings::whenLocalFileExists());
    }
    if (!chosen) {
        qint64 listedSize = row.Size;
        QDateTime remoteDate;
        remoteFacts(row, listedSize, remoteDate);
        chosen = choose(settings,
                        ExistingFileQuestion(row.FileName, target, local.size(), local.lastModified(), listedSize,
                                             remoteDate),
                        r);
        // Either r now carries the question or the row was cancelled; run tells the two apart.
        if (!chosen)
            return false;
    }
    bool renamed = false;
    // The remote file is the source here, so its date goes first and the local one second; upload
    // passes them the other way round.
    if (*chosen == ExistingFile::OverwriteIfNewer) {
        qint64 listedSize = row.Size;
        QDateTime remoteDate;
        remoteFacts(row, listedSize, remoteDate);
        const modRunDecisions::Decision newer =
            modRunDecisions::SettleNewer(row.FileName, remoteDate, local.lastModified(), false);
        if (!newer.log.isEmpty())
            m_host.log(newer.log);
        // Leaving the file alone counts as done, not as a failure.
        if (newer.untouched()) {
            r.changesLocal = false;
            return true;
        }
        chosen = ExistingFile::Overwrite;
    } else if (*chosen == ExistingFile::Rename) {
        // From here the target is a new empty file that already exists, which is why a failed
        // transfer has to remove it.
        target = freeLocalTarget(target, row.FileName, r);
        if (target.isEmpty())
            return false;
        renamed = true;
        chosen = ExistingFile::Overwrite;
    }
    // Read anew instead of taken from the earlier file info, because a rename has changed the
    // target; a file just made gives 0.
    const qint64 localSize = QFileInfo(target).size();
    // An estimate ("1.3M") says nothing about a complete file: only the exact size does.
    qint64 remoteSize = row.Size;
    if (*chosen == ExistingFile::Resume && row.SizeApproximate) {
        remoteSize = m_ftp.GetExactFileSize(row.FileName);
        if (remoteSize < 0)
            remoteSize = -1;
    }
    const modRunDecisions::Decision decision =
        modRunDecisions::SettleDownload(row.FileName, *chosen, localSize, remoteSize);
    if (!decision.log.isEmpty())
        m_host.log(decision.log);
    bool ok = false;
    // Switches on the settled action, not on the earlier choice: comparing the sizes may have
    // changed it.
    switch (decision.action) {
    case ExistingFile::Skip:
        r.changesLocal = false;
        return true;
    case ExistingFile::Resume:
        ok = m_ftp.FTPResumeDownloadFile(target, row.FileName);
        // The fall back is reported only after success; a failed attempt is explained by its own
        // error.
        if (ok && m_ftp.ResumeFellBack())
            m_host.log(modRunDecisions::ResumeFallBackText(m_ftp.ResumeFallBackReason(), row.FileName, false));
        break;
    case ExistingFile::Overwrite:
    case ExistingFile::OverwriteIfNewer: // settled above: never left for here
    case ExistingFile::Rename:
        ok = m_ftp.FTPDownloadFile(target, row.FileName);
        break;
    }
    if (ok)
        logVerifyNote();
    else if (renamed)
        QFile::remove(target); // made for this try: a retry finds a free name again
    else
        r.written = TargetFacts::of(target);
    return ok;
}

// Returns the full path of an empty file it has just made, or an empty string with the reason in
// r. The callback answers true for a name in use, false for one it has taken, and nothing to give
// up.
QString cRowRunner::freeLocalTarget(const QString& target, const QString& name, RowResult& r)
{
    const QString folder = QFileInfo(target).absolutePath();
    QString failure;
    // Each free name is taken by making the file: a second transfer looking at
    // the same moment finds it used, and a link of that name is never followed.
    const QString free = modRunDecisions::FreeName(name, [&](const QString& candidate) -> std::optional<bool> {
        const QString path = modRunDecisions::DownloadTarget(folder, candidate, folder, &failure);
        if (path.isEmpty())
            return std::nullopt;
        QFile file(path);
        // NewOnly makes the open fail if the name exists, so looking and taking are one step. The
        // file is closed when the callback returns and stays on disk as the reservation.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        const QFileInfo info(path);
        // The link test is separate because exists is false for a link whose target is gone, yet
        // the name is still in use.
        if (info.exists() || info.isSymLink())
            return true;
        // The name is unused and still cannot be made, for instance in a folder without write
        // permission; other names would fare no better, so the search stops.
        failure = QStringLiteral("\"%1\" could not be made: %2\r\n").arg(path, file.errorString());
        return std::nullopt;
    });
    if (free.isEmpty()) {
        fail(r, RowOutcome::LocalFault,
             failure.isEmpty() ? QStringLiteral("No free name was found for \"%1\" in \"%2\".\r\n").arg(name, folder)
                               : failure);
        return QString();
    }
    const QString path = Paths::join(folder, free);
    // The new name is held to the same rule as the first: nothing is written outside the folder.
    failure = modRunDecisions::OutsideFolderError(path, folder);
    if (!failure.isEmpty()) {
        fail(r, RowOutcome::LocalFault, failure);
        return QString();
    }
    m_host.log(modRunDecisions::RenamedText(name, free, false));
    return path;
}

// Mirrors download with the server's file as the target. There the size has to be asked for first,
// since nothing local tells whether the file exists.
bool cRowRunner::upload(const QueueRow& row, const RowSettings& settings, std::optional<bool> cut, RowResult& r)
{
    QString sLocal = row.LocalPath;
    QString sRemote = row.FileName;
    // Set before anything is sent, so an upload that breaks off partway still counts as a change;
    // skipping and finding the file not newer clear it.
    r.changesRemote = true;
    if (!QFileInfo(sLocal).isFile())
        return fail(r, RowOutcome::LocalFault, QStringLiteral("The file \"%1\" is not there.\r\n").arg(sLocal));
    // The existing-file choice covers uploads too: is the remote file there, and how long?
    const AppSettings::LocalFileExists setting = AppSettings::whenLocalFileExists();
    qint64 remoteSize = -1;
    // Asking costs a round trip, so it is done only for a cut row or when the setting depends on
    // the answer. Otherwise the size stays -1.
    if (cut || (!row.Planned && modRunDecisions::UploadChecksRemote(setting))) {
        remoteSize = m_ftp.GetExactFileSize(sRemote);
        if (remoteSize == -3)
            remoteSize = m_ftp.GetFTPFileSize(sRemote);
        // This value ends the row without a text of its own, so run reports the session's status.
        if (remoteSize == -2)
            return false;
    }
    std::optional<ExistingFile> chosen;
    if (cut) {
        // An empty remote file counts as present: the test is for 0 and up.
        const modRunDecisions::Decision resumed = modRunDecisions::CutRowChoice(row, remoteSize >= 0, *cut);
        if (!resumed.log.isEmpty())
            m_host.log(resumed.log);
        chosen = resumed.action;
    } else if (row.Planned) {
        chosen = ExistingFile::Overwrite;
    } else {
        chosen = modRunDecisions::UploadChoice(remoteSize, setting);
    }
    if (!chosen) {
        // This copy only fills the size argument. The question shows remoteSize as the server gave
        // it, and just the date is taken from the call.
        qint64 listedSize = remoteSize;
        QDateTime remoteDate;
        remoteFacts(row, listedSize, remoteDate);
        const QFileInfo local(sLocal);
        chosen = choose(settings,
                        ExistingRemoteFileQuestion(row.FileName, row.RemotePath, local.size(), local.lastModified(),
                                                   remoteSize, remoteDate),
                        r);
        if (!chosen)
            return false;
    }
    if (*chosen == ExistingFile::OverwriteIfNewer) {
        qint64 listedSize = remoteSize;
        QDateTime remoteDate;
        remoteFacts(row, listedSize, remoteDate);
        const modRunDecisions::Decision newer =
            modRunDecisions::SettleNewer(row.FileName, QFileInfo(sLocal).lastModified(), remoteDate, true);
        if (!newer.log.isEmpty())
            m_host.log(newer.log);
        if (newer.untouched()) {
            r.changesRemote = false;
            return true;
        }
        chosen = ExistingFile::Overwrite;
    } else if (*chosen == ExistingFile::Rename) {
        // Only the name sent to the server changes; the settling and log texts below keep the
        // row's own name.
        sRemote = freeRemoteName(row, r);
        if (sRemote.isEmpty())
            return false;
        chosen = ExistingFile::Overwrite;
    }
    const modRunDecisions::Decision decision =
        modRunDecisions::SettleUpload(row.FileName, *chosen, QFileInfo(sLocal).size(), remoteSize);
    if (!decision.log.isEmpty())
        m_host.log(decision.log);
    switch (decision.action) {
    case ExistingFile::Skip:
        r.changesRemote = false;
        return true;
    case ExistingFile::Resume: {
        const bool ok = m_ftp.FTPResumeUploadFile(sLocal, sRemote);
        if (ok && m_ftp.ResumeFellBack())
            m_host.log(modRunDecisions::ResumeFallBackText(m_ftp.ResumeFallBackReason(), row.FileName, true));
        if (ok)
            logVerifyNote();
        return ok;
    }
    case ExistingFile::Overwrite:
    case ExistingFile::OverwriteIfNewer: // settled above: never left for here
    case ExistingFile::Rename:
        break;
    }
    const bool ok = m_ftp.FTPUploadFile(sLocal, sRemote);
    if (ok)
        logVerifyNote();
    return ok;
}

// Looks for an unused name by asking the server for sizes. Unlike freeLocalTarget it makes
// nothing; the name comes into being with the upload.
QString cRowRunner::freeRemoteName(const QueueRow& row, RowResult& r)
{
    // Each name asked for costs the server a reply: a hundred is plenty.
    constexpr int kRemoteTries = 100;
    // Separates a search that ran out of names from one the session or a cancel broke off. In the
    // second case r is left alone, so run reports the real cause.
    bool sessionFailed = false;
    const QString free = modRunDecisions::FreeName(
        row.FileName,
        [&](const QString& candidate) -> std::optional<bool> {
            qint64 size = m_ftp.GetExactFileSize(candidate);
            if (size == -3)
                size = m_ftp.GetFTPFileSize(candidate);
            if (size == -2 || m_host.cancelled()) {
                sessionFailed = true;
                return std::nullopt;
            }
            // Only -1 counts as free. A size of 0 is an empty file, and a -3 that remains after
            // both calls is treated as a name in use.
            return size != -1;
        },
        kRemoteTries);
    if (free.isEmpty()) {
        if (!sessionFailed)
            fail(r, RowOutcome::Refused,
                 QStringLiteral("No free name was found for \"%1\" in %2.\r\n").arg(row.FileName, row.RemotePath));
        return QString();
    }
    m_host.log(modRunDecisions::RenamedText(row.FileName, free, true));
    return free;
}

// Leaves the session inside the folder it listed, with the host told where that is. The row's own
// folder is not entered again here.
bool cRowRunner::downloadFolder(const QueueRow& row, RowResult& r)
{
    QString failure;
    const QString local = modTreeRows::MakeLocalFolder(row, Paths::downloadsFolder(), &failure);
    if (local.isEmpty())
        return fail(r, RowOutcome::LocalFault, failure);
    if (!m_ftp.SetFTPDirectory(row.FileName))
        return false;
    // The position is reported as unknown until the server names it, so a failure in between does
    // not leave the host with an outdated folder.
    m_host.sessionMoved(QString());
    const QString remote = m_ftp.GetFTPDirectory();
    if (remote.isEmpty())
        return fail(r, RowOutcome::Refused,
                    QStringLiteral("The folder \"%1\" could not be listed.\r\n").arg(row.FileName));
    m_host.sessionMoved(remote);
    // A server whose folder lists itself (or a parent) would lead the walk round
    // and round, and one whose path grows with every turn would lead it down for ever.
    const modTreeGuard::Entered entered = modTreeGuard::Judge(row.RemotePath, remote);
    // Judged by the path the server reports, not by the name asked for: a folder in /a/b may turn
    // out to be /a.
    if (entered == modTreeGuard::Entered::LeadsBack)
        return fail(r, RowOutcome::Refused,
                    QStringLiteral("The folder \"%1\" in %2 leads back to %3, which the transfer has entered "
                                   "already: it was not entered again.\r\n")
                        .arg(row.FileName, row.RemotePath, remote));
    if (entered == modTreeGuard::Entered::TooDeep)
        return fail(r, RowOutcome::Refused,
                    QStringLiteral("The folder %1 lies deeper than %2 folders: the transfer goes no deeper.\r\n")
                        .arg(remote)
                        .arg(kMaxTreeDepth));
    // Links show as links, so none is taken for a folder to enter.
    std::shared_ptr<cDirList> listing;
    m_ftp.setListLinksAsLinks(true);
    bool unlisted = false;
    const bool listed = m_host.listFolder(m_ftp, remote, listing, unlisted);
    // Switched off before the result is looked at, so no return below leaves the option on for
    // later listings.
    m_ftp.setListLinksAsLinks(false);
    if (!listed)
        return !unlisted ? false
                         : fail(r, RowOutcome::Refused,
                                QStringLiteral("The folder \"%1\" could not be listed.\r\n").arg(row.FileName));
    qint64 bytes = 0;
    QStringList log;
    // An empty folder may list as no list at all.
    QList<QueueRow> rows =
        listing ? modTreeRows::DownloadRows(row, *listing, remote, local, &bytes, &log) : QList<QueueRow>();
    for (const QString& line : std::as_const(log))
        m_host.log(line);
    // Called for an empty folder too, with no rows and 0 bytes.
    m_host.listed(rows, bytes);
    return true;
}

bool cRowRunner::uploadFolder(const QueueRow& row, RowResult& r)
{
    QString failure;
    QFileInfoList entries;
    // Read before the server is touched, so an unreadable local folder leaves no empty one there.
    if (!modTreeRows::ReadLocalFolder(row, &entries, &failure))
        return fail(r, RowOutcome::LocalFault, failure);
    m_host.sessionMoved(QString());
    const QString remote = modTreeRows::MakeRemoteFolder(m_ftp, row, &failure);
    // An empty failure text means the session itself failed, and run takes the reason from its
    // status.
    if (remote.isEmpty())
        return failure.isEmpty() ? false : fail(r, RowOutcome::Refused, failure);
    r.changesRemote = true;
    // Back in the row's folder, so the next row finds the session where it was.
    if (!m_ftp.SetFTPDirectory(row.RemotePath))
        return false;
    m_host.sessionMoved(row.RemotePath);
    qint64 bytes = 0;
    QStringList log;
    // Built only once the remote folder exists, because the new rows point into it.
    QList<QueueRow> rows = modTreeRows::UploadRows(row, entries, remote, &bytes, &log);
    for (const QString& line : std::as_const(log))
        m_host.log(line);
    m_host.listed(rows, bytes);
    return true;
}

// Works without the session. A step whose result is already in place counts as done, so a repeated
// row does no harm.
bool cRowRunner::localStep(const QueueRow& row, RowResult& r)
{
    const QString path = Paths::join(row.LocalPath, row.FileName);
    // A name that leads out of its folder is never made or deleted.
    if (QString failure = modRunDecisions::OutsideFolderError(path, row.LocalPath); !failure.isEmpty())
        return fail(r, RowOutcome::LocalFault, failure);
    r.changesLocal = QDir::cleanPath(row.LocalPath) == m_host.localFolderShown();
    const QFileInfo info(path);
    switch (row.kind()) {
    case RowKind::MakeLocalFolder:
        // A link to a folder is not accepted as the folder. It goes on to mkdir, which fails
        // because the name is taken.
        if (info.isDir() && !info.isSymLink())
            return true;
        // Makes one level only: the parent folder must exist already.
        if (!QDir(row.LocalPath).mkdir(row.FileName))
            return fail(r, RowOutcome::LocalFault, QStringLiteral("The folder %1 could not be made.\r\n").arg(path));
        m_host.log(QStringLiteral("Made the folder %1.").arg(path));
        return true;
    case RowKind::DeleteLocal:
    case RowKind::DeleteLocalFolder: {
        const bool folder = row.kind() == RowKind::DeleteLocalFolder;
        // A link whose target is gone does not count as gone; it reaches the next test and is left
        // alone.
        if (!info.exists() && !info.isSymLink())
            return true; // gone already
        // The kind must still match the plan: for a file row, folder is false, so a folder now
        // bearing that name makes the two differ and stays.
        if (info.isSymLink() || folder != info.isDir())
            return fail(r, RowOutcome::LocalFault,
                        QStringLiteral("%1 is no longer the %2 the plan found: it was left alone.\r\n")
                            .arg(path, folder ? QStringLiteral("folder") : QStringLiteral("file")));
        // A folder goes to the trash with whatever it holds, unlike a remote folder, which has to
        // be empty.
        if (!QFile::moveToTrash(path))
            return fail(r, RowOutcome::LocalFault,
                        QStringLiteral("%1 could not be moved to the trash.\r\n").arg(path));
        m_host.log(QStringLiteral("Moved %1 to the trash.").arg(path));
        return true;
    }
    default:
        break;
    }
    return fail(r, RowOutcome::LocalFault, QStringLiteral("\"%1\" is no transfer this program runs.\r\n").arg(row.Command));
}

// Each case uses the bare name, so the session must be in the row's folder, which run has seen to.
// A plain false leaves the reason in the session's status.
bool cRowRunner::remoteStep(const QueueRow& row, RowResult& r)
{
    r.changesRemote = true;
    switch (row.kind()) {
    case RowKind::MakeRemoteFolder:
        // Entering the folder serves as the test for its existence; a refusal leads to making it.
        if (m_ftp.SetFTPDirectory(row.FileName)) {
            // There already; back where the row's folder is, for the next row.
            m_host.sessionMoved(QString());
            if (!m_ftp.SetFTPDirectory(row.RemotePath))
                return false;
            m_host.sessionMoved(row.RemotePath);
            return true;
        }
        // A cancel can also make the attempt to enter fail, so it is ruled out before anything is
        // made.
        if (m_host.cancelled() || !m_ftp.CreateFTPDirectory(row.FileName))
            return false;
        m_host.log(QStringLiteral("Made the folder %1.").arg(cRemoteTree::Join(row.RemotePath, row.FileName)));
        return true;
    case RowKind::DeleteRemote:
        if (!m_ftp.DeleteFTPFile(row.FileName))
            return false;
        m_host.log(QStringLiteral("Deleted %1.").arg(cRemoteTree::Join(row.RemotePath, row.FileName)));
        return true;
    case RowKind::DeleteRemoteFolder:
        // Its contents went first, each a row of its own: a folder still holding anything stays.
        if (!m_ftp.RemoveFTPDirectory(row.FileName))
            return false;
        m_host.log(QStringLiteral("Deleted the folder %1.").arg(cRemoteTree::Join(row.RemotePath, row.FileName)));
        return true;
    default:
        break;
    }
    return false;
}

} // namespace velquin
