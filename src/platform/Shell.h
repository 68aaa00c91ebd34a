#pragma once

#include <QString>
#include <QStringList>

namespace velquin {

// What the desktop shell does for us: open a file or address with its
// associated program, move a file to the trash, start programs.
class Shell {
public:
    virtual ~Shell() = default;

    // A local path or any address with a scheme (http, ftp, mailto, ...); false when nothing opens it.
    virtual bool open(const QString& target, const QString& workingFolder = QString()) = 0;
    // Moves a file or folder to the desktop trash; false with the reason on failure.
    virtual bool moveToTrash(const QString& path, QString* error = nullptr) = 0;
    virtual bool startProcess(const QString& program, const QStringList& arguments = QStringList(),
                              const QString& workingFolder = QString()) = 0;
    // A whole command line, split as a shell would split it (no shell runs it).
    virtual bool startCommandLine(const QString& commandLine, const QString& workingFolder = QString()) = 0;
};

} // namespace velquin
