// The one worker runs rows over a session without any window: a scripted server
// on a free loopback port, a host that records what the run shows. What needs
// no server's own behaviour runs over the in-memory one (cTransferWorkerFakeTest).
#include "transfer/cTransferWorker.h"

#include "support/RecordingRunHost.h"

#include "platform/AppSettings.h"
#include "session/cFTP.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;
using modRunDecisions::ExistingFile;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class Worker : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        downloads = home.file(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        server.on("RETR", [this](const QByteArray& name) {
            retrieved << name;
            server.reply("150 Here.\r\n");
            server.dataWrite("content of " + name);
            server.dataClose();
            server.reply("226 Done.\r\n");
        });
        ftp.SetModePassive();
        ftp.SetTlsMode(TlsMode::Off);
        ASSERT_TRUE(ftp.OpenConnection("127.0.0.1", QString::number(server.port()), "u", "p"));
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

    TempHome home;
    QString downloads;
    ScriptedFtpServer server;
    cFTP ftp;
    cQueue queue;
    RecordingHost host;
    qint64 now = 0;
    cTransferWorker worker{ftp, queue, host, [this] { return now; }};
    QList<QByteArray> retrieved;
    QStringList finished;
    int runsFinished = 0;
};

} // namespace

// A row removed while it is being set up (at its start, while the folder
// changes, at the existing-file question) moves nothing: the download is not
// fetched, the upload does not replace the server's file, and the run goes on.
TEST_F(Worker, ARowRemovedWhileItIsSetUpMovesNothing)
{
    enum class At { Start, FolderChange, Question };
    server.on("STOR", [this](const QByteArray&) { server.reply("150 Go.\r\n"); });
    for (const bool upload : {false, true}) {
        for (const At at : {At::Start, At::FolderChange, At::Question}) {
            SCOPED_TRACE(std::string(upload ? "upload " : "download ") + std::to_string(int(at)));
            queue.clear();
            retrieved.clear();
            host.log.clear();
            host.questions.clear();
            server.mark();
            AppSettings::setWhenLocalFileExists(at == At::Question ? AppSettings::LocalFileExists::Ask
                                                                   : AppSettings::LocalFileExists::Overwrite);
            QueueRow row;
            row.FileName = QStringLiteral("gone.txt");
            row.RemotePath = QStringLiteral("/sub");
            row.Site = ftp.SiteIdentity();
            row.Size = 19;
            if (upload) {
                row.Command = QStringLiteral("Upload");
                row.LocalPath = downloads + QStringLiteral("/up-gone.txt");
                QFile f(row.LocalPath);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
            } else {
                row.Command = QStringLiteral("Download");
                row.LocalPath = downloads;
                QFile f(downloads + QStringLiteral("/gone.txt"));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
            }
            QFile::remove(downloads + QStringLiteral("/next.txt"));
            // An upload's file is there on the server already: the question is asked.
            server.on("FEAT", [this](const QByteArray&) { server.reply("211-Features:\r\n SIZE\r\n211 End\r\n"); });
            server.on("SIZE", [this, upload](const QByteArray& name) {
                if (name == "next.txt")
                    server.reply("213 19\r\n");
                else
                    server.reply(upload ? "213 6\r\n" : "550 No such file.\r\n");
            });
            const quint64 id = queue.add(row);
            queueDownload(QStringLiteral("next.txt"), QStringLiteral("/sub"));
            const auto removeIt = [&, id] {
                if (!queue.find(id))
                    return;
                worker.cancelRow(id);
                queue.remove(id);
            };
            QMetaObject::Connection started;
            host.onAsk = nullptr;
            server.on("CWD", [this](const QByteArray&) { server.reply("250 OK.\r\n"); });
            if (at == At::Start)
                started = QObject::connect(&worker, &cTransferWorker::rowStarted, [&](const QueueRow& r) {
                    if (r.id == id)
                        removeIt();
                });
            else if (at == At::FolderChange)
                server.on("CWD", [&, this](const QByteArray&) {
                    removeIt();
                    server.reply("250 OK.\r\n");
                });
            else
                host.onAsk = removeIt;
            EXPECT_TRUE(worker.run());
            QObject::disconnect(started);
            EXPECT_EQ(retrieved, (QList<QByteArray>{"next.txt"})) << server.transcript().join('|').toStdString();
            for (const QByteArray& line : server.transcript())
                EXPECT_FALSE(line.startsWith("STOR")) << line.toStdString();
            if (!upload)
                EXPECT_EQ(readAll(downloads + QStringLiteral("/gone.txt")), QByteArray("old"));
            EXPECT_EQ(host.log.filter(QStringLiteral("gone.txt was removed from the queue")).size(), 1)
                << host.log.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(host.failures.isEmpty()) << host.failures.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(queue.isEmpty());
        }
    }
}

TEST(cQueue, RowsKeepTheirIdentityAndOrder)
{
    cQueue queue;
    QueueRow row;
    row.FileName = QStringLiteral("a");
    const quint64 a = queue.add(row);
    row.FileName = QStringLiteral("b");
    const quint64 b = queue.add(row);
    EXPECT_NE(a, b);
    queue.select(b);
    ASSERT_TRUE(queue.selected());
    EXPECT_EQ(queue.selected()->FileName, QStringLiteral("b"));
    EXPECT_TRUE(queue.remove(a));
    EXPECT_FALSE(queue.remove(a)); // gone already
    EXPECT_EQ(queue.top()->id, b);
    EXPECT_TRUE(queue.remove(b));
    EXPECT_FALSE(queue.selected()); // a removed row is no longer selected
    EXPECT_FALSE(queue.top());
}

// Rows added at once (a restore) and one by one share one store: a removed
// row's place is taken again without disturbing the others' identity or order.
TEST(cQueue, RowsAddedAtOnceAndOneByOneKeepIdentityAndOrder)
{
    auto named = [](const char* name) {
        QueueRow row;
        row.FileName = QString::fromLatin1(name);
        return row;
    };
    auto names = [](const cQueue& queue) {
        QStringList out;
        for (const QueueRow& row : queue.rows())
            out << row.FileName;
        return out.join(QLatin1Char(' '));
    };
    cQueue queue;
    const std::vector<quint64> first = queue.addAll({named("a"), named("b"), named("c")});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(queue.find(first[1])->FileName, QStringLiteral("b"));
    EXPECT_TRUE(queue.remove(first[1]));
    const quint64 d = queue.add(named("d"));
    EXPECT_EQ(names(queue), QStringLiteral("a c d"));
    EXPECT_FALSE(queue.find(first[1]));
    EXPECT_EQ(queue.peek(d)->FileName, QStringLiteral("d"));
    // Into a queue that has rows: appended after them.
    const std::vector<quint64> more = queue.addAll({named("e"), named("f")});
    EXPECT_EQ(names(queue), QStringLiteral("a c d e f"));
    EXPECT_EQ(queue.count(), 5);
    EXPECT_EQ(queue.find(more[1])->id, more[1]);
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.addAll({named("g")}).size(), 1u);
    EXPECT_EQ(names(queue), QStringLiteral("g"));
}
