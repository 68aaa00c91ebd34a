#include "archive/cUnzipper.h"

#include "archive/modArchive.h"
#include "archive/modZipSpan.h"
#include "platform/Yield.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace velquin {

namespace {

// The size of one read from an entry. Progress, yielding and the abort check come once per chunk,
// so a larger value makes a stop take effect later.
constexpr qint64 kBuffer = 256 * 1024;

// The message belongs to the zip_error_t, so it is copied into a QString before zip_error_fini
// releases it.
QString zipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Separates bad archive bytes from other failures: openEntry reports these codes as Damaged and
// the rest, such as an unsupported method, as Refused.
bool isDataError(int code)
{
    return code == ZIP_ER_CRC || code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA || code == ZIP_ER_EOF
        || code == ZIP_ER_READ || code == ZIP_ER_INCONS;
}

// Entries encrypted by some tools with the zip format's AES scheme in its
// second form carry no CRC (the field is 0): their check is the
// authentication code alone. The installed libzip checks the CRC anyway and
// reports an error at the end of a good entry, so the code is checked here on
// the entry's raw bytes: salt, password verifier, data, 10-byte code.
bool authenticAesEntry(zip_t* za, zip_uint64_t index, const QByteArray& password)
{
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0)
        return false;
    int keyLength = 0;
    switch (st.encryption_method) {
    case ZIP_EM_AES_128: keyLength = 16; break;
    case ZIP_EM_AES_192: keyLength = 24; break;
    case ZIP_EM_AES_256: keyLength = 32; break;
    default: return false;
    }
    // The salt is half as long as the key: 8, 12 or 16 bytes for AES-128, 192 and 256.
    const qint64 saltLength = keyLength / 2;
    // What is left after the salt, the 2-byte verifier and the 10-byte code. An AES-256 entry of
    // 100 stored bytes has 100 - 16 - 2 - 10 = 72 bytes of data; a negative result means the entry
    // is too short to hold its own frame.
    const qint64 dataLength = qint64(st.comp_size) - saltLength - 2 - 10;
    if (dataLength < 0)
        return false;
    // With both flags libzip hands out the bytes as stored, neither decrypted nor decompressed,
    // which is what the code was computed over.
    zip_file_t* raw = zip_fopen_index(za, index, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED);
    if (!raw)
        return false;
    // Streamed: the entry may be larger than memory.
    QByteArray head;      // salt and verifier
    QByteArray code;      // the last 10 bytes
    std::unique_ptr<QMessageAuthenticationCode> mac;
    qint64 position = 0;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        // The raw read ends in the same CRC complaint once every byte is out.
        const zip_int64_t n = zip_fread(raw, buffer.data(), zip_uint64_t(buffer.size()));
        if (n <= 0)
            break;
        // A chunk can span several sections of the entry, so i counts within the chunk and
        // position within the entry, and each branch takes no more than the rest of its own
        // section. For AES-256 the head is bytes 0 to 17, the data starts at 18, and the code
        // follows the data.
        for (qint64 i = 0; i < n;) {
            if (position < saltLength + 2) {
                const qint64 take = std::min<qint64>(n - i, saltLength + 2 - position);
                head.append(buffer.constData() + i, qsizetype(take));
                i += take;
                position += take;
                if (position == saltLength + 2) {
                    // The derived bytes are the encryption key, the authentication key and the
                    // verifier, in that order. For AES-256 that makes 66 bytes: 0 to 31, 32 to 63,
                    // and 64 to 65. A verifier that differs means another password, so the rest of
                    // the entry need not be read.
                    const QByteArray keys = QPasswordDigestor::deriveKeyPbkdf2(
                        QCryptographicHash::Sha1, password, head.left(saltLength), 1000, quint64(2 * keyLength + 2));
                    if (keys.mid(2 * keyLength, 2) != head.mid(saltLength, 2)) {
                        zip_fclose(raw);
                        return false;
                    }
                    mac = std::make_unique<QMessageAuthenticationCode>(QCryptographicHash::Sha1,
                                                                       keys.mid(keyLength, keyLength));
                }
            } else if (position < saltLength + 2 + dataLength) {
                const qint64 take = std::min<qint64>(n - i, saltLength + 2 + dataLength - position);
                mac->addData(buffer.constData() + i, qsizetype(take));
                i += take;
                position += take;
            } else {
                const qint64 take = std::min<qint64>(n - i, 10 - qint64(code.size()));
                // Bytes beyond the 10 of the code do not fit the sizes the entry declares, so it
                // fails.
                if (take <= 0) {
                    zip_fclose(raw);
                    return false;
                }
                code.append(buffer.constData() + i, qsizetype(take));
                i += take;
                position += take;
            }
        }
    }
    zip_fclose(raw);
    // The HMAC-SHA1 result has 20 bytes, of which the entry stores the first 10. mac is still null
    // when the entry ended before its salt and verifier were complete.
    return mac && code.size() == 10 && mac->result().left(10) == code;
}

