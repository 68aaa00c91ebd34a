// The transfer queue, its run, and the progress strip's figures.
#include "mainwindow/frmmain.h"

#include "mainwindow/modQueue.h"
#include "platform/AppSettings.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "sites/frmconnect.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>

namespace velquin {

namespace {
constexpr int kColumnName = 0;
constexpr int kColumnSize = 4;
// The strip is repainted at most this often while a file moves, and always when it completes.
constexpr qint64 kStripRefreshMs = 40;
// Reports closer than this to the row's start give no rate: the clock has not moved.
constexpr qint64 kClockTickMs = 10;
// While rows remain, the run rebuilds the remote list at most this often.
constexpr qint64 kRunRefreshMs = 1000;
} // namespace

cFTP::Verify frmmain::verifyMode()
{
    switch (AppSettings::verifyTransfers()) {
    case AppSettings::VerifyTransfers::Off:
        return cFTP::Verify::Off;
    case AppSettings::VerifyTransfers::Checksum:
        return cFTP::Verify::Checksum;
    case AppSettings::VerifyTransfers::Size:
        break;
    }
    return cFTP::Verify::Size;
}

// ---- adding and removing rows ----

bool frmmain::appendQueueRow(const QString& name, const QString& localPath, qint64 size, const QString& command)
{
    // The folder is the one the remote panel shows: the server cannot be asked while a
    // transfer holds the connection, and a row without a folder would act in the server's root.
    const QString remote = TxtRemotePath->text();
    if (remote.isEmpty()) {
        m_dialogs.messageBox(this,
                             QStringLiteral("\"%1\" was not queued: no remote folder is shown. Connect to a site "
                                            "first.")
                                 .arg(name),
                             Dialogs::Ok);
        return false;
    }
    QueueRow row;
    row.FileName = name;
    row.LocalPath = localPath;
    row.RemotePath = remote;
    row.Host = TxtConnectedTo;
    row.Size = size;
    row.Command = command;
    row.Site = mFTP->SiteIdentity();
    if (command == QLatin1String("Download") && mFTP->Directory()) {
        if (const cDirList::ItemPtr entry = mFTP->Directory()->Item(name))
            row.SizeApproximate = entry->SizeApproximate;
    }
    m_queue->add(std::move(row));
    TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, double(size));
    Text1 = QueueFigures::AddToTotal(Text1, double(size));
    return true;
}

void frmmain::QueueDownload()
{
    const int row = ListView2->selectedRow();
    if (row < 0)
        return;
    const qint64 size = ListView2->text(row, 1).toLongLong();
    appendQueueRow(ListView2->text(row), RichTextBox10, size, QStringLiteral("Download"));
}

void frmmain::AddFilesForUpload()
{
    const QStringList files = m_dialogs.openFiles(this, QStringLiteral("Select File(s)...  (Multi Select)"),
                                                  QStringLiteral("All files (*)"), m_localFolder);
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (!appendQueueRow(info.fileName(), path, info.exists() ? info.size() : 0, QStringLiteral("Upload")))
            break;
    }
}

void frmmain::Command1_Click()
{
    const QFileInfo info(Text5);
    appendQueueRow(Text4, Text5, info.exists() ? info.size() : 0, QStringLiteral("Upload"));
}

void frmmain::RemoveFromQueue()
{
    const std::optional<QueueRow> row = m_queue->selected();
    if (!row)
        return;
    TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, -double(row->Size));
    Yield::now();
    m_queue->remove(row->id);
}

void frmmain::RemoveAllFromQueue()
{
    m_queue->clear();
    TxtTotalBytesQueued = QStringLiteral("0");
}

