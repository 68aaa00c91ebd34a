// The message log window, the typed remote path, the permissions command and
// the window's memory, against the real pyftpdlib server.
#include "WindowServer.h"
#include "mainwindow/frmlog.h"
#include "mainwindow/frmpermissions.h"
#include "mainwindow/modPermissions.h"
#include "support/MainWindowFixture.h"
#include "support/ScriptedFtpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

using namespace velquin;
using namespace velquin::test;

namespace {

class ViewAndPath : public DownloadingWindowFixture {
protected:
    void SetUp() override
    {
        DownloadingWindowFixture::SetUp();
        // Typing, focus changes and visibility checks below act on a shown window, and the base
        // set-up has to run before it can be shown.
        showWindow();
    }

    // Selects the row by name and then triggers the download menu action, which works on the
    // selection. The ASSERT leaves this helper but not the calling test, so a name that is not
    // listed marks the test as failed and lets it run on.
    void queueDownload(const QString& name)
    {
        ASSERT_TRUE(selectRowNamed(window->ListView2, name)) << name.toStdString();
        window->menudownload->trigger();
    }

    // Everything the log window shows, as one text.
    QString everythingLogged() const
    {
        QString all = window->LogWindow->messagesText();
        for (QTreeWidget* list : {window->LogWindow->lstFinished, window->LogWindow->lstFailed}) {
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                for (int c = 0; c < list->columnCount(); ++c)
                    all += QLatin1Char('\n') + list->topLevelItem(i)->text(c);
            }
        }
        return all;
    }

    // Selecting the old text first makes the typed keys replace it. No Enter is sent: the caller
    // decides whether the path is entered or abandoned.
    void typePath(const QString& path)
    {
        window->TxtRemotePath->setFocus();
        window->TxtRemotePath->selectAll();
        QTest::keyClicks(window->TxtRemotePath, path);
    }
};

TEST(MessageLogMask, PasswordCommandsNeverShow)
{
    // The mask has a fixed width: the seven letters of hunter2 and the three words of the second
    // case both become eight asterisks, so the length stays hidden. The second case also shows
    // that a leading "> " survives, that lower case is recognised and comes out as PASS with one
    // space, and that the whole rest of the line is covered, not just its first word.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"PASS hunter2", "PASS ********"},
        {"> pass  my secret words", "> PASS ********"},
        {"USER anna", "USER anna"},
        {"Compass north", "Compass north"}, // a word that merely ends in "pass"
    };
    for (const auto& c : cases)
        EXPECT_EQ(frmlog::masked(QString::fromLatin1(c.line)), QString::fromLatin1(c.shown)) << c.line;
}

