// The unzip component on hostile archives: reading the directory, the entry
// details, and extracting everything (with a password for encrypted
// entries). Nothing may be written outside the output folder.
#include "FuzzSupport.h"
#include "archive/cUnzipper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

using namespace velquin;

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
    {
        QFile file(archivePath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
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
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : left)
        FUZZ_CHECK(name == QLatin1String("in.zip") || name == QLatin1String("out"));
    // Links made inside must stay inside.
    QDirIterator it(output, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString root = QFileInfo(output).canonicalFilePath();
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            FUZZ_CHECK(target.isEmpty() || target == root || target.startsWith(root + QLatin1Char('/')));
        }
        FUZZ_CHECK(!info.fileName().endsWith(QLatin1String(".part")));
    }
    return 0;
}
