// Synchronizing: the plan of one folder as a table over its two listings; the
// plan of real trees on a real server, queued and run with several transfers
// at once; folders a side could not list completely; the deletions of a folder
// held back by a failed transfer into it; the both-ways record.
#include "mainwindow/cSyncPlanner.h"
#include "mainwindow/modSync.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/ftp/FtpListingParser.h"
#include "session/cFTP.h"
#include "session/modFTP.h"
#include "support/FtpServerProcess.h"
#include "support/RecordingRunHost.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempHome.h"
#include "support/WaitForEvents.h"
#include "transfer/cParallelRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;
using namespace velquin::modSync;
using Precision = FtpEntry::TimePrecision;

namespace {

// Tests synchronizing from the single-folder decision up to real transfers. PlanFolder is fed
// hand-made listings around one fixed time, while cSyncPlanner::Make walks whole trees over a
// connection. A plan becomes queue rows through Rows or cSyncJob, cQueue decides which rows must
// wait, and cParallelRun carries them out. The results are then read from disk, not from what the
// run reports alone. For both-ways plans a Record of the pairs goes from one plan to the next, and
// decides what counts as changed or deleted.
const QDateTime kT = QDateTime(QDate(2024, 3, 5), QTime(12, 34, 0), Qt::UTC);

// Builds a server listing as the parser would hand it over. The time goes in as UTC and is stored
// as local time, and each entry is marked as known to the second, so the one-hour and few-second
// differences used below are within its precision.
std::shared_ptr<cDirList> listing(std::initializer_list<std::tuple<const char*, qint64, QDateTime, int>> entries)
{
    // kind: 0 file, 1 folder, 2 link
    auto list = std::make_shared<cDirList>();
    for (const auto& [name, size, time, kind] : entries)
        list->Add(kind == 1 ? 0x10 : kind == 2 ? 0x400 : 0, 0, 0, FileTimeToLocalDate(DateTimeToFileTime(time)), size,
                  QString::fromUtf8(name), false, 0, Precision::Seconds);
    return list;
}

// Turns actions into "verb path" lines and sorts them, so comparisons tell which steps were
// planned but not in what order. Order is tested separately, on the queue rows.
QStringList lines(const std::vector<Action>& actions)
{
    QStringList out;
    for (const Action& a : actions)
        out << ActText(a.act) + QLatin1Char(' ') + a.path();
    out.sort();
    return out;
}

Options opts(Direction d, bool del = false)
{
    Options o;
    o.direction = d;
    o.deleteMissing = del;
    return o;
}

FolderInput sides()
{
    FolderInput in;
    in.localFiles = {{"same.txt", 5, kT.toLocalTime()},
                     {"newer.txt", 5, kT.addSecs(3600).toLocalTime()},
                     {"older.txt", 5, kT.addSecs(-3600).toLocalTime()},
                     {"size.txt", 9, kT.toLocalTime()},
                     {"mine.txt", 3, kT.toLocalTime()}};
    in.localFolders = {QStringLiteral("both"), QStringLiteral("localonly"), QStringLiteral("clash")};
    in.localLinks = {QStringLiteral("link")};
    in.remote = listing({{"same.txt", 5, kT, 0},
                         {"newer.txt", 5, kT, 0},
                         {"older.txt", 5, kT, 0},
                         {"size.txt", 5, kT, 0},
                         {"theirs.txt", 7, kT, 0},
                         {"link", 1, kT, 0},
                         {"rlink", 1, kT, 2},
                         {"clash", 1, kT, 0},
                         {"both", 0, kT, 1},
                         {"remoteonly", 0, kT, 1}});
    return in;
}

} // namespace

TEST(SyncPlan, OneFolderEachWay)
{
    // same.txt appears in no expected list, as equal size and time give no action, not even a
    // Skip. size.txt is sent in the one-way cases although its times are equal, because 9 and 5
    // bytes differ. In the last case deletion is switched on but nothing is deleted: without a
    // record a name on one side could be new or deleted on the other, so it is copied.
    const struct {
        const char* what;
        Options options;
        QStringList expected;
    } cases[] = {
        {"up: the newer and the different go, the newer there stays", opts(Direction::Up),
         {"Make folder on the server localonly", "Skip clash", "Skip link", "Skip older.txt", "Skip rlink",
          "Upload mine.txt", "Upload newer.txt", "Upload size.txt"}},
        {"up with deletion: what is only there goes, folders after their contents", opts(Direction::Up, true),
         {"Delete folder on the server remoteonly", "Delete on the server theirs.txt",
          "Make folder on the server localonly", "Skip clash", "Skip link", "Skip older.txt", "Skip rlink",
          "Upload mine.txt", "Upload newer.txt", "Upload size.txt"}},
        {"down", opts(Direction::Down),
         {"Download older.txt", "Download size.txt", "Download theirs.txt", "Make local folder remoteonly",
          "Skip clash", "Skip link", "Skip newer.txt", "Skip rlink"}},
        {"down with deletion: local ones to the trash", opts(Direction::Down, true),
         {"Delete local (to the trash) mine.txt", "Delete local folder (to the trash) localonly", "Download older.txt",
          "Download size.txt", "Download theirs.txt", "Make local folder remoteonly", "Skip clash", "Skip link",
          "Skip newer.txt", "Skip rlink"}},
        {"both without a record: by newest, a size that differs at the same time is a conflict",
         opts(Direction::Both, true),
         {"Conflict size.txt", "Download older.txt", "Download theirs.txt", "Make folder on the server localonly",
          "Make local folder remoteonly", "Skip clash", "Skip link", "Skip rlink", "Upload mine.txt",
          "Upload newer.txt"}},
    };
    for (const auto& c : cases) {
        // The inputs are built afresh for each case, and the empty third argument is the record,
        // so every row here is decided from the two listings alone.
        const FolderPlan plan = PlanFolder(sides(), c.options, {});
        EXPECT_EQ(lines(plan.actions), c.expected) << c.what;
    }
    // The folders on both sides, and those made, are planned next; a skipped one is not.
    const FolderPlan up = PlanFolder(sides(), opts(Direction::Up, true), {});
    // remoteonly is to be deleted, yet it must be planned as well: its contents need their own
    // deletions before the folder can go. clash is skipped, so nothing below it is visited.
    QStringList next;
    for (const auto& n : up.next)
        next << n.name;
    next.sort();
    EXPECT_EQ(next, (QStringList{"both", "localonly", "remoteonly"}));
    // The pairs are the names that are plain files on both sides: same.txt, newer.txt, older.txt
    // and size.txt. They are reported whether or not an action came of them, since the record is
    // made from them.
    EXPECT_EQ(up.pairs.size(), 4u);
}

