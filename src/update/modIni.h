#pragma once

#include <QByteArray>
#include <QString>

namespace velquin {

// Reads one value of an INI-style file, the way the update description is
// written by hand: section and key match without regard to case, the value
// is the text after the first "=" of the key's line with the blanks around
// it removed, a value in matching quotation marks loses them, and at most
// 1023 characters of it are used. A missing file, section or key gives
// defaultText.
QString ReadIniValue(const QString& section, const QString& key, const QString& defaultText, const QString& path);

// The same over a description already in memory (the bytes whose signature
// was checked).
QString ReadIniValueFrom(const QString& section, const QString& key, const QString& defaultText,
                         const QByteArray& content);

// The longest value ReadIniValue returns.
constexpr int kIniValueLimit = 1023;

} // namespace velquin
