#include "platform/ftp/FtpDataChannel.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslSocket>

#include "platform/ftp/FtpProxy.h"
#include "platform/ftp/Socks5Handshake.h"
#include <QTcpServer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velquin {
namespace {

// Caps what the socket object buffers: when the reader is slow the rest stays in the kernel, and
// TCP flow control slows the server.
constexpr qint64 kSocketReadBuffer = 4 * 1024 * 1024;
constexpr qint64 kSocketWriteBacklog = 1024 * 1024;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Tries IPv4 first, so an IPv4-mapped IPv6 address also gives an AF_INET socket. False, for
// example for a null address, means there is nothing to connect to.
bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage& out, socklen_t& length)
{
    std::memset(&out, 0, sizeof out);
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(v4);
        length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
    bool scopeOk = false;
    const uint scope = address.scopeId().toUInt(&scopeOk);
    if (scopeOk)
        in6->sin6_scope_id = scope;
    length = sizeof(sockaddr_in6);
    return true;
}

QHostAddress peerOf(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
}

// Hands every accepted descriptor to its channel before Qt wraps it.
class Listener : public QTcpServer {
public:
    explicit Listener(FtpDataChannel* channel) : QTcpServer(channel), m_channel(channel) {}

protected:
    // The base version is not called, so QTcpServer creates and queues no socket of its own; the
    // descriptor belongs to the channel from here on.
    void incomingConnection(qintptr fd) override { m_channel->offer(int(fd)); }

private:
    FtpDataChannel* m_channel;
};

} // namespace

FtpDataChannel::FtpDataChannel(QObject* parent) : QObject(parent) {}

FtpDataChannel::~FtpDataChannel() { close(); }

// Keeps the first reason: a later failure in the Failed state does not overwrite it. The state is
// set before the signal so that slots see it. Descriptors stay open until close().
void FtpDataChannel::fail(const QString& why)
{
    if (m_state != State::Failed)
        m_error = why;
    m_state = State::Failed;
    releaseNotifiers();
    Q_EMIT activity();
}

void FtpDataChannel::releaseNotifiers()
{
    // deleteLater: this may run inside a notifier's own signal.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            // Deletion waits for the event loop, so the notifier is switched off now; callers may
            // close its descriptor right after this.
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
}

void FtpDataChannel::connectTo(const QHostAddress& host, quint16 port)
{
    close();
    sockaddr_storage address;
    socklen_t length = 0;
    if (!toSockaddr(host, port, address, length)) {
        fail(QStringLiteral("no address to connect to"));
        return;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(systemError(errno));
        return;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    // A non-blocking connect can still succeed at once. On the direct path activity() is then
    // emitted before connectTo() returns.
    if (result == 0) {
        adopt(fd);
        return;
    }
    if (errno != EINPROGRESS) {
        // Saved first, because ::close() may change errno.
        const int error = errno;
        ::close(fd);
        fail(systemError(error));
        return;
    }
    m_fd = fd;
    m_state = State::Connecting;
    // Tells the TCP connect apart from a TLS handshake, which is State::Connecting too.
    m_connecting = true;
    // The descriptor turns writable when the connect is over, whether it succeeded or failed.
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &FtpDataChannel::onConnectProgress);
}

