// The shut-down request against a private bus with a stand-in login manager.
#include "platform/dbus/LogindShutdown.h"
#include "utilities/frmautoshutdown.h"

#include "UtilityFakes.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace velquin {
namespace {

constexpr int kLimitMs = 20000; // generous: a busy machine, never a measure

class PrivateBus : public testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon; `make deps` installs it)";
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Everyone on this bus may own and call anything: the bus is the test's alone.
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(dir.path())
                       .toUtf8());
        // Closing flushes the text to disk; the daemon reads the file as soon as it starts.
        file.close();
        // Without forking, the daemon stays the child that QProcess watches, so TearDown() can
        // stop it. The address goes to descriptor 1, standard output, where it is read below.
        bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(kLimitMs)) << bus.errorString().toStdString();
        // A started process may not be listening yet. The printed address is the sign that the bus
        // can be used.
        ASSERT_TRUE(QTest::qWaitFor([this] { return bus.canReadLine(); }, kLimitMs))
            << bus.readAllStandardError().toStdString();
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }

    void TearDown() override
    {
        // QtDBus keeps connections by name. Unless this one is dropped, the next test would be
        // handed the old connection to a bus that has gone.
        QDBusConnection::disconnectFromBus(QStringLiteral("velquin-test-bus"));
        for (QProcess* process : {&standIn, &bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(kLimitMs))
                    process->kill();
                process->waitForFinished(kLimitMs);
            }
        }
    }

    // The stand-in login manager, owning its name on the bus.
    void startLoginManager(const char* mode)
    {
        standIn.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(VELQUIN_UTILITIES_TEST_DIR "/logind_standin.py"), address,
                       QString::fromLatin1(mode)});
        ASSERT_TRUE(standIn.waitForStarted(kLimitMs)) << standIn.errorString().toStdString();
        // Also ends when the script exits, so a missing Python module fails at once and not after
        // the full limit.
        const bool ready = QTest::qWaitFor(
            [this] { return standIn.canReadLine() || standIn.state() == QProcess::NotRunning; }, kLimitMs);
        // An early exit also makes ready true, but then there is no READY line to read. Reading
        // that line here keeps it out of what calls() returns later.
        ASSERT_TRUE(ready && standIn.readLine().trimmed() == "READY")
            << "the stand-in did not start (needs python3-dbus and python3-gi): "
            << standIn.readAllStandardError().toStdString();
    }

    QDBusConnection connection()
    {
        return QDBusConnection::connectToBus(address, QStringLiteral("velquin-test-bus"));
    }

    // The calls the stand-in has seen so far.
    QStringList calls()
    {
        // Lines are used up as they are read, so a second call returns just what came in since the
        // first.
        QStringList lines;
        while (standIn.canReadLine())
            lines.append(QString::fromUtf8(standIn.readLine()).trimmed());
        return lines;
    }

    // Members are destroyed in reverse order, so the folder outlasts both processes that use it.
    QTemporaryDir dir;
    QProcess bus;
    QProcess standIn;
    QString address;
};

const QString kHalt = QStringLiteral("CALL /org/freedesktop/login1 org.freedesktop.login1.Manager Halt b false");

TEST_F(PrivateBus, AskedForAHaltWithoutInteraction)
{
    startLoginManager("accept");
    QDBusConnection connection = this->connection();
    ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
    LogindShutdown backend(connection);
    // The spy has to be in place before the request, or an early answer would be missed.
    QSignalSpy answered(&backend, &LogindShutdown::answered);
    backend.enableShutdownPrivilege();
    backend.requestShutdown();
    ASSERT_TRUE(answered.wait(kLimitMs));
    EXPECT_TRUE(answered.at(0).at(0).toBool());
    EXPECT_TRUE(backend.lastError().isEmpty());
    // The answer comes over D-Bus but the printed line through a pipe, so having one does not mean
    // the other has arrived.
    ASSERT_TRUE(QTest::qWaitFor([this] { return standIn.canReadLine(); }, kLimitMs));
    EXPECT_EQ(calls(), QStringList{kHalt});
}