TEST_F(ViewAndPath, TheLogShowsNoticesFinishedAndFailedRowsAndRetriesFailedOnes)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("log1"));
    ASSERT_TRUE(s);
    window->connectionOpened(s->host(), QString::number(s->port())); // as the site manager does
    s->createFile(QStringLiteral("log1/good.txt"), "good");
    s->createFile(QStringLiteral("log1/gone.txt"), "gone");
    window->RefreshDirectoryListing();
    queueDownload(QStringLiteral("good.txt"));
    queueDownload(QStringLiteral("gone.txt"));
    QFile::remove(QDir(s->rootPath()).filePath(QStringLiteral("log1/gone.txt")));

    window->TransferQueue();
    frmlog& log = *window->LogWindow;
    const QString messages = log.messagesText();
    EXPECT_TRUE(messages.contains(QStringLiteral("FTP_DIRECTORY_INFO_COMPLETED")));
    EXPECT_TRUE(messages.contains(QStringLiteral("clear"), Qt::CaseInsensitive)) << messages.toStdString();
    ASSERT_EQ(log.lstFinished->topLevelItemCount(), 1);
    EXPECT_EQ(log.lstFinished->topLevelItem(0)->text(0), QStringLiteral("good.txt"));
    ASSERT_EQ(log.lstFailed->topLevelItemCount(), 1);
    EXPECT_EQ(log.lstFailed->topLevelItem(0)->text(0), QStringLiteral("gone.txt"));
    EXPECT_TRUE(log.lstFailed->topLevelItem(0)->text(2).startsWith(QStringLiteral("550")));
    // Whatever the log shows, the login's password is never part of it.
    EXPECT_FALSE(everythingLogged().contains(s->password()));
    EXPECT_FALSE(window->RTBHeader.contains(s->password()));

    // The failed row is still queued: retrying it adds no copy.
    log.lstFailed->topLevelItem(0)->setSelected(true);
    log.cmdRetry->click();
    EXPECT_EQ(columnOf(window->ListView3), QStringList{QStringLiteral("gone.txt")});
    EXPECT_EQ(log.lstFailed->topLevelItemCount(), 0);

    // Failed again, removed from the queue, then retried once the file is back.
    window->TransferQueue();
    ASSERT_EQ(log.lstFailed->topLevelItemCount(), 1);
    window->RemoveAllFromQueue();
    ASSERT_EQ(window->ListView3->rowCount(), 0);
    s->createFile(QStringLiteral("log1/gone.txt"), "back");
    log.lstFailed->topLevelItem(0)->setSelected(true);
    log.cmdRetry->click();
    EXPECT_EQ(columnOf(window->ListView3), QStringList{QStringLiteral("gone.txt")});
    EXPECT_EQ(window->TxtTotalBytesQueued, QStringLiteral("4"));
    window->TransferQueue();
    EXPECT_EQ(readAll(QDir(downloads).filePath(QStringLiteral("gone.txt"))), QByteArray("back"));
    EXPECT_EQ(log.lstFinished->topLevelItemCount(), 2);
}

// Entries whose names the listing refuses are told of in one line: how many, why, and a few names
// shown so that no byte of them acts on the line.
TEST_F(ViewAndPath, EntriesLeftOutOfAListingAreToldInTheLog)
{
    ScriptedFtpServer server;
    const QByteArray longName(5000, 'n');
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        const QByteArray lines[] = {"drwxr-xr-x 2 u g 0 Jan 1 2020 .",
                                    "drwxr-xr-x 2 u g 0 Jan 1 2020 ..",
                                    "-rw-r--r-- 1 u g 5 Jan 1 2020 ../x",
                                    QByteArray("-rw-r--r-- 1 u g 5 Jan 1 2020 a\0b", 33),
                                    "-rw-r--r-- 1 u g 5 Jan 1 2020 e\x1b[31m/x",
                                    "-rw-r--r-- 1 u g 5 Jan 1 2020 /etc/x",
                                    "-rw-r--r-- 1 u g 5 Jan 1 2020 " + longName,
                                    "-rw-r--r-- 1 u g 5 Jan 1 2020 fine.txt"};
        QByteArray listing;
        for (const QByteArray& line : lines)
            listing += line + "\r\n";
        server.dataWrite(listing);
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    window->mFTP->SetModePassive();
    window->mFTP->SetTlsMode(TlsMode::Off);
    ASSERT_TRUE(window->mFTP->OpenConnection("127.0.0.1", QString::number(server.port()), "u", "p"));
    window->RefreshDirectoryListing();
    EXPECT_EQ(columnOf(window->ListView2), (QStringList{QStringLiteral(".."), QStringLiteral("fine.txt")}));

    const QString line = QStringLiteral("5 entries of the listing were left out: names that are not plain names "
                                        "(\"../x\", \"a<U+0000>b\", \"e<U+001B>[31m/x\"); a name longer than 4096 "
                                        "bytes (\"%1…\").")
                             .arg(QString(40, QLatin1Char('n')));
    const QString messages = window->LogWindow->messagesText();
    EXPECT_EQ(messages.count(line), 1) << messages.toStdString();
    EXPECT_EQ(window->RTBHeader.count(line), 1);
    // Told before the listing is reported complete, as part of it.
    EXPECT_TRUE(window->RTBHeader.endsWith(line + QStringLiteral("\r\nFTP_DIRECTORY_INFO_COMPLETED\r\n")))
        << window->RTBHeader.toStdString();
    EXPECT_TRUE(dialogs.calls.isEmpty());

    // Every listing tells its own; one that leaves nothing out says nothing.
    window->RefreshDirectoryListing();
    EXPECT_EQ(window->RTBHeader.count(line), 2);
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataWrite("-rw-r--r-- 1 u g 5 Jan 1 2020 fine.txt\r\n");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    window->RefreshDirectoryListing();
    EXPECT_EQ(window->RTBHeader.count(QStringLiteral("left out")), 2);
}

