#include "sites/cSiteStore.h"

#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquin {

namespace {

const QString kCreateTable = QStringLiteral(
    R"(CREATE TABLE IF NOT EXISTS Master ()"
    R"(ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, FTP TEXT, Port TEXT, )"
    R"(UserName TEXT, PassWord TEXT, Transfer INTEGER, Connection INTEGER, TLS INTEGER))");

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

// Every store that is open, for closeAll.
QSet<cSiteStore*>& openStores()
{
    static QSet<cSiteStore*> stores;
    return stores;
}

// Site names in the user's language, ignoring case of every letter; the C
// locale of a bare session would sort by code point, so it gets the common
// order instead.
QCollator siteNameCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    return collator;
}

// Older versions never write the column: missing reads as "if available". A
// value this version does not know asks for TLS rather than risk a login in clear.
TlsMode tlsFrom(const QSqlQuery& query, int column)
{
    if (query.isNull(column))
        return TlsMode::IfAvailable;
    bool ok = false;
    switch (query.value(column).toLongLong(&ok)) {
    case 0:
        return ok ? TlsMode::IfAvailable : TlsMode::Require;
    case 2:
        return TlsMode::Off;
    case 3:
        return TlsMode::Implicit;
    default:
        return TlsMode::Require;
    }
}

bool isOne(const QSqlQuery& query, int column)
{
    if (query.isNull(column))
        return false;
    bool ok = false;
    return query.value(column).toLongLong(&ok) == 1 && ok;
}

QMutex g_noticeMutex;
QString g_schemaNotice;

QString quotedName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

QString cSiteStore::takeSchemaNotice()
{
    const QMutexLocker lock(&g_noticeMutex);
    return std::exchange(g_schemaNotice, QString());
}

bool cSiteStore::dropForeignSchema()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master "
                                   "WHERE type IN ('trigger', 'view') ORDER BY type, name"))) {
        m_lastError = query.lastError().text();
        return false;
    }
    struct Item {
        QString type, name, table;
    };
    QList<Item> items;
    while (query.next())
        items.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    query.finish();
    if (items.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    QStringList dropped;
    for (const Item& item : items) {
        const bool view = item.type == QLatin1String("view");
        if (!query.exec((view ? QStringLiteral("DROP VIEW IF EXISTS ") : QStringLiteral("DROP TRIGGER IF EXISTS ")) +
                        quotedName(item.name))) {
            m_lastError = QStringLiteral("it holds triggers or views, which this program does not use, and they "
                                         "cannot be removed: %1")
                              .arg(query.lastError().text());
            db.rollback();
            return false;
        }
        dropped.append(view ? QStringLiteral("view \"%1\"").arg(item.name)
                            : QStringLiteral("trigger \"%1\" on \"%2\"").arg(item.name, item.table));
    }
    if (!db.commit()) {
        m_lastError = QStringLiteral("it holds triggers or views, which this program does not use, and they cannot "
                                     "be removed: %1")
                          .arg(db.lastError().text());
        db.rollback();
        return false;
    }
    const QMutexLocker lock(&g_noticeMutex);
    g_schemaNotice += (g_schemaNotice.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                      QStringLiteral("The address book \"%1\" held parts this program never makes, which could "
                                     "change or copy its entries when they are read or saved. They were removed "
                                     "before anything was read: %2.")
                          .arg(m_file, dropped.join(QStringLiteral(", ")));
    return true;
}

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
    openStores().remove(this);
    m_open = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    } // the handle must be gone before the connection is removed
    QSqlDatabase::removeDatabase(m_connection);
}

void cSiteStore::closeAll()
{
    const QSet<cSiteStore*> stores = openStores();
    for (cSiteStore* store : stores) {
        store->checkpoint();
        store->close();
    }
}

bool cSiteStore::OpenStore()
{
    m_lastError.clear();
    if (m_open)
        return true;
    if (m_file.isEmpty()) {
        QString why;
        const QString file = Paths::dataFile(kFileName, &why);
        if (file.isEmpty()) {
            // A data folder that others control: the book is not opened from it.
            m_lastError = QStringLiteral("Cannot open the address book: %1").arg(why);
            m_openError = m_lastError;
            return false;
        }
        m_file = file;
    }
    if (!prepareFiles() || !openConnection()) {
        m_lastError = QStringLiteral("Cannot open the address book \"%1\": %2").arg(m_file, m_lastError);
        m_openError = m_lastError;
        close();
        return false;
    }
    m_open = true;
    m_openError.clear();
    openStores().insert(this);
    return true;
}

