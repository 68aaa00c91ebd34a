// A run with several transfers at once against real servers: every file
// arrives byte for byte, a server that allows fewer connections gets that many,
// a dropped connection is tried again after a pause (which the test runs at
// once), a refusal is not, and a failing row stays queued with its text while
// the others go on.
#include "transfer/cParallelRun.h"

#include "platform/AppSettings.h"
#include "support/WaitForEvents.h"
#include "support/FtpServerProcess.h"
#include "support/RecordingRunHost.h"
#include "support/ScriptedFtpServer.h"
#include "support/SshServerProcess.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;
using modRunDecisions::ExistingFile;

namespace {

// The recording host, showing no folder and overwriting unless told otherwise.
struct Host : test::RecordingHost {
    Host()
    {
        shown.clear();
        answer = ExistingFile::Overwrite;
    }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return b;
}

class ParallelRun : public testing::Test {
protected:
    void start(FtpServerProcess::Options options = {}, FtpServerProcess::Kind kind = FtpServerProcess::Kind::Pyftpdlib)
    {
        ASSERT_TRUE(home.isValid());
        QString why;
        if (!FtpServerProcess::available(kind, &why))
            GTEST_SKIP() << why.toStdString();
        server = std::make_unique<FtpServerProcess>(kind, options);
        ASSERT_TRUE(server->start(&why)) << why.toStdString();
        AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Overwrite);
        login.host = server->host();
        login.port = QString::number(server->port());
        login.user = server->user();
        login.password = server->password();
        login.tls = TlsMode::Off;
        makeRun();
    }

    void makeRun()
    {
        local = home.file(QStringLiteral("local"));
        QDir().mkpath(local);
        run = std::make_unique<cParallelRun>(
            queue, host, [this] { return login; }, [] { return qint64(0); },
            [this](qint64 ms, std::function<void()> then) {
                pauses << ms;
                QTimer::singleShot(0, std::move(then));
            });
        QObject::connect(run.get(), &cParallelRun::rowNote,
                         [this](quint64 id, const QString& note) { notes[id] = note; });
        QObject::connect(run.get(), &cParallelRun::runFinished, [this](int failed) {
            finished = true;
            failedRows = failed;
        });
    }

    quint64 add(const QString& command, const QString& name, const QString& localPath, qint64 size,
                const QString& remote = QStringLiteral("/"))
    {
        QueueRow row;
        row.FileName = name;
        row.LocalPath = localPath;
        row.RemotePath = remote;
        row.Size = size;
        row.Command = command;
        return queue.add(row);
    }

    // Runs and waits (on this thread's events) for the run's end.
    void runAll(int workers, int retries = 2)
    {
        finished = false;
        ASSERT_TRUE(run->run(workers, retries));
        const QDeadlineTimer limit(120000);
        while (!finished && !limit.hasExpired())
            waitForEvents(100);
        ASSERT_TRUE(finished) << "the run did not end";
        EXPECT_FALSE(run->running());
    }

    TempHome home;
    std::unique_ptr<FtpServerProcess> server;
    SiteLogin login;
    Host host;
    cQueue queue;
    std::unique_ptr<cParallelRun> run;
    QString local;
    QList<qint64> pauses;
    QHash<quint64, QString> notes;
    bool finished = false;
    int failedRows = -1;
};

} // namespace

TEST_F(ParallelRun, FilesAndTreesBothWaysArriveWhole)
{
    start();
    if (!server)
        return;
    QList<QByteArray> down;
    for (int i = 0; i < 6; ++i) {
        down << pattern(50000 + i * 7001, i);
        server->createFile(QStringLiteral("f%1.bin").arg(i), down.last());
    }
    server->createFile(QStringLiteral("tree/a.txt"), "alpha");
    server->createFile(QStringLiteral("tree/sub/b.bin"), pattern(120000, 9));
    server->createFile(QStringLiteral("tree/sub/deeper/c.txt"), "gamma");
    QDir(server->rootPath()).mkpath(QStringLiteral("tree/empty"));
    ASSERT_TRUE(writeFile(local + QStringLiteral("/up/x.txt"), "ex"));
    ASSERT_TRUE(writeFile(local + QStringLiteral("/up/in/y.bin"), pattern(90000, 3)));
    const QByteArray single = pattern(70000, 5);
    ASSERT_TRUE(writeFile(local + QStringLiteral("/single.bin"), single));

    for (int i = 0; i < 6; ++i)
        add(QStringLiteral("Download"), QStringLiteral("f%1.bin").arg(i), local, down[i].size());
    add(kDownloadFolder, QStringLiteral("tree"), local, 0);
    add(kUploadFolder, QStringLiteral("up"), local + QStringLiteral("/up"), 0);
    add(QStringLiteral("Upload"), QStringLiteral("single.bin"), local + QStringLiteral("/single.bin"), single.size());
    runAll(3);

    EXPECT_EQ(failedRows, 0) << host.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(queue.isEmpty());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(readAll(local + QStringLiteral("/f%1.bin").arg(i)), down[i]) << i;
    EXPECT_EQ(readAll(local + QStringLiteral("/tree/a.txt")), "alpha");
    EXPECT_EQ(readAll(local + QStringLiteral("/tree/sub/b.bin")), pattern(120000, 9));
    EXPECT_EQ(readAll(local + QStringLiteral("/tree/sub/deeper/c.txt")), "gamma");
    EXPECT_TRUE(QFileInfo(local + QStringLiteral("/tree/empty")).isDir());
    EXPECT_EQ(readAll(server->rootPath() + QStringLiteral("/up/x.txt")), "ex");
    EXPECT_EQ(readAll(server->rootPath() + QStringLiteral("/up/in/y.bin")), pattern(90000, 3));
    EXPECT_EQ(readAll(server->rootPath() + QStringLiteral("/single.bin")), single);
    EXPECT_TRUE(pauses.isEmpty());
}

