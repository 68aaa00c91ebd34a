// The site manager, add and edit windows over the main window, offscreen, with a real server.
#include "mainwindow/frmmain.h"
#include "platform/AppSettings.h"
#include "sites/modQuickHistory.h"
#include "support/MainWindowFixture.h"
#include "support/SshServerProcess.h"
#include "sites/cSiteStore.h"
#include "sites/frmAdd.h"
#include "sites/frmEdit.h"
#include "sites/frmconnect.h"
#include "sites/modLaunchAddress.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/MainWindowFixture.h"
#include "support/ServerPool.h"
#include "support/TempHome.h"
#include "WindowServer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

using namespace velquin;
using namespace velquin::test;

namespace {

// Fixture that gives each test its own main window, with faked dialogs and shell, connected to a
// real FTP server from the pool. Tests store sites with addSite before they first ask for the site
// manager, then press its buttons and check three sides: the session in mFTP, what the windows
// show, and what dialogs recorded.
class SiteManager : public testing::Test {
protected:
    // The environment and the server are made ready before the main window is built. A failed
    // ASSERT here is fatal, so GoogleTest skips the test body and no test runs with a null server
    // or window.
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        // Set for the whole process and not unset afterwards, so it also holds for tests that run
        // later in the same binary.
        qputenv("VELQUIN_NO_KEYRING", "1");
        QString why;
        server = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
        ASSERT_TRUE(server) << why.toStdString();
        // Settles the question about logging in in clear for this server. A server that has not
        // been through this call brings up a choice box on connecting, which one test below relies
        // on.
        allowPlainFtp(server);
        window = std::make_unique<frmmain>(dialogs, shell);
        // Replaced by an empty function so that a window asking to end the program cannot take the
        // test process down with it.
        window->exitProgram = [] {};
    }

    // Writes a site that points at the pooled server straight into the address book, without any
    // window, and returns its id. The checks are EXPECT, so a failed store is reported but the
    // caller still goes on.
    int addSite(const QString& name, bool binary, bool active, const QString& password = QString())
    {
        cSiteStore store;
        EXPECT_TRUE(store.OpenStore());
        cSiteRecord site;
        site.SiteName = name;
        site.FTP = server->host();
        site.Port = QString::number(server->port());
        site.UserName = server->user();
        // Null and empty differ here: the default QString() is null and takes the server's real
        // password, while an empty but non-null string would be stored as it is. Passing "not the
        // password" gives a site whose login is refused.
        site.PassWord = password.isNull() ? server->password() : password;
        site.binary = binary;
        site.active = active;
        int id = 0;
        EXPECT_TRUE(store.AddSite(site, &id));
        return id;
    }

    // Keeps the rows in the order shown, so comparing the result checks the sorting too: "beta"
    // stored before "Alpha" must come back as Alpha, beta.
    QStringList listed(frmconnect* m)
    {
        QStringList out;
        for (int i = 0; i < m->List1->count(); ++i)
            out << m->List1->item(i)->text();
        return out;
    }

    // Runs fn against the modal window that the next action opens, then closes it.
    void whenModal(std::function<void(QWidget*)> fn)
    {
        // A modal window blocks the click that opens it, so the work has to be queued beforehand.
        // The timer fires inside the modal window's own event loop, which is why whenModal is
        // called before the opening action and not after it.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, fn] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return; // not open yet: the opener may still be yielding
            // Stopped before fn runs, because fn may let events through and another tick would
            // then run it a second time.
            poll->stop();
            // Deleted later and not at once: this code runs inside the timer's own signal, and the
            // lambda with its captured fn lives in that connection.
            poll->deleteLater();
            fn(modal);
            // Reached even when an ASSERT inside fn fails, since that only returns from fn.
            // Without the close, the opening click would never return and the test would hang.
            modal->close();
        });
        poll->start(1);
    }

    // Members are destroyed in reverse order, so the window, declared last, goes first while the
    // dialogs, the shell and the temporary home it works with still exist.
    TempHome profile;
    FakeDialogs dialogs;
    FakeShell shell;
    // Borrowed from the pool; nothing in the fixture deletes it.
    FtpServerProcess* server = nullptr;
    std::unique_ptr<frmmain> window;
};

} // namespace