bool cSiteStore::prepareFiles()
{
    // Hosts and user names are nobody else's business: the folder is private
    // and the file is made 0600 before the engine opens it, so its -wal and
    // -shm files (which take the file's mode) are private from the start too.
    const QFileInfo info(m_file);
    QString why;
    if (!Paths::makePrivateFolder(info.absolutePath(), &why)) {
        m_lastError = why;
        return false;
    }
    const QByteArray name = QFile::encodeName(m_file);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat st {};
        const QByteArray file = name + suffix;
        if (::lstat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0
            && st.st_uid == ::geteuid())
            ::chmod(file.constData(), S_IRUSR | S_IWUSR);
    }
    return true;
}

bool cSiteStore::fail(const QString& what, const QString& reason)
{
    m_lastError = QStringLiteral("%1 the address book \"%2\": %3").arg(what, m_file, reason);
    return false;
}

void cSiteStore::checkpoint()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    // Copies the WAL into the main file and empties it, so a value replaced
    // here is gone from both even if the program ends without closing.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

bool cSiteStore::openConnection()
{
    const QFileInfo info(m_file);
    if (info.exists() && !info.isFile()) {
        m_lastError = QStringLiteral("it is not a file.");
        return false;
    }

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

    // Functions with side effects are never run from what the file defines.
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA trusted_schema=OFF"));
    // Judge an existing table before changing anything, so a file that is not
    // ours (or not a database) is left exactly as it was; then only our schema
    // is left, before any row is read.
    // Also the first read of the file: "not a database" shows here.
    if (!query.exec(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'Master' COLLATE NOCASE"))) {
        m_lastError = query.lastError().text();
        return false;
    }
    const QString masterType = query.next() ? query.value(0).toString() : QString();
    query.finish();
    bool hasTable = false;
    if (masterType == QLatin1String("table") && !checkTable(&hasTable))
        return false;
    // A view in the table's place goes with the others: the table is made anew.
    if (!dropForeignSchema())
        return false;
    if (!hasTable && !query.exec(kCreateTable)) {
        m_lastError = QStringLiteral("it has no table Master and none can be made: %1").arg(query.lastError().text());
        return false;
    }
    addTlsColumn();
    addProtocolColumn();
    addBookColumns();
    addNetworkColumns();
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

void cSiteStore::addTlsColumn()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    const auto present = [&] {
        if (!query.exec(QStringLiteral("PRAGMA table_info(Master)")))
            return false;
        while (query.next()) {
            if (query.value(1).toString().compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    // Added, never rebuilt: older copies of the program keep reading and
    // writing their columns. Another copy may add it at the same moment.
    m_hasTlsColumn = present();
    if (!m_hasTlsColumn) {
        query.exec(QStringLiteral("ALTER TABLE Master ADD COLUMN TLS INTEGER"));
        m_hasTlsColumn = present();
    }
}

bool cSiteStore::ensureColumn(const QString& name, const QString& type)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    const auto present = [&] {
        if (!query.exec(QStringLiteral("PRAGMA table_info(Master)")))
            return false;
        while (query.next()) {
            if (query.value(1).toString().compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    if (present())
        return true;
    query.exec(QStringLiteral("ALTER TABLE Master ADD COLUMN %1 %2").arg(name, type));
    return present();
}

void cSiteStore::addProtocolColumn()
{
    m_hasProtocolColumn = ensureColumn(QStringLiteral("Protocol"), QStringLiteral("INTEGER"));
    m_hasKeyFileColumn = ensureColumn(QStringLiteral("KeyFile"), QStringLiteral("TEXT"));
    m_hasPassphraseColumns = m_hasKeyFileColumn &&
                             ensureColumn(QStringLiteral("KeepPassphrase"), QStringLiteral("INTEGER")) &&
                             ensureColumn(QStringLiteral("KeyPassphrase"), QStringLiteral("TEXT"));
}

// A missing, NULL or unknown protocol reads as FTP.
void cSiteStore::readSshFields(cSiteRecord& site)
{
    if (!m_hasProtocolColumn)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT Protocol%1%2 FROM Master WHERE ID = ?")
                      .arg(m_hasKeyFileColumn ? QStringLiteral(", KeyFile") : QString(),
                           m_hasPassphraseColumns ? QStringLiteral(", KeepPassphrase, KeyPassphrase") : QString()));
    query.addBindValue(site.ID);
    if (!query.exec() || !query.next())
        return;
    bool ok = false;
    const int value = query.value(0).toInt(&ok);
    site.protocol = ok && value == int(RemoteProtocol::Sftp) ? RemoteProtocol::Sftp : RemoteProtocol::Ftp;
    if (m_hasKeyFileColumn)
        site.keyFile = query.value(1).toString();
    if (m_hasPassphraseColumns) {
        site.keepPassphrase = isOne(query, 2);
        // One that cannot be unsealed is as good as none: it is asked at the connect.
        const QString sealed = query.value(3).toString();
        if (site.keepPassphrase && !sealed.isEmpty()) {
            if (const auto plain = PasswordBox::reveal(sealed, *m_keys))
                site.keyPassphrase = *plain;
        }
    }
}

bool cSiteStore::writeSshFields(int id, const cSiteRecord& site)
{
    if (!m_hasProtocolColumn || (!m_hasKeyFileColumn && !site.keyFile.isEmpty()) ||
        (!m_hasPassphraseColumns && site.keepPassphrase)) {
        if (site.protocol == RemoteProtocol::Ftp && site.keyFile.isEmpty() && !site.keepPassphrase)
            return true;
        return fail(QStringLiteral("Cannot save an SFTP site in"),
                    QStringLiteral("the address book has no column for it and none can be added"));
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    const QVariant keyFile = site.keyFile.isEmpty() ? QVariant() : QVariant(site.keyFile);
    // A kept passphrase stays only while the box stays ticked and the key
    // file stays the same (the right side of SET sees the row as it was).
    query.prepare(QStringLiteral("UPDATE Master SET Protocol = ?%1%2 WHERE ID = ?")
                      .arg(m_hasKeyFileColumn ? QStringLiteral(", KeyFile = ?") : QString(),
                           m_hasPassphraseColumns
                               ? QStringLiteral(", KeepPassphrase = ?, KeyPassphrase = CASE WHEN ? = 1 AND "
                                                "KeyFile IS ? THEN KeyPassphrase ELSE NULL END")
                               : QString()));
    query.addBindValue(int(site.protocol));
    if (m_hasKeyFileColumn)
        query.addBindValue(keyFile);
    if (m_hasPassphraseColumns) {
        const int keep = site.keepPassphrase ? 1 : 0;
        query.addBindValue(keep);
        query.addBindValue(keep);
        query.addBindValue(keyFile);
    }
    query.addBindValue(id);
    return exec(query);
}

bool cSiteStore::StorePassphrase(int id, const QString& keyFile, const QString& passphrase)
{
    if (!ready())
        return false;
    if (!m_hasPassphraseColumns)
        return fail(QStringLiteral("Cannot keep the passphrase in"),
                    QStringLiteral("the address book has no column for it and none can be added"));
    QString sealed;
    if (!sealPassword(passphrase, &sealed))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE Master SET KeyPassphrase = ? WHERE ID = ? AND KeepPassphrase = 1 AND "
                                 "KeyFile IS ?"));
    query.addBindValue(sealed.isEmpty() ? QVariant() : QVariant(sealed));
    query.addBindValue(id);
    query.addBindValue(keyFile.isEmpty() ? QVariant() : QVariant(keyFile));
    if (!exec(query))
        return false;
    if (query.numRowsAffected() < 1) {
        m_lastError =
            QStringLiteral("The site with the ID %1 does not keep the passphrase of \"%2\".").arg(id).arg(keyFile);
        return false;
    }
    checkpoint();
    return true;
}

bool cSiteStore::ready()
{
    m_lastError.clear();
    if (!m_open) {
        // The reason it could not be opened is what the user needs.
        m_lastError = !m_openError.isEmpty()
            ? m_openError
            : QStringLiteral("The address book \"%1\" is not open.")
                  .arg(m_file.isEmpty() ? kFileName : m_file);
    }
    return m_open;
}

bool cSiteStore::exec(QSqlQuery& query)
{
    if (query.exec())
        return true;
    return fail(QStringLiteral("Cannot use"), query.lastError().text());
}

QString cSiteStore::takeKeyNotice()
{
    // Problems only when they kept a password from being read or protected:
    // a keyring that is off does not matter while the key file serves.
    const QStringList warnings = m_keys->warnings();
    const QStringList fresh = m_keys->takeNewNotices(m_keyTrouble);
    QStringList sayProblems, sayWarnings;
    for (const QString& text : fresh)
        (warnings.contains(text) ? sayWarnings : sayProblems).append(text);
    m_keyTrouble = false;
    QString message;
    if (!sayProblems.isEmpty()) {
        message = QStringLiteral("Saved passwords cannot be read or protected: ") + sayProblems.join(QStringLiteral("; "))
            + QStringLiteral(".\n\nSites still connect when you type the password; nothing stored has been "
                             "changed.");
    }
    for (const QString& warning : sayWarnings)
        message += (message.isEmpty() ? QString() : QStringLiteral("\n\n")) + warning;
    return message;
}

bool cSiteStore::sealPassword(const QString& plain, QString* stored)
{
    // An empty password (anonymous sites) has nothing to hide and needs no key.
    if (plain.isEmpty()) {
        *stored = QStringLiteral("");
        return true;
    }
    *stored = PasswordBox::protect(plain, m_keys->sealingKey());
    if (stored->isEmpty()) {
        m_keyTrouble = true;
        const QStringList why = m_keys->problems();
        m_lastError = QStringLiteral("No key is available to protect the password")
            + (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why.join(QStringLiteral("; ")) + QLatin1Char('.'))
            + QStringLiteral(" Nothing has been saved.");
        return false;
    }
    return true;
}

QList<QPair<int, QString>> cSiteStore::ListSites()
{
    QList<QPair<int, QString>> sites;
    for (const cSiteEntry& entry : ListEntries())
        sites.append({entry.id, entry.name});
    return sites;
}

QList<cSiteEntry> cSiteStore::ListEntries()
{
    QList<cSiteEntry> sites;
    if (!ready())
        return sites;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(R"(SELECT ID, "Site Name", FTP%1 FROM Master ORDER BY ID)")
                      .arg(m_hasBookColumns ? QStringLiteral(", Folder") : QString()));
    if (!query.exec()) {
        fail(QStringLiteral("Cannot read"), query.lastError().text());
        return sites;
    }
    while (query.next()) {
        cSiteEntry entry{query.value(0).toInt(), query.value(1).toString(), query.value(2).toString(), {}};
        // A folder path another program wrote badly reads as the top level rather than hiding the site.
        if (m_hasBookColumns)
            entry.folder = cleanFolder(query.value(3).toString()).value_or(QString());
        sites.append(entry);
    }
    // A damaged page ends the rows early; a partial list would look complete.
    if (query.lastError().isValid()) {
        fail(QStringLiteral("Cannot read"), query.lastError().text());
        return {};
    }
    const QCollator collator = siteNameCollator();
    std::stable_sort(sites.begin(), sites.end(), [&](const cSiteEntry& a, const cSiteEntry& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return sites;
}

std::optional<cSiteRecord> cSiteStore::FindSite(int id)
{
    if (!ready())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ID, %1%2 FROM Master WHERE ID = ?")
                      .arg(kColumns, m_hasTlsColumn ? QStringLiteral(", TLS") : QString()));
    query.addBindValue(id);
    if (!query.exec()) {
        fail(QStringLiteral("Cannot read"), query.lastError().text());
        return std::nullopt;
    }
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(QStringLiteral("Cannot read"), query.lastError().text());
        else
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
    if (const auto plain = PasswordBox::reveal(stored, *m_keys)) {
        site.PassWord = *plain;
    } else {
        // Left as stored: the right key may come back (an unlocked keyring).
        site.passwordUnreadable = true;
        m_keyTrouble = true;
    }
    site.binary = isOne(query, 6);
    site.active = isOne(query, 7);
    site.tls = m_hasTlsColumn ? tlsFrom(query, 8) : TlsMode::IfAvailable;
    readSshFields(site);
    readBookFields(site);
    readNetworkFields(site);
    return site;
}

bool cSiteStore::insertSite(const cSiteRecord& site, int* newId)
{
    QString password;
    if (!sealPassword(site.PassWord, &password))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO Master (%1%2) VALUES (?, ?, ?, ?, ?, ?, ?%3)")
                      .arg(kColumns, m_hasTlsColumn ? QStringLiteral(", TLS") : QString(),
                           m_hasTlsColumn ? QStringLiteral(", ?") : QString()));
    query.addBindValue(text(site.SiteName));
    query.addBindValue(text(site.FTP));
    query.addBindValue(text(site.Port));
    query.addBindValue(text(site.UserName));
    query.addBindValue(password);
    query.addBindValue(site.binary ? 1 : 2);
    query.addBindValue(site.active ? 1 : 2);
    if (m_hasTlsColumn)
        query.addBindValue(int(site.tls));
    if (!exec(query))
        return false;
    const int id = query.lastInsertId().toInt();
    // A row saying FTP for an SFTP site would connect to the wrong server.
    if (!writeSshFields(id, site) || !writeBookFields(id, site, true) || !writeNetworkFields(id, site)) {
        const QString why = m_lastError;
        QSqlQuery undo(QSqlDatabase::database(m_connection, false));
        undo.prepare(QStringLiteral("DELETE FROM Master WHERE ID = ?"));
        undo.addBindValue(id);
        undo.exec();
        m_lastError = why;
        return false;
    }
    *newId = id;
    return true;
}

bool cSiteStore::AddSite(const cSiteRecord& site, int* newId)
{
    if (!ready())
        return false;
    int id = 0;
    if (!insertSite(site, &id))
        return false;
    checkpoint();
    // A damaged file can take a row it cannot list; saying "added" then would
    // promise a site the list never shows. So read the list as the window will.
    QSqlQuery back(QSqlDatabase::database(m_connection, false));
    back.setForwardOnly(true);
    bool found = false;
    if (back.exec(QStringLiteral("SELECT ID FROM Master"))) {
        while (back.next())
            found = found || back.value(0).toInt() == id;
    }
    if (back.lastError().isValid() || !found)
        return fail(QStringLiteral("The new site cannot be read back from"),
                    back.lastError().isValid() ? back.lastError().text() : QStringLiteral("the row is missing"));
    if (newId)
        *newId = id;
    return true;
}

bool cSiteStore::UpdateSite(int id, const cSiteRecord& site)
{
    if (!ready())
        return false;
    QString password;
    if (!site.keepStoredPassword && !sealPassword(site.PassWord, &password))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(R"(UPDATE Master SET "Site Name" = ?, FTP = ?, Port = ?, UserName = ?, )"
                                 R"(%1Transfer = ?, Connection = ?%2 WHERE ID = ?)")
                      .arg(site.keepStoredPassword ? QString() : QStringLiteral("PassWord = ?, "),
                           m_hasTlsColumn ? QStringLiteral(", TLS = ?") : QString()));
    query.addBindValue(text(site.SiteName));
    query.addBindValue(text(site.FTP));
    query.addBindValue(text(site.Port));
    query.addBindValue(text(site.UserName));
    if (!site.keepStoredPassword)
        query.addBindValue(password);
    query.addBindValue(site.binary ? 1 : 2);
    query.addBindValue(site.active ? 1 : 2);
    if (m_hasTlsColumn)
        query.addBindValue(int(site.tls));
    query.addBindValue(id);
    if (!exec(query))
        return false;
    if (query.numRowsAffected() < 1) {
        m_lastError = QStringLiteral("No site has the ID %1.").arg(id);
        return false;
    }
    if (!writeSshFields(id, site) || !writeBookFields(id, site, false) || !writeNetworkFields(id, site))
        return false;
    checkpoint();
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
    checkpoint();
    return true;
}


namespace {

constexpr int kMaxFolderName = 255;
constexpr int kMaxFolderDepth = 32;

bool inFolder(const QString& folder, const QString& path)
{
    return folder == path || folder.startsWith(path + QLatin1Char('/'));
}

QJsonArray bookmarksJson(const QList<cSiteBookmark>& bookmarks)
{
    QJsonArray out;
    for (const cSiteBookmark& b : bookmarks)
        out.append(QJsonObject{{QStringLiteral("name"), b.name},
                               {QStringLiteral("local"), b.localDir},
                               {QStringLiteral("remote"), b.remoteDir}});
    return out;
}

QList<cSiteBookmark> bookmarksFrom(const QString& text)
{
    QList<cSiteBookmark> out;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue& value : array) {
        const QJsonObject o = value.toObject();
        cSiteBookmark b{o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("local")).toString(),
                        o.value(QStringLiteral("remote")).toString()};
        if (!b.localDir.isEmpty() || !b.remoteDir.isEmpty())
            out.append(b);
    }
    return out;
}

} // namespace

