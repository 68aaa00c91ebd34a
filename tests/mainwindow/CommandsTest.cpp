// The local panel, the remote file operations and the shell commands of the main window.
#include "mainwindow/frmlog.h"
#include "mainwindow/frmmain.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "WindowServer.h"
#include "support/MainWindowFixture.h"
#include "support/ServerPool.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeView>

using namespace velquin;
using namespace velquin::test;

namespace {

class Commands : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        showWindow();
    }

    QString makeFolder(const QString& name, const QStringList& files)
    {
        const QString folder = profile.file(name);
        QDir().mkpath(folder);
        for (const QString& file : files) {
            QFile f(QDir(folder).filePath(file));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(file.size() * 100, 'x'));
        }
        return folder;
    }

    QStringList column(cListView* list, int c = 0)
    {
        QStringList out;
        for (int row = 0; row < list->rowCount(); ++row)
            out << list->text(row, c);
        return out;
    }

    int rowOf(cListView* list, const QString& name) { return int(column(list).indexOf(name)); }

    FtpServerProcess* connectReal(const QString& folder) { return connectWindowTo(*window, folder); }
};

} // namespace

TEST_F(Commands, LocalPanelListsFiltersSortsAndQueues)
{
    frmmain& w = *window;
    const QString folder = makeFolder(QStringLiteral("local"), {"b.txt", "a.TXT", "c.doc", ".hidden.txt"});
    QDir(folder).mkdir(QStringLiteral("sub"));
    w.setLocalFolder(folder);
    EXPECT_EQ(column(w.ListView1), QStringList({"a.TXT", "b.txt", "c.doc"}));
    EXPECT_EQ(w.panels[0]->text(), QStringLiteral("Local: 3 Files in folder: ") + folder + QLatin1Char('/'));
    EXPECT_EQ(w.ListView1->text(0, 1), QStringLiteral("  .5 Kb"));
    EXPECT_EQ(w.ListView1->text(0, 3), QStringLiteral(" 500"));
    EXPECT_EQ(w.ListView1->selectedRow(), -1);

    // Typed text does nothing; choosing a listed pattern filters.
    w.Combo1->setEditText(QStringLiteral("*.doc"));
    EXPECT_EQ(w.ListView1->rowCount(), 3);
    // Typed as a user types it, with Enter, where the text is one of the entries.
    w.Combo1->lineEdit()->clear();
    QTest::keyClicks(w.Combo1->lineEdit(), QStringLiteral("*.doc"));
    QTest::keyClick(w.Combo1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(w.ListView1->rowCount(), 3);
    const int txt = w.Combo1->findText(QStringLiteral("*.txt"));
    ASSERT_GE(txt, 0);
    w.Combo1->activated(txt);
    EXPECT_EQ(column(w.ListView1), QStringList({"a.TXT", "b.txt"}));
    w.Combo1->activated(0);

    QHeaderView* header = w.ListView1->detailsView()->header();
    header->sectionClicked(0);
    EXPECT_EQ(column(w.ListView1), QStringList({"c.doc", "b.txt", "a.TXT"}));
    header->sectionClicked(0);
    EXPECT_EQ(column(w.ListView1), QStringList({"a.TXT", "b.txt", "c.doc"}));

    // A click remembers the file; a double click queues it for upload.
    QTreeView* view = w.ListView1->detailsView();
    const int b = rowOf(w.ListView1, "b.txt");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(w.ListView1->model()->index(b, 0)).center());
    EXPECT_EQ(w.Text6, QDir(folder).filePath(QStringLiteral("b.txt")));
    EXPECT_EQ(w.panels[0]->text(), QStringLiteral("Local: b.txt"));
    // With no remote folder shown there is nowhere to upload to: nothing is queued, and it says so.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                       view->visualRect(w.ListView1->model()->index(b, 0)).center());
    EXPECT_EQ(w.queue().count(), 0);
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_TRUE(dialogs.calls[0].text.contains(QStringLiteral("no remote folder is shown")));
    dialogs.clear();
    ASSERT_TRUE(connectReal(QStringLiteral("pub")));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                       view->visualRect(w.ListView1->model()->index(b, 0)).center());
    ASSERT_EQ(w.queue().count(), 1);
    const QueueRow row = w.queue().rows().first();
    EXPECT_EQ(row.LocalPath, w.Text6);
    EXPECT_EQ(row.RemotePath, QStringLiteral("/pub"));
    EXPECT_EQ(row.Size, 500);
    EXPECT_EQ(row.Command, QStringLiteral("Upload"));
    EXPECT_EQ(w.ListView3->text(0, 4), QStringLiteral("500"));

    // Another folder keeps the clicked path; deleting asks, trashes and rebuilds.
    const QString clicked = w.Text6;
    w.setLocalFolder(makeFolder(QStringLiteral("other"), {}));
    EXPECT_EQ(w.panels[0]->text(), QStringLiteral("Local: 0 Files in folder: ") + profile.file("other/"));
    w.mnucommandsopend->trigger();
    EXPECT_EQ(shell.targetsOf(FakeShell::Open), QStringList({clicked}));
    w.setLocalFolder(folder);
    dialogs.queueAnswer(Dialogs::AnswerNo);
    w.mnucommandsdeletelocal->trigger();
    EXPECT_TRUE(shell.callsOf(FakeShell::MoveToTrash).isEmpty());
    shell.trashRemoves = true;
    dialogs.queueAnswer(Dialogs::AnswerYes);
    w.tbToolBar_ButtonClick(QStringLiteral("Dlocal"));
    EXPECT_EQ(shell.targetsOf(FakeShell::MoveToTrash), QStringList({clicked}));
    EXPECT_EQ(column(w.ListView1), QStringList({"a.TXT", "c.doc"}));
    EXPECT_EQ(w.Text6, clicked);
}

