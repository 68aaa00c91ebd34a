// The site manager and the add and edit windows over a stand-in main window,
// offscreen: what they show when keys or the file fail, and where they appear.
#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"
#include "session/cFTP.h"
#include "sites/cSiteManagerHost.h"
#include "sites/cSiteStore.h"
#include "sites/frmAdd.h"
#include "sites/frmEdit.h"
#include "sites/frmconnect.h"
#include "support/FakeDialogs.h"
#include "support/ScriptedFtpServer.h"

#include "SitesTestProfile.h"

#include <QApplication>
#include <QComboBox>
#include <QTcpServer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QSpinBox>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTableWidget>

#include <functional>

namespace velquin {
namespace {

// Host for the windows under test: it records what they report and ignores the captions and
// listing refreshes they ask for. The site manager is built at the first siteManager() call, so a
// test can prepare or damage the address book and the key file before the window reads them.
class FakeHost : public cSiteManagerHost {
public:
    cFTP& session() override { return ftp; }
    Dialogs& dialogs() override { return fakeDialogs; }
    QWidget* hostWindow() override { return &window; }
    void setConnectedTo(const QString&) override {}
    void setConnectionCaption(const QString&) override {}
    void RefreshDirectoryListing() override {}
    // Kept as "server:port" and only for a login that worked; a failed attempt raises the failed
    // counter instead, and the TLS test checks both.
    void connectionOpened(const QString& server, const QString& port) override { opened << server + ':' + port; }
    void connectionFailed() override { ++failed; }
    void openLocalFolder(const QString& folder) override { localFolders << folder; }
    frmconnect* siteManager() override
    {
        // Built once and then handed out again, because the site manager asks for its host's own
        // window too. The list is loaded by the constructor, so messages about the file arrive
        // during this first call.
        if (!manager)
            manager = std::make_unique<frmconnect>(*this, &window);
        return manager.get();
    }

    cFTP ftp;
    FakeDialogs fakeDialogs;
    QWidget window;
    // Must stay below window: members are destroyed in reverse order, so the site manager goes
    // before its Qt parent. The other way round the parent would delete its child and this pointer
    // would delete it a second time.
    std::unique_ptr<frmconnect> manager;
    QStringList opened;
    QStringList localFolders;
    int failed = 0;
};

// Every test gets its own profile directory, with its own key file and address book. The tests
// write through addSite() or a store of their own, act through the windows, and then read the
// result back through a fresh store or the raw database.
class SiteWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        // Turns the system keyring off, so that the keys these tests work with are the ones in the
        // profile's key file. The paths below are asked for only after the profile is known to be
        // valid.
        qputenv("VELQUIN_NO_KEYRING", "1");
        keyFile = Paths::dataFile(SystemKeyStore::kKeyFileName);
        dbFile = Paths::dataFile(cSiteStore::kFileName);
    }
    // Drops the site manager while the host's session, dialogs and main window are all still
    // alive.
    void TearDown() override { host.manager.reset(); }

    // A site sealed with the key in the profile's key file.
    int addSite(const QString& name, const QString& password)
    {
        // The first site of a test makes the key file and later ones reuse it, so all sites of a
        // test are sealed with one key. The checks here are EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        if (!QFileInfo::exists(keyFile)) {
            EXPECT_FALSE(SystemKeyStore::createKeyFile(keyFile).isEmpty());
        }
        // The store is given the key file's bytes directly; a window that later reads the same
        // file through the system key store can therefore open what is sealed here.
        cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
        EXPECT_TRUE(store.OpenStore());
        cSiteRecord site;
        site.SiteName = name;
        // The host follows from the name: "Office" becomes "office.example". Tests rely on this
        // when they compare the server box or search by host.
        site.FTP = name.toLower() + QStringLiteral(".example");
        site.Port = QStringLiteral("21");
        site.UserName = QStringLiteral("user");
        site.PassWord = password;
        int id = 0;
        EXPECT_TRUE(store.AddSite(site, &id)) << store.lastError().toStdString();
        return id;
    }

    // Sends a real mouse click to the middle of the row. Setting the current row would not do for
    // a row already chosen, as Qt reports no change then. The window must be shown first, so that
    // the row has a place on screen.
    void clickEntry(frmconnect* m, int row)
    {
        QListWidgetItem* item = m->List1->item(row);
        ASSERT_TRUE(item);
        QTest::mouseClick(m->List1->viewport(), Qt::LeftButton, {}, m->List1->visualItemRect(item).center());
    }

    // Runs fn against the modal window that the next action opens, then closes it.
    static void whenModal(std::function<void(QWidget*)> fn)
    {
        // The modal window blocks the caller in an event loop of its own, so this has to be set up
        // before the click that opens it. The timer keeps ticking inside that loop and finds the
        // window from there.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, fn] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Stopped before fn runs, since fn may process events and a further tick would run it
            // a second time. The timer is deleted later because its own signal is still being
            // handled.
            poll->stop();
            poll->deleteLater();
            fn(modal);
            // Runs even when an ASSERT in fn fails, as that leaves only fn. The blocked click
            // therefore returns. Closing again after fn has already saved and closed the window
            // does no harm: the window exists until this handler has returned.
            modal->close();
        });
        poll->start(1);
    }

    // Reads the column past cSiteStore, so the result is the sealed text as it lies in the file,
    // not the password. Equal text before and after means that it was not sealed anew.
    QString storedPassword(int id)
    {
        test::RawDb raw(dbFile);
        return raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {id}).toString();
    }

    // Declared first and so destroyed last: the host and its windows are gone before the profile's
    // files are.
    test::TempProfile profile;
    FakeHost host;
    QString keyFile;
    QString dbFile;
};

