#pragma once

#include "platform/ProxyChoice.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QString>
#include <functional>

namespace velquin {

// The proxy for a connection to host:port. System takes the environment's
// (proxyFromEnvironment), then what Qt reads of the desktop's settings.
QNetworkProxy proxyFor(const ProxyChoice& choice, const QString& host, quint16 port);
// A proxy named by a URL: socks5://, socks5h://, socks://, http://, https://,
// with user:password@ (percent-encoded); no scheme is http. NoProxy for any other.
QNetworkProxy proxyFromUrl(const QString& url);

// Reads one environment variable by name.
using EnvironmentReader = std::function<QString(const char* name)>;
// The proxy the standard variables name for host:port: ftp_proxy, then
// all_proxy, socks_proxy, https_proxy, http_proxy (each in lower case, else
// upper); NoProxy when no_proxy exempts the host, DefaultProxy when none names one.
QNetworkProxy proxyFromEnvironment(const EnvironmentReader& env, const QString& host, quint16 port);

// Which step of a connection through a proxy failed, in words: the proxy
// itself, the login at the proxy, the server's name, or the server.
QString proxyFailure(QAbstractSocket::SocketError error, const QString& detail);

} // namespace velquin
