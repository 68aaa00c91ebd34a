#include "platform/ShellLink.h"

#include "platform/Shell.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velquin {

namespace {

// A string value of a desktop entry: escapes as the format asks.
QString escapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

// The name of the shortcut file: path separators and control characters
// would make another file or no valid name at all.
QString fileNameFor(const QString& linkName)
{
    QString name;
    for (const QChar c : linkName)
        name += (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) ? QLatin1Char('-') : c;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name + QStringLiteral(".desktop");
}

bool desktopIs(const QString& name)
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (desktop.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

const char* const DesktopEntryLinks::ownMark = "X-Velquin-Launcher=true";

DesktopEntryLinks::DesktopEntryLinks(Shell& shell) : icon(programIcon()), m_shell(shell) {}

DesktopEntryLinks::Place DesktopEntryLinks::resolve(const QString& folder, const QString& parent, QString* below)
{
    // A profile laid out the way the tokens expect: the desktop and the start
    // menu side by side, the programs inside the start menu.
    QStringList path;
    if (parent == QLatin1String("$(Programs)"))
        path = {QStringLiteral("Start Menu"), QStringLiteral("Programs")};
    else if (parent == QLatin1String("$(StartMenu)"))
        path = {QStringLiteral("Start Menu")};
    else if (parent == QLatin1String("$(Desktop)"))
        path = {QStringLiteral("Desktop")};
    else
        return Place::None;

    QString relative = folder;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.startsWith(QLatin1Char('/')))
        return Place::None; // an absolute path is no destination under a token
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (path.isEmpty())
                return Place::None; // above the user's profile
            path.removeLast();
            continue;
        }
        path.append(part);
    }

    Place place = Place::None;
    qsizetype depth = 0;
    if (!path.isEmpty() && path.first().compare(QLatin1String("Desktop"), Qt::CaseInsensitive) == 0) {
        place = Place::Desktop;
        depth = 1;
    } else if (path.size() >= 2 && path.at(0).compare(QLatin1String("Start Menu"), Qt::CaseInsensitive) == 0
               && path.at(1).compare(QLatin1String("Programs"), Qt::CaseInsensitive) == 0) {
        place = Place::Programs;
        depth = 2;
    }
    if (below)
        *below = path.mid(depth).join(QLatin1Char('/'));
    return place;
}

QString DesktopEntryLinks::programIcon()
{
    const QDir binary(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
         {binary.filePath(QStringLiteral("velquin.svg")),
          binary.filePath(QStringLiteral("../share/icons/hicolor/scalable/apps/velquin.svg"))}) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QStringLiteral("velquin");
}

QString DesktopEntryLinks::execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString text = argument;
    text.replace(QLatin1Char('%'), QLatin1String("%%")); // a lone % starts a field code
    bool quote = text.isEmpty();
    for (const QChar c : text)
        quote = quote || reserved.contains(c);
    if (!quote)
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString DesktopEntryLinks::entryText(const QString& name, const QString& target, const QString& arguments,
                                     const QString& icon)
{
    if (target.isEmpty() || !QDir::isAbsolutePath(target))
        return QString();
    QStringList exec{execArgument(target)};
    for (const QString& argument : QProcess::splitCommand(arguments))
        exec.append(execArgument(argument));
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Version=1.0\n"
                                  "Type=Application\n");
    text += QStringLiteral("Name=") + escapeValue(name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=FTP client\n");
    // The quoting above is the Exec rule; the file's own escaping comes on top.
    text += QStringLiteral("Exec=") + escapeValue(exec.join(QLatin1Char(' '))) + QLatin1Char('\n');
    if (!icon.isEmpty())
        text += QStringLiteral("Icon=") + escapeValue(icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n"
                           "Categories=Network;FileTransfer;\n");
    text += QString::fromLatin1(ownMark) + QLatin1Char('\n');
    return text;
}

