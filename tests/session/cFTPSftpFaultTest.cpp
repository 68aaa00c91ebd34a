// The session over SFTP when the server misbehaves: a connection cut in the
// middle of a transfer, a login that stalls, a refused file. Against the
// scripted server (tests/support/sftpserver.py), which plays each fault.
#include "session/cFTP.h"
#include "support/ScriptedSftpServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;
using velquin::test::ScriptedSftpServer;

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.generate() & 0xff);
    return b;
}

class cFTPSftpFault : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString why;
        if (!ScriptedSftpServer::available(&why))
            return;
        s_server = new ScriptedSftpServer(ScriptedSftpServer::Mode::Password);
        if (!s_server->start(&why)) {
            ADD_FAILURE() << why.toStdString();
            delete s_server;
            s_server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "no paramiko";
        ASSERT_TRUE(s_server->setFault(QByteArray()));
        m_ftp = std::make_unique<cFTP>();
        m_ftp->SetProtocol(RemoteProtocol::Sftp);
        m_ftp->setKnownHostsFiles(m_temp.filePath(QStringLiteral("known_hosts")), {});
        m_ftp->setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
        m_ftp->SetTransferBinary();
        // A download moves what the listing said the file holds.
        m_ftp->setExpectedSizeQuery([this] { return m_expected; });
    }
    void TearDown() override
    {
        if (s_server) {
            EXPECT_TRUE(s_server->setFault(QByteArray()));
        }
    }
    bool connect()
    {
        return m_ftp->OpenConnection(QStringLiteral("127.0.0.1"), QString::number(s_server->port()),
                                     QStringLiteral("tester"), QStringLiteral("secret"));
    }
    QString remote(const QString& name) const { return s_server->rootPath() + QLatin1Char('/') + name; }
    QString local(const QString& name) const { return m_temp.filePath(name); }

    static inline ScriptedSftpServer* s_server = nullptr;
    QTemporaryDir m_temp;
    std::unique_ptr<cFTP> m_ftp;
    qint64 m_expected = 0;
};

} // namespace

// A cut in either direction fails the transfer with a clear text, keeps the
// part that arrived (a prefix of the file), and the next connection resumes it.
TEST_F(cFTPSftpFault, ACutMidTransferFailsKeepsThePartAndTheNextConnectionResumes)
{
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17, 11);
    m_expected = data.size();
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        const QString name = download ? QStringLiteral("down.bin") : QStringLiteral("up.bin");
        const QString source = download ? remote(name) : local(name);
        const QString target = download ? local(name) : remote(name);
        ASSERT_TRUE(writeFile(source, data));
        QFile::remove(target);
        ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
        qint64 lastReport = 0;
        QList<int> states;
        const auto reports = QObject::connect(m_ftp.get(), &cFTP::FileTransferProgress, m_ftp.get(),
                                              [&](qint64 current, qint64) { lastReport = current; });
        const auto changes =
            QObject::connect(m_ftp.get(), &cFTP::StateChanged, m_ftp.get(), [&](int state) { states << state; });

        ASSERT_TRUE(s_server->setFault(download ? "drop-read 1000000" : "drop-write 1000000"));
        QString localName = local(name);
        QString remoteName = name;
        const bool moved = download ? m_ftp->FTPDownloadFile(local(name), name)
                                    : m_ftp->FTPUploadFile(localName, remoteName);
        EXPECT_FALSE(moved);
        const QString error = m_ftp->GetLastErrorMessage();
        EXPECT_TRUE(error.contains(QLatin1String("connection with the server was closed"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("the transfer of /") + name + QLatin1String(" was cut short")))
            << error.toStdString();
        // Nothing says it arrived: no report of the whole file, no completed state.
        EXPECT_LT(lastReport, data.size());
        EXPECT_FALSE(states.contains(cFTP::FTP_TRANSFER_COMLETED));
        if (download) {
            EXPECT_TRUE(states.contains(cFTP::FTP_TRANSFER_STARTING));
        }
        QObject::disconnect(reports);
        QObject::disconnect(changes);
        EXPECT_FALSE(m_ftp->isConnected());
        const QByteArray part = readAll(target);
        EXPECT_LE(part.size(), 1000000);
        EXPECT_TRUE(data.startsWith(part));

        // The session is usable again: a new connection continues where the part ends.
        ASSERT_TRUE(s_server->setFault(QByteArray()));
        ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
        const bool resumed = download ? m_ftp->FTPResumeDownloadFile(local(name), name)
                                      : m_ftp->FTPResumeUploadFile(localName, remoteName);
        ASSERT_TRUE(resumed) << m_ftp->GetLastErrorMessage().toStdString();
        EXPECT_EQ(m_ftp->TransferStartOffset(), part.size());
        EXPECT_TRUE(readAll(target) == data);
        m_ftp->CloseConnection();
    }
}