std::optional<QString> cSiteStore::cleanFolder(const QString& path, QString* error)
{
    QString trimmed = path.trimmed();
    while (trimmed.startsWith(QLatin1Char('/')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return QString();
    QStringList names = trimmed.split(QLatin1Char('/'));
    if (names.size() > kMaxFolderDepth) {
        if (error)
            *error = QStringLiteral("Folders can be at most %1 deep.").arg(kMaxFolderDepth);
        return std::nullopt;
    }
    for (QString& name : names) {
        name = name.trimmed();
        if (name.isEmpty() || name.size() > kMaxFolderName) {
            if (error)
                *error = name.isEmpty() ? QStringLiteral("A folder name cannot be empty.")
                                        : QStringLiteral("A folder name can be at most %1 characters long.")
                                              .arg(kMaxFolderName);
            return std::nullopt;
        }
        for (const QChar c : std::as_const(name)) {
            if (c.category() == QChar::Other_Control) {
                if (error)
                    *error = QStringLiteral("A folder name cannot hold control characters.");
                return std::nullopt;
            }
        }
    }
    return names.join(QLatin1Char('/'));
}

void cSiteStore::addBookColumns()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Folders made before any site is put in them; the sites' own column says where each one is.
    const bool folders = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Folders (Path TEXT PRIMARY KEY)"));
    m_hasBookColumns = folders && ensureColumn(QStringLiteral("Folder"), QStringLiteral("TEXT")) &&
                       ensureColumn(QStringLiteral("LocalDir"), QStringLiteral("TEXT")) &&
                       ensureColumn(QStringLiteral("RemoteDir"), QStringLiteral("TEXT")) &&
                       ensureColumn(QStringLiteral("Charset"), QStringLiteral("TEXT")) &&
                       ensureColumn(QStringLiteral("MaxConnections"), QStringLiteral("INTEGER")) &&
                       ensureColumn(QStringLiteral("Bookmarks"), QStringLiteral("TEXT")) &&
                       ensureColumn(QStringLiteral("TimeOffset"), QStringLiteral("INTEGER"));
}

void cSiteStore::readBookFields(cSiteRecord& site)
{
    if (!m_hasBookColumns)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT Folder, LocalDir, RemoteDir, Charset, MaxConnections, Bookmarks, TimeOffset FROM Master WHERE ID = ?"));
    query.addBindValue(site.ID);
    if (!query.exec() || !query.next())
        return;
    site.folder = cleanFolder(query.value(0).toString()).value_or(QString());
    site.localDir = query.value(1).toString();
    site.remoteDir = query.value(2).toString();
    site.charset = query.value(3).toString();
    bool ok = false;
    const int most = query.value(4).toInt(&ok);
    site.maxConnections = ok && most > 0 ? most : 0;
    site.bookmarks = bookmarksFrom(query.value(5).toString());
    // A value written by hand beyond a day either way is no zone: the times stay as listed.
    const int offset = query.value(6).toInt(&ok);
    site.timeOffsetMinutes = ok && std::abs(offset) <= kMaxTimeOffsetMinutes ? offset : 0;
}

bool cSiteStore::writeBookFields(int id, const cSiteRecord& site, bool withFolder)
{
    QString why;
    const auto folder = cleanFolder(site.folder, &why);
    if (!folder)
        return fail(QStringLiteral("Cannot save the site in"), why);
    if (!m_hasBookColumns) {
        if (folder->isEmpty() && site.localDir.isEmpty() && site.remoteDir.isEmpty() && site.charset.isEmpty() &&
            site.maxConnections <= 0 && site.bookmarks.isEmpty() && site.timeOffsetMinutes == 0)
            return true;
        return fail(QStringLiteral("Cannot save the site's folder and settings in"),
                    QStringLiteral("the address book has no column for them and none can be added"));
    }
    if (withFolder && !folder->isEmpty()) {
        if (!CreateFolder(*folder))
            return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE Master SET %1LocalDir = ?, RemoteDir = ?, Charset = ?, MaxConnections = ?, "
                                 "Bookmarks = ?, TimeOffset = ? WHERE ID = ?")
                      .arg(withFolder ? QStringLiteral("Folder = ?, ") : QString()));
    if (withFolder)
        query.addBindValue(text(*folder));
    query.addBindValue(text(site.localDir));
    query.addBindValue(text(site.remoteDir));
    query.addBindValue(text(site.charset));
    query.addBindValue(site.maxConnections > 0 ? QVariant(site.maxConnections) : QVariant());
    query.addBindValue(site.bookmarks.isEmpty()
                           ? QVariant()
                           : QVariant(QString::fromUtf8(QJsonDocument(bookmarksJson(site.bookmarks))
                                                            .toJson(QJsonDocument::Compact))));
    query.addBindValue(site.timeOffsetMinutes != 0 ? QVariant(site.timeOffsetMinutes) : QVariant());
    query.addBindValue(id);
    return exec(query);
}

