#pragma once

#include "mainwindow/modSync.h"

#include <functional>

namespace velquin {

class cFTP;

// Plans a synchronization by listing both trees folder by folder, under the
// tree walk's guard: a folder that one side could not list completely stops
// the plan for it and everything below it, and nothing there is deleted.
// The session is left in some folder of the remote tree.
class cSyncPlanner {
public:
    struct Report {
        // After each folder: how many folders were listed, how many actions so far.
        std::function<void(const QString& folder, int folders, int actions)> progress;
        std::function<bool()> stopped; // asked between folders and between entries
    };

    static modSync::Plan Make(cFTP& ftp, const QString& localTop, const QString& remoteTop,
                              const modSync::Options& options, const modSync::Record& record, const Report& report);
};

} // namespace velquin