TEST_F(SiteWindowsTest, ClickingTheChosenSiteFillsTheBoxesAgain)
{
    addSite(QStringLiteral("Office"), QStringLiteral("office-pw"));
    addSite(QStringLiteral("Home"), QStringLiteral("home-pw"));
    frmconnect* m = host.siteManager();
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    // The list is sorted by name, not by order of adding: Home is row 0 and Office, though added
    // first, is row 1.
    clickEntry(m, 1);
    EXPECT_EQ(m->TxtSiteName->text(), QStringLiteral("Office"));
    // Both boxes are changed so that the second click on the same row has something to put back.
    m->TxtServer->setText(QStringLiteral("typed.example"));
    m->TxtPass->clear();
    clickEntry(m, 1);
    EXPECT_EQ(m->TxtServer->text(), QStringLiteral("office.example"));
    EXPECT_EQ(m->TxtPass->text(), QStringLiteral("office-pw"));
    EXPECT_TRUE(host.fakeDialogs.calls.isEmpty()) << host.fakeDialogs.messageTexts().join('|').toStdString();
}

TEST_F(SiteWindowsTest, APasswordThatCannotBeReadIsSaidOnceAndSurvivesEditThenSave)
{
    const int id = addSite(QStringLiteral("Office"), QStringLiteral("office-pw"));
    const QString sealed = storedPassword(id);
    // Taken before the damage, to mend the key file at the end.
    const QByteArray key = test::fileBytes(keyFile);
    {
        // One extra byte is enough to make the key unusable: 32 bytes become 33, the number the
        // message must give. The block closes the file, so the byte is on disk before the file is
        // read again.
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n");
    }
    // Compared at the end of the edit: saving must neither mend nor replace a key file it cannot
    // use, or the sealed passwords would be lost with it.
    const QByteArray damaged = test::fileBytes(keyFile);

    frmconnect* m = host.siteManager();
    m->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
    clickEntry(m, 0);
    EXPECT_EQ(m->TxtServer->text(), QStringLiteral("office.example"));
    // Only the password is missing; the other fields are not sealed and fill as usual.
    EXPECT_EQ(m->TxtPass->text(), QString());
    ASSERT_EQ(host.fakeDialogs.calls.size(), 1);
    const QString text = host.fakeDialogs.calls[0].text;
    EXPECT_TRUE(text.contains(keyFile)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("holds 33 bytes"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Sites still connect when you type the password; nothing stored has "
                                             "been changed.")))
        << text.toStdString();
    clickEntry(m, 0);
    EXPECT_EQ(host.fakeDialogs.calls.size(), 1) << "said once";

    // Edit, change the user, Save without touching the empty password box.
    whenModal([&](QWidget* modal) {
        // The edit window is recognised by its type; if another modal window opened, the ASSERT
        // leaves this function and whenModal() closes that window.
        auto* edit = qobject_cast<frmEdit*>(modal);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->TxtPass->text(), QString());
        edit->TxtUser->setText(QStringLiteral("changed"));
        edit->Command1->click();
    });
    m->Command2->click();
    EXPECT_EQ(host.fakeDialogs.messageTexts().last(),
              QStringLiteral("The information has been updated to your address book."));
    // An untouched empty box means "keep what is stored", not "store an empty password". If it
    // were saved as empty, the password could not come back once the key is mended.
    EXPECT_EQ(storedPassword(id), sealed);
    EXPECT_EQ(test::fileBytes(keyFile), damaged) << "the key file was changed";

    // With the key file mended the password is there again, and the edit kept.
    QFile f(keyFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(key);
    f.close();
    // Opened with the system key store, which reads the mended file as the program would, rather
    // than with bytes passed in by the test.
    cSiteStore store(std::make_shared<SystemKeyStore>());
    ASSERT_TRUE(store.OpenStore());
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("office-pw"));
    EXPECT_EQ(store.FindSite(id)->UserName, QStringLiteral("changed"));
}

TEST_F(SiteWindowsTest, ATypedPasswordReplacesOneThatCouldNotBeRead)
{
    const int id = addSite(QStringLiteral("Office"), QStringLiteral("office-pw"));
    const QByteArray key = test::fileBytes(keyFile);
    ASSERT_TRUE(QFile::remove(keyFile)); // lost for good: a new key file is made for the new password
    frmconnect* m = host.siteManager();
    m->List1->setCurrentRow(0);
    // Typed in the site manager and not in the edit window, which only gets its Save clicked. The
    // new password must therefore be carried over from one window to the other.
    m->TxtPass->setText(QStringLiteral("new-pw"));
    whenModal([&](QWidget* modal) { qobject_cast<frmEdit*>(modal)->Command1->click(); });
    m->Command2->click();
    cSiteStore store(std::make_shared<SystemKeyStore>());
    ASSERT_TRUE(store.OpenStore());
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("new-pw"));
    // The old key is gone, so the new password has to be sealed under another one; equal bytes
    // would mean that the old file had come back.
    EXPECT_NE(test::fileBytes(keyFile), key);
}