// Follows one saved site from the address book through the boxes to the session, then connects
// again by quick connect to show which settings each way of connecting uses.
TEST_F(SiteManager, ConnectsToASavedSiteWithTheModesShownInTheWindow)
{
    const int id = addSite(QStringLiteral("Office"), true, true);
    frmconnect* m = window->siteManager();
    m->show();
    ASSERT_EQ(listed(m), QStringList({"Office"}));
    // Choosing the row is what fills the boxes and option buttons checked below.
    m->List1->setCurrentRow(0);
    EXPECT_EQ(m->TxtServer->text(), server->host());
    EXPECT_EQ(m->TxtPass->text(), server->password());
    EXPECT_TRUE(m->optBin->isChecked());
    EXPECT_TRUE(m->optActive->isChecked());

    m->optPassive->setChecked(true); // changed in the window, not in the address book
    m->Command1->click();
    EXPECT_FALSE(m->isVisible());
    EXPECT_TRUE(window->mFTP->isConnected()) << window->mFTP->GetLastErrorMessage().toStdString();
    EXPECT_EQ(window->mFTP->connectionFlags(), cFTP::kFlagPassive);
    EXPECT_EQ(window->mFTP->transferType(), cFTP::kTransferTypeBinary);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - Office"));
    EXPECT_EQ(window->TxtConnectedTo, server->host());
    EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/"));
    // More than the ".." row alone, so the folder was really listed after connecting.
    EXPECT_GT(window->ListView2->rowCount(), 1);
    // Reads the address book through a store of its own: the site must still be active there,
    // although the connection was made passive.
    cSiteStore store;
    ASSERT_TRUE(store.OpenStore());
    EXPECT_TRUE(store.FindSite(id)->active);

    // Quick connect names the typed host and keeps the session's modes.
    window->mFTP->SetModeActive();
    m->TxtServer2->setText(server->host());
    m->TxtPort2->setText(QString::number(server->port()));
    m->TxtUser2->setText(server->user());
    m->TxtPass2->setText(server->password());
    m->Command5->click();
    EXPECT_TRUE(window->mFTP->isConnected());
    // Active mode shows as no flag at all. The site manager was last switched to passive, so 0
    // proves that quick connect took the mode from the session and not from the option buttons.
    EXPECT_EQ(window->mFTP->connectionFlags(), 0u);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - ") + server->host());
    // Neither a question about the clear login nor an error came up during the two connections.
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

TEST_F(SiteManager, AFailedConnectionSaysWhyAndKeepsTheCaption)
{
    addSite(QStringLiteral("Wrong"), true, false, QStringLiteral("not the password"));
    // A marker row: a refresh of the list would replace it, so finding it alone at the end shows
    // that the failed attempt left the list as it was.
    window->ListView2->addRow(QStringLiteral("kept"));
    frmconnect* m = window->siteManager();
    // The site manager is never shown in this test; its list and buttons work while it is hidden.
    m->List1->setCurrentRow(0);
    m->Command1->click();
    EXPECT_FALSE(window->mFTP->isConnected());
    // The caption names the site that was tried, even though its login failed.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - Wrong"));
    // Fatal on purpose, as the next line reads the first call and would run past the end of an
    // empty list.
    ASSERT_EQ(dialogs.calls.size(), 1);
    // 530 is the FTP reply for a login that was not accepted, so the message carries the server's
    // own answer.
    EXPECT_TRUE(dialogs.calls[0].text.startsWith(QStringLiteral("530"))) << dialogs.calls[0].text.toStdString();
    EXPECT_EQ(window->ListView2->rowCount(), 1); // not refreshed
}

// Rows listed over a connection that a later attempt ended act on nothing: every command on
// them says so, and the list works again once it is rebuilt.
TEST_F(SiteManager, RowsOfAConnectionThatALaterAttemptEndedSayNotConnected)
{
    // A folder of its own on the server keeps the rows to exactly "..", "inner" and "kept.txt".
    // The second file exists only to bring the folder "inner" into being.
    server->createFile(QStringLiteral("earlier-rows/kept.txt"), "abc");
    server->createFile(QStringLiteral("earlier-rows/inner/.keep"), "");
    QString why;
    // Another server, whose login in clear is asked about: the question's Cancel ends the attempt.
    FtpServerProcess* other = pooledServer({FtpServerProcess::Kind::Pyftpdlib, true, "pyftpdlib-nomlsd"}, &why);
    // The fixture's allowPlainFtp covered only the first server, so connecting to this one still
    // raises the question.
    ASSERT_TRUE(other) << why.toStdString();
    addSite(QStringLiteral("Refused"), true, false, QStringLiteral("not the password"));
    // The double-clicks below are sent to positions in the view, which needs a window that is laid
    // out and on screen.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    frmconnect* m = window->siteManager();
    QLabel* status = window->panels[7];
    // In the server's order: compared sorted.
    const auto shownRows = [&] {
        // A full stop sorts before the letters, so the expected order is "..", "inner", "kept.txt"
        // whatever order the server sends.
        QStringList rows = columnOf(window->ListView2);
        rows.sort();
        return rows;
    };

    // Goes through the quick connect boxes and button as a user would. It does not check the
    // outcome, because it serves both for connections that must succeed and for one that must be
    // cancelled.
    const auto connectQuick = [&](FtpServerProcess* to, const QString& password) {
        m->TxtServer2->setText(to->host());
        m->TxtPort2->setText(QString::number(to->port()));
        m->TxtUser2->setText(to->user());
        m->TxtPass2->setText(password);
        m->Command5->click();
    };
    // Sets the starting point for each round: a live session whose rows are on show.
    // SetFTPDirectory moves the session and the refresh then fills the list. A failed ASSERT
    // leaves only this lambda, so the test itself carries on.
    const auto showEarlierRows = [&] {
        connectQuick(server, server->password());
        ASSERT_TRUE(window->mFTP->isConnected());
        ASSERT_TRUE(window->mFTP->SetFTPDirectory(QStringLiteral("/earlier-rows")));
        window->RefreshDirectoryListing();
        ASSERT_EQ(shownRows(), QStringList({"..", "inner", "kept.txt"}));
    };
    // Sends a real mouse event to the middle of the row, in viewport coordinates, so the view's
    // own handling is tested and not just a slot.
    const auto doubleClick = [&](const QString& name) {
        ASSERT_TRUE(selectRowNamed(window->ListView2, name));
        QTreeView* view = window->ListView2->detailsView();
        const int row = window->ListView2->selectedRow();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                           view->visualRect(window->ListView2->model()->index(row, 0)).center());
    };
    // Asks the model for the drag's data directly, since a real drag would start a blocking loop
    // of its own. Qt starts no drag when the data is null, so null is the refusal; the unique_ptr
    // frees the data if some is returned after all.
    const auto dragOut = [&](const QString& name) {
        ASSERT_TRUE(selectRowNamed(window->ListView2, name));
        std::unique_ptr<QMimeData> data(
            window->ListView2->model()->mimeData({window->ListView2->model()->index(window->ListView2->selectedRow(), 0)}));
        EXPECT_FALSE(data) << "a drag of a row that leads nowhere";
    };
    // The menu commands act on the selected row, so the selection has to come first.
    const auto trigger = [&](QAction* action, const QString& name) {
        ASSERT_TRUE(selectRowNamed(window->ListView2, name));
        action->trigger();
    };
    struct Command {
        const char* what;
        std::function<void()> run;
    };
    // Every way to act on a row, each with a name for the failure text. The lambdas refer to
    // locals of this test and must not outlive it.
    const std::vector<Command> commands = {
        {"double-click a file", [&] { doubleClick(QStringLiteral("kept.txt")); }},
        {"double-click a folder", [&] { doubleClick(QStringLiteral("inner")); }},
        {"double-click the way up", [&] { doubleClick(QStringLiteral("..")); }},
        {"Add Files To Queue For Download", [&] { trigger(window->menudownload, QStringLiteral("kept.txt")); }},
        {"Download Folder", [&] { trigger(window->menuDownloadFolder, QStringLiteral("inner")); }},
        {"Delete", [&] { trigger(window->menuFtpdelete, QStringLiteral("kept.txt")); }},
        {"Delete Folder And Contents", [&] { trigger(window->menuDeleteTree, QStringLiteral("inner")); }},
        {"Rename", [&] { trigger(window->menuRename, QStringLiteral("kept.txt")); }},
        {"Permissions", [&] { trigger(window->menuPermissions, QStringLiteral("kept.txt")); }},
        {"drag a row out", [&] { dragOut(QStringLiteral("kept.txt")); }},
    };
    bool permissionsShown = false;
    // The comma expression notes the call and then returns false, so no real window opens. The
    // flag must stay false, because the command has to be refused before it gets as far as its
    // window.
    window->runPermissionsWindow = [&](QDialog&) { return permissionsShown = true, false; };
    // Runs every command against the stale rows and checks after each that one message was shown
    // and nothing else changed: rows, path, queue and status. The argument names the way the
    // session ended, for the failure text.
    const auto expectRowsLeadNowhere = [&](const char* how) {
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(how) + ": " + command.what);
            // Cleared for each command, so that the message found afterwards can only come from
            // that command.
            dialogs.clear();
            command.run();
            // The drag's refusal is said just after the press.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.calls.isEmpty(); }, 10000));
            // Compares the whole list, so a second message fails the check just as a missing one
            // does.
            EXPECT_EQ(dialogs.messageTexts(), QStringList({"Not connected."}));
            // Rename must be refused before it asks for a new name.
            EXPECT_TRUE(dialogs.callsOf(FakeDialogs::InputBox).isEmpty());
            EXPECT_EQ(shownRows(), QStringList({"..", "inner", "kept.txt"}));
            EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/earlier-rows"));
            EXPECT_EQ(window->queue().count(), 0);
            EXPECT_EQ(status->text(), QStringLiteral("Not connected"));
        }
        EXPECT_FALSE(permissionsShown);
        // Looks at the server's own disk: neither delete command may have reached the files,
        // whatever the window says.
        EXPECT_TRUE(QFileInfo::exists(server->rootPath() + QStringLiteral("/earlier-rows/kept.txt")));
        EXPECT_TRUE(QFileInfo::exists(server->rootPath() + QStringLiteral("/earlier-rows/inner")));
    };

    // A quick connect cancelled at the question before a login in clear.
    showEarlierRows();
    connectQuick(other, other->password());
    // The question is asked once and declined, and by then the earlier session is already gone.
    ASSERT_EQ(dialogs.callsOf(FakeDialogs::ChoiceBox).size(), 1) << "the question before a login in clear";
    EXPECT_FALSE(window->mFTP->isConnected());
    // The caption already names the new host although the attempt was cancelled before the login.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - ") + other->host());
    EXPECT_EQ(status->text(), QStringLiteral("Not connected"));
    expectRowsLeadNowhere("cancelled quick connect");

    // Rebuilt, the list is the session's again: the way up acts as ever, silently.
    window->RefreshDirectoryListing();
    dialogs.clear();
    doubleClick(QStringLiteral(".."));
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.messageTexts().join('|').toStdString();
    // With no connection there is nothing to list, so the rebuilt list holds only the way up.
    EXPECT_EQ(columnOf(window->ListView2), QStringList({".."}));

    // A saved site whose login the server refuses.
    showEarlierRows();
    // The only stored site, "Refused", whose password is wrong.
    m->List1->setCurrentRow(0);
    m->Command1->click();
    EXPECT_FALSE(window->mFTP->isConnected());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - Refused"));
    EXPECT_EQ(status->text(), QStringLiteral("Not connected"));
    expectRowsLeadNowhere("refused saved site");

    // An address given at start, refused.
    showEarlierRows();
    QString error;
    const auto address = parseLaunchAddress(QStringLiteral("ftp://%1:wrong@%2:%3/")
                                                .arg(server->user(), server->host())
                                                .arg(server->port()),
                                            QDir::currentPath(), error);
    ASSERT_TRUE(address) << error.toStdString();
    window->openAddress(*address);
    EXPECT_FALSE(window->mFTP->isConnected());
    expectRowsLeadNowhere("refused address");

    // Connected again, the new rows act: a double-click on a file queues it.
    showEarlierRows();
    dialogs.clear();
    doubleClick(QStringLiteral("kept.txt"));
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.messageTexts().join('|').toStdString();
    // The same double-click left the queue at 0 in all three rounds above, so a count of 1 shows
    // that the new rows belong to the new session.
    EXPECT_EQ(window->queue().count(), 1);
}

