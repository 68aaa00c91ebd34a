#include "mainwindow/modLocalFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquin {

namespace {

// Digits of a non-negative number placed into "### ### ###": the two literal
// spaces always stand, digit places without a digit are left out, and digits
// beyond nine go in front of the first group.
QString maskedInteger(quint64 value)
{
    const QString digits = value == 0 ? QString() : QString::number(value);
    const qsizetype n = digits.size();
    const QString last = digits.right(3);
    const QString middle = n > 3 ? digits.mid(std::max<qsizetype>(0, n - 6), std::min<qsizetype>(3, n - 3)) : QString();
    const QString first = n > 6 ? digits.left(n - 6) : QString();
    return first + QLatin1Char(' ') + middle + QLatin1Char(' ') + last;
}

// The locale's long time format without its time-zone name: the column shows
// local wall-clock time, and a zone name would only widen it.
QString longTimeFormat(const QLocale& locale)
{
    thread_local QLocale cachedLocale(QLocale::C);
    thread_local QString cachedFormat;
    thread_local bool cached = false;
    if (cached && cachedLocale == locale)
        return cachedFormat;

    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    out = out.trimmed();
    while (out.contains(QLatin1String("  ")))
        out.replace(QLatin1String("  "), QLatin1String(" "));

    cachedLocale = locale;
    cachedFormat = out;
    cached = true;
    return out;
}

inline char16_t fold(char16_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + ('a' - 'A')) : c;
    return QChar::toCaseFolded(c);
}

// Wildcard match over a pre-folded pattern; '*' backtracks to its last position
// only, which is enough for * and ? and keeps the match linear in practice.
bool matchFolded(const QString& name, const std::u16string& pattern)
{
    const char16_t* s = reinterpret_cast<const char16_t*>(name.utf16());
    const size_t sn = size_t(name.size());
    const size_t pn = pattern.size();
    size_t si = 0, pi = 0;
    size_t star = std::u16string::npos, mark = 0;
    while (si < sn) {
        if (pi < pn && pattern[pi] == u'*') {
            star = pi++;
            mark = si;
        } else if (pi < pn && (pattern[pi] == u'?' || pattern[pi] == fold(s[si]))) {
            ++pi;
            ++si;
        } else if (star != std::u16string::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < pn && pattern[pi] == u'*')
        ++pi;
    return pi == pn;
}

bool matchesAll(const QString& pattern)
{
    return pattern.isEmpty() || pattern == QLatin1String("*.*") || pattern == QLatin1String("*");
}

std::u16string foldPattern(const QString& pattern)
{
    std::u16string out;
    out.reserve(size_t(pattern.size()));
    for (QChar c : pattern)
        out.push_back(fold(c.unicode()));
    return out;
}

// Local time for many stamps: asking the zone database per stamp costs
// microseconds, so the offset is looked up once per quarter hour (the finest
// step at which zones change) and the stamp carries it as a fixed offset.
class LocalStamps {
public:
    QDateTime operator()(const struct timespec& ts)
    {
        const qint64 ms = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
        constexpr qint64 kQuarterHourMs = 15 * 60 * 1000;
        const qint64 bucket = ms >= 0 ? ms / kQuarterHourMs : (ms + 1) / kQuarterHourMs - 1;
        auto found = m_offsets.constFind(bucket);
        if (found == m_offsets.constEnd())
            found = m_offsets.insert(bucket, QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc());
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, found.value());
    }

private:
    QHash<qint64, int> m_offsets;
};

} // namespace

QString SizeMaskText(qint64 bytes)
{
    // Split before scaling so bytes * 100 cannot overflow.
    const bool negative = bytes < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
    const quint64 hundredths = magnitude / 1000 * 100 + (magnitude % 1000 * 100 + 500) / 1000;
    const quint64 whole = hundredths / 100;
    const quint64 fraction = hundredths % 100;

    QString decimals;
    if (fraction % 10 != 0)
        decimals = QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
    else if (fraction != 0)
        decimals = QString::number(fraction / 10);

    return (negative ? QStringLiteral("-") : QString()) + maskedInteger(whole) + QLatin1Char('.') + decimals
        + QLatin1String(" Kb");
}

