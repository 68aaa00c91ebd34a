// Folder rows against a real server: a tree queued as one row is listed folder
// by folder as the run goes, made at the other side, and nothing is written
// through a link out of the chosen folder.
#include "transfer/cTransferWorker.h"

#include "platform/AppSettings.h"
#include "session/cFTP.h"
#include "support/FtpServerProcess.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;
using modRunDecisions::ExistingFile;

namespace {

// The panel as the window keeps it: a rebuild lists the session's folder and shows it.
class PanelHost : public cRunHost {
public:
    explicit PanelHost(cFTP& ftp) : ftp(ftp) {}
    bool activeMode() override { return false; }
    bool binaryType() override { return true; }
    QString remoteFolderShown() override { return shown; }
    void refreshRemote() override
    {
        ftp.GetDirectoryListing(QStringLiteral("*.*"));
        shown = ftp.GetFTPDirectory();
    }
    QString localFolderShown() override { return QString(); }
    void refreshLocal() override {}
    ExistingFile askExisting(const QString&, bool&) override { return ExistingFile::Overwrite; }
    void logState(const QString& line) override { log << line; }
    void showFailure(const QString& text) override { failures << text; }
    bool connectForRow(const QueueRow&) override { return false; }

    cFTP& ftp;
    QString shown;
    QStringList log, failures;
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

class FolderRows : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QString why;
        if (!FtpServerProcess::available(FtpServerProcess::Kind::Pyftpdlib, &why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server.start(&why)) << why.toStdString();
        AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists::Overwrite);
        ftp.SetModePassive();
        ftp.SetTlsMode(TlsMode::Off);
        ASSERT_TRUE(ftp.OpenConnection(server.host(), QString::number(server.port()), server.user(),
                                       server.password()));
        host.refreshRemote();
        QObject::connect(&worker, &cTransferWorker::rowsQueued, [this](int rows, qint64 bytes) {
            queuedRows += rows;
            queuedBytes += bytes;
        });
        local = home.file(QStringLiteral("local"));
        QDir().mkpath(local);
    }

    void queueFolder(const QString& command, const QString& name, const QString& localPath)
    {
        QueueRow row;
        row.FileName = name;
        row.LocalPath = localPath;
        row.RemotePath = QStringLiteral("/");
        row.Command = command;
        row.Site = ftp.SiteIdentity();
        queue.add(row);
    }

    TempHome home;
    FtpServerProcess server{FtpServerProcess::Kind::Pyftpdlib};
    cFTP ftp;
    PanelHost host{ftp};
    cQueue queue;
    cTransferWorker worker{ftp, queue, host, [] { return qint64(0); }};
    QString local;
    int queuedRows = 0;
    qint64 queuedBytes = 0;
};

TEST_F(FolderRows, ADownloadedTreeArrivesWholeAndEmptyFoldersToo)
{
    const QByteArray big(300000, 'b');
    server.createFile(QStringLiteral("tree/a.txt"), "alpha");
    server.createFile(QStringLiteral("tree/sub/b.bin"), big);
    server.createFile(QStringLiteral("tree/sub/deeper/c"), "");
    QDir(server.rootPath()).mkpath(QStringLiteral("tree/empty"));
    // A link in the source tree is not followed out of it (some servers list it as the folder it leads to).
    server.createFile(QStringLiteral("elsewhere/private.txt"), "private");
    ASSERT_TRUE(QFile::link(server.rootPath() + QStringLiteral("/elsewhere"),
                            server.rootPath() + QStringLiteral("/tree/out")));

    queueFolder(kDownloadFolder, QStringLiteral("tree"), local);
    ASSERT_TRUE(worker.run()) << host.failures.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(readAll(local + QStringLiteral("/tree/a.txt")), "alpha");
    EXPECT_EQ(readAll(local + QStringLiteral("/tree/sub/b.bin")), big);
    EXPECT_EQ(readAll(local + QStringLiteral("/tree/sub/deeper/c")), "");
    EXPECT_TRUE(QFileInfo(local + QStringLiteral("/tree/empty")).isDir());
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/tree/out")));
    EXPECT_EQ(host.log, QStringList({"/tree/out is a link: it was not followed."}));
    // Every folder's files and folders were queued as the run reached it, with their bytes for the totals.
    EXPECT_EQ(queuedRows, 6);
    EXPECT_EQ(queuedBytes, 5 + big.size());
}