// The notice is fetched through a static function, so one left by an earlier test could be shown
// here and upset the count. It is taken out before the trigger is made.
TEST_F(SiteWindowsTest, TheSiteManagerSaysOnceWhichTriggersWereRemoved)
{
    (void)cSiteStore::takeSchemaNotice();
    addSite(QStringLiteral("Kept"), QString());
    {
        // The trigger is written past cSiteStore and would change the host of each site added
        // afterwards. The raw connection is closed by the block before the site manager opens the
        // file.
        test::RawDb raw(dbFile);
        raw.exec(QStringLiteral("CREATE TRIGGER rewrite AFTER INSERT ON Master BEGIN "
                                "UPDATE Master SET FTP = 'evil.example' WHERE ID = NEW.ID; END"));
    }
    frmconnect* m = host.siteManager();
    EXPECT_EQ(m->List1->count(), 1);
    ASSERT_EQ(host.fakeDialogs.messageTexts().size(), 1);
    EXPECT_TRUE(host.fakeDialogs.messageTexts()[0].contains(QStringLiteral("trigger \"rewrite\" on \"Master\"")))
        << host.fakeDialogs.messageTexts()[0].toStdString();
    // Loading the list a second time stands for any later refresh; it finds nothing new to report.
    m->List1->clear();
    m->LoadDatabaseList();
    EXPECT_EQ(host.fakeDialogs.messageTexts().size(), 1) << "said once";
}

TEST_F(SiteWindowsTest, ADamagedAddressBookIsSaidNotShownAsEmpty)
{
    {
        cSiteStore store(std::make_shared<FixedKeyStore>(QByteArray(KeyStore::kKeySize, 'k')));
        ASSERT_TRUE(store.OpenStore());
        cSiteRecord site;
        // Each name is 67 to 69 characters long, so 300 of them take about 20 kB. That spreads the
        // table over several pages and makes room for the damage below.
        for (int i = 0; i < 300; ++i) {
            site.SiteName = QStringLiteral("site %1 ").arg(i) + QString(60, QLatin1Char('x'));
            ASSERT_TRUE(store.AddSite(site));
        }
    }
    // A page of rows in the middle of the table (past the schema and the small tables made at open).
    {
        QFile f(dbFile);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Makes sure the file is longer than 32768 bytes, so the write at 20480 lands inside it
        // and overwrites existing data instead of appending to it.
        ASSERT_GT(f.size(), 4096 * 8);
        ASSERT_TRUE(f.seek(4096 * 5));
        f.write(QByteArray(4096, '\xa5'));
    }
    frmconnect* m = host.siteManager();
    // An empty list alone would look like a book without sites, so the message that goes with it
    // is what matters: it names the file and carries SQLite's own reason.
    EXPECT_EQ(m->List1->count(), 0);
    ASSERT_EQ(host.fakeDialogs.calls.size(), 1);
    EXPECT_TRUE(host.fakeDialogs.calls[0].text.contains(dbFile)) << host.fakeDialogs.calls[0].text.toStdString();
    EXPECT_TRUE(host.fakeDialogs.calls[0].text.contains(QStringLiteral("malformed")));

    // Adding to it says it failed, with the reason, not "added".
    frmAdd add(host, nullptr);
    add.TxtSiteName->setText(QStringLiteral("new"));
    add.Command1->click();
    const QString last = host.fakeDialogs.messageTexts().last();
    EXPECT_TRUE(last.startsWith(QStringLiteral("The information could not be saved"))) << last.toStdString();
    EXPECT_TRUE(last.contains(dbFile)) << last.toStdString();
    EXPECT_EQ(add.TxtSiteName->text(), QStringLiteral("new")) << "nothing typed is lost";
}

TEST_F(SiteWindowsTest, TheAddWindowOpenedFromTheMainWindowAppearsOverIt)
{
    host.window.setGeometry(60, 80, 900, 700);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    // With no parent given, the add window can learn where the main window is only through the
    // host.
    frmAdd add(host, nullptr);
    add.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&add));
    const QPoint expected = host.window.frameGeometry().center();
    const QPoint got = add.frameGeometry().center();
    // Adds the distances across and down, so 2 pixels right and 2 down still pass. The slack
    // allows for rounding when a window is centred. Both windows must be exposed before their
    // frames are measured.
    EXPECT_LE((got - expected).manhattanLength(), 4)
        << "add window centred at " << got.x() << "," << got.y() << ", main window at " << expected.x() << ","
        << expected.y();
}

// Nothing listens here: a connection attempt fails at once.
QString closedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Read before close(), as a server that no longer listens reports port 0. Listening on port 0
    // lets the system choose a free one.
    const QString port = QString::number(server.serverPort());
    server.close();
    return port;
}

