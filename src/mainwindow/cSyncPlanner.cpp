#include "mainwindow/cSyncPlanner.h"

#include "mainwindow/modCompare.h"
#include "platform/Paths.h"
#include "session/cFTP.h"
#include "transfer/cRemoteTree.h"
#include "transfer/cTreeFind.h"
#include "transfer/modTreeGuard.h"

#include <QFileInfo>
#include <deque>

namespace velquin {

using modSync::Act;

namespace {

QString shownFolder(const QString& rel)
{
    return rel.isEmpty() ? QStringLiteral("the top folder") : QStringLiteral("\"%1\"").arg(rel);
}

// A folder's deletions of folders on the way to it cannot empty them once it stopped.
void dropFolderDeletions(modSync::Plan& plan, const QString& rel)
{
    std::erase_if(plan.actions, [&](const modSync::Action& a) {
        const bool drop = (a.act == Act::DeleteRemoteFolder || a.act == Act::DeleteLocalFolder) &&
                          modTreeGuard::IsSelfOrAbove(QLatin1Char('/') + a.path(), QLatin1Char('/') + rel);
        if (drop) {
            --plan.counts[size_t(a.act)];
            plan.bytes[size_t(a.act)] -= a.bytes;
        }
        return drop;
    });
}

} // namespace

modSync::Plan cSyncPlanner::Make(cFTP& ftp, const QString& localTop, const QString& remoteTop,
                                 const modSync::Options& options, const modSync::Record& record, const Report& report)
{
    modSync::Plan plan;
    cLocalFindSource local;
    cRemoteFindSource remote(ftp);
    struct Pending {
        QString rel;
        bool localThere = true, remoteThere = true;
        QString localPath, remotePath;     // to enter
        QString localParent, remoteParent; // as entered; empty for the tops
    };
    std::deque<Pending> pending{{QString(), true, true, localTop, remoteTop, QString(), QString()}};
    int actions = 0;
    while (!pending.empty()) {
        if (report.stopped && report.stopped())
            return plan;
        const Pending next = std::move(pending.front());
        pending.pop_front();
        modSync::FolderInput input;
        input.folder = next.rel;
        input.localThere = next.localThere;
        input.remoteThere = next.remoteThere;
        const auto stop = [&](const QString& side, const QString& why) {
            plan.faults << QStringLiteral("The plan for %1 stopped: the %2 folder could not be listed completely: %3")
                               .arg(shownFolder(next.rel), side, why);
            dropFolderDeletions(plan, next.rel);
        };
        QString localEntered, remoteEntered, why;
        if (next.localThere) {
            localEntered = cTreeFind::Enter(local, next.localPath, next.localParent, &why);
            std::vector<cTreeFind::Entry> entries;
            if (localEntered.isEmpty() || !local.list(localEntered, entries, &why)) {
                stop(QStringLiteral("local"), why);
                continue;
            }
            for (const cTreeFind::Entry& e : entries) {
                if (e.link)
                    input.localLinks << e.name;
                else if (e.folder)
                    input.localFolders << e.name;
                else
                    input.localFiles.push_back({e.name, e.size, e.modified});
            }
            input.localCase = modCompare::LocalCaseRule(localEntered, input.localFiles);
        }
        if (next.remoteThere) {
            remoteEntered = cTreeFind::Enter(remote, next.remotePath, next.remoteParent, &why);
            if (!remoteEntered.isEmpty())
                input.remote = remote.listing(&why, &input.remoteRefused);
            if (!input.remote) {
                stop(QStringLiteral("remote"), why);
                continue;
            }
        }
        ++plan.folders;
        modSync::FolderPlan folder = modSync::PlanFolder(input, options, record);
        for (modSync::Action& a : folder.actions)
            plan.add(std::move(a));
        plan.notes << folder.notes;
        for (auto& pair : folder.pairs)
            plan.pairs.push_back(std::move(pair));
        actions = int(plan.actions.size());
        for (const modSync::FolderPlan::Next& sub : folder.next) {
            const QString rel = next.rel.isEmpty() ? sub.name : next.rel + QLatin1Char('/') + sub.name;
            pending.push_back({rel, sub.localThere, sub.remoteThere,
                               sub.localThere ? local.join(localEntered, sub.name) : QString(),
                               sub.remoteThere ? remote.join(remoteEntered, sub.name) : QString(), localEntered,
                               remoteEntered});
        }
        if (report.progress)
            report.progress(next.rel, plan.folders, actions);
    }
    plan.completed = true;
    return plan;
}

QHash<QString, modSync::PairFacts> cSyncPlanner::Relist(cFTP& ftp, const QString& localTop, const QString& remoteTop,
                                                       const QSet<QString>& paths)
{
    QHash<QString, QStringList> byFolder;
    for (const QString& path : paths) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        byFolder[slash < 0 ? QString() : path.left(slash)] << path.mid(slash + 1);
    }
    QHash<QString, modSync::PairFacts> out;
    cRemoteFindSource remote(ftp);
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        QString remoteFolder = remoteTop;
        for (const QString& part : it.key().split(QLatin1Char('/'), Qt::SkipEmptyParts))
            remoteFolder = cRemoteTree::Join(remoteFolder, part);
        QString why;
        if (remote.enter(remoteFolder, &why).isEmpty())
            continue;
        const std::shared_ptr<cDirList> listing = remote.listing(&why);
        if (!listing)
            continue;
        const QString localFolder = it.key().isEmpty() ? localTop : Paths::join(localTop, it.key());
        for (const QString& name : it.value()) {
            const QFileInfo info(Paths::join(localFolder, name));
            const cDirList::ItemPtr item = listing->Item(name);
            if (!info.isFile() || info.isSymLink() || !item || item->Directory || item->ReparsePoint)
                continue;
            const LocalFile file{name, info.size(), info.lastModified()};
            const QString path = it.key().isEmpty() ? name : it.key() + QLatin1Char('/') + name;
            out.insert(path, modSync::FactsOf(&file, item.get()));
        }
    }
    return out;
}

