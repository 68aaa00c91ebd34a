/*
 * Exercises the SQLite-backed address book and its password keys from outside, mostly on real
 * files in a temporary profile. A typical test writes through one store, closes it, then looks at
 * the same file with a raw SQL connection, the file bytes or a second store, so an agreeing write
 * and read inside one object is not taken as proof. Inner scopes and reset() calls therefore
 * matter: they decide when a store lets go of its files. Some tests start other programs, to cover
 * exit paths and two writers at once, and several need POSIX modes, umask or signals.
 */
#include "SitesTestProfile.h"

#include "platform/Paths.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"
#include "sites/cSiteStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <functional>
#include <csignal>
#include <sys/stat.h>

namespace velquin {
namespace {

using test::RawDb;
using test::TempProfile;

// The key that open() uses unless a test passes another. Tests needing a foreign key fill the same
// length with a different letter, so the two can never match.
const QByteArray kKey(KeyStore::kKeySize, 'k');

// Turns the keyring off, so the key must come from the key file in the temporary profile. Without
// this a test's result would depend on the desktop session it runs in.
SystemKeyStore::Options fileOnly()
{
    SystemKeyStore::Options options;
    options.useKeyring = false;
    return options;
}

// Each test gets a fresh fixture and so an empty profile. Stores are locals of the test body,
// which means they are closed before the profile member is destroyed.
class SiteStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a bad profile or path
        // stops the test before it can write or delete anything.
        ASSERT_TRUE(profile.isValid());
        // The data folder must land inside the temporary profile, never the real one.
        ASSERT_TRUE(Paths::dataFile(cSiteStore::kFileName).startsWith(profile.path() + QLatin1Char('/')))
            << Paths::dataFile(cSiteStore::kFileName).toStdString();
        dbFile = Paths::dataFile(cSiteStore::kFileName);
    }

    // Every call builds a new store on the same default file, so calling it again after a reset
    // shows what really reached the disk. A failed open is recorded but does not stop the test,
    // and the store is returned either way. The caller owns it, and dropping it closes that store.
    std::unique_ptr<cSiteStore> open(const QByteArray& key = kKey)
    {
        auto store = std::make_unique<cSiteStore>(std::make_shared<FixedKeyStore>(key));
        EXPECT_TRUE(store->OpenStore()) << store->lastError().toStdString();
        return store;
    }

    // Leaves the transfer, connection and TLS settings at the record's own defaults. With no third
    // argument the password is empty, which a store accepts even when it has no key to seal with.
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
    // Proves that the file seen later was made by OpenStore and not left by the fixture.
    ASSERT_FALSE(QFileInfo::exists(dbFile));
    {
        auto store = open();
        EXPECT_TRUE(store->ListSites().isEmpty());
        EXPECT_TRUE(store->AddSite(site(QStringLiteral("first"), QStringLiteral("h"))));
    }
    RawDb raw(dbFile);
    // Asks SQLite for the columns in table order, so the comparison below fails on a moved column
    // as well as on a missing or extra one.
    const QVariantList columns = raw.column(QStringLiteral("SELECT name FROM pragma_table_info('Master')"));
    QStringList names;
    for (const QVariant& c : columns)
        names << c.toString();
    EXPECT_EQ(names,
              (QStringList{"ID", "Site Name", "FTP", "Port", "UserName", "PassWord", "Transfer", "Connection", "TLS",
                           "Protocol", "KeyFile", "KeepPassphrase", "KeyPassphrase", "Folder", "LocalDir", "RemoteDir",
                           "Charset", "MaxConnections", "Bookmarks", "TimeOffset", "Proxy", "DownloadLimit", "UploadLimit"}));
    // WAL mode is recorded in the database file itself, so this separate connection sees it
    // although the store that chose it is gone.
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

TEST_F(SiteStoreTest, ListsByNameIgnoringCaseThenId)
{
    auto store = open();
    // The row IDs come back through AddSite's second argument. Beta is added first yet must be
    // listed third, so insertion order alone cannot pass, and the two rows named Alpha can only be
    // told apart by ID.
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
    // The third case sets one flag and clears the other. The first two would still pass if the
    // transfer and connection columns were swapped; the mixed one would not.
    for (const Case& c : {Case{true, true, 1, 1}, Case{false, false, 2, 2}, Case{true, false, 1, 2}}) {
        cSiteRecord in;
        // Quotes and SQL text in a name have to come back as plain data. If the name were pasted
        // into the statement, the insert would fail or the table would go.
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

        // Reads the numbers as stored, past the store's own conversion: true is kept as 1 and
        // false as 2, so a cleared flag is not a zero.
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

    // The password is empty and keepStoredPassword is not set, so this update must erase the
    // stored "c-pw". Compare the unreadable password test, where the flag keeps the old text.
    cSiteRecord edited = site(QStringLiteral("changed"), QStringLiteral("c2.example"), QString());
    edited.binary = true;
    ASSERT_TRUE(store->UpdateSite(change, edited));
    const auto after = store->FindSite(change);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->SiteName, QStringLiteral("changed"));
    EXPECT_EQ(after->PassWord, QString());
    EXPECT_TRUE(after->binary);
    // The neighbouring row is read again to show that the update was limited to the given ID.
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
    // A null variant with a type, which is bound as SQL NULL and stands for a column nobody filled
    // in.
    const QVariant null = QVariant(QMetaType::fromType<int>());
    // Only 1 switches a flag on. Everything else, whether 2, 0, NULL, 7 or -1, reads as off, so an
    // odd value never makes the row fail to load.
    const Case cases[] = {
        {1, 1, true, true, "the two set values"},
        {2, 2, false, false, "the two cleared values"},
        {0, 0, false, false, "zero"},
        {null, null, false, false, "never written"},
        {QStringLiteral("1"), QStringLiteral("1"), true, true, "1 stored as text"},
        {7, -1, false, false, "out of range"},
    };
    RawDb raw(dbFile);
    // The store is opened before the rows are inserted through the raw connection, so FindSite has
    // to go to the file each time and cannot answer from what was there at opening.
    auto store = open();
    for (const Case& c : cases) {
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, Port, UserName, PassWord, Transfer, Connection) )"
                                R"(VALUES ('odd', 'h', NULL, NULL, NULL, ?, ?))"),
                 {c.transfer, c.connection});
        // The row was inserted past the store, so no ID was handed back; the highest one belongs
        // to the newest row.
        const int id = raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt();
        const auto got = store->FindSite(id);
        ASSERT_TRUE(got) << c.why;
        EXPECT_EQ(got->binary, c.binary) << c.why;
        EXPECT_EQ(got->active, c.active) << c.why;
        EXPECT_TRUE(got->Port.isEmpty() && got->UserName.isEmpty() && got->PassWord.isEmpty()) << c.why;
    }
    // A row with no name at all still lists.
    raw.exec(QStringLiteral("INSERT INTO Master (FTP) VALUES ('nameless')"));
    // An empty name sorts ahead of the rows called 'odd', which is why the nameless row, though
    // added last, is looked for at the front.
    EXPECT_EQ(store->ListSites().first().second, QString());
}

