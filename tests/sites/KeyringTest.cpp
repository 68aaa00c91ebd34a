// The address book against a real keyring: gnome-keyring in a private D-Bus
// session, unlocked with a test password (run-in-keyring.sh sets it up).
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"
#include "sites/cSiteStore.h"

#include "SitesTestProfile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

namespace keyringtest {

// A Secret Service secret: (session, parameters, value, content type).
struct Secret {
    // The order of these fields is the wire order, a D-Bus structure of type (oayays). Both stream
    // operators below have to list them the same way, or the daemon sees a different signature and
    // refuses the argument.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Found by argument-dependent lookup, so it has to live in the same namespace as Secret. The begin
// and end calls make the four values one structure argument; without them they would go out as
// four separate arguments.
QDBusArgument& operator<<(QDBusArgument& out, const Secret& secret)
{
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

// The tests only send a Secret, but qDBusRegisterMetaType needs both directions to compile.
const QDBusArgument& operator>>(const QDBusArgument& in, Secret& secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

} // namespace keyringtest
// Must stand at global scope, because the macro specialises a template of Qt's. It lets a Secret
// travel inside a QVariant, which is how call arguments are passed.
Q_DECLARE_METATYPE(keyringtest::Secret)

namespace velquin {
namespace {

using keyringtest::Secret;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// Sets or removes one environment variable for the life of the object.
class EnvOverride {
public:
    // A null value means "remove the variable", which differs from a pointer to an empty array,
    // which sets it to empty. Only the name's pointer is kept, so the text must outlive the
    // object; a string literal does.
    EnvOverride(const char* name, const QByteArray* value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        // Read before the change below. qgetenv gives an empty array both for an unset and for an
        // empty variable, so m_had is kept beside it to tell the destructor which of the two to
        // restore.
        m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Calls a method on the service's root object and blocks for up to 60 seconds. An error or timeout
// comes back as a message whose type is not ReplyMessage, so callers check the type before they
// use the arguments.
QDBusMessage secretsCall(const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
}

// The keyring's entry as the keychain library reads it; empty when it is not there.
QByteArray keyringEntry(const QString& key)
{
    // Keychain jobs delete themselves after they finish, so there is no delete here, and the job
    // must not be touched once the loop has ended. The handler copies out what is needed.
    auto* job = new QKeychain::ReadPasswordJob(SystemKeyStore::kKeyringService);
    job->setKey(key);
    // Without this the library could use its plain settings storage when no keyring answers, and
    // the test would no longer be looking at the keyring.
    job->setInsecureFallback(false);
    // Stays empty on any error, not just for a missing entry, so callers that need a real key
    // check its size first.
    QByteArray data;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        if (job->error() == QKeychain::NoError)
            data = job->binaryData();
        loop.quit();
    });
    job->start();
    loop.exec();
    return data;
}

// Waits for the write to finish. A failure is recorded with the library's error text and also
// returned, so that the caller can stop its test with ASSERT_TRUE.
bool writeKeyringEntry(const QString& key, const QByteArray& data)
{
    auto* job = new QKeychain::WritePasswordJob(SystemKeyStore::kKeyringService);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setBinaryData(data);
    bool ok = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        ok = job->error() == QKeychain::NoError;
        if (!ok)
            ADD_FAILURE() << job->errorString().toStdString();
        loop.quit();
    });
    job->start();
    loop.exec();
    return ok;
}

// Each test gets a fresh folder for its database and key file, but the keyring belongs to the
// whole session and is shared, so SetUp has to empty it. A test imitates a new run of the program
// by building a new key store and site store over the same files.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Both types must be registered before the first call that carries them: the map for
        // SearchItems just below, the Secret for unlocking.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<Secret>();
        // Has to come before the deletion loop below: a fatal failure leaves SetUp at once, so a
        // run outside the script stops before it removes entries from whatever keyring is on the
        // bus.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("VELQUIN_TEST_KEYRING_PASSWORD"))
            << "run this test through run-in-keyring.sh";
        // The daemon may still be taking its name on the bus when it has forked.
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(bus) << "no session bus";
        const QDeadlineTimer deadline(60000);
        while (!bus->isServiceRegistered(kSecrets).value() && !deadline.hasExpired()) {
            // Waits 10 ms in an event loop rather than a plain sleep, so Qt keeps handling events
            // between two looks at the bus.
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Asked again because the loop above also ends when the deadline passes.
        ASSERT_TRUE(bus->isServiceRegistered(kSecrets).value()) << "no Secret Service on the session bus";
        // Each test starts from an empty keyring entry set of its own.
        for (const QString& path : entryPaths())
            deleteItem(path);
        // Only the paths are chosen here and no file is created, so a test can later check whether
        // a key file appeared.
        dbFile = dir.filePath(QStringLiteral("Data.mdb"));
        keyFile = dir.filePath(QStringLiteral("address-book.key"));
    }

    // Finds entries by the "server" attribute, under which the keychain library stores the service
    // name. A failed search gives an empty list, the same as a keyring without entries.
    QList<QString> entryPaths()
    {
        const QDBusMessage reply = secretsCall(
            QStringLiteral("SearchItems"),
            {QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), SystemKeyStore::kKeyringService}})});
        QList<QString> out;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return out;
        // SearchItems answers with two lists, unlocked items first and locked ones second. Taking
        // both keeps the count the same when the keyring is locked, which the locked-keyring test
        // relies on.
        for (int i = 0; i < 2; ++i)
            for (const QDBusObjectPath& p : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(i)))
                out.append(p.path());
        return out;
    }

    void deleteItem(const QString& path)
    {
        // Delete belongs to the item's own object path and interface, so secretsCall, which
        // addresses the service object, does not fit.
        QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, QStringLiteral("org.freedesktop.Secret.Item"),
                                                           QStringLiteral("Delete"));
        QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
    }

    QString defaultCollection()
    {
        const QDBusMessage reply = secretsCall(QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void. On an error reply the path comes out empty, which lockKeyring checks
        // for.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }

    void lockKeyring()
    {
        const QString collection = defaultCollection();
        ASSERT_FALSE(collection.isEmpty());
        // Lock takes an array of object paths, so even a single collection goes in a list.
        const QDBusMessage reply = secretsCall(
            QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The way a log-in unlocks it: the daemon is handed the keyring password.
    void unlockKeyring()
    {
        // The "plain" algorithm passes secrets over the bus without encryption and needs no key
        // exchange. The second parameter is declared as a variant, hence the QDBusVariant; a bare
        // string would give the wrong signature.
        const QDBusMessage opened = secretsCall(QStringLiteral("OpenSession"),
                                                {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
        Secret master;
        // The reply holds the algorithm's output first and the session path second. The secret has
        // to name this session for the daemon to accept it.
        master.session = opened.arguments().value(1).value<QDBusObjectPath>();
        master.value = qgetenv("VELQUIN_TEST_KEYRING_PASSWORD");
        master.contentType = QStringLiteral("text/plain");
        // This interface is gnome-keyring's own and not part of the Secret Service standard, so
        // this step ties the test to that daemon. The standard Unlock call may ask for a prompt,
        // which nobody would answer here.
        QDBusMessage call = QDBusMessage::createMethodCall(
            kSecrets, QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("UnlockWithMasterPassword"));
        call << QVariant::fromValue(QDBusObjectPath(defaultCollection())) << QVariant::fromValue(master);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // Each call builds a separate key store over the same key file and keyring, so nothing one
    // store holds in memory reaches the next. Tests that ask for source() or problems() keep the
    // pointer as well as handing it to the site store.
    std::shared_ptr<SystemKeyStore> keys()
    {
        SystemKeyStore::Options options;
        options.keyFile = keyFile;
        options.keyringTimeoutMs = 60000; // a limit for a hung keyring, never reached when it answers
        return std::make_shared<SystemKeyStore>(options);
    }

    static cSiteRecord site(const QString& name, const QString& password)
    {
        cSiteRecord s;
        s.SiteName = name;
        s.FTP = QStringLiteral("ftp.example.org");
        s.Port = QStringLiteral("21");
        s.UserName = QStringLiteral("user");
        s.PassWord = password;
        return s;
    }

    // Reads the sealed text straight from the table, past cSiteStore, so tests can compare it
    // unchanged or see which key it names even when the store cannot open it.
    QString storedPassword(int id)
    {
        test::RawDb raw(dbFile);
        return raw.value(QStringLiteral("SELECT PassWord FROM Master WHERE ID = ?"), {id}).toString();
    }

    // Removes the folder when the fixture is destroyed. Stores local to a test body are gone by
    // then, so their database is closed first.
    QTemporaryDir dir;
    QString dbFile;
    QString keyFile;
};

// Three runs over one database: with the keyring, without a bus, and with the keyring again. The
// block around each run destroys its stores before the next begins, while the ids and ringKey
// outlive them for the later checks.
TEST_F(KeyringTest, KeyringThenNoKeyringThenKeyringAgainKeepsEveryPassword)
{
    int one = 0, two = 0, three = 0;
    QByteArray ringKey;
    {
        auto k = keys();
        cSiteStore store(k, dbFile);
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("one"), QStringLiteral("pw-one")), &one))
            << store.lastError().toStdString();
        EXPECT_EQ(k->source(), QStringLiteral("keyring"));
        ringKey = keyringEntry(SystemKeyStore::kKeyringKey);
        // Fatal, because keyringEntry returns an empty array for a missing entry, and two empty
        // arrays would pass the comparisons that follow.
        ASSERT_EQ(ringKey.size(), KeyStore::kKeySize);
        // Each key also has an entry of its own.
        EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey + QLatin1Char('-') + KeyStore::keyId(ringKey)), ringKey);
        EXPECT_EQ(PasswordBox::keyIdOf(storedPassword(one)), KeyStore::keyId(ringKey));
        EXPECT_FALSE(QFileInfo::exists(keyFile)) << "the keyring answered; no key file is needed";
    }
    {
        // A run started without a session bus.
        EnvOverride noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        auto k = keys();
        cSiteStore store(k, dbFile);
        ASSERT_TRUE(store.OpenStore());
        auto first = store.FindSite(one);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->passwordUnreadable);
        const QString notice = store.takeKeyNotice();
        EXPECT_TRUE(notice.contains(QStringLiteral("no D-Bus session bus"))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("nothing stored has been changed"))) << notice.toStdString();

        // An edit saved without typing the password keeps the stored one.
        const QString before = storedPassword(one);
        // A visible change, so the last run can tell that the update was really saved: the port
        // goes from 21 to 2121.
        first->Port = QStringLiteral("2121");
        first->keepStoredPassword = true;
        ASSERT_TRUE(store.UpdateSite(one, *first));
        // Compares the sealed texts, since the password itself cannot be opened in this run.
        EXPECT_EQ(storedPassword(one), before);

        // New passwords are sealed with a key file of their own.
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("two"), QStringLiteral("pw-two")), &two))
            << store.lastError().toStdString();
        EXPECT_EQ(k->source(), QStringLiteral("file"));
        // The id is computed over the file's whole content, so this also holds the key file to
        // being the bare key with nothing around it.
        EXPECT_EQ(PasswordBox::keyIdOf(storedPassword(two)), KeyStore::keyId(test::fileBytes(keyFile)));
    }
    {
        auto k = keys();
        cSiteStore store(k, dbFile);
        ASSERT_TRUE(store.OpenStore());
        // This run needs both keys at once: "one" was sealed with the keyring's key and "two" with
        // the key file's. Since both open, the notice checked below has to be empty.
        EXPECT_EQ(store.FindSite(one)->PassWord, QStringLiteral("pw-one"));
        EXPECT_EQ(store.FindSite(one)->Port, QStringLiteral("2121"));
        EXPECT_EQ(store.FindSite(two)->PassWord, QStringLiteral("pw-two"));
        EXPECT_EQ(store.takeKeyNotice(), QString());
        // The keyring seals again once it answers; its key was never replaced.
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("three"), QStringLiteral("pw-three")), &three));
        EXPECT_EQ(k->source(), QStringLiteral("keyring"));
        EXPECT_EQ(store.FindSite(three)->PassWord, QStringLiteral("pw-three"));
    }
    EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey), ringKey);
}

