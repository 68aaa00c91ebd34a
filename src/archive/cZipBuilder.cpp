/*
 * Builds a zip archive from lists of include and exclude entries, either as one file or cut into
 * segments. MakeZip has CollectFiles turn the entries into a list of sources, then build registers
 * them with libzip and writes one archive. A spanned archive is built into a temporary file first,
 * and modZipSpan::Split cuts that up. The work runs inside the MakeZip call and gives time slices
 * away from callbacks, which is when AbortZip can set the m_abort flag they check. While adding
 * sources build also decides m_private, which governs the file modes of the archive and its
 * segments. Failures pass through badFile, which raises ZipBadFile, while an abort returns false
 * without an event.
 */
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
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace velquin {

namespace {

// One include or exclude entry taken apart.
struct Spec {
    QString path;    // the entry as a clean absolute path
    QString folder;  // folder part, for folder and pattern entries
    QString pattern; // empty for a single file
    // Set only when pattern is not empty. The expression is anchored, so it has to fit the whole
    // file name, and it ignores case.
    QRegularExpression match;
};

bool hasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('['));
}

Spec parseSpec(const QString& entry)
{
    Spec spec;
    // Paths are later compared as plain strings, so relative parts, ".." and a trailing slash have
    // to be gone before that.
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
    // The slash keeps "/data" from also covering "/database/x". The root already ends in one, and
    // a second would match nothing.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return fileFolder.startsWith(prefix);
}

// A single file is compared by its exact path, case included, whereas a pattern tests the folder
// and then the bare name. The recurse setting applies to excludes too: with it off, excluding
// "/data" spares "/data/sub/x".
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

// A link's own text, not what it leads to.
bool readLink(const QString& path, QByteArray& target)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the whole buffer may be incomplete and is refused.
    if (n <= 0 || n >= buffer.size())
        return false;
    buffer.truncate(n);
    target = buffer;
    return true;
}

// An unknown code gives -1. MakeZip refuses that when a password is set, and without a password
// build does not use the method.
int libzipEncryption(int method)
{
    switch (method) {
    case cZipBuilder::EncryptionAes256: return ZIP_EM_AES_256;
    case cZipBuilder::EncryptionZipCrypto: return ZIP_EM_TRAD_PKWARE;
    default: return -1;
    }
}

// Files this build creates get no group or other bits while it lives.
class PrivateUmask {
public:
    // The umask belongs to the whole process, so the object should live no longer than the writing
    // it covers. The destructor puts the old value back on early returns as well.
    explicit PrivateUmask(bool on) : m_on(on)
    {
        if (m_on)
            m_old = ::umask(077);
    }
    ~PrivateUmask()
    {
        if (m_on)
            ::umask(m_old);
    }
    // A copy would restore the umask a second time, possibly after someone else had changed it.
    PrivateUmask(const PrivateUmask&) = delete;
    PrivateUmask& operator=(const PrivateUmask&) = delete;

private:
    bool m_on;
    mode_t m_old = 0;
};

} // namespace

cZipBuilder::cZipBuilder(QObject* parent) : QObject(parent), m_segmentSize(modArchive::SpanSegmentBytes()) {}

cZipBuilder::~cZipBuilder()
{
    m_abort = true;
}