// The log's level, chosen in its own box: at first the states alone, as ever;
// then the commands with the replies that end them, then everything; each
// line with its time, the password never. The lists stamp each row with its
// time, size and folder, and an error a box told of stays in the log by name.
TEST_F(ViewAndPath, TheLogShowsTheTraceAtTheLevelChosenAndStampsEachRow)
{
    frmlog& log = *window->LogWindow;
    log.now = [] { return QDateTime(QDate(2024, 5, 6), QTime(13, 14, 15)); };
    EXPECT_EQ(log.cboLevel->currentText(), QStringLiteral("States only"));
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("trace1"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("trace1/good.txt"), "good");
    s->createFile(QStringLiteral("trace1/gone.txt"), "gone");
    window->RefreshDirectoryListing();
    auto messages = [&] { return log.messagesText().split(QLatin1Char('\n')); };
    const QStringList states = messages();
    for (const QString& line : states)
        EXPECT_FALSE(line.startsWith(QLatin1Char('>')) || line.startsWith(QLatin1Char('<'))) << line.toStdString();
    EXPECT_TRUE(states.contains(QStringLiteral("FTP_DIRECTORY_INFO_COMPLETED")));

    // Commands: what was sent and how each reply ended, stamped, the login's password masked.
    log.cboLevel->setCurrentIndex(1);
    QStringList commands = messages();
    const QString user = QStringLiteral("13:14:15 > USER ") + s->user();
    EXPECT_TRUE(commands.contains(user)) << commands.join('\n').toStdString();
    EXPECT_TRUE(commands.contains(QStringLiteral("13:14:15 > PASS ********")));
    EXPECT_TRUE(commands.contains(QStringLiteral("13:14:15 FTP_DIRECTORY_INFO_COMPLETED")));
    const int userAt = int(commands.indexOf(user));
    ASSERT_GE(userAt, 0);
    ASSERT_LT(userAt + 1, commands.size());
    EXPECT_TRUE(commands[userAt + 1].startsWith(QStringLiteral("13:14:15 < 331"))) << commands[userAt + 1].toStdString();
    EXPECT_FALSE(commands.join('\n').contains(QStringLiteral("connecting to")));
    // Everything: the session's own notes too.
    log.cboLevel->setCurrentIndex(2);
    EXPECT_TRUE(messages().join('\n').contains(QStringLiteral("13:14:15 connecting to 127.0.0.1")))
        << messages().join('\n').toStdString();
    EXPECT_FALSE(log.messagesText().contains(s->password()));

    // The lists: time, size and folder first, then the rest.
    log.now = [] { return QDateTime(QDate(2024, 5, 6), QTime(13, 20, 0)); };
    queueDownload(QStringLiteral("good.txt"));
    queueDownload(QStringLiteral("gone.txt"));
    QFile::remove(QDir(s->rootPath()).filePath(QStringLiteral("trace1/gone.txt")));
    window->TransferQueue();
    auto shownRow = [](QTreeWidget* list, int row) {
        QStringList cells;
        for (int visual = 0; visual < 4; ++visual)
            cells << list->topLevelItem(row)->text(list->header()->logicalIndex(visual));
        return cells;
    };
    ASSERT_EQ(log.lstFinished->topLevelItemCount(), 1);
    EXPECT_EQ(shownRow(log.lstFinished, 0), QStringList({"13:20:00", "good.txt", "4", downloads}));
    ASSERT_EQ(log.lstFailed->topLevelItemCount(), 1);
    EXPECT_EQ(shownRow(log.lstFailed, 0), QStringList({"13:20:00", "gone.txt", "4", downloads}));
    const QString failure = log.lstFailed->topLevelItem(0)->text(2);
    EXPECT_TRUE(messages().contains(QStringLiteral("13:20:00 gone.txt: ") + failure)) << messages().join('\n').toStdString();

    // A command's error box: its text in the log with the name it was about.
    dialogs.clear();
    dialogs.queueInput(QStringLiteral("good.txt")); // a file of that name is there: no folder
    window->menuMD->trigger();
    ASSERT_EQ(dialogs.messageTexts().size(), 1);
    const QString said = dialogs.messageTexts().first().simplified();
    EXPECT_TRUE(said.startsWith(QStringLiteral("550"))) << said.toStdString();
    EXPECT_TRUE(window->RTBHeader.contains(QStringLiteral("good.txt: ") + said)) << window->RTBHeader.toStdString();
    EXPECT_TRUE(messages().contains(QStringLiteral("13:20:00 good.txt: ") + said));

    // The level is kept for the next start.
    window->close();
    frmmain again(dialogs, shell);
    again.exitProgram = [] {};
    EXPECT_EQ(again.LogWindow->level(), frmlog::Everything);
}

