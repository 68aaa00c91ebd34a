#include "platform/sftp/SshProxyRelay.h"

#include "platform/ftp/FtpProxy.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velquin::SshProxyRelay {
namespace {

const char kProxyVar[] = "VELQUIN_RELAY_PROXY";
const char kUserVar[] = "VELQUIN_RELAY_PROXY_USER";
const char kPasswordVar[] = "VELQUIN_RELAY_PROXY_PASSWORD";

// Reading stops while this much waits to go to the proxy: ssh then waits too.
constexpr qint64 kMostPending = 1 << 20;
constexpr qint64 kBlock = 256 * 1024;

QString shellQuoted(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

QString proxyCommand(const QString& program)
{
    return shellQuoted(QString(program).replace(QLatin1Char('%'), QStringLiteral("%%"))) + QLatin1Char(' ')
           + QLatin1String(kHelperOption) + QStringLiteral(" '%h' '%p'");
}

bool safeHost(const QString& host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                        || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':');
        if (!ok)
            return false;
    }
    return true;
}

void addTo(QProcessEnvironment& env, const QNetworkProxy& proxy)
{
    QUrl url;
    url.setScheme(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http") : QStringLiteral("socks5h"));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    env.insert(QLatin1String(kProxyVar), url.toString());
    env.insert(QLatin1String(kUserVar), proxy.user());
    env.insert(QLatin1String(kPasswordVar), proxy.password());
}

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool portOk = false;
    const QString host = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const uint port = argc > 3 ? QString::fromLocal8Bit(argv[3]).toUInt(&portOk) : 0;
    QNetworkProxy proxy = proxyFromUrl(qEnvironmentVariable(kProxyVar));
    if (host.isEmpty() || !portOk || port == 0 || port > 65535 || proxy.type() == QNetworkProxy::NoProxy) {
        say(QStringLiteral("proxy relay: usage: %1 HOST PORT, with the proxy in %2")
                .arg(QLatin1String(kHelperOption), QLatin1String(kProxyVar)));
        return 2;
    }
    proxy.setUser(qEnvironmentVariable(kUserVar));
    proxy.setPassword(qEnvironmentVariable(kPasswordVar));
    // Nothing below us needs them, and a child we never start should not inherit them either.
    qunsetenv(kPasswordVar);

    QTcpSocket socket;
    socket.setProxy(proxy);
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    bool connected = false;
    bool inputEnded = false;
    int result = 0;
    QByteArray block(kBlock, Qt::Uninitialized);

    const auto readInput = [&] {
        for (;;) {
            if (socket.bytesToWrite() >= kMostPending) {
                input.setEnabled(false);
                return;
            }
            const ssize_t n = ::read(STDIN_FILENO, block.data(), size_t(block.size()));
            if (n > 0) {
                socket.write(block.constData(), n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // ssh closed our stdin: the connection is over once what it sent has gone.
            input.setEnabled(false);
            inputEnded = true;
            socket.disconnectFromHost();
            return;
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, &app, readInput);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &app, [&] {
        if (!inputEnded && socket.bytesToWrite() < kMostPending && !input.isEnabled()) {
            input.setEnabled(true);
            readInput();
        }
    });
    QObject::connect(&socket, &QTcpSocket::connected, &app, [&] {
        connected = true;
        input.setEnabled(true);
        readInput();
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &app, [&] {
        const QByteArray bytes = socket.readAll();
        if (!writeAll(STDOUT_FILENO, bytes.constData(), bytes.size())) {
            // ssh is gone.
            socket.abort();
            app.quit();
        }
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, [&] { app.quit(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError error) {
        if (connected && error == QAbstractSocket::RemoteHostClosedError)
            return; // disconnected() follows
        if (!connected) {
            say(QStringLiteral("proxy relay: %1").arg(proxyFailure(error, socket.errorString())));
            result = 1;
        }
        app.quit();
    });
    socket.connectToHost(host, quint16(port));
    app.exec();
    const QByteArray rest = socket.readAll();
    writeAll(STDOUT_FILENO, rest.constData(), rest.size());
    return result;
}

} // namespace velquin::SshProxyRelay
