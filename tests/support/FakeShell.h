#pragma once

#include "platform/Shell.h"

#include <QList>

namespace velquin {

// Shell for tests: records every request and answers with the configured
// results; nothing is opened or started.
class FakeShell : public Shell {
public:
    enum Kind { Open, MoveToTrash, StartProcess, StartCommandLine };

    struct Call {
        Kind kind = Open;
        QString target; // the path, program or command line
        QStringList arguments;
        QString workingFolder;
    };

    bool open(const QString& target, const QString& workingFolder = QString()) override;
    bool moveToTrash(const QString& path, QString* error = nullptr) override;
    bool startProcess(const QString& program, const QStringList& arguments = QStringList(),
                      const QString& workingFolder = QString()) override;
    bool startCommandLine(const QString& commandLine, const QString& workingFolder = QString()) override;

    QList<Call> callsOf(Kind kind) const;
    QStringList targetsOf(Kind kind) const;

    QList<Call> calls;
    bool openResult = true;
    bool trashResult = true;
    QString trashError = QStringLiteral("The trash is not available.");
    // A successful trash really removes the file or folder, as a confirmed
    // desktop delete would, so callers see it gone.
    bool trashRemoves = false;
    bool startResult = true;
    bool commandLineResult = true;
};

} // namespace velquin
