// The kept queue through the main window: restored at start with its totals, one
// owner among running copies, and a program killed mid-run that loses no row and
// finishes the cut file byte-exact at its next start.
#include "mainwindow/frmmain.h"
#include "mainwindow/frmlog.h"
#include "sites/cSiteStore.h"
#include "sites/frmconnect.h"
#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "utilities/Frmpreferences.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerPool.h"
#include "support/TempHome.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;

namespace {

QueueRow makeRow(const QString& name, qint64 size)
{
    QueueRow row;
    row.FileName = name;
    row.LocalPath = QStringLiteral("/nowhere");
    row.RemotePath = QStringLiteral("/pub");
    row.Host = QStringLiteral("example.org");
    row.Size = size;
    row.Command = QStringLiteral("Download");
    return row;
}

QByteArray randomBytes(int n)
{
    QByteArray data(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        data[i] = char(QRandomGenerator::global()->generate());
    return data;
}

// The rows the kept queue file holds now, read beside its owner as a later start would.
int rowsInFile(const QString& file)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM QueueRows")) && q.next())
                count = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return count;
}

// Ticks or clears "Keep the queue when Velquin closes" in the preferences window and saves the group.
void saveKeepQueue(frmmain& window, bool keep)
{
    window.mnucommandsdownloads->trigger();
    Frmpreferences* prefs = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<Frmpreferences*>(top); p && p->isVisible())
            prefs = p;
    ASSERT_TRUE(prefs);
    prefs->chkKeepQueue->setChecked(keep);
    QTest::mouseClick(prefs->cmdSaveSettings, Qt::LeftButton);
    QTest::mouseClick(prefs->Command10, Qt::LeftButton); // Done!
}

} // namespace

TEST(KeptQueue, TheSettingTakesEffectWhenSaved)
{
    TempHome home;
    qputenv("VELQUIN_NO_KEYRING", "1");
    FakeDialogs dialogs;
    FakeShell shell;
    const QString file = Paths::dataFile(QStringLiteral("queue.db"));
    {
        auto window = std::make_unique<frmmain>(dialogs, shell);
        window->exitProgram = [] {};
        window->queue().add(makeRow(QStringLiteral("a"), 10));
        window->queue().add(makeRow(QStringLiteral("b"), 20));
        ASSERT_FALSE(window->keptQueue());

        // Ticked and saved: the rows already queued are on disk at once, as a kill would find them.
        saveKeepQueue(*window, true);
        ASSERT_TRUE(window->keptQueue());
        EXPECT_EQ(rowsInFile(file), 2);
        window->queue().add(makeRow(QStringLiteral("c"), 30));

        // Cleared and saved: nothing is kept, not even what was.
        saveKeepQueue(*window, false);
        EXPECT_FALSE(window->keptQueue());
        EXPECT_EQ(rowsInFile(file), 0);
        EXPECT_EQ(window->queue().count(), 3);

        saveKeepQueue(*window, true);
        ASSERT_TRUE(window->keptQueue());
        EXPECT_EQ(rowsInFile(file), 3);
        // Saved again unchanged: the same kept queue goes on.
        cKeptQueue* kept = window->keptQueue();
        saveKeepQueue(*window, true);
        EXPECT_EQ(window->keptQueue(), kept);
        EXPECT_TRUE(dialogs.calls.isEmpty());
    }
    frmmain again(dialogs, shell);
    again.exitProgram = [] {};
    ASSERT_EQ(again.queue().count(), 3);
    EXPECT_EQ(again.queue().top()->FileName, QStringLiteral("a"));
    EXPECT_EQ(again.TxtTotalBytesQueued, QStringLiteral("60"));
}

