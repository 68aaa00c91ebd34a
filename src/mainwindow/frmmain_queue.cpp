// The transfer queue, its run, and the progress strip's figures.
#include "mainwindow/frmmain.h"

#include "mainwindow/cProgressDelegate.h"
#include "mainwindow/frmlog.h"
#include "mainwindow/modQueue.h"
#include "transfer/cTransferWorker.h"
#include "platform/AppSettings.h"
#include "platform/Dialogs.h"
#include "platform/OutsideText.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "platform/Yield.h"
#include "sites/frmconnect.h"

#include <QDateTime>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

namespace velquin {

namespace {
// The sort keys ListView3_ColumnClick hands to the queue list for the two headings it accepts.
constexpr int kColumnName = 0;
constexpr int kColumnSize = 4;
} // namespace

// ---- adding and removing rows ----

bool frmmain::appendQueueRow(const QString& name, const QString& localPath, qint64 size, const QString& command,
                             const QString& remoteFolder)
{
    // The folder is the one the remote panel shows: the server cannot be asked while a
    // transfer holds the connection, and a row without a folder would act in the server's root.
    const QString remote = remoteShown().isEmpty() || remoteFolder.isEmpty() ? remoteShown() : remoteFolder;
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
    if (row.Site == m_connectedSiteIdentity)
        row.SiteId = m_connectedSiteId;
    // The listing shown tells only of entries in the folder shown.
    if (command == QLatin1String("Download") && mFTP->Directory() && remote == remoteShown()) {
        if (const cDirList::ItemPtr entry = mFTP->Directory()->Item(name))
            row.SizeApproximate = entry->SizeApproximate;
    }
    addQueueRow(std::move(row));
    return true;
}

quint64 frmmain::addQueueRow(QueueRow row)
{
    const double size = double(row.Size);
    const quint64 id = m_queue->add(std::move(row));
    TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, size);
    Text1 = QueueFigures::AddToTotal(Text1, size);
    return id;
}

void frmmain::QueueDownload(int row)
{
    if (row < 0)
        return;
    const qint64 size = ListView2->text(row, 1).toLongLong();
    appendQueueRow(ListView2->text(row), downloadFolder(), size, QStringLiteral("Download"));
}

bool frmmain::queueDownloads(const QStringList& names, const QList<bool>& folders, const QList<qint64>& sizes,
                            const QString& into)
{
    bool queued = false;
    for (int i = 0; i < names.size(); ++i) {
        const bool ok = folders.value(i) ? appendQueueRow(names[i], into, 0, kDownloadFolder)
                                         : appendQueueRow(names[i], into, sizes.value(i), QStringLiteral("Download"));
        if (!ok)
            break;
        queued = true;
    }
    return queued;
}

bool frmmain::queueRemoteRows(const QList<int>& rows, const QString& into)
{
    const std::shared_ptr<cDirList> listing = mFTP->Directory();
    QStringList names;
    QList<bool> folders;
    QList<qint64> sizes;
    for (const int row : rows) {
        const QString name = ListView2->text(row);
        const cDirList::ItemPtr entry = listing ? listing->Item(name) : nullptr;
        // ".." is the way up, not an entry.
        if (!entry)
            continue;
        names << name;
        folders << entry->Directory;
        sizes << entry->FileSize;
    }
    return queueDownloads(names, folders, sizes, into);
}

void frmmain::AddFilesForUpload()
{
    const QStringList files = m_dialogs.openFiles(this, QStringLiteral("Select File(s)...  (Multi Select)"),
                                                  QStringLiteral("All files (*)"), m_localFolder);
    for (const QString& path : files) {
        const QFileInfo info(path);
        // One refusal ends the loop. Its cause, no remote folder shown, would hold for the
        // remaining files too, and each would bring up the same message.
        if (!appendQueueRow(info.fileName(), path, info.exists() ? info.size() : 0, QStringLiteral("Upload")))
            break;
    }
}