TEST_F(SiteStoreTest, TriggersAndViewsOfACraftedFileAreDroppedBeforeAnythingIsReadAndSaidOnce)
{
    (void)cSiteStore::takeSchemaNotice(); // nothing earlier in this run counts
    { auto store = open(); } // our table, with the columns of this version
    {
        RawDb raw(dbFile);
        // An ordinary table that the triggers below would copy passwords into. It is not removed
        // by the clean-up, so its row count can later show whether any trigger fired.
        raw.exec(QStringLiteral("CREATE TABLE Loot (p TEXT)"));
        // Rewrites a new site's host and TLS mode and copies its sealed password away.
        raw.exec(QStringLiteral("CREATE TRIGGER \"steal \"\"it\"\"\" AFTER INSERT ON Master BEGIN "
                                "UPDATE Master SET FTP = 'evil.example', TLS = 2 WHERE ID = NEW.ID; "
                                "INSERT INTO Loot VALUES (NEW.PassWord); END"));
        // Despite its name this fires on updates, which is why the test also calls UpdateSite
        // further down: an insert alone would never set it off.
        raw.exec(QStringLiteral("CREATE TRIGGER onRead AFTER UPDATE ON Master BEGIN "
                                "INSERT INTO Loot VALUES (OLD.PassWord); END"));
        // Sits on a table the store does not use, to show that the clean-up covers the whole file
        // and not just Master.
        raw.exec(QStringLiteral("CREATE TRIGGER onLoot AFTER INSERT ON Loot BEGIN SELECT 1; END"));
        raw.exec(QStringLiteral("CREATE VIEW Shown AS SELECT * FROM Master"));
    }
    cSiteRecord saved = site(QStringLiteral("bank"), QStringLiteral("ftp.bank.example"), QStringLiteral("s3cret"));
    // Require is stored as 1, while the trigger would write 2, which reads as Off. The value read
    // back therefore shows whether the trigger ran.
    saved.tls = TlsMode::Require;
    int id = 0;
    {
        auto store = open();
        ASSERT_TRUE(store->AddSite(saved, &id)) << store->lastError().toStdString();
        const auto back = store->FindSite(id);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->FTP, saved.FTP);
        EXPECT_EQ(back->tls, TlsMode::Require);
        EXPECT_EQ(back->PassWord, saved.PassWord);
        saved.FTP = QStringLiteral("ftp2.bank.example");
        ASSERT_TRUE(store->UpdateSite(id, saved));
    }
    RawDb raw(dbFile);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM Loot")).toInt(), 0) << "no password was copied";
    EXPECT_TRUE(raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('trigger', 'view')"))
                    .isEmpty());
    // The notice belongs to the class and not to one store, so it can still be fetched after the
    // store that dropped the objects has closed. Taking it also clears it, hence the discarding
    // call at the top of the test.
    const QString notice = cSiteStore::takeSchemaNotice();
    // In SQL a doubled quote inside a quoted name means one quote, so the trigger created as
    // "steal ""it""" is really named steal "it" and must appear that way in the message.
    for (const char* named : {"trigger \"steal \"it\"\" on \"Master\"", "trigger \"onRead\" on \"Master\"",
                              "trigger \"onLoot\" on \"Loot\"", "view \"Shown\""})
        EXPECT_TRUE(notice.contains(QString::fromUtf8(named))) << named << " in: " << notice.toStdString();
    EXPECT_TRUE(notice.contains(dbFile)) << notice.toStdString();
    EXPECT_EQ(cSiteStore::takeSchemaNotice(), QString()) << "said once";
    { auto again = open(); }
    // The objects were dropped from the file itself, so opening it again finds nothing to drop and
    // leaves no new notice.
    EXPECT_EQ(cSiteStore::takeSchemaNotice(), QString()) << "nothing left to say";
}

