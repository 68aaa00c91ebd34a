/*
 * Drives the preferences window through its own widgets and checks what ends up on disk, in a
 * temporary home with faked message boxes. A typical test opens a window, types or clicks, closes
 * it through a helper that also checks its deletion, and then reads the values back through
 * RichTextValue or AppSettings. The two path boxes and the settings group are tested as separate
 * stores: the boxes start empty and have a Save apiece, while the group loads its stored values on
 * opening and has one Save. Failed saves are provoked by making the target folder unwritable or
 * its mode too open, and must leave the stored value and the typed text as they were.
 */
#include "utilities/Frmpreferences.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "support/FakeDialogs.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>

#include <tuple>
#include <vector>
#include <unistd.h>

namespace velquin {
namespace {

// Takes write access to a folder away while it lives. Root passes permission
// bits, so there the file-system user becomes nobody for the duration too.
class UnwritableFolder {
public:
    // The old permissions are read in the initializer list, before the body changes them, so the
    // destructor has the true originals to put back.
    explicit UnwritableFolder(const QString& path) : m_path(path), m_permissions(QFile::permissions(path))
    {
        // Read and search stay allowed, so files already in the folder can still be read while
        // creating, renaming or deleting entries fails. The group bits matter in a root run:
        // setfsuid changes the file-system user but not the group, so access then comes through
        // the group.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        // Leaving user 0 this way also drops the capabilities that let root ignore permission
        // bits. The real and effective user stay root, which is what makes the way back possible.
        if (::geteuid() == 0) {
            ::setfsuid(65534);
            m_switchedUser = true;
        }
    }
    ~UnwritableFolder()
    {
        // The user has to be switched back first: changing the mode takes the folder's owner or
        // root, and nobody is neither when root made the folder.
        if (m_switchedUser)
            ::setfsuid(0);
        QFile::setPermissions(m_path, m_permissions);
    }
    // A copy would restore the permissions when it died, while the original was still meant to
    // keep the folder locked.
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Tries the lock out by creating a file instead of trusting the mode bits, because some
    // accounts and file systems ignore them. True means the write was refused. If the probe does
    // get created it is removed again, so it can't be counted among the folder's files.
    bool holds() const
    {
        QFile probe(QDir(m_path).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    QString m_path;
    QFile::Permissions m_permissions;
    // Remembers whether the constructor changed the user, so the destructor doesn't call
    // setfsuid(0) in a run that never was root.
    bool m_switchedUser = false;
};

// googletest builds a new fixture object for each test, so the home folder and the list of
// recorded dialogs start fresh every time. Within one test both are shared by all the windows it
// opens.
class FrmpreferencesTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // temporary home.
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // Each showing gets its own window, as the main window does it.
    Frmpreferences* open()
    {
        // Nothing here owns the pointer: the window deletes itself when it closes. Tests therefore
        // end a window through closeWith() and must not use the pointer afterwards.
        auto* form = new Frmpreferences(m_dialogs);
        form->show();
        return form;
    }

    // Closes through the given action and checks the window is gone afterwards.
    void closeWith(Frmpreferences* form, const std::function<void()>& action)
    {
        // QPointer turns null when its object is destroyed, which makes the deletion visible
        // without touching the dangling raw pointer.
        QPointer<Frmpreferences> watched(form);
        action();
        // A deletion asked for with deleteLater() waits as a posted event, and no event loop is
        // running here to deliver it. Sending the DeferredDelete events by hand carries it out
        // before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull()) << "closing deletes the window";
    }

    // The path is asked for on each call, so it is worked out while the test's temporary home is
    // in place.
    static QString downloadsFile() { return Paths::dataFile(QStringLiteral("downloads.rtf")); }
    static QString homePageFile() { return Paths::dataFile(QStringLiteral("default.rtf")); }

    TempHome m_home;
    FakeDialogs m_dialogs;
};

TEST_F(FrmpreferencesTest, FixedToolWindowCentredWithItsControls)
{
    Frmpreferences* form = open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(form->windowType(), Qt::Tool);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Equal minimum and maximum sizes leave the user no size to drag to.
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window cannot be resized";
    EXPECT_EQ(form->windowModality(), Qt::NonModal);
    // Centres are whole pixels, so halving an odd width or height can be off by one. The limit of
    // 2 allows one pixel across plus one down, 1 + 1 = 2.
    const QPoint offset = form->frameGeometry().center() - form->screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << "centred on the screen";

    EXPECT_EQ(form->Label1->text(), QStringLiteral("Enter Your Default Downloads Directory:"));
    EXPECT_EQ(form->Label5->text(), QStringLiteral("Enter Your Default My Home Page:"));
    EXPECT_EQ(form->Command10->text(), QStringLiteral("Done!"));
    // Found by name, as a user would find them on screen, in the row order they appear.
    for (const char* name : {"RichTextBox5", "Command14", "Command15", "RichTextBox10", "Command11", "Command12"})
        EXPECT_NE(form->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // Positions are compared by order and not by exact pixels, so spacing and fonts may change
    // without breaking this.
    EXPECT_LT(form->RichTextBox5->x(), form->Command14->x());
    EXPECT_LT(form->Command14->x(), form->Command15->x());
    EXPECT_LT(form->RichTextBox5->y(), form->RichTextBox10->y());
    EXPECT_LT(form->RichTextBox10->y(), form->Command10->y());
    closeWith(form, [form] { form->close(); });
}

TEST_F(FrmpreferencesTest, SuggestedDownloadsFolderSavedAndNotShownAgain)
{
    Frmpreferences* form = open();
    EXPECT_TRUE(form->RichTextBox5->text().isEmpty());
    EXPECT_TRUE(form->RichTextBox10->text().isEmpty());

    form->Command15->click();
    const QString suggested = form->RichTextBox5->text();
    EXPECT_EQ(suggested, Paths::downloadsFolder());
    EXPECT_TRUE(suggested.startsWith(m_home.path())) << "a per-user folder, never a shared one";
    // This has to be checked before Command14 is clicked, since that click creates the file.
    EXPECT_FALSE(QFile::exists(downloadsFile())) << "\"?\" only fills the box";

    form->Command14->click();
    EXPECT_EQ(RichTextValue::readValueFile(downloadsFile()), suggested);
    EXPECT_FALSE(QFile::exists(homePageFile())) << "each Save writes its own value only";
    EXPECT_TRUE(m_dialogs.calls.isEmpty()) << "no message on success";
    closeWith(form, [form] { form->Command10->click(); });

    // Opening loads nothing: the boxes start empty although the file has a value.
    form = open();
    EXPECT_TRUE(form->RichTextBox5->text().isEmpty());
    EXPECT_TRUE(form->RichTextBox10->text().isEmpty());
    EXPECT_EQ(RichTextValue::readValueFile(downloadsFile()), suggested);
    closeWith(form, [form] { form->close(); });
}

TEST_F(FrmpreferencesTest, HomePageSuggestionAndEmptySave)
{
    // A value is stored beforehand so that two things can be told apart: filling in the suggestion
    // must leave it alone, and saving an empty box must remove it.
    ASSERT_TRUE(RichTextValue::writeValueFile(homePageFile(), QStringLiteral("https://old.example/")));
    Frmpreferences* form = open();
    form->Command12->click();
    EXPECT_EQ(form->RichTextBox10->text(), AppSettings::makerHomePage());
    EXPECT_EQ(form->RichTextBox10->text(), QStringLiteral("https://halvorne.example/"));
    EXPECT_EQ(RichTextValue::readValueFile(homePageFile()), QStringLiteral("https://old.example/"));

    // Saving an empty box clears the setting rather than keeping the old page.
    form->RichTextBox10->clear();
    form->Command11->click();
    // Clearing means writing an empty value, not deleting the file. The existence check is needed
    // for that, because QString() compares equal to an empty string and the next line alone would
    // not show the difference.
    EXPECT_TRUE(QFile::exists(homePageFile()));
    EXPECT_EQ(RichTextValue::readValueFile(homePageFile()), QString());
    EXPECT_TRUE(m_dialogs.calls.isEmpty());
    closeWith(form, [form] { form->close(); });
}

TEST_F(FrmpreferencesTest, ValuesWithRtfSpecialCharactersSurvive)
{
    // Backslash and braces are RTF syntax, so they have to be escaped on writing and restored on
    // reading. The trailing backslash would otherwise run into whatever follows the text.
    const QString folder = QStringLiteral("c:\\temp\\{new} downloads\\");
    // Unescaped, the "\b" in here would be RTF's bold switch. The two last characters cover text
    // beyond ASCII: ü is U+00FC and fits in one Latin-1 byte, € is U+20AC and does not.
    const QString page = QStringLiteral("https://x.example/{a}\\b?c=ü€");
    Frmpreferences* form = open();
    form->RichTextBox5->setText(folder);
    form->RichTextBox10->setText(page);
    form->Command14->click();
    form->Command11->click();
    EXPECT_EQ(RichTextValue::readValueFile(downloadsFile()), folder);
    EXPECT_EQ(RichTextValue::readValueFile(homePageFile()), page);
    closeWith(form, [form] { form->close(); });
}

TEST_F(FrmpreferencesTest, DoneAndCloseBoxWriteNothing)
{
    ASSERT_TRUE(RichTextValue::writeValueFile(downloadsFile(), QStringLiteral("/kept/downloads")));
    ASSERT_TRUE(RichTextValue::writeValueFile(homePageFile(), QStringLiteral("https://kept.example/")));
    // The window is passed in as an argument because every round opens a new one.
    const std::function<void(Frmpreferences*)> closers[] = {
        [](Frmpreferences* form) { form->Command10->click(); },
        [](Frmpreferences* form) { form->close(); }, // the close box
    };
    for (const auto& closeAction : closers) {
        Frmpreferences* form = open();
        // The typed texts differ from the stored ones, so a write on closing would show up in the
        // files.
        form->RichTextBox5->setText(QStringLiteral("/typed/not/saved"));
        form->RichTextBox10->setText(QStringLiteral("https://typed.example/"));
        closeWith(form, [&] { closeAction(form); });
        EXPECT_EQ(RichTextValue::readValueFile(downloadsFile()), QStringLiteral("/kept/downloads"));
        EXPECT_EQ(RichTextValue::readValueFile(homePageFile()), QStringLiteral("https://kept.example/"));
    }
    EXPECT_TRUE(m_dialogs.calls.isEmpty());
}

TEST_F(FrmpreferencesTest, SaveThatCannotWriteSaysSoAndKeepsTheOldValue)
{
    // Pointers to members let a row name its box and its Save button before a window exists; they
    // are applied to the window opened in that round.
    struct Row {
        QString file;
        QLineEdit* Frmpreferences::*box;
        QPushButton* Frmpreferences::*save;
    };
    // The order of the rows counts: the file left by the first round is part of the number
    // expected in the second.
    const Row rows[] = {
        {downloadsFile(), &Frmpreferences::RichTextBox5, &Frmpreferences::Command14},
        {homePageFile(), &Frmpreferences::RichTextBox10, &Frmpreferences::Command11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        // The dialog record lives for the whole test, so without this the second round would find
        // two message boxes instead of one.
        m_dialogs.clear();
        // This must come before the folder is locked. It also gives the failed save an old value
        // that could be lost.
        ASSERT_TRUE(RichTextValue::writeValueFile(row.file, QStringLiteral("old value")));
        Frmpreferences* form = open();
        (form->*row.box)->setText(QStringLiteral("new value"));
        {
            // The lock covers just the click on Save. It has to be gone before the next round
            // stores its own old value.
            UnwritableFolder locked(Paths::dataFolder());
            if (!locked.holds()) {
                // GTEST_SKIP returns from the test at once, so the window has to be closed before
                // it.
                closeWith(form, [form] { form->close(); });
                GTEST_SKIP() << "this account can write to any folder";
            }
            (form->*row.save)->click();
        }
        // An ASSERT, because first() below must not be called on an empty list.
        ASSERT_EQ(m_dialogs.callsOf(FakeDialogs::MessageBox).size(), 1) << "a failed save is reported";
        const FakeDialogs::Call shown = m_dialogs.callsOf(FakeDialogs::MessageBox).first();
        EXPECT_TRUE(shown.text.contains(QStringLiteral("could not be saved"))) << qPrintable(shown.text);
        EXPECT_TRUE(shown.text.contains(row.file)) << qPrintable(shown.text);
        EXPECT_TRUE(shown.flags & Dialogs::Critical);
        EXPECT_EQ(shown.owner, form);
        EXPECT_EQ(RichTextValue::readValueFile(row.file), QStringLiteral("old value"));
        // Hidden files are listed too, so a temporary file with a leading dot would be counted.
        // After the first round there is downloads.rtf alone, 1 file; after the second default.rtf
        // has joined it, 2 files.
        EXPECT_EQ(QDir(Paths::dataFolder()).entryList(QDir::Files | QDir::Hidden).size(),
                  row.file == downloadsFile() ? 1 : 2)
            << "no half-written files left behind";
        EXPECT_EQ((form->*row.box)->text(), QStringLiteral("new value")) << "the typed value stays for a retry";
        closeWith(form, [form] { form->close(); });
    }
}

// The group of newer settings has a Save of its own: it shows what is stored on
// every opening, keeps nothing until its Save, and its Save touches nothing else.
TEST_F(FrmpreferencesTest, TheSettingsGroupShowsTheStoredValuesAndOnlyItsSaveKeepsThem)
{
    using Exists = AppSettings::LocalFileExists;
    using Verify = AppSettings::VerifyTransfers;
    // A fresh account: the defaults.
    {
        // This window lives on the stack and is never closed, because closing would delete an
        // object that was not made with new. The block ends its life before the stored values
        // change below.
        Frmpreferences form(m_dialogs);
        EXPECT_EQ(form.fraSettings->title(), QStringLiteral("Transfer Settings"));
        EXPECT_EQ(form.cmdSaveSettings->text(), QStringLiteral("Save"));
        EXPECT_EQ(form.cmdSaveSettings->parentWidget(), form.fraSettings);
        // The controls have different types, and a braced list in a range-for needs a single one,
        // hence the casts to QWidget*.
        for (QWidget* control : {static_cast<QWidget*>(form.cboLocalFileExists), static_cast<QWidget*>(form.txtKeepAlive),
                                 static_cast<QWidget*>(form.cboVerify)})
            EXPECT_TRUE(form.fraSettings->isAncestorOf(control)) << control->objectName().toStdString();
        EXPECT_EQ(form.lblLocalFileExists->text(), QStringLiteral("When the file exists:"));
        EXPECT_EQ(form.lblVerify->text(), QStringLiteral("Verify transfers:"));
        QStringList verifyItems;
        for (int i = 0; i < form.cboVerify->count(); ++i)
            verifyItems << form.cboVerify->itemText(i);
        // The order is part of the check: further down, "Off" is picked by its index 0.
        EXPECT_EQ(verifyItems, (QStringList{"Off", "Size", "Checksum where offered"}));
        EXPECT_EQ(form.cboVerify->currentText(), QStringLiteral("Size"));
        EXPECT_EQ(form.cboLocalFileExists->currentText(), QStringLiteral("Overwrite"));
        EXPECT_EQ(form.txtKeepAlive->value(), 0);
    }

    // All three stored values differ from the defaults checked above (Overwrite, 0, Size), so a
    // window that shows them must have loaded them.
    ASSERT_TRUE(AppSettings::setWhenLocalFileExists(Exists::Resume));
    ASSERT_TRUE(AppSettings::setKeepAliveSeconds(30));
    ASSERT_TRUE(AppSettings::setVerifyTransfers(Verify::Checksum));
    ASSERT_TRUE(RichTextValue::writeValueFile(downloadsFile(), QStringLiteral("/kept/downloads")));
    // Reads the settings afresh at every call and returns them as one tuple, so a single
    // comparison covers all three.
    const auto stored = [] {
        return std::tuple(AppSettings::whenLocalFileExists(), AppSettings::keepAliveSeconds(),
                          AppSettings::verifyTransfers());
    };
    // Moves every control away from its stored value: Resume to Skip, 30 to 45, Checksum to Off. A
    // value kept by mistake would then show in stored().
    const auto change = [](Frmpreferences* form) {
        // findText() returns -1 for a missing entry, which would leave the box with no selection.
        form->cboLocalFileExists->setCurrentIndex(form->cboLocalFileExists->findText(QStringLiteral("Skip")));
        form->txtKeepAlive->setValue(45);
        form->cboVerify->setCurrentIndex(0);
    };
    std::vector<int> keepAlives;

    // Changed, then Done!, the close box, or the other Save buttons: nothing of the group is kept.
    const std::function<void(Frmpreferences*)> others[] = {
        [](Frmpreferences* form) { form->Command10->click(); },
        [](Frmpreferences* form) { form->close(); },
        [](Frmpreferences* form) {
            // The same folder that is already stored is saved again, so the later check of
            // downloads.rtf holds after this round. The home page file is first written here, and
            // the check after the group's Save relies on it.
            form->RichTextBox5->setText(QStringLiteral("/kept/downloads"));
            form->RichTextBox10->setText(QStringLiteral("https://kept.example/"));
            form->Command14->click();
            form->Command11->click();
            form->close();
        },
    };
    for (const auto& other : others) {
        Frmpreferences* form = open();
        // The list is captured by reference and declared outside the loop, so it gathers signals
        // from all three windows and outlives each of them.
        QObject::connect(form, &Frmpreferences::keepAliveChanged, [&](int seconds) { keepAlives.push_back(seconds); });
        EXPECT_EQ(form->cboLocalFileExists->currentText(), QStringLiteral("Resume"));
        EXPECT_EQ(form->txtKeepAlive->value(), 30);
        EXPECT_EQ(form->cboVerify->currentText(), QStringLiteral("Checksum where offered"));
        EXPECT_TRUE(form->RichTextBox5->text().isEmpty()) << "the downloads box still starts empty";
        change(form);
        closeWith(form, [&] { other(form); });
        EXPECT_EQ(stored(), std::tuple(Exists::Resume, 30, Verify::Checksum));
    }
    EXPECT_TRUE(keepAlives.empty()) << "an open session keeps its interval until the group is saved";

    // The group's Save keeps all three and nothing else.
    Frmpreferences* form = open();
    QObject::connect(form, &Frmpreferences::keepAliveChanged, [&](int seconds) { keepAlives.push_back(seconds); });
    change(form);
    // Left unsaved in the box, to show that the group's Save does not write the downloads file as
    // well.
    form->RichTextBox5->setText(QStringLiteral("/typed/not/saved"));
    form->cmdSaveSettings->click();
    EXPECT_EQ(stored(), std::tuple(Exists::Skip, 45, Verify::Off));
    // Comparing the whole list checks the count too: one signal, carrying the new interval of 45.
    EXPECT_EQ(keepAlives, std::vector<int>{45});
    EXPECT_EQ(RichTextValue::readValueFile(downloadsFile()), QStringLiteral("/kept/downloads"));
    EXPECT_EQ(RichTextValue::readValueFile(homePageFile()), QStringLiteral("https://kept.example/"));
    EXPECT_TRUE(m_dialogs.calls.isEmpty());
    closeWith(form, [form] { form->Command10->click(); });

    // A new window has to read the settings again, so this shows the saved values and not
    // leftovers in the old controls.
    form = open();
    EXPECT_EQ(form->cboLocalFileExists->currentText(), QStringLiteral("Skip"));
    EXPECT_EQ(form->txtKeepAlive->value(), 45);
    EXPECT_EQ(form->cboVerify->currentText(), QStringLiteral("Off"));
    closeWith(form, [form] { form->close(); });
}

TEST_F(FrmpreferencesTest, ASettingsGroupSaveThatCannotWriteSaysSo)
{
    // Storing a value first creates the settings file, so there is a folder to lock and an old
    // value to find afterwards.
    ASSERT_TRUE(AppSettings::setKeepAliveSeconds(30));
    Frmpreferences* form = open();
    std::vector<int> keepAlives;
    QObject::connect(form, &Frmpreferences::keepAliveChanged, [&](int seconds) { keepAlives.push_back(seconds); });
    form->txtKeepAlive->setValue(45);
    {
        // The lock goes on the folder that holds the settings file, which is asked for by path and
        // not assumed to be the data folder.
        UnwritableFolder locked(QFileInfo(AppSettings::settingsFile()).absolutePath());
        if (!locked.holds()) {
            closeWith(form, [form] { form->close(); });
            GTEST_SKIP() << "this account can write to any folder";
        }
        form->cmdSaveSettings->click();
    }
    ASSERT_EQ(m_dialogs.callsOf(FakeDialogs::MessageBox).size(), 1) << "a failed save is reported";
    const FakeDialogs::Call shown = m_dialogs.callsOf(FakeDialogs::MessageBox).first();
    EXPECT_TRUE(shown.text.contains(QStringLiteral("could not be saved"))) << qPrintable(shown.text);
    EXPECT_TRUE(shown.text.contains(AppSettings::settingsFile())) << qPrintable(shown.text);
    // The file as it was (read raw: the settings layer's cache saw the folder locked).
    QFile ini(AppSettings::settingsFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("KeepAliveSeconds=30"));
    // The signal follows a successful save. After a failed one listeners must not hear of 45 while
    // the file still says 30.
    EXPECT_TRUE(keepAlives.empty());
    EXPECT_EQ(form->txtKeepAlive->value(), 45) << "the typed value stays for a retry";
    closeWith(form, [form] { form->close(); });
}

// A data folder that others may write to is not saved into; the message says why.
TEST_F(FrmpreferencesTest, ASaveIntoARefusedDataFolderSaysWhy)
{
    const QString folder = Paths::dataFolder();
    // Here the folder is writable, so permissions alone would let the save through; it is the
    // folder's mode that gets it refused. chmod fails on a missing path, so the folder must exist
    // by now.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    Frmpreferences* form = open();
    form->RichTextBox5->setText(QStringLiteral("/new/downloads"));
    form->Command14->click();
    ASSERT_EQ(m_dialogs.callsOf(FakeDialogs::MessageBox).size(), 1);
    const QString text = m_dialogs.callsOf(FakeDialogs::MessageBox).first().text;
    EXPECT_TRUE(text.contains(QStringLiteral("could not be saved"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Other users may write"))) << qPrintable(text);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("downloads.rtf"))));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    closeWith(form, [form] { form->close(); });
}

TEST_F(FrmpreferencesTest, SimultaneousTransfersAndRetriesKeepTheirRanges)
{
    EXPECT_EQ(AppSettings::simultaneousTransfers(), 1);
    EXPECT_EQ(AppSettings::transferRetries(), 2);
    // The setters pull a value to the nearest limit and still report success: 40 is stored as 10,
    // and -1 as 0.
    ASSERT_TRUE(AppSettings::setSimultaneousTransfers(40));
    ASSERT_TRUE(AppSettings::setTransferRetries(-1));
    EXPECT_EQ(AppSettings::simultaneousTransfers(), 10);
    EXPECT_EQ(AppSettings::transferRetries(), 0);

    // A hand-edited file outside the ranges reads as the defaults.
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    // Reading treats bad values differently from storing them. 11 is one above the limit and reads
    // as the default 1, not as 10; "many" is no number and reads as the default 2.
    settings.setValue(QStringLiteral("Transfers/Simultaneous"), 11);
    settings.setValue(QStringLiteral("Transfers/Retries"), QStringLiteral("many"));
    // Writes the changes out before AppSettings reads the file again.
    settings.sync();
    EXPECT_EQ(AppSettings::simultaneousTransfers(), 1);
    EXPECT_EQ(AppSettings::transferRetries(), 2);
}

TEST_F(FrmpreferencesTest, SimultaneousTransfersAndRetriesShowInTheGroupAndItsSaveKeepsThem)
{
    Frmpreferences* form = open();
    EXPECT_TRUE(form->fraSettings->isAncestorOf(form->txtSimultaneous));
    EXPECT_TRUE(form->fraSettings->isAncestorOf(form->txtRetries));
    EXPECT_EQ(form->lblSimultaneous->text(), QStringLiteral("Simultaneous transfers:"));
    EXPECT_EQ(form->lblRetries->text(), QStringLiteral("Retry a failed transfer:"));
    EXPECT_EQ(form->txtSimultaneous->value(), 1);
    EXPECT_EQ(form->txtRetries->value(), 2);
    EXPECT_EQ(std::pair(form->txtSimultaneous->minimum(), form->txtSimultaneous->maximum()), std::pair(1, 10));
    EXPECT_EQ(std::pair(form->txtRetries->minimum(), form->txtRetries->maximum()), std::pair(0, 10));
    // Both values differ from the defaults 1 and 2. Zero retries is a valid choice, so it must
    // come back as 0 and not turn into the default.
    form->txtSimultaneous->setValue(4);
    form->txtRetries->setValue(0);
    // Done! keeps nothing; the group's Save keeps both.
    closeWith(form, [form] { form->Command10->click(); });
    EXPECT_EQ(AppSettings::simultaneousTransfers(), 1);
    form = open();
    // The values typed before went away with the closed window, so they are entered again.
    form->txtSimultaneous->setValue(4);
    form->txtRetries->setValue(0);
    form->cmdSaveSettings->click();
    EXPECT_EQ(AppSettings::simultaneousTransfers(), 4);
    EXPECT_EQ(AppSettings::transferRetries(), 0);
    closeWith(form, [form] { form->Command10->click(); });
    form = open();
    EXPECT_EQ(form->txtSimultaneous->value(), 4);
    EXPECT_EQ(form->txtRetries->value(), 0);
    closeWith(form, [form] { form->close(); });
}

} // namespace
} // namespace velquin
