// The local panel's cell texts and folder listing.
#include "mainwindow/modLocalFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

using namespace velquin;

namespace {

// A kilobyte is 1000 bytes here: 1536 gives 1.536, rounded to 1.54. The decimal point stays even
// with no digits after it, and a zero integer part shows no digit. Two group separators stand in
// every text, also when the groups before them are empty, which is why small sizes begin with two
// spaces.
TEST(LocalSizeMask, Table)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "  . Kb"},
        {4, "  . Kb"},                 // 0.004 rounds to nothing
        {5, "  .01 Kb"},               // half rounds up
        {500, "  .5 Kb"},              // trailing zero dropped
        {999, "  1. Kb"},              // rounding carries into the integer part
        {1005, "  1.01 Kb"},
        {1536, "  1.54 Kb"},
        {999994, "  999.99 Kb"},
        {999995, " 1 000. Kb"},        // carry opens the second group
        {1000000, " 1 000. Kb"},
        {123456789, " 123 456.79 Kb"},
        {1234567890, "1 234 567.89 Kb"},
        {5000000000000, "5000 000 000. Kb"}, // digits beyond nine lead the first group
        {std::numeric_limits<qint64>::max(), "9223372036 854 775.81 Kb"}, // no overflow
    };
    // The byte count names the failing row, and EXPECT lets the remaining rows run.
    for (const auto& c : cases)
        EXPECT_EQ(SizeMaskText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(LocalCells, BytesAndFolderBase)
{
    // The byte column has one leading space and no grouping. The last value needs more than 32
    // bits.
    EXPECT_EQ(BytesText(0), " 0");
    EXPECT_EQ(BytesText(1536), " 1536");
    EXPECT_EQ(BytesText(5000000000000), " 5000000000000");

    // The result ends in one slash, so a file name can be appended directly. The root must not
    // become a double slash.
    EXPECT_EQ(FolderBase("/"), "/");
    EXPECT_EQ(FolderBase("/home/u"), "/home/u/");
    EXPECT_EQ(FolderBase("/home/u/"), "/home/u/");
}

TEST(LocalModified, MidnightDropsTheTime)
{
    // Both locales are fixed, so the result does not depend on the machine's settings.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const QDate day(2024, 3, 5);
    EXPECT_EQ(ModifiedText(QDateTime(day, QTime(0, 0)), us), "3/5/24");
    EXPECT_EQ(ModifiedText(QDateTime(day, QTime(14, 7, 9)), us), "3/5/24 2:07:09 PM");
    // One millisecond past midnight looks like midnight in the text, so the decision has to rest
    // on the time value, not on its formatted form.
    EXPECT_EQ(ModifiedText(QDateTime(day, QTime(0, 0, 0, 1)), us), "3/5/24 12:00:00 AM"); // not exactly midnight
    // The same stamp as above: the German short form pads day and month to two digits and uses the
    // 24 hour clock.
    EXPECT_EQ(ModifiedText(QDateTime(day, QTime(14, 7, 9)), de), "05.03.24 14:07:09");
    EXPECT_EQ(ModifiedText(QDateTime(), us), ""); // unreadable stamp: empty cell
}

TEST(LocalFilter, PatternsAndMatching)
{
    const QStringList patterns = FilterPatterns();
    // An assertion that stops the test, because front and back need a list that is not empty. The
    // order counts too: the pattern for all files comes first.
    ASSERT_EQ(patterns.size(), 22);
    EXPECT_EQ(patterns.front(), "*.*");
    EXPECT_EQ(patterns.back(), "*.xml");

    // A star may match nothing: "aaa" fits "a*a*a" with both stars empty, while "aa" lacks the
    // third letter.
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"a.TXT", "*.txt", true},
        {"README", "*.*", true},       // all files, dot or not
        {"x.tx", "*.txt", false},
        {"a.txt.bak", "*.txt", false}, // the end must match
        {"page.html", "*.htm", false},
        {"ab.c", "?b.*", true},
        {"b.c", "?b.*", false},        // ? needs exactly one character
        {"aaa", "a*a*a", true},
        {"aa", "a*a*a", false},
        {"ÄRGER.TXT", "ä*.txt", true}, // case ignored beyond ASCII
    };
    // Both sides are decoded as UTF-8. Read as Latin-1, the umlauts would become two characters
    // each and no longer differ only by case.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesPattern(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.match)
            << c.name << " " << c.pattern;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder, which
