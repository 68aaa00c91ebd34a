#pragma once

#include <QIcon>
#include <QString>

namespace velquin::IconSet {

// The program's icons by key: the list images "dir", "file", "dll", "web";
// the toolbar keys ("Connect", "Disconnect", "Stop", "Refresh", "Site",
// "Transfer", "Download", "Upload", "CreateDirectory", "Delete", "Rename",
// "View Large Icons", "View Small Icons", "View List", "View Details", "Zip",
// "Unzip", "Open", "Dlocal", "Auto", "Exit"), "Up" (one folder up),
// "Locked" and "Unlocked" (an encrypted or a plain connection) and "app",
// the program's own icon. Icons come from the desktop icon theme where it has
// them, else they are drawn here. A null icon for an unknown key.
// Needs a QGuiApplication.
QIcon get(const QString& key);

} // namespace velquin::IconSet
