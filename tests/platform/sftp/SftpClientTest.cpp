#include "platform/sftp/SshSftpClient.h"
#include "platform/sftp/SshKnownHosts.h"
#include "support/WaitForEvents.h"
#include "support/SshServerProcess.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velquin;
using velquin::test::SshServerProcess;

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.generate() & 0xff);
    return b;
}

QByteArray readLocal(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QByteArray hostKeyBlob(const SshServerProcess& server)
{
    return QByteArray::fromBase64(readLocal(server.hostPublicKeyFile()).split(' ').value(1));
}

class SftpClientTest : public ::testing::Test {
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
        ASSERT_TRUE(m_temp.isValid());
        m_knownHosts = m_temp.filePath(QStringLiteral("known_hosts"));
        m_client.setKnownHostsFiles(m_knownHosts, {});
        m_client.setPrivateKeyFile(s_server->privateKeyFile());
        // Only the keys a test names: never the agent or the keys of the account running the tests.
        m_client.setUseAgent(false);
        m_client.setUseDefaultKeys(false);
        m_client.setHostKeyQuery([this](const SshHostKeyInfo& info) {
            m_asked.append(info);
            return m_answer;
        });
    }
    FtpStatus open()
    {
        return m_client.open(s_server->host(), s_server->port(), s_server->user(), QString(), true);
    }
    // Logs in with the server's key trusted, inside a fresh folder of the served tree.
    void openIn(const QString& folder)
    {
        QString why;
        ASSERT_TRUE(SshKnownHosts::trust(m_knownHosts, s_server->host(), s_server->port(), hostKeyBlob(*s_server),
                                         &why));
        ASSERT_TRUE(QDir().mkpath(s_server->rootPath() + QLatin1Char('/') + folder));
        const FtpStatus st = open();
        ASSERT_TRUE(st.ok()) << st.description.toStdString() << st.reply.toStdString();
        ASSERT_TRUE(m_client.changeDirectory(folder).ok());
    }
    QString local(const QString& name) const { return m_temp.filePath(name); }

    static inline SshServerProcess* s_server = nullptr;
    QTemporaryDir m_temp;
    QString m_knownHosts;
    SshSftpClient m_client;
    QList<SshHostKeyInfo> m_asked;
    SshHostKeyAnswer m_answer = SshHostKeyAnswer::Cancel;
};

FtpStatus download(SshSftpClient& c, const QString& remote, const QString& localPath, qint64 offset,
                   QList<qint64>* chunks = nullptr)
{
    FtpStatus st = c.openDownload(remote, RemoteClient::TransferType::Binary, offset);
    if (!st.ok())
        return st;
    QFile out(localPath);
    if (!out.open(offset > 0 ? QIODevice::Append : QIODevice::WriteOnly))
        return FtpStatus::error(FtpCode::LocalFileError);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = c.readData(buffer.data(), qint64(buffer.size()), st);
        if (n < 0)
            return st;
        if (n == 0)
            break;
        if (chunks)
            chunks->append(n);
        out.write(buffer.data(), n);
    }
    return c.finishTransfer();
}

FtpStatus upload(SshSftpClient& c, const QByteArray& data, const QString& remote, qint64 offset)
{
    FtpStatus st = c.openUpload(remote, RemoteClient::TransferType::Binary, offset);
    if (!st.ok())
        return st;
    for (qint64 at = offset; at < data.size(); at += 1 << 20) {
        st = c.writeData(data.constData() + at, std::min<qint64>(1 << 20, data.size() - at));
        if (!st.ok())
            return st;
    }
    return c.finishTransfer();
}

} // namespace

