/*
 * Finds, makes and hands out the 32-byte keys that stored passwords are sealed with, from the
 * desktop keyring and from a private key file. Sealing tries the keyring first, creating a key
 * there if it holds none, and falls back to the file. Looking a key up by id goes the other way,
 * file first, and creates nothing. Both loads leave their outcome in members, so later calls reuse
 * it instead of asking again. A failure becomes a sentence kept beside that state, which
 * problems() collects and takeNewNotices() hands out once.
 */
#include "platform/secrets/KeyStore.h"

#include "platform/Paths.h"
#include "platform/secrets/PasswordBox.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquin {

// ---- KeyStore ----

QStringList KeyStore::takeNewNotices(bool includeProblems)
{
    // Texts are compared whole, so the same problem with a different number or path counts as new.
    // Problems held back by includeProblems being false are not marked as told, so a later call
    // with true still returns them.
    QStringList fresh;
    for (const QString& text : (includeProblems ? problems() : QStringList()) + warnings()) {
        if (!m_told.contains(text)) {
            m_told.append(text);
            fresh.append(text);
        }
    }
    return fresh;
}

// The id is the first 5 bytes of the hash as 10 lowercase hex digits. Sealed passwords and the
// keyring's per-key entry names both carry it, so a change to the label or the length would leave
// existing ones unfindable. A key of the wrong size gives an empty id.
QString KeyStore::keyId(const QByteArray& key)
{
    // sodium_init() may be called again and again: it returns 1 when the library is already set
    // up, and only a negative result is a failure.
    if (key.size() != kKeySize || sodium_init() < 0)
        return {};
    // A keyed hash of a fixed text: tells keys apart without revealing them.
    static const QByteArray label("velquin address book key id");
    unsigned char out[crypto_generichash_BYTES_MIN];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(label.constData()),
                       static_cast<unsigned long long>(label.size()),
                       reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), 5).toHex());
}

// The static is built on the first call, once even if threads race for it, and holds a reference
// of its own until the process ends.
std::shared_ptr<KeyStore> KeyStore::shared()
{
    static const std::shared_ptr<KeyStore> store = std::make_shared<SystemKeyStore>();
    return store;
}

// ---- FixedKeyStore ----

FixedKeyStore::FixedKeyStore(const QList<QByteArray>& keys)
{
    // Keys of the wrong size are dropped silently, so the key that seals is the first valid one,
    // not necessarily the first one given.
    for (const QByteArray& key : keys)
        if (key.size() == kKeySize)
            m_keys.append({keyId(key), key});
}

SecretKey FixedKeyStore::sealingKey()
{
    return m_keys.isEmpty() ? SecretKey{} : m_keys.first();
}

SecretKey FixedKeyStore::keyWithId(const QString& id)
{
    for (const SecretKey& key : m_keys)
        if (key.id == id)
            return key;
    return {};
}

// ---- SystemKeyStore ----

SystemKeyStore::SystemKeyStore() : SystemKeyStore(Options{}) {}

SystemKeyStore::SystemKeyStore(Options options) : m_options(std::move(options)) {}

