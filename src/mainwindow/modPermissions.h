#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class QDateTime;

namespace velquin {

// The remote list's Modified and Permissions cells, and the octal value the
// permissions window keeps in step with its boxes.
namespace modPermissions {
// "rwxr-xr-x", with s/S and t/T for the set-id and sticky bits; empty for 0 (not listed).
QString PermissionText(quint32 mode);
// "755", or four digits when a set-id or sticky bit is set.
QString OctalText(quint32 mode);
// Three or four octal digits; nothing for anything else.
std::optional<quint32> ParseOctal(const QString& text);
// A listing's day count (since 1899-12-30, local time) as a local date and time; invalid for 0.
QDateTime LocalFromDays(double days);
} // namespace modPermissions

} // namespace velquin
