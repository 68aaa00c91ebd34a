// The INI reader on any file content, asked for the keys the update window
// reads and for a section and key taken from the input itself.
#include "FuzzSupport.h"
#include "update/modIni.h"

#include <QFile>
#include <QTemporaryDir>

using namespace velquin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/velquin-fuzz-ini-XXXXXX"));
    static const QString path = dir.filePath(QStringLiteral("Update.inf"));
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }
    // The first line, split at its first "|", names a section and key too.
    const QByteArray first = content.left(content.indexOf('\n'));
    const qsizetype bar = first.indexOf('|');
    QList<QPair<QString, QString>> asks = {
        {QStringLiteral("Version"), QStringLiteral("Version")},   {QStringLiteral("Version"), QStringLiteral("File")},
        {QStringLiteral("Version"), QStringLiteral("Signature")}, {QStringLiteral("Version"), QStringLiteral("Whatsnew")},
    };
    if (bar >= 0)
        asks.append({QString::fromUtf8(first.left(bar)), QString::fromUtf8(first.mid(bar + 1))});
    for (const auto& [section, key] : asks) {
        const QString value = ReadIniValue(section, key, QStringLiteral("<none>"), path);
        FUZZ_CHECK(value.size() <= kIniValueLimit || value == QLatin1String("<none>"));
        FUZZ_CHECK(!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')));
    }
    return 0;
}