// Workers take the site's connection mode: active data connections too, each worker's its own.
TEST_F(ParallelRun, ActiveModeWorkersMoveATree)
{
    start({}, FtpServerProcess::Kind::Vsftpd);
    if (!server)
        return;
    login.active = true;
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 4; ++i)
            server->createFile(QStringLiteral("t/d%1/f%2.bin").arg(f).arg(i), pattern(20000 + i, f));
    }
    add(kDownloadFolder, QStringLiteral("t"), local, 0);
    runAll(3);
    EXPECT_EQ(failedRows, 0) << host.log.join(QLatin1Char('\n')).toStdString();
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(readAll(local + QStringLiteral("/t/d%1/f%2.bin").arg(f).arg(i)), pattern(20000 + i, f));
    }
}

// A worker asks nobody: a certificate not trusted already fails its login with
// a text that says what to do, and is not tried again.
TEST_F(ParallelRun, AnUntrustedCertificateFailsTheWorkersLoginWithAClearText)
{
    QString cert, key, why;
    ASSERT_TRUE(home.isValid());
    if (!FtpServerProcess::makeTestCertificate(home.path(), QStringLiteral("localhost"), &cert, &key, &why))
        GTEST_SKIP() << why.toStdString();
    FtpServerProcess::Options options;
    options.tlsCertificate = cert;
    options.tlsKey = key;
    start(options);
    if (!server)
        return;
    login.tls = TlsMode::Require;
    server->createFile(QStringLiteral("s.txt"), "secret");
    const quint64 id = add(QStringLiteral("Download"), QStringLiteral("s.txt"), local, 6);
    runAll(2);
    EXPECT_EQ(failedRows, 1);
    EXPECT_TRUE(pauses.isEmpty());
    EXPECT_TRUE(notes.value(id).contains(QStringLiteral("certificate is not trusted")))
        << notes.value(id).toStdString();
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/s.txt")));

    // Once the browsing connection has accepted it ("Connect once"), its
    // workers take that certificate for the session, and no other.
    const QList<QSslCertificate> pem = QSslCertificate::fromPath(cert);
    ASSERT_EQ(pem.size(), 1);
    QByteArray other = pem.first().digest(QCryptographicHash::Sha256);
    other[0] = char(other[0] ^ 1);
    login.tlsCertificate = other;
    failedRows = 0;
    runAll(2);
    EXPECT_EQ(failedRows, 1);
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/s.txt")));
    login.tlsCertificate = pem.first().digest(QCryptographicHash::Sha256);
    failedRows = 0;
    runAll(2);
    EXPECT_EQ(failedRows, 0) << notes.value(id).toStdString();
    EXPECT_EQ(readAll(local + QStringLiteral("/s.txt")), "secret");
}

// Rows run only on the server they were queued from; the others go on.
TEST_F(ParallelRun, ARowFromAnotherServerStaysQueuedWithItsText)
{
    start();
    if (!server)
        return;
    login.site = QStringLiteral("ftp://tester@127.0.0.1:%1").arg(server->port());
    server->createFile(QStringLiteral("here.txt"), "here");
    QueueRow elsewhere;
    elsewhere.FileName = QStringLiteral("here.txt");
    elsewhere.LocalPath = local + QStringLiteral("/other");
    elsewhere.RemotePath = QStringLiteral("/");
    elsewhere.Command = QStringLiteral("Download");
    elsewhere.Site = QStringLiteral("ftp://someone@elsewhere.example:21");
    const quint64 other = queue.add(elsewhere);
    add(QStringLiteral("Download"), QStringLiteral("here.txt"), local, 4);
    runAll(2);
    EXPECT_EQ(readAll(local + QStringLiteral("/here.txt")), "here");
    EXPECT_EQ(failedRows, 1);
    EXPECT_TRUE(notes.value(other).contains(QStringLiteral("elsewhere.example"))) << notes.value(other).toStdString();
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/other/here.txt")));
}