TEST(SyncPlan, FiltersRefusedNamesAndSubfolders)
{
    Options up = opts(Direction::Down, true);
    // The rule hides files matching *.txt. The three names left in the expected result have no
    // such ending, so they still show as skipped.
    NameFilter::compile({{QStringLiteral("no text"), true,
                          {{FilterRule::Action::Exclude, FilterRule::Kind::Files, FilterRule::Test::Wildcard,
                            QStringLiteral("*.txt")}}}},
                        &up.filter, nullptr);
    // With subfolders off, localonly and remoteonly give neither a folder to make nor one to
    // delete, which is why no folder step is expected.
    up.subfolders = false;
    FolderInput in = sides();
    // What the filter hides takes no part on either side: nothing to download, nothing deleted.
    EXPECT_EQ(lines(PlanFolder(in, up, {}).actions), (QStringList{"Skip clash", "Skip link", "Skip rlink"}));
    // Names the server's listing left out: no local file there is deleted.
    in.remoteRefused = 2;
    // This plan uses fresh options without the filter, so mine.txt takes part again and would
    // normally be deleted, as the server does not list it.
    const FolderPlan plan = PlanFolder(in, opts(Direction::Down, true), {});
    EXPECT_EQ(plan.actions.end(), std::find_if(plan.actions.begin(), plan.actions.end(), [](const Action& a) {
                  return a.act == Act::DeleteLocal || a.act == Act::DeleteLocalFolder;
              }));
    // One of the two unread names might be mine.txt, so its absence from the listing proves
    // nothing. The deletion turns into a Skip, which keeps the decision visible in the plan.
    EXPECT_TRUE(lines(plan.actions).contains(QStringLiteral("Skip mine.txt")));
    ASSERT_EQ(plan.notes.size(), 1);
    EXPECT_TRUE(plan.notes.first().startsWith(QStringLiteral("2 names in \"/\" on the server could not be read")));
}