void frmmain::ListView3_ColumnClick(int column)
{
    const QString caption = ListView3->headers().value(column).toLower();
    int key;
    if (caption == QLatin1String("file name"))
        key = kColumnName;
    else if (caption == QLatin1String("size (bytes)"))
        key = kColumnSize;
    else
        return;
    ListView3->sortBy(key, ListView3->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void frmmain::Timer1_Timer()
{
    Label2->setText(QStringLiteral("Total Files Queued - ") + QString::number(m_queue->count()));
    const QString total = QueueFigures::TotalSizeText(TxtTotalBytesQueued);
    if (!total.isEmpty())
        Label5->setText(total);
}

// ---- the run ----

QString frmmain::downloadTarget(const QString& folder, const QString& name, QString* error) const
{
    // A row without a folder goes to the work folder's downloads, not to the root.
    const QString base = folder.isEmpty() ? Paths::downloadsFolder() : folder;
    // A name is one path component: nothing a server lists may lead out of the folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        *error = QStringLiteral("The file name \"%1\" cannot be saved in \"%2\".\r\n").arg(name, base);
        return QString();
    }
    return Paths::join(base, name);
}

std::optional<frmmain::ExistingFile> frmmain::existingFromSettings()
{
    switch (AppSettings::whenLocalFileExists()) {
    case AppSettings::LocalFileExists::Overwrite:
        return ExistingFile::Overwrite;
    case AppSettings::LocalFileExists::Resume:
        return ExistingFile::Resume;
    case AppSettings::LocalFileExists::Skip:
        return ExistingFile::Skip;
    case AppSettings::LocalFileExists::Ask:
        break;
    }
    return std::nullopt;
}

QDateTime frmmain::listedRemoteDate(const QueueRow& row, qint64* size) const
{
    if (TxtRemotePath->text() != row.RemotePath)
        return QDateTime();
    const std::shared_ptr<cDirList> listing = mFTP->Directory();
    const cDirList::ItemPtr entry = listing ? listing->Item(row.FileName) : nullptr;
    if (!entry)
        return QDateTime();
    if (size)
        *size = entry->FileSize;
    if (entry->LastWriteTime <= 0)
        return QDateTime();
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0))
        .addMSecs(qint64(std::llround(entry->LastWriteTime * 86400000.0)));
}

frmmain::ExistingFile frmmain::existingFileAction(const QueueRow& row, const QString& target)
{
    const QFileInfo local(target);
    if (!local.isFile())
        return ExistingFile::Overwrite;
    if (const std::optional<ExistingFile> settled = existingFromSettings())
        return *settled;
    // The remote side as the last listing of the row's folder shows it.
    qint64 remoteSize = row.Size;
    const QDateTime remoteDate = listedRemoteDate(row, &remoteSize);
    return askExisting(ExistingFileQuestion(row.FileName, target, local.size(), local.lastModified(), remoteSize,
                                            remoteDate));
}

frmmain::ExistingFile frmmain::askExisting(const QString& question)
{
    if (m_existingForRun)
        return *m_existingForRun;
    Dialogs::Choice choice;
    choice.caption = QStringLiteral("File Exists");
    choice.text = question;
    choice.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Resume"), QStringLiteral("Skip")};
    // Closing the box loses nothing.
    choice.defaultButton = 0;
    choice.escapeButton = 2;
    choice.flags = Dialogs::Question;
    choice.checkBox = QStringLiteral("for all files of this run");
    const int answer = m_dialogs.choose(this, choice);
    const ExistingFile chosen =
        answer == 0 ? ExistingFile::Overwrite : answer == 1 ? ExistingFile::Resume : ExistingFile::Skip;
    if (choice.checked)
        m_existingForRun = chosen;
    return chosen;
}

frmmain::ExistingFile frmmain::existingRemoteAction(const QueueRow& row, qint64 remoteSize)
{
    if (const std::optional<ExistingFile> settled = existingFromSettings())
        return *settled;
    const QDateTime remoteDate = listedRemoteDate(row, nullptr);
    const QFileInfo local(row.LocalPath);
    return askExisting(ExistingRemoteFileQuestion(row.FileName, row.RemotePath, local.size(), local.lastModified(),
                                                  remoteSize, remoteDate));
}

qint64 frmmain::exactRemoteSize(const QueueRow& row)
{
    if (!row.SizeApproximate)
        return row.Size;
    const qint64 size = mFTP->GetExactFileSize(row.FileName);
    return size >= 0 ? size : -1;
}

