#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <memory>

namespace velquin {

// What the user decided about servers' certificates, which servers spoke
// TLS before, and which may be used without it, per host and port, in one
// file only the user can read. One store per file in the process, read again
// whenever the file changed (another window or copy of the program wrote it).
class TlsTrustStore {
public:
    explicit TlsTrustStore(QString path);
    // The process's store for this file.
    static std::shared_ptr<TlsTrustStore> shared(const QString& path);

    // The SHA-256 digest the user chose to trust for this server, or empty.
    QByteArray trustedDigest(const QString& host, quint16 port) const;
    bool trust(const QString& host, quint16 port, const QByteArray& digest);
    bool usedTls(const QString& host, quint16 port) const;
    bool noteTls(const QString& host, quint16 port);
    // The user agreed once and for all that this server is used in clear.
    bool plainAllowed(const QString& host, quint16 port) const;
    bool allowPlain(const QString& host, quint16 port);
    QString path() const { return m_path; }

private:
    struct Entry {
        QByteArray digest;
        bool tls = false;
        bool plain = false;
    };
    Entry entry(const QString& host, quint16 port) const;
    void reloadIfChanged() const;
    void load() const;
    bool save() const;
    static QString key(const QString& host, quint16 port);

    QString m_path;
    mutable QMutex m_mutex;
    mutable QHash<QString, Entry> m_entries;
    mutable QDateTime m_loadedStamp;
    mutable qint64 m_loadedSize = -1;
};

} // namespace velquin