bool within(const QString& path, const QString& root)
{
    // The slash keeps a sibling out: "/out/root2" starts with "/out/root" but is not below it. A
    // root of "/" already ends in one, and a second slash would match nothing.
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// The longest name a folder entry may have (NAME_MAX on the usual file systems).
constexpr qsizetype kNameMax = 255;
// The temporary name is "." + stem + ".XXXXXX.part", and a link's adds ".link".
constexpr qsizetype kTempOverhead = 1 + 12 + 5;

// The start of `name`, cut at a character boundary, that fits a temporary name within kNameMax.
QString tempStem(const QString& name)
{
    // The limit counts encoded bytes, not characters: 255 - 18 leaves 237 for the stem. When the
    // last unit is a low surrogate two units go at once, so that no half pair is left to encode.
    QString stem = name;
    while (!stem.isEmpty() && QFile::encodeName(stem).size() > kNameMax - kTempOverhead)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return stem;
}

// A link's target as stored: a relative path of printable characters.
bool plainLinkText(const QByteArray& text)
{
    if (text.isEmpty() || text.startsWith('/') || text.size() >= 4096)
        return false;
    // Control characters include the zero byte, at which symlink would cut the target short. The
    // cast matters where char is signed: without it the bytes of a UTF-8 name above 0x7f would be
    // negative and count as control characters.
    for (const char c : text)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return false;
    return true;
}

// Where `target` leads from the real folder `base`, followed on disk, or an
// empty text when it leaves `root` at any step or cannot be told. A ".." is
// taken only while every step so far was a real folder: after a link, a
// missing name or a file, what it reaches depends on what is made there later.
QString resolveInside(const QString& base, const QString& target, const QString& root, int depth = 0)
{
    // Links that point at each other, such as a to b and b to a, would recurse without end; past
    // this depth the target counts as one that cannot be told.
    if (depth > 40)
        return QString();
    QString current = target.startsWith(QLatin1Char('/')) ? QString() : base;
    bool solid = !target.startsWith(QLatin1Char('/'));
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!solid || current == root)
                return QString();
            // Cutting the last part off is right only because current is a real folder here. From
            // "/out/root/a" the target "../b" goes to "/out/root" and then to "/out/root/b".
            current = current.left(current.lastIndexOf(QLatin1Char('/')));
            if (!within(current, root))
                return QString();
            continue;
        }
        const QString next = current + QLatin1Char('/') + part;
        struct stat st {};
        // A failed lstat leaves st zeroed, so a missing name is not taken for a link and is just
        // appended as text. Once solid is false the disk is not asked again, and the remaining
        // parts are appended the same way.
        if (!solid || ::lstat(QFile::encodeName(next).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (solid && S_ISLNK(st.st_mode)) {
                QByteArray text(4096, Qt::Uninitialized);
                const ssize_t n = ::readlink(QFile::encodeName(next).constData(), text.data(), size_t(text.size()));
                if (n <= 0)
                    return QString();
                // readlink adds no terminating zero; its return value is the only mark of where
                // the text ends.
                text.truncate(qsizetype(n));
                // A link's text is relative to the folder that holds the link, which is current
                // and not next.
                const QString followed = resolveInside(current, QFile::decodeName(text), root, depth + 1);
                if (followed.isEmpty())
                    return QString();
                current = followed;
            } else {
                current = next;
            }
            solid = false;
        } else {
            current = next;
        }
        if (!within(current, root))
            return QString();
    }
    return within(current, root) ? current : QString();
}

} // namespace

struct cUnzipper::Archive {
    zip_t* za = nullptr;
    std::unique_ptr<QTemporaryFile> joined; // the segments of a split archive, joined
    QString layoutProblem;                  // not empty: nothing is extracted from it
    int fd = -1; // the file read, held open: workers read that very file through /proc
    ~Archive()
    {
        if (za)
            zip_discard(za);
        if (fd >= 0)
            ::close(fd);
    }
};

bool cUnzipper::Entry::isLink() const
{
    // The mode holds the file type bits along with the permissions, as taken from the upper half
    // of the entry's Unix attributes in opened().
    return S_ISLNK(mode_t(mode));
}

cUnzipper::cUnzipper(QObject* parent) : QObject(parent) {}
cUnzipper::~cUnzipper() = default;

