// Explicit TLS against real servers (vsftpd with and without session reuse
// demanded, pyftpdlib), certificate trust, and a server that stops offering TLS.
#include "platform/ftp/FtpClient.h"
#include "session/cFTP.h"
#include "support/FtpServerProcess.h"
#include "support/ProxyProcess.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velquin;
using namespace velquin::test;
using Kind = FtpServerProcess::Kind;

namespace {

// One certificate for the whole run, in a folder the servers' users can read.
struct TestCertificate {
    // Lives as long as the one static object in certificate(), so the files stay in place while
    // tests run and are removed at program end.
    QTemporaryDir dir;
    // why holds the reason when no certificate could be made; tlsServer() passes it on as the skip
    // message.
    QString certificate, key, why;
    bool ok = false;
    TestCertificate()
    {
        // QTemporaryDir creates its folder for the owner alone. Without the added rights a server
        // process under another account could not enter it to read the certificate.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther |
                                              QFileDevice::ReadOther);
        // The name given here comes back as the subject that the tests check.
        ok = FtpServerProcess::makeTestCertificate(dir.path(), QStringLiteral("velquin-test"), &certificate, &key,
                                                   &why);
    }
};

// Made on first use and then shared by every server. A failed attempt is not repeated: ok stays
// false, and each later call reports the same reason.
TestCertificate& certificate()
{
    static TestCertificate c;
    return c;
}

// Says which server process is needed. With requireReuse the server demands that a data connection
// resume the TLS session of the control connection.
struct TlsServerSpec {
    Kind kind;
    bool requireReuse;
};

// Returns a running server for the spec and starts it on first use. The static map owns it, so
// callers must not delete it; null means it could not be had, with the reason in why.
FtpServerProcess* tlsServer(const TlsServerSpec& spec, QString* why)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<FtpServerProcess>> servers;
    // vsftpd with and without the reuse demand are two processes, while the passive and active
    // rows of one spec share a single one.
    const auto key = std::make_pair(int(spec.kind), spec.requireReuse);
    if (auto it = servers.find(key); it != servers.end())
        return it->second.get();
    if (!certificate().ok) {
        *why = certificate().why;
        return nullptr;
    }
    if (!FtpServerProcess::available(spec.kind, why))
        return nullptr;
    FtpServerProcess::Options options;
    options.tlsCertificate = certificate().certificate;
    options.tlsKey = certificate().key;
    options.tlsRequireReuse = spec.requireReuse;
    auto server = std::make_unique<FtpServerProcess>(spec.kind, options);
    // Only a server that started gets into the map, so after a failed start the next test tries
    // again.
    if (!server->start(why))
        return nullptr;
    return (servers[key] = std::move(server)).get();
}

// The mode is kept out of TlsServerSpec, because it belongs to the session and must not lead to a
// second server.
struct TlsCase {
    TlsServerSpec server;
    bool passive;
    const char* name;
};

// SetUp prepares the session but does not connect, so a test can set its answer and timeouts
// first. No TLS mode is set either: the tests rely on a session using TLS by default when the
// server offers it.
class cFTPTls : public testing::TestWithParam<TlsCase> {
protected:
    void SetUp() override
    {
        QString why;
        server = tlsServer(GetParam().server, &why);
        if (!server)
            GTEST_SKIP() << why.toStdString();
        // A path in a new temporary folder, so each test starts with no trusted certificate,
        // whatever earlier tests stored.
        ftp.setTrustStorePath(trustDir.filePath(QStringLiteral("trusted")));
        // The answer is read when the question comes up, so a test can change it between two
        // connections. Keeping every question lets tests count them.
        ftp.setCertificateQuery([this](const TlsCertificateInfo& info) {
            asked.push_back(info);
            return answer;
        });
        if (GetParam().passive)
            ftp.SetModePassive();
        else
            ftp.SetModeActive();
        // The tests compare bytes, and a session left at its text default could change line ends.
        ftp.SetTransferBinary();
    }

    bool connect()
    {
        return ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                  server->password());
    }

    FtpServerProcess* server = nullptr;
    QTemporaryDir trustDir;
    cFTP ftp;
    std::vector<TlsCertificateInfo> asked;
    TlsCertificateAnswer answer = TlsCertificateAnswer::AlwaysTrust;
};

} // namespace

