#include "archive/cZipBuilder.h"

#include "archive/modArchive.h"
#include "archive/modZipSpan.h"
#include "platform/Yield.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <sys/stat.h>
#include <zip.h>

namespace velquin {

namespace {

// One include or exclude entry taken apart.
struct Spec {
    QString path;    // the entry as a clean absolute path
    QString folder;  // folder part, for folder and pattern entries
    QString pattern; // empty for a single file
    QRegularExpression match;
};

bool hasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('['));
}

Spec parseSpec(const QString& entry)
{
    Spec spec;
    spec.path = QDir::cleanPath(QFileInfo(entry).absoluteFilePath());
    const QFileInfo info(spec.path);
    if (info.isDir()) {
        spec.folder = spec.path;
        spec.pattern = QStringLiteral("*");
    } else {
        const qsizetype slash = spec.path.lastIndexOf(QLatin1Char('/'));
        const QString name = spec.path.mid(slash + 1);
        if (hasWildcard(name)) {
            spec.folder = slash <= 0 ? QStringLiteral("/") : spec.path.left(slash);
            // "*.*" means every file, names without a dot included.
            spec.pattern = name == QLatin1String("*.*") ? QStringLiteral("*") : name;
        }
    }
    if (!spec.pattern.isEmpty())
        spec.match = QRegularExpression(QRegularExpression::wildcardToRegularExpression(spec.pattern),
                                        QRegularExpression::CaseInsensitiveOption);
    return spec;
}

bool inFolder(const QString& fileFolder, const QString& folder, bool recurse)
{
    if (fileFolder == folder)
        return true;
    if (!recurse)
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return fileFolder.startsWith(prefix);
}

bool matches(const Spec& spec, const QString& path, bool recurse)
{
    if (spec.pattern.isEmpty())
        return path == spec.path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return inFolder(folder, spec.folder, recurse) && spec.match.match(path.mid(slash + 1)).hasMatch();
}

bool readable(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

} // namespace

cZipBuilder::cZipBuilder(QObject* parent) : QObject(parent), m_segmentSize(modArchive::SpanSegmentBytes()) {}

cZipBuilder::~cZipBuilder()
{
    m_abort = true;
}

