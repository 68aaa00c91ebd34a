/*
 * Tests an SFTP client that drives an ssh program as a child process, along with the helpers that
 * build its options, known_hosts entries and prompts. A base fixture prepares a client cut off
 * from the account's own ssh setup; one derived fixture points it at an sshd shared by the suite,
 * another swaps ssh for a scripted program whose faults are chosen through environment variables.
 * Transfers run through two helpers that follow the client's open, read or write, finish order.
 * Host-key questions arrive in a callback that records them and returns the answer set by the
 * test, so that answer must be set before connecting.
 */
#include "platform/sftp/SshAskpass.h"
#include "platform/sftp/SshKnownHosts.h"
#include "platform/sftp/SshSftpClient.h"
#include "platform/sftp/SshTransport.h"
#include "support/SshServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace velquin;
using velquin::test::SshServerProcess;

namespace {

// The same seed gives the same bytes on each run, so a failed comparison can be repeated. Only the
// low 8 bits of each generated number are kept, and a length of 0 gives an empty array.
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
    // A file that cannot be opened yields a marker, not an empty array. The round trip with 0
    // bytes depends on this: a missing file would otherwise compare equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Reads the remote file from the given offset to its end, so what it collects starts at that
// offset and not at byte 0. The result is the first failing status, or that of finishTransfer when
// all reads succeed. After a failed read the bytes received so far stay in the output and
// finishTransfer is not called.
FtpStatus download(RemoteClient& c, const QString& remote, QByteArray& into, qint64 offset = 0)
{
    into.clear();
    FtpStatus st = c.openDownload(remote, RemoteClient::TransferType::Binary, offset);
    if (!st.ok())
        return st;
    std::vector<char> buffer(100000);
    for (;;) {
        // The count carries three meanings: negative is a failure described in st, 0 is the end of
        // the file, and a positive number may be smaller than the buffer, so only that many bytes
        // are appended.
        const qint64 n = c.readData(buffer.data(), qint64(buffer.size()), st);
        if (n < 0)
            return st;
        if (n == 0)
            break;
        into.append(buffer.data(), n);
    }
    return c.finishTransfer();
}

// Writes in pieces of at most 300000 bytes: 3145745 bytes take ten full pieces and one of 145745.
// Empty data skips the loop, and opening and finishing alone must then create the empty file. A
// failed write returns at once, without finishTransfer.
FtpStatus upload(RemoteClient& c, const QByteArray& data, const QString& remote)
{
    FtpStatus st = c.openUpload(remote, RemoteClient::TransferType::Binary, 0);
    if (!st.ok())
        return st;
    for (qint64 at = 0; at < data.size(); at += 300000) {
        st = c.writeData(data.constData() + at, std::min<qint64>(300000, data.size() - at));
        if (!st.ok())
            return st;
    }
    return c.finishTransfer();
}

// Joins the client's description and the server's reply, so a failed assertion prints both.
std::string text(const FtpStatus& st) { return (st.description + QLatin1Char(' ') + st.reply).toStdString(); }

// Every test's ssh reads an empty ssh_config: the account running the tests keeps its own out.
class SshClientBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_config = m_temp.filePath(QStringLiteral("ssh_config"));
        // The temporary QFile creates the file and closes it again at the end of the statement,
        // leaving an empty configuration that ssh can read.
        QFile(m_config).open(QIODevice::WriteOnly);
        m_client.setSshConfigFile(m_config);
        // With agent and default keys off, a login can rest only on the key or password that a
        // test hands over. Otherwise a key in the account running the tests could make a login
        // succeed that should fail.
        m_client.setUseAgent(false);
        m_client.setUseDefaultKeys(false);
        m_client.setIdleTimeoutMs(20000);
    }
    // Declared before the client, so it is destroyed after it: the files the client was pointed at
    // outlast the client.
    QTemporaryDir m_temp;
    QString m_config;
    SshSftpClient m_client;
};

// ---- against a real sshd ----

class SshSftpRealTest : public SshClientBase {
protected:
    // Runs once before the suite's first test. A null server with an empty failure text leaves the
    // tests to be skipped in SetUp, while a non-empty text is recorded as a failure of the suite.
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
    // The skip comes first because everything below it dereferences the server. Each test gets
    // fresh known_hosts paths in its own temporary folder, so no key trusted in one test is known
    // in the next; the server's files, by contrast, are shared by the whole suite.
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "no sshd";
        SshClientBase::SetUp();
        m_own = m_temp.filePath(QStringLiteral("known_hosts"));
        m_session = m_temp.filePath(QStringLiteral("session_known_hosts"));
        m_client.setKnownHostsFiles(m_own, {});
        m_client.setSessionKnownHostsFile(m_session);
        m_client.setPrivateKeyFile(s_server->privateKeyFile());
        // The lambda reads m_answer when the question arrives, not when it is installed. Tests can
        // therefore choose or change their answer after SetUp, as long as they do so before
        // opening.
        m_client.setHostKeyQuery([this](const SshHostKeyInfo& info) {
            m_asked.append(info);
            return m_answer;
        });
    }
    // Passes an empty password, so the login has to come from a key.
    FtpStatus open(SshSftpClient& c)
    {
        return c.open(s_server->host(), s_server->port(), s_server->user(), QString(), true);
    }
    // A public key file holds the type, the base64 key and a comment, separated by spaces, so
    // field 1 is the key. It is returned decoded, as fingerprint() takes it; tests that look for
    // it in a known_hosts file encode it again.
    QByteArray hostKey() const
    {
        return QByteArray::fromBase64(readLocal(s_server->hostPublicKeyFile()).split(' ').value(1));
    }

    static inline SshServerProcess* s_server = nullptr;
    QString m_own;
    QString m_session;
    QList<SshHostKeyInfo> m_asked;
    // Cancel is the default, so a test that expects an unknown key to be accepted must say so.
    SshHostKeyAnswer m_answer = SshHostKeyAnswer::Cancel;
};