TEST_F(ViewAndPath, TheLogWindowIsOffAtFirstAndComesBackAsItWasLeft)
{
    ASSERT_TRUE(window->mnuviewlog);
    EXPECT_TRUE(window->menuview->actions().contains(window->mnuviewlog));
    EXPECT_FALSE(window->mnuviewlog->isChecked());
    EXPECT_FALSE(window->LogWindow->isVisible());
    window->mnuviewlog->trigger();
    EXPECT_TRUE(window->LogWindow->isVisible());

    // The first window is still open here, so its tick must have been kept at the moment the item
    // was triggered and not when that window closes.
    auto second = std::make_unique<frmmain>(dialogs, shell);
    // Emptied so that a call to this hook leaves the test process running.
    second->exitProgram = [] {};
    EXPECT_TRUE(second->mnuviewlog->isChecked());
    EXPECT_TRUE(second->LogWindow->isVisible());
    // Closing the log window itself is the same as unticking the item.
    second->LogWindow->close();
    EXPECT_FALSE(second->mnuviewlog->isChecked());
    second.reset();
    // The first window was ticked and nothing here unticks it. It is destroyed after the second
    // was unticked, so the third window starts hidden only if destruction does not write the older
    // state back.
    window.reset();
    frmmain third(dialogs, shell);
    third.exitProgram = [] {};
    EXPECT_FALSE(third.mnuviewlog->isChecked());
    EXPECT_FALSE(third.LogWindow->isVisible());
}

// The log shows its newest lines as they come, shown or not, until the user
// scrolls up; back at the end, it follows again.
TEST_F(ViewAndPath, TheLogFollowsNewLinesUnlessTheUserScrolledUp)
{
    frmlog& log = *window->LogWindow;
    window->mnuviewlog->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    EXPECT_TRUE(window->screen()->availableGeometry().contains(log.frameGeometry()));
    QueueRow done, failed;
    done.id = 1;
    done.FileName = QStringLiteral("f.bin");
    done.Command = failed.Command = QStringLiteral("Download");
    failed.id = 2;
    failed.FileName = QStringLiteral("g.bin");
    const auto addLines = [&](int n) {
        for (int i = 0; i < n; ++i) {
            window->logState(QStringLiteral("line %1").arg(i));
            log.addFinished(done);
            log.addFailed(failed, QStringLiteral("550 refused"));
        }
        QCoreApplication::processEvents();
    };
    struct View {
        QAbstractScrollArea* view;
        int tab;
    };
    const View views[] = {{log.txtMessages, 0}, {log.lstFinished, 1}, {log.lstFailed, 2}};
    for (const View& v : views) {
        SCOPED_TRACE(v.view->objectName().toStdString());
        log.tabs->setCurrentIndex(v.tab);
        QScrollBar* bar = v.view->verticalScrollBar();
        addLines(200);
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());

        bar->triggerAction(QAbstractSlider::SliderPageStepSub); // the user reads further up
        const int readingAt = bar->value();
        ASSERT_LT(readingAt, bar->maximum());
        addLines(50);
        EXPECT_EQ(bar->value(), readingAt) << bar->maximum() << " " << bar->pageStep();

        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        addLines(50);
        EXPECT_EQ(bar->value(), bar->maximum());

        // Lines that came while the window was hidden are in view when it shows again.
        window->mnuviewlog->trigger();
        ASSERT_FALSE(log.isVisible());
        addLines(100);
        window->mnuviewlog->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), bar->maximum());
        // The page itself holds them once shown (a hidden log is written when shown).
        EXPECT_TRUE(log.txtMessages->toPlainText().endsWith(QStringLiteral("\nline 99")));
    }
}

