#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velquin {

// Host keys in OpenSSH's known_hosts format. Lines are read from several
// files (ours, then the user's own, which is never written); host patterns
// with wildcards and negation, hashed names ("|1|salt|hash"), "[host]:port"
// entries and "@revoked" lines are honoured, "@cert-authority" lines ignored.
class SshKnownHosts {
public:
    enum class Result { Known, Unknown, Changed, Revoked };

    // The name a host is filed under: "host" for port 22, else "[host]:port".
    static QString lookupName(const QString& host, quint16 port);
    // "SHA256:" and the unpadded base64 of the key blob's SHA-256, as ssh prints it.
    static QString fingerprint(const QByteArray& keyBlob);
    // The key type a blob names in its first field ("ssh-ed25519" ...); empty when malformed.
    static QString keyTypeOf(const QByteArray& keyBlob);

    // Any line for this host with this very key makes it known, unless the
    // key is revoked; a line for this host and key type with another key
    // makes it changed.
    static Result check(const QStringList& files, const QString& host, quint16 port, const QByteArray& keyBlob);

    // Adds the key to file (created 0600), replacing the lines of this host
    // and key type there. False with a reason on failure.
    static bool trust(const QString& file, const QString& host, quint16 port, const QByteArray& keyBlob,
                      QString* why);

    // Whether one host field ("a,b,!c" or a hashed name) names lookup.
    static bool hostFieldMatches(const QByteArray& field, const QByteArray& lookup);
};

} // namespace velquin
