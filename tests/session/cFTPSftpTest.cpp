#include "session/cFTP.h"
#include "support/SshServerProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace velquin;
using namespace velquin::test;
using velquin::test::SshServerProcess;

namespace {

// The session over SFTP: the same calls as over FTP, against a real sshd.
class cFTPSftp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString failure;
        s_server = SshServerProcess::startForSuite(&failure);
        if (!failure.isEmpty())
            ADD_FAILURE() << failure.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "no sshd";
        m_ftp.SetProtocol(RemoteProtocol::Sftp);
        m_ftp.setKnownHostsFiles(m_temp.filePath(QStringLiteral("known_hosts")), {});
        m_ftp.setHostKeyQuery([this](const SshHostKeyInfo&) {
            ++m_asked;
            return SshHostKeyAnswer::ConnectOnce;
        });
        m_ftp.setSshKeyFile(s_server->privateKeyFile());
        ASSERT_TRUE(m_ftp.OpenConnection(s_server->host(), QString::number(s_server->port()), s_server->user(),
                                         QString()))
            << m_ftp.GetLastErrorMessage().toStdString();
        m_folder = s_server->rootPath() + QLatin1Char('/') + QString::fromLatin1(
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(m_folder));
        ASSERT_TRUE(m_ftp.SetFTPDirectory(m_folder)) << m_ftp.GetLastErrorMessage().toStdString();
    }
    QString local(const QString& name) const { return m_temp.filePath(name); }

    static inline SshServerProcess* s_server = nullptr;
    QTemporaryDir m_temp;
    cFTP m_ftp;
    QString m_folder;
    int m_asked = 0;
};

} // namespace

TEST_F(cFTPSftp, LogsInAndNamesTheSiteAsSftp)
{
    EXPECT_EQ(m_asked, 1);
    EXPECT_TRUE(m_ftp.isConnected());
    EXPECT_TRUE(m_ftp.UsesTls());
    EXPECT_EQ(m_ftp.Protocol(), RemoteProtocol::Sftp);
    EXPECT_EQ(m_ftp.SiteIdentity(),
              QStringLiteral("sftp://%1@127.0.0.1:%2").arg(s_server->user()).arg(s_server->port()));
    EXPECT_EQ(m_ftp.GetFTPDirectory(), m_folder);
}

TEST_F(cFTPSftp, BlockTransfersReportEveryBlockAndAreVerified)
{
    const QByteArray data = [] {
        QByteArray b(300000 + 17, Qt::Uninitialized);
        QRandomGenerator gen(11);
        for (char& c : b)
            c = char(gen.generate());
        return b;
    }();
    ASSERT_TRUE(writeFile(local(QStringLiteral("up.bin")), data));
    QList<QPair<qint64, qint64>> events;
    QObject::connect(&m_ftp, &cFTP::FileTransferProgress, [&](qint64 a, qint64 b) { events.append({a, b}); });
    QList<int> states;
    QObject::connect(&m_ftp, &cFTP::StateChanged, [&](int s) { states.append(s); });
    m_ftp.SetTransferBinary();
    QString from = local(QStringLiteral("up.bin")), to = QStringLiteral("up.bin");
    ASSERT_TRUE(m_ftp.FTPUploadFile(from, to)) << m_ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(readAll(m_folder + QStringLiteral("/up.bin")), data);
    ASSERT_EQ(events.size(), data.size() / 255 + 1);
    EXPECT_EQ(events.first(), (QPair<qint64, qint64>(255, data.size())));
    EXPECT_EQ(events.last(), (QPair<qint64, qint64>(data.size(), data.size())));

    events.clear();
    m_ftp.setExpectedSizeQuery([&] { return qint64(data.size()); });
    ASSERT_TRUE(m_ftp.FTPDownloadFile(local(QStringLiteral("down.bin")), QStringLiteral("up.bin")))
        << m_ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(readAll(local(QStringLiteral("down.bin"))), data);
    EXPECT_EQ(events.size(), data.size() / 255 + 1);
    EXPECT_TRUE(states.contains(cFTP::FTP_TRANSFER_STARTING));
    EXPECT_TRUE(states.contains(cFTP::FTP_TRANSFER_COMLETED));

    // Resume from the local file's length: only the rest moves.
    ASSERT_TRUE(writeFile(local(QStringLiteral("part.bin")), data.left(100000)));
    ASSERT_TRUE(m_ftp.FTPResumeDownloadFile(local(QStringLiteral("part.bin")), QStringLiteral("up.bin")));
    EXPECT_FALSE(m_ftp.ResumeFellBack());
    EXPECT_EQ(m_ftp.TransferStartOffset(), 100000);
    EXPECT_EQ(readAll(local(QStringLiteral("part.bin"))), data);

    // Resume an upload from the remote file's length.
    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/r.bin"), data.left(5000)));
    from = local(QStringLiteral("up.bin"));
    to = QStringLiteral("r.bin");
    ASSERT_TRUE(m_ftp.FTPResumeUploadFile(from, to)) << m_ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(m_ftp.TransferStartOffset(), 5000);
    EXPECT_EQ(readAll(m_folder + QStringLiteral("/r.bin")), data);

    // A download expected longer than the file fails: both ends must agree.
    m_ftp.setExpectedSizeQuery([&] { return qint64(data.size() + 1); });
    EXPECT_FALSE(m_ftp.FTPDownloadFile(local(QStringLiteral("short.bin")), QStringLiteral("up.bin")));
}

