#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace velquin::Paths {

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QDir::separator();
}

} // namespace

QString programFolderFor(const QString& binaryFolder)
{
    const QDir binary(binaryFolder);
    if (QFileInfo::exists(binary.filePath(QStringLiteral("help.htm"))))
        return binaryFolder;
    const QString shared = QDir::cleanPath(binary.filePath(QStringLiteral("../share/velquin")));
    if (QFileInfo(shared).isDir())
        return shared;
    return binaryFolder;
}

QString programFolder()
{
    return programFolderFor(QCoreApplication::applicationDirPath());
}

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

QString dataFolder()
{
    // Looked up on every call: tests move HOME between cases.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString dataFile(const QString& name)
{
    return join(dataFolder(), name);
}

QString workFolder()
{
    return join(QDir::homePath(), QStringLiteral("temp"));
}

QString downloadsFolder()
{
    return join(workFolder(), QStringLiteral("downloads"));
}

QString join(const QString& folder, const QString& name)
{
    qsizetype start = 0;
    while (start < name.size() && isSeparator(name.at(start)))
        ++start;
    const QString tail = name.mid(start);
    if (folder.isEmpty())
        return name;

    QString head = folder;
    while (head.size() > 1 && isSeparator(head.back()))
        head.chop(1);
    if (tail.isEmpty())
        return head;
    if (isSeparator(head.back()))
        return head + tail; // the root folder
    return head + QDir::separator() + tail;
}

} // namespace velquin::Paths