TEST_F(SiteManager, DeleteResetsTheBoxesAndEditNeedsAChosenEntry)
{
    addSite(QStringLiteral("beta"), false, false);
    addSite(QStringLiteral("gamma"), false, false);
    frmconnect* m = window->siteManager();
    ASSERT_EQ(listed(m), QStringList({"beta", "gamma"}));
    // "beta" is stored as text mode and passive, the opposite of the defaults, so the reset after
    // the delete can be seen in the option buttons.
    m->List1->setCurrentRow(0);
    EXPECT_TRUE(m->optAscii->isChecked());
    EXPECT_TRUE(m->optPassive->isChecked());
    m->Command4->click();
    EXPECT_EQ(listed(m), QStringList({"gamma"}));
    EXPECT_EQ(m->TxtSiteName->text(), QString());
    EXPECT_EQ(m->TxtServer->text(), QString());
    EXPECT_EQ(m->TxtPort->text(), QStringLiteral("21"));
    EXPECT_TRUE(m->optBin->isChecked());
    EXPECT_TRUE(m->optActive->isChecked());
    // 0 stands for no entry chosen: "gamma" is still listed but does not take over the selection.
    EXPECT_EQ(m->selectedSiteId(), 0);

    // A name in the box does not count as a choice; Edit goes by the entry chosen in the list.
    m->TxtSiteName->setText(QStringLiteral("typed but not chosen"));
    m->Command2->click();
    EXPECT_EQ(dialogs.messageTexts(), QStringList({"You must choose a Address Book entry to edit."}));
}

