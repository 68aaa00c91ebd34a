// The session against real servers, in both connection modes.
#include "support/ServerPool.h"
#include "session/cFTP.h"
#include "session/modFTP.h"

#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QUuid>

using namespace velquin;
using namespace velquin::test;
using Kind = FtpServerProcess::Kind;

namespace {

// One row of the server table below: which server to run against, in which connection mode, and
// the suffix gtest puts behind the test's name.
struct SessionCase {
    ServerSpec server;
    bool passive;
    const char* name;
};

// gtest builds a new fixture for each test and each table row, so the session starts fresh every
// time. The server is only borrowed through a pointer and nothing here stops or deletes it.
class cFTPReal : public testing::TestWithParam<SessionCase> {
protected:
    void SetUp() override
    {
        QString why;
        // A null result means the server cannot be had on this machine. The reason goes into the
        // skip message, and a skip inside SetUp also keeps the test body from running.
        server = pooledServer(GetParam().server, &why);
        if (!server)
            GTEST_SKIP() << why.toStdString();
        // The mode has to be chosen before connect(), because a session reads it only when it
        // opens the connection.
        if (GetParam().passive)
            ftp.SetModePassive();
        else
            ftp.SetModeActive();
        ftp.setIdleTimeoutMs(30000);
        ASSERT_TRUE(connect()) << ftp.GetLastErrorMessage().toStdString();
        // Each test works in a folder of its own under the writable folder.
        work = QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // The three steps build on each other: an absolute change into the writable folder, then a
        // relative create and a relative change into the new folder. A fatal failure in SetUp
        // stops the test before its body.
        ASSERT_TRUE(ftp.SetFTPDirectory(server->writableRemoteDir())) << ftp.GetLastErrorMessage().toStdString();
        ASSERT_TRUE(ftp.CreateFTPDirectory(work)) << ftp.GetLastErrorMessage().toStdString();
        ASSERT_TRUE(ftp.SetFTPDirectory(work));
        // The slash is added only when the writable folder does not end in one, so "/" gives
        // "/t12" and "/pub" gives "/pub/t12". Tests compare this text with the server's answer,
        // and a doubled slash would not match.
        remoteWork = server->writableRemoteDir() + (server->writableRemoteDir().endsWith('/') ? "" : "/") + work;
    }

    // Used by SetUp and again by tests that connect a second time on the same session object. The
    // port travels as text because OpenConnection does the parsing.
    bool connect()
    {
        return ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                  server->password());
    }

    // A file placed into this test's folder behind the server's back.
    void put(const QString& name, const QByteArray& content)
    {
        // mid(1) drops the leading slash, since createFile gets a relative path: "/pub/t12/a.txt"
        // becomes "pub/t12/a.txt". The ASSERT below returns only from put(), so the calling test
        // goes on after a failure.
        const QString rel = QDir(server->writableRemoteDir()).filePath(work + "/" + name).mid(1);
        ASSERT_FALSE(server->createFile(rel, content).isEmpty());
    }

    // Sorted, so that comparisons do not depend on the order in which a server lists. The sort is
    // case-sensitive, which puts "README" before "a.txt" and "readme" last.
    static QStringList names(const cDirList& list)
    {
        QStringList out;
        for (const auto& item : list)
            out << item->Filename;
        out.sort();
        return out;
    }

    FtpServerProcess* server = nullptr;
    cFTP ftp;
    QString work;
    QString remoteWork;
};

} // namespace