// A server that takes two logins at once, and a run with four: the run goes
// on with two, says so once, and every file arrives, whichever way the server
// says no: a 421, a 530 in its own words, or a connection closed without a word.
TEST_F(ParallelRun, TooManyConnectionsMakesTheRunUseTheNumberThatWorksAndSaySoOnce)
{
    const std::optional<QString> refusals[] = {
        std::nullopt,
        QStringLiteral("530 Sorry, the maximum number of clients (2) from your host are already connected."),
        QString(),
    };
    for (const std::optional<QString>& refusal : refusals) {
        SCOPED_TRACE(refusal ? refusal->toStdString() : "421");
        FtpServerProcess::Options options;
        options.maxConnections = 2;
        options.limitReply = refusal;
        server.reset();
        queue.clear();
        host.log.clear();
        start(options);
        if (!server)
            return;
        QList<QByteArray> files;
        for (int i = 0; i < 10; ++i) {
            files << pattern(40000 + i * 1111, i);
            server->createFile(QStringLiteral("g%1.bin").arg(i), files.last());
            add(QStringLiteral("Download"), QStringLiteral("g%1.bin").arg(i), local, files[i].size());
        }
        runAll(4);
        EXPECT_EQ(failedRows, 0) << host.log.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(readAll(local + QStringLiteral("/g%1.bin").arg(i)), files[i]) << i;
        EXPECT_EQ(host.log.filter(QStringLiteral("refuses more connections")).size(), 1)
            << host.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(host.log.filter(QStringLiteral("2 transfers at once")).size(), 1)
            << host.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run->connections(), 2);
        EXPECT_TRUE(pauses.isEmpty());
    }
}

// Two rows that write one local file (one name from two folders): the first
// is refused for now and waits for its retry, and the second waits for it,
// since a row waiting to be tried again keeps its claim on its file. The file
// ends as one whole file, never a mixture, and both rows end.
TEST_F(ParallelRun, ARowWaitingForItsRetryKeepsItsFileFromOtherRows)
{
    FtpServerProcess::Options options;
    options.refuseOnce = QStringLiteral("/one/same.bin");
    start(options);
    if (!server)
        return;
    const QByteArray first = pattern(300000, 1), second = pattern(200000, 2);
    server->createFile(QStringLiteral("one/same.bin"), first);
    server->createFile(QStringLiteral("two/same.bin"), second);
    QList<quint64> started;
    QObject::connect(run.get(), &cParallelRun::rowStarted, [&](const QueueRow& row) { started << row.id; });
    const quint64 a = add(QStringLiteral("Download"), QStringLiteral("same.bin"), local, first.size(),
                          QStringLiteral("/one"));
    const quint64 b = add(QStringLiteral("Download"), QStringLiteral("same.bin"), local, second.size(),
                          QStringLiteral("/two"));
    runAll(2);
    EXPECT_EQ(failedRows, 0) << host.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(pauses.size(), 1);
    // The refused row ran again before the other one started.
    EXPECT_EQ(started, (QList<quint64>{a, a, b}));
    const QByteArray got = readAll(local + QStringLiteral("/same.bin"));
    EXPECT_TRUE(got == second) << got.size();
}

// A row whose size is a listing's estimate downloads over workers as it does
// over one connection: exact, whatever the estimate said.
TEST_F(ParallelRun, ARowWithAnEstimatedSizeDownloadsExact)
{
    start();
    if (!server)
        return;
    const QByteArray bytes = pattern(1337, 3);
    server->createFile(QStringLiteral("est.bin"), bytes);
    QueueRow row;
    row.FileName = QStringLiteral("est.bin");
    row.LocalPath = local;
    row.RemotePath = QStringLiteral("/");
    row.Size = 1300; // "1.3K"
    row.SizeApproximate = true;
    row.Command = QStringLiteral("Download");
    const quint64 id = queue.add(row);
    runAll(2);
    EXPECT_EQ(failedRows, 0) << notes.value(id).toStdString();
    EXPECT_EQ(readAll(local + QStringLiteral("/est.bin")), bytes);
}

// The first download of big.bin loses its connection midway: it is tried
// again after a pause and ends byte for byte; a 550 is not tried again, its
// row stays queued with the server's text, and the others go on.
TEST_F(ParallelRun, ADroppedConnectionIsTriedAgainARefusalIsNot)
{
    FtpServerProcess::Options options;
    options.dropOnce = QStringLiteral("big.bin");
    start(options);
    if (!server)
        return;
    const QByteArray big = pattern(3000000, 1), small = pattern(30000, 2);
    server->createFile(QStringLiteral("big.bin"), big);
    server->createFile(QStringLiteral("small.bin"), small);
    add(QStringLiteral("Download"), QStringLiteral("big.bin"), local, big.size());
    const quint64 missing = add(QStringLiteral("Download"), QStringLiteral("missing.bin"), local, 10);
    add(QStringLiteral("Download"), QStringLiteral("small.bin"), local, small.size());
    runAll(2);

    EXPECT_EQ(readAll(local + QStringLiteral("/big.bin")), big);
    EXPECT_EQ(readAll(local + QStringLiteral("/small.bin")), small);
    EXPECT_EQ(pauses, QList<qint64>{modRunDecisions::RetryPauseMs(1)});
    EXPECT_EQ(failedRows, 1);
    ASSERT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.top()->id, missing);
    EXPECT_TRUE(notes.value(missing).startsWith(QStringLiteral("550"))) << notes.value(missing).toStdString();
    EXPECT_EQ(host.log.filter(QStringLiteral("tried again")).size(), 1);
}

// With "Retry a failed transfer" at 0 the dropped row fails at once and keeps its text.
TEST_F(ParallelRun, NoRetriesLeaveTheDroppedRowQueued)
{
    FtpServerProcess::Options options;
    options.dropOnce = QStringLiteral("big.bin");
    start(options);
    if (!server)
        return;
    server->createFile(QStringLiteral("big.bin"), pattern(3000000, 1));
    const quint64 id = add(QStringLiteral("Download"), QStringLiteral("big.bin"), local, 3000000);
    runAll(2, 0);
    EXPECT_TRUE(pauses.isEmpty());
    EXPECT_EQ(failedRows, 1);
    EXPECT_EQ(queue.count(), 1);
    EXPECT_FALSE(notes.value(id).isEmpty());
}

