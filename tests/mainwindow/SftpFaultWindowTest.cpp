// The main window over SFTP when the connection is cut in the middle of a
// queued download: the run says so, the row stays queued, the part stays on
// disk, and a new quick connect finishes the row. Offscreen, against the
// scripted server (tests/support/sftpserver.py).
#include "mainwindow/frmmain.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "sites/frmconnect.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/ScriptedSftpServer.h"
#include "support/TempHome.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;

namespace {

// One window and one server serve both runs, so the queued row and the partial file carry over
// from the cut to the second connection. The fault is set only after the file is listed and
// queued, which keeps connecting and listing out of it.
TEST(SftpFaultWindow, ACutDownloadStaysQueuedAndANewConnectionFinishesIt)
{
    QString why;
    // Where the server cannot run, the test is skipped with the reason given, not failed.
    if (!ScriptedSftpServer::available(&why))
        GTEST_SKIP() << why.toStdString();
    ScriptedSftpServer server(ScriptedSftpServer::Mode::Password);
    ASSERT_TRUE(server.start(&why)) << why.toStdString();
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    qputenv("VELQUIN_NO_KEYRING", "1");
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    const QString downloads = profile.file(QStringLiteral("downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    // The download folder is taken from this value file, and the test later looks for big.bin in
    // the folder written here.
    ASSERT_TRUE(RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));

    QByteArray data(2 * 1024 * 1024 + 5, Qt::Uninitialized);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator gen(5);
    for (char& c : data)
        c = char(gen.generate());
    QFile remote(server.rootPath() + QStringLiteral("/big.bin"));
    ASSERT_TRUE(remote.open(QIODevice::WriteOnly) && remote.write(data) == data.size());
    remote.close();

    // What the user does: quick connect with an sftp:// address.
    window.mFTP->setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
    frmconnect* manager = window.siteManager();
    auto quickConnect = [&] {
        manager->TxtServer2->setText(QStringLiteral("sftp://127.0.0.1:%1").arg(server.port()));
        manager->TxtUser2->setText(QStringLiteral("tester"));
        manager->TxtPass2->setText(QStringLiteral("secret"));
        manager->Command5->click();
        return window.mFTP->isConnected();
    };
    ASSERT_TRUE(quickConnect()) << dialogs.messageTexts().join('\n').toStdString();
    window.RefreshDirectoryListing();
    cListView* list = window.ListView2;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->text(row) == QLatin1String("big.bin"))
            list->selectRow(row);
    }
    window.menudownload->trigger();
    ASSERT_EQ(window.ListView3->rowCount(), 1);

    // The file has 2097157 bytes, so a cut at 700000 falls well inside it.
    ASSERT_TRUE(server.setFault("drop-read 700000"));
    dialogs.clear();
    window.TransferQueue();
    const QStringList said = dialogs.messageTexts();
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said.first().contains(QLatin1String("the transfer of /big.bin was cut short")))
        << said.first().toStdString();
    EXPECT_EQ(window.ListView3->rowCount(), 1);
    const QString target = QDir(downloads).filePath(QStringLiteral("big.bin"));
    const QByteArray part = readAll(target);
    // Only an upper bound, since bytes sent just before the cut may not reach the disk. What did
    // arrive must match the start of the file.
    EXPECT_LE(part.size(), 700000);
    EXPECT_TRUE(data.startsWith(part));
    EXPECT_NE(window.RTBHeader.count(QStringLiteral("FTP_TRANSFER_COMLETED")), 1);

    ASSERT_TRUE(server.setFault(QByteArray()));
    // The cut ended the old session, so the window has to connect again before the row can run.
    ASSERT_TRUE(quickConnect()) << dialogs.messageTexts().join('\n').toStdString();
    dialogs.clear();
    window.TransferQueue();
    EXPECT_EQ(window.ListView3->rowCount(), 0) << dialogs.messageTexts().join('\n').toStdString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two files of 2 MB.
    EXPECT_TRUE(readAll(target) == data);
}

} // namespace