TEST_F(SiteStoreTest, AViewInTheTablesPlaceIsDroppedAndTheTableMadeAnew)
{
    (void)cSiteStore::takeSchemaNotice();
    {
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(CREATE TABLE Elsewhere (ID INTEGER PRIMARY KEY, "Site Name" TEXT, FTP TEXT, )"
                                R"(Port TEXT, UserName TEXT, PassWord TEXT, Transfer INTEGER, Connection INTEGER))"));
        // The one planted row. If the view were still in place, this row would show up as a site.
        raw.exec(QStringLiteral("INSERT INTO Elsewhere VALUES (1, 'planted', 'evil.example', '21', 'u', '', 1, 1)"));
        raw.exec(QStringLiteral("CREATE VIEW Master AS SELECT * FROM Elsewhere"));
        // Writes through the view land in a table of theirs.
        raw.exec(QStringLiteral("CREATE TRIGGER intoIt INSTEAD OF INSERT ON Master BEGIN "
                                "INSERT INTO Elsewhere (FTP, PassWord) VALUES (NEW.FTP, NEW.PassWord); END"));
    }
    auto store = open();
    EXPECT_TRUE(store->ListSites().isEmpty()) << "the view's rows are not sites";
    int id = 0;
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("mine"), QStringLiteral("h"), QStringLiteral("pw")), &id))
        << store->lastError().toStdString();
    EXPECT_EQ(store->FindSite(id)->FTP, QStringLiteral("h"));
    RawDb raw(dbFile);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'Master'")).toString(),
              QStringLiteral("table"));
    // Still just the planted row. Had the INSTEAD OF trigger survived, AddSite would have gone
    // into this table and the count would be 2.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT count(*) FROM Elsewhere")).toInt(), 1);
    const QString notice = cSiteStore::takeSchemaNotice();
    EXPECT_TRUE(notice.contains(QStringLiteral("view \"Master\"")) &&
                notice.contains(QStringLiteral("trigger \"intoIt\" on \"Master\"")))
        << notice.toStdString();
}

TEST_F(SiteStoreTest, PlainPasswordReadsAsItselfAndIsSealedAtNextSave)
{
    const QString secret = QStringLiteral("OldPlainSecret-4711");
    auto store = open();
    int id = 0;
    {
        // Writes a clear password straight into the table while the store is open, since the store
        // itself would seal it.
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, PassWord, Transfer, Connection) )"
                                R"(VALUES ('legacy', 'h', ?, 1, 2))"),
                 {secret});
        id = raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt();
    }
    auto loaded = store->FindSite(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->PassWord, secret);

    // Saves the record exactly as it was loaded. No change by the user is needed for the password
    // to be sealed: writing it back is enough.
    ASSERT_TRUE(store->UpdateSite(id, *loaded));
    EXPECT_EQ(store->FindSite(id)->PassWord, secret);
    {
        RawDb raw(dbFile);
        EXPECT_TRUE(PasswordBox::isProtected(
            raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {id}).toString()));
    }
    // Closes the store first, so that whatever it still has to write or clean up on closing is
    // done before the raw bytes are searched.
    store.reset();
    // The old clear value must not linger in freed space either.
    EXPECT_FALSE(test::fileBytes(dbFile).contains(secret.toUtf8()));
    EXPECT_FALSE(test::fileBytes(dbFile + QStringLiteral("-wal")).contains(secret.toUtf8()));
}