// Folders that fail (not there on the server, a name this file system cannot
// hold) fail their rows with their texts; the rest of the queue goes on.
TEST_F(ParallelRun, FailingFolderRowsKeepTheirTextsAndTheRestGoesOn)
{
    start();
    if (!server)
        return;
    server->createFile(QStringLiteral("ok/a.txt"), "fine");
    const quint64 missing = add(kDownloadFolder, QStringLiteral("missing"), local, 0);
    const QString longName(400, QLatin1Char('n'));
    const quint64 tooLong = add(kDownloadFolder, longName, local, 0);
    add(kDownloadFolder, QStringLiteral("ok"), local, 0);
    runAll(2);
    EXPECT_EQ(readAll(local + QStringLiteral("/ok/a.txt")), "fine");
    EXPECT_EQ(failedRows, 2);
    EXPECT_EQ(queue.count(), 2);
    EXPECT_TRUE(notes.value(missing).startsWith(QStringLiteral("550"))) << notes.value(missing).toStdString();
    EXPECT_TRUE(notes.value(tooLong).contains(QStringLiteral("could not be created: ")))
        << notes.value(tooLong).toStdString();
    // Neither is a failure that may pass.
    EXPECT_TRUE(pauses.isEmpty());
}

// The existing-file question is asked here, one at a time, before a row is
// handed out; an answer for all stands for the run.
TEST_F(ParallelRun, AnExistingFileIsAskedOnceWhenTheAnswerIsForAll)
{
    start();
    if (!server)
        return;
    AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Ask);
    for (int i = 0; i < 3; ++i) {
        server->createFile(QStringLiteral("e%1.txt").arg(i), "server");
        ASSERT_TRUE(writeFile(local + QStringLiteral("/e%1.txt").arg(i), "old"));
        add(QStringLiteral("Download"), QStringLiteral("e%1.txt").arg(i), local, 6);
    }
    server->createFile(QStringLiteral("u.txt"), "remote");
    ASSERT_TRUE(writeFile(local + QStringLiteral("/u.txt"), "mine"));
    host.answer = ExistingFile::Overwrite;
    host.answerForAll = true;
    add(QStringLiteral("Upload"), QStringLiteral("u.txt"), local + QStringLiteral("/u.txt"), 4);
    runAll(3);
    EXPECT_EQ(host.questions.size(), 1);
    EXPECT_EQ(failedRows, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readAll(local + QStringLiteral("/e%1.txt").arg(i)), "server");
    EXPECT_EQ(readAll(server->rootPath() + QStringLiteral("/u.txt")), "mine");
}

// An upload whose remote file is there is asked about when the worker finds
// it, and goes out again with the answer.
TEST_F(ParallelRun, AnUploadsExistingRemoteFileIsAskedAndTheAnswerActedOn)
{
    start();
    if (!server)
        return;
    AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Ask);
    server->createFile(QStringLiteral("u.txt"), "remote");
    ASSERT_TRUE(writeFile(local + QStringLiteral("/u.txt"), "mine"));
    ASSERT_TRUE(writeFile(local + QStringLiteral("/v.txt"), "new"));
    host.answer = ExistingFile::Skip;
    add(QStringLiteral("Upload"), QStringLiteral("u.txt"), local + QStringLiteral("/u.txt"), 4);
    add(QStringLiteral("Upload"), QStringLiteral("v.txt"), local + QStringLiteral("/v.txt"), 3);
    runAll(2);
    ASSERT_EQ(host.questions.size(), 1);
    EXPECT_TRUE(host.questions[0].contains(QStringLiteral("u.txt")));
    EXPECT_EQ(readAll(server->rootPath() + QStringLiteral("/u.txt")), "remote");
    EXPECT_EQ(readAll(server->rootPath() + QStringLiteral("/v.txt")), "new");
    EXPECT_TRUE(queue.isEmpty());
}

// A disk that fills midway (here: a file size limit, which fails the write
// the same way) fails the row as a local fault, not tried again, and the
// partial file stays for a later resume.
TEST_F(ParallelRun, AFullDiskFailsTheRowAndKeepsThePartialFile)
{
    start();
    if (!server)
        return;
    const QByteArray big = pattern(3000000, 4);
    server->createFile(QStringLiteral("big.bin"), big);
    const quint64 id = add(QStringLiteral("Download"), QStringLiteral("big.bin"), local, big.size());
    // The server runs already: the limit is this process's alone.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    runAll(2);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(failedRows, 1);
    EXPECT_TRUE(pauses.isEmpty());
    EXPECT_EQ(queue.count(), 1);
    EXPECT_TRUE(notes.value(id).contains(QStringLiteral("cannot write"))) << notes.value(id).toStdString();
    const QByteArray partial = readAll(local + QStringLiteral("/big.bin"));
    EXPECT_GT(partial.size(), 0);
    EXPECT_LE(partial.size(), 1 << 20);
    EXPECT_EQ(partial, big.left(partial.size()));
}

