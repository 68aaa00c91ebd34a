#include "platform/ftp/FtpListingParser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace velquin {
namespace {

// Lines are string_views so rows can carry NUL and non-UTF-8 bytes.
QByteArrayView bytes(std::string_view s)
{
    return QByteArrayView(s.data(), qsizetype(s.size()));
}

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

std::string isoOrEmpty(const QDateTime& t)
{
    if (!t.isValid())
        return {};
    return t.toString(t.time().msec() ? Qt::ISODateWithMs : Qt::ISODate).toStdString();
}

const QDateTime kNow = utc("2024-06-15T12:00:00Z");

constexpr qint64 kUnknown = -1;

struct Row {
    const char* what;
    std::string_view line;
    std::string_view name; // UTF-8 of the decoded name
    qint64 size;           // kUnknown: the line's size could not be read
    bool dir;
    bool link;
    const char* modified;      // "" when the entry has no time
    std::string_view raw = {}; // bytes on the wire when they differ from name
};

void expectEntry(const std::optional<FtpEntry>& entry, const Row& row)
{
    SCOPED_TRACE(std::string(row.what) + " | " + std::string(row.line));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name.toStdString(), row.name);
    EXPECT_EQ(entry->rawName.toStdString(), std::string(row.raw.empty() ? row.name : row.raw));
    EXPECT_EQ(entry->size, row.size == kUnknown ? 0 : row.size);
    EXPECT_EQ(entry->sizeKnown, row.size != kUnknown);
    EXPECT_EQ(entry->isDirectory, row.dir);
    EXPECT_EQ(entry->isLink, row.link);
    EXPECT_EQ(isoOrEmpty(entry->modified), row.modified);
}