QString ModifiedText(const QDateTime& local, const QLocale& locale)
{
    if (!local.isValid())
        return {};
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(local.time(), longTimeFormat(locale));
    return text;
}

QString BytesText(qint64 bytes)
{
    return bytes < 0 ? QString::number(bytes) : QLatin1Char(' ') + QString::number(bytes);
}

QStringList FilterPatterns()
{
    return {QStringLiteral("*.*"),   QStringLiteral("*.zip"),  QStringLiteral("*.exe"), QStringLiteral("*.htm"),
            QStringLiteral("*.html"), QStringLiteral("*.doc"), QStringLiteral("*.rtf"), QStringLiteral("*.gif"),
            QStringLiteral("*.bmp"), QStringLiteral("*.asp"),  QStringLiteral("*.java"), QStringLiteral("*.class"),
            QStringLiteral("*.ico"), QStringLiteral("*.bat"),  QStringLiteral("*.com"), QStringLiteral("*.avi"),
            QStringLiteral("*.mp3"), QStringLiteral("*.txt"),  QStringLiteral("*.dll"), QStringLiteral("*.ocx"),
            QStringLiteral("*.rm"),  QStringLiteral("*.xml")};
}

bool MatchesPattern(const QString& name, const QString& pattern)
{
    return matchesAll(pattern) || matchFolded(name, foldPattern(pattern));
}

std::vector<LocalFile> ListLocalFiles(const QString& folder, const QString& pattern)
{
    std::vector<LocalFile> files;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return files;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return files;
    }

    const bool all = matchesAll(pattern);
    const std::u16string folded = foldPattern(pattern);
    LocalStamps stamp;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue; // folders, devices, pipes: known without a stat
        QString name = QFile::decodeName(entry->d_name);
        if (!all && !matchFolded(name, folded))
            continue;

        struct stat st;
        const bool read = ::fstatat(fd, entry->d_name, &st, 0) == 0;
        if (read ? !S_ISREG(st.st_mode) : entry->d_type != DT_REG)
            continue; // a link to a folder, a dangling link, or unknown and unreadable
        LocalFile file;
        file.name = std::move(name);
        if (read) {
            file.size = qint64(st.st_size);
            file.modified = stamp(st.st_mtim);
        }
        files.push_back(std::move(file));
    }
    ::closedir(dir); // closes fd too

    std::sort(files.begin(), files.end(), [](const LocalFile& a, const LocalFile& b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return files;
}

QString FolderBase(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QStringList MountedVolumes()
{
    // File systems that hold no user files.
    static const QSet<QByteArray> pseudo = {
        "proc",      "sysfs",       "devtmpfs",   "devpts",    "tmpfs",      "ramfs",      "cgroup",
        "cgroup2",   "securityfs",  "pstore",     "debugfs",   "tracefs",    "configfs",   "fusectl",
        "mqueue",    "hugetlbfs",   "bpf",        "autofs",    "binfmt_misc", "efivarfs",  "rpc_pipefs",
        "nsfs",      "squashfs",    "overlay",    "selinuxfs", "fuse.lxcfs", "fuse.gvfsd-fuse",
        "fuse.portal", "fuse.snapfuse"};
    // Places where the system, not the user, keeps things.
    static const QStringList systemPlaces = {"/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/usr", "/var",
                                             "/etc",  "/lib", "/lib64", "/bin", "/sbin", "/snap", "/tmp", "/opt"};
    const auto underSystemPlace = [](const QString& path) {
        if (path.startsWith(QLatin1String("/run/media/")))
            return false;
        for (const QString& place : systemPlaces)
            if (path == place || path.startsWith(place + QLatin1Char('/')))
                return true;
        return false;
    };

    QStringList volumes{QStringLiteral("/")};
    QStringList others;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString path = volume.rootPath();
        if (path == QLatin1String("/") || !volume.isValid() || !volume.isReady())
            continue;
        if (pseudo.contains(volume.fileSystemType()) || underSystemPlace(path))
            continue;
        if (!QFileInfo(path).isDir())
            continue; // a single file bound into place
        if (!others.contains(path))
            others.append(path);
    }
    others.sort();
    volumes += others;
    return volumes;
}

} // namespace velquin
