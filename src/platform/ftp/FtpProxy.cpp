#include "platform/ftp/FtpProxy.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <algorithm>
#include <QUrl>

namespace velquin {
namespace {

QString fromProcess(const char* name) { return qEnvironmentVariable(name); }

// Either case; the lower case wins, as with curl and wget.
QString environment(const EnvironmentReader& env, const char* lower)
{
    const QByteArray name(lower);
    QString value = env(name.constData());
    if (value.trimmed().isEmpty())
        value = env(name.toUpper().constData());
    return value.trimmed();
}

// One no_proxy entry against host:port: "*" for all, a name that matches
// itself and every name under it (a leading "." or "*." changes nothing), an
// address, an IPv4 network "a.b.c.d/n"; ":port" narrows it to that port.
bool entryMatches(QString entry, const QString& host, quint16 port)
{
    entry = entry.trimmed();
    if (entry == QLatin1String("*"))
        return true;
    if (entry.startsWith(QLatin1String("*.")))
        entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    // "[::1]:21", "host:21", a bare IPv6 address (more than one colon) has no port.
    QString name = entry;
    if (entry.startsWith(QLatin1Char('['))) {
        const int close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        name = entry.mid(1, close - 1);
        const QString rest = entry.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')) && rest.mid(1).toUInt() != port)
            return false;
    } else if (entry.count(QLatin1Char(':')) == 1) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        name = entry.left(colon);
        bool ok = false;
        const uint wanted = entry.mid(colon + 1).toUInt(&ok);
        if (!ok || wanted != port)
            return false;
    }
    if (name.isEmpty())
        return false;
    QString bare = host;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress address(bare);
    if (!address.isNull()) {
        if (name.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(name);
            return subnet.second >= 0 && address.isInSubnet(subnet);
        }
        const QHostAddress wanted(name);
        return !wanted.isNull() ? wanted.isEqual(address) : false;
    }
    return bare.compare(name, Qt::CaseInsensitive) == 0 ||
           bare.endsWith(QLatin1Char('.') + name, Qt::CaseInsensitive);
}

bool exempt(const EnvironmentReader& env, const QString& host, quint16 port)
{
    const QStringList entries = environment(env, "no_proxy").split(QLatin1Char(','), Qt::SkipEmptyParts);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const QString& entry) { return entryMatches(entry, host, port); });
}

} // namespace

QNetworkProxy proxyFromUrl(const QString& text)
{
    QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type;
    // socks5h: the proxy resolves the name, which is what Qt's SOCKS5 does with a name anyway.
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h") || scheme == QLatin1String("socks"))
        type = QNetworkProxy::Socks5Proxy;
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        type = QNetworkProxy::HttpProxy;
    else
        return QNetworkProxy(QNetworkProxy::NoProxy); // socks4, an FTP-speaking proxy: not tunnels we can use
    if (!url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const int fallbackPort = type == QNetworkProxy::Socks5Proxy ? 1080 : 8080;
    return QNetworkProxy(type, url.host(), quint16(url.port(fallbackPort)), url.userName(QUrl::FullyDecoded),
                         url.password(QUrl::FullyDecoded));
}

QNetworkProxy proxyFromEnvironment(const EnvironmentReader& env, const QString& host, quint16 port)
{
    if (exempt(env, host, port))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // The protocol's own first, then the one for everything; a value that names
    // no proxy we can use (socks4://, a typo) passes to the next.
    for (const char* name : {"ftp_proxy", "all_proxy", "socks_proxy", "https_proxy", "http_proxy"}) {
        const QString value = environment(env, name);
        if (value.isEmpty())
            continue;
        const QNetworkProxy proxy = proxyFromUrl(value);
        if (proxy.type() != QNetworkProxy::NoProxy)
            return proxy;
    }
    return QNetworkProxy(QNetworkProxy::DefaultProxy);
}

QNetworkProxy proxyFor(const ProxyChoice& choice, const QString& host, quint16 port)
{
    switch (choice.mode) {
    case ProxyChoice::Mode::None:
        break;
    case ProxyChoice::Mode::Custom:
        return QNetworkProxy(choice.kind == ProxyChoice::Kind::Socks5 ? QNetworkProxy::Socks5Proxy
                                                                       : QNetworkProxy::HttpProxy,
                             choice.host, choice.port, choice.user, choice.password);
    case ProxyChoice::Mode::System: {
        const QNetworkProxy fromEnvironment = proxyFromEnvironment(fromProcess, host, port);
        // NoProxy: no_proxy exempts the host; DefaultProxy: the environment names none.
        if (fromEnvironment.type() != QNetworkProxy::DefaultProxy)
            return fromEnvironment;
        const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(
            QNetworkProxyQuery(host, port, QStringLiteral("ftp"), QNetworkProxyQuery::TcpSocket));
        for (const QNetworkProxy& proxy : found) {
            // Only proxies that tunnel a connection; an FTP-speaking one does not.
            if (proxy.type() == QNetworkProxy::Socks5Proxy || proxy.type() == QNetworkProxy::HttpProxy)
                return proxy;
        }
        break;
    }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

QString proxyFailure(QAbstractSocket::SocketError error, const QString& detail)
{
    switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("proxy login failed: the proxy did not accept the user name and password");
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QStringLiteral("the proxy could not be reached (%1)").arg(detail);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("the proxy reached the server's address, but the server refused the connection");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the proxy could not find the server's name");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("the proxy does not allow a connection to this server (%1)").arg(detail);
    case QAbstractSocket::ProxyProtocolError:
        // An HTTP proxy's refusal of CONNECT reaches us without its reason.
        return QStringLiteral("the proxy refused the connection to the server: its login, the server or the "
                              "server's name failed (%1)").arg(detail);
    default:
        return QStringLiteral("the connection through the proxy failed (%1)").arg(detail);
    }
}

} // namespace velquin
