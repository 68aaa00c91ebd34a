#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace velquin {

// What the user decided about servers' certificates, and which servers spoke
// TLS before, per host and port, in one file only the user can read.
class TlsTrustStore {
public:
    explicit TlsTrustStore(QString path);

    // The SHA-256 digest the user chose to trust for this server, or empty.
    QByteArray trustedDigest(const QString& host, quint16 port) const;
    bool trust(const QString& host, quint16 port, const QByteArray& digest);
    bool usedTls(const QString& host, quint16 port) const;
    bool noteTls(const QString& host, quint16 port);
    QString path() const { return m_path; }

private:
    struct Entry {
        QByteArray digest;
        bool tls = false;
    };
    void load();
    bool save() const;
    static QString key(const QString& host, quint16 port);

    QString m_path;
    QHash<QString, Entry> m_entries;
};

} // namespace velquin