// QTemporaryDir removes at the end.
class LocalListing : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }

    // The file is closed when the helper returns, so its bytes can be seen by a listing that
    // follows. A failed ASSERT leaves the helper but not the calling test.
    void touch(const QString& name, const QByteArray& content = {})
    {
        QFile f(tmp.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Keeps the order of the listing, so comparing the names also checks the sorting.
    QStringList names(const QString& folder, const QString& pattern)
    {
        QStringList out;
        for (const LocalFile& f : ListLocalFiles(folder, pattern))
            out << f.name;
        return out;
    }

    QTemporaryDir tmp;
};

TEST_F(LocalListing, FilesOnlyMatchingAndSortedIgnoringCase)
{
    touch("a.TXT");
    touch("b.txt", "hello");
    touch("c.doc");
    touch("README");
    // The name fits "*.txt", so only the rule about hidden files can keep it out.
    touch(".secret.txt");
    // The folder carries a matching name on purpose: the pattern alone would let it through.
    ASSERT_TRUE(QDir(tmp.path()).mkdir("folder.txt"));
    ASSERT_TRUE(QFile::link(tmp.filePath("b.txt"), tmp.filePath("link.txt")));
    ASSERT_TRUE(QFile::link(tmp.filePath("folder.txt"), tmp.filePath("dirlink.txt")));
    // The target is never created. Making the link succeeds all the same, which leaves it
    // dangling.
    ASSERT_TRUE(QFile::link(tmp.filePath("gone"), tmp.filePath("dangling.txt")));

    // Folders, links to folders, dangling links and hidden files never show.
    EXPECT_EQ(names(tmp.path(), "*.txt"), QStringList({"a.TXT", "b.txt", "link.txt"}));
    // README comes after link.txt because case is ignored. Sorting by character code would put the
    // capital R first.
    EXPECT_EQ(names(tmp.path(), "*.*"), QStringList({"a.TXT", "b.txt", "c.doc", "link.txt", "README"}));
    EXPECT_TRUE(names(tmp.path(), "*.zip").isEmpty());
}

TEST_F(LocalListing, SizeStampAndTieBreak)
{
    touch("x", "12345");
    touch("X");
    touch("b");
    // Whole seconds, so a file system that stores no fractions gives back an equal stamp.
    const QDateTime stamp(QDate(2020, 1, 2), QTime(3, 4, 5));
    {
        // ReadWrite keeps the five bytes, where WriteOnly alone would truncate the file. The stamp
        // can be set only on an open file.
        QFile f(tmp.filePath("x"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    const std::vector<LocalFile> files = ListLocalFiles(tmp.path(), "*.*");
    // Stops the test before the indexes below could run past the end.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "b");
    EXPECT_EQ(files[1].name, "X"); // equal ignoring case: exact order decides
    EXPECT_EQ(files[2].name, "x");
    EXPECT_EQ(files[1].size, 0);
    EXPECT_EQ(files[2].size, 5);
    EXPECT_EQ(files[2].modified, stamp);
}

TEST_F(LocalListing, MissingFolderOrFileGivesNothing)
{
    touch("a.txt");
    // A missing folder gives the same empty list as a folder without matches.
    EXPECT_TRUE(ListLocalFiles(tmp.filePath("missing"), "*.*").empty());
    EXPECT_TRUE(ListLocalFiles(tmp.filePath("a.txt"), "*.*").empty()); // a file, not a folder
}

TEST_F(LocalListing, FolderWithoutReadPermissionGivesNothing)
{
    // Root may read a folder whatever its permission bits say, so the check would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const QString locked = tmp.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    // An empty flag set clears the read, write and execute bits for everyone.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    EXPECT_TRUE(ListLocalFiles(locked, "*.*").empty());
    // Gives the rights back so that the temporary folder can be cleaned up. The check above is an
    // EXPECT, so this runs even when it fails.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(LocalVolumes, RootFirstNoDuplicatesNoPseudo)
{
    const QStringList volumes = MountedVolumes();
    ASSERT_FALSE(volumes.isEmpty());
    EXPECT_EQ(volumes.front(), "/");
    // A set drops repeats: a list with "/" twice and "/home" once would have three entries against
    // two.
    EXPECT_EQ(volumes.size(), QSet<QString>(volumes.begin(), volumes.end()).size());
    for (const QString& v : volumes)
        EXPECT_FALSE(v.startsWith("/proc") || v.startsWith("/sys") || v.startsWith("/dev")) << v.toStdString();
}

} // namespace