namespace {

// write() may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a call that writes nothing counts as failure so the loop
// cannot spin.
bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Runs one keychain job to its end, or gives up after timeoutMs. A job that
// outlives the wait deletes itself when it finally finishes.
template <typename JobT, typename OnDone>
bool runJob(JobT* job, int timeoutMs, OnDone onDone)
{
    // The local loop is also the context of the connection and the timer. When a timeout ends this
    // function the loop is destroyed and both go with it, so a job that finishes late cannot call
    // onDone with references to locals that are gone.
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        finished = true;
        onDone(job);
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(). quit() does nothing to a loop that is not yet running, so
    // entering it then would wait out the whole timeout. User input is held back while waiting, so
    // a click cannot start another action in the middle of this one.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

// The error and data mean something only when finished is true; after a timeout they keep these
// defaults. Callers therefore test finished first.
struct JobResult {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QByteArray data;
};

JobResult readEntry(const QString& key, int timeoutMs)
{
    JobResult result;
    auto* job = new QKeychain::ReadPasswordJob(SystemKeyStore::kKeyringService);
    job->setKey(key);
    // Without this setting a missing keyring could make the library use unencrypted storage; here
    // it has to fail so that the caller can turn to the key file.
    job->setInsecureFallback(false);
    result.finished = runJob(job, timeoutMs, [&](QKeychain::ReadPasswordJob* done) {
        result.error = done->error();
        result.errorText = done->errorString();
        result.data = done->binaryData();
    });
    return result;
}

JobResult writeEntry(const QString& key, const QByteArray& data, int timeoutMs)
{
    JobResult result;
    auto* job = new QKeychain::WritePasswordJob(SystemKeyStore::kKeyringService);
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setBinaryData(data);
    result.finished = runJob(job, timeoutMs, [&](QKeychain::WritePasswordJob* done) {
        result.error = done->error();
        result.errorText = done->errorString();
    });
    return result;
}

// Each key also sits under a name of its own, so a second copy of the
// program that stores a first key at the same moment can only ever replace
// the shared entry, never the only copy of a key in use.
QString entryFor(const QString& id)
{
    // For the id 0a1b2c3d4e this gives "address-book-key-0a1b2c3d4e".
    return SystemKeyStore::kKeyringKey + QLatin1Char('-') + id;
}

// Only Locked stops loadKeyring(). Unknown lets the ordinary read go ahead and report its own
// error.
enum class LockState { Unknown, Unlocked, Locked };

// A locked keyring reads as "no such entry" through the keychain library, and
// storing a key then would hide the real one: ask the Secret Service itself
// whether our entries are there but locked.
LockState secretServiceLockState(int timeoutMs)
{
    const QString serviceName = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return LockState::Unknown;
    // A service that is not running but can be started by the bus is good enough, since the call
    // below starts it. If it is neither, there is nobody to ask.
    if (!bus.interface()->isServiceRegistered(serviceName).value()
        && !bus.interface()->activatableServiceNames().value().contains(serviceName))
        return LockState::Unknown;
    // The string map has to be known to QtDBus before it can be sent as an argument; registering
    // it again on later calls does no harm.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("SearchItems"));
    call << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), SystemKeyStore::kKeyringService}});
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return LockState::Unknown;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    // SearchItems answers with the unlocked matches first and the locked ones second. Two empty
    // lists mean there is no entry yet and count as Unlocked, so a first key can still be made.
    // One locked and one unlocked match also count as Unlocked.
    return !locked.isEmpty() && unlocked.isEmpty() ? LockState::Locked : LockState::Unlocked;
}

} // namespace