ShellLinks::Result DesktopEntryLinks::fCreateShellLink(const QString& folder, const QString& linkName,
                                                       const QString& target, const QString& arguments,
                                                       bool isPrivate, const QString& parent)
{
    Result result;
    QString below;
    const Place place = resolve(folder, parent, &below);
    // All users' folders are the system's: not ours to write.
    if (!isPrivate || place == Place::None)
        return result;

    const QString root = QStandardPaths::writableLocation(place == Place::Desktop ? QStandardPaths::DesktopLocation
                                                                                  : QStandardPaths::ApplicationsLocation);
    if (root.isEmpty() || !QDir::isAbsolutePath(root)) {
        result.failure = place == Place::Desktop ? QStringLiteral("This account has no desktop folder.")
                                                 : QStringLiteral("This account has no applications folder.");
        return result;
    }
    const QString fileName = fileNameFor(linkName);
    const QString text = entryText(linkName, target, arguments, icon);
    if (fileName.isEmpty() || text.isEmpty())
        return result;

    const QString destination = below.isEmpty() ? root : QDir(root).filePath(below);
    if (place == Place::Desktop) {
        // The desktop is the user's: a launcher goes only into a desktop folder
        // that is there, never into one made for it. A desktop that the user's
        // directories point at the home folder means "no desktop".
        if (!QFileInfo(destination).isDir()
            || QDir(root).canonicalPath() == QDir(QDir::homePath()).canonicalPath())
            return result;
    } else if (!QDir().mkpath(destination)) {
        return result;
    }
    const QString path = QDir(destination).filePath(fileName);
    if (!mayReplace(path))
        return result; // the user's own launcher of that name stays as it is
    // Starting it without a question is only for a program others cannot change.
    const bool trusted = programIsProtected(target);
    const QByteArray content = text.toUtf8();

    // The same entry again is left alone, unless a trust mark must go with it;
    // anything else is replaced whole (a new file carries no old mark).
    QFile existing(path);
    const bool same = trusted && existing.open(QIODevice::ReadOnly) && existing.readAll() == content;
    existing.close();
    if (!same) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return result;
    }
    // Desktops start only launchers that are executable: that is the first mark of trust.
    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (trusted)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QFile::setPermissions(path, permissions);
    if (place == Place::Desktop && trusted)
        markTrusted(path, content);
    result.written = true;
    result.path = path;
    return result;
}

bool DesktopEntryLinks::mayReplace(const QString& path)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > 64 * 1024)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.trimmed() == ownMark)
            return true;
    return false;
}

bool DesktopEntryLinks::programIsProtected(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false; // not there
    const uid_t me = ::geteuid();
    // Each step of the path as given (a link's own folder decides who may
    // replace it) and of the path the links lead to.
    for (const QString& route : {QDir::cleanPath(path), canonical}) {
        for (QString at = route;; at = QFileInfo(at).path()) {
            struct stat st {};
            if (::stat(QFile::encodeName(at).constData(), &st) != 0)
                return false;
            if ((st.st_uid != me && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return false;
            if (at == QDir::rootPath())
                break;
        }
    }
    return QFileInfo(canonical).isFile();
}

void DesktopEntryLinks::markTrusted(const QString& path, const QByteArray& content)
{
    // Some desktops also want a mark of their own, kept in the user's file
    // metadata, before they start a launcher; gio writes it without privileges.
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        return;
    if (desktopIs(QStringLiteral("GNOME")) || desktopIs(QStringLiteral("ubuntu")) || desktopIs(QStringLiteral("Unity")))
        m_shell.startProcess(QStringLiteral("gio"),
                             {QStringLiteral("set"), path, QStringLiteral("metadata::trusted"), QStringLiteral("true")});
    if (desktopIs(QStringLiteral("XFCE"))) {
        const QString sum = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        m_shell.startProcess(QStringLiteral("gio"), {QStringLiteral("set"), QStringLiteral("-t"), QStringLiteral("string"),
                                                     path, QStringLiteral("metadata::xfce-exe-checksum"), sum});
    }
}

} // namespace velquin