// Serves the write notifier in both of its uses: the end of a connect while m_connecting is set,
// and later the room to write that watchWritable() asked for.
void FtpDataChannel::onConnectProgress()
{
    if (m_connecting) {
        m_connecting = false;
        // Being writable does not mean connected; SO_ERROR holds the real outcome of the connect.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        releaseNotifiers();
        // The descriptor leaves m_fd before it is closed or adopted, so it has one owner and a
        // later close() cannot close it a second time.
        const int fd = m_fd;
        m_fd = -1;
        if (error != 0) {
            ::close(fd);
            fail(error == ECONNRESET ? QStringLiteral("the data connection was reset") : systemError(error));
            return;
        }
        adopt(fd);
        // The connection is made even where a TLS handshake is still to come.
        Q_EMIT activity();
        return;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    Q_EMIT activity();
}

bool FtpDataChannel::listen(const QHostAddress& local, const QHostAddress& allowedPeer, quint16& port,
                            QString& error)
{
    close();
    auto* listener = new Listener(this);
    listener->setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system pick a free port, which serverPort() reports below. A failure goes to
    // the caller through error; the state stays Idle and activity() is not emitted.
    if (!listener->listen(local, 0)) {
        error = listener->errorString();
        delete listener;
        return false;
    }
    m_listener = listener;
    m_allowedPeer = allowedPeer;
    m_state = State::Listening;
    port = listener->serverPort();
    return true;
}

// Takes ownership of fd: it is either closed here or passed to adopt(). A refused peer leaves the
// listener running, while the first accepted one ends it, so a channel gets a single connection.
// Mapped addresses are converted for the comparison because a dual-stack listener reports IPv4
// peers in IPv6 form.
void FtpDataChannel::offer(int fd)
{
    const QHostAddress peer = peerOf(fd);
    // Only the server we talk to may connect back; anyone else is turned away.
    if (m_state != State::Listening || !peer.isEqual(m_allowedPeer, QHostAddress::ConvertV4MappedToIPv4)) {
        ::close(fd);
        Q_EMIT refused(peer.toString());
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (m_listener) {
        m_listener->close();
        // This runs inside the listener's own incomingConnection(), so it must not be deleted on
        // the spot.
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    adopt(fd);
}

// Only stores the settings for the next adopt(). Call it while no connection is open: m_tls also
// turns direct() off, and read() and write() would then look for m_socket instead of m_fd.
void FtpDataChannel::setTls(const QSslConfiguration& config, const QString& peerName, const QByteArray& controlDigest)
{
    m_tls = true;
    m_tlsConfig = config;
    m_tlsPeerName = peerName;
    m_controlDigest = controlDigest;
}

void FtpDataChannel::adopt(int fd)
{
    if (direct()) {
        m_state = State::Connected;
        m_fd = fd;
        Q_EMIT activity();
        return;
    }
    // The descriptor goes to a socket object; it is the socket's to close now.
    QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(kSocketReadBuffer);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        fail(QStringLiteral("the data connection could not be used"));
        return;
    }
    adoptSocket(socket);
}

void FtpDataChannel::connectThrough(const QNetworkProxy& proxy, const QString& host, quint16 port)
{
    close();
    if (proxy.type() == QNetworkProxy::Socks5Proxy) {
        connectThroughSocks5(proxy, host, port);
        return;
    }
    QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    socket->setProxy(proxy);
    socket->setReadBufferSize(kSocketReadBuffer);
    m_socket = socket;
    m_state = State::Connecting;
    m_connecting = true;
    // Until the proxy has made the connection its failures are its steps';
    // from then on the socket is like any other.
    auto* const made = new QObject(socket);
    connect(socket, &QTcpSocket::connected, made, [this, socket, made] {
        delete made;
        if (m_socket != socket)
            return;
        m_connecting = false;
        m_viaProxy = true;
        adoptSocket(socket);
        Q_EMIT activity();
    });
    connect(socket, &QTcpSocket::errorOccurred, made, [this, socket](QAbstractSocket::SocketError error) {
        if (m_socket != socket)
            return;
        m_connecting = false;
        fail(QStringLiteral("through the proxy: ") + proxyFailure(error, socket->errorString()));
        Q_EMIT activity();
    });
    socket->connectToHost(host, port);
}

void FtpDataChannel::connectThroughSocks5(const QNetworkProxy& proxy, const QString& host, quint16 port)
{
    // Our own handshake on a plain connection to the proxy: once the proxy has
    // connected, the descriptor is a connection to the server like any other.
    auto* socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    m_socket = socket;
    m_state = State::Connecting;
    m_connecting = true;
    auto handshake = std::make_shared<Socks5Handshake>(host, port, proxy.user(), proxy.password());
    const auto failed = [this, socket](QAbstractSocket::SocketError error, const QString& detail) {
        if (m_socket != socket)
            return;
        m_connecting = false;
        fail(QStringLiteral("through the proxy: ") + proxyFailure(error, detail));
        Q_EMIT activity();
    };
    connect(socket, &QTcpSocket::connected, this, [socket, handshake] { socket->write(handshake->start()); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, handshake, failed] {
        const QByteArray reply = handshake->feed(socket->readAll());
        if (!reply.isEmpty())
            socket->write(reply);
        if (handshake->step() == Socks5Handshake::Step::Failed) {
            failed(handshake->error(), handshake->errorText());
            return;
        }
        if (handshake->step() != Socks5Handshake::Step::Done)
            return;
        // The server speaks only once it has the command: nothing may have come yet.
        if (!handshake->extra().isEmpty()) {
            failed(QAbstractSocket::ProxyProtocolError, QStringLiteral("data before the transfer command"));
            return;
        }
        const int fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        const int error = errno;
        socket->disconnect(this);
        m_socket = nullptr;
        // Closes the socket object's copy only: ours keeps the connection.
        socket->abort();
        socket->deleteLater();
        m_connecting = false;
        if (fd < 0) {
            fail(systemError(error));
            Q_EMIT activity();
            return;
        }
        m_viaProxy = true;
        adopt(fd);
        Q_EMIT activity();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [socket, failed](QAbstractSocket::SocketError error) {
        // Before the handshake is done every failure is the proxy's.
        failed(error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::HostNotFoundError
                   ? QAbstractSocket::ProxyConnectionRefusedError
               : error == QAbstractSocket::RemoteHostClosedError ? QAbstractSocket::ProxyConnectionClosedError
                                                                 : error,
               socket->errorString());
    });
    socket->connectToHost(proxy.hostName(), proxy.port());
}

void FtpDataChannel::adoptSocket(QTcpSocket* socket)
{
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &FtpDataChannel::activity);
    connect(socket, &QTcpSocket::bytesWritten, this, &FtpDataChannel::activity);
    connect(socket, &QTcpSocket::disconnected, this, &FtpDataChannel::activity);
    // Under TLS the plaintext is taken long before its encrypted bytes leave:
    // an upload is sent only when they have.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &FtpDataChannel::activity);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server closing after the data is the end of it (under TLS its
        // close_notify, after which it waits for our close); anything else,
        // or a close during the handshake, is a failure.
        if (error == QAbstractSocket::RemoteHostClosedError && m_state == State::Connected)
            m_peerClosed = true;
        else if (m_state == State::Connecting || m_state == State::Connected)
            fail(QStringLiteral("data connection: ") + m_socket->errorString());
        Q_EMIT activity();
    });
    if (!m_tls) {
        m_state = State::Connected;
        Q_EMIT activity();
        return;
    }
    auto* tls = static_cast<QSslSocket*>(socket);
    tls->setSslConfiguration(m_tlsConfig);
    tls->setPeerVerifyName(m_tlsPeerName);
    m_state = State::Connecting;
    connect(tls, &QSslSocket::encrypted, this, [this] {
        if (m_state == State::Connecting)
            m_state = State::Connected;
        Q_EMIT activity();
    });
    connect(tls, &QSslSocket::sslErrors, this, [this, tls](const QList<QSslError>& errors) {
        // The same certificate the user accepted on the control connection is fine here too.
        const QByteArray digest = tls->peerCertificate().digest(QCryptographicHash::Sha256);
        if (!m_controlDigest.isEmpty() && digest == m_controlDigest)
            tls->ignoreSslErrors(errors);
    });
    if (!m_tlsOnRequest || m_tlsRequested)
        tls->startClientEncryption();
}

