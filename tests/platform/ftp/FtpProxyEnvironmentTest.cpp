// The proxy the standard environment variables name, as a table: which
// variable wins, the URL forms (logins percent-encoded, default ports, schemes
// we cannot tunnel through), and no_proxy's names, suffixes, addresses,
// networks and ports.
#include "platform/ftp/FtpProxy.h"

#include <gtest/gtest.h>

#include <QMap>

using namespace velquin;

namespace {

struct Expect {
    QNetworkProxy::ProxyType type;
    const char* host = "";
    quint16 port = 0;
    const char* user = "";
    const char* password = "";
};

struct EnvCase {
    const char* name;
    QMap<QString, QString> env;
    const char* target;
    quint16 targetPort;
    Expect expect;
};

const QNetworkProxy::ProxyType kSocks = QNetworkProxy::Socks5Proxy;
const QNetworkProxy::ProxyType kHttp = QNetworkProxy::HttpProxy;
const QNetworkProxy::ProxyType kNone = QNetworkProxy::NoProxy;
const QNetworkProxy::ProxyType kUnset = QNetworkProxy::DefaultProxy;

TEST(ProxyEnvironment, TheVariablesAsATable)
{
    const EnvCase cases[] = {
        {"nothing set", {}, "ftp.example", 21, {kUnset}},
        {"all_proxy, socks5h with a login", {{"all_proxy", "socks5h://me:s%40cret@10.0.0.1:1081"}}, "ftp.example", 21,
         {kSocks, "10.0.0.1", 1081, "me", "s@cret"}},
        {"ALL_PROXY in capitals", {{"ALL_PROXY", "socks5://proxy.lan"}}, "ftp.example", 21,
         {kSocks, "proxy.lan", 1080}},
        {"lower case wins over upper", {{"all_proxy", "socks5://low:1"}, {"ALL_PROXY", "socks5://up:2"}},
         "ftp.example", 21, {kSocks, "low", 1}},
        {"ftp_proxy before all_proxy", {{"ftp_proxy", "http://web:3128"}, {"all_proxy", "socks5://s:1080"}},
         "ftp.example", 21, {kHttp, "web", 3128}},
        {"https_proxy alone, default port", {{"https_proxy", "https://secure.lan"}}, "ftp.example", 21,
         {kHttp, "secure.lan", 8080}},
        {"http_proxy without a scheme", {{"http_proxy", "cache.lan:8000"}}, "ftp.example", 21,
         {kHttp, "cache.lan", 8000}},
        {"socks_proxy", {{"socks_proxy", "socks://sock.lan:1085"}}, "ftp.example", 21, {kSocks, "sock.lan", 1085}},
        {"socks4 cannot carry us: the next one serves",
         {{"all_proxy", "socks4://old:1080"}, {"https_proxy", "http://h:1"}}, "ftp.example", 21, {kHttp, "h", 1}},
        {"only unusable ones", {{"all_proxy", "socks4a://old:1080"}, {"ftp_proxy", "ftp://gw:21"}}, "ftp.example", 21,
         {kUnset}},
        {"blank values are no value", {{"ftp_proxy", "  "}, {"FTP_PROXY", "socks5://caps:9"}}, "ftp.example", 21,
         {kSocks, "caps", 9}},
        {"IPv6 proxy address", {{"all_proxy", "socks5h://[::1]:1080"}}, "ftp.example", 21, {kSocks, "::1", 1080}},
        {"no_proxy: the host itself", {{"all_proxy", "socks5://p"}, {"no_proxy", "other, ftp.example"}}, "ftp.example",
         21, {kNone}},
        {"no_proxy: a suffix with a dot", {{"all_proxy", "socks5://p"}, {"no_proxy", ".example"}}, "ftp.example", 21,
         {kNone}},
        {"no_proxy: a suffix without one", {{"all_proxy", "socks5://p"}, {"NO_PROXY", "example"}}, "FTP.Example", 21,
         {kNone}},
        {"no_proxy: *. form", {{"all_proxy", "socks5://p"}, {"no_proxy", "*.example"}}, "a.b.example", 21, {kNone}},
        {"no_proxy: a part of a name is no suffix", {{"all_proxy", "socks5://p:7"}, {"no_proxy", "ample"}},
         "ftp.example", 21, {kSocks, "p", 7}},
        {"no_proxy: *", {{"all_proxy", "socks5://p"}, {"no_proxy", "*"}}, "anything", 21, {kNone}},
        {"no_proxy: the port that matches", {{"all_proxy", "socks5://p"}, {"no_proxy", "ftp.example:21"}},
         "ftp.example", 21, {kNone}},
        {"no_proxy: another port", {{"all_proxy", "socks5://p:7"}, {"no_proxy", "ftp.example:2121"}}, "ftp.example",
         21, {kSocks, "p", 7}},
        {"no_proxy: an address", {{"all_proxy", "socks5://p"}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", 21, {kNone}},
        {"no_proxy: a network", {{"all_proxy", "socks5://p"}, {"no_proxy", "10.0.0.0/8"}}, "10.20.30.40", 21, {kNone}},
        {"no_proxy: outside the network", {{"all_proxy", "socks5://p:7"}, {"no_proxy", "10.0.0.0/8"}}, "11.0.0.1", 21,
         {kSocks, "p", 7}},
        {"no_proxy: an IPv6 address", {{"all_proxy", "socks5://p"}, {"no_proxy", "::1"}}, "::1", 21, {kNone}},
        {"no_proxy: a name is no address", {{"all_proxy", "socks5://p:7"}, {"no_proxy", "localhost"}}, "127.0.0.1", 21,
         {kSocks, "p", 7}},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = [&](const char* name) { return c.env.value(QString::fromLatin1(name)); };
        const QNetworkProxy got = proxyFromEnvironment(env, QString::fromLatin1(c.target), c.targetPort);
        EXPECT_EQ(got.type(), c.expect.type);
        if (c.expect.type != kSocks && c.expect.type != kHttp)
            continue;
        EXPECT_EQ(got.hostName(), QString::fromLatin1(c.expect.host));
        EXPECT_EQ(got.port(), c.expect.port);
        EXPECT_EQ(got.user(), QString::fromLatin1(c.expect.user));
        EXPECT_EQ(got.password(), QString::fromLatin1(c.expect.password));
    }
}

TEST(ProxyEnvironment, MalformedUrlsNameNoProxy)
{
    for (const char* bad : {"socks5://", "http://:8080", "gopher://g:70", "socks5h://[::1", "://x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(proxyFromUrl(QString::fromLatin1(bad)).type(), kNone);
    }
}

} // namespace
