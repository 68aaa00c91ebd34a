#pragma once

#include <QByteArray>
#include <QString>

namespace velquin {

// Detached Ed25519 signatures of update installers (libsodium). The maker
// signs each installer with a secret key; the description carries the
// signature in base64 and the program checks it with the maker's public key
// before the installer may be started.
namespace modSignature {

constexpr int kPublicKeyBytes = 32;
constexpr int kSecretKeyBytes = 64;
constexpr int kSignatureBytes = 64;

// The maker's public key in base64, as built into this program.
QString builtInPublicKey();
// The key in use: the setting "Update/MakerPublicKey" of the program's
// settings file, written with the built-in key the first time it is read.
QString makerPublicKey();

// Checks the detached signature (base64) of the file at `path` against the
// public key (base64). False with a message for the user when the signature
// is missing or malformed, the key is malformed, the file cannot be read, or
// the signature does not match.
bool verifyFile(const QString& path, const QString& signatureBase64, const QString& publicKeyBase64,
                QString& message);

// A new key pair, both halves raw.
bool generateKeyPair(QByteArray& publicKey, QByteArray& secretKey);
// The detached signature (raw) of `data` with a raw secret key; empty on failure.
QByteArray sign(const QByteArray& data, const QByteArray& secretKey);
// The signature of a whole file, base64; empty with `error` set on failure.
QString signFile(const QString& path, const QByteArray& secretKey, QString& error);

} // namespace modSignature
} // namespace velquin