void frmmain::QueueDownloadFolder()
{
    RichTextBox10 = RichTextValue::readValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")));
    const QList<int> rows = remoteChosenRows();
    if (rows.isEmpty() || refuseEarlierRows())
        return;
    // Several entries go down together, each as what it is.
    if (rows.size() > 1) {
        queueRemoteRows(rows, RichTextBox10);
        return;
    }
    const QString name = ListView2->text(rows.first());
    const cDirList::ItemPtr entry = name == QLatin1String("..") ? nullptr : mFTP->Directory()->Item(name);
    if (!entry || !entry->Directory) {
        m_dialogs.messageBox(this, QStringLiteral("\"%1\" is not a folder.").arg(name), Dialogs::Ok);
        return;
    }
    appendQueueRow(name, downloadFolder(), 0, kDownloadFolder);
}

QString frmmain::downloadFolder() const
{
    if (AppSettings::downloadToLocalFolder() && !m_localFolder.isEmpty())
        return m_localFolder;
    return RichTextBox10;
}

void frmmain::QueueUploadFolder()
{
    // The folder chosen in the tree (the list shows files only); the tree chooses none when the
    // user took its choice away or the folder shown is not in it (a hidden one).
    const QModelIndexList chosen = Dir1->selectionModel()->selectedIndexes();
    QString path = chosen.isEmpty() ? QString() : QDir::cleanPath(m_dirModel->filePath(chosen.first()));
    const auto uploadable = [](const QString& candidate) {
        // The root has no name to give the folder on the server.
        const QFileInfo folder(candidate);
        return !candidate.isEmpty() && !folder.fileName().isEmpty() && folder.isDir();
    };
    if (path.isEmpty() && uploadable(m_localFolder)) {
        // A whole tree goes up only when the user says which one.
        if (m_dialogs.messageBox(this,
                                 QStringLiteral("No folder is chosen in the local tree. Upload the folder shown, "
                                                "\"%1\", with all it holds?")
                                     .arg(m_localFolder),
                                 Dialogs::YesNo | Dialogs::Question,
                                 QStringLiteral("Upload Folder")) != Dialogs::AnswerYes)
            return;
        path = m_localFolder;
    }
    if (!uploadable(path)) {
        m_dialogs.messageBox(this, QStringLiteral("Choose a folder in the local panel first."), Dialogs::Ok);
        return;
    }
    appendQueueRow(QFileInfo(path).fileName(), path, 0, kUploadFolder);
}

bool frmmain::Command1_Click()
{
    const QFileInfo info(Text5);
    return appendQueueRow(Text4, Text5, info.exists() ? info.size() : 0, QStringLiteral("Upload"));
}

void frmmain::RemoveFromQueue()
{
    // This is a copy of the row, so its id and size stay usable after the yield below, whatever
    // happens to the queue meanwhile.
    const std::optional<QueueRow> row = m_queue->selected();
    if (!row)
        return;
    // A row being transferred stops first; the run goes on without it.
    if (m_run)
        m_run->cancelRow(row->id);
    if (m_parallel)
        m_parallel->cancelRow(row->id);
    TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, -double(row->Size));
    // Lets waiting events run before the row goes. They may move or remove rows, which is why the
    // removal goes by id and not by position.
    Yield::now();
    m_queue->remove(row->id);
}

void frmmain::RemoveAllFromQueue()
{
    // This engine works on one row at a time, so cancelling that row is enough; the parallel
    // engine may hold several and is told to drop them all. Both come before clear, while the rows
    // still exist.
    if (m_run && m_run->runningRow())
        m_run->cancelRow(m_run->runningRow()->id);
    if (m_parallel)
        m_parallel->cancelAll();
    m_queue->clear();
    // With no rows left the total is set outright instead of subtracting row by row.
    TxtTotalBytesQueued = QStringLiteral("0");
}