TEST_F(KeyringTest, AKeyringTooSlowToAnswerCostsNoPassword)
{
    int one = 0, two = 0;
    {
        cSiteStore store(keys(), dbFile);
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("one"), QStringLiteral("pw-one")), &one));
    }
    // Taken before the hurried run, so the last line can show that the timeout did not lead to a
    // new key in the keyring.
    const QByteArray ringKey = keyringEntry(SystemKeyStore::kKeyringKey);
    {
        // No time at all to answer: the keyring counts as too slow, every time.
        SystemKeyStore::Options hurried;
        hurried.keyFile = keyFile;
        hurried.keyringTimeoutMs = 0;
        auto k = std::make_shared<SystemKeyStore>(hurried);
        cSiteStore store(k, dbFile);
        ASSERT_TRUE(store.OpenStore());
        EXPECT_TRUE(store.FindSite(one)->passwordUnreadable);
        const QString notice = store.takeKeyNotice();
        EXPECT_TRUE(notice.contains(QStringLiteral("the keyring did not answer within"))) << notice.toStdString();
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("two"), QStringLiteral("pw-two")), &two));
        EXPECT_EQ(k->source(), QStringLiteral("file"));
    }
    // A run with the normal time limit again; it has to open one password from each key source.
    cSiteStore store(keys(), dbFile);
    ASSERT_TRUE(store.OpenStore());
    EXPECT_EQ(store.FindSite(one)->PassWord, QStringLiteral("pw-one"));
    EXPECT_EQ(store.FindSite(two)->PassWord, QStringLiteral("pw-two"));
    EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey), ringKey);
}

