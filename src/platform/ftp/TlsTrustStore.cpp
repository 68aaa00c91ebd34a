/*
 * Remembers per server which certificate digest is trusted, whether TLS was used and whether a
 * plain login is allowed, in a text file mirrored in m_entries. Queries go through entry, which
 * rereads the file when its time or size has changed. The methods that change something load the
 * file, alter one entry and save the whole table. Public calls hold m_mutex throughout; load,
 * reloadIfChanged and save take no lock and rely on the caller for it.
 */
#include "platform/ftp/TlsTrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <map>

namespace velquin {

// One line per server: "host port sha256-hex-or-dash tls-0-or-1 [plain-0-or-1]".
TlsTrustStore::TlsTrustStore(QString path) : m_path(std::move(path)) { load(); }

// Callers naming the same absolute path get the same object, and with it the same mutex. The map
// holds weak pointers, so a store goes away with its last user and the next call builds a new one
// from the file.
std::shared_ptr<TlsTrustStore> TlsTrustStore::shared(const QString& path)
{
    static QMutex mutex;
    static std::map<QString, std::weak_ptr<TlsTrustStore>> stores;
    const QMutexLocker lock(&mutex);
    std::weak_ptr<TlsTrustStore>& slot = stores[QFileInfo(path).absoluteFilePath()];
    std::shared_ptr<TlsTrustStore> store = slot.lock();
    if (!store) {
        store = std::make_shared<TlsTrustStore>(path);
        slot = store;
    }
    return store;
}

// Lower case makes "HOST" and "host" one server. The result, such as "host 21", is also written by
// save as the first two fields of a line.
QString TlsTrustStore::key(const QString& host, quint16 port)
{
    return host.toLower() + QLatin1Char(' ') + QString::number(port);
}

void TlsTrustStore::load() const
{
    m_entries.clear();
    const QFileInfo info(m_path);
    // Taken before reading, so that a write landing in between shows up as a change at the next
    // query. A missing file is recorded as an invalid time and size -1.
    m_loadedStamp = info.exists() ? info.lastModified() : QDateTime();
    m_loadedSize = info.exists() ? info.size() : -1;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QList<QByteArray> parts = file.readLine().trimmed().split(' ');
        // Skipped lines are not kept anywhere and disappear from the file at the next save. When a
        // server occurs twice, the later line wins.
        if (parts.size() != 4 && parts.size() != 5)
            continue;
        bool portOk = false;
        const uint port = parts[1].toUInt(&portOk);
        if (!portOk || port > 65535)
            continue;
        Entry entry;
        if (parts[2] != "-")
            entry.digest = QByteArray::fromHex(parts[2]);
        entry.tls = parts[3] == "1";
        entry.plain = parts.size() == 5 && parts[4] == "1";
        m_entries.insert(key(QString::fromUtf8(parts[0]), quint16(port)), entry);
    }
}

void TlsTrustStore::reloadIfChanged() const
{
    const QFileInfo info(m_path);
    const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : -1;
    if (stamp != m_loadedStamp || size != m_loadedSize)
        load();
}

bool TlsTrustStore::save() const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before the entries are written, so that they are not readable by other users in the
    // meantime.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const QByteArray digest = it->digest.isEmpty() ? QByteArray("-") : it->digest.toHex();
        file.write(it.key().toUtf8() + ' ' + digest + ' ' + (it->tls ? "1" : "0") + (it->plain ? " 1" : "") + '\n');
    }
    // Until commit replaces it, the old file stays intact. Commit also fails if a write before it
    // failed, which is why the writes are not checked one by one.
    if (!file.commit())
        return false;
    const QFileInfo info(m_path);
    // Recording the new time and size keeps the next query from rereading what was just written.
    m_loadedStamp = info.lastModified();
    m_loadedSize = info.size();
    return true;
}

TlsTrustStore::Entry TlsTrustStore::entry(const QString& host, quint16 port) const
{
    const QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    return m_entries.value(key(host, port));
}

QByteArray TlsTrustStore::trustedDigest(const QString& host, quint16 port) const { return entry(host, port).digest; }
bool TlsTrustStore::usedTls(const QString& host, quint16 port) const { return entry(host, port).tls; }
bool TlsTrustStore::plainAllowed(const QString& host, quint16 port) const { return entry(host, port).plain; }

bool TlsTrustStore::trust(const QString& host, quint16 port, const QByteArray& digest)
{
    const QMutexLocker lock(&m_mutex);
    // Loads unconditionally, because save rewrites the whole file and would otherwise drop entries
    // another process has added. The plain flag of an existing entry stays as it is.
    load();
    Entry& entry = m_entries[key(host, port)];
    entry.digest = digest;
    entry.tls = true;
    return save();
}

bool TlsTrustStore::noteTls(const QString& host, quint16 port)
{
    const QMutexLocker lock(&m_mutex);
    load();
    Entry& entry = m_entries[key(host, port)];
    // Already noted in the file just loaded, so repeated connections do not rewrite it.
    if (entry.tls)
        return true;
    entry.tls = true;
    return save();
}

// Leaves the digest and the TLS flag alone. False means the permission could not be saved.
bool TlsTrustStore::allowPlain(const QString& host, quint16 port)
{
    const QMutexLocker lock(&m_mutex);
    load();
    Entry& entry = m_entries[key(host, port)];
    if (entry.plain)
        return true;
    entry.plain = true;
    return save();
}

} // namespace velquin