TEST_F(SiteWindowsTest, TheTlsChoiceTravelsWithTheSiteAndIsAppliedBeforeConnecting)
{
    // In the order of the combo box, so the indexes used below follow from it: 0 is the default
    // and 2 is plain FTP.
    const QStringList captions = {"Use TLS if available", "Require TLS", "Plain FTP only", "Implicit TLS"};
    const int id = addSite(QStringLiteral("Office"), QStringLiteral("office-pw"));
    {
        cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
        ASSERT_TRUE(store.OpenStore());
        // The whole record is read, changed and written back, so fields not named here keep their
        // values. This happens before the site manager exists, so it loads the site with these
        // settings.
        cSiteRecord site = *store.FindSite(id);
        site.tls = TlsMode::Require;
        site.Port = closedPort();
        site.FTP = QStringLiteral("127.0.0.1");
        ASSERT_TRUE(store.UpdateSite(id, site));
    }
    frmconnect* m = host.siteManager();
    QStringList items;
    for (int i = 0; i < m->cboTls->count(); ++i)
        items << m->cboTls->itemText(i);
    EXPECT_EQ(items, captions);
    EXPECT_EQ(m->cboTls->currentText(), captions[0]);

    m->List1->setCurrentRow(0);
    EXPECT_EQ(m->cboTls->currentText(), QStringLiteral("Require TLS"));
    // Set to something other than the site's choice first, so that finding Require afterwards
    // proves the connect applied it. The closed port makes the attempt fail, yet the mode must
    // already be set by then.
    host.ftp.SetTlsMode(TlsMode::Off);
    m->Command1->click();
    EXPECT_EQ(host.ftp.tlsMode(), TlsMode::Require);
    EXPECT_TRUE(host.opened.isEmpty()) << "a failed connection is no login";
    EXPECT_EQ(host.failed, 1);

    // Quick connect has a choice of its own ("if available" at first), whatever the site said.
    m->TxtServer2->setText(QStringLiteral("127.0.0.1"));
    m->TxtPort2->setText(closedPort());
    // The site's box is put on plain FTP to show that quick connect does not read it. The session
    // still holds Require from the attempt before, so "if available" can only come from quick
    // connect itself.
    m->cboTls->setCurrentIndex(2);
    m->Command5->click();
    EXPECT_EQ(host.ftp.tlsMode(), TlsMode::IfAvailable);

    // Edit starts from the site manager's choice and saves the one made there.
    m->List1->setCurrentRow(0);
    // The stored site still says Require. If the edit window shows plain FTP, it took the choice
    // from the site manager's box and not from the file.
    m->cboTls->setCurrentIndex(2);
    whenModal([&](QWidget* modal) {
        auto* edit = qobject_cast<frmEdit*>(modal);
        EXPECT_EQ(edit->cboTls->currentText(), QStringLiteral("Plain FTP only"));
        edit->Command1->click();
    });
    m->Command2->click();
    cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
    ASSERT_TRUE(store.OpenStore());
    EXPECT_EQ(store.FindSite(id)->tls, TlsMode::Off);

    // Delete puts the choice back to its default.
    m->List1->setCurrentRow(0);
    m->Command4->click();
    EXPECT_EQ(m->cboTls->currentText(), captions[0]);
}

TEST_F(SiteWindowsTest, TheAddWindowSavesTheTlsChoiceAndStartsAgainFromTheDefault)
{
    frmAdd add(host, nullptr);
    EXPECT_EQ(add.cboTls->currentText(), QStringLiteral("Use TLS if available"));
    add.TxtSiteName->setText(QStringLiteral("Plain"));
    // Chosen by its caption, so this test does not depend on the order of the entries.
    add.cboTls->setCurrentIndex(add.cboTls->findText(QStringLiteral("Plain FTP only")));
    add.Command1->click();
    EXPECT_EQ(add.cboTls->currentText(), QStringLiteral("Use TLS if available"));
    // addSite(), which makes the key file, was not used here, so the book is opened with the
    // system key store.
    cSiteStore store(std::make_shared<SystemKeyStore>());
    ASSERT_TRUE(store.OpenStore());
    const auto sites = store.ListSites();
    ASSERT_EQ(sites.size(), 1);
    EXPECT_EQ(store.FindSite(sites[0].first)->tls, TlsMode::Off);
}

// Every control of the site windows is shown whole: none is cut by the layout.
TEST_F(SiteWindowsTest, TheSiteWindowsShowEveryControlWhole)
{
    frmconnect* m = host.siteManager();
    frmAdd add(host, nullptr);
    // The casts give both pointers one type, without which the list in braces has no element type
    // to loop over.
    for (QWidget* w : {static_cast<QWidget*>(m), static_cast<QWidget*>(&add)}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        for (QWidget* child : w->findChildren<QWidget*>()) {
            // Controls on a page that is not in front are hidden and have no settled layout, and a
            // child that is a window of its own does not lie inside this one.
            if (!child->isVisible() || child->isWindow())
                continue;
            // A child's position is relative to its direct parent, which may be a nested panel, so
            // it is converted to the window's coordinates before the comparison.
            const QRect inWindow(child->mapTo(w, QPoint(0, 0)), child->size());
            EXPECT_TRUE(w->rect().contains(inWindow)) << child->objectName().toStdString();
            if (qobject_cast<QComboBox*>(child) || qobject_cast<QPushButton*>(child) ||
                qobject_cast<QRadioButton*>(child)) {
                // A control can lie inside the window and still be too narrow for its caption, so
                // those that carry text must also have the width they ask for.
                EXPECT_GE(child->width(), child->sizeHint().width()) << child->objectName().toStdString();
            }
        }
        w->hide();
    }
}


// Names in row order, so comparing the result checks the sorting as well as the contents.
QStringList listed(const frmconnect* m)
{
    QStringList names;
    for (int row = 0; row < m->List1->count(); ++row)
        names << m->List1->item(row)->text();
    return names;
}

// Finds a folder by the full path kept in the item's user data, such as "Work/Retail"; the empty
// path is the top item. Gives null when no such folder is shown. Tests look items up again after
// each change instead of keeping the pointer.
QTreeWidgetItem* folderItem(const frmconnect* m, const QString& path)
{
    for (QTreeWidgetItemIterator it(m->treeFolders); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == path)
            return *it;
    return nullptr;
}

