// velquin --sync as a process against a real server: a dry run prints the
// plan and changes nothing, a run makes the server like the local tree, the
// password comes on standard input (never the command line), and a failure
// gives a non-zero exit.
#include "mainwindow/modApplication.h"
#include "platform/ftp/TlsTrustStore.h"
#include "sites/cSiteRecord.h"
#include "sites/cSiteStore.h"
#include "support/FtpServerProcess.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;

namespace {

struct Ran {
    int exit = -1;
    QString out, err;
};

class SyncCommand : public testing::Test {
protected:
    void start(FtpServerProcess::Options options = {})
    {
        ASSERT_TRUE(home.isValid());
        QString why;
        if (!FtpServerProcess::available(FtpServerProcess::Kind::Pyftpdlib, &why))
            GTEST_SKIP() << why.toStdString();
        server = std::make_unique<FtpServerProcess>(FtpServerProcess::Kind::Pyftpdlib, options);
        ASSERT_TRUE(server->start(&why)) << why.toStdString();
        local = home.file(QStringLiteral("local"));
        QDir().mkpath(local);
        // The program's own settings file (this process's paths are the test ones): one try per row, four at once.
        QSettings settings(home.file(QStringLiteral(".config/Velquin/velquin.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Transfers/Retries"), 0);
        settings.setValue(QStringLiteral("Transfers/Simultaneous"), 4);
        settings.sync();
        // The test server speaks plain FTP: allowed as a user allows it in the window.
        // (the program's data folder, by its name, under this test's home).
        if (allowPlain) {
            const QString data = home.file(QStringLiteral(".local/share/Velquin"));
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_TRUE(TlsTrustStore::shared(data + QStringLiteral("/trusted-servers"))
                            ->allowPlain(server->host(), server->port()));
        }
    }
    bool allowPlain = true;

    QString address() const
    {
        return QStringLiteral("ftp://%1@%2:%3/").arg(server->user(), server->host()).arg(server->port());
    }

    Ran sync(const QStringList& args, const QByteArray& input)
    {
        QProcess p;
        p.start(QStringLiteral(VELQUIN_PROGRAM), QStringList{QStringLiteral("--sync")} + args);
        Ran r;
        if (!p.waitForStarted(30000))
            return r;
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QString remote(const QString& rel) const { return server->rootPath() + QLatin1Char('/') + rel; }

    TempHome home;
    std::unique_ptr<FtpServerProcess> server;
    QString local;
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

std::string said(const Ran& r) { return (r.out + QLatin1Char('\n') + r.err).toStdString(); }

} // namespace

TEST_F(SyncCommand, DryRunThenRunMakeTheServerLikeTheLocalTree)
{
    start();
    if (!server)
        return;
    writeFile(local + "/index.html", "home");
    writeFile(local + "/docs/a.txt", "alpha");
    server->createFile("stale.txt", "only there");
    server->createFile("old/x.txt", "gone soon");
    const QByteArray password = server->password().toUtf8() + "\n";

    const Ran dry = sync({QStringLiteral("up"), local, address(), QStringLiteral("--delete"), QStringLiteral("--dry-run")},
                         password);
    ASSERT_EQ(dry.exit, 0) << said(dry);
    for (const char* line : {"Upload index.html (4 bytes)", "Make folder on the server docs", "Upload docs/a.txt",
                             "Delete on the server stale.txt", "Delete on the server old/x.txt",
                             "Delete folder on the server old"})
        EXPECT_TRUE(dry.out.contains(QLatin1String(line))) << line << "\n" << said(dry);
    EXPECT_FALSE(dry.out.contains(server->password())) << said(dry);
    EXPECT_EQ(readAll(remote("stale.txt")), "only there");
    EXPECT_FALSE(QFileInfo::exists(remote("index.html")));

    const Ran run = sync({QStringLiteral("up"), local, address(), QStringLiteral("--delete")}, password);
    ASSERT_EQ(run.exit, 0) << said(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Done: Upload ") + local + "/docs/a.txt")) << said(run);
    EXPECT_EQ(readAll(remote("index.html")), "home");
    EXPECT_EQ(readAll(remote("docs/a.txt")), "alpha");
    EXPECT_FALSE(QFileInfo::exists(remote("stale.txt")));
    EXPECT_FALSE(QFileInfo::exists(remote("old")));

    const Ran again = sync({QStringLiteral("up"), local, address(), QStringLiteral("--dry-run")}, password);
    EXPECT_EQ(again.exit, 0) << said(again);
    EXPECT_TRUE(again.out.contains(QStringLiteral("Nothing to do"))) << said(again);
}

TEST_F(SyncCommand, FailuresEndNonZero)
{
    FtpServerProcess::Options options;
    options.refuseOnce = QStringLiteral("/bad.txt");
    start(options);
    if (!server)
        return;
    server->createFile("good.txt", "good");
    server->createFile("bad.txt", "refused once");
    const QByteArray password = server->password().toUtf8() + "\n";

    // A wrong password on standard input: no login, nothing done.
    const Ran wrong = sync({QStringLiteral("down"), local, address()}, "not the password\n");
    EXPECT_EQ(wrong.exit, 2) << said(wrong);
    EXPECT_FALSE(QFileInfo::exists(local + "/good.txt"));
    // A password in the address is refused before any connection.
    QString withPassword = address();
    withPassword.replace(QStringLiteral("@"), QLatin1Char(':') + server->password() + QLatin1Char('@'));
    const Ran written = sync({QStringLiteral("down"), local, withPassword}, QByteArray());
    EXPECT_EQ(written.exit, 2) << said(written);
    EXPECT_TRUE(written.err.contains(QStringLiteral("never taken from the command line"))) << said(written);
    EXPECT_FALSE(written.err.contains(server->password()));
    for (const QStringList& bad : {QStringList{QStringLiteral("sideways"), local, address()},
                                   QStringList{QStringLiteral("down"), local + "/none", address()},
                                   QStringList{QStringLiteral("down"), local}}) {
        const Ran r = sync(bad, password);
        EXPECT_EQ(r.exit, 2) << bad.join(' ').toStdString() << "\n" << said(r);
    }

    // One download refused: the other goes, and the exit says the failure.
    const Ran run = sync({QStringLiteral("down"), local, address()}, password);
    EXPECT_EQ(run.exit, 1) << said(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("Failed: Download ") + local + "/bad.txt")) << said(run);
    EXPECT_EQ(readAll(local + "/good.txt"), "good");
    const Ran again = sync({QStringLiteral("down"), local, address()}, password);
    EXPECT_EQ(again.exit, 0) << said(again);
    EXPECT_EQ(readAll(local + "/bad.txt"), "refused once");
}

// An address book entry for the server and user gives the password: nothing is read from standard input.
TEST_F(SyncCommand, ThePasswordOfTheAddressBook)
{
    start();
    if (!server)
        return;
    server->createFile("kept.txt", "from the server");
    qputenv("VELQUIN_NO_KEYRING", "1");
    cSiteRecord site;
    site.SiteName = QStringLiteral("Kept");
    site.FTP = server->host();
    site.Port = QString::number(server->port());
    site.UserName = server->user();
    site.PassWord = server->password();
    site.binary = true;
    {
        // In the program's own data folder, which this process's test paths are not.
        SetApplicationIdentity();
        QStandardPaths::setTestModeEnabled(false);
        cSiteStore store;
        const bool added = store.OpenStore() && store.AddSite(site);
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(added);
    }
    const Ran run = sync({QStringLiteral("down"), local, address()}, QByteArray());
    EXPECT_EQ(run.exit, 0) << said(run);
    EXPECT_FALSE(run.err.contains(QStringLiteral("Password of"))) << said(run);
    EXPECT_EQ(readAll(local + "/kept.txt"), "from the server");
}

// No one is asked: a certificate not trusted already fails the login, and nothing moves.
TEST_F(SyncCommand, AnUntrustedCertificateFails)
{
    QTemporaryDir certs;
    FtpServerProcess::Options options;
    QString why;
    ASSERT_TRUE(FtpServerProcess::makeTestCertificate(certs.path(), QStringLiteral("sync.test"), &options.tlsCertificate,
                                                      &options.tlsKey, &why))
        << why.toStdString();
    start(options);
    if (!server)
        return;
    server->createFile("secret.txt", "only over a trusted connection");
    QString tls = address();
    tls.replace(QStringLiteral("ftp://"), QStringLiteral("ftpes://"));
    const Ran run = sync({QStringLiteral("down"), local, tls}, server->password().toUtf8() + "\n");
    EXPECT_EQ(run.exit, 2) << said(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << said(run);
    EXPECT_FALSE(QFileInfo::exists(local + "/secret.txt"));
}

// No one to ask: a server that offers no encryption gets no login in clear
// unless the user allowed it (in the window) before; nothing moves.
TEST_F(SyncCommand, APlainLoginNotAllowedBeforeIsNotSent)
{
    allowPlain = false;
    start();
    if (!server)
        return;
    server->createFile("a.txt", "alpha");
    const Ran run = sync({QStringLiteral("down"), local, address()}, server->password().toUtf8() + "\n");
    EXPECT_EQ(run.exit, 2) << said(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("offers no encryption"))) << said(run);
    EXPECT_FALSE(QFile::exists(local + "/a.txt"));
}