namespace {

// The archive as it is on disk now: its path and what stat says of it.
QString archiveKey(const QString& path)
{
    struct stat st {};
    // An empty key makes opened() read the archive afresh, since it does not accept an empty key
    // as a match.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    // The modification time goes in as nanoseconds, so a rewrite that keeps the path, inode and
    // size still changes the key when the time differs.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(path)
        .arg(qulonglong(st.st_dev))
        .arg(qulonglong(st.st_ino))
        .arg(qlonglong(st.st_size))
        .arg(qlonglong(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
}

// A sum of declared sizes, which a hostile header must not overflow.
qint64 sizeSum(qint64 sum, quint64 size)
{
    // Both terms stay at or below 2^62, so their sum is at most 2^63 and fits a quint64, and the
    // clamped result fits a qint64. A declared size of 2^64 - 1 thus counts as 2^62 and fails the
    // free space check instead of wrapping to a small number.
    constexpr quint64 kMost = quint64(1) << 62;
    return qint64(std::min(quint64(sum) + std::min(size, kMost), kMost));
}

// Marks the component busy for the length of a scope.
struct BusyScope {
    bool& flag;
    explicit BusyScope(bool& f) : flag(f) { flag = true; }
    // Clearing the flag in the destructor covers the many early returns of ReadArchive and
    // ExtractFiles; a flag left set would make later calls return false at once.
    ~BusyScope() { flag = false; }
};

} // namespace

cUnzipper::Archive* cUnzipper::opened(QString* error)
{
    if (m_archive.trimmed().isEmpty()) {
        *error = QStringLiteral("No archive name");
        return nullptr;
    }
    // A split archive is joined once: its disks are asked for again only
    // when another archive is named or the last disk changed.
    const QString key = archiveKey(m_archive);
    if (m_open && !key.isEmpty() && key == m_openKey)
        return m_open.get();
    m_open.reset();
    m_openKey.clear();
    m_entries.clear();

    auto archive = std::make_unique<Archive>();
    QString readFrom = m_archive;
    if (modZipSpan::LastDiskNumber(m_archive) > 0) {
        archive->joined = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/velquin-XXXXXX.zip"));
        if (!archive->joined->open()) {
            *error = QStringLiteral("Cannot make a temporary file: %1").arg(archive->joined->errorString());
            return nullptr;
        }
        archive->joined->close();
        const auto beforeDisk = [this](int disk) {
            if (m_abort)
                return false;
            m_disk = disk;
            Q_EMIT UnzipNextDisk(); // returns once the disk is in
            Yield::now();
            return !m_abort;
        };
        if (!modZipSpan::Join(m_archive, archive->joined->fileName(), beforeDisk, error))
            return nullptr;
        readFrom = archive->joined->fileName();
    }
    int code = 0;
    archive->za = zip_open(QFile::encodeName(readFrom).constData(), ZIP_RDONLY, &code);
    if (!archive->za) {
        *error = QStringLiteral("Cannot read %1: %2").arg(m_archive, zipText(code));
        return nullptr;
    }
    archive->fd = ::open(QFile::encodeName(readFrom).constData(), O_RDONLY | O_CLOEXEC);
    const zip_int64_t count = zip_get_num_entries(archive->za, 0);
    // The library neither minds overlapping entries nor keeps a NUL in a name
    // (it makes it a space, so "..\0" would become a folder ".. "): the
    // directory's own bytes are read too.
    std::vector<modZipSpan::DirectoryEntry> directory;
    if (!modZipSpan::ReadDirectory(readFrom, &directory, &archive->layoutProblem))
        archive->layoutProblem = QStringLiteral("Refused %1: %2").arg(m_archive, archive->layoutProblem);
    else if (qint64(directory.size()) != count)
        archive->layoutProblem = QStringLiteral("Refused %1: its central directory is damaged.").arg(m_archive);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        Entry entry;
        if (zip_stat_index(archive->za, zip_uint64_t(i), 0, &st) == 0) {
            entry.name = QString::fromUtf8(st.name);
            entry.size = st.size;
            entry.packed = st.comp_size;
            entry.crc = st.crc;
            entry.mtime = qint64(st.mtime);
            entry.encrypted = st.encryption_method != ZIP_EM_NONE;
            entry.pkware = st.encryption_method == ZIP_EM_TRAD_PKWARE;
        }
        if (size_t(i) < directory.size() && directory[size_t(i)].name.contains('\0')) {
            entry.nulInName = true;
            // Shown with the NUL visible where the library's name is the stored one but for it.
            QByteArray raw = directory[size_t(i)].name;
            if (QByteArray(raw).replace('\0', ' ') == QByteArray(st.name))
                entry.name = QString::fromUtf8(raw.replace('\0', "\xe2\x90\x80")); // U+2400
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive->za, zip_uint64_t(i), 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX)
            entry.mode = attributes >> 16;
        m_entries.push_back(entry);
    }
    m_open = std::move(archive);
    m_openKey = key;
    return m_open.get();
}

bool cUnzipper::ReadArchive()
{
    // Signals and yielding can lead back into this object in the middle of a run. A nested call
    // returns here before it resets m_abort or the problems of the run in progress.
    if (m_busy)
        return false;
    BusyScope busy(m_busy);
    m_abort = false;
    m_problems.clear();
    QString error;
    if (!opened(&error)) {
        // opened() returns early for an empty archive name without touching the list, so the
        // entries of the former archive are dropped here.
        m_entries.clear();
        m_status = error;
        // A stop by the user is not a bad archive, so it gives the status but no signal.
        if (!m_abort)
            Q_EMIT UnzipBadFile();
        return false;
    }
    m_status.clear();
    return true;
}

QString cUnzipper::EntryInfo(int index) const
{
    if (index < 0 || index >= EntryCount())
        return QString();
    const Entry& e = m_entries[size_t(index)];
    // For "docs/a.txt" the slash is at 4, which gives the name "a.txt" and the path "docs/".
    // Without a slash the index is -1, so the name is the whole text and the path is empty.
    const qsizetype slash = e.name.lastIndexOf(QLatin1Char('/'));
    const QString name = e.name.mid(slash + 1);
    const QString path = e.name.left(slash + 1);
    // The order of the fields is what a reader of this text relies on. The CRC is padded to eight
    // upper-case hex digits, so 0x1a2b appears as 00001A2B, and the time is shown in local time.
    return QStringList{e.name,
                       name,
                       path,
                       QString::number(e.size),
                       QString::number(e.packed),
                       QStringLiteral("%1").arg(e.crc, 8, 16, QLatin1Char('0')).toUpper(),
                       QDateTime::fromSecsSinceEpoch(e.mtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}
        .join(QLatin1Char('|'));
}

// Records a problem that fails the run without ending it: ExtractFiles goes on with the next entry
// and returns false at the end. Later refusals are still added to m_problems.
void cUnzipper::refuse(const QString& problem)
{
    m_problems.append(problem);
    m_failed = true;
    // One message per run: a hostile archive may hold thousands of bad names.
    if (++m_refused == 1) {
        m_status = problem;
        Q_EMIT UnzipRefused();
    }
}

// Unlike refuse(), this signals for each damaged entry and replaces the status each time.
void cUnzipper::damaged(const QString& problem)
{
    m_problems.append(problem);
    m_status = problem;
    m_failed = true;
    Q_EMIT UnzipBadCrc();
}

cUnzipper::Outcome cUnzipper::withPassword(const Entry& entry, const std::function<Outcome()>& extract)
{
    // About one wrong password in 256 passes that check; its data then fails
    // to inflate or to match its CRC. The same password given twice, or one
    // that brought other entries out whole, makes it damage.
    QStringList failed;
    for (;;) {
        const Outcome outcome = extract();
        if (outcome.kind == Outcome::Written && entry.encrypted)
            m_provenPassword = m_password;
        if (outcome.kind != Outcome::Damaged || !entry.pkware || m_password.isEmpty()
            || m_password == m_provenPassword || failed.contains(m_password))
            return outcome;
        failed.append(m_password);
        if (const std::optional<Outcome> skipped = askPassword(entry, true))
            return *skipped;
    }
}

std::optional<cUnzipper::Outcome> cUnzipper::askPassword(const Entry& entry, bool ask)
{
    if (ask) {
        m_password.clear();
        Q_EMIT UnzipPasswordNeeded(); // the handler sets Password
        if (m_abort)
            return Outcome{Outcome::Skipped, QString()};
    }
    if (m_password.isEmpty()) {
        // Declined: this and the further encrypted entries stay out.
        m_declined = true;
        ++m_skippedEncrypted;
        return Outcome{Outcome::Skipped, QStringLiteral("Skipped %1: no password").arg(entry.name)};
    }
    return std::nullopt;
}

void cUnzipper::settle(const Outcome& outcome, const QStringList& made, bool later)
{
    // Folders made for an entry that was not written go again (while still
    // empty); not while other entries may still be put into them.
    if (outcome.kind != Outcome::Written) {
        m_leftFolders += made;
        if (!later)
            removeLeftFolders();
    }
    switch (outcome.kind) {
    case Outcome::Written: break;
    case Outcome::Skipped:
        if (!outcome.why.isEmpty())
            m_problems.append(outcome.why);
        break;
    case Outcome::Refused: refuse(outcome.why); break;
    case Outcome::Damaged: damaged(outcome.why); break;
    }
}

void cUnzipper::removeLeftFolders()
{
    for (auto folder = m_leftFolders.crbegin(); folder != m_leftFolders.crend(); ++folder)
        ::rmdir(QFile::encodeName(*folder).constData());
    m_leftFolders.clear();
}

void cUnzipper::setProgress(qint64 done, qint64 total)
{
    // Working in double avoids the overflow that 100 times a sum near 2^62 would cause. 50 of 200
    // gives 25, and a total of 0 counts as complete.
    m_percent = total > 0 ? int(double(std::min(done, total)) * 100.0 / double(total)) : 100;
}

// Plain entries (neither links nor encrypted) are written out on worker
// threads, each worker reading the archive through a handle of its own on the
// same file. Everything else stays on this thread: where an entry goes and
// the folders it needs are settled here in archive order before it is handed
// on, and its outcome is settled here in archive order once it is written, so
// the problems, their signals and what is left on disk are what writing them
// one by one gives. An entry whose place another one still being written could
// change (the same name, or a file where it needs a folder) waits until
// nothing is being written.
struct cUnzipper::Parallel {
    struct Job {
        size_t index = 0;
        Entry entry;
        Place where;
        QStringList made;
        QString key; // the place, for the clash check
        std::optional<Outcome> outcome;
        std::atomic<qint64> written{0};
        bool done = false; // under the mutex
    };

    QByteArray archivePath;
    zip_int64_t entries;
    unsigned umask;
    int limit;
    std::atomic<bool> stop{false};
    std::deque<std::unique_ptr<Job>> queue; // archive order, settled from the front
    QHash<QString, int> writing;            // keys of the places being written

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<Job*> todo;
    bool quit = false;
    std::vector<std::thread> workers;

    Parallel(QByteArray path, zip_int64_t count, unsigned mask, int threads)
        : archivePath(std::move(path)), entries(count), umask(mask), limit(4 * threads)
    {
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
    }
    ~Parallel()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    }

    // Case folded: two names one file system takes as one clash too.
    static QString keyOf(const QString& path) { return path.toCaseFolded(); }

    // Where a place is on disk: a link in its folders (one inside, that
    // place() follows) leads two names to one file.
    static QString realOf(const QString& folder, const QString& name)
    {
        const QString real = QFileInfo(folder).canonicalFilePath();
        return (real.isEmpty() ? folder : real) + QLatin1Char('/') + name;
    }

    // Whether a place being written is `parts` below root or a folder above it.
    bool clashes(const QString& root, const QStringList& parts) const
    {
        if (writing.isEmpty())
            return false;
        QString folder = root;
        for (const QString& part : parts) {
            const QString path = realOf(folder, part);
            if (writing.contains(keyOf(path)))
                return true;
            folder = path;
        }
        return false;
    }

    void submit(std::unique_ptr<Job> job)
    {
        Job* raw = job.get();
        if (raw->outcome) {
            raw->done = true;
        } else {
            raw->key = keyOf(realOf(raw->where.folder, raw->where.name));
            ++writing[raw->key];
            {
                std::lock_guard<std::mutex> lock(mutex);
                todo.push_back(raw);
            }
            wake.notify_one();
        }
        queue.push_back(std::move(job));
    }

    bool frontDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !queue.empty() && queue.front()->done;
    }
    void waitFront(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait_for(lock, std::chrono::milliseconds(ms), [this] { return queue.front()->done; });
    }
    std::unique_ptr<Job> popFront()
    {
        std::unique_ptr<Job> job = std::move(queue.front());
        queue.pop_front();
        if (!job->key.isEmpty() && --writing[job->key] == 0)
            writing.remove(job->key);
        return job;
    }
    qint64 bytesWritten() const
    {
        qint64 sum = 0;
        for (const auto& job : queue)
            sum += job->written.load(std::memory_order_relaxed);
        return sum;
    }

