/*
 * Checks the FTP test server by speaking raw FTP to it over plain Qt sockets. Each test runs once
 * per server kind, and is skipped when that kind cannot run here. A test starts its own server,
 * opens a Control connection and must read the 220 greeting before sending any command, because
 * replies are matched to commands purely by order. transfer() adds a data connection to that
 * control connection and reads the closing reply, so the next command starts in step.
 */
#include "support/FtpServerProcess.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using velquin::test::FtpServerProcess;
using Kind = FtpServerProcess::Kind;

namespace velquin::test {
// Found by argument-dependent lookup, so it has to live in the namespace of the enum's class; the
// suite's name generator depends on it too.
void PrintTo(FtpServerProcess::Kind kind, std::ostream* os)
{
    *os << (kind == FtpServerProcess::Kind::Pyftpdlib ? "Pyftpdlib" : "Vsftpd");
}
}  // namespace velquin::test

namespace {

// Limits each single socket wait, not a whole transfer.
constexpr int kWaitMs = 10000;

// Minimal control connection, independent of the client code under test.
class Control {
public:
    bool open(const FtpServerProcess& server)
    {
        m_socket.connectToHost(QHostAddress(server.host()), server.port());
        return m_socket.waitForConnected(kWaitMs);
    }
    // Reads one complete (possibly multi-line) reply; returns its code, or 0.
    int reply()
    {
        for (;;) {
            // Lines already buffered are used first, since one read may have brought in several
            // and waiting for new data would then stall until the timeout.
            if (!m_socket.canReadLine() && !m_socket.waitForReadyRead(kWaitMs))
                return 0;
            m_lastLine = m_socket.readLine().trimmed();
            // A space after the code marks the last line: "220-Hello" keeps the loop going, "220
            // Ready" returns 220.
            if (m_lastLine.size() >= 4 && m_lastLine[3] == ' ')
                return m_lastLine.left(3).toInt();
        }
    }
    int command(const QByteArray& line)
    {
        m_socket.write(line + "\r\n");
        return reply();
    }
    QByteArray lastLine() const { return m_lastLine; }

private:
    QTcpSocket m_socket;
    QByteArray m_lastLine;
};

// Runs one data command in passive or active mode; uploads `upload` or returns what the server sent.
// Sets *code to the final reply (226 on success) or to the first failing one.
QByteArray transfer(Control& ctl, bool passive, const QByteArray& cmd, const QByteArray& upload, int* code)
{
    std::unique_ptr<QTcpSocket> data;
    QTcpServer listener;
    if (passive) {
        if ((*code = ctl.command("PASV")) != 227)
            return {};
        const auto m = QRegularExpression(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"))
                           .match(QString::fromLatin1(ctl.lastLine()));
        data = std::make_unique<QTcpSocket>();
        // The port comes as two bytes, high first: 195,80 gives 195 * 256 + 80 = 50000. The
        // address in the reply is ignored.
        data->connectToHost(QHostAddress::LocalHost, quint16(m.captured(5).toInt() * 256 + m.captured(6).toInt()));
        if (!data->waitForConnected(kWaitMs)) {
            *code = -1;
            return {};
        }
    } else {
        // Port 0 lets the system pick a free one. It must be listening before PORT announces it.
        listener.listen(QHostAddress::LocalHost, 0);
        const quint16 p = listener.serverPort();
        if ((*code = ctl.command(QStringLiteral("PORT 127,0,0,1,%1,%2").arg(p / 256).arg(p % 256).toLatin1())) != 200)
            return {};
    }
    if ((*code = ctl.command(cmd)) != 150 && *code != 125)
        return {};
    if (!passive) {
        // In active mode the server connects back, so the connection is accepted only after the
        // transfer command.
        if (!listener.waitForNewConnection(kWaitMs)) {
            *code = -1;
            return {};
        }
        data.reset(listener.nextPendingConnection());
        // The listener owns its pending sockets and is destroyed before data; without this the
        // socket would be deleted twice.
        data->setParent(nullptr);
    }
    QByteArray received;
    // Null, not empty, means download: {} reads, while QByteArray("") would upload an empty file.
    if (!upload.isNull()) {
        data->write(upload);
        data->waitForBytesWritten(kWaitMs);
        // Closing the data connection is what marks the end of the upload.
        data->disconnectFromHost();
        if (data->state() != QAbstractSocket::UnconnectedState)
            data->waitForDisconnected(kWaitMs);
    } else {
        // Ends when the server closes the connection, or after a silence of kWaitMs.
        while (data->waitForReadyRead(kWaitMs))
            received += data->readAll();
        received += data->readAll();
    }
    *code = ctl.reply();
    return received;
}

class FtpServerProcessTest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        QString why;
        // Skipping in SetUp also keeps the test body from running.
        if (!FtpServerProcess::available(GetParam(), &why))
            GTEST_SKIP() << why.toStdString();
    }
};