TEST_F(SshSftpRealTest, CommandLineHoldsNoSecretAndNoShellOrForwarding)
{
    // This secret and the password below end in the same words, so one search of the joined
    // arguments finds either of them.
    m_client.setPrivateKeyFile(s_server->privateKeyFile(), QStringLiteral("passphrase-never-on-a-command-line"));
    m_answer = SshHostKeyAnswer::ConnectOnce;
    const FtpStatus st = m_client.open(s_server->host(), s_server->port(), s_server->user(),
                                       QStringLiteral("password-never-on-a-command-line"), true);
    ASSERT_TRUE(st.ok()) << text(st);
    const QString args = m_client.lastArguments().join(QLatin1Char(' '));
    EXPECT_FALSE(args.contains(QLatin1String("never-on-a-command-line")));
    for (const char* wanted : {"-s", "-oClearAllForwardings=yes", "-oForwardX11=no", "-oForwardAgent=no",
                               "-oStrictHostKeyChecking=ask", "-oUpdateHostKeys=no"})
        EXPECT_TRUE(m_client.lastArguments().contains(QLatin1String(wanted))) << wanted;
    // "--" ends the options, so ssh reads what follows as the host even if it began with a dash.
    // "-s" above makes the last word, sftp, a subsystem name and not a command for a shell.
    EXPECT_TRUE(args.endsWith(QLatin1String("-- 127.0.0.1 sftp"))) << args.toStdString();
    // The session's file comes first: ssh writes an accepted key to the first.
    EXPECT_TRUE(args.contains(QStringLiteral("-oUserKnownHostsFile=\"%1\" \"%2\"").arg(m_session, m_own)));
}

// A Host alias goes to ssh as typed, so its configuration applies: the host
// name, port and user come from there (no -p or -l of ours).
TEST_F(SshSftpRealTest, AHostAliasIsPassedAsTypedAndItsConfigurationApplies)
{
    QFile config(m_config);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("Host myserver\n  HostName %1\n  Port %2\n  User %3\n")
                     .arg(s_server->host())
                     .arg(s_server->port())
                     .arg(s_server->user())
                     .toUtf8());
    config.close();
    m_answer = SshHostKeyAnswer::ConnectOnce;
    // No port, or ssh's default (what a site or quick connect fills in): the configuration's.
    for (const quint16 port : {quint16(0), quint16(22)}) {
        // Both rounds share one session file. The first round, with port 0, asks once and stores
        // the key; the second, with port 22, finds it there and must ask nothing, hence the
        // expected counts 1 and 0. Clearing the list makes each count belong to its own round.
        m_asked.clear();
        const FtpStatus st = m_client.open(QStringLiteral("myserver"), port, QString(), QString(), true);
        ASSERT_TRUE(st.ok()) << port << text(st);
        const QStringList args = m_client.lastArguments();
        EXPECT_TRUE(args.join(QLatin1Char(' ')).endsWith(QLatin1String("-- myserver sftp")));
        EXPECT_FALSE(args.contains(QLatin1String("-p")));
        EXPECT_FALSE(args.contains(QLatin1String("-l")));
        // The key is asked about, and kept for the session, under the name ssh checks it by.
        ASSERT_EQ(m_asked.size(), port == 0 ? 1 : 0);
        if (!m_asked.isEmpty()) {
            EXPECT_EQ(m_asked[0].host, s_server->host());
            EXPECT_EQ(m_asked[0].port, s_server->port());
        }
        // The port reported is the one ssh took from the configuration, not the 0 or 22 handed to
        // open().
        EXPECT_EQ(m_client.serverPort(), s_server->port());
        QString dir;
        EXPECT_TRUE(m_client.currentDirectory(dir).ok());
        m_client.close();
    }
}