// A transfer that failed and later finished (retried, or queued again) leaves the Failed list.
TEST_F(ViewAndPath, AFailedTransferThatFinishesLeavesTheFailedList)
{
    frmlog& log = *window->LogWindow;
    const auto row = [](quint64 id, const char* name) {
        QueueRow r;
        r.id = id;
        r.FileName = QString::fromLatin1(name);
        r.Command = QStringLiteral("Download");
        r.LocalPath = QStringLiteral("/home/u/downloads");
        r.RemotePath = QStringLiteral("/pub");
        r.Host = QStringLiteral("example.org");
        return r;
    };
    log.addFailed(row(1, "a.bin"), QStringLiteral("421 Too many connections"));
    log.addFailed(row(2, "b.bin"), QStringLiteral("550 No such file"));
    log.addFailed(row(3, "c.bin"), QStringLiteral("426 Cut"));
    log.addFinished(row(1, "a.bin"));  // retried and done
    log.addFinished(row(9, "c.bin"));  // queued again by the user, done under a new row
    QueueRow elsewhere = row(10, "b.bin");
    elsewhere.LocalPath = QStringLiteral("/tmp"); // another transfer of the same name
    log.addFinished(elsewhere);
    ASSERT_EQ(log.lstFailed->topLevelItemCount(), 1);
    EXPECT_EQ(log.lstFailed->topLevelItem(0)->text(0), QStringLiteral("b.bin"));
    EXPECT_EQ(log.lstFinished->topLevelItemCount(), 3);
    // What stays can still be retried.
    log.lstFailed->topLevelItem(0)->setSelected(true);
    QList<QueueRow> retried;
    QObject::connect(&log, &frmlog::retryRows, [&](const QList<QueueRow>& rows) { retried = rows; });
    log.retrySelected();
    ASSERT_EQ(retried.size(), 1);
    EXPECT_EQ(retried[0].id, 2u);
}

TEST_F(ViewAndPath, ATypedPathGoesThereAndAMissingOneShowsTheServersTextAndThePresentFolder)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("path1"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("path1/deep er/file.txt"), "x");
    s->createFile(QStringLiteral("path1/top.txt"), "t");
    window->RefreshDirectoryListing();

    typePath(QStringLiteral("/path1/deep er"));
    // Typed but not entered: a queued row still takes the folder the panel shows.
    queueDownload(QStringLiteral("top.txt"));
    // Column 2 of the queue list holds the remote folder the row was queued with.
    EXPECT_EQ(columnOf(window->ListView3, 2), QStringList{QStringLiteral("/path1")});
    QTest::keyClick(window->TxtRemotePath, Qt::Key_Return);
    EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/path1/deep er"));
    EXPECT_EQ(columnOf(window->ListView2), (QStringList{QStringLiteral(".."), QStringLiteral("file.txt")}));
    // No dialog so far also fixes the count below: the missing folder must bring up the first one.
    EXPECT_TRUE(dialogs.calls.isEmpty());

    typePath(QStringLiteral("/path1/no such"));
    QTest::keyClick(window->TxtRemotePath, Qt::Key_Return);
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_TRUE(dialogs.calls[0].text.contains(QStringLiteral("550"))) << dialogs.calls[0].text.toStdString();
    EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/path1/deep er"));
    // The box and the connection are checked separately, since a box that shows the old folder
    // would not prove that the connection still stands there.
    EXPECT_EQ(window->mFTP->GetFTPDirectory(), QStringLiteral("/path1/deep er"));

    // Leaving the box without Enter goes nowhere and shows the folder again.
    typePath(QStringLiteral("/elsewhere"));
    window->ListView2->setFocus();
    EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/path1/deep er"));
}

