#include "SitesTestProfile.h"

#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "sites/cSiteStore.h"

namespace velquin {
namespace {

// The protocol column: added to older files, whose rows read as FTP; SFTP kept and changed.
TEST(SiteProtocolStore, OlderFilesGainTheColumnAndTheirSitesStayFtp)
{
    test::TempProfile profile;
    ASSERT_TRUE(profile.isValid());
    const QString dbFile = Paths::dataFile(cSiteStore::kFileName);
    {
        test::RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, )"
                                R"(FTP TEXT, Port TEXT, UserName TEXT, PassWord TEXT, Transfer INTEGER, )"
                                R"(Connection INTEGER, TLS INTEGER))"));
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, Port, UserName, PassWord, Transfer, )"
                                R"(Connection) VALUES ('Old', 'old.example', '21', 'u', '', 1, 1))"));
    }
    cSiteStore store(std::make_shared<FixedKeyStore>(QByteArray(KeyStore::kKeySize, 'k')));
    ASSERT_TRUE(store.OpenStore()) << store.lastError().toStdString();
    EXPECT_EQ(store.FindSite(1)->protocol, RemoteProtocol::Ftp);

    cSiteRecord s;
    s.SiteName = QStringLiteral("Shell");
    s.FTP = QStringLiteral("shell.example");
    s.Port = QStringLiteral("22");
    s.protocol = RemoteProtocol::Sftp;
    s.keyFile = QStringLiteral("/home/me/.ssh/shell_key");
    int id = 0;
    ASSERT_TRUE(store.AddSite(s, &id)) << store.lastError().toStdString();
    EXPECT_EQ(store.FindSite(id)->protocol, RemoteProtocol::Sftp);
    EXPECT_EQ(store.FindSite(id)->keyFile, s.keyFile);
    EXPECT_TRUE(store.FindSite(1)->keyFile.isEmpty());
    s.protocol = RemoteProtocol::Ftp;
    ASSERT_TRUE(store.UpdateSite(id, s));
    EXPECT_EQ(store.FindSite(id)->protocol, RemoteProtocol::Ftp);
    s.protocol = RemoteProtocol::Sftp;
    ASSERT_TRUE(store.UpdateSite(id, s));

    test::RawDb raw(dbFile);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT Protocol FROM Master WHERE ID = ?"), {id}).toInt(), 1);
    // Values this version does not know, and NULL, read as FTP.
    raw.exec(QStringLiteral("UPDATE Master SET Protocol = 7 WHERE ID = ?"), {id});
    EXPECT_EQ(store.FindSite(id)->protocol, RemoteProtocol::Ftp);
    EXPECT_TRUE(raw.value(QStringLiteral("SELECT Protocol FROM Master WHERE ID = 1")).isNull());
}

} // namespace
} // namespace velquin