void FtpDataChannel::startTls()
{
    m_tlsRequested = true;
    auto* tls = qobject_cast<QSslSocket*>(m_socket.data());
    // The mode check keeps a second call from starting a handshake that is already under way.
    if (m_tls && tls && m_state == State::Connecting && tls->mode() == QSslSocket::UnencryptedMode)
        tls->startClientEncryption();
}

// maxSize must be above 0: recv() returns 0 for an empty buffer too, which would be taken as the
// end of data. Before Connected this returns kFailed, so check the state first; after the end it
// keeps returning 0.
qint64 FtpDataChannel::read(char* buffer, qint64 maxSize)
{
    if (m_state == State::Ended)
        return 0;
    if (m_state != State::Connected)
        return kFailed;
    if (!direct()) {
        if (!m_socket)
            return kFailed;
        // Buffered bytes come before any check for the end, so data that arrived ahead of the
        // server's close is still delivered.
        if (m_socket->bytesAvailable() > 0)
            return m_socket->read(buffer, maxSize);
        if (m_lingerFd >= 0 && m_socket->state() == QAbstractSocket::UnconnectedState)
            return readToLingerEnd();
        // A socket still closing may still be sending: that is not the end yet.
        if ((m_socket->state() == QAbstractSocket::ConnectedState && !m_peerClosed) ||
            m_socket->state() == QAbstractSocket::ClosingState)
            return kWouldBlock;
        // Set before disconnecting, so slots called from there see Ended and late socket errors
        // are no longer treated as failures.
        m_state = State::Ended;
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->disconnectFromHost();
        return 0;
    }
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size_t(maxSize), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n == 0) {
            m_state = State::Ended;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kWouldBlock;
        const int error = errno;
        fail(error == ECONNRESET ? QStringLiteral("the data connection was reset") : systemError(error));
        return kFailed;
    }
}