QStringList cSiteStore::ListFolders()
{
    QStringList folders;
    if (!ready() || !m_hasBookColumns)
        return folders;
    QSet<QString> seen;
    const auto add = [&](const QString& raw) {
        QString path = cleanFolder(raw).value_or(QString());
        while (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            folders.append(path);
            const int cut = path.lastIndexOf(QLatin1Char('/'));
            path = cut < 0 ? QString() : path.left(cut);
        }
    };
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT Path FROM Folders UNION SELECT Folder FROM Master"))) {
        fail(QStringLiteral("Cannot read"), query.lastError().text());
        return {};
    }
    while (query.next())
        add(query.value(0).toString());
    // Name by name, so a folder's children follow it.
    const QCollator collator = siteNameCollator();
    std::sort(folders.begin(), folders.end(), [&](const QString& a, const QString& b) {
        const QStringList x = a.split(QLatin1Char('/')), y = b.split(QLatin1Char('/'));
        for (int i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (const int c = collator.compare(x[i], y[i]); c != 0)
                return c < 0;
            if (const int c = x[i].compare(y[i]); c != 0)
                return c < 0;
        }
        return x.size() < y.size();
    });
    return folders;
}

bool cSiteStore::CreateFolder(const QString& path)
{
    if (!ready())
        return false;
    QString why;
    const auto clean = cleanFolder(path, &why);
    if (!clean)
        return fail(QStringLiteral("Cannot make the folder in"), why);
    if (clean->isEmpty())
        return true;
    if (!m_hasBookColumns)
        return fail(QStringLiteral("Cannot make the folder in"),
                    QStringLiteral("the address book has no place for folders and none can be added"));
    // Its parents too, so deleting a folder inside one leaves the parent standing.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    QString prefix;
    for (const QString& name : clean->split(QLatin1Char('/'))) {
        prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + name;
        query.prepare(QStringLiteral("INSERT OR IGNORE INTO Folders (Path) VALUES (?)"));
        query.addBindValue(prefix);
        if (!exec(query))
            return false;
    }
    return true;
}