// Removing a running row stops its transfer: the run ends without it, and
// without a failure.
TEST_F(ParallelRun, RemovingARunningRowStopsItsTransfer)
{
    start();
    if (!server)
        return;
    // Sparse on the server: big to move, nothing to write there.
    QFile huge(server->rootPath() + QStringLiteral("/huge.bin"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
    huge.close();
    const quint64 id = add(QStringLiteral("Download"), QStringLiteral("huge.bin"), local, qint64(1) << 30);
    QObject::connect(run.get(), &cParallelRun::rowNote, [&](quint64 row, const QString& note) {
        if (row == id && note.contains(QLatin1Char('%')) && queue.find(id)) {
            run->cancelRow(id);
            queue.remove(id);
        }
    });
    runAll(2);
    EXPECT_EQ(failedRows, 0);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(pauses.isEmpty());
    EXPECT_LT(QFileInfo(local + QStringLiteral("/huge.bin")).size(), qint64(1) << 30);
}

// Stop ends every transfer where it is; the rows stay queued, none is tried
// again, and a new run takes them.
TEST_F(ParallelRun, StopEndsEveryTransferAndLeavesTheRowsQueued)
{
    start();
    if (!server)
        return;
    for (const char* name : {"h1.bin", "h2.bin"}) {
        QFile huge(server->rootPath() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
        add(QStringLiteral("Download"), QLatin1String(name), local, qint64(1) << 30);
    }
    bool stopped = false;
    QObject::connect(run.get(), &cParallelRun::rowNote, [&](quint64, const QString& note) {
        if (!stopped && note.contains(QLatin1Char('%'))) {
            stopped = true;
            run->stop();
        }
    });
    runAll(2);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(failedRows, 0);
    EXPECT_EQ(queue.count(), 2);
    EXPECT_TRUE(pauses.isEmpty());
    for (const QString& note : std::as_const(notes))
        EXPECT_TRUE(note.isEmpty()) << note.toStdString();

    // The next run starts afresh: here, small files in place of the big ones.
    queue.clear();
    server->createFile(QStringLiteral("s.txt"), "small");
    add(QStringLiteral("Download"), QStringLiteral("s.txt"), local, 5);
    runAll(2);
    EXPECT_EQ(readAll(local + QStringLiteral("/s.txt")), "small");
    EXPECT_TRUE(queue.isEmpty());
}

namespace {

// One worker against a scripted server, for what real servers will not do on demand.
class ParallelRunScripted : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Overwrite);
        login.host = QStringLiteral("127.0.0.1");
        login.port = QString::number(server.port());
        login.user = QStringLiteral("u");
        login.password = QStringLiteral("p");
        login.tls = TlsMode::Off;
        local = home.file(QStringLiteral("local"));
        QDir().mkpath(local);
        run = std::make_unique<cParallelRun>(
            queue, host, [this] { return login; }, [] { return qint64(0); },
            [](qint64, std::function<void()> then) { QTimer::singleShot(0, std::move(then)); });
        QObject::connect(run.get(), &cParallelRun::runFinished, [this](int failed) {
            finished = true;
            failedRows = failed;
        });
        QObject::connect(run.get(), &cParallelRun::rowFailed,
                         [this](const QueueRow& row, const QString& error) { errors[row.id] = error; });
    }
    void waitFor(const std::function<bool()>& done)
    {
        const QDeadlineTimer limit(60000);
        while (!done() && !limit.hasExpired())
            waitForEvents(50);
        ASSERT_TRUE(done()) << "timed out";
    }
    quint64 add(const QString& command, const QString& name, const QString& remote)
    {
        QueueRow row;
        row.FileName = name;
        row.LocalPath = local;
        row.RemotePath = remote;
        row.Size = 5;
        row.Command = command;
        return queue.add(row);
    }
    bool sent(const QByteArray& verb) const
    {
        for (const QByteArray& line : server.commands()) {
            if (line.startsWith(verb))
                return true;
        }
        return false;
    }

    TempHome home;
    ScriptedFtpServer server;
    SiteLogin login;
    Host host;
    cQueue queue;
    std::unique_ptr<cParallelRun> run;
    QString local;
    bool finished = false;
    int failedRows = -1;
    QHash<quint64, QString> errors;
};

} // namespace

// A server whose folder lists itself, its path growing with every turn or
// staying the same: the walk stops at the depth limit, or at the folder it has
// entered already, with a text saying so, and the run ends.
TEST_F(ParallelRunScripted, ATreeThatListsItselfEndsAtTheDepthLimitOrWhereItWasBefore)
{
    for (const bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "the path grows" : "the path stays");
        QByteArray cwd = "/";
        server.on("CWD", [&](const QByteArray& arg) {
            if (arg.startsWith('/'))
                cwd = arg;
            else if (grows || cwd == "/")
                cwd = (cwd == "/" ? QByteArray() : cwd) + '/' + arg;
            server.reply("250 OK.\r\n");
        });
        server.on("PWD", [&](const QByteArray&) { server.reply("257 \"" + cwd + "\" is the current directory.\r\n"); });
        server.on("LIST", [&](const QByteArray&) {
            server.reply("150 Here.\r\n");
            server.dataWrite("drwxr-xr-x 2 u g 0 Jan 01 2020 x\r\n");
            server.dataClose();
            server.reply("226 Done.\r\n");
        });
        queue.clear();
        errors.clear();
        finished = false;
        const QString top = grows ? QStringLiteral("grows") : QStringLiteral("stays");
        add(kDownloadFolder, top, QStringLiteral("/"));
        ASSERT_TRUE(run->run(1, 0));
        waitFor([&] { return finished; });
        EXPECT_EQ(failedRows, 1);
        ASSERT_EQ(errors.size(), 1);
        const QString error = errors.begin().value();
        if (grows) {
            EXPECT_TRUE(error.contains(QStringLiteral("deeper than %1 folders").arg(cRowRunner::kMaxTreeDepth)))
                << error.toStdString();
            int depth = 0;
            QString path = local + QLatin1Char('/') + top;
            while (QFileInfo(path + QStringLiteral("/x")).isDir()) {
                path += QStringLiteral("/x");
                ++depth;
            }
            EXPECT_LE(depth, cRowRunner::kMaxTreeDepth);
            EXPECT_GE(depth, cRowRunner::kMaxTreeDepth - 2);
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("leads back to /stays"))) << error.toStdString();
        }
    }
}

