#include "SitesTestProfile.h"

#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"
#include "sites/cSiteStore.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <functional>
#include <sys/stat.h>

namespace velquin {
namespace {

using test::RawDb;
using test::TempProfile;

const QByteArray kKey(KeyStore::kKeySize, 'k');

SystemKeyStore::Options fileOnly()
{
    SystemKeyStore::Options options;
    options.useKeyring = false;
    return options;
}

class SiteStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(profile.isValid());
        // The data folder must land inside the temporary profile, never the real one.
        ASSERT_TRUE(Paths::dataFile(cSiteStore::kFileName).startsWith(profile.path() + QLatin1Char('/')))
            << Paths::dataFile(cSiteStore::kFileName).toStdString();
        dbFile = Paths::dataFile(cSiteStore::kFileName);
    }

    std::unique_ptr<cSiteStore> open(const QByteArray& key = kKey)
    {
        auto store = std::make_unique<cSiteStore>(std::make_shared<FixedKeyStore>(key));
        EXPECT_TRUE(store->OpenStore()) << store->lastError().toStdString();
        return store;
    }

    static cSiteRecord site(const QString& name, const QString& host, const QString& password = {})
    {
        cSiteRecord s;
        s.SiteName = name;
        s.FTP = host;
        s.Port = QStringLiteral("21");
        s.UserName = QStringLiteral("user");
        s.PassWord = password;
        return s;
    }

    TempProfile profile;
    QString dbFile;
};

TEST_F(SiteStoreTest, MissingFileIsCreatedWithTheTableInWalMode)
{
    ASSERT_FALSE(QFileInfo::exists(dbFile));
    {
        auto store = open();
        EXPECT_TRUE(store->ListSites().isEmpty());
        EXPECT_TRUE(store->AddSite(site(QStringLiteral("first"), QStringLiteral("h"))));
    }
    RawDb raw(dbFile);
    const QVariantList columns = raw.column(QStringLiteral("SELECT name FROM pragma_table_info('Master')"));
    QStringList names;
    for (const QVariant& c : columns)
        names << c.toString();
    EXPECT_EQ(names, (QStringList{"ID", "Site Name", "FTP", "Port", "UserName", "PassWord", "Transfer", "Connection"}));
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

TEST_F(SiteStoreTest, ListsByNameIgnoringCaseThenId)
{
    auto store = open();
    int beta = 0, alpha = 0, gamma = 0, alpha2 = 0;
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("beta"), QStringLiteral("b.example")), &beta));
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("Alpha"), QStringLiteral("a1.example")), &alpha));
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("gamma"), QStringLiteral("g.example")), &gamma));
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("Alpha"), QStringLiteral("a2.example")), &alpha2));

    const QList<QPair<int, QString>> expected{
        {alpha, "Alpha"}, {alpha2, "Alpha"}, {beta, "beta"}, {gamma, "gamma"}};
    EXPECT_EQ(store->ListSites(), expected);
    // Same name, separate rows: each keeps its own host.
    EXPECT_EQ(store->FindSite(alpha)->FTP, QStringLiteral("a1.example"));
    EXPECT_EQ(store->FindSite(alpha2)->FTP, QStringLiteral("a2.example"));
}

TEST_F(SiteStoreTest, SavesEveryFieldAsTyped)
{
    auto store = open();
    struct Case {
        bool binary, active;
        int transfer, connection; // as stored
    };
    for (const Case& c : {Case{true, true, 1, 1}, Case{false, false, 2, 2}, Case{true, false, 1, 2}}) {
        cSiteRecord in;
        in.SiteName = QStringLiteral("x'); DROP TABLE Master; --");
        in.FTP = QStringLiteral("ftp.example.org");
        in.Port = QStringLiteral("abc"); // kept as typed; the connect step judges it
        in.UserName = QStringLiteral("Ünïcode \"user\"");
        in.PassWord = QStringLiteral("pässwörd ✓");
        in.binary = c.binary;
        in.active = c.active;
        int id = 0;
        ASSERT_TRUE(store->AddSite(in, &id)) << store->lastError().toStdString();
        const auto out = store->FindSite(id);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->ID, id);
        EXPECT_EQ(out->SiteName, in.SiteName);
        EXPECT_EQ(out->FTP, in.FTP);
        EXPECT_EQ(out->Port, QStringLiteral("abc"));
        EXPECT_EQ(out->UserName, in.UserName);
        EXPECT_EQ(out->PassWord, in.PassWord);
        EXPECT_EQ(out->binary, c.binary);
        EXPECT_EQ(out->active, c.active);

        RawDb raw(dbFile);
        EXPECT_EQ(raw.value(QStringLiteral("SELECT Transfer FROM Master WHERE ID = ?"), {id}).toInt(), c.transfer);
        EXPECT_EQ(raw.value(QStringLiteral("SELECT Connection FROM Master WHERE ID = ?"), {id}).toInt(), c.connection);
    }

    // Update and delete of a row that is not there report it.
    EXPECT_FALSE(store->UpdateSite(9999, site(QStringLiteral("n"), QStringLiteral("h"))));
    EXPECT_FALSE(store->lastError().isEmpty());
    EXPECT_FALSE(store->DeleteSite(9999));
    EXPECT_FALSE(store->FindSite(9999));
}

