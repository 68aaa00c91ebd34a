// A site's proxy and speed limits: three columns of their own, added to older
// files on open. A row without them (every row an older version wrote) uses
// the program's proxy and no limit of its own.
#include "sites/cSiteStore.h"

#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace velquin {
namespace {

// Beyond this a limit is a typing slip, not a line: 10 GiB/s.
constexpr int kMostLimitKiB = 10 * 1024 * 1024;

int limitFrom(const QVariant& value)
{
    bool ok = false;
    const qlonglong kib = value.toLongLong(&ok);
    return ok && kib > 0 && kib <= kMostLimitKiB ? int(kib) : 0;
}

QVariant limitValue(int kib)
{
    return kib > 0 ? QVariant(std::min(kib, kMostLimitKiB)) : QVariant();
}

const char* modeName(ProxyChoice::Mode mode)
{
    switch (mode) {
    case ProxyChoice::Mode::None:
        return "none";
    case ProxyChoice::Mode::System:
        return "system";
    case ProxyChoice::Mode::Custom:
        return "custom";
    }
    return "none";
}

} // namespace

void cSiteStore::addNetworkColumns()
{
    m_hasNetworkColumns = ensureColumn(QStringLiteral("Proxy"), QStringLiteral("TEXT"))
                          && ensureColumn(QStringLiteral("DownloadLimit"), QStringLiteral("INTEGER"))
                          && ensureColumn(QStringLiteral("UploadLimit"), QStringLiteral("INTEGER"));
}

QString cSiteStore::storedProxy(int id)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT Proxy FROM Master WHERE ID = ?"));
    query.addBindValue(id);
    return query.exec() && query.next() ? query.value(0).toString() : QString();
}

void cSiteStore::readNetworkFields(cSiteRecord& site)
{
    if (!m_hasNetworkColumns)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT Proxy, DownloadLimit, UploadLimit FROM Master WHERE ID = ?"));
    query.addBindValue(site.ID);
    if (!query.exec() || !query.next())
        return;
    site.downloadLimitKiB = limitFrom(query.value(1));
    site.uploadLimitKiB = limitFrom(query.value(2));
    // Empty, damaged or of a mode this version does not know: the program's proxy.
    const QJsonObject json = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
    const QString mode = json.value(QLatin1String("mode")).toString();
    ProxyChoice proxy;
    if (mode == QLatin1String("none"))
        proxy.mode = ProxyChoice::Mode::None;
    else if (mode == QLatin1String("system"))
        proxy.mode = ProxyChoice::Mode::System;
    else if (mode == QLatin1String("custom"))
        proxy.mode = ProxyChoice::Mode::Custom;
    else
        return;
    proxy.kind = json.value(QLatin1String("kind")).toString() == QLatin1String("http") ? ProxyChoice::Kind::HttpConnect
                                                                                       : ProxyChoice::Kind::Socks5;
    proxy.host = json.value(QLatin1String("host")).toString();
    const int port = json.value(QLatin1String("port")).toInt();
    proxy.port = port > 0 && port <= 65535 ? quint16(port) : 0;
    proxy.user = json.value(QLatin1String("user")).toString();
    const QString sealed = json.value(QLatin1String("password")).toString();
    if (!sealed.isEmpty()) {
        // Only a sealed text is taken: one typed into the file by hand would sit there in clear.
        const auto plain = PasswordBox::isProtected(sealed) ? PasswordBox::reveal(sealed, *m_keys) : std::nullopt;
        if (plain) {
            proxy.password = *plain;
        } else {
            site.proxyPasswordUnreadable = true;
            m_keyTrouble = true;
        }
    }
    site.proxy = proxy;
}

bool cSiteStore::writeNetworkFields(int id, const cSiteRecord& site)
{
    if (!m_hasNetworkColumns) {
        if (!site.proxy && site.downloadLimitKiB <= 0 && site.uploadLimitKiB <= 0)
            return true;
        return fail(QStringLiteral("Cannot save the site's proxy and speed limits in"),
                    QStringLiteral("the address book has no column for them and none can be added"));
    }
    QVariant proxyValue;
    if (site.proxy) {
        const ProxyChoice& proxy = *site.proxy;
        QJsonObject json{{QStringLiteral("mode"), QLatin1String(modeName(proxy.mode))}};
        if (proxy.mode == ProxyChoice::Mode::Custom) {
            json.insert(QStringLiteral("kind"), proxy.kind == ProxyChoice::Kind::HttpConnect
                                                    ? QStringLiteral("http")
                                                    : QStringLiteral("socks5"));
            json.insert(QStringLiteral("host"), proxy.host);
            json.insert(QStringLiteral("port"), int(proxy.port));
            json.insert(QStringLiteral("user"), proxy.user);
            QString sealed;
            if (proxy.password.isEmpty() && site.proxyPasswordUnreadable) {
                // Not read and not typed anew: the stored one stays for a key that may come back.
                sealed = QJsonDocument::fromJson(storedProxy(id).toUtf8())
                             .object()
                             .value(QLatin1String("password"))
                             .toString();
            } else if (!sealPassword(proxy.password, &sealed)) {
                return false;
            }
            if (!sealed.isEmpty())
                json.insert(QStringLiteral("password"), sealed);
        }
        proxyValue = QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE Master SET Proxy = ?, DownloadLimit = ?, UploadLimit = ? WHERE ID = ?"));
    query.addBindValue(proxyValue);
    query.addBindValue(limitValue(site.downloadLimitKiB));
    query.addBindValue(limitValue(site.uploadLimitKiB));
    query.addBindValue(id);
    return exec(query);
}

} // namespace velquin