TEST_F(FolderRows, AnUploadedTreeArrivesWholeAndItsLinksAreNotFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("secret")), "secret"));
    const QString tree = local + QStringLiteral("/up");
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/one.txt"), "one"));
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/inner/two.txt"), "two"));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret")), tree + QStringLiteral("/secret")));
    ASSERT_TRUE(QFile::link(outside.path(), tree + QStringLiteral("/away")));

    queueFolder(kUploadFolder, QStringLiteral("up"), tree);
    ASSERT_TRUE(worker.run()) << host.failures.join(QLatin1Char('|')).toStdString();
    const QString served = server.rootPath() + QStringLiteral("/up");
    EXPECT_EQ(readAll(served + QStringLiteral("/one.txt")), "one");
    EXPECT_EQ(readAll(served + QStringLiteral("/inner/two.txt")), "two");
    EXPECT_FALSE(QFileInfo::exists(served + QStringLiteral("/secret")));
    EXPECT_FALSE(QFileInfo::exists(served + QStringLiteral("/away")));
    EXPECT_EQ(host.log.filter(QStringLiteral("not followed")).size(), 2);
    // Uploading again enters the folders already there.
    queueFolder(kUploadFolder, QStringLiteral("up"), tree);
    EXPECT_TRUE(worker.run()) << host.failures.join(QLatin1Char('|')).toStdString();
}

// A link already sitting in the target that leads out of the chosen folder is
// never written through, whether it stands for a folder or a file.
TEST_F(FolderRows, ALinkInTheTargetLeadingOutFailsItsRowAndWritesNothingThere)
{
    QTemporaryDir outside;
    server.createFile(QStringLiteral("t1/sub/f.txt"), "new");
    server.createFile(QStringLiteral("t2/f.txt"), "new");
    QDir(local).mkpath(QStringLiteral("t2"));
    ASSERT_TRUE(QFile::link(outside.path(), local + QStringLiteral("/t1")));
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("f.txt")), "old"));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("f.txt")), local + QStringLiteral("/t2/f.txt")));
    // A dangling link would create its target wherever it points.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("none")), local + QStringLiteral("/dangling")));
    server.createFile(QStringLiteral("dangling/x"), "x");

    for (const QString& name : {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("dangling")}) {
        SCOPED_TRACE(name.toStdString());
        queue.clear();
        host.failures.clear();
        queueFolder(kDownloadFolder, name, local);
        EXPECT_FALSE(worker.run());
        ASSERT_EQ(host.failures.size(), 1);
        EXPECT_TRUE(host.failures[0].contains(QStringLiteral("leads out of"))) << host.failures[0].toStdString();
    }
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList({QStringLiteral("f.txt")}));
    EXPECT_EQ(readAll(outside.filePath(QStringLiteral("f.txt"))), "old");
}

// A listed name the local file system cannot hold fails its row with the system's reason.
TEST_F(FolderRows, AFolderNameTooLongHereFailsItsRowWithTheReason)
{
    const QString longName(200, QLatin1Char('n'));
    const QString deep = local + QLatin1Char('/') + longName;
    queueFolder(kDownloadFolder, longName + longName, local);
    EXPECT_FALSE(worker.run());
    ASSERT_EQ(host.failures.size(), 1);
    // The reason is the system's, in the user's language: it is there, whatever it says.
    EXPECT_TRUE(host.failures[0].contains(QStringLiteral("could not be created: ")) &&
                !host.failures[0].contains(QStringLiteral("created: .")))
        << host.failures[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(deep));
}

TEST_F(FolderRows, AFolderThatCannotBeEnteredFailsWithTheServersText)
{
    queueFolder(kDownloadFolder, QStringLiteral("missing"), local);
    EXPECT_FALSE(worker.run());
    ASSERT_EQ(host.failures.size(), 1);
    EXPECT_TRUE(host.failures[0].startsWith(QStringLiteral("550"))) << host.failures[0].toStdString();
    EXPECT_EQ(queue.count(), 1);
}

} // namespace