TEST_F(SiteManager, EditSavesTheSameRowWithTheWindowsOptions)
{
    const int id = addSite(QStringLiteral("Office"), true, true);
    frmconnect* m = window->siteManager();
    m->List1->setCurrentRow(0);
    // Typed in the site manager and not saved; the edit window must start from this text and not
    // from the stored user name.
    m->TxtUser->setText(QStringLiteral("changed"));
    whenModal([&](QWidget* modal) {
        auto* edit = qobject_cast<frmEdit*>(modal);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->siteId(), id);
        EXPECT_EQ(edit->TxtUser->text(), QStringLiteral("changed"));
        edit->optAscii->setChecked(true);
        edit->optPassive->setChecked(true);
        // Saving leaves the edit window open, so it can be pressed twice. Both saves must update
        // the same row, which the single site counted below confirms.
        edit->Command1->click();
        edit->Command1->click();
    });
    // Returns only when the edit window has closed, so the lines below already see the saved
    // state.
    m->Command2->click();
    EXPECT_EQ(dialogs.messageTexts(),
              QStringList({"The information has been updated to your address book.",
                           "The information has been updated to your address book."}));
    cSiteStore store;
    ASSERT_TRUE(store.OpenStore());
    ASSERT_EQ(store.ListSites().size(), 1);
    const auto saved = store.FindSite(id);
    EXPECT_EQ(saved->UserName, QStringLiteral("changed"));
    EXPECT_FALSE(saved->binary);
    EXPECT_FALSE(saved->active);
    // The rebuilt list has no entry chosen; Edit says so.
    EXPECT_EQ(m->selectedSiteId(), 0);
    m->Command2->click();
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("You must choose a Address Book entry to edit."));
}