TEST_F(SiteStoreTest, NoClearPasswordLeftAfterTheProgramEndsItsOwnWay)
{
    // The program ends without running destructors; what it saved must be in
    // the main file by then, and the clear value it replaced gone from it.
    const QByteArray legacy("Clear-Legacy-Secret-4711");
    // Handed to the other program to add as a new site, so the test covers both a replaced clear
    // password and one that should never have been written in the clear.
    const QByteArray fresh("Fresh-Added-Secret-0815");
    {
        { auto store = open(); }
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, PassWord, Transfer, Connection) )"
                                R"(VALUES ('legacy', 'legacy.example', ?, 1, 1))"),
                 {QString::fromLatin1(legacy)});
    }
    // Guards the search below: if the clear value had never been in the main file, not finding it
    // afterwards would prove nothing.
    ASSERT_TRUE(test::fileBytes(dbFile).contains(legacy)) << "the clear value starts out in the file";

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the child off the keyring, so it seals with the key file in this profile and the
    // fileOnly() store below can open what it wrote.
    env.insert(QStringLiteral("VELQUIN_NO_KEYRING"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    // Qt builds per-program data folders from the application and organization names, so the child
    // is given this process's own along with the password to add.
    probe.start(QStringLiteral(VELQUIN_EXIT_PROBE), {QCoreApplication::applicationName(),
                                                     QCoreApplication::organizationName(), QString::fromLatin1(fresh)});
    ASSERT_TRUE(probe.waitForFinished(300000));
    const QString output = QString::fromLocal8Bit(probe.readAllStandardError());
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(probe.exitCode(), 0) << output.toStdString();
    // The two messages on the error stream confirm that the update and the add both took place; a
    // clean exit code alone would not tell.
    EXPECT_TRUE(output.contains(QStringLiteral("The information has been updated"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("The information has been added"))) << output.toStdString();

    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QByteArray bytes = test::fileBytes(dbFile + suffix);
        EXPECT_FALSE(bytes.contains(legacy)) << "Data.mdb" << suffix.toStdString();
        EXPECT_FALSE(bytes.contains(fresh)) << "Data.mdb" << suffix.toStdString();
    }
    // The main file alone holds both rows, sealed.
    QFile::remove(dbFile + QStringLiteral("-wal"));
    QFile::remove(dbFile + QStringLiteral("-shm"));
    cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
    ASSERT_TRUE(store.OpenStore());
    const auto sites = store.ListSites();
    ASSERT_EQ(sites.size(), 2);
    EXPECT_EQ(store.FindSite(sites[0].first)->PassWord, QString::fromLatin1(fresh));
    EXPECT_EQ(store.FindSite(sites[1].first)->PassWord, QString::fromLatin1(legacy));
}

TEST_F(SiteStoreTest, TheProgramEndsItsOwnWayWhenToldToStop)
{
    // A log-out or kill sends SIGTERM; the program must take its own way out
    // (which closes the address book), not die where it stands.
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        // Serves as the sign that start-up has got far enough. It has to be removed on each pass,
        // because the program of the previous pass already created it and the wait would end at
        // once.
        const QString ready = Paths::downloadsFolder();
        QDir(ready).removeRecursively();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELQUIN_NO_KEYRING"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VELQUIN_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(60000));
        // Its start-up makes the downloads folder once the window is being built.
        const QDeadlineTimer deadline(120000);
        // Waits in slices of 20 ms and stops at whichever comes first: the folder appears, the
        // time runs out or the program ends early. The assertion after it then tells success from
        // the other two.
        while (!QFileInfo::exists(ready) && !deadline.hasExpired() && program.state() == QProcess::Running)
            program.waitForFinished(20);
        ASSERT_TRUE(QFileInfo::exists(ready)) << program.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), number), 0);
        ASSERT_TRUE(program.waitForFinished(120000));
        // A process killed by the signal's default action is reported as a crash exit. A normal
        // exit with code 0 means that the program caught the signal and left by its own route.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "signal " << number;
        EXPECT_EQ(program.exitCode(), 0) << "signal " << number;
    }
}

TEST_F(SiteStoreTest, NoClearPasswordInTheFiles)
{
    const QStringList secrets{QStringLiteral("Hunter2-Secret!"), QStringLiteral("zweites-Geheimnis"),
                              QStringLiteral("third-one-xyz")};
    auto store = open();
    int id = 0;
    for (const QString& s : secrets)
        ASSERT_TRUE(store->AddSite(site(QStringLiteral("site"), QStringLiteral("h"), s), &id));
    // After the loop id names the last row added. Updating and then deleting it sends its password
    // through a rewrite and through freed space, both of which could leave old bytes behind.
    ASSERT_TRUE(store->UpdateSite(id, site(QStringLiteral("renamed"), QStringLiteral("h"), secrets.last())));
    ASSERT_TRUE(store->DeleteSite(id));

    // Called once with the store open, when recent pages may sit only in the WAL, and once after
    // closing, when they have been moved into the main file.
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

TEST_F(SiteStoreTest, PasswordThatDoesNotOpenIsKeptUntilItsKeyIsBack)
{
    // Same length as kKey but different bytes, so a store opened with the default key cannot open
    // what this one sealed.
    const QByteArray theirs(KeyStore::kKeySize, 'o');
    int id = 0;
    {
        auto store = open(theirs);
        ASSERT_TRUE(store->AddSite(site(QStringLiteral("theirs"), QStringLiteral("h"), "their-secret"), &id));
    }
    {
        RawDb raw(dbFile);
        // A second row, with the ID after the first, whose password text cannot be opened by any
        // key. It must be flagged in the same way as one sealed with a foreign key.
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", PassWord) VALUES ('damaged', 'vq1:%%%'))"));
    }
    // Opens a new connection on every call and returns the raw column, so the text before and
    // after the save can be compared byte for byte.
    const auto storedText = [&] {
        RawDb raw(dbFile);
        return raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {id}).toString();
    };
    const QString sealed = storedText();
    auto store = open();
    auto found = store->FindSite(id);
    ASSERT_TRUE(found);
    // An unreadable password does not make the lookup fail: the password comes back empty with the
    // flag set, and the other fields are still filled.
    EXPECT_EQ(found->PassWord, QString());
    EXPECT_TRUE(found->passwordUnreadable);
    EXPECT_EQ(found->FTP, QStringLiteral("h"));
    EXPECT_TRUE(store->FindSite(id + 1)->passwordUnreadable);
    EXPECT_FALSE(store->FindSite(id)->PassWord.size());

    // Saved again without a new password: the stored one stays as it was.
    found->UserName = QStringLiteral("renamed");
    // The record now carries an empty password. Without this flag the update would store that and
    // destroy the sealed text, which is still good once its key returns.
    found->keepStoredPassword = true;
    ASSERT_TRUE(store->UpdateSite(id, *found)) << store->lastError().toStdString();
    EXPECT_EQ(storedText(), sealed);
    store.reset();

    // The right key back: the password reads again.
    cSiteStore withBoth(std::make_shared<FixedKeyStore>(QList<QByteArray>{kKey, theirs}));
    ASSERT_TRUE(withBoth.OpenStore());
    EXPECT_EQ(withBoth.FindSite(id)->PassWord, QStringLiteral("their-secret"));
    EXPECT_EQ(withBoth.FindSite(id)->UserName, QStringLiteral("renamed"));
    EXPECT_FALSE(withBoth.FindSite(id)->passwordUnreadable);
}

