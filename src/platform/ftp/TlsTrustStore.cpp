#include "platform/ftp/TlsTrustStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velquin {

// One line per server: "host port sha256-hex-or-dash tls-0-or-1".
TlsTrustStore::TlsTrustStore(QString path) : m_path(std::move(path)) { load(); }

QString TlsTrustStore::key(const QString& host, quint16 port)
{
    return host.toLower() + QLatin1Char(' ') + QString::number(port);
}

void TlsTrustStore::load()
{
    m_entries.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QList<QByteArray> parts = file.readLine().trimmed().split(' ');
        if (parts.size() != 4)
            continue;
        bool portOk = false;
        const uint port = parts[1].toUInt(&portOk);
        if (!portOk || port > 65535)
            continue;
        Entry entry;
        if (parts[2] != "-")
            entry.digest = QByteArray::fromHex(parts[2]);
        entry.tls = parts[3] == "1";
        m_entries.insert(key(QString::fromUtf8(parts[0]), quint16(port)), entry);
    }
}

bool TlsTrustStore::save() const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const QByteArray digest = it->digest.isEmpty() ? QByteArray("-") : it->digest.toHex();
        file.write(it.key().toUtf8() + ' ' + digest + ' ' + (it->tls ? "1" : "0") + '\n');
    }
    return file.commit();
}

QByteArray TlsTrustStore::trustedDigest(const QString& host, quint16 port) const
{
    return m_entries.value(key(host, port)).digest;
}

bool TlsTrustStore::trust(const QString& host, quint16 port, const QByteArray& digest)
{
    load();
    Entry& entry = m_entries[key(host, port)];
    entry.digest = digest;
    entry.tls = true;
    return save();
}

bool TlsTrustStore::usedTls(const QString& host, quint16 port) const
{
    return m_entries.value(key(host, port)).tls;
}

bool TlsTrustStore::noteTls(const QString& host, quint16 port)
{
    load();
    Entry& entry = m_entries[key(host, port)];
    if (entry.tls)
        return true;
    entry.tls = true;
    return save();
}

} // namespace velquin