const std::vector<Row> kUnixRows = {
    {"pyftpdlib style, zero-padded day, time of day this year",
     "-rw-r--r--   1 owner    group        1234 Jan 02 03:04 a.txt", "a.txt", 1234, false, false,
     "2024-01-02T03:04:00Z"},
    {"pyftpdlib style directory with a year",
     "drwxr-xr-x   2 owner    group        4096 Mar 01  2021 docs", "docs", 4096, true, false,
     "2021-03-01T00:00:00Z"},
    {"vsftpd numeric uid/gid, December seen in June is last year",
     "-rw-r--r--    1 0        0               5 Dec 14 10:00 a.txt", "a.txt", 5, false, false,
     "2023-12-14T10:00:00Z"},
    {"group column missing", "-rw-r--r--   1 owner      77 Feb  3  2022 nogroup.txt",
     "nogroup.txt", 77, false, false, "2022-02-03T00:00:00Z"},
    {"owner and group named like months",
     "-rw-r--r--   1 may      jun          12 Jan  2  2020 x", "x", 12, false, false,
     "2020-01-02T00:00:00Z"},
    {"inner and trailing spaces kept", "-rw-r--r--   1 owner group  10 Jan  2  2020 my  file ",
     "my  file ", 10, false, false, "2020-01-02T00:00:00Z"},
    {"only one separator after the year, so a leading space stays",
     "-rw-r--r--   1 owner group  10 Jan  2  2020  lead", " lead", 10, false, false,
     "2020-01-02T00:00:00Z"},
    {"symlink drops the target", "lrwxrwxrwx   1 root  root     7 Jan  2  2020 link -> target/dir",
     "link", 7, false, true, "2020-01-02T00:00:00Z"},
    {"an arrow in a plain file's name is part of the name",
     "-rw-r--r--   1 owner group   1 Jan  2  2020 a -> b", "a -> b", 1, false, false,
     "2020-01-02T00:00:00Z"},
    {"ACL marker after the permissions", "drwxr-xr-x+  3 owner group 4096 Jul  4  2019 acl", "acl",
     4096, true, false, "2019-07-04T00:00:00Z"},
    {"upper-case month", "-rw-r--r--   1 owner group   1 JAN  2  2020 upper", "upper", 1, false,
     false, "2020-01-02T00:00:00Z"},
    {"size just under 3 GB overflows 32 bits",
     "-rw-r--r--   1 owner group 3000000000 Jan  2  2020 big1", "big1", 3000000000, false, false,
     "2020-01-02T00:00:00Z"},
    {"size over 4 GiB", "-rw-r--r--   1 owner group 5000000000 Jan  2  2020 big2", "big2",
     5000000000, false, false, "2020-01-02T00:00:00Z"},
    {"UTF-8 name", "-rw-r--r--   1 owner group   1 Jan  2  2020 gr\xc3\xbc\xc3\x9f" "e.txt",
     "gr\xc3\xbc\xc3\x9f" "e.txt", 1, false, false, "2020-01-02T00:00:00Z"},
    {"Latin-1 name decodes, raw bytes kept",
     "-rw-r--r--   1 owner group   1 Jan  2  2020 caf\xe9.txt", "caf\xc3\xa9.txt", 1, false, false,
     "2020-01-02T00:00:00Z", "caf\xe9.txt"},
    {"character device: major, minor is no size",
     "crw-rw-rw-   1 root  root   4,  64 Jan  1  2020 tty", "tty", 0, false, false,
     "2020-01-01T00:00:00Z"},
    {"nonexistent date keeps the entry without a time",
     "-rw-r--r--   1 owner group   1 Feb 30  2020 ghost", "ghost", 1, false, false, ""},
    // Variants of ls and of servers that imitate it.
    {"GNU ls iso style, recent: month-day and time",
     "-rw-r--r--   1 owner group   512 06-07 13:45 iso.txt", "iso.txt", 512, false, false,
     "2024-06-07T13:45:00Z"},
    {"GNU ls iso style, old: the date alone",
     "-rw-r--r--   1 owner group   512 2005-06-07 isoold.txt", "isoold.txt", 512, false, false,
     "2005-06-07T00:00:00Z"},
    {"GNU ls long-iso style", "drwxr-xr-x   2 owner group  4096 2005-06-07 21:58 longiso",
     "longiso", 4096, true, false, "2005-06-07T21:58:00Z"},
    {"GNU ls full-iso style, zone offset applied",
     "-rw-r--r--   1 owner group   512 2005-06-07 21:58:07.123456789 +0200 full.txt", "full.txt",
     512, false, false, "2005-06-07T19:58:07.123Z"},
    {"BusyBox-style day before month", "-rw-r--r--   1 owner group   512 7 Jun 2005 dayfirst.txt",
     "dayfirst.txt", 512, false, false, "2005-06-07T00:00:00Z"},
    {"VShell: year and time both given",
     "-rwxr-xr-x   1 user  group  1234 Jun  7 2005 21:58 vshell.exe", "vshell.exe", 1234, false,
     false, "2005-06-07T21:58:00Z"},
    {"German ls: day with a dot, then month", "-rw-r--r-- 1 benutzer gruppe 1024  7. M\xc3\xa4r 14:30 bericht.txt",
     "bericht.txt", 1024, false, false, "2024-03-07T14:30:00Z"},
    {"German month first", "-rw-r--r-- 1 benutzer gruppe 10 Dez 24  2019 weihnachten",
     "weihnachten", 10, false, false, "2019-12-24T00:00:00Z"},
    {"French ls: abbreviation with a dot", "-rw-r--r-- 1 user group 1 14 f\xc3\xa9vr. 10:20 notes",
     "notes", 1, false, false, "2024-02-14T10:20:00Z"},
    {"French ls, old file", "-rw-r--r-- 1 user group 2048  7 juin  2005 rapport.pdf",
     "rapport.pdf", 2048, false, false, "2005-06-07T00:00:00Z"},
    {"Spanish ls", "-rw-r--r-- 1 usuario grupo 300 ene 15  2023 datos.csv", "datos.csv", 300,
     false, false, "2023-01-15T00:00:00Z"},
    {"Italian ls", "-rw-r--r-- 1 utente gruppo 300 mag  3 09:00 dati.csv", "dati.csv", 300, false,
     false, "2024-05-03T09:00:00Z"},
    {"Dutch ls", "-rw-r--r-- 1 gebruiker groep 300 mrt  3  2022 lijst.txt", "lijst.txt", 300, false,
     false, "2022-03-03T00:00:00Z"},
    {"Russian ls", "-rw-r--r-- 1 user group 300 \xd1\x8f\xd0\xbd\xd0\xb2  5  2021 \xd1\x84.txt",
     "\xd1\x84.txt", 300, false, false, "2021-01-05T00:00:00Z"},
    {"Japanese ls, recent: month sign, plain day",
     "-rw-r--r-- 1 user group 300  6\xe6\x9c\x88  7 21:58 ja.txt", "ja.txt", 300, false, false,
     "2024-06-07T21:58:00Z"},
    {"Japanese ls, old: year, month and day signs",
     "-rw-r--r-- 1 user group 300 2005\xe5\xb9\xb4  6\xe6\x9c\x88  7\xe6\x97\xa5 ja-old.txt",
     "ja-old.txt", 300, false, false, "2005-06-07T00:00:00Z"},
    {"Chinese ls: the whole date in one field",
     "-rw-r--r-- 1 user group 300 2005\xe5\xb9\xb4" "06\xe6\x9c\x88" "07\xe6\x97\xa5 zh.doc",
     "zh.doc", 300, false, false, "2005-06-07T00:00:00Z"},
    {"Chinese ls, recent: month and day signs, then time",
     "-rw-r--r-- 1 user group 300 6\xe6\x9c\x88 7\xe6\x97\xa5 21:58 zh2.doc", "zh2.doc", 300,
     false, false, "2024-06-07T21:58:00Z"},
    {"Korean ls", "-rw-r--r-- 1 user group 300  6\xec\x9b\x94  7\xec\x9d\xbc 21:58 ko.txt",
     "ko.txt", 300, false, false, "2024-06-07T21:58:00Z"},
    {"size with a suffix, units of 1024",
     "-rw-r--r--   1 owner group 33.5k Jun  7  2005 half.iso", "half.iso", 34304, false, false,
     "2005-06-07T00:00:00Z"},
    {"size with a capital suffix", "-rw-r--r--   1 owner group 2M Jun  7  2005 two.bin", "two.bin",
     2097152, false, false, "2005-06-07T00:00:00Z"},
    {"no date column", "-rw-r--r--   1 owner    group     1234 nodate.txt", "nodate.txt", 1234,
     false, false, ""},
    {"neither group nor date", "-rw-r--r--   1 owner     1234 no date.txt", "no date.txt", 1234,
     false, false, ""},
    {"24:00 is the next day's midnight", "-rw-r--r-- 1 owner group 1 Jun  7 24:00 midnight",
     "midnight", 1, false, false, "2024-06-08T00:00:00Z"},
    {"24:30 is no time", "-rw-r--r-- 1 owner group 1 Jun  7 24:30 late", "late", 1, false, false,
     ""},
    {"numeric permission word", "644 1 owner group 1234 Jan  2  2020 octal.txt", "octal.txt", 1234,
     false, false, "2020-01-02T00:00:00Z"},
    {"numeric mode word of a directory", "40755 2 owner group 4096 Jan  2  2020 octdir", "octdir",
     4096, true, false, "2020-01-02T00:00:00Z"},
    {"numeric mode word of a link", "120777 1 owner group 7 Jan  2  2020 octlink -> target",
     "octlink", 7, false, true, "2020-01-02T00:00:00Z"},
    // Dates as ls prints them in other locales and time styles, and as
    // embedded servers print them.
    {"lower-case month", "-rw-r--r-- 1 owner group 1 jun  7  2005 lower", "lower", 1, false, false,
     "2005-06-07T00:00:00Z"},
    {"comma after the day, with a year", "-rw-r--r-- 1 owner group 1234 Jun 7, 2005 comma.txt",
     "comma.txt", 1234, false, false, "2005-06-07T00:00:00Z"},
    {"comma after the day, with a time", "-rw-r--r-- 1 owner group 1234 Jun  7, 21:58 comma2",
     "comma2", 1234, false, false, "2024-06-07T21:58:00Z"},
    {"month and day as bare numbers, with a time",
     "-rw-r--r-- 1 owner group 300 6 7 21:58 bare.txt", "bare.txt", 300, false, false,
     "2024-06-07T21:58:00Z"},
    {"month and day as bare numbers, with a year, no group",
     "-rw-r--r-- 1 owner 300 12 24 2019 xmas", "xmas", 300, false, false, "2019-12-24T00:00:00Z"},
    {"month/day and a time", "-rw-r--r-- 1 owner group 300 06/07 21:58 slash.txt", "slash.txt",
     300, false, false, "2024-06-07T21:58:00Z"},
    {"month-day and a year", "-rw-r--r-- 1 owner group 300 06-07 2005 md-year", "md-year", 300,
     false, false, "2005-06-07T00:00:00Z"},
    {"Y/M/D and a time", "-rw-r--r-- 1 owner group 300 2005/06/07 21:58 ymd-slash", "ymd-slash",
     300, false, false, "2005-06-07T21:58:00Z"},
    {"Y.M.D alone", "-rw-r--r-- 1 owner group 300 2005.06.07 ymd-dot", "ymd-dot", 300, false,
     false, "2005-06-07T00:00:00Z"},
    {"D-M-Y and a time", "-rw-r--r-- 1 owner group 300 07-06-2005 21:58 dmy-dash", "dmy-dash",
     300, false, false, "2005-06-07T21:58:00Z"},
    {"D/M/Y alone", "drwxr-xr-x 2 owner group 512 7/6/2005 dmy-slash", "dmy-slash", 512, true,
     false, "2005-06-07T00:00:00Z"},
    {"D.M.Y with seconds", "-rw-r--r-- 1 owner group 300 07.06.2005 21:58:07 dmy-dot", "dmy-dot",
     300, false, false, "2005-06-07T21:58:07Z"},
    {"M/D/Y where the middle part cannot be a month",
     "-rw-r--r-- 1 owner group 300 06/27/2005 us-order", "us-order", 300, false, false,
     "2005-06-27T00:00:00Z"},
    {"two-digit year: D.M.YY", "-rw-r--r-- 1 owner group 300 07.06.05 21:58 short-year",
     "short-year", 300, false, false, "2005-06-07T21:58:00Z"},
    {"two-digit year first when the first part cannot be a day",
     "-rw-r--r-- 1 owner group 300 99-12-31 yy-first", "yy-first", 300, false, false,
     "1999-12-31T00:00:00Z"},
    {"two-digit year 70 to 99 is 19xx", "-rw-r--r-- 1 owner group 300 31/12/99 old-year",
     "old-year", 300, false, false, "1999-12-31T00:00:00Z"},
    {"Finnish month", "-rw-r--r-- 1 owner group 300 kes\xc3\xa4  7 21:58 kesa.txt", "kesa.txt",
     300, false, false, "2024-06-07T21:58:00Z"},
    {"Polish month", "-rw-r--r-- 1 owner group 300 lip  7  2005 lipiec", "lipiec", 300, false,
     false, "2005-07-07T00:00:00Z"},
    {"Czech month, capital outside ASCII", "-rw-r--r-- 1 owner group 300 \xc4\x8cvc  7  2005 cz",
     "cz", 300, false, false, "2005-07-07T00:00:00Z"},
    {"Hungarian month with its dot", "-rw-r--r-- 1 owner group 300 szept.  7  2005 hu", "hu", 300,
     false, false, "2005-09-07T00:00:00Z"},
    {"Turkish month", "-rw-r--r-- 1 owner group 300 \xc5\x9eub  7  2005 tr", "tr", 300, false,
     false, "2005-02-07T00:00:00Z"},
    {"Greek month in capitals",
     "-rw-r--r-- 1 owner group 300 \xce\x99\xce\x9f\xce\xa5\xce\x9d  7  2005 el", "el", 300, false,
     false, "2005-06-07T00:00:00Z"},
    {"Portuguese month", "-rw-r--r-- 1 owner group 300 out  7  2005 pt", "pt", 300, false, false,
     "2005-10-07T00:00:00Z"},
    {"Catalan month", "-rw-r--r-- 1 owner group 300  7 mar\xc3\xa7 2005 ca", "ca", 300, false,
     false, "2005-03-07T00:00:00Z"},
    {"Ukrainian month", "-rw-r--r-- 1 owner group 300 \xd0\xbb\xd0\xb8\xd0\xbf  7  2005 uk", "uk",
     300, false, false, "2005-07-07T00:00:00Z"},
    {"German month in Latin-1", "-rw-r--r-- 1 owner group 300  7. M\xe4r 14:30 latin1", "latin1",
     300, false, false, "2024-03-07T14:30:00Z"},
    {"Chinese date in GBK", "-rw-r--r-- 1 user group 300 2005\xc4\xea" "6\xd4\xc2" "7\xc8\xd5 gbk.doc",
     "gbk.doc", 300, false, false, "2005-06-07T00:00:00Z"},
    {"Chinese recent date in GB2312", "-rw-r--r-- 1 user group 300 6\xd4\xc2 7\xc8\xd5 21:58 gb.doc",
     "gb.doc", 300, false, false, "2024-06-07T21:58:00Z"},
    {"Japanese date in Shift-JIS",
     "-rw-r--r-- 1 user group 300 2005\x94\x4e  6\x8c\x8e  7\x93\xfa sjis.txt", "sjis.txt", 300,
     false, false, "2005-06-07T00:00:00Z"},
    {"Japanese recent date in Shift-JIS", "-rw-r--r-- 1 user group 300  6\x8c\x8e  7 21:58 sjis2",
     "sjis2", 300, false, false, "2024-06-07T21:58:00Z"},
    {"Japanese date in EUC-JP", "-rw-r--r-- 1 user group 300 2005\xc7\xaf 6\xb7\xee 7\xc6\xfc eucjp",
     "eucjp", 300, false, false, "2005-06-07T00:00:00Z"},
    {"Korean recent date in EUC-KR", "-rw-r--r-- 1 user group 300  6\xbf\xf9  7\xc0\xcf 21:58 euckr",
     "euckr", 300, false, false, "2024-06-07T21:58:00Z"},
    {"Korean date in EUC-KR with the year",
     "-rw-r--r-- 1 user group 300 2005\xb3\xe2  6\xbf\xf9  7\xc0\xcf euckr2", "euckr2", 300, false,
     false, "2005-06-07T00:00:00Z"},
    {"long group name runs into the size",
     "-rw-r--r--   1 user     longgroupname1234 Jun  7  2005 runon.txt", "runon.txt", 1234, false,
     false, "2005-06-07T00:00:00Z"},
    {"group and size run together, recent date",
     "drwxr-xr-x   2 user     staff123456789 Jun  7 21:58 runon-dir", "runon-dir", 123456789, true,
     false, "2024-06-07T21:58:00Z"},
    {"no date, numeric owner and group", "-rw-r--r-- 1 0 0 1234 nodate2.bin", "nodate2.bin", 1234,
     false, false, ""},
    {"octal mode word with seconds since the epoch",
     "100644 1 owner group 1234 1118174287 epoch.txt", "epoch.txt", 1234, false, false,
     "2005-06-07T19:58:07Z"},
    {"octal directory mode with seconds since the epoch",
     "40755 2 owner group 4096 1118174287 epoch dir", "epoch dir", 4096, true, false,
     "2005-06-07T19:58:07Z"},
    // Sizes we cannot read keep the file, with an unknown size.
    {"negative size", "-rw-r--r--   1 owner group -1 Jan  2  2020 negative", "negative", kUnknown,
     false, false, "2020-01-02T00:00:00Z"},
    {"size not a number", "-rw-r--r--   1 owner group abc Jan  2  2020 x", "x", kUnknown, false,
     false, "2020-01-02T00:00:00Z"},
    {"size above 2^63-1",
     "-rw-r--r--   1 owner group 9223372036854775808 Jan  2  2020 x", "x", kUnknown, false,
     false, "2020-01-02T00:00:00Z"},
    {"size 2^63-1 still fits",
     "-rw-r--r--   1 owner group 9223372036854775807 Jan  2  2020 x", "x",
     9223372036854775807, false, false, "2020-01-02T00:00:00Z"},
    {"unreadable size without a group column", "-rw-r--r--   1 owner ?? Jan  2 03:04 x", "x",
     kUnknown, false, false, "2024-01-02T03:04:00Z"},
    {"symlink with an unreadable size stays a link",
     "lrwxrwxrwx   1 root  root  -7 Jan  2  2020 ln -> /etc", "ln", kUnknown, false, true,
     "2020-01-02T00:00:00Z"},
    // Localized and East Asian dates, and numeric dates with padding.
    {"German ls: whole month name with a comma, then the time",
     "-rw-r--r-- 1 benutzer gruppe 4096 26. Juli, 20:10 bericht", "bericht", 4096, false, false,
     "2023-07-26T20:10:00Z"},
    {"German ls: abbreviation with its dot and a comma",
     "-rw-r--r-- 1 benutzer gruppe 512 30. Jan., 12:40 notiz", "notiz", 512, false, false,
     "2024-01-30T12:40:00Z"},
    {"Japanese ls, old: a bare year and day around the month sign",
     "-rw-r--r-- 1 user group 300 2003 3\xe6\x9c\x88 20 ja-year", "ja-year", 300, false, false,
     "2003-03-20T00:00:00Z"},
    {"the same in EUC-JP", "-rw-r--r-- 1 user group 300 2003  3\xb7\xee 20 euc-year", "euc-year", 300,
     false, false, "2003-03-20T00:00:00Z"},
    {"Japanese ls, recent, August seen in June is last year",
     "-rw-r--r-- 1 user group 300 8\xe6\x9c\x88 17 08:52 ja-recent", "ja-recent", 300, false, false,
     "2023-08-17T08:52:00Z"},
    {"the same in Shift-JIS", "-rw-r--r-- 1 user group 300  8\x8c\x8e 17 08:52 sjis-recent",
     "sjis-recent", 300, false, false, "2023-08-17T08:52:00Z"},
    {"day-month-year with a month name in one field",
     "-rw-r--r-- 1 owner group 1234 01-jun-99 dd-mon-yy", "dd-mon-yy", 1234, false, false,
     "1999-06-01T00:00:00Z"},
    {"dotted date padded to the width of a date with a time",
     "-rw-r--r-- 1 owner group 1234 2004.07.15   padded name", "padded name", 1234, false, false,
     "2004-07-15T00:00:00Z"},
    {"GNU ls iso style pads an old date by one space",
     "-rw-r--r-- 1 owner group 1234 2005-06-07  iso-old", "iso-old", 1234, false, false,
     "2005-06-07T00:00:00Z"},
    // No link count, no date.
    {"no link count, size run into the group",
     "-r-xr-xr-x owner group123456 Feb 12 17:20 nolinks", "nolinks", 123456, false, false,
     "2024-02-12T17:20:00Z"},
    {"no date, a folder", "drwxr-xr-x 3 user group 512 dateless-dir", "dateless-dir", 512, true,
     false, ""},
    {"no date, a name beginning with digits", "drwxr-xr-x 3 user group 512 71-unix-dateless",
     "71-unix-dateless", 512, true, false, ""},
    {"no date, a name beginning with a number and a space",
     "-rw-r--r-- 1 user group 512 20-report file", "20-report file", 512, false, false, ""},
    {"octal mode, owner, group, size and epoch seconds without a link count",
     "0100644 500 101 12345 123456789 epoch-nolinks", "epoch-nolinks", 12345, false, false,
     "1973-11-29T21:33:09Z"},
    {"the same with a name beginning with digits",
     "0100644 500 101 12345 123456789 2024-01 notes", "2024-01 notes", 12345, false, false,
     "1973-11-29T21:33:09Z"},
    {"the same with padded columns", "0100644   500   101   12345   123456789   spaced", "spaced",
     12345, false, false, "1973-11-29T21:33:09Z"},
};