cSyncJob::cSyncJob(QString site, QString recordFile, modSync::Record before, modSync::Plan plan, QString localTop,
                   QString remoteTop)
    : m_site(std::move(site)), m_file(std::move(recordFile)), m_before(std::move(before)), m_plan(std::move(plan)),
      m_localTop(std::move(localTop)), m_remoteTop(std::move(remoteTop))
{
}

QList<QueueRow> cSyncJob::rows(const QueueRow& site)
{
    m_paths.clear();
    return modSync::Rows(m_plan, m_localTop, m_remoteTop, site, &m_paths);
}

void cSyncJob::track(quint64 id, int index)
{
    if (index >= 0 && index < m_paths.size())
        m_ofRow.insert(id, m_paths.at(index));
}

void cSyncJob::rowFinished(quint64 id, bool removed)
{
    const auto it = m_ofRow.constFind(id);
    if (it == m_ofRow.cend() || !removed)
        return;
    m_done.insert(*it);
    m_ofRow.erase(it);
}

bool cSyncJob::open(const cQueue& queue) const
{
    for (auto it = m_ofRow.cbegin(); it != m_ofRow.cend(); ++it) {
        if (queue.find(it.key()))
            return true;
    }
    return false;
}

bool cSyncJob::writeRecord(cFTP& ftp, QString* why)
{
    QSet<QString> moved;
    for (const modSync::Action& a : m_plan.actions) {
        if ((a.act == Act::Upload || a.act == Act::Download) && m_done.contains(a.path()))
            moved.insert(a.path());
    }
    const QHash<QString, modSync::PairFacts> now = cSyncPlanner::Relist(ftp, m_localTop, m_remoteTop, moved);
    m_before = modSync::RecordAfter(m_before, m_plan, m_done, now);
    return modSync::WriteRecord(m_file, m_before, why);
}

} // namespace velquin
