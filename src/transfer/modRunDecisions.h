#pragma once

#include "platform/AppSettings.h"
#include "session/cFTP.h"
#include "transfer/cQueue.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace velquin {

// The queue run's decisions as plain functions over a row and the facts of its
// two files. They ask nothing and move nothing: the worker gathers the facts
// (sizes, the preference, the user's answer) and acts on what these return.
namespace modRunDecisions {

// What becomes of a file that is there already at the other end. OverwriteIfNewer
// and Rename are settled into one of the first three before the sizes are weighed.
enum class ExistingFile { Overwrite, Resume, Skip, OverwriteIfNewer, Rename };

// The preference as a decision; none when the user is to be asked.
std::optional<ExistingFile> FromSetting(AppSettings::LocalFileExists setting);
cFTP::Verify VerifyFromSetting(AppSettings::VerifyTransfers setting);

// A download's choice before the sizes are weighed: no local file means
// nothing to overwrite; none when the user is to be asked.
std::optional<ExistingFile> DownloadChoice(bool localExists, AppSettings::LocalFileExists setting);
// An upload's choice: remoteSize < 0 means the server has no such file.
std::optional<ExistingFile> UploadChoice(qint64 remoteSize, AppSettings::LocalFileExists setting);
// Whether an upload asks the server for the remote file first.
bool UploadChecksRemote(AppSettings::LocalFileExists setting);

// What the run does and the state-log line it gives (empty: none).
struct Decision {
    ExistingFile action = ExistingFile::Overwrite;
    QString log;
    // Nothing moves and nothing changes at the target.
    bool untouched() const { return action == ExistingFile::Skip; }
};
// Overwrite if newer: Overwrite when the file that would be written is newer
// than the one there, else Skip with a line saying why. A date not known
// proves nothing newer: the file there stays.
Decision SettleNewer(const QString& name, const QDateTime& source, const QDateTime& target, bool upload);
// A free name beside name for Rename: "name (1).ext", "name (2).ext" and on,
// the number before the last extension (a leading dot starts no extension).
// taken answers whether a name is used; none when it cannot tell, which ends
// the search. Empty when no free name was found within limit tries.
QString FreeName(const QString& name, const std::function<std::optional<bool>(const QString&)>& taken,
                 int limit = 1000);
// The state-log line for a file written under a free name.
QString RenamedText(const QString& name, const QString& freeName, bool upload);
// The choice weighed against the sizes. remoteSize < 0: not known exactly. A
// local file as long as the remote one is complete; a longer one is no part of it.
Decision SettleDownload(const QString& name, ExistingFile chosen, qint64 localSize, qint64 remoteSize);
// remoteSize < 0: the server has no such file.
Decision SettleUpload(const QString& name, ExistingFile chosen, qint64 localSize, qint64 remoteSize);

// A kept row whose transfer was cut off before: whether its source is as that
// transfer found it. Sizes and times must both be known and equal; a source that
// cannot be told apart from a changed one is taken as changed.
bool SourceUnchanged(const QueueRow& row, qint64 sizeNow, qint64 timeNowMs);
// The choice for a cut row's target: it goes on at its byte onto an unchanged
// source, and moves whole (with a log line saying why) onto a changed one.
Decision CutRowChoice(const QueueRow& row, bool targetExists, bool sourceUnchanged);

// A site as a row names it, "protocol://user@host:port"; none when the text is no such name.
struct SiteAddress {
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    QString user;
    QString host;
    QString port;
};
std::optional<SiteAddress> ParseSiteIdentity(const QString& site);

// The failure text for a row queued from another server than the connected
// one; empty when it may run here.
QString SiteMismatch(const QueueRow& row, const QString& connectedSite);
// The local file a download writes: one plain name inside the folder (the
// fallback folder when the row names none); empty with the failure text when
// the name would lead elsewhere.
QString DownloadTarget(const QString& folder, const QString& name, const QString& fallbackFolder, QString* error);
// Empty when writing to path stays inside folder; the failure text when path
// is a link already sitting there that leads elsewhere (or nowhere).
QString OutsideFolderError(const QString& path, const QString& folder);
// The local folder a tree's folder row makes or enters: one plain name inside
// folder, not a link leading out of it, not a file; empty with the failure text.
QString TreeFolderTarget(const QString& folder, const QString& name, QString* error);
// The state-log line for a resume that moved the whole file; empty when it did not.
QString ResumeFallBackText(cFTP::ResumeFallBack reason, const QString& name, bool upload);

// The question when a download's local file is there already: both files'
// sizes and dates. remoteSize < 0 or an invalid date: not known.
QString ExistingFileQuestion(const QString& name, const QString& localPath, qint64 localSize,
                             const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                             const QLocale& locale = QLocale());
// The question when an upload's remote file is there already.
QString ExistingRemoteFileQuestion(const QString& name, const QString& remoteFolder, qint64 localSize,
                                   const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                                   const QLocale& locale = QLocale());

// ---- several transfers at once ----

// Whether a failed row may pass when tried again: a dropped connection or a
// 4xx reply may pass; a 5xx refusal or a local fault will not.
enum class Failure { MayPass, Refused, Local };
// Whether a row that failed so many times already is tried again.
bool MayRetry(Failure kind, int failuresSoFar, int retries);
// The pause before the next try, growing with every failure, at most a minute.
qint64 RetryPauseMs(int failuresSoFar);
// A login refused as the server's limit on connections: a 421, or, while other
// connections with the same login are connected, a 530 or a connection closed
// without a word. Decided by codes and the connections' state, never by the words.
bool RefusedForLimit(bool tooManyReply, int replyCode, FtpCode code, bool othersConnected);

// Two rows that must not move at the same time: one writes a file the other
// writes or reads. Folder rows make folders, which any number may share.
bool Collide(const QueueRow& a, const QueueRow& b);
// The first row in the queue's order that is not running, not set aside, and
// collides with no running row, nor waits (a planned row whose earlier steps
// are still queued); none when every row waits.
std::optional<quint64> NextRow(const QList<QueueRow>& rows, const QList<QueueRow>& running,
                               const QSet<quint64>& setAside,
                               const std::function<bool(const QueueRow&)>& waits = {});
// Why a planned row was not run: the earlier step it waited on failed or was held.
QString HeldText(const QueueRow& row, const QString& gateKey);

} // namespace modRunDecisions

using modRunDecisions::ExistingFileQuestion;
using modRunDecisions::ExistingRemoteFileQuestion;

// When the run rebuilds the lists. A download changes nothing on the server,
// so only uploads (and a rebuild asked for during a transfer) call for a new
// remote list, and a download into the folder the local panel shows for a new
// local one. Either happens at most once a second while rows remain, and at
// the end of the run: a listing of a big folder per file would cost more than
// the files.
class cRefreshPacing {
public:
    static constexpr qint64 kIntervalMs = 1000;

    void start(qint64 nowMs);
    void remoteChanged() { m_remoteDue = true; }
    void localChanged() { m_localDue = true; }
    // A rebuild asked for while the connection carried a transfer: due when the file ends.
    void requested() { m_requested = true; }
    // The remote list was rebuilt just now (the run changed folder).
    void listed(qint64 nowMs);

    struct Due {
        bool local = false;
        bool remote = false;
    };
    // What to rebuild now; force at the end of the run and after a failure.
    Due take(bool force, qint64 nowMs);

private:
    qint64 m_lastMs = 0;
    bool m_remoteDue = false;
    bool m_localDue = false;
    bool m_requested = false;
};

} // namespace velquin
