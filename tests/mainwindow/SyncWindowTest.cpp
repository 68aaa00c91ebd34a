// The Synchronize window against a real server: the preview lists every
// planned action with counts and bytes, deletion is off until chosen, and
// Synchronize queues the plan, which the queue runs.
#include "mainwindow/frmmain.h"
#include "mainwindow/frmsync.h"
#include "platform/Paths.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"
#include "WindowServer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace velquin;
using namespace velquin::test;

namespace {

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

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList shownActions(const frmsync& sync)
{
    QStringList out;
    for (int i = 0; i < sync.ListActions->topLevelItemCount(); ++i)
        out << sync.ListActions->topLevelItem(i)->text(0) + QLatin1Char(' ') + sync.ListActions->topLevelItem(i)->text(1);
    out.sort();
    return out;
}

} // namespace

TEST(SyncWindow, PreviewsEveryActionAndQueuesThePlan)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    qputenv("VELQUIN_NO_KEYRING", "1");
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    FtpServerProcess* s = connectWindowTo(window, QStringLiteral("sw1"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("sw1/stale.txt"), "only on the server");
    window.RefreshDirectoryListing();
    const QString local = profile.file(QStringLiteral("site"));
    writeFile(local + "/index.html", "<html>home</html>");
    writeFile(local + "/css/site.css", "body{}");
    writeFile(local + "/notes.tmp", "scratch");
    window.setLocalFolder(local);

    window.menuSynchronize->trigger();
    frmsync* sync = window.syncWindow();
    ASSERT_TRUE(sync);
    EXPECT_FALSE(sync->ChkDelete->isChecked());
    EXPECT_FALSE(sync->CmdSynchronize->isEnabled());
    sync->TxtExclude->setText(QStringLiteral("*.tmp"));
    sync->ChkDelete->setChecked(true);
    sync->CmdPreview->click();
    EXPECT_EQ(shownActions(*sync),
              (QStringList{"Delete on the server .keep", "Delete on the server stale.txt", "Make folder on the server css", "Upload css/site.css",
                           "Upload index.html"}));
    EXPECT_TRUE(sync->LblSummary->text().contains(QStringLiteral("Upload: 2, 23 bytes")))
        << sync->LblSummary->text().toStdString();
    EXPECT_TRUE(sync->CmdSynchronize->isEnabled());
    // The walk gave the session back to the panel.
    EXPECT_EQ(window.mFTP->GetFTPDirectory(), QStringLiteral("/sw1"));
    if (const QByteArray shot = qgetenv("VELQUIN_SYNC_SHOT"); !shot.isEmpty()) {
        sync->show();
        QCoreApplication::processEvents();
        sync->grab().save(QString::fromLocal8Bit(shot));
    }
    // A change of options asks for a new preview first.
    sync->ChkSubfolders->setChecked(false);
    EXPECT_FALSE(sync->CmdSynchronize->isEnabled());
    sync->ChkSubfolders->setChecked(true);
    sync->CmdPreview->click();
    sync->CmdSynchronize->click();
    ASSERT_TRUE(waitFor([&] { return !window.queueRunning() && window.queue().isEmpty(); }))
        << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    const QString root = s->rootPath() + QStringLiteral("/sw1");
    EXPECT_TRUE(QFileInfo::exists(root + "/css/site.css"));
    EXPECT_TRUE(QFileInfo::exists(root + "/index.html"));
    EXPECT_FALSE(QFileInfo::exists(root + "/stale.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/notes.tmp"));
    sync->CmdPreview->click();
    EXPECT_EQ(shownActions(*sync), QStringList());
    EXPECT_TRUE(sync->LblSummary->text().startsWith(QStringLiteral("Nothing to do"))) << sync->LblSummary->text().toStdString();
}

// Both ways, files whose sizes differ while their times agree are conflicts:
// nothing is queued for them until the user chooses, per selected conflict,
// which side to keep or to skip it. After the run the record holds the pairs
// made alike, and a skipped conflict is one still.
TEST(SyncWindow, ConflictsWaitForTheUsersChoice)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    qputenv("VELQUIN_NO_KEYRING", "1");
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    FtpServerProcess* s = connectWindowTo(window, QStringLiteral("sw2"));
    ASSERT_TRUE(s);
    const QString local = profile.file(QStringLiteral("site"));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 86400);
    const auto setTime = [&](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    };
    const QString root = s->rootPath() + QStringLiteral("/sw2");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(local + "/" + name, QByteArray("local ") + name);
        setTime(local + "/" + name);
        s->createFile(QStringLiteral("sw2/") + name, QByteArray("the server's ") + name);
        setTime(root + "/" + name);
    }
    window.RefreshDirectoryListing();
    window.setLocalFolder(local);
    window.menuSynchronize->trigger();
    frmsync* sync = window.syncWindow();
    ASSERT_TRUE(sync);
    sync->CboDirection->setCurrentIndex(int(modSync::Direction::Both));
    sync->TxtExclude->setText(QStringLiteral(".keep")); // the test server's own
    sync->CmdPreview->click();
    ASSERT_EQ(shownActions(*sync), (QStringList{"Conflict a.txt", "Conflict b.txt", "Conflict c.txt"}));
    EXPECT_FALSE(sync->CmdSynchronize->isEnabled()); // nothing is overwritten unasked
    EXPECT_TRUE(sync->CmdKeepLocal->isEnabled());
    const auto select = [&](std::initializer_list<const char*> names) {
        sync->ListActions->clearSelection();
        for (int i = 0; i < sync->ListActions->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = sync->ListActions->topLevelItem(i);
            for (const char* name : names)
                if (item->text(1) == QLatin1String(name))
                    item->setSelected(true);
        }
    };
    select({"a.txt", "c.txt"});
    sync->CmdKeepLocal->click();
    select({"b.txt"});
    sync->CmdKeepRemote->click();
    select({"c.txt"});
    sync->CmdSkipConflict->click();
    EXPECT_EQ(shownActions(*sync),
              (QStringList{"Conflict c.txt", "Download (kept remote) b.txt", "Upload (kept local) a.txt"}));
    EXPECT_TRUE(sync->LblSummary->text().contains(QStringLiteral("Conflict: 1"))) << sync->LblSummary->text().toStdString();
    ASSERT_TRUE(sync->CmdSynchronize->isEnabled());
    sync->CmdSynchronize->click();
    ASSERT_TRUE(waitFor([&] { return !window.queueRunning() && window.queue().isEmpty(); }))
        << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(read(root + "/a.txt"), "local a.txt");
    EXPECT_EQ(read(local + "/b.txt"), "the server's b.txt");
    EXPECT_EQ(read(local + "/c.txt"), "local c.txt");
    EXPECT_EQ(read(root + "/c.txt"), "the server's c.txt");
    // The record took the pairs made alike: only the skipped conflict is left.
    sync->CmdPreview->click();
    EXPECT_EQ(shownActions(*sync), (QStringList{"Conflict c.txt"}));
}
