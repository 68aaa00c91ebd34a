#pragma once

#include "mainwindow/modCompare.h"
#include "mainwindow/modLocalFiles.h"
#include "platform/NameFilter.h"
#include "session/cDirList.h"
#include "transfer/cQueue.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

namespace velquin {

// Making one side like the other: what a synchronization would do, decided
// folder by folder from the two listings, free of widgets and sessions.
namespace modSync {

enum class Direction { Up, Down, Both }; // local to remote, remote to local, both ways by newest

enum class Act {
    Upload,
    Download,
    MakeRemoteFolder,
    MakeLocalFolder,
    DeleteRemote,
    DeleteLocal, // to the trash
    DeleteRemoteFolder,
    DeleteLocalFolder, // the whole folder, to the trash
    Conflict,          // changed on both sides: the user chooses
    Skip,              // left alone, with the reason
};
constexpr int kActs = int(Act::Skip) + 1;
QString ActText(Act act);

struct Options {
    Direction direction = Direction::Up;
    modCompare::Rule rule = modCompare::Rule::SizeAndTime;
    bool deleteMissing = false;
    bool subfolders = true;
    NameFilter filter; // what it hides takes no part on either side
};

// What both sides were like after the last synchronization, by a file's path
// below the two top folders ("docs/a.txt").
struct PairFacts {
    qint64 localSize = -1, localTimeMs = -1;
    qint64 remoteSize = -1, remoteTimeMs = -1;
    bool operator==(const PairFacts&) const = default;
};
using Record = QHash<QString, PairFacts>;

struct Action {
    Act act = Act::Skip;
    QString folder; // below the top folders, "" for the tops themselves
    QString name;
    qint64 bytes = 0; // what it moves or deletes
    QString reason;   // Conflict and Skip: why
    qint64 localSize = -1, remoteSize = -1; // Conflict: each side's size, -1 where it has no file
    QString path() const { return folder.isEmpty() ? name : folder + QLatin1Char('/') + name; }
};

// One folder of both sides as listed. A side that has no such folder is
// absent; a side that could not be listed completely stops the folder's plan.
struct FolderInput {
    QString folder; // below the tops
    bool localThere = true, remoteThere = true;
    std::vector<LocalFile> localFiles;
    QStringList localFolders;
    QStringList localLinks; // links are never followed
    Qt::CaseSensitivity localCase = Qt::CaseSensitive;
    std::shared_ptr<const cDirList> remote;
    int remoteRefused = 0;
};

struct FolderPlan {
    std::vector<Action> actions;
    // Subfolders to plan next, by name, and whether each side has it.
    struct Next {
        QString name;
        bool localThere = false, remoteThere = false;
    };
    std::vector<Next> next;
    QStringList notes;                              // what the user reads beside the actions
    std::vector<std::pair<QString, PairFacts>> pairs; // files on both sides, as listed now
};

// The plan for one folder; the record is the last synchronization's (both ways only).
FolderPlan PlanFolder(const FolderInput& input, const Options& options, const Record& record);

struct Plan {
    std::vector<Action> actions;
    QStringList faults; // folders whose plan stopped, with the reason: nothing there is touched
    QStringList notes;
    std::vector<std::pair<QString, PairFacts>> pairs;
    bool completed = false; // false: stopped before the end
    int folders = 0;
    std::array<int, kActs> counts{};
    std::array<qint64, kActs> bytes{};
    void add(Action action);
    // The action at index becomes another (a conflict the user decided), the counts with it.
    void replace(size_t index, Action action);
    bool ok() const { return completed && faults.isEmpty(); }
};

// The user's word on a conflict.
enum class Choice { KeepLocal, KeepRemote, Skip };
// What a conflict becomes: the kept side's file copied over the other, or, where
// the kept side has none, the other side's deleted (local ones to the trash);
// Skip leaves it a conflict, which makes no row.
Action Resolved(const Action& conflict, Choice choice);

// The plan's lines for a reader: counts and bytes per kind of action.
QString SummaryText(const Plan& plan);
// One line per action: "Upload docs/a.txt (1234 bytes)".
QString ActionLine(const Action& action);

// The plan as queue rows: folders made first, then the transfers, then the
// deletions (contents before their folders). Conflicts and skips make no row.
// site: the rows' Site, SiteId and Host.
// paths: each row's file below the tops, in the rows' order.
QList<QueueRow> Rows(const Plan& plan, const QString& localTop, const QString& remoteTop, const QueueRow& site,
                     QStringList* paths = nullptr);

// Name patterns as a filter: include (files only; empty: every file) and
// exclude (files and folders), wildcards separated by ";"; false with the reason.
bool PatternFilter(const QString& include, const QString& exclude, NameFilter* out, QString* why);

// The record after a synchronization, from a fresh plan of both sides: every
// pair as listed now, except a conflict, which keeps what was recorded before.
Record UpdatedRecord(const Record& before, const Plan& fresh);
// One file's facts in the record's terms, from either side as listed (null: not there).
PairFacts FactsOf(const LocalFile* local, const cDirItem* remote);
// The record once a plan's rows ran: a pair the plan left alike is recorded as
// it was planned; a transfer in done with both sides in now is recorded as
// they are now; a deletion in done takes its path (a folder: everything
// below) out. Everything else, a failed row's file and a conflict among
// them, keeps what was recorded before.
Record RecordAfter(const Record& before, const Plan& plan, const QSet<QString>& done,
                   const QHash<QString, PairFacts>& now);
// The record file of a pair of top folders on a site, in the data folder.
QString RecordFile(const QString& dataFolder, const QString& site, const QString& localTop, const QString& remoteTop);
Record ReadRecord(const QString& file);
// Written owner-only through a fresh file renamed into place; false with the reason.
bool WriteRecord(const QString& file, const Record& record, QString* why);

} // namespace modSync

} // namespace velquin