QString frmmain::resumeFallBackText(const QString& name, bool upload) const
{
    const QString whole =
        upload ? QStringLiteral("the whole file was uploaded") : QStringLiteral("the whole file was downloaded");
    switch (mFTP->ResumeFallBackReason()) {
    case cFTP::ResumeFallBack::None:
        return QString();
    case cFTP::ResumeFallBack::ServerCannot:
        return QStringLiteral("%1: the server cannot resume; %2.").arg(name, whole);
    case cFTP::ResumeFallBack::NotBinary:
        return QStringLiteral("%1: only binary transfers resume; %2.").arg(name, whole);
    case cFTP::ResumeFallBack::TargetLonger:
        return upload ? QStringLiteral("%1: the remote file is longer than the local one; %2.").arg(name, whole)
                      : QStringLiteral("%1: the local file is longer than the remote one; %2.").arg(name, whole);
    case cFTP::ResumeFallBack::SizeUnknown:
        return QStringLiteral("%1: the server does not tell the file's exact size; %2.").arg(name, whole);
    }
    return QString();
}

void frmmain::runRefresh(bool force)
{
    // Rebuilding the remote list after every row costs a listing of the whole folder per
    // file. A download changes nothing on the server, so only uploads (and a Refresh asked
    // for during a transfer) call for a rebuild, and a download into the folder the local
    // panel shows for a new local list. Either happens at most once a second while rows
    // remain, and at the end of the run.
    if (m_refreshPending) {
        m_refreshPending = false;
        m_runRefreshDue = true;
    }
    if (!m_runRefreshDue && !m_localRefreshDue)
        return;
    if (!force && clockMs() - m_lastRunRefreshMs < kRunRefreshMs)
        return;
    m_lastRunRefreshMs = clockMs();
    if (m_localRefreshDue) {
        m_localRefreshDue = false;
        RefreshLocalListing();
    }
    if (m_runRefreshDue) {
        m_runRefreshDue = false;
        RefreshDirectoryListing();
    }
}

