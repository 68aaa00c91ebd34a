#pragma once

#include "platform/ftp/FtpError.h"
#include "session/cFTP.h"
#include "transfer/cQueue.h"
#include "transfer/modRunDecisions.h"
#include "transfer/modTreeGuard.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>

namespace velquin {

// How a row's pass ended, as the drivers decide on it.
enum class RowOutcome {
    Done,
    MayPass,            // the server or the line may let it through later (a 4xx, a drop)
    Refused,            // the server said no for good (5xx), or what it sent cannot be used
    LocalFault,         // on this machine: a name that leads elsewhere, a file not there, a full disk
    Cancelled,          // removed from the queue, or the run was stopped
    TooManyConnections, // the server counts connections and refused this one
    Asks,               // the user must answer an existing-file question first (question holds it)
};

// A local file as a try left it: size and time, to tell whether anyone wrote it since.
struct TargetFacts {
    qint64 size = -1;
    qint64 timeMs = -1;
    bool operator==(const TargetFacts&) const = default;
    static std::optional<TargetFacts> of(const QString& path);
};

struct RowResult {
    RowOutcome outcome = RowOutcome::Done;
    QString error; // what the user reads, as the session or the run gave it
    // The session's last failure beside the text, and the server's reply code in it (0: none).
    FtpStatus status;
    int replyCode = 0;
    bool connectionLost = false;
    bool atLogin = false; // the connection could not be made or was refused
    bool changesLocal = false;  // a file landed in the folder the local panel shows
    bool changesRemote = false; // the server's folder changed
    // Asks: the question for the user.
    QString question;
    // A download that failed after writing: its target as left, for a retry to go on from.
    std::optional<TargetFacts> written;
    bool ok() const { return outcome == RowOutcome::Done; }
};

// What a driver hands with a row.
struct RowSettings {
    bool active = false;
    bool binary = true;
    cFTP::Verify verify = cFTP::Verify::Size;
    bool keepFileTimes = false;
    // Kept rows record their source's facts before the first byte moves.
    bool keepSources = false;
    // The user's answer to the existing-file question for this row, when given.
    std::optional<modRunDecisions::ExistingFile> existing;
    // An earlier try of this row in this run wrote its target so far: it goes
    // on from there only while the file is exactly as that try left it.
    std::optional<TargetFacts> resumeOnto;
};

// What the row runner needs of the driver that calls it: its policies, never its steps.
class cRowHost {
public:
    virtual ~cRowHost() = default;
    // Between two steps: the window's turn in the run on its thread; nothing on a worker's.
    virtual void turn() {}
    // The row's settings are applied: its pass begins now.
    virtual void started(const QueueRow&) {}
    // The row was removed or the run stopped: asked between steps and blocks, from the session's thread.
    virtual bool cancelled() = 0;
    virtual void log(const QString& line) = 0;
    // A kept row queued on another server: connect there if the driver can.
    virtual void reachSite(const QueueRow&) {}
    // The folder the session is in by its own last word; empty when not known.
    virtual QString sessionFolder() = 0;
    // The session entered the row's folder for it.
    virtual void enteredFolder(const QString& folder) = 0;
    // A folder row moved the session: it is in folder now (empty: not known).
    virtual void sessionMoved(const QString&) {}
    // The folder whose listing the session holds (cFTP::Directory); empty: none that counts.
    virtual QString listedFolder() { return QString(); }
    // A folder row lists the folder the session is in now (remote): false when it
    // cannot, the session's text saying why, or with unlisted set when no listing of it came.
    virtual bool listFolder(cFTP& ftp, const QString& remote, std::shared_ptr<cDirList>& listing,
                            bool& unlisted) = 0;
    virtual QString localFolderShown() { return QString(); }
    // The answer to an existing-file question; none: the user is asked later (Asks).
    virtual std::optional<modRunDecisions::ExistingFile> choose(const QString& question) = 0;
    // A kept row's source facts, to be kept before its first byte moves; false: the row was cancelled meanwhile.
    virtual bool recordSource(const QueueRow& row) = 0;
    // A folder row's entries as rows for the end of the queue, and their bytes.
    virtual void listed(QList<QueueRow>& rows, qint64 bytes) = 0;
};

// Runs one queue row over one session: the site and folder checks, the kept
// source facts, the local target and its outside-folder check, the
// existing-file choice, the exact size, the transfer and its log lines. Both
// the run over the window's session and each worker of a run with several
// transfers at once call it; they keep only their own policies.
class cRowRunner {
public:
    cRowRunner(cFTP& ftp, cRowHost& host) : m_ftp(ftp), m_host(host) {}
    RowResult run(QueueRow row, const RowSettings& settings);

    // A tree walk goes no deeper than this many folders below the server's root.
    static constexpr int kMaxTreeDepth = modTreeGuard::kMaxTreeDepth;

    // The outcome of a failure, from the session's status and the facts around
    // it, never from its text.
    static RowOutcome Classify(const FtpStatus& status, int replyCode, bool connectionLost, bool local);

private:
    bool download(const QueueRow& row, const RowSettings& settings, std::optional<bool> cut, RowResult& r);
    bool upload(const QueueRow& row, const RowSettings& settings, std::optional<bool> cut, RowResult& r);
    bool downloadFolder(const QueueRow& row, RowResult& r);
    bool uploadFolder(const QueueRow& row, RowResult& r);
    // A synchronization's folder made or entry deleted, on this machine or on the server.
    bool localStep(const QueueRow& row, RowResult& r);
    bool remoteStep(const QueueRow& row, RowResult& r);
    // The source's size and modification time now (UTC ms); -1 where not known.
    void sourceFacts(const QueueRow& row, qint64& size, qint64& timeMs);
    // The remote file's size and date for a question: the session's listing of
    // the row's folder where it holds one, else the server's word.
    void remoteFacts(const QueueRow& row, qint64& size, QDateTime& date);
    // The existing-file choice the settings leave open; none: ask later (Asks), or the row was cancelled meanwhile.
    std::optional<modRunDecisions::ExistingFile> choose(const RowSettings& settings, const QString& question,
                                                        RowResult& r);
    // Rename: a free name beside target, made at once so no other transfer takes
    // it; empty with the failure in r when there is none.
    QString freeLocalTarget(const QString& target, const QString& name, RowResult& r);
    // Rename for an upload: a free remote name; empty with the failure in r, or
    // empty with r untouched when the session failed (its text says why).
    QString freeRemoteName(const QueueRow& row, RowResult& r);
    bool fail(RowResult& r, RowOutcome outcome, const QString& text);
    void logVerifyNote();

    cFTP& m_ftp;
    cRowHost& m_host;
};

} // namespace velquin

Q_DECLARE_METATYPE(velquin::RowResult)