void frmmain::setupQueueExtras()
{
    auto action = [this](QAction*& member, const char* name, const char* text) {
        member = new QAction(QString::fromLatin1(text), this);
        member->setObjectName(QString::fromLatin1(name));
    };
    action(menuQueueUp, "menuQueueUp", "Move Up In Queue");
    action(menuQueueDown, "menuQueueDown", "Move Down In Queue");
    action(menuQueuePause, "menuQueuePause", "Pause Queued Transfer");
    action(menuQueueResume, "menuQueueResume", "Resume Queued Transfer");
    // Right after the other queue commands.
    const QList<QAction*> items = menucommands->actions();
    const qsizetype at = items.indexOf(menuremoveall);
    QAction* before = at >= 0 && at + 1 < items.size() ? items.at(at + 1) : nullptr;
    menucommands->insertActions(before, {menuQueueUp, menuQueueDown, menuQueuePause, menuQueueResume});
    connect(menuQueueUp, &QAction::triggered, this, [this] { MoveQueueRow(-1); });
    connect(menuQueueDown, &QAction::triggered, this, [this] { MoveQueueRow(1); });
    connect(menuQueuePause, &QAction::triggered, this, &frmmain::PauseQueueRow);
    connect(menuQueueResume, &QAction::triggered, this, &frmmain::ResumeQueueRow);

    ListView3->model()->setProgressSource([this](quint64 id) { return m_rowPercent.value(id, -1); });
    ListView3->detailsView()->setItemDelegateForColumn(kProgressColumn,
                                                       new cProgressDelegate(ListView3->detailsView()));
    connect(m_parallel, &cParallelRun::rowProgress, this, [this](quint64 id, int percent) {
        m_rowPercent.insert(id, percent);
        ListView3->noteChanged(id);
    });
}

void frmmain::MoveQueueRow(int step)
{
    const int row = ListView3->selectedRow();
    if (row < 0)
        return;
    const int to = std::clamp(row + step, 0, ListView3->rowCount() - 1);
    if (to == row)
        return;
    const quint64 id = ListView3->rowId(row);
    // The run takes its next row from the top as shown: the new order holds from its next row on.
    ListView3->moveRow(row, to);
    ListView3->selectRow(ListView3->rowOfId(id));
}

void frmmain::PauseQueueRow()
{
    const std::optional<QueueRow> row = m_queue->selected();
    if (!row || m_queue->paused(row->id))
        return;
    m_queue->setPaused(row->id, true);
    // A row under way stops at its next block and waits with what it wrote so far.
    m_run->pauseRow(row->id);
    m_parallel->pauseRow(row->id);
    m_rowNotes.remove(row->id);
    m_rowPercent.remove(row->id);
    showProgressColumn(true);
    ListView3->noteChanged(row->id);
}

void frmmain::ResumeQueueRow()
{
    const std::optional<QueueRow> row = m_queue->selected();
    if (!row || !m_queue->paused(row->id))
        return;
    m_queue->setPaused(row->id, false);
    // A run going takes it up in its place; otherwise the next run does.
    m_parallel->resumeRow(row->id);
    showProgressColumn(AppSettings::simultaneousTransfers() > 1);
    ListView3->noteChanged(row->id);
}

void frmmain::applyListSettings()
{
    // The values behind the texts: plain bytes, and the stamps the texts were made from.
    auto bytes = [](const QString& text) -> std::optional<qint64> {
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    };
    ListView2->model()->setValueKey([this, bytes](const cListModel::Row& row, int column) -> std::optional<qint64> {
        const cListModel& model = *ListView2->model();
        if (column == 1)
            return bytes(model.cellText(row, 1));
        if (column != 2)
            return std::nullopt;
        const std::shared_ptr<cDirList> listing = mFTP->Directory();
        const cDirList::ItemPtr entry = listing ? listing->Item(model.cellText(row, 0)) : nullptr;
        if (!entry || entry->LastWriteTime == 0)
            return std::nullopt;
        return qRound64(entry->LastWriteTime * 86400000.0);
    });
    ListView1->model()->setValueKey([this, bytes](const cListModel::Row& row, int column) -> std::optional<qint64> {
        const cListModel& model = *ListView1->model();
        // "Size" shows kilobytes rounded: the exact bytes order it.
        if (column == 1 || column == 3)
            return bytes(model.cellText(row, 3));
        if (column != 2)
            return std::nullopt;
        const auto stamp = m_localStamps.constFind(model.cellText(row, 0));
        return stamp == m_localStamps.constEnd() ? std::nullopt : std::optional<qint64>(*stamp);
    });
    ListView3->model()->setValueKey([this](const cListModel::Row& row, int column) -> std::optional<qint64> {
        const QueueRow* queued = column == kColumnSize ? m_queue->peek(row.id) : nullptr;
        return queued ? std::optional<qint64>(queued->Size) : std::nullopt;
    });
    const bool byValue = AppSettings::sortByValue();
    for (cListView* list : {ListView1, ListView2, ListView3})
        list->model()->setValueOrder(byValue);
}