// After Edit then Save the site manager shows what was saved, so its Connect
// goes where the address book says; the boxes stay the user's to change.
TEST_F(SiteManager, AfterEditThenSaveTheBoxesShowTheSavedSiteAndConnectUsesThem)
{
    addSite(QStringLiteral("Other"), true, true);
    // Stored second but listed first, because the list is sorted by name.
    const int id = addSite(QStringLiteral("Office"), true, true);
    frmconnect* m = window->siteManager();
    m->List1->setCurrentRow(0); // "Office", before "Other"
    ASSERT_EQ(m->TxtSiteName->text(), QStringLiteral("Office"));
    const QString rightPort = QString::number(server->port());
    m->TxtPort->setText(QStringLiteral("1")); // typed, then the edit puts the right one
    whenModal([&](QWidget* modal) {
        auto* edit = qobject_cast<frmEdit*>(modal);
        ASSERT_TRUE(edit);
        edit->TxtSiteName->setText(QStringLiteral("Office 2"));
        // The edit window was opened with the port 1 typed in the site manager; putting the right
        // one back is what makes the later connection possible.
        edit->TxtPort->setText(rightPort);
        edit->optAscii->setChecked(true);
        edit->optPassive->setChecked(true);
        edit->Command1->click();
    });
    m->Command2->click();
    EXPECT_EQ(m->TxtSiteName->text(), QStringLiteral("Office 2"));
    EXPECT_EQ(m->TxtPort->text(), rightPort);
    EXPECT_TRUE(m->optAscii->isChecked());
    EXPECT_TRUE(m->optPassive->isChecked());
    EXPECT_EQ(m->selectedSiteId(), 0) << "the rebuilt list still has no entry chosen";

    m->Command1->click();
    EXPECT_TRUE(window->mFTP->isConnected()) << window->mFTP->GetLastErrorMessage().toStdString();
    EXPECT_EQ(window->mFTP->connectionFlags(), cFTP::kFlagPassive);
    EXPECT_EQ(window->mFTP->transferType(), cFTP::kTransferTypeAscii);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - Office 2"));

    // Connect takes the boxes as they stand, not the stored site.
    window->mFTP->CloseConnection();
    // The stored site still has the right port, so only a connection that reads this box can fail
    // here.
    m->TxtPort->setText(QStringLiteral("1"));
    m->Command1->click();
    EXPECT_FALSE(window->mFTP->isConnected());

    // Saving another site than the one shown leaves the boxes alone.
    m->List1->setCurrentRow(1); // "Other"
    // Noted before the add window opens, to compare with the boxes after another site is saved.
    const QString shownName = m->TxtSiteName->text();
    const QString shownServer = m->TxtServer->text();
    cSiteStore store;
    ASSERT_TRUE(store.OpenStore());
    cSiteRecord elsewhere = *store.FindSite(id);
    // The port typed above for the failed attempt was not written back to the address book.
    EXPECT_EQ(elsewhere.Port, rightPort);
    dialogs.clear();
    // Opened from the site manager, the add window is modal, so it is filled in from whenModal.
    whenModal([&](QWidget* modal) {
        auto* add = qobject_cast<frmAdd*>(modal);
        ASSERT_TRUE(add);
        add->TxtSiteName->setText(QStringLiteral("Zulu"));
        add->TxtServer->setText(QStringLiteral("zulu.example"));
        add->Command1->click();
    });
    m->Command3->click();
    EXPECT_EQ(m->TxtSiteName->text(), shownName);
    EXPECT_EQ(m->TxtServer->text(), shownServer);
}

TEST_F(SiteManager, ExitKeepsTheWindowAndTheCloseBoxResetsIt)
{
    frmconnect* m = window->siteManager();
    m->show();
    m->TxtServer2->setText(QStringLiteral("kept.example"));
    m->optAscii->setChecked(true);
    // This button only hides the window: the same object comes back below with its boxes as they
    // were, while closing it further down gives a new one.
    m->Command6->click();
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(window->siteManager(), m);
    EXPECT_EQ(m->TxtServer2->text(), QStringLiteral("kept.example"));

    m->show();
    m->close();
    // From here on m may point to a deleted window, so only the newly fetched pointer is used.
    QTest::qWait(0); // the unloaded window is deleted by the event loop
    // The pointers are not compared, since a new window may be given the old one's address; the
    // emptied box and the default options show that it is new.
    frmconnect* fresh = window->siteManager();
    EXPECT_TRUE(fresh->TxtServer2->text().isEmpty());
    EXPECT_TRUE(fresh->optBin->isChecked());
    EXPECT_TRUE(fresh->optActive->isChecked());
}