    void work()
    {
        zip_t* za = nullptr;
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return quit || !todo.empty(); });
                if (quit)
                    break;
                job = todo.front();
                todo.pop_front();
            }
            Outcome outcome = run(za, *job);
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->outcome = std::move(outcome);
                job->done = true;
            }
            finished.notify_all();
        }
        if (za)
            zip_discard(za);
    }

    Outcome run(zip_t*& za, Job& job)
    {
        if (stop)
            return Outcome{Outcome::Skipped, QString()};
        if (!za) {
            int code = 0;
            za = zip_open(archivePath.constData(), ZIP_RDONLY, &code);
            if (!za)
                return Outcome{Outcome::Refused,
                               QStringLiteral("Cannot extract %1: %2").arg(job.entry.name, zipText(code))};
            if (zip_get_num_entries(za, 0) != entries) {
                zip_discard(za);
                za = nullptr;
                return Outcome{Outcome::Refused,
                               QStringLiteral("Cannot extract %1: the archive changed while it was read")
                                   .arg(job.entry.name)};
            }
        }
        zip_file_t* file = zip_fopen_index(za, zip_uint64_t(job.index), 0);
        if (!file)
            return openFailure(job.entry, zip_error_code_zip(zip_get_error(za)));
        return writeOut(file, za, zip_uint64_t(job.index), job.entry, job.where, umask, QByteArray(),
                        [&](qint64 written) {
                            job.written.store(written, std::memory_order_relaxed);
                            return !stop.load();
                        });
    }
};

