/*
 * Requests are appended to the call list first and then answered with a preset result, so a test
 * can see what was asked even when the answer is a failure. Only moveToTrash() can touch the disk,
 * and only when trashRemoves is set.
 */
#include "support/FakeShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velquin {

bool FakeShell::open(const QString& target, const QString& workingFolder)
{
    calls.append({Open, target, {}, workingFolder});
    return openResult;
}

bool FakeShell::moveToTrash(const QString& path, QString* error)
{
    calls.append({MoveToTrash, path, {}, {}});
    if (!trashResult) {
        // The error text is written on failure alone; on success the caller's string keeps what it
        // held.
        if (error)
            *error = trashError;
        return false;
    }
    if (trashRemoves) {
        // A folder needs the recursive call, since QFile::remove() does not delete folders.
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    return true;
}

bool FakeShell::startProcess(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    calls.append({StartProcess, program, arguments, workingFolder});
    return startResult;
}

bool FakeShell::startCommandLine(const QString& commandLine, const QString& workingFolder)
{
    calls.append({StartCommandLine, commandLine, {}, workingFolder});
    return commandLineResult;
}

QList<FakeShell::Call> FakeShell::callsOf(Kind kind) const
{
    QList<Call> found;
    for (const Call& call : calls)
        if (call.kind == kind)
            found.append(call);
    return found;
}

QStringList FakeShell::targetsOf(Kind kind) const
{
    QStringList targets;
    for (const Call& call : callsOf(kind))
        targets.append(call.target);
    return targets;
}

} // namespace velquin