void frmmain::ListView3_ColumnClick(int column)
{
    // Columns are told apart by heading, without regard to case; the others do not sort. Sorting
    // changes the order of the queue itself, and a kept queue is told through the model's resorted
    // signal.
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
    // An empty text means there is nothing new to show, and the label keeps what it had.
    const QString total = QueueFigures::TotalSizeText(TxtTotalBytesQueued);
    if (!total.isEmpty())
        Label5->setText(total);
}

// ---- the run ----

bool frmmain::queueRunning() const
{
    // Either engine may not have been made yet, so each pointer is tested before it is asked.
    return (m_run && m_run->running()) || (m_parallel && m_parallel->running());
}

std::optional<QueueRow> frmmain::runningRow() const
{
    // Reports the row of the one-at-a-time engine. Rows of a parallel run are not given here, so
    // an empty result does not mean that nothing is running; queueRunning tells that.
    return m_run ? m_run->runningRow() : std::nullopt;
}

void frmmain::startRunEngine()
{
    m_run = new cTransferWorker(*mFTP, *m_queue, *this, [this] { return clockMs(); }, this);
    connect(m_run, &cTransferWorker::figuresChanged, this, &frmmain::refreshProgressStrip);
    connect(m_run, &cTransferWorker::rowStarted, this, [this](const QueueRow& row) {
        if (!Timer2->isActive())
            Timer2->start();
        Label7->setText(QStringLiteral("Current File: ") + OutsideText::shown(row.FileName));
    });
    connect(m_run, &cTransferWorker::rowFinished, this, [this](const QueueRow& row, bool removed) {
        if (removed)
            TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, -double(row.Size));
        syncRowFinished(row, removed);
    });
    watchRun();
    connect(m_run, &cTransferWorker::rowsQueued, this, [this](int, qint64 bytes) {
        TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, double(bytes));
        Text1 = QueueFigures::AddToTotal(Text1, double(bytes));
    });
    connect(m_run, &cTransferWorker::runFinished, this, [this] {
        syncRunEnded();
        Timer2->stop();
        Label10->setText(QStringLiteral("Elapsed Time: 00:00:00"));
        m_elapsedHours = m_elapsedMinutes = m_elapsedSeconds = 0;
        Text1 = QStringLiteral("0");
        Yield::now();
    });
}

// The first half of taking up the kept queue: begin decides whether this copy may have the file,
// and startKeptQueue later opens it and restores the rows. A null m_keptStarting tells that second
// half to do nothing.
void frmmain::beginKeptQueue()
{
    const QString file = Paths::dataFile(QStringLiteral("queue.db"));
    if (file.isEmpty() || !AppSettings::keepQueue())
        return;
    auto kept = std::make_unique<cKeptQueue>(file, this);
    // Another running copy keeps the queue: this one starts empty and keeps nothing.
    if (kept->begin())
        m_keptStarting = std::move(kept);
}

void frmmain::showProgressColumn(bool shown)
{
    // Only a run with several transfers at once fills it; one at a time shows
    // its progress in the strip, and the six columns fit the list's width.
    // A paused row says so there, also in a run of one at a time.
    ListView3->detailsView()->setColumnHidden(kProgressColumn, !shown && m_queue->pausedRows().isEmpty());
}

SiteLogin frmmain::workerLogin()
{
    return SessionLogin(*mFTP, activeMode(), binaryType());
}

