#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

namespace velquin {

// velquin --sync up|down|both LOCAL ADDRESS [--delete] [--dry-run]: a
// synchronization without the window. It prints the plan and the progress,
// and asks nothing: the password comes from the address book or standard
// input, and a host key or certificate not trusted already fails the login.
namespace modSyncCommand {

struct Command {
    QString direction; // "up", "down" or "both"
    QString local, address;
    bool deleteMissing = false;
    bool dryRun = false;
};

// 0: done, both sides alike (a dry run: planned); 1: some step failed, a folder
// could not be planned, or conflicts were left alone; 2: it could not start
// (bad arguments, no login).
int Run(const Command& command, QTextStream& out, QTextStream& err);

} // namespace modSyncCommand

} // namespace velquin