// Missing leaves *why untouched, which is how loadFile() and sealingKey() tell an absent file from
// a bad one. The checks run on the opened descriptor, not on the path, so they apply to the very
// file that is then read.
SystemKeyStore::FileState SystemKeyStore::readKeyFile(const QString& path, QByteArray* key, QString* why,
                                                      QString* warning)
{
    key->clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from hanging when the path is a named pipe; the regular-file check
    // below then turns it down.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return FileState::Missing;
        // A link could point anywhere another user chose; it is not followed.
        *why = QStringLiteral("the key file \"%1\" cannot be read: %2; it has been left as it is")
                   .arg(path, error == ELOOP ? QStringLiteral("it is a symbolic link") : errnoText(error));
        return FileState::Unusable;
    }
    struct stat st {};
    FileState state = FileState::Unusable;
    if (::fstat(fd, &st) != 0) {
        *why = QStringLiteral("the key file \"%1\" cannot be read: %2").arg(path, errnoText(errno));
    } else if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("\"%1\" is not a file, so it holds no key").arg(path);
    } else if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("the key file \"%1\" belongs to another user").arg(path);
    } else {
        // Any permission bit for group or others counts: mode 0644 leaves 044 here, while 0600
        // leaves 0. The key is still read and used afterwards, even if the mode could not be
        // changed.
        if ((st.st_mode & 077) != 0) {
            // Others may already have copied the key; at least stop it now.
            const bool tightened = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
            if (warning) {
                *warning = tightened
                    ? QStringLiteral("The key file \"%1\" could be read by other users (mode %2); it is now "
                                     "readable by you alone (0600). Passwords saved before may have been seen "
                                     "by others.")
                          .arg(path, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')))
                    : QStringLiteral("The key file \"%1\" can be read by other users (mode %2) and could not be "
                                     "made private: %3")
                          .arg(path, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')),
                               errnoText(errno));
            }
        }
        // One byte more than a key is asked for, so a file that is too long shows up: 40 bytes on
        // disk give got = 33, which differs from 32, without reading the rest.
        QByteArray data(kKeySize + 1, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // -1 marks a read error apart from a short file, and errno is still that of the
                // failed read when the message is built.
                got = -1;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (got < 0) {
            *why = QStringLiteral("the key file \"%1\" cannot be read: %2").arg(path, errnoText(errno));
        } else if (got != kKeySize) {
            *why = QStringLiteral("the key file \"%1\" holds %2 bytes, not a %3-byte key")
                       .arg(path)
                       .arg(st.st_size)
                       .arg(kKeySize);
        } else {
            data.truncate(kKeySize);
            *key = data;
            state = FileState::Key;
        }
    }
    ::close(fd);
    // The reasons set since the file was opened share this ending; the failed open above returned
    // early with the same words already in its text.
    if (state == FileState::Unusable)
        *why += QStringLiteral("; it has been left as it is");
    return state;
}

QByteArray SystemKeyStore::createKeyFile(const QString& path, QString* why)
{
    QString ignored;
    // Callers may pass no why, so the reason then goes to a local string that is thrown away.
    QString& reason = why ? *why : ignored;
    const QByteArray key = PasswordBox::newKey();
    if (key.isEmpty()) {
        reason = QStringLiteral("no random source is available to make a key");
        return {};
    }
    const QString folder = QFileInfo(path).absolutePath();
    Paths::makePrivateFolder(folder);
    // mkstemp creates the file 0600 whatever the umask, so the key is never
    // readable by others; link() then publishes it whole and never replaces a
    // file that is there, whose key (another copy's) we then take.
    QByteArray pattern = QFile::encodeName(
        QDir(folder).filePath(QStringLiteral(".") + QFileInfo(path).fileName() + QStringLiteral(".XXXXXX")));
    // mkstemp() replaces the X's in pattern with the name it picked, so the link and unlink calls
    // below act on the real temporary file. It lies in the target's own folder because a hard link
    // cannot cross file systems.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        reason = QStringLiteral("the key file \"%1\" cannot be made: %2").arg(path, errnoText(errno));
        return {};
    }
    // The steps stop at the first failure, and errno is saved before close() can change it. The
    // data is synced before the file gets its final name, so that name should not lead to a partly
    // written key after a crash.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key) && ::fsync(fd) == 0;
    int error = errno;
    // close() stands first in the condition so that the descriptor is closed even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    const QByteArray target = QFile::encodeName(path);
    if (ok && ::link(pattern.constData(), target.constData()) != 0) {
        error = errno;
        ::unlink(pattern.constData());
        // Another copy published its key between our check and our link. Its key is returned in
        // place of ours, which has sealed nothing yet, so both copies go on with the same one.
        if (error == EEXIST) {
            QByteArray theirs;
            return readKeyFile(path, &theirs, &reason) == FileState::Key ? theirs : QByteArray();
        }
        reason = QStringLiteral("the key file \"%1\" cannot be made: %2").arg(path, errnoText(error));
        return {};
    }
    ::unlink(pattern.constData());
    if (!ok) {
        reason = QStringLiteral("the key file \"%1\" cannot be written: %2").arg(path, errnoText(error));
        return {};
    }
    return key;
}

QString SystemKeyStore::keyFilePath() const
{
    // Looked up on each call, so a changed data folder gives a new path and makes loadFile() read
    // again.
    return m_options.keyFile.isEmpty() ? Paths::dataFile(kKeyFileName) : m_options.keyFile;
}

void SystemKeyStore::loadFile()
{
    const QString path = keyFilePath();
    // A missing or unusable file is remembered as well; it is not looked at again while the path
    // stays the same.
    if (m_fileLoaded && path == m_filePath)
        return;
    m_filePath = path;
    m_fileLoaded = true;
    m_fileKey.clear();
    m_fileProblem.clear();
    if (path.isEmpty()) {
        // The data folder is refused: no key is read from it or made in it.
        Paths::dataFolder(&m_fileProblem);
        return;
    }
    QString warning;
    readKeyFile(path, &m_fileKey, &m_fileProblem, &warning);
    if (!warning.isEmpty() && !m_warnings.contains(warning))
        m_warnings.append(warning);
}