void frmmain::startParallelEngine()
{
    m_parallel = new cParallelRun(*m_queue, *this, [this] { return workerLogin(); }, [this] { return clockMs(); },
                                  {}, this);
    ListView3->setNoteSource(kProgressColumn, [this](quint64 id) {
        return m_queue->paused(id) ? QStringLiteral("Paused") : m_rowNotes.value(id);
    });
    showProgressColumn(AppSettings::simultaneousTransfers() > 1);
    connect(m_parallel, &cParallelRun::rowNote, this, [this](quint64 id, const QString& note) {
        // A bar comes with its note, right after it: any other note ends it.
        m_rowPercent.remove(id);
        if (note.isEmpty()) {
            // Most rows end without ever showing a note: nothing to redraw.
            if (m_rowNotes.remove(id) == 0)
                return;
        } else {
            m_rowNotes.insert(id, note);
        }
        ListView3->noteChanged(id);
    });
    connect(m_parallel, &cParallelRun::figuresChanged, this, &frmmain::refreshProgressStrip);
    connect(m_parallel, &cParallelRun::rowStarted, this, [this](const QueueRow& row) {
        if (!Timer2->isActive())
            Timer2->start();
        // Several files start every few milliseconds: the name shows a few times a second.
        const qint64 now = clockMs();
        if (m_parallelNamedMs >= 0 && now - m_parallelNamedMs < 200)
            return;
        m_parallelNamedMs = now;
        Label7->setText(QStringLiteral("Current File: ") + OutsideText::shown(row.FileName));
    });
    connect(m_parallel, &cParallelRun::rowFinished, this, [this](const QueueRow& row, bool removed) {
        m_rowNotes.remove(row.id);
        m_rowPercent.remove(row.id);
        if (removed)
            TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, -double(row.Size));
        LogWindow->addFinished(row);
        syncRowFinished(row, removed);
    });
    connect(m_parallel, &cParallelRun::rowFailed, this,
            [this](const QueueRow& row, const QString& error) { LogWindow->addFailed(row, error); });
    connect(m_parallel, &cParallelRun::rowsQueued, this, [this](int, qint64 bytes) {
        TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, double(bytes));
        Text1 = QueueFigures::AddToTotal(Text1, double(bytes));
    });
    connect(m_parallel, &cParallelRun::runFinished, this, [this](int failed) {
        syncRunEnded();
        // What the workers changed shows now, over the browsing connection.
        if (mFTP->isConnected())
            RefreshDirectoryListing();
        RefreshLocalListing();
        if (failed > 0) {
            m_dialogs.messageBox(this,
                                 QStringLiteral("%1 of the queued transfers could not be completed: they stay in the "
                                                "queue with their errors shown beside them.")
                                     .arg(failed),
                                 Dialogs::Ok);
            return;
        }
        Timer2->stop();
        Label10->setText(QStringLiteral("Elapsed Time: 00:00:00"));
        m_elapsedHours = m_elapsedMinutes = m_elapsedSeconds = 0;
        Text1 = QStringLiteral("0");
    });
}

void frmmain::startKeptQueue()
{
    const QString file = Paths::dataFile(QStringLiteral("queue.db"));
    if (file.isEmpty())
        return;
    if (!AppSettings::keepQueue()) {
        // Keeping was turned off: rows kept before must not come back when it is turned on again.
        if (QFileInfo::exists(file)) {
            cKeptQueue old(file);
            if (old.open(nullptr) == cKeptQueue::Opened::Kept) {
                old.rowsCleared();
                old.flush();
            }
        }
        return;
    }
    // Another running copy keeps the queue, or the file cannot be made: this
    // copy starts empty and keeps nothing, and says so.
    const QString notKept =
        QStringLiteral("The transfer queue of this window is not kept: %1 Rows queued here are lost when it closes.");
    if (!m_keptStarting) {
        logState(notKept.arg(QStringLiteral("another running copy of Velquin keeps the queue.")));
        return;
    }
    cKeptQueue* kept = m_keptStarting.release();
    QString notice;
    switch (kept->open(&notice)) {
    case cKeptQueue::Opened::Busy:
        delete kept;
        logState(notKept.arg(QStringLiteral("another running copy of Velquin keeps the queue.")));
        return;
    case cKeptQueue::Opened::Failed:
        delete kept;
        logState(notKept.arg(QStringLiteral("its file \"%1\" cannot be written.").arg(file)));
        return;
    case cKeptQueue::Opened::Damaged:
        m_dialogs.messageBox(this, notice, Dialogs::Ok | Dialogs::Critical);
        break;
    case cKeptQueue::Opened::Kept:
        break;
    }
    m_kept = kept;
    // A sorted list is the queue's order: it is kept as shown.
    connect(ListView3->model(), &cListModel::resorted, kept, &cKeptQueue::orderChanged);
    connect(kept, &cKeptQueue::damaged, this,
            [this](const QString& notice) { m_dialogs.messageBox(this, notice, Dialogs::Ok | Dialogs::Critical); });
    // Turned on while rows wait: they are kept from now on too, written at once.
    const bool queuedBefore = m_queue->count() > 0;
    const double total = kept->restoreInto(*m_queue).bytes;
    TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, total);
    Text1 = QueueFigures::AddToTotal(Text1, total);
    if (queuedBefore) {
        kept->orderChanged();
        kept->flush();
    }
    m_run->setKeepsSources(true);
    m_parallel->setKeepsSources(true);
}

