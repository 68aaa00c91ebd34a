#include "platform/secrets/PasswordBox.h"

#include "platform/secrets/KeyStore.h"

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

static_assert(crypto_secretbox_KEYBYTES == KeyStore::kKeySize);

} // namespace

QString PasswordBox::protect(const QString& plain, const QByteArray& key)
{
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES)
        return {};
    QByteArray message = plain.toUtf8();
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(message.data(), message.size());
    return kPrefix + QString::fromLatin1(sealed.toBase64());
}

QString PasswordBox::reveal(const QString& stored, const QByteArray& key)
{
    if (!isProtected(stored))
        return stored;
    if (!sodiumReady() || key.size() != crypto_secretbox_KEYBYTES)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QByteArray& sealed = *decoded;
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (sealed.size() < overhead)
        return {};
    QByteArray message(sealed.size() - overhead, Qt::Uninitialized);
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES),
                                   nonce, reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return {};
    const QString plain = QString::fromUtf8(message);
    sodium_memzero(message.data(), message.size());
    return plain;
}

bool PasswordBox::isProtected(const QString& stored)
{
    return stored.startsWith(kPrefix);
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
