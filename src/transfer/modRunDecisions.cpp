/*
 * Decides what a queue run does with each row: which row may start, whether an existing target is
 * overwritten, resumed or skipped, where a download may be written, and when a failure is tried
 * again. A choice starts from the preference or a cut row's state, has newer and rename settled by
 * SettleNewer and FreeName, and is then weighed against the sizes by SettleDownload or
 * SettleUpload. The functions keep no state between calls, though the local path checks do look at
 * the disk. cRefreshPacing is the exception: it remembers which lists are out of date and spaces
 * out their rebuilding.
 */
#include "transfer/modRunDecisions.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velquin {
namespace modRunDecisions {

std::optional<ExistingFile> FromSetting(AppSettings::LocalFileExists setting)
{
    switch (setting) {
    case AppSettings::LocalFileExists::Overwrite:
        return ExistingFile::Overwrite;
    case AppSettings::LocalFileExists::Resume:
        return ExistingFile::Resume;
    case AppSettings::LocalFileExists::Skip:
        return ExistingFile::Skip;
    case AppSettings::LocalFileExists::OverwriteIfNewer:
        return ExistingFile::OverwriteIfNewer;
    case AppSettings::LocalFileExists::Rename:
        return ExistingFile::Rename;
    // Ask has no decision of its own; the empty result tells the caller to put the question.
    case AppSettings::LocalFileExists::Ask:
        break;
    }
    return std::nullopt;
}

cFTP::Verify VerifyFromSetting(AppSettings::VerifyTransfers setting)
{
    switch (setting) {
    case AppSettings::VerifyTransfers::Off:
        return cFTP::Verify::Off;
    case AppSettings::VerifyTransfers::Checksum:
        return cFTP::Verify::Checksum;
    case AppSettings::VerifyTransfers::Size:
        break;
    }
    return cFTP::Verify::Size;
}

std::optional<ExistingFile> DownloadChoice(bool localExists, AppSettings::LocalFileExists setting)
{
    // Comes before the preference, so even Ask raises no question when there is nothing to
    // overwrite.
    if (!localExists)
        return ExistingFile::Overwrite;
    return FromSetting(setting);
}

std::optional<ExistingFile> UploadChoice(qint64 remoteSize, AppSettings::LocalFileExists setting)
{
    // Size 0 is an existing empty file and goes by the preference; only a negative size means
    // there is none.
    if (remoteSize < 0)
        return ExistingFile::Overwrite;
    return FromSetting(setting);
}

bool UploadChecksRemote(AppSettings::LocalFileExists setting)
{
    // Overwrite acts the same whether or not the file is there, so the query can be spared; every
    // other setting, Ask included, depends on the answer.
    return setting != AppSettings::LocalFileExists::Overwrite;
}

// For a resume against a remote size of 300, a local 100 goes on, 300 is skipped as complete and
// 400 is downloaded whole. With the remote size unknown the resume is kept.
Decision SettleDownload(const QString& name, ExistingFile chosen, qint64 localSize, qint64 remoteSize)
{
    switch (chosen) {
    case ExistingFile::Overwrite:
    case ExistingFile::OverwriteIfNewer: // settled before: what is left of them overwrites
    case ExistingFile::Rename:
        return {ExistingFile::Overwrite, QString()};
    case ExistingFile::Skip:
        return {ExistingFile::Skip, QStringLiteral("Skipped %1: the local file exists.").arg(name)};
    case ExistingFile::Resume:
        break;
    }
    // An empty remote file says nothing about an empty local one being complete: move it.
    if (remoteSize > 0 && localSize == remoteSize)
        return {ExistingFile::Skip, QStringLiteral("%1 is complete already: nothing to resume.").arg(name)};
    // The test for 0 or more keeps an unknown size of -1 from making every local file look too
    // long, which would throw away a partial download.
    if (remoteSize >= 0 && localSize > remoteSize)
        return {ExistingFile::Overwrite,
                QStringLiteral("%1: the local file is longer than the remote one; it is downloaded whole.").arg(name)};
    return {ExistingFile::Resume, QString()};
}

Decision SettleUpload(const QString& name, ExistingFile chosen, qint64 localSize, qint64 remoteSize)
{
    switch (chosen) {
    case ExistingFile::Overwrite:
    case ExistingFile::OverwriteIfNewer:
    case ExistingFile::Rename:
        return {ExistingFile::Overwrite, QString()};
    case ExistingFile::Skip:
        return {ExistingFile::Skip, QStringLiteral("Skipped %1: the remote file exists.").arg(name)};
    case ExistingFile::Resume:
        break;
    }
    // Two empty files count as complete here, unlike in SettleDownload. A missing remote file,
    // given as a negative size, equals no real local size and so stays a resume.
    if (remoteSize == localSize)
        return {ExistingFile::Skip, QStringLiteral("%1 is complete already: nothing to resume.").arg(name)};
    // A longer remote file is the session's to find: it falls back to a whole upload and says why.
    return {ExistingFile::Resume, QString()};
}

Decision SettleNewer(const QString& name, const QDateTime& source, const QDateTime& target, bool upload)
{
    const QString there = upload ? QStringLiteral("remote") : QStringLiteral("local");
    const QString coming = upload ? QStringLiteral("local") : QStringLiteral("remote");
    if (!source.isValid() || !target.isValid())
        return {ExistingFile::Skip, QStringLiteral("Skipped %1: the %2 file exists, and which one is newer is not known.")
                                        .arg(name, there)};
    // Strictly newer: files with equal dates are skipped.
    if (source > target)
        return {ExistingFile::Overwrite, QString()};
    return {ExistingFile::Skip,
            QStringLiteral("Skipped %1: the %2 file is not newer than the %3 one.").arg(name, coming, there)};
}

// The plain name itself is not tried; the search starts at 1. A limit below 1 gives an empty
// result without asking taken at all.
QString FreeName(const QString& name, const std::function<std::optional<bool>(const QString&)>& taken, int limit)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must be neither first nor last: a.tar.gz becomes "a.tar (1).gz", while .profile
    // becomes ".profile (1)" and "notes." becomes "notes. (1)".
    const bool extension = dot > 0 && dot < name.size() - 1;
    const QString base = extension ? name.left(dot) : name;
    const QString suffix = extension ? name.mid(dot) : QString();
    for (int n = 1; n <= limit; ++n) {
        // Joined, not formatted: a name may hold "%1" itself.
        const QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + suffix;
        const std::optional<bool> used = taken(candidate);
        // Not knowing is not the same as free: going on could end in writing over a file that
        // could not be seen.
        if (!used)
            return QString();
        if (!*used)
            return candidate;
    }
    return QString();
}

