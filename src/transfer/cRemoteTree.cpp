/*
 * Walks a remote tree depth first into one flat list in which each folder follows its contents.
 * Remove() relies on that order: taken from the front, a folder comes up only after the entries
 * found in it are gone. Walk() sets up how the session lists and walkFolder() does the recursion,
 * giving up the whole walk at the first folder that fails.
 */
#include "transfer/cRemoteTree.h"

#include "platform/Yield.h"
#include "session/cFTP.h"

namespace velquin {

namespace {

// Far deeper than any real tree; a server that lists a folder inside itself
// (a link shown as a plain folder) ends here instead of walking forever.
constexpr int kMaxDepth = 256;

// For /a holding a file x and a folder b with a file y, the list becomes /a/x, /a/b/y, /a/b, /a.
// After a failure the entries gathered so far stay in out. The error pointer must not be null
// here; Walk() passes a string of its own.
bool walkFolder(cFTP& ftp, const QString& folder, int depth, std::vector<cRemoteTree::Entry>& out, QString* error)
{
    if (depth > kMaxDepth) {
        *error = QStringLiteral("\"%1\" lies deeper than %2 folders.").arg(folder).arg(kMaxDepth);
        return false;
    }
    if (!ftp.SetFTPDirectory(folder)) {
        *error = ftp.GetLastErrorMessage();
        return false;
    }
    const std::shared_ptr<cDirList> listing = ftp.GetDirectoryListing(QStringLiteral("*.*"));
    if (ftp.LastListingFailed()) {
        *error = ftp.GetLastErrorMessage();
        return false;
    }
    // Subfolders wait until the whole listing is read, because walking one moves the session to
    // another directory.
    std::vector<QString> folders;
    if (listing) {
        for (const cDirList::ItemPtr& item : *listing) {
            Yield::slice();
            const QString path = cRemoteTree::Join(folder, item->Filename);
            // A link to a folder is filed as a file, so Remove() deletes the link itself and what
            // it points to is not listed.
            if (item->Directory && !item->ReparsePoint)
                folders.push_back(path);
            else
                out.push_back({path, false});
        }
    }
    for (const QString& path : folders) {
        if (!walkFolder(ftp, path, depth + 1, out, error))
            return false;
    }
    out.push_back({folder, true});
    return true;
}

} // namespace

QString cRemoteTree::Join(const QString& folder, const QString& name)
{
    // The root already ends in a slash: "/" and "a" give "/a", while "/pub" and "a" give "/pub/a".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool cRemoteTree::Walk(cFTP& ftp, const QString& folder, std::vector<Entry>& out, QString* error)
{
    // Links show as links, and every name is listed, so a folder empties fully.
    ftp.setListLinksAsLinks(true);
    ftp.setShowHiddenFiles(true);
    QString why;
    const bool ok = walkFolder(ftp, folder, 0, out, &why);
    ftp.setListLinksAsLinks(false);
    if (!ok && error)
        *error = why;
    return ok;
}

// Passing the list's size from before a walk as from counts that walk's entries alone.
cRemoteTree::Counts cRemoteTree::Count(const std::vector<Entry>& entries, size_t from)
{
    Counts counts;
    for (size_t i = from; i < entries.size(); ++i)
        ++(entries[i].folder ? counts.folders : counts.files);
    return counts;
}

size_t cRemoteTree::Remove(cFTP& ftp, const std::vector<Entry>& entries, QString* error)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        Yield::slice();
        const Entry& entry = entries[i];
        const bool ok = entry.folder ? ftp.RemoveFTPDirectory(entry.path) : ftp.DeleteFTPFile(entry.path);
        if (!ok) {
            if (error)
                *error = ftp.GetLastErrorMessage();
            // The index of the refused entry is also the number removed: a refusal at index 3
            // means entries 0 to 2 are gone.
            return i;
        }
    }
    return entries.size();
}

} // namespace velquin