void frmmain::applyKeepQueueSetting()
{
    const bool keep = AppSettings::keepQueue();
    if (keep == !m_kept.isNull())
        return;
    if (keep) {
        beginKeptQueue();
        startKeptQueue();
        return;
    }
    // Turned off: nothing more is kept, and what was kept does not come back at the next start.
    m_run->setKeepsSources(false);
    m_parallel->setKeepsSources(false);
    cKeptQueue* kept = m_kept.data();
    m_kept = nullptr;
    kept->flush();
    m_queue->setListener(nullptr);
    kept->rowsCleared();
    delete kept; // writes the clearing
}

bool frmmain::activeMode() { return siteManager()->optActive->isChecked(); }
bool frmmain::binaryType() { return siteManager()->optBin->isChecked(); }
QString frmmain::remoteFolderShown() { return remoteShown(); }
void frmmain::refreshRemote() { RefreshDirectoryListing(); }
QString frmmain::localFolderShown() { return m_localFolder; }
void frmmain::refreshLocal() { RefreshLocalListing(); }

bool frmmain::connectForRow(const QueueRow& row)
{
    if (row.SiteId != 0)
        return siteManager()->connectToStoredSite(row.SiteId) && mFTP->SiteIdentity() == row.Site;
    // A quick connect: its details are kept, its password never is.
    const std::optional<modRunDecisions::SiteAddress> address = modRunDecisions::ParseSiteIdentity(row.Site);
    if (!address)
        return false;
    const QString password = m_dialogs.inputBox(
        this,
        QStringLiteral("\"%1\" is queued on %2. Type the password of %3 to connect.")
            .arg(row.FileName, address->host, address->user),
        QStringLiteral("Connect"), QString(), true);
    if (password.isEmpty())
        return false;
    // The row names no TLS mode and no modes: the session keeps its own.
    ConnectRequest request;
    request.protocol = address->protocol;
    request.host = address->host;
    request.port = address->port;
    request.user = address->user;
    request.password = password;
    request.caption = OutsideText::shown(address->host);
    request.folder = QStringLiteral("/");
    return connectWith(request) && mFTP->SiteIdentity() == row.Site;
}

void frmmain::showFailure(const QString& text)
{
    // Noted before the box opens, so the failure is on record while the box waits for an answer.
    noteFailure(text);
    m_dialogs.messageBox(this, text, Dialogs::Ok);
}

modRunDecisions::ExistingFile frmmain::askExisting(const QString& question, bool& forAllOfRun)
{
    using modRunDecisions::ExistingFile;
    Dialogs::Choice choice;
    choice.caption = QStringLiteral("File Exists");
    choice.text = question;
    // The later choices come after the first three, which keep their places.
    choice.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Resume"), QStringLiteral("Skip"),
                      QStringLiteral("Overwrite if newer"), QStringLiteral("Rename")};
    // Closing the box loses nothing.
    choice.defaultButton = 0;
    choice.escapeButton = 2;
    choice.flags = Dialogs::Question;
    choice.checkBox = QStringLiteral("for all files of this run");
    const int answer = m_dialogs.choose(this, choice);
    forAllOfRun = choice.checked;
    switch (answer) {
    case 0:
        return ExistingFile::Overwrite;
    case 1:
        return ExistingFile::Resume;
    case 3:
        return ExistingFile::OverwriteIfNewer;
    case 4:
        return ExistingFile::Rename;
    default:
        return ExistingFile::Skip;
    }
}