bool cSiteStore::RenameFolder(const QString& from, const QString& to)
{
    if (!ready())
        return false;
    QString why;
    const auto source = cleanFolder(from, &why);
    const auto target = source ? cleanFolder(to, &why) : std::nullopt;
    if (!source || !target)
        return fail(QStringLiteral("Cannot rename the folder in"), why);
    if (source->isEmpty() || target->isEmpty())
        return fail(QStringLiteral("Cannot rename the folder in"), QStringLiteral("the top level is not a folder"));
    if (*source == *target)
        return true;
    if (inFolder(*target, *source))
        return fail(QStringLiteral("Cannot move the folder in"), QStringLiteral("it cannot go inside itself"));
    const QStringList existing = ListFolders();
    if (!existing.contains(*source))
        return fail(QStringLiteral("Cannot rename the folder in"),
                    QStringLiteral("there is no folder \"%1\"").arg(*source));
    if (existing.contains(*target))
        return fail(QStringLiteral("Cannot rename the folder in"),
                    QStringLiteral("a folder \"%1\" exists already").arg(*target));
    const auto moved = [&](const QString& folder) { return *target + folder.mid(source->size()); };
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    QSqlQuery query(db);
    bool ok = query.exec(QStringLiteral("SELECT ID, Folder FROM Master"));
    QList<QPair<int, QString>> rows;
    while (ok && query.next()) {
        const QString folder = cleanFolder(query.value(1).toString()).value_or(QString());
        if (inFolder(folder, *source))
            rows.append({query.value(0).toInt(), moved(folder)});
    }
    QStringList paths;
    ok = ok && query.exec(QStringLiteral("SELECT Path FROM Folders"));
    while (ok && query.next()) {
        const QString folder = query.value(0).toString();
        if (inFolder(cleanFolder(folder).value_or(QString()), *source))
            paths.append(folder);
    }
    for (const auto& [id, folder] : std::as_const(rows)) {
        query.prepare(QStringLiteral("UPDATE Master SET Folder = ? WHERE ID = ?"));
        query.addBindValue(folder);
        query.addBindValue(id);
        ok = ok && query.exec();
    }
    for (const QString& folder : std::as_const(paths)) {
        query.prepare(QStringLiteral("UPDATE OR REPLACE Folders SET Path = ? WHERE Path = ?"));
        query.addBindValue(moved(cleanFolder(folder).value_or(QString())));
        query.addBindValue(folder);
        ok = ok && query.exec();
    }
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO Folders (Path) VALUES (?)"));
    query.addBindValue(*target);
    ok = ok && query.exec();
    if (!ok || !db.commit()) {
        const QString error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
        db.rollback();
        return fail(QStringLiteral("Cannot rename the folder in"), error);
    }
    checkpoint();
    return true;
}

