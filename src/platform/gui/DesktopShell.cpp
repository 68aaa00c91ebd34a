#include "platform/gui/DesktopShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace velquin {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Any address with a scheme (http, ftp, mailto, ...) is the desktop's to open; "file:"
// and paths are checked here first. A one-letter "scheme" is a drive ("c:\\x").
bool isAddress(const QString& target)
{
    const QString scheme = QUrl(target.trimmed()).scheme().toLower();
    return scheme.size() > 1 && scheme != QLatin1String("file");
}

// A trashed entry sits in ".../Trash/files" (the home trash) or in
// "<mount>/.Trash/<uid>/files" or "<mount>/.Trash-<uid>/files".
bool isInTrash(const QString& path)
{
    const QFileInfo entry(path);
    if (!entry.exists() && !entry.isSymLink())
        return false;
    QDir files = entry.absoluteDir();
    if (files.dirName() != QLatin1String("files") || !files.cdUp())
        return false;
    QDir trash = files;
    if (trash.dirName() == QLatin1String("Trash") || trash.dirName().startsWith(QLatin1String(".Trash-")))
        return true;
    return trash.cdUp() && trash.dirName() == QLatin1String(".Trash");
}

// Runs the opened program from the given folder, as the shell's "open" with
// a working directory would; the started handler inherits the current folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder)
    {
        if (!folder.isEmpty() && QDir(folder).exists()) {
            m_saved = QDir::currentPath();
            QDir::setCurrent(folder);
        }
    }
    ~CurrentFolder()
    {
        if (!m_saved.isEmpty())
            QDir::setCurrent(m_saved);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    QString m_saved;
};

} // namespace

bool DesktopShell::open(const QString& target, const QString& workingFolder)
{
    if (target.trimmed().isEmpty())
        return false;
    QUrl url;
    if (isAddress(target)) {
        url = QUrl(target.trimmed());
    } else {
        QString local = target;
        if (local.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            local = QUrl(target).toLocalFile();
        if (QFileInfo(local).isRelative() && !workingFolder.isEmpty())
            local = QDir(workingFolder).filePath(local);
        const QFileInfo info(local);
        if (!info.exists())
            return false;
        url = QUrl::fromLocalFile(info.absoluteFilePath());
    }
    if (!url.isValid())
        return false;
    const CurrentFolder inFolder(workingFolder);
    return QDesktopServices::openUrl(url);
}

bool DesktopShell::moveToTrash(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        setError(error, QStringLiteral("Cannot find \"%1\".").arg(path));
        return false;
    }
    const QString original = info.absoluteFilePath();

    // Qt 6.4 reports success but drops the file into the current folder when
    // the XDG data home is missing, so make sure it is there first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        QDir().mkpath(dataHome);

    QFile file(original);
    if (!file.moveToTrash()) {
        setError(error, QStringLiteral("Cannot move \"%1\" to the trash: %2").arg(original, file.errorString()));
        return false;
    }
    const QString landed = file.fileName();
    if (isInTrash(landed))
        return true;

    // It went somewhere that is not a trash: put it back where it was and
    // remove the "files" and "info" folders made around it.
    if (landed != original && !QFileInfo::exists(original) && QFile::rename(landed, original)) {
        QDir files = QFileInfo(landed).absoluteDir();
        QDir info(files.absoluteFilePath(QStringLiteral("../info")));
        QFile::remove(info.absoluteFilePath(QFileInfo(landed).fileName() + QStringLiteral(".trashinfo")));
        const QString infoName = info.dirName();
        const QString filesName = files.dirName();
        info.cdUp();
        info.rmdir(infoName);
        files.cdUp();
        files.rmdir(filesName);
    }
    setError(error, QStringLiteral("Cannot move \"%1\" to the trash: no trash folder is available.").arg(original));
    return false;
}

bool DesktopShell::startProcess(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, arguments, workingFolder);
}

bool DesktopShell::startCommandLine(const QString& commandLine, const QString& workingFolder)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return false;
    const QString program = words.takeFirst();
    return startProcess(program, words, workingFolder);
}

} // namespace velquin
