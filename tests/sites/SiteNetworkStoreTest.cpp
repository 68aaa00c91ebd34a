// A site's proxy and speed limits in the address book: each choice reads back
// as saved, the proxy password only sealed in the file, and rows of older
// files (and values this version cannot use) read as the program's proxy with
// no limit of the site's own.
#include "SitesTestProfile.h"

#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"
#include "sites/cSiteStore.h"

#include <QFile>

namespace velquin {
namespace {

class SiteNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        dbFile = Paths::dataFile(cSiteStore::kFileName);
    }
    std::unique_ptr<cSiteStore> open(char key = 'k')
    {
        auto store = std::make_unique<cSiteStore>(std::make_shared<FixedKeyStore>(QByteArray(KeyStore::kKeySize, key)));
        EXPECT_TRUE(store->OpenStore()) << store->lastError().toStdString();
        return store;
    }
    static cSiteRecord site(const QString& name)
    {
        cSiteRecord s;
        s.SiteName = name;
        s.FTP = name + QStringLiteral(".example");
        s.Port = QStringLiteral("21");
        return s;
    }
    test::TempProfile profile;
    QString dbFile;
};

bool same(const std::optional<ProxyChoice>& a, const std::optional<ProxyChoice>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->mode == b->mode && a->kind == b->kind && a->host == b->host && a->port == b->port && a->user == b->user
           && a->password == b->password;
}

TEST_F(SiteNetwork, EveryProxyChoiceAndLimitReadsBackAsSavedAndThePasswordOnlySealed)
{
    const QString secret = QStringLiteral("pr0xy s3cret");
    struct Case {
        const char* name;
        std::optional<ProxyChoice> proxy;
        int down, up;
    };
    const Case cases[] = {
        {"default", std::nullopt, 0, 0},
        {"none", ProxyChoice{}, 100, 0},
        {"system", ProxyChoice{ProxyChoice::Mode::System}, 0, 64},
        {"own socks5 with a login",
         ProxyChoice{ProxyChoice::Mode::Custom, ProxyChoice::Kind::Socks5, QStringLiteral("socks.example"), 1080,
                     QStringLiteral("me"), secret},
         512, 256},
        {"own http without a login",
         ProxyChoice{
             ProxyChoice::Mode::Custom, ProxyChoice::Kind::HttpConnect, QStringLiteral("10.0.0.1"), 3128, {}, {}},
         1, 1},
    };
    auto store = open();
    QList<int> ids;
    for (const Case& c : cases) {
        cSiteRecord s = site(QString::fromLatin1(c.name));
        s.proxy = c.proxy;
        s.downloadLimitKiB = c.down;
        s.uploadLimitKiB = c.up;
        int id = 0;
        ASSERT_TRUE(store->AddSite(s, &id)) << store->lastError().toStdString();
        ids.append(id);
    }
    const auto check = [&](cSiteStore& from) {
        for (int i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const auto back = from.FindSite(ids[i]);
            ASSERT_TRUE(back);
            EXPECT_TRUE(same(back->proxy, cases[i].proxy));
            EXPECT_EQ(back->downloadLimitKiB, cases[i].down);
            EXPECT_EQ(back->uploadLimitKiB, cases[i].up);
            EXPECT_FALSE(back->proxyPasswordUnreadable);
        }
    };
    check(*store);
    // Changed by an update, and back to the default.
    cSiteRecord changed = *store->FindSite(ids[3]);
    changed.proxy->mode = ProxyChoice::Mode::None;
    changed.downloadLimitKiB = 0;
    ASSERT_TRUE(store->UpdateSite(ids[3], changed));
    EXPECT_EQ(store->FindSite(ids[3])->proxy->mode, ProxyChoice::Mode::None);
    EXPECT_EQ(store->FindSite(ids[3])->downloadLimitKiB, 0);
    changed.proxy.reset();
    ASSERT_TRUE(store->UpdateSite(ids[3], changed));
    EXPECT_FALSE(store->FindSite(ids[3])->proxy);
    changed.proxy = cases[3].proxy;
    changed.downloadLimitKiB = cases[3].down;
    ASSERT_TRUE(store->UpdateSite(ids[3], changed));
    check(*store);
    // A copy is the whole site, its proxy too.
    int copy = 0;
    ASSERT_TRUE(store->DuplicateSite(ids[3], &copy));
    EXPECT_TRUE(same(store->FindSite(copy)->proxy, cases[3].proxy));
    store.reset();

    // The file never holds the proxy password in clear; the stored text opens with the key.
    cSiteStore::closeAll();
    for (const QString& file : {dbFile, dbFile + QStringLiteral("-wal")}) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            EXPECT_FALSE(f.readAll().contains(secret.toUtf8())) << file.toStdString();
    }
    test::RawDb raw(dbFile);
    const QString json =
        raw.column(QStringLiteral("SELECT Proxy FROM Master WHERE ID = ?"), {ids[3]}).value(0).toString();
    EXPECT_TRUE(json.contains(QStringLiteral("\"password\""))) << json.toStdString();
    auto again = open();
    check(*again);
}