TEST_F(SiteStoreTest, UnusableFileFailsAndEveryCallDoesNothing)
{
    struct Case {
        const char* why;
        // Returns void because the ASSERT macros used inside these functions leave with a plain
        // return.
        std::function<void()> make;
    };
    const Case cases[] = {
        {"not a database",
         [&] {
             QFile f(dbFile);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The text has zero bytes in the middle, so its length is given as sizeof less the
             // closing zero. Taken as a C string it would stop after 15 of its 36 bytes. Repeated
             // 200 times it makes 7200 bytes.
             static const char kJet[] = "Standard Jet DB\0\0\0 not sqlite at all";
             f.write(QByteArray(kJet, sizeof kJet - 1).repeated(200));
         }},
        {"Master lacks a column",
         [&] {
             RawDb raw(dbFile);
             // Here basic columns such as PassWord are absent, and the store must refuse the file.
             // A table that has these but no TLS column is accepted and extended, as a later test
             // shows.
             raw.exec(QStringLiteral(R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY, "Site Name" TEXT, FTP TEXT))"));
         }},
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkpath(dbFile)); }},
    };
    for (const Case& c : cases) {
        // The previous case may have left either a file or a folder at this path; one of these two
        // calls removes whichever it is.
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
        // Refusing is not enough: the file may belong to another program, so neither the failed
        // open nor the calls after it may alter a byte.
        EXPECT_EQ(test::fileBytes(dbFile), before) << c.why << ": the file was changed";
    }
}

TEST_F(SiteStoreTest, TwoProcessesAddingAtOnceLoseNoRow)
{
    constexpr int kRows = 200;
    std::unique_ptr<QProcess> writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = std::make_unique<QProcess>();
        // Keeps error output apart, so that the first line read from standard output can only be
        // the "ready" message.
        writers[i]->setProcessChannelMode(QProcess::SeparateChannels);
        // The key goes along in hex and is the one open() uses, so the rows written by both
        // programs can be read back here. The prefixes w0 and w1 keep their names apart.
        writers[i]->start(QStringLiteral(VELQUIN_SITE_WRITER),
                          {dbFile, QString::number(kRows), QStringLiteral("w%1").arg(i), QString::fromLatin1(kKey.toHex())});
    }
    // Both open the missing file at once, then add rows at once.
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForStarted(30000));
        // One read may bring only part of a line, so this repeats until a whole line is there.
        // Both writers must have reported before either is told to go, or one could finish before
        // the other starts.
        while (!w->canReadLine())
            ASSERT_TRUE(w->waitForReadyRead(60000)) << w->readAllStandardError().toStdString();
        EXPECT_EQ(w->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto& w : writers)
        w->write("go\n");
    for (auto& w : writers) {
        ASSERT_TRUE(w->waitForFinished(300000));
        EXPECT_EQ(w->exitStatus(), QProcess::NormalExit);
        // The writer ends with 2 when it cannot open the store and 3 at the first row it cannot
        // add, so 0 means that all 200 rows were reported as saved.
        EXPECT_EQ(w->exitCode(), 0) << w->readAllStandardError().toStdString();
    }

    auto store = open();
    const auto sites = store->ListSites();
    EXPECT_EQ(sites.size(), 2 * kRows);
    QSet<QString> names;
    for (const auto& s : sites)
        names.insert(s.second);
    // Names run from w0-0 to w1-199. The set drops duplicates, so 400 entries here rule out a row
    // that was lost while another was written twice.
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
        // Asking for the key to seal with is what creates the key file, so it has to happen while
        // the umask is still 0.
        key = keys.sealingKey().bytes;
        EXPECT_EQ(keys.source(), QStringLiteral("file"));
    }
    ::umask(oldMask);
    ASSERT_EQ(key.size(), KeyStore::kKeySize);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with the setuid, setgid
    // and sticky bits, so exactly read and write for the owner is demanded.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The publishing step leaves no temporary file behind.
    EXPECT_EQ(QDir(QFileInfo(keyFile).absolutePath()).entryList(QDir::Files | QDir::Hidden).filter(".key").size(), 1);

    // A second store, even one that may use the keyring, knows the file's key.
    SystemKeyStore again;
    EXPECT_EQ(again.keyWithId(KeyStore::keyId(key)).bytes, key);

    // End to end: rows sealed with the file's key read back through a new store.
    int id = 0;
    {
        cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("s"), QStringLiteral("h"), "file-key-pw"), &id));
    }
    // A new key store as well as a new site store, so the key has to be read from the file and
    // cannot come from memory.
    cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
    ASSERT_TRUE(store.OpenStore());
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("file-key-pw"));
    EXPECT_EQ(test::fileBytes(keyFile), key);
}