TEST_F(SftpClientTest, UnknownHostKeyIsAskedAndOnlyAlwaysTrustKeepsIt)
{
    const QByteArray key = hostKeyBlob(*s_server);
    // Cancel: no login, nothing kept.
    FtpStatus st = open();
    EXPECT_EQ(st.code, FtpCode::Cancelled);
    EXPECT_FALSE(m_client.hasConnection());
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_EQ(m_asked[0].host, s_server->host());
    EXPECT_EQ(m_asked[0].port, s_server->port());
    EXPECT_EQ(m_asked[0].keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(m_asked[0].fingerprint, SshKnownHosts::fingerprint(key));
    EXPECT_FALSE(m_asked[0].changed);
    EXPECT_FALSE(QFile::exists(m_knownHosts));
    EXPECT_FALSE(m_client.closedByServer());
    EXPECT_TRUE(m_client.trace().join(QLatin1Char('\n')).contains(m_asked[0].fingerprint));

    m_answer = SshHostKeyAnswer::ConnectOnce;
    st = open();
    ASSERT_TRUE(st.ok()) << st.reply.toStdString();
    EXPECT_TRUE(m_client.hasConnection());
    EXPECT_FALSE(QFile::exists(m_knownHosts));
    EXPECT_EQ(m_asked.size(), 2);

    m_answer = SshHostKeyAnswer::AlwaysTrust;
    ASSERT_TRUE(open().ok());
    EXPECT_EQ(m_asked.size(), 3);
    EXPECT_EQ(SshKnownHosts::check({m_knownHosts}, s_server->host(), s_server->port(), key),
              SshKnownHosts::Result::Known);
    EXPECT_EQ(QFileInfo(m_knownHosts).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    m_answer = SshHostKeyAnswer::Cancel;
    ASSERT_TRUE(open().ok());
    EXPECT_EQ(m_asked.size(), 3);   // known now: not asked again
}

TEST_F(SftpClientTest, ChangedOrRevokedHostKeyIsRefusedBeforeLogin)
{
    QByteArray other = hostKeyBlob(*s_server);
    other[other.size() - 1] = char(other[other.size() - 1] ^ 0x55);
    QString why;
    ASSERT_TRUE(SshKnownHosts::trust(m_knownHosts, s_server->host(), s_server->port(), other, &why));
    // ssh refuses a changed key outright: nobody is asked, and the warning names our file to mend.
    m_answer = SshHostKeyAnswer::ConnectOnce;
    FtpStatus st = open();
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_TRUE(m_client.lastResponse().contains(QLatin1String("changed")));
    EXPECT_TRUE(m_client.lastResponse().contains(m_knownHosts)) << m_client.lastResponse().toStdString();

    // The user's own file is read too; a revoked key there is refused without asking.
    const QString users = m_temp.filePath(QStringLiteral("user_known_hosts"));
    QFile f(users);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("@revoked * ssh-ed25519 " + hostKeyBlob(*s_server).toBase64() + "\n");
    f.close();
    QFile::remove(m_knownHosts);
    m_client.setKnownHostsFiles(m_knownHosts, {users});
    st = open();
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_TRUE(m_client.lastResponse().contains(QLatin1String("revoked")));
}

TEST_F(SftpClientTest, WrongKeyNamesTheMethodTried)
{
    QTemporaryDir keys;
    QString why;
    const QString wrong = keys.filePath(QStringLiteral("wrong"));
    // The host's private key is a good key file the server does not take for a login.
    ASSERT_TRUE(QFile::copy(s_server->hostPublicKeyFile().chopped(4), wrong));
    m_client.setPrivateKeyFile(wrong);
    ASSERT_TRUE(SshKnownHosts::trust(m_knownHosts, s_server->host(), s_server->port(), hostKeyBlob(*s_server),
                                     &why));
    const FtpStatus st = open();
    EXPECT_EQ(st.code, FtpCode::ExtendedError);
    EXPECT_TRUE(st.reply.contains(QLatin1String("Login failed"))) << st.reply.toStdString();
    EXPECT_TRUE(st.reply.contains(QLatin1String("public key"))) << st.reply.toStdString();
    EXPECT_FALSE(m_client.hasConnection());
}

TEST_F(SftpClientTest, KeysFromTheAgentAndFromTheUsualFilesLogIn)
{
    QString why;
    ASSERT_TRUE(SshKnownHosts::trust(m_knownHosts, s_server->host(), s_server->port(), hostKeyBlob(*s_server),
                                     &why));
    m_client.setPrivateKeyFile(QString());
    EXPECT_FALSE(open().ok());   // no key at all: refused

    // ~/.ssh/id_ed25519 of a home of our own.
    {
        TempHome home;
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral(".ssh"))));
        ASSERT_TRUE(QFile::copy(s_server->privateKeyFile(), home.file(QStringLiteral(".ssh/id_ed25519"))));
        m_client.setUseDefaultKeys(true);
        const FtpStatus st = open();
        EXPECT_TRUE(st.ok()) << st.reply.toStdString();
        m_client.setUseDefaultKeys(false);
    }

    // An agent of our own holding the key.
    const QString socket = m_temp.filePath(QStringLiteral("agent.sock"));
    QProcess agent;
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    ASSERT_TRUE(agent.waitForStarted(10000));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
    bool added = false;
    for (int attempt = 0; attempt < 100 && !added; ++attempt) {
        // The socket appears once the agent listens.
        QProcess add;
        add.setProcessEnvironment(env);
        add.start(QStringLiteral("ssh-add"), {s_server->privateKeyFile()});
        added = add.waitForFinished(10000) && add.exitCode() == 0;
        if (!added)
            agent.waitForFinished(50);
    }
    ASSERT_TRUE(added);
    const QByteArray saved = qgetenv("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
    m_client.setUseAgent(true);
    const FtpStatus st = open();
    if (saved.isNull())
        qunsetenv("SSH_AUTH_SOCK");
    else
        qputenv("SSH_AUTH_SOCK", saved);
    agent.terminate();
    agent.waitForFinished(10000);
    EXPECT_TRUE(st.ok()) << st.reply.toStdString();
}