bool cUnzipper::ExtractFiles()
{
    if (m_busy)
        return false;
    BusyScope busy(m_busy);
    BusyScope extracting(m_extracting);
    m_problems.clear();
    m_status.clear();
    m_failed = false;
    m_abort = false;
    m_declined = false;
    m_provenPassword.clear();
    m_refused = 0;
    m_skippedEncrypted = 0;
    m_percent = 0;
    m_umask = modZipSpan::CurrentUmask();

    QString error;
    Archive* archive = opened(&error);
    if (!archive) {
        m_problems.append(error);
        m_status = error;
        m_failed = true;
        if (!m_abort)
            Q_EMIT UnzipBadFile();
        return false;
    }
    if (m_output.trimmed().isEmpty()) {
        refuse(QStringLiteral("No output folder was given."));
        return false;
    }
    if (!archive->layoutProblem.isEmpty()) {
        refuse(archive->layoutProblem);
        return false;
    }
    if (!QDir().mkpath(m_output)) {
        refuse(QStringLiteral("Cannot create the folder %1").arg(m_output));
        return false;
    }
    const bool all = m_specs.contains(QStringLiteral("*"));
    std::vector<size_t> chosen;
    QStringList unmatched = all ? QStringList() : m_specs;
    qint64 totalBytes = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (all || m_specs.contains(m_entries[i].name)) {
            chosen.push_back(i);
            totalBytes = sizeSum(totalBytes, m_entries[i].size);
            unmatched.removeAll(m_entries[i].name);
        }
    }
    for (const QString& spec : unmatched)
        refuse(QStringLiteral("Cannot extract %1: the archive holds no entry of that name").arg(spec));

    // What the entries can write must fit. No two share data (checked when the
    // archive was read), and an entry that writes more than its header
    // declares is stopped as damaged: the declared sizes bound what is written.
    const QStorageInfo storage(m_output);
    if (storage.isValid() && totalBytes > storage.bytesAvailable()) {
        refuse(QStringLiteral("Not enough free space in %1: the chosen files take %2 bytes, %3 bytes are free.")
                   .arg(m_output)
                   .arg(totalBytes)
                   .arg(storage.bytesAvailable()));
        return false;
    }

    const QString root = QFileInfo(m_output).canonicalFilePath();
    qint64 doneBytes = 0;
    const auto takeMade = [this] { return std::exchange(m_madeFolders, QStringList()); };

    // Workers when there is more than one plain entry to write and the file
    // read can be opened again as itself.
    std::unique_ptr<Parallel> parallel;
    const int threads = modArchive::WorkerThreads();
    const QByteArray again = "/proc/self/fd/" + QByteArray::number(archive->fd);
    if (threads > 1 && archive->fd >= 0 && ::access(again.constData(), R_OK) == 0
        && std::count_if(chosen.begin(), chosen.end(), [&](size_t i) {
               return !m_entries[i].isLink() && !m_entries[i].encrypted;
           }) > 1)
        parallel = std::make_unique<Parallel>(again, zip_get_num_entries(archive->za, 0), m_umask, threads);
    // Settles the written entries at the front; with `all` (or too many
    // waiting) it waits for them, the window running meanwhile.
    const auto settleWritten = [&](bool all) {
        if (!parallel)
            return;
        while (!parallel->queue.empty()) {
            if (!parallel->frontDone()) {
                if (!all && int(parallel->queue.size()) < parallel->limit)
                    return;
                parallel->waitFront(5);
                if (m_abort)
                    parallel->stop = true;
                setProgress(sizeSum(doneBytes, quint64(parallel->bytesWritten())), totalBytes);
                Yield::slice();
                continue;
            }
            const std::unique_ptr<Parallel::Job> job = parallel->popFront();
            // Once stopped, nothing more is said: what was still to settle counts as not reached.
            const Outcome outcome = m_abort && job->outcome->kind != Outcome::Written ? Outcome{Outcome::Skipped, {}}
                                                                                     : *job->outcome;
            settle(outcome, job->made, !parallel->queue.empty());
            doneBytes = sizeSum(doneBytes, job->entry.size);
        }
        removeLeftFolders();
    };

    // Links come last, when every file and folder is in place, so that no
    // entry is written through one and each is checked against what is there.
    std::vector<size_t> links;
    for (size_t i : chosen) {
        if (m_abort)
            break;
        const Entry& entry = m_entries[i];
        if (entry.isLink()) {
            links.push_back(i);
            continue;
        }
        if (!parallel || entry.encrypted) {
            // Asking for a password comes after everything before it is settled.
            settleWritten(true);
            if (m_abort)
                break;
            const Outcome outcome =
                withPassword(entry, [&] { return extractFile(*archive, i, entry, root, doneBytes, totalBytes); });
            settle(outcome, takeMade());
            doneBytes = sizeSum(doneBytes, entry.size);
            setProgress(doneBytes, totalBytes);
            Yield::slice();
            continue;
        }
        QStringList parts;
        bool isFolder = false;
        if (!partsOf(entry, &parts, &isFolder) && parallel->clashes(root, parts))
            settleWritten(true);
        auto job = std::make_unique<Parallel::Job>();
        job->index = i;
        job->entry = entry;
        job->outcome = place(entry, root, &job->where);
        job->made = takeMade();
        parallel->submit(std::move(job));
        settleWritten(false);
        setProgress(sizeSum(doneBytes, quint64(parallel->bytesWritten())), totalBytes);
        Yield::slice();
    }
    if (parallel) {
        if (m_abort)
            parallel->stop = true;
        settleWritten(true);
        parallel.reset();
    }
    QStringList made;
    for (size_t i : links) {
        if (m_abort)
            break;
        const Outcome outcome =
            withPassword(m_entries[i], [&] { return extractLink(*archive, i, m_entries[i], root, &made); });
        settle(outcome, takeMade());
        doneBytes = sizeSum(doneBytes, m_entries[i].size);
        setProgress(doneBytes, totalBytes);
    }
    // A link must still lead inside once all are made.
    for (const QString& link : made) {
        const QString real = QFileInfo(link).canonicalFilePath();
        if (!real.isEmpty() && !within(real, root)) {
            ::unlink(QFile::encodeName(link).constData());
            refuse(QStringLiteral("Refused %1: the link leads outside the output folder").arg(link));
        }
    }
    m_percent = 100;
    if (m_abort) {
        m_status = QStringLiteral("Stopped");
        return false;
    }
    if (m_failed)
        return false;
    m_status = m_skippedEncrypted > 0
                   ? QStringLiteral("Finished; %1 encrypted file(s) skipped: no password").arg(m_skippedEncrypted)
                   : QStringLiteral("Finished");
    Q_EMIT UnzipFinished();
    return true;
}

