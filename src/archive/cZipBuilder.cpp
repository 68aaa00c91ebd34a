/*
 * Turns include and exclude entries into a zip archive, whole or split into disks. MakeZip drives
 * a run on the caller's thread: collect resolves the entries into Source records, build hands
 * those to libzip under a temporary name, and modZipSpan puts the result in place. File data is
 * pulled while zip_close runs, through callbacks: FileSource reads and checks a file, and when
 * deflating, DeflateFeed reads ahead into cDeflatePipeline and DeflatedSource passes the results
 * on. The loops yield to the event system, so AbortZip can arrive in the middle of a run; it sets
 * m_abort, which the loops test. Reads leave their findings in m_private and m_readProblem, which
 * are acted on after zip_close returns.
 */
#include "archive/cZipBuilder.h"

#include "archive/cDeflatePipeline.h"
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
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace velquin {

namespace {

// One include or exclude entry taken apart.
struct Spec {
    QString path;    // the entry as a clean absolute path
    QString folder;  // folder part, for folder and pattern entries
    QString pattern; // empty for a single file
    // Set up only when pattern is not empty; a single file is compared by its path instead.
    QRegularExpression match;
};

// The bracket counts because it opens a character set in Qt's wildcards, as in "part[12].txt".
bool hasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('['));
}

Spec parseSpec(const QString& entry)
{
    Spec spec;
    // Cleaning drops "..", doubled slashes and a trailing slash; the comparisons further on are
    // plain string comparisons and rely on that.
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
    // The expression is anchored and ignores case: "*.txt" takes "A.TXT" but not "a.txt.bak".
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
    // The closing slash keeps "/data/older" from counting as below "/data/old". The root already
    // ends in one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return fileFolder.startsWith(prefix);
}

// A single file must equal the path exactly, case included, while a pattern is tested against the
// file name alone. Without recurse, an excluded folder covers just the files directly in it.
bool matches(const Spec& spec, const QString& path, bool recurse)
{
    if (spec.pattern.isEmpty())
        return path == spec.path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return inFolder(folder, spec.folder, recurse) && spec.match.match(path.mid(slash + 1)).hasMatch();
}

// Finds out by opening the file instead of working it out from mode bits. Callers rule out links
// and anything but plain files first, since opening a pipe could block.
bool readable(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// A link's own text, not what it leads to.
bool readLink(const QString& path, QByteArray& target)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    // readlink adds no terminator and cuts a long text without saying so, so a result that fills
    // the buffer is treated as cut and fails.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return false;
    buffer.truncate(n);
    target = buffer;
    return true;
}

// Gives -1 for a code it does not know. MakeZip turns that away when a password is set, before
// build casts the value to an unsigned type.
int libzipEncryption(int method)
{
    switch (method) {
    case cZipBuilder::EncryptionAes256: return ZIP_EM_AES_256;
    case cZipBuilder::EncryptionZipCrypto: return ZIP_EM_TRAD_PKWARE;
    default: return -1;
    }
}

} // namespace

cZipBuilder::cZipBuilder(QObject* parent) : QObject(parent), m_segmentSize(modArchive::SpanSegmentBytes()) {}

cZipBuilder::~cZipBuilder()
{
    m_abort = true;
}