TEST(SyncPlan, BothWaysByTheRecord)
{
    FolderInput in;
    // The three fields are name, size and modification time. a, b and c get a partner on the
    // server, while gone.txt has none and theirgone.txt exists only there.
    const LocalFile a{"a.txt", 5, kT.toLocalTime()}, b{"b.txt", 5, kT.toLocalTime()}, c{"c.txt", 5, kT.toLocalTime()},
        gone{"gone.txt", 5, kT.toLocalTime()};
    in.localFiles = {a, b, c, gone};
    in.remote = listing({{"a.txt", 5, kT, 0}, {"b.txt", 6, kT.addSecs(60), 0}, {"c.txt", 5, kT, 0},
                         {"theirgone.txt", 4, kT, 0}});
    // Planning with an empty record is only a way to obtain the pairs from which the first record
    // is made.
    const FolderPlan first = PlanFolder(in, opts(Direction::Both, true), {});
    Plan fresh;
    // UpdatedRecord takes a whole Plan, while PlanFolder returns the result for one folder, so the
    // actions and pairs are moved over by hand.
    for (const Action& x : first.actions)
        fresh.add(x);
    fresh.pairs = first.pairs;
    Record record = UpdatedRecord({}, fresh);
    // a, b and c are recorded. The two one-sided names are not, since their copies have only been
    // planned, so the lines below enter them as if an earlier synchronization had brought them
    // alike.
    ASSERT_EQ(record.size(), 3); // the pairs
    // The entry matches the local file's 5 bytes and time kT. Missing on the server now, it reads
    // as deleted there and unchanged here, so the deletion can be repeated locally.
    record.insert(QStringLiteral("gone.txt"), {5, kT.toMSecsSinceEpoch(), 5, 0});
    // The recorded time is 0 while the server now lists kT. Deleted here but changed there is a
    // conflict, as repeating the deletion would lose the newer content.
    record.insert(QStringLiteral("theirgone.txt"), {4, 0, 4, 0}); // changed on the server since
    // Since the record: a changed here, b changed there, c on both sides.
    in.localFiles[0].size = 50;
    // The local time of c.txt moves by only 7 seconds with the size unchanged, which must be
    // enough to count as a change.
    in.localFiles[2].modified = kT.addSecs(7).toLocalTime();
    // a.txt is listed as before. b.txt goes from 6 to 7 bytes and a minute later, and c.txt from 5
    // to 9 bytes at the same time, so either a size or a time alone can mark a change.
    in.remote = listing({{"a.txt", 5, kT, 0}, {"b.txt", 7, kT.addSecs(120), 0}, {"c.txt", 9, kT, 0},
                         {"theirgone.txt", 4, kT, 0}});
    const FolderPlan plan = PlanFolder(in, opts(Direction::Both, true), record);
    // a.txt changed only here (5 to 50 bytes) and goes up, b.txt changed only there and comes
    // down. c.txt changed on both sides, and no newest-wins choice is made once a record exists.
    EXPECT_EQ(lines(plan.actions), (QStringList{"Conflict c.txt", "Conflict theirgone.txt",
                                                "Delete local (to the trash) gone.txt", "Download b.txt",
                                                "Upload a.txt"}));
    // A conflict keeps what was recorded; the rest is recorded as listed now.
    Plan again;
    for (const Action& x : plan.actions)
        again.add(x);
    again.pairs = plan.pairs;
    const Record after = UpdatedRecord(record, again);
    // Recording the present state of c.txt would make both sides look unchanged next time, and the
    // unresolved conflict would silently disappear.
    EXPECT_EQ(after.value(QStringLiteral("c.txt")), record.value(QStringLiteral("c.txt")));
    EXPECT_EQ(after.value(QStringLiteral("a.txt")).localSize, 50);
    // After its planned deletion gone.txt is on neither side, so an entry for it would describe
    // nothing.
    EXPECT_FALSE(after.contains(QStringLiteral("gone.txt")));
}