TEST_P(FtpServerProcessTest, GreetsAndAcceptsItsCredentials)
{
    FtpServerProcess server(GetParam());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    Control ctl;
    ASSERT_TRUE(ctl.open(server));
    EXPECT_EQ(ctl.reply(), 220);
    EXPECT_EQ(ctl.command("USER " + server.user().toUtf8()), 331);
    EXPECT_EQ(ctl.command("PASS " + server.password().toUtf8()), 230) << ctl.lastLine().toStdString();
    EXPECT_EQ(ctl.command("QUIT"), 221);
}

// The served tree must work end to end: files we create are readable by the server, the
// writable folder accepts uploads, read-only folders refuse them, both data connection modes work.
TEST_P(FtpServerProcessTest, ServesTheTreeInPassiveAndActiveMode)
{
    FtpServerProcess::Options options;
    options.readonlyDirs = {QStringLiteral("ro")};
    FtpServerProcess server(GetParam(), options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    QString dir = server.writableRemoteDir();
    // "/" stays as it is and "/pub" becomes "/pub/", so names can be appended directly.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    ASSERT_FALSE(server.createFile(dir + QStringLiteral("sub/seed.txt"), "seed").isEmpty());

    Control ctl;
    ASSERT_TRUE(ctl.open(server));
    ASSERT_EQ(ctl.reply(), 220);
    ctl.command("USER " + server.user().toUtf8());
    ASSERT_EQ(ctl.command("PASS " + server.password().toUtf8()), 230);
    // Binary type, so the CR LF in the payload below must arrive unchanged.
    ASSERT_EQ(ctl.command("TYPE I"), 200);

    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        const QByteArray name = passive ? "up-passive.bin" : "up-active.bin";
        const QByteArray remote = dir.toUtf8() + "sub/";
        int code = 0;

        EXPECT_EQ(transfer(ctl, passive, "RETR " + remote + "seed.txt", {}, &code), "seed");
        EXPECT_EQ(code, 226);

        // The explicit length, 7 + 1 + 2 = 10, keeps the bytes from the NUL onwards.
        transfer(ctl, passive, "STOR " + remote + name, QByteArray("payload\0\r\n", 10), &code);
        EXPECT_EQ(code, 226);
        QFile stored(server.writableLocalDir() + QStringLiteral("/sub/") + QString::fromLatin1(name));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), QByteArray("payload\0\r\n", 10));

        const QByteArray listing = transfer(ctl, passive, "LIST " + remote, {}, &code);
        EXPECT_EQ(code, 226);
        EXPECT_TRUE(listing.contains("seed.txt") && listing.contains(name)) << listing.toStdString();

        transfer(ctl, passive, "STOR /ro/" + name, "x", &code);
        // Any permanent refusal will do, for example 550 / 100 = 5.
        EXPECT_EQ(code / 100, 5);
    }
    EXPECT_EQ(ctl.command("QUIT"), 221);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerProcessTest, testing::Values(Kind::Pyftpdlib, Kind::Vsftpd),
                         [](const testing::TestParamInfo<Kind>& info) {
                             // Goes through PrintTo, so test names end in /Pyftpdlib or /Vsftpd
                             // instead of an index.
                             return testing::PrintToString(info.param);
                         });

}  // namespace