TEST_P(cFTPReal, DirectoryCommandsRoundTrip)
{
    EXPECT_EQ(ftp.GetFTPDirectory(), remoteWork);
    ASSERT_TRUE(ftp.CreateFTPDirectory(QStringLiteral("sub dir")));
    ASSERT_TRUE(ftp.SetFTPDirectory(QStringLiteral("sub dir")));
    // The blank in the name has to survive both directions: in the command sent and in the path
    // parsed out of the server's reply.
    EXPECT_EQ(ftp.GetFTPDirectory(), remoteWork + "/sub dir");
    ASSERT_TRUE(ftp.SetFTPDirectory(QStringLiteral("..")));
    EXPECT_EQ(ftp.GetFTPDirectory(), remoteWork);

    put("old.txt", "hello");
    ASSERT_TRUE(ftp.RenameFTPFile(QStringLiteral("old.txt"), QStringLiteral("new name.txt")))
        << ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral("new name.txt")), 5);
    // -1 is the answer for a name that is not there while the connection is up.
    EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral("old.txt")), -1);
    ASSERT_TRUE(ftp.DeleteFTPFile(QStringLiteral("new name.txt")));
    ASSERT_TRUE(ftp.RemoveFTPDirectory(QStringLiteral("sub dir")));
    // Still empty although the lookup of old.txt returned -1: a missing file is a result, not an
    // error.
    EXPECT_EQ(ftp.GetLastErrorMessage(), QString());

    // Refusals carry the server's own reply; a later success keeps the text.
    EXPECT_FALSE(ftp.SetFTPDirectory(QStringLiteral("no such dir")));
    const QString refusal = ftp.GetLastErrorMessage();
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("550"))) << refusal.toStdString();
    // Only failures found by the session itself carry an operation name and "error code"; a
    // server's refusal is passed on as it came.
    EXPECT_FALSE(refusal.contains(QStringLiteral("error code")));
    EXPECT_FALSE(ftp.DeleteFTPFile(QStringLiteral("missing.txt")));
    EXPECT_FALSE(ftp.RemoveFTPDirectory(QStringLiteral("missing")));
    EXPECT_FALSE(ftp.RenameFTPFile(QStringLiteral("missing"), QStringLiteral("other")));
    const QString last = ftp.GetLastErrorMessage();
    EXPECT_FALSE(last.isEmpty());
    EXPECT_EQ(ftp.GetFTPDirectory(), remoteWork);
    // Because success does not clear the text, callers have to go by the return value and read the
    // text only after a failure.
    EXPECT_EQ(ftp.GetLastErrorMessage(), last);
}

TEST_P(cFTPReal, ListsEntriesWithTypesAndSizes)
{
    // An empty folder: no list, no error text, Directory reads as an empty list.
    EXPECT_EQ(ftp.GetDirectoryListing(QStringLiteral("*.*")), nullptr);
    EXPECT_EQ(ftp.GetLastErrorMessage(), QString());
    // Directory() has to give a list object even when the listing itself returned null. The ASSERT
    // keeps the next line from going through a null pointer.
    ASSERT_TRUE(ftp.Directory());
    EXPECT_EQ(ftp.Directory()->Count(), 0);

    put("a.txt", "12345");
    // 70000 does not fit in 16 bits; a size cut to that width would show up as 4464.
    put("noext", QByteArray(70000, 'x'));
    put("name with  spaces.txt", "");
    // Two names that differ only in case, with sizes 1 and 2, so a lookup that ignored case would
    // return the wrong size for one of them.
    put("README", "1");
    put("readme", "22");
    ASSERT_TRUE(ftp.CreateFTPDirectory(QStringLiteral("folder")));

    const auto list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list) << ftp.GetLastErrorMessage().toStdString();
    // The returned list and the one Directory() hands out are the same object, not two equal
    // copies.
    EXPECT_EQ(list, ftp.Directory());
    // "*.*" also matches names without a dot, such as "noext" and "folder".
    EXPECT_EQ(names(*list), QStringList({"README", "a.txt", "folder", "name with  spaces.txt", "noext", "readme"}));
    EXPECT_EQ(list->Item("a.txt")->FileSize, 5);
    EXPECT_EQ(list->Item("noext")->FileSize, 70000);
    EXPECT_TRUE(list->Item("folder")->Directory);
    EXPECT_FALSE(list->Item("a.txt")->Directory);
    EXPECT_TRUE(list->Item("a.txt")->Normal);
    EXPECT_EQ(list->Item("README")->FileSize, 1);
    EXPECT_EQ(list->Item("readme")->FileSize, 2);
    // Listed times are recent (the files were just written).
    const double today = FileTimeToLocalDate(DateTimeToFileTime(QDateTime::currentDateTimeUtc()));
    // Both sides are in the session's own date form, so they can be compared directly; the
    // tolerance allows for coarse listing times.
    EXPECT_NEAR(list->Item("a.txt")->LastWriteTime, today, 2.0);

    // The pattern ignores case, unlike Item(): "*.TXT" finds the two names that end in ".txt".
    const auto filtered = ftp.GetDirectoryListing(QStringLiteral("*.TXT"));
    ASSERT_TRUE(filtered);
    EXPECT_EQ(names(*filtered), QStringList({"a.txt", "name with  spaces.txt"}));
}