TEST(FtpListingParserTest, UnixLines)
{
    for (const Row& row : kUnixRows)
        expectEntry(FtpListingParser::parseListLine(bytes(row.line), kNow), row);
}

TEST(FtpListingParserTest, UnixTimeOfDayTakesLatestYearAtMostADayAhead)
{
    struct YearRow {
        const char* what;
        const char* now;
        std::string_view date;
        const char* expected;
    };
    const YearRow rows[] = {
        {"just after New Year, last December", "2024-01-01T10:00:00Z", "Dec 31 23:00",
         "2023-12-31T23:00:00Z"},
        {"server clock hours ahead across New Year", "2024-12-31T20:00:00Z", "Jan  1 00:30",
         "2025-01-01T00:30:00Z"},
        {"less than a day ahead is this year", "2024-06-15T12:00:00Z", "Jun 16 11:00",
         "2024-06-16T11:00:00Z"},
        {"more than a day ahead is last year", "2024-06-15T12:00:00Z", "Jun 16 13:00",
         "2023-06-16T13:00:00Z"},
        {"Feb 29 reaches back to the leap year", "2025-03-01T00:00:00Z", "Feb 29 10:00",
         "2024-02-29T10:00:00Z"},
        {"Feb 29 skips non-leap years", "2026-01-10T00:00:00Z", "Feb 29 10:00",
         "2024-02-29T10:00:00Z"},
    };
    for (const YearRow& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string line = "-rw-r--r-- 1 owner group 1 " + std::string(row.date) + " f";
        const auto entry = FtpListingParser::parseListLine(bytes(line), utc(row.now));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(isoOrEmpty(entry->modified), row.expected);
    }
}

TEST(FtpListingParserTest, DosLines)
{
    const Row rows[] = {
        {"IIS directory, two-digit year", "04-27-00  12:09PM       <DIR>          licensed",
         "licensed", 0, true, false, "2000-04-27T12:09:00Z"},
        {"IIS file, four-digit year", "04-27-2000  09:05AM             1234 readme.txt",
         "readme.txt", 1234, false, false, "2000-04-27T09:05:00Z"},
        {"12AM is midnight", "01-02-99  12:15AM                5 midnight", "midnight", 5, false,
         false, "1999-01-02T00:15:00Z"},
        {"12pm is noon; 69 is still 20xx", "01-02-69  12:15pm                5 noon", "noon", 5,
         false, false, "2069-01-02T12:15:00Z"},
        {"PM adds twelve; 70 is 19xx", "01-02-70  01:00PM                5 afternoon", "afternoon",
         5, false, false, "1970-01-02T13:00:00Z"},
        {"24-hour clock", "12-31-2023  14:09               42 log", "log", 42, false, false,
         "2023-12-31T14:09:00Z"},
        {"thousands separators", "04-27-2000  09:05AM        1,234,567 sep.txt", "sep.txt",
         1234567, false, false, "2000-04-27T09:05:00Z"},
        {"size over 4 GiB", "04-27-2000  09:05AM       5000000000 huge.iso", "huge.iso",
         5000000000, false, false, "2000-04-27T09:05:00Z"},
        {"directory name with spaces", "04-27-2000  09:05AM       <DIR>          My Documents ",
         "My Documents ", 0, true, false, "2000-04-27T09:05:00Z"},
        {"month 13 keeps the entry without a time", "13-01-2000  09:05AM                1 x", "x",
         1, false, false, ""},
        {"IIS with the year first, 24-hour clock", "2002-09-02  19:06            9,730 yearfirst.txt",
         "yearfirst.txt", 9730, false, false, "2002-09-02T19:06:00Z"},
        {"IIS with the year first, directory", "2002-09-02  07:06PM       <DIR>          folder",
         "folder", 0, true, false, "2002-09-02T19:06:00Z"},
        {"dots as thousands separators", "04-27-2000  09:05AM        1.234.567 dots.bin",
         "dots.bin", 1234567, false, false, "2000-04-27T09:05:00Z"},
        {"24:00 is the next day's midnight", "12-31-2023  24:00                1 newyear",
         "newyear", 1, false, false, "2024-01-01T00:00:00Z"},
        {"negative size", "04-27-2000  09:05AM               -1 neg.txt", "neg.txt", kUnknown,
         false, false, "2000-04-27T09:05:00Z"},
        {"size above 2^63-1", "04-27-2000  09:05AM 99,999,999,999,999,999,999 big", "big",
         kUnknown, false, false, "2000-04-27T09:05:00Z"},
    };
    for (const Row& row : rows)
        expectEntry(FtpListingParser::parseListLine(bytes(row.line), kNow), row);
}

TEST(FtpListingParserTest, EplfLines)
{
    const Row rows[] = {
        {"file", "+i8388621.48594,m825718503,r,s280,\tdjb.html"sv, "djb.html", 280, false, false,
         "1996-03-01T22:15:03Z"},
        {"directory", "+i8388621.50690,m824255907,/,\t514"sv, "514", 0, true, false,
         "1996-02-13T23:58:27Z"},
        {"size over 4 GiB, name with a space", "+m825718503,r,s5000000000,\tbig file"sv,
         "big file", 5000000000, false, false, "1996-03-01T22:15:03Z"},
        {"no time fact", "+r,s1,\tnotime"sv, "notime", 1, false, false, ""},
        {"size not a number", "+r,s12x,\tbadsize"sv, "badsize", kUnknown, false, false, ""},
    };
    for (const Row& row : rows)
        expectEntry(FtpListingParser::parseListLine(bytes(row.line), kNow), row);
}

