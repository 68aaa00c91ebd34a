/*
 * Runs the desktop shell against real files and processes: moving to the trash, opening targets,
 * and starting programs. TempHome comes first in the tests that touch files, because the data
 * location is looked up afterwards and has to lie below it. Started programs are checked by the
 * files they write, which waitFor polls through contents. For addresses, a handler object
 * registered with QDesktopServices takes the place of the desktop and records what arrives.
 */
#include "support/TempHome.h"
#include "support/TestFiles.h"
#include "platform/gui/DesktopShell.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace velquin {
namespace {
using test::writeFile;

// Runs the event loop in slices of 10 ms, so Qt events are still handled while waiting. The
// condition is tested before the deadline, so one that already holds returns at once; after the
// limit the answer is false.
bool waitFor(const std::function<bool()>& done, int limitMs = 20000)
{
    const QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A file that cannot be opened reads as empty. This lets waitFor poll for a file that does not
// exist yet, and a match with text that is not empty also proves the file is there.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the test from a folder of its own, so a file dropped into the current
// folder by mistake shows up there and nowhere else.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder) : m_saved(QDir::currentPath()) { QDir::setCurrent(folder); }
    // Runs on an early return from a failed ASSERT too. The tests declare this object after the
    // TempHome, so it is destroyed first and the process leaves the folder while that object still
    // exists.
    ~CurrentFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

TEST(DesktopShell, TrashWorksOnAFreshAccount)
{
    TempHome home;
    ASSERT_TRUE(home.isValid());
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Protects the real account: if the data location were outside the temporary home, the test
    // stops before anything is moved.
    ASSERT_TRUE(dataHome.startsWith(home.path()));
    // The case under test is an account with no data folder yet, so moving to the trash has to
    // create the whole path.
    ASSERT_FALSE(QFileInfo::exists(dataHome));

    QDir root(home.path());
    ASSERT_TRUE(root.mkpath("cwd") && root.mkpath("docs/sub"));
    // The folder has to exist by now, since setCurrent cannot enter a missing one.
    const CurrentFolder inCwd(root.filePath("cwd"));
    ASSERT_TRUE(writeFile(root.filePath("docs/report.txt"), "first"));
    ASSERT_TRUE(writeFile(root.filePath("docs/sub/inner.txt"), "inner"));

    DesktopShell shell;
    QString error;
    EXPECT_TRUE(shell.moveToTrash(root.filePath("docs/report.txt"), &error)) << error.toStdString();
    // Trashed items lie under "files" in the desktop's trash layout.
    const QDir trashFiles(dataHome + "/Trash/files");
    EXPECT_FALSE(QFileInfo::exists(root.filePath("docs/report.txt")));
    EXPECT_EQ(contents(trashFiles.filePath("report.txt")), "first");
    EXPECT_TRUE(QDir(root.filePath("cwd")).isEmpty()) << "nothing lands in the current folder";

    // The same name again, and a whole folder.
    ASSERT_TRUE(writeFile(root.filePath("docs/report.txt"), "second"));
    EXPECT_TRUE(shell.moveToTrash(root.filePath("docs/report.txt"), &error)) << error.toStdString();
    EXPECT_TRUE(shell.moveToTrash(root.filePath("docs/sub"), &error)) << error.toStdString();
    // Both reports are kept, so the second got a name of its own. The folder "sub" is not counted,
    // because only files are listed.
    EXPECT_EQ(trashFiles.entryList(QDir::Files).size(), 2);
    EXPECT_EQ(contents(trashFiles.filePath("sub/inner.txt")), "inner");
    EXPECT_TRUE(QDir(root.filePath("docs")).isEmpty());
    EXPECT_TRUE(QDir(root.filePath("cwd")).isEmpty());
}

TEST(DesktopShell, TrashThatIsNoTrashFailsAndLeavesTheFileInPlace)
{
    TempHome home;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A plain file where the data home belongs: no trash can be made there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dataHome).path()));
    ASSERT_TRUE(writeFile(dataHome, "not a folder"));
    QDir root(home.path());
    ASSERT_TRUE(root.mkpath("cwd"));
    const CurrentFolder inCwd(root.filePath("cwd"));
    ASSERT_TRUE(writeFile(root.filePath("keep.txt"), "kept"));

    DesktopShell shell;
    QString error;
    EXPECT_FALSE(shell.moveToTrash(root.filePath("keep.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
    // Comparing the contents shows that the failed move neither removed nor emptied the file.
    EXPECT_EQ(contents(root.filePath("keep.txt")), "kept");
    EXPECT_TRUE(QDir(root.filePath("cwd")).isEmpty()) << QDir(root.filePath("cwd")).entryList().join(' ').toStdString();
}

TEST(DesktopShell, TrashOfAMissingPathFailsWithAReason)
{
    TempHome home;
    DesktopShell shell;
    QString error;
    EXPECT_FALSE(shell.moveToTrash(home.path() + "/gone.txt", &error));
    EXPECT_TRUE(error.contains("gone.txt")) << error.toStdString();
    // The error text is optional: without a place for it the call still just returns false.
    EXPECT_FALSE(shell.moveToTrash(home.path() + "/gone.txt")) << "no error text wanted";
}

TEST(DesktopShell, OpenRefusesMissingLocalTargets)
{
    TempHome home;
    DesktopShell shell;
    EXPECT_FALSE(shell.open(QString()));
    EXPECT_FALSE(shell.open(home.path() + "/missing.htm"));
    // The second argument is the folder a relative target is looked up in.
    EXPECT_FALSE(shell.open("missing.htm", home.path())) << "relative to the working folder";
    // A file address gets the same answer as the plain path: a missing target is refused.
    EXPECT_FALSE(shell.open("file://" + home.path() + "/missing.htm"));
}

TEST(DesktopShell, StartsProgramsInTheWorkingFolder)
{
    TempHome home;
    QDir root(home.path());
    ASSERT_TRUE(root.mkpath("run"));
    const QString run = root.filePath("run");
    DesktopShell shell;

    // The output file is named relative to the current folder, so both its place and its content
    // show where the shell ran.
    EXPECT_TRUE(shell.startProcess("/bin/sh", {"-c", "pwd > where.txt"}, run));
    // The shell creates the file before pwd has written to it, so the wait is for the content, not
    // for the file. Trimming removes the newline of pwd.
    EXPECT_TRUE(waitFor([&] { return contents(run + "/where.txt").trimmed() == run.toUtf8(); }))
        << contents(run + "/where.txt").toStdString();

    // A quoted group stays one argument; no shell sees the line itself.
    EXPECT_TRUE(shell.startCommandLine("/bin/sh -c \"printf %s 'two  words' > said.txt\"", run));
    // Both spaces between the words must survive. Here printf adds no newline, so the text is
    // compared untrimmed.
    EXPECT_TRUE(waitFor([&] { return contents(run + "/said.txt") == "two  words"; }))
        << contents(run + "/said.txt").toStdString();

    // A program that cannot be started is reported by the call itself, with no waiting.
    EXPECT_FALSE(shell.startProcess(home.path() + "/no-such-program"));
    // A blank line names no program to start.
    EXPECT_FALSE(shell.startCommandLine("   "));
    EXPECT_FALSE(shell.startCommandLine(home.path() + "/no-such-program --flag"));
}

} // namespace
} // namespace velquin

namespace velquin {
namespace {

// Stands in for the desktop's handler of a scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by name through the meta-object system, so it has to stay a slot
    // and the class needs Q_OBJECT. The class sits in a source file, hence the moc include at the
    // end.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

// Any address with a scheme goes to the desktop, not only web and mail addresses.
TEST(DesktopShell, OpenHandsAnyAddressWithASchemeToTheDesktop)
{
    UrlCatcher catcher;
    const QStringList schemes = {"ftp", "http", "sftp"};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    DesktopShell shell;
    EXPECT_TRUE(shell.open("ftp://host.example/pub/"));
    // The spaces around the address are removed before it is handed over.
    EXPECT_TRUE(shell.open(" http://www.example.org "));
    EXPECT_TRUE(shell.open("sftp://host.example/"));
    // Handlers are registered for the whole process, so they are removed before the catcher they
    // point to is destroyed.
    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    EXPECT_EQ(catcher.urls, QList<QUrl>({QUrl("ftp://host.example/pub/"), QUrl("http://www.example.org"),
                                         QUrl("sftp://host.example/")}));
}

} // namespace velquin

#include "DesktopShellTest.moc"
