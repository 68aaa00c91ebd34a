#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
    // It holds the address book (hosts, user names) and the password key.
    makePrivateFolder(folder);
    return folder;
}

bool makePrivateFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at) && at != QDir::rootPath(); at = QFileInfo(at).path())
        missing.prepend(at);
    for (const QString& step : missing) {
        if (::mkdir(QFile::encodeName(step).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    const QByteArray name = QFile::encodeName(clean);
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        return ::chmod(name.constData(), S_IRWXU) == 0;
    return true;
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