TEST(FtpListingParserTest, OtherServerKinds)
{
    const Row rows[] = {
        {"NetWare directory", "d [RWCEAFMS] admin                         512 Jun 12 10:04 PUBLIC",
         "PUBLIC", 512, true, false, "2024-06-12T10:04:00Z"},
        {"NetWare file", "- [R----F--] jsmith                       1024 Feb  3  2005 report.doc",
         "report.doc", 1024, false, false, "2005-02-03T00:00:00Z"},
        {"OS/2 directory", "     0           DIR   05-12-97   16:44  PSFONTS", "PSFONTS", 0, true,
         false, "1997-05-12T16:44:00Z"},
        {"OS/2 file with an attribute", " 36611      A          04-23-03   10:57  OS2KRNL", "OS2KRNL",
         36611, false, false, "2003-04-23T10:57:00Z"},
        {"OS/2 file with attributes and a spaced name",
         "   345      A   RHS    02-11-99   09:00  My Config.sys", "My Config.sys", 345, false, false,
         "1999-02-11T09:00:00Z"},
        {"OS/2 wide size at the line start", "123456789  A          01-01-00   00:00  big.dat",
         "big.dat", 123456789, false, false, "2000-01-01T00:00:00Z"},
        {"VMS file keeps its version; used blocks of 512 bytes",
         "BUILD.COM;1              1/3        12-JUN-2005 10:22:30  [GROUP,JOHN]  (RWED,RWED,RE,)",
         "BUILD.COM;1", 512, false, false, "2005-06-12T10:22:30Z"},
        {"VMS .DIR is a folder without its suffix, keeping its blocks",
         "SUBDIR.DIR;1             1/3         5-MAY-2004 09:00:00  [JOHN]        (RWE,RWE,RE,E)",
         "SUBDIR", 512, true, false, "2004-05-05T09:00:00Z"},
        {"VMS size with a unit, protection before the owner",
         "DATA.DAT;3               2KB        3-FEB-2006 14:05     (RWED,RWED,RE,) [JOHN]",
         "DATA.DAT;3", 2048, false, false, "2006-02-03T14:05:00Z"},
        {"VMS blocks without allocation, no owner or protection",
         "LOGIN.COM;12             5          1-JAN-2006 00:00:00.00", "LOGIN.COM;12", 2560, false,
         false, "2006-01-01T00:00:00Z"},
        {"VMS file the server may not read",
         "SECRET.TXT;2        %RMS-E-PRV, insufficient privilege or file protection violation",
         "SECRET.TXT;2", kUnknown, false, false, ""},
        {"VMS size above 2^63-1",
         "HUGE.BIN;1   99999999999999999999/100  1-JAN-2006 00:00:00", "HUGE.BIN;1", kUnknown,
         false, false, "2006-01-01T00:00:00Z"},
        {"NetWare pads names with blanks",
         "d [RWCEAFMS] admin                         512 Jun 12 10:04 PUBLIC      ", "PUBLIC", 512,
         true, false, "2024-06-12T10:04:00Z"},
        {"NetWare padding trimmed, inner spaces kept",
         "- [R----F--] jsmith     1024 Feb  3  2005 My Report.doc   ", "My Report.doc", 1024, false,
         false, "2005-02-03T00:00:00Z"},
        {"OS/2 year counted from 1900", "     0           DIR   05-12-103   16:44  PSFONTS2",
         "PSFONTS2", 0, true, false, "2003-05-12T16:44:00Z"},
        {"VMS name beginning with a digit",
         "2005REPORT.TXT;1         5          7-JUN-2005 21:58:07  [USER]  (RWED,RWED,RE,)",
         "2005REPORT.TXT;1", 2560, false, false, "2005-06-07T21:58:07Z"},
        {"VMS folder named by digits", "12.DIR;1    1/3    7-JUN-2005 10:00:00", "12", 512, true,
         false, "2005-06-07T10:00:00Z"},
        {"VMS date without a time", "BUILD.COM;1     1/3   12-JUN-2005", "BUILD.COM;1", 512, false,
         false, "2005-06-12T00:00:00Z"},
        {"VMS date without a time, owner and protection",
         "DATA.DAT;2      4   12-jun-2005  [GROUP,JOHN]  (RWED,RWED,RE,)", "DATA.DAT;2", 2048, false,
         false, "2005-06-12T00:00:00Z"},
        {"old VShell file with a year, no permissions column", "   1234 Jun  7  2005 report.txt",
         "report.txt", 1234, false, false, "2005-06-07T00:00:00Z"},
        {"old VShell folder marked by a trailing slash", "      0 Jun  7 21:58 folder/", "folder", 0,
         true, false, "2024-06-07T21:58:00Z"},
        {"old VShell with year and time", "5000 Jun  7  2005 21:58 both.txt", "both.txt", 5000, false,
         false, "2005-06-07T21:58:00Z"},
        {"VxWorks folder: name padded before <DIR>",
         "    2048    MAY-26-2005  09:45:40   SUBDIR            <DIR>", "SUBDIR", 2048, true, false,
         "2005-05-26T09:45:40Z"},
        {"VxWorks file", "  112616    MAY-26-2005  09:46:14   vxWorks", "vxWorks", 112616, false,
         false, "2005-05-26T09:46:14Z"},
        {"Nortel wfFtp", "nortel.wfftp       1014196  06/03/04  Thur.   10:20:03", "nortel.wfftp",
         1014196, false, false, "2004-06-03T10:20:03Z"},
        {"Nortel wfFtp, name beginning with a digit", "2004.log   123  12/31/99  Fri.  23:59:59",
         "2004.log", 123, false, false, "1999-12-31T23:59:59Z"},
        {"Connect:Enterprise batch, recent",
         "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56 QUA1I1", "QUA1I1", 41, false, false,
         "2023-08-12T13:56:00Z"},
        {"Connect:Enterprise batch, old",
         "-ART------TCP A BATCH2      00042    12345 Jun  7  2005 BATCH2.txt", "BATCH2.txt", 12345,
         false, false, "2005-06-07T00:00:00Z"},
        {"Microware OS-9 folder", "20.20  07/03/29 1026  d-ewrewr   2650   85920 os9dir", "os9dir",
         85920, true, false, "2007-03-29T10:26:00Z"},
        {"Microware OS-9 file, hex sector", "  0.0    05/06/07 1343  ------wr     2F0A     12345 startup",
         "startup", 12345, false, false, "2005-06-07T13:43:00Z"},
        {"HP NonStop file", "ALTERED        101             130 15-Oct-96 11:58:12 255,255 \"NUNU\"",
         "ALTERED", 130, false, false, "1996-10-15T11:58:12Z"},
        {"HP NonStop open file, owner with a space",
         "TESTFILE       101O          12345 07-Jun-05 21:58:07 100, 20  \"AAAA\"", "TESTFILE", 12345,
         false, false, "2005-06-07T21:58:07Z"},
        {"z/VM file: name.type, records not bytes",
         "PROFILE  EXEC     V         61         14          1 2005-06-07 21:58:07 USR191",
         "PROFILE.EXEC", kUnknown, false, false, "2005-06-07T21:58:07Z"},
        {"z/VM older date form", "DATA     FILE     F         80        100          2  6/07/05 21:58:07 -",
         "DATA.FILE", kUnknown, false, false, "2005-06-07T21:58:07Z"},
        {"z/VM shared file system folder",
         "SUBDIR   DIR      -          -          -  2005-06-07 21:58:07 -", "SUBDIR", 0, true, false,
         "2005-06-07T21:58:07Z"},
        {"AS/400 library directory keeps its listed size",
         "QSYS           77824 02/23/00 15:09:55 *DIR       QSYS.LIB/", "QSYS.LIB", 77824, true,
         false, "2000-02-23T15:09:55Z"},
        {"AS/400 stream file", "MYUSER          4096 03/05/05 10:00:00 *STMF      read me.txt",
         "read me.txt", 4096, false, false, "2005-03-05T10:00:00Z"},
        {"AS/400 database file holds members",
         "MYUSER         36864 12/01/04 13:14:15 *FILE      MYLIB.FILE", "MYLIB.FILE", 36864, true,
         false, "2004-12-01T13:14:15Z"},
        {"AS/400 save file is a *FILE too, but no folder",
         "BAILEY       5263360 06/11/97 12:27:39 *FILE      SAVEFILE", "SAVEFILE", 5263360, false,
         false, "1997-06-11T12:27:39Z"},
        {"AS/400 member: last path part, no size or date",
         "MYUSER                                 *MEM       MYLIB.FILE/MYMEM.MBR", "MYMEM.MBR",
         kUnknown, false, false, ""},
        {"AS/400 day.month.year date", "MYUSER          1024 23.02.05 15:09:55 *STMF      euro.txt",
         "euro.txt", 1024, false, false, "2005-02-23T15:09:55Z"},
        {"MVS sequential data set: tracks, no bytes",
         "WYOSPT 3390   2003/03/12  1   15  FB      80  3120  PS  USER.DATA", "USER.DATA", kUnknown,
         false, false, "2003-03-12T00:00:00Z"},
        {"MVS partitioned data set is a folder",
         "WYOSPT 3390   2004/08/09  2  150  FB      80 27920  PO  USER.SRC", "USER.SRC", 0, true,
         false, "2004-08-09T00:00:00Z"},
        {"MVS migrated data set", "Migrated                                                USER.OLD",
         "USER.OLD", kUnknown, false, false, ""},
        {"MVS pseudo directory",
         "Pseudo Directory                                        USER.PROJECTS", "USER.PROJECTS", 0,
         true, false, ""},
        {"MVS member with statistics: records, no bytes",
         "MEMBER1   01.03 2002/09/12 2004/06/23 14:34    52    40     0 USER", "MEMBER1", kUnknown,
         false, false, "2004-06-23T14:34:00Z"},
        // z/OS data sets and members beyond the plain forms.
        {"MVS data set never referred to",
         "SBOX01 3390   **NONE**    1    1  FB      80  3120  PS  NEVER.READ", "NEVER.READ",
         kUnknown, false, false, ""},
        {"MVS data set on tape", "T01234 Tape                                             USER.BACKUP",
         "USER.BACKUP", kUnknown, false, false, ""},
        {"MVS VSAM cluster, volume left blank",
         "                                                   VSAM  USER.KSDS", "USER.KSDS", kUnknown,
         false, false, ""},
        {"MVS VSAM cluster with volume and unit",
         "SMS001 3390                                        VSAM  PROD.ESDS", "PROD.ESDS", kUnknown,
         false, false, ""},
        {"MVS name the naming rules refuse, columns intact",
         "WYOSPT 3390   2003/03/12  1   15  FB      80  3120  PS  user.data", "user.data", kUnknown,
         false, false, "2003-03-12T00:00:00Z"},
        {"MVS older referred date, month first",
         "APCSPL 3380D  07/16/97  1    1  FB      80  8800  PS  ETC.RPC", "ETC.RPC", kUnknown, false,
         false, "1997-07-16T00:00:00Z"},
        {"MVS extended partitioned data set (LISTLEVEL 1) is a folder",
         "CPDLB1 3390   2008/11/11  1    2  FB      80  3120  PO-E  ISPF.PDSE", "ISPF.PDSE", 0, true,
         false, "2008-11-11T00:00:00Z"},
        {"MVS load module: hex size in storage, no bytes",
         "IEFBR14   000008   00000A          00 FO             RN RU            31    ANY", "IEFBR14",
         kUnknown, false, false, ""},
        {"MVS load module alias", "BR14      000008   00000A IEFBR14  00 FO   RN RU   31    ANY",
         "BR14", kUnknown, false, false, ""},
        {"MVS load module without attributes", "LOADMOD1  00B308   000411          00 FO      31    ANY",
         "LOADMOD1", kUnknown, false, false, ""},
        {"MVS member name in lower case",
         "member1   01.03 2002/09/12 2004/06/23 14:34    52    40     0 USER", "member1", kUnknown,
         false, false, "2004-06-23T14:34:00Z"},
        // VMS sizes, orders and languages.
        {"VMS used/allocated blocks, large",
         "DATA.LOG;3      170774/170775  24-SEP-2011 15:48:04  [SYSTEM]  (RWED,RWED,RE,)",
         "DATA.LOG;3", 170774 * 512LL, false, false, "2011-09-24T15:48:04Z"},
        {"VMS used/allocated blocks, small", "NOTES.TXT;1  6/8  3-MAR-2010 09:15:00", "NOTES.TXT;1",
         3072, false, false, "2010-03-03T09:15:00Z"},
        {"VMS folder of one block", "SUB.DIR;1  1  12-JUN-2005 10:22:30", "SUB", 512, true, false,
         "2005-06-12T10:22:30Z"},
        {"VMS owner before the size",
         "OWNED.TXT;2  [GROUP,JOHN]  12/15  7-JUN-2005 21:58:07  (RWED,RWED,RE,)", "OWNED.TXT;2",
         6144, false, false, "2005-06-07T21:58:07Z"},
        {"VMS date before the size", "DATED.TXT;1  7-JUN-2005 21:58:07  4/6  [JOHN]", "DATED.TXT;1",
         2048, false, false, "2005-06-07T21:58:07Z"},
        {"VMS date without a time, used/allocated, owner and protection",
         "NOTIME.TXT;1  4/6  7-JUN-2005  [JOHN]  (RWED,RWED,,)", "NOTIME.TXT;1", 2048, false, false,
         "2005-06-07T00:00:00Z"},
        {"VMS French month", "RAPPORT.TXT;1  2/3  15-JUI-2002 10:00:00", "RAPPORT.TXT;1", 1024, false,
         false, "2002-07-15T10:00:00Z"},
        {"VMS French August", "AOUT.TXT;1  2/3  15-AOU-2002 10:00:00", "AOUT.TXT;1", 1024, false,
         false, "2002-08-15T10:00:00Z"},
        {"VMS German month", "BERICHT.TXT;1  2/3  24-DEZ-2002 10:00:00", "BERICHT.TXT;1", 1024, false,
         false, "2002-12-24T10:00:00Z"},
        // Old VShell with a comma after the day.
        {"old VShell: day with a comma, year and time",
         "206876  Apr 04, 2000 21:06 vshell-comma.zip", "vshell-comma.zip", 206876, false, false,
         "2000-04-04T21:06:00Z"},
        {"old VShell folder with a comma after the day", "0  Dec 12, 2002 02:13 vsdir/", "vsdir", 0,
         true, false, "2002-12-12T02:13:00Z"},
        // AS/400
        {"AS/400 date with the day first", "QSYSOPR         2048 23/02/00 15:09:55 *STMF      dayfirst.txt",
         "dayfirst.txt", 2048, false, false, "2000-02-23T15:09:55Z"},
        {"AS/400 save file in the path name format is no folder",
         "MYUSER       5263360 06/11/97 12:27:39 *FILE      BPTFSAVF.SAVF", "BPTFSAVF.SAVF", 5263360,
         false, false, "1997-06-11T12:27:39Z"},
        // HP NonStop
        {"HP NonStop owner pair with a space, group 0",
         "ZZ1234         101            2048 12-Jan-12 08:15:30 255, 0 \"NUNU\"", "ZZ1234", 2048, false,
         false, "2012-01-12T08:15:30Z"},
        {"HP NonStop four-digit year, code 0",
         "DATAFILE         0             130 15-Oct-1996 11:58:12 255,255 \"GOGO\"", "DATAFILE", 130,
         false, false, "1996-10-15T11:58:12Z"},
        {"HP NonStop security in lower case",
         "LOWSEC         101             512 03-Mar-03 03:03:03 255, 0 \"rwep\"", "LOWSEC", 512, false,
         false, "2003-03-03T03:03:03Z"},
        {"HP NonStop audited file", "AUDITED      101A           4096 01-Feb-05 00:00:00 8,1 \"OOOO\"",
         "AUDITED", 4096, false, false, "2005-02-01T00:00:00Z"},
    };
    for (const Row& row : rows)
        expectEntry(FtpListingParser::parseListLine(bytes(row.line), kNow), row);
}