TEST_F(Commands, RemoteDeleteCreateAndRename)
{
    FtpServerProcess* s = connectReal(QStringLiteral("ops"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("ops/file.txt"), "data");
    s->createFile(QStringLiteral("ops/full/inside.txt"), "x");
    frmmain& w = *window;
    w.RefreshDirectoryListing();

    w.ListView2->selectRow(rowOf(w.ListView2, "file.txt"));
    dialogs.queueAnswer(Dialogs::AnswerNo);
    w.menuFtpdelete->trigger();
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("Are you sure you want to delete file.txt?"));
    EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("Delete?"));
    EXPECT_EQ(dialogs.calls[0].flags, 36);
    EXPECT_FALSE(w.mFTP->trace().join('\n').contains(QStringLiteral("DELE")));

    dialogs.clear();
    dialogs.queueAnswer(Dialogs::AnswerYes);
    w.tbToolBar_ButtonClick(QStringLiteral("Delete"));
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("The file file.txt was successfully deleted."));
    EXPECT_EQ(rowOf(w.ListView2, "file.txt"), -1);

    dialogs.clear();
    w.ListView2->selectRow(rowOf(w.ListView2, "full"));
    dialogs.queueAnswer(Dialogs::AnswerYes);
    w.menuFtpdelete->trigger();
    EXPECT_TRUE(dialogs.messageTexts().last().startsWith(QStringLiteral("5"))) << dialogs.messageTexts().last().toStdString();
    EXPECT_GE(rowOf(w.ListView2, "full"), 0);

    // Rename leaves directories alone and asks nothing for them.
    dialogs.clear();
    w.menuRename->trigger();
    EXPECT_TRUE(dialogs.callsOf(FakeDialogs::InputBox).isEmpty());

    dialogs.queueInput(QStringLiteral("  new dir  "));
    w.menuMD->trigger();
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("Directory new dir was successfully created."));
    EXPECT_GE(rowOf(w.ListView2, "new dir"), 0);
    dialogs.clear();
    dialogs.queueInput(QStringLiteral("   "));
    w.menuMD->trigger();
    EXPECT_TRUE(dialogs.messageTexts().isEmpty());

    s->createFile(QStringLiteral("ops/old.txt"), "o");
    w.RefreshDirectoryListing();
    w.ListView2->selectRow(rowOf(w.ListView2, "old.txt"));
    dialogs.queueInput(QStringLiteral(" renamed.txt "));
    w.menuRename->trigger();
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("File was successfuly renamed"));
    EXPECT_GE(rowOf(w.ListView2, "renamed.txt"), 0);
}

