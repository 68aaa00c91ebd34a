// FTP through real proxies on loopback: the control connection and every
// passive data connection go through the proxy; a failure names its step.
#include "platform/ftp/FtpClient.h"
#include "support/ProxyProcess.h"
#include "support/ServerPool.h"

#include <QFile>

using namespace velquin;
using namespace velquin::test;

namespace {

struct ProxyCase {
    ProxyProcess::Kind kind;
    ProxyChoice::Kind protocol;
    const char* name;
};

const ProxyCase kProxies[] = {
    {ProxyProcess::Kind::Dante, ProxyChoice::Kind::Socks5, "dante_socks5"},
    {ProxyProcess::Kind::MicroSocks, ProxyChoice::Kind::Socks5, "microsocks_socks5_login"},
    {ProxyProcess::Kind::Tinyproxy, ProxyChoice::Kind::HttpConnect, "tinyproxy_http_connect"},
};

class FtpProxy : public testing::TestWithParam<ProxyCase> {
protected:
    void SetUp() override
    {
        QString why;
        m_server = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
        if (!m_server)
            GTEST_SKIP() << why.toStdString();
        m_proxy = std::make_unique<ProxyProcess>(GetParam().kind);
        if (!m_proxy->start(&why))
            GTEST_SKIP() << why.toStdString();
    }
    ProxyChoice choice() const
    {
        ProxyChoice c;
        c.mode = ProxyChoice::Mode::Custom;
        c.kind = GetParam().protocol;
        c.host = QStringLiteral("127.0.0.1");
        c.port = m_proxy->port();
        c.user = m_proxy->user();
        c.password = m_proxy->password();
        return c;
    }
    FtpServerProcess* m_server = nullptr;
    std::unique_ptr<ProxyProcess> m_proxy;
};

QByteArray download(FtpClient& client, const QString& name, FtpStatus& st)
{
    QByteArray got;
    st = client.openDownload(name, FtpClient::TransferType::Binary);
    if (!st.ok())
        return got;
    char buffer[65536];
    for (qint64 n; (n = client.readData(buffer, sizeof buffer, st)) > 0;)
        got.append(buffer, n);
    if (st.ok())
        st = client.finishTransfer();
    return got;
}

} // namespace

// Asked for active mode, the client says it cannot be and goes passive; a
// listing, an upload and a download all cross the proxy, byte for byte.
TEST_P(FtpProxy, EveryConnectionGoesThroughTheProxyPassively)
{
    FtpClient client;
    client.setProxy(choice());
    FtpStatus st = client.open(m_server->host(), m_server->port(), m_server->user(), m_server->password(), false);
    ASSERT_TRUE(st.ok()) << st.description.toStdString() << " " << client.trace().join('\n').toStdString();
    EXPECT_TRUE(client.trace().join('\n').contains(QStringLiteral("active mode cannot work through a proxy")));
    ASSERT_TRUE(client.changeDirectory(m_server->writableRemoteDir()).ok());
    QByteArray data(700 * 1024 + 3, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    const QString name = QStringLiteral("via-%1").arg(GetParam().name);
    st = client.openUpload(name, FtpClient::TransferType::Binary);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    ASSERT_TRUE(client.writeData(data.constData(), data.size()).ok());
    st = client.finishTransfer();
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    std::vector<FtpEntry> entries;
    st = client.list(QStringLiteral("*.*"), entries);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const FtpEntry& e) { return e.name == name; }));
    const QByteArray back = download(client, name, st);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(client.deleteFile(name).ok());
}

