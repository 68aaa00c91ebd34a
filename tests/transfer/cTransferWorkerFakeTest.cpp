// The one worker over a session whose server is in memory: what the engine
// decides, with the faults a server or a network shows, and no socket. What a
// real server's behaviour proves stays in the tests against real servers.
#include "transfer/cTransferWorker.h"

#include "support/RecordingRunHost.h"

#include "platform/AppSettings.h"
#include "session/cFTP.h"
#include "support/FakeRemoteClient.h"
#include "support/TempHome.h"
#include "transfer/cRemoteTree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;
using modRunDecisions::ExistingFile;
using Op = FaultyRemoteClient::Op;

namespace {

class FakeWorker : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        downloads = home.file(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        for (const char* name : {"a.txt", "b.txt", "x.txt", "y.txt", "first.txt", "second.txt"})
            tree.addFile(QStringLiteral("/") + QString::fromLatin1(name),
                         QByteArray("content of ") + name);
        auto wrapper = std::make_unique<FaultyRemoteClient>(fake);
        faults = wrapper.get();
        ftp.UseClient(std::move(wrapper));
        ASSERT_TRUE(ftp.OpenConnection("fake.example", "21", "u", "p"));
        QObject::connect(&worker, &cTransferWorker::rowFinished,
                         [this](const QueueRow& row, bool) { finished << row.FileName; });
        QObject::connect(&worker, &cTransferWorker::runFinished, [this] { ++runsFinished; });
    }

    quint64 queueDownload(const QString& name, const QString& folder = QStringLiteral("/"), QString site = {})
    {
        QueueRow row;
        row.FileName = name;
        row.LocalPath = downloads;
        row.RemotePath = folder;
        row.Size = 11 + name.size();
        row.Command = QStringLiteral("Download");
        row.Site = site.isNull() ? ftp.SiteIdentity() : site;
        return queue.add(row);
    }

    QStringList names()
    {
        QStringList out;
        for (const QueueRow& row : queue.rows())
            out << row.FileName;
        return out;
    }
    // The files the server was asked for, in order.
    QStringList retrieved() const
    {
        QStringList out;
        for (const QString& line : fake.calls()) {
            if (line.startsWith(QStringLiteral("> RETR ")))
                out << line.mid(7);
        }
        return out;
    }

    TempHome home;
    QString downloads;
    FakeRemoteTree tree;
    FakeRemoteClient fake{tree};
    FaultyRemoteClient* faults = nullptr;
    cFTP ftp;
    cQueue queue;
    RecordingHost host;
    qint64 now = 0;
    cTransferWorker worker{ftp, queue, host, [this] { return now; }};
    QStringList finished;
    int runsFinished = 0;
};

} // namespace

TEST_F(FakeWorker, RowsRunTopFirstAndLeaveTheQueue)
{
    fake.setTellsSizes(false);
    queueDownload(QStringLiteral("a.txt"));
    queueDownload(QStringLiteral("b.txt"));
    EXPECT_TRUE(worker.run());
    EXPECT_TRUE(host.failures.isEmpty()) << host.failures.join('|').toStdString();
    EXPECT_EQ(finished, QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(runsFinished, 1);
    EXPECT_TRUE(queue.isEmpty());
    QFile b(QDir(downloads).filePath(QStringLiteral("b.txt")));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("content of b.txt"));
    // This server tells no sizes: the log says what the check after each file could not compare.
    EXPECT_EQ(host.log.filter(QStringLiteral("was not compared")).size(), 2) << host.log.join('|').toStdString();
    EXPECT_FALSE(worker.running());
    EXPECT_FALSE(worker.runningRow());
    EXPECT_FALSE(worker.run()); // nothing queued: nothing to run
}

