#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

namespace velquin {

// The local panel's texts and its folder listing, free of widgets.

// The "Size" cell: bytes / 1000 through the mask "### ### ###.##", then " Kb".
QString SizeMaskText(qint64 bytes);

// The "Modified" cell: short date, a space, long time; no time at midnight.
// An invalid stamp gives an empty text.
QString ModifiedText(const QDateTime& local, const QLocale& locale = QLocale());

// The "Bytes" cell: decimal with a space where a minus sign would stand.
QString BytesText(qint64 bytes);

// The filter box's entries, in order.
QStringList FilterPatterns();

struct LocalFile {
    QString name;
    qint64 size = -1;     // -1 when it cannot be read
    QDateTime modified;   // local clock time as a fixed UTC offset; invalid when unreadable
};

// True when name matches pattern (* and ?, letter case ignored); "*.*" and ""
// match every name.
bool MatchesPattern(const QString& name, const QString& pattern);

// The folder's regular files (symlinks to files included, hidden names
// excluded) that match pattern, by name ignoring case. An unreadable folder
// gives an empty list.
std::vector<LocalFile> ListLocalFiles(const QString& folder, const QString& pattern);

// folder with a trailing "/" unless it already ends with one.
QString FolderBase(const QString& folder);

// Root paths for the drive list: "/" first, then user-relevant mounts.
QStringList MountedVolumes();

} // namespace velquin
