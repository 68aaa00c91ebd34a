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
// latest call failed, naming the file. The folder and the files are readable
// by the user alone; every save is copied into the main file at once, so a
// program that ends without closing leaves no older row behind in it.
// A site as the site manager's list and search see it.
struct cSiteEntry {
    int id = 0;
    QString name;
    QString host;
    QString folder;
    bool operator==(const cSiteEntry&) const = default;
};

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

    // (ID, Site Name), by name in the user's language ignoring letter case
    // (any letter, not only A to Z), then by ID. Empty with lastError() set
    // when the file cannot be read.
    QList<QPair<int, QString>> ListSites();
    std::optional<cSiteRecord> FindSite(int id);
    // site.ID is ignored; the new row's ID goes to *newId. False also when the
    // row cannot be read back (a damaged file).
    bool AddSite(const cSiteRecord& site, int* newId = nullptr);
    // False also when no row has this ID (another copy may have deleted it).
    // site.keepStoredPassword leaves the stored password untouched.
    bool UpdateSite(int id, const cSiteRecord& site);
    bool DeleteSite(int id);
    // Keeps the passphrase of keyFile for site id, sealed, where the site
    // keeps passphrases and still names that key file; an empty one drops
    // what is kept. False (with lastError) when nothing was written.
    bool StorePassphrase(int id, const QString& keyFile, const QString& passphrase);

    // Folders. A folder path is its names from the top joined by "/"; the
    // top level is the empty path. Names are trimmed and may not be empty.
    // Every site, in ListSites' order, with its host and folder.
    QList<cSiteEntry> ListEntries();
    // Every folder: those made empty and those holding sites, with their parents, sorted.
    QStringList ListFolders();
    bool CreateFolder(const QString& path);
    // Renames or moves a folder with everything in it; refused into itself
    // or onto a folder that exists.
    bool RenameFolder(const QString& from, const QString& to);
    // The sites in the folder and in the folders inside it.
    int CountSitesIn(const QString& path);
    // Deletes the folder, the folders inside it and all their sites, at once.
    bool DeleteFolder(const QString& path);
    bool MoveSite(int id, const QString& folder);
    // A copy of the site (its sealed password too) in the same folder, named
    // "<name> (copy)"; the copy's ID goes to *newId.
    bool DuplicateSite(int id, int* newId = nullptr);
    // Adds every site or none: false (with lastError) leaves the book as it was.
    // Each site's folder is created as needed.
    bool AddSites(const QList<cSiteRecord>& sites, QList<int>* newIds = nullptr);
    // A clean folder path, or nothing (with *error) when a name is empty or too long.
    static std::optional<QString> cleanFolder(const QString& path, QString* error = nullptr);

    QString lastError() const { return m_lastError; }

    // A message for the user about the password keys, or an empty text: why a
    // stored password could not be read or a new one protected, and key
    // warnings. Each is said once per run, whichever window meets it first.
    QString takeKeyNotice();

    // Triggers and views are none of ours: a file that carries them (one could
    // rewrite a saved site or copy its sealed password elsewhere) has them
    // removed at open, before any row is read. The text that says which were
    // removed, once per run, whichever window asks first; empty otherwise.
    static QString takeSchemaNotice();

    // Copies every open store's changes into its main file and closes it; for
    // the program's ways of ending that skip destructors.
    static void closeAll();

private:
    bool openConnection();
    bool ready();
    bool exec(QSqlQuery& query);
    bool checkTable(bool* exists);
    // Removes every trigger and view of the file; false (with m_lastError) when one cannot go.
    bool dropForeignSchema();
    void addTlsColumn();
    // The site's protocol lives in a column of its own, read and written apart.
    void addProtocolColumn();
    bool ensureColumn(const QString& name, const QString& type);
    void addBookColumns();
    void readBookFields(cSiteRecord& site);
    bool writeBookFields(int id, const cSiteRecord& site, bool withFolder);
    bool insertSite(const cSiteRecord& site, int* newId);
    void readSshFields(cSiteRecord& site);
    bool writeSshFields(int id, const cSiteRecord& site);
    // cSiteStoreNetwork.cpp: the site's proxy (its password sealed) and speed limits.
    void addNetworkColumns();
    void readNetworkFields(cSiteRecord& site);
    bool writeNetworkFields(int id, const cSiteRecord& site);
    QString storedProxy(int id);
    bool sealPassword(const QString& plain, QString* stored);
    bool prepareFiles();
    void checkpoint();
    bool fail(const QString& what, const QString& reason);
    void close();

    std::shared_ptr<KeyStore> m_keys;
    QString m_file;
    QString m_connection;
    bool m_open = false;
    QString m_openError;
    QString m_lastError;
    bool m_keyTrouble = false;
    // Files written by older versions have no TLS column until it is added;
    // one that cannot be changed (read-only) is read and written without it.
    bool m_hasTlsColumn = false;
    // Likewise the protocol column; without it every site is FTP and SFTP cannot be saved.
    bool m_hasProtocolColumn = false;
    bool m_hasKeyFileColumn = false;
    bool m_hasPassphraseColumns = false;
    // Folder and the per-site settings; a file that cannot gain them keeps every site at the top level.
    bool m_hasBookColumns = false;
    bool m_hasNetworkColumns = false;
};

} // namespace velquin