TEST(KeptQueue, OffByDefaultAndRestoredWithItsTotalsByTheOwnerOnly)
{
    TempHome home;
    qputenv("VELQUIN_NO_KEYRING", "1");
    FakeDialogs dialogs;
    FakeShell shell;
    EXPECT_FALSE(AppSettings::keepQueue());
    {
        frmmain plain(dialogs, shell);
        plain.exitProgram = [] {};
        EXPECT_FALSE(plain.keptQueue());
    }
    ASSERT_TRUE(AppSettings::setKeepQueue(true));
    {
        frmmain first(dialogs, shell);
        first.exitProgram = [] {};
        ASSERT_TRUE(first.keptQueue());
        first.queue().add(makeRow(QStringLiteral("a"), 1000));
        first.queue().add(makeRow(QStringLiteral("b"), 2048));
        first.keptQueue()->flush();
        // A second copy while the first runs: an empty queue, not kept, and it says so.
        frmmain second(dialogs, shell);
        second.exitProgram = [] {};
        EXPECT_FALSE(second.keptQueue());
        EXPECT_EQ(second.queue().count(), 0);
        const QString said = second.LogWindow->messagesText();
        EXPECT_TRUE(said.contains(QStringLiteral("another running copy of Velquin keeps the queue"))) << said.toStdString();
    }
    {
        frmmain again(dialogs, shell);
        again.exitProgram = [] {};
        ASSERT_TRUE(again.keptQueue());
        ASSERT_EQ(again.queue().count(), 2);
        EXPECT_EQ(again.queue().top()->FileName, QStringLiteral("a"));
        EXPECT_EQ(again.TxtTotalBytesQueued, QStringLiteral("3048"));
        EXPECT_EQ(again.Text1, QStringLiteral("3048"));
        again.Timer1_Timer();
        EXPECT_EQ(again.Label2->text(), QStringLiteral("Total Files Queued - 2"));
        EXPECT_TRUE(dialogs.calls.isEmpty());
    }
    // Turned off, the queue starts empty; turned on again later, old rows do not come back.
    ASSERT_TRUE(AppSettings::setKeepQueue(false));
    {
        frmmain off(dialogs, shell);
        off.exitProgram = [] {};
        EXPECT_EQ(off.queue().count(), 0);
    }
    ASSERT_TRUE(AppSettings::setKeepQueue(true));
    frmmain on(dialogs, shell);
    on.exitProgram = [] {};
    ASSERT_TRUE(on.keptQueue());
    EXPECT_EQ(on.queue().count(), 0);
}