TEST_F(SftpClientTest, AProtectedKeyFileAsksItsPassphraseOnce)
{
    QString why;
    ASSERT_TRUE(SshKnownHosts::trust(m_knownHosts, s_server->host(), s_server->port(), hostKeyBlob(*s_server),
                                     &why));
    const QString key = m_temp.filePath(QStringLiteral("protected"));
    ASSERT_TRUE(QFile::copy(s_server->privateKeyFile(), key));
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"),
                                               QString(), QStringLiteral("-N"), QStringLiteral("open sesame"),
                                               QStringLiteral("-f"), key});
    ASSERT_TRUE(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
    m_client.setPrivateKeyFile(key);
    QStringList asked;
    m_client.setPassphraseQuery([&](const QString& file, QString& passphrase) {
        asked << file;
        passphrase = QStringLiteral("open sesame");
        return true;
    });
    FtpStatus st = open();
    EXPECT_TRUE(st.ok()) << st.reply.toStdString();
    EXPECT_EQ(asked, QStringList{key});
    EXPECT_FALSE(m_client.trace().join(QLatin1Char('\n')).contains(QLatin1String("sesame")));

    m_client.setPassphraseQuery([](const QString&, QString&) { return false; });
    st = open();
    EXPECT_EQ(st.code, FtpCode::Cancelled);
    EXPECT_FALSE(m_client.hasConnection());
}

TEST_F(SftpClientTest, TransfersAreByteExactBothWaysAndResume)
{
    openIn(QStringLiteral("transfers"));
    const QByteArray data = randomBytes(5 * 1024 * 1024 + 77, 7);
    FtpStatus st = upload(m_client, data, QStringLiteral("big.bin"), 0);
    ASSERT_TRUE(st.ok()) << st.reply.toStdString();
    EXPECT_EQ(readLocal(s_server->rootPath() + QStringLiteral("/transfers/big.bin")), data);
    qint64 size = -1;
    bool offered = false;
    ASSERT_TRUE(m_client.exactSize(QStringLiteral("big.bin"), size, offered).ok());
    EXPECT_TRUE(offered);
    EXPECT_EQ(size, data.size());

    QList<qint64> chunks;
    st = download(m_client, QStringLiteral("big.bin"), local(QStringLiteral("down.bin")), 0, &chunks);
    ASSERT_TRUE(st.ok()) << st.reply.toStdString();
    EXPECT_EQ(readLocal(local(QStringLiteral("down.bin"))), data);
    EXPECT_GT(chunks.size(), 1);

    // Resume a download from the local file's length.
    QFile part(local(QStringLiteral("part.bin")));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(data.left(1234567));
    part.close();
    ASSERT_TRUE(download(m_client, QStringLiteral("big.bin"), part.fileName(), 1234567).ok());
    EXPECT_EQ(readLocal(part.fileName()), data);

    // Resume an upload from the remote file's length.
    s_server->createFile(QStringLiteral("transfers/up.bin"), data.left(999999));
    ASSERT_TRUE(upload(m_client, data, QStringLiteral("up.bin"), 999999).ok());
    EXPECT_EQ(readLocal(s_server->rootPath() + QStringLiteral("/transfers/up.bin")), data);

    // A new upload over a longer file leaves exactly the new bytes; an empty one empties it.
    ASSERT_TRUE(upload(m_client, "short", QStringLiteral("up.bin"), 0).ok());
    EXPECT_EQ(readLocal(s_server->rootPath() + QStringLiteral("/transfers/up.bin")), QByteArray("short"));
    ASSERT_TRUE(upload(m_client, QByteArray(), QStringLiteral("up.bin"), 0).ok());
    EXPECT_EQ(readLocal(s_server->rootPath() + QStringLiteral("/transfers/up.bin")), QByteArray());
}

