#include "platform/secrets/KeyStore.h"

#include "platform/Paths.h"
#include "platform/secrets/PasswordBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquin {

std::shared_ptr<KeyStore> KeyStore::shared()
{
    static const std::shared_ptr<KeyStore> store = std::make_shared<SystemKeyStore>();
    return store;
}

SystemKeyStore::SystemKeyStore() : SystemKeyStore(Options{}) {}

SystemKeyStore::SystemKeyStore(Options options) : m_options(std::move(options)) {}

namespace {

QByteArray readKeyFile(const QString& path, bool* present)
{
    QFile file(path);
    *present = file.exists();
    if (!*present || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.read(KeyStore::kKeySize + 1);
    return data.size() == KeyStore::kKeySize ? data : QByteArray();
}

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

// Runs one keychain job to its end, or gives up after timeoutMs. A job that
// outlives the wait deletes itself when it finally finishes.
template <typename JobT, typename OnDone>
bool runJob(JobT* job, int timeoutMs, OnDone onDone)
{
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        finished = true;
        onDone(job);
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

} // namespace

QByteArray SystemKeyStore::loadOrCreateKeyFile(const QString& path)
{
    bool present = false;
    QByteArray key = readKeyFile(path, &present);
    if (!key.isEmpty())
        return key;
    const bool damaged = present;

    key = PasswordBox::newKey();
    if (key.isEmpty())
        return {};
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    // mkstemp creates the file 0600 whatever the umask, so the key is never
    // readable by others; link() then publishes it whole, and fails if another
    // copy of the program published its key first, whose key we then take.
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".") + QFileInfo(path).fileName()
                                                                 + QStringLiteral(".XXXXXX")));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    const QByteArray target = QFile::encodeName(path);
    if (ok) {
        if (damaged) {
            // A file of the wrong size holds no usable key; replace it.
            ok = ::rename(pattern.constData(), target.constData()) == 0;
        } else if (::link(pattern.constData(), target.constData()) != 0) {
            const bool lostRace = errno == EEXIST;
            ::unlink(pattern.constData());
            return lostRace ? readKeyFile(path, &present) : QByteArray();
        }
    }
    ::unlink(pattern.constData()); // after rename this finds nothing, which is fine
    return ok ? key : QByteArray();
}

bool SystemKeyStore::keyringUsable() const
{
    // Without a session bus the keyring lookup can only fail, sometimes slowly.
    return m_options.useKeyring && !m_keyringFailed && QCoreApplication::instance() != nullptr
        && !qEnvironmentVariableIsSet("VELQUIN_NO_KEYRING")
        && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

QByteArray SystemKeyStore::keyFromKeyring()
{
    QByteArray found;
    QKeychain::Error readError = QKeychain::OtherError;
    auto* read = new QKeychain::ReadPasswordJob(kKeyringService);
    read->setKey(kKeyringKey);
    read->setInsecureFallback(false);
    const auto onRead = [&](QKeychain::ReadPasswordJob* job) {
        readError = job->error();
        found = job->binaryData();
    };
    if (!runJob(read, m_options.keyringTimeoutMs, onRead))
        return {};
    if (readError == QKeychain::NoError)
        return found.size() == kKeySize ? found : QByteArray();
    if (readError != QKeychain::EntryNotFound)
        return {};

    const QByteArray fresh = PasswordBox::newKey();
    if (fresh.isEmpty())
        return {};
    QKeychain::Error writeError = QKeychain::OtherError;
    auto* write = new QKeychain::WritePasswordJob(kKeyringService);
    write->setKey(kKeyringKey);
    write->setInsecureFallback(false);
    write->setBinaryData(fresh);
    if (!runJob(write, m_options.keyringTimeoutMs, [&](QKeychain::WritePasswordJob* job) { writeError = job->error(); })
        || writeError != QKeychain::NoError)
        return {};

    // Read back: when two copies started at once, the key that stayed is the one to use.
    read = new QKeychain::ReadPasswordJob(kKeyringService);
    read->setKey(kKeyringKey);
    read->setInsecureFallback(false);
    found.clear();
    if (runJob(read, m_options.keyringTimeoutMs, onRead) && readError == QKeychain::NoError && found.size() == kKeySize)
        return found;
    return {};
}

QByteArray SystemKeyStore::key()
{
    const QString path = m_options.keyFile.isEmpty() ? Paths::dataFile(kKeyFileName) : m_options.keyFile;
    if (!m_key.isEmpty() && (m_source == QLatin1String("keyring") || path == m_keyPath))
        return m_key;

    m_key.clear();
    m_source.clear();
    m_keyPath = path;

    // A key file, once there, stays the key: rows already sealed with it must stay readable.
    bool present = false;
    QByteArray key = readKeyFile(path, &present);
    if (!key.isEmpty()) {
        m_source = QStringLiteral("file");
    } else if (keyringUsable()) {
        key = keyFromKeyring();
        if (key.isEmpty())
            m_keyringFailed = true; // ask once per store; later calls go straight to the file
        else
            m_source = QStringLiteral("keyring");
    }
    if (key.isEmpty()) {
        key = loadOrCreateKeyFile(path);
        if (!key.isEmpty())
            m_source = QStringLiteral("file");
    }
    m_key = key;
    return m_key;
}

} // namespace velquin
