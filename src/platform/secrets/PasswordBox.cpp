/*
 * Seals passwords into texts and opens them again through libsodium's secretbox. protect makes a
 * text under one key; reveal is the way back from a stored value: it chooses the key or keys by
 * the prefix and hands each to open, which authenticates and decrypts. No state is kept between
 * calls apart from the library's one-time start. A text that cannot be sealed or opened gives an
 * empty result, not a partial password.
 */
#include "platform/secrets/PasswordBox.h"

#include <sodium.h>

namespace velquin {

namespace {

bool sodiumReady()
{
    // sodium_init is idempotent and thread-safe; a negative result means no
    // usable random source.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Keys from the store are handed to libsodium as raw pointers, so a differing size has to stop the
// build.
static_assert(crypto_secretbox_KEYBYTES == KeyStore::kKeySize);

// The base64 part of a sealed text, or an empty text.
QString payloadOf(const QString& stored)
{
    if (stored.startsWith(PasswordBox::kOldPrefix))
        return stored.mid(PasswordBox::kOldPrefix.size());
    if (stored.startsWith(PasswordBox::kPrefix)) {
        // The prefix ends in a colon itself, so the search starts behind it: in "vq2:k1:AAAA" it
        // starts at 4, finds 6, and the payload begins at 7.
        const qsizetype colon = stored.indexOf(QLatin1Char(':'), PasswordBox::kPrefix.size());
        return colon < 0 ? QString() : stored.mid(colon + 1);
    }
    return {};
}

} // namespace

QString PasswordBox::protect(const QString& plain, const SecretKey& key)
{
    // An empty id is refused as well, because reveal looks the key up by it.
    if (!sodiumReady() || key.bytes.size() != crypto_secretbox_KEYBYTES || key.id.isEmpty())
        return {};
    QByteArray message = plain.toUtf8();
    // Nonce first, then tag and ciphertext: a 10-byte password needs 24 + 16 + 10 = 50 bytes.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under one key; 24 random bytes make a repeat practically impossible.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.bytes.constData()));
    sodium_memzero(message.data(), message.size());
    return kPrefix + key.id + QLatin1Char(':') + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> PasswordBox::open(const QString& stored, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES || !isProtected(stored))
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(payloadOf(stored).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& sealed = *decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Exactly the overhead is allowed: it is what an empty password seals to.
    if (sealed.size() < overhead)
        return std::nullopt;
    QByteArray message(sealed.size() - overhead, Qt::Uninitialized);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES),
                                   nonce, reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return std::nullopt;
    QString plain = QString::fromUtf8(message);
    sodium_memzero(message.data(), message.size());
    return plain;
}

std::optional<QString> PasswordBox::reveal(const QString& stored, KeyStore& keys)
{
    if (!isProtected(stored))
        return stored;
    if (stored.startsWith(kPrefix)) {
        // Only the named key is tried; if the store does not have it, the other keys are not used.
        const SecretKey key = keys.keyWithId(keyIdOf(stored));
        return key.isNull() ? std::nullopt : open(stored, key.bytes);
    }
    // The old form was sealed with the keyring's key or the key file's,
    // whichever the program used then; the right one is the one that opens it.
    for (const SecretKey& key : keys.availableKeys())
        if (auto plain = open(stored, key.bytes))
            return plain;
    return std::nullopt;
}

bool PasswordBox::isProtected(const QString& stored)
{
    return stored.startsWith(kPrefix) || stored.startsWith(kOldPrefix);
}

QString PasswordBox::keyIdOf(const QString& stored)
{
    if (!stored.startsWith(kPrefix))
        return {};
    const qsizetype colon = stored.indexOf(QLatin1Char(':'), kPrefix.size());
    return colon < 0 ? QString() : stored.mid(kPrefix.size(), colon - kPrefix.size());
}

QByteArray PasswordBox::newKey()
{
    if (!sodiumReady())
        return {};
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

} // namespace velquin
