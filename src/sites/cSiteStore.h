#pragma once

#include "sites/cSiteRecord.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>

class QSqlQuery;

namespace velquin {

class KeyStore;

// The address book: table `Master` in the SQLite file "Data.mdb" in the user's
// data folder. Several windows and several running copies of the program use
// the file at once, so every store object has its own connection, the journal
// is WAL and a locked file is waited for. Passwords are sealed with the user's
// key before they reach the file.
//
// Until OpenStore succeeds every call does nothing: ListSites is empty,
// FindSite finds nothing, writes return false. lastError() tells why the
// latest call failed.
class cSiteStore {
public:
    static inline const QString kFileName = QStringLiteral("Data.mdb");
    static constexpr int kBusyTimeoutMs = 5000;

    // keys: null for the desktop's key store shared by the process.
    // file: empty for Paths::dataFile(kFileName).
    explicit cSiteStore(std::shared_ptr<KeyStore> keys = {}, const QString& file = {});
    ~cSiteStore();
    cSiteStore(const cSiteStore&) = delete;
    cSiteStore& operator=(const cSiteStore&) = delete;

    // Opens the file, creating it and the table when missing.
    bool OpenStore();
    bool isOpen() const { return m_open; }
    QString fileName() const { return m_file; }

    // (ID, Site Name), by name ignoring letter case, then by ID.
    QList<QPair<int, QString>> ListSites();
    std::optional<cSiteRecord> FindSite(int id);
    // site.ID is ignored; the new row's ID goes to *newId.
    bool AddSite(const cSiteRecord& site, int* newId = nullptr);
    // False also when no row has this ID (another copy may have deleted it).
    bool UpdateSite(int id, const cSiteRecord& site);
    bool DeleteSite(int id);

    QString lastError() const { return m_lastError; }

private:
    bool openConnection();
    bool ready();
    bool exec(QSqlQuery& query);
    bool checkTable(bool* exists);
    bool sealPassword(const QString& plain, QString* stored);
    void close();

    std::shared_ptr<KeyStore> m_keys;
    QString m_file;
    QString m_connection;
    bool m_open = false;
    QString m_lastError;
};

} // namespace velquin