TEST_F(SiteStoreTest, UpdateAndDeleteTouchOneRowOnly)
{
    auto store = open();
    int keep = 0, change = 0;
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("keep"), QStringLiteral("k.example"), "k-pw"), &keep));
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("change"), QStringLiteral("c.example"), "c-pw"), &change));

    cSiteRecord edited = site(QStringLiteral("changed"), QStringLiteral("c2.example"), QString());
    edited.binary = true;
    ASSERT_TRUE(store->UpdateSite(change, edited));
    const auto after = store->FindSite(change);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->SiteName, QStringLiteral("changed"));
    EXPECT_EQ(after->PassWord, QString());
    EXPECT_TRUE(after->binary);
    EXPECT_EQ(store->FindSite(keep)->PassWord, QStringLiteral("k-pw"));

    ASSERT_TRUE(store->DeleteSite(change));
    EXPECT_EQ(store->ListSites(), (QList<QPair<int, QString>>{{keep, "keep"}}));
}

TEST_F(SiteStoreTest, ReadsMissingAndOddValuesWrittenByOthers)
{
    { auto store = open(); } // creates the table
    struct Case {
        QVariant transfer, connection;
        bool binary, active;
        const char* why;
    };
    const QVariant null = QVariant(QMetaType::fromType<int>());
    const Case cases[] = {
        {1, 1, true, true, "the two set values"},
        {2, 2, false, false, "the two cleared values"},
        {0, 0, false, false, "zero"},
        {null, null, false, false, "never written"},
        {QStringLiteral("1"), QStringLiteral("1"), true, true, "1 stored as text"},
        {7, -1, false, false, "out of range"},
    };
    RawDb raw(dbFile);
    auto store = open();
    for (const Case& c : cases) {
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, Port, UserName, PassWord, Transfer, Connection) )"
                                R"(VALUES ('odd', 'h', NULL, NULL, NULL, ?, ?))"),
                 {c.transfer, c.connection});
        const int id = raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt();
        const auto got = store->FindSite(id);
        ASSERT_TRUE(got) << c.why;
        EXPECT_EQ(got->binary, c.binary) << c.why;
        EXPECT_EQ(got->active, c.active) << c.why;
        EXPECT_TRUE(got->Port.isEmpty() && got->UserName.isEmpty() && got->PassWord.isEmpty()) << c.why;
    }
    // A row with no name at all still lists.
    raw.exec(QStringLiteral("INSERT INTO Master (FTP) VALUES ('nameless')"));
    EXPECT_EQ(store->ListSites().first().second, QString());
}

TEST_F(SiteStoreTest, PlainPasswordReadsAsItselfAndIsSealedAtNextSave)
{
    const QString secret = QStringLiteral("OldPlainSecret-4711");
    auto store = open();
    int id = 0;
    {
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, PassWord, Transfer, Connection) )"
                                R"(VALUES ('legacy', 'h', ?, 1, 2))"),
                 {secret});
        id = raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt();
    }
    auto loaded = store->FindSite(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->PassWord, secret);

    ASSERT_TRUE(store->UpdateSite(id, *loaded));
    EXPECT_EQ(store->FindSite(id)->PassWord, secret);
    {
        RawDb raw(dbFile);
        EXPECT_TRUE(PasswordBox::isProtected(
            raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {id}).toString()));
    }
    store.reset();
    // The old clear value must not linger in freed space either.
    EXPECT_FALSE(test::fileBytes(dbFile).contains(secret.toUtf8()));
    EXPECT_FALSE(test::fileBytes(dbFile + QStringLiteral("-wal")).contains(secret.toUtf8()));
}

TEST_F(SiteStoreTest, NoClearPasswordInTheFiles)
{
    const QStringList secrets{QStringLiteral("Hunter2-Secret!"), QStringLiteral("zweites-Geheimnis"),
                              QStringLiteral("third-one-xyz")};
    auto store = open();
    int id = 0;
    for (const QString& s : secrets)
        ASSERT_TRUE(store->AddSite(site(QStringLiteral("site"), QStringLiteral("h"), s), &id));
    ASSERT_TRUE(store->UpdateSite(id, site(QStringLiteral("renamed"), QStringLiteral("h"), secrets.last())));
    ASSERT_TRUE(store->DeleteSite(id));

    const auto check = [&](const char* when) {
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            const QByteArray bytes = test::fileBytes(dbFile + suffix);
            for (const QString& s : secrets)
                EXPECT_FALSE(bytes.contains(s.toUtf8())) << when << " " << suffix.toStdString();
        }
    };
    check("while open");
    store.reset();
    check("after closing");
}