// Fills files in the order of the includes, with each pattern's finds sorted by path. The first
// entry that cannot be read ends it with false and a text in error, before anything is written.
bool cZipBuilder::collect(QList<Source>* files, QString* error)
{
    const QStringList& includes = m_includes;
    const QStringList& excludes = m_excludes;
    const bool recurse = m_recurse;
    const bool savePaths = m_savePaths;
    // A walk over a hundred thousand files lets the window run, and its Abort act.
    const auto stopped = [&] {
        // Yielding comes first, so an abort delivered by it is seen in this same call.
        Yield::slice();
        if (m_abort)
            *error = QStringLiteral("Aborted");
        return m_abort;
    };
    QList<Spec> excluded;
    for (const QString& entry : excludes)
        excluded.append(parseSpec(entry));
    // seenPaths holds paths on disk, to drop repeats without a word; seenNames holds names inside
    // the archive, where a repeat is an error.
    QSet<QString> seenPaths;
    QSet<QString> seenNames;
    for (const QString& entry : includes) {
        const Spec spec = parseSpec(entry);
        QList<std::pair<QString, bool>> found; // path, is a link
        if (spec.pattern.isEmpty()) {
            const QFileInfo info(spec.path);
            const bool link = info.isSymLink();
            // The link test goes first because isFile looks at the link's destination and would
            // turn down a dangling link. This runs before the excludes, so a named file that
            // cannot be read fails the run even if it is also excluded.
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
                if (stopped())
                    return false;
                // Brought to the same form as parseSpec's paths, so a file named singly and found
                // again by a pattern is recognised as one.
                const QString path = QDir::cleanPath(it.next());
                const QFileInfo& info = it.fileInfo();
                const bool link = info.isSymLink();
                if (!link && !info.isFile())
                    continue; // folders are walked, not stored; sockets and pipes are no files
                if (spec.match.match(it.fileName()).hasMatch())
                    found.append({path, link});
            }
            // The iterator promises no order; sorting makes the entry order depend on the paths
            // alone.
            std::sort(found.begin(), found.end());
            // Empty folders would be lost otherwise; folders with files come back with them.
            if (recurse && savePaths && spec.pattern == QLatin1String("*")) {
                // A second walk, made just for whole folders with paths kept: an empty folder does
                // not match "*.txt" in any useful sense, and without paths there is no place to
                // put it.
                QDirIterator dirs(spec.folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDirIterator::Subdirectories);
                QStringList empty;
                while (dirs.hasNext()) {
                    if (stopped())
                        return false;
                    const QString folder = QDir::cleanPath(dirs.next());
                    // Empty means empty on disk, hidden entries included. A folder whose files are
                    // all excluded is not empty and gets no entry of its own.
                    if (!dirs.fileInfo().isSymLink()
                        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                        empty.append(folder);
                }
                std::sort(empty.begin(), empty.end());
                for (const QString& folder : empty) {
                    // Only an exclude that covers a whole folder counts here; "*.tmp" speaks of
                    // file names and leaves an empty folder in.
                    const bool excludedFolder = std::any_of(excluded.begin(), excluded.end(), [&](const Spec& ex) {
                        return ex.pattern.isEmpty() ? ex.path == folder
                                                    : ex.pattern == QLatin1String("*")
                                                          && inFolder(folder, ex.folder, recurse);
                    });
                    if (excludedFolder || seenPaths.contains(folder))
                        continue;
                    seenPaths.insert(folder);
                    // The trailing slash is how zip marks a folder: "/home/a/empty" is stored as
                    // "home/a/empty/". It also keeps the name from equal to any file's stored
                    // name.
                    files->append({folder, folder.mid(1) + QLatin1Char('/'), true, false, {}});
                }
            }
        }
        for (const auto& entry : found) {
            // Named, not a structured binding: a lambda below takes the path.
            const QString& path = entry.first;
            const bool link = entry.second;
            if (stopped())
                return false;
            if (seenPaths.contains(path))
                continue; // the same file named twice is stored once
            // Excludes win over includes, even over a file named singly.
            if (std::any_of(excluded.begin(), excluded.end(),
                            [&](const Spec& ex) { return matches(ex, path, recurse); }))
                continue;
            QByteArray linkTarget;
            // A file named singly was already opened above, so just pattern finds are tried here.
            // Links need their text in either case.
            if (link ? !readLink(path, linkTarget) : !spec.pattern.isEmpty() && !readable(path)) {
                *error = QStringLiteral("Cannot read %1").arg(path);
                return false;
            }
            // Never an absolute name: the zip format forbids them.
            const QString stored = savePaths ? path.mid(1) : QFileInfo(path).fileName();
            // Mostly met without saved paths: "/a/x.txt" and "/b/x.txt" both become "x.txt".
            // Failing here avoids an archive in which one would replace the other on unpacking.
            if (seenNames.contains(stored)) {
                *error = QStringLiteral("Two files would be stored as %1").arg(stored);
                return false;
            }
            Source source{path, stored, false, link, linkTarget};
            struct stat st {};
            // lstat describes a link itself, not its destination. The size, device, inode and time
            // noted here are what FileSource::open later holds the file to.
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
                *error = QStringLiteral("Cannot read %1").arg(path);
                return false;
            }
            source.size = qint64(st.st_size);
            source.device = quint64(st.st_dev);
            source.inode = quint64(st.st_ino);
            // Whole nanoseconds, so 5 s and 7 ns become 5000000007. FileSource::mtimeOf must use
            // the same sum, or unchanged files would be reported as changed.
            source.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
            seenPaths.insert(path);
            seenNames.insert(stored);
            files->append(source);
        }
    }
    return true;
}

