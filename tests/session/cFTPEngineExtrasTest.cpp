// Implicit TLS, hidden files on servers without MLSD, and file times that
// move with the file: transcripts against a scripted server, the ordinary
// paths against vsftpd and pyftpdlib.
#include "platform/ftp/FtpClient.h"
#include "session/cFTP.h"
#include "support/FtpServerProcess.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>

using namespace velquin;
using namespace velquin::test;
using Kind = FtpServerProcess::Kind;

namespace {

// TLS is switched off before the connection opens, so the login goes out in clear without an AUTH
// attempt and the transcripts hold plain FTP commands.
bool connectTo(cFTP& ftp, ScriptedFtpServer& server)
{
    ftp.SetModePassive();
    ftp.SetTlsMode(TlsMode::Off);
    return ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "user", "secret");
}

const QByteArray kListing = "-rw-r--r--   1 owner group        5 Jan  2  2020 one.txt\r\n";
// The "." row is there to be dropped: no expected listing contains it. The 7 bytes of .hidden are
// what the size lookup must return later.
const QByteArray kListingAll = "drwxr-xr-x   2 owner group     4096 Jan  2  2020 .\r\n"
                               "-rw-r--r--   1 owner group        7 Jan  2  2020 .hidden\r\n"
                               "-rw-r--r--   1 owner group        5 Jan  2  2020 one.txt\r\n";