QString RenamedText(const QString& name, const QString& freeName, bool upload)
{
    // One arg call fills all three places in a single pass, so a "%2" inside a file name is not
    // replaced in its turn.
    return QStringLiteral("%1 is %2 as %3: a file of that name is there already.")
        .arg(name, upload ? QStringLiteral("uploaded") : QStringLiteral("saved"), freeName);
}

bool SourceUnchanged(const QueueRow& row, qint64 sizeNow, qint64 timeNowMs)
{
    // The tests for 0 or more matter because two unknown values of -1 would otherwise compare as
    // equal and allow a resume onto a changed source.
    return row.Started && row.SourceSize >= 0 && row.SourceTimeMs >= 0 && row.SourceSize == sizeNow &&
           row.SourceTimeMs == timeNowMs;
}

Decision CutRowChoice(const QueueRow& row, bool targetExists, bool sourceUnchanged)
{
    // With the partial target gone there is nothing to go on from, whatever the source's state;
    // the row moves whole without a log line.
    if (!targetExists)
        return {ExistingFile::Overwrite, QString()};
    if (sourceUnchanged)
        return {ExistingFile::Resume, QString()};
    return {ExistingFile::Overwrite,
            QStringLiteral("%1 changed since its transfer was cut off; it is transferred whole.").arg(row.FileName)};
}