// Stop while a worker sets its session up (its login, the change of folder):
// nothing is transferred after it, the row stays queued and no failure is shown.
TEST_F(ParallelRunScripted, StopWhileAWorkerSetsUpTransfersNothing)
{
    for (const bool atLogin : {true, false}) {
        SCOPED_TRACE(atLogin ? "before the greeting" : "during the change of folder");
        bool inCwd = false;
        server.setGreeting(atLogin ? QByteArray() : QByteArray("220 ready\r\n"));
        server.on("CWD", [&](const QByteArray&) { inCwd = true; });
        server.on("RETR", [&](const QByteArray&) {
            server.reply("150 Here.\r\n");
            server.dataWrite("bytes");
            server.dataClose();
            server.reply("226 Done.\r\n");
        });
        queue.clear();
        finished = false;
        add(QStringLiteral("Download"), QStringLiteral("f.txt"), QStringLiteral("/sub"));
        ASSERT_TRUE(run->run(2, 3));
        if (atLogin)
            waitFor([&] { return server.hasClient(); });
        else
            waitFor([&] { return inCwd; });
        run->stop();
        // The server goes on as if nothing happened.
        server.reply(atLogin ? "220 ready\r\n" : "250 OK.\r\n");
        waitFor([&] { return finished; });
        EXPECT_EQ(failedRows, 0);
        EXPECT_EQ(queue.count(), 1);
        EXPECT_FALSE(sent("RETR"));
        EXPECT_FALSE(QFile::exists(local + QStringLiteral("/f.txt")));
        EXPECT_TRUE(host.failures.isEmpty());
    }
}

// Workers list a tree as the browsing connection would: hidden names too when
// the user shows them (vsftpd lists them only when asked, LIST -a).
TEST_F(ParallelRun, WorkersListHiddenNamesAsTheBrowsingConnectionDoes)
{
    start({}, FtpServerProcess::Kind::Vsftpd);
    if (!server)
        return;
    server->createFile(QStringLiteral("t/.hidden"), "h");
    server->createFile(QStringLiteral("t/shown"), "s");
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden names shown" : "hidden names not shown");
        const QString into = local + (hidden ? QStringLiteral("/with") : QStringLiteral("/without"));
        QDir().mkpath(into);
        login.showHidden = hidden;
        add(kDownloadFolder, QStringLiteral("t"), into, 0);
        runAll(2);
        EXPECT_EQ(failedRows, 0) << host.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(readAll(into + QStringLiteral("/t/shown")), "s");
        EXPECT_EQ(QFile::exists(into + QStringLiteral("/t/.hidden")), hidden);
    }
}

// ---- SFTP: the workers ride on the browsing connection's ssh ----

namespace {

// A real sshd; the browsing connection logs in (by key file, or by
// keyboard-interactive where a test's own passwords can be had) and accepts
// the host key for this session; the workers' login is what it tells them.
class ParallelRunSftp : public ParallelRun {
protected:
    void SetUp() override
    {
        agent = qgetenv("SSH_AUTH_SOCK");
        qunsetenv("SSH_AUTH_SOCK");
    }
    void TearDown() override
    {
        if (!agent.isNull())
            qputenv("SSH_AUTH_SOCK", agent);
    }
    // False (the test skipped) without sshd, or without passwords when asked for.
    bool startSftp(bool keyboardInteractive)
    {
        QString why;
        if (!(keyboardInteractive ? SshServerProcess::canCheckPasswords(&why) : SshServerProcess::available(&why))) {
            skipped = why;
            return false;
        }
        if (keyboardInteractive) {
            sshd.setPassword(QStringLiteral("two-factor"));
            sshd.setExtraConfig("AuthenticationMethods keyboard-interactive\n");
        }
        EXPECT_TRUE(sshd.start(&why)) << why.toStdString();
        AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Overwrite);
        makeRun();
        files.clear();
        for (int i = 0; i < 8; ++i) {
            files << pattern(1500000 + i * 1000, i);
            sshd.createFile(QStringLiteral("f%1.bin").arg(i), files.last());
        }
        browsing.SetProtocol(RemoteProtocol::Sftp);
        browsing.setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
        if (keyboardInteractive) {
            browsing.setPromptQuery([this](const SshPrompt&, QString& answer) {
                ++prompts;
                answer = QStringLiteral("two-factor");
                return true;
            });
        } else {
            browsing.setSshKeyFile(sshd.privateKeyFile());
        }
        EXPECT_TRUE(browsing.OpenConnection(sshd.host(), QString::number(sshd.port()), sshd.user(), QString()))
            << browsing.GetLastErrorMessage().toStdString();
        const ConnectRequest open = browsing.LastRequest();
        login.protocol = RemoteProtocol::Sftp;
        login.host = open.host;
        login.port = open.port;
        login.user = open.user;
        login.keyFile = open.keyFile;
        login.sshHostKey = open.sessionHostKey;
        login.sshControlPath = open.sshControlPath;
        EXPECT_FALSE(login.sshControlPath.isEmpty());
        return true;
    }
    void addDownloads()
    {
        for (int i = 0; i < files.size(); ++i)
            add(QStringLiteral("Download"), QStringLiteral("f%1.bin").arg(i), local, files[i].size(), sshd.rootPath());
    }
    void expectAllArrived()
    {
        for (int i = 0; i < files.size(); ++i)
            EXPECT_TRUE(readAll(local + QStringLiteral("/f%1.bin").arg(i)) == files[i])
                << i << " " << readAll(local + QStringLiteral("/f%1.bin").arg(i)).size() << " " << failures();
    }
    std::string failures() const
    {
        QStringList all = host.log;
        for (auto it = notes.begin(); it != notes.end(); ++it)
            all << it.value();
        return all.join(QLatin1Char('\n')).toStdString();
    }