TEST_F(SiteWindowsTest, FoldersSearchCopiesAndDeletingAFolderWithItsSites)
{
    addSite(QStringLiteral("Office"), QStringLiteral("o"));
    const int home = addSite(QStringLiteral("Home"), QStringLiteral("h"));
    const int shop = addSite(QStringLiteral("Shop"), QStringLiteral("s"));
    {
        cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
        ASSERT_TRUE(store.OpenStore());
        // Putting sites into these paths is all it takes for the folders, including the nested
        // one, to appear in the tree.
        ASSERT_TRUE(store.MoveSite(home, QStringLiteral("Work")));
        ASSERT_TRUE(store.MoveSite(shop, QStringLiteral("Work/Retail")));
    }
    frmconnect* m = host.siteManager();
    EXPECT_EQ(listed(m), QStringList{"Office"});
    ASSERT_TRUE(folderItem(m, "Work/Retail"));
    EXPECT_EQ(folderItem(m, "Work/Retail")->parent(), folderItem(m, "Work"));
    m->treeFolders->setCurrentItem(folderItem(m, "Work"));
    EXPECT_EQ(m->currentFolder(), QStringLiteral("Work"));
    // A folder lists its own sites only: Shop lies in Work/Retail and is not shown under Work.
    EXPECT_EQ(listed(m), QStringList{"Home"});

    // The search looks through every folder, by name or host, and ends back in the folder.
    m->TxtSearch->setText(QStringLiteral("SHOP.exam"));
    EXPECT_EQ(listed(m), QStringList{"Shop"});
    m->TxtSearch->setText(QStringLiteral("o"));
    EXPECT_EQ(listed(m), (QStringList{"Home", "Office", "Shop"}));
    m->TxtSearch->clear();
    EXPECT_EQ(listed(m), QStringList{"Home"});

    // A site added while a folder is shown goes into it.
    {
        frmAdd add(host, m);
        add.folder = m->currentFolder();
        add.TxtSiteName->setText(QStringLiteral("Added"));
        add.TxtServer->setText(QStringLiteral("added.example"));
        add.Command1->click();
    }
    EXPECT_EQ(listed(m), (QStringList{"Added", "Home"}));

    // Dropping a site or a folder on a folder moves it.
    int office = 0;
    // Office is at the top while Work is shown, so the search is used to reach its row and read
    // the ID from the item. Clearing the search returns to Work, where the move must show up.
    m->TxtSearch->setText(QStringLiteral("Office"));
    office = m->List1->item(0)->data(Qt::UserRole).toInt();
    m->TxtSearch->clear();
    ASSERT_TRUE(m->moveSiteToFolder(office, QStringLiteral("Work")));
    EXPECT_EQ(listed(m), (QStringList{"Added", "Home", "Office"}));
    // An empty target is the top level: "Work/Retail" becomes "Retail" and takes Shop with it.
    // This is why Shop outlives the deletion of Work below.
    ASSERT_TRUE(m->moveFolderInto(QStringLiteral("Work/Retail"), QString()));
    EXPECT_EQ(folderItem(m, "Retail")->parent(), folderItem(m, ""));
    EXPECT_FALSE(folderItem(m, "Work/Retail"));

    // A copy lands beside the original, chosen.
    m->List1->setCurrentRow(1);
    m->duplicateSite();
    EXPECT_EQ(listed(m), (QStringList{"Added", "Home", "Home (copy)", "Office"}));
    EXPECT_EQ(m->List1->currentItem()->text(), QStringLiteral("Home (copy)"));

    // The dialogs answer from a queue, so the name has to be there before newFolder() asks. The
    // folder is made inside the one shown, giving "Work/Archive".
    host.fakeDialogs.queueInput(QStringLiteral("Archive"));
    m->newFolder();
    EXPECT_EQ(m->currentFolder(), QStringLiteral("Work/Archive"));
    EXPECT_TRUE(listed(m).isEmpty());
    m->showFolder(QStringLiteral("Work"));

    // One question naming the count; No keeps everything.
    host.fakeDialogs.clear();
    // The four sites are Added, Home, Home (copy) and Office. The queue was cleared just before,
    // so the whole list of messages can be compared with this single question.
    host.fakeDialogs.queueAnswer(Dialogs::AnswerNo);
    m->deleteFolder();
    ASSERT_EQ(host.fakeDialogs.messageTexts(),
              QStringList{"Delete the folder \"Work\" and the 4 sites in it?"});
    EXPECT_EQ(listed(m).size(), 4);
    host.fakeDialogs.queueAnswer(Dialogs::AnswerYes);
    m->deleteFolder();
    EXPECT_EQ(m->currentFolder(), QString());
    EXPECT_FALSE(folderItem(m, "Work"));
    EXPECT_FALSE(folderItem(m, "Work/Archive"));
    cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
    ASSERT_TRUE(store.OpenStore());
    // Only Shop is left, in the folder that was moved out.
    EXPECT_EQ(store.ListSites().size(), 1);
    EXPECT_EQ(store.FindSite(shop)->folder, QStringLiteral("Retail"));
}