bool SystemKeyStore::keyringUsable(QString* why) const
{
    // The cheap checks come first, so that no D-Bus call is made when one of them already rules
    // the keyring out. VELQUIN_NO_KEYRING counts by being set at all, so even the value 0 turns
    // the keyring off, whereas an empty bus address counts as none.
    if (!m_options.useKeyring) {
        *why = QStringLiteral("the keyring is not used by this program");
    } else if (qEnvironmentVariableIsSet("VELQUIN_NO_KEYRING")) {
        *why = QStringLiteral("the keyring is turned off (VELQUIN_NO_KEYRING is set)");
    } else if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // Without a session bus the keyring lookup can only fail, sometimes slowly.
        *why = QStringLiteral("the keyring cannot be reached: this session has no D-Bus session bus "
                              "(DBUS_SESSION_BUS_ADDRESS is not set)");
    } else if (!QCoreApplication::instance()) {
        *why = QStringLiteral("the keyring cannot be reached before the program has started");
    } else {
        return true;
    }
    return false;
}

// Moves m_ring on from Untried to Key, Absent or Failed. Key is final for the run, and so is
// Failed unless the keyring was merely locked. Absent is final for lookups, but a call with
// mayCreate asks the keyring again before making a key, since another copy may have stored one
// meanwhile.
void SystemKeyStore::loadKeyring(bool mayCreate)
{
    if (m_ring == Ring::Key || (m_ring == Ring::Failed && !m_ringRetry) || (m_ring == Ring::Absent && !mayCreate))
        return;
    m_ringRetry = false;
    m_ringProblem.clear();
    if (!keyringUsable(&m_ringProblem)) {
        m_ring = Ring::Failed;
        return;
    }
    const int timeoutMs = m_options.keyringTimeoutMs;
    // 4000 ms reads as "4" and 2500 ms as "2.5".
    const QString seconds = QString::number(timeoutMs / 1000.0);
    const auto fail = [&](const QString& why, bool retry) {
        m_ring = Ring::Failed;
        m_ringRetry = retry;
        m_ringProblem = why;
    };
    // This has to come before the read: a locked entry would look absent, and with mayCreate a
    // second key would be stored over it. It is the one failure marked for retry.
    if (secretServiceLockState(timeoutMs) == LockState::Locked)
        return fail(QStringLiteral("the keyring is locked; unlock it and choose the site again"), true);

    const JobResult read = readEntry(kKeyringKey, timeoutMs);
    if (!read.finished)
        return fail(QStringLiteral("the keyring did not answer within %1 seconds").arg(seconds), false);
    if (read.error == QKeychain::NoError) {
        // Set before the size check, so that keyWithId() still searches the per-key entries when
        // the shared one holds something unusable.
        m_ringAnswered = true;
        if (read.data.size() != kKeySize)
            return fail(QStringLiteral("the keyring's entry \"%1\" holds %2 bytes, not a %3-byte key; it has been "
                                       "left as it is")
                            .arg(kKeyringKey)
                            .arg(read.data.size())
                            .arg(kKeySize),
                        false);
        m_ring = Ring::Key;
        m_ringKey = read.data;
        // A key stored by an older version sits in the shared entry alone;
        // give it its own entry too, so nothing that could ever replace the
        // shared entry can take the only copy of it.
        const QString own = entryFor(keyId(m_ringKey));
        const JobResult copy = readEntry(own, timeoutMs);
        // The copy is written only when the entry is known to be absent, not on a timeout or
        // another error. Its result is not checked, because the key in hand is valid either way
        // and the next run tries again.
        if (copy.finished && copy.error == QKeychain::EntryNotFound)
            writeEntry(own, m_ringKey, timeoutMs);
        return;
    }
    if (read.error != QKeychain::EntryNotFound)
        return fail(QStringLiteral("the keyring refused to give the key: %1").arg(read.errorText), false);
    m_ring = Ring::Absent;
    if (!mayCreate)
        return;

    const QByteArray fresh = PasswordBox::newKey();
    if (fresh.isEmpty())
        return fail(QStringLiteral("no random source is available to make a key"), false);
    // The key's own entry is written first. In the reverse order, another copy could overwrite the
    // shared entry before this key had a second home. If the shared write fails, the key is not
    // used.
    for (const QString& entry : {entryFor(keyId(fresh)), kKeyringKey}) {
        const JobResult write = writeEntry(entry, fresh, timeoutMs);
        if (!write.finished)
            return fail(QStringLiteral("the keyring did not answer within %1 seconds").arg(seconds), false);
        if (write.error != QKeychain::NoError)
            return fail(QStringLiteral("the keyring refused to store a new key: %1").arg(write.errorText), false);
    }
    // Read back: when two copies started at once, the shared entry holds the
    // key that stayed; the other key keeps its own entry.
    const JobResult back = readEntry(kKeyringKey, timeoutMs);
    if (!back.finished || back.error != QKeychain::NoError || back.data.size() != kKeySize)
        return fail(QStringLiteral("the keyring lost the key it was just given"), false);
    // The key read back may not be the fresh one. If copies A and B both store and B writes last,
    // a later read gives B to both; if A had read its own key back before that, its passwords are
    // still found through A's own entry.
    m_ring = Ring::Key;
    m_ringKey = back.data;
}

