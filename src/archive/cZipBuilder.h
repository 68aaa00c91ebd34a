#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace velquin {

// Builds a zip archive from include and exclude entries ("folder/*.*" or a
// file path). MakeZip runs on the caller's thread and lets the window system
// run in time slices meanwhile, so timers tick and AbortZip can be clicked;
// files to deflate are read there too and deflated on worker threads.
class cZipBuilder : public QObject {
    Q_OBJECT
public:
    // Level codes.
    enum { LevelMaximum = 0, LevelMinimum = 1, LevelFast = 2, LevelNone = 4, LevelNormal = 5 };
    // Encryption of a password-protected archive. AES-256 opens in 7-Zip,
    // WinZip, libzip and this program, not in Info-ZIP's unzip 6 nor Python's
    // zipfile; ZipCrypto opens everywhere but is weak.
    enum { EncryptionAes256 = 0, EncryptionZipCrypto = 1 };

    explicit cZipBuilder(QObject* parent = nullptr);
    ~cZipBuilder() override;

    void setArchiveFile(const QString& path) { m_archive = path; }
    QString ArchiveFile() const { return m_archive; }
    void setRecurse(bool on) { m_recurse = on; }
    bool Recurse() const { return m_recurse; }
    void setSavePaths(bool on) { m_savePaths = on; }
    bool SavePaths() const { return m_savePaths; }
    // Kept for the window; the zip format forbids absolute names and this
    // platform has no drives, so it stores nothing more.
    void setSaveDrive(bool on) { m_saveDrive = on; }
    bool SaveDrive() const { return m_saveDrive; }
    void setSpanned(bool on) { m_spanned = on; }
    bool Spanned() const { return m_spanned; }
    // Not empty: every entry is encrypted with the chosen method.
    void setPassword(const QString& password) { m_password = password; }
    void setEncryption(int method) { m_encryption = method; }
    int Encryption() const { return m_encryption; }
    void setCompressionLevel(int code) { m_level = code; }
    int CompressionLevel() const { return m_level; }
    // Largest segment of a spanned archive, in bytes.
    void setSegmentSize(qint64 bytes) { m_segmentSize = bytes; }
    qint64 SegmentSize() const { return m_segmentSize; }

    void ClearIncludes() { m_includes.clear(); }
    void AddInclude(const QString& entry) { m_includes.append(entry); }
    void ClearExcludes() { m_excludes.clear(); }
    void AddExclude(const QString& entry) { m_excludes.append(entry); }
    QStringList Includes() const { return m_includes; }
    QStringList Excludes() const { return m_excludes; }

    // Builds the archive; true when it is complete. A build asked for while
    // one runs is refused.
    bool MakeZip();
    // Stops a running build; what was written of it is removed.
    void AbortZip();

    int PercentDone() const { return m_percent; }
    QString StatusText() const { return m_status; }
    int DiskNumber() const { return m_disk; }
    bool IsBuilding() const { return m_building; }
    // The files the last successful build wrote (segments first, then the archive).
    QStringList WrittenFiles() const { return m_written; }

    struct Source {
        QString path;   // absolute path on disk
        QString stored; // name inside the archive ("name/" for a folder)
        bool folder = false;
        bool link = false;
        QByteArray linkTarget; // a link's own text, stored as its data
        // What a file was when collected; it must be the same when read.
        qint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 mtimeNs = 0;
    };

    // Called before a file is opened for reading (offset -1) and before each
    // read from it at `offset`: the place where tests change a file under the build.
    using ReadHook = std::function<void(const QString& path, qint64 offset)>;
    void setReadHook(ReadHook hook) { m_readHook = std::move(hook); }

Q_SIGNALS:
    void ZipFinished();
    void ZipBadFile();
    void ZipNextDisk();

private:
    struct FileSource;
    struct DeflateFeed;
    struct DeflatedSource;
    // The files the include and exclude entries name, in archive order, and
    // the empty folders of whole-folder entries when paths are stored. False
    // with the reason when an entry names something that cannot be read, or
    // when stopped. Links are never followed below a chosen folder: a link
    // (to a file, a folder or nothing) is stored as a link, its target as its
    // data, as Info-ZIP's zip -y stores it, so nothing outside the chosen
    // folders ends up in the archive through one.
    bool collect(QList<Source>* files, QString* error);
    bool build(const QList<Source>& files, const QString& target);
    // Others may pass through `folder` and every folder above it.
    bool othersMayEnter(const QString& folder);
    bool badFile(const QString& status);
    bool aborted();
    void setProgress(double fraction);

    QString m_archive;
    bool m_recurse = true;
    bool m_savePaths = true;
    bool m_saveDrive = false;
    bool m_spanned = false;
    QString m_password;
    int m_encryption = EncryptionAes256;
    int m_level = LevelNormal;
    qint64 m_segmentSize;
    QStringList m_includes;
    QStringList m_excludes;
    int m_percent = 0;
    QString m_status;
    int m_disk = 0;
    bool m_building = false;
    bool m_abort = false;
    bool m_private = false; // a source others may not read: the archive is 0600
    QHash<QString, bool> m_enterable; // folders others may pass through, as found in this build
    QString m_readProblem;            // a file that changed or could not be read while zipped
    ReadHook m_readHook;
    QString m_linkNote;
    QStringList m_written;
};

} // namespace velquin
