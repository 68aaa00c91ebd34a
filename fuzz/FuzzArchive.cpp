// The unzip component on hostile archives: reading the directory, the entry
// details, and extracting everything (with a password for encrypted
// entries). Nothing may be written outside the output folder, and no link
// made may lead outside it, to a file that exists or not.
//
// An input that starts with "SPLIT", a count n (1 to 9) and n 32-bit
// little-endian lengths is a split archive: its segments in.z01 ... in.z0n
// of those lengths, and the rest the last segment, in.zip.
#include "FuzzSupport.h"
#include "archive/cUnzipper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <unistd.h>

using namespace velquin;

namespace {

bool inside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// Where a link leads: each step followed on disk while it exists (links
// included), taken as written once it does not; every step must stay inside.
bool leadsInside(const QString& linkPath, const QString& root, int depth = 0)
{
    QByteArray raw(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(linkPath).constData(), raw.data(), size_t(raw.size()));
    if (n <= 0 || depth > 40)
        return false;
    raw.truncate(qsizetype(n));
    if (raw.contains('\0') || raw.startsWith('/'))
        return false;
    QString current = QFileInfo(QFileInfo(linkPath).absolutePath()).canonicalFilePath();
    for (const QString& part : QFile::decodeName(raw).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString next = QDir::cleanPath(current + QLatin1Char('/') + part);
        const QFileInfo info(next);
        if (info.isSymLink() && !leadsInside(next, root, depth + 1))
            return false;
        const QString real = info.canonicalFilePath();
        current = real.isEmpty() ? next : real;
        if (!inside(current, root))
            return false;
    }
    return true;
}

bool writeAll(const QString& path, const char* data, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The archive and the output folder side by side in a folder of their
    // own: after extracting, that folder must hold nothing else.
    static QTemporaryDir dir(QStringLiteral("/dev/shm/velquin-fuzz-archive-XXXXXX"));
    const QString archivePath = dir.filePath(QStringLiteral("in.zip"));
    const QString output = dir.filePath(QStringLiteral("out"));
    QDir(output).removeRecursively();
    for (int disk = 1; disk <= 9; ++disk)
        QFile::remove(dir.filePath(QStringLiteral("in.z%1").arg(disk, 2, 10, QLatin1Char('0'))));
    const char* bytes = reinterpret_cast<const char*>(data);
    qint64 left = qint64(size);
    if (size >= 6 && std::memcmp(data, "SPLIT", 5) == 0 && data[5] >= 1 && data[5] <= 9) {
        const int segments = data[5];
        bytes += 6;
        left -= 6;
        if (left < 4 * segments)
            return 0;
        const uint8_t* lengths = data + 6;
        bytes += 4 * segments;
        left -= 4 * segments;
        for (int disk = 1; disk <= segments; ++disk) {
            const uint8_t* l = lengths + 4 * (disk - 1);
            const qint64 length = std::min<qint64>(left, qint64(l[0]) | qint64(l[1]) << 8 | qint64(l[2]) << 16
                                                               | qint64(l[3] & 0x7f) << 24);
            FUZZ_CHECK(writeAll(dir.filePath(QStringLiteral("in.z%1").arg(disk, 2, 10, QLatin1Char('0'))), bytes,
                                length));
            bytes += length;
            left -= length;
        }
    }
    FUZZ_CHECK(writeAll(archivePath, bytes, left));
    cUnzipper unzip;
    // A wrong password is asked for again until the user declines, as in the
    // window: answer a few times, then decline.
    int asked = 0;
    QObject::connect(&unzip, &cUnzipper::UnzipPasswordNeeded, &unzip, [&unzip, &asked] {
        unzip.setPassword(++asked <= 3 ? QStringLiteral("secret") : QString());
    });
    unzip.setArchiveFile(archivePath);
    if (unzip.ReadArchive()) {
        for (int i = 0; i < unzip.EntryCount(); ++i)
            (void)unzip.EntryInfo(i);
        unzip.setOutputFolder(output);
        unzip.setOverwriteMode(cUnzipper::OverwriteAlways);
        unzip.AddFileSpec(QStringLiteral("*"));
        unzip.ExtractFiles();
    }
    const QStringList present = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : present)
        FUZZ_CHECK(name == QLatin1String("in.zip") || name == QLatin1String("out")
                   || (name.size() == 6 && name.startsWith(QLatin1String("in.z0"))));
    // Links made inside must stay inside, whether their targets exist or not.
    QDirIterator it(output, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString root = QFileInfo(output).canonicalFilePath();
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink())
            FUZZ_CHECK(leadsInside(info.filePath(), root));
        FUZZ_CHECK(!info.fileName().endsWith(QLatin1String(".part")));
        FUZZ_CHECK(!info.fileName().endsWith(QLatin1String(".link")));
    }
    return 0;
}