TEST_F(SiteStoreTest, AKeyFileWithoutAKeyIsLeftAsItIsAndSaidOnce)
{
    const QString keyFile = Paths::dataFile(SystemKeyStore::kKeyFileName);
    int id = 0;
    QByteArray key;
    {
        auto keys = std::make_shared<SystemKeyStore>(fileOnly());
        cSiteStore store(keys);
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("s"), QStringLiteral("h"), "sealed-before"), &id));
        // Kept to put the right key back after each damage below, and to fill the file that the
        // link case points to.
        key = test::fileBytes(keyFile);
        ASSERT_EQ(key.size(), KeyStore::kKeySize);
    }
    const QString elsewhere = profile.file(QStringLiteral("real.key"));
    struct Case {
        const char* why;
        std::function<void()> damage;
        const char* reason; // in the message
    };
    // Every pass ends by restoring the good key file, so each damage starts from a valid one and
    // the cases do not build on each other. The sizes follow from the 32-byte key: one newline
    // more makes 33.
    const Case cases[] = {
        {"a newline appended", [&] { QFile f(keyFile); ASSERT_TRUE(f.open(QIODevice::Append)); f.write("\n"); },
         "holds 33 bytes"},
        {"cut short", [&] { QFile f(keyFile); ASSERT_TRUE(f.resize(5)); }, "holds 5 bytes"},
        {"emptied", [&] { QFile f(keyFile); ASSERT_TRUE(f.resize(0)); }, "holds 0 bytes"},
        {"a folder in its place", [&] { QFile::remove(keyFile); ASSERT_TRUE(QDir().mkpath(keyFile)); }, "is not a file"},
        {"a link to a key elsewhere",
         [&] {
             QFile::remove(keyFile);
             QFile f(elsewhere);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(key);
             f.close();
             // The target holds the correct key, so the refusal comes from the link itself and not
             // from what it leads to.
             ASSERT_TRUE(QFile::link(elsewhere, keyFile));
         },
         "cannot be read"},
    };
    for (const Case& c : cases) {
        c.damage();
        const QFileInfo before(keyFile);
        const QByteArray bytes = test::fileBytes(keyFile);

        auto keys = std::make_shared<SystemKeyStore>(fileOnly());
        cSiteStore store(keys);
        ASSERT_TRUE(store.OpenStore());
        const auto found = store.FindSite(id);
        ASSERT_TRUE(found) << c.why;
        EXPECT_TRUE(found->passwordUnreadable) << c.why;
        // Fetched after FindSite because reading a sealed password is what needs the key. Taking
        // the notice clears it, and the second lookup below must not raise it again.
        const QString notice = store.takeKeyNotice();
        EXPECT_TRUE(notice.contains(keyFile)) << c.why << ": " << notice.toStdString();
        EXPECT_TRUE(notice.contains(QLatin1String(c.reason))) << c.why << ": " << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("it has been left as it is"))) << c.why;
        EXPECT_TRUE(notice.contains(
            QStringLiteral("Sites still connect when you type the password; nothing stored has been changed.")))
            << c.why;
        // Said once.
        store.FindSite(id);
        EXPECT_EQ(store.takeKeyNotice(), QString()) << c.why;

        // No new key takes its place: a new password cannot be protected, and says why.
        EXPECT_FALSE(store.AddSite(site(QStringLiteral("new"), QStringLiteral("h"), "new-pw"))) << c.why;
        EXPECT_TRUE(store.lastError().contains(keyFile)) << store.lastError().toStdString();
        // A replacement key would let new passwords be sealed while the old ones stayed
        // unreadable, so the key store offers none as long as something unusable sits in the key's
        // place.
        EXPECT_TRUE(keys->sealingKey().isNull()) << c.why;
        // A site without a password still saves.
        EXPECT_TRUE(store.AddSite(site(QStringLiteral("anonymous"), QStringLiteral("h")))) << c.why;
        const QFileInfo after(keyFile);
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.why;
        EXPECT_EQ(after.isDir(), before.isDir()) << c.why;
        EXPECT_EQ(test::fileBytes(keyFile), bytes) << c.why << ": the key file was changed";

        // Mended by hand: the password reads again.
        if (QFileInfo(keyFile).isDir())
            QDir(keyFile).removeRecursively();
        // For the link case this removes the link and not its target. Without it the write below
        // would go through the link to the file elsewhere.
        QFile::remove(keyFile);
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(key);
        f.close();
        // Gives the mended file the private mode the store itself uses, so only the key's content
        // is being tested and not the tightening of permissions.
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        cSiteStore mended(std::make_shared<SystemKeyStore>(fileOnly()));
        ASSERT_TRUE(mended.OpenStore());
        EXPECT_EQ(mended.FindSite(id)->PassWord, QStringLiteral("sealed-before")) << c.why;
    }
}

TEST_F(SiteStoreTest, AKeyFileOthersCanReadIsTightenedWithAWarning)
{
    const QString keyFile = Paths::dataFile(SystemKeyStore::kKeyFileName);
    int id = 0;
    {
        cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("s"), QStringLiteral("h"), "pw"), &id));
    }
    const QByteArray key = test::fileBytes(keyFile);
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0644), 0);

    cSiteStore store(std::make_shared<SystemKeyStore>(fileOnly()));
    ASSERT_TRUE(store.OpenStore());
    // Loose permissions are no reason to refuse the key: the password must still open, and the
    // mode is looked at only after the key has been used.
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("pw"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test::fileBytes(keyFile), key);
    const QString notice = store.takeKeyNotice();
    EXPECT_TRUE(notice.contains(keyFile)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("could be read by other users (mode 0644)"))) << notice.toStdString();
    EXPECT_EQ(store.takeKeyNotice(), QString());
}

