#pragma once

#include <QByteArray>
#include <QString>

namespace velquin {

// What the main window remembers between runs: its place and size, the sizes
// of its panes, and whether the message log is shown. Kept in the settings
// file's [Window] group; a missing or unreadable value gives the default.
namespace modWindowMemory {
bool logShown();
void setLogShown(bool shown);
// Opaque blobs from the widgets themselves (saveGeometry, saveState).
QByteArray blob(const QString& name);
void setBlob(const QString& name, const QByteArray& value);
} // namespace modWindowMemory

} // namespace velquin