TEST_F(SftpClientTest, UploadThatCannotStartLeavesTheRemoteFileWhole)
{
    openIn(QStringLiteral("keep"));
    s_server->createFile(QStringLiteral("keep/old.txt"), "precious");
    ASSERT_TRUE(m_client.openUpload(QStringLiteral("old.txt"), RemoteClient::TransferType::Binary, 0).ok());
    m_client.abortTransfer();
    EXPECT_EQ(readLocal(s_server->rootPath() + QStringLiteral("/keep/old.txt")), QByteArray("precious"));
    EXPECT_FALSE(m_client.transferOpen());
}

TEST_F(SftpClientTest, ListingsFoldersAndNamesAsBytes)
{
    openIn(QStringLiteral("listing"));
    const QString root = s_server->rootPath() + QStringLiteral("/listing");
    s_server->createFile(QStringLiteral("listing/a.txt"), "12345");
    QDir().mkpath(root + QStringLiteral("/sub"));
    ASSERT_EQ(::symlink("sub", QFile::encodeName(root + QStringLiteral("/linkdir")).constData()), 0);
    ::chmod(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), 0640);
    // A Latin-1 name that is not valid UTF-8.
    const QByteArray odd = QByteArray("caf\xe9.txt");
    {
        // Made by bytes: a QString cannot carry this name.
        const int fd = ::open((QFile::encodeName(root) + "/" + odd).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "latin", 5), 5);
        ::close(fd);
    }
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(m_client.list(QStringLiteral("*.*"), entries).ok());
    ASSERT_EQ(entries.size(), 4u);
    auto find = [&](const QByteArray& raw) {
        for (const FtpEntry& e : entries)
            if (e.rawName == raw)
                return e;
        ADD_FAILURE() << raw.constData();
        return FtpEntry();
    };
    const FtpEntry a = find("a.txt");
    EXPECT_EQ(a.size, 5);
    EXPECT_FALSE(a.isDirectory);
    EXPECT_EQ(a.permissions & 0777, 0640u);
    EXPECT_EQ(a.modified.toSecsSinceEpoch(), QFileInfo(root + QStringLiteral("/a.txt")).lastModified().toSecsSinceEpoch());
    EXPECT_TRUE(find("sub").isDirectory);
    const FtpEntry link = find("linkdir");
    EXPECT_TRUE(link.isLink);
    EXPECT_TRUE(link.isDirectory);
    const FtpEntry latin = find(odd);

    // The odd name goes back as the bytes it came as.
    ASSERT_TRUE(download(m_client, latin.name, local(QStringLiteral("latin")), 0).ok());
    EXPECT_EQ(readLocal(local(QStringLiteral("latin"))), QByteArray("latin"));
    ASSERT_TRUE(m_client.rename(latin.name, QStringLiteral("renamed.txt")).ok());
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/renamed.txt")));

    entries.clear();
    ASSERT_TRUE(m_client.list(QStringLiteral("*.txt"), entries).ok());
    EXPECT_EQ(entries.size(), 2u);

    // Folders: make, enter (also through the link), leave, remove; files: delete.
    ASSERT_TRUE(m_client.makeDirectory(QStringLiteral("new")).ok());
    ASSERT_TRUE(m_client.changeDirectory(QStringLiteral("new")).ok());
    QString here;
    ASSERT_TRUE(m_client.currentDirectory(here).ok());
    EXPECT_TRUE(here.endsWith(QLatin1String("/listing/new")));
    ASSERT_TRUE(m_client.changeDirectory(QStringLiteral("..")).ok());
    ASSERT_TRUE(m_client.changeDirectory(QStringLiteral("linkdir")).ok());
    ASSERT_TRUE(m_client.changeDirectory(QStringLiteral("..")).ok());
    ASSERT_TRUE(m_client.removeDirectory(QStringLiteral("new")).ok());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/new")));
    ASSERT_TRUE(m_client.deleteFile(QStringLiteral("a.txt")).ok());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/a.txt")));
    EXPECT_FALSE(m_client.changeDirectory(QStringLiteral("renamed.txt")).ok());
}