TEST(SyncPlan, TheRecordIsKeptOwnerOnly)
{
    TempHome home;
    const QString file = RecordFile(home.path(), QStringLiteral("ftp://u@h:21"), QStringLiteral("/l"), QStringLiteral("/r"));
    // The file name depends on the remote folder too. If /r and /s shared a record, files missing
    // from one could be taken for deletions made in the other.
    EXPECT_NE(file, RecordFile(home.path(), QStringLiteral("ftp://u@h:21"), QStringLiteral("/l"), QStringLiteral("/s")));
    Record record;
    // Four different numbers and a name outside ASCII, so that swapped fields or a wrong text
    // encoding would show when the record is read back.
    record.insert(QStringLiteral("docs/ä.txt"), {1, 2000, 3, 4000});
    QString why;
    ASSERT_TRUE(WriteRecord(file, record, &why)) << why.toStdString();
    // All group and other bits are masked together, so a single one of them set on the file fails
    // the comparison with no permissions.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(file).permissions() & others, QFileDevice::Permissions());
    EXPECT_EQ(ReadRecord(file), record);
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{not json");
    damaged.close();
    // An unreadable record counts as empty. By the table above that means both-ways planning
    // copies one-sided names and deletes nothing, so damage cannot cause deletions.
    EXPECT_TRUE(ReadRecord(file).isEmpty());
}

// The rows of a plan wait for their folder's earlier steps; the queue knows.
TEST(SyncPlan, DeletionsWaitForTheTransfersIntoTheirFolder)
{
    Plan plan;
    plan.add({Act::Upload, QStringLiteral("d"), QStringLiteral("a.txt"), 1, {}});
    plan.add({Act::MakeRemoteFolder, QString(), QStringLiteral("new"), 0, {}});
    plan.add({Act::Upload, QStringLiteral("new"), QStringLiteral("b.txt"), 1, {}});
    plan.add({Act::DeleteRemote, QStringLiteral("d"), QStringLiteral("old.txt"), 1, {}});
    plan.add({Act::DeleteRemoteFolder, QString(), QStringLiteral("gone"), 0, {}});
    // Added after the deletion of its own folder on purpose: Rows has to put the contents first,
    // whatever order the plan was filled in.
    plan.add({Act::DeleteRemote, QStringLiteral("gone"), QStringLiteral("x"), 1, {}});
    // A conflict needs a decision from the user, so it gives no queue row: seven actions become
    // six rows.
    plan.add({Act::Conflict, QString(), QStringLiteral("c"), 0, QStringLiteral("why")});
    QueueRow site;
    site.Site = QStringLiteral("ftp://u@h:21");
    const QList<QueueRow> rows = Rows(plan, QStringLiteral("/home/u/site"), QStringLiteral("/www"), site);
    QStringList order;
    for (const QueueRow& r : rows)
        order << r.Command + QLatin1Char(' ') + r.RemotePath + QLatin1Char(' ') + r.FileName;
    // Folders are made first, then files are sent, then files are deleted, and folders are deleted
    // last. The relative folder d becomes /www/d by joining it to the remote root.
    EXPECT_EQ(order, (QStringList{"Make Folder /www new", "Upload /www/d a.txt", "Upload /www/new b.txt",
                                  "Delete /www/d old.txt", "Delete /www/gone x", "Delete Folder /www gone"}));
    cQueue queue;
    QList<quint64> ids;
    // ids keeps the same positions as rows, so the numbers passed to waits below are positions in
    // the expected order above.
    for (const QueueRow& r : rows)
        ids << queue.add(r);
    // The row is looked up and dereferenced without a check, so waits may only be asked about rows
    // still queued. Positions 0, 1 and 4 are not asked about again after their removal.
    const auto waits = [&](int i) { return !queue.waitsFor(*queue.find(ids[i])).isEmpty(); };
    EXPECT_FALSE(waits(0));
    EXPECT_FALSE(waits(1));
    EXPECT_TRUE(waits(2)); // its folder is not made yet
    EXPECT_TRUE(waits(3)); // a.txt still goes into /www/d
    EXPECT_FALSE(waits(4));
    EXPECT_TRUE(waits(5)); // x first
    // Removing a row stands for its successful end: with the Make Folder row gone, the upload into
    // /www/new is free to start.
    queue.remove(ids[0]);
    EXPECT_FALSE(waits(2));
    // a.txt was the last transfer into /www/d, so the deletion of old.txt there is released.
    queue.remove(ids[1]);
    EXPECT_FALSE(waits(3));
    queue.remove(ids[4]);
    EXPECT_FALSE(waits(5));
    // A row queued by hand waits for nothing.
    QueueRow plain = rows[3];
    plain.Planned = false;
    EXPECT_TRUE(queue.waitsFor(plain).isEmpty());
}

namespace {

// The recording host, showing no folder; failures shown go to its log too.
struct Host : test::RecordingHost {
    Host() { shown.clear(); }
    void showFailure(const QString& text) override { log << text; }
};

// Returns false if the file cannot be opened or not all bytes are written. The time is set after
// the bytes, because writing would move it again; an invalid time leaves the file with the time of
// writing.
bool writeFile(const QString& path, const QByteArray& bytes, const QDateTime& time = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    if (time.isValid())
        f.setFileTime(time, QFileDevice::FileModificationTime);
    return true;
}

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison with
// expected content fails with a telling value.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Holds one connection for planning and a parallel run that makes its own logins for the rows. A
// test calls start first and returns if server is still null, because a skip inside start leaves
// only start itself. Then it fills both trees, makes a plan and hands it to queueAndRun. The
// signals of the run write into notes, finished and failedRows, which the test reads afterwards.
class SyncRun : public testing::Test {
protected:
    void start(FtpServerProcess::Options options = {})
    {
        ASSERT_TRUE(home.isValid());
        QString why;
        if (!FtpServerProcess::available(FtpServerProcess::Kind::Pyftpdlib, &why))
            GTEST_SKIP() << why.toStdString();
        // Created only once the server is known to be available, so a null pointer tells the test
        // that it was skipped.
        server = std::make_unique<FtpServerProcess>(FtpServerProcess::Kind::Pyftpdlib, options);
        ASSERT_TRUE(server->start(&why)) << why.toStdString();
        // The plan replaces files without asking, whatever the setting says.
        AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Ask);
        login.host = server->host();
        login.port = QString::number(server->port());
        login.user = server->user();
        login.password = server->password();
        login.tls = TlsMode::Off;
        local = home.file(QStringLiteral("local"));
        QDir().mkpath(local);
        ftp.SetModePassive();
        ASSERT_TRUE(ftp.OpenConnection(server->host(), login.port, login.user, login.password));
        // The login is fetched through a callback when the run needs it. The last callback ignores
        // the delay it is given and posts the step to the event loop at once, so a retry costs no
        // real waiting time.
        run = std::make_unique<cParallelRun>(queue, host, [this] { return login; }, [] { return qint64(0); },
                                             [](qint64, std::function<void()> then) { QTimer::singleShot(0, then); });
        QObject::connect(run.get(), &cParallelRun::rowNote, [this](quint64 id, const QString& n) { notes[id] = n; });
        // Only this signal ends the waiting loops, and it also brings the number of failed rows.
        QObject::connect(run.get(), &cParallelRun::runFinished, [this](int failed) {
            finished = true;
            failedRows = failed;
        });
    }

    // Each call lists both trees again through the planning connection, so a second call after a
    // run shows what that run really left behind.
    Plan plan(const Options& options, const Record& record = {})
    {
        return cSyncPlanner::Make(ftp, local, QStringLiteral("/"), options, record, {});
    }

    // job: the rows come from it, and it hears how each ended.
    void queueAndRun(const Plan& p, int retries = 0, cSyncJob* job = nullptr)
    {
        QueueRow site;
        site.Site = login.site;
        // With a job the rows must come from it, since the positions given to track below refer to
        // its own list.
        const QList<QueueRow> rows = job ? job->rows(site) : Rows(p, local, QStringLiteral("/"), site);
        for (int i = 0; i < rows.size(); ++i) {
            const QueueRow& row = rows.at(i);
            const quint64 id = queue.add(row);
            // The key is the command and the full local path, such as "Delete Local " followed by
            // the path of bad/old.txt. For an upload LocalPath already is the file, while for the
            // other kinds the name still has to be joined on.
            ids[row.Command + QLatin1Char(' ') + (row.kind() == RowKind::Upload ? row.LocalPath : Paths::join(row.LocalPath, row.FileName))] = id;
            if (job)
                job->track(id, i);
        }
        QMetaObject::Connection heard;
        // The connection is kept because the lambda holds a plain pointer to the caller's job,
        // which may be gone while the run lives on.
        if (job)
            heard = QObject::connect(run.get(), &cParallelRun::rowFinished,
                                     [job](const QueueRow& row, bool removed) { job->rowFinished(row.id, removed); });
        // An earlier run may have left this true, and then the loop below would end before the new
        // run did anything.
        finished = false;
        ASSERT_TRUE(run->run(4, retries));
        const QDeadlineTimer limit(120000);
        // The run works through the event loop, so waiting has to process events; a blocking wait
        // would never see runFinished. After two minutes the loop gives up.
        while (!finished && !limit.hasExpired())
            waitForEvents(100);
        // Done before the assertion, which returns on failure, so that the job is let go after a
        // timeout as well.
        QObject::disconnect(heard);
        ASSERT_TRUE(finished) << "the run did not end";
    }

    // The path on disk below the server's root, so that checks look at the files directly and not
    // through the FTP code under test.
    QString remote(const QString& rel) const { return server->rootPath() + QLatin1Char('/') + rel; }

    TempHome home;
    std::unique_ptr<FtpServerProcess> server;
    SiteLogin login;
    Host host;
    cFTP ftp;
    cQueue queue;
    // Declared after queue and host, which it was given at construction, and so destroyed before
    // them.
    std::unique_ptr<cParallelRun> run;
    QString local;
    QHash<QString, quint64> ids;
    QHash<quint64, QString> notes;
    bool finished = false;
    int failedRows = -1;
};

} // namespace