// Rows take the folder the list shows, as the server named it, whichever way the panel got there.
TEST_F(ViewAndPath, RowsQueuedAfterATypedPathRunInThatFolder)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("tp0"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("tp0/a/same.txt"), "parent");
    s->createFile(QStringLiteral("tp0/a/b/same.txt"), "deeper");
    const QString upPath = profile.file(QStringLiteral("up.txt"));
    ASSERT_TRUE(writeFile(upPath, "up"));
    window->RefreshDirectoryListing();
    const auto doubleClick = [&](const QString& name) {
        ASSERT_TRUE(selectRowNamed(window->ListView2, name)) << name.toStdString();
        doubleClickRow(window->ListView2, window->ListView2->selectedRow());
    };
    // Every way there: the row's folder is the server's word for the folder the list shows.
    const auto queuedUploadFolder = [&] {
        window->Text5 = upPath;
        window->Text4 = QStringLiteral("up.txt");
        window->Command1_Click();
        const QString folder = window->ListView3->text(window->ListView3->rowCount() - 1, 2);
        window->ListView3->selectRow(window->ListView3->rowCount() - 1);
        window->RemoveFromQueue();
        return folder;
    };
    doubleClick(QStringLiteral("a"));
    EXPECT_EQ(queuedUploadFolder(), QStringLiteral("/tp0/a"));
    doubleClick(QStringLiteral("b"));
    EXPECT_EQ(queuedUploadFolder(), QStringLiteral("/tp0/a/b"));
    doubleClick(QStringLiteral(".."));
    EXPECT_EQ(queuedUploadFolder(), QStringLiteral("/tp0/a"));
    window->Command2->click();
    EXPECT_EQ(queuedUploadFolder(), QStringLiteral("/tp0"));
    typePath(QStringLiteral("/tp0/a"));
    QTest::keyClick(window->TxtRemotePath, Qt::Key_Return);
    EXPECT_EQ(queuedUploadFolder(), QStringLiteral("/tp0/a"));
    window->menuRefresh->trigger();
    EXPECT_EQ(queuedUploadFolder(), QStringLiteral("/tp0/a"));

    // The deeper folder typed after double clicks: the box's confirming text is the typed one.
    typePath(QStringLiteral("/tp0/a/b"));
    QTest::keyClick(window->TxtRemotePath, Qt::Key_Return);
    ASSERT_EQ(columnOf(window->ListView2), (QStringList{QStringLiteral(".."), QStringLiteral("same.txt")}));
    queueDownload(QStringLiteral("same.txt"));
    window->Text5 = upPath;
    window->Text4 = QStringLiteral("up.txt");
    window->Command1_Click();
    EXPECT_EQ(columnOf(window->ListView3, 2), (QStringList{QStringLiteral("/tp0/a/b"), QStringLiteral("/tp0/a/b")}));

    // Back in the parent, which holds a file of the same name, the run goes to the rows' folder.
    doubleClick(QStringLiteral(".."));
    ASSERT_EQ(window->mFTP->GetFTPDirectory(), QStringLiteral("/tp0/a"));
    window->TransferQueue();
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.messageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(window->ListView3->rowCount(), 0);
    EXPECT_EQ(readAll(QDir(downloads).filePath(QStringLiteral("same.txt"))), QByteArray("deeper"));
    EXPECT_EQ(readAll(s->rootPath() + QStringLiteral("/tp0/a/b/up.txt")), QByteArray("up"));
    EXPECT_FALSE(QFileInfo::exists(s->rootPath() + QStringLiteral("/tp0/a/up.txt")));
}