// Another key cannot open the proxy password: the site says so, and saving it
// with the box left empty keeps the stored one for the right key.
TEST_F(SiteNetwork, AProxyPasswordNoKeyOpensIsKeptThroughASave)
{
    int id = 0;
    {
        auto store = open('a');
        cSiteRecord s = site(QStringLiteral("kept"));
        s.proxy = ProxyChoice{ProxyChoice::Mode::Custom, ProxyChoice::Kind::Socks5, QStringLiteral("p"), 1080,
                              QStringLiteral("u"),       QStringLiteral("secret")};
        ASSERT_TRUE(store->AddSite(s, &id));
    }
    {
        auto other = open('b');
        cSiteRecord read = *other->FindSite(id);
        ASSERT_TRUE(read.proxy);
        EXPECT_TRUE(read.proxyPasswordUnreadable);
        EXPECT_TRUE(read.proxy->password.isEmpty());
        read.proxy->user = QStringLiteral("u2");
        ASSERT_TRUE(other->UpdateSite(id, read)) << other->lastError().toStdString();
    }
    auto store = open('a');
    const auto back = store->FindSite(id);
    EXPECT_EQ(back->proxy->user, QStringLiteral("u2"));
    EXPECT_EQ(back->proxy->password, QStringLiteral("secret"));
}

// Rows an older version wrote, and values written by hand that this version
// cannot use, read as the program's proxy and no limit of the site's own.
TEST_F(SiteNetwork, OlderRowsAndOddValuesReadAsTheDefault)
{
    {
        test::RawDb raw(dbFile);
        raw.exec(QStringLiteral(
            R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, )"
            R"(FTP TEXT, Port TEXT, UserName TEXT, PassWord TEXT, Transfer INTEGER, Connection INTEGER))"));
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, Port, UserName, PassWord, Transfer, )"
                                R"(Connection) VALUES ('old', 'old.example', '21', 'u', '', 1, 2))"));
    }
    auto store = open();
    const QList<cSiteEntry> entries = store->ListEntries();
    ASSERT_EQ(entries.size(), 1);
    const auto old = store->FindSite(entries[0].id);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->proxy);
    EXPECT_EQ(old->downloadLimitKiB, 0);
    EXPECT_EQ(old->uploadLimitKiB, 0);
    test::RawDb raw(dbFile);
    struct Odd {
        const char* what;
        QVariant proxy;
        QVariant limit;
    };
    const Odd odd[] = {
        {"not JSON", QStringLiteral("{oops"), QStringLiteral("fast")},
        {"a mode nobody knows", QStringLiteral(R"({"mode":"tunnel"})"), -5},
        {"a JSON array", QStringLiteral("[1,2]"), 100LL * 1024 * 1024 * 1024},
    };
    for (const Odd& o : odd) {
        SCOPED_TRACE(o.what);
        raw.exec(QStringLiteral("UPDATE Master SET Proxy = ?, DownloadLimit = ?, UploadLimit = ? WHERE ID = ?"),
                 {o.proxy, o.limit, o.limit, entries[0].id});
        const auto back = store->FindSite(entries[0].id);
        EXPECT_FALSE(back->proxy);
        EXPECT_EQ(back->downloadLimitKiB, 0);
        EXPECT_EQ(back->uploadLimitKiB, 0);
    }
    // A password typed into the file by hand is not taken: it sat there in clear.
    raw.exec(QStringLiteral("UPDATE Master SET Proxy = ? WHERE ID = ?"),
             {QStringLiteral(R"({"mode":"custom","host":"h","port":99999,"password":"clear"})"), entries[0].id});
    const auto hand = store->FindSite(entries[0].id);
    ASSERT_TRUE(hand->proxy);
    EXPECT_TRUE(hand->proxy->password.isEmpty());
    EXPECT_EQ(hand->proxy->port, 0);
    EXPECT_TRUE(hand->proxyPasswordUnreadable);
}

} // namespace
} // namespace velquin
