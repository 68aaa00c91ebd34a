#include "transfer/cTransferWorker.h"

#include "transfer/cRowRunner.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "session/cFTP.h"
#include "transfer/modTreeRows.h"

#include <QFileInfo>

namespace velquin {

using modRunDecisions::ExistingFile;

cTransferWorker::cTransferWorker(cFTP& session, cQueue& queue, cRunHost& host, std::function<qint64()> clockMs,
                                 QObject* parent)
    : QObject(parent), m_ftp(session), m_queue(queue), m_host(host), m_clockMs(std::move(clockMs))
{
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

// The run's policies on the window's thread: the window's turn between steps,
// the panels as the session's folder and listing, the user asked at once.
class cTransferWorker::RowHost : public cRowHost {
public:
    explicit RowHost(cTransferWorker& w) : w(w) {}
    void turn() override { Yield::now(); }
    void started(const QueueRow& row) override
    {
        // The elapsed clock counts from here, also before the file's first report.
        w.m_rowActive = true;
        w.m_progress.begin();
        Q_EMIT w.rowStarted(row);
        Yield::now();
        Yield::now();
    }
    bool cancelled() override { return w.m_cancelled != 0 && w.m_row && w.m_cancelled == w.m_row->id; }
    void log(const QString& line) override { w.m_host.logState(line); }
    void reachSite(const QueueRow& row) override { w.m_host.connectForRow(row); }
    QString sessionFolder() override { return w.m_host.remoteFolderShown(); }
    void enteredFolder(const QString&) override
    {
        // The panel follows the run, so the session's listing and the panel agree.
        w.m_pacing.listed(w.m_clockMs());
        w.m_host.refreshRemote();
    }
    QString listedFolder() override { return w.m_host.remoteFolderShown(); }
    bool listFolder(cFTP& ftp, const QString& remote, std::shared_ptr<cDirList>& listing, bool& unlisted) override
    {
        // The panel follows the run into the folder, so the session's listing and the panel agree.
        w.m_host.refreshRemote();
        w.m_pacing.listed(w.m_clockMs());
        if (ftp.LastListingFailed())
            return false;
        if (w.m_host.remoteFolderShown() != remote) {
            unlisted = true;
            return false;
        }
        listing = ftp.Directory();
        return true;
    }
    QString localFolderShown() override { return w.m_host.localFolderShown(); }
    std::optional<ExistingFile> choose(const QString& question) override
    {
        return AskForRun(w.m_host, w.m_existingForRun, question);
    }
    bool recordSource(const QueueRow& row) override
    {
        w.m_row = row;
        w.m_queue.update(row);
        return !cancelled();
    }
    void listed(QList<QueueRow>& rows, qint64 bytes) override { w.addRows(rows, bytes); }

private:
    cTransferWorker& w;
};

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

void cTransferWorker::cancelRow(quint64 id)
{
    // Holds from the row's first step to its last, whatever step it is in.
    if (m_row && m_row->id == id)
        m_cancelled = id;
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

bool cTransferWorker::run()
{
    if (m_running || m_queue.isEmpty())
        return false;
    m_running = true;
    m_existingForRun.reset();
    m_pacing.start(m_clockMs());
    struct RunningFlag {
        cTransferWorker& w;
        ~RunningFlag()
        {
            w.m_running = false;
            w.m_row.reset();
            w.m_rowActive = false;
        }
    } running{*this};

    while (const std::optional<QueueRow> current = m_queue.firstUnpaused()) {
        QueueRow row = *current;
        m_row = row;
        m_queue.select(row.id);

        RowSettings settings;
        // Read before every row: the user may change them between two.
        settings.active = m_host.activeMode();
        settings.binary = m_host.binaryType();
        settings.verify = modRunDecisions::VerifyFromSetting(AppSettings::verifyTransfers());
        settings.keepFileTimes = AppSettings::keepFileTimes();
        settings.keepSources = m_keepSources;
        if (const auto paused = m_pausedAt.constFind(row.id); paused != m_pausedAt.constEnd()) {
            settings.resumeOnto = *paused;
            m_pausedAt.erase(paused);
        }
        m_cancelled = 0;
        RowHost host(*this);
        // One row at a time in the queue's order: a planned row whose earlier
        // step is still queued (the list was sorted) or failed is not run.
        RowResult result;
        if (const QString key = m_queue.waitsFor(row); !key.isEmpty()) {
            result.outcome = RowOutcome::Refused;
            result.error = modRunDecisions::HeldText(row, key);
        } else {
            result = cRowRunner(m_ftp, host).run(row, settings);
        }
        const bool ok = result.ok();
        m_rowActive = false;
        // A transfer that ended between two drawings shows its last figures now.
        if (m_progress.maximum() > 0)
            emitFigures();
        if (!ok && !m_queue.find(row.id)) {
            // The user removed the row, which stopped its transfer: the run goes on.
            m_row.reset();
            m_host.logState(QStringLiteral("%1 was removed from the queue: its transfer was stopped.")
                                .arg(row.FileName));
            Yield::now();
            refresh(m_queue.isEmpty());
            continue;
        }
        if (!ok && m_queue.paused(row.id)) {
            // Paused while it moved: it waits in its place, and the run goes on.
            m_row.reset();
            if (result.written)
                m_pausedAt.insert(row.id, *result.written);
            m_host.logState(QStringLiteral("%1 was paused.").arg(row.FileName));
            Yield::now();
            continue;
        }
        if (!ok) {
            m_row.reset();
            // What the run changed so far shows, unless the connection is gone (Stop).
            if (m_ftp.isConnected())
                refresh(true);
            m_host.showFailure(result.error + QStringLiteral("Unable To Complete Request."));
            return false;
        }
        if (result.changesRemote)
            m_pacing.remoteChanged();
        if (result.changesLocal)
            m_pacing.localChanged();
        Yield::now();
        // The row may have been removed meanwhile; then its size already left the total.
        const bool removed = m_queue.remove(row.id);
        Q_EMIT rowFinished(row, removed);
        m_row.reset();
        Yield::now();
        refresh(m_queue.isEmpty());
    }
    refresh(true);
    Q_EMIT runFinished();
    return true;
}

} // namespace velquin