TEST_F(SftpClientTest, PermissionsAreSetWithSetstatAndAMissingNameSaysWhich)
{
    openIn(QStringLiteral("modes"));
    const QString file = s_server->createFile(QStringLiteral("modes/run.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(file).constData(), 0600);
    bool offered = false;
    ASSERT_TRUE(m_client.setPermissions(QStringLiteral("run.sh"), 0750, offered).ok());
    EXPECT_TRUE(offered);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    FtpEntry entry;
    ASSERT_TRUE(m_client.findFile(QStringLiteral("run.sh"), entry).ok());
    EXPECT_EQ(entry.permissions & 07777, 0750u);

    const FtpStatus missing = m_client.setPermissions(QStringLiteral("gone.sh"), 0644, offered);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.reply.contains(QLatin1String("gone.sh"))) << missing.reply.toStdString();
}

TEST_F(SftpClientTest, AHundredThousandEntryFolderIsListedWhole)
{
    openIn(QStringLiteral("many"));
    const QByteArray folder = QFile::encodeName(s_server->rootPath() + QStringLiteral("/many/"));
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; ++i) {
        const int fd = ::open((folder + "f" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        if (i % 1000 == 0) {
            ASSERT_EQ(::write(fd, "x", 1), 1);
        }
        ::close(fd);
    }
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(m_client.list(QString(), entries).ok());
    ASSERT_EQ(entries.size(), size_t(kCount));
    QSet<QString> names;
    qint64 total = 0;
    for (const FtpEntry& e : entries) {
        names.insert(e.name);
        total += e.size;
    }
    EXPECT_EQ(names.size(), kCount);
    EXPECT_TRUE(names.contains(QStringLiteral("f99999")));
    EXPECT_EQ(total, kCount / 1000);
}

TEST_F(SftpClientTest, FailuresNameThePath)
{
    openIn(QStringLiteral("errors"));
    QString here;
    ASSERT_TRUE(m_client.currentDirectory(here).ok());
    FtpStatus st = m_client.deleteFile(QStringLiteral("missing.txt"));
    EXPECT_EQ(st.code, FtpCode::ExtendedError);
    EXPECT_EQ(st.reply, QStringLiteral("No such file or folder: %1/missing.txt\r\n").arg(here));
    st = m_client.openDownload(QStringLiteral("missing.txt"), RemoteClient::TransferType::Binary, 0);
    EXPECT_TRUE(st.reply.startsWith(QLatin1String("No such file or folder: "))) << st.reply.toStdString();
    EXPECT_FALSE(m_client.transferOpen());
    FtpEntry entry;
    EXPECT_EQ(m_client.findFile(QStringLiteral("missing.txt"), entry).code, FtpCode::NoMoreFiles);
    qint64 size = 0;
    bool offered = false;
    EXPECT_EQ(m_client.exactSize(QStringLiteral("missing.txt"), size, offered).code, FtpCode::NoMoreFiles);
    EXPECT_EQ(SshSftpClient::statusText(3, QStringLiteral("/srv/a.txt")), QStringLiteral("Permission denied: /srv/a.txt"));
}

TEST_F(SftpClientTest, AStalledServerTimesOutWhileTheWindowRunsAndCloseEndsAWait)
{
    openIn(QStringLiteral("stall"));
    s_server->createFile(QStringLiteral("stall/f.bin"), randomBytes(16 << 20, 3));
    std::vector<char> buffer(1 << 20);
    FtpStatus st;
    for (const bool viaClose : {false, true}) {
        if (!m_client.hasConnection())
            openIn(QStringLiteral("stall"));
        ASSERT_TRUE(m_client.openDownload(QStringLiteral("f.bin"), RemoteClient::TransferType::Binary, 0).ok());
        ASSERT_GT(m_client.readData(buffer.data(), qint64(buffer.size()), st), 0);
        s_server->pauseSessions(true);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            if (viaClose)
                m_client.close();
        });
        ticker.start(10);
        m_client.setIdleTimeoutMs(viaClose ? 60000 : 300);
        qint64 n = 1;
        while (n > 0)
            n = m_client.readData(buffer.data(), qint64(buffer.size()), st);
        ticker.stop();
        s_server->pauseSessions(false);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(st.code, viaClose ? FtpCode::Cancelled : FtpCode::TimedOut);
        EXPECT_GT(ticks, 0);   // events ran while it waited
        m_client.abortTransfer();
        m_client.close();
        EXPECT_FALSE(m_client.transferOpen());
        EXPECT_FALSE(m_client.hasConnection());
    }
}

TEST_F(SftpClientTest, AServerThatDropsTheConnectionIsSeen)
{
    openIn(QStringLiteral("drop"));
    ASSERT_TRUE(m_client.hasConnection());
    s_server->stop();
    QString why;
    const bool restarted = s_server->start(&why);
    // The old connection's processes are gone with the old server.
    QElapsedTimer clock;
    clock.start();
    while (!m_client.closedByServer() && clock.elapsed() < 20000)
        velquin::test::waitForEvents(10);
    EXPECT_TRUE(m_client.closedByServer());
    EXPECT_FALSE(m_client.hasConnection());
    std::vector<FtpEntry> entries;
    EXPECT_FALSE(m_client.list(QString(), entries).ok());
    ASSERT_TRUE(restarted) << why.toStdString();
}