    QByteArray agent;
    QString skipped;
    SshServerProcess sshd;
    cFTP browsing;
    QList<QByteArray> files;
    int prompts = 0;
};

// The ssh that listens on the control socket, found by its command line.
pid_t masterProcess(const QString& controlPath)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray args = cmdline.readAll();
        if (args.contains("ControlMaster=yes") && args.contains(controlPath.toLocal8Bit()))
            return pid_t(entry.toInt());
    }
    return 0;
}

} // namespace

// Four workers start without logging in again: sshd sees the browsing connection's login only.
TEST_F(ParallelRunSftp, WorkersRideOnTheBrowsingConnectionsLogin)
{
    if (!startSftp(false))
        GTEST_SKIP() << skipped.toStdString();
    const QFileInfo socket(login.sshControlPath);
    EXPECT_TRUE(socket.exists());
    // Private: ours alone, in a folder only we can enter.
    EXPECT_EQ(QFileInfo(socket.path()).permissions() & 0x0077, 0) << socket.path().toStdString();
    addDownloads();
    runAll(4);
    expectAllArrived();
    EXPECT_EQ(failedRows, 0);
    EXPECT_EQ(sshd.acceptedLogins(), 1) << sshd.log().toStdString();
    EXPECT_TRUE(host.log.filter(QStringLiteral("could not be shared")).isEmpty()) << host.log.join('\n').toStdString();

    // Ended with the session: nothing is left of the socket.
    browsing.CloseConnection();
    EXPECT_FALSE(QFileInfo::exists(login.sshControlPath));
}

// A keyboard-interactive (two-factor) login is answered once for a whole run of four workers.
TEST_F(ParallelRunSftp, KeyboardInteractiveIsAnsweredOnceForARunOfFourWorkers)
{
    if (!startSftp(true))
        GTEST_SKIP() << skipped.toStdString();
    EXPECT_EQ(prompts, 1);
    addDownloads();
    runAll(4);
    expectAllArrived();
    EXPECT_EQ(failedRows, 0);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(sshd.log().count("Accepted keyboard-interactive"), 1) << sshd.log().toStdString();
    EXPECT_EQ(sshd.acceptedLogins(), 1);
}

// The workers of a run ride on the browsing connection only where its login
// needed the user's own answers: over a key login each worker logs in itself
// with the session's key (one ssh each, as fast as separate connections are).
TEST_F(ParallelRunSftp, WorkersShareTheConnectionOnlyWhereItsLoginAskedTheUser)
{
    for (const bool keyboardInteractive : {false, true}) {
        SCOPED_TRACE(keyboardInteractive ? "keyboard-interactive" : "key file");
        if (!startSftp(keyboardInteractive))
            GTEST_SKIP() << skipped.toStdString();
        login = SessionLogin(browsing, false, true);
        EXPECT_EQ(login.sshControlPath.isEmpty(), !keyboardInteractive);
        host.log.clear();
        addDownloads();
        runAll(4);
        expectAllArrived();
        EXPECT_EQ(failedRows, 0);
        EXPECT_EQ(sshd.acceptedLogins(), keyboardInteractive ? 1 : 1 + 4) << sshd.log().toStdString();
        EXPECT_TRUE(host.log.filter(QStringLiteral("could not be shared")).isEmpty()) << host.log.join('\n').toStdString();
        browsing.CloseConnection();
        sshd.stop();
        prompts = 0;
    }
}