// May take fewer bytes than offered, and the caller must send the rest again. 0 means no room now,
// not an error.
qint64 FtpDataChannel::write(const char* data, qint64 size)
{
    if (m_state != State::Connected)
        return kFailed;
    if (!direct()) {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return kFailed;
        // Checked before the write, not after: with one byte less than the limit pending, a whole
        // block is still taken.
        if (m_socket->bytesToWrite() >= kSocketWriteBacklog)
            return 0;
        return m_socket->write(data, size);
    }
    for (;;) {
        // MSG_NOSIGNAL makes a closed connection return EPIPE instead of raising SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        const int error = errno;
        fail(error == ECONNRESET ? QStringLiteral("the data connection was reset")
             : error == EPIPE    ? QStringLiteral("the data connection was closed by the server")
                                 : systemError(error));
        return kFailed;
    }
}

void FtpDataChannel::watchReadable()
{
    // A live socket object reports through readyRead; only m_fd or the lingering copy needs a
    // notifier of its own.
    const int fd = direct() ? m_fd : m_lingerFd;
    if (fd < 0 || m_state != State::Connected)
        return;
    if (!m_readNotifier) {
        m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // Level-triggered: off again at once, or it fires until the bytes are read.
        connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
            m_readNotifier->setEnabled(false);
            Q_EMIT activity();
        });
    }
    // Each call arms the notifier for one activity(), so call it again after every kWouldBlock.
    m_readNotifier->setEnabled(true);
}

void FtpDataChannel::watchWritable()
{
    if (!direct() || m_fd < 0 || m_state != State::Connected)
        return;
    if (!m_writeNotifier) {
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &FtpDataChannel::onConnectProgress);
    }
    m_writeNotifier->setEnabled(true);
}

// Blocks the calling thread; a negative ms waits without limit. The poll result is not used, as
// the next write() shows whether there is room.
void FtpDataChannel::waitWritable(int ms)
{
    if (!direct() || m_fd < 0)
        return;
    pollfd room{m_fd, POLLOUT, 0};
    ::poll(&room, 1, ms);
}

qint64 FtpDataChannel::pendingWrite() const
{
    if (direct() || !m_socket)
        return 0;
    // Under TLS, plaintext and encrypted bytes wait in separate buffers: 4000 of the first and
    // 1500 of the second give 5500.
    qint64 pending = m_socket->bytesToWrite();
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket.data()))
        pending += tls->encryptedBytesToWrite();
    return pending;
}

void FtpDataChannel::finishWriting()
{
    if (m_state != State::Connected)
        return;
    if (direct()) {
        ::shutdown(m_fd, SHUT_WR);
        return;
    }
    if (!m_socket)
        return;
    // The socket object closes its descriptor whole once it has said goodbye
    // (a TLS close_notify). Anything the server sends after that would meet a
    // closed socket and be answered with a reset, and a reset makes the
    // server drop what it has not read yet: the end of the file. So a copy of
    // the descriptor keeps the connection open, half-closed, until the
    // server closes its side.
    // Never of a socket through Qt's SOCKS5 (data connections through SOCKS5
    // are our own sockets): its descriptor is a number Qt counts itself, and
    // the copy (and its shutdown) would hit whatever file has that number.
    // An HTTP CONNECT tunnel's is its own connection to the proxy.
    if (m_tls && m_lingerFd < 0 && m_socket->proxy().type() != QNetworkProxy::Socks5Proxy)
        m_lingerFd = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_socket->disconnectFromHost();
}

qint64 FtpDataChannel::readToLingerEnd()
{
    if (!m_lingerShut) {
        // Through a proxy the server closes first: one that ends both ways
        // when our side ends (microsocks, tinyproxy) would cut the server's goodbye.
        if (!m_viaProxy)
            ::shutdown(m_lingerFd, SHUT_WR);
        m_lingerShut = true;
    }
    char sink[4096];
    for (;;) {
        const ssize_t n = ::recv(m_lingerFd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0)
            continue; // the server's own goodbye: nothing for us
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kWouldBlock;
        // Nothing may watch a descriptor once it is closed.
        releaseNotifiers();
        ::close(m_lingerFd);
        m_lingerFd = -1;
        m_state = State::Ended;
        return 0;
    }
}

void FtpDataChannel::close()
{
    releaseNotifiers();
    m_connecting = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_lingerFd >= 0) {
        ::close(m_lingerFd);
        m_lingerFd = -1;
    }
    m_lingerShut = false;
    m_viaProxy = false;
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    m_state = State::Idle;
    m_error.clear();
    m_peerClosed = false;
    m_tlsRequested = false;
}

} // namespace velquin
