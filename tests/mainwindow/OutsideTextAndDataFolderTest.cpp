// Names and texts from a server show as they are in the main window: markup in
// them is neither drawn nor made into a link, and characters that reorder or
// hide text show as <U+202E>, while every operation takes the real name. A
// data folder that others control is refused at start with a message.
#include "WindowServer.h"
#include "mainwindow/cListView.h"
#include "mainwindow/frmlog.h"
#include "mainwindow/frmmain.h"
#include "platform/Paths.h"
#include "platform/widgets/QtDialogs.h"
#include "sites/cSiteStore.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/MainWindowFixture.h"
#include "support/ScriptedFtpServer.h"
#include "support/ShownText.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velquin;
using namespace velquin::test;

namespace {

// What a tool tip or an automatic-format label shows for a text.
QString shownAsAutoText(const QString& text)
{
    return shownAsToolTip(text);
}

const QStringList kHostileNames = {
    QStringLiteral("530 <a href=\"http://x\">click</a>"),
    QStringLiteral("<img src=\"/etc/passwd\">report.pdf"),
    QStringLiteral("<b>bold</b>  two  blanks &amp; an entity"),
    QStringLiteral("plain-name.txt"),
};

TEST(PlainText, EveryLabelOfTheMainWindowShowsItsTextAsItIs)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    for (QLabel* label : {window.Label7, window.panels[0], window.panels[7]})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST(PlainText, AListsToolTipShowsTheWholeNameLiterally)
{
    cListView list;
    list.setColumns({{QStringLiteral("Name")}, {QStringLiteral("Size")}});
    for (const QString& name : kHostileNames)
        list.addRow(name, {QStringLiteral("1")}, 0);
    ASSERT_EQ(list.rowCount(), kHostileNames.size());
    for (int row = 0; row < kHostileNames.size(); ++row) {
        const QString tip = list.model()->data(list.model()->index(row, 0), Qt::ToolTipRole).toString();
        EXPECT_EQ(shownAsAutoText(tip), kHostileNames.at(row)) << tip.toStdString();
    }
}

TEST(DataFolder, OneOthersMayWriteIsReportedAtStartAndNotUsed)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    const QString data = Paths::dataFolder();
    ASSERT_FALSE(data.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0777), 0);
    FakeDialogs dialogs;
    FakeShell shell;
    {
        frmmain window(dialogs, shell);
        ASSERT_EQ(dialogs.calls.size(), 1);
        EXPECT_TRUE(dialogs.calls.at(0).text.contains(data)) << dialogs.calls.at(0).text.toStdString();
        EXPECT_TRUE(dialogs.calls.at(0).text.contains(QStringLiteral("Other users may write")));
        EXPECT_EQ(dialogs.calls.at(0).flags, Dialogs::Ok | Dialogs::Critical);
    }
    // The address book is not opened from it.
    cSiteStore store;
    EXPECT_FALSE(store.OpenStore());
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("Other users may write"))) << store.lastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(data).filePath(cSiteStore::kFileName)));

    // Mended, the next start says nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0700), 0);
    dialogs.clear();
    frmmain window(dialogs, shell);
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

// The name a hostile server gives so that it reads "invoiceexe.jpg".
const QString kLyingName = QStringLiteral("invoice\u202Egpj.exe");
const QString kLyingShown = QStringLiteral("invoice<U+202E>gpj.exe");

// The row of that real name in a list, or -1.
int rowNamed(cListView* list, const QString& name)
{
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->text(row) == name)
            return row;
    }
    return -1;
}

// What both views of a list draw for a row's first cell, and its tool tip.
void expectShownEscaped(cListView* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    EXPECT_EQ(shownIn(list->detailsView(), index), kLyingShown);
    EXPECT_EQ(shownIn(list->iconView(), index), kLyingShown);
    EXPECT_EQ(shownAsToolTip(index.data(Qt::ToolTipRole).toString()), kLyingShown);
}

