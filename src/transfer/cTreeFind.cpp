/*
 * Searches a folder tree breadth first and reports the entries that meet a set of criteria. Walk
 * keeps a queue of folders: for each it has the source enter it, lets the tree guard judge the
 * name that comes back, lists it, tests the entries and queues the subfolders that are not links.
 * Two Source classes let the same walk serve a remote session and the local disk. The remote list
 * reads whichever folder the session is in, so a successful enter has to come right before it.
 */
#include "transfer/cTreeFind.h"

#include "platform/Paths.h"
#include "session/cFTP.h"
#include "transfer/cRemoteTree.h"
#include "transfer/modTreeGuard.h"

#include <QDir>
#include <QFileInfo>
#include <deque>

namespace velquin {

QRegularExpression cTreeFind::NameTest(const Criteria& criteria, QString* why)
{
    const QString pattern = criteria.pattern.isEmpty() ? QStringLiteral("*") : criteria.pattern;
    const QRegularExpression::PatternOptions options =
        criteria.caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption;
    // A wildcard pattern covers the whole name; a regular expression may match any part of it.
    QRegularExpression test = criteria.regularExpression
        ? QRegularExpression(pattern, options)
        : QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                 pattern, QRegularExpression::UnanchoredWildcardConversion),
                             options);
    // Anchoring makes *.txt match a.txt but not a.txt.bak.
    if (!criteria.regularExpression)
        test.setPattern(QRegularExpression::anchoredPattern(test.pattern()));
    if (!test.isValid() && why)
        *why = QStringLiteral("The pattern \"%1\" is no valid regular expression: %2.").arg(pattern, test.errorString());
    return test;
}

bool cTreeFind::Matches(const Criteria& c, const QRegularExpression& nameTest, const Entry& e)
{
    if ((c.type == Type::Files && e.folder) || (c.type == Type::Folders && !e.folder))
        return false;
    // A folder has no size of its own to compare.
    if (!e.folder && ((c.minSize >= 0 && e.size < c.minSize) || (c.maxSize >= 0 && e.size > c.maxSize)))
        return false;
    // With either date bound set, an entry of unknown date is turned down; the bounds themselves
    // are inclusive.
    if ((c.from.isValid() || c.to.isValid()) && !e.modified.isValid())
        return false;
    if ((c.from.isValid() && e.modified < c.from) || (c.to.isValid() && e.modified > c.to))
        return false;
    return nameTest.match(e.name).hasMatch();
}

// The guard is given the name the source reports after entering, not the one asked for, since a
// path may lead somewhere else than it says. An empty name is passed on with the reason the source
// wrote, so why must not be null.
QString cTreeFind::Enter(Source& source, const QString& folder, const QString& parent, QString* why)
{
    const QString entered = source.enter(folder, why);
    if (entered.isEmpty())
        return entered;
    switch (modTreeGuard::Judge(parent, entered)) {
    case modTreeGuard::Entered::LeadsBack:
        *why = QStringLiteral("it leads back to %1, which the search has entered already").arg(entered);
        return QString();
    case modTreeGuard::Entered::TooDeep:
        *why = QStringLiteral("it lies deeper than %1 folders").arg(modTreeGuard::kMaxTreeDepth);
        return QString();
    case modTreeGuard::Entered::Fine:
        break;
    }
    return entered;
}