TEST_F(PrivateBus, TheProgramsBackendAsksOnTheSystemBus)
{
    // The system bus is wherever the environment says; here, the test's own.
    startLoginManager("accept");
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Must be set before the backend is built, as that is when it finds its bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    {
        LogindShutdown backend;
        QSignalSpy answered(&backend, &LogindShutdown::answered);
        backend.enableShutdownPrivilege();
        backend.requestShutdown();
        // An EXPECT, so that a failure here still reaches the lines that restore the environment.
        EXPECT_TRUE(answered.wait(kLimitMs));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("velquin-shutdown"));
    // qgetenv() gives a null array for a variable that was not set, which differs from one set to
    // nothing; each case is put back as it was.
    if (saved.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    ASSERT_TRUE(QTest::qWaitFor([this] { return standIn.canReadLine(); }, kLimitMs));
    EXPECT_EQ(calls(), QStringList{kHalt});
}

TEST_F(PrivateBus, TheWindowAtItsTimeReachesTheLoginManager)
{
    startLoginManager("accept");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LogindShutdown backend(connection());
    QSignalSpy answered(&backend, &LogindShutdown::answered);
    FakeClock clock;
    {
        frmautoshutdown window(clock, backend);
        // One second early must send nothing, 5:00:00 sends the request, and a second tick within
        // the same second must not repeat it. Hence one call and one answer at the end.
        clock.set(4, 59, 59);
        window.Timer1_Timer();
        clock.set(5, 0, 0);
        window.Timer1_Timer();
        window.Timer1_Timer();
    }
    QLocale::setDefault(QLocale::system());
    // The window is already destroyed here, so the answer has to reach the backend without it.
    ASSERT_TRUE(answered.wait(kLimitMs));
    ASSERT_TRUE(QTest::qWaitFor([this] { return standIn.canReadLine(); }, kLimitMs));
    EXPECT_EQ(calls(), QStringList{kHalt});
    EXPECT_EQ(answered.count(), 1);
}

TEST_F(PrivateBus, ARefusalIsKeptQuiet)
{
    startLoginManager("refuse");
    LogindShutdown backend(connection());
    QSignalSpy answered(&backend, &LogindShutdown::answered);
    backend.requestShutdown();
    ASSERT_TRUE(answered.wait(kLimitMs));
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    // The error text begins with the D-Bus error name, and only that part is compared.
    EXPECT_TRUE(backend.lastError().startsWith(QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")))
        << backend.lastError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return standIn.canReadLine(); }, kLimitMs));
    EXPECT_EQ(calls(), QStringList{kHalt});

    // The next request goes out the same way.
    backend.requestShutdown();
    // wait() looks for a new signal, so the first answer cannot satisfy it. The list below holds
    // one call and not two, because the first was already read.
    ASSERT_TRUE(answered.wait(kLimitMs));
    ASSERT_TRUE(QTest::qWaitFor([this] { return standIn.canReadLine(); }, kLimitMs));
    EXPECT_EQ(calls(), QStringList{kHalt});
}

TEST_F(PrivateBus, NoLoginManagerOnTheBus)
{
    // The bus is running but nobody owns the login manager's name, so the failure comes from the
    // bus itself.
    LogindShutdown backend(connection());
    QSignalSpy answered(&backend, &LogindShutdown::answered);
    backend.requestShutdown();
    ASSERT_TRUE(answered.wait(kLimitMs));
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    EXPECT_FALSE(backend.lastError().isEmpty());
}

TEST(LogindShutdownOffline, NoBusIsAQuietFailure)
{
    // Needs no daemon and so stands outside the fixture: nothing listens at this path, and the
    // connection is never made.
    LogindShutdown backend(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/velquin-bus"),
                                                         QStringLiteral("velquin-no-bus")));
    QSignalSpy answered(&backend, &LogindShutdown::answered);
    backend.requestShutdown();
    // There is no wait, so the failure must be signalled before requestShutdown() returns, unlike
    // the answers that come over a bus.
    ASSERT_EQ(answered.count(), 1);
    EXPECT_FALSE(answered.at(0).at(0).toBool());
    QDBusConnection::disconnectFromBus(QStringLiteral("velquin-no-bus"));
}

} // namespace
} // namespace velquin