TEST_F(ViewAndPath, ATypedPathWithoutAConnectionSaysSoAndKeepsTheBox)
{
    typePath(QStringLiteral("/anything"));
    QTest::keyClick(window->TxtRemotePath, Qt::Key_Return);
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_TRUE(dialogs.calls[0].text.contains(QStringLiteral("\"/anything\""))) << dialogs.calls[0].text.toStdString();
    // There is no present folder to go back to, so the box returns to empty text instead of
    // keeping what was typed.
    EXPECT_EQ(window->TxtRemotePath->text(), QString());
}

TEST(Permissions, TextsAndOctalValues)
{
    // The special bits replace the execute letter of their own group: 02750 is rwx, r-x and ---,
    // and the leading 2 turns the second group into r-s. Where the execute bit is missing the
    // letter is a capital, as in 01666 (rwT) and 04644 (rwS). The octal text has three digits,
    // zero padded, and a fourth when a special bit is set.
    const struct {
        quint32 mode;
        const char* text;
        const char* octal;
    } cases[] = {
        {0644, "rw-r--r--", "644"},   {0755, "rwxr-xr-x", "755"},
        {04755, "rwsr-xr-x", "4755"}, {02750, "rwxr-s---", "2750"},
        {01777, "rwxrwxrwt", "1777"}, {01666, "rw-rw-rwT", "1666"},
        {04644, "rwSr--r--", "4644"}, {0, "", "000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modPermissions::PermissionText(c.mode), QLatin1String(c.text)) << c.octal;
        EXPECT_EQ(modPermissions::OctalText(c.mode), QLatin1String(c.octal));
        // Mode 0 is checked for its two texts alone; what ParseOctal answers for "000" is left
        // open here.
        if (c.mode) {
            EXPECT_EQ(modPermissions::ParseOctal(QLatin1String(c.octal)), c.mode);
        }
    }
    // A valid value is three or four digits from 0 to 7. "75" is too short, "12345" too long, and
    // "-755" has four characters but one of them is a sign.
    for (const char* bad : {"", "75", "8", "12345", "7a5", "-755"})
        EXPECT_FALSE(modPermissions::ParseOctal(QLatin1String(bad))) << bad;
}

TEST(Permissions, BoxesAndOctalValueStayInStep)
{
    frmpermissions window(QStringLiteral("a.sh"), 04750, nullptr);
    EXPECT_EQ(window.txtOctal->text(), QStringLiteral("4750"));
    // The first index is owner, group or others, the second is read, write or execute. In 04750
    // the owner's 7 includes execute, while the 0 for others leaves their read box empty.
    EXPECT_TRUE(window.chkBits[0][2]->isChecked());
    EXPECT_FALSE(window.chkBits[2][0]->isChecked());
    window.chkBits[2][0]->click(); // others read; the set-id bit stays
    EXPECT_EQ(window.txtOctal->text(), QStringLiteral("4754"));
    EXPECT_EQ(window.mode(), 04754u);

    window.txtOctal->clear();
    // The keys arrive one by one, so the box passes through "6" and "60", neither of which is a
    // whole value.
    QTest::keyClicks(window.txtOctal, QStringLiteral("60"));
    // Half typed: the boxes stay, and OK waits for a whole value.
    EXPECT_FALSE(window.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_EQ(window.mode(), 04754u);
    QTest::keyClicks(window.txtOctal, QStringLiteral("0"));
    EXPECT_TRUE(window.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    // A whole typed value replaces the mode completely: 04754 becomes 0600, not 04600, so here the
    // set-id bit goes, unlike after a click on a box.
    EXPECT_EQ(window.mode(), 0600u);
    EXPECT_TRUE(window.chkBits[0][0]->isChecked());
    EXPECT_TRUE(window.chkBits[0][1]->isChecked());
    EXPECT_FALSE(window.chkBits[0][2]->isChecked());
    EXPECT_FALSE(window.chkBits[2][0]->isChecked());
}

TEST_F(ViewAndPath, TheRemoteListShowsDatesAndPermissionsAndThePermissionsCommandSetsThem)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("perm1"));
    ASSERT_TRUE(s);
    const QString file = s->createFile(QStringLiteral("perm1/run.sh"), "#!/bin/sh\n");
    // Set explicitly so that the result does not depend on the umask: 0640, shown as rw-r-----. It
    // has to happen before the refresh, which reads the listing.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    window->RefreshDirectoryListing();
    EXPECT_EQ(window->ListView2->headers(), (QStringList{"Name", "Size", "Modified", "Permissions"}));
    ASSERT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("run.sh")));
    const int row = window->ListView2->selectedRow();
    EXPECT_EQ(window->ListView2->text(row, 3), QStringLiteral("rw-r-----"))
        << window->mFTP->trace().join("\n").toStdString();
    EXPECT_FALSE(window->ListView2->text(row, 2).isEmpty());

    QString shownOctal;
    // Stands in for running the window: the lambda edits it and returns true for OK. The cast
    // relies on the permissions command passing a frmpermissions.
    window->runPermissionsWindow = [&](QDialog& dialog) {
        auto& w = static_cast<frmpermissions&>(dialog);
        shownOctal = w.txtOctal->text();
        w.chkBits[0][2]->click(); // owner execute
        return true;
    };
    window->menuPermissions->trigger();
    // The window opens with the mode taken from the listing. Owner execute then adds 0100, so 0640
    // becomes 0740.
    EXPECT_EQ(shownOctal, QStringLiteral("640"));
    EXPECT_TRUE(dialogs.calls.isEmpty()) << window->mFTP->trace().join("\n").toStdString();
    EXPECT_EQ(QFileInfo(file).permissions() & 0x7077, // owner, group, others (not the "user" copy)
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
    // The row is looked up by name again because the list may have been rebuilt. Its new text
    // appears without a refresh by the test.
    ASSERT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("run.sh")));
    EXPECT_EQ(window->ListView2->text(window->ListView2->selectedRow(), 3), QStringLiteral("rwxr-----"));

    // The ".." row and a cancelled window send nothing.
    bool asked = false;
    // The comma operator notes that the window was asked for and then returns false, which stands
    // for Cancel.
    window->runPermissionsWindow = [&](QDialog&) { return asked = true, false; };
    ASSERT_TRUE(selectRowNamed(window->ListView2, QStringLiteral("..")));
    window->menuPermissions->trigger();
    EXPECT_FALSE(asked);
    // The list of calls was empty before, so this one entry comes from the ".." row, for which no
    // permissions window opens.
    EXPECT_EQ(dialogs.calls.size(), 1);
}

TEST_F(ViewAndPath, TheWindowKeepsItsSizeAndColumnsAndNeverShrinksPastUsableLists)
{
    // A size within the screen (a larger one is fitted to it).
    window->resize(760, 580);
    window->ListView2->detailsView()->header()->resizeSection(1, 321);
    window->close(); // the program ends here, so its memory is written now
    frmmain again(dialogs, shell);
    again.exitProgram = [] {};
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.size(), QSize(760, 580));
    EXPECT_EQ(again.ListView2->detailsView()->header()->sectionSize(1), 321);

    // Asked to be tiny, the window stops where both lists still show a few rows and columns.
    again.resize(520, 380);
    QCoreApplication::processEvents();
    EXPECT_GE(again.ListView2->width(), again.tw(3500));
    EXPECT_GE(again.Picture1->y() - again.ListView1->y(), again.tw(1400))
        << again.size().height() << " " << again.minimumHeight() << " " << again.Picture1->y() << " "
        << again.ListView1->y() << " " << again.Picture1->height();
    EXPECT_GE(again.ListView1->height(), again.tw(1400));
}

} // namespace