// Each failing step says which it was: the proxy login, a server that
// refuses, a name the proxy cannot find.
TEST_P(FtpProxy, AFailureSaysWhichStepFailed)
{
    struct Step {
        const char* what;
        QString host;
        quint16 port;
        bool wrongPassword;
        const char* said;
    };
    QTcpServer closed;
    ASSERT_TRUE(listenOnFreePort(closed));
    const quint16 nothing = closed.serverPort();
    closed.close();
    std::vector<Step> steps = {
        {"target refused", QStringLiteral("127.0.0.1"), nothing, false, "refused"},
        {"name not found", QStringLiteral("no-such-host.invalid"), 21, false, "name"},
    };
    if (m_proxy->withLogin())
        steps.push_back({"proxy login", m_server->host(), m_server->port(), true, "proxy login failed"});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ProxyChoice c = choice();
        if (step.wrongPassword)
            c.password = QStringLiteral("wrong");
        FtpClient client;
        client.setConnectTimeoutMs(20000);
        client.setProxy(c);
        const FtpStatus st = client.open(step.host, step.port, m_server->user(), m_server->password(), true);
        ASSERT_FALSE(st.ok());
        // Qt hands on an HTTP proxy's refusal without its status: the step cannot be told there.
        const QLatin1String said(GetParam().protocol == ProxyChoice::Kind::HttpConnect ? "the proxy refused"
                                                                                          : step.said);
        EXPECT_TRUE(st.description.contains(said)) << st.description.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Proxies, FtpProxy, testing::ValuesIn(kProxies),
                         [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

namespace {
// Sets the proxy variables for one test, and puts back what was there.
class EnvironmentScope {
public:
    explicit EnvironmentScope(const QMap<QByteArray, QByteArray>& values)
    {
        for (const char* name : {"all_proxy", "ALL_PROXY", "ftp_proxy", "FTP_PROXY", "socks_proxy", "SOCKS_PROXY",
                                 "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.insert(name, qgetenv(name));
            qunsetenv(name);
        }
        for (auto it = values.begin(); it != values.end(); ++it)
            qputenv(it.key().constData(), it.value());
        m_set = values.keys();
    }
    ~EnvironmentScope()
    {
        for (const QByteArray& name : m_set)
            qunsetenv(name.constData());
        for (auto it = m_saved.begin(); it != m_saved.end(); ++it)
            qputenv(it.key().constData(), it.value());
    }

private:
    QMap<QByteArray, QByteArray> m_saved;
    QList<QByteArray> m_set;
};
} // namespace

// "System" with the proxy named by the environment, as a shell would set it:
// the connections go through danted; no_proxy sends the same server direct.
TEST(FtpProxySystem, TheEnvironmentsProxyCarriesTheConnectionAndNoProxyExemptsIt)
{
    QString why;
    FtpServerProcess* server = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    ProxyProcess dante(ProxyProcess::Kind::Dante);
    if (!dante.start(&why))
        GTEST_SKIP() << why.toStdString();
    ProxyChoice system;
    system.mode = ProxyChoice::Mode::System;
    const QByteArray url = "socks5h://127.0.0.1:" + QByteArray::number(dante.port());
    const auto listAndFetch = [&](FtpClient& client) {
        FtpStatus st = client.open(server->host(), server->port(), server->user(), server->password(), false);
        ASSERT_TRUE(st.ok()) << st.description.toStdString() << " " << client.trace().join('\n').toStdString();
        ASSERT_TRUE(client.changeDirectory(server->writableRemoteDir()).ok());
        const QByteArray data(123457, 'e');
        st = client.openUpload(QStringLiteral("env.bin"), FtpClient::TransferType::Binary);
        ASSERT_TRUE(st.ok()) << st.description.toStdString();
        ASSERT_TRUE(client.writeData(data.constData(), data.size()).ok());
        ASSERT_TRUE(client.finishTransfer().ok());
        EXPECT_TRUE(download(client, QStringLiteral("env.bin"), st) == data);
        EXPECT_TRUE(st.ok()) << st.description.toStdString();
        EXPECT_TRUE(client.deleteFile(QStringLiteral("env.bin")).ok());
    };
    {
        EnvironmentScope env({{"ALL_PROXY", url}, {"no_proxy", "example.org"}});
        FtpClient client;
        client.setProxy(system);
        listAndFetch(client);
        EXPECT_TRUE(client.proxied());
    }
    // The control connection, and the data connections of the upload and the download.
    EXPECT_TRUE(dante.waitForOutput([](const QString& out) { return out.count(QStringLiteral("tcp/connect")) >= 3; }))
        << dante.output().toStdString();
    const QString log = dante.output();
    const QString target = QStringLiteral(".%1").arg(server->port());
    EXPECT_TRUE(log.contains(target)) << log.toStdString();
    {
        EnvironmentScope env({{"all_proxy", url}, {"NO_PROXY", server->host().toUtf8()}});
        FtpClient client;
        client.setProxy(system);
        listAndFetch(client);
        EXPECT_FALSE(client.proxied());
    }
    EXPECT_EQ(dante.output(), log);
}