std::optional<cUnzipper::Outcome> cUnzipper::partsOf(const Entry& entry, QStringList* partsOut, bool* isFolderOut) const
{
    QStringList& parts = *partsOut;
    bool& isFolder = *isFolderOut;
    if (!modArchive::EntryParts(entry.name, &parts, &isFolder))
        return Outcome{Outcome::Refused,
                       QStringLiteral("Refused %1: it would be written outside the output folder").arg(entry.name)};
    if (entry.nulInName)
        return Outcome{Outcome::Refused,
                       QStringLiteral("Refused %1: its stored name holds a NUL character").arg(entry.name)};
    // A part that reads as ".." ("..", ".. ") is no name to make.
    for (const QString& part : parts)
        if (part.trimmed() == QLatin1String("..") || part.trimmed() == QLatin1String("."))
            return Outcome{Outcome::Refused,
                           QStringLiteral("Refused %1: a part of its name looks like \"%2\"")
                               .arg(entry.name, part.trimmed())};
    if (parts.isEmpty())
        return Outcome{Outcome::Skipped, QString()};
    if (!m_restore) {
        if (isFolder)
            return Outcome{Outcome::Skipped, QString()};
        parts = QStringList{parts.last()};
    }
    return std::nullopt;
}

std::optional<cUnzipper::Outcome> cUnzipper::place(const Entry& entry, const QString& root, Place* where)
{
    QStringList parts;
    bool isFolder = false;
    if (std::optional<Outcome> none = partsOf(entry, &parts, &isFolder))
        return none;
    // Too long a path is refused before any folder of it is made.
    qsizetype pathBytes = QFile::encodeName(root).size();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const qsizetype bytes = QFile::encodeName(parts[i]).size();
        const bool last = i == parts.size() - 1 && !isFolder;
        if (bytes > kNameMax
            || pathBytes + 1 + (last ? std::min(kNameMax, bytes + kTempOverhead + 5) : bytes) >= PATH_MAX)
            return Outcome{Outcome::Refused,
                           QStringLiteral("Refused %1: its name is longer than this system takes").arg(entry.name)};
        pathBytes += 1 + bytes;
    }

    QString folder = root;
    const qsizetype folderParts = isFolder ? parts.size() : parts.size() - 1;
    for (qsizetype i = 0; i < folderParts; ++i) {
        const QString next = folder + QLatin1Char('/') + parts[i];
        const QByteArray local = QFile::encodeName(next);
        struct stat st {};
        if (::lstat(local.constData(), &st) != 0) {
            if (::mkdir(local.constData(), 0755) != 0)
                return Outcome{Outcome::Refused, QStringLiteral("Cannot create the folder %1").arg(next)};
            m_madeFolders.append(next);
        } else if (S_ISLNK(st.st_mode)) {
            // A link in the way is followed only when it stays inside.
            const QString target = QFileInfo(next).canonicalFilePath();
            if (target.isEmpty() || !within(target, root) || !QFileInfo(target).isDir())
                return Outcome{Outcome::Refused,
                               QStringLiteral("Refused %1: a link would lead outside the output folder")
                                   .arg(entry.name)};
        } else if (!S_ISDIR(st.st_mode)) {
            return Outcome{Outcome::Refused,
                           QStringLiteral("Cannot create the folder %1: a file is in the way").arg(next)};
        }
        folder = next;
    }
    if (isFolder)
        return Outcome{Outcome::Written, QString()};

    where->folder = folder;
    where->name = parts.last();
    where->path = folder + QLatin1Char('/') + parts.last();
    struct stat existing {};
    if (::lstat(QFile::encodeName(where->path).constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return Outcome{Outcome::Refused,
                           QStringLiteral("Cannot write %1: a folder is in the way").arg(where->path)};
        // Zip times have a two-second grain.
        const qint64 diskTime = qint64(existing.st_mtime);
        bool replace = true;
        switch (m_overwrite) {
        case OverwriteNever: replace = false; break;
        case OverwriteIfNewer: replace = diskTime - entry.mtime >= 2; break;
        case OverwriteIfOlder: replace = entry.mtime - diskTime >= 2; break;
        default: break;
        }
        if (!replace)
            return Outcome{Outcome::Skipped, QString()};
    }
    return std::nullopt;
}