// Sources are appended in the order of the includes; within a folder or pattern entry the empty
// folders come first, then the files sorted by path. The first problem ends the search with *error
// set, and *files may then hold a partial list.
bool cZipBuilder::CollectFiles(const QStringList& includes, const QStringList& excludes, bool recurse,
                               bool savePaths, QList<Source>* files, QString* error)
{
    QList<Spec> excluded;
    for (const QString& entry : excludes)
        excluded.append(parseSpec(entry));
    // Two sets for two cases: a path met again is skipped quietly, while two different paths that
    // would share one stored name are an error.
    QSet<QString> seenPaths;
    QSet<QString> seenNames;
    for (const QString& entry : includes) {
        const Spec spec = parseSpec(entry);
        QList<std::pair<QString, bool>> found; // path, is a link
        if (spec.pattern.isEmpty()) {
            const QFileInfo info(spec.path);
            const bool link = info.isSymLink();
            // A link passes even when it leads nowhere, since its text is what gets stored. This
            // test comes before the excludes, so a missing file named outright ends the run even
            // if an exclude covers it.
            if (!link && (!info.isFile() || !readable(spec.path))) {
                *error = QStringLiteral("Cannot read %1").arg(spec.path);
                return false;
            }
            found.append({spec.path, link});
        } else {
            if (!QFileInfo(spec.folder).isDir()) {
                *error = QStringLiteral("Cannot read folder %1").arg(spec.folder);
                return false;
            }
            // Links to folders and dangling links are listed too (Dirs, System);
            // the walk never descends through a link.
            QDirIterator it(spec.folder, QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                            recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
            while (it.hasNext()) {
                const QString path = QDir::cleanPath(it.next());
                const QFileInfo& info = it.fileInfo();
                const bool link = info.isSymLink();
                if (!link && !info.isFile())
                    continue; // folders are walked, not stored; sockets and pipes are no files
                if (spec.match.match(it.fileName()).hasMatch())
                    found.append({path, link});
            }
            // The order in which a folder lists its files is not fixed; sorting keeps the entry
            // order the same from run to run.
            std::sort(found.begin(), found.end());
            // Empty folders would be lost otherwise; folders with files come back with them.
            if (recurse && savePaths && spec.pattern == QLatin1String("*")) {
                QDirIterator dirs(spec.folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDirIterator::Subdirectories);
                QStringList empty;
                while (dirs.hasNext()) {
                    const QString folder = QDir::cleanPath(dirs.next());
                    // Hidden files and dangling links count as content here, so a folder holding
                    // just a dot file is not treated as empty. The test looks at the disk, not at
                    // what the excludes leave over.
                    if (!dirs.fileInfo().isSymLink()
                        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                        empty.append(folder);
                }
                std::sort(empty.begin(), empty.end());
                for (const QString& folder : empty) {
                    // A whole-folder exclude, which parseSpec turns into "*", takes out the empty
                    // folders it covers. A pattern such as "*.tmp" is about file names and leaves
                    // folders in.
                    const bool excludedFolder = std::any_of(excluded.begin(), excluded.end(), [&](const Spec& ex) {
                        return ex.pattern.isEmpty() ? ex.path == folder
                                                    : ex.pattern == QLatin1String("*")
                                                          && inFolder(folder, ex.folder, recurse);
                    });
                    if (excludedFolder || seenPaths.contains(folder))
                        continue;
                    seenPaths.insert(folder);
                    // "/data/empty" is stored as "data/empty/"; the trailing slash is what marks a
                    // folder entry in a zip.
                    files->append({folder, folder.mid(1) + QLatin1Char('/'), true, false, {}});
                }
            }
        }
        for (const auto& [path, link] : found) {
            if (seenPaths.contains(path))
                continue; // the same file named twice is stored once
            if (std::any_of(excluded.begin(), excluded.end(),
                            [&](const Spec& ex) { return matches(ex, path, recurse); }))
                continue;
            QByteArray linkTarget;
            // Files found by a pattern are opened here, after the excludes, so an unreadable file
            // can be excluded to let the run go on. Files named outright were already tested
            // above.
            if (link ? !readLink(path, linkTarget) : !spec.pattern.isEmpty() && !readable(path)) {
                *error = QStringLiteral("Cannot read %1").arg(path);
                return false;
            }
            // Never an absolute name: the zip format forbids them.
            const QString stored = savePaths ? path.mid(1) : QFileInfo(path).fileName();
            // With savePaths off, "/a/x.txt" and "/b/x.txt" would both become "x.txt", and
            // extraction could not keep them apart.
            if (seenNames.contains(stored)) {
                *error = QStringLiteral("Two files would be stored as %1").arg(stored);
                return false;
            }
            seenPaths.insert(path);
            seenNames.insert(stored);
            files->append({path, stored, false, link, linkTarget});
        }
    }
    return true;
}

// Returns false so that a caller can report and leave in one statement. m_status is set before the
// event because a handler may read it.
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

// True means the archive was written and ZipFinished raised. False comes with ZipBadFile, except
// after an abort or when a run is already under way.
bool cZipBuilder::MakeZip()
{
    // The callbacks let the window system run, so a click can call this again during a build. The
    // test comes before the resets, so such a call cannot clear the running build's abort flag.
    if (m_building)
        return false;
    m_building = true;
    m_abort = false;
    m_percent = 0;
    m_disk = 0;
    m_written.clear();
    struct Done {
        bool& flag;
        // Clears m_building on each way out. Events are raised before that, so a directly
        // connected handler that calls MakeZip gets false.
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
    // Settled before any file is created. The 1 asks libzip whether it can encrypt with the
    // method, not just decrypt.
    if (!m_password.isEmpty()) {
        const int method = libzipEncryption(m_encryption);
        if (method < 0 || !zip_encryption_method_supported(zip_uint16_t(method), 1))
            return badFile(QStringLiteral("The chosen encryption is not available; nothing was written"));
    }
    const auto links = std::count_if(files.begin(), files.end(), [](const Source& s) { return s.link; });
    const QString linkNote = links == 0 ? QString()
                             : links == 1 ? QStringLiteral("; 1 link stored as a link, not followed")
                                          : QStringLiteral("; %1 links stored as links, not followed").arg(links);
    m_private = false;
    m_linkNote = linkNote;

    if (!m_spanned) {
        if (!build(files, archive))
            return false;
        m_written = {archive};
    } else {
        // Lies beside the archive and is removed when whole goes out of scope, on failure too.
        QTemporaryFile whole(archive + QStringLiteral(".XXXXXX.part"));
        if (!whole.open())
            return badFile(QStringLiteral("Cannot write %1").arg(archive));
        whole.close();
        if (!build(files, whole.fileName()))
            return false;
        m_status = QStringLiteral("Writing disks");
        // Disk 1 needs no change, so the event starts with disk 2. The abort flag is read after
        // the handler and the yield, so an abort made during the change counts.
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
            // Fills the last 20 percent: 50 of 200 bytes gives 80 + 5 = 85. The lower bound of 1
            // avoids a division by zero for an empty total.
            m_percent = 80 + int(done * 20 / std::max<qint64>(total, 1));
            Yield::slice();
            return !m_abort;
        };
        bool stopped = false;
        QStringList written;
        // New segments are created private; ones an earlier build left are made so.
        const PrivateUmask privateFiles(m_private);
        // A umask has no effect on files that already exist, so their modes are tightened before
        // Split runs. The walk over old segments ends at the first missing number.
        if (m_private) {
            bool unused = false;
            if (QFileInfo::exists(archive) && !prepareTarget(archive, unused))
                return false;
            for (int d = 1; QFileInfo::exists(modZipSpan::SegmentPath(archive, d)); ++d) {
                if (!prepareTarget(modZipSpan::SegmentPath(archive, d), unused))
                    return false;
            }
        }
        if (!modZipSpan::Split(whole.fileName(), archive, m_segmentSize, beforeDisk, tick, &written, &error,
                               &stopped)) {
            // An abort is told apart from a write error here, so the user is not shown a bad file
            // for a run they stopped.
            if (stopped) {
                m_status = QStringLiteral("Aborted");
                return false;
            }
            return badFile(error);
        }
        m_written = written;
    }
    m_percent = 100;
    m_status = QStringLiteral("Finished") + linkNote;
    Q_EMIT ZipFinished();
    return true;
}

// The loop only registers entries; libzip reads the sources and writes the data in zip_close. The
// files, and the list itself, must therefore stay in place until then.
bool cZipBuilder::build(const QList<Source>& files, const QString& target)
{
    int code = 0;
    // ZIP_TRUNCATE ignores the entries of an existing archive, but the old file stays on disk
    // until zip_close succeeds.
    zip_t* za = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        // There is no archive handle to ask after a failed open, so the code is turned into text
        // through an error object of its own.
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&why));
        zip_error_fini(&why);
        return badFile(QStringLiteral("Cannot write %1: %2").arg(target, text));
    }
    const modArchive::Compression compression = modArchive::CompressionFor(m_level);
    const QByteArray password = m_password.toUtf8();
    const int method = libzipEncryption(m_encryption);
    m_status = QStringLiteral("Compressing %1 files").arg(files.size()) + m_linkNote;
    const auto fail = [&](const QString& what) {
        // The text belongs to the archive handle and has to be copied before zip_discard frees it.
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        return badFile(QStringLiteral("%1: %2").arg(what, text));
    };
    for (const Source& file : files) {
        const QByteArray local = QFile::encodeName(file.path);
        struct stat st {};
        // The Unix mode sits in the upper 16 bits of the external attributes: S_IFDIR with 0755 is
        // 0x41ED, stored as 0x41ED0000. Folders get that fixed mode whatever their own is.
        if (file.folder) {
            const zip_int64_t index = zip_dir_add(za, file.stored.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
            if (index >= 0)
                zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                 zip_uint32_t(S_IFDIR | 0755) << 16);
            // One source that others may not read makes the whole archive private, since the
            // archive would otherwise expose what the source's mode withholds.
            if (::stat(local.constData(), &st) == 0 && !(st.st_mode & S_IROTH))
                m_private = true;
            continue;
        }
        // The final 0 tells libzip neither to copy nor to free the buffer, so linkTarget has to
        // outlive zip_close. It does, as the caller owns the list.
        if (file.link) {
            // Info-ZIP's -y form: the link's text as stored data, the link mode outside.
            zip_source_t* text = zip_source_buffer(za, file.linkTarget.constData(),
                                                   zip_uint64_t(file.linkTarget.size()), 0);
            zip_int64_t index = -1;
            if (text) {
                index = zip_file_add(za, file.stored.toUtf8().constData(), text, ZIP_FL_ENC_UTF_8);
                // libzip takes over a source only when adding it succeeds; after a failure it must
                // be freed here.
                if (index < 0)
                    zip_source_free(text);
            }
            if (index < 0)
                return fail(QStringLiteral("Cannot add the link %1").arg(file.path));
            const auto entry = zip_uint64_t(index);
            zip_set_file_compression(za, entry, ZIP_CM_STORE, 0);
            zip_file_set_external_attributes(za, entry, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
            // The link's text is encrypted like file data, so its target cannot be read without
            // the password.
            if (!password.isEmpty() && zip_file_set_encryption(za, entry, zip_uint16_t(method), password.constData()) < 0)
                return fail(QStringLiteral("Cannot encrypt %1").arg(file.path));
            continue;
        }
        // Offset 0 and length -1 mean the whole file.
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
        if (!password.isEmpty() && zip_file_set_encryption(za, entry, zip_uint16_t(method), password.constData()) < 0)
            return fail(QStringLiteral("Cannot encrypt %1").arg(file.path));
        // Only type and permission bits are kept: a file with mode 0640 stores 0x81A0 in the upper
        // half and, lacking the read bit for others, turns m_private on.
        if (::stat(local.constData(), &st) == 0) {
            zip_file_set_external_attributes(za, entry, 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFREG | (st.st_mode & 0777)) << 16);
            if (!(st.st_mode & S_IROTH))
                m_private = true;
        }
    }
    // libzip writes a temporary file with the mode of the file it replaces:
    // a private archive is private from its first byte.
    bool placeholder = false;
    // This has to wait until the loop has looked at every source, and has to come before zip_close
    // writes. placeholder records whether an empty file was created that a failed close must
    // remove.
    if (m_private && !prepareTarget(target, placeholder)) {
        zip_discard(za);
        return false;
    }
    // libzip takes plain function pointers, so the lambdas capture nothing and get this object as
    // their state. 0.001 limits the calls to steps of a tenth of a percent.
    zip_register_progress_callback_with_state(
        za, 0.001,
        [](zip_t*, double fraction, void* self) {
            static_cast<cZipBuilder*>(self)->setProgress(fraction);
        },
        nullptr, this);
    // A nonzero return makes zip_close fail with ZIP_ER_CANCELLED, which is treated below as an
    // abort.
    zip_register_cancel_callback_with_state(
        za,
        [](zip_t*, void* self) -> int {
            Yield::slice(); // the window's timer and its Abort run here
            return static_cast<cZipBuilder*>(self)->aborted() ? 1 : 0;
        },
        nullptr, this);
    // On success zip_close frees the handle. On failure the handle stays valid, so the error is
    // read first and the handle then discarded.
    if (zip_close(za) < 0) {
        const int error = zip_error_code_zip(zip_get_error(za));
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za); // libzip writes to a temporary file: nothing half-written stays
        if (placeholder)
            QFile::remove(target);
        // m_abort is tested too, so another error that coincides with an abort raises no
        // ZipBadFile.
        if (error == ZIP_ER_CANCELLED || m_abort) {
            m_status = QStringLiteral("Aborted");
            return false;
        }
        return badFile(QStringLiteral("Cannot write %1: %2").arg(target, text));
    }
    return true;
}