// Answers LIST with or without the hidden entry, depending on the argument. With refuseAll set,
// "-a" gets a 501 on the control connection and no data is sent, so the client has to set up a new
// data connection before it tries plain LIST.
void serveListing(ScriptedFtpServer& server, bool refuseAll)
{
    server.on("LIST", [&server, refuseAll](const QByteArray& arg) {
        if (arg.startsWith("-a") && refuseAll) {
            server.reply("501 Unknown option.\r\n");
            return;
        }
        server.reply("150 Here it comes.\r\n");
        server.dataWrite(arg.startsWith("-a") ? kListingAll : kListing);
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
}

// A failed listing arrives as a null pointer and becomes an empty list here, so the comparison
// fails with a message instead of crashing the run. Sorting makes the result independent of the
// order the server sends; ".hidden" sorts before "one.txt".
QStringList names(const std::shared_ptr<cDirList>& list)
{
    QStringList out;
    if (!list)
        return out;
    for (const auto& item : list->NewEnum())
        out << item->Filename;
    out.sort();
    return out;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

bool setTime(const QString& path, const QDateTime& when)
{
    // setFileTime() needs an open file. Read-only is enough on the tested platform and, unlike
    // write-only, does not truncate the content that is about to be transferred.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

QDateTime timeOf(const QString& path) { return QFileInfo(path).lastModified().toUTC(); }

// The commands after mark(), without the TYPE the session sends when it must.
QList<QByteArray> withoutType(const QList<QByteArray>& commands)
{
    QList<QByteArray> out;
    for (const QByteArray& c : commands)
        if (!c.startsWith("TYPE "))
            out << c;
    return out;
}

} // namespace

// Each case lists the same folder twice on one connection, so the second listing shows what the
// session remembered from the first. In the refused case the first listing costs two EPSV and LIST
// pairs and the second only one: six commands instead of four.
TEST(cFTPEngineExtras, HiddenFilesAskLIST_aAndFallBackOnceForGood)
{
    struct Case {
        const char* name;
        bool showHidden;
        bool refuse;
        QStringList expected;
        QList<QByteArray> transcript; // two listings in a row
    };
    const Case cases[] = {
        {"off", false, false, {"one.txt"}, {"EPSV", "LIST", "EPSV", "LIST"}},
        {"on", true, false, {".hidden", "one.txt"}, {"EPSV", "LIST -a", "EPSV", "LIST -a"}},
        // Refused once: plain LIST at once, and never -a again on this server.
        {"refused", true, true, {"one.txt"}, {"EPSV", "LIST -a", "EPSV", "LIST", "EPSV", "LIST"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        serveListing(server, c.refuse);
        cFTP ftp;
        ftp.setShowHiddenFiles(c.showHidden);
        ASSERT_TRUE(connectTo(ftp, server)) << ftp.GetLastErrorMessage().toStdString();
        server.mark();
        EXPECT_EQ(names(ftp.GetDirectoryListing(QStringLiteral("*.*"))), c.expected)
            << ftp.GetLastErrorMessage().toStdString();
        EXPECT_EQ(names(ftp.GetDirectoryListing(QStringLiteral("*.*"))), c.expected);
        EXPECT_EQ(server.transcript(), c.transcript);
        // The lookup of one name asks the same way: a hidden file listed can be found again.
        server.mark();
        // The lookup finds .hidden only where "-a" was both wanted and accepted; in the other
        // cases the name is not in the listing and the size is -1.
        EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral(".hidden")), c.showHidden && !c.refuse ? 7 : -1);
        // Index 1 is the command after EPSV. value() gives an empty array if nothing was sent
        // there, so a short transcript fails the check instead of reading past the end.
        EXPECT_EQ(server.transcript().value(1), c.showHidden && !c.refuse ? QByteArray("LIST -a") : "LIST");
    }
}

// Hidden files are switched on here as well, yet the exact transcript allows no LIST at all. A
// server that offers MLST in its features also has MLSD, and the hidden entry comes from its reply
// without any option.
TEST(cFTPEngineExtras, MlsdServersAreNeverAskedForLIST_a)
{
    ScriptedFtpServer server;
    server.on("FEAT", [&](const QByteArray&) { server.reply("211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n"); });
    server.on("MLSD", [&](const QByteArray&) {
        server.reply("150 Here it comes.\r\n");
        server.dataWrite("type=file;size=7;modify=20200102030405; .hidden\r\n");
        server.dataClose();
        server.reply("226 Done.\r\n");
    });
    cFTP ftp;
    ftp.setShowHiddenFiles(true);
    ASSERT_TRUE(connectTo(ftp, server));
    server.mark();
    EXPECT_EQ(names(ftp.GetDirectoryListing(QStringLiteral("*.*"))), QStringList{".hidden"});
    EXPECT_EQ(server.transcript(), (QList<QByteArray>{"EPSV", "MLSD"}));
}

// Covers two halves of permission handling: asking for the mode while connecting, and changing it
// with SITE CHMOD. A refusal must return false with a usable text, either the server's own or the
// session's where the command is not known.
TEST(cFTPEngineExtras, TheModeFactIsAskedForWhereOfferedAndSiteChmodSetsPermissions)
{
    struct Case {
        const char* name;
        QByteArray chmodReply;
        bool ok;
        const char* errorStart;
    };
    const Case cases[] = {
        {"done", "200 SITE CHMOD command successful.\r\n", true, ""},
        {"not allowed", "550 Not enough privileges.\r\n", false, "550 Not enough privileges."},
        {"not offered", "502 Command not implemented.\r\n", false, "This server does not offer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.on("FEAT", [&](const QByteArray&) {
            // A star marks a fact the server already sends. UNIX.mode has none, so it must be
            // switched on with OPTS, while unix.uid is offered but left out of the request.
            server.reply("211-Features:\r\n MLST type*;size*;modify*;UNIX.mode;unix.uid;\r\n211 End\r\n");
        });
        server.on("OPTS", [&](const QByteArray&) { server.reply("200 OK.\r\n"); });
        server.on("SITE", [&](const QByteArray&) { server.reply(c.chmodReply); });
        cFTP ftp;
        ASSERT_TRUE(connectTo(ftp, server)) << ftp.GetLastErrorMessage().toStdString();
        // The OPTS command goes out while connecting, so it has to be looked for before mark()
        // starts a new transcript.
        EXPECT_TRUE(server.transcript().contains("OPTS MLST type;size;modify;unix.mode;"))
            << server.transcript().join(' ').toStdString();
        server.mark();
        // The mode is an octal literal and travels as octal digits: 04755 becomes "4755", special
        // bit included. The space in the name is sent as it is, without quotes.
        EXPECT_EQ(ftp.SetFTPPermissions(QStringLiteral("a b.sh"), 04755), c.ok);
        EXPECT_EQ(server.transcript(), QList<QByteArray>{"SITE CHMOD 4755 a b.sh"});
        if (!c.ok) {
            EXPECT_TRUE(ftp.GetLastErrorMessage().startsWith(QLatin1String(c.errorStart)))
                << ftp.GetLastErrorMessage().toStdString();
        }
    }
}

// Downloads five bytes and then looks at two things: which command followed RETR, and which
// modification time the local file ended up with. A missing or unreadable time leaves the download
// itself a success.
TEST(cFTPEngineExtras, DownloadTakesTheTimeFromMDTMOrMLSTWhenAsked)
{
    struct Case {
        const char* name;
        QByteArray feat;
        bool keep;
        QByteArray mdtmReply; // empty: MDTM not expected
        QDateTime expected;   // invalid: the local time is left alone
        QByteArray timeCommand;
    };
    const QDateTime when = utc(2019, 6, 30, 23, 59, 58);
    // MDTM is tried even where the feature list does not name it, as the refused and garbage cases
    // show. Where MLST is offered and MDTM is not, the time comes from the modify fact instead. A
    // fraction of .250 adds 250 milliseconds.
    const Case cases[] = {
        {"off", "211-Features:\r\n MDTM\r\n211 End\r\n", false, "", QDateTime(), ""},
        {"mdtm", "211-Features:\r\n MDTM\r\n211 End\r\n", true, "213 20190630235958\r\n", when, "MDTM f.bin"},
        {"mdtm with fraction", "211-Features:\r\n MDTM\r\n211 End\r\n", true, "213 20190630235958.250\r\n",
         when.addMSecs(250), "MDTM f.bin"},
        {"mdtm refused", "211 End\r\n", true, "502 Not implemented.\r\n", QDateTime(), "MDTM f.bin"},
        {"mdtm garbage", "211 End\r\n", true, "213 yesterday\r\n", QDateTime(), "MDTM f.bin"},
        {"mlst", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n", true, "", when, "MLST f.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        const QByteArray feat = c.feat;
        server.on("FEAT", [&server, feat](const QByteArray&) { server.reply(feat); });
        server.on("RETR", [&](const QByteArray&) {
            server.reply("150 Sending.\r\n");
            server.dataWrite("hello");
            server.dataClose();
            server.reply("226 Done.\r\n");
        });
        const QByteArray mdtm = c.mdtmReply;
        server.on("MDTM", [&server, mdtm](const QByteArray&) { server.reply(mdtm); });
        server.on("MLST", [&](const QByteArray&) {
            server.reply("250-Listing f.bin\r\n type=file;size=5;modify=20190630235958; /f.bin\r\n250 End\r\n");
        });
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("f.bin"));
        cFTP ftp;
        // With verification on, a SIZE or checksum command could follow RETR and take the place
        // where the time command is expected.
        ftp.setVerify(cFTP::Verify::Off);
        ftp.setKeepFileTimes(c.keep);
        ASSERT_TRUE(connectTo(ftp, server));
        server.mark();
        ASSERT_TRUE(ftp.SimpleFTPGetFile(local, QStringLiteral("f.bin"))) << ftp.GetLastErrorMessage().toStdString();
        // The two branches cannot be confused: the server's time lies in 2019, while an untouched
        // file carries the moment it was written, later than the 2024 bound.
        if (c.expected.isValid())
            EXPECT_EQ(timeOf(local), c.expected);
        else
            EXPECT_GT(timeOf(local), utc(2024, 1, 1, 0, 0, 0)); // just written
        const QList<QByteArray> sent = withoutType(server.transcript());
        // Keeps what was sent after RETR. In the "off" case nothing follows, value(0) is empty and
        // matches the empty timeCommand.
        const QList<QByteArray> after = sent.mid(sent.indexOf("RETR f.bin") + 1);
        EXPECT_EQ(after.value(0), c.timeCommand) << sent.join(' ').toStdString();
        // A refusal is remembered: the next download does not ask again.
        if (QByteArray(c.name) == "mdtm refused") {
            server.mark();
            ASSERT_TRUE(ftp.SimpleFTPGetFile(local, QStringLiteral("f.bin")));
            EXPECT_EQ(withoutType(server.transcript()), (QList<QByteArray>{"EPSV", "RETR f.bin"}));
        }
    }
}

// Gives the local file a known UTC time, uploads it and compares the whole command sequence. MFMT
// has to come after STOR, because the file must exist on the server before its time can be set,
// and it appears only if the option is on and the server lists the feature.
TEST(cFTPEngineExtras, UploadSendsMFMTInUtcOnlyWhereOffered)
{
    struct Case {
        const char* name;
        QByteArray feat;
        bool keep;
        QByteArray mfmtReply;
        bool expectMfmt;
    };
    const Case cases[] = {
        {"offered", "211-Features:\r\n MFMT\r\n MDTM\r\n211 End\r\n", true, "213 Modify=20200229120000; u.bin\r\n", true},
        {"offered but off", "211-Features:\r\n MFMT\r\n211 End\r\n", false, "", false},
        {"not offered", "211-Features:\r\n MDTM\r\n211 End\r\n", true, "", false},
        // The file arrived: a server that will not take the time fails nothing.
        {"refused", "211-Features:\r\n MFMT\r\n211 End\r\n", true, "550 Permission denied.\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        const QByteArray feat = c.feat;
        server.on("FEAT", [&server, feat](const QByteArray&) { server.reply(feat); });
        server.on("STOR", [&](const QByteArray&) {
            server.reply("150 Send it.\r\n");
            // An upload in stream mode ends when the client closes the data connection, so the 226
            // waits for that; sent earlier, it would confirm a file that is still arriving.
            server.onDataClosed([&server] { server.reply("226 Stored.\r\n"); });
        });
        const QByteArray mfmt = c.mfmtReply;
        server.on("MFMT", [&server, mfmt](const QByteArray&) { server.reply(mfmt); });
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("u.bin"));
        ASSERT_TRUE(writeFile(local, "payload"));
        // The time is set before the upload because it is the source of the MFMT argument:
        // 2020-02-29 12:00:00 UTC must appear as 20200229120000, without a shift to the local
        // zone.
        ASSERT_TRUE(setTime(local, utc(2020, 2, 29, 12, 0, 0)));
        cFTP ftp;
        ftp.setVerify(cFTP::Verify::Off);
        ftp.setKeepFileTimes(c.keep);
        ASSERT_TRUE(connectTo(ftp, server));
        server.mark();
        // The put must succeed in the refused case too, where the server answers MFMT with 550.
        ASSERT_TRUE(ftp.SimpleFTPPutFile(local, QStringLiteral("u.bin"))) << ftp.GetLastErrorMessage().toStdString();
        const QList<QByteArray> expected =
            c.expectMfmt ? QList<QByteArray>{"EPSV", "STOR u.bin", "MFMT 20200229120000 u.bin"}
                         : QList<QByteArray>{"EPSV", "STOR u.bin"};
        EXPECT_EQ(withoutType(server.transcript()), expected);
        EXPECT_EQ(server.dataReceived(), QByteArray("payload"));
    }
}

TEST(cFTPEngineExtras, ImplicitTlsNeverSpeaksInClear)
{
    // A plain server on the implicit port: the handshake fails and nothing is sent.
    ScriptedFtpServer server;
    cFTP ftp;
    ftp.setConnectTimeoutMs(5000);
    ftp.SetTlsMode(TlsMode::Implicit);
    EXPECT_FALSE(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::number(server.port()), "user", "secret"));
    EXPECT_FALSE(ftp.isConnected());
    // The server heard a TLS hello and nothing else: no command, no login.
    for (const QByteArray& line : server.commands())
        EXPECT_FALSE(line.startsWith("USER") || line.startsWith("PASS") || line.startsWith("AUTH"));
    EXPECT_FALSE(ftp.trace().join('\n').contains(QStringLiteral("> USER")));
    EXPECT_FALSE(ftp.GetLastErrorMessage().isEmpty());
    // A failed handshake must leave no trace of TLS in the session: neither the flag nor a
    // certificate from the attempt.
    EXPECT_FALSE(ftp.UsesTls());
    EXPECT_TRUE(ftp.PeerCertificate().sha256.isEmpty());
}

// Accepted is exactly fourteen digits forming a real date and time, optionally followed by a dot
// and a fraction. The fraction is decimal, so ".5" means 500 milliseconds, not 5.
TEST(cFTPEngineExtras, FtpTimesParse)
{
    EXPECT_EQ(FtpClient::parseFtpTime(QStringLiteral("20240229235959")), utc(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(FtpClient::parseFtpTime(QStringLiteral("20240229235959.5")), utc(2024, 2, 29, 23, 59, 59).addMSecs(500));
    // In order: empty, thirteen digits, 29 February in a common year, month 13, fifteen digits, a
    // letter among the digits, and a dot with no fraction after it.
    for (const char* bad : {"", "2024022923595", "20230229000000", "20241301000000", "191240101000000", "2024x229235959",
                            "20240229235959."})
        EXPECT_FALSE(FtpClient::parseFtpTime(QString::fromLatin1(bad)).isValid()) << bad;
}

// ---- real servers ----

namespace {

// Owns the folder that holds the certificate and key, so it must outlive the servers started with
// those paths. When creation fails, ok stays false and why carries the reason for the skip
// message.
struct TestCertificate {
    QTemporaryDir dir;
    QString certificate, key, why;
    bool ok = false;
    TestCertificate()
    {
        // A temporary folder is open to its owner alone. The added rights let a server process
        // that runs under another account enter it and read the files.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther |
                                              QFileDevice::ReadOther);
        ok = FtpServerProcess::makeTestCertificate(dir.path(), QStringLiteral("velquin-implicit"), &certificate, &key,
                                                   &why);
    }
};

// Starts at most one implicit TLS server per kind and hands the same one to later tests. The map
// keeps ownership, so callers must not delete the pointer. On failure it returns null with the
// reason in why; nothing is stored, and the next call tries again.
FtpServerProcess* implicitServer(Kind kind, QString* why)
{
    // Declared before the map on purpose to keep: statics are destroyed in reverse order, so the
    // servers go first and the certificate folder last.
    static TestCertificate cert;
    static std::map<int, std::unique_ptr<FtpServerProcess>> servers;
    if (auto it = servers.find(int(kind)); it != servers.end())
        return it->second.get();
    if (!cert.ok) {
        *why = cert.why;
        return nullptr;
    }
    if (!FtpServerProcess::available(kind, why))
        return nullptr;
    FtpServerProcess::Options options;
    options.tlsCertificate = cert.certificate;
    options.tlsKey = cert.key;
    options.implicitTls = true;
    auto started = std::make_unique<FtpServerProcess>(kind, options);
    if (!started->start(why))
        return nullptr;
    return (servers[int(kind)] = std::move(started)).get();
}

// Works like implicitServer() but with a map of its own, so a plain and an implicit server of the
// same kind can run side by side.
FtpServerProcess* plainServer(Kind kind, QString* why)
{
    static std::map<int, std::unique_ptr<FtpServerProcess>> servers;
    if (auto it = servers.find(int(kind)); it != servers.end())
        return it->second.get();
    if (!FtpServerProcess::available(kind, why))
        return nullptr;
    auto server = std::make_unique<FtpServerProcess>(kind);
    if (!server->start(why))
        return nullptr;
    return (servers[int(kind)] = std::move(server)).get();
}

QString uniqueName(const char* prefix)
{
    // Id128 is 32 hex digits without braces or dashes, of which ten are kept. Tests share a
    // running server, so fixed names could meet files left by another test.
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

} // namespace

struct ImplicitCase {
    Kind kind;
    bool passive;
    const char* name;
};

// Runs once per server kind and data connection mode, because in active mode the server opens the
// data connection and in passive mode the client does, and both must end up encrypted.
class cFTPImplicitTls : public testing::TestWithParam<ImplicitCase> {};

TEST_P(cFTPImplicitTls, HandshakeFirstThenTheSameTrustRules)
{
    QString why;
    FtpServerProcess* server = implicitServer(GetParam().kind, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    cFTP ftp;
    // A trust file in a fresh folder starts without entries, so the first connection has to ask
    // and no decision leaks in from another run.
    ftp.setTrustStorePath(dir.filePath(QStringLiteral("trusted")));
    std::vector<TlsCertificateInfo> asked;
    TlsCertificateAnswer answer = TlsCertificateAnswer::Cancel;
    // The callback reads answer by reference at the time of the question, so changing the variable
    // between two connections changes the reply without setting a new callback.
    ftp.setCertificateQuery([&](const TlsCertificateInfo& info) {
        asked.push_back(info);
        return answer;
    });
    if (GetParam().passive)
        ftp.SetModePassive();
    else
        ftp.SetModeActive();
    ftp.SetTransferBinary();
    ftp.SetTlsMode(TlsMode::Implicit);
    auto connect = [&] {
        return ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                  server->password());
    };

    // Cancel: nothing but the handshake ever happened.
    EXPECT_FALSE(connect());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].subject, QStringLiteral("velquin-implicit"));
    EXPECT_FALSE(ftp.trace().join('\n').contains(QStringLiteral("> USER")));

    answer = TlsCertificateAnswer::AlwaysTrust;
    ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString() << ftp.trace().join('\n').toStdString();
    EXPECT_TRUE(ftp.UsesTls());
    const QStringList trace = ftp.trace();
    // With implicit TLS the handshake comes straight after the TCP connection, so AUTH TLS has no
    // place in the trace. PBSZ and PROT P are still needed to protect the data connections, and
    // here they follow the login.
    EXPECT_FALSE(trace.contains(QStringLiteral("> AUTH TLS")));
    const qsizetype user = trace.indexOf(QRegularExpression(QStringLiteral("> USER .*")));
    ASSERT_GE(user, 0);
    EXPECT_LT(trace.indexOf(QStringLiteral("starting TLS")), user);
    EXPECT_LT(trace.indexOf(QStringLiteral("> PASS ****")), trace.indexOf(QStringLiteral("> PBSZ 0")));
    EXPECT_TRUE(trace.contains(QStringLiteral("> PROT P")));
    const TlsCertificateInfo shown = ftp.PeerCertificate();
    EXPECT_EQ(shown.sha256, asked[0].sha256);
    EXPECT_EQ(shown.subject, QStringLiteral("velquin-implicit"));
    EXPECT_EQ(shown.port, server->port());
    EXPECT_TRUE(shown.notBefore.isValid() && shown.notAfter.isValid());

    // The data connections are protected as with AUTH TLS: a round trip byte for byte.
    ASSERT_TRUE(ftp.SetFTPDirectory(server->writableRemoteDir()));
    // The size is 300 * 1024 + 7 + 3 = 307210 bytes, no round block count, and the different last
    // bytes would expose a lost or repeated tail.
    const QByteArray data = QByteArray(300 * 1024 + 7, 'i') + "end";
    const QString local = dir.filePath(QStringLiteral("up.bin"));
    ASSERT_TRUE(writeFile(local, data));
    const QString name = uniqueName("implicit-");
    ASSERT_TRUE(ftp.SimpleFTPPutFile(local, name)) << ftp.GetLastErrorMessage().toStdString();
    const auto list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list) << ftp.GetLastErrorMessage().toStdString();
    ASSERT_TRUE(list->Item(name));
    const QString back = dir.filePath(QStringLiteral("down.bin"));
    ASSERT_TRUE(ftp.SimpleFTPGetFile(back, name)) << ftp.GetLastErrorMessage().toStdString();
    QFile in(back);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 300 KB buffers.
    EXPECT_TRUE(in.readAll() == data);
    EXPECT_TRUE(ftp.DeleteFTPFile(name));

    // Trusted now: asked nothing more.
    ASSERT_EQ(asked.size(), 2u);
    ftp.CloseConnection();
    EXPECT_TRUE(ftp.PeerCertificate().sha256.isEmpty());
    ASSERT_TRUE(connect());
    EXPECT_EQ(asked.size(), 2u);
}