// Killed while a file moves, the program restarts with every row not yet done;
// the cut file goes on at its byte when its source is unchanged and moves whole
// when it changed, and ends byte-exact either way. With several transfers at
// once too: every row is on disk before the first transfer starts, and the
// workers record each source's facts before its first byte, so a source
// replaced by other bytes of the same length moves whole even with "Resume".
TEST(KeptQueue, AProgramKilledMidRunLosesNoRowAndEndsTheCutFileExact)
{
    QString why;
    FtpServerProcess* s = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    if (!s)
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* what;
        bool changeSource;
        QStringList settings; // for both starts
        int bSize;
        const char* cutAt;
        bool oneAtATime;
    } cases[] = {
        {"one at a time, the source unchanged", false, {}, 2 * 1024 * 1024 + 5, "300000", true},
        {"one at a time, the source changed meanwhile", true, {}, 2 * 1024 * 1024 + 5, "300000", true},
        // Killed in the run's first moment: b is the first row, and has moved a byte or more.
        {"several at once with Resume, the source changed", true, {"simultaneous", "2", "resume"},
         24 * 1024 * 1024 + 5, "1", false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempHome home;
        const QString folder = QStringLiteral("kept-%1").arg(++n);
        const QString downloads = home.file(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        const QByteArray a = randomBytes(20000), b = randomBytes(k.bSize), c = randomBytes(30000);
        s->createFile(folder + QStringLiteral("/a.bin"), a);
        const QString bOnServer = s->createFile(folder + QStringLiteral("/b.bin"), b);
        s->createFile(folder + QStringLiteral("/c.bin"), c);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELQUIN_NO_KEYRING"), QStringLiteral("1"));
        const QStringList connection = QStringList{s->host(), QString::number(s->port()), s->user(), s->password(),
                                                   QLatin1Char('/') + folder, downloads} +
                                       k.settings;
        const QStringList order = k.oneAtATime ? QStringList{"a.bin", "b.bin", "c.bin"}
                                               : QStringList{"b.bin", "a.bin", "c.bin"};

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(VELQUIN_QUEUE_PROBE),
                    connection + QStringList{"queue"} + order + QStringList{"cut", "b.bin", k.cutAt});
        QByteArray out;
        while (!out.contains("\ncut\n") && first.state() != QProcess::NotRunning && first.waitForReadyRead(60000))
            out += first.readAllStandardOutput();
        ASSERT_TRUE(out.contains("\ncut\n")) << out.toStdString() << first.readAllStandardError().toStdString();
        first.kill();
        ASSERT_TRUE(first.waitForFinished(60000));
        const qint64 cutSize = QFileInfo(QDir(downloads).filePath(QStringLiteral("b.bin"))).size();
        if (k.oneAtATime) {
            EXPECT_EQ(readAll(QDir(downloads).filePath(QStringLiteral("a.bin"))), a);
            EXPECT_LT(cutSize, b.size());
            EXPECT_FALSE(QFile::exists(QDir(downloads).filePath(QStringLiteral("c.bin"))));
        }

        QByteArray expectedB = b;
        if (k.changeSource) {
            // Same length, other bytes, another time: only the time and size tell.
            expectedB = randomBytes(b.size());
            QFile f(bOnServer);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(expectedB) == expectedB.size());
            ASSERT_TRUE(
                f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        }

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VELQUIN_QUEUE_PROBE), connection);
        ASSERT_TRUE(second.waitForFinished(120000));
        const QString log = QString::fromUtf8(second.readAllStandardOutput());
        ASSERT_EQ(second.exitCode(), 0) << log.toStdString() << second.readAllStandardError().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("done\t0\t\n"))) << log.toStdString();
        EXPECT_EQ(readAll(QDir(downloads).filePath(QStringLiteral("a.bin"))), a);
        EXPECT_TRUE(readAll(QDir(downloads).filePath(QStringLiteral("b.bin"))) == expectedB) << log.toStdString();
        EXPECT_EQ(readAll(QDir(downloads).filePath(QStringLiteral("c.bin"))), c);
        if (!k.oneAtATime) {
            // b at least was not done; rows done before the kill may have left the file or not.
            const qsizetype at = log.indexOf(QStringLiteral("restored\t"));
            ASSERT_GE(at, 0) << log.toStdString();
            EXPECT_GE(log.mid(at + 9, 1).toInt(), 1) << log.toStdString();
            continue;
        }
        // Every row not finished came back, in order, with the totals rebuilt.
        const QString restored =
            QStringLiteral("restored\t2\tTotal Files Queued - 2\t%1\t%1\n").arg(b.size() + c.size());
        EXPECT_TRUE(log.contains(restored)) << log.toStdString();
        // Resumed at its byte, or moved whole from the first block.
        const qsizetype at = log.indexOf(QStringLiteral("first\tb.bin\t"));
        ASSERT_GE(at, 0) << log.toStdString();
        const qint64 firstReport = log.mid(at + 12, log.indexOf(QLatin1Char('\n'), at) - at - 12).toLongLong();
        if (k.changeSource)
            EXPECT_LE(firstReport, 64 * 1024) << log.toStdString();
        else
            EXPECT_GT(firstReport, cutSize) << log.toStdString();
    }
}

