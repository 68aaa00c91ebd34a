// An address given at start, against the pooled pyftpdlib server: connected in
// its folder, the address book's password used, a question otherwise, and a
// password written in the address used once and never shown or kept.
#include "mainwindow/frmmain.h"
#include "mainwindow/WindowServer.h"
#include "session/cFTP.h"
#include "sites/cSiteStore.h"
#include "sites/modLaunchAddress.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"

#include <QDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;

namespace {

class OpenAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        qputenv("VELQUIN_NO_KEYRING", "1");
        QString why;
        server = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
        if (!server)
            GTEST_SKIP() << why.toStdString();
        // Creating the file also gives the server the folder "opened" that the addresses below
        // name.
        server->createFile(QStringLiteral("opened/inside.txt"), "x");
        allowPlainFtp(server);
        window = std::make_unique<frmmain>(dialogs, shell);
        window->exitProgram = [] {};
    }

    // A text that cannot be parsed fails the test but still returns an empty address, so the
    // caller never reads an empty optional.
    LaunchAddress parse(const QString& text)
    {
        QString error;
        const auto address = parseLaunchAddress(text, QDir::currentPath(), error);
        EXPECT_TRUE(address) << error.toStdString();
        return address.value_or(LaunchAddress());
    }
    QString base(bool withPassword, const QString& user = QString()) const
    {
        // User and password are percent-encoded so that a separator inside them cannot split the
        // address: "a:b" becomes "a%3Ab". The result ends after the port, and callers append the
        // folder.
        QString text = QStringLiteral("ftp://") + QUrl::toPercentEncoding(user.isEmpty() ? server->user() : user);
        if (withPassword)
            text += QLatin1Char(':') + QUrl::toPercentEncoding(server->password());
        // The arg() calls apply to this last piece alone. Run over the joined text, they could
        // take an encoded character such as "%20" for a place marker.
        return text + QStringLiteral("@%1:%2").arg(server->host()).arg(server->port());
    }

    TempHome profile;
    FakeDialogs dialogs;
    FakeShell shell;
    FtpServerProcess* server = nullptr;
    // Declared last, so it is destroyed first, while the dialogs and the shell it was given still
    // exist.
    std::unique_ptr<frmmain> window;
};

TEST_F(OpenAddress, APasswordInTheAddressIsUsedOnceAndNeverShownOrKept)
{
    window->openAddress(parse(base(true) + QStringLiteral("/opened")));
    ASSERT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('|').toStdString();
    EXPECT_EQ(window->mFTP->GetFTPDirectory(), QStringLiteral("/opened"));
    EXPECT_TRUE(window->RTBHeader.contains(QStringLiteral("list of running programs")));
    EXPECT_FALSE(window->RTBHeader.contains(server->password()));
    EXPECT_FALSE(window->windowTitle().contains(server->password()));
    EXPECT_TRUE(dialogs.callsOf(FakeDialogs::InputBox).isEmpty());
    // A store opened separately shows what was really kept, not what the window holds.
    cSiteStore store;
    ASSERT_TRUE(store.OpenStore());
    EXPECT_TRUE(store.ListSites().isEmpty());
}

TEST_F(OpenAddress, TheAddressBookGivesThePasswordElseItIsAsked)
{
    // No entry: asked, masked; an empty answer connects nowhere.
    window->openAddress(parse(base(false)));
    ASSERT_EQ(dialogs.callsOf(FakeDialogs::InputBox).size(), 1);
    EXPECT_TRUE(dialogs.callsOf(FakeDialogs::InputBox).first().masked);
    EXPECT_FALSE(window->mFTP->isConnected());
    // Queued before the call, because the question comes up inside openAddress.
    dialogs.queueInput(server->password());
    window->openAddress(parse(base(false) + QStringLiteral("/opened")));
    ASSERT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('|').toStdString();
    // Without this, the isConnected check further down could be met by the old connection.
    window->mFTP->CloseConnection();

    // With an entry for this server and user, its password: no question.
    cSiteRecord site;
    site.SiteName = QStringLiteral("Pooled");
    site.FTP = server->host();
    site.Port = QString::number(server->port());
    site.UserName = server->user();
    site.PassWord = server->password();
    site.binary = true;
    {
        cSiteStore store;
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site));
    }
    // Drops the questions recorded above, so the empty list below speaks for this address alone.
    dialogs.clear();
    // The trailing slash is deliberate input: the folder must still come out as "/opened".
    window->openAddress(parse(base(false) + QStringLiteral("/opened/")));
    ASSERT_TRUE(window->mFTP->isConnected()) << dialogs.messageTexts().join('|').toStdString();
    EXPECT_TRUE(dialogs.callsOf(FakeDialogs::InputBox).isEmpty());
    EXPECT_EQ(window->mFTP->GetFTPDirectory(), QStringLiteral("/opened"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velquin - Connected To - ") + server->host());
}

TEST_F(OpenAddress, AMissingFolderIsSaidAndALocalFolderIsShown)
{
    window->openAddress(parse(base(true) + QStringLiteral("/no-such-folder")));
    // A missing folder does not undo the login: the connection stays open, at "/", and one message
    // names the folder.
    ASSERT_TRUE(window->mFTP->isConnected());
    ASSERT_EQ(dialogs.messageTexts().size(), 1);
    EXPECT_TRUE(dialogs.messageTexts().first().startsWith(QStringLiteral("The folder \"/no-such-folder\"")));
    EXPECT_EQ(window->mFTP->GetFTPDirectory(), QStringLiteral("/"));

    const QString folder = profile.file(QStringLiteral("here"));
    ASSERT_TRUE(QDir().mkpath(folder));
    window->openAddress(parse(folder));
    // Both sides are cleaned so that a trailing or doubled slash does not count as a difference.
    EXPECT_EQ(QDir::cleanPath(window->localFolder()), QDir::cleanPath(folder));
}

} // namespace