// A name is whatever follows the last column a format defines, whatever it
// looks like: digits, a date, a year, a time of day.
TEST(FtpListingParserTest, NamesThatLookLikeNumbersOrDatesAreNames)
{
    const char* const formats[] = {
        "-rw-r--r--   1 owner group 1234 Jan  2 03:04 %s",            // Unix, time of day
        "-rw-r--r--   1 owner group 1234 Jan  2  2020 %s",            // Unix, year
        "-rw-r--r--   1 owner group 33.5k Jan  2  2020 %s",           // slow path
        "-rw-r--r--   1 owner group 1234 2005-06-07 21:58 %s",        // long-iso
        "-rw-r--r-- 1 benutzer gruppe 1024  7. M\xc3\xa4r 14:30 %s",    // localized
        "100644 1 owner group 1234 1118174287 %s",                    // epoch seconds
        "0100644 500 101 1234 1118174287 %s",                         // epoch, no link count
        "04-27-2000  09:05AM             1234 %s",                    // DOS file
        "04-27-00  12:09PM       <DIR>          %s",                  // DOS folder
        "   345      A          04-23-03   10:57  %s",                // OS/2
        "   1234 Jun  7  2005 %s",                                    // old VShell
        "206876  Apr 04, 2000 21:06 %s",                              // old VShell, comma
        "  112616    MAY-26-2005  09:46:14   %s",                     // VxWorks
        "d [RWCEAFMS] admin      512 Jun 12 10:04 %s",                // NetWare
        "MYUSER          4096 03/05/05 10:00:00 *STMF      %s",       // AS/400
        "20.20  07/03/29 1026  ------wr   2650   85920 %s",           // OS-9
        "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56 %s", // Connect:Enterprise
    };
    // (A time of day right after a year is the date's own, as VShell prints it,
    // so "12:00 lunch" is no name in those formats.)
    const char* const names[] = {"71-unix-dateless", "20-report file", "2024-01 notes", "2005",
                                 "Jun 7 2005 x", "007", "1.2.3"};
    for (const char* format : formats) {
        for (const char* name : names) {
            const QByteArray line = QByteArray(format).replace("%s", name);
            SCOPED_TRACE(line.toStdString());
            const auto entry = FtpListingParser::parseListLine(line, kNow);
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->rawName.toStdString(), name);
        }
    }
}

// A size is exact only when the line gives a byte count; VMS blocks and
// rounded figures are shown, never taken as the file's length.
TEST(FtpListingParserTest, ApproximateSizesAreMarked)
{
    struct SizeRow {
        const char* what;
        std::string_view line;
        bool known;
        bool approximate;
    };
    const SizeRow rows[] = {
        {"Unix byte count", "-rw-r--r-- 1 owner group 1234 Jun  7  2005 x", true, false},
        {"rounded with a unit", "-rw-r--r-- 1 owner group 1.3M Jun  7  2005 x", true, true},
        {"a unit of bytes is exact", "-rw-r--r-- 1 owner group 120B Jun  7  2005 x", true, false},
        {"VMS blocks", "BUILD.COM;1     1/3   12-JUN-2005 10:22:30", true, true},
        {"VMS blocks, date alone", "2005REPORT.TXT;1   5   7-JUN-2005", true, true},
        {"VMS folder blocks", "SUB.DIR;1  1  12-JUN-2005 10:22:30", true, true},
        {"MVS data set tracks", "WYOSPT 3390   2003/03/12  1   15  FB      80  3120  PS  USER.DATA",
         false, false},
        {"MVS load module length in storage",
         "IEFBR14   000008   00000A          00 FO             RN RU            31    ANY", false, false},
        {"run-together group and size", "-rw-r--r-- 1 user longgroupname1234 Jun  7  2005 x", true,
         false},
        {"OS-9 byte count", "20.20  07/03/29 1026  ------wr   2650   85920 x", true, false},
        {"z/VM records", "DATA     FILE     F         80        100          2  6/07/05 21:58:07 -",
         false, false},
    };
    for (const SizeRow& row : rows) {
        SCOPED_TRACE(row.what);
        const auto entry = FtpListingParser::parseListLine(bytes(row.line), kNow);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->sizeKnown, row.known);
        EXPECT_EQ(entry->sizeApproximate, row.approximate);
    }
}

