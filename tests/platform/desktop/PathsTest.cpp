/*
 * Checks where the program keeps its files and when it declines to use a folder. TempHome points
 * the account at a temporary home, and the paths are asked for again after each change of home,
 * permissions or owner, so an answer remembered from an earlier call would show up as a failure.
 * The permission test works on one folder step by step, with each step setting the state it needs.
 */
#include "support/TempHome.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velquin {
namespace {

TEST(Paths, PerUserFoldersFollowHome)
{
    TempHome home;
    ASSERT_TRUE(home.isValid());

    const QString data = Paths::dataFolder();
    EXPECT_TRUE(data.startsWith(home.path() + "/")) << data.toStdString();
    // Asking for the path also creates the folder.
    EXPECT_TRUE(QFileInfo(data).isDir()) << "created on first use";
    EXPECT_EQ(Paths::dataFile("Data.mdb"), data + "/Data.mdb");

    EXPECT_EQ(Paths::workFolder(), home.path() + "/temp");
    EXPECT_EQ(Paths::downloadsFolder(), home.path() + "/temp/downloads");

    // A later home is honoured: nothing is cached from the first.
    TempHome other;
    // Both homes exist at this point, and the newer one decides.
    EXPECT_TRUE(Paths::dataFolder().startsWith(other.path() + "/"));
    EXPECT_EQ(Paths::workFolder(), other.path() + "/temp");
}

// The data folder holds the address book, the password key and the trusted
// servers: one that someone else owns or may write into is not used at all.
TEST(Paths, ADataFolderOthersControlIsRefusedWithAReason)
{
    TempHome home;
    ASSERT_TRUE(home.isValid());
    const QString data = Paths::dataFolder();
    ASSERT_FALSE(data.isEmpty());
    // The system calls below need the name as bytes in the file system's encoding.
    const QByteArray name = QFile::encodeName(data);

    struct Case {
        mode_t mode;
        const char* says;
    };
    // The modes separate the two write bits: 0770 lets only the group write, 0702 only the others,
    // and 0777 both. Either bit is enough for a refusal.
    for (const Case& c : {Case{0777, "Other users may write"}, Case{0770, "Other users may write"},
                          Case{0702, "Other users may write"}}) {
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        QString why;
        EXPECT_TRUE(Paths::dataFolder(&why).isEmpty()) << std::oct << c.mode;
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.says))) << why.toStdString();
        EXPECT_TRUE(why.contains(data)) << why.toStdString();
        // The refusal reaches callers that ask for a file: they get an empty path.
        EXPECT_TRUE(Paths::dataFile(QStringLiteral("Data.mdb")).isEmpty()) << "no file in a refused folder";
        struct stat st {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        // A refused folder keeps its mode, in contrast to the readable one below, which is
        // tightened.
        EXPECT_EQ(st.st_mode & 0777, c.mode) << "left for the user to mend";
    }

    // Readable by others only: made private and used.
    ASSERT_EQ(::chmod(name.constData(), 0755), 0);
    QString why;
    EXPECT_EQ(Paths::dataFolder(&why), data);
    EXPECT_TRUE(why.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    // 0755 has no write bit for group or others, so the folder is accepted and its mode reduced to
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder above it that others may write (without the sticky bit) lets them swap it.
    const QByteArray above = QFile::encodeName(home.path());
    ASSERT_EQ(::chmod(above.constData(), 0777), 0);
    EXPECT_TRUE(Paths::dataFolder(&why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("Other users may write"))) << why.toStdString();
    // The sticky bit is the only difference from the refused mode 0777.
    ASSERT_EQ(::chmod(above.constData(), 01777), 0); // as /tmp: others cannot move what is ours
    EXPECT_EQ(Paths::dataFolder(&why), data);
    // Takes the open mode back, so the ownership check below depends on the owner alone.
    ASSERT_EQ(::chmod(above.constData(), 0700), 0);

    // Owned by another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    EXPECT_TRUE(Paths::dataFolder(&why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("belongs to another user"))) << why.toStdString();
    // The process runs as root here, so owner 0 makes the folder its own again and the same path
    // is accepted.
    ASSERT_EQ(::chown(name.constData(), 0, 0), 0);
    EXPECT_EQ(Paths::dataFolder(&why), data);
}

TEST(Paths, ProgramFolderHoldsHelpBesideBinaryOrInstalledShare)
{
    EXPECT_EQ(Paths::programPath(), QCoreApplication::applicationFilePath());

    // The same binary folder is asked about three times while the tree around it grows. The order
    // of the steps matters: help.htm is added last, to show that it outranks the installed share
    // folder.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.path() + "/bin";
    const QString share = prefix.path() + "/share/velquin";
    ASSERT_TRUE(QDir().mkpath(bin));

    EXPECT_EQ(Paths::programFolderFor(bin), bin) << "nothing installed: the binary's folder";

    ASSERT_TRUE(QDir().mkpath(share));
    EXPECT_EQ(Paths::programFolderFor(bin), share) << "installed layout";

    // An empty file will do, since its presence decides.
    QFile help(bin + "/help.htm");
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();
    EXPECT_EQ(Paths::programFolderFor(bin), bin) << "help.htm beside the binary wins";
}

TEST(Paths, JoinPutsExactlyOneSeparator)
{
    EXPECT_EQ(Paths::join("/a", "b"), "/a/b");
    EXPECT_EQ(Paths::join("/a/", "b"), "/a/b");
    EXPECT_EQ(Paths::join("/a", "/b"), "/a/b");
    // All slashes where the parts meet become one, while the slash inside the second part stays.
    EXPECT_EQ(Paths::join("/a//", "//b/c"), "/a/b/c");
    EXPECT_EQ(Paths::join("/", "b"), "/b");
    // With one part empty no separator is added, and the other part comes back unchanged.
    EXPECT_EQ(Paths::join("a", ""), "a");
    EXPECT_EQ(Paths::join("", "b"), "b");
}

} // namespace
} // namespace velquin