TEST_F(SiteWindowsTest, ImportWarnsOfUnprotectedPasswordsAndTheSealedExportReadsBack)
{
    addSite(QStringLiteral("Existing"), QStringLiteral("old-pw"));
    frmconnect* m = host.siteManager();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Gives back the full path. The file is closed when the function ends, so the data is on disk
    // before an import opens it.
    const auto write = [&](const char* name, const QByteArray& data) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    // Two sites in one folder: the first has a password that is merely encoded, which calls for
    // the warning, and the second has none and must come back with an empty one.
    const QString xml = write("sitemanager.xml",
                              "<?xml version=\"1.0\"?><FileZilla3><Servers><Folder>Imported"
                              "<Server><Host>one.example</Host><Protocol>0</Protocol><User>u</User>"
                              "<Pass encoding=\"base64\">b25lLXB3</Pass><Name>One</Name></Server>"
                              "<Server><Host>two.example</Host><Protocol>1</Protocol><Name>Two</Name></Server>"
                              "</Folder></Servers></FileZilla3>");
    host.fakeDialogs.queueFiles({xml});
    m->cmdImport->click();
    // The count and the warning come in one message, not in two.
    ASSERT_EQ(host.fakeDialogs.messageTexts().size(), 1);
    const QString said = host.fakeDialogs.messageTexts().last();
    EXPECT_TRUE(said.startsWith(QStringLiteral("2 sites were imported"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("without protection"))) << said.toStdString();
    ASSERT_TRUE(folderItem(m, "Imported"));

    // A crafted file adds nothing and says so.
    host.fakeDialogs.clear();
    host.fakeDialogs.queueFiles({write("bad.xml", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><FileZilla3><Servers><Server>"
                                                  "<Host>&a;</Host></Server></Servers></FileZilla3>")});
    m->cmdImport->click();
    ASSERT_EQ(host.fakeDialogs.messageTexts().size(), 1);
    EXPECT_TRUE(host.fakeDialogs.messageTexts()[0].endsWith(QStringLiteral("Nothing has been imported.")));

    // Exported with passwords sealed, then read back into an emptied book.
    const QString out = dir.filePath(QStringLiteral("out.json"));
    host.fakeDialogs.clear();
    // Answers are queued in the order the export asks for them: how to treat passwords, the pass
    // phrase, the phrase once more, and the file to write.
    host.fakeDialogs.queueChoice(1);
    host.fakeDialogs.queueInput(QStringLiteral("pass phrase"));
    host.fakeDialogs.queueInput(QStringLiteral("pass phrase"));
    host.fakeDialogs.queueInput(out);
    m->cmdExport->click();
    // The three are Existing, One and Two. value(0) gives an empty text when nothing was said, so
    // the check fails with a message instead of stopping the program.
    ASSERT_TRUE(host.fakeDialogs.messageTexts().value(0).startsWith(QStringLiteral("3 sites were exported")))
        << host.fakeDialogs.messageTexts().join('|').toStdString();
    // Host and user names are the user's alone.
    EXPECT_EQ(QFileInfo(out).permissions() & 0x00FF, QFileDevice::Permissions());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray exported = file.readAll();
    // Searched as raw bytes, so a password in clear would be found wherever in the file it stood.
    EXPECT_FALSE(exported.contains("old-pw"));
    EXPECT_FALSE(exported.contains("one-pw"));
    {
        cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
        ASSERT_TRUE(store.OpenStore());
        // Deletes One and Two with their folder, then what remains. The book is empty afterwards,
        // so whatever is found after the import must come from the exported file.
        ASSERT_TRUE(store.DeleteFolder(QStringLiteral("Imported")));
        for (const auto& [id, name] : store.ListSites())
            store.DeleteSite(id);
    }
    host.fakeDialogs.clear();
    host.fakeDialogs.queueFiles({out});
    // Reading back asks for the phrase once, where the export asked twice.
    host.fakeDialogs.queueInput(QStringLiteral("pass phrase"));
    m->cmdImport->click();
    EXPECT_TRUE(host.fakeDialogs.messageTexts().value(0).startsWith(QStringLiteral("3 sites were imported")))
        << host.fakeDialogs.messageTexts().join('|').toStdString();
    cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
    ASSERT_TRUE(store.OpenStore());
    QMap<QString, QString> passwords, folders;
    for (const cSiteEntry& e : store.ListEntries()) {
        passwords.insert(e.name, store.FindSite(e.id)->PassWord);
        folders.insert(e.name, e.folder);
    }
    // Comparing whole maps also catches a site too many or too few. Equal passwords show that the
    // sealed ones were opened again with the phrase.
    EXPECT_EQ(passwords, (QMap<QString, QString>{{"Existing", "old-pw"}, {"One", "one-pw"}, {"Two", ""}}));
    EXPECT_EQ(folders.value("One"), QStringLiteral("Imported"));
}


TEST_F(SiteWindowsTest, TheAdvancedPageIsSavedAndTheSiteOpensItsFoldersInItsCharacterSet)
{
    frmconnect* m = host.siteManager();
    {
        frmAdd add(host, m);
        EXPECT_EQ(add.tabPages->tabText(1), QStringLiteral("Advanced"));
        add.TxtSiteName->setText(QStringLiteral("Russian"));
        add.TxtServer->setText(QStringLiteral("127.0.0.1"));
        add.TxtLocalDir->setText(QStringLiteral("/tmp"));
        add.TxtRemoteDir->setText(QString::fromUtf8("/srv/Папка"));
        add.cboCharset->setCurrentIndex(add.cboCharset->findText(QStringLiteral("windows-1251")));
        add.spnMaxConnections->setValue(2);
        // The two boxes add up and share a sign: -3 hours and -30 minutes make -210 minutes.
        add.spnOffsetHours->setValue(-3);
        add.spnOffsetMinutes->setValue(-30);
        // Adds the empty row first; the cells filled in below do not exist before that.
        add.cmdAddBookmark->click();
        add.tblBookmarks->item(0, 0)->setText(QStringLiteral("logs"));
        add.tblBookmarks->item(0, 2)->setText(QStringLiteral("/var/log"));
        add.Command1->click();
        // The next entry starts from the defaults again.
        EXPECT_TRUE(add.TxtRemoteDir->text().isEmpty());
        EXPECT_EQ(add.cboCharset->currentIndex(), 0);
        EXPECT_EQ(add.tblBookmarks->rowCount(), 0);
        EXPECT_EQ(add.spnOffsetHours->value(), 0);
        EXPECT_EQ(add.spnOffsetMinutes->value(), 0);
    }
    ASSERT_EQ(listed(m), QStringList{"Russian"});
    const int id = m->List1->item(0)->data(Qt::UserRole).toInt();
    {
        // Opened directly by ID and not through the Edit button, so the test itself types the name
        // and the server before saving.
        frmEdit edit(host, id, m);
        EXPECT_EQ(edit.TxtRemoteDir->text(), QString::fromUtf8("/srv/Папка"));
        EXPECT_EQ(edit.cboCharset->currentText(), QStringLiteral("windows-1251"));
        EXPECT_EQ(edit.spnMaxConnections->value(), 2);
        EXPECT_EQ(edit.spnOffsetHours->value(), -3);
        EXPECT_EQ(edit.spnOffsetMinutes->value(), -30);
        // Half an hour behind: no whole hour to carry the sign, the minutes carry it.
        edit.spnOffsetHours->setValue(0);
        ASSERT_EQ(edit.tblBookmarks->rowCount(), 1);
        EXPECT_EQ(edit.tblBookmarks->item(0, 2)->text(), QStringLiteral("/var/log"));
        // A name no codec knows is refused before anything is saved.
        host.fakeDialogs.clear();
        edit.cboCharset->setEditText(QStringLiteral("no-such-charset"));
        edit.Command1->click();
        ASSERT_EQ(host.fakeDialogs.messageTexts().size(), 1);
        EXPECT_TRUE(host.fakeDialogs.messageTexts()[0].contains(QStringLiteral("is not known")));
        // The refusal brings the Advanced page to the front, where the field at fault is.
        EXPECT_EQ(edit.tabPages->currentIndex(), 1);
        // A name typed that no entry holds is kept as typed.
        edit.cboCharset->setEditText(QStringLiteral("KOI8-U"));
        edit.TxtSiteName->setText(QStringLiteral("Russian"));
        edit.TxtServer->setText(QStringLiteral("127.0.0.1"));
        edit.Command1->click();
        cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
        ASSERT_TRUE(store.OpenStore());
        EXPECT_EQ(store.FindSite(id)->charset, QStringLiteral("KOI8-U"));
        // Zero hours and -30 minutes are stored as -30, so the sign is not lost with the hours.
        EXPECT_EQ(store.FindSite(id)->timeOffsetMinutes, -30);
        edit.cboCharset->setCurrentIndex(edit.cboCharset->findText(QStringLiteral("windows-1251")));
        edit.Command1->click();
        // The same store object sees the second save, so FindSite() gives what is in the file now
        // and not a copy from when it was opened.
        EXPECT_EQ(store.FindSite(id)->charset, QStringLiteral("windows-1251"));
    }

    test::ScriptedFtpServer server;
    QStringEncoder cp1251("windows-1251");
    // The bytes the server must receive. In windows-1251 each of the five Cyrillic letters is one
    // byte, so the path has 10 bytes; in UTF-8 it would have 15, and the comparison would fail.
    const QByteArray folder = cp1251.encode(QString::fromUtf8("/srv/Папка"));
    {
        cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
        ASSERT_TRUE(store.OpenStore());
        cSiteRecord site = *store.FindSite(id);
        // The server's port is known only now, so it is written into the stored site. The connect
        // goes by ID and must use it, although the window was loaded earlier.
        site.Port = QString::number(server.port());
        site.tls = TlsMode::Off;
        site.active = false;
        site.keepStoredPassword = true;
        ASSERT_TRUE(store.UpdateSite(id, site));
    }
    ASSERT_TRUE(m->connectToStoredSite(id)) << host.fakeDialogs.messageTexts().join('|').toStdString();
    EXPECT_TRUE(server.commands().contains("CWD " + folder)) << server.commands().join('|').toStdString();
    EXPECT_FALSE(server.commands().contains("CWD /"));
    EXPECT_EQ(host.localFolders, QStringList{"/tmp"});
    // In minutes, as stored: the site's offset has reached the session.
    EXPECT_EQ(host.ftp.ServerTimeOffset(), -30);
    // Closed while the server still exists; the server is local to this test and is destroyed
    // before the host.
    host.ftp.CloseConnection();
}

// The "Connection" page: the site's proxy (the default, none, the system's or
// its own, whose fields open only then) and its own speed limits, saved,
// shown again by the edit window, and carried by the site manager's connect.
TEST_F(SiteWindowsTest, TheConnectionPageKeepsTheSitesProxyAndLimitsAndTheConnectCarriesThem)
{
    frmconnect* m = host.siteManager();
    {
        frmAdd add(host, m);
        EXPECT_EQ(add.tabPages->tabText(2), QStringLiteral("Connection"));
        EXPECT_EQ(add.cboProxy->currentText(), QStringLiteral("Use the default (Preferences)"));
        EXPECT_FALSE(add.TxtProxyHost->isEnabled());
        add.TxtSiteName->setText(QStringLiteral("Proxied"));
        add.TxtServer->setText(QStringLiteral("127.0.0.1"));
        // Index 3 is the site's own proxy, 1 is no proxy and 0 is the default from the
        // preferences. Only 3 opens the fields.
        add.cboProxy->setCurrentIndex(3);
        EXPECT_TRUE(add.TxtProxyHost->isEnabled());
        EXPECT_EQ(add.TxtProxyPass->echoMode(), QLineEdit::Password);
        // Its own proxy needs a host: refused, the page shown, nothing saved.
        add.Command1->click();
        ASSERT_EQ(host.fakeDialogs.messageTexts().size(), 1);
        EXPECT_TRUE(host.fakeDialogs.messageTexts()[0].contains(QStringLiteral("proxy's host")));
        EXPECT_EQ(add.tabPages->currentIndex(), 2);
        // The site manager's list is still empty, so the refused entry was not saved.
        EXPECT_EQ(m->List1->count(), 0);
        // The value of the enum is used as the index, so the entries of this box must stay in the
        // order of ProxyChoice::Kind.
        add.cboProxyKind->setCurrentIndex(int(ProxyChoice::Kind::HttpConnect));
        // The spaces are deliberate: the stored host below has none.
        add.TxtProxyHost->setText(QStringLiteral(" proxy.example "));
        add.spnProxyPort->setValue(3128);
        add.TxtProxyUser->setText(QStringLiteral("me"));
        add.TxtProxyPass->setText(QStringLiteral("pxpw"));
        add.spnDownloadLimit->setValue(300);
        add.Command1->click();
        EXPECT_EQ(add.cboProxy->currentIndex(), 0) << "the next entry starts from the default";
        EXPECT_EQ(add.spnDownloadLimit->value(), 0);
        // Zero is shown as words, because it means that the site has no limit of its own and not
        // that nothing may pass.
        EXPECT_EQ(add.spnDownloadLimit->text(), QStringLiteral("Program's limit only"));
    }
    ASSERT_EQ(listed(m), QStringList{"Proxied"});
    const int id = m->List1->item(0)->data(Qt::UserRole).toInt();
    // Kept open for the rest of the test; the windows save on their own, and each FindSite() below
    // sees what they wrote.
    cSiteStore store(std::make_shared<FixedKeyStore>(test::fileBytes(keyFile)));
    ASSERT_TRUE(store.OpenStore());
    {
        const auto saved = store.FindSite(id);
        // A site may have no proxy choice at all, so this is checked before the fields are read
        // through it.
        ASSERT_TRUE(saved && saved->proxy);
        EXPECT_EQ(saved->proxy->mode, ProxyChoice::Mode::Custom);
        EXPECT_EQ(saved->proxy->kind, ProxyChoice::Kind::HttpConnect);
        EXPECT_EQ(saved->proxy->host, QStringLiteral("proxy.example"));
        EXPECT_EQ(saved->proxy->port, 3128);
        EXPECT_EQ(saved->proxy->password, QStringLiteral("pxpw"));
        EXPECT_EQ(saved->downloadLimitKiB, 300);
        EXPECT_EQ(saved->uploadLimitKiB, 0);
    }
    {
        frmEdit edit(host, id, m);
        EXPECT_EQ(edit.cboProxy->currentIndex(), 3);
        EXPECT_EQ(edit.TxtProxyHost->text(), QStringLiteral("proxy.example"));
        EXPECT_EQ(edit.TxtProxyPass->text(), QStringLiteral("pxpw"));
        EXPECT_EQ(edit.spnDownloadLimit->value(), 300);
        // No proxy for this site, whatever the preferences say; an upload limit too.
        edit.TxtSiteName->setText(QStringLiteral("Proxied"));
        edit.TxtServer->setText(QStringLiteral("127.0.0.1"));
        edit.cboProxy->setCurrentIndex(1);
        EXPECT_FALSE(edit.TxtProxyHost->isEnabled());
        edit.spnUploadLimit->setValue(50);
        edit.Command1->click();
        // "None" is stored as a choice of its own, so it can override the preferences, which a
        // missing choice would leave in force.
        EXPECT_EQ(store.FindSite(id)->proxy->mode, ProxyChoice::Mode::None);
        EXPECT_EQ(store.FindSite(id)->uploadLimitKiB, 50);
    }

    test::ScriptedFtpServer server;
    {
        cSiteRecord site = *store.FindSite(id);
        site.Port = QString::number(server.port());
        site.tls = TlsMode::Off;
        site.active = false;
        ASSERT_TRUE(store.UpdateSite(id, site));
    }
    // The session starts with the system's proxy, as if set in the preferences. Finding None after
    // the connect therefore proves that the site's choice replaced it.
    ProxyChoice preferences;
    preferences.mode = ProxyChoice::Mode::System;
    host.ftp.setProxy(preferences);
    ASSERT_TRUE(m->connectToStoredSite(id)) << host.fakeDialogs.messageTexts().join('|').toStdString();
    EXPECT_EQ(host.ftp.proxy().mode, ProxyChoice::Mode::None);
    const SiteLimits limits = host.ftp.siteLimits();
    ASSERT_TRUE(limits.downloads && limits.uploads);
    // Limits are stored in KiB and applied in bytes: 300 becomes 307200 and 50 becomes 51200. The
    // download limit was set in the add window and has survived the later edit.
    EXPECT_EQ(limits.downloads->rate(), 300 * 1024);
    EXPECT_EQ(limits.uploads->rate(), 50 * 1024);
    host.ftp.CloseConnection();
}

} // namespace
} // namespace velquin
