// The proxy set in the preferences: its password is stored sealed, and the
// browsing connection and every worker of a run go through the proxy.
#include "WindowServer.h"
#include "mainwindow/frmmain.h"
#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"
#include "sites/cSiteStore.h"
#include "sites/frmconnect.h"
#include "sites/modLaunchAddress.h"
#include "sites/modSiteRequests.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/ProxyProcess.h"
#include "support/TempHome.h"
#include "support/WaitForEvents.h"
#include "utilities/Frmpreferences.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

using namespace velquin;
using namespace velquin::test;

namespace {

QString storedPassword()
{
    return QSettings(AppSettings::settingsFile(), QSettings::IniFormat).value("Proxy/Password").toString();
}

void fill(Frmpreferences& prefs, int mode, const QString& host, int port, const QString& user, const QString& password)
{
    prefs.cboProxyMode->setCurrentIndex(mode);
    prefs.cboProxyKind->setCurrentIndex(int(ProxyChoice::Kind::Socks5));
    prefs.txtProxyHost->setText(host);
    prefs.txtProxyPort->setValue(port);
    prefs.txtProxyUser->setText(user);
    prefs.txtProxyPassword->setText(password);
}

class ProxyWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        qputenv("VELQUIN_NO_KEYRING", "1");
    }
    TempHome profile;
    FakeDialogs dialogs;
};


// Downloads the named files of the remote panel in one run, and waits for it.
void downloadAll(frmmain& window, const QStringList& names)
{
    for (const QString& name : names) {
        bool found = false;
        for (int row = 0; row < window.ListView2->rowCount() && !found; ++row) {
            if (window.ListView2->text(row) == name) {
                window.ListView2->selectRow(row);
                found = true;
            }
        }
        ASSERT_TRUE(found) << name.toStdString();
        window.menudownload->trigger();
    }
    window.TransferQueue();
    const QDeadlineTimer limit(120000);
    while (window.queueRunning() && !limit.hasExpired())
        waitForEvents(100);
    ASSERT_FALSE(window.queueRunning());
}
} // namespace

// Whatever is typed, the settings file holds only a sealed text that the
// per-user key opens again; an empty box keeps it, no user drops it, and the
// window never shows it.
TEST_F(ProxyWindow, ThePasswordIsStoredSealedAndNeverShown)
{
    auto keys = std::make_shared<FixedKeyStore>(PasswordBox::newKey());
    const QString secret = QStringLiteral("s3cret pr0xy");
    {
        Frmpreferences prefs(dialogs, nullptr, keys);
        EXPECT_FALSE(prefs.txtProxyHost->isEnabled());
        fill(prefs, int(ProxyChoice::Mode::Custom), QStringLiteral("proxy.example"), 1081, QStringLiteral("me"), secret);
        EXPECT_TRUE(prefs.txtProxyPassword->isEnabled());
        EXPECT_EQ(prefs.txtProxyPassword->echoMode(), QLineEdit::Password);
        prefs.cmdSaveProxy->click();
        EXPECT_TRUE(prefs.txtProxyPassword->text().isEmpty());
    }
    const QString sealed = storedPassword();
    EXPECT_TRUE(PasswordBox::isProtected(sealed)) << sealed.toStdString();
    EXPECT_FALSE(sealed.contains(secret));
    QFile ini(AppSettings::settingsFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains(secret.toUtf8()));
    EXPECT_EQ(PasswordBox::reveal(sealed, *keys), secret);
    const ProxyChoice back = AppSettings::proxy();
    EXPECT_EQ(back.mode, ProxyChoice::Mode::Custom);
    EXPECT_EQ(back.host, QStringLiteral("proxy.example"));
    EXPECT_EQ(back.port, 1081);
    EXPECT_EQ(back.user, QStringLiteral("me"));

    {
        // Shown again: the fields as saved, the password box empty; saved as is, the password stays.
        Frmpreferences prefs(dialogs, nullptr, keys);
        EXPECT_EQ(prefs.txtProxyHost->text(), QStringLiteral("proxy.example"));
        EXPECT_TRUE(prefs.txtProxyPassword->text().isEmpty());
        prefs.cmdSaveProxy->click();
        EXPECT_EQ(storedPassword(), sealed);
        // A custom proxy with no host is refused, and the saved one stays.
        prefs.txtProxyHost->clear();
        prefs.cmdSaveProxy->click();
        EXPECT_EQ(dialogs.messageTexts().size(), 1);
        EXPECT_EQ(AppSettings::proxy().host, QStringLiteral("proxy.example"));
        // No user, no password.
        fill(prefs, int(ProxyChoice::Mode::System), QStringLiteral("proxy.example"), 1081, QString(), QString());
        prefs.cmdSaveProxy->click();
        EXPECT_TRUE(storedPassword().isEmpty());
        EXPECT_EQ(AppSettings::proxy().mode, ProxyChoice::Mode::System);
    }
}

