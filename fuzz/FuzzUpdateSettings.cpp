// The update settings reader on any file content, and the checks the update
// window then makes on what it read: host and port, plain file names.
#include "FuzzSupport.h"
#include "update/modUpdateSettings.h"

#include <QFile>
#include <QTemporaryDir>

using namespace velquin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/velquin-fuzz-settings-XXXXXX"));
    static const QString path = dir.filePath(QStringLiteral("UpdateSettings.ini"));
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));

    for (int count : {0, 1, 2, 7}) {
        const QStringList fields = modUpdateSettings::readFields(content, count);
        FUZZ_CHECK(fields.size() <= count);
    }
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }
    modUpdateSettings::Settings settings;
    QString message;
    if (modUpdateSettings::read(path, settings, message)) {
        FUZZ_CHECK(!settings.host.isEmpty());
        QString host, port;
        if (modUpdateSettings::splitHostPort(settings.host, host, port)) {
            FUZZ_CHECK(!host.isEmpty());
            bool ok = false;
            const int number = port.toInt(&ok);
            FUZZ_CHECK(ok && number >= 1 && number <= 65535);
        }
    } else {
        FUZZ_CHECK(!message.isEmpty());
    }
    // Every field as a file name the description might give.
    for (const QString& field : modUpdateSettings::readFields(content, 64)) {
        if (modUpdateSettings::isPlainFileName(field)) {
            FUZZ_CHECK(!field.contains(QLatin1Char('/')) && !field.contains(QLatin1Char('\\')));
            FUZZ_CHECK(field != QLatin1String(".") && field != QLatin1String(".."));
            for (QChar c : field)
                FUZZ_CHECK(c.unicode() >= 0x20);
        }
    }
    return 0;
}
