#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace velquin {

// Explicit TLS (AUTH TLS): used when the server offers it, demanded, or never
// asked for; or implicit TLS, where the handshake comes before the greeting
// (port 990 by custom). The numbers are what a site stores.
enum class TlsMode { IfAvailable = 0, Require = 1, Off = 2, Implicit = 3 };
constexpr quint16 kImplicitTlsPort = 990;

// A server certificate that does not verify, for the user to judge.
struct TlsCertificateInfo {
    QString host;
    quint16 port = 0;
    QString subject;
    QString issuer;
    QDateTime notBefore;
    QDateTime notAfter;
    QByteArray sha256;
    QStringList problems;   // why it does not verify
    bool changed = false;   // the user trusted another certificate for this server before
};

enum class TlsCertificateAnswer { ConnectOnce, AlwaysTrust, Cancel };
using TlsCertificateQuery = std::function<TlsCertificateAnswer(const TlsCertificateInfo&)>;
// Asked when a server that spoke TLS before offers none: true sends the login in clear.
using TlsDowngradeQuery = std::function<bool(const QString& host, quint16 port)>;
// Asked before the login when a server offers no TLS at all (and never did).
enum class TlsPlainAnswer { Continue, AlwaysAllow, Cancel };
using TlsPlainQuery = std::function<TlsPlainAnswer(const QString& host, quint16 port)>;

} // namespace velquin
