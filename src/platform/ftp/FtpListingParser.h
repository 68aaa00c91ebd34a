#pragma once

#include "platform/ftp/FtpEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <optional>

namespace velquin {

// Turns the lines of a directory listing into entries. Lines come without
// their line end. A line that is not an entry of the listed directory (totals,
// headings, ".", "..", MLSD cdir/pdir, malformed text, names with a path
// separator or longer than 4,096 bytes) gives no entry.
//
// Each reader takes an optional refusedName: when the line has an entry's
// shape but its name is refused (it holds '/' or NUL, or is too long), it
// receives the name's bytes (at most kMaxNameBytes + 1 of them); otherwise it is
// left empty. "." and ".." are no refusal: listings hold them normally.
class FtpListingParser {
public:
    static constexpr qsizetype kMaxNameBytes = 4096;

    // One line of an MLSD reply or the fact line of an MLST reply ("facts; name").
    static std::optional<FtpEntry> parseMlsxLine(QByteArrayView line, QByteArray* refusedName = nullptr);
    // The line just read (on this thread) gave no entry because it named "." or "..".
    static bool lastLineWasDotEntry();
    // A line that stands for no entry in the families read here: blank, a
    // total line, a VMS folder heading, an MVS heading.
    static bool isHeadingLine(QByteArrayView line);

    // One line of a LIST reply: Unix "ls -l" in its variants, NetWare, DOS/IIS,
    // OS/2, EPLF, VMS, AS/400, MVS, old VShell, VxWorks, Nortel wfFtp,
    // Connect:Enterprise, Microware OS-9, HP NonStop and z/VM. nowUtc decides
    // the year of lines that give a time of day instead of a year.
    static std::optional<FtpEntry> parseListLine(QByteArrayView line, const QDateTime& nowUtc,
                                                 QByteArray* refusedName = nullptr);

    // The kind of listing a server's system type promises, where that tells
    // lines apart that nothing else does.
    enum class Family { Any, Mvs };
    // From the text of a 215 reply to SYST, without its code.
    static Family familyFromSystem(QByteArrayView systReply);

    // A reader for the lines of one LIST reply, in order. Besides what
    // parseListLine reads, it joins VMS entries split over two lines (the name
    // alone on the first) and reads the bare member names of an MVS member
    // list, which only the heading before them, or an MVS server, identifies.
    explicit FtpListingParser(const QDateTime& nowUtc, Family family = Family::Any);
    std::optional<FtpEntry> readListLine(QByteArrayView line, QByteArray* refusedName = nullptr);

private:
    std::optional<FtpEntry> readLine(QByteArrayView line);

    QDateTime m_nowUtc;
    QByteArray m_pendingName;
    bool m_inMemberList = false;
};

} // namespace velquin