bool cZipBuilder::CollectFiles(const QStringList& includes, const QStringList& excludes, bool recurse,
                               bool savePaths, QList<Source>* files, QString* error)
{
    QList<Spec> excluded;
    for (const QString& entry : excludes)
        excluded.append(parseSpec(entry));
    QSet<QString> seenPaths;
    QSet<QString> seenNames;
    for (const QString& entry : includes) {
        const Spec spec = parseSpec(entry);
        QStringList found;
        if (spec.pattern.isEmpty()) {
            const QFileInfo info(spec.path);
            if (!info.isFile() || !readable(spec.path)) {
                *error = QStringLiteral("Cannot read %1").arg(spec.path);
                return false;
            }
            found.append(spec.path);
        } else {
            if (!QFileInfo(spec.folder).isDir()) {
                *error = QStringLiteral("Cannot read folder %1").arg(spec.folder);
                return false;
            }
            QDirIterator it(spec.folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                            recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
            while (it.hasNext()) {
                const QString path = QDir::cleanPath(it.next());
                if (spec.match.match(it.fileName()).hasMatch())
                    found.append(path);
            }
            std::sort(found.begin(), found.end());
            // Empty folders would be lost otherwise; folders with files come back with them.
            if (recurse && savePaths && spec.pattern == QLatin1String("*")) {
                QDirIterator dirs(spec.folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDirIterator::Subdirectories);
                QStringList empty;
                while (dirs.hasNext()) {
                    const QString folder = QDir::cleanPath(dirs.next());
                    if (!dirs.fileInfo().isSymLink()
                        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                        empty.append(folder);
                }
                std::sort(empty.begin(), empty.end());
                for (const QString& folder : empty) {
                    const bool excludedFolder = std::any_of(excluded.begin(), excluded.end(), [&](const Spec& ex) {
                        return ex.pattern.isEmpty() ? ex.path == folder
                                                    : ex.pattern == QLatin1String("*")
                                                          && inFolder(folder, ex.folder, recurse);
                    });
                    if (excludedFolder || seenPaths.contains(folder))
                        continue;
                    seenPaths.insert(folder);
                    files->append({folder, folder.mid(1) + QLatin1Char('/'), true});
                }
            }
        }
        for (const QString& path : found) {
            if (seenPaths.contains(path))
                continue; // the same file named twice is stored once
            if (std::any_of(excluded.begin(), excluded.end(),
                            [&](const Spec& ex) { return matches(ex, path, recurse); }))
                continue;
            if (!spec.pattern.isEmpty() && !readable(path)) {
                *error = QStringLiteral("Cannot read %1").arg(path);
                return false;
            }
            // Never an absolute name: the zip format forbids them.
            const QString stored = savePaths ? path.mid(1) : QFileInfo(path).fileName();
            if (seenNames.contains(stored)) {
                *error = QStringLiteral("Two files would be stored as %1").arg(stored);
                return false;
            }
            seenPaths.insert(path);
            seenNames.insert(stored);
            files->append({path, stored, false});
        }
    }
    return true;
}

bool cZipBuilder::badFile(const QString& status)
{
    m_status = status;
    Q_EMIT ZipBadFile();
    return false;
}

bool cZipBuilder::aborted()
{
    return m_abort;
}

void cZipBuilder::setProgress(double fraction)
{
    const double scale = m_spanned ? 0.8 : 1.0;
    m_percent = std::clamp(int(fraction * scale * 100.0), 0, 100);
}

bool cZipBuilder::MakeZip()
{
    if (m_building)
        return false;
    m_building = true;
    m_abort = false;
    m_percent = 0;
    m_disk = 0;
    m_written.clear();
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_building};

    if (m_archive.trimmed().isEmpty())
        return badFile(QStringLiteral("No archive name"));
    const QString archive = QFileInfo(m_archive).absoluteFilePath();
    m_status = QStringLiteral("Collecting files");
    QList<Source> files;
    QString error;
    if (!CollectFiles(m_includes, m_excludes, m_recurse, m_savePaths, &files, &error))
        return badFile(error);
    // An older archive of the same name is being replaced, not added to itself.
    files.erase(std::remove_if(files.begin(), files.end(), [&](const Source& s) { return s.path == archive; }),
                files.end());
    if (files.isEmpty())
        return badFile(QStringLiteral("No files to add"));
    if (!m_password.isEmpty() && !zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        return badFile(QStringLiteral("AES encryption is not available"));

    if (!m_spanned) {
        if (!build(files, archive))
            return false;
        m_written = {archive};
    } else {
        QTemporaryFile whole(archive + QStringLiteral(".XXXXXX.part"));
        if (!whole.open())
            return badFile(QStringLiteral("Cannot write %1").arg(archive));
        whole.close();
        if (!build(files, whole.fileName()))
            return false;
        m_status = QStringLiteral("Writing disks");
        const auto beforeDisk = [this](int disk) {
            m_disk = disk;
            if (disk > 1) {
                Q_EMIT ZipNextDisk(); // the handler returns once the disk is in
                Yield::now();
            }
            m_status = QStringLiteral("Writing disk %1").arg(disk);
            return !m_abort;
        };
        const auto tick = [this](qint64 done, qint64 total) {
            m_percent = 80 + int(done * 20 / std::max<qint64>(total, 1));
            Yield::slice();
            return !m_abort;
        };
        bool stopped = false;
        QStringList written;
        if (!modZipSpan::Split(whole.fileName(), archive, m_segmentSize, beforeDisk, tick, &written, &error,
                               &stopped)) {
            if (stopped) {
                m_status = QStringLiteral("Aborted");
                return false;
            }
            return badFile(error);
        }
        m_written = written;
    }
    m_percent = 100;
    m_status = QStringLiteral("Finished");
    Q_EMIT ZipFinished();
    return true;
}

bool cZipBuilder::build(const QList<Source>& files, const QString& target)
{
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&why));
        zip_error_fini(&why);
        return badFile(QStringLiteral("Cannot write %1: %2").arg(target, text));
    }
    const modArchive::Compression compression = modArchive::CompressionFor(m_level);
    const QByteArray password = m_password.toUtf8();
    m_status = QStringLiteral("Compressing %1 files").arg(files.size());
    for (const Source& file : files) {
        const QByteArray local = QFile::encodeName(file.path);
        if (file.folder) {
            const zip_int64_t index = zip_dir_add(za, file.stored.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
            if (index >= 0)
                zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                 zip_uint32_t(S_IFDIR | 0755) << 16);
            continue;
        }
        zip_source_t* source = zip_source_file(za, local.constData(), 0, -1);
        zip_int64_t index = -1;
        if (source) {
            index = zip_file_add(za, file.stored.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            const QString text = QString::fromUtf8(zip_strerror(za));
            zip_discard(za);
            return badFile(QStringLiteral("Cannot add %1: %2").arg(file.path, text));
        }
        const auto entry = zip_uint64_t(index);
        if (compression.store)
            zip_set_file_compression(za, entry, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(za, entry, ZIP_CM_DEFLATE, zip_uint32_t(compression.deflateLevel));
        if (!password.isEmpty())
            zip_file_set_encryption(za, entry, ZIP_EM_AES_256, password.constData());
        struct stat st {};
        if (::stat(local.constData(), &st) == 0)
            zip_file_set_external_attributes(za, entry, 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFREG | (st.st_mode & 0777)) << 16);
    }
    zip_register_progress_callback_with_state(
        za, 0.001,
        [](zip_t*, double fraction, void* self) {
            static_cast<cZipBuilder*>(self)->setProgress(fraction);
        },
        nullptr, this);
    zip_register_cancel_callback_with_state(
        za,
        [](zip_t*, void* self) -> int {
            Yield::slice(); // the window's timer and its Abort run here
            return static_cast<cZipBuilder*>(self)->aborted() ? 1 : 0;
        },
        nullptr, this);
    if (zip_close(za) < 0) {
        const int error = zip_error_code_zip(zip_get_error(za));
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za); // libzip writes to a temporary file: nothing half-written stays
        if (error == ZIP_ER_CANCELLED || m_abort) {
            m_status = QStringLiteral("Aborted");
            return false;
        }
        return badFile(QStringLiteral("Cannot write %1: %2").arg(target, text));
    }
    return true;
}

void cZipBuilder::AbortZip()
{
    if (m_building)
        m_abort = true;
}

} // namespace velquin
