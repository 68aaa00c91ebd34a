#pragma once

#include <QString>
#include <vector>

namespace velquin {

class cFTP;

// A remote tree walked folder by folder over a session. A link is an entry of
// its own, never entered: a walk never leaves the tree it was given.
class cRemoteTree {
public:
    struct Entry {
        QString path; // absolute
        bool folder = false;
    };

    // Everything below folder (an absolute path) and folder itself, each
    // folder after its contents. False with the server's text when a folder
    // cannot be entered or listed; the session is left in some folder of the tree.
    static bool Walk(cFTP& ftp, const QString& folder, std::vector<Entry>& out, QString* error);

    struct Counts {
        int files = 0;
        int folders = 0;
    };
    static Counts Count(const std::vector<Entry>& entries, size_t from = 0);

    // Removes the entries in their order and stops at the first refusal: the
    // number removed, with the server's text when not all were.
    static size_t Remove(cFTP& ftp, const std::vector<Entry>& entries, QString* error);

    // folder/name for a remote folder as the server names it.
    static QString Join(const QString& folder, const QString& name);
};

} // namespace velquin
