// The queue run in the main window, offscreen, against a real server: with
// several transfers at once the browsing connection stays free and each row
// shows its progress or its error; with one, removing the running row stops
// its transfer and the run goes on.
#include "WindowServer.h"
#include "mainwindow/frmmain.h"
#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "sites/frmconnect.h"
#include "support/WaitForEvents.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRadioButton>

using namespace velquin;
using namespace velquin::test;

namespace {

// Runs the queue in a main window against a real FTP server and compares the downloaded files and
// the rows left behind. The set-up places the download folder in a temporary home and chooses
// passive mode. The tests refresh the listing, select by name, queue through the menu and call
// TransferQueue; with several transfers that call returns early, so they wait with waitForRunEnd
// before judging the result. A file that cannot be opened reads as "<missing>", which keeps it
// apart from an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ParallelWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        qputenv("VELQUIN_NO_KEYRING", "1");
        window = std::make_unique<frmmain>(dialogs, shell);
        window->exitProgram = [] {};
        downloads = profile.file(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        // The window takes its download folder from this value file, so it has to be written
        // before a row is queued.
        ASSERT_TRUE(
            RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));
        // The test server (pyftpdlib) stalls or drops other logins while it serves an
        // active data connection; the workers' active mode is tested against vsftpd.
        window->siteManager()->optPassive->setChecked(true);
        // The connection gets the mode directly as well, besides the choice on the site manager's
        // form.
        window->mFTP->SetModePassive();
    }

    // Compares the whole name and stops at the first match. False means the listing has no such
    // row, in which case the selection is left as it was.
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

    // The run advances from the event loop, so the wait handles events in slices of 100 ms instead
    // of sleeping, which would stall it. After two minutes it gives up and returns false.
    bool waitForRunEnd()
    {
        const QDeadlineTimer limit(120000);
        while (window->queueRunning() && !limit.hasExpired())
            waitForEvents(100);
        return !window->queueRunning();
    }

    TempHome profile;
    FakeDialogs dialogs;
    FakeShell shell;
    std::unique_ptr<frmmain> window;
    QString downloads;
};

} // namespace

TEST_F(ParallelWindow, ATreeMovesOverWorkersWhileTheBrowsingConnectionStaysFree)
{
    ASSERT_TRUE(AppSettings::setSimultaneousTransfers(3));
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("pw1"));
    ASSERT_TRUE(s);
    QHash<QString, QByteArray> files;
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("tree/d%1/f%2.bin").arg(f).arg(i);
            // Letters repeat but sizes do not: d0/f1 and d1/f0 are both full of "b", with 20001
            // and 21000 bytes. Content that lands in the wrong file therefore shows up in the
            // comparison.
            files.insert(name, QByteArray(20000 + f * 1000 + i, char('a' + f + i)));
            s->createFile(QStringLiteral("pw1/") + name, files.value(name));
        }
    }
    window->RefreshDirectoryListing();
    ASSERT_TRUE(selectRemote(QStringLiteral("tree")));
    window->menuDownloadFolder->trigger();
    // The folder is a single row, although 15 files lie below it.
    ASSERT_EQ(window->queue().count(), 1);
    window->TransferQueue();
    // The run goes on from the event loop; the remote panel can be rebuilt meanwhile.
    ASSERT_TRUE(window->queueRunning());
    window->RefreshDirectoryListing();
    EXPECT_TRUE(selectRemote(QStringLiteral("tree")));
    ASSERT_TRUE(waitForRunEnd());

    EXPECT_TRUE(window->queue().isEmpty());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        EXPECT_EQ(readAll(downloads + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(window->TxtTotalBytesQueued, QStringLiteral("0"));
    EXPECT_EQ(window->Text1, QStringLiteral("0"));
    EXPECT_TRUE(dialogs.messageTexts().isEmpty()) << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    // The workers walk the tree without moving the browsing connection, which still stands in the
    // folder it was opened in.
    EXPECT_EQ(window->mFTP->GetFTPDirectory(), QStringLiteral("/pw1"));
}

TEST_F(ParallelWindow, AFailingRowStaysWithItsTextBesideItAndTheOthersGoOn)
{
    ASSERT_TRUE(AppSettings::setSimultaneousTransfers(2));
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("pw2"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("pw2/good.txt"), "good");
    s->createFile(QStringLiteral("pw2/gone.txt"), "soon gone");
    window->RefreshDirectoryListing();
    // The row that will fail is queued first, so good.txt arrives only if the run goes past the
    // failure.
    for (const QString& name : {QStringLiteral("gone.txt"), QStringLiteral("good.txt")}) {
        ASSERT_TRUE(selectRemote(name));
        window->menudownload->trigger();
    }
    // Removed after queueing, so the failure comes from the server during the run and not from a
    // missing row.
    QFile::remove(s->rootPath() + QStringLiteral("/pw2/gone.txt"));
    window->TransferQueue();
    ASSERT_TRUE(waitForRunEnd());

    EXPECT_EQ(readAll(downloads + QStringLiteral("/good.txt")), "good");
    ASSERT_EQ(window->queue().count(), 1);
    EXPECT_EQ(window->ListView3->text(0), QStringLiteral("gone.txt"));
    // Read through the model: column 6 of the queue list carries the error text of a failed row.
    const QString note =
        window->ListView3->model()->data(window->ListView3->model()->index(0, 6), Qt::DisplayRole).toString();
    EXPECT_TRUE(note.startsWith(QStringLiteral("550"))) << note.toStdString();
    ASSERT_EQ(dialogs.messageTexts().size(), 1);
    EXPECT_TRUE(dialogs.messageTexts()[0].contains(QStringLiteral("could not be completed")));
}

TEST_F(ParallelWindow, RemovingTheRunningRowStopsItsTransferAndTheRunGoesOn)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("pw3"));
    ASSERT_TRUE(s);
    // Sparse on the server: far more than the test waits for.
    QFile huge(s->rootPath() + QStringLiteral("/pw3/huge.bin"));
    // Resizing sets the length to 2^30 bytes without writing them, so the file is quick to make
    // and slow to send.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
    huge.close();
    s->createFile(QStringLiteral("pw3/after.txt"), "after");
    window->RefreshDirectoryListing();
    for (const QString& name : {QStringLiteral("huge.bin"), QStringLiteral("after.txt")}) {
        ASSERT_TRUE(selectRemote(name));
        window->menudownload->trigger();
    }
    bool removed = false;
    QObject::connect(window->mFTP, &cFTP::FileTransferProgress, [&](qint64, qint64) {
        // Progress also arrives for after.txt. Without the flag, that signal would remove the next
        // row as well. It is set before the removal, so a progress signal arriving during the
        // removal does nothing.
        if (removed)
            return;
        removed = true;
        // The running row is the first one, as huge.bin was queued first. The removal happens from
        // inside the transfer's own signal.
        window->ListView3->selectRow(0);
        window->RemoveFromQueue();
    });
    window->TransferQueue();
    EXPECT_TRUE(removed);
    EXPECT_TRUE(window->queue().isEmpty());
    EXPECT_EQ(readAll(downloads + QStringLiteral("/after.txt")), "after");
    // The local file is cut short or absent; for an absent file the size reads as 0, which passes
    // too.
    EXPECT_LT(QFileInfo(downloads + QStringLiteral("/huge.bin")).size(), qint64(1) << 30);
    EXPECT_TRUE(dialogs.messageTexts().isEmpty()) << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    // Stopping a transfer must not cost the login, since after.txt uses the same connection.
    EXPECT_TRUE(window->mFTP->isConnected());
}