// A SOCKS5 proxy with a login set in the preferences: the browsing
// connection and both workers of a run with two at once connect through it
// (the proxy names each connection it makes), and the files arrive whole.
TEST_F(ProxyWindow, TheBrowsingConnectionAndEveryWorkerGoThroughTheProxy)
{
    ProxyProcess proxy(ProxyProcess::Kind::MicroSocks);
    QString why;
    if (!proxy.start(&why))
        GTEST_SKIP() << why.toStdString();
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    const QString downloads = profile.file(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    ASSERT_TRUE(RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));
    window.siteManager()->optPassive->setChecked(true);
    window.mFTP->SetModePassive();
    ASSERT_TRUE(AppSettings::setSimultaneousTransfers(2));

    window.mnucommandsdownloads->trigger();
    Frmpreferences* prefs = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<Frmpreferences*>(w); p && p->isVisible())
            prefs = p;
    ASSERT_NE(prefs, nullptr);
    fill(*prefs, int(ProxyChoice::Mode::Custom), QStringLiteral("127.0.0.1"), proxy.port(), proxy.user(),
         proxy.password());
    prefs->cmdSaveProxy->click();
    prefs->close();
    EXPECT_NE(storedPassword(), proxy.password());

    FtpServerProcess* s = connectWindowTo(window, QStringLiteral("px1"));
    ASSERT_TRUE(s);
    const QString control = QStringLiteral("connected to 127.0.0.1:%1").arg(s->port());
    EXPECT_EQ(proxy.output().count(control), 1) << proxy.output().toStdString();
    const QByteArray one(300000, 'x'), two(200001, 'y');
    s->createFile(QStringLiteral("px1/one.bin"), one);
    s->createFile(QStringLiteral("px1/two.bin"), two);
    window.RefreshDirectoryListing();
    ASSERT_NO_FATAL_FAILURE(downloadAll(window, {QStringLiteral("one.bin"), QStringLiteral("two.bin")}));

    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(readAll(downloads + QStringLiteral("/one.bin")), one);
    EXPECT_EQ(readAll(downloads + QStringLiteral("/two.bin")), two);
    EXPECT_TRUE(dialogs.messageTexts().isEmpty()) << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    // The browsing connection and two workers, each with its own login through the proxy.
    const QString log = proxy.output();
    EXPECT_EQ(log.count(control), 3) << log.toStdString();
    // Every data connection too: two listings and two downloads at the least, none direct.
    EXPECT_GE(log.count(QStringLiteral("connected to")) - log.count(control), 4) << log.toStdString();
}


// The preferences say no proxy; a site with a proxy of its own connects
// through it, with its workers, and shares its speed limits with them. A
// quick connect afterwards goes direct again: the site's proxy was for its
// own connects only.
TEST_F(ProxyWindow, ASiteWithItsOwnProxyTakesItForItsConnectionsAndWorkersOnly)
{
    ProxyProcess proxy(ProxyProcess::Kind::MicroSocks);
    QString why;
    if (!proxy.start(&why))
        GTEST_SKIP() << why.toStdString();
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    const QString downloads = profile.file(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    ASSERT_TRUE(RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));
    ASSERT_TRUE(AppSettings::setSimultaneousTransfers(2));
    ASSERT_EQ(window.mFTP->proxy().mode, ProxyChoice::Mode::None);

    FtpServerProcess* s = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    ASSERT_TRUE(s) << why.toStdString();
    allowPlainFtp(s);
    const QByteArray one(300000, 'o'), two(200001, 't');
    s->createFile(QStringLiteral("px2/one.bin"), one);
    s->createFile(QStringLiteral("px2/two.bin"), two);
    cSiteRecord site;
    site.SiteName = QStringLiteral("Behind the proxy");
    site.FTP = s->host();
    site.Port = QString::number(s->port());
    site.UserName = s->user();
    site.PassWord = s->password();
    site.tls = TlsMode::Off;
    site.remoteDir = QStringLiteral("/px2");
    site.proxy = ProxyChoice{ProxyChoice::Mode::Custom, ProxyChoice::Kind::Socks5, QStringLiteral("127.0.0.1"),
                             proxy.port(), proxy.user(), proxy.password()};
    site.downloadLimitKiB = 100000;
    int id = 0;
    {
        cSiteStore store;
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site, &id)) << store.lastError().toStdString();
    }
    ASSERT_TRUE(window.siteManager()->connectToStoredSite(id))
        << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    const QString control = QStringLiteral("connected to 127.0.0.1:%1").arg(s->port());
    EXPECT_EQ(proxy.output().count(control), 1) << proxy.output().toStdString();
    EXPECT_EQ(window.mFTP->proxy().mode, ProxyChoice::Mode::Custom);
    // The limit every connection of this connect draws on: one bucket, at the site's rate.
    const SiteLimits limits = window.mFTP->siteLimits();
    ASSERT_TRUE(limits.downloads);
    EXPECT_EQ(limits.downloads->rate(), 100000 * 1024);
    EXPECT_FALSE(limits.uploads);
    EXPECT_EQ(window.mFTP->LastRequest().limits, limits);

    downloadAll(window, {QStringLiteral("one.bin"), QStringLiteral("two.bin")});
    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(readAll(downloads + QStringLiteral("/one.bin")), one);
    EXPECT_EQ(readAll(downloads + QStringLiteral("/two.bin")), two);
    EXPECT_TRUE(dialogs.messageTexts().isEmpty()) << dialogs.messageTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(proxy.output().count(control), 3) << proxy.output().toStdString();

    // Another connect that names no proxy: the preferences' none, no site limit.
    const QString before = proxy.output();
    LaunchAddress address;
    address.protocol = RemoteProtocol::Ftp;
    address.host = s->host();
    address.port = quint16(s->port());
    address.user = s->user();
    address.password = s->password();
    address.tls = TlsMode::Off;
    ConnectRequest quick = AddressRequest(address);
    quick.folder = QStringLiteral("/px2");
    ASSERT_TRUE(quick.openOn(*window.mFTP)) << window.mFTP->GetLastErrorMessage().toStdString();
    EXPECT_EQ(window.mFTP->proxy().mode, ProxyChoice::Mode::None);
    EXPECT_FALSE(window.mFTP->siteLimits().downloads);
    EXPECT_EQ(proxy.output(), before);
}