// The last @ and the last colon are the separators, so a user name may hold either sign and a host
// may hold colons: after the scheme, me@corp@host:21 gives user me@corp, host "host" and port 21.
std::optional<SiteAddress> ParseSiteIdentity(const QString& site)
{
    const qsizetype scheme = site.indexOf(QLatin1String("://"));
    const qsizetype at = site.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = site.lastIndexOf(QLatin1Char(':'));
    // Demands a protocol before "://", an @ behind it and at least one character of host before
    // the colon. The user may be empty.
    if (scheme <= 0 || at < scheme + 3 || colon <= at + 1)
        return std::nullopt;
    SiteAddress address;
    const QString protocol = site.left(scheme);
    // Ftp is the default in SiteAddress, so its branch only has to turn away other protocols.
    if (protocol == protocolScheme(RemoteProtocol::Sftp))
        address.protocol = RemoteProtocol::Sftp;
    else if (protocol != protocolScheme(RemoteProtocol::Ftp))
        return std::nullopt;
    address.user = site.mid(scheme + 3, at - scheme - 3);
    address.host = site.mid(at + 1, colon - at - 1);
    address.port = site.mid(colon + 1);
    bool numeric = false;
    const uint port = address.port.toUInt(&numeric);
    if (!numeric || port == 0 || port > 65535 || address.host.isEmpty())
        return std::nullopt;
    return address;
}

// The sites are compared as exact text. A row that names no site may run on any connection.
QString SiteMismatch(const QueueRow& row, const QString& connectedSite)
{
    if (row.Site.isEmpty() || row.Site == connectedSite)
        return QString();
    return QStringLiteral("\"%1\" was queued from %2, but the connection is to %3. Connect to that site to transfer "
                          "it.\r\n")
        .arg(row.FileName, row.Site, connectedSite.isEmpty() ? QStringLiteral("no site") : connectedSite);
}

// Checks the name as text only and does not look at the disk; links are OutsideFolderError's part.
// error may be null, as filesOf passes it.
QString DownloadTarget(const QString& folder, const QString& name, const QString& fallbackFolder, QString* error)
{
    const QString base = folder.isEmpty() ? fallbackFolder : folder;
    // A name is one path component: nothing a server lists may lead out of the folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        if (error)
            *error = QStringLiteral("The file name \"%1\" cannot be saved in \"%2\".\r\n").arg(name, base);
        return QString();
    }
    return Paths::join(base, name);
}

QString OutsideFolderError(const QString& path, const QString& folder)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return QString();
    // A link already sitting in the target is written through only while it
    // stays in the folder; a dangling one would create its target wherever it points.
    const QString inside = QFileInfo(folder).canonicalFilePath();
    const QString leadsTo = info.canonicalFilePath();
    // The added slash keeps /srv/get2 from passing as inside /srv/get; the root already ends in
    // one. A link to the folder itself is refused too, since its path has no slash after the
    // folder's name.
    if (!inside.isEmpty() && !leadsTo.isEmpty() &&
        leadsTo.startsWith(inside == QLatin1String("/") ? inside : inside + QLatin1Char('/')))
        return QString();
    return QStringLiteral("\"%1\" is a link that leads out of \"%2\": nothing was written through it.\r\n")
        .arg(path, folder);
}

QString TreeFolderTarget(const QString& folder, const QString& name, QString* error)
{
    QString why;
    // The folder serves as its own fallback, so an empty one is not swapped for some default. The
    // text in why speaks of a file and is replaced below.
    const QString target = DownloadTarget(folder, name, folder, &why);
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("The folder name \"%1\" cannot be made in \"%2\".\r\n").arg(name, folder);
        return QString();
    }
    why = OutsideFolderError(target, folder);
    // isDir follows links, so a link to a folder inside the parent is accepted. A target that does
    // not exist yet is fine: the caller can make it.
    if (why.isEmpty() && QFileInfo(target).exists() && !QFileInfo(target).isDir())
        why = QStringLiteral("\"%1\" is there already and is no folder.\r\n").arg(target);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return QString();
    }
    return target;
}

