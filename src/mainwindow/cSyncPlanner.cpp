#include "mainwindow/cSyncPlanner.h"

#include "mainwindow/modCompare.h"
#include "session/cFTP.h"
#include "transfer/cTreeFind.h"
#include "transfer/modTreeGuard.h"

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

} // namespace velquin