// found and unreadable are called without a check and must be set; progress and stopped may be
// empty. A folder that fails is reported and not counted, and *completed still becomes true once
// the queue runs out.
int cTreeFind::Walk(Source& source, const QString& top, const Criteria& criteria, const Report& report,
                    bool* completed)
{
    // The reason for a bad pattern is dropped here: the tree is still walked, but nothing matches.
    // A caller who wants the reason calls NameTest itself.
    const QRegularExpression test = NameTest(criteria, nullptr);
    struct Pending {
        QString folder, parent; // parent: as the walk entered it; empty for the top
    };
    std::deque<Pending> pending{{top, QString()}};
    int folders = 0, matches = 0;
    if (completed)
        *completed = false;
    while (!pending.empty()) {
        if (report.stopped && report.stopped())
            return folders;
        const Pending next = pending.front();
        pending.pop_front();
        QString why;
        const QString entered = Enter(source, next.folder, next.parent, &why);
        if (entered.isEmpty()) {
            report.unreadable(next.folder, why);
            continue;
        }
        // Fresh for each folder, since both sources append to the vector they are given.
        std::vector<Entry> entries;
        if (!source.list(entered, entries, &why)) {
            report.unreadable(entered, why);
            continue;
        }
        ++folders;
        for (const Entry& e : entries) {
            if (test.isValid() && Matches(criteria, test, e)) {
                ++matches;
                report.found({entered, e});
            }
            // Folders are queued whether or not they match, or a search for *.txt would miss the
            // files below a folder named docs.
            if (e.folder && !e.link)
                pending.push_back({source.join(entered, e.name), entered});
        }
        if (report.progress)
            report.progress(entered, folders, matches);
    }
    if (completed)
        *completed = true;
    return folders;
}

QString cRemoteFindSource::enter(const QString& folder, QString* why)
{
    if (!m_ftp.SetFTPDirectory(folder)) {
        *why = m_ftp.GetLastErrorMessage().trimmed();
        return QString();
    }
    const QString entered = m_ftp.GetFTPDirectory();
    if (entered.isEmpty())
        *why = QStringLiteral("the server did not name the folder");
    return entered;
}

std::shared_ptr<cDirList> cRemoteFindSource::listing(QString* why, int* refused)
{
    // Links show as links, so none is taken for a folder to enter.
    m_ftp.setListLinksAsLinks(true);
    std::shared_ptr<cDirList> listing = m_ftp.GetDirectoryListing(QString());
    m_ftp.setListLinksAsLinks(false);
    if (refused)
        *refused = m_ftp.LastListingRefusedCount();
    if (m_ftp.LastListingFailed()) {
        *why = m_ftp.GetLastErrorMessage().trimmed();
        return nullptr;
    }
    // An empty folder may list as no list at all.
    return listing ? listing : std::make_shared<cDirList>();
}

bool cRemoteFindSource::list(const QString&, std::vector<cTreeFind::Entry>& out, QString* why)
{
    const std::shared_ptr<cDirList> listing = this->listing(why);
    if (!listing)
        return false;
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    for (const cDirList::ItemPtr& item : *listing) {
        if (item->Filename == QLatin1String(".") || item->Filename == QLatin1String(".."))
            continue;
        cTreeFind::Entry e;
        e.name = item->Filename;
        e.folder = item->Directory;
        e.link = item->ReparsePoint;
        e.size = item->FileSize;
        // The time counts days from the epoch, so 2.5 becomes noon on 1 January 1900; adding 0.5
        // rounds to the nearest millisecond. Zero leaves the date invalid, which Matches treats as
        // unknown.
        if (item->LastWriteTime != 0)
            e.modified = epoch.addMSecs(qint64(item->LastWriteTime * 86400000.0 + 0.5));
        out.push_back(e);
    }
    return true;
}

QString cRemoteFindSource::join(const QString& folder, const QString& name) const
{
    return cRemoteTree::Join(folder, name);
}

QString cLocalFindSource::enter(const QString& folder, QString* why)
{
    const QFileInfo info(folder);
    if (!info.isDir()) {
        *why = QStringLiteral("no such folder");
        return QString();
    }
    // Resolves links and dots, so a top folder that is itself a link is walked under its target's
    // path.
    return info.canonicalFilePath();
}

bool cLocalFindSource::list(const QString& folder, std::vector<cTreeFind::Entry>& out, QString* why)
{
    const QDir dir(folder);
    if (!dir.isReadable()) {
        *why = QStringLiteral("permission denied");
        return false;
    }
    // System is needed to list links whose target is gone.
    const QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // isDir follows links, so a link to a folder has both flags set: it can match as a folder, yet
    // Walk does not enter it.
    for (const QFileInfo& fi : infos)
        out.push_back({fi.fileName(), fi.isDir(), fi.isSymLink(), fi.isDir() ? 0 : fi.size(), fi.lastModified()});
    return true;
}

QString cLocalFindSource::join(const QString& folder, const QString& name) const { return Paths::join(folder, name); }

} // namespace velquin
