#include "sites/cSiteStore.h"

#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace velquin {

namespace {

const QString kCreateTable = QStringLiteral(
    R"(CREATE TABLE IF NOT EXISTS Master ()"
    R"(ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, FTP TEXT, Port TEXT, )"
    R"(UserName TEXT, PassWord TEXT, Transfer INTEGER, Connection INTEGER))");

const QString kColumns = QStringLiteral(R"("Site Name", FTP, Port, UserName, PassWord, Transfer, Connection)");

QString connectionName()
{
    static std::atomic<quint64> next{0};
    return QStringLiteral("velquin-sites-%1").arg(next.fetch_add(1));
}

// A null QString would be bound as SQL NULL; the windows mean empty text.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

bool isOne(const QSqlQuery& query, int column)
{
    if (query.isNull(column))
        return false;
    bool ok = false;
    return query.value(column).toLongLong(&ok) == 1 && ok;
}

} // namespace

cSiteStore::cSiteStore(std::shared_ptr<KeyStore> keys, const QString& file)
    : m_keys(keys ? std::move(keys) : KeyStore::shared()), m_file(file), m_connection(connectionName())
{
}

cSiteStore::~cSiteStore()
{
    close();
}

void cSiteStore::close()
{
    m_open = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    } // the handle must be gone before the connection is removed
    QSqlDatabase::removeDatabase(m_connection);
}

bool cSiteStore::OpenStore()
{
    m_lastError.clear();
    if (m_open)
        return true;
    if (m_file.isEmpty())
        m_file = Paths::dataFile(kFileName);
    if (!openConnection()) {
        m_lastError = QStringLiteral("Cannot open the address book \"%1\": %2").arg(m_file, m_lastError);
        close();
        return false;
    }
    m_open = true;
    return true;
}

bool cSiteStore::openConnection()
{
    const QFileInfo info(m_file);
    if (info.exists() && !info.isFile()) {
        m_lastError = QStringLiteral("it is not a file.");
        return false;
    }
    QDir().mkpath(info.absolutePath());

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid()) {
        m_lastError = QStringLiteral("the SQLite driver for Qt is not installed.");
        return false;
    }
    db.setDatabaseName(m_file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
        m_lastError = db.lastError().text();
        return false;
    }

    // Judge an existing table before changing anything, so a file that is not
    // ours (or not a database) is left exactly as it was.
    bool hasTable = false;
    if (!checkTable(&hasTable))
        return false;
    QSqlQuery query(db);
    if (!hasTable && !query.exec(kCreateTable)) {
        m_lastError = QStringLiteral("it has no table Master and none can be made: %1").arg(query.lastError().text());
        return false;
    }
    // WAL lets readers and a writer from other copies work side by side; a
    // file that refuses it (read-only) still serves for reading.
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // In WAL mode NORMAL keeps the file consistent and spares an fsync per save.
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Overwrite freed space, so a replaced or deleted password leaves no trace.
    query.exec(QStringLiteral("PRAGMA secure_delete=ON"));
    return true;
}

bool cSiteStore::checkTable(bool* exists)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Also the first read of the file: "not a database" shows here.
    if (!query.exec(QStringLiteral("PRAGMA table_info(Master)"))) {
        m_lastError = query.lastError().text();
        return false;
    }
    QSet<QString> present;
    while (query.next())
        present.insert(query.value(1).toString().toLower());
    *exists = !present.isEmpty();
    if (!*exists)
        return true;
    for (const char* column : {"ID", "Site Name", "FTP", "Port", "UserName", "PassWord", "Transfer", "Connection"}) {
        if (!present.contains(QString::fromLatin1(column).toLower())) {
            m_lastError = QStringLiteral("the table Master has no column \"%1\".").arg(QLatin1String(column));
            return false;
        }
    }
    return true;
}

bool cSiteStore::ready()
{
    m_lastError.clear();
    if (!m_open)
        m_lastError = QStringLiteral("The address book is not open.");
    return m_open;
}

