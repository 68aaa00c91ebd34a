#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

namespace velquin {

// The client's side of a SOCKS5 CONNECT (RFC 1928, with RFC 1929's user and
// password), as bytes in and bytes out, for a data connection that must end
// on a descriptor of its own: Qt's SOCKS5 socket keeps its descriptor to
// itself, and the direct data path and a TLS upload's half-open end need it.
// The control connection goes through Qt's.
class Socks5Handshake {
public:
    enum class Step { Greeting, Login, Connect, Done, Failed };

    Socks5Handshake(QString host, quint16 port, QString user, QString password);

    // What to send first.
    QByteArray start();
    // Takes what the proxy sent; returns what to send next (empty for
    // nothing). Once Done, extra() holds bytes that came after the reply.
    QByteArray feed(const QByteArray& bytes);
    Step step() const { return m_step; }
    // Failed: what Qt's SOCKS5 socket would have said (for proxyFailure).
    QAbstractSocket::SocketError error() const { return m_error; }
    QString errorText() const { return m_errorText; }
    QByteArray extra() const { return m_in; }

private:
    QByteArray connectRequest() const;
    QByteArray connectOrFail();
    QByteArray fail(QAbstractSocket::SocketError error, const QString& text);

    QString m_host;
    quint16 m_port;
    QByteArray m_user;
    QByteArray m_password;
    Step m_step = Step::Greeting;
    QByteArray m_in;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorText;
};

} // namespace velquin
