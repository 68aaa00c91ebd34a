#pragma once

#include <QString>

namespace velquin {

// Where the program's files live.
//  - programFolder: read-only things installed with the program (help.htm).
//  - dataFolder: files the program writes (Data.mdb, downloads.rtf, default.rtf,
//    Updates/), the per-user application data folder.
//  - workFolder: the user's work folder "~/temp"; downloadsFolder inside it.
namespace Paths {
QString programFolder();
// The folder that holds help.htm for a binary in binaryFolder: the binary's
// own folder when help.htm is there (a build tree), else <prefix>/share/velquin
// when it exists (an installed program), else the binary's folder.
QString programFolderFor(const QString& binaryFolder);
QString programPath();
QString dataFolder();          // created on first use
QString dataFile(const QString& name);
// Creates a folder and its missing parents readable by the user alone, and
// makes the folder itself private when others could read it. False on failure.
bool makePrivateFolder(const QString& folder);
QString workFolder();
QString downloadsFolder();
// Joins a folder and a name with the platform's separator.
QString join(const QString& folder, const QString& name);
} // namespace Paths

} // namespace velquin