TEST_F(SyncRun, UpWithDeletionMakesTheServerLikeTheLocalTree)
{
    start();
    if (!server)
        return;
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    writeFile(local + "/top.txt", "top", old);
    writeFile(local + "/docs/a.txt", "alpha, longer now", old.addDays(1));
    writeFile(local + "/docs/deep/b.txt", "bravo", old);
    writeFile(local + "/new/c.txt", "charlie", old);
    QDir().mkpath(local + "/empty");
    // The link points to a file that is itself synchronized, so following it would show up as an
    // extra upload.
    QFile::link(local + "/top.txt", local + "/link.txt");
    server->createFile("top.txt", "top");
    QFile(remote("top.txt")).open(QIODevice::ReadWrite);
    QFile(remote("top.txt")).setFileTime(old, QFileDevice::FileModificationTime);
    server->createFile("docs/a.txt", "alpha");
    server->createFile("docs/extra.txt", "not here");
    server->createFile("gone/x/y.txt", "gone");
    Options options = opts(Direction::Up, true);
    const Plan p = plan(options);
    ASSERT_TRUE(p.ok()) << SummaryText(p).toStdString();
    // Deleting gone takes a step for each level: gone/x/y.txt, gone/x and gone. The folder empty
    // is made although no upload needs it.
    EXPECT_EQ(lines(p.actions),
              (QStringList{"Delete folder on the server gone", "Delete folder on the server gone/x",
                           "Delete on the server docs/extra.txt", "Delete on the server gone/x/y.txt",
                           "Make folder on the server docs/deep", "Make folder on the server empty",
                           "Make folder on the server new", "Skip link.txt", "Upload docs/a.txt",
                           "Upload docs/deep/b.txt", "Upload new/c.txt"}));
    EXPECT_EQ(p.counts[size_t(Act::Upload)], 3);
    // The sizes are those of the local files to send: 17 for docs/a.txt, 5 for docs/deep/b.txt and
    // 7 for new/c.txt, 29 bytes together.
    EXPECT_EQ(p.bytes[size_t(Act::Upload)], 17 + 5 + 7);
    queueAndRun(p);
    EXPECT_EQ(failedRows, 0) << host.log.join('\n').toStdString();
    // Rows that went leave the queue, so an empty queue means that none failed or was held back.
    EXPECT_TRUE(queue.isEmpty());
    // docs/a.txt was replaced although the setting was put to Ask in start; a planned row must not
    // stop for a question.
    EXPECT_TRUE(host.questions.isEmpty());
    EXPECT_EQ(readAll(remote("docs/a.txt")), "alpha, longer now");
    EXPECT_EQ(readAll(remote("docs/deep/b.txt")), "bravo");
    EXPECT_EQ(readAll(remote("new/c.txt")), "charlie");
    EXPECT_TRUE(QFileInfo(remote("empty")).isDir());
    EXPECT_FALSE(QFileInfo::exists(remote("docs/extra.txt")));
    EXPECT_FALSE(QFileInfo::exists(remote("gone")));
    EXPECT_FALSE(QFileInfo::exists(remote("link.txt")));
    // Alike now: only the link is left, said.
    const Plan after = plan(options);
    // This also needs an uploaded file to compare as equal to its source afterwards, or each
    // synchronization would send it again.
    EXPECT_EQ(lines(after.actions), (QStringList{"Skip link.txt"}));
}