QString ResumeFallBackText(cFTP::ResumeFallBack reason, const QString& name, bool upload)
{
    const QString whole =
        upload ? QStringLiteral("the whole file was uploaded") : QStringLiteral("the whole file was downloaded");
    switch (reason) {
    case cFTP::ResumeFallBack::None:
        return QString();
    case cFTP::ResumeFallBack::ServerCannot:
        return QStringLiteral("%1: the server cannot resume; %2.").arg(name, whole);
    case cFTP::ResumeFallBack::NotBinary:
        return QStringLiteral("%1: only binary transfers resume; %2.").arg(name, whole);
    case cFTP::ResumeFallBack::TargetLonger:
        return upload ? QStringLiteral("%1: the remote file is longer than the local one; %2.").arg(name, whole)
                      : QStringLiteral("%1: the local file is longer than the remote one; %2.").arg(name, whole);
    case cFTP::ResumeFallBack::SizeUnknown:
        return QStringLiteral("%1: the server does not tell the file's exact size; %2.").arg(name, whole);
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new reason is left out.
    return QString();
}

namespace {
QString sizeText(qint64 bytes, const QLocale& locale)
{
    // Zero is a known size and shows as such; only negative values are unknown.
    return bytes < 0 ? QStringLiteral("unknown") : locale.toString(bytes) + QStringLiteral(" bytes");
}
QString dateText(const QDateTime& at, const QLocale& locale)
{
    return at.isValid() ? locale.toString(at, QLocale::ShortFormat) : QStringLiteral("unknown");
}
} // namespace

QString ExistingFileQuestion(const QString& name, const QString& localPath, qint64 localSize,
                             const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                             const QLocale& locale)
{
    return QStringLiteral("The file \"%1\" exists already in %2.\n\n"
                          "Local file: %3, %4\n"
                          "Remote file: %5, %6\n\n"
                          "Overwrite it, resume the download from its end, or skip this file?")
        .arg(name, QFileInfo(localPath).absolutePath(), sizeText(localSize, locale), dateText(localDate, locale),
             sizeText(remoteSize, locale), dateText(remoteDate, locale));
}

QString ExistingRemoteFileQuestion(const QString& name, const QString& remoteFolder, qint64 localSize,
                                   const QDateTime& localDate, qint64 remoteSize, const QDateTime& remoteDate,
                                   const QLocale& locale)
{
    return QStringLiteral("The file \"%1\" exists already on the server in %2.\n\n"
                          "Local file: %3, %4\n"
                          "Remote file: %5, %6\n\n"
                          "Overwrite it, resume the upload from its end, or skip this file?")
        .arg(name, remoteFolder, sizeText(localSize, locale), dateText(localDate, locale),
             sizeText(remoteSize, locale), dateText(remoteDate, locale));
}

// failuresSoFar includes the failure just met. With retries at 2, failures 1 and 2 are tried again
// and the third is final, which makes three tries in all.
bool MayRetry(Failure kind, int failuresSoFar, int retries)
{
    return kind == Failure::MayPass && failuresSoFar <= retries;
}

qint64 RetryPauseMs(int failuresSoFar)
{
    constexpr qint64 kFirstMs = 2000, kLongestMs = 60000;
    // Failures 1 to 5 pause for 2, 4, 8, 16 and 32 seconds; the sixth would give 64 and is held at
    // 60. The clamp keeps the shift from being negative or running past the type's width, however
    // many failures are counted.
    const int doublings = std::clamp(failuresSoFar - 1, 0, 16);
    return std::min(kLongestMs, kFirstMs << doublings);
}

bool RefusedForLimit(bool tooManyReply, int replyCode, FtpCode code, bool othersConnected)
{
    // With no other connection open, the refusal cannot come from our own number of connections,
    // so even a 421 is not counted as the limit.
    if (!othersConnected)
        return false;
    // 530 is also the plain answer to a wrong password, which is why it counts only after the test
    // above. Reply code 0 with a closed connection means the server hung up without an answer.
    return tooManyReply || replyCode == 421 || replyCode == 530 ||
           (replyCode == 0 && code == FtpCode::ConnectionClosed);
}

namespace {
// Keys for the file a row writes and the one it reads; both stay empty for a row that moves no
// file.
struct Files {
    QString writes, reads;
};
// The local and remote prefixes keep equal paths on the two sides apart, and the site keeps
// servers apart. The folder gets its closing slash if it lacks one, so /pub and /pub/ give the
// same key.
Files filesOf(const QueueRow& row)
{
    const QString remote = row.Site + QLatin1Char('|') +
                           (row.RemotePath.endsWith(QLatin1Char('/')) ? row.RemotePath : row.RemotePath + QLatin1Char('/')) +
                           row.FileName;
    if (row.kind() == RowKind::Download) {
        // A download's LocalPath is a folder, resolved as for the real target, while an upload's
        // LocalPath is the whole file path.
        const QString local = DownloadTarget(row.LocalPath, row.FileName, Paths::downloadsFolder(), nullptr);
        return {QStringLiteral("local:") + QDir::cleanPath(local), QStringLiteral("remote:") + remote};
    }
    if (row.kind() == RowKind::Upload)
        return {QStringLiteral("remote:") + remote, QStringLiteral("local:") + QDir::cleanPath(row.LocalPath)};
    return {};
}
} // namespace

// Two rows that only read the same file may run together, such as downloads of one remote file
// into two folders. Empty keys are ruled out, or folder rows would all collide with each other.
bool Collide(const QueueRow& a, const QueueRow& b)
{
    const Files x = filesOf(a), y = filesOf(b);
    auto same = [](const QString& p, const QString& q) { return !p.isEmpty() && p == q; };
    return same(x.writes, y.writes) || same(x.writes, y.reads) || same(x.reads, y.writes);
}

// A blocked row does not hold up those behind it: if row 1 is running and row 2 writes the same
// file, row 3 is returned.
std::optional<quint64> NextRow(const QList<QueueRow>& rows, const QList<QueueRow>& running,
                               const QSet<quint64>& setAside, const std::function<bool(const QueueRow&)>& waits)
{
    for (const QueueRow& row : rows) {
        if (setAside.contains(row.id) || (waits && row.Planned && waits(row)))
            continue;
        bool free = true;
        for (const QueueRow& other : running) {
            if (other.id == row.id || Collide(row, other)) {
                free = false;
                break;
            }
        }
        if (free)
            return row.id;
    }
    return std::nullopt;
}

QString HeldText(const QueueRow& row, const QString& gateKey)
{
    return QStringLiteral("\"%1\" was not run: it waits for %2, which did not all succeed.\r\n")
        .arg(row.FileName, GateText(gateKey));
}

} // namespace modRunDecisions