// Sets the status before raising the signal, so a handler can read it, and returns false so that
// callers can end with it in one statement.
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

// When disks are to be written, building fills the first 80 percent and Split the rest: a fraction
// of 0.5 shows 40 instead of 50.
void cZipBuilder::setProgress(double fraction)
{
    const double scale = m_spanned ? 0.8 : 1.0;
    m_percent = std::clamp(int(fraction * scale * 100.0), 0, 100);
}

// True means ZipFinished was raised. A failure raises ZipBadFile; an abort returns false with the
// status "Aborted" and no signal.
bool cZipBuilder::MakeZip()
{
    // The run yields to events, so a second call can arrive while the first is still on the stack;
    // it is turned away before it touches the first one's state.
    if (m_building)
        return false;
    m_building = true;
    m_abort = false;
    m_percent = 0;
    m_disk = 0;
    m_written.clear();
    // Clears m_building on every return below, early ones included.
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
    // Both belong to the previous run: folder modes may have changed since, and an old read
    // problem would hide a new one.
    m_enterable.clear();
    m_readProblem.clear();
    if (!collect(&files, &error)) {
        // An abort also comes back from collect as false; m_abort tells it apart, and no
        // ZipBadFile is raised for it.
        if (m_abort) {
            m_status = QStringLiteral("Aborted");
            return false;
        }
        return badFile(error);
    }
    // An older archive of the same name is being replaced, not added to itself.
    files.erase(std::remove_if(files.begin(), files.end(), [&](const Source& s) { return s.path == archive; }),
                files.end());
    // Also reached when the one file found was the archive being replaced.
    if (files.isEmpty())
        return badFile(QStringLiteral("No files to add"));
    if (!m_password.isEmpty()) {
        // Asked before any file is created, as libzip can be built without AES; the 1 asks about
        // encrypting, not decrypting.
        const int method = libzipEncryption(m_encryption);
        if (method < 0 || !zip_encryption_method_supported(zip_uint16_t(method), 1))
            return badFile(QStringLiteral("The chosen encryption is not available; nothing was written"));
    }
    const auto links = std::count_if(files.begin(), files.end(), [](const Source& s) { return s.link; });
    const QString linkNote = links == 0 ? QString()
                             : links == 1 ? QStringLiteral("; 1 link stored as a link, not followed")
                                          : QStringLiteral("; %1 links stored as links, not followed").arg(links);
    // Starts open and is only ever raised during the build, so one file that others cannot read
    // makes the whole archive private.
    m_private = false;
    m_linkNote = linkNote;

    // Built under a fresh name beside the archive; only a whole build is put
    // in place, with its mode decided by what was read.
    const std::unique_ptr<QTemporaryFile> whole = modZipSpan::NewFileBeside(archive);
    if (!whole->open())
        return badFile(QStringLiteral("Cannot write %1: %2").arg(archive, whole->errorString()));
    // open has created the file and so reserved its name; libzip opens it again by that name. The
    // object still removes it on each early return below.
    whole->close();
    // build has already set the status and, unless aborted, raised the signal.
    if (!build(files, whole->fileName()))
        return false;
    if (!m_spanned) {
        if (!modZipSpan::PlaceFile(whole->fileName(), archive, m_private, &error))
            return badFile(error);
        // Once placed, the file is no longer temporary; without this the destructor would still
        // try to remove the old name. In the split case the whole file is left to be removed, as
        // the disks replace it.
        whole->setAutoRemove(false);
        m_written = {archive};
    } else {
        m_status = QStringLiteral("Writing disks");
        const auto beforeDisk = [this](int disk) {
            // Set before the signal, so a handler can ask for the number of the disk wanted. The
            // first disk raises none.
            m_disk = disk;
            if (disk > 1) {
                Q_EMIT ZipNextDisk(); // the handler returns once the disk is in
                Yield::now();
            }
            m_status = QStringLiteral("Writing disk %1").arg(disk);
            return !m_abort;
        };
        const auto tick = [this](qint64 done, qint64 total) {
            // 50 of 200 bytes gives 80 + 5 = 85. The lower bound of 1 avoids dividing by zero.
            m_percent = 80 + int(done * 20 / std::max<qint64>(total, 1));
            Yield::slice();
            return !m_abort;
        };
        // Tells an abort from a write error, since Split returns false for both.
        bool stopped = false;
        QStringList written;
        if (!modZipSpan::Split(whole->fileName(), archive, m_segmentSize, beforeDisk, tick, &written, &error,
                               &stopped, m_private)) {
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
    // Raised last, with the written files, percentage and status settled. m_building is still set,
    // so a MakeZip called directly from a handler returns false.
    Q_EMIT ZipFinished();
    return true;
}

// One file, read when the library asks for its data: opened without following
// a link, checked to be what was collected, read no further than the size
// collected and checked again at its end. A file that changed fails the build.
struct cZipBuilder::FileSource {
    cZipBuilder* owner;
    Source source;
    int fd = -1;
    // Bytes handed out since open, and so the offset of the next read.
    qint64 done = 0;
    // What fstat said at open, for the comparison at the last byte.
    struct stat opened {};
    zip_error_t error;

    FileSource(cZipBuilder* o, const Source& s) : owner(o), source(s) { zip_error_init(&error); }
    ~FileSource()
    {
        closeFile();
        zip_error_fini(&error);
    }
    // Resetting to -1 lets close, a new open and the destructor each call this without closing a
    // descriptor twice.
    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Keeps the first problem, as later ones tend to follow from it. build reports this text in
    // place of libzip's general one, and -1 is how a source tells libzip that it failed.
    zip_int64_t refuse(const QString& problem, int code = ZIP_ER_CHANGED)
    {
        if (owner->m_readProblem.isEmpty())
            owner->m_readProblem = problem;
        zip_error_set(&error, code, 0);
        return -1;
    }
    zip_int64_t changed(const QString& how)
    {
        return refuse(QStringLiteral("%1 changed while it was being zipped (%2); nothing was written")
                          .arg(source.path, how));
    }
    // Starts again from byte 0 each time. The checks go from kind to identity to size to time, so
    // the message names the most basic difference.
    zip_int64_t open()
    {
        closeFile();
        done = 0;
        // The -1 marks the open; read passes the offset reached instead.
        if (owner->m_readHook)
            owner->m_readHook(source.path, -1);
        // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from hanging if a
        // pipe has taken the file's place, which the check below then refuses.
        fd = ::open(QFile::encodeName(source.path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP)
                return changed(QStringLiteral("it is a link now"));
            return refuse(QStringLiteral("Cannot read %1: %2").arg(source.path, QString::fromLocal8Bit(std::strerror(errno))),
                          ZIP_ER_OPEN);
        }
        // Asks about the descriptor, not the path, so the answer is about the very file that will
        // be read even if the name is moved meanwhile.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
            return changed(QStringLiteral("it is no plain file now"));
        // A file renamed into place has another inode, even with the same size and time.
        if (quint64(opened.st_dev) != source.device || quint64(opened.st_ino) != source.inode)
            return changed(QStringLiteral("another file is in its place"));
        if (qint64(opened.st_size) != source.size)
            return changed(QStringLiteral("it had %1 bytes, now %2").arg(source.size).arg(qint64(opened.st_size)));
        if (mtimeOf(opened) != source.mtimeNs)
            return changed(QStringLiteral("it was written to"));
        // Private is what others could not read as it is now: by its mode or its folders.
        const qsizetype slash = source.path.lastIndexOf(QLatin1Char('/'));
        // A 0644 file in a 0700 folder counts as private too.
        if (!(opened.st_mode & S_IROTH) || !owner->othersMayEnter(source.path.left(slash)))
            owner->m_private = true;
        return 0;
    }
    zip_int64_t read(char* data, zip_uint64_t length)
    {
        if (owner->m_readHook)
            owner->m_readHook(source.path, done);
        // With 100 bytes collected and 90 done, a request for 8192 reads 10, so data appended
        // meanwhile never enters the archive.
        const qint64 want = qint64(std::min<zip_uint64_t>(length, zip_uint64_t(source.size - done)));
        if (want == 0)
            return 0;
        ssize_t n;
        do
            n = ::read(fd, data, size_t(want));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return refuse(QStringLiteral("Cannot read %1: %2").arg(source.path, QString::fromLocal8Bit(std::strerror(errno))),
                          ZIP_ER_READ);
        // Bytes were still due, so an end of file here means the file was cut short.
        if (n == 0)
            return changed(QStringLiteral("it ended after %1 of its %2 bytes").arg(done).arg(source.size));
        done += n;
        // Checked before the last bytes are handed over: on a change libzip gets -1 in their place
        // and the entry cannot complete.
        if (done == source.size) {
            struct stat now {};
            if (::fstat(fd, &now) != 0 || now.st_size != opened.st_size || mtimeOf(now) != mtimeOf(opened))
                return changed(QStringLiteral("it was written to while it was read"));
        }
        return zip_int64_t(n);
    }
    static qint64 mtimeOf(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec; }

    // libzip's way in, with the FileSource as state. After zip_source_function succeeds libzip
    // owns the object, and ZIP_SOURCE_FREE deletes it.
    static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<FileSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN: return self->open();
        case ZIP_SOURCE_READ: return self->read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE: self->closeFile(); return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t))
                return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            // Answered from what was collected, so it works before the file is open. ZIP_CM_STORE
            // says that the bytes come uncompressed.
            st->size = zip_uint64_t(self->source.size);
            st->mtime = time_t(self->source.mtimeNs / 1000000000LL);
            st->comp_size = st->size;
            st->comp_method = ZIP_CM_STORE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD
                        | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE: delete self; return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list must end in -1. Seeking is not among the commands, so libzip reads the data
            // from front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

// The files to deflate, read in archive order on this thread ahead of the
// library, each through a FileSource with its checks, and deflated on the
// pipeline's workers meanwhile. The library takes each entry's data through a
// DeflatedSource as data already deflated, which it writes as it comes.
struct cZipBuilder::DeflateFeed {
    // 1 MiB of input for each chunk; a file of 2.5 MiB makes three, the last of 0.5 MiB.
    static constexpr qint64 kChunk = 1 << 20;
    cZipBuilder* owner;
    QList<Source> files; // the deflated entries, in archive order
    int level;
    cDeflatePipeline pipeline;
    // Also the stream number pushed with each chunk, which has to equal the one build gives the
    // matching DeflatedSource.
    int next = 0; // the file being read
    // Kept between calls of pump, since a large file can fill the pipeline before it is read
    // through.
    std::unique_ptr<FileSource> reading;
    int failure = 0; // the library's code for a read that failed; it fails the build

    DeflateFeed(cZipBuilder* o, QList<Source> f, int l)
        : owner(o), files(std::move(f)), level(l),
          pipeline(l, modArchive::WorkerThreads(), 2 * modArchive::WorkerThreads() + 2)
    {
    }

    // Reads on while the pipeline has room.
    void pump()
    {
        // failure is not cleared again, so after a failed read no later call reads on.
        while (failure == 0 && next < files.size() && pipeline.hasRoom()) {
            const Source& file = files[next];
            if (!reading) {
                reading = std::make_unique<FileSource>(owner, file);
                if (reading->open() < 0) {
                    failure = zip_error_code_zip(&reading->error);
                    return;
                }
            }
            // An empty file gives 0: the loop below is skipped and an empty chunk marked last is
            // pushed, without which its entry would never end.
            const qint64 want = std::min(kChunk, file.size - reading->done);
            QByteArray data(qsizetype(want), Qt::Uninitialized);
            // A read may return less than asked, so it repeats until the chunk is full. It cannot
            // spin on 0, because want never exceeds what is left of the file.
            for (qint64 have = 0; have < want;) {
                const zip_int64_t n = reading->read(data.data() + have, zip_uint64_t(want - have));
                if (n < 0) {
                    failure = zip_error_code_zip(&reading->error);
                    return;
                }
                have += n;
            }
            const bool last = reading->done == file.size;
            pipeline.push(next, std::move(data), last);
            if (last) {
                reading.reset();
                ++next;
            }
            Yield::slice();
        }
    }

    zip_int64_t read(DeflatedSource& source, char* data, zip_uint64_t length);
};

struct cZipBuilder::DeflatedSource {
    // Not owned. build keeps the feed until zip_close or zip_discard has let go of the sources.
    DeflateFeed* feed;
    int stream;
    Source source;
    // Checksum of the uncompressed data, joined from the chunks' own as they are taken.
    quint32 crc = 0;
    // Set once the chunk marked last has been handed over in full.
    bool ended = false;
    zip_error_t error;

    DeflatedSource(DeflateFeed* f, int s, const Source& from) : feed(f), stream(s), source(from)
    {
        zip_error_init(&error);
    }
    ~DeflatedSource() { zip_error_fini(&error); }

    // The bits the library's own deflate marks an entry with for its level.
    static zip_uint16_t levelFlags(int level) { return level < 3 ? 2 << 1 : level > 7 ? 1 << 1 : 0; }

    static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<DeflatedSource*>(state);
        switch (command) {
        // The feed opens the files itself. Nothing is rewound here, so an entry's data can be
        // taken just once.
        case ZIP_SOURCE_OPEN: return 0;
        case ZIP_SOURCE_READ: return self->feed->read(*self, static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t))
                return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zip_uint64_t(self->source.size);
            st->mtime = time_t(self->source.mtimeNs / 1000000000LL);
            // Matches the method build sets for the entry, so libzip copies the data instead of
            // deflating it again. The compressed size is not claimed, as it is unknown until the
            // end.
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            // libzip cannot work out the checksum from deflated data, so it must come from here,
            // and it is complete only after the last chunk.
            if (self->ended) {
                st->crc = self->crc;
                st->valid |= ZIP_STAT_CRC;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            if (length < sizeof(zip_file_attributes_t))
                return -1;
            // What the library's deflate says of an entry it compressed.
            auto* attributes = static_cast<zip_file_attributes_t*>(data);
            attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            // Version 2.0, the one the zip format names for deflate.
            attributes->version_needed = 20;
            attributes->general_purpose_bit_mask = 0x0836;
            // Level 1 gives 4, level 6 gives 0 and level 9 gives 2.
            attributes->general_purpose_bit_flags = levelFlags(self->feed->level);
            return sizeof(zip_file_attributes_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE: delete self; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }
};

// Goes round until it has bytes to give, the entry has ended or something failed. 0 means the end
// to libzip, so it is not returned merely because the workers are behind.
zip_int64_t cZipBuilder::DeflateFeed::read(DeflatedSource& source, char* data, zip_uint64_t length)
{
    for (;;) {
        // Tested in each round, as the yields below can deliver the abort. build recognises this
        // code and reports "Aborted" instead of a bad file.
        if (owner->m_abort) {
            zip_error_set(&source.error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        // The feed reads ahead, so the failed file may be a later one than the entry being
        // written; the build fails either way.
        if (failure != 0) {
            zip_error_set(&source.error, failure, 0);
            return -1;
        }
        // Must come before front is looked at, since the chunk there may already belong to the
        // next entry.
        if (source.ended || length == 0)
            return 0;
        pump();
        cDeflatePipeline::Chunk* chunk = pipeline.front();
        if (!chunk) {
            if (pipeline.empty() && failure == 0) {
                // Nothing is coming: the entries and the feed disagree.
                zip_error_set(&source.error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            // The window runs while the workers deflate.
            pipeline.waitFront(5);
            Yield::slice();
            continue;
        }
        // Streams agree as long as libzip asks for entries in the order build added them. If they
        // do not, the build stops before data lands in the wrong entry.
        if (chunk->stream != source.stream || chunk->failed) {
            zip_error_set(&source.error, chunk->failed ? ZIP_ER_ZLIB : ZIP_ER_INTERNAL, 0);
            return -1;
        }
        // Done once for each chunk, before its first byte is taken. crc32_combine joins two
        // checksums from the second part's length alone; 0 is the checksum of no data, so the
        // first chunk's own value comes out unchanged.
        if (chunk->taken == 0)
            source.crc = quint32(crc32_combine(source.crc, chunk->crc, z_off_t(chunk->inputBytes)));
        // Output of 10000 bytes and requests of 8192 give 8192 and then 1808.
        const qint64 n = std::min<qint64>(qint64(length), chunk->output.size() - chunk->taken);
        std::memcpy(data, chunk->output.constData() + chunk->taken, size_t(n));
        chunk->taken += n;
        if (chunk->taken == chunk->output.size()) {
            // Read before pop, after which the chunk must not be used.
            source.ended = chunk->last;
            pipeline.pop();
        }
        // A chunk can have no output; returning 0 for it would end the entry early, so the loop
        // goes on to the next one.
        if (n > 0)
            return zip_int64_t(n);
    }
}

// True when the folder and those above it all let others pass. "/home/a" asks about itself, then
// "/home", then "/", then the empty name that ends the recursion. A folder that cannot be examined
// counts as closed.
bool cZipBuilder::othersMayEnter(const QString& folder)
{
    if (folder.isEmpty())
        return true; // above the root
    // Files share most of their folders, so each answer is kept for the length of the run.
    const auto known = m_enterable.constFind(folder);
    if (known != m_enterable.constEnd())
        return known.value();
    struct stat st {};
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    const bool open = ::stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & S_IXOTH)
                      && othersMayEnter(slash <= 0 ? (folder == QLatin1String("/") ? QString() : QStringLiteral("/"))
                                                   : folder.left(slash));
    m_enterable.insert(folder, open);
    return open;
}

// Registers the entries first and lets zip_close do the writing. On a false return the status is
// set, za is released and, except after an abort, ZipBadFile has been raised.
bool cZipBuilder::build(const QList<Source>& files, const QString& target)
{
    int code = 0;
    // The target already exists, empty; ZIP_TRUNCATE starts afresh instead of reading it as an
    // archive.
    zip_t* za = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        // There is no archive handle to ask for the text, so it is made from the code.
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&why));
        zip_error_fini(&why);
        return badFile(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(m_archive).absoluteFilePath(), text));
    }
    const modArchive::Compression compression = modArchive::CompressionFor(m_level);
    const QByteArray password = m_password.toUtf8();
    const int method = libzipEncryption(m_encryption);
    m_status = QStringLiteral("Adding %1 files").arg(files.size()) + m_linkNote;
    const auto fail = [&](const QString& what) {
        // Copied first, because the text belongs to za and zip_discard frees it.
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        return badFile(QStringLiteral("%1: %2").arg(what, text));
    };
    // "/a/b" gives "/a"; for "/x" the lower bound of 1 keeps the root's slash.
    const auto folderOf = [](const QString& path) { return path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 1)); };
    // Deflated entries are deflated ahead on worker threads; stored ones are read as the library writes them.
    std::unique_ptr<DeflateFeed> feed;
    if (!compression.store) {
        QList<Source> deflated;
        for (const Source& file : files)
            if (!file.folder && !file.link)
                deflated.append(file);
        if (!deflated.isEmpty())
            feed = std::make_unique<DeflateFeed>(this, std::move(deflated), compression.deflateLevel);
    }
    // Counts plain files alone, as the feed's list does: for a folder, file A, a link and file B,
    // A is 0 and B is 1.
    int stream = 0;
    for (const Source& file : files) {
        Yield::slice();
        if (m_abort) {
            zip_discard(za);
            m_status = QStringLiteral("Aborted");
            return false;
        }
        const QByteArray local = QFile::encodeName(file.path);
        if (file.folder) {
            const zip_int64_t index = zip_dir_add(za, file.stored.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
            if (index >= 0)
                zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                 zip_uint32_t(S_IFDIR | 0755) << 16);
            struct stat st {};
            // An empty folder has no data to read later, so its part in whether the archive is
            // private is settled here.
            if (::stat(local.constData(), &st) == 0 && (!(st.st_mode & S_IROTH) || !othersMayEnter(file.path)))
                m_private = true;
            continue;
        }
        // The buffer source is told not to free the text and does not copy it, so files must
        // outlive zip_close; it belongs to MakeZip and does.
        if (file.link) {
            // Info-ZIP's -y form: the link's text as stored data, the link mode outside.
            zip_source_t* text = zip_source_buffer(za, file.linkTarget.constData(),
                                                   zip_uint64_t(file.linkTarget.size()), 0);
            zip_int64_t index = -1;
            if (text) {
                index = zip_file_add(za, file.stored.toUtf8().constData(), text, ZIP_FL_ENC_UTF_8);
                // zip_file_add takes over the source only when it succeeds.
                if (index < 0)
                    zip_source_free(text);
            }
            if (index < 0)
                return fail(QStringLiteral("Cannot add the link %1").arg(file.path));
            const auto entry = zip_uint64_t(index);
            zip_set_file_compression(za, entry, ZIP_CM_STORE, 0);
            // The Unix mode sits in the upper 16 bits: 0120777 is 0xA1FF, giving 0xA1FF0000. The
            // link type in it is what tells an unpacker to make a link of the text.
            zip_file_set_external_attributes(za, entry, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
            if (!password.isEmpty() && zip_file_set_encryption(za, entry, zip_uint16_t(method), password.constData()) < 0)
                return fail(QStringLiteral("Cannot encrypt %1").arg(file.path));
            // A link's own mode says nothing about who may read it, so the folders alone decide.
            if (!othersMayEnter(folderOf(file.path)))
                m_private = true;
            continue;
        }
        zip_source_t* source = nullptr;
        if (feed) {
            auto* state = new DeflatedSource(feed.get(), stream++, file);
            source = zip_source_function(za, &DeflatedSource::call, state);
            // libzip takes the state over only when it makes the source; otherwise it is still
            // ours to delete.
            if (!source)
                delete state;
        } else {
            auto* state = new FileSource(this, file);
            source = zip_source_function(za, &FileSource::call, state);
            if (!source)
                delete state;
        }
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
        // Stored entries come from FileSource as they are; deflated ones must carry the method
        // that DeflatedSource reports.
        if (compression.store)
            zip_set_file_compression(za, entry, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(za, entry, ZIP_CM_DEFLATE, zip_uint32_t(compression.deflateLevel));
        if (!password.isEmpty() && zip_file_set_encryption(za, entry, zip_uint16_t(method), password.constData()) < 0)
            return fail(QStringLiteral("Cannot encrypt %1").arg(file.path));
        // The mode as collected; whether the archive is private is settled when the file is read.
        struct stat st {};
        // The mask keeps the permission bits and drops setuid, setgid and sticky. If this fails
        // the entry merely lacks a mode; whether the file is still the one collected is checked on
        // reading.
        if (::lstat(local.constData(), &st) == 0)
            zip_file_set_external_attributes(za, entry, 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFREG | (st.st_mode & 0777)) << 16);
    }
    m_status = QStringLiteral("Compressing %1 files").arg(files.size()) + m_linkNote;
    // Called as the fraction moves on by a thousandth or more, from inside zip_close.
    zip_register_progress_callback_with_state(
        za, 0.001,
        [](zip_t*, double fraction, void* self) {
            static_cast<cZipBuilder*>(self)->setProgress(fraction);
        },
        nullptr, this);
    // A result other than 0 makes zip_close fail with ZIP_ER_CANCELLED.
    zip_register_cancel_callback_with_state(
        za,
        [](zip_t*, void* self) -> int {
            Yield::slice(); // the window's timer and its Abort run here
            return static_cast<cZipBuilder*>(self)->aborted() ? 1 : 0;
        },
        nullptr, this);
    // The target is a fresh file of ours, 0600: the library's own temporary
    // file takes its mode, so the archive is private from its first byte.
    if (zip_close(za) < 0) {
        // Code and text are both taken before za is discarded, which a failed zip_close leaves to
        // the caller.
        const int error = zip_error_code_zip(zip_get_error(za));
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za); // libzip writes to a temporary file: nothing half-written stays
        if (error == ZIP_ER_CANCELLED || m_abort) {
            m_status = QStringLiteral("Aborted");
            return false;
        }
        // This text names the file and what happened to it, where libzip knows just a general
        // code.
        if (!m_readProblem.isEmpty())
            return badFile(m_readProblem);
        return badFile(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(m_archive).absoluteFilePath(), text));
    }
    return true;
}

// Only raises the flag; MakeZip returns when it next tests it, so the run may still be going when
// this returns.
void cZipBuilder::AbortZip()
{
    if (m_building)
        m_abort = true;
}

} // namespace velquin