TEST_F(SiteManager, AddingFromTheMainWindowRebuildsTheHiddenSiteManager)
{
    addSite(QStringLiteral("beta"), true, true);
    // loadedSiteManager only reports a site manager that exists, whereas siteManager creates one,
    // so calling the latter here would spoil the test.
    EXPECT_FALSE(window->loadedSiteManager());
    window->tbToolBar_ButtonClick(QStringLiteral("Site"));
    auto* add = window->findChild<frmAdd*>(); // shown beside the main window, not owned by it
    if (!add) {
        // The assignment in the condition leaves add set when the loop breaks, and null when no
        // top-level window is an add window.
        for (QWidget* top : QApplication::topLevelWidgets())
            if ((add = qobject_cast<frmAdd*>(top)))
                break;
    }
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isVisible());
    // Unlike the one opened from the site manager, this window does not block, so the test can
    // fill it in directly.
    EXPECT_FALSE(add->isModal());
    add->TxtSiteName->setText(QStringLiteral("Alpha"));
    add->TxtServer->setText(QStringLiteral("alpha.example"));
    // Not a number on purpose: the port is kept as typed and comes back unchanged when the site is
    // chosen further down.
    add->TxtPort->setText(QStringLiteral("abc"));
    add->optAscii->setChecked(true);
    add->Command1->click();
    EXPECT_EQ(dialogs.messageTexts(), QStringList({"The information has been added to your address book."}));
    // The site manager was loaded for the rebuild, not shown.
    frmconnect* m = window->loadedSiteManager();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(listed(m), QStringList({"Alpha", "beta"}));
    EXPECT_EQ(m->selectedSiteId(), 0);
    // The add window stays open with its boxes reset.
    EXPECT_TRUE(add->isVisible());
    EXPECT_TRUE(add->TxtSiteName->text().isEmpty());
    EXPECT_EQ(add->TxtPort->text(), QStringLiteral("21"));
    EXPECT_TRUE(add->optBin->isChecked());
    m->List1->setCurrentRow(0);
    EXPECT_EQ(m->TxtPort->text(), QStringLiteral("abc"));
    EXPECT_TRUE(m->optAscii->isChecked());
    // The main window does not own it, so it would otherwise stay open after the test.
    add->close();
}

// The site manager opens centred on the screen, wherever the main window is,
// and its password boxes show "*" for each character.
TEST_F(SiteManager, OpensCentredOnTheScreenWithStarsForPasswords)
{
    // Far from the screen's centre: centred over it would show.
    window->setMinimumSize(0, 0);
    window->resize(300, 200);
    window->move(0, 0);
    window->show();
    // Filled in while the modal window is open and checked after it has closed, when its position
    // could no longer be relied on.
    QRect shownAt;
    QString masked;
    whenModal([&](QWidget* modal) {
        shownAt = modal->frameGeometry();
        auto* m = qobject_cast<frmconnect*>(modal);
        ASSERT_NE(m, nullptr);
        for (QLineEdit* box : {m->TxtPass, m->TxtPass2}) {
            EXPECT_EQ(box->echoMode(), QLineEdit::Password);
            // The style gives the masking character for each box; one "*" from each of the two
            // boxes makes the "**" expected at the end.
            masked += QChar(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box));
        }
    });
    window->menuconnect->trigger();
    const QRect screen = window->screen()->availableGeometry();
    // Guards the test itself: if the main window were near the screen's centre, being centred on
    // either would look the same. On a screen 800 pixels wide, the centres are at 149 and 399 when
    // the frame adds nothing, which is far enough apart.
    ASSERT_LT(window->frameGeometry().center().x(), screen.center().x() - 100);
    // A few pixels are allowed for rounding and the window frame.
    EXPECT_LE(std::abs(shownAt.center().x() - screen.center().x()), 4) << shownAt.x() << ',' << shownAt.y();
    EXPECT_LE(std::abs(shownAt.center().y() - screen.center().y()), 4) << shownAt.x() << ',' << shownAt.y();
    EXPECT_EQ(masked, QStringLiteral("**"));
}

