#pragma once

#include "platform/secrets/KeyStore.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace velquin {

// Seals a password under a 32-byte key (libsodium secretbox, XSalsa20-Poly1305)
// into a text that fits a TEXT column: "vq2:" + key id + ":" + base64(nonce ||
// ciphertext). The key id says which key opens it. Texts of the older form
// "vq1:" + base64(...) name no key; every available key is tried on them.
class PasswordBox {
public:
    static inline const QString kPrefix = QStringLiteral("vq2:");
    static inline const QString kOldPrefix = QStringLiteral("vq1:");

    // The sealed text, or an empty text when the key is null.
    static QString protect(const QString& plain, const SecretKey& key);
    // A text without a prefix is the password itself (rows written before
    // protection). A sealed text opens with the key it names, or (old form)
    // with any key the store can give; nothing when no key opens it.
    static std::optional<QString> reveal(const QString& stored, KeyStore& keys);
    // Opens a sealed text with this one key, whatever key it names.
    static std::optional<QString> open(const QString& stored, const QByteArray& key);
    static bool isProtected(const QString& stored);
    // The key id a sealed text names; empty for the old form and plain text.
    static QString keyIdOf(const QString& stored);
    // A fresh random key.
    static QByteArray newKey();
};

} // namespace velquin