std::optional<cUnzipper::Outcome> cUnzipper::openEntry(Archive& archive, quint64 index, const Entry& entry,
                                                       void** opened)
{
    zip_file_t* file = nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    if (entry.encrypted && zip_stat_index(archive.za, index, 0, &st) == 0
        && !zip_encryption_method_supported(st.encryption_method, 0)) {
        // No password can open it; and the library leaks when asked to try.
        return Outcome{Outcome::Refused,
                       QStringLiteral("Cannot extract %1: %2").arg(entry.name, zipText(ZIP_ER_ENCRNOTSUPP))};
    }
    if (!entry.encrypted) {
        file = zip_fopen_index(archive.za, index, 0);
    } else {
        for (;;) {
            if (!m_password.isEmpty()) {
                file = zip_fopen_index_encrypted(archive.za, index, 0, m_password.toUtf8().constData());
                if (file)
                    break;
                const int code = zip_error_code_zip(zip_get_error(archive.za));
                if (code != ZIP_ER_WRONGPASSWD && code != ZIP_ER_NOPASSWD)
                    break;
            }
            if (const std::optional<Outcome> skipped = askPassword(entry, !m_declined))
                return *skipped;
        }
    }
    if (!file)
        return openFailure(entry, zip_error_code_zip(zip_get_error(archive.za)));
    *opened = file;
    return std::nullopt;
}

namespace {

// An open entry of the archive, closed on every way out.
struct EntryReader {
    zip_file_t* file = nullptr;
    int error = 0;
    ~EntryReader()
    {
        if (file)
            zip_fclose(file);
    }
    zip_int64_t read(char* buffer, zip_uint64_t size)
    {
        const zip_int64_t n = zip_fread(file, buffer, size);
        if (n < 0) {
            error = zip_error_code_zip(zip_file_get_error(file));
            // A failed read must leave a nonzero error, because close() reports a remembered error
            // ahead of its own result and 0 there would mean success.
            if (error == 0)
                error = ZIP_ER_READ;
        }
        return n;
    }
    // The check at the end of the entry (its CRC).
    int close()
    {
        const int code = zip_fclose(file);
        // Keeps the destructor from closing the same entry a second time.
        file = nullptr;
        return error != 0 ? error : code;
    }
};

} // namespace

cUnzipper::Outcome cUnzipper::extractFile(Archive& archive, quint64 index, const Entry& entry, const QString& root,
                                          qint64 base, qint64 totalBytes)
{
    Place where;
    if (std::optional<Outcome> done = place(entry, root, &where))
        return *done;
    void* file = nullptr;
    if (std::optional<Outcome> done = openEntry(archive, index, entry, &file))
        return *done;
    return writeOut(file, archive.za, index, entry, where, m_umask, m_password.toUtf8(), [&](qint64 written) {
        setProgress(base + written, totalBytes);
        Yield::slice();
        return !m_abort;
    });
}

cUnzipper::Outcome cUnzipper::openFailure(const Entry& entry, int code)
{
    if (isDataError(code))
        return Outcome{Outcome::Damaged, QStringLiteral("%1 is damaged: %2").arg(entry.name, zipText(code))};
    return Outcome{Outcome::Refused, QStringLiteral("Cannot extract %1: %2").arg(entry.name, zipText(code))};
}