// Gives the keyring's key if there is one, else the file's, making whichever is absent. Both
// failing yields a null key, with the reasons left for problems().
SecretKey SystemKeyStore::sealingKey()
{
    loadKeyring(true);
    if (m_ring == Ring::Key) {
        m_source = QStringLiteral("keyring");
        return {keyId(m_ringKey), m_ringKey};
    }
    loadFile();
    // Both empty means the file was missing: a good file sets the key and a bad one sets the
    // problem. A failed creation fills the problem too, so it is not tried again for this path.
    if (m_fileKey.isEmpty() && m_fileProblem.isEmpty()) {
        // No file yet: a run without the keyring seals with a key of its own,
        // and the keyring's key still opens what it sealed once it is back.
        m_fileKey = createKeyFile(m_filePath, &m_fileProblem);
    }
    if (m_fileKey.isEmpty()) {
        m_source.clear();
        return {};
    }
    m_source = QStringLiteral("file");
    return {keyId(m_fileKey), m_fileKey};
}

// The file is tried first because it is cached and needs no D-Bus call. Then come the keyring's
// shared key and finally the entry named after the id.
SecretKey SystemKeyStore::keyWithId(const QString& id)
{
    // Cleared on each lookup, so that problems() speaks of the latest one.
    m_missingKeyProblem.clear();
    loadFile();
    if (!m_fileKey.isEmpty() && keyId(m_fileKey) == id)
        return {id, m_fileKey};
    loadKeyring(false);
    if (m_ring == Ring::Key && keyId(m_ringKey) == id)
        return {id, m_ringKey};
    // The extra entry is asked for only if the keyring has answered in this run; otherwise each
    // lookup could cost another full timeout.
    if (m_ring == Ring::Key || m_ring == Ring::Absent || m_ringAnswered) {
        // A key made by another copy of the program at the same moment as ours.
        const JobResult own = readEntry(entryFor(id), m_options.keyringTimeoutMs);
        // The bytes found must hash back to the id asked for, so a damaged or misnamed entry is
        // not handed out as the key.
        if (own.finished && own.error == QKeychain::NoError && keyId(own.data) == id)
            return {id, own.data};
    }
    // If either source reported a problem of its own, that already explains why the key is not
    // found, and claiming that it is in neither place would be unfounded.
    if (m_fileProblem.isEmpty() && m_ring != Ring::Failed)
        m_missingKeyProblem = QStringLiteral("a password names the key %1, which is neither in the keyring nor in "
                                             "the key file \"%2\"")
                                  .arg(id, m_filePath);
    return {};
}

QList<SecretKey> SystemKeyStore::availableKeys()
{
    QList<SecretKey> keys;
    loadKeyring(false);
    if (m_ring == Ring::Key)
        keys.append({keyId(m_ringKey), m_ringKey});
    loadFile();
    // The same key may sit in both places; it is listed once, with the keyring's first.
    if (!m_fileKey.isEmpty() && m_fileKey != m_ringKey)
        keys.append({keyId(m_fileKey), m_fileKey});
    return keys;
}

// The keyring's text is shown only in the Failed state. The file's problem is listed even when the
// keyring gave a key, since passwords sealed with the file's key cannot be opened without it.
QStringList SystemKeyStore::problems() const
{
    QStringList out;
    if (m_ring == Ring::Failed && !m_ringProblem.isEmpty())
        out.append(m_ringProblem);
    if (!m_fileProblem.isEmpty())
        out.append(m_fileProblem);
    if (!m_missingKeyProblem.isEmpty())
        out.append(m_missingKeyProblem);
    return out;
}

} // namespace velquin