// Starts the interval, so an unforced rebuild comes a full interval later at the earliest. A
// pending request is kept.
void cRefreshPacing::start(qint64 nowMs)
{
    m_lastMs = nowMs;
    m_remoteDue = m_localDue = false;
}

// Clears what the new remote list has answered. A due local list stays due, but it now waits a
// fresh interval, as both lists share one clock.
void cRefreshPacing::listed(qint64 nowMs)
{
    m_remoteDue = false;
    m_requested = false;
    m_lastMs = nowMs;
}

cRefreshPacing::Due cRefreshPacing::take(bool force, qint64 nowMs)
{
    // A rebuild the user asked for during a transfer is done as soon as the file ends.
    const bool asked = m_requested;
    if (asked) {
        m_requested = false;
        m_remoteDue = true;
    }
    if (!m_remoteDue && !m_localDue)
        return {};
    // The due flags stay set on this way out, so a change is put off and not lost. After start(0)
    // and remoteChanged, take(false, 400) gives nothing and take(false, 1000) gives the remote
    // list.
    if (!force && !asked && nowMs - m_lastMs < kIntervalMs)
        return {};
    m_lastMs = nowMs;
    Due due{m_localDue, m_remoteDue};
    // Both flags are handed over at once, so a request for the remote list also brings along a
    // local one that was still waiting.
    m_localDue = m_remoteDue = false;
    return due;
}

} // namespace velquin
