// Remote files viewed and edited in place, with a fake editor, against a real server.
#include "mainwindow/cEditedFiles.h"
#include "mainwindow/frmlog.h"
#include "mainwindow/frmmain.h"
#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"
#include "WindowServer.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

using namespace velquin;
using namespace velquin::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs the window's events until the condition holds or a generous limit passes.
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer limit(30000);
    while (!condition()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool runEditor(const QString& mode, const QString& file, const QString& text = QString())
{
    return QProcess::execute(QStringLiteral(VELQUIN_FAKE_EDITOR), {mode, file, text}) == 0;
}

class RemoteEdit : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        qputenv("VELQUIN_NO_KEYRING", "1");
        downloads = profile.file(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        ASSERT_TRUE(
            RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));
        startWindow();
    }

    // A start of the program, as the next run would make it.
    void startWindow()
    {
        window.reset();
        window = std::make_unique<frmmain>(dialogs, shell);
        window->exitProgram = [] {};
        window->editedFiles()->settleMs = 50;
        window->editedFiles()->retryMs = 50;
    }

    bool selectRemote(const QString& name)
    {
        for (int row = 0; row < window->ListView2->rowCount(); ++row) {
            if (window->ListView2->text(row) == name) {
                window->ListView2->selectRow(row);
                return true;
            }
        }
        return false;
    }

    // Opens the remote file through the command; the copy the desktop was asked to open.
    QString open(const QString& name, bool edit = true)
    {
        if (!selectRemote(name))
            return QString();
        const int before = int(shell.calls.size());
        (edit ? window->menuEditFile : window->menuViewFile)->trigger();
        return shell.calls.size() > before ? shell.calls.last().target : QString();
    }

    const cEditedFiles::Copy* copyAt(const QString& local) const
    {
        for (const cEditedFiles::Copy& c : window->editedFiles()->copies()) {
            if (c.local == local)
                return &c;
        }
        return nullptr;
    }

    bool reaches(const QString& local, cEditedFiles::State state)
    {
        return waitFor([&] {
            const cEditedFiles::Copy* c = copyAt(local);
            return c && c->state == state;
        });
    }

    QString editedRoot() const { return Paths::dataFile(QStringLiteral("Edited")); }

    TempHome profile;
    FakeDialogs dialogs;
    FakeShell shell;
    std::unique_ptr<frmmain> window;
    QString downloads;
};

} // namespace

// Each way an editor saves reaches the server; two edits of one file share one copy.
TEST_F(RemoteEdit, EverySaveOfTheCopyIsUploaded)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("re1"));
    ASSERT_TRUE(s);
    const QString served = s->createFile(QStringLiteral("re1/page.txt"), "hello");
    window->RefreshDirectoryListing();

    const QString local = open(QStringLiteral("page.txt"));
    ASSERT_FALSE(local.isEmpty()) << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shell.calls.last().kind, FakeShell::Open);
    EXPECT_EQ(QFileInfo(local).fileName(), QStringLiteral("page.txt"));
    EXPECT_TRUE(local.startsWith(editedRoot() + QLatin1Char('/')));
    EXPECT_EQ(readAll(local), "hello");
    // The run's folder is the user's alone.
    const QString run = window->editedFiles()->runFolder();
    EXPECT_EQ(QFileInfo(run).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const struct {
        const char* mode;
        const char* text;
    } saves[] = {
        {"inplace", "hello, world"},
        {"rename", "saved by a rename, as many editors do"},
        {"recreate", "deleted and created again, the third way editors save"},
        {"inplace", "short"}, // smaller but not empty: an ordinary edit
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.mode);
        ASSERT_TRUE(runEditor(QLatin1String(save.mode), local, QLatin1String(save.text)));
        EXPECT_TRUE(waitFor([&] { return readAll(served) == save.text; })) << readAll(served).toStdString();
        EXPECT_TRUE(reaches(local, cEditedFiles::State::Uploaded));
    }
    EXPECT_TRUE(dialogs.callsOf(FakeDialogs::ChoiceBox).isEmpty());
    EXPECT_TRUE(window->LogWindow->messagesText().contains(QStringLiteral("Uploaded ") + local));

    // A second edit opens the same copy, downloading nothing.
    EXPECT_EQ(open(QStringLiteral("page.txt")), local);
    EXPECT_EQ(window->editedFiles()->copies().size(), 1);
    EXPECT_EQ(window->LogWindow->messagesText().count(QStringLiteral("Downloaded ")), 1);
    ASSERT_EQ(window->LogWindow->lstEdited->topLevelItemCount(), 1);
    EXPECT_EQ(window->LogWindow->lstEdited->topLevelItem(0)->text(1), QStringLiteral("Uploaded"));

    // Viewing opens a copy of its own kind; a folder is no file.
    s->createFile(QStringLiteral("re1/sub/x"), "x");
    window->RefreshDirectoryListing();
    dialogs.clear();
    EXPECT_TRUE(open(QStringLiteral("sub"), false).isEmpty());
    EXPECT_EQ(dialogs.messageTexts(), QStringList({"\"sub\" is not a file."}));
}

