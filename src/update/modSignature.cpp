#include "update/modSignature.h"

#include "platform/AppSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sodium.h>

namespace velquin::modSignature {

namespace {

const char kSettingKey[] = "Update/MakerPublicKey";

bool ready()
{
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Strict base64: anything else (blanks inside, a wrong length) is no value.
bool decode(const QString& text, int expectedBytes, QByteArray& out)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != expectedBytes)
        return false;
    out = result.decoded;
    return true;
}

// The file's bytes, mapped rather than copied where the system allows.
class FileBytes {
public:
    explicit FileBytes(const QString& path) : m_file(path) {}
    bool open()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        m_size = m_file.size();
        if (m_size == 0)
            return true;
        m_data = m_file.map(0, m_size);
        if (m_data)
            return true;
        m_copy = m_file.readAll();
        if (m_copy.size() != m_size)
            return false;
        m_data = reinterpret_cast<uchar*>(m_copy.data());
        return true;
    }
    const unsigned char* data() const
    {
        static const unsigned char empty = 0;
        return m_data ? m_data : &empty;
    }
    qint64 size() const { return m_size; }
    QString errorString() const { return m_file.errorString(); }

private:
    QFile m_file;
    uchar* m_data = nullptr;
    QByteArray m_copy;
    qint64 m_size = 0;
};

} // namespace

QString builtInPublicKey()
{
    // The maker's release key; its secret half never leaves the maker.
    return QStringLiteral("g++2clyrElwpZO641V0IezrZeUlXnNDirUHFlT56iEs=");
}

QString makerPublicKey()
{
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    const QString key = QString::fromLatin1(kSettingKey);
    if (!settings.contains(key)) {
        settings.setValue(key, builtInPublicKey());
        return builtInPublicKey();
    }
    const QString stored = settings.value(key).toString().trimmed();
    return stored.isEmpty() ? builtInPublicKey() : stored;
}

bool verifyFile(const QString& path, const QString& signatureBase64, const QString& publicKeyBase64,
                QString& message)
{
    const QString name = QFileInfo(path).fileName();
    if (!ready()) {
        message = QStringLiteral("The signature of \"%1\" cannot be checked: the cryptography library "
                                 "did not start.").arg(name);
        return false;
    }
    if (signatureBase64.trimmed().isEmpty()) {
        message = QStringLiteral("The update description carries no signature for \"%1\", so it cannot be "
                                 "trusted and will not be started.").arg(name);
        return false;
    }
    QByteArray signature;
    if (!decode(signatureBase64, kSignatureBytes, signature)) {
        message = QStringLiteral("The signature given for \"%1\" in the update description is malformed, so "
                                 "the file cannot be trusted and will not be started.").arg(name);
        return false;
    }
    QByteArray key;
    if (!decode(publicKeyBase64, kPublicKeyBytes, key)) {
        message = QStringLiteral("The maker's public key in the setting \"%1\" is not a valid key, so \"%2\" "
                                 "cannot be checked and will not be started.")
                      .arg(QString::fromLatin1(kSettingKey), name);
        return false;
    }
    FileBytes bytes(path);
    if (!bytes.open()) {
        message = QStringLiteral("\"%1\" cannot be read to check its signature: %2").arg(name, bytes.errorString());
        return false;
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), bytes.data(),
                                    quint64(bytes.size()),
                                    reinterpret_cast<const unsigned char*>(key.constData())) != 0) {
        message = QStringLiteral("The signature of \"%1\" does not match the maker's key: the file may have been "
                                 "altered, and it will not be started.").arg(name);
        return false;
    }
    return true;
}

bool generateKeyPair(QByteArray& publicKey, QByteArray& secretKey)
{
    if (!ready())
        return false;
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    return crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                               reinterpret_cast<unsigned char*>(secretKey.data())) == 0;
}

QByteArray sign(const QByteArray& data, const QByteArray& secretKey)
{
    if (!ready() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return QByteArray();
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData())) != 0)
        return QByteArray();
    return signature;
}

QString signFile(const QString& path, const QByteArray& secretKey, QString& error)
{
    if (!ready()) {
        error = QStringLiteral("the cryptography library did not start");
        return QString();
    }
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        error = QStringLiteral("the secret key must be %1 bytes").arg(crypto_sign_SECRETKEYBYTES);
        return QString();
    }
    FileBytes bytes(path);
    if (!bytes.open()) {
        error = QStringLiteral("cannot read \"%1\": %2").arg(path, bytes.errorString());
        return QString();
    }
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytes.data(),
                             quint64(bytes.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData())) != 0) {
        error = QStringLiteral("signing failed");
        return QString();
    }
    return QString::fromLatin1(signature.toBase64());
}

} // namespace velquin::modSignature
