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

// One confirmation with the counts; a link in the tree goes, what it leads to stays.
TEST_F(FolderCommands, DeleteFolderAndContentsRemovesTheTreeButNotWhatALinkLeadsTo)
{
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("fc2"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("fc2/del/a.txt"), "a");
    s->createFile(QStringLiteral("fc2/del/sub/b.txt"), "b");
    s->createFile(QStringLiteral("fc2/del/sub/.hidden"), "h");
    s->createFile(QStringLiteral("fc2/keep/precious.txt"), "p");
    ASSERT_TRUE(QFile::link(s->rootPath() + QStringLiteral("/fc2/keep"), s->rootPath() + QStringLiteral("/fc2/del/link")));
    window->RefreshDirectoryListing();

    ASSERT_TRUE(selectRemote(QStringLiteral("del")));
    dialogs.queueAnswer(Dialogs::AnswerNo);
    window->menuDeleteTree->trigger();
    EXPECT_EQ(dialogs.messageTexts(),
              QStringList({"Delete the folder \"del\" and all it holds: 4 files and 1 folders?"}));
    EXPECT_TRUE(QFileInfo::exists(s->rootPath() + QStringLiteral("/fc2/del/sub/b.txt")));

    dialogs.clear();
    ASSERT_TRUE(selectRemote(QStringLiteral("del")));
    dialogs.queueAnswer(Dialogs::AnswerYes);
    window->menuDeleteTree->trigger();
    EXPECT_FALSE(QFileInfo::exists(s->rootPath() + QStringLiteral("/fc2/del")));
    EXPECT_EQ(readAll(s->rootPath() + QStringLiteral("/fc2/keep/precious.txt")), "p");
    EXPECT_EQ(window->TxtRemotePath->text(), QStringLiteral("/fc2"));
    EXPECT_FALSE(selectRemote(QStringLiteral("del")));
}

TEST_F(FolderCommands, DeleteFolderAndContentsStopsAtTheFirstRefusalAndSaysWhatIsLeft)
{
    // "locked" is served for listing and reading only.
    FtpServerProcess* s = connectWindowTo(*window, QStringLiteral("locked"));
    ASSERT_TRUE(s);
    s->createFile(QStringLiteral("locked/fc3/one.txt"), "1");
    s->createFile(QStringLiteral("locked/fc3/two.txt"), "2");
    window->RefreshDirectoryListing();
    ASSERT_TRUE(selectRemote(QStringLiteral("fc3")));
    dialogs.queueAnswer(Dialogs::AnswerYes);
    window->menuDeleteTree->trigger();
    const QStringList texts = dialogs.messageTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("550"))) << texts[1].toStdString();
    EXPECT_TRUE(texts[1].endsWith(QStringLiteral("\"/locked/fc3/one.txt\" was not removed; 2 files and 1 folders are left.")))
        << texts[1].toStdString();
    EXPECT_TRUE(QFileInfo::exists(s->rootPath() + QStringLiteral("/locked/fc3/two.txt")));
}