// ProxyJump is ssh's own: an alias behind a second local sshd is reached, and
// the host-key questions of both hosts come to our dialog, the jump host's first.
TEST_F(SshSftpRealTest, AnAliasBehindAJumpHostAsksAboutBothHostKeys)
{
    SshServerProcess jump;
    QString why;
    ASSERT_TRUE(jump.start(&why)) << why.toStdString();
    QFile config(m_config);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // A configuration that would let the jump host's key through unasked, into a file of its own.
    const QString elsewhere = m_temp.filePath(QStringLiteral("elsewhere_known_hosts"));
    // The first arg() fills both places of %1, so the two hosts share an address and differ by
    // port alone. The last call fills %4 and %5 in one pass, so a percent sign in the key's path
    // cannot be taken for the next placeholder.
    config.write(QStringLiteral("Host inner\n  HostName %1\n  Port %2\n  ProxyJump bastion\n"
                                "Host bastion\n  HostName %1\n  Port %3\n  IdentityFile \"%4\"\n"
                                "  IdentitiesOnly yes\n  IdentityAgent none\n  StrictHostKeyChecking no\n"
                                "  UserKnownHostsFile \"%5\"\n")
                     .arg(s_server->host())
                     .arg(s_server->port())
                     .arg(jump.port())
                     .arg(jump.privateKeyFile(), elsewhere)
                     .toUtf8());
    config.close();
    // Each host as answered: the jump host for this session only, the server always.
    m_client.setHostKeyQuery([&](const SshHostKeyInfo& info) {
        m_asked.append(info);
        // Both hosts have the same address, so only the port tells which of them the question is
        // about.
        return info.port == jump.port() ? SshHostKeyAnswer::ConnectOnce : SshHostKeyAnswer::AlwaysTrust;
    });
    const FtpStatus st = m_client.open(QStringLiteral("inner"), 0, s_server->user(), QString(), true);
    ASSERT_TRUE(st.ok()) << text(st) << m_client.trace().join(QLatin1Char('\n')).toStdString();
    const auto keyOf = [](const SshServerProcess& server) {
        return SshKnownHosts::fingerprint(
            QByteArray::fromBase64(readLocal(server.hostPublicKeyFile()).split(' ').value(1)));
    };
    ASSERT_EQ(m_asked.size(), 2);
    EXPECT_EQ(m_asked[0].port, jump.port());
    EXPECT_EQ(m_asked[0].fingerprint, keyOf(jump));
    EXPECT_EQ(m_asked[1].port, s_server->port());
    EXPECT_EQ(m_asked[1].fingerprint, keyOf(*s_server));
    // Shows that the connection really went through the jump host; a direct connection to the
    // server would leave this at 0.
    EXPECT_EQ(jump.acceptedLogins(), 1);
    // Our rules held for the jump host too: asked, and kept as answered.
    const auto blobOf = [](const SshServerProcess& server) {
        return readLocal(server.hostPublicKeyFile()).split(' ').value(1);
    };
    // Each answer decides the file: ConnectOnce puts the jump host's key in the session file,
    // AlwaysTrust puts the server's key in the lasting one. The path named in the bastion block
    // must not even exist, which shows that its StrictHostKeyChecking and UserKnownHostsFile lines
    // were overruled.
    EXPECT_TRUE(readLocal(m_session).contains(blobOf(jump)));
    EXPECT_TRUE(readLocal(m_own).contains(blobOf(*s_server)));
    EXPECT_FALSE(readLocal(m_own).contains(blobOf(jump)));
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    s_server->createFile(QStringLiteral("behind.txt"), "behind the jump host");
    QByteArray got;
    const FtpStatus down = download(m_client, QStringLiteral("behind.txt"), got);
    EXPECT_TRUE(down.ok()) << text(down);
    EXPECT_EQ(got, QByteArray("behind the jump host"));
}