TEST_F(SyncRun, DownWithDeletionTrashesLocalFilesOnlyAfterTheTransfersIntoTheirFolder)
{
    FtpServerProcess::Options options;
    // The server refuses this path one time only. With no retries the first run fails on it, and
    // the second run can fetch it.
    options.refuseOnce = QStringLiteral("/bad/f.txt");
    start(options);
    if (!server)
        return;
    server->createFile("ok/g.txt", "good");
    server->createFile("bad/f.txt", "refused once");
    writeFile(local + "/ok/old.txt", "old");
    writeFile(local + "/bad/old.txt", "old");
    const Plan p = plan(opts(Direction::Down, true));
    ASSERT_TRUE(p.ok()) << SummaryText(p).toStdString();
    queueAndRun(p);
    EXPECT_EQ(readAll(local + "/ok/g.txt"), "good");
    // The transfer into ok/ went: its deletion ran, to the trash.
    EXPECT_FALSE(QFileInfo::exists(local + "/ok/old.txt"));
    // Checked before the second run, because that one trashes another file also named old.txt.
    EXPECT_EQ(readAll(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                      "/Trash/files/old.txt"),
              "old");
    // The one into bad/ failed: nothing there is deleted, and the row says why.
    EXPECT_EQ(readAll(local + "/bad/old.txt"), "old");
    // Two rows fail: the refused download of bad/f.txt and the deletion of bad/old.txt that
    // depends on it.
    EXPECT_EQ(failedRows, 2) << host.log.join('\n').toStdString();
    const quint64 held = ids.value(QStringLiteral("Delete Local ") + local + QStringLiteral("/bad/old.txt"));
    // The held row stays queued, so a later run can still carry it out once the transfer has gone.
    EXPECT_TRUE(queue.find(held).has_value());
    EXPECT_TRUE(notes.value(held).contains(QStringLiteral("waits for the transfers into"))) << notes.value(held).toStdString();
    // Run again from the queue as kept: the transfer goes now, then the deletion.
    failedRows = -1;
    // Reset by hand, because this run is started directly and not through queueAndRun.
    finished = false;
    ASSERT_TRUE(run->run(4, 0));
    const QDeadlineTimer limit(120000);
    while (!finished && !limit.hasExpired())
        waitForEvents(100);
    EXPECT_EQ(failedRows, 0);
    EXPECT_EQ(readAll(local + "/bad/f.txt"), "refused once");
    EXPECT_FALSE(QFileInfo::exists(local + "/bad/old.txt"));
}

// After the rows of a both-ways synchronization ran, each pair is recorded as
// both sides now are; a row that failed keeps its file out of the record. The
// next plan then tells a change on one side (a plain transfer) from a change on
// both (a conflict).
TEST_F(SyncRun, BothWaysRecordsThePairsItBroughtAlike)
{
    FtpServerProcess::Options options;
    options.refuseOnce = QStringLiteral("/docs/fail.txt");
    start(options);
    if (!server)
        return;
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    // Creates the file through the server helper and then sets its time on disk. It is opened for
    // reading and writing, as setting the time needs an open file and opening for writing alone
    // would empty it.
    const auto remoteFile = [&](const QString& rel, const QByteArray& bytes, const QDateTime& time) {
        server->createFile(rel, bytes);
        QFile f(remote(rel));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(time, QFileDevice::FileModificationTime);
    };
    writeFile(local + "/mine.txt", "mine", old);
    writeFile(local + "/docs/both.txt", "both", old);
    remoteFile("docs/both.txt", "both", old);
    remoteFile("theirs.txt", "theirs", old);
    remoteFile("docs/fail.txt", "refused once", old);
    const Options both = opts(Direction::Both, true);
    const QString file = RecordFile(home.path(), login.site, local, QStringLiteral("/"));
    const Plan first = plan(both, ReadRecord(file));
    ASSERT_TRUE(first.ok()) << SummaryText(first).toStdString();
    // The job gets the record as it was before the run together with the plan, so it can later
    // combine the old entries with the outcome of each row.
    cSyncJob job(login.site, file, ReadRecord(file), first, local, QStringLiteral("/"));
    queueAndRun(first, 0, &job);
    EXPECT_EQ(failedRows, 1);
    EXPECT_TRUE(job.open(queue)); // the failed download is still queued
    QString why;
    ASSERT_TRUE(job.writeRecord(ftp, &why)) << why.toStdString();
    Record record = ReadRecord(file);
    // mine.txt and theirs.txt were copied, and docs/both.txt was alike from the start: a pair
    // needs no transfer to be recorded.
    EXPECT_EQ(QStringList(record.keys()).size(), 3);
    for (const char* path : {"mine.txt", "theirs.txt", "docs/both.txt"})
        EXPECT_TRUE(record.contains(QString::fromUtf8(path))) << path;
    // If it were recorded, its absence here would read as a local deletion since then, and the
    // next plan could delete it on the server instead of fetching it.
    EXPECT_FALSE(record.contains(QStringLiteral("docs/fail.txt")));
    queue.clear();

    // Nothing changed: only the failed one is left to do.
    EXPECT_EQ(lines(plan(both, record).actions), (QStringList{"Download docs/fail.txt"}));
    // One side changed: a plain transfer each way. Both sides changed: a conflict.
    writeFile(local + "/mine.txt", "mine, changed here", old.addDays(1));
    remoteFile("theirs.txt", "theirs, changed there", old.addDays(1));
    writeFile(local + "/docs/both.txt", "changed here", old.addDays(1));
    // The server's copy is a day newer than the local one, yet the result is a conflict: with a
    // record the newer time does not win over a change on the other side.
    remoteFile("docs/both.txt", "changed there too", old.addDays(2));
    const Plan next = plan(both, record);
    EXPECT_EQ(lines(next.actions), (QStringList{"Conflict docs/both.txt", "Download docs/fail.txt",
                                                "Download theirs.txt", "Upload mine.txt"}));
}

