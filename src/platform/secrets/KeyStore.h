#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>

namespace velquin {

// Hands out the per-user key that protects stored passwords.
class KeyStore {
public:
    static constexpr int kKeySize = 32;

    virtual ~KeyStore() = default;
    // The key (kKeySize bytes), or an empty array when none can be had.
    virtual QByteArray key() = 0;

    // One desktop key store shared by the whole process, so several windows ask
    // the keyring once.
    static std::shared_ptr<KeyStore> shared();
};

// A key given up front (tests, tools).
class FixedKeyStore : public KeyStore {
public:
    explicit FixedKeyStore(QByteArray key) : m_key(std::move(key)) {}
    QByteArray key() override { return m_key; }

private:
    QByteArray m_key;
};

// The desktop's key store. A key file in the data folder wins when it exists,
// so a user whose key once landed in the file keeps reading old rows; otherwise
// the keyring (Secret Service) holds the key; where no keyring answers, a new
// key file readable by the user alone.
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

    QByteArray key() override;

    // Where the last key came from: "file", "keyring" or empty; for diagnostics.
    QString source() const { return m_source; }

    // Reads the key file, or creates it with a new random key, mode 0600 from
    // the first byte. Empty on failure.
    static QByteArray loadOrCreateKeyFile(const QString& path);

private:
    bool keyringUsable() const;
    QByteArray keyFromKeyring();

    Options m_options;
    QByteArray m_key;
    QString m_keyPath; // the key file path m_key belongs to
    QString m_source;
    bool m_keyringFailed = false;
};

} // namespace velquin
