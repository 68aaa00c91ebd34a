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


// The key's passphrase: kept sealed, only for a site that says so, and only
// for the key file it was typed for; files without the columns read as "never".
TEST(SiteProtocolStore, APassphraseIsKeptSealedOnlyWhileTheSiteKeepsItForThatKeyFile)
{
    test::TempProfile profile;
    ASSERT_TRUE(profile.isValid());
    const QString dbFile = Paths::dataFile(cSiteStore::kFileName);
    {
        test::RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, )"
                                R"(FTP TEXT, Port TEXT, UserName TEXT, PassWord TEXT, Transfer INTEGER, )"
                                R"(Connection INTEGER, TLS INTEGER, Protocol INTEGER, KeyFile TEXT))"));
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, Port, UserName, PassWord, Transfer, )"
                                R"(Connection, Protocol, KeyFile) VALUES ('Old', 'old.example', '22', 'u', '', 1, 1, )"
                                R"(1, '/keys/old'))"));
    }
    cSiteStore store(std::make_shared<FixedKeyStore>(QByteArray(KeyStore::kKeySize, 'k')));
    ASSERT_TRUE(store.OpenStore()) << store.lastError().toStdString();
    EXPECT_FALSE(store.FindSite(1)->keepPassphrase);
    EXPECT_FALSE(store.StorePassphrase(1, QStringLiteral("/keys/old"), QStringLiteral("typed")));

    cSiteRecord s;
    s.SiteName = QStringLiteral("Shell");
    s.FTP = QStringLiteral("shell.example");
    s.protocol = RemoteProtocol::Sftp;
    s.keyFile = QStringLiteral("/keys/shell");
    s.keepPassphrase = true;
    s.keyPassphrase = QStringLiteral("never written by a save");
    int id = 0;
    ASSERT_TRUE(store.AddSite(s, &id)) << store.lastError().toStdString();
    test::RawDb raw(dbFile);
    const QString sealedSql = QStringLiteral("SELECT KeyPassphrase FROM Master WHERE ID = ?");
    EXPECT_TRUE(raw.value(sealedSql, {id}).isNull());
    EXPECT_TRUE(store.FindSite(id)->keepPassphrase);
    EXPECT_TRUE(store.FindSite(id)->keyPassphrase.isEmpty());

    ASSERT_TRUE(store.StorePassphrase(id, s.keyFile, QStringLiteral("open sesame"))) << store.lastError().toStdString();
    const QString sealed = raw.value(sealedSql, {id}).toString();
    EXPECT_FALSE(sealed.isEmpty());
    EXPECT_FALSE(sealed.contains(QLatin1String("sesame")));
    EXPECT_EQ(store.FindSite(id)->keyPassphrase, QStringLiteral("open sesame"));
    // Typed for another key file: not kept.
    EXPECT_FALSE(store.StorePassphrase(id, QStringLiteral("/keys/other"), QStringLiteral("other")));
    EXPECT_EQ(store.FindSite(id)->keyPassphrase, QStringLiteral("open sesame"));

    // Saves: the same key file and box keep it; another key file, or the box
    // unticked, drop it, and an unticked site takes none.
    struct Save {
        const char* keyFile;
        bool keep;
        bool kept;
    } saves[] = {
        {"/keys/shell", true, true},
        {"/keys/renamed", true, false},
        {"/keys/renamed", false, false},
    };
    for (const Save& save : saves) {
        SCOPED_TRACE(save.keyFile);
        ASSERT_TRUE(store.StorePassphrase(id, s.keyFile, QStringLiteral("open sesame")) || !s.keepPassphrase);
        s.keyFile = QString::fromLatin1(save.keyFile);
        s.keepPassphrase = save.keep;
        ASSERT_TRUE(store.UpdateSite(id, s)) << store.lastError().toStdString();
        EXPECT_EQ(raw.value(sealedSql, {id}).isNull(), !save.kept);
        EXPECT_EQ(store.FindSite(id)->keyPassphrase, save.kept ? QStringLiteral("open sesame") : QString());
    }
    EXPECT_FALSE(store.StorePassphrase(id, s.keyFile, QStringLiteral("open sesame")));
    EXPECT_TRUE(raw.value(sealedSql, {id}).isNull());
}

} // namespace
} // namespace velquin