// The server's file changed after the download: the user decides, and nothing is lost.
TEST_F(RemoteEdit, AChangeOnTheServerIsAskedAbout)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("re2"));
    ASSERT_TRUE(s);
    const struct {
        const char* name;
        int answer;
        const char* server; // what the server holds afterwards
        const char* copy;   // and the local copy
        const char* aside;  // a copy saved beside, in the downloads folder
    } cases[] = {
        {"over.txt", 0, "mine, longer than theirs", "mine, longer than theirs", nullptr},
        {"keep.txt", 1, "theirs", "theirs", nullptr},
        {"aside.txt", 2, "theirs", "mine, longer than theirs", "aside (mine).txt"},
    };
    for (const auto& c : cases)
        s->createFile(QStringLiteral("re2/") + QLatin1String(c.name), "original");
    window->RefreshDirectoryListing();
    // A file of the same name already in the downloads folder stays as it is.
    ASSERT_TRUE(QFile(downloads + QStringLiteral("/aside.txt")).open(QIODevice::WriteOnly));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        const QString local = open(QLatin1String(c.name));
        ASSERT_FALSE(local.isEmpty());
        const QString served = s->createFile(QStringLiteral("re2/") + QLatin1String(c.name), "theirs");
        dialogs.queueChoice(c.answer);
        ASSERT_TRUE(runEditor(QStringLiteral("inplace"), local, QStringLiteral("mine, longer than theirs")));
        ASSERT_TRUE(waitFor([&] { return !dialogs.callsOf(FakeDialogs::ChoiceBox).isEmpty(); }));
        const Dialogs::Choice asked = dialogs.callsOf(FakeDialogs::ChoiceBox).first().choice;
        EXPECT_TRUE(asked.text.contains(QStringLiteral("changed on the server"))) << asked.text.toStdString();
        EXPECT_EQ(asked.buttons,
                  QStringList({QStringLiteral("Overwrite"), QStringLiteral("Keep the server's"),
                               QStringLiteral("Save mine locally")}));
        EXPECT_TRUE(waitFor([&] { return readAll(served) == c.server && readAll(local) == c.copy; }))
            << readAll(served).toStdString() << " / " << readAll(local).toStdString();
        if (c.aside)
            EXPECT_EQ(readAll(downloads + QLatin1Char('/') + QLatin1String(c.aside)), "mine, longer than theirs");
    }
    EXPECT_EQ(readAll(downloads + QStringLiteral("/aside.txt")), "");
}

// An empty save is asked about, a deleted copy is not uploaded, and a copy made again is.
TEST_F(RemoteEdit, EmptiedAndDeletedCopiesDoNotReachTheServer)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("re3"));
    ASSERT_TRUE(s);
    const QString served = s->createFile(QStringLiteral("re3/notes.txt"), "precious notes");
    window->RefreshDirectoryListing();
    const QString local = open(QStringLiteral("notes.txt"));
    ASSERT_FALSE(local.isEmpty());

    dialogs.queueChoice(1); // don't upload
    ASSERT_TRUE(runEditor(QStringLiteral("truncate"), local));
    ASSERT_TRUE(reaches(local, cEditedFiles::State::NotUploaded));
    ASSERT_EQ(dialogs.callsOf(FakeDialogs::ChoiceBox).size(), 1);
    EXPECT_TRUE(dialogs.callsOf(FakeDialogs::ChoiceBox).first().choice.text.contains(QStringLiteral("14 bytes")));
    EXPECT_EQ(readAll(served), "precious notes");

    ASSERT_TRUE(runEditor(QStringLiteral("delete"), local));
    ASSERT_TRUE(reaches(local, cEditedFiles::State::Deleted));
    EXPECT_EQ(readAll(served), "precious notes");

    ASSERT_TRUE(runEditor(QStringLiteral("inplace"), local, QStringLiteral("notes, written anew")));
    EXPECT_TRUE(reaches(local, cEditedFiles::State::Uploaded));
    EXPECT_EQ(readAll(served), "notes, written anew");
    EXPECT_EQ(dialogs.callsOf(FakeDialogs::ChoiceBox).size(), 1);
}