TEST_F(KeyringTest, ALockedKeyringIsSaidAndItsKeyComesBackWhenUnlocked)
{
    int one = 0, two = 0;
    {
        cSiteStore store(keys(), dbFile);
        ASSERT_TRUE(store.OpenStore());
        ASSERT_TRUE(store.AddSite(site(QStringLiteral("one"), QStringLiteral("pw-one")), &one))
            << store.lastError().toStdString();
    }
    // Read while the keyring is still open, to compare with the entry after unlocking.
    const QByteArray ringKey = keyringEntry(SystemKeyStore::kKeyringKey);
    ASSERT_EQ(ringKey.size(), KeyStore::kKeySize);
    // A second key written to the keyring would raise this number.
    const int entries = entryPaths().size();

    lockKeyring();
    // A new key store is needed here, as one used before the lock could still hold the key in
    // memory.
    auto k = keys();
    cSiteStore store(k, dbFile);
    ASSERT_TRUE(store.OpenStore());
    EXPECT_TRUE(store.FindSite(one)->passwordUnreadable);
    const QString notice = store.takeKeyNotice();
    EXPECT_TRUE(notice.contains(QStringLiteral("the keyring is locked"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("Sites still connect when you type the password"))) << notice.toStdString();
    // A new password goes under a file key; the locked keyring gets no second key.
    ASSERT_TRUE(store.AddSite(site(QStringLiteral("two"), QStringLiteral("pw-two")), &two))
        << store.lastError().toStdString();
    EXPECT_EQ(k->source(), QStringLiteral("file"));
    EXPECT_EQ(entryPaths().size(), entries);

    // Unlocked while the program runs: the same store reads it now.
    ASSERT_NO_FATAL_FAILURE(unlockKeyring());
    // No new store is built after unlocking, so this fails if the earlier refusal is remembered
    // for good instead of the keyring being asked again.
    EXPECT_EQ(store.FindSite(one)->PassWord, QStringLiteral("pw-one"));
    EXPECT_EQ(store.FindSite(two)->PassWord, QStringLiteral("pw-two"));
    EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey), ringKey);
}