// A folder the server lists only in part: its plan stops with the server's
// text, and nothing there (nor the folder above, if it was to go) is deleted;
// names the parser refused are said and keep local files.
TEST(SyncPlanFaults, AFolderListedInPartStopsItsPlan)
{
    TempHome home;
    const QString local = home.file(QStringLiteral("local"));
    writeFile(local + "/a.txt", "a");
    writeFile(local + "/cut/keep.txt", "k");
    writeFile(local + "/odd/keep.txt", "k");
    writeFile(local + "/garbled/keep.txt", "k");
    writeFile(local + "/dots/gone.txt", "g");
    ScriptedFtpServer server;
    // The working folder, shared by the three handlers below: CWD changes it, PWD reports it and
    // LIST chooses its answer by it.
    QByteArray folder = "/";
    // An absolute path replaces the folder and a relative one is appended: "cut" from "/" gives
    // "/cut". The special case for "/" avoids a double slash, which would match none of the
    // folders in LIST.
    server.on("CWD", [&](const QByteArray& arg) {
        folder = arg.startsWith('/') ? arg : (folder == "/" ? "/" + arg : folder + "/" + arg);
        server.reply("250 OK.\r\n");
    });
    server.on("PWD", [&](const QByteArray&) { server.reply("257 \"" + folder + "\" is current.\r\n"); });
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here it comes.\r\n");
        if (folder == "/") {
            server.dataWrite("drwxr-xr-x 2 o g 4096 Jan  2  2020 cut\r\n"
                             "drwxr-xr-x 2 o g 4096 Jan  2  2020 odd\r\n"
                             "drwxr-xr-x 2 o g 4096 Jan  2  2020 garbled\r\n"
                             "drwxr-xr-x 2 o g 4096 Jan  2  2020 dots\r\n");
            server.dataClose();
            server.reply("226 Done.\r\n");
        } else if (folder == "/cut") {
            // The data itself arrives whole and the connection closes normally; only the final 451
            // tells that the listing may be incomplete. A planner that ignored the last reply
            // would delete keep.txt.
            server.dataWrite("-rw-r--r-- 1 o g 5 Jan  2  2020 other.txt\r\n");
            server.dataClose();
            server.reply("451 Local error in processing.\r\n");
        } else if (folder == "/garbled" || folder == "/dots") {
            // A line no form reads may be keep.txt; the heading, blank and dot lines stand for nothing.
            server.dataWrite("total 8\r\n"
                             "drwxr-xr-x 2 o g 4096 Jan  2  2020 .\r\n"
                             "drwxr-xr-x 2 o g 4096 Jan  2  2020 ..\r\n"
                             "\r\n" +
                             QByteArray(folder == "/garbled" ? "?rw-r--r-- 1 o g five Jan  2  2020 keep.txt\r\n" : "") +
                             "-rw-r--r-- 1 o g 5 Jan  2  2020 fine.txt\r\n");
            server.dataClose();
            server.reply("226 Done.\r\n");
        } else {
            // The first name contains path separators and would lead out of the folder, so the
            // parser refuses it while fine.txt on the next line remains usable.
            server.dataWrite("-rw-r--r-- 1 o g 5 Jan  2  2020 keep.txt/../../x\r\n"
                             "-rw-r--r-- 1 o g 5 Jan  2  2020 fine.txt\r\n");
            server.dataClose();
            server.reply("226 Done.\r\n");
        }
    });
    cFTP ftp;
    ftp.SetModePassive();
    ASSERT_TRUE(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "u", "p"));
    const Plan p = cSyncPlanner::Make(ftp, local, QStringLiteral("/"), opts(Direction::Down, true), {}, {});
    // A fault in one folder does not stop the walk over the others: completed stays true, and the
    // fault is what makes ok() false at the end.
    EXPECT_TRUE(p.completed);
    ASSERT_EQ(p.faults.size(), 1);
    EXPECT_TRUE(p.faults.first().contains(QStringLiteral("\"cut\"")));
    EXPECT_TRUE(p.faults.first().contains(QStringLiteral("451 Local error in processing."))) << p.faults.first().toStdString();
    const QStringList planned = lines(p.actions);
    // The root was listed completely, so a.txt is known to be missing on the server and its
    // deletion is still planned.
    EXPECT_TRUE(planned.contains(QStringLiteral("Delete local (to the trash) a.txt"))) << planned.join(", ").toStdString();
    EXPECT_FALSE(planned.contains(QStringLiteral("Delete local (to the trash) cut/keep.txt")));
    // Even a file that was listed in cut is not planned, since the whole folder is left alone
    // after the error.
    EXPECT_FALSE(planned.contains(QStringLiteral("Download cut/other.txt")));
    // A refused name is milder than a failed listing: it holds back local deletions in that folder
    // but not the downloads of names that were read.
    EXPECT_TRUE(planned.contains(QStringLiteral("Download odd/fine.txt")));
    // The parser refused the odd name, and no form read a line of garbled: no local file there is deleted.
    EXPECT_EQ(p.notes.size(), 2) << p.notes.join('\n').toStdString();
    EXPECT_FALSE(planned.contains(QStringLiteral("Delete local (to the trash) odd/keep.txt")));
    EXPECT_FALSE(planned.contains(QStringLiteral("Delete local (to the trash) garbled/keep.txt")));
    // The heading, the dot entries and the blank line must not count as unread names; otherwise
    // deletions would be held back in any folder whose listing has them.
    EXPECT_TRUE(planned.contains(QStringLiteral("Delete local (to the trash) dots/gone.txt"))) << planned.join(", ").toStdString();
    EXPECT_FALSE(p.ok());
}