const ImplicitCase kImplicitCases[] = {
    {Kind::Vsftpd, true, "vsftpd_passive"},
    {Kind::Vsftpd, false, "vsftpd_active"},
    {Kind::Pyftpdlib, true, "pyftpdlib_passive"},
    {Kind::Pyftpdlib, false, "pyftpdlib_active"},
};

INSTANTIATE_TEST_SUITE_P(Servers, cFTPImplicitTls, testing::ValuesIn(kImplicitCases),
                         [](const testing::TestParamInfo<ImplicitCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

class cFTPRealServerExtras : public testing::TestWithParam<Kind> {};

// Puts one hidden and one visible file straight into the server's folder, then checks listing,
// download time and upload time against the real server. The local paths from createFile() allow
// file times to be set and read on disk without going through FTP.
TEST_P(cFTPRealServerExtras, HiddenFilesAndFileTimes)
{
    QString why;
    FtpServerProcess* server = plainServer(GetParam(), &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    const QString folder = uniqueName("extras-");
    const QString remoteDir = QDir(server->writableRemoteDir()).filePath(folder);
    const QDateTime when = utc(2011, 11, 11, 11, 11, 10);
    const QString hiddenPath = server->createFile(QDir(remoteDir).filePath(QStringLiteral(".dotfile")), "hidden");
    const QString seenPath = server->createFile(QDir(remoteDir).filePath(QStringLiteral("seen.txt")), "seen!");
    ASSERT_FALSE(hiddenPath.isEmpty());
    ASSERT_FALSE(seenPath.isEmpty());
    ASSERT_TRUE(setTime(seenPath, when));

    cFTP ftp;
    ftp.SetTlsMode(TlsMode::Off);
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    ASSERT_TRUE(ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                   server->password()))
        << ftp.GetLastErrorMessage().toStdString();
    ASSERT_TRUE(ftp.SetFTPDirectory(remoteDir));
    // Pyftpdlib answers MLSD and vsftpd does not, so with the option off the dot file is expected
    // from the first only.
    const bool mlsd = GetParam() == Kind::Pyftpdlib;
    // vsftpd hides dot files from LIST unless asked; MLSD servers list them anyway.
    ftp.setShowHiddenFiles(false);
    EXPECT_EQ(names(ftp.GetDirectoryListing(QStringLiteral("*.*"))).contains(QStringLiteral(".dotfile")), mlsd);
    ftp.setShowHiddenFiles(true);
    const QStringList all = names(ftp.GetDirectoryListing(QStringLiteral("*.*")));
    EXPECT_TRUE(all.contains(QStringLiteral(".dotfile"))) << all.join(' ').toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral(".")));
    EXPECT_FALSE(all.contains(QStringLiteral("..")));

    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("seen.txt"));
    ftp.setKeepFileTimes(true);
    ASSERT_TRUE(ftp.SimpleFTPGetFile(local, QStringLiteral("seen.txt"))) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(timeOf(local), when);

    // Up again under a new name: where the server offers MFMT, it keeps our time.
    const QDateTime mine = utc(2003, 3, 3, 3, 3, 4);
    ASSERT_TRUE(setTime(local, mine));
    ASSERT_TRUE(ftp.SimpleFTPPutFile(local, QStringLiteral("again.txt"))) << ftp.GetLastErrorMessage().toStdString();
    // The trace decides which check applies. If MFMT was sent, the uploaded file's time is read
    // from the server's own disk; if not, the test passes only for vsftpd.
    const bool mfmt = ftp.trace().join('\n').contains(QStringLiteral("> MFMT 20030303030304 again.txt"));
    if (mfmt)
        EXPECT_EQ(timeOf(QDir(QFileInfo(seenPath).path()).filePath(QStringLiteral("again.txt"))), mine);
    else
        EXPECT_EQ(GetParam(), Kind::Vsftpd) << "pyftpdlib offers MFMT";
    EXPECT_TRUE(ftp.DeleteFTPFile(QStringLiteral("again.txt")));
}

INSTANTIATE_TEST_SUITE_P(Servers, cFTPRealServerExtras, testing::Values(Kind::Pyftpdlib, Kind::Vsftpd),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param == Kind::Pyftpdlib ? "pyftpdlib" : "vsftpd");
                         });