// A row from another server, or one whose folder cannot be entered, fails
// before anything moves; it and the rows after it stay queued.
TEST_F(FakeWorker, ARowThatCannotRunHereFailsAndKeepsItsPlace)
{
    struct Case {
        const char* what;
        QString site;
        QString folder;
        const char* failure;
    };
    const Case cases[] = {
        {"another site", QStringLiteral("ftp://u@elsewhere:21"), QStringLiteral("/"),
         "was queued from ftp://u@elsewhere:21"},
        {"a folder that is gone", QString(), QStringLiteral("/gone"), "550 No such folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.clear();
        host.failures.clear();
        queueDownload(QStringLiteral("first.txt"), c.folder, c.site);
        queueDownload(QStringLiteral("second.txt"));
        EXPECT_FALSE(worker.run());
        ASSERT_EQ(host.failures.size(), 1);
        EXPECT_TRUE(host.failures[0].contains(QString::fromLatin1(c.failure))) << host.failures[0].toStdString();
        EXPECT_TRUE(host.failures[0].endsWith(QStringLiteral("Unable To Complete Request.")));
        EXPECT_EQ(names(), QStringList({"first.txt", "second.txt"}));
        EXPECT_TRUE(retrieved().isEmpty());
        EXPECT_EQ(runsFinished, 0);
    }
}

// "For all files of this run" stands for the rest of the run only.
TEST_F(FakeWorker, AnAnswerForAllFilesHoldsForOneRun)
{
    ASSERT_TRUE(AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Ask));
    for (const char* name : {"x.txt", "y.txt"}) {
        QFile f(QDir(downloads).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    host.answer = ExistingFile::Skip;
    host.answerForAll = true;
    queueDownload(QStringLiteral("x.txt"));
    queueDownload(QStringLiteral("y.txt"));
    EXPECT_TRUE(worker.run());
    EXPECT_EQ(host.questions.size(), 1);
    EXPECT_TRUE(host.questions[0].contains(QStringLiteral("\"x.txt\" exists already")));
    EXPECT_EQ(host.log,
              QStringList({"Skipped x.txt: the local file exists.", "Skipped y.txt: the local file exists."}));
    EXPECT_TRUE(retrieved().isEmpty());

    host.answer = ExistingFile::Overwrite;
    host.answerForAll = false;
    queueDownload(QStringLiteral("x.txt"));
    EXPECT_TRUE(worker.run());
    EXPECT_EQ(host.questions.size(), 2); // asked anew in the next run
    EXPECT_EQ(retrieved(), QStringList({"x.txt"}));
}

// Whatever goes wrong on the way, a row that did not arrive whole is never
// done: it fails with a reason that says what happened and stays queued.
TEST_F(FakeWorker, ADownloadThatDidNotArriveWholeFailsAndStaysQueued)
{
    ASSERT_TRUE(AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Overwrite));
    tree.addFile(QStringLiteral("/big.bin"), QByteArray(100000, 'b'));
    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* reason;
    };
    const Case cases[] = {
        {"the connection drops mid-file", [this] { faults->dropAfterBytes(40000); }, "closed"},
        {"the server stalls", [this] { faults->stall(true); }, "timed out"},
        {"the server refuses the file",
         [this] { faults->refuse(Op::OpenDownload, RemoteStatus::refused(QStringLiteral("550 Permission denied.\r\n"))); },
         "550 Permission denied."},
        {"the server states another size",
         [this] { faults->lieAboutSize(QStringLiteral("big.bin"), 123456); }, "123456"},
        {"the confirmation says it failed",
         [this] { faults->refuse(Op::Finish, RemoteStatus::refused(QStringLiteral("451 Local error.\r\n"))); },
         "451 Local error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faults->clearFaults();
        ASSERT_TRUE(ftp.OpenConnection("fake.example", "21", "u", "p"));
        const QString local = QDir(downloads).filePath(QStringLiteral("big.bin"));
        {
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("old bytes") == 9);
        }
        queue.clear();
        host.failures.clear();
        c.fault();
        QueueRow row;
        row.FileName = QStringLiteral("big.bin");
        row.LocalPath = downloads;
        row.RemotePath = QStringLiteral("/");
        row.Size = 100000;
        row.Command = QStringLiteral("Download");
        row.Site = ftp.SiteIdentity();
        queue.add(row);
        EXPECT_FALSE(worker.run());
        ASSERT_EQ(host.failures.size(), 1) << host.log.join('|').toStdString();
        EXPECT_TRUE(host.failures[0].contains(QString::fromLatin1(c.reason), Qt::CaseInsensitive))
            << host.failures[0].toStdString();
        EXPECT_EQ(names(), QStringList({"big.bin"}));
        EXPECT_TRUE(finished.isEmpty());
    }
}

// A row removed while the server has yet to answer its download is stopped
// at its next block, and the run goes on with the next row.
TEST_F(FakeWorker, ARowRemovedWhileTheServerIsAskedStopsAtItsNextBlock)
{
    ASSERT_TRUE(AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Overwrite));
    tree.addFile(QStringLiteral("/a.txt"), QByteArray(100000, 'a'));
    const quint64 id = queueDownload(QStringLiteral("a.txt"));
    queueDownload(QStringLiteral("b.txt"));
    faults->answerLate(Op::OpenDownload, [&, id] {
        if (!queue.find(id))
            return;
        worker.cancelRow(id);
        queue.remove(id);
    });
    EXPECT_TRUE(worker.run());
    EXPECT_EQ(retrieved(), QStringList({"a.txt", "b.txt"}));
    EXPECT_TRUE(fake.calls().contains(QStringLiteral("> ABOR"))) << fake.calls().join('|').toStdString();
    EXPECT_TRUE(QFile::exists(QDir(downloads).filePath(QStringLiteral("b.txt"))));
    EXPECT_EQ(host.log.filter(QStringLiteral("a.txt was removed from the queue")).size(), 1)
        << host.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(host.failures.isEmpty()) << host.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(queue.isEmpty());
}

// A server that lists a folder inside itself (a link shown as a plain folder)
// ends the walk with a reason instead of walking forever.
TEST(FakeTree, AFolderInsideItselfEndsTheWalk)
{
    FakeRemoteTree tree;
    tree.addFile(QStringLiteral("/top/a.txt"), "a");
    tree.addFolderLink(QStringLiteral("/top/again"), QStringLiteral("/top"));
    FakeRemoteClient fake(tree);
    cFTP ftp;
    ftp.UseClient(std::make_unique<ForwardingRemoteClient>(fake));
    ASSERT_TRUE(ftp.OpenConnection("fake.example", "21", "u", "p"));
    std::vector<cRemoteTree::Entry> entries;
    QString error;
    EXPECT_FALSE(cRemoteTree::Walk(ftp, QStringLiteral("/top"), entries, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("deeper than"))) << error.toStdString();
}
