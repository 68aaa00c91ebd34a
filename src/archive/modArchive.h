#pragma once

#include <QString>
#include <QStringList>

namespace velquin::modArchive {

// Include and exclude entries: "folder/*.*" for a whole folder, "folder/name"
// for one file; no second separator after a folder that already ends in one ("/").
QString FolderEntry(const QString& folder);
QString FileEntry(const QString& folder, const QString& name);

// What a compression level code means: a zip method and, for deflate, its level.
struct Compression {
    bool store = false;
    int deflateLevel = 6;
};
// 0 Maximum -> deflate 9, 5 Normal -> 6, 2 Fast -> 3, 1 Minimum -> 1, 4 None -> store;
// any other code is taken as Normal.
Compression CompressionFor(int levelCode);

// The threads that deflate a build or write out an extraction: the machine's, within reason.
int WorkerThreads();

// Size of each segment of a spanned archive, from the settings file
// (Archive/SpanSegmentBytes; at least 64 KiB).
qint64 SpanSegmentBytes();

// The parts of an entry's stored name, as folders below the output folder
// and, unless the name ends in a separator, a file name last. Both "/" and
// "\\" separate; empty and "." parts drop out. False for a name that would lead
// outside the output folder: absolute, a drive letter, or any ".." part.
// True with no parts for a name that names the output folder itself.
bool EntryParts(const QString& name, QStringList* parts, bool* isFolder);

// Roots for the drive lists: "/" first, then the user's mounted volumes.
QStringList MountedFolders();
// The files of a folder matching a wildcard pattern, without hidden files,
// sorted by name without regard to case. "*.*" takes every file.
QStringList FolderFiles(const QString& folder, const QString& pattern);

} // namespace velquin::modArchive
