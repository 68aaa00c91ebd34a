/*
 * Runs one synchronization from the command line, from checking the arguments to the exit code.
 * Run connects a single session, has cSyncPlanner build the plan over it, prints the plan and,
 * unless it is a dry run, turns it into queue rows that cParallelRun works off inside a local
 * event loop. A cSyncJob follows the rows by their queue ids and writes the record at the end. The
 * plan and its progress depend on the session, so login and the change to the remote folder must
 * come first. Results go to out, prompts, progress and errors to err.
 */
#include "mainwindow/modSyncCommand.h"

#include "mainwindow/cSyncPlanner.h"
#include "platform/AppSettings.h"
#include "platform/OutsideText.h"
#include "platform/Paths.h"
#include "session/cFTP.h"
#include "sites/modLaunchAddress.h"
#include "sites/modSiteRequests.h"
#include "transfer/cParallelRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace velquin::modSyncCommand {

namespace {

// The run's host without a window: nothing to show or refresh, and nothing
// asked (planned rows replace their targets without a question).
class Host : public cRunHost {
public:
    explicit Host(bool active) : m_active(active) {}
    bool activeMode() override { return m_active; }
    bool binaryType() override { return true; }
    QString remoteFolderShown() override { return QString(); }
    void refreshRemote() override {}
    QString localFolderShown() override { return QString(); }
    void refreshLocal() override {}
    modRunDecisions::ExistingFile askExisting(const QString&, bool&) override
    {
        // Skip is the answer that overwrites nothing, and the bool stays as the caller set it.
        return modRunDecisions::ExistingFile::Skip;
    }
    void logState(const QString&) override {}
    void showFailure(const QString&) override {}
    // False for every row: this host opens no connection on a row's behalf.
    bool connectForRow(const QueueRow&) override { return false; }

private:
    bool m_active;
};

// One line of standard input, not echoed on a terminal.
QString readPassword(QTextStream& err, const QString& prompt)
{
    // With piped input there is no prompt and no change of terminal settings, so a script can feed
    // the password as a plain line.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios before{};
    if (terminal) {
        err << prompt << Qt::flush;
        if (::tcgetattr(STDIN_FILENO, &before) == 0) {
            termios quiet = before;
            // Only the echo bit is cleared; line editing stays as it was. TCSAFLUSH also drops
            // anything typed before the prompt, so stray keys do not end up in the password.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        // The user's Enter was not echoed either, so the line is ended here.
        err << Qt::endl;
    }
    // getline removes only the line feed; input with CR LF ends would otherwise leave a carriage
    // return at the end of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// For an upload LocalPath alone is shown as the whole path; for other kinds it is joined with
// FileName.
QString shownPath(const QueueRow& row)
{
    return OutsideText::shown(row.kind() == RowKind::Upload ? row.LocalPath
                                                            : Paths::join(row.LocalPath, row.FileName));
}

} // namespace

// Returns 2 when the arguments, the login or the remote folder fail, before planning starts; 1
// when the plan is incomplete, has conflicts, or rows fail or cannot start; 0 otherwise.
int Run(const Command& command, QTextStream& out, QTextStream& err)
{
    modSync::Options options;
    // The match is exact and case-sensitive: "Up" is refused like any unknown word.
    if (command.direction == QLatin1String("up"))
        options.direction = modSync::Direction::Up;
    else if (command.direction == QLatin1String("down"))
        options.direction = modSync::Direction::Down;
    else if (command.direction == QLatin1String("both"))
        options.direction = modSync::Direction::Both;
    else {
        err << "--sync takes up, down or both, not \"" << OutsideText::shown(command.direction) << "\"." << Qt::endl;
        return 2;
    }
    options.deleteMissing = command.deleteMissing;
    const QFileInfo localInfo(QDir::current().absoluteFilePath(command.local));
    if (!localInfo.isDir()) {
        err << "The local folder " << OutsideText::shown(command.local) << " is not there." << Qt::endl;
        return 2;
    }
    // Links and ".." are resolved, so different spellings of one folder lead to the same record
    // file. This needs the check above, as the canonical path of a missing folder is empty.
    const QString local = localInfo.canonicalFilePath();
    QString why;
    const auto address = parseLaunchAddress(command.address, QDir::currentPath(), why);
    if (!address) {
        err << why << Qt::endl;
        return 2;
    }
    if (address->local) {
        err << "The address names a local folder: a synchronization needs a server." << Qt::endl;
        return 2;
    }
    if (address->passwordGiven) {
        // Other users see a command line in the list of running programs.
        err << "A password is never taken from the command line: keep it in the address book, or give it on "
               "standard input."
            << Qt::endl;
        return 2;
    }
    int siteId = 0;
    bool ask = false;
    ConnectRequest request = LaunchRequest(*address, &siteId, &ask);
    if (ask)
        request.password = readPassword(err, QStringLiteral("Password of %1 on %2: ").arg(request.user, address->host));
    cFTP ftp;
    // No one to ask: a host key or certificate not trusted already fails the login,
    // and so does a login in clear to a server not allowed it in the window before.
    ftp.setPlainQuery([&err](const QString& host, quint16 port) {
        err << "The server " << OutsideText::shown(host) << ":" << port
            << " offers no encryption: the password and the files would travel in clear. Connect to it once in "
               "the window and allow that there, or choose \"Plain FTP only\" for its site."
            << Qt::endl;
        return TlsPlainAnswer::Cancel;
    });
    ftp.SetModePassive();
    ftp.setKeepFileTimes(AppSettings::keepFileTimes());
    ftp.setShowHiddenFiles(AppSettings::showHiddenFiles());
    out << "Connecting to " << address->shown() << Qt::endl;
    if (!request.openOn(ftp)) {
        err << ftp.GetLastErrorMessage().trimmed() << Qt::endl;
        return 2;
    }
    // The address's folder wins; without one, plain FTP starts at "/" and the other protocols at
    // the folder the session is in after login.
    QString remoteTop = !request.folder.isEmpty() ? request.folder
                        : request.protocol == RemoteProtocol::Ftp ? QStringLiteral("/")
                                                                  : ftp.GetFTPDirectory();
    if (!ftp.SetFTPDirectory(remoteTop)) {
        err << "The folder " << OutsideText::shown(remoteTop) << " could not be opened: "
            << ftp.GetLastErrorMessage().trimmed() << Qt::endl;
        return 2;
    }
    // Read back from the session, because this text goes into the record file's name and the plan,
    // not the text that was asked for.
    remoteTop = ftp.GetFTPDirectory();
    const QString site = ftp.SiteIdentity();
    const QString recordFile = modSync::RecordFile(Paths::dataFolder(), site, local, remoteTop);
    const modSync::Record record = modSync::ReadRecord(recordFile);

    QElapsedTimer said;
    said.start();
    cSyncPlanner::Report report;
    report.progress = [&](const QString& folder, int folders, int actions) {
        // At most one progress line a second: with calls at 400, 1000 and 1500 ms only the second
        // prints, and the next can come from 2000 ms on.
        if (said.elapsed() < 1000)
            return;
        said.restart();
        err << "Planning: " << folders << " folders listed, " << actions << " actions: "
            << OutsideText::shown(folder.isEmpty() ? QStringLiteral("/") : folder) << Qt::endl;
    };
    out << "Planning " << OutsideText::shown(local) << " and " << OutsideText::shown(remoteTop) << Qt::endl;
    // Both ways plans from the record; any direction writes it afterwards.
    modSync::Plan plan = cSyncPlanner::Make(
        ftp, local, remoteTop, options,
        options.direction == modSync::Direction::Both ? record : modSync::Record(), report);
    for (const modSync::Action& a : plan.actions)
        out << modSync::ActionLine(a) << '\n';
    for (const QString& note : std::as_const(plan.notes))
        out << note << '\n';
    out << modSync::SummaryText(plan) << Qt::endl;
    const int conflicts = plan.counts[size_t(modSync::Act::Conflict)];
    if (conflicts > 0)
        out << conflicts << " conflicts are left alone: choose for them in the Synchronize window." << Qt::endl;
    // Taken now, like conflicts above, because the plan is moved into the job below and must not
    // be read after that.
    const bool planned = plan.ok();
    // A dry run ends before the job exists: no row is queued and no record written.
    if (command.dryRun)
        return planned && conflicts == 0 ? 0 : 1;

    cSyncJob job(site, recordFile, record, std::move(plan), local, remoteTop);
    cQueue queue;
    QueueRow where;
    where.Host = address->host;
    where.Site = site;
    where.SiteId = siteId;
    const QList<QueueRow> rows = job.rows(where);
    // Ties each queue id to its row's index, before the run starts, since rowFinished reports to
    // the job by id.
    for (int i = 0; i < rows.size(); ++i)
        job.track(queue.add(rows.at(i)), i);
    int failed = 0;
    if (!rows.isEmpty()) {
        Host host(request.active.value_or(false));
        // The callbacks hold ftp and host by reference, so both must outlive the run; being
        // declared earlier, they are destroyed after it.
        cParallelRun run(queue, host, [&] { return SessionLogin(ftp, host.activeMode(), true); },
                         [] { return QDateTime::currentMSecsSinceEpoch(); },
                         [](qint64 ms, std::function<void()> then) { QTimer::singleShot(ms, then); });
        QEventLoop loop;
        // The job hears of each finished row, but only one removed from the queue is printed as
        // done.
        QObject::connect(&run, &cParallelRun::rowFinished, [&](const QueueRow& row, bool removed) {
            job.rowFinished(row.id, removed);
            if (removed)
                out << "Done: " << row.Command << ' ' << shownPath(row) << Qt::endl;
        });
        QObject::connect(&run, &cParallelRun::rowFailed, [&](const QueueRow& row, const QString& error) {
            out << "Failed: " << row.Command << ' ' << shownPath(row) << ": " << error.trimmed() << Qt::endl;
        });
        // Keeps the failure count for the exit code and ends loop.exec(), which delivers the run's
        // timers and signals until then.
        QObject::connect(&run, &cParallelRun::runFinished, [&](int n) {
            failed = n;
            loop.quit();
        });
        if (!run.run(AppSettings::simultaneousTransfers(), AppSettings::transferRetries())) {
            err << "The rows could not be started." << Qt::endl;
            return 1;
        }
        loop.exec();
    }
    // With no rows the record is still written, as the sides may already be alike. If rows ran and
    // none got done, the old record stays untouched. A failed write is reported but does not
    // change the exit code.
    if (job.anyDone() || rows.isEmpty()) {
        if (!job.writeRecord(ftp, &why))
            err << why << Qt::endl;
    }
    if (failed > 0)
        out << failed << " of " << rows.size() << " steps failed." << Qt::endl;
    else
        out << "Synchronized." << Qt::endl;
    ftp.CloseConnection();
    // For example, no failed rows but 2 conflicts still gives 1, so a script can tell that
    // something was left undone.
    return failed == 0 && planned && conflicts == 0 ? 0 : 1;
}

} // namespace velquin::modSyncCommand
