#include "archive/cUnzipper.h"

#include "archive/modArchive.h"
#include "archive/modZipSpan.h"
#include "platform/Yield.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace velquin {

namespace {

constexpr qint64 kBuffer = 256 * 1024;

QString zipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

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
    const qint64 saltLength = keyLength / 2;
    const qint64 dataLength = qint64(st.comp_size) - saltLength - 2 - 10;
    if (dataLength < 0)
        return false;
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
        for (qint64 i = 0; i < n;) {
            if (position < saltLength + 2) {
                const qint64 take = std::min<qint64>(n - i, saltLength + 2 - position);
                head.append(buffer.constData() + i, qsizetype(take));
                i += take;
                position += take;
                if (position == saltLength + 2) {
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
    return mac && code.size() == 10 && mac->result().left(10) == code;
}

bool within(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

quint64 doneBytesOf(QTemporaryFile& part, bool isLink, const QByteArray& content)
{
    if (isLink)
        return quint64(content.size());
    part.flush();
    return quint64(part.size());
}

} // namespace

struct cUnzipper::Archive {
    zip_t* za = nullptr;
    std::unique_ptr<QTemporaryFile> joined; // the segments of a split archive, joined
    ~Archive()
    {
        if (za)
            zip_discard(za);
    }
};

cUnzipper::cUnzipper(QObject* parent) : QObject(parent) {}
cUnzipper::~cUnzipper() = default;

std::unique_ptr<cUnzipper::Archive> cUnzipper::open(QString* error)
{
    if (m_archive.trimmed().isEmpty()) {
        *error = QStringLiteral("No archive name");
        return nullptr;
    }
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
            m_disk = disk;
            Q_EMIT UnzipNextDisk(); // returns once the disk is in
            Yield::now();
            return true;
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
    m_entries.clear();
    const zip_int64_t count = zip_get_num_entries(archive->za, 0);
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
        }
        m_entries.push_back(entry);
    }
    return archive;
}

bool cUnzipper::ReadArchive()
{
    m_entries.clear();
    m_problems.clear();
    QString error;
    if (!open(&error)) {
        m_status = error;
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
    const qsizetype slash = e.name.lastIndexOf(QLatin1Char('/'));
    const QString name = e.name.mid(slash + 1);
    const QString path = e.name.left(slash + 1);
    return QStringList{e.name,
                       name,
                       path,
                       QString::number(e.size),
                       QString::number(e.packed),
                       QStringLiteral("%1").arg(e.crc, 8, 16, QLatin1Char('0')).toUpper(),
                       QDateTime::fromSecsSinceEpoch(e.mtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}
        .join(QLatin1Char('|'));
}

void cUnzipper::refuse(const QString& problem)
{
    m_problems.append(problem);
    m_status = problem;
    m_failed = true;
    // One archive error per run: a hostile archive may hold thousands of bad names.
    if (!m_badFileShown) {
        m_badFileShown = true;
        Q_EMIT UnzipBadFile();
    }
}

void cUnzipper::damaged(const QString& problem)
{
    m_problems.append(problem);
    m_status = problem;
    m_failed = true;
    Q_EMIT UnzipBadCrc();
}

bool cUnzipper::ExtractFiles()
{
    if (m_extracting)
        return false;
    m_extracting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_extracting};
    m_problems.clear();
    m_status.clear();
    m_failed = false;
    m_badFileShown = false;
    m_declined = false;
    m_percent = 0;

    QString error;
    std::unique_ptr<Archive> archive = open(&error);
    if (!archive) {
        refuse(error);
        return false;
    }
    if (m_output.trimmed().isEmpty()) {
        refuse(QStringLiteral("No output folder"));
        return false;
    }
    if (!QDir().mkpath(m_output)) {
        refuse(QStringLiteral("Cannot create the folder %1").arg(m_output));
        return false;
    }
    const bool all = m_specs.contains(QStringLiteral("*"));
    std::vector<size_t> chosen;
    qint64 totalBytes = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (all || m_specs.contains(m_entries[i].name)) {
            chosen.push_back(i);
            totalBytes += qint64(m_entries[i].size);
        }
    }
    qint64 doneBytes = 0;
    for (size_t i : chosen) {
        extractOne(*archive, i, m_entries[i], doneBytes, totalBytes);
        Yield::slice();
    }
    m_percent = 100;
    if (m_failed)
        return false;
    m_status = m_declined ? QStringLiteral("Finished; encrypted files without a password were skipped")
                          : QStringLiteral("Finished");
    Q_EMIT UnzipFinished();
    return true;
}

bool cUnzipper::extractOne(Archive& archive, quint64 index, const Entry& entry, qint64& doneBytes,
                           qint64 totalBytes)
{
    const auto skipBytes = [&] {
        doneBytes += qint64(entry.size);
        m_percent = totalBytes > 0 ? int(doneBytes * 100 / totalBytes) : 100;
    };
    QStringList parts;
    bool isFolder = false;
    if (!modArchive::EntryParts(entry.name, &parts, &isFolder)) {
        refuse(QStringLiteral("Refused %1: it would be written outside the output folder").arg(entry.name));
        skipBytes();
        return false;
    }
    if (parts.isEmpty()) {
        skipBytes();
        return true;
    }
    if (!m_restore) {
        if (isFolder) {
            skipBytes();
            return true;
        }
        parts = QStringList{parts.last()};
    }

    const QString root = QFileInfo(m_output).canonicalFilePath();
    QString folder = root;
    const qsizetype folderParts = isFolder ? parts.size() : parts.size() - 1;
    for (qsizetype i = 0; i < folderParts; ++i) {
        const QString next = folder + QLatin1Char('/') + parts[i];
        const QByteArray local = QFile::encodeName(next);
        struct stat st {};
        if (::lstat(local.constData(), &st) != 0) {
            if (::mkdir(local.constData(), 0755) != 0) {
                refuse(QStringLiteral("Cannot create the folder %1").arg(next));
                skipBytes();
                return false;
            }
        } else if (S_ISLNK(st.st_mode)) {
            // A link in the way is followed only when it stays inside.
            const QString target = QFileInfo(next).canonicalFilePath();
            if (target.isEmpty() || !within(target, root) || !QFileInfo(target).isDir()) {
                refuse(QStringLiteral("Refused %1: a link would lead outside the output folder").arg(entry.name));
                skipBytes();
                return false;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            refuse(QStringLiteral("Cannot create the folder %1: a file is in the way").arg(next));
            skipBytes();
            return false;
        }
        folder = next;
    }
    if (isFolder) {
        skipBytes();
        return true;
    }
    const QString target = folder + QLatin1Char('/') + parts.last();
    const QByteArray targetLocal = QFile::encodeName(target);

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.za, index, 0, &opsys, &attributes);
    const mode_t unixMode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
    const bool isLink = S_ISLNK(unixMode);

    struct stat existing {};
    if (::lstat(targetLocal.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            refuse(QStringLiteral("Cannot write %1: a folder is in the way").arg(target));
            skipBytes();
            return false;
        }
        // Zip times have a two-second grain.
        const qint64 diskTime = qint64(existing.st_mtime);
        bool replace = true;
        switch (m_overwrite) {
        case OverwriteNever: replace = false; break;
        case OverwriteIfNewer: replace = diskTime - entry.mtime >= 2; break;
        case OverwriteIfOlder: replace = entry.mtime - diskTime >= 2; break;
        default: break;
        }
        if (!replace) {
            skipBytes();
            return true;
        }
    }

    zip_file_t* file = nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    if (entry.encrypted && zip_stat_index(archive.za, index, 0, &st) == 0
        && !zip_encryption_method_supported(st.encryption_method, 0)) {
        // No password can open it; and the library leaks when asked to try.
        refuse(QStringLiteral("Cannot extract %1: %2").arg(entry.name, zipText(ZIP_ER_ENCRNOTSUPP)));
        skipBytes();
        return false;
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
            if (!m_declined) {
                m_password.clear();
                Q_EMIT UnzipPasswordNeeded(); // the handler sets Password
            }
            if (m_password.isEmpty()) {
                // Declined: this and the further encrypted entries stay out.
                m_declined = true;
                m_problems.append(QStringLiteral("Skipped %1: no password").arg(entry.name));
                skipBytes();
                return true;
            }
        }
    }
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(archive.za));
        if (isDataError(code))
            damaged(QStringLiteral("%1 is damaged: %2").arg(entry.name, zipText(code)));
        else
            refuse(QStringLiteral("Cannot extract %1: %2").arg(entry.name, zipText(code)));
        skipBytes();
        return false;
    }

    // Everything is written under a temporary name and renamed into place only
    // when whole and checked: a damaged entry leaves no file, and an existing
    // file or link is replaced, never written through.
    QTemporaryFile part(folder + QStringLiteral("/.") + parts.last() + QStringLiteral(".XXXXXX.part"));
    int readError = 0;
    QByteArray content;
    bool writeFailed = false;
    if (!part.open()) {
        zip_fclose(file);
        refuse(QStringLiteral("Cannot write %1: %2").arg(target, part.errorString()));
        skipBytes();
        return false;
    }
    QByteArray buffer(kBuffer, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            readError = zip_error_code_zip(zip_file_get_error(file));
            if (readError == 0)
                readError = ZIP_ER_READ;
            break;
        }
        if (n == 0)
            break;
        if (isLink) {
            content.append(buffer.constData(), qsizetype(n));
            if (content.size() > 4096) {
                readError = ZIP_ER_INCONS;
                break;
            }
        } else if (part.write(buffer.constData(), n) != n) {
            writeFailed = true;
            break;
        }
        doneBytes += n;
        m_percent = totalBytes > 0 ? int(std::min<qint64>(doneBytes, totalBytes) * 100 / totalBytes) : 100;
        Yield::slice();
    }
    const int closeError = zip_fclose(file);
    if (readError == 0 && closeError != 0)
        readError = closeError;
    if (readError == ZIP_ER_CRC && entry.encrypted && entry.crc == 0 && doneBytesOf(part, isLink, content) == entry.size
        && authenticAesEntry(archive.za, index, m_password.toUtf8()))
        readError = 0;
    if (readError != 0) {
        damaged(QStringLiteral("%1 failed its check: %2").arg(entry.name, zipText(readError)));
        return false; // the temporary file goes with `part`
    }
    if (writeFailed || !part.flush()) {
        refuse(QStringLiteral("Cannot write %1: %2").arg(target, part.errorString()));
        return false;
    }

    if (isLink) {
        part.close();
        const QString linkTarget = QString::fromUtf8(content);
        const QStringList linkFolder = parts.mid(0, parts.size() - 1);
        const QString resolved = QDir::cleanPath(linkFolder.join(QLatin1Char('/')) + QLatin1Char('/') + linkTarget);
        if (linkTarget.isEmpty() || linkTarget.startsWith(QLatin1Char('/')) || resolved == QLatin1String("..")
            || resolved.startsWith(QLatin1String("../")) || resolved.startsWith(QLatin1Char('/'))) {
            refuse(QStringLiteral("Refused %1: the link points outside the output folder").arg(entry.name));
            return false;
        }
        const QByteArray linkPath = QFile::encodeName(part.fileName() + QStringLiteral(".link"));
        ::unlink(linkPath.constData());
        if (::symlink(content.constData(), linkPath.constData()) != 0
            || ::rename(linkPath.constData(), targetLocal.constData()) != 0) {
            ::unlink(linkPath.constData());
            refuse(QStringLiteral("Cannot create the link %1").arg(target));
            return false;
        }
        return true;
    }

    const mode_t mode = (unixMode & 0777) ? (unixMode & 0777) : 0644;
    ::fchmod(part.handle(), mode);
    const timespec times[2] = {{0, UTIME_NOW}, {time_t(entry.mtime), 0}};
    ::futimens(part.handle(), times);
    const QByteArray partLocal = QFile::encodeName(part.fileName());
    if (::rename(partLocal.constData(), targetLocal.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        refuse(QStringLiteral("Cannot write %1: %2").arg(target, why));
        return false;
    }
    part.setAutoRemove(false);
    return true;
}

} // namespace velquin