// A failed upload keeps the copy and says where; the next start offers it again,
// and the start after that finds nothing left to keep.
TEST_F(RemoteEdit, AFailedUploadIsKeptUntilALaterRunSendsIt)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("re4"));
    ASSERT_TRUE(s);
    const QString served = s->createFile(QStringLiteral("re4/site.css"), "body {}");
    window->RefreshDirectoryListing();
    const QString local = open(QStringLiteral("site.css"));
    ASSERT_FALSE(local.isEmpty());
    const QString firstRun = window->editedFiles()->runFolder();

    // The server's folder goes away meanwhile: the user says to overwrite, and the upload fails.
    ASSERT_TRUE(QDir(QFileInfo(served).absolutePath()).removeRecursively());
    dialogs.queueChoice(0);
    ASSERT_TRUE(runEditor(QStringLiteral("rename"), local, QStringLiteral("body { color: red }")));
    ASSERT_TRUE(reaches(local, cEditedFiles::State::Failed));
    EXPECT_TRUE(copyAt(local)->note.contains(local)) << copyAt(local)->note.toStdString();
    EXPECT_TRUE(window->LogWindow->messagesText().contains(QStringLiteral("Your copy is kept at ") + local));
    EXPECT_EQ(readAll(local), "body { color: red }");

    // The program ends; the next start lists the copy as not uploaded.
    startWindow();
    ASSERT_EQ(window->editedFiles()->copies().size(), 1);
    const cEditedFiles::Copy kept = window->editedFiles()->copies().first();
    EXPECT_EQ(kept.state, cEditedFiles::State::NotUploaded);
    EXPECT_EQ(readAll(kept.local), "body { color: red }");
    EXPECT_FALSE(QFileInfo::exists(firstRun));
    ASSERT_EQ(window->LogWindow->lstEdited->topLevelItemCount(), 1);
    EXPECT_EQ(window->LogWindow->lstEdited->topLevelItem(0)->text(1), QStringLiteral("Not uploaded"));

    ASSERT_TRUE(connectWindowTo(*window, QStringLiteral("re4")));
    dialogs.queueChoice(0); // the server's file is still gone: overwrite
    window->LogWindow->lstEdited->topLevelItem(0)->setSelected(true);
    window->LogWindow->cmdUploadEdited->click();
    EXPECT_TRUE(reaches(kept.local, cEditedFiles::State::Uploaded));
    EXPECT_EQ(readAll(served), "body { color: red }");

    // Everything was sent: a later start removes what earlier runs left.
    startWindow();
    EXPECT_TRUE(window->editedFiles()->copies().isEmpty());
    EXPECT_TRUE(QDir(editedRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The editor from the preferences is started as a program with its arguments.
TEST_F(RemoteEdit, TheChosenEditorGetsTheCopy)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("re5"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("re5/a.txt"), "a");
    window->RefreshDirectoryListing();
    ASSERT_TRUE(AppSettings::setRemoteEditor(QStringLiteral("my-editor --line \"1 2\" %f")));
    const QString local = open(QStringLiteral("a.txt"));
    ASSERT_EQ(shell.calls.size(), 1);
    EXPECT_EQ(shell.calls.last().kind, FakeShell::StartProcess);
    EXPECT_EQ(local, QStringLiteral("my-editor"));
    EXPECT_EQ(shell.calls.last().arguments.mid(0, 2), QStringList({QStringLiteral("--line"), QStringLiteral("1 2")}));
    EXPECT_EQ(readAll(shell.calls.last().arguments.value(2)), "a");
    // Viewing is the desktop's, whatever the editor.
    const QString copy = shell.calls.last().arguments.value(2);
    shell.calls.clear();
    const QString viewed = open(QStringLiteral("a.txt"), false);
    ASSERT_EQ(shell.calls.size(), 1);
    EXPECT_EQ(shell.calls.first().kind, FakeShell::Open);
    EXPECT_EQ(viewed, copy);
}

TEST(LocalNameFor, RefusesWhatALocalFolderCannotHold)
{
    const struct {
        QString name;
        bool usable;
    } cases[] = {
        {QStringLiteral("index.html"), true},
        {QStringLiteral(".htaccess"), true},
        {QString(255, QLatin1Char('n')), true},
        {QString(256, QLatin1Char('n')), false},
        {QString(128, QChar(0x00e9)), false}, // 256 bytes in UTF-8
        {QStringLiteral("a/b"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("."), false},
        {QStringLiteral(""), false},
        {QString::fromUtf16(u"nul\0here", 8), false},
    };
    for (const auto& c : cases) {
        QString error;
        const QString got = LocalNameFor(c.name, &error);
        EXPECT_EQ(!got.isEmpty(), c.usable) << c.name.toStdString();
        EXPECT_EQ(error.isEmpty(), c.usable) << c.name.toStdString();
    }
}