TEST_F(SiteManager, ADoubleClickOnASiteConnectsToIt)
{
    addSite(QStringLiteral("Depot"), true, false);
    frmconnect* m = window->siteManager();
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    ASSERT_EQ(listed(m), QStringList({"Depot"}));
    const QRect place = m->List1->visualItemRect(m->List1->item(0));
    // A single click first, as a user would do it: it chooses the row and fills the boxes before
    // the double-click connects.
    QTest::mouseClick(m->List1->viewport(), Qt::LeftButton, {}, place.center());
    QTest::mouseDClick(m->List1->viewport(), Qt::LeftButton, {}, place.center());
    EXPECT_FALSE(m->isVisible());
    EXPECT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('\n').toStdString();
    // The site was stored as not active, so the connection is passive.
    EXPECT_EQ(window->mFTP->connectionFlags(), cFTP::kFlagPassive);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - Depot"));
    EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/"));
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

// Needs no window or server: the functions work on plain lists, and withNewest hands back the new
// list as its result.
TEST(QuickHistory, KeepsTheTenNewestAddressesOnceEach)
{
    using modQuickHistory::Entry;
    const Entry a{RemoteProtocol::Ftp, QStringLiteral("Host.Example"), QStringLiteral("21"), QStringLiteral("anna"),
                  TlsMode::IfAvailable};
    QList<Entry> list = modQuickHistory::withNewest({}, a);
    // The same address in other letters, with another encryption choice, replaces the old one.
    Entry again = a;
    again.host = QStringLiteral("host.example");
    again.tls = TlsMode::Require;
    list = modQuickHistory::withNewest(list, again);
    // "Host.Example" and "host.example" count as one address and the encryption choice is not part
    // of it, so the entry is replaced and the newer choice kept.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].tls, TlsMode::Require);
    // Another user, port or protocol is another address.
    for (const Entry& other : {Entry{RemoteProtocol::Ftp, a.host, a.port, QStringLiteral("bert"), a.tls},
                               Entry{RemoteProtocol::Ftp, a.host, QStringLiteral("2121"), a.user, a.tls},
                               Entry{RemoteProtocol::Sftp, a.host, a.port, a.user, a.tls}})
        EXPECT_FALSE(modQuickHistory::sameAddress(a, other)) << modQuickHistory::shown(other).toStdString();
    // Twelve more on top of the one already there make 13. The limit drops the three oldest, the
    // first address, h0 and h1, leaving h11 down to h2.
    for (int i = 0; i < 12; ++i)
        list = modQuickHistory::withNewest(
            list, Entry{RemoteProtocol::Sftp, QStringLiteral("h%1").arg(i), QString(), QString(), TlsMode::Off});
    ASSERT_EQ(list.size(), modQuickHistory::kMaxEntries);
    EXPECT_EQ(list.first().host, QStringLiteral("h11"));
    EXPECT_EQ(list.last().host, QStringLiteral("h2"));
    // The host is shown in the letters it was given in, although comparing ignores their case.
    EXPECT_EQ(modQuickHistory::shown(a), QStringLiteral("ftp://anna@Host.Example:21"));
    // An IPv6 address needs brackets, or its colons would run into the one before the port; with
    // no user there is no "@" either.
    EXPECT_EQ(modQuickHistory::shown(Entry{RemoteProtocol::Sftp, QStringLiteral("::1"), QStringLiteral("2222"),
                                           QString(), TlsMode::IfAvailable}),
              QStringLiteral("sftp://[::1]:2222"));
}

TEST_F(SiteManager, QuickConnectOffersTheAddressesReachedLastWithoutTheirPasswords)
{
    QString why;
    FtpServerProcess* second = pooledServer({FtpServerProcess::Kind::Pyftpdlib, true, "pyftpdlib-nomlsd"}, &why);
    ASSERT_TRUE(second) << why.toStdString();
    allowPlainFtp(second);
    frmconnect* m = window->siteManager();
    // Shows the site manager each time, because a successful connection hides it, and returns
    // whether the session is up.
    auto quickConnect = [&](FtpServerProcess* s, const QString& password) {
        m->show();
        m->TxtServer2->setText(s->host());
        m->TxtPort2->setText(QString::number(s->port()));
        m->TxtUser2->setText(s->user());
        m->TxtPass2->setText(password);
        m->Command5->click();
        return window->mFTP->isConnected();
    };
    ASSERT_TRUE(quickConnect(server, server->password()));
    ASSERT_TRUE(quickConnect(second, second->password()));
    // A failed attempt is no address reached.
    EXPECT_FALSE(quickConnect(server, QStringLiteral("wrong")));
    const QString first = QStringLiteral("ftp://%1@%2:%3").arg(server->user(), server->host()).arg(server->port());
    const QString newest = QStringLiteral("ftp://%1@%2:%3").arg(second->user(), second->host()).arg(second->port());
    // The failed attempt came last and used the first server, so finding that server second shows
    // that only successful connections move an address to the top.
    QStringList offered;
    for (int i = 0; i < m->cboServer2->count(); ++i)
        offered << m->cboServer2->itemText(i);
    EXPECT_EQ(offered, QStringList({newest, first}));

    // Kept for the next start, without a password; the window loaded anew offers the same.
    QFile settings(AppSettings::settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray kept = settings.readAll();
    // Checked first because it gives the next line its meaning: the history really is in this
    // file, so the missing password is not just due to an empty one.
    EXPECT_TRUE(kept.contains(server->host().toUtf8()));
    EXPECT_FALSE(kept.contains(server->password().toUtf8()));
    m->close();
    // Lets the event loop delete the closed window, so that the next call loads a new one that has
    // to read the history from the settings.
    QTest::qWait(0);
    m = window->siteManager();
    m->show();
    ASSERT_EQ(m->cboServer2->count(), 2);
    EXPECT_TRUE(m->TxtServer2->text().isEmpty());

    // Choosing one fills the boxes; the password is typed anew.
    m->TxtPass2->setText(QStringLiteral("left over"));
    m->cboServer2->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand.
    Q_EMIT m->cboServer2->activated(1);
    EXPECT_EQ(m->TxtServer2->text(), server->host());
    EXPECT_EQ(m->TxtPort2->text(), QString::number(server->port()));
    EXPECT_EQ(m->TxtUser2->text(), server->user());
    // The text left over from another login must not be sent to the address just chosen.
    EXPECT_TRUE(m->TxtPass2->text().isEmpty());
    m->TxtPass2->setText(server->password());
    m->Command5->click();
    EXPECT_TRUE(window->mFTP->isConnected());
    // Connecting again moves the address from second place to the top.
    EXPECT_EQ(m->cboServer2->itemText(0), first);
}

TEST_F(SiteManager, AnSftpSiteOpensInTheLoginFolder)
{
    QString why;
    if (!SshServerProcess::available(&why))
        GTEST_SKIP() << why.toStdString();
    SshServerProcess ssh;
    ASSERT_TRUE(ssh.start(&why)) << why.toStdString();
    ssh.createFile(QStringLiteral("mine.txt"), "mine");
    cSiteStore store;
    ASSERT_TRUE(store.OpenStore());
    // Built by hand because addSite fills in the FTP server's details. There is no password; the
    // login uses the key file.
    cSiteRecord site;
    site.SiteName = QStringLiteral("Shell");
    site.FTP = ssh.host();
    site.Port = QString::number(ssh.port());
    site.UserName = ssh.user();
    site.protocol = RemoteProtocol::Sftp;
    site.keyFile = ssh.privateKeyFile();
    int id = 0;
    ASSERT_TRUE(store.AddSite(site, &id));
    // Has to be set before connecting, since the new server's host key is not known yet; the
    // answer accepts it for this connection.
    window->mFTP->setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
    frmconnect* m = window->siteManager();
    m->show();
    m->List1->setCurrentRow(0);
    m->Command1->click();
    ASSERT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('\n').toStdString();
    // Both paths are resolved first, as a temporary folder may be reached through a symbolic link
    // and then differ in spelling only.
    EXPECT_EQ(QFileInfo(window->TxtRemotePath->text()).canonicalFilePath(),
              QFileInfo(ssh.rootPath()).canonicalFilePath());
    EXPECT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("mine.txt")));
}

