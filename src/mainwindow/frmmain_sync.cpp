// Synchronizing the local folder shown with the remote one: the command, and
// what the window asks of the panels and the queue.
#include "mainwindow/frmmain.h"

#include "mainwindow/cSyncPlanner.h"
#include "mainwindow/frmsync.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>

namespace velquin {

void frmmain::setupSync()
{
    menuSynchronize = new QAction(QStringLiteral("Synchronize..."), this);
    menuSynchronize->setObjectName(QStringLiteral("menuSynchronize"));
    menuSynchronize->setToolTip(QStringLiteral("Make one side like the other, after a preview"));
    menucommands->insertAction(menuRename, menuSynchronize);
    connect(menuSynchronize, &QAction::triggered, this, &frmmain::ShowSynchronize);
}

void frmmain::ShowSynchronize()
{
    if (!m_sync) {
        frmsync::Hooks hooks;
        // The folders shown when the window is opened stay its folders.
        hooks.localFolder = [this] { return m_syncLocal; };
        hooks.remoteFolder = [this] { return m_syncRemote; };
        hooks.plan = [this](const modSync::Options& options,
                            const std::function<void(const QString&, int, int)>& progress,
                            const std::function<bool()>& stopped) {
            cFTP* ftp = sessionForFind();
            if (!ftp)
                return modSync::Plan();
            const modSync::Record record =
                options.direction == modSync::Direction::Both
                    ? modSync::ReadRecord(modSync::RecordFile(Paths::dataFolder(), ftp->SiteIdentity(), m_syncLocal,
                                                              m_syncRemote))
                    : modSync::Record();
            modSync::Plan plan =
                cSyncPlanner::Make(*ftp, m_syncLocal, m_syncRemote, options, record, {progress, stopped});
            endSessionWalk();
            return plan;
        };
        hooks.queue = [this](const modSync::Plan& plan) {
            QueueRow site;
            site.Host = TxtConnectedTo;
            site.Site = mFTP->SiteIdentity();
            if (site.Site == m_connectedSiteIdentity)
                site.SiteId = m_connectedSiteId;
            // Every direction keeps the record: what a later both-ways plan starts from.
            const QString file = modSync::RecordFile(Paths::dataFolder(), site.Site, m_syncLocal, m_syncRemote);
            auto job = std::make_shared<cSyncJob>(site.Site, file, modSync::ReadRecord(file), plan, m_syncLocal, m_syncRemote);
            const QList<QueueRow> rows = job->rows(site);
            for (int i = 0; i < rows.size(); ++i)
                job->track(addQueueRow(rows.at(i)), i);
            m_syncJobs.push_back(std::move(job));
            runSoon();
        };
        m_sync = new frmsync(std::move(hooks), this);
        m_modeless << m_sync;
    }
    if (!mFTP->isConnected() || remoteShown().isEmpty()) {
        m_dialogs.messageBox(this, QStringLiteral("Not connected."), Dialogs::Ok | Dialogs::Information);
        return;
    }
    m_syncLocal = m_localFolder;
    m_syncRemote = remoteShown();
    m_sync->show();
    m_sync->raise();
    m_sync->activateWindow();
}

void frmmain::syncRowFinished(const QueueRow& row, bool removed)
{
    if (!row.Planned)
        return;
    for (const auto& job : m_syncJobs)
        job->rowFinished(row.id, removed);
}

void frmmain::syncRunEnded()
{
    if (m_syncJobs.empty() || !mFTP->isConnected())
        return;
    bool walked = false;
    for (auto it = m_syncJobs.begin(); it != m_syncJobs.end();) {
        cSyncJob& job = **it;
        if (job.anyDone() && mFTP->SiteIdentity() == job.site()) {
            QString why;
            walked = true;
            if (!job.writeRecord(*mFTP, &why))
                logState(why);
        }
        // A job whose rows all ended is final; one with rows still queued writes again after a later run.
        it = job.open(*m_queue) ? it + 1 : m_syncJobs.erase(it);
    }
    if (walked)
        m_remote->returnToShown();
}

} // namespace velquin
