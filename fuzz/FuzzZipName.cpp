// The check on an archive entry's stored name: whatever it lets through,
// joined below the output folder, stays below it.
#include "FuzzSupport.h"
#include "archive/modArchive.h"

#include <QDir>

using namespace velquin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Names come from libzip as bytes and are read as UTF-8; also take them as
    // Latin-1 so every byte value reaches the check as a character.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& name : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
        QStringList parts;
        bool isFolder = false;
        if (!modArchive::EntryParts(name, &parts, &isFolder)) {
            FUZZ_CHECK(parts.isEmpty());
            continue;
        }
        const QString root = QStringLiteral("/out/root");
        for (const QString& part : parts) {
            FUZZ_CHECK(!part.isEmpty());
            FUZZ_CHECK(part != QLatin1String(".") && part != QLatin1String(".."));
            FUZZ_CHECK(!part.contains(QLatin1Char('/')) && !part.contains(QLatin1Char('\\')));
            FUZZ_CHECK(!part.contains(QChar(0)));
        }
        const QString joined = QDir::cleanPath(root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
        FUZZ_CHECK(joined == root || joined.startsWith(root + QLatin1Char('/')));
        FUZZ_CHECK(isFolder == (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))));
    }
    return 0;
}