TEST_P(cFTPReal, FileSizeLookups)
{
    put("sized.bin", QByteArray(1234, 'z'));
    EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral("sized.bin")), 1234);
    // An absolute path has to work as well as a name relative to the current folder.
    EXPECT_EQ(ftp.GetFTPFileSize(remoteWork + "/sized.bin"), 1234);
    EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral("nothing.bin")), -1);
    EXPECT_EQ(ftp.GetLastErrorMessage(), QString());
    ftp.CloseConnection();
    // -2 means the lookup could not be made at all, as opposed to -1 for a file that is not there.
    // The text names the same operation as a failed directory listing.
    EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral("sized.bin")), -2);
    EXPECT_EQ(ftp.GetLastErrorMessage(), QStringLiteral("FtpFindFirstFile error code: 6 Message: "));
}

TEST_P(cFTPReal, ModeIsReadAtConnectAndReconnectClosesTheOldConnection)
{
    const bool passive = GetParam().passive;
    // Flips the mode while the connection from SetUp is open. The listing that follows must still
    // use the old mode.
    if (passive)
        ftp.SetModeActive();
    else
        ftp.SetModePassive();
    // The folder needs an entry, because listing an empty one returns null and the ASSERT would
    // fail.
    put("x", "1");
    ASSERT_TRUE(ftp.GetDirectoryListing(QStringLiteral("*.*")));
    // Lines starting with "> " are commands sent. The filter keeps those that set up a data
    // connection: EPSV and PASV for passive mode, EPRT and PORT for active.
    const QString dataCommands = ftp.trace().filter(QRegularExpression("^> (EPSV|PASV|EPRT|PORT)")).join(' ');
    EXPECT_EQ(dataCommands.contains(QStringLiteral("EPSV")), passive) << dataCommands.toStdString();

    // Re-connect: the mode chosen meanwhile applies now.
    ASSERT_TRUE(connect());
    // A new login starts in the server's own start folder, so the test folder is entered again by
    // its absolute path.
    ASSERT_TRUE(ftp.SetFTPDirectory(remoteWork));
    ASSERT_TRUE(ftp.GetDirectoryListing(QStringLiteral("*.*")));
    const QString after = ftp.trace().filter(QRegularExpression("^> (EPSV|PASV|EPRT|PORT)")).join(' ');
    // In a passive case the first listing had put EPSV into the trace. Finding none here also
    // shows that a new connection starts a new trace.
    EXPECT_EQ(after.contains(QStringLiteral("EPSV")), !passive) << after.toStdString();

    // A failing re-connect still drops the old connection.
    EXPECT_FALSE(ftp.OpenConnection(server->host(), QStringLiteral("1"), server->user(), server->password()));
    // After the failed attempt the session answers just like one that was never connected.
    EXPECT_EQ(ftp.GetFTPDirectory(), QString());
    EXPECT_EQ(ftp.GetLastErrorMessage(), QStringLiteral("FtpGetCurrentDirectory error code: 6 Message: "));
}

// Each server runs in both modes. The third row sets the server's flag, and only in passive mode.
const SessionCase kSessionCases[] = {
    {{Kind::Pyftpdlib, false, "pyftpdlib"}, true, "pyftpdlib_passive"},
    {{Kind::Pyftpdlib, false, "pyftpdlib"}, false, "pyftpdlib_active"},
    {{Kind::Pyftpdlib, true, "pyftpdlib_list"}, true, "pyftpdlib_without_mlsd"},
    {{Kind::Vsftpd, false, "vsftpd"}, true, "vsftpd_passive"},
    {{Kind::Vsftpd, false, "vsftpd"}, false, "vsftpd_active"},
};