// Where the shared connection cannot be used (no socket there; a server that
// refuses more sessions on one connection), each worker logs in on its own, said once with ssh's reason.
TEST_F(ParallelRunSftp, WithoutTheSharedConnectionWorkersLogInOnTheirOwnSaidOnce)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "sessions refused" : "no socket");
        if (refused)
            sshd.setExtraConfig("MaxSessions 1\n");
        if (!startSftp(false))
            GTEST_SKIP() << skipped.toStdString();
        if (!refused)
            login.sshControlPath = home.file(QStringLiteral("no-such-socket"));
        host.log.clear();
        addDownloads();
        runAll(4);
        expectAllArrived();
        EXPECT_EQ(failedRows, 0);
        EXPECT_EQ(sshd.acceptedLogins(), 1 + 4) << sshd.log().toStdString();
        const QStringList said = host.log.filter(QStringLiteral("could not be shared"));
        ASSERT_EQ(said.size(), 1) << host.log.join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(refused ? QLatin1String("refused") : QLatin1String("does not exist")))
            << said[0].toStdString();
        browsing.CloseConnection();
        sshd.stop();
        login.ownLoginSaid = std::make_shared<std::atomic<bool>>(false);
    }
}

// The shared connection dies mid-run (its ssh killed): the rows cut short
// fail with a clear text and are tried again on logins of their own; a row
// is done only with its whole file.
TEST_F(ParallelRunSftp, AMasterThatDiesMidRunFailsItsRowsClearlyAndNothingHalfWrittenIsDone)
{
    if (!startSftp(false))
        GTEST_SKIP() << skipped.toStdString();
    files.clear();
    for (int i = 0; i < 4; ++i) {
        files << pattern(12000000, i + 20);
        sshd.createFile(QStringLiteral("f%1.bin").arg(i), files.last());
    }
    const pid_t master = masterProcess(login.sshControlPath);
    ASSERT_GT(master, 0);
    // Whole when it is done, at that moment already.
    int done = 0;
    QObject::connect(run.get(), &cParallelRun::rowFinished, [&](const QueueRow& row, bool) {
        ++done;
        const int i = row.FileName.mid(1, 1).toInt();
        EXPECT_TRUE(readAll(local + QLatin1Char('/') + row.FileName) == files.value(i)) << row.FileName.toStdString();
    });
    bool killed = false;
    QObject::connect(run.get(), &cParallelRun::rowProgress, [&](quint64, int percent) {
        if (killed || percent >= 100)
            return;
        killed = true;
        // Nothing moves while the master dies: the rows in hand are cut short, not finished.
        sshd.pauseSessions(true);
        ::kill(master, SIGKILL);
        sshd.pauseSessions(false);
    });
    addDownloads();
    runAll(4, 1);
    ASSERT_TRUE(killed);
    EXPECT_EQ(done, 4);
    expectAllArrived();
    EXPECT_EQ(failedRows, 0);
    const QStringList retried = host.log.filter(QStringLiteral("tried again"));
    EXPECT_FALSE(retried.isEmpty());
    for (const QString& line : retried)
        EXPECT_TRUE(line.contains(QLatin1String("shared ssh connection ended"))) << line.toStdString();
    EXPECT_EQ(host.log.filter(QStringLiteral("could not be shared")).size(), 1) << host.log.join('\n').toStdString();
}

// A fault of the browsing connection alone (a request that times out: a FIFO
// whose open blocks) ends that connection, not the shared ssh the workers ride
// on: their transfers go on and none is tried again.
TEST_F(ParallelRunSftp, ABrowsingRequestThatTimesOutLeavesTheWorkersTransfersAlone)
{
    if (!startSftp(false))
        GTEST_SKIP() << skipped.toStdString();
    files.clear();
    for (int i = 0; i < 4; ++i) {
        files << pattern(4000000, i + 40);
        sshd.createFile(QStringLiteral("f%1.bin").arg(i), files.last());
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(sshd.rootPath() + QStringLiteral("/stuck")).constData(), 0644), 0);
    // The rows take seconds whatever the machine: they are under way when the browsing request gives up.
    ASSERT_TRUE(AppSettings::setDownloadLimitKiB(4096));
    ASSERT_TRUE(AppSettings::setSpeedLimitsOn(true));
    AppSettings::applySpeedLimits();
    struct Unlimited {
        ~Unlimited()
        {
            AppSettings::setSpeedLimitsOn(false);
            AppSettings::applySpeedLimits();
        }
    } unlimited;
    browsing.setIdleTimeoutMs(500);
    bool asked = false, answered = false, got = true;
    QString error;
    QObject::connect(run.get(), &cParallelRun::rowProgress, [&](quint64, int percent) {
        if (asked || percent >= 100)
            return;
        asked = true;
        QTimer::singleShot(0, [&] {
            got = browsing.SimpleFTPGetFile(home.file(QStringLiteral("stuck")), sshd.rootPath() + QStringLiteral("/stuck"));
            error = browsing.GetLastErrorMessage();
            answered = true;
        });
    });
    addDownloads();
    runAll(4, 1);
    const QDeadlineTimer limit(60000);
    while (asked && !answered && !limit.hasExpired())
        waitForEvents(100);
    // The server's processes still wait in the FIFO's open: a writer lets them go (else they outlive sshd).
    const QByteArray fifo = QFile::encodeName(sshd.rootPath() + QStringLiteral("/stuck"));
    if (const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(got);
    EXPECT_TRUE(error.contains(QLatin1String("timed out"))) << error.toStdString();
    expectAllArrived();
    EXPECT_EQ(failedRows, 0);
    EXPECT_TRUE(pauses.isEmpty());
    EXPECT_TRUE(host.log.filter(QStringLiteral("tried again")).isEmpty()) << host.log.join('\n').toStdString();
}