TEST_F(SiteStoreTest, PasswordSealedUnderAnotherKeyReadsEmpty)
{
    int id = 0;
    {
        auto store = open(QByteArray(KeyStore::kKeySize, 'o'));
        ASSERT_TRUE(store->AddSite(site(QStringLiteral("theirs"), QStringLiteral("h"), "their-secret"), &id));
    }
    {
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", PassWord) VALUES ('damaged', 'vq1:%%%'))"));
    }
    auto store = open();
    const auto theirs = store->FindSite(id);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->PassWord, QString());
    EXPECT_EQ(theirs->FTP, QStringLiteral("h"));
    EXPECT_EQ(store->FindSite(id + 1)->PassWord, QString());
}

TEST_F(SiteStoreTest, UnusableFileFailsAndEveryCallDoesNothing)
{
    struct Case {
        const char* why;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"not a database",
         [&] {
             QFile f(dbFile);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray("Standard Jet DB\0\0\0 not sqlite at all", 38).repeated(200));
         }},
        {"Master lacks a column",
         [&] {
             RawDb raw(dbFile);
             raw.exec(QStringLiteral(R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY, "Site Name" TEXT, FTP TEXT))"));
         }},
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkpath(dbFile)); }},
    };
    for (const Case& c : cases) {
        QFile::remove(dbFile);
        QDir(dbFile).removeRecursively();
        c.make();
        const QByteArray before = test::fileBytes(dbFile);

        cSiteStore store(std::make_shared<FixedKeyStore>(kKey));
        EXPECT_FALSE(store.OpenStore()) << c.why;
        EXPECT_FALSE(store.lastError().isEmpty()) << c.why;
        EXPECT_TRUE(store.ListSites().isEmpty()) << c.why;
        EXPECT_FALSE(store.FindSite(1)) << c.why;
        EXPECT_FALSE(store.AddSite(site(QStringLiteral("n"), QStringLiteral("h")))) << c.why;
        EXPECT_FALSE(store.UpdateSite(1, site(QStringLiteral("n"), QStringLiteral("h")))) << c.why;
        EXPECT_FALSE(store.DeleteSite(1)) << c.why;
        EXPECT_EQ(test::fileBytes(dbFile), before) << c.why << ": the file was changed";
    }
}

TEST_F(SiteStoreTest, TwoProcessesAddingAtOnceLoseNoRow)
{
    constexpr int kRows = 200;
    std::unique_ptr<QProcess> writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = std::make_unique<QProcess>();
        writers[i]->setProcessChannelMode(QProcess::SeparateChannels);
        writers[i]->start(QStringLiteral(VELQUIN_SITE_WRITER),
                          {dbFile, QString::number(kRows), QStringLiteral("w%1").arg(i), QString::fromLatin1(kKey.toHex())});
    }
    // Both open the missing file at once, then add rows at once.
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForStarted(30000));
        while (!w->canReadLine())
            ASSERT_TRUE(w->waitForReadyRead(60000)) << w->readAllStandardError().toStdString();
        EXPECT_EQ(w->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto& w : writers)
        w->write("go\n");
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForFinished(300000));
        EXPECT_EQ(w->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(w->exitCode(), 0) << w->readAllStandardError().toStdString();
    }

    auto store = open();
    const auto sites = store->ListSites();
    EXPECT_EQ(sites.size(), 2 * kRows);
    QSet<QString> names;
    for (const auto& s : sites)
        names.insert(s.second);
    EXPECT_EQ(names.size(), 2 * kRows);
    EXPECT_EQ(store->FindSite(sites.first().first)->PassWord.left(3), QStringLiteral("pw-"));
}

TEST_F(SiteStoreTest, KeyFileIsPrivateAndKeepsItsKey)
{
    const QString keyFile = Paths::dataFile(SystemKeyStore::kKeyFileName);
    const mode_t oldMask = ::umask(0); // even a careless umask must not open it up
    QByteArray key;
    {
        SystemKeyStore keys(fileOnly());
        key = keys.key();
        EXPECT_EQ(keys.source(), QStringLiteral("file"));
    }
    ::umask(oldMask);
    ASSERT_EQ(key.size(), KeyStore::kKeySize);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The publishing step leaves no temporary file behind.
    EXPECT_EQ(QDir(QFileInfo(keyFile).absolutePath()).entryList(QDir::Files | QDir::Hidden).filter(".key").size(), 1);

    // A second store, even one that may use the keyring, takes the file's key.
    SystemKeyStore again;
    EXPECT_EQ(again.key(), key);

    // End to end: rows sealed with the file's key read back through a new store.
    int id = 0;
    {
        cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("s"), QStringLiteral("h"), "file-key-pw"), &id));
    }
    cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
    ASSERT_TRUE(store.OpenStore());
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("file-key-pw"));

    // A damaged key file holds no key; it is replaced, still private.
    {
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("short");
    }
    const QByteArray replaced = SystemKeyStore::loadOrCreateKeyFile(keyFile);
    EXPECT_EQ(replaced.size(), KeyStore::kKeySize);
    EXPECT_EQ(test::fileBytes(keyFile), replaced);
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
} // namespace velquin
