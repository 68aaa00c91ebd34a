#pragma once

#include "platform/ProxyChoice.h"
#include "platform/RateLimit.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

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

class TlsTrustStore;

// What a line of a session's trace is: a command we sent, the line of a
// reply that ends it (its code and text), or the rest (further reply lines,
// the session's own notes).
enum class TraceKind { Command, Reply, Detail };
// Told each trace line as it is written, on the session's thread.
using TraceListener = std::function<void(TraceKind kind, const QString& line)>;

// What the user is shown about a server's host key before anything of theirs is sent.
struct SshHostKeyInfo {
    QString host;
    quint16 port = 22;
    QString keyType;       // "ssh-ed25519", "ecdsa-sha2-nistp256" ...
    QString fingerprint;   // "SHA256:..."
    bool changed = false;  // a different key of this type was trusted for this host before
};
enum class SshHostKeyAnswer { ConnectOnce, AlwaysTrust, Cancel };
using SshHostKeyQuery = std::function<SshHostKeyAnswer(const SshHostKeyInfo&)>;
// One keyboard-interactive prompt put to the user: the server's title and
// instruction, the prompt, whether the answer may be shown as typed. False
// when the user cancels.
struct SshPrompt {
    QString title;
    QString instruction;
    QString prompt;
    bool echo = false;
};
using SshPromptQuery = std::function<bool(const SshPrompt&, QString& answer)>;
// The passphrase of a protected key file; false when the user cancels.
using SshPassphraseQuery = std::function<bool(const QString& keyFile, QString& passphrase)>;
// Told once a passphrase the user typed has opened the key file and the server took the key.
using SshPassphraseAccepted = std::function<void(const QString& keyFile, const QString& passphrase)>;

// Everything a session sets on its connection before it opens, for any
// protocol: each client takes what concerns it and leaves the rest. Set on
// the session, it reaches whichever client is active, and a new client
// (another protocol) starts with the same.
struct RemoteOptions {
    int connectTimeoutMs = 30000;
    int idleTimeoutMs = 60000;
    // Listings: names starting with a dot too; links shown as links.
    bool listHidden = false;
    bool linksAsLinks = false;
    // Hears each line of the trace as it is written.
    TraceListener traceListener;
    // How the connections reach the server (SFTP: through ssh's ProxyCommand).
    ProxyChoice proxy;
    // The site's own speed limits, besides the program's (file transfers only).
    SiteLimits siteLimits;

    // FTP: TLS, and who decides on certificates that do not verify, on a
    // server that stopped offering TLS, and on a login in clear.
    TlsMode tlsMode = TlsMode::Off;
    // FTP: the character set of the server's names; empty for UTF-8 with a fallback.
    QString nameCharset;
    TlsCertificateQuery certificateQuery;
    TlsDowngradeQuery downgradeQuery;
    TlsPlainQuery plainQuery;
    std::shared_ptr<TlsTrustStore> trustStore;

    // SFTP: host keys (our own known_hosts file, written when the user
    // trusts a key, and others only read), a private key file tried before
    // the password, a key accepted for this session elsewhere, and the
    // questions of a login.
    SshHostKeyQuery hostKeyQuery;
    QString ownKnownHosts;
    QStringList readOnlyKnownHosts;
    QString keyFile;
    QString keyPassphrase;
    QByteArray sessionHostKey;
    // SFTP: the session's shared ssh connection (its control socket) that
    // this connection rides on; empty: it is a master of its own.
    QString sshControlPath;
    // SFTP: the ssh configuration ssh reads in place of the user's and the
    // system's (-F); empty for those.
    QString sshConfigFile;
    SshPromptQuery promptQuery;
    SshPassphraseQuery passphraseQuery;
    SshPassphraseAccepted passphraseAccepted;
};

} // namespace velquin