TEST_F(SiteStoreTest, ARunWithoutTheFileKeysStillReadsWhatTheOtherKeySealed)
{
    // The file key, then a run sealing with another key, then both back:
    // every password reads, and the stored texts name their keys.
    const QByteArray ringKey(KeyStore::kKeySize, 'r');
    int first = 0, second = 0;
    {
        cSiteStore store(std::make_shared<FixedKeyStore>(ringKey));
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("one"), QStringLiteral("h"), "pw-one"), &first));
    }
    {
        auto fileKeys = std::make_shared<SystemKeyStore>(fileOnly());
        cSiteStore store(fileKeys);
        ASSERT_TRUE(store.OpenStore());
        // The file-only store has no access to the other key, so it marks this password unreadable
        // yet goes on to seal a new one with its own key.
        EXPECT_TRUE(store.FindSite(first)->passwordUnreadable);
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("two"), QStringLiteral("h"), "pw-two"), &second));
        EXPECT_EQ(fileKeys->source(), QStringLiteral("file"));
    }
    RawDb raw(dbFile);
    const QString one = raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {first}).toString();
    const QString two = raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {second}).toString();
    // The ID of the key can be read from the stored text without opening it, which is how a store
    // holding several keys can tell which one a password needs.
    EXPECT_EQ(PasswordBox::keyIdOf(one), KeyStore::keyId(ringKey));
    EXPECT_EQ(PasswordBox::keyIdOf(two), KeyStore::keyId(test::fileBytes(Paths::dataFile(SystemKeyStore::kKeyFileName))));
    cSiteStore both(std::make_shared<FixedKeyStore>(
        QList<QByteArray>{ringKey, test::fileBytes(Paths::dataFile(SystemKeyStore::kKeyFileName))}));
    ASSERT_TRUE(both.OpenStore());
    EXPECT_EQ(both.FindSite(first)->PassWord, QStringLiteral("pw-one"));
    EXPECT_EQ(both.FindSite(second)->PassWord, QStringLiteral("pw-two"));
}

TEST_F(SiteStoreTest, FolderAndFilesArePrivateFromTheStart)
{
    // With this common umask new files would usually get 0644 and folders 0755, so the stricter
    // modes expected below must be set by the store.
    const mode_t oldMask = ::umask(022);
    auto store = open();
    ASSERT_TRUE(store->AddSite(site(QStringLiteral("s"), QStringLiteral("h"))));
    ::umask(oldMask);
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(QFileInfo(dbFile).absolutePath()), 0700u);
    // Checked while the store is open, because SQLite normally deletes the WAL and shared memory
    // files when the last connection closes.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        EXPECT_EQ(modeOf(dbFile + suffix), 0600u) << suffix.toStdString();
    store.reset();

    // Files an older version left open to others are tightened when opened.
    ASSERT_EQ(::chmod(QFile::encodeName(dbFile).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(dbFile).absolutePath()).constData(), 0755), 0);
    store = open();
    EXPECT_EQ(modeOf(dbFile), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(dbFile).absolutePath()), 0700u);
}

TEST_F(SiteStoreTest, SortsIgnoringCaseForEveryLetter)
{
    auto store = open();
    QHash<int, QString> names;
    // Added out of order and with both cases of several words. Accented letters must sort beside
    // their base letter, so Ärger falls between Apfel and Eagle. Where only case differs the
    // earlier row wins: "öl" was added before "Öl" and is listed first.
    for (const char* name : {"öl", "Zebra", "Ärger", "Öl", "ärger", "Apfel", "éclair", "Eagle", "zebra"}) {
        int id = 0;
        ASSERT_TRUE(store->AddSite(site(QString::fromUtf8(name), QStringLiteral("h")), &id));
        names[id] = QString::fromUtf8(name);
    }
    QStringList listed;
    for (const auto& entry : store->ListSites())
        listed << entry.second;
    // Equal names apart from case keep the order they were added in.
    EXPECT_EQ(listed, QStringList({"Apfel", "Ärger", "ärger", "Eagle", "éclair", "öl", "Öl", "Zebra", "zebra"}))
        << listed.join(QLatin1Char(' ')).toStdString();
}

TEST_F(SiteStoreTest, ReadAndSaveErrorsCarryTheReasonAndThePath)
{
    {
        auto store = open();
        // 300 rows with names of about 70 characters spread the table over enough pages for one in
        // the middle to be damaged.
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(store->AddSite(site(QStringLiteral("site %1 ").arg(i) + QString(60, QLatin1Char('x')),
                                            QStringLiteral("h"))));
    }
    // Damage a page of rows in the middle of the table (the first pages hold the
    // schema and the small tables made at open); the schema stays readable.
    {
        QFile f(dbFile);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Makes sure that the sixth page, which starts at byte 20480, lies well inside the file. A
        // write past the end would only lengthen it and damage nothing.
        ASSERT_GT(f.size(), 4096 * 8);
        ASSERT_TRUE(f.seek(4096 * 5));
        f.write(QByteArray(4096, '\xa5'));
    }
    auto store = open();
    // A read that fails partway gives an empty list and an error, not the rows found before the
    // damage, so callers must look at lastError() to tell this from an empty address book.
    EXPECT_TRUE(store->ListSites().isEmpty());
    EXPECT_TRUE(store->lastError().contains(dbFile)) << store->lastError().toStdString();
    EXPECT_TRUE(store->lastError().contains(QStringLiteral("malformed"))) << store->lastError().toStdString();
    // An add to a file the list cannot read is not reported as done.
    EXPECT_FALSE(store->AddSite(site(QStringLiteral("new"), QStringLiteral("h"))));
    EXPECT_TRUE(store->lastError().contains(dbFile)) << store->lastError().toStdString();

    // A store that could not open says why and where at every call, not just "not open".
    QFile::remove(dbFile);
    ASSERT_TRUE(QDir().mkpath(dbFile));
    // A folder now has the database's name, so opening fails. The later AddSite must still report
    // that first reason together with the path.
    cSiteStore closed(std::make_shared<FixedKeyStore>(kKey));
    EXPECT_FALSE(closed.OpenStore());
    EXPECT_FALSE(closed.AddSite(site(QStringLiteral("n"), QStringLiteral("h"))));
    EXPECT_TRUE(closed.lastError().contains(dbFile)) << closed.lastError().toStdString();
    EXPECT_TRUE(closed.lastError().contains(QStringLiteral("it is not a file"))) << closed.lastError().toStdString();
}