// gtest accepts only letters, digits and underscores in these names and needs each one to be
// unique. A full name reads like Servers/cFTPReal.FileSizeLookups/vsftpd_passive.
INSTANTIATE_TEST_SUITE_P(Servers, cFTPReal, testing::ValuesIn(kSessionCases),
                         [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// Login and not-connected behaviour do not depend on the mode.
TEST(cFTPLogin, WrongPasswordGivesTheServersReplyAlone)
{
    QString why;
    FtpServerProcess* server = pooledServer({Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    cFTP ftp;
    ftp.SetModePassive();
    EXPECT_FALSE(ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                    QStringLiteral("wrong")));
    const QString text = ftp.GetLastErrorMessage();
    // The blank after 530 marks the last line of an FTP reply; a hyphen there would mean that more
    // lines follow.
    EXPECT_TRUE(text.startsWith(QStringLiteral("530 "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    EXPECT_FALSE(ftp.isConnected());
    // The password never appears in the layer's trace.
    ASSERT_TRUE(ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                   server->password()));
    EXPECT_FALSE(ftp.trace().join('\n').contains(server->password()));
    // Shows that the command was logged with its argument masked; without this, a trace that left
    // PASS out would also satisfy the check above.
    EXPECT_TRUE(ftp.trace().contains(QStringLiteral("> PASS ****")));
    EXPECT_EQ(ftp.GetLastErrorMessage(), text);
}

TEST(cFTPLogin, NotConnectedCallsFailWithABareCode)
{
    cFTP ftp;
    // A new session transfers as text, so binary transfers have to ask for it.
    EXPECT_EQ(ftp.transferType(), cFTP::kTransferTypeAscii);
    EXPECT_EQ(ftp.connectionFlags(), 0u);
    EXPECT_EQ(ftp.GetLastErrorMessage(), QString());
    EXPECT_EQ(ftp.GetFTPDirectory(), QString());
    EXPECT_EQ(ftp.GetLastErrorMessage(), QStringLiteral("FtpGetCurrentDirectory error code: 6 Message: "));
    EXPECT_FALSE(ftp.SetFTPDirectory(QStringLiteral("/")));
    // Each failure replaces the text of the one before, under its own operation name. Nothing
    // follows "Message: " for code 6.
    EXPECT_EQ(ftp.GetLastErrorMessage(), QStringLiteral("FtpSetCurrentDirectory error code: 6 Message: "));
    EXPECT_EQ(ftp.GetDirectoryListing(QStringLiteral("*.*")), nullptr);
    EXPECT_EQ(ftp.GetLastErrorMessage(), QStringLiteral("FtpFindFirstFile error code: 6 Message: "));
    EXPECT_EQ(ftp.Directory()->Count(), 0);
}

TEST(cFTPLogin, PortMustBeAWholeNumberUpTo65535)
{
    // 65536 is the first number above the range. The others cover a sign, letters, an inner blank,
    // an empty text and a fraction.
    for (const char* port : {"65536", "99999", "123456", "-1", "abc", "2 1", "", "21.5"}) {
        cFTP ftp;
        EXPECT_FALSE(ftp.OpenConnection(QStringLiteral("127.0.0.1"), QString::fromLatin1(port), "u", "p")) << port;
        EXPECT_TRUE(ftp.GetLastErrorMessage().startsWith(QStringLiteral("InternetConnect error code: 87 Message: ")))
            << ftp.GetLastErrorMessage().toStdString();
        EXPECT_TRUE(ftp.trace().isEmpty()) << port; // nothing was attempted
    }
    // 0 means the standard port.
    cFTP ftp;
    // Keeps the test short if nothing answers on the port.
    ftp.setConnectTimeoutMs(2000);
    // The result is ignored, because it depends on whether this machine runs an FTP server. Only
    // the first trace line counts, and value(0) gives an empty string if there is none.
    ftp.OpenConnection(QStringLiteral("127.0.0.1"), QStringLiteral("0"), "u", "p");
    EXPECT_TRUE(ftp.trace().value(0).endsWith(QStringLiteral("port 21")));
}
