#include "platform/ftp/Socks5Handshake.h"

#include <QHostAddress>

namespace velquin {
namespace {
constexpr char kVersion = 5;
constexpr unsigned char kNoLogin = 0, kUserPassword = 2, kNoneAcceptable = 0xff;
} // namespace

Socks5Handshake::Socks5Handshake(QString host, quint16 port, QString user, QString password)
    : m_host(std::move(host)), m_port(port), m_user(user.toUtf8()), m_password(password.toUtf8())
{
}

QByteArray Socks5Handshake::start()
{
    m_step = Step::Greeting;
    QByteArray out;
    out.append(kVersion);
    if (m_user.isEmpty()) {
        out.append(char(1)).append(char(kNoLogin));
    } else {
        out.append(char(2)).append(char(kNoLogin)).append(char(kUserPassword));
    }
    return out;
}

QByteArray Socks5Handshake::fail(QAbstractSocket::SocketError error, const QString& text)
{
    m_step = Step::Failed;
    m_error = error;
    m_errorText = text;
    return {};
}

QByteArray Socks5Handshake::connectRequest() const
{
    QByteArray out;
    out.append(kVersion).append(char(1)).append(char(0));
    const QHostAddress address(m_host);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        out.append(char(1));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v4 >> shift) & 0xff));
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        out.append(char(4)).append(reinterpret_cast<const char*>(v6.c), 16);
    } else {
        // A name: the proxy resolves it, as it did for the control connection.
        const QByteArray name = m_host.toUtf8();
        out.append(char(3)).append(char(name.size())).append(name);
    }
    out.append(char(m_port >> 8)).append(char(m_port & 0xff));
    return out;
}

QByteArray Socks5Handshake::connectOrFail()
{
    // A name goes with its length in one byte.
    if (QHostAddress(m_host).isNull() && m_host.toUtf8().size() > 255)
        return fail(QAbstractSocket::HostNotFoundError, QStringLiteral("the server's name is too long for SOCKS5"));
    return connectRequest();
}

QByteArray Socks5Handshake::feed(const QByteArray& bytes)
{
    m_in.append(bytes);
    for (;;) {
        switch (m_step) {
        case Step::Greeting: {
            if (m_in.size() < 2)
                return {};
            const unsigned char method = uchar(m_in[1]);
            const bool version = m_in[0] == kVersion;
            m_in.remove(0, 2);
            if (!version)
                return fail(QAbstractSocket::ProxyProtocolError, QStringLiteral("not a SOCKS5 proxy"));
            if (method == kNoLogin) {
                m_step = Step::Connect;
                return connectOrFail();
            }
            if (method == kUserPassword && !m_user.isEmpty()) {
                if (m_user.size() > 255 || m_password.size() > 255)
                    return fail(QAbstractSocket::ProxyAuthenticationRequiredError,
                                QStringLiteral("the user name or password is too long for SOCKS5"));
                m_step = Step::Login;
                QByteArray out;
                out.append(char(1)).append(char(m_user.size())).append(m_user);
                out.append(char(m_password.size())).append(m_password);
                return out;
            }
            return fail(QAbstractSocket::ProxyAuthenticationRequiredError,
                        method == kNoneAcceptable ? QStringLiteral("the proxy asks for a login")
                                                  : QStringLiteral("the proxy asks for a login we cannot give"));
        }
        case Step::Login: {
            if (m_in.size() < 2)
                return {};
            const bool accepted = m_in[1] == 0;
            m_in.remove(0, 2);
            if (!accepted)
                return fail(QAbstractSocket::ProxyAuthenticationRequiredError,
                            QStringLiteral("the proxy refused the login"));
            m_step = Step::Connect;
            return connectOrFail();
        }
        case Step::Connect: {
            if (m_in.size() < 5)
                return {};
            if (m_in[0] != kVersion)
                return fail(QAbstractSocket::ProxyProtocolError, QStringLiteral("not a SOCKS5 reply"));
            const unsigned char reply = uchar(m_in[1]);
            const unsigned char type = uchar(m_in[3]);
            const int addressLength = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + uchar(m_in[4]) : -1;
            if (addressLength < 0)
                return fail(QAbstractSocket::ProxyProtocolError, QStringLiteral("a SOCKS5 reply out of form"));
            const int length = 4 + addressLength + 2;
            if (m_in.size() < length)
                return {};
            m_in.remove(0, length);
            // The codes as Qt's SOCKS5 socket gives them.
            switch (reply) {
            case 0:
                m_step = Step::Done;
                return {};
            case 2:
                return fail(QAbstractSocket::SocketAccessError, QStringLiteral("connection not allowed by ruleset"));
            case 3:
                return fail(QAbstractSocket::NetworkError, QStringLiteral("network unreachable"));
            case 4:
                return fail(QAbstractSocket::HostNotFoundError, QStringLiteral("host unreachable"));
            case 5:
                return fail(QAbstractSocket::ConnectionRefusedError, QStringLiteral("connection refused"));
            case 6:
                return fail(QAbstractSocket::SocketTimeoutError, QStringLiteral("TTL expired"));
            default:
                return fail(QAbstractSocket::ProxyProtocolError,
                            QStringLiteral("the proxy could not connect (SOCKS5 reply %1)").arg(reply));
            }
        }
        case Step::Done:
        case Step::Failed:
            return {};
        }
    }
}

} // namespace velquin