TEST_F(KeyringTest, AKeyAndPasswordsFromTheOlderFormStayReadable)
{
    // Before passwords named their key: one keyring entry, "vq1:" texts.
    const QByteArray oldKey(KeyStore::kKeySize, 'q');
    // Only the entry under the plain name is written; the one named after the key's id is left for
    // the program to make, which the last check looks for.
    ASSERT_TRUE(writeKeyringEntry(SystemKeyStore::kKeyringKey, oldKey));
    const QString sealed = PasswordBox::protect(QStringLiteral("old-pw"), {KeyStore::keyId(oldKey), oldKey});
    // Turns a present-day text into the older form by cutting its prefix and key id. The search
    // starts at index 4 to skip the prefix's own colon at index 3. For a text shaped like
    // "vq2:ab12:XYZ" it finds the colon at 8, keeps "XYZ" from index 9 and gives "vq1:XYZ".
    const QString oldForm = QStringLiteral("vq1:") + sealed.mid(sealed.indexOf(QLatin1Char(':'), 4) + 1);
    int id = 0;
    {
        { cSiteStore create(keys(), dbFile); ASSERT_TRUE(create.OpenStore()); }
        // The store was opened and closed just above so that the Master table exists before this
        // raw insert.
        test::RawDb raw(dbFile);
        raw.exec(QStringLiteral(R"(INSERT INTO Master ("Site Name", PassWord) VALUES ('old', ?))"), {oldForm});
        id = raw.value(QStringLiteral("SELECT max(ID) FROM Master")).toInt();
    }
    cSiteStore store(keys(), dbFile);
    ASSERT_TRUE(store.OpenStore());
    // The older text names no key, so the store has to find the fitting one without an id to go
    // by.
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("old-pw"));
    EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey), oldKey);
    // The old key has gained an entry under its own id, while the check above shows the plain
    // entry still holds the same bytes.
    EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey + QLatin1Char('-') + KeyStore::keyId(oldKey)), oldKey);
}