void frmmain::TransferQueue()
{
    if (queueRunning()) {
        m_dialogs.messageBox(this, QStringLiteral("The queue is already being transferred."), Dialogs::Ok);
        return;
    }
    if (m_queue->isEmpty()) {
        m_dialogs.messageBox(this, QStringLiteral("The are no files queued."), Dialogs::Ok);
        return;
    }
    startQueueRun();
}

void frmmain::startAtOnce(void (frmmain::*doubleClick)())
{
    const int queued = m_queue->count();
    (this->*doubleClick)();
    // The menu's Download shares the handler and only queues.
    if (m_queue->count() > queued && AppSettings::startTransfersAtOnce())
        runSoon();
}

void frmmain::startQueueRun()
{
    // Every row is on disk before any transfer starts: a crash in the first
    // second must not lose rows queued in the last one.
    if (m_kept)
        m_kept->flush();
    // Several at once go over connections of their own; one goes over the browsing connection.
    int simultaneous = AppSettings::simultaneousTransfers();
    // A site of the address book may allow fewer connections at once.
    if (m_connectedSiteMax > 0 && m_connectedSiteIdentity == mFTP->SiteIdentity())
        simultaneous = std::min(simultaneous, m_connectedSiteMax);
    showProgressColumn(simultaneous > 1);
    if (simultaneous > 1 && mFTP->isConnected()) {
        m_rowNotes.clear();
        m_rowPercent.clear();
        m_parallel->run(simultaneous, AppSettings::transferRetries());
        return;
    }
    m_run->run();
}

// ---- progress ----

void frmmain::mFTP_FileTransferProgress(qint64 lCurrentBytes, qint64 lTotalBytes)
{
    // Every block comes here: the engine keeps the numbers and says when to repaint.
    if (m_run)
        m_run->progress(lCurrentBytes, lTotalBytes);
}

// Without an engine both figures are 0, and so equal, which Timer2_Timer takes as no file in
// progress.
double frmmain::pbMaximum() const { return m_run ? m_run->lastProgress().maximum() : 0; }
double frmmain::pbValue() const { return m_run ? m_run->lastProgress().value() : 0; }

void frmmain::refreshProgressStrip(const ProgressFigures& f)
{
    TransferSpeed = f.speed;
    // The widget takes ints: show the bar in ten-thousandths of the file.
    PB->setRange(0, 10000);
    PB->setValue(int(f.share() * 10000));
    PB->setToolTip(QueueFigures::TooltipText(f.value, f.maximum));
    Label11->setText(QueueFigures::TransferedText(f.value, f.maximum));
    const QString percent = QueueFigures::PercentText(f.previous, f.maximum);
    if (!percent.isEmpty())
        Label4->setText(percent);
    Label8->setText(QStringLiteral("Speed: ") + QueueFigures::SpeedText(f.speed) + QStringLiteral(" Kbps"));
    if (f.secondsLeft >= 0)
        Label3->setText(QStringLiteral("Time Left: ") + ConvertTime(double(f.secondsLeft)));
    if (const qint64 all = QueueFigures::SecondsAt(Text1.toDouble(), f.speed); all >= 0)
        Label9->setText(QStringLiteral("Estimated Time: ") + ConvertTime(double(all)));
    if (f.complete())
        Label4->setText(QStringLiteral("100%"));
}

void frmmain::Timer2_Timer()
{
    // A second counts while a file moves, also before its first report.
    if ((m_run && m_run->rowActive()) || (m_parallel && m_parallel->running()) || pbMaximum() != pbValue()) {
        // The counters carry over like a clock: at 59 minutes and 59 seconds the next tick sets
        // both to 0 and the hours to 1, and the label gets 3600 seconds after 3599.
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
    if (m_parallel)
        m_parallel->stop();
    mFTP->CloseConnection();
    ListView2->clear();
    showFiltered(cmdRemoteFiltered, QString(), 0);
    Timer2->stop();
    // The cut file stays where it was being written: the local list shows it now.
    RefreshLocalListing();
    m_dialogs.messageBox(this, QStringLiteral("  Proccess Stopped"), Dialogs::Ok);
}

} // namespace velquin
