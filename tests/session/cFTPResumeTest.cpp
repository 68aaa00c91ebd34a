// Continuing transfers, and a connection kept alive or opened again.
#include "session/cFTP.h"
#include "support/ServerPool.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

using namespace velquin;
using namespace velquin::test;
using Kind = FtpServerProcess::Kind;

namespace {

QByteArray randomBytes(qint64 n)
{
    QByteArray data(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), n / 4);
    return data;
}

// Polls pred about every 10 ms for up to 30 seconds. Each pause runs an event loop, so sockets and
// timers on this thread are served while the test waits; a plain sleep would hold them up. The
// last call to pred decides the result, so a condition that comes true right at the deadline still
// counts.
bool waitUntil(const std::function<bool()>& pred)
{
    QDeadlineTimer deadline(30000);
    while (!pred() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pred();
}

// One server to run the resume test against. The name becomes the suffix of the test's name, so it
// must be unique and hold only characters that GoogleTest accepts there.
struct ResumeCase {
    ServerSpec server;
    const char* name;
};

class cFTPResume : public testing::TestWithParam<ResumeCase> {};

} // namespace

// A file cut off mid-way is continued, and the joined file is byte-exact; the
// figures start where the file was.
TEST_P(cFTPResume, ACutFileContinuesByteExactBothWays)
{
    QString why;
    FtpServerProcess* server = pooledServer(GetParam().server, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    cFTP ftp;
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    ASSERT_TRUE(ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                   server->password()));
    ASSERT_TRUE(ftp.SetFTPDirectory(server->writableRemoteDir()));
    const QByteArray data = randomBytes(1024 * 1024 + 123);
    // Ten random hex digits keep this file apart from whatever other runs have left in the same
    // writable folder.
    const QString name = QStringLiteral("resume-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    QTemporaryDir dir;

    // Upload: the server holds the first part (as after a drop), the rest follows.
    const QString local = dir.filePath(QStringLiteral("whole.bin"));
    ASSERT_TRUE(writeFile(local, data));
    const QString head = dir.filePath(QStringLiteral("head.bin"));
    ASSERT_TRUE(writeFile(head, data.left(300000)));
    // The head goes up before the progress signal is connected, so its own reports do not mix with
    // those of the resumed transfer.
    ASSERT_TRUE(ftp.SimpleFTPPutFile(head, name)) << ftp.GetLastErrorMessage().toStdString();
    std::vector<std::pair<qint64, qint64>> events;
    QObject::connect(&ftp, &cFTP::FileTransferProgress, [&](qint64 c, qint64 t) { events.emplace_back(c, t); });
    QString sLocal = local, sRemote = name;
    ASSERT_TRUE(ftp.FTPResumeUploadFile(sLocal, sRemote)) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_FALSE(ftp.ResumeFellBack());
    ASSERT_FALSE(events.empty());
    // Progress counts from the start of the file, not of the resumed part: the first block ends at
    // 300000 + 255 = 300255, and the last report is the full 1048699 bytes.
    EXPECT_EQ(events.front().first, 300000 + 255);
    EXPECT_EQ(events.back(), std::make_pair(qint64(data.size()), qint64(data.size())));

    // Download: the local file holds the first part, the rest follows.
    const QString back = dir.filePath(QStringLiteral("back.bin"));
    // The cut, at 777777 bytes, is no multiple of the 255-byte block. The first report must
    // therefore be 778032, counted from the cut and not from a block boundary.
    ASSERT_TRUE(writeFile(back, data.left(777777)));
    ftp.setExpectedSizeQuery([&] { return qint64(data.size()); });
    events.clear();
    ASSERT_TRUE(ftp.FTPResumeDownloadFile(back, name)) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_FALSE(ftp.ResumeFellBack());
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of random bytes
    // twice, as EXPECT_EQ would.
    EXPECT_TRUE(readFile(back) == data);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, 777777 + 255);

    // In ASCII mode offsets do not carry over: the file moves whole, and says so.
    ftp.SetTransferASCII();
    // Seven bytes that do not match the start of the remote file. The transfer has to succeed by
    // starting over, and ResumeFellBack() is how the caller learns of it.
    ASSERT_TRUE(writeFile(back, "partial"));
    ASSERT_TRUE(ftp.FTPResumeDownloadFile(back, name)) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_TRUE(ftp.ResumeFellBack());
    // The server comes from a pool and can outlive this test, so the uploaded file is removed
    // here.
    EXPECT_TRUE(ftp.DeleteFTPFile(name));
}

// Each row runs the whole test once. A server that cannot be had makes its own row skip and leaves
// the others running.
const ResumeCase kResumeCases[] = {
    {{Kind::Pyftpdlib, false, "pyftpdlib"}, "pyftpdlib"},
    {{Kind::Vsftpd, false, "vsftpd"}, "vsftpd"},
};

