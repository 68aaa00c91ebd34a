// The protocol choice in the site windows and quick connect.
#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "session/cFTP.h"
#include "sites/SiteModeOptions.h"
#include "sites/cSiteManagerHost.h"
#include "sites/cSiteStore.h"
#include "sites/frmAdd.h"
#include "sites/frmconnect.h"
#include "support/FakeDialogs.h"

#include "SitesTestProfile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>

namespace velquin {
namespace {

class ProtocolHost : public cSiteManagerHost {
public:
    cFTP& session() override { return ftp; }
    Dialogs& dialogs() override { return fakeDialogs; }
    QWidget* hostWindow() override { return &window; }
    void setConnectedTo(const QString&) override {}
    void setConnectionCaption(const QString&) override {}
    void RefreshDirectoryListing() override {}
    void connectionOpened(const QString&, const QString&) override {}
    frmconnect* siteManager() override
    {
        if (!manager)
            manager = std::make_unique<frmconnect>(*this, &window);
        return manager.get();
    }

    cFTP ftp;
    FakeDialogs fakeDialogs;
    QWidget window;
    std::unique_ptr<frmconnect> manager;
};

QString closedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    return QString::number(server.serverPort());
}

TEST(SiteProtocol, QuickConnectReadsTheSchemeHostAndPort)
{
    struct Case {
        const char* text;
        bool parsed;
        RemoteProtocol protocol;
        const char* host;
        const char* port;
    } cases[] = {
        {"sftp://host.example", true, RemoteProtocol::Sftp, "host.example", ""},
        {"SFTP://host.example:2222", true, RemoteProtocol::Sftp, "host.example", "2222"},
        {"sftp://me@host.example:22/srv/files", true, RemoteProtocol::Sftp, "host.example", "22"},
        {"ftp://host.example:2121", true, RemoteProtocol::Ftp, "host.example", "2121"},
        {"sftp://[::1]:2222", true, RemoteProtocol::Sftp, "::1", "2222"},
        {"sftp://[::1]", true, RemoteProtocol::Sftp, "::1", ""},
        {"host.example", false, RemoteProtocol::Ftp, "", ""},
        {"http://host.example", false, RemoteProtocol::Ftp, "", ""},
    };
    for (const Case& c : cases) {
        const auto address = parseQuickAddress(QString::fromLatin1(c.text));
        ASSERT_EQ(address.has_value(), c.parsed) << c.text;
        if (!address)
            continue;
        EXPECT_EQ(address->protocol, c.protocol) << c.text;
        EXPECT_EQ(address->host, QLatin1String(c.host)) << c.text;
        EXPECT_EQ(address->port, QLatin1String(c.port)) << c.text;
    }
}

class SiteProtocolWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        qputenv("VELQUIN_NO_KEYRING", "1");
    }
    void TearDown() override { host.manager.reset(); }

    test::TempProfile profile;
    ProtocolHost host;
};

TEST_F(SiteProtocolWindows, ChoosingSftpProposesPort22AndGreysWhatItLacks)
{
    frmAdd add(host, nullptr);
    ASSERT_EQ(add.cboProtocol->count(), 2);
    EXPECT_EQ(add.cboProtocol->itemText(0), QStringLiteral("FTP"));
    EXPECT_EQ(add.cboProtocol->itemText(1), QStringLiteral("SFTP"));
    EXPECT_EQ(add.TxtPort->text(), QStringLiteral("21"));
    add.cboProtocol->setCurrentIndex(1);
    EXPECT_EQ(add.TxtPort->text(), QStringLiteral("22"));
    EXPECT_FALSE(add.optActive->isEnabled());
    EXPECT_FALSE(add.optPassive->isEnabled());
    EXPECT_FALSE(add.cboTls->isEnabled());
    EXPECT_TRUE(add.optAscii->toolTip().contains(QLatin1String("byte for byte")));
    EXPECT_TRUE(add.TxtKeyFile->isEnabled());
    add.cboProtocol->setCurrentIndex(0);
    EXPECT_EQ(add.TxtPort->text(), QStringLiteral("21"));
    EXPECT_TRUE(add.optActive->isEnabled());
    EXPECT_FALSE(add.TxtKeyFile->isEnabled());
    // A port of the user's own stays.
    add.TxtPort->setText(QStringLiteral("2222"));
    add.cboProtocol->setCurrentIndex(1);
    EXPECT_EQ(add.TxtPort->text(), QStringLiteral("2222"));

    add.TxtSiteName->setText(QStringLiteral("Shell"));
    add.TxtServer->setText(QStringLiteral("127.0.0.1"));
    add.TxtPort->setText(closedPort());
    add.TxtKeyFile->setText(QStringLiteral("/keys/shell"));
    add.Command1->click();
    EXPECT_TRUE(add.TxtKeyFile->text().isEmpty());
    EXPECT_EQ(add.cboProtocol->currentText(), QStringLiteral("FTP"));
    EXPECT_EQ(add.TxtPort->text(), QStringLiteral("21"));

    // The site manager shows the saved protocol and connects with it.
    frmconnect* m = host.siteManager();
    m->List1->setCurrentRow(0);
    EXPECT_EQ(m->cboProtocol->currentText(), QStringLiteral("SFTP"));
    EXPECT_EQ(m->TxtKeyFile->text(), QStringLiteral("/keys/shell"));
    EXPECT_FALSE(m->optActive->isEnabled());
    m->Command1->click();
    EXPECT_EQ(host.ftp.Protocol(), RemoteProtocol::Sftp);

    // Quick connect: the text's scheme wins over the box.
    m->cboProtocol2->setCurrentIndex(0);
    m->TxtServer2->setText(QStringLiteral("sftp://127.0.0.1:") + closedPort());
    m->Command5->click();
    EXPECT_EQ(host.ftp.Protocol(), RemoteProtocol::Sftp);
    m->TxtServer2->setText(QStringLiteral("127.0.0.1"));
    m->TxtPort2->setText(closedPort());
    m->Command5->click();
    EXPECT_EQ(host.ftp.Protocol(), RemoteProtocol::Ftp);
}

} // namespace
} // namespace velquin