TEST_F(SshSftpRealTest, ConnectOnceTrustsTheKeyForTheSessionOnly)
{
    m_answer = SshHostKeyAnswer::ConnectOnce;
    FtpStatus st = open(m_client);
    ASSERT_TRUE(st.ok()) << text(st);
    ASSERT_EQ(m_asked.size(), 1);
    EXPECT_EQ(m_asked[0].keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(m_asked[0].fingerprint, SshKnownHosts::fingerprint(hostKey()));
    // An empty file is accepted here as well as none, since only an entry in it would make the
    // trust outlive the session.
    EXPECT_FALSE(QFileInfo::exists(m_own) && QFileInfo(m_own).size() > 0);
    EXPECT_TRUE(readLocal(m_session).contains(hostKey().toBase64()));

    // Another connection of the same session takes it without asking.
    SshSftpClient second;
    second.setSshConfigFile(m_config);
    second.setUseAgent(false);
    second.setUseDefaultKeys(false);
    second.setPrivateKeyFile(s_server->privateKeyFile());
    second.setKnownHostsFiles(m_own, {});
    second.setSessionKnownHostsFile(m_session);
    // Cancel makes the check double: a question would both raise the count of m_asked and make
    // this open fail.
    second.setHostKeyQuery([this](const SshHostKeyInfo& i) {
        m_asked.append(i);
        return SshHostKeyAnswer::Cancel;
    });
    st = open(second);
    EXPECT_TRUE(st.ok()) << text(st);
    EXPECT_EQ(m_asked.size(), 1);
}

TEST_F(SshSftpRealTest, AlwaysTrustKeepsTheKeyInOurFilePrivately)
{
    m_answer = SshHostKeyAnswer::AlwaysTrust;
    FtpStatus st = open(m_client);
    ASSERT_TRUE(st.ok()) << text(st);
    EXPECT_TRUE(readLocal(m_own).contains(hostKey().toBase64()));
    EXPECT_EQ(QFileInfo(m_own).permissions() & 0x0077, 0);   // nobody else may read or change it
    m_client.close();
    // The session file could also hold the key. With it removed, the record cleared and the answer
    // set to Cancel, the second open can succeed only through the entry in the lasting file.
    QFile::remove(m_session);
    m_asked.clear();
    m_answer = SshHostKeyAnswer::Cancel;
    st = open(m_client);
    EXPECT_TRUE(st.ok()) << text(st);
    EXPECT_TRUE(m_asked.isEmpty());
}

TEST_F(SshSftpRealTest, CancelledKeySendsNothingAndSaysCancelled)
{
    m_answer = SshHostKeyAnswer::Cancel;
    const FtpStatus st = open(m_client);
    EXPECT_EQ(st.code, FtpCode::Cancelled) << text(st);
    EXPECT_EQ(m_asked.size(), 1);
    EXPECT_FALSE(m_client.hasConnection());
}

TEST_F(SshSftpRealTest, ChangedKeyIsRefusedNamingTheFileToMend)
{
    // Another key for this server in our file, as if the server's key had changed.
    QTemporaryDir keys;
    const QString other = keys.filePath(QStringLiteral("other"));
    // Makes a key pair with no passphrase, so nothing prompts. Only its public half is used, as a
    // valid key of the same type that is not the server's.
    ASSERT_EQ(::system(QStringLiteral("ssh-keygen -q -t ed25519 -N '' -f '%1'").arg(other).toLocal8Bit()), 0);
    const QByteArray blob = QByteArray::fromBase64(readLocal(other + QStringLiteral(".pub")).split(' ').value(1));
    QString why;
    ASSERT_TRUE(SshKnownHosts::trust(m_own, s_server->host(), s_server->port(), blob, &why));
    // An answer that would accept the key is set on purpose. If the changed key were put to the
    // user, the open would succeed, so its failure together with an empty m_asked shows that the
    // question was never raised.
    m_answer = SshHostKeyAnswer::ConnectOnce;
    const FtpStatus st = open(m_client);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_TRUE(m_client.lastResponse().contains(QLatin1String("has changed"))) << m_client.lastResponse().toStdString();
    EXPECT_TRUE(m_client.lastResponse().contains(m_own)) << m_client.lastResponse().toStdString();
}

TEST_F(SshSftpRealTest, FilesAndFoldersRoundTrip)
{
    m_answer = SshHostKeyAnswer::ConnectOnce;
    ASSERT_TRUE(open(m_client).ok());
    // Made directly on disk under the server's root, then entered through the client. The remote
    // names that follow are relative to this folder, while the local checks spell out the full
    // path.
    ASSERT_TRUE(QDir().mkpath(s_server->rootPath() + QStringLiteral("/trip")));
    ASSERT_TRUE(m_client.changeDirectory(QStringLiteral("trip")).ok());
    // Sizes around the request size and the pipeline's depth.
    for (const qint64 size : {qint64(0), qint64(1), qint64(32 * 1024), qint64(3 * 1024 * 1024 + 17)}) {
        SCOPED_TRACE(size);
        // The size is also the seed, so each round's content differs. The largest, 3145745 bytes,
        // is 96 blocks of 32 KiB plus 17 bytes, so it ends in a short block.
        const QByteArray data = randomBytes(size, quint32(size));
        FtpStatus st = upload(m_client, data, QStringLiteral("f.bin"));
        ASSERT_TRUE(st.ok()) << text(st);
        EXPECT_EQ(readLocal(s_server->rootPath() + QStringLiteral("/trip/f.bin")), data);
        QByteArray back;
        st = download(m_client, QStringLiteral("f.bin"), back);
        ASSERT_TRUE(st.ok()) << text(st);
        EXPECT_EQ(back, data);
        // Starts at a value no file can have, so a size left unset fails the check in the 0-byte
        // round too.
        qint64 remoteSize = -1;
        bool offered = false;
        ASSERT_TRUE(m_client.exactSize(QStringLiteral("f.bin"), remoteSize, offered).ok());
        EXPECT_TRUE(offered);
        EXPECT_EQ(remoteSize, size);
    }
    // A resumed download from the middle.
    QByteArray tail;
    // The file left by the last round has 3145745 bytes, so starting at 1000 must give the last
    // 3144745 of them.
    ASSERT_TRUE(download(m_client, QStringLiteral("f.bin"), tail, 1000).ok());
    EXPECT_EQ(tail, readLocal(s_server->rootPath() + QStringLiteral("/trip/f.bin")).mid(1000));

    ASSERT_TRUE(m_client.makeDirectory(QStringLiteral("sub")).ok());
    ASSERT_TRUE(m_client.rename(QStringLiteral("f.bin"), QStringLiteral("sub/g.bin")).ok());
    bool offered = false;
    ASSERT_TRUE(m_client.setPermissions(QStringLiteral("sub/g.bin"), 0600, offered).ok());
    // In Qt's permission bits the mask 0x0077 covers group and others, so 0 means that only the
    // owner has rights, as mode 0600 asks.
    EXPECT_EQ(QFileInfo(s_server->rootPath() + QStringLiteral("/trip/sub/g.bin")).permissions() & 0x0077, 0);
    std::vector<FtpEntry> entries;
    // An empty path lists the current folder. One entry is expected: f.bin has been moved into
    // sub, and "." and ".." must not be reported.
    ASSERT_TRUE(m_client.list(QString(), entries).ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("sub"));
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_FALSE(m_client.removeDirectory(QStringLiteral("sub")).ok());   // not empty
    ASSERT_TRUE(m_client.deleteFile(QStringLiteral("sub/g.bin")).ok());
    ASSERT_TRUE(m_client.removeDirectory(QStringLiteral("sub")).ok());
    FtpEntry gone;
    // A name that does not exist is reported as NoMoreFiles, which callers can tell apart from a
    // broken connection.
    EXPECT_EQ(m_client.findFile(QStringLiteral("sub"), gone).code, FtpCode::NoMoreFiles);
    QString missing;
    const FtpStatus st = m_client.changeDirectory(QStringLiteral("no-such-folder"));
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(m_client.lastResponse().startsWith(QLatin1String("No such file or folder")))
        << m_client.lastResponse().toStdString();
    // A refusal by the server, unlike a timeout or a damaged reply, leaves the session usable.
    EXPECT_TRUE(m_client.hasConnection());
}

TEST_F(SshSftpRealTest, LinkToAFolderIsListedAsALinkForATreeWalk)
{
    m_answer = SshHostKeyAnswer::ConnectOnce;
    ASSERT_TRUE(open(m_client).ok());
    const QString tree = s_server->rootPath() + QStringLiteral("/tree");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/real")));
    // The link points to the folder that holds it, so a tree walk that followed it would never
    // reach an end.
    ASSERT_EQ(::symlink(".", QFile::encodeName(tree + QStringLiteral("/self")).constData()), 0);
    ASSERT_TRUE(m_client.changeDirectory(QStringLiteral("tree")).ok());
    for (const bool asLinks : {false, true}) {
        SCOPED_TRACE(asLinks);
        m_client.setListLinksAsLinks(asLinks);
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(m_client.list(QString(), entries).ok());
        ASSERT_EQ(entries.size(), 2u);
        // The server's order of entries is not fixed, so the link is picked by name from the two.
        const FtpEntry& link = entries[0].name == QLatin1String("self") ? entries[0] : entries[1];
        EXPECT_TRUE(link.isLink);
        // Browsing enters a link to a folder; a tree walk leaves it.
        EXPECT_EQ(link.isDirectory, !asLinks);
    }
}

TEST_F(SshSftpRealTest, StalledServerEndsTheConnectionNotTheNextRequest)
{
    m_answer = SshHostKeyAnswer::ConnectOnce;
    ASSERT_TRUE(open(m_client).ok());
    s_server->createFile(QStringLiteral("a.txt"), "AAAA");
    // Shortened only after the login, which may take longer than half a second.
    m_client.setIdleTimeoutMs(500);
    s_server->pauseSessions(true);
    FtpEntry entry;
    const FtpStatus st = m_client.findFile(QStringLiteral("a.txt"), entry);
    // Resumed before anything is checked, because the server is shared: a session left paused
    // could hold up later tests.
    s_server->pauseSessions(false);
    EXPECT_EQ(st.code, FtpCode::TimedOut);
    EXPECT_FALSE(m_client.hasConnection());
    // The reply to the first lookup may still arrive once the server runs again. Ending the
    // connection keeps it from being taken as the answer to this second lookup, which must fail
    // without reaching the server.
    EXPECT_EQ(m_client.findFile(QStringLiteral("a.txt"), entry).code, FtpCode::NotConnected);
}

// OpenSSH's own policy applies: a server that offers only broken algorithms is refused, and the text says why.
TEST_F(SshClientBase, AServerWithOnlyWeakAlgorithmsIsRefusedSayingWhy)
{
    QString why;
    if (!SshServerProcess::available(&why))
        GTEST_SKIP() << why.toStdString();
    // A server of this test's own, because its configuration has to be set before it starts and
    // would make the shared one unusable for the other tests.
    SshServerProcess weak;
    weak.setExtraConfig("KexAlgorithms diffie-hellman-group1-sha1\nCiphers 3des-cbc\nMACs hmac-md5\n");
    ASSERT_TRUE(weak.start(&why)) << why.toStdString();
    m_client.setPrivateKeyFile(weak.privateKeyFile());
    m_client.setKnownHostsFiles(m_temp.filePath(QStringLiteral("known_hosts")), {});
    // Counts questions to show the order of events: the two sides agree on algorithms before the
    // server proves its host key, so a failed agreement leaves nothing to ask.
    int asked = 0;
    m_client.setHostKeyQuery([&](const SshHostKeyInfo&) {
        ++asked;
        return SshHostKeyAnswer::ConnectOnce;
    });
    const FtpStatus st = m_client.open(weak.host(), weak.port(), weak.user(), QString(), true);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(asked, 0);   // refused before any key is shown
    const QString said = m_client.lastResponse();
    EXPECT_TRUE(said.contains(QLatin1String("no longer safe"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("diffie-hellman-group1-sha1"))) << said.toStdString();
}

// ---- against a scripted server in ssh's place ----

class SshSftpScriptedTest : public SshClientBase {
protected:
    // The program that stands in for ssh gets its folder through the environment, which a child
    // process inherits when it starts. The variable must therefore be set before a test opens a
    // connection.
    void SetUp() override
    {
        SshClientBase::SetUp();
        m_root = m_temp.filePath(QStringLiteral("root"));
        ASSERT_TRUE(QDir().mkpath(m_root));
        m_client.setSshProgram(QStringLiteral(VELQUIN_FAKE_SSH));
        qputenv("FAKE_SFTP_ROOT", QFile::encodeName(m_root));
    }
    // The variables belong to the whole test process, so they are removed here and do not reach
    // programs started by later tests.
    void TearDown() override
    {
        qunsetenv("FAKE_SFTP_ROOT");
        qunsetenv("FAKE_SFTP_FAULT");
    }
    // Sets the fault before opening, since the child sees the environment as it was at its start.
    // A different fault needs a new connection.
    FtpStatus openWith(const QByteArray& fault)
    {
        qputenv("FAKE_SFTP_FAULT", fault);
        return m_client.open(QStringLiteral("scripted"), 22, QStringLiteral("tester"), QString(), true);
    }
    // The assertion needs a function that returns void, and its failure leaves only this helper,
    // not the test that called it.
    void put(const QString& name, const QByteArray& data)
    {
        QFile f(m_root + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QString m_root;
};

TEST_F(SshSftpScriptedTest, LateReplyAfterATimeoutNeverAnswersALaterRequest)
{
    // The two files differ in every byte, so a reply meant for the first request could not pass as
    // content of the second file.
    put(QStringLiteral("first.bin"), QByteArray(5000, 'A'));
    put(QStringLiteral("second.bin"), QByteArray(5000, 'B'));
    ASSERT_TRUE(openWith("late-open").ok());
    // Lowered only once the session is open, so the delayed reply to the file request is what runs
    // out of time, not the login.
    m_client.setIdleTimeoutMs(300);
    EXPECT_EQ(m_client.openDownload(QStringLiteral("first.bin"), RemoteClient::TransferType::Binary, 0).code,
              FtpCode::TimedOut);
    EXPECT_FALSE(m_client.hasConnection());
    QByteArray got;
    EXPECT_EQ(download(m_client, QStringLiteral("second.bin"), got).code, FtpCode::NotConnected);
    EXPECT_TRUE(got.isEmpty());
    // A new connection is in step from its first request.
    m_client.setIdleTimeoutMs(20000);
    ASSERT_TRUE(openWith("").ok());
    ASSERT_TRUE(download(m_client, QStringLiteral("second.bin"), got).ok());
    EXPECT_EQ(got, QByteArray(5000, 'B'));
}

TEST_F(SshSftpScriptedTest, FaultyRepliesEndTheConnection)
{
    put(QStringLiteral("f.bin"), randomBytes(200000, 3));
    struct Case {
        const char* fault;
        bool download;   // else a lookup
    };
    // Each fault is met by the kind of request that shows it: a reply with the wrong id by a
    // lookup, a malformed one by a download. Both must end in ConnectionClosed and not in an
    // ordinary refusal, because replies can no longer be matched to requests. The next round opens
    // the same client anew.
    for (const Case& c : {Case{"wrong-id", false}, Case{"malformed", true}}) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(openWith(c.fault).ok());
        FtpStatus st;
        if (c.download) {
            QByteArray got;
            st = download(m_client, QStringLiteral("f.bin"), got);
        } else {
            FtpEntry entry;
            st = m_client.findFile(QStringLiteral("f.bin"), entry);
        }
        EXPECT_EQ(st.code, FtpCode::ConnectionClosed) << text(st);
        EXPECT_FALSE(m_client.hasConnection());
        FtpEntry entry;
        EXPECT_EQ(m_client.findFile(QStringLiteral("f.bin"), entry).code, FtpCode::NotConnected);
    }
}

TEST_F(SshSftpScriptedTest, ShortAndReorderedReadsStillGiveTheFileInOrder)
{
    // Large enough to need at least seven reads through the 100000-byte buffer. Since the bytes
    // are random, a lost, repeated or swapped block shows up in the comparison.
    const QByteArray data = randomBytes(700000, 9);
    put(QStringLiteral("f.bin"), data);
    for (const char* fault : {"short-read", "reorder"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(openWith(fault).ok());
        QByteArray got;
        const FtpStatus st = download(m_client, QStringLiteral("f.bin"), got);
        ASSERT_TRUE(st.ok()) << text(st);
        EXPECT_EQ(got, data);
    }
}

// The -F file of a connection: our host-key rules first (ssh takes the first
// value), then what ssh would read otherwise; a name it cannot hold gives none.
TEST(SshTransportTest, HostKeyRulesComeFirstAndIncludeTheConfigurationSshWouldRead)
{
    SshTransport::Options o;
    // The session file must come out ahead of both entries of knownHosts, because ssh writes newly
    // accepted keys to the first file listed.
    o.sessionKnownHosts = QStringLiteral("/run/s");
    o.knownHosts = {QStringLiteral("/data/known_hosts"), QStringLiteral("/home/u/.ssh/known_hosts")};
    const QByteArray own = SshTransport::hostKeyRules(o);
    EXPECT_TRUE(own.startsWith("Host *\n  StrictHostKeyChecking ask\n  UpdateHostKeys no\n"
                               "  UserKnownHostsFile \"/run/s\" \"/data/known_hosts\" \"/home/u/.ssh/known_hosts\"\n"))
        << own.toStdString();
    EXPECT_TRUE(own.endsWith("Include \"/etc/ssh/ssh_config\"\n")) << own.toStdString();
    EXPECT_TRUE(own.contains("Host *\nInclude \"~/.ssh/config\"\n"));
    // A named configuration file takes the place of the system-wide one at the end of the text.
    o.configFile = QStringLiteral("/t/ssh_config");
    EXPECT_TRUE(SshTransport::hostKeyRules(o).endsWith("Host *\nInclude \"/t/ssh_config\"\n"));
    // The path is written between double quotes, so a quote inside it would end it early. The
    // whole text comes back empty, not just the Include line, so the caller can tell that no
    // usable rules exist.
    o.configFile = QStringLiteral("/t/a\"b");
    EXPECT_TRUE(SshTransport::hostKeyRules(o).isEmpty());
    // A line break would turn the rest of the path into a configuration line of its own, here a
    // new Host block.
    o.configFile = QStringLiteral("/t/a\nHost evil");
    EXPECT_TRUE(SshTransport::hostKeyRules(o).isEmpty());
}

// The session's first ssh listens for the others; they ride on it. ssh reads
// '%' in the path as a token of its own.
TEST(SshTransportTest, AMasterListensAndTheOthersRideOnIt)
{
    SshTransport::Options o;
    // Sharing needs both a path and a role. Neither default options nor a path alone gives any
    // arguments, so ssh then runs as a separate connection.
    EXPECT_TRUE(SshTransport::controlArguments(o).isEmpty());
    o.controlPath = QStringLiteral("/run/user/1000/velquin-1000/cm-abc");
    EXPECT_TRUE(SshTransport::controlArguments(o).isEmpty());
    o.control = SshTransport::Options::Control::Master;
    EXPECT_EQ(SshTransport::controlArguments(o),
              QStringList({QStringLiteral("-oControlPath=\"/run/user/1000/velquin-1000/cm-abc\""),
                           QStringLiteral("-oControlMaster=yes"), QStringLiteral("-oControlPersist=no")}));
    o.control = SshTransport::Options::Control::Client;
    // The percent sign is doubled, so "/run/a%b" is written as "/run/a%%b" and ssh reads it back
    // as the single character.
    o.controlPath = QStringLiteral("/run/a%b/cm-abc");
    EXPECT_EQ(SshTransport::controlArguments(o), QStringList({QStringLiteral("-oControlPath=\"/run/a%%b/cm-abc\""),
                                                              QStringLiteral("-oControlMaster=no")}));
}

// A socket path must fit a Unix socket's name with ssh's temporary suffix: a
// runtime folder too deep for that gives no master, and says why.
TEST(SshTransportTest, AControlPathIsShortAndPrivateOrNone)
{
    QString why;
    const QString path = SshTransport::newControlPath(&why);
    ASSERT_FALSE(path.isEmpty()) << why.toStdString();
    // A Unix socket address on Linux has 108 bytes for the path, with the closing zero among them,
    // which leaves 107. With 17 set aside for the suffix, the path itself may take at most 90. The
    // length is counted in encoded bytes, not in characters.
    EXPECT_LE(QFile::encodeName(path).size() + 17, 107);
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, 0);
    // Each call gives a new name, so two sessions do not meet at the same socket.
    EXPECT_NE(SshTransport::newControlPath(&why), path);

    QTemporaryDir deep;
    ASSERT_TRUE(deep.isValid());
    // The last folder name alone has 90 characters, so with the temporary folder in front no
    // socket name can fit within the limit.
    const QString runtime = deep.path() + QLatin1Char('/') + QString(90, QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // Leaves rights to the owner only, so the refusal can be put down to the length and not to a
    // folder open to others.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Kept because the variable is changed for the whole process; it is put back after the checks,
    // which do not leave the test early.
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    why.clear();
    EXPECT_TRUE(SshTransport::newControlPath(&why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("too long"))) << why.toStdString();
    qputenv("XDG_RUNTIME_DIR", before);
}

TEST(SshAskpassPromptTest, PromptsAreSortedByWhatTheUserIsAsked)
{
    using Kind = SshAskpassPrompt::Kind;
    const SshAskpassPrompt key = SshAskpassPrompt::classify(
        QStringLiteral("The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
                       "ED25519 key fingerprint is SHA256:abcDEF123+/xyz.\nThis key is not known by any other "
                       "names.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? "),
        QByteArray());
    EXPECT_EQ(key.kind, Kind::HostKey);
    EXPECT_EQ(key.keyType, QStringLiteral("ED25519"));
    EXPECT_EQ(key.fingerprint, QStringLiteral("SHA256:abcDEF123+/xyz"));
    EXPECT_EQ(key.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(key.port, 2222);
    const SshAskpassPrompt onDefaultPort = SshAskpassPrompt::classify(
        QStringLiteral("The authenticity of host 'bastion.example (192.0.2.7)' can't be established.\n"
                       "ED25519 key fingerprint is SHA256:abc.\nAre you sure (yes/no/[fingerprint])? "),
        QByteArray());
    // Without brackets the port is 22. The host is the name as asked for, not the address in
    // parentheses.
    EXPECT_EQ(onDefaultPort.host, QStringLiteral("bastion.example"));
    EXPECT_EQ(onDefaultPort.port, 22);
    const SshAskpassPrompt phrase =
        SshAskpassPrompt::classify(QStringLiteral("Enter passphrase for key '/home/u/.ssh/id_ed25519': "), {});
    EXPECT_EQ(phrase.kind, Kind::Passphrase);
    EXPECT_EQ(phrase.keyFile, QStringLiteral("/home/u/.ssh/id_ed25519"));
    // The wording decides the kind when no hint is given: a question that mentions neither a
    // password nor a passphrase falls to Other. The hint "none" in the last call marks a text that
    // expects no answer, which makes it a Notice.
    EXPECT_EQ(SshAskpassPrompt::classify(QStringLiteral("u@host's password: "), {}).kind, Kind::Password);
    EXPECT_EQ(SshAskpassPrompt::classify(QStringLiteral("(u@host) Verification code: "), {}).kind, Kind::Other);
    EXPECT_EQ(SshAskpassPrompt::classify(QStringLiteral("Confirm user presence for key"), "none").kind,
              Kind::Notice);
}


// ---- logins against a real sshd: password, keyboard-interactive, a key only the agent holds ----

// Password and keyboard-interactive go through PAM in sshd's own mount
// namespace, with a password of the test's (sshd as root; skipped elsewhere).
struct PasswordLoginCase {
    // Becomes the last part of the test's name, for which gtest takes only letters, digits and
    // underscores.
    const char* name;
    const char* methods;       // sshd's AuthenticationMethods
    const char* password;      // given to open()
    const char* typed;         // the answer to a prompt put to the user; null: nobody answers
    bool loggedIn;
    const char* logged;        // sshd's log line of the accepted login, or the failure text's part
    // Counts only the questions that reach the callback; one answered with the password given to
    // open() is not among them.
    int promptsAsked;
};

class SshSftpPasswordLoginTest : public SshClientBase, public ::testing::WithParamInterface<PasswordLoginCase> {};

TEST_P(SshSftpPasswordLoginTest, LogsInOrSaysWhatWasRefused)
{
    const PasswordLoginCase& c = GetParam();
    QString why;
    if (!SshServerProcess::canCheckPasswords(&why))
        GTEST_SKIP() << why.toStdString();
    SshServerProcess server;
    // The one password this server accepts. It is set before start(), as is the line below, which
    // limits the server to the method under test, for example "AuthenticationMethods password".
    server.setPassword(QStringLiteral("right horse"));
    server.setExtraConfig(QByteArray("AuthenticationMethods ") + c.methods + '\n');
    ASSERT_TRUE(server.start(&why)) << why.toStdString();
    m_client.setKnownHostsFiles(m_temp.filePath(QStringLiteral("known_hosts")), {});
    m_client.setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
    int asked = 0;
    // Returning false means that nobody answered. A null typed text selects that, while the count
    // goes up either way, so a cancelled question is still counted.
    m_client.setPromptQuery([&](const SshPrompt&, QString& answer) {
        ++asked;
        if (!c.typed)
            return false;
        answer = QString::fromUtf8(c.typed);
        return true;
    });
    const FtpStatus st = m_client.open(server.host(), server.port(), server.user(), QString::fromUtf8(c.password), true);
    EXPECT_EQ(st.ok(), c.loggedIn) << text(st);
    EXPECT_EQ(asked, c.promptsAsked);
    if (c.loggedIn) {
        EXPECT_TRUE(server.log().contains(c.logged)) << server.log().toStdString();
        // The server's own count is compared too, so success and refusal are confirmed from its
        // side and not only by the client's status.
        EXPECT_EQ(server.acceptedLogins(), 1);
        QString dir;
        EXPECT_TRUE(m_client.currentDirectory(dir).ok());
    } else {
        EXPECT_EQ(server.acceptedLogins(), 0);
        EXPECT_TRUE(m_client.lastResponse().contains(QLatin1String(c.logged)))
            << m_client.lastResponse().toStdString();
    }
}

// The password given to open() is used up by the first question. In WrongPassword it is refused,
// the next question goes to the user, nobody answers, and so one prompt is counted. With the right
// password the count stays 0, and with an empty one the first question already reaches the user.
INSTANTIATE_TEST_SUITE_P(
    Methods, SshSftpPasswordLoginTest,
    ::testing::Values(
        PasswordLoginCase{"Password", "password", "right horse", nullptr, true, "Accepted password for", 0},
        PasswordLoginCase{"WrongPassword", "password", "wrong horse", nullptr, false,
                          "password: the password was refused", 1},
        // Typed by the user at the prompt: no password kept for the site.
        PasswordLoginCase{"KeyboardInteractive", "keyboard-interactive", "", "right horse", true,
                          "Accepted keyboard-interactive/pam for", 1},
        // The site's password answers the first question without asking.
        PasswordLoginCase{"KeyboardInteractiveWithTheSitesPassword", "keyboard-interactive", "right horse", nullptr,
                          true, "Accepted keyboard-interactive/pam for", 0},
        PasswordLoginCase{"KeyboardInteractiveCancelled", "keyboard-interactive", "", nullptr, false, "", 1}),
    [](const ::testing::TestParamInfo<PasswordLoginCase>& info) { return std::string(info.param.name); });

// A key that only ssh-agent holds (no file of it is named anywhere) logs in.
TEST_F(SshSftpRealTest, AKeyOnlyTheAgentHoldsLogsIn)
{
    const QString socket = m_temp.filePath(QStringLiteral("agent.sock"));
    QProcess agent;
    // "-D" keeps the agent in the foreground, so the process started here is the agent itself and
    // can be ended through QProcess. "-a" fixes the socket's path, which would otherwise have to
    // be read from its output.
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    ASSERT_TRUE(agent.waitForStarted(10000)) << "no ssh-agent";
    // A failed ASSERT returns from the test at once, so the agent is ended by a destructor. It is
    // declared after the process it refers to and therefore runs while that object still exists.
    struct EndAgent {
        QProcess& p;
        ~EndAgent()
        {
            p.kill();
            p.waitForFinished(10000);
        }
    } endAgent{agent};
    // A started process does not yet mean a ready socket. The loop looks for the file for up to 20
    // seconds, and waitForFinished(20) serves as the pause between looks.
    QDeadlineTimer ready(20000);
    while (!QFileInfo::exists(socket) && !ready.hasExpired())
        agent.waitForFinished(20);
    ASSERT_TRUE(QFileInfo::exists(socket));
    // The key goes into the agent from a copy that is removed at once.
    const QString copy = m_temp.filePath(QStringLiteral("agent-only-key"));
    ASSERT_TRUE(QFile::copy(s_server->privateKeyFile(), copy));
    // ssh-add refuses a private key that others can read, so the copy is limited to its owner.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess add;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only ssh-add gets this environment; the test process itself is switched to the new agent
    // further down.
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
    add.setProcessEnvironment(env);
    add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), copy});
    ASSERT_TRUE(add.waitForFinished(20000) && add.exitCode() == 0) << add.readAllStandardError().toStdString();
    QFile::remove(copy);

    const QByteArray before = qgetenv("SSH_AUTH_SOCK");
    // qgetenv gives an empty array both for a variable that is unset and for one that is set but
    // empty. This flag keeps the two apart, so the earlier state can be restored exactly.
    const bool had = qEnvironmentVariableIsSet("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", socket.toLocal8Bit());
    // Clears the key file that SetUp had set, leaving the agent as the only source of a key.
    m_client.setPrivateKeyFile(QString());
    m_client.setUseAgent(true);
    m_answer = SshHostKeyAnswer::ConnectOnce;
    const FtpStatus st = open(m_client);
    // Restored before the first check on the result, and nothing between the change and this point
    // can leave the test early.
    if (had)
        qputenv("SSH_AUTH_SOCK", before);
    else
        qunsetenv("SSH_AUTH_SOCK");
    EXPECT_TRUE(st.ok()) << text(st);
    EXPECT_FALSE(m_client.lastArguments().contains(s_server->privateKeyFile()));
    QString dir;
    EXPECT_TRUE(m_client.currentDirectory(dir).ok());

    // Without the agent the same client has no key to offer.
    m_client.close();
    // The host key is already in the session file from the first connection, so this open cannot
    // fail over it. What has changed is the access to the agent, which shows that the first login
    // came from there.
    m_client.setUseAgent(false);
    EXPECT_FALSE(open(m_client).ok());
}

} // namespace