TEST_F(Commands, ShellCommandsOpenTheirTargets)
{
    frmmain& w = *window;
    w.mnucommandshomepage->trigger(); // no setting yet: nothing opens
    EXPECT_TRUE(shell.calls.isEmpty());
    ASSERT_TRUE(RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("default.rtf")),
                                              QStringLiteral("https://example.org/{home}"), nullptr));
    w.mnucommandshomepage->trigger();
    w.mnucommandssend->trigger();
    EXPECT_EQ(shell.targetsOf(FakeShell::Open), QStringList({"https://example.org/{home}", "mailto:"}));
    w.mnufilenewwindow->trigger();
    ASSERT_EQ(shell.callsOf(FakeShell::StartProcess).size(), 1);
    EXPECT_EQ(shell.callsOf(FakeShell::StartProcess)[0].target, Paths::programPath());
    w.mnuhelpproductupdates->trigger();
    EXPECT_TRUE(shell.targetsOf(FakeShell::Open).last().startsWith(QStringLiteral("https://")));
}

// My Home Page opens any address with a scheme, gives a bare "www." host "http://", says when it fails.
TEST_F(Commands, MyHomePageOpensAnyAddressAndSaysWhenItCannot)
{
    frmmain& w = *window;
    const std::pair<const char*, const char*> cases[] = {
        {"www.example.org", "http://www.example.org"},
        {"WWW.Example.org/start", "http://WWW.Example.org/start"},
        {"ftp://host.example/", "ftp://host.example/"},
        {"  https://a.example/x  ", "https://a.example/x"},
        {"/home/user/start.htm", "/home/user/start.htm"},
    };
    for (const auto& [value, target] : cases) {
        SCOPED_TRACE(value);
        shell.calls.clear();
        ASSERT_TRUE(RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("default.rtf")),
                                                  QString::fromLatin1(value), nullptr));
        w.mnucommandshomepage->trigger();
        EXPECT_EQ(shell.targetsOf(FakeShell::Open), QStringList({QString::fromLatin1(target)}));
        EXPECT_TRUE(dialogs.calls.isEmpty());
    }
    shell.openResult = false;
    w.mnucommandshomepage->trigger();
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("The home page \"/home/user/start.htm\" could not be opened."));
}

// Help Topics hands the program's help page to the desktop; where no program
// opens HTML files, the message log says so, with the page's place.
TEST_F(Commands, HelpTopicsSaysInTheLogWhenNothingOpensTheHelpPage)
{
    frmmain& w = *window;
    const QString help = Paths::join(Paths::programFolder(), QStringLiteral("help.htm"));
    ASSERT_TRUE(QFileInfo::exists(help)) << help.toStdString();
    w.mnuhelphelphtml->trigger();
    EXPECT_EQ(shell.targetsOf(FakeShell::Open), QStringList({help}));
    const QString before = w.LogWindow->messagesText();
    EXPECT_FALSE(before.contains(QStringLiteral("HTML")));

    shell.openResult = false;
    w.mnuhelphelphtml->trigger();
    const QString said = w.LogWindow->messagesText().mid(before.size()).trimmed();
    EXPECT_EQ(said, QStringLiteral("No program on this computer opens HTML files, so the help cannot be shown: ") + help);
    EXPECT_TRUE(w.RTBHeader.endsWith(said + QStringLiteral("\r\n")));
    EXPECT_TRUE(dialogs.calls.isEmpty()); // no message box of its own
}

// Both preferences entries show the one preferences window; a new one only after it closed.
TEST_F(Commands, OnePreferencesWindowForBothMenuItems)
{
    frmmain& w = *window;
    const auto open = [] {
        QList<QWidget*> found;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("Frmpreferences") && top->isVisible())
                found << top;
        }
        return found;
    };
    w.mnucommandsdownloads->trigger();
    w.mnucommandsdownloads->trigger();
    w.mnucommandshome->trigger();
    ASSERT_EQ(open().size(), 1);
    QWidget* first = open().first();
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open().isEmpty());
    w.mnucommandshome->trigger();
    EXPECT_EQ(open().size(), 1);
}
