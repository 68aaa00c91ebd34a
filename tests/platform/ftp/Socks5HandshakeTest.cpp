// The client's side of a SOCKS5 CONNECT as bytes: what goes out for each
// target and login, the proxy's answers however they are cut, and each refusal
// as the step that failed.
#include "platform/ftp/Socks5Handshake.h"

#include <gtest/gtest.h>

using namespace velquin;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// Feeds the proxy's answer one byte at a time: a reply cut anywhere is the same reply.
QByteArray feedByBytes(Socks5Handshake& h, const QByteArray& answer)
{
    QByteArray sent;
    for (const char c : answer)
        sent += h.feed(QByteArray(1, c));
    return sent;
}

TEST(Socks5Handshake, RequestsForEachTargetAndLogin)
{
    struct Case {
        const char* name;
        QString host;
        QString user, password;
        QByteArray greeting;
        QByteArray target; // the address part of the CONNECT request
    };
    const Case cases[] = {
        {"a name, resolved by the proxy", QStringLiteral("ftp.example"), {}, {}, bytes({5, 1, 0}),
         bytes({3, 11}) + "ftp.example"},
        {"an IPv4 address", QStringLiteral("10.1.2.3"), {}, {}, bytes({5, 1, 0}), bytes({1, 10, 1, 2, 3})},
        {"an IPv6 address", QStringLiteral("::1"), {}, {}, bytes({5, 1, 0}),
         bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"with a login", QStringLiteral("h"), QStringLiteral("me"), QStringLiteral("pw"), bytes({5, 2, 0, 2}),
         bytes({3, 1}) + "h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socks5Handshake h(c.host, 2121, c.user, c.password);
        EXPECT_EQ(h.start(), c.greeting);
        QByteArray request;
        if (c.user.isEmpty()) {
            request = feedByBytes(h, bytes({5, 0}));
        } else {
            EXPECT_EQ(feedByBytes(h, bytes({5, 2})), bytes({1, 2}) + "me" + bytes({2}) + "pw");
            EXPECT_EQ(h.step(), Socks5Handshake::Step::Login);
            request = feedByBytes(h, bytes({1, 0}));
        }
        EXPECT_EQ(request, bytes({5, 1, 0}) + c.target + bytes({2121 >> 8, 2121 & 0xff}));
        EXPECT_EQ(h.step(), Socks5Handshake::Step::Connect);
        // The bound address in the reply, of each form, then the port.
        EXPECT_TRUE(feedByBytes(h, bytes({5, 0, 0, 3, 4}) + "bind" + bytes({0, 80})).isEmpty());
        EXPECT_EQ(h.step(), Socks5Handshake::Step::Done);
        EXPECT_TRUE(h.extra().isEmpty());
    }
    // Bytes after the reply are kept apart, not taken for it.
    Socks5Handshake h(QStringLiteral("h"), 21, {}, {});
    h.start();
    h.feed(bytes({5, 0}));
    h.feed(bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 21}) + "220");
    EXPECT_EQ(h.step(), Socks5Handshake::Step::Done);
    EXPECT_EQ(h.extra(), QByteArray("220"));
}

TEST(Socks5Handshake, EachRefusalIsTheStepThatFailed)
{
    struct Refusal {
        const char* name;
        QString user;
        QByteArray answer; // after our greeting
        QAbstractSocket::SocketError error;
    };
    const QByteArray ok = bytes({5, 0});
    const Refusal refusals[] = {
        {"a login asked of a client without one", {}, bytes({5, 2}), QAbstractSocket::ProxyAuthenticationRequiredError},
        {"no method acceptable", QStringLiteral("me"), bytes({5, 0xff}),
         QAbstractSocket::ProxyAuthenticationRequiredError},
        {"the login refused", QStringLiteral("me"), bytes({5, 2, 1, 1}),
         QAbstractSocket::ProxyAuthenticationRequiredError},
        {"not SOCKS5 at all", {}, QByteArray("HTTP/1.1 400"), QAbstractSocket::ProxyProtocolError},
        {"not allowed", {}, ok + bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}), QAbstractSocket::SocketAccessError},
        {"host unreachable: no such name", {}, ok + bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}),
         QAbstractSocket::HostNotFoundError},
        {"the server refused", {}, ok + bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), QAbstractSocket::ConnectionRefusedError},
        {"an unknown code", {}, ok + bytes({5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), QAbstractSocket::ProxyProtocolError},
        {"an address type out of form", {}, ok + bytes({5, 0, 0, 7, 0}), QAbstractSocket::ProxyProtocolError},
    };
    {
        SCOPED_TRACE("a name too long to send");
        Socks5Handshake h(QString(256, QLatin1Char('a')), 21, {}, {});
        h.start();
        EXPECT_TRUE(h.feed(bytes({5, 0})).isEmpty());
        EXPECT_EQ(h.step(), Socks5Handshake::Step::Failed);
    }
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Socks5Handshake h(QStringLiteral("ftp.example"), 21, r.user, QStringLiteral("pw"));
        h.start();
        feedByBytes(h, r.answer);
        EXPECT_EQ(h.step(), Socks5Handshake::Step::Failed);
        EXPECT_EQ(h.error(), r.error);
        EXPECT_FALSE(h.errorText().isEmpty());
        // Nothing more is sent after a failure.
        EXPECT_TRUE(h.feed(bytes({5, 0})).isEmpty());
    }
}

} // namespace
