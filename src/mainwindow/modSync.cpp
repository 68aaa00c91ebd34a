#include "mainwindow/modSync.h"

#include "mainwindow/modPermissions.h"
#include "platform/Paths.h"
#include "transfer/cRemoteTree.h"
#include "transfer/modTreeRows.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

namespace velquin::modSync {

using modCompare::Mark;

namespace {

QString join(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

qint64 localMs(const LocalFile& file)
{
    // Whole seconds, as the comparison takes them.
    return file.modified.isValid() ? file.modified.toMSecsSinceEpoch() / 1000 * 1000 : -1;
}

qint64 remoteMs(const cDirItem& item)
{
    const QDateTime time = modPermissions::LocalFromDays(item.LastWriteTime);
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

} // namespace

PairFacts FactsOf(const LocalFile* local, const cDirItem* remote)
{
    PairFacts f;
    if (local) {
        f.localSize = local->size;
        f.localTimeMs = localMs(*local);
    }
    if (remote) {
        f.remoteSize = remote->FileSize;
        f.remoteTimeMs = remoteMs(*remote);
    }
    return f;
}

namespace {

bool localChanged(const PairFacts& now, const PairFacts& then)
{
    return now.localSize != then.localSize || qAbs(now.localTimeMs - then.localTimeMs) >= 1000;
}

bool remoteChanged(const PairFacts& now, const PairFacts& then)
{
    return now.remoteSize != then.remoteSize || now.remoteTimeMs != then.remoteTimeMs;
}

QString unknownReason(const LocalFile& local, const cDirItem& remote)
{
    if (remote.SizeApproximate)
        return QStringLiteral("the server's listing gives an estimated size only");
    if (local.size < 0 || !local.modified.isValid())
        return QStringLiteral("the local file could not be read");
    return QStringLiteral("the server's listing gives no time");
}

struct Planner {
    const FolderInput& in;
    const Options& opt;
    const Record& record;
    FolderPlan out;

    void act(Act a, const QString& name, qint64 bytes = 0, const QString& reason = QString())
    {
        out.actions.push_back({a, in.folder, name, bytes, reason});
    }

    // Changed on both sides: the user chooses; the sizes say which side has a file (-1: none).
    void conflict(const QString& name, const QString& reason, qint64 localSize, qint64 remoteSize)
    {
        act(Act::Conflict, name, 0, reason);
        out.actions.back().localSize = localSize;
        out.actions.back().remoteSize = remoteSize;
    }

    // A deletion on the local side is refused where the server left names out of its listing.
    bool mayDeleteLocal(const QString& name)
    {
        if (in.remoteRefused == 0)
            return true;
        act(Act::Skip, name, 0,
            QStringLiteral("not deleted: the server's listing of this folder left out names it could not read"));
        return false;
    }

    void onlyLocalFile(const LocalFile& f)
    {
        const QString path = join(in.folder, f.name);
        const auto recorded = record.constFind(path);
        switch (opt.direction) {
        case Direction::Up:
            act(Act::Upload, f.name, qMax<qint64>(f.size, 0));
            return;
        case Direction::Down:
            if (opt.deleteMissing && mayDeleteLocal(f.name))
                act(Act::DeleteLocal, f.name, qMax<qint64>(f.size, 0));
            return;
        case Direction::Both:
            if (recorded != record.cend() && opt.deleteMissing) {
                // Deleted on the server since the last synchronization.
                if (localChanged(FactsOf(&f, nullptr), *recorded) && in.remoteRefused == 0)
                    conflict(f.name, QStringLiteral("deleted on the server, changed here since the last synchronization"),
                             f.size, -1);
                else if (mayDeleteLocal(f.name))
                    act(Act::DeleteLocal, f.name, qMax<qint64>(f.size, 0));
                return;
            }
            act(Act::Upload, f.name, qMax<qint64>(f.size, 0));
            return;
        }
    }

    void onlyRemoteFile(const cDirItem& item)
    {
        const QString path = join(in.folder, item.Filename);
        const auto recorded = record.constFind(path);
        switch (opt.direction) {
        case Direction::Down:
            act(Act::Download, item.Filename, item.FileSize);
            return;
        case Direction::Up:
            if (opt.deleteMissing)
                act(Act::DeleteRemote, item.Filename, item.FileSize);
            return;
        case Direction::Both:
            if (recorded != record.cend() && opt.deleteMissing) {
                if (remoteChanged(FactsOf(nullptr, &item), *recorded))
                    conflict(item.Filename,
                             QStringLiteral("deleted here, changed on the server since the last synchronization"), -1,
                             item.FileSize);
                else
                    act(Act::DeleteRemote, item.Filename, item.FileSize);
                return;
            }
            act(Act::Download, item.Filename, item.FileSize);
            return;
        }
    }

    void pair(const LocalFile& f, const cDirItem& item, Mark mark)
    {
        const PairFacts now = FactsOf(&f, &item);
        out.pairs.emplace_back(join(in.folder, f.name), now);
        const qint64 up = qMax<qint64>(f.size, 0), down = item.FileSize;
        if (opt.direction == Direction::Both) {
            const auto recorded = record.constFind(join(in.folder, f.name));
            if (recorded != record.cend()) {
                const bool here = localChanged(now, *recorded), there = remoteChanged(now, *recorded);
                if (here && there)
                    conflict(f.name, QStringLiteral("changed on both sides since the last synchronization"), up, down);
                else if (here)
                    act(Act::Upload, f.name, up);
                else if (there)
                    act(Act::Download, item.Filename, down);
                return;
            }
            switch (mark) {
            case Mark::NewerHere:
                act(Act::Upload, f.name, up);
                return;
            case Mark::NewerThere:
                act(Act::Download, item.Filename, down);
                return;
            case Mark::DifferentSize:
                conflict(f.name,
                         opt.rule == modCompare::Rule::SizeOnly
                             ? QStringLiteral("the sizes differ and the times are not compared")
                             : QStringLiteral("the sizes differ while the times are the same within what the listing shows"),
                         up, down);
                return;
            case Mark::Unknown:
                act(Act::Skip, f.name, 0, QStringLiteral("cannot tell which is newer: %1").arg(unknownReason(f, item)));
                return;
            default:
                return;
            }
        }
        const bool up_ = opt.direction == Direction::Up;
        switch (mark) {
        case Mark::DifferentSize:
            if (up_)
                act(Act::Upload, f.name, up);
            else
                act(Act::Download, item.Filename, down);
            return;
        case Mark::NewerHere:
            if (up_)
                act(Act::Upload, f.name, up);
            else
                act(Act::Skip, f.name, 0, QStringLiteral("the local file is newer"));
            return;
        case Mark::NewerThere:
            if (up_)
                act(Act::Skip, f.name, 0, QStringLiteral("the file on the server is newer"));
            else
                act(Act::Download, item.Filename, down);
            return;
        case Mark::Unknown:
            act(Act::Skip, f.name, 0, QStringLiteral("cannot compare: %1").arg(unknownReason(f, item)));
            return;
        default:
            return;
        }
    }

    void run()
    {
        const bool up = opt.direction == Direction::Up, down = opt.direction == Direction::Down;
        const auto hidden = [&](const FilterFacts& facts) { return !opt.filter.empty() && opt.filter.hides(facts); };
        const auto key = [&](const QString& name) {
            return in.localCase == Qt::CaseSensitive ? name : name.toCaseFolded();
        };

        // What takes part: the filters leave names out of both sides; a link
        // (on either side) takes its name out of both, and so does a name that
        // is a folder on one side and a file on the other.
        QSet<QString> left;
        QHash<QString, bool> localKinds, remoteKinds; // name key -> folder
        for (const QString& link : in.localLinks) {
            if (!hidden({link, false, -1, link.startsWith(QLatin1Char('.'))}))
                left.insert(key(link)), act(Act::Skip, link, 0, QStringLiteral("a link: links are not followed"));
        }
        std::vector<cDirList::ItemPtr> remoteItems;
        if (in.remoteThere && in.remote) {
            for (const cDirList::ItemPtr& item : *in.remote) {
                if (item->Filename == QLatin1String(".") || item->Filename == QLatin1String(".."))
                    continue;
                if (hidden(modTreeRows::RemoteFacts(*item)))
                    continue;
                if (item->ReparsePoint) {
                    if (!left.contains(key(item->Filename)))
                        act(Act::Skip, item->Filename, 0, QStringLiteral("a link on the server: links are not followed"));
                    left.insert(key(item->Filename));
                    continue;
                }
                remoteKinds.insert(key(item->Filename), item->Directory);
                remoteItems.push_back(item);
            }
        }
        std::vector<LocalFile> localFiles;
        QStringList localFolders;
        if (in.localThere) {
            for (const LocalFile& f : in.localFiles) {
                if (!hidden({f.name, false, f.size, f.name.startsWith(QLatin1Char('.'))}))
                    localFiles.push_back(f), localKinds.insert(key(f.name), false);
            }
            for (const QString& d : in.localFolders) {
                if (hidden({d, true, -1, d.startsWith(QLatin1Char('.'))}))
                    continue;
                localKinds.insert(key(d), true);
                if (opt.subfolders)
                    localFolders << d;
            }
        }
        for (auto it = localKinds.cbegin(); it != localKinds.cend(); ++it) {
            const auto other = remoteKinds.constFind(it.key());
            if (other != remoteKinds.cend() && *other != it.value() && !left.contains(it.key())) {
                left.insert(it.key());
                act(Act::Skip, it.key(), 0, QStringLiteral("a folder on one side, a file on the other"));
            }
        }
        const auto takesPart = [&](const QString& name) { return !left.contains(key(name)); };
        std::erase_if(localFiles, [&](const LocalFile& f) { return !takesPart(f.name); });
        localFolders.removeIf([&](const QString& d) { return !takesPart(d); });
        auto remote = std::make_shared<cDirList>();
        remote->reserve(int(remoteItems.size()));
        for (const cDirList::ItemPtr& item : remoteItems) {
            if (!takesPart(item->Filename) || (item->Directory && !opt.subfolders))
                continue;
            remote->Add(item->Directory ? 0x10 : 0, item->CreationTime, item->LastAccessTime, item->LastWriteTime,
                        item->FileSize, item->Filename, item->SizeApproximate, item->Permissions, item->TimePrecision);
        }

        modCompare::Input input;
        input.localFiles = localFiles;
        input.localFolders = localFolders;
        input.localCase = in.localCase;
        input.remote = remote;
        input.remoteRefused = in.remoteRefused;
        const modCompare::Result marks = modCompare::Compare(input, opt.rule);
        if (in.remoteRefused > 0)
            out.notes << QStringLiteral("%1 names in \"%2\" on the server could not be read: they are not compared, "
                                        "and no local file there is deleted.")
                             .arg(in.remoteRefused)
                             .arg(in.folder.isEmpty() ? QStringLiteral("/") : in.folder);

        const int files = int(localFiles.size());
        for (int i = 0; i < files; ++i) {
            const LocalFile& f = localFiles[size_t(i)];
            const Mark mark = marks.local[size_t(i)];
            if (mark == Mark::OnlyHere)
                onlyLocalFile(f);
            else if (const cDirList::ItemPtr item = remote->Item(f.name))
                pair(f, *item, mark);
        }
        for (int i = 0; i < localFolders.size(); ++i) {
            const QString& d = localFolders.at(i);
            if (marks.local[size_t(files + i)] != Mark::OnlyHere) {
                out.next.push_back({d, true, true});
                continue;
            }
            if (!down) {
                act(Act::MakeRemoteFolder, d);
                out.next.push_back({d, true, false});
            } else if (opt.deleteMissing && mayDeleteLocal(d)) {
                act(Act::DeleteLocalFolder, d);
            }
        }
        const auto& items = remote->NewEnum();
        for (size_t r = 0; r < items.size(); ++r) {
            if (marks.remote[r] != Mark::OnlyThere)
                continue;
            const cDirItem& item = *items[r];
            if (!item.Directory) {
                onlyRemoteFile(item);
            } else if (!up) {
                act(Act::MakeLocalFolder, item.Filename);
                out.next.push_back({item.Filename, false, true});
            } else if (opt.deleteMissing) {
                // Emptied first: its contents are planned when it is listed.
                act(Act::DeleteRemoteFolder, item.Filename);
                out.next.push_back({item.Filename, false, true});
            }
        }
    }
};

} // namespace

QString ActText(Act act)
{
    switch (act) {
    case Act::Upload: return QStringLiteral("Upload");
    case Act::Download: return QStringLiteral("Download");
    case Act::MakeRemoteFolder: return QStringLiteral("Make folder on the server");
    case Act::MakeLocalFolder: return QStringLiteral("Make local folder");
    case Act::DeleteRemote: return QStringLiteral("Delete on the server");
    case Act::DeleteLocal: return QStringLiteral("Delete local (to the trash)");
    case Act::DeleteRemoteFolder: return QStringLiteral("Delete folder on the server");
    case Act::DeleteLocalFolder: return QStringLiteral("Delete local folder (to the trash)");
    case Act::Conflict: return QStringLiteral("Conflict");
    case Act::Skip: return QStringLiteral("Skip");
    }
    return QString();
}

FolderPlan PlanFolder(const FolderInput& input, const Options& options, const Record& record)
{
    Planner planner{input, options, record, {}};
    planner.run();
    return std::move(planner.out);
}

Action Resolved(const Action& conflict, Choice choice)
{
    Action a = conflict;
    if (conflict.act != Act::Conflict || choice == Choice::Skip)
        return a;
    const bool local = choice == Choice::KeepLocal;
    const bool there = local ? conflict.localSize >= 0 : conflict.remoteSize >= 0;
    if (there) {
        a.act = local ? Act::Upload : Act::Download;
        a.bytes = local ? conflict.localSize : conflict.remoteSize;
    } else {
        // The side kept has no file: the other side's goes.
        a.act = local ? Act::DeleteRemote : Act::DeleteLocal;
        a.bytes = local ? conflict.remoteSize : conflict.localSize;
    }
    return a;
}

void Plan::replace(size_t index, Action action)
{
    Action& old = actions[index];
    --counts[size_t(old.act)];
    bytes[size_t(old.act)] -= old.bytes;
    ++counts[size_t(action.act)];
    bytes[size_t(action.act)] += action.bytes;
    old = std::move(action);
}

void Plan::add(Action action)
{
    ++counts[size_t(action.act)];
    bytes[size_t(action.act)] += action.bytes;
    actions.push_back(std::move(action));
}

QString SummaryText(const Plan& plan)
{
    QStringList lines;
    for (int a = 0; a < kActs; ++a) {
        if (plan.counts[size_t(a)] == 0)
            continue;
        QString line = QStringLiteral("%1: %2").arg(ActText(Act(a))).arg(plan.counts[size_t(a)]);
        if (plan.bytes[size_t(a)] > 0)
            line += QStringLiteral(", %1 bytes").arg(plan.bytes[size_t(a)]);
        lines << line;
    }
    if (lines.isEmpty())
        lines << QStringLiteral("Nothing to do: both sides are alike.");
    lines << QStringLiteral("%1 folders listed.").arg(plan.folders);
    if (!plan.completed)
        lines << QStringLiteral("The plan was stopped before the end: nothing is synchronized from it.");
    for (const QString& fault : plan.faults)
        lines << fault;
    return lines.join(QLatin1Char('\n'));
}

QString ActionLine(const Action& action)
{
    QString line = ActText(action.act) + QLatin1Char(' ') + action.path();
    if (action.bytes > 0)
        line += QStringLiteral(" (%1 bytes)").arg(action.bytes);
    if (!action.reason.isEmpty())
        line += QStringLiteral(": ") + action.reason;
    return line;
}

QList<QueueRow> Rows(const Plan& plan, const QString& localTop, const QString& remoteTop, const QueueRow& site,
                     QStringList* paths)
{
    const auto localFolder = [&](const QString& rel) {
        return rel.isEmpty() ? localTop : Paths::join(localTop, rel);
    };
    const auto remoteFolder = [&](const QString& rel) {
        QString folder = remoteTop;
        for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            folder = cRemoteTree::Join(folder, part);
        return folder;
    };
    // Rows and their files' paths, in four groups.
    struct Group {
        QList<QueueRow> rows;
        QStringList paths;
        void add(QueueRow row, const QString& path, bool first = false)
        {
            if (first)
                rows.prepend(std::move(row)), paths.prepend(path);
            else
                rows.append(std::move(row)), paths.append(path);
        }
    } makes, transfers, deletions, folderDeletions;
    for (const Action& a : plan.actions) {
        QueueRow row = site;
        row.id = 0;
        row.FileName = a.name;
        row.Size = a.bytes;
        row.Planned = true;
        row.LocalPath = localFolder(a.folder);
        row.RemotePath = remoteFolder(a.folder);
        switch (a.act) {
        case Act::Upload:
            row.Command = RowCommand(RowKind::Upload);
            row.LocalPath = Paths::join(row.LocalPath, a.name);
            transfers.add(row, a.path());
            break;
        case Act::Download:
            row.Command = RowCommand(RowKind::Download);
            transfers.add(row, a.path());
            break;
        case Act::MakeRemoteFolder:
            row.Command = RowCommand(RowKind::MakeRemoteFolder);
            makes.add(row, a.path());
            break;
        case Act::MakeLocalFolder:
            row.Command = RowCommand(RowKind::MakeLocalFolder);
            makes.add(row, a.path());
            break;
        case Act::DeleteRemote:
            row.Command = RowCommand(RowKind::DeleteRemote);
            deletions.add(row, a.path());
            break;
        case Act::DeleteLocal:
            row.Command = RowCommand(RowKind::DeleteLocal);
            deletions.add(row, a.path());
            break;
        case Act::DeleteRemoteFolder:
            row.Command = RowCommand(RowKind::DeleteRemoteFolder);
            folderDeletions.add(row, a.path(), true); // the deeper ones were planned later
            break;
        case Act::DeleteLocalFolder:
            row.Command = RowCommand(RowKind::DeleteLocalFolder);
            folderDeletions.add(row, a.path(), true);
            break;
        case Act::Conflict:
        case Act::Skip:
            break;
        }
    }
    if (paths)
        *paths = makes.paths + transfers.paths + deletions.paths + folderDeletions.paths;
    return makes.rows + transfers.rows + deletions.rows + folderDeletions.rows;
}

bool PatternFilter(const QString& include, const QString& exclude, NameFilter* out, QString* why)
{
    FilterSet set{QStringLiteral("Synchronize"), true, {}};
    const auto add = [&](const QString& patterns, FilterRule::Action action, FilterRule::Kind kind) {
        for (const QString& p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!p.trimmed().isEmpty())
                set.rules.append({action, kind, FilterRule::Test::Wildcard, p.trimmed()});
        }
    };
    add(include, FilterRule::Action::Include, FilterRule::Kind::Files);
    add(exclude, FilterRule::Action::Exclude, FilterRule::Kind::Both);
    if (set.rules.isEmpty()) {
        *out = NameFilter();
        return true;
    }
    return NameFilter::compile({set}, out, why);
}

Record UpdatedRecord(const Record& before, const Plan& fresh)
{
    Record after;
    for (const auto& [path, facts] : fresh.pairs)
        after.insert(path, facts);
    for (const Action& a : fresh.actions) {
        if (a.act != Act::Conflict)
            continue;
        const auto kept = before.constFind(a.path());
        if (kept != before.cend())
            after.insert(a.path(), *kept);
        else
            after.remove(a.path());
    }
    return after;
}

Record RecordAfter(const Record& before, const Plan& plan, const QSet<QString>& done,
                   const QHash<QString, PairFacts>& now)
{
    Record after = before;
    QSet<QString> acted;
    for (const Action& a : plan.actions)
        acted.insert(a.path());
    for (const auto& [path, facts] : plan.pairs) {
        if (!acted.contains(path))
            after.insert(path, facts);
    }
    for (const Action& a : plan.actions) {
        const QString path = a.path();
        if (!done.contains(path))
            continue;
        switch (a.act) {
        case Act::Upload:
        case Act::Download:
            if (const auto it = now.constFind(path); it != now.cend())
                after.insert(path, *it);
            break;
        case Act::DeleteRemote:
        case Act::DeleteLocal:
            after.remove(path);
            break;
        case Act::DeleteRemoteFolder:
        case Act::DeleteLocalFolder: {
            const QString below = path + QLatin1Char('/');
            after.removeIf([&](const auto& it) { return it.key().startsWith(below); });
            break;
        }
        default:
            break;
        }
    }
    return after;
}

QString RecordFile(const QString& dataFolder, const QString& site, const QString& localTop, const QString& remoteTop)
{
    const QByteArray key = (site + QLatin1Char('\n') + QDir::cleanPath(localTop) + QLatin1Char('\n') + remoteTop).toUtf8();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
    return Paths::join(Paths::join(dataFolder, QStringLiteral("Sync")), name + QStringLiteral(".json"));
}

Record ReadRecord(const QString& file)
{
    Record record;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 256 * 1024 * 1024)
        return record;
    const QJsonArray pairs = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("pairs")).toArray();
    for (const QJsonValue& v : pairs) {
        const QJsonArray p = v.toArray();
        if (p.size() != 5 || !p.at(0).isString())
            continue;
        record.insert(p.at(0).toString(), {qint64(p.at(1).toDouble(-1)), qint64(p.at(2).toDouble(-1)),
                                           qint64(p.at(3).toDouble(-1)), qint64(p.at(4).toDouble(-1))});
    }
    return record;
}

bool WriteRecord(const QString& file, const Record& record, QString* why)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("The folder %1 could not be made.").arg(folder);
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QJsonArray pairs;
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        pairs.append(QJsonArray{it.key(), double(it->localSize), double(it->localTimeMs), double(it->remoteSize),
                                double(it->remoteTimeMs)});
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("The record %1 could not be written: %2").arg(file, out.errorString());
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("pairs"), pairs}}).toJson(QJsonDocument::Compact));
    if (!out.commit()) {
        *why = QStringLiteral("The record %1 could not be written: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace velquin::modSync
