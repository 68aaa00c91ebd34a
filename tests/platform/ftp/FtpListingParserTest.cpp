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

struct Row {
    const char* what;
    std::string_view line;
    std::string_view name; // UTF-8 of the decoded name
    qint64 size;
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
    EXPECT_EQ(entry->size, row.size);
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
    };
    for (const Row& row : rows)
        expectEntry(FtpListingParser::parseListLine(bytes(row.line), kNow), row);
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
        "-rw-r--r--   1 owner group abc Jan  2  2020 x"sv,       // size not a number
        "-rw-r--r--   1 owner group 99999999999999999999 Jan  2  2020 x"sv, // size overflow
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
        "+r,s12x,\tbadsize"sv,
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
        "type=file;size=abc; x"sv,
        "type=file;size=99999999999999999999; x"sv,
        "  type=file; x"sv, // only one leading space is allowed
    };
    for (std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        EXPECT_FALSE(FtpListingParser::parseMlsxLine(bytes(line)).has_value());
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
    };
    for (std::string_view line : lines) {
        for (size_t n = 0; n <= line.size(); ++n) {
            // An exact-size heap copy, so a sanitizer build catches overreads.
            const std::vector<char> prefix(line.begin(), line.begin() + n);
            const QByteArrayView view(prefix.data(), qsizetype(n));
            SCOPED_TRACE(std::string(line.substr(0, n)));
            for (const auto& entry : {FtpListingParser::parseListLine(view, kNow),
                                      FtpListingParser::parseMlsxLine(view)}) {
                if (entry) {
                    EXPECT_FALSE(entry->rawName.isEmpty());
                    EXPECT_FALSE(entry->rawName.contains('/'));
                }
            }
        }
    }
}

} // namespace
} // namespace velquin