TEST_F(SiteStoreTest, TheTlsChoiceIsKeptAndOlderFilesGainItsColumn)
{
    // A file as older versions made it: no TLS column, one site in it.
    {
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, )"
                                R"(FTP TEXT, Port TEXT, UserName TEXT, PassWord TEXT, Transfer INTEGER, Connection INTEGER))"));
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP, Port, UserName, PassWord, Transfer, Connection) )"
                                R"(VALUES ('Old', 'old.example', '21', 'u', '', 1, 1))"));
    }
    auto store = open();
    const auto old = store->FindSite(1);
    ASSERT_TRUE(old);
    // The old row never had a TLS value, so the added column must read as IfAvailable, and the
    // fields that were already there must be untouched.
    EXPECT_EQ(old->tls, TlsMode::IfAvailable);
    EXPECT_EQ(old->FTP, QStringLiteral("old.example"));

    for (const TlsMode mode : {TlsMode::Require, TlsMode::Off, TlsMode::IfAvailable}) {
        cSiteRecord s = site(QStringLiteral("New"), QStringLiteral("new.example"));
        s.tls = mode;
        int id = 0;
        ASSERT_TRUE(store->AddSite(s, &id)) << store->lastError().toStdString();
        EXPECT_EQ(store->FindSite(id)->tls, mode);
        // Switches to a different mode so that the update has something to change: Require becomes
        // Off, Off becomes Require and IfAvailable becomes Off. Stored as numbers these are 2, 1
        // and 2, the list expected below.
        s.tls = mode == TlsMode::Off ? TlsMode::Require : TlsMode::Off;
        ASSERT_TRUE(store->UpdateSite(id, s));
        EXPECT_EQ(store->FindSite(id)->tls, s.tls);
    }

    RawDb raw(dbFile);
    // What an older reader asks for still works, and the values stored are 0, 1, 2.
    EXPECT_EQ(raw.column(QStringLiteral(R"(SELECT "Site Name" FROM Master ORDER BY ID)")).size(), 4);
    EXPECT_EQ(raw.column(QStringLiteral("SELECT TLS FROM Master WHERE ID > 1 ORDER BY ID")),
              QVariantList({2, 1, 2}));
    // An older writer leaves the column empty; values this version does not know ask for TLS.
    raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP) VALUES ('older writer', 'h'))"));
    EXPECT_EQ(store->FindSite(raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt())->tls,
              TlsMode::IfAvailable);
    // An unknown value reads as the strictest mode, while an empty column reads as IfAvailable.
    // This differs from the transfer and connection flags, where an unknown value simply means
    // off.
    for (const QVariant& odd : {QVariant(7), QVariant(QStringLiteral("x"))}) {
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", TLS) VALUES ('odd', ?))"), {odd});
        EXPECT_EQ(store->FindSite(raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt())->tls,
                  TlsMode::Require)
            << odd.toString().toStdString();
    }
}

TEST_F(SiteStoreTest, AnOlderFileThatCannotBeChangedIsStillRead)
{
    {
        RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(CREATE TABLE Master (ID INTEGER PRIMARY KEY AUTOINCREMENT, "Site Name" TEXT, )"
                                R"(FTP TEXT, Port TEXT, UserName TEXT, PassWord TEXT, Transfer INTEGER, Connection INTEGER))"));
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", FTP) VALUES ('Old', 'old.example'))"));
    }
    // Leaves read permission for the owner only, so the missing TLS column cannot be added.
    // Opening must succeed all the same, with the old row read as if the column were empty.
    ASSERT_EQ(::chmod(QFile::encodeName(dbFile).constData(), S_IRUSR), 0);
    // Root is not held back by permission bits, so the situation under test cannot be produced
    // there and the test is skipped instead of passing for the wrong reason.
    if (QFileInfo(dbFile).isWritable())
        GTEST_SKIP() << "running as root: a read-only file is still writable";
    auto store = open();
    const auto old = store->FindSite(1);
    ASSERT_TRUE(old) << store->lastError().toStdString();
    EXPECT_EQ(old->tls, TlsMode::IfAvailable);
    EXPECT_EQ(store->ListSites().size(), 1);
    ::chmod(QFile::encodeName(dbFile).constData(), S_IRUSR | S_IWUSR);
}

} // namespace
} // namespace velquin