TEST_P(cFTPTls, ListsDownloadsAndUploadsByteExactOverTls)
{
    ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_TRUE(ftp.UsesTls());
    // ASSERT, because the lines below read the first element.
    ASSERT_EQ(asked.size(), 1u); // self-signed: the user is asked once, then trusted
    EXPECT_EQ(asked[0].subject, QStringLiteral("velquin-test"));
    EXPECT_FALSE(asked[0].changed);
    // The fingerprint is the raw 32 bytes of a SHA-256 hash, not its 64 hex digits.
    EXPECT_EQ(asked[0].sha256.size(), 32);
    EXPECT_FALSE(asked[0].problems.isEmpty());
    const QStringList trace = ftp.trace();
    // The password may leave only after TLS has been requested on the control connection.
    EXPECT_LT(trace.indexOf(QStringLiteral("> AUTH TLS")), trace.indexOf(QStringLiteral("> PASS ****")));
    // PROT P asks for encryption on the data connections too; AUTH TLS alone covers only the
    // control connection.
    EXPECT_TRUE(trace.contains(QStringLiteral("> PROT P")));

    ASSERT_TRUE(ftp.SetFTPDirectory(server->writableRemoteDir()));
    QByteArray data(2 * 1024 * 1024 + 333, Qt::Uninitialized);
    // The range is counted in 4-byte numbers and rounds down: 2097485 / 4 gives 524371 numbers, or
    // 2097484 bytes, so the fill stays inside the buffer.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("up.bin"));
    QFile out(local);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    // Closing writes out what QFile still buffers; otherwise the upload could read a shorter file.
    out.close();
    // The server and its writable folder are shared between tests, so the remote name has to be
    // unique.
    const QString name = QStringLiteral("tls-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    ASSERT_TRUE(ftp.SimpleFTPPutFile(local, name)) << ftp.GetLastErrorMessage().toStdString()
                                                   << ftp.trace().join('\n').toStdString();
    const QString back = dir.filePath(QStringLiteral("down.bin"));
    ASSERT_TRUE(ftp.SimpleFTPGetFile(back, name)) << ftp.GetLastErrorMessage().toStdString()
                                                  << ftp.trace().join('\n').toStdString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes of data.
    EXPECT_TRUE(readFile(back) == data);
    const auto list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list) << ftp.GetLastErrorMessage().toStdString();
    // ASSERT, since the next line goes through the returned pointer.
    ASSERT_TRUE(list->Item(name));
    EXPECT_EQ(list->Item(name)->FileSize, data.size()) << ftp.trace().join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(ftp.DeleteFTPFile(name));

    // Trusted now: the next connection asks nothing.
    ftp.CloseConnection();
    ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString();
    // AlwaysTrust was written to the trust store, so the count stays at 1.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(ftp.UsesTls());
}

TEST_P(cFTPTls, EachAnswerToACertificateThatDoesNotVerify)
{
    // Cancel: no connection, and the login never left.
    answer = TlsCertificateAnswer::Cancel;
    EXPECT_FALSE(connect());
    EXPECT_FALSE(ftp.isConnected());
    EXPECT_TRUE(ftp.GetLastErrorMessage().contains(QStringLiteral("certificate was not accepted")))
        << ftp.GetLastErrorMessage().toStdString();
    // The question comes before the login, so a refused certificate means that not even the user
    // name was sent.
    EXPECT_FALSE(ftp.trace().join('\n').contains(QStringLiteral("> USER")));

    // Connect once: works, and asks again next time.
    answer = TlsCertificateAnswer::ConnectOnce;
    ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString();
    // Not empty here: the text of the cancelled attempt is still there, because a successful
    // connection does not clear it.
    const QString before = ftp.GetLastErrorMessage();
    ftp.GetDirectoryListing(QStringLiteral("*.*")); // an empty folder gives no list but no new error
    EXPECT_EQ(ftp.GetLastErrorMessage(), before);
    ftp.CloseConnection();
    ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString();
    // One question for the cancelled attempt and one for each of the two connections made with
    // ConnectOnce. Neither answer is remembered.
    EXPECT_EQ(asked.size(), 3u);

    // A different certificate trusted before for this server is a warning, never a silent accept.
    QFile store(trustDir.filePath(QStringLiteral("trusted")));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    // Writes a trust entry by hand for this host and port. Its fingerprint is 32 bytes of 0x11,
    // written as 64 hex digits, which the server's real certificate does not match.
    store.write(server->host().toUtf8() + ' ' + QByteArray::number(server->port()) + ' ' +
                QByteArray(32, '\x11').toHex() + " 1\n");
    store.close();
    ftp.setTrustStorePath(store.fileName());
    answer = TlsCertificateAnswer::Cancel;
    // The connection from above is still open; OpenConnection drops it before trying again.
    EXPECT_FALSE(connect());
    ASSERT_EQ(asked.size(), 4u);
    // Tells the caller that an entry for this server exists with another fingerprint, so the user
    // can be warned rather than asked as if for the first time.
    EXPECT_TRUE(asked.back().changed);
}