void frmmain::TransferQueue()
{
    if (m_queueRunning) {
        m_dialogs.messageBox(this, QStringLiteral("The queue is already being transferred."), Dialogs::Ok);
        return;
    }
    if (m_queue->isEmpty()) {
        m_dialogs.messageBox(this, QStringLiteral("The are no files queued."), Dialogs::Ok);
        return;
    }
    m_queueRunning = true;
    m_existingForRun.reset();
    m_runRefreshDue = m_localRefreshDue = false;
    m_lastRunRefreshMs = clockMs();
    struct RunningFlag {
        frmmain& w;
        ~RunningFlag()
        {
            w.m_queueRunning = false;
            w.m_runningRow.reset();
            w.m_rowActive = false;
        }
    } running{*this};

    while (const std::optional<QueueRow> current = m_queue->top()) {
        const QueueRow& row = *current;
        m_runningRow = row;
        m_queue->select(row.id);

        frmconnect* settings = siteManager();
        if (settings->optActive->isChecked())
            mFTP->SetModeActive();
        else
            mFTP->SetModePassive();
        Yield::now();
        if (settings->optBin->isChecked())
            mFTP->SetTransferBinary();
        else
            mFTP->SetTransferASCII();
        Yield::now();
        mFTP->setVerify(verifyMode());
        mFTP->setKeepFileTimes(AppSettings::keepFileTimes());
        m_startMs = clockMs();
        // The elapsed clock counts from here, also before the file's first report.
        m_rowActive = true;
        if (!Timer2->isActive())
            Timer2->start();
        Yield::now();
        Label7->setText(QStringLiteral("Current File: ") + row.FileName);
        Yield::now();

        bool ok = false;
        QString failure;
        bool changesRemote = false, changesLocal = false;
        // A row runs only on the server it was queued from, and only in its
        // folder: elsewhere a same-named file would be fetched or replaced.
        const QString site = mFTP->SiteIdentity();
        bool inPlace = true;
        if (!row.Site.isEmpty() && row.Site != site) {
            failure = QStringLiteral("\"%1\" was queued from %2, but the connection is to %3. Connect to that site "
                                     "to transfer it.\r\n")
                          .arg(row.FileName, row.Site, site.isEmpty() ? QStringLiteral("no site") : site);
            inPlace = false;
        } else if (TxtRemotePath->text() != row.RemotePath) {
            inPlace = mFTP->SetFTPDirectory(row.RemotePath);
            if (!inPlace)
                failure = mFTP->GetLastErrorMessage();
            Yield::now();
            m_runRefreshDue = false;
            m_refreshPending = false;
            m_lastRunRefreshMs = clockMs();
            if (inPlace)
                RefreshDirectoryListing();
            Yield::now();
        }

        if (!inPlace) {
            ok = false;
        } else if (row.Command == QLatin1String("Download")) {
            const QString target = downloadTarget(row.LocalPath, row.FileName, &failure);
            if (!target.isEmpty()) {
                changesLocal = QDir::cleanPath(QFileInfo(target).absolutePath()) == m_localFolder;
                ExistingFile action = existingFileAction(row, target);
                const qint64 localSize = QFileInfo(target).size();
                // An estimate ("1.3M") says nothing about a complete file: only the exact size does.
                const qint64 remoteSize = action == ExistingFile::Resume ? exactRemoteSize(row) : row.Size;
                bool complete = false;
                if (action == ExistingFile::Resume && remoteSize > 0 && localSize == remoteSize) {
                    logState(QStringLiteral("%1 is complete already: nothing to resume.").arg(row.FileName));
                    complete = true;
                    action = ExistingFile::Skip;
                } else if (action == ExistingFile::Resume && remoteSize >= 0 && localSize > remoteSize) {
                    // Longer than the remote file: it is not a part of it.
                    logState(QStringLiteral("%1: the local file is longer than the remote one; it is downloaded "
                                            "whole.")
                                 .arg(row.FileName));
                    action = ExistingFile::Overwrite;
                }
                switch (action) {
                case ExistingFile::Overwrite:
                    ok = mFTP->FTPDownloadFile(target, row.FileName);
                    break;
                case ExistingFile::Resume:
                    ok = mFTP->FTPResumeDownloadFile(target, row.FileName);
                    if (ok && mFTP->ResumeFellBack())
                        logState(resumeFallBackText(row.FileName, false));
                    break;
                case ExistingFile::Skip:
                    if (!complete)
                        logState(QStringLiteral("Skipped %1: the local file exists.").arg(row.FileName));
                    changesLocal = false;
                    ok = true;
                    break;
                }
            }
        } else if (row.Command == QLatin1String("Upload")) {
            QString sLocal = row.LocalPath;
            QString sRemote = row.FileName;
            changesRemote = true;
            // The existing-file choice covers uploads too: is the remote file there, and how long?
            ExistingFile action = ExistingFile::Overwrite;
            qint64 remoteSize = -1;
            bool checked = true;
            if (AppSettings::whenLocalFileExists() != AppSettings::LocalFileExists::Overwrite) {
                remoteSize = mFTP->GetExactFileSize(sRemote);
                if (remoteSize == -3)
                    remoteSize = mFTP->GetFTPFileSize(sRemote);
                if (remoteSize == -2) {
                    checked = false;
                    failure = mFTP->GetLastErrorMessage();
                } else if (remoteSize >= 0) {
                    action = existingRemoteAction(row, remoteSize);
                }
            }
            const qint64 localSize = QFileInfo(sLocal).size();
            if (!checked) {
                ok = false;
            } else if (action == ExistingFile::Skip) {
                logState(QStringLiteral("Skipped %1: the remote file exists.").arg(row.FileName));
                changesRemote = false;
                ok = true;
            } else if (action == ExistingFile::Resume && remoteSize == localSize) {
                logState(QStringLiteral("%1 is complete already: nothing to resume.").arg(row.FileName));
                changesRemote = false;
                ok = true;
            } else if (action == ExistingFile::Resume) {
                ok = mFTP->FTPResumeUploadFile(sLocal, sRemote);
                if (ok && mFTP->ResumeFellBack())
                    logState(resumeFallBackText(row.FileName, true));
            } else {
                ok = mFTP->FTPUploadFile(sLocal, sRemote);
            }
        }
        m_rowActive = false;
        // The strip is drawn now and then while a file moves: a transfer that ended
        // between two drawings shows its last figures now.
        if (m_pbMax > 0)
            refreshProgressStrip();
        if (!ok) {
            m_runningRow.reset();
            // What the run changed so far shows, unless the connection is gone (Stop).
            if (mFTP->isConnected())
                runRefresh(true);
            const QString text = failure.isEmpty() ? mFTP->GetLastErrorMessage() : failure;
            m_dialogs.messageBox(this, text + QStringLiteral("Unable To Complete Request."), Dialogs::Ok);
            return;
        }
        m_runRefreshDue = m_runRefreshDue || changesRemote;
        m_localRefreshDue = m_localRefreshDue || changesLocal;
        Yield::now();
        // The row may have been removed meanwhile; then its size already left the total.
        if (m_queue->remove(row.id))
            TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, -double(row.Size));
        m_runningRow.reset();
        Yield::now();
        runRefresh(m_queue->isEmpty());
    }
    runRefresh(true);
    Timer2->stop();
    Label10->setText(QStringLiteral("Elapsed Time: 00:00:00"));
    m_elapsedHours = m_elapsedMinutes = m_elapsedSeconds = 0;
    Text1 = QStringLiteral("0");
    Yield::now();
}

