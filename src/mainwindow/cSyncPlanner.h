#pragma once

#include "mainwindow/modSync.h"

#include <QHash>
#include <QSet>
#include <functional>

namespace velquin {

class cFTP;

// Plans a synchronization by listing both trees folder by folder, under the
// tree walk's guard: a folder that one side could not list completely stops
// the plan for it and everything below it, and nothing there is deleted.
// The session is left in some folder of the remote tree.
class cSyncPlanner {
public:
    struct Report {
        // After each folder: how many folders were listed, how many actions so far.
        std::function<void(const QString& folder, int folders, int actions)> progress;
        std::function<bool()> stopped; // asked between folders and between entries
    };

    static modSync::Plan Make(cFTP& ftp, const QString& localTop, const QString& remoteTop,
                              const modSync::Options& options, const modSync::Record& record, const Report& report);

    // Both sides of these files (paths below the tops) as they are now, listed
    // again folder by folder: what a record takes after their transfers. A file
    // missing on a side, or in a folder that could not be listed, is left out.
    static QHash<QString, modSync::PairFacts> Relist(cFTP& ftp, const QString& localTop, const QString& remoteTop,
                                                     const QSet<QString>& paths);
};

// One synchronization from its queued rows to its record: which rows went
// through, and the record written once they ran. Rows that failed, or were
// taken out of the queue, leave their files' old record entries.
class cSyncJob {
public:
    // site: the session's SiteIdentity the plan was made over.
    cSyncJob(QString site, QString recordFile, modSync::Record before, modSync::Plan plan, QString localTop,
             QString remoteTop);

    // The plan's rows to queue (modSync::Rows); track() each with the id the queue gave it.
    QList<QueueRow> rows(const QueueRow& site);
    void track(quint64 id, int index);
    // A row ended; removed: it went through and left the queue.
    void rowFinished(quint64 id, bool removed);
    // True while some of its rows that have not gone through are still queued.
    bool open(const cQueue& queue) const;
    bool anyDone() const { return !m_done.isEmpty(); }

    // Lists again the files that went through and writes the record; false with the reason.
    bool writeRecord(cFTP& ftp, QString* why);

    const modSync::Plan& plan() const { return m_plan; }
    const QString& recordFile() const { return m_file; }
    const QString& site() const { return m_site; }

private:
    QString m_site, m_file;
    modSync::Record m_before;
    modSync::Plan m_plan;
    QString m_localTop, m_remoteTop;
    QStringList m_paths;             // of the rows, in the order rows() gave them
    QHash<quint64, QString> m_ofRow; // queued id -> path
    QSet<QString> m_done;
};

} // namespace velquin
