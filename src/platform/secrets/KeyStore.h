#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

namespace velquin {

// One key that protects stored passwords, with the short id that a protected
// password carries so the right key can be found again.
struct SecretKey {
    QString id;
    QByteArray bytes;
    bool isNull() const { return bytes.isEmpty(); }
};

// Hands out the per-user keys that protect stored passwords. Keys are only
// ever added: a source that cannot give its key (a locked keyring, a damaged
// key file) is reported, never replaced.
class KeyStore {
public:
    static constexpr int kKeySize = 32;

    virtual ~KeyStore() = default;

    // The key new passwords are sealed with; null when none can be had.
    virtual SecretKey sealingKey() = 0;
    // The key with this id; null when no source that answers holds it.
    virtual SecretKey keyWithId(const QString& id) = 0;
    // Every key that can be had (for passwords sealed before they named their key).
    virtual QList<SecretKey> availableKeys() = 0;
    // Why keys could not be had, one sentence each, for the user; empty when
    // every source answered.
    virtual QStringList problems() const { return {}; }
    // Things the user should know although every key was had (a key file
    // others could read, now tightened).
    virtual QStringList warnings() const { return {}; }

    // The warnings, and with includeProblems the problems, not handed out
    // before, so each is said once.
    QStringList takeNewNotices(bool includeProblems);

    // The short id of a key: derived from the key, so no list of ids is kept.
    static QString keyId(const QByteArray& key);

    // One desktop key store shared by the whole process, so several windows ask
    // the keyring once and each problem is said once.
    static std::shared_ptr<KeyStore> shared();

private:
    QStringList m_told;
};

// Keys given up front (tests, tools): the first one seals.
class FixedKeyStore : public KeyStore {
public:
    explicit FixedKeyStore(QByteArray key) : FixedKeyStore(QList<QByteArray>{std::move(key)}) {}
    explicit FixedKeyStore(const QList<QByteArray>& keys);
    SecretKey sealingKey() override;
    SecretKey keyWithId(const QString& id) override;
    QList<SecretKey> availableKeys() override { return m_keys; }

private:
    QList<SecretKey> m_keys;
};

// The desktop's key store: a key in the keyring (Secret Service) and a key in
// a file readable by the user alone. Each can hold a key; a password names the
// one that sealed it, so passwords sealed during a run without the keyring
// stay readable when the keyring is back, and the other way round. New
// passwords are sealed with the keyring's key when the keyring answers, else
// with the file's key (made when no file exists; a file that exists but does
// not hold a key is left exactly as it is).
class SystemKeyStore : public KeyStore {
public:
    struct Options {
        // Off: the file only. The keyring is also skipped when the environment
        // has VELQUIN_NO_KEYRING set or no session bus.
        bool useKeyring = true;
        // Empty: Paths::dataFile(kKeyFileName), looked up at each call.
        QString keyFile;
        int keyringTimeoutMs = 4000;
    };

    static inline const QString kKeyFileName = QStringLiteral("address-book.key");
    static inline const QString kKeyringService = QStringLiteral("Velquin");
    static inline const QString kKeyringKey = QStringLiteral("address-book-key");

    SystemKeyStore();
    explicit SystemKeyStore(Options options);

    SecretKey sealingKey() override;
    SecretKey keyWithId(const QString& id) override;
    QList<SecretKey> availableKeys() override;
    QStringList problems() const override;
    QStringList warnings() const override { return m_warnings; }

    // Where the last sealing key came from: "file", "keyring" or empty; for diagnostics.
    QString source() const { return m_source; }

    enum class FileState { Missing, Key, Unusable };
    // Reads the key file. A file others can read is tightened to 0600 and
    // *warning says so. Unusable: *why says why, and the file is untouched.
    static FileState readKeyFile(const QString& path, QByteArray* key, QString* why, QString* warning = nullptr);
    // Creates the key file with a new random key, mode 0600 from the first
    // byte; never replaces a file that exists (another copy's key is taken
    // then). Empty on failure, with *why.
    static QByteArray createKeyFile(const QString& path, QString* why = nullptr);

private:
    enum class Ring { Untried, Key, Absent, Failed };
    QString keyFilePath() const;
    void loadFile();
    void loadKeyring(bool mayCreate);
    bool keyringUsable(QString* why) const;

    Options m_options;
    // The key file, read once per path.
    QString m_filePath;
    bool m_fileLoaded = false;
    QByteArray m_fileKey;
    QString m_fileProblem;
    // The keyring, asked until it answers; a locked keyring is asked again
    // (cheaply) so unlocking it brings its key back within the run.
    Ring m_ring = Ring::Untried;
    bool m_ringRetry = false;
    bool m_ringAnswered = false; // its shared entry was read, even if it held no key
    QByteArray m_ringKey;
    QString m_ringProblem;
    QString m_missingKeyProblem;
    QStringList m_warnings;
    QString m_source;
};

} // namespace velquin
