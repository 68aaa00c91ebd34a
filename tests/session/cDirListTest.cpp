/*
 * Checks the one-based directory list and the conversion of 64-bit file times into day-number
 * dates. The list tests add entries by hand and read them back by position, by name and by
 * iteration. The date test builds its input from ISO text in UTC and converts it under a time zone
 * pinned by a scope guard, because the result is a local clock time.
 */
#include "session/cDirList.h"
#include "session/modFTP.h"

#include <gtest/gtest.h>
#include <ctime>

using namespace velquin;

TEST(cDirList, AttributeBitsEachSetOneFlag)
{
    struct Case {
        quint32 attrib;
        bool ro, hidden, system, dir, archive, normal, temp, compressed, offline;
    };
    // Rows may combine bits: 0x21 is 0x20 plus 0x01, archive and read-only. 0x1906 is 0x1000,
    // 0x800, 0x100, 0x04 and 0x02, which gives offline, compressed, temporary, system and hidden
    // at once.
    const Case cases[] = {
        {0x10, false, false, false, true, false, false, false, false, false},
        {0x21, true, false, false, false, true, false, false, false, false},
        {0x80, false, false, false, false, false, true, false, false, false},
        {0x1906, false, true, true, false, false, false, true, true, true},
        {0xFFFF0000, false, false, false, false, false, false, false, false, false}, // unknown bits dropped
    };
    for (const Case& c : cases) {
        cDirList list;
        list.Add(c.attrib, 1, 2, 3, 4, QStringLiteral("x"));
        const auto item = list.Item(1);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->ReadOnly, c.ro) << std::hex << c.attrib;
        EXPECT_EQ(item->Hidden, c.hidden) << std::hex << c.attrib;
        EXPECT_EQ(item->System, c.system) << std::hex << c.attrib;
        EXPECT_EQ(item->Directory, c.dir) << std::hex << c.attrib;
        EXPECT_EQ(item->Archive, c.archive) << std::hex << c.attrib;
        EXPECT_EQ(item->Normal, c.normal) << std::hex << c.attrib;
        EXPECT_EQ(item->Temporary, c.temp) << std::hex << c.attrib;
        EXPECT_EQ(item->Compressed, c.compressed) << std::hex << c.attrib;
        EXPECT_EQ(item->Offline, c.offline) << std::hex << c.attrib;
    }
}

TEST(cDirList, KeepsEveryEntryInArrivalOrderAndFindsByNameOrPosition)
{
    cDirList list;
    // 3000000000 is above 2147483647, the signed 32-bit limit; cut to 32 bits it would read back
    // as -1294967296.
    list.Add(0x80, 1, 2, 3, 3000000000LL, QStringLiteral("readme"));
    list.Add(0x10, 4, 5, 6, 0, QStringLiteral("Docs"));
    list.Add(0x80, 7, 8, 9, 12, QStringLiteral("README"));
    list.Add(0x80, 0, 0, 0, 1, QStringLiteral("README")); // a server that lists a name twice

    ASSERT_EQ(list.Count(), 4);
    QStringList order;
    for (const auto& item : list)
        order << item->Filename;
    EXPECT_EQ(order, QStringList({"readme", "Docs", "README", "README"}));
    EXPECT_EQ(list.Item(3)->Filename, QStringLiteral("README"));

    // The true 64-bit size, never a wrapped negative number.
    EXPECT_EQ(list.Item("readme")->FileSize, 3000000000LL);
    // Exact spelling wins; otherwise the first caseless match.
    EXPECT_EQ(list.Item("README")->FileSize, 12);
    EXPECT_EQ(list.Item("ReadMe")->FileSize, 3000000000LL);
    EXPECT_TRUE(list.Item("docs")->Directory);
    EXPECT_EQ(list.Item(1)->CreationTime, 1);
    EXPECT_EQ(list.Item(1)->LastAccessTime, 2);
    EXPECT_EQ(list.Item(1)->LastWriteTime, 3);

    // Valid positions run from 1 to Count(), so both neighbours of that range give an empty
    // result, as an unknown name does.
    EXPECT_FALSE(list.Item(0));
    EXPECT_FALSE(list.Item(5));
    EXPECT_FALSE(list.Item(-1));
    EXPECT_FALSE(list.Item("missing"));
}

namespace {

class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) : m_old(qgetenv("TZ")) { setZone(zone); }
    // A null array means TZ was not set before, so it is removed again instead of being left
    // behind as an empty value.
    ~ZoneGuard() { setZone(m_old.isNull() ? nullptr : m_old.constData()); }

private:
    static void setZone(const char* zone)
    {
        if (zone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        // The C library keeps its own copy of the zone, so a changed TZ must be followed by
        // tzset().
        tzset();
    }
    QByteArray m_old;
};

quint64 fileTimeOf(const char* isoUtc)
{
    return DateTimeToFileTime(QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate));
}

} // namespace

TEST(modFTP, FileTimeToLocalDate)
{
    {
        ZoneGuard utc("UTC");
        EXPECT_DOUBLE_EQ(FileTimeToLocalDate(fileTimeOf("2001-01-01T00:00:00Z")), 36892.0);
        EXPECT_DOUBLE_EQ(FileTimeToLocalDate(fileTimeOf("2001-01-01T12:00:00Z")), 36892.5);
        // Day 0 is 1899-12-30 and file time 0 is 1601-01-01, 109205 days earlier. Dates before day
        // 0 are therefore negative, not errors.
        EXPECT_DOUBLE_EQ(FileTimeToLocalDate(0), -109205.0);
        EXPECT_DOUBLE_EQ(FileTimeToLocalDate(fileTimeOf("1899-12-30T00:00:00Z")), 0.0);
        EXPECT_DOUBLE_EQ(FileTimeToLocalDate(~0ULL), 0.0); // beyond range
    }
    {
        // Local midnight of 2001-01-01 in a zone one hour ahead of UTC.
        ZoneGuard paris("Europe/Paris");
        EXPECT_DOUBLE_EQ(FileTimeToLocalDate(fileTimeOf("2000-12-31T23:00:00Z")), 36892.0);
        // A summer stamp keeps its summer clock time (UTC+2): 2001-07-01 12:00 local.
        const double summer = FileTimeToLocalDate(fileTimeOf("2001-07-01T10:00:00Z"));
        // January to June 2001 have 181 days, and noon adds half a day.
        EXPECT_DOUBLE_EQ(summer, 36892.0 + 181 + 0.5);
    }
}