// The Host aliases of the ssh configuration the session reads are listed as
// ssh resolves them (patterns left out); one click connects to an alias over
// SFTP with the alias given to ssh as it is, or saves it as a site that
// connects the same way.
TEST_F(SiteManager, SshConfigAliasesAreListedToConnectToOrSave)
{
    QString why;
    if (!SshServerProcess::available(&why))
        GTEST_SKIP() << why.toStdString();
    SshServerProcess ssh;
    ASSERT_TRUE(ssh.start(&why)) << why.toStdString();
    ssh.createFile(QStringLiteral("mine.txt"), "mine");
    const QString config = profile.file(QStringLiteral("ssh_config"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three blocks: a full alias, a pattern that must not be listed, and an alias with only a
    // user. The key's path is quoted because it may contain spaces.
    file.write(QStringLiteral("Host myserver\n  HostName %1\n  Port %2\n  IdentityFile \"%3\"\n"
                              "Host *.wild !never\n  User nobody\n"
                              "Host plain\n  User %4\n")
                   .arg(ssh.host())
                   .arg(ssh.port())
                   .arg(ssh.privateKeyFile(), ssh.user())
                   .toUtf8());
    // Closing writes out the buffered text, so the file is complete before ssh reads it.
    file.close();
    // Given to the session before the site manager is loaded, because its list of aliases comes
    // from this file.
    window->mFTP->setSshConfigFile(config);
    window->mFTP->setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
    frmconnect* m = window->siteManager();
    m->show();
    ASSERT_EQ(m->lstSshHosts->count(), 2);
    // As ssh resolves them: the user of the account when none is given, port 22 when none is.
    EXPECT_EQ(m->lstSshHosts->item(0)->text(),
              QStringLiteral("myserver    %1@%2:%3").arg(ssh.user(), ssh.host()).arg(ssh.port()));
    // With no HostName the alias itself is the host.
    EXPECT_EQ(m->lstSshHosts->item(1)->text(), QStringLiteral("plain    %1@plain:22").arg(ssh.user()));

    m->lstSshHosts->setCurrentRow(0);
    m->cmdSshSave->click();
    cSiteStore store;
    ASSERT_TRUE(store.OpenStore());
    const QList<cSiteEntry> entries = store.ListEntries();
    ASSERT_EQ(entries.size(), 1);
    const std::optional<cSiteRecord> saved = store.FindSite(entries[0].id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->SiteName, QStringLiteral("myserver"));
    // The alias is stored and not the address it resolves to, so address, port and key still come
    // from the ssh configuration at each connection.
    EXPECT_EQ(saved->FTP, QStringLiteral("myserver"));
    EXPECT_EQ(saved->protocol, RemoteProtocol::Sftp);

    m->cmdSshConnect->click();
    ASSERT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('\n').toStdString();
    EXPECT_EQ(window->mFTP->Protocol(), RemoteProtocol::Sftp);
    EXPECT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("mine.txt")));
    // Closed between the attempts, so that a later check cannot pass on the session left from an
    // earlier one.
    window->mFTP->CloseConnection();

    // The saved site goes the same way, and so does quick connect's "sftp://myserver".
    m->show();
    ASSERT_TRUE(m->connectToStoredSite(saved->ID)) << dialogs.messageTexts().join('\n').toStdString();
    EXPECT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("mine.txt")));
    window->mFTP->CloseConnection();
    m->show();
    m->TxtServer2->setText(QStringLiteral("sftp://myserver"));
    // Left empty so that ssh settles the user name itself, as it did for the alias in the list.
    m->TxtUser2->clear();
    m->Command5->click();
    ASSERT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('\n').toStdString();
    EXPECT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("mine.txt")));
}
