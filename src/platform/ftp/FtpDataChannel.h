#pragma once

#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace velquin {

// One data connection: set up passively (we connect) or actively (the server
// connects to our listener, and only the server we talk to may), then read or
// written until its end.
//
// Two ways to move the bytes, one switch: the direct path reads and writes the
// socket's descriptor itself (no copy through a socket buffer, and it tells an
// orderly end of data from a reset); the socket path goes through a
// QTcpSocket, for a stream that must pass through a socket object (an
// encrypted one). It never waits; it says activity() when something happened.
class FtpDataChannel : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Listening, Connecting, Connected, Ended, Failed };
    // Results of read() and write() besides a byte count.
    static constexpr qint64 kWouldBlock = -1;
    static constexpr qint64 kFailed = -2;

    explicit FtpDataChannel(QObject* parent = nullptr);
    ~FtpDataChannel() override;

    void setDirect(bool direct) { m_direct = direct; }
    bool direct() const { return m_direct && !m_tls; }
    // Encrypts every connection from now on, resuming the control
    // connection's session (config carries it). The server must show the
    // certificate the control connection showed (its SHA-256 digest), or one
    // that verifies for peerName. Off again with clearTls().
    void setTls(const QSslConfiguration& config, const QString& peerName, const QByteArray& controlDigest);
    void clearTls() { m_tls = false; }
    // Active mode: the server may connect before it has taken the transfer
    // command, and not every server has its TLS end ready then. The handshake
    // waits for startTls() (the server's preliminary reply).
    void setTlsOnRequest(bool onRequest) { m_tlsOnRequest = onRequest; }
    void startTls();

    // Passive: connect to the server's data port.
    void connectTo(const QHostAddress& host, quint16 port);
    // Passive through a proxy: connect to host (the name the control
    // connection used) through it; through HTTP CONNECT over a socket object,
    // through SOCKS5 on a descriptor of its own (Socks5Handshake).
    void connectThrough(const QNetworkProxy& proxy, const QString& host, quint16 port);
    // Active: listen on local for one connection from allowedPeer; port tells where.
    bool listen(const QHostAddress& local, const QHostAddress& allowedPeer, quint16& port, QString& error);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    // Passive: the TCP connection to the server is still being made.
    bool tcpConnecting() const { return m_connecting; }
    // Why the connection failed or broke.
    QString errorString() const { return m_error; }

    // Bytes read (> 0), 0 at an orderly end of data, kWouldBlock when nothing
    // is there yet, kFailed when the connection broke (a reset is not an end).
    qint64 read(char* buffer, qint64 maxSize);
    // Bytes taken (>= 0; 0 when the kernel has no room now) or kFailed.
    qint64 write(const char* data, qint64 size);
    // Asks for activity() when the channel becomes readable or writable.
    void watchReadable();
    void watchWritable();
    // Direct path only: waits at most ms for room to write, without an event
    // loop round (an upload spends most of its time here).
    void waitWritable(int ms);
    // Bytes taken by write() that have not reached the kernel yet.
    qint64 pendingWrite() const;
    // Ends our side of an upload: the server sees the end of the file.
    void finishWriting();
    // Drops the connection (and the listener) at once.
    void close();

    // Takes a connection the listener accepted (or refuses it when it is not from the server).
    void offer(int fd);

Q_SIGNALS:
    void activity();
    // Someone other than the server tried to connect to our listener.
    void refused(const QString& address);

private:
    void adopt(int fd);
    void connectThroughSocks5(const QNetworkProxy& proxy, const QString& host, quint16 port);
    // Takes a connected socket object: the same path whether it came from a descriptor or a proxy.
    void adoptSocket(QTcpSocket* socket);
    void onConnectProgress();
    void onReadable();
    void fail(const QString& why);
    void releaseNotifiers();
    qint64 readToLingerEnd();

    bool m_direct = true;
    bool m_tls = false;
    QSslConfiguration m_tlsConfig;
    QString m_tlsPeerName;
    QByteArray m_controlDigest;
    State m_state = State::Idle;
    QString m_error;
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QPointer<QTcpSocket> m_socket;
    QPointer<QTcpServer> m_listener;
    bool m_connecting = false;
    bool m_peerClosed = false;
    int m_lingerFd = -1;         // keeps an ending TLS upload half-open, see finishWriting()
    bool m_lingerShut = false;
    bool m_viaProxy = false;     // through a proxy: see readToLingerEnd()
    bool m_tlsOnRequest = false;
    bool m_tlsRequested = false;
    QHostAddress m_allowedPeer;
};

} // namespace velquin