// The line reader reads what parseListLine reads, and joins what only the
// lines around it explain.
TEST(FtpListingParserTest, ReaderJoinsVmsLinesAndReadsMvsMemberNames)
{
    struct Case {
        const char* what;
        std::vector<std::string_view> lines;
        std::vector<Row> entries;
    };
    const Case cases[] = {
        {"VMS name alone on its line, the rest on the next",
         {"Directory DISK$USER:[JOHN]", "", "VERYLONGFILENAMEFORVMS.TXT;12",
          "                         120/126    1-JAN-2006 00:00:00  [GROUP,JOHN]  (RWED,RWED,,)",
          "SHORT.TXT;1     1/3   2-JAN-2006 10:00:00  [JOHN] (RWED,RWED,RE,)",
          "ORPHAN.TXT;1", "LOGIN.COM;2     3/3   3-JAN-2006 11:00:00", "LONGDIR.DIR;1",
          "\t1/3   4-JAN-2006 12:00:00", "Total of 4 files, 125/135 blocks."},
         {{"", "", "VERYLONGFILENAMEFORVMS.TXT;12", 61440, false, false, "2006-01-01T00:00:00Z"},
          {"", "", "SHORT.TXT;1", 512, false, false, "2006-01-02T10:00:00Z"},
          {"", "", "LOGIN.COM;2", 1536, false, false, "2006-01-03T11:00:00Z"},
          {"", "", "LONGDIR", 512, true, false, "2006-01-04T12:00:00Z"}}},
        {"MVS member list: bare names after the heading",
         {" Name     VV.MM   Created       Changed      Size  Init   Mod   Id",
          "MEMBER1   01.03 2002/09/12 2004/06/23 14:34    52    40     0 USER", "MEMBER2", "$TEMP#",
          "lower", "TOOLONGNAME"},
         {{"", "", "MEMBER1", kUnknown, false, false, "2004-06-23T14:34:00Z"},
          {"", "", "MEMBER2", kUnknown, false, false, ""},
          {"", "", "$TEMP#", kUnknown, false, false, ""}}},
        {"bare names without the heading are not read", {"MEMBER2", "README"}, {}},
        {"load library heading, then members",
         {" Name      Size     TTR   Alias-of AC --------- Attributes --------- Amode Rmode",
          "IEFBR14   000008   00000A          00 FO             RN RU            31    ANY",
          "NOSTATS"},
         {{"", "", "IEFBR14", kUnknown, false, false, ""},
          {"", "", "NOSTATS", kUnknown, false, false, ""}}},
        {"Unix lines read as by parseListLine",
         {"total 8", "-rw-r--r--   1 owner group 1234 Jan 02 03:04 a.txt", "BUILD.COM;1",
          "drwxr-xr-x   2 owner group 4096 Mar 01  2021 docs"},
         {{"", "", "a.txt", 1234, false, false, "2024-01-02T03:04:00Z"},
          {"", "", "docs", 4096, true, false, "2021-03-01T00:00:00Z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpListingParser reader(kNow);
        std::vector<FtpEntry> got;
        for (std::string_view line : c.lines) {
            if (std::optional<FtpEntry> entry = reader.readListLine(bytes(line)))
                got.push_back(*entry);
        }
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            Row row = c.entries[i];
            row.what = "reader";
            row.line = row.name;
            expectEntry(got[i], row);
        }
    }
}

// A server that says it is MVS lists members by name alone without a heading.
TEST(FtpListingParserTest, AnMvsServerMakesBareNamesMembers)
{
    EXPECT_EQ(FtpListingParser::familyFromSystem(
                  "MVS is the operating system of this server. FTP Server is running on z/OS."),
              FtpListingParser::Family::Mvs);
    for (const char* other : {"UNIX Type: L8", "Windows_NT", "VMS V5.5 on VAX", "OS/400 is the remote operating system.", "", "MVSX"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(FtpListingParser::familyFromSystem(other), FtpListingParser::Family::Any);
    }

    FtpListingParser mvs(kNow, FtpListingParser::Family::Mvs);
    FtpListingParser any(kNow);
    const std::vector<std::string_view> lines = {"MEMBER2", "$TEMP#", "lower", "TWO WORDS",
                                                 "WYOSPT 3390   2003/03/12  1   15  FB      80  3120  PS  USER.DATA"};
    std::vector<std::string> fromMvs;
    std::vector<std::string> fromAny;
    for (std::string_view line : lines) {
        if (const auto entry = mvs.readListLine(bytes(line))) {
            fromMvs.push_back(entry->rawName.toStdString());
            EXPECT_FALSE(entry->sizeKnown);
        }
        if (const auto entry = any.readListLine(bytes(line)))
            fromAny.push_back(entry->rawName.toStdString());
    }
    EXPECT_EQ(fromMvs, (std::vector<std::string>{"MEMBER2", "$TEMP#", "USER.DATA"}));
    EXPECT_EQ(fromAny, (std::vector<std::string>{"USER.DATA"}));
}

// A name is capped at 4,096 bytes; a longer one skips its line rather than
// being cut into another name.
TEST(FtpListingParserTest, NamesLongerThan4096BytesAreSkipped)
{
    for (const size_t length : {size_t(4096), size_t(4097), size_t(100000)}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const bool fits = length <= 4096;
        const std::string unixLine = "-rw-r--r--   1 owner group 1 Jan  2  2020 " + name;
        const std::string dosLine = "04-27-2000  09:05AM                1 " + name;
        const std::string mlsdLine = "type=file;size=1; " + name;
        for (const auto& entry : {FtpListingParser::parseListLine(bytes(unixLine), kNow),
                                  FtpListingParser::parseListLine(bytes(dosLine), kNow),
                                  FtpListingParser::parseMlsxLine(bytes(mlsdLine))}) {
            EXPECT_EQ(entry.has_value(), fits);
            if (entry) {
                EXPECT_EQ(entry->rawName.size(), qsizetype(length));
            }
        }
    }
}

TEST(FtpListingParserTest, MlsxLines)
{
    const Row rows[] = {
        {"plain file", "type=file;size=123;modify=20240102030405;perm=r; a.txt", "a.txt", 123, false,
         false, "2024-01-02T03:04:05Z"},
        {"directory size in sizd", "type=dir;sizd=4096;modify=20240102030405; docs", "docs", 4096,
         true, false, "2024-01-02T03:04:05Z"},
        {"fact names and values in any case, milliseconds",
         "Type=DIR;Modify=20240102030405.123; Docs", "Docs", 0, true, false,
         "2024-01-02T03:04:05.123Z"},
        {"OS-defined symlink type", "type=OS.unix=symlink;modify=20240102030405; link", "link", 0,
         false, true, "2024-01-02T03:04:05Z"},
        {"OS-defined slink with target", "type=OS.unix=slink:/etc/target; link2", "link2", 0, false,
         true, ""},
        {"unknown OS type is a plain file", "type=OS.unix=blkdev;size=0; sda", "sda", 0, false,
         false, ""},
        {"no type fact", "size=7; untyped", "untyped", 7, false, false, ""},
        {"name with spaces and semicolons", "type=file;size=1; a; b c", "a; b c", 1, false, false,
         ""},
        {"MLST reply line with its leading space", " type=file;size=3000000000; big.iso", "big.iso",
         3000000000, false, false, ""},
        {"size over 4 GiB", "type=file;size=5000000000; huge.iso", "huge.iso", 5000000000, false,
         false, ""},
        {"short modify keeps the entry without a time", "type=file;size=1;modify=2024; short",
         "short", 1, false, false, ""},
        {"Latin-1 name", "type=file;size=1; caf\xe9", "caf\xc3\xa9", 1, false, false, "",
         "caf\xe9"},
        {"TAB instead of the space before the name",
         "type=file;size=12;modify=20240102030405;\ttabbed name.txt", "tabbed name.txt", 12, false,
         false, "2024-01-02T03:04:05Z"},
        {"mode word with the link type", "type=file;unix.mode=0120777; modelink", "modelink", 0,
         false, true, ""},
        {"permissions-only mode word is no link", "type=file;size=3;unix.mode=0644; plain", "plain",
         3, false, false, ""},
        {"size not a number", "type=file;size=abc; x", "x", kUnknown, false, false, ""},
        {"negative size", "type=file;size=-5;modify=20240102030405; x", "x", kUnknown, false, false,
         "2024-01-02T03:04:05Z"},
        {"size above 2^63-1", "type=file;size=99999999999999999999; x", "x", kUnknown, false,
         false, ""},
    };
    for (const Row& row : rows)
        expectEntry(FtpListingParser::parseMlsxLine(bytes(row.line)), row);
}

TEST(FtpListingParserTest, MalformedListLinesGiveNoEntry)
{
    const std::string_view lines[] = {
        ""sv,
        "   "sv,
        "garbage"sv,
        "total 0"sv,
        "total 123"sv,
        "drwxr-xr-x"sv,
        "-rw-r--r--   1 owner group 1234 Jan"sv,                 // truncated
        "-rw-r--r--   1 owner group 1234 Jan  2  2020"sv,        // no name
        "-rw-r--r--   1 owner group 1234 Jan  2  2020 "sv,       // empty name
        "-rw-r--r--   1 owner group 1234 Jan 45  2020 x"sv,      // no date anchor
        "-rw-r--r--   1 owner group 1234 notes Jan  2  2020 x"sv, // size column not pinned
        "-rw-r--r--   1 owner group 1234 Jun-07-2005 x"sv,  // unreadable date, not a dateless line
        "-rw-r--r--   1 owner group 1234 Jan  2 "sv,         // truncated, no dateless reading
        "-rw-r--r--   1 owner group 1234 Jon 30  2020 x"sv,   // misspelt date, not a name
        "-rw-r--r--   1 owner group 1234 . 30  12:00 x"sv,
        "-rw-r--r-- 1 user group 300 6\xe6\x9c"sv,          // cut inside a date sign
        "d *MEM admin     512 Jun 12 10:04 PUBLIC"sv,          // no member path
        "-rw-r--r--   1 owner group 1234 2005-06-07 21:58"sv, // no name
        "-rw-r--r--   1 owner group 1234 6\xe6\x9c\x88"sv,  // month alone
        "644 owner group 1234 Jan  2  2020 x"sv,              // numeric mode, no link count
        "999 1 owner group 1234 Jan  2  2020 x"sv,            // not an octal mode
        "drwxr-xr-x   2 owner group 4096 Jan  2  2020 ."sv,
        "drwxr-xr-x   2 owner group 4096 Jan  2  2020 .."sv,
        "-rw-r--r--   1 owner group 1 Jan  2  2020 ../etc/passwd"sv,
        "-rw-r--r--   1 owner group 1 Jan  2  2020 a\0b"sv,
        "lrwxrwxrwx   1 owner group 1 Jan  2  2020  -> x"sv,    // empty link name
        "04-27-00  12:09PM"sv,
        "04-27-00  12:09PM       <DIR>          "sv,
        "04-27-00  12:09PM       <DIR>          ."sv,
        "04-27-00  12:09PM       <DIR>          .."sv,
        "04-27-00  noon  1 x"sv,
        "04-27-00  12:09PM  1 a/b"sv,
        "+i1,r,s1,notab"sv,
        "+"sv,
        "+\t"sv,
        "+r,s1,\t.."sv,
        "2002-9-02  19:06             1 x"sv,   // year-first date with a short month
        "04-27-2000  09:05AM  12abc x"sv,       // DOS size column with text
        // NetWare
        "d [RWCEAFMS] admin      512 Jun 12 10:04"sv,
        "d [XYZ] admin           512 Jun 12 10:04 x"sv,
        "d [RWCEAFMS]"sv,
        // OS/2
        "     0           DIR   05-12-97"sv,
        "     0           DIR   5-12-97   16:44  X"sv,
        "    12      Q          05-12-97   16:44  X"sv,
        "    12      A          05-12-097   16:44  X"sv,  // years from 1900 have no leading zero
        "    12      A          05-12-203   16:44  X"sv,
        // VMS
        "Directory DISK$USER:[JOHN]"sv,
        "Total of 4 files, 123/129 blocks."sv,
        "BUILD.COM;1"sv, // name alone: only the line reader joins it with the next line
        "BUILD.COM;1     1/3   12-JUN-2005 10:22:30  junk"sv,
        "BUILD.COM;1     1/3   12-XYZ-2005 10:22:30"sv,
        "BUILD.COM;X     1/3   12-JUN-2005 10:22:30"sv,
        "[.SUB]X.COM;1   1/3   12-JUN-2005 10:22:30"sv,
        // AS/400
        "MYUSER      4096 03/05/05 10:00 *STMF      x"sv,
        "MYUSER      4096 03-05-05 10:00:00 *STMF      x"sv,
        "MYUSER      *MEM"sv,
        "*MEM  x  y"sv,
        "MYUSER      4096 03/05/05 10:00:00 *STMF      a/b"sv,
        // MVS
        "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname"sv,
        " Name     VV.MM   Created       Changed      Size  Init   Mod   Id"sv,
        "MEMBER2"sv, // a bare member name without its list's heading
        "WYOSPT 3390   2003-03-12  1   15  FB      80  3120  PS  USER.DATA"sv,
        "Migrated"sv,
        "MEMBER1   01.03 2002/09/12 2004/06/23 14:34    52    40"sv,
        "SBOX01 3390   **NONE**    1    1  FB      80  3120  PS"sv,  // no name
        "T01234 Tape"sv,
        "VSAM"sv,
        "IEFBR14   000008   00000A          00 FO  RN RU   31"sv,   // one mode only
        "IEFBR14   00000G   00000A          00 FO  RN RU   31  ANY"sv, // not hex
        "IEFBR14   000008   00000A          00 FOO RN RU   31  ANY"sv, // not an attribute
        // VMS fields out of order are still each known by their shape, once.
        "BUILD.COM;1  1/3  12-JUN-2005 10:22:30  2/4"sv,
        "BUILD.COM;1  [JOHN]  [JOHN]  12-JUN-2005"sv,
        "BUILD.COM;1  [JOHN]  junk  12-JUN-2005"sv,
        "BUILD.COM;1  [JOHN]  1/3"sv,                           // no date
        // Unix without a date: a name starting the way a date would is not read.
        "drwxr-xr-x 3 user group 512 2024-01 notes"sv,
        "drwxr-xr-x 3 user group 512 Jun 7 x"sv,
    };
    for (std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        EXPECT_FALSE(FtpListingParser::parseListLine(bytes(line), kNow).has_value());
    }
}

// Lines that come close to the formats read by rule, but miss a field that
// pins them down: skipped, never read as something else.
TEST(FtpListingParserTest, NearMissesOfOtherFormatsGiveNoEntry)
{
    const std::string_view lines[] = {
        // Unix dates
        "-rw-r--r--   1 owner group 1234 1.2.3 x"sv,            // a version, not a date
        "-rw-r--r--   1 owner group extra 1234 6 7 21:58 x"sv,  // bare numbers, size not pinned
        "-rw-r--r--   1 owner 12 13 21:58 x"sv,
        "-rw-r--r--   1 owner group 1234 2005/06/07"sv,         // no name
        "-rw-r--r--   1 owner group 1234 2005.6 x"sv,
        "-rw-r--r--   1 owner group 1234 Jun 7,"sv,
        "-rw-r--r-- 1 user group 300 2005\xc4\xea"sv,          // GBK year sign alone
        // VMS
        "BUILD.COM;1     1/3   12-JUN-2005  junk"sv,
        "2005REPORT.TXT;X     5   7-JUN-2005 21:58:07"sv,
        // old VShell
        "   1234 Jun  7  2005"sv,
        "   1234 Jun 45  2005 x"sv,
        "   12x4 Jun  7  2005 x"sv,
        "      0 Jun  7 21:58 /"sv,
        // VxWorks
        "     size          date       time       name"sv,
        "   --------       ------     ------    --------"sv,
        "    2048    MAY-26-2005  09:45   SUBDIR"sv,
        "    2048    XYZ-26-2005  09:45:40   SUBDIR"sv,
        "     512    MAY-26-2005  09:45:40   ..                <DIR>"sv,
        "     512    MAY-26-2005  09:45:40   <DIR>"sv,
        // Nortel wfFtp
        "nortel.wfftp       1014196  06/03/04  Thurs   10:20:03"sv,
        "nortel.wfftp       1014196  06/03/04  Thur.   10:20"sv,
        "nortel.wfftp       10141x6  06/03/04  Thur.   10:20:03"sv,
        // Connect:Enterprise
        "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56"sv,
        "-c--e-----ftp B QUA1I1      18128       41 Aug 12 13:56 x"sv,
        "-C--E-----FTP BB QUA1I1      18128       41 Aug 12 13:56 x"sv,
        "-C--E-----FTP B QUA1I1      batch       41 Aug 12 13:56 x"sv,
        // Microware OS-9
        " Owner    Last modified  Attributes Sector Bytecount Name"sv,
        "20.20  07/03/29 1026  d-ewrewx   2650   85920 os9dir"sv,
        "20.20  07/03/29 10:26  d-ewrewr   2650   85920 os9dir"sv,
        "20.20  07/03/29 1026  d-ewrewr   2650   85920"sv,
        "20.20  07/03/29 1026  d-ewrewr   26G0   85920 x"sv,
        // HP NonStop
        "File         Code             EOF  Last Modification    Owner  RWEP"sv,
        "ALTERED        101             130 15-Oct-96 11:58:12 255,255 NUNU"sv,
        "ALTERED        101             130 15-Xyz-96 11:58:12 255,255 \"NUNU\""sv,
        "ALTERED        1x1             130 15-Oct-96 11:58:12 255,255 \"NUNU\""sv,
        // z/VM
        "PROFILE  EXEC     X         61         14          1 2005-06-07 21:58:07 USR191"sv,
        "SUBDIR   DIR      1          -          -  2005-06-07 21:58:07 -"sv,
        "PROFILE  EXEC     V         61         14          1 2005-06-07 21 USR191"sv,
    };
    for (std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        EXPECT_FALSE(FtpListingParser::parseListLine(bytes(line), kNow).has_value());
    }
}

TEST(FtpListingParserTest, MalformedMlsxLinesGiveNoEntry)
{
    const std::string_view lines[] = {
        ""sv,
        " "sv,
        "hello world"sv,
        "type=cdir;modify=20240102030405; ."sv,
        "type=pdir; .."sv,
        "type=cdir; /home/user"sv,
        "type=file;size=1;nospace"sv,
        "type=file; "sv,
        "type=file; a/b"sv,
        "type=file; a\0b"sv,
        "type=file; .."sv,
        "type=file;size=1;\t"sv,
        "  type=file; x"sv, // only one leading space is allowed
    };
    for (std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        EXPECT_FALSE(FtpListingParser::parseMlsxLine(bytes(line)).has_value());
    }
}

// A line of an entry's shape whose name is refused says which name; every
// other line without an entry, "." and ".." among them, says nothing.
TEST(FtpListingParserTest, RefusedNamesAreToldApartFromLinesThatAreNoEntry)
{
    enum Reader { List, Mlsx, LineReader };
    const struct {
        Reader reader;
        std::string_view line;
        std::string_view refused; // empty: no refusal
    } cases[] = {
        {List, "-rw-r--r--   1 owner group 1 Jan  2  2020 ../etc/passwd"sv, "../etc/passwd"sv},
        {List, "-rw-r--r--   1 owner group 1 Jan  2  2020 /etc/x"sv, "/etc/x"sv},
        {List, "-rw-r--r--   1 owner group 1 Jan  2  2020 a\0b"sv, "a\0b"sv},
        {List, "lrwxrwxrwx   1 owner group 1 Jan  2  2020 up/link -> x"sv, "up/link"sv},
        {List, "04-27-00  12:09PM  1 a/b"sv, "a/b"sv},
        {List, "      0 Jun  7 21:58 /"sv, "/"sv}, // old VShell: a folder named "/"
        {List, "MYUSER      4096 03/05/05 10:00:00 *STMF      a/b"sv, "a/b"sv},
        {Mlsx, "type=file;size=1; a/b"sv, "a/b"sv},
        {Mlsx, "type=file; a\0b"sv, "a\0b"sv},
        {LineReader, "-rw-r--r--   1 owner group 1 Jan  2  2020 ../x"sv, "../x"sv},
        // What listings hold anyway, and lines that are no entry at all.
        {List, "drwxr-xr-x   2 owner group 4096 Jan  2  2020 ."sv, ""sv},
        {List, "drwxr-xr-x   2 owner group 4096 Jan  2  2020 .."sv, ""sv},
        {List, "-rw-r--r--   1 owner group 1234 Jan  2  2020 "sv, ""sv},
        {List, "total 12"sv, ""sv},
        {List, "garbage/with/slashes"sv, ""sv},
        {Mlsx, "type=file; .."sv, ""sv},
        {Mlsx, "type=cdir; /home/user"sv, ""sv},
        {LineReader, "Total of 4 files, 123/129 blocks."sv, ""sv},
        // An entry clears what an earlier line left.
        {List, "-rw-r--r--   1 owner group 1 Jan  2  2020 fine.txt"sv, ""sv},
    };
    FtpListingParser reader(kNow);
    QByteArray refused = "left from before";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const std::optional<FtpEntry> entry =
            c.reader == List   ? FtpListingParser::parseListLine(bytes(c.line), kNow, &refused)
            : c.reader == Mlsx ? FtpListingParser::parseMlsxLine(bytes(c.line), &refused)
                               : reader.readListLine(bytes(c.line), &refused);
        EXPECT_EQ(refused.toStdString(), std::string(c.refused));
        if (!c.refused.empty()) {
            EXPECT_FALSE(entry.has_value());
        }
    }

    // A name too long is refused with one byte past the limit, not all of it.
    const std::string longName(100000, 'n');
    EXPECT_FALSE(FtpListingParser::parseListLine(bytes("-rw-r--r--   1 owner group 1 Jan  2  2020 " + longName),
                                                 kNow, &refused));
    EXPECT_EQ(refused.size(), FtpListingParser::kMaxNameBytes + 1);

    // Near misses of other formats refuse no name either.
    for (std::string_view line : {"   1234 Jun  7  2005"sv, "   12x4 Jun  7  2005 a/b"sv,
                                  "BUILD.COM;1     1/3   12-JUN-2005  junk"sv, "2002-9-02  19:06   1 x"sv}) {
        SCOPED_TRACE(std::string(line));
        EXPECT_FALSE(FtpListingParser::parseListLine(bytes(line), kNow, &refused));
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    }
}

// A line that gives no entry is a "." or ".." entry, a heading of its family,
// or a line no form reads, and only the last may stand for a file we cannot
// see (a synchronization keeps local files for it).
TEST(FtpListingParserTest, LinesWithoutAnEntryAreDotsHeadingsOrUnread)
{
    enum Kind { Dot, Heading, Unread };
    const struct {
        std::string_view line;
        Kind kind;
    } cases[] = {
        {"drwxr-xr-x   2 owner group 4096 Jan  2  2020 ."sv, Dot},
        {"drwxr-xr-x   2 owner group 4096 Jan  2  2020 .."sv, Dot},
        {""sv, Heading},
        {"   "sv, Heading},
        {"total 12"sv, Heading},
        {"TOTAL 0"sv, Heading},
        {"Directory DISK$USER:[JOHN]"sv, Heading},
        {"Total of 4 files, 123/129 blocks."sv, Heading},
        {"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname"sv, Heading},
        {" Name     VV.MM   Created       Changed      Size  Init   Mod   Id"sv, Heading},
        {"?rw-r--r-- 1 owner group five Jan  2  2020 keep.txt"sv, Unread},
        {"Directory of the day: notes.txt"sv, Unread},
        {"totally.txt"sv, Unread},
        {"garbage"sv, Unread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        FtpListingParser reader(kNow);
        QByteArray refused;
        EXPECT_FALSE(reader.readListLine(bytes(c.line), &refused).has_value());
        EXPECT_TRUE(refused.isEmpty());
        EXPECT_EQ(FtpListingParser::lastLineWasDotEntry(), c.kind == Dot);
        EXPECT_EQ(FtpListingParser::isHeadingLine(bytes(c.line)), c.kind == Heading);
    }
}

// Cutting a good line anywhere must neither read past the end nor let a
// partial name through as a path.
TEST(FtpListingParserTest, EveryPrefixOfAGoodLineIsSafe)
{
    const std::string_view lines[] = {
        "lrwxrwxrwx   1 root  root     7 Jan  2 03:04 link -> target/dir"sv,
        "04-27-2000  09:05AM             1,234 readme.txt"sv,
        "+i8388621.48594,m825718503,r,s280,\tdjb.html"sv,
        " type=file;size=123;modify=20240102030405.123; a.txt"sv,
        "-rw-r--r-- 1 user group 33.5k 2005-06-07 21:58:07.123 +0200 b.txt"sv,
        "-rw-r--r-- 1 user group 300 2005\xe5\xb9\xb4  6\xe6\x9c\x88  7\xe6\x97\xa5 c.txt"sv,
        "-rw-r--r-- 1 benutzer gruppe 1024  7. M\xc3\xa4r 14:30 d.txt"sv,
        "40755 2 owner group 4096 Jan  2  2020 e"sv,
        "2002-09-02  19:06            9,730 f.txt"sv,
        "d [RWCEAFMS] admin                         512 Jun 12 10:04 g"sv,
        "   345      A   RHS    02-11-99   09:00  h"sv,
        "BUILD.COM;1              1/3        12-JUN-2005 10:22:30  [GROUP,JOHN]  (RWED,RWED,RE,)"sv,
        "QSYS           77824 02/23/00 15:09:55 *DIR       QSYS.LIB/"sv,
        "MYUSER                                 *MEM       MYLIB.FILE/MYMEM.MBR"sv,
        "WYOSPT 3390   2004/08/09  2  150  FB      80 27920  PO  USER.SRC"sv,
        "MEMBER1   01.03 2002/09/12 2004/06/23 14:34    52    40     0 USER"sv,
        "type=file;size=12;\ttab.txt"sv,
        "-rw-r--r-- 1 user group 300 2005\xc4\xea" "6\xd4\xc2" "7\xc8\xd5 i.doc"sv,
        "-rw-r--r-- 1 owner group 300 07.06.2005 21:58:07 j"sv,
        "-rw-r--r--   1 user     longgroupname1234 Jun  7  2005 k"sv,
        "100644 1 owner group 1234 1118174287 l"sv,
        "      0 Jun  7  2005 21:58 m/"sv,
        "    2048    MAY-26-2005  09:45:40   SUBDIR            <DIR>"sv,
        "nortel.wfftp       1014196  06/03/04  Thur.   10:20:03"sv,
        "-C--E-----FTP B QUA1I1      18128       41 Aug 12 13:56 n"sv,
        "20.20  07/03/29 1026  d-ewrewr   2650   85920 o"sv,
        "TESTFILE       101O          12345 07-Jun-05 21:58:07 100, 20  \"AAAA\""sv,
        "PROFILE  EXEC     V         61         14          1 2005-06-07 21:58:07 USR191"sv,
        "2005REPORT.TXT;1   5   7-JUN-2005"sv,
        "OWNED.TXT;2  [GROUP,JOHN]  12/15  7-JUN-2005 21:58:07  (RWED,RWED,RE,)"sv,
        "SBOX01 3390   **NONE**    1    1  FB      80  3120  PO-E  p"sv,
        "                                                   VSAM  q"sv,
        "IEFBR14   000008   00000A IEFBR15  00 FO             RN RU            31    ANY"sv,
        "-rw-r--r-- 1 user group 300 2003 3\xe6\x9c\x88 20 r"sv,
        "-rw-r--r-- 1 benutzer gruppe 512 30. Jan., 12:40 s"sv,
        "-r-xr-xr-x owner group123456 Feb 12 17:20 t"sv,
        "0100644 500 101 12345 123456789 u"sv,
        "206876  Apr 04, 2000 21:06 v/"sv,
        "-rw-r--r-- 1 owner group 1234 2004.07.15   w"sv,
    };
    for (std::string_view line : lines) {
        for (size_t n = 0; n <= line.size(); ++n) {
            // An exact-size heap copy, so a sanitizer build catches overreads.
            const std::vector<char> prefix(line.begin(), line.begin() + n);
            const QByteArrayView view(prefix.data(), qsizetype(n));
            SCOPED_TRACE(std::string(line.substr(0, n)));
            FtpListingParser reader(kNow);
            reader.readListLine(bytes("NAME.TXT;1"));
            for (const auto& entry : {FtpListingParser::parseListLine(view, kNow),
                                      FtpListingParser::parseMlsxLine(view),
                                      reader.readListLine(view)}) {
                if (entry) {
                    EXPECT_FALSE(entry->rawName.isEmpty());
                    EXPECT_FALSE(entry->rawName.contains('/'));
                }
            }
        }
    }
}

// The permission bits a listing gives, for the remote list's Permissions column.
TEST(FtpListingPermissions, ModeLettersAndModeFacts)
{
    const struct {
        const char* quirk;
        std::string_view line;
        bool mlsx;
        quint32 mode;
    } rows[] = {
        {"plain Unix", "-rw-r--r--   1 owner group 1 Jan  2  2020 a", false, 0644},
        {"directory", "drwxr-x---   2 owner group 4096 Jan  2  2020 d", false, 0750},
        {"set-uid with execute", "-rwsr-xr-x   1 owner group 1 Jan  2  2020 s", false, 04755},
        {"set-gid without execute", "-rwxr-S---   1 owner group 1 Jan  2  2020 g", false, 02740},
        {"sticky folder", "drwxrwxrwt   2 owner group 1 Jan  2  2020 tmp", false, 01777},
        {"ACL marker after the letters", "-rw-rw-r--+  1 owner group 1 Jan  2  2020 acl", false, 0664},
        {"mode fact", "type=file;size=1;unix.mode=0640; m", true, 0640},
        {"mode fact with the file type", "type=file;unix.mode=0100755; x", true, 0755},
        {"pyftpdlib's Python prefix", "type=file;size=1;unix.mode=0o600; py", true, 0600},
        {"no mode fact", "type=file;size=1; n", true, 0},
        {"mode fact that is no number", "type=file;unix.mode=rw-; bad", true, 0},
        {"DOS listing has none", "01-02-20  03:04PM                  123 dos.txt", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.quirk);
        const auto entry = row.mlsx ? FtpListingParser::parseMlsxLine(bytes(row.line))
                                    : FtpListingParser::parseListLine(bytes(row.line), kNow);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->permissions, row.mode);
    }
}

} // namespace
} // namespace velquin