bool cSiteStore::exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    m_lastError = query.lastError().text();
    return false;
}

bool cSiteStore::sealPassword(const QString& plain, QString* stored)
{
    // An empty password (anonymous sites) has nothing to hide and needs no key.
    if (plain.isEmpty()) {
        *stored = QStringLiteral("");
        return true;
    }
    *stored = PasswordBox::protect(plain, m_keys->key());
    if (stored->isEmpty()) {
        m_lastError = QStringLiteral("No key is available to protect the password.");
        return false;
    }
    return true;
}

QList<QPair<int, QString>> cSiteStore::ListSites()
{
    QList<QPair<int, QString>> sites;
    if (!ready())
        return sites;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(R"(SELECT ID, "Site Name" FROM Master ORDER BY "Site Name" COLLATE NOCASE, ID)"));
    if (!exec(query))
        return sites;
    while (query.next())
        sites.append({query.value(0).toInt(), query.value(1).toString()});
    return sites;
}

std::optional<cSiteRecord> cSiteStore::FindSite(int id)
{
    if (!ready())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ID, %1 FROM Master WHERE ID = ?").arg(kColumns));
    query.addBindValue(id);
    if (!exec(query))
        return std::nullopt;
    if (!query.next()) {
        m_lastError = QStringLiteral("No site has the ID %1.").arg(id);
        return std::nullopt;
    }
    cSiteRecord site;
    site.ID = query.value(0).toInt();
    // toString() of a NULL is an empty text.
    site.SiteName = query.value(1).toString();
    site.FTP = query.value(2).toString();
    site.Port = query.value(3).toString();
    site.UserName = query.value(4).toString();
    const QString stored = query.value(5).toString();
    site.PassWord = PasswordBox::isProtected(stored) ? PasswordBox::reveal(stored, m_keys->key()) : stored;
    site.binary = isOne(query, 6);
    site.active = isOne(query, 7);
    return site;
}

bool cSiteStore::AddSite(const cSiteRecord& site, int* newId)
{
    if (!ready())
        return false;
    QString password;
    if (!sealPassword(site.PassWord, &password))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO Master (%1) VALUES (?, ?, ?, ?, ?, ?, ?)").arg(kColumns));
    query.addBindValue(text(site.SiteName));
    query.addBindValue(text(site.FTP));
    query.addBindValue(text(site.Port));
    query.addBindValue(text(site.UserName));
    query.addBindValue(password);
    query.addBindValue(site.binary ? 1 : 2);
    query.addBindValue(site.active ? 1 : 2);
    if (!exec(query))
        return false;
    if (newId)
        *newId = query.lastInsertId().toInt();
    return true;
}

bool cSiteStore::UpdateSite(int id, const cSiteRecord& site)
{
    if (!ready())
        return false;
    QString password;
    if (!sealPassword(site.PassWord, &password))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(R"(UPDATE Master SET "Site Name" = ?, FTP = ?, Port = ?, UserName = ?, )"
                                 R"(PassWord = ?, Transfer = ?, Connection = ? WHERE ID = ?)"));
    query.addBindValue(text(site.SiteName));
    query.addBindValue(text(site.FTP));
    query.addBindValue(text(site.Port));
    query.addBindValue(text(site.UserName));
    query.addBindValue(password);
    query.addBindValue(site.binary ? 1 : 2);
    query.addBindValue(site.active ? 1 : 2);
    query.addBindValue(id);
    if (!exec(query))
        return false;
    if (query.numRowsAffected() < 1) {
        m_lastError = QStringLiteral("No site has the ID %1.").arg(id);
        return false;
    }
    return true;
}

bool cSiteStore::DeleteSite(int id)
{
    if (!ready())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM Master WHERE ID = ?"));
    query.addBindValue(id);
    if (!exec(query))
        return false;
    if (query.numRowsAffected() < 1) {
        m_lastError = QStringLiteral("No site has the ID %1.").arg(id);
        return false;
    }
    return true;
}

} // namespace velquin
