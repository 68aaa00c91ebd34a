#include "support/TempHome.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace velquin {
namespace {

TEST(Paths, PerUserFoldersFollowHome)
{
    TempHome home;
    ASSERT_TRUE(home.isValid());

    const QString data = Paths::dataFolder();
    EXPECT_TRUE(data.startsWith(home.path() + "/")) << data.toStdString();
    EXPECT_TRUE(QFileInfo(data).isDir()) << "created on first use";
    EXPECT_EQ(Paths::dataFile("Data.mdb"), data + "/Data.mdb");

    EXPECT_EQ(Paths::workFolder(), home.path() + "/temp");
    EXPECT_EQ(Paths::downloadsFolder(), home.path() + "/temp/downloads");

    // A later home is honoured: nothing is cached from the first.
    TempHome other;
    EXPECT_TRUE(Paths::dataFolder().startsWith(other.path() + "/"));
    EXPECT_EQ(Paths::workFolder(), other.path() + "/temp");
}

TEST(Paths, ProgramFolderHoldsHelpBesideBinaryOrInstalledShare)
{
    EXPECT_EQ(Paths::programPath(), QCoreApplication::applicationFilePath());

    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.path() + "/bin";
    const QString share = prefix.path() + "/share/velquin";
    ASSERT_TRUE(QDir().mkpath(bin));

    EXPECT_EQ(Paths::programFolderFor(bin), bin) << "nothing installed: the binary's folder";

    ASSERT_TRUE(QDir().mkpath(share));
    EXPECT_EQ(Paths::programFolderFor(bin), share) << "installed layout";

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
    EXPECT_EQ(Paths::join("/a//", "//b/c"), "/a/b/c");
    EXPECT_EQ(Paths::join("/", "b"), "/b");
    EXPECT_EQ(Paths::join("a", ""), "a");
    EXPECT_EQ(Paths::join("", "b"), "b");
}

} // namespace
} // namespace velquin
