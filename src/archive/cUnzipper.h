#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct zip;

namespace velquin {

// Reads and extracts zip archives, split archives included. Extraction runs
// on the caller's thread and lets the window system run in time slices, so a
// timer can show PercentDone; plain entries' data is written out on worker
// threads, every decision and outcome stays on the caller's. No entry is ever written outside OutputFolder,
// and no link made leads outside it. An archive stays open (a split one
// joined) until another archive is named or the file on disk changes.
class cUnzipper : public QObject {
    Q_OBJECT
public:
    // Overwrite codes.
    enum { OverwriteAlways = 0, OverwriteNever = 1, OverwriteIfNewer = 2, OverwriteIfOlder = 3 };

    explicit cUnzipper(QObject* parent = nullptr);
    ~cUnzipper() override;

    void setArchiveFile(const QString& path) { m_archive = path; }
    QString ArchiveFile() const { return m_archive; }
    void setOutputFolder(const QString& path) { m_output = path; }
    QString OutputFolder() const { return m_output; }
    void setRestoreDirectories(bool on) { m_restore = on; }
    bool RestoreDirectories() const { return m_restore; }
    // 0 always, 1 never, 2 when the file on disk is newer than the entry,
    // 3 when the file on disk is older than the entry.
    void setOverwriteMode(int code) { m_overwrite = code; }
    int OverwriteMode() const { return m_overwrite; }
    // Read when UnzipPasswordNeeded returns; empty means the user declined.
    void setPassword(const QString& password) { m_password = password; }
    QString Password() const { return m_password; }

    // Reads the archive's directory; UnzipBadFile when it cannot be read.
    bool ReadArchive();
    int EntryCount() const { return int(m_entries.size()); }
    // "full name|name|path|uncompressed size|compressed size|CRC|date"
    QString EntryInfo(int index) const;

    void ClearFileSpecs() { m_specs.clear(); }
    // An entry's full name, or "*" for every entry.
    void AddFileSpec(const QString& spec) { m_specs.append(spec); }
    QStringList FileSpecs() const { return m_specs; }

    // Extracts the chosen entries; UnzipFinished when all went well.
    bool ExtractFiles();

    // Stops a running read or extraction at the next step: the entry being
    // written is removed and no further event is raised.
    void Abort() { m_abort = true; }
    bool Aborted() const { return m_abort; }

    int PercentDone() const { return m_percent; }
    int DiskNumber() const { return m_disk; }
    bool IsExtracting() const { return m_extracting; }
    // Reading (a split archive asks for its disks) or extracting.
    bool IsBusy() const { return m_busy; }
    // What went wrong last, entry by entry (refused, damaged, skipped).
    QString StatusText() const { return m_status; }
    QStringList Problems() const { return m_problems; }
    // Entries the last extraction refused, and encrypted ones it skipped for want of a password.
    int RefusedCount() const { return m_refused; }
    int SkippedEncryptedCount() const { return m_skippedEncrypted; }

    struct Entry {
        QString name;
        quint64 size = 0;
        quint64 packed = 0;
        quint32 crc = 0;
        qint64 mtime = 0;
        bool encrypted = false;
        quint32 mode = 0; // Unix type and permission bits, 0 when the archive has none
        bool pkware = false;    // the old zip encryption, whose password check is one byte
        bool nulInName = false; // the stored name holds a NUL, which would end it early
        bool isLink() const;
    };

Q_SIGNALS:
    void UnzipBadCrc();
    void UnzipPasswordNeeded();
    void UnzipFinished();
    void UnzipBadFile();
    void UnzipNextDisk();
    // An entry (or the whole run) was refused; StatusText names it and says why.
    // Raised once per extraction, at the first refusal.
    void UnzipRefused();

private:
    struct Archive;
    // What became of one entry; each kind is settled in one place.
    struct Outcome {
        enum Kind { Written, Skipped, Refused, Damaged } kind = Written;
        QString why;
    };
    // Where an entry goes: its folder (made, inside the output folder) and its path.
    struct Place {
        QString folder;
        QString name;
        QString path;
    };
    struct Parallel;
    Archive* opened(QString* error);
    // The parts below the output folder that an entry's name makes (the last a
    // file's name unless isFolder); an outcome when it makes none or is refused.
    std::optional<Outcome> partsOf(const Entry& entry, QStringList* parts, bool* isFolder) const;
    std::optional<Outcome> place(const Entry& entry, const QString& root, Place* where);
    std::optional<Outcome> openEntry(Archive& archive, quint64 index, const Entry& entry, void** file);
    // Asks for a password (unless ask is false); an outcome when the entry is skipped for want of one.
    std::optional<Outcome> askPassword(const Entry& entry, bool ask);
    Outcome extractFile(Archive& archive, quint64 index, const Entry& entry, const QString& root, qint64 base,
                        qint64 totalBytes);
    // What an entry the library cannot open is.
    static Outcome openFailure(const Entry& entry, int code);
    // Writes an opened entry (a zip_file_t, closed here) to its place with every
    // check an entry passes; tick gets the bytes written so far and says
    // whether to go on. Touches nothing of the component, so it runs on any thread.
    static Outcome writeOut(void* file, struct zip* za, quint64 index, const Entry& entry, const Place& where,
                            unsigned umask, const QByteArray& password, const std::function<bool(qint64)>& tick);
    Outcome extractLink(Archive& archive, quint64 index, const Entry& entry, const QString& root,
                        QStringList* made);
    // Runs one entry's extraction, asking for the password again when the old
    // zip encryption's one-byte check let a wrong one through to the data.
    Outcome withPassword(const Entry& entry, const std::function<Outcome()>& extract);
    // `made`: the folders made for the entry; with `later`, those of one not
    // written wait for removeLeftFolders, as other entries are still being written.
    void settle(const Outcome& outcome, const QStringList& made, bool later = false);
    void removeLeftFolders();
    void setProgress(qint64 done, qint64 total);
    void refuse(const QString& problem);
    void damaged(const QString& problem);

    QString m_archive;
    QString m_output;
    bool m_restore = true;
    int m_overwrite = OverwriteIfOlder;
    QString m_password;
    QString m_provenPassword; // the last one that brought an encrypted entry out whole
    std::vector<Entry> m_entries;
    QStringList m_specs;
    int m_percent = 0;
    int m_disk = 0;
    bool m_extracting = false;
    bool m_busy = false;
    bool m_abort = false;
    bool m_failed = false;
    bool m_declined = false;
    int m_refused = 0;
    int m_skippedEncrypted = 0;
    unsigned m_umask = 022;
    std::unique_ptr<Archive> m_open;
    QString m_openKey;
    QString m_status;
    QStringList m_problems;
    QStringList m_madeFolders; // made for the entry at hand, removed again when it is not written
    QStringList m_leftFolders; // made for entries not written, to remove once nothing is being written
};

} // namespace velquin