TEST_F(KeyringTest, ADamagedKeyringEntryIsLeftAsItIs)
{
    // Five bytes instead of kKeySize, so the entry cannot serve as a key. The "holds 5 bytes"
    // looked for below is the length of this word.
    ASSERT_TRUE(writeKeyringEntry(SystemKeyStore::kKeyringKey, "short"));
    auto k = keys();
    cSiteStore store(k, dbFile);
    ASSERT_TRUE(store.OpenStore());
    int id = 0;
    ASSERT_TRUE(store.AddSite(site(QStringLiteral("s"), QStringLiteral("pw")), &id));
    EXPECT_EQ(k->source(), QStringLiteral("file"));
    // The unusable entry must not be replaced by a new key; the new password goes under the key
    // file instead.
    EXPECT_EQ(keyringEntry(SystemKeyStore::kKeyringKey), QByteArray("short"));
    EXPECT_TRUE(k->problems().join(QLatin1Char(' ')).contains(QStringLiteral("holds 5 bytes")))
        << k->problems().join(QLatin1Char(' ')).toStdString();
    // The damaged entry must not get in the way of reading back what the file key sealed.
    EXPECT_EQ(store.FindSite(id)->PassWord, QStringLiteral("pw"));
}

} // namespace
} // namespace velquin
