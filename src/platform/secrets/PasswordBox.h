#pragma once

#include <QByteArray>
#include <QString>

namespace velquin {

// Seals a password under a 32-byte key (libsodium secretbox, XSalsa20-Poly1305)
// into a text that fits a TEXT column: "vq1:" + base64(nonce || ciphertext).
class PasswordBox {
public:
    static inline const QString kPrefix = QStringLiteral("vq1:");

    // The sealed text, or an empty text when the key is not kKeySize bytes.
    static QString protect(const QString& plain, const QByteArray& key);
    // A sealed text opened; a text without the prefix is taken as the password
    // itself (rows written before protection). A sealed text that does not open
    // under this key (another user's key, damaged) gives an empty password.
    static QString reveal(const QString& stored, const QByteArray& key);
    static bool isProtected(const QString& stored);
    // A fresh random key.
    static QByteArray newKey();
};

} // namespace velquin