void clickRow(cListView* list, int row)
{
    QTreeView* view = list->detailsView();
    const QRect rect = view->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// Every text the main window and its log window show outside their lists.
QStringList labelsAndTitles(frmmain& window)
{
    QStringList texts{window.windowTitle(), window.LogWindow->messagesText()};
    for (QLabel* label : window.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

class OutsideNames : public DownloadingWindowFixture {
protected:
    void SetUp() override
    {
        DownloadingWindowFixture::SetUp();
        showWindow();
    }
};

TEST_F(OutsideNames, ANameWithBidiControlsShowsThemInEveryPanelAndDownloadsUnderItsRealName)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("bidi1"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("bidi1/") + kLyingName, "MZ payload");
    window->RefreshDirectoryListing();

    // The remote list: the row holds the real name, its views draw the escape.
    const int row = rowNamed(window->ListView2, kLyingName);
    ASSERT_GE(row, 0);
    expectShownEscaped(window->ListView2, row);
    clickRow(window->ListView2, row);
    EXPECT_EQ(window->panels[0]->text(), QStringLiteral("Remote: ") + kLyingShown);

    // The queue and its run; the file arrives under the name the server gave.
    window->menudownload->trigger();
    ASSERT_EQ(window->ListView3->rowCount(), 1);
    EXPECT_EQ(window->ListView3->text(0), kLyingName);
    expectShownEscaped(window->ListView3, 0);
    window->TransferQueue();
    EXPECT_EQ(readAll(QDir(downloads).filePath(kLyingName)), QByteArray("MZ payload"));
    EXPECT_EQ(window->Label7->text(), QStringLiteral("Current File: ") + kLyingShown);

    // The log: the finished row keeps the real name and draws the escape.
    QTreeWidget* finished = window->LogWindow->lstFinished;
    ASSERT_EQ(finished->topLevelItemCount(), 1);
    EXPECT_EQ(finished->topLevelItem(0)->text(0), kLyingName);
    EXPECT_EQ(shownIn(finished, finished->model()->index(0, 0)), kLyingShown);

    // The local list of the downloads folder.
    window->setLocalFolder(downloads);
    const int local = rowNamed(window->ListView1, kLyingName);
    ASSERT_GE(local, 0);
    expectShownEscaped(window->ListView1, local);
    clickRow(window->ListView1, local);
    EXPECT_EQ(window->panels[0]->text(), QStringLiteral("Local: ") + kLyingShown);

    // Nothing the window shows lets the control act, the log's trace included.
    for (const QString& text : labelsAndTitles(*window))
        EXPECT_FALSE(holdsHiddenCharacters(text)) << text.toStdString();
}

TEST_F(OutsideNames, EveryItemViewOfTheWindowsDrawsHiddenCharactersVisibly)
{
    frmconnect* sites = window->siteManager();
    ASSERT_TRUE(sites);
    QList<QAbstractItemView*> views = window->findChildren<QAbstractItemView*>();
    views += window->LogWindow->findChildren<QAbstractItemView*>();
    views += sites->findChildren<QAbstractItemView*>();
    int checked = 0;
    for (QAbstractItemView* view : views) {
        // A combo box draws its chosen text itself, whatever its list's delegate;
        // column captions are the program's own.
        if (qobject_cast<QHeaderView*>(view) || qobject_cast<QComboBox*>(view->parentWidget())
            || view->parentWidget()->inherits("QComboBoxPrivateContainer"))
            continue;
        const std::string name = std::string(view->metaObject()->className()) + " " + view->objectName().toStdString();
        auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegate());
        ASSERT_TRUE(delegate) << name;
        EXPECT_EQ(delegate->displayText(kLyingName, QLocale()), kLyingShown) << name;
        ++checked;
    }
    EXPECT_GE(checked, 10); // both views of three lists, the folders, the log's two lists, the sites
}

TEST(OutsideNamesConfirm, TheDeleteQuestionShowsTheControlAndYesDeletesTheRealFile)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    qputenv("VELQUIN_NO_KEYRING", "1");
    QtDialogs dialogs; // the real boxes, as the user sees them
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    FtpServerProcess* s = connectWindowTo(window, QStringLiteral("bidi2"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("bidi2/") + kLyingName, "x");
    window.RefreshDirectoryListing();
    const int row = rowNamed(window.ListView2, kLyingName);
    ASSERT_GE(row, 0);
    window.ListView2->selectRow(row);

    // Every box that shows is read and answered: Yes to the question, Ok to the notice.
    QStringList asked;
    QPointer<QMessageBox> answered;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == answered)
            return;
        answered = box;
        asked << box->text();
        (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))->click();
    });
    driver.start();
    window.menuFtpdelete->trigger();
    driver.stop();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.value(0), QStringLiteral("Are you sure you want to delete %1?").arg(kLyingShown));
    EXPECT_EQ(asked.value(1), QStringLiteral("The file %1 was successfully deleted.").arg(kLyingShown));
    EXPECT_FALSE(QFileInfo::exists(QDir(s->rootPath()).filePath(QStringLiteral("bidi2/") + kLyingName)));
    EXPECT_EQ(rowNamed(window.ListView2, kLyingName), -1);
}

TEST_F(OutsideNames, AServersReplyWithMarkupShowsLiterallyInTheLogAndItsToolTip)
{
    const QByteArray reply = "550 <b>x</b> <a href=\"http://x\">here</a> \xE2\x80\xAEgpj.exe";
    const QString shown = QStringLiteral("550 <b>x</b> <a href=\"http://x\">here</a> <U+202E>gpj.exe");
    ScriptedFtpServer server;
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataWrite("-rw-r--r-- 1 u g 5 Jan 1 2020 gone.txt\r\n");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    server.on("SIZE", [&](const QByteArray&) { server.reply("213 5\r\n"); });
    server.on("RETR", [&](const QByteArray&) { server.reply(reply + "\r\n"); });
    window->mFTP->SetModePassive();
    window->mFTP->SetTlsMode(TlsMode::Off);
    ASSERT_TRUE(window->mFTP->OpenConnection("127.0.0.1", QString::number(server.port()), "u", "p"));
    window->RefreshDirectoryListing();
    ASSERT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("gone.txt")));
    window->menudownload->trigger();
    window->TransferQueue();

    QTreeWidget* failed = window->LogWindow->lstFailed;
    ASSERT_EQ(failed->topLevelItemCount(), 1);
    const QString error = failed->topLevelItem(0)->text(2);
    EXPECT_TRUE(error.contains(QString::fromUtf8(reply))) << error.toStdString();
    const QModelIndex cell = failed->model()->index(0, 2);
    EXPECT_TRUE(shownIn(failed, cell).contains(shown)) << shownIn(failed, cell).toStdString();
    const QString tip = shownAsToolTip(cell.data(Qt::ToolTipRole).toString());
    EXPECT_TRUE(tip.contains(shown)) << tip.toStdString();
    const QString messages = window->LogWindow->messagesText();
    EXPECT_TRUE(messages.contains(shown)) << messages.toStdString();
    EXPECT_FALSE(holdsHiddenCharacters(messages));
}

} // namespace