// The reuse demand is covered in both modes, as each mode sets up its data connections in its own
// way.
const TlsCase kTlsCases[] = {
    {{Kind::Vsftpd, true}, true, "vsftpd_reuse_passive"},
    {{Kind::Vsftpd, true}, false, "vsftpd_reuse_active"},
    {{Kind::Vsftpd, false}, true, "vsftpd_noreuse_passive"},
    {{Kind::Pyftpdlib, false}, true, "pyftpdlib_passive"},
    {{Kind::Pyftpdlib, false}, false, "pyftpdlib_active"},
};

// Every TEST_P of the fixture runs once per row, including the one defined further down: three
// tests and five rows make 15 runs.
INSTANTIATE_TEST_SUITE_P(Servers, cFTPTls, testing::ValuesIn(kTlsCases),
                         [](const testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

struct TlsProxyCase {
    TlsServerSpec server;
    ProxyProcess::Kind proxy;
    ProxyChoice::Kind kind;
    const char* name;
};

class cFTPTlsProxy : public testing::TestWithParam<TlsProxyCase> {};

// Explicit TLS through each proxy: the handshake runs inside the tunnel, on
// the control connection and on every passive data connection (which resume
// the control connection's session where vsftpd demands it), byte-exact.
TEST_P(cFTPTlsProxy, ExplicitTlsThroughTheProxyOnEveryConnection)
{
    QString why;
    FtpServerProcess* server = tlsServer(GetParam().server, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    ProxyProcess proxy(GetParam().proxy);
    if (!proxy.start(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir trustDir;
    cFTP ftp;
    ftp.setTrustStorePath(trustDir.filePath(QStringLiteral("trusted")));
    ftp.setCertificateQuery([](const TlsCertificateInfo&) { return TlsCertificateAnswer::ConnectOnce; });
    ftp.SetTlsMode(TlsMode::Require);
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    ftp.setProxy({ProxyChoice::Mode::Custom, GetParam().kind, QStringLiteral("127.0.0.1"), proxy.port(), proxy.user(),
                  proxy.password()});
    ASSERT_TRUE(ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                   server->password()))
        << ftp.GetLastErrorMessage().toStdString() << ftp.trace().join('\n').toStdString();
    EXPECT_TRUE(ftp.UsesTls());
    EXPECT_TRUE(ftp.trace().contains(QStringLiteral("> PROT P")));
    ASSERT_TRUE(ftp.SetFTPDirectory(server->writableRemoteDir()));
    QByteArray data(600 * 1024 + 77, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("up.bin"));
    QFile out(local);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    out.close();
    const QString name = QStringLiteral("tlsproxy-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    ASSERT_TRUE(ftp.SimpleFTPPutFile(local, name)) << ftp.GetLastErrorMessage().toStdString()
                                                   << ftp.trace().join('\n').toStdString();
    const QString back = dir.filePath(QStringLiteral("down.bin"));
    ASSERT_TRUE(ftp.SimpleFTPGetFile(back, name)) << ftp.GetLastErrorMessage().toStdString()
                                                  << ftp.trace().join('\n').toStdString();
    EXPECT_TRUE(readFile(back) == data);
    const auto list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list && list->Item(name)) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_TRUE(ftp.DeleteFTPFile(name));
    ftp.CloseConnection();
    // Those that log: the control connection and at least the upload's, the download's and the listing's.
    if (GetParam().proxy != ProxyProcess::Kind::Tinyproxy) {
        const QString made = GetParam().proxy == ProxyProcess::Kind::Dante ? QStringLiteral("tcp/connect")
                                                                           : QStringLiteral("connected to");
        EXPECT_TRUE(proxy.waitForOutput([&](const QString& log) { return log.count(made) >= 4; }))
            << proxy.output().toStdString();
    }
}

// A TLS upload's end through SOCKS5 leaves every descriptor of ours alone.
// Qt numbers a SOCKS5 socket's descriptor itself (a count, no file of ours):
// the number the next but one such socket would be told of (the control
// connection takes the next) is made a socket of ours here, which must still
// be open both ways afterwards.
TEST(cFTPTlsProxyEnd, ATlsUploadThroughSocks5ShutsDownNoDescriptorOfOurs)
{
    QString why;
    FtpServerProcess* server = tlsServer({Kind::Vsftpd, true}, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    ProxyProcess proxy(ProxyProcess::Kind::Dante);
    if (!proxy.start(&why))
        GTEST_SKIP() << why.toStdString();
    const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy.port());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Each SOCKS5 socket takes the next number: probes until the one after the
    // next (the control connection comes first) is no descriptor of ours yet.
    qintptr counted = -1;
    for (int probes = 0; probes < 500 && (counted < 0 || ::fcntl(int(counted) + 2, F_GETFD) != -1); ++probes) {
        QTcpSocket probe;
        probe.setProxy(socks);
        probe.connectToHost(server->host(), server->port());
        ASSERT_TRUE(probe.waitForConnected(10000)) << probe.errorString().toStdString();
        counted = probe.socketDescriptor();
        probe.abort();
    }
    const int target = int(counted) + 2;
    ASSERT_EQ(::fcntl(target, F_GETFD), -1) << "descriptor " << target << " is in use";
    ASSERT_EQ(::dup2(pair[0], target), target);
    ::close(pair[0]);

    FtpClient client;
    client.setCertificateQuery([](const TlsCertificateInfo&) { return TlsCertificateAnswer::ConnectOnce; });
    client.setTlsMode(TlsMode::Require);
    client.setProxy({ProxyChoice::Mode::Custom, ProxyChoice::Kind::Socks5, QStringLiteral("127.0.0.1"), proxy.port()});
    FtpStatus st = client.open(server->host(), server->port(), server->user(), server->password(), true);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    ASSERT_TRUE(client.changeDirectory(server->writableRemoteDir()).ok());
    const QString name = QStringLiteral("tlsend-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    st = client.openUpload(name, FtpClient::TransferType::Binary);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    const QByteArray data(200000, 'u');
    ASSERT_TRUE(client.writeData(data.constData(), data.size()).ok());
    st = client.finishTransfer();
    EXPECT_TRUE(st.ok()) << st.description.toStdString();
    EXPECT_TRUE(client.deleteFile(name).ok()) << "the control connection still works";
    // Our socket: not shut down from this side, so the other end reads no end of file.
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(::send(target, "x", 1, MSG_NOSIGNAL), 1);
    ::close(target);
    ::close(pair[1]);
}

const TlsProxyCase kTlsProxyCases[] = {
    {{Kind::Vsftpd, true}, ProxyProcess::Kind::Dante, ProxyChoice::Kind::Socks5, "vsftpd_reuse_via_danted"},
    {{Kind::Vsftpd, true}, ProxyProcess::Kind::Tinyproxy, ProxyChoice::Kind::HttpConnect, "vsftpd_reuse_via_tinyproxy"},
    {{Kind::Vsftpd, false}, ProxyProcess::Kind::MicroSocks, ProxyChoice::Kind::Socks5, "vsftpd_via_microsocks_login"},
    // Not pyftpdlib: its TLS data connection, accepted before the transfer
    // command, is closed when our handshake's first bytes arrive before that
    // command does (a race its poll loop loses now and then through a proxy).
};

INSTANTIATE_TEST_SUITE_P(Proxies, cFTPTlsProxy, testing::ValuesIn(kTlsProxyCases),
                         [](const testing::TestParamInfo<TlsProxyCase>& info) { return std::string(info.param.name); });

TEST(cFTPTlsDowngrade, AServerThatSpokeTlsAndNowOffersNoneGetsNoLoginUnlessTheUserAgrees)
{
    QTemporaryDir dir;
    ScriptedFtpServer server;
    // Refusing AUTH makes the scripted server one that has no TLS.
    server.on("AUTH", [&](const QByteArray&) { server.reply("500 AUTH not understood.\r\n"); });
    const QString store = dir.filePath(QStringLiteral("trusted"));
    QFile file(store);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The entry has "-" where a fingerprint would stand: the server is known to have spoken TLS,
    // but no certificate is stored. Host and port have to match the ones used to connect below.
    file.write("127.0.0.1 " + QByteArray::number(server.port()) + " - 1\n");
    file.close();

    // A new session for each answer, on the same stored entry.
    for (const bool agree : {false, true}) {
        cFTP ftp;
        ftp.setTrustStorePath(store);
        int asked = 0;
        ftp.setDowngradeQuery([&](const QString&, quint16) {
            ++asked;
            return agree;
        });
        ftp.SetModePassive();
        // The transcript read below starts here, so commands from the round before do not count.
        server.mark();
        EXPECT_EQ(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "u", "p"), agree);
        EXPECT_EQ(asked, 1);
        if (agree) {
            EXPECT_TRUE(server.transcript().contains("USER u"));
        } else {
            // The whole conversation is one command, so neither user name nor password went out in
            // clear.
            EXPECT_EQ(server.transcript(), QList<QByteArray>{"AUTH TLS"});
            EXPECT_TRUE(ftp.GetLastErrorMessage().contains(QStringLiteral("offers none now")));
        }
    }

    // Required TLS from a server without it: nothing is sent either.
    cFTP ftp;
    // This store has no entry for the server, so the refusal below comes from the Require mode and
    // not from a remembered TLS connection.
    ftp.setTrustStorePath(dir.filePath(QStringLiteral("other")));
    ftp.SetTlsMode(TlsMode::Require);
    server.mark();
    EXPECT_FALSE(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "u", "p"));
    EXPECT_EQ(server.transcript(), QList<QByteArray>{"AUTH TLS"});
    EXPECT_TRUE(ftp.GetLastErrorMessage().contains(QStringLiteral("requires it")));
}

// An upload ends when its encrypted bytes have left, not at the idle timeout:
// an empty file, and a larger one right after a download. A wait that runs
// out is a failure, never a success, so a missed wake-up fails here.
TEST_P(cFTPTls, UploadsEndWithoutWaitingForTheIdleTimeout)
{
    // A missed wake-up would take 20 seconds and then fail the transfer.
    ftp.setIdleTimeoutMs(20000);
    ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString();
    ASSERT_TRUE(ftp.SetFTPDirectory(server->writableRemoteDir()));
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    // The temporary QFile creates the empty file and closes it at the end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    QFile out(big);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(5 * 1024 * 1024, 'q'));
    out.close();
    const QString name = QStringLiteral("tls0-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    // All steps use one remote name. The empty upload of the next round has to replace the 5 MiB
    // file, or the download that expects 0 bytes would get the old content.
    for (int round = 0; round < 3; ++round) {
        // New copies each round, because FTPUploadFile takes both names by reference and may
        // change them.
        QString l = empty, r = name;
        ASSERT_TRUE(ftp.FTPUploadFile(l, r)) << round << ": " << ftp.GetLastErrorMessage().toStdString();
        // A block download needs an expected size from its owner; 0 is a valid one.
        ftp.setExpectedSizeQuery([] { return qint64(0); });
        ASSERT_TRUE(ftp.FTPDownloadFile(dir.filePath(QStringLiteral("back.bin")), name))
            << ftp.GetLastErrorMessage().toStdString();
        l = big;
        ASSERT_TRUE(ftp.FTPUploadFile(l, r)) << round << ": " << ftp.GetLastErrorMessage().toStdString();
    }
    EXPECT_TRUE(ftp.DeleteFTPFile(name));
}