INSTANTIATE_TEST_SUITE_P(Servers, cFTPResume, testing::ValuesIn(kResumeCases),
                         [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST(cFTPResumeScripted, WithoutRestTheWholeFileMovesAndAnUploadAppends)
{
    ScriptedFtpServer server; // its FEAT names no REST STREAM
    QByteArray stored;
    // With SIZE refused, the remote length has to come from the listing, whose line for f.bin says
    // 4 bytes. The upload below depends on that figure.
    server.on("SIZE", [&](const QByteArray&) { server.reply("502 No.\r\n"); });
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataWrite("-rw-r--r--   1 o g        4 Jan  2  2020 f.bin\r\n");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    server.on("RETR", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataWrite("abcdefgh");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    server.on("APPE", [&](const QByteArray&) {
        // The closing 226 waits until the client has closed the data connection. The handler is
        // set before the 150 reply invites the data, so a quick upload cannot finish ahead of it.
        server.onDataClosed([&] { server.reply("226 Appended.\r\n"); });
        server.reply("150 Send.\r\n");
    });
    cFTP ftp;
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    ASSERT_TRUE(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "u", "p"));
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("f.bin"));
    ASSERT_TRUE(writeFile(local, "abcd"));
    ftp.setExpectedSizeQuery([] { return qint64(8); });
    // The transcript starts afresh at each mark, so the checks below see only the commands of the
    // transfer in question.
    server.mark();
    ASSERT_TRUE(ftp.FTPResumeDownloadFile(local, QStringLiteral("f.bin"))) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_TRUE(ftp.ResumeFellBack());
    // The server sends all eight bytes, so they must replace the local "abcd". Appending them
    // would give "abcdabcdefgh".
    EXPECT_EQ(readFile(local), QByteArray("abcdefgh"));
    // REST 4 would be the request to continue from the four bytes already held locally.
    EXPECT_FALSE(server.transcript().contains("REST 4"));

    QString sLocal = local, sRemote = QStringLiteral("f.bin");
    server.mark();
    ASSERT_TRUE(ftp.FTPResumeUploadFile(sLocal, sRemote)) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_TRUE(server.transcript().contains("APPE f.bin"));
    // The local file now holds "abcdefgh" from the download, and the listing gives the remote one
    // 4 bytes. The upload skips that many and sends only "efgh".
    EXPECT_EQ(server.dataReceived(), QByteArray("efgh"));
}

TEST(cFTPKeepAlive, IdleNoopsAndAConnectionClosedWhileIdleIsOpenedAgainInTheSameFolder)
{
    ScriptedFtpServer server;
    // Counts PASS commands, so it tells how many times the session has logged in, including logins
    // it makes by itself.
    int logins = 0;
    server.on("PASS", [&](const QByteArray&) {
        ++logins;
        server.reply("230 In.\r\n");
    });
    server.on("NOOP", [&](const QByteArray&) { server.reply("200 Still here.\r\n"); });
    server.on("DELE", [&](const QByteArray&) { server.reply("250 Gone.\r\n"); });
    cFTP ftp;
    ftp.SetModePassive();
    ASSERT_TRUE(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "u", "p"));
    ASSERT_TRUE(ftp.SetFTPDirectory(QStringLiteral("/deep/folder")));
    ftp.setKeepAliveSeconds(1);
    // The idle timer can fire only while an event loop runs, which waitUntil provides.
    EXPECT_TRUE(waitUntil([&] { return server.commands().contains("NOOP"); }));
    // Zero ends the idle NOOPs, so that none can turn up among the commands compared further down.
    ftp.setKeepAliveSeconds(0);

    // The server drops the idle connection: the next command logs in again,
    // goes back to the folder and runs.
    server.closeControl();
    // The client learns of the closed socket only through its event loop. Without this wait the
    // next command could still go out on the old connection, and a different path would be tested.
    ASSERT_TRUE(waitUntil([&] { return !ftp.isConnected(); }));
    server.mark();
    EXPECT_TRUE(ftp.DeleteFTPFile(QStringLiteral("x"))) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(logins, 2);
    const QList<QByteArray> after = server.transcript();
    ASSERT_GE(after.size(), 2);
    // Only the last two commands are compared, because the login that precedes them is not the
    // point here. The folder must be restored before DELE, or the relative name x would mean a
    // file in another folder.
    EXPECT_EQ(after.mid(after.size() - 2), (QList<QByteArray>{"CWD /deep/folder", "DELE x"}));

    // A 421 answer: once more, and the command runs again.
    bool refusedOnce = false;
    // The first MKD gets 421 and a closed connection, the second one succeeds. The call therefore
    // returns true only if the session logs in a third time and sends MKD again by itself.
    server.on("MKD", [&](const QByteArray&) {
        if (!refusedOnce) {
            refusedOnce = true;
            server.reply("421 Idle too long, bye.\r\n");
            server.closeControl();
        } else {
            server.reply("257 Made.\r\n");
        }
    });
    EXPECT_TRUE(ftp.CreateFTPDirectory(QStringLiteral("new"))) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(logins, 3);

    // The user's own disconnect is not undone.
    ftp.CloseConnection();
    // The login count staying at 3 shows that the command failed without any attempt to connect.
    EXPECT_FALSE(ftp.DeleteFTPFile(QStringLiteral("x")));
    EXPECT_EQ(logins, 3);
}