// A restored row of a quick connect asks for the password, which was never kept,
// and runs on its own server; cancelled, the row fails and stays.
TEST(KeptQueue, ARestoredQuickConnectRowAsksForThePassword)
{
    TempHome home;
    qputenv("VELQUIN_NO_KEYRING", "1");
    ASSERT_TRUE(AppSettings::setKeepQueue(true));
    const QString downloads = home.file(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    ScriptedFtpServer server;
    QByteArray password;
    server.on("PASS", [&](const QByteArray& arg) {
        password = arg;
        server.reply("230 Logged in.\r\n");
    });
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    server.on("RETR", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataWrite("kept!");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    const QString secret = QStringLiteral("s3cret-typed-once");
    FakeDialogs dialogs;
    FakeShell shell;
    {
        frmmain first(dialogs, shell);
        first.exitProgram = [] {};
        first.mFTP->SetModePassive();
        first.mFTP->SetTlsMode(TlsMode::Off);
        ASSERT_TRUE(first.mFTP->OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                                               QStringLiteral("anna"), secret));
        QueueRow row = makeRow(QStringLiteral("file.txt"), 5);
        row.LocalPath = downloads;
        row.RemotePath = QStringLiteral("/");
        row.Site = first.mFTP->SiteIdentity();
        first.queue().add(row);
    }
    QFile kept(Paths::dataFile(QStringLiteral("queue.db")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    QByteArray stored = kept.readAll();
    QFile wal(kept.fileName() + QStringLiteral("-wal"));
    if (wal.open(QIODevice::ReadOnly))
        stored += wal.readAll();
    EXPECT_TRUE(stored.contains("anna@127.0.0.1"));
    EXPECT_FALSE(stored.contains(secret.toUtf8()));

    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "cancelled");
        dialogs.clear();
        frmmain again(dialogs, shell);
        again.exitProgram = [] {};
        again.siteManager()->optPassive->setChecked(true);
        again.mFTP->SetTlsMode(TlsMode::Off);
        ASSERT_EQ(again.queue().count(), 1);
        dialogs.queueInput(typed ? secret : QString());
        again.TransferQueue();
        ASSERT_GE(dialogs.calls.size(), 1);
        EXPECT_EQ(dialogs.calls[0].kind, FakeDialogs::InputBox);
        EXPECT_TRUE(dialogs.calls[0].masked);
        EXPECT_TRUE(dialogs.calls[0].prompt.contains(QStringLiteral("Type the password of anna")))
            << dialogs.calls[0].prompt.toStdString();
        if (!typed) {
            EXPECT_EQ(again.queue().count(), 1);
            EXPECT_TRUE(dialogs.messageTexts().join('|').contains(QStringLiteral("Unable To Complete Request.")));
            continue;
        }
        EXPECT_EQ(password, secret.toUtf8());
        EXPECT_EQ(again.queue().count(), 0) << dialogs.messageTexts().join('|').toStdString();
        EXPECT_EQ(readAll(QDir(downloads).filePath(QStringLiteral("file.txt"))), QByteArray("kept!"));
    }
}

// A restored row queued from an address book entry connects through that entry:
// its stored password, no question.
TEST(KeptQueue, ARestoredAddressBookRowConnectsThroughItsEntry)
{
    TempHome home;
    qputenv("VELQUIN_NO_KEYRING", "1");
    ASSERT_TRUE(AppSettings::setKeepQueue(true));
    ScriptedFtpServer server;
    QByteArray stored;
    server.on("STOR", [&](const QByteArray&) {
        server.setProperty("storing", true);
        server.reply("150 Send it.\r\n");
    });
    server.onDataClosed([&] {
        if (!server.property("storing").toBool())
            return;
        server.setProperty("storing", false);
        stored = server.dataReceived();
        server.reply("226 Stored.\r\n");
    });
    server.on("LIST", [&](const QByteArray&) {
        server.reply("150 Here.\r\n");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    int id = 0;
    {
        cSiteStore store;
        ASSERT_TRUE(store.OpenStore());
        cSiteRecord site;
        site.SiteName = QStringLiteral("Office");
        site.FTP = QStringLiteral("127.0.0.1");
        site.Port = QString::number(server.port());
        site.UserName = QStringLiteral("bo");
        site.PassWord = QStringLiteral("from-the-address-book");
        site.binary = true;
        site.tls = TlsMode::Off;
        ASSERT_TRUE(store.AddSite(site, &id));
    }
    const QString upload = home.file(QStringLiteral("report.txt"));
    QFile f(upload);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("the report") == 10);
    f.close();
    FakeDialogs dialogs;
    FakeShell shell;
    {
        frmmain first(dialogs, shell);
        first.exitProgram = [] {};
        frmconnect* m = first.siteManager();
        m->List1->setCurrentRow(0);
        m->Command1->click();
        ASSERT_TRUE(first.mFTP->isConnected()) << dialogs.messageTexts().join('|').toStdString();
        first.Text5 = upload;
        first.Text4 = QStringLiteral("report.txt");
        first.Command1_Click();
        ASSERT_EQ(first.queue().count(), 1);
        EXPECT_EQ(first.queue().top()->SiteId, id);
    }
    frmmain again(dialogs, shell);
    again.exitProgram = [] {};
    ASSERT_EQ(again.queue().count(), 1);
    EXPECT_FALSE(again.mFTP->isConnected());
    dialogs.clear();
    again.TransferQueue();
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.messageTexts().join('|').toStdString();
    EXPECT_EQ(again.queue().count(), 0);
    EXPECT_EQ(stored, QByteArray("the report"));
    EXPECT_EQ(again.windowTitle(), QStringLiteral("Velquin - Connected To - Office"));
}