// ---- progress ----

void frmmain::mFTP_FileTransferProgress(qint64 lCurrentBytes, qint64 lTotalBytes)
{
    // Every block comes here: keep the numbers exact, repaint now and then.
    m_pbMax = double(lTotalBytes);
    m_pbPrevious = std::round(m_pbValue);
    m_pbValue = double(lCurrentBytes);
    const bool complete = lCurrentBytes == lTotalBytes;
    if (!complete && (++m_eventsSinceCheck & 63) != 0)
        return;
    if (!complete && m_stripRefreshed.isValid() && m_stripRefreshed.elapsed() < kStripRefreshMs)
        return;
    refreshProgressStrip();
}

void frmmain::refreshProgressStrip()
{
    m_stripRefreshed.start();
    // Within the clock's first tick there is no rate yet: the last one stands, and the
    // times that depend on it keep their text.
    const qint64 elapsedMs = m_startMs >= 0 ? clockMs() - m_startMs : 0;
    const bool timed = elapsedMs >= kClockTickMs;
    // Bytes a resume found in place did not move now: they give no speed.
    const double movedNow = std::max(0.0, m_pbValue - double(mFTP->TransferStartOffset()));
    if (timed)
        TransferSpeed = QueueFigures::SpeedFromBytesPerSecond(movedNow / (double(elapsedMs) / 1000.0));

    // The widget takes ints: show the bar in ten-thousandths of the file.
    PB->setRange(0, 10000);
    PB->setValue(m_pbMax > 0 ? int(std::min(1.0, m_pbValue / m_pbMax) * 10000) : 0);
    PB->setToolTip(QueueFigures::TooltipText(m_pbValue, m_pbMax));
    Label11->setText(QueueFigures::TransferedText(m_pbValue, m_pbMax));
    const QString percent = QueueFigures::PercentText(m_pbPrevious, m_pbMax);
    if (!percent.isEmpty())
        Label4->setText(percent);
    Label8->setText(QStringLiteral("Speed: ") + QueueFigures::SpeedText(TransferSpeed) + QStringLiteral(" Kbps"));
    if (const qint64 left = QueueFigures::SecondsAt(m_pbMax - m_pbValue, TransferSpeed); timed && left >= 0)
        Label3->setText(QStringLiteral("Time Left: ") + ConvertTime(double(left)));
    if (const qint64 all = QueueFigures::SecondsAt(Text1.toDouble(), TransferSpeed); timed && all >= 0)
        Label9->setText(QStringLiteral("Estimated Time: ") + ConvertTime(double(all)));
    if (m_pbMax == m_pbValue)
        Label4->setText(QStringLiteral("100%"));
}

void frmmain::Timer2_Timer()
{
    // A second counts while a file moves, also before its first report.
    if (m_rowActive || m_pbMax != m_pbValue) {
        if (++m_elapsedSeconds == 60) {
            m_elapsedSeconds = 0;
            if (++m_elapsedMinutes == 60) {
                m_elapsedMinutes = 0;
                ++m_elapsedHours;
            }
        }
    }
    Label10->setText(QStringLiteral("Elapsed Time: ") +
                     ConvertTime(m_elapsedHours * 3600.0 + m_elapsedMinutes * 60.0 + m_elapsedSeconds));
}

void frmmain::StopTransfer()
{
    const int answer = m_dialogs.messageBox(
        this,
        QStringLiteral("This will stop your current transfer and disconnect you from the site, are you sure you want "
                       "to continue?"),
        Dialogs::YesNo);
    if (answer != Dialogs::AnswerYes)
        return;
    mFTP->CloseConnection();
    ListView2->clear();
    Timer2->stop();
    m_dialogs.messageBox(this, QStringLiteral("  Proccess Stopped"), Dialogs::Ok);
}

} // namespace velquin