int cSiteStore::CountSitesIn(const QString& path)
{
    const auto clean = cleanFolder(path);
    int count = 0;
    for (const cSiteEntry& entry : ListEntries())
        count += clean && (clean->isEmpty() || inFolder(entry.folder, *clean)) ? 1 : 0;
    return count;
}

bool cSiteStore::DeleteFolder(const QString& path)
{
    if (!ready())
        return false;
    QString why;
    const auto clean = cleanFolder(path, &why);
    if (!clean || clean->isEmpty())
        return fail(QStringLiteral("Cannot delete the folder in"),
                    clean ? QStringLiteral("the top level is not a folder") : why);
    if (!m_hasBookColumns)
        return fail(QStringLiteral("Cannot delete the folder in"), QStringLiteral("it has no folders"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    QSqlQuery query(db);
    QList<int> ids;
    QStringList paths;
    bool ok = query.exec(QStringLiteral("SELECT ID, Folder FROM Master"));
    while (ok && query.next()) {
        if (inFolder(cleanFolder(query.value(1).toString()).value_or(QString()), *clean))
            ids.append(query.value(0).toInt());
    }
    ok = ok && query.exec(QStringLiteral("SELECT Path FROM Folders"));
    while (ok && query.next()) {
        if (inFolder(cleanFolder(query.value(0).toString()).value_or(QString()), *clean))
            paths.append(query.value(0).toString());
    }
    for (const int id : std::as_const(ids)) {
        query.prepare(QStringLiteral("DELETE FROM Master WHERE ID = ?"));
        query.addBindValue(id);
        ok = ok && query.exec();
    }
    for (const QString& folder : std::as_const(paths)) {
        query.prepare(QStringLiteral("DELETE FROM Folders WHERE Path = ?"));
        query.addBindValue(folder);
        ok = ok && query.exec();
    }
    if (!ok || !db.commit()) {
        const QString error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
        db.rollback();
        return fail(QStringLiteral("Cannot delete the folder in"), error);
    }
    checkpoint();
    return true;
}

bool cSiteStore::MoveSite(int id, const QString& folder)
{
    if (!ready())
        return false;
    QString why;
    const auto clean = cleanFolder(folder, &why);
    if (!clean)
        return fail(QStringLiteral("Cannot move the site in"), why);
    if (!m_hasBookColumns)
        return fail(QStringLiteral("Cannot move the site in"), QStringLiteral("it has no folders"));
    if (!CreateFolder(*clean))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE Master SET Folder = ? WHERE ID = ?"));
    query.addBindValue(text(*clean));
    query.addBindValue(id);
    if (!exec(query))
        return false;
    if (query.numRowsAffected() < 1) {
        m_lastError = QStringLiteral("No site has the ID %1.").arg(id);
        return false;
    }
    checkpoint();
    return true;
}

bool cSiteStore::DuplicateSite(int id, int* newId)
{
    if (!ready())
        return false;
    // Every column but the ID, those of newer versions too: the copy is the whole site.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    QStringList columns;
    if (query.exec(QStringLiteral("PRAGMA table_info(Master)"))) {
        while (query.next()) {
            const QString name = query.value(1).toString();
            if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) != 0)
                columns.append(quotedName(name));
        }
    }
    if (columns.isEmpty())
        return fail(QStringLiteral("Cannot read"), query.lastError().text());
    const QString list = columns.join(QStringLiteral(", "));
    query.prepare(QStringLiteral("INSERT INTO Master (%1) SELECT %1 FROM Master WHERE ID = ?").arg(list));
    query.addBindValue(id);
    if (!exec(query))
        return false;
    if (query.numRowsAffected() < 1) {
        m_lastError = QStringLiteral("No site has the ID %1.").arg(id);
        return false;
    }
    const int copy = query.lastInsertId().toInt();
    query.prepare(QStringLiteral(R"(UPDATE Master SET "Site Name" = "Site Name" || ' (copy)' WHERE ID = ?)"));
    query.addBindValue(copy);
    if (!exec(query))
        return false;
    checkpoint();
    if (newId)
        *newId = copy;
    return true;
}

bool cSiteStore::AddSites(const QList<cSiteRecord>& sites, QList<int>* newIds)
{
    if (!ready())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(QStringLiteral("Cannot use"), db.lastError().text());
    QList<int> ids;
    for (const cSiteRecord& site : sites) {
        int id = 0;
        if (!insertSite(site, &id)) {
            const QString why = m_lastError;
            db.rollback();
            m_lastError = why + QStringLiteral(" None of the %1 sites has been added.").arg(sites.size());
            return false;
        }
        ids.append(id);
    }
    if (!db.commit()) {
        const QString why = db.lastError().text();
        db.rollback();
        return fail(QStringLiteral("Cannot add the sites to"), why);
    }
    checkpoint();
    if (newIds)
        *newIds = ids;
    return true;
}

} // namespace velquin
