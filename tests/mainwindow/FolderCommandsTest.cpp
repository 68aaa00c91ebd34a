// "Download Folder" and "Upload Folder" in the main window, offscreen, against a real server.
#include "mainwindow/frmmain.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "WindowServer.h"
#include "support/TempHome.h"

#include <QDir>
#include <QLineEdit>

using namespace velquin;
using namespace velquin::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FolderCommands : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        qputenv("VELQUIN_NO_KEYRING", "1");
        window = std::make_unique<frmmain>(dialogs, shell);
        window->exitProgram = [] {};
        downloads = profile.file(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        ASSERT_TRUE(
            RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));
    }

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

    TempHome profile;
    FakeDialogs dialogs;
    FakeShell shell;
    std::unique_ptr<frmmain> window;
    QString downloads;
};

} // namespace

TEST_F(FolderCommands, ATreeGoesDownAndBackUpAsOneRowEach)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("fc1"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("fc1/tree/a.txt"), "alpha");
    s->createFile(QStringLiteral("fc1/tree/sub/b.txt"), "beta");
    window->RefreshDirectoryListing();

    // A file is no folder: nothing is queued.
    ASSERT_TRUE(selectRemote(QStringLiteral(".keep")));
    window->menuDownloadFolder->trigger();
    EXPECT_EQ(window->queue().count(), 0);
    EXPECT_EQ(dialogs.messageTexts(), QStringList({"\".keep\" is not a folder."}));

    ASSERT_TRUE(selectRemote(QStringLiteral("tree")));
    window->toolbarButton(QStringLiteral("DownloadFolder"))->trigger();
    ASSERT_EQ(window->queue().count(), 1);
    EXPECT_EQ(window->queue().top()->Command, QStringLiteral("Download Folder"));
    window->TransferQueue();
    EXPECT_TRUE(window->queue().isEmpty());
    EXPECT_EQ(readAll(downloads + QStringLiteral("/tree/a.txt")), "alpha");
    EXPECT_EQ(readAll(downloads + QStringLiteral("/tree/sub/b.txt")), "beta");
    EXPECT_EQ(window->TxtTotalBytesQueued, QStringLiteral("0"));

    // The downloaded tree goes back up under another folder.
    window->mFTP->CreateFTPDirectory(QStringLiteral("/fc1/back"));
    window->mFTP->SetFTPDirectory(QStringLiteral("/fc1/back"));
    window->RefreshDirectoryListing();
    window->setLocalFolder(downloads + QStringLiteral("/tree"));
    window->menuUploadFolder->trigger();
    ASSERT_EQ(window->queue().count(), 1);
    window->TransferQueue();
    EXPECT_TRUE(window->queue().isEmpty());
    const QString served = s->rootPath() + QStringLiteral("/fc1/back/tree");
    EXPECT_EQ(readAll(served + QStringLiteral("/a.txt")), "alpha");
    EXPECT_EQ(readAll(served + QStringLiteral("/sub/b.txt")), "beta");
}