// A planned step acts on one name in its folder: rows whose name leads out of
// it (as a kept queue may hold them) make and delete nothing, here or there.
TEST_F(SyncRun, StepsWhoseNameLeadsOutOfTheirFolderTouchNothing)
{
    start();
    if (!server)
        return;
    writeFile(local + "/outside.txt", "keep");
    QDir().mkpath(local + "/sub");
    server->createFile("outside.txt", "keep");
    server->createFile("sub/in.txt", "in");
    QueueRow site;
    site.Site = login.site;
    // Builds a row directly, without a plan, so that the check is tested where rows are carried
    // out. All rows name sub as their folder on both sides.
    const auto step = [&](RowKind kind, const QString& name) {
        QueueRow row = site;
        row.Command = RowCommand(kind);
        row.FileName = name;
        row.LocalPath = local + "/sub";
        row.RemotePath = QStringLiteral("/sub");
        row.Planned = true;
        return row;
    };
    for (const QString& name : {QStringLiteral("../outside.txt"), QStringLiteral(".."), QStringLiteral("..")})
        for (const RowKind kind : {RowKind::DeleteLocal, RowKind::DeleteRemote})
            queue.add(step(kind, name));
    // Followed literally, this would delete the whole local root, and the next row would reach sub
    // by going out and back in.
    queue.add(step(RowKind::DeleteLocalFolder, QStringLiteral("..")));
    queue.add(step(RowKind::DeleteRemoteFolder, QStringLiteral("../sub")));
    // Followed literally, this would make a folder beside sub, so made is looked for next to it on
    // both sides at the end.
    queue.add(step(RowKind::MakeLocalFolder, QStringLiteral("../made")));
    queue.add(step(RowKind::MakeRemoteFolder, QStringLiteral("../made")));
    finished = false;
    ASSERT_TRUE(run->run(2, 0));
    const QDeadlineTimer limit(120000);
    while (!finished && !limit.hasExpired())
        waitForEvents(100);
    ASSERT_TRUE(finished);
    // Each row fails and stays queued. Comparing with the queue's count also catches a row that
    // was quietly dropped as done.
    EXPECT_EQ(failedRows, queue.count());
    EXPECT_EQ(readAll(local + "/outside.txt"), "keep");
    EXPECT_TRUE(QFileInfo(local + "/sub").isDir());
    EXPECT_FALSE(QFileInfo::exists(local + "/made"));
    EXPECT_EQ(readAll(remote("outside.txt")), "keep");
    EXPECT_EQ(readAll(remote("sub/in.txt")), "in");
    EXPECT_FALSE(QFileInfo::exists(remote("made")));
}

// A transfer that fails and is tried again holds its folder's deletions while
// it waits; once it went, they go too.
TEST_F(SyncRun, DeletionsWaitForATransferTriedAgain)
{
    FtpServerProcess::Options options;
    options.refuseOnce = QStringLiteral("/bad/f.txt");
    start(options);
    if (!server)
        return;
    server->createFile("bad/f.txt", "refused once");
    writeFile(local + "/bad/old.txt", "old");
    const Plan p = plan(opts(Direction::Down, true));
    ASSERT_TRUE(p.ok()) << SummaryText(p).toStdString();
    // One retry is allowed: the first try is refused and the second goes, all within a single run.
    queueAndRun(p, 1);
    // A refused try that later succeeds is not counted as failed, and the deletion that waited for
    // it is not either.
    EXPECT_EQ(failedRows, 0) << host.log.join('\n').toStdString();
    EXPECT_EQ(readAll(local + "/bad/f.txt"), "refused once");
    EXPECT_FALSE(QFileInfo::exists(local + "/bad/old.txt"));
    // Gives the position of the first log line containing the text, or -1 if there is none.
    const auto at = [&](const QString& part) {
        for (qsizetype i = 0; i < host.log.size(); ++i)
            if (host.log[i].contains(part))
                return i;
        return qsizetype(-1);
    };
    const qsizetype retried = at(QStringLiteral("tried again")), trashed = at(QStringLiteral("to the trash"));
    // Needed before the next comparison: with retried at -1, any trash line would pass as coming
    // later.
    EXPECT_GE(retried, 0) << host.log.join('\n').toStdString();
    EXPECT_GT(trashed, retried) << host.log.join('\n').toStdString();
}
