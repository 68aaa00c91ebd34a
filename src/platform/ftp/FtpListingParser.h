#pragma once

#include "platform/ftp/FtpEntry.h"

#include <QByteArrayView>
#include <QDateTime>
#include <optional>

namespace velquin {

// Turns the lines of a directory listing into entries. Lines come without
// their line end. A line that is not an entry of the listed directory (totals,
// ".", "..", MLSD cdir/pdir, malformed text, names with a path separator)
// gives no entry.
class FtpListingParser {
public:
    // One line of an MLSD reply or the fact line of an MLST reply ("facts; name").
    static std::optional<FtpEntry> parseMlsxLine(QByteArrayView line);

    // One line of a LIST reply: Unix "ls -l", DOS/IIS or EPLF. nowUtc decides
    // the year of Unix lines that give a time of day instead of a year.
    static std::optional<FtpEntry> parseListLine(QByteArrayView line, const QDateTime& nowUtc);
};

} // namespace velquin