// A server that goes silent after the key exchange, or after the client asks
// to log in, meets the connect timeout: the event loop runs meanwhile, and
// the failure says what ran out.
TEST_F(cFTPSftpFault, ALoginThatStallsTimesOutWithoutFreezing)
{
    struct Case {
        const char* stall;
        const char* said;
    };
    // The handshake ends with the request for the login service.
    for (const Case& c : {Case{"stall-handshake", "the server did not answer during the SSH handshake"},
                          Case{"stall-auth", "the server did not answer the login"}}) {
        const char* stall = c.stall;
        SCOPED_TRACE(stall);
        ASSERT_TRUE(s_server->setFault(stall));
        s_server->output();
        const qsizetype seen = s_server->output().count("AUTH tester");
        // Long enough for every step before the stall, even on a busy machine.
        m_ftp->setConnectTimeoutMs(4000);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        EXPECT_FALSE(connect());
        ticker.stop();
        EXPECT_GT(ticks, 0);
        const QString error = m_ftp->GetLastErrorMessage();
        EXPECT_TRUE(error.contains(QLatin1String("timed out"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        EXPECT_FALSE(m_ftp->isConnected());
        // Where it stalled: the user's name reaches the server only in the second case.
        EXPECT_EQ(s_server->output().count("AUTH tester") > seen, QByteArrayView(stall) == "stall-auth");

        ASSERT_TRUE(s_server->setFault(QByteArray()));
        m_ftp->setConnectTimeoutMs(30000);
        EXPECT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
        m_ftp->CloseConnection();
    }
}

// A refused file names its path, both ways, and leaves the connection as it was.
TEST_F(cFTPSftpFault, ARefusedFileNamesItsPath)
{
    ASSERT_TRUE(writeFile(remote(QStringLiteral("denied.txt")), "no"));
    ASSERT_TRUE(writeFile(local(QStringLiteral("denied-up.txt")), "no"));
    ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
    m_expected = 2;
    EXPECT_FALSE(m_ftp->FTPDownloadFile(local(QStringLiteral("got.txt")), QStringLiteral("denied.txt")));
    EXPECT_EQ(m_ftp->GetLastErrorMessage(), QStringLiteral("Permission denied: /denied.txt\r\n"));
    EXPECT_FALSE(QFile::exists(local(QStringLiteral("got.txt"))));
    QString localName = local(QStringLiteral("denied-up.txt"));
    QString remoteName = QStringLiteral("denied-up.txt");
    EXPECT_FALSE(m_ftp->FTPUploadFile(localName, remoteName));
    EXPECT_EQ(m_ftp->GetLastErrorMessage(), QStringLiteral("Permission denied: /denied-up.txt\r\n"));
    EXPECT_TRUE(m_ftp->isConnected());
    EXPECT_TRUE(m_ftp->GetDirectoryListing(QStringLiteral("*.*")) != nullptr);
}

// A server that cannot set attributes through an open file: a new upload
// over a longer file still leaves exactly the new bytes, an empty one none.
TEST_F(cFTPSftpFault, ANewUploadIsWholeOnAServerWithoutAttributesThroughTheOpenFile)
{
    ASSERT_TRUE(writeFile(remote(QStringLiteral("long.txt")), "a much longer old content"));
    ASSERT_TRUE(s_server->setFault("no-fsetstat"));
    ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
    for (const QByteArray& content : {QByteArray("short"), QByteArray()}) {
        ASSERT_TRUE(writeFile(local(QStringLiteral("new.txt")), content));
        QString localName = local(QStringLiteral("new.txt"));
        QString remoteName = QStringLiteral("long.txt");
        ASSERT_TRUE(m_ftp->FTPUploadFile(localName, remoteName)) << m_ftp->GetLastErrorMessage().toStdString();
        EXPECT_EQ(readAll(remote(QStringLiteral("long.txt"))), content);
    }
}

// A server that tells its free room (statvfs@openssh.com): a large upload that
// cannot fit is refused before a byte moves and the old copy stays whole; the
// old copy's own room counts, and one that fits goes through.
TEST_F(cFTPSftpFault, ALargeUploadThatCannotFitIsRefusedBeforeItStarts)
{
    const qint64 size = 17 * 1024 * 1024;
    const QByteArray content = randomBytes(size, 7);
    ASSERT_TRUE(writeFile(local(QStringLiteral("big.bin")), content));
    ASSERT_TRUE(writeFile(remote(QStringLiteral("old.bin")), "old copy"));
    QString localName = local(QStringLiteral("big.bin"));

    struct Case {
        qint64 room;
        const char* target;
        bool fits;
    };
    const Case cases[] = {
        {size - 9, "old.bin", false},        // the old copy's 8 bytes fall one short
        {size - 8, "old.bin", true},         // they do here
        {size - 1, "new.bin", false},
        {size, "new.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " with room " + std::to_string(c.room));
        ASSERT_TRUE(s_server->setFault("room " + QByteArray::number(c.room)));
        ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
        QString remoteName = QString::fromLatin1(c.target);
        const bool existed = QFile::exists(remote(remoteName));
        const QByteArray before = existed ? readAll(remote(remoteName)) : QByteArray();
        EXPECT_EQ(m_ftp->FTPUploadFile(localName, remoteName), c.fits) << m_ftp->GetLastErrorMessage().toStdString();
        if (c.fits) {
            EXPECT_EQ(readAll(remote(remoteName)), content);
        } else {
            EXPECT_TRUE(m_ftp->GetLastErrorMessage().startsWith(QStringLiteral("Not enough room on the server for ")))
                << m_ftp->GetLastErrorMessage().toStdString();
            EXPECT_EQ(QFile::exists(remote(remoteName)), existed);
            if (existed)
                EXPECT_EQ(readAll(remote(remoteName)), before);
            EXPECT_TRUE(m_ftp->isConnected());
        }
        QFile::remove(remote(QStringLiteral("new.bin")));
        if (c.fits)
            ASSERT_TRUE(writeFile(remote(QStringLiteral("old.bin")), "old copy"));
        m_ftp->CloseConnection();
    }
}

// The check after an upload takes the size the server gives for the open file
// only when it is what was written: a server that says less there (one that
// writes at the close) is asked again by the file's name, and the upload is good.
TEST_F(cFTPSftpFault, AnUploadsCheckAsksAgainWhenTheOpenFileSaysLessThanWasWritten)
{
    const QByteArray content = randomBytes(100000, 11);
    ASSERT_TRUE(writeFile(local(QStringLiteral("up.bin")), content));
    ASSERT_TRUE(s_server->setFault("fstat-size 3"));
    ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
    m_ftp->setVerify(cFTP::Verify::Size);
    QString localName = local(QStringLiteral("up.bin"));
    QString remoteName = QStringLiteral("up.bin");
    EXPECT_TRUE(m_ftp->FTPUploadFile(localName, remoteName)) << m_ftp->GetLastErrorMessage().toStdString();
    EXPECT_EQ(readAll(remote(QStringLiteral("up.bin"))), content);
}

// A download reads exactly to the end its stat gave and finds the end in the
// same round trip; whatever the server's word on the size, the whole file
// comes and the check holds: a file that grew since its stat, an open file
// that says less than it holds, reads that come short.
TEST_F(cFTPSftpFault, ADownloadIsWholeWhateverTheStatsAndReadsSay)
{
    const QByteArray content = randomBytes(600 * 1024 + 123, 13);
    ASSERT_TRUE(writeFile(remote(QStringLiteral("down.bin")), content));
    m_expected = content.size();
    for (const QByteArray fault : {QByteArray(), QByteArray("stat-short 1000"), QByteArray("stat-short 700000"),
                                   QByteArray("fstat-size 3"), QByteArray("short-read 1000")}) {
        SCOPED_TRACE(fault.toStdString());
        ASSERT_TRUE(s_server->setFault(fault));
        ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
        m_ftp->setVerify(cFTP::Verify::Size);
        QFile::remove(local(QStringLiteral("down.bin")));
        EXPECT_TRUE(m_ftp->FTPDownloadFile(local(QStringLiteral("down.bin")), QStringLiteral("down.bin")))
            << m_ftp->GetLastErrorMessage().toStdString();
        EXPECT_EQ(readAll(local(QStringLiteral("down.bin"))), content);
        m_ftp->CloseConnection();
    }
}

// Names holding '/' from a hostile server never become entries: each would
// address something outside the folder listed (a deletion planned from it, a
// folder made from it). They are counted and said, as an FTP listing's are.
TEST_F(cFTPSftpFault, ListedNamesThatAreRatherPathsAreLeftOut)
{
    ASSERT_TRUE(writeFile(remote(QStringLiteral("plain.txt")), "plain"));
    ASSERT_TRUE(s_server->setFault("path-names"));
    ASSERT_TRUE(connect()) << m_ftp->GetLastErrorMessage().toStdString();
    for (const bool linksAsLinks : {false, true}) {
        m_ftp->setListLinksAsLinks(linksAsLinks);
        const std::shared_ptr<cDirList> listing = m_ftp->GetDirectoryListing(QString());
        ASSERT_TRUE(listing);
        EXPECT_FALSE(m_ftp->LastListingFailed());
        QStringList names;
        for (const cDirList::ItemPtr& item : *listing)
            names << item->Filename;
        EXPECT_TRUE(names.contains(QStringLiteral("plain.txt")));
        for (const QString& name : names)
            EXPECT_FALSE(name.contains(QLatin1Char('/'))) << name.toStdString();
        EXPECT_EQ(m_ftp->LastListingRefusedCount(), 2);
        EXPECT_TRUE(m_ftp->LastListingNotice().contains(QStringLiteral("../escape.txt")))
            << m_ftp->LastListingNotice().toStdString();
    }
    m_ftp->setListLinksAsLinks(false);
}