// Leaves target in place with no group or other bits, before private data goes into it.
// placeholder is set only when the file was created here, so the caller must start it at false.
bool cZipBuilder::prepareTarget(const QString& target, bool& placeholder)
{
    const QByteArray path = QFile::encodeName(target);
    // O_EXCL makes the existence test and the creation one step, and refuses a link at that path
    // instead of following it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        placeholder = true;
        return true;
    }
    struct stat st {};
    // lstat looks at a link itself, which the next test relies on. The message names the error of
    // whichever of the two calls failed.
    if (errno != EEXIST || ::lstat(path.constData(), &st) != 0)
        return badFile(QStringLiteral("Cannot write %1: %2").arg(target, QString::fromLocal8Bit(::strerror(errno))));
    if (S_ISLNK(st.st_mode))
        return badFile(QStringLiteral("%1 is a link; a private archive is not written through it").arg(target));
    // Keeps the owner's bits and drops the rest: 0644 becomes 0600.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), st.st_mode & 0700) != 0)
        return badFile(QStringLiteral("Cannot make %1 private: %2").arg(target, QString::fromLocal8Bit(::strerror(errno))));
    return true;
}

// Only raises the flag; the run ends when a cancel, disk or tick callback next reads it. Nothing
// happens when no build is running.
void cZipBuilder::AbortZip()
{
    if (m_building)
        m_abort = true;
}

} // namespace velquin