TEST_F(cFTPSftp, AsciiTypeMovesBytesAsTheyAre)
{
    const QByteArray text("one\ntwo\r\nthree\n");
    ASSERT_TRUE(writeFile(local(QStringLiteral("t.txt")), text));
    m_ftp.SetTransferASCII();
    QString from = local(QStringLiteral("t.txt")), to = QStringLiteral("t.txt");
    ASSERT_TRUE(m_ftp.FTPUploadFile(from, to)) << m_ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(readAll(m_folder + QStringLiteral("/t.txt")), text);
    m_ftp.setExpectedSizeQuery([&] { return qint64(text.size()); });
    ASSERT_TRUE(m_ftp.FTPDownloadFile(local(QStringLiteral("back.txt")), QStringLiteral("t.txt")));
    EXPECT_EQ(readAll(local(QStringLiteral("back.txt"))), text);
}

TEST_F(cFTPSftp, ListingsAndFileOperations)
{
    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/a.txt"), "abc"));
    const QByteArray odd("\xe9t\xe9.txt");
    const int fd = ::open((QFile::encodeName(m_folder) + "/" + odd).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "odd", 3), 3);
    ::close(fd);
    ASSERT_TRUE(m_ftp.CreateFTPDirectory(QStringLiteral("sub")));
    const std::shared_ptr<cDirList> list = m_ftp.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 3);
    QString oddName;
    for (int i = 1; i <= list->Count(); ++i) {
        const QString name = list->Item(i)->Filename;
        if (name != QLatin1String("a.txt") && name != QLatin1String("sub"))
            oddName = name;
    }
    ASSERT_FALSE(oddName.isEmpty());
    m_ftp.SetTransferBinary();
    m_ftp.setExpectedSizeQuery([] { return qint64(3); });
    ASSERT_TRUE(m_ftp.FTPDownloadFile(local(QStringLiteral("odd")), oddName));
    EXPECT_EQ(readAll(local(QStringLiteral("odd"))), QByteArray("odd"));
    EXPECT_EQ(m_ftp.GetFTPFileSize(QStringLiteral("a.txt")), 3);
    EXPECT_EQ(m_ftp.GetFTPFileSize(QStringLiteral("none.txt")), -1);
    ASSERT_TRUE(m_ftp.RenameFTPFile(QStringLiteral("a.txt"), QStringLiteral("b.txt")));
    ASSERT_TRUE(m_ftp.DeleteFTPFile(QStringLiteral("b.txt")));
    ASSERT_TRUE(m_ftp.RemoveFTPDirectory(QStringLiteral("sub")));
    EXPECT_FALSE(m_ftp.DeleteFTPFile(QStringLiteral("b.txt")));
    EXPECT_EQ(m_ftp.GetLastErrorMessage(), QStringLiteral("No such file or folder: %1/b.txt\r\n").arg(m_folder));
}

// With "keep file times" a file's modification time moves with it both ways;
// without, the new file is as new as the transfer. Names starting with a dot
// are listed only when hidden files are wanted, as over FTP.
TEST_F(cFTPSftp, FileTimesAndHiddenNamesFollowThePreferences)
{
    const QDateTime remoteTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QDateTime localTime(QDate(2002, 3, 4), QTime(5, 6, 7), Qt::UTC);
    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/old.txt"), "old"));
    {
        QFile f(m_folder + QStringLiteral("/old.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(remoteTime, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(writeFile(local(QStringLiteral("mine.txt")), "mine"));
    {
        QFile f(local(QStringLiteral("mine.txt")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(localTime, QFileDevice::FileModificationTime));
    }
    m_ftp.SetTransferBinary();
    m_ftp.setExpectedSizeQuery([] { return qint64(3); });
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        m_ftp.setKeepFileTimes(keep);
        const QString down = local(keep ? QStringLiteral("down-kept") : QStringLiteral("down"));
        ASSERT_TRUE(m_ftp.FTPDownloadFile(down, QStringLiteral("old.txt")))
            << m_ftp.GetLastErrorMessage().toStdString();
        EXPECT_EQ(QFileInfo(down).lastModified().toUTC() == remoteTime, keep);
        QString from = local(QStringLiteral("mine.txt"));
        QString to = keep ? QStringLiteral("up-kept.txt") : QStringLiteral("up.txt");
        ASSERT_TRUE(m_ftp.FTPUploadFile(from, to)) << m_ftp.GetLastErrorMessage().toStdString();
        EXPECT_EQ(QFileInfo(m_folder + QLatin1Char('/') + to).lastModified().toUTC() == localTime, keep);
    }

    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/.profile"), "x"));
    auto names = [&] {
        QStringList out;
        const std::shared_ptr<cDirList> list = m_ftp.GetDirectoryListing(QStringLiteral("*.*"));
        for (int i = 1; list && i <= list->Count(); ++i)
            out << list->Item(i)->Filename;
        out.sort();
        return out;
    };
    const QStringList visible{"old.txt", "up-kept.txt", "up.txt"};
    EXPECT_EQ(names(), visible);
    m_ftp.setShowHiddenFiles(true);
    EXPECT_EQ(names(), QStringList{".profile"} + visible);
    m_ftp.setShowHiddenFiles(false);
    EXPECT_EQ(names(), visible);
}
