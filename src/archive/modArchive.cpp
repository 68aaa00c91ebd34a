#include "archive/modArchive.h"

#include "platform/AppSettings.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <QThread>
#include <algorithm>

namespace velquin::modArchive {

QString FolderEntry(const QString& folder)
{
    return FileEntry(folder, QStringLiteral("*.*"));
}

QString FileEntry(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

Compression CompressionFor(int levelCode)
{
    switch (levelCode) {
    case 0: return {false, 9};
    case 1: return {false, 1};
    case 2: return {false, 3};
    case 4: return {true, 0};
    default: return {false, 6};
    }
}

int WorkerThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

qint64 SpanSegmentBytes()
{
    constexpr qint64 floppy = 1457664; // the classic disk, and a size mail and old media take
    constexpr qint64 smallest = 64 * 1024;
    const QString key = QStringLiteral("Archive/SpanSegmentBytes");
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    if (!settings.contains(key)) {
        settings.setValue(key, floppy);
        return floppy;
    }
    bool ok = false;
    const qint64 stored = settings.value(key).toLongLong(&ok);
    if (!ok || stored <= 0)
        return floppy;
    return std::max(stored, smallest);
}

QStringList MountedFolders()
{
    QStringList folders{QStringLiteral("/")};
    const QString home = QDir::homePath();
    if (home != QLatin1String("/"))
        folders.append(home);
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString path = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || folders.contains(path))
            continue;
        // Removable and user media only; the system's own mounts hold nothing to archive.
        if (path.startsWith(QLatin1String("/media/")) || path.startsWith(QLatin1String("/mnt/"))
            || path.startsWith(QLatin1String("/run/media/")))
            folders.append(path);
    }
    return folders;
}

QStringList FolderFiles(const QString& folder, const QString& pattern)
{
    if (folder.isEmpty())
        return {};
    QDir dir(folder);
    QStringList filters;
    if (pattern != QLatin1String("*.*") && !pattern.isEmpty())
        filters << pattern;
    QStringList names = dir.entryList(filters, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

bool EntryParts(const QString& name, QStringList* parts, bool* isFolder)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    *isFolder = path.endsWith(QLatin1Char('/'));
    *parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A NUL would end the name early at the system's calls, so ".." + NUL +
    // "x" would pass as a name and act as "..".
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))
        || (!parts->isEmpty() && drive.match(parts->first()).hasMatch()) || parts->contains(QStringLiteral(".."))) {
        parts->clear();
        return false;
    }
    parts->removeAll(QStringLiteral("."));
    return true;
}

} // namespace velquin::modArchive