cUnzipper::Outcome cUnzipper::writeOut(void* file, zip_t* za, quint64 index, const Entry& entry, const Place& where,
                                       unsigned umask, const QByteArray& password,
                                       const std::function<bool(qint64)>& tick)
{
    EntryReader reader;
    reader.file = static_cast<zip_file_t*>(file);
    // Written under a temporary name and renamed into place only when whole
    // and checked: a refused, damaged or stopped entry leaves no file, and an
    // existing file or link is replaced, never written through.
    QTemporaryFile part(where.folder + QStringLiteral("/.") + tempStem(where.name) + QStringLiteral(".XXXXXX.part"));
    if (!part.open())
        return Outcome{Outcome::Refused, QStringLiteral("Cannot write %1: %2").arg(where.path, part.errorString())};
    const int fd = part.handle();
    const auto writeError = [&] {
        return Outcome{Outcome::Refused,
                       QStringLiteral("Cannot write %1: %2").arg(where.path, QString::fromLocal8Bit(std::strerror(errno)))};
    };
    QByteArray buffer(qsizetype(std::clamp<quint64>(entry.size, 1, kBuffer)), Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const zip_int64_t n = reader.read(buffer.data(), zip_uint64_t(buffer.size()));
        if (n <= 0)
            break;
        // An entry may not write more than its header declares (a bomb).
        if (quint64(written + n) > entry.size)
            return Outcome{Outcome::Damaged,
                           QStringLiteral("%1 is damaged: it holds more than the %2 bytes its header declares")
                               .arg(entry.name)
                               .arg(entry.size)};
        for (zip_int64_t at = 0; at < n;) {
            const ssize_t put = ::write(fd, buffer.constData() + at, size_t(n - at));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return writeError();
            at += put;
        }
        written += n;
        if (!tick(written))
            return Outcome{Outcome::Skipped, QString()};
    }
    int readError = reader.close();
    if (readError == ZIP_ER_CRC && entry.encrypted && entry.crc == 0 && quint64(written) == entry.size
        && authenticAesEntry(za, index, password))
        readError = 0;
    if (readError != 0)
        return Outcome{Outcome::Damaged, QStringLiteral("%1 failed its check: %2").arg(entry.name, zipText(readError))};
    if (quint64(written) != entry.size)
        return Outcome{Outcome::Damaged,
                       QStringLiteral("%1 is damaged: it holds %2 of the %3 bytes its header declares")
                           .arg(entry.name)
                           .arg(written)
                           .arg(entry.size)};

    // The archive's permissions within the user's umask, never writable by
    // group or others, never setuid, setgid or sticky.
    const mode_t stored = mode_t(entry.mode) & 0777;
    const mode_t mode = (stored ? stored : 0644) & 0755 & ~mode_t(umask);
    ::fchmod(fd, mode);
    const timespec times[2] = {{0, UTIME_NOW}, {time_t(entry.mtime), 0}};
    ::futimens(fd, times);
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(where.path).constData()) != 0)
        return writeError();
    part.setAutoRemove(false);
    return Outcome{Outcome::Written, QString()};
}

// A link entry's content is the text of its target, so it is read into memory and checked before
// anything is made on disk. Each link made is added to made for the last check in ExtractFiles.
cUnzipper::Outcome cUnzipper::extractLink(Archive& archive, quint64 index, const Entry& entry, const QString& root,
                                          QStringList* made)
{
    Place where;
    if (std::optional<Outcome> done = place(entry, root, &where))
        return *done;
    EntryReader reader;
    if (std::optional<Outcome> done = openEntry(archive, index, entry, reinterpret_cast<void**>(&reader.file)))
        return *done;
    QByteArray target;
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = reader.read(buffer.data(), zip_uint64_t(buffer.size()));
        if (n <= 0)
            break;
        target.append(buffer.constData(), qsizetype(n));
        // Checked after each chunk of at most 4096 bytes, so no more than 8192 bytes are held
        // whatever size the entry declares.
        if (target.size() > 4096 || quint64(target.size()) > entry.size)
            return Outcome{Outcome::Damaged,
                           QStringLiteral("%1 is damaged: its link target is longer than declared").arg(entry.name)};
    }
    int readError = reader.close();
    if (readError == ZIP_ER_CRC && entry.encrypted && entry.crc == 0 && quint64(target.size()) == entry.size
        && authenticAesEntry(archive.za, index, m_password.toUtf8()))
        readError = 0;
    if (readError != 0)
        return Outcome{Outcome::Damaged, QStringLiteral("%1 failed its check: %2").arg(entry.name, zipText(readError))};

    // The target is taken as stored only when it is plain text and, followed
    // from the link's real folder through what is on disk now, stays inside.
    const QString realFolder = QFileInfo(where.folder).canonicalFilePath();
    // The target is followed from the real folder because where.folder may pass through a link
    // itself. If "sub" links to "x/y", a "../b" placed in "sub" leads to "x/b" and not to "b" in
    // the root.
    if (!plainLinkText(target) || realFolder.isEmpty() || !within(realFolder, root)
        || resolveInside(realFolder, QFile::decodeName(target), root).isEmpty())
        return Outcome{Outcome::Refused,
                       QStringLiteral("Refused %1: the link leads outside the output folder").arg(entry.name)};

    QTemporaryFile part(where.folder + QStringLiteral("/.") + tempStem(where.name) + QStringLiteral(".XXXXXX.part"));
    if (!part.open())
        return Outcome{Outcome::Refused, QStringLiteral("Cannot write %1: %2").arg(where.path, part.errorString())};
    // This file only reserves a unique name and is removed when the method returns. symlink fails
    // on a name that exists, so the link is made beside it with ".link" added.
    part.close();
    const QByteArray linkPath = QFile::encodeName(part.fileName() + QStringLiteral(".link"));
    // Renaming the finished link replaces an existing file or link in one step. If either call
    // fails, the leftover link is removed below and the old file stays in place.
    if (::symlink(target.constData(), linkPath.constData()) != 0
        || ::rename(linkPath.constData(), QFile::encodeName(where.path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(linkPath.constData());
        return Outcome{Outcome::Refused, QStringLiteral("Cannot create the link %1: %2").arg(where.path, why)};
    }
    made->append(where.path);
    return Outcome{Outcome::Written, QString()};
}

} // namespace velquin
