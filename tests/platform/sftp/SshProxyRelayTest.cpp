// SFTP through a proxy: ssh's ProxyCommand starts this program as a relay.
// Its command line is quoted for the shell and for ssh's own % expansion,
// names no password, and the relay carries a real sshd's connection through
// danted, microsocks (with a login) and tinyproxy (HTTP CONNECT); a refused
// login at the proxy says so.
#include "platform/sftp/SshProxyRelay.h"
#include "platform/sftp/SshSftpClient.h"
#include "platform/sftp/SshTransport.h"
#include "support/ProxyProcess.h"
#include "support/SshServerProcess.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;

namespace {

// What the shell that ssh starts makes of a command, after ssh's own %h %p.
QStringList asTheShellSplitsIt(QString command, const QString& host, const QString& port)
{
    command.replace(QStringLiteral("%h"), host)
        .replace(QStringLiteral("%p"), port)
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + command});
    sh.waitForFinished(10000);
    return QString::fromUtf8(sh.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(SshProxyRelay, TheCommandSurvivesTheShellAndSshWhateverThePath)
{
    for (const QString& program : {QStringLiteral("/usr/bin/velquin"), QStringLiteral("/home/a b/it's 100%/velquin"),
                                   QStringLiteral("/opt/$HOME/`x`;rm -rf ~/velquin")}) {
        SCOPED_TRACE(program.toStdString());
        const QString command = SshProxyRelay::proxyCommand(program);
        // ssh expands % itself: only %h, %p and %% are in the command.
        QString rest = command;
        rest.remove(QStringLiteral("%h")).remove(QStringLiteral("%p")).remove(QStringLiteral("%%"));
        EXPECT_FALSE(rest.contains(QLatin1Char('%'))) << command.toStdString();
        EXPECT_EQ(asTheShellSplitsIt(command, QStringLiteral("sftp.example"), QStringLiteral("2222")),
                  (QStringList{program, QStringLiteral("--proxy-relay"), QStringLiteral("sftp.example"),
                               QStringLiteral("2222")}));
    }
    SshTransport::Options options;
    options.host = QStringLiteral("h");
    options.proxyCommand = SshProxyRelay::proxyCommand(QStringLiteral("/bin/velquin"));
    const QStringList args = SshTransport::arguments(options);
    EXPECT_TRUE(args.contains(QStringLiteral("-oProxyCommand=") + options.proxyCommand))
        << args.join(' ').toStdString();
    EXPECT_LT(args.indexOf(QStringLiteral("-oProxyCommand=") + options.proxyCommand),
              args.indexOf(QStringLiteral("--")));
    options.proxyCommand.clear();
    EXPECT_FALSE(SshTransport::arguments(options).join(' ').contains(QStringLiteral("ProxyCommand")));
}

TEST(SshProxyRelay, OnlyNamesAndAddressesGoIntoTheCommand)
{
    for (const char* good : {"sftp.example.org", "127.0.0.1", "::1", "fe80::1", "my_host-2"})
        EXPECT_TRUE(SshProxyRelay::safeHost(QString::fromLatin1(good))) << good;
    for (const char* bad :
         {"", "-oProxyCommand=x", "a'b", "a b", "$(id)", "`id`", "h;id", "h|id", "h&", "h\nid", "[::1]", "h\"", "h\\"})
        EXPECT_FALSE(SshProxyRelay::safeHost(QString::fromLatin1(bad))) << bad;
}

struct RelayCase {
    ProxyProcess::Kind proxy;
    ProxyChoice::Kind kind;
    const char* name;
};

class SshProxyRelayReal : public testing::TestWithParam<RelayCase> {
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
        QString why;
        m_proxy = std::make_unique<ProxyProcess>(GetParam().proxy);
        if (!m_proxy->start(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_temp.isValid());
        const QString config = m_temp.filePath(QStringLiteral("ssh_config"));
        QFile(config).open(QIODevice::WriteOnly);
        m_client.setSshConfigFile(config);
        m_client.setUseAgent(false);
        m_client.setUseDefaultKeys(false);
        m_client.setIdleTimeoutMs(20000);
        m_client.setKnownHostsFiles(m_temp.filePath(QStringLiteral("known_hosts")), {});
        m_client.setSessionKnownHostsFile(m_temp.filePath(QStringLiteral("session_known_hosts")));
        m_client.setPrivateKeyFile(s_server->privateKeyFile());
        m_client.setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
    }
    ProxyChoice choice() const
    {
        return {ProxyChoice::Mode::Custom, GetParam().kind, QStringLiteral("127.0.0.1"),
                m_proxy->port(),           m_proxy->user(), m_proxy->password()};
    }
    static inline SshServerProcess* s_server = nullptr;
    std::unique_ptr<ProxyProcess> m_proxy;
    QTemporaryDir m_temp;
    SshSftpClient m_client;
};

std::string text(const FtpStatus& st)
{
    return (st.description + QLatin1Char(' ') + st.reply).toStdString();
}

TEST_P(SshProxyRelayReal, TheSessionGoesThroughTheProxyByteExactAndThePasswordStaysOffTheCommandLine)
{
    m_client.setProxy(choice());
    FtpStatus st = m_client.open(s_server->host(), s_server->port(), s_server->user(), QString(), true);
    ASSERT_TRUE(st.ok()) << text(st) << m_client.trace().join('\n').toStdString();
    const QString args = m_client.lastArguments().join(QLatin1Char(' '));
    EXPECT_TRUE(args.contains(QStringLiteral("-oProxyCommand="))) << args.toStdString();
    if (m_proxy->withLogin()) {
        EXPECT_FALSE(args.contains(m_proxy->password())) << args.toStdString();
    }

    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString name = s_server->rootPath() + QStringLiteral("/relay-") + QLatin1String(GetParam().name);
    st = m_client.openUpload(name, RemoteClient::TransferType::Binary, 0);
    ASSERT_TRUE(st.ok()) << text(st);
    for (qint64 at = 0; at < data.size() && st.ok(); at += 300000)
        st = m_client.writeData(data.constData() + at, std::min<qint64>(300000, data.size() - at));
    ASSERT_TRUE(st.ok()) << text(st);
    ASSERT_TRUE(m_client.finishTransfer().ok());
    QByteArray back;
    st = m_client.openDownload(name, RemoteClient::TransferType::Binary, 0);
    ASSERT_TRUE(st.ok()) << text(st);
    std::vector<char> buffer(100000);
    for (qint64 n; (n = m_client.readData(buffer.data(), qint64(buffer.size()), st)) > 0;)
        back.append(buffer.data(), n);
    ASSERT_TRUE(st.ok()) << text(st);
    ASSERT_TRUE(m_client.finishTransfer().ok());
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(m_client.deleteFile(name).ok());
    m_client.close();
    // Those that log name the connection they made for us, to the sshd.
    if (GetParam().proxy != ProxyProcess::Kind::Tinyproxy) {
        const QString made = GetParam().proxy == ProxyProcess::Kind::Dante
                                 ? QStringLiteral(".%1").arg(s_server->port())
                                 : QStringLiteral(":%1").arg(s_server->port());
        EXPECT_TRUE(m_proxy->waitForOutput([&](const QString& log) { return log.contains(made); }))
            << m_proxy->output().toStdString();
    }
}

TEST_P(SshProxyRelayReal, AFailedStepAtTheProxyIsSaid)
{
    ProxyChoice wrong = choice();
    QString said;
    if (m_proxy->withLogin()) {
        wrong.password = QStringLiteral("wrong");
        said = GetParam().kind == ProxyChoice::Kind::Socks5 ? QStringLiteral("proxy login failed")
                                                            : QStringLiteral("the proxy refused");
    } else {
        // Nothing listens there: the proxy reaches the address, the server refuses.
        QTcpServer closed;
        ASSERT_TRUE(listenOnFreePort(closed));
        wrong = choice();
        m_client.setProxy(wrong);
        const quint16 nothing = closed.serverPort();
        closed.close();
        const FtpStatus st = m_client.open(s_server->host(), nothing, s_server->user(), QString(), true);
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.description.contains(QStringLiteral("refused"))) << text(st);
        return;
    }
    m_client.setProxy(wrong);
    const FtpStatus st = m_client.open(s_server->host(), s_server->port(), s_server->user(), QString(), true);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.description.contains(said)) << text(st);
}

const RelayCase kRelays[] = {
    {ProxyProcess::Kind::Dante, ProxyChoice::Kind::Socks5, "danted"},
    {ProxyProcess::Kind::MicroSocks, ProxyChoice::Kind::Socks5, "microsocks_login"},
    {ProxyProcess::Kind::Tinyproxy, ProxyChoice::Kind::HttpConnect, "tinyproxy_http_connect"},
};

INSTANTIATE_TEST_SUITE_P(Proxies, SshProxyRelayReal, testing::ValuesIn(kRelays),
                         [](const testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

} // namespace
