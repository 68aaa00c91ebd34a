// The maker's signing tool for update installers.
//   velquin_sign_update keygen SECRET-KEY-FILE
//       makes a new key pair, writes the secret half (readable by its owner
//       only) and prints the public half as the program's setting line.
//   velquin_sign_update sign SECRET-KEY-FILE INSTALLER
//       prints the "Signature=" line for the installer's update description.
#include "update/modSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

using namespace velquin;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: velquin_sign_update keygen SECRET-KEY-FILE\n"
                         "       velquin_sign_update sign SECRET-KEY-FILE INSTALLER\n");
    return 2;
}

int fail(const QString& text)
{
    std::fprintf(stderr, "velquin_sign_update: %s\n", qPrintable(text));
    return 1;
}

// The secret key file holds the key in base64 on one line.
bool readSecretKey(const QString& path, QByteArray& key, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    const auto decoded = QByteArray::fromBase64Encoding(file.readAll().trimmed(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != modSignature::kSecretKeyBytes) {
        error = QStringLiteral("\"%1\" holds no secret key").arg(path);
        return false;
    }
    key = decoded.decoded;
    return true;
}

int keygen(const QString& path)
{
    if (QFile::exists(path))
        return fail(QStringLiteral("\"%1\" exists; a key is never overwritten").arg(path));
    QByteArray publicKey, secretKey;
    if (!modSignature::generateKeyPair(publicKey, secretKey))
        return fail(QStringLiteral("cannot make a key pair"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(secretKey.toBase64() + '\n') < 0 || !file.commit())
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
    std::printf("MakerPublicKey=%s\n", publicKey.toBase64().constData());
    return 0;
}

int sign(const QString& keyPath, const QString& installer)
{
    QByteArray key;
    QString error;
    if (!readSecretKey(keyPath, key, error))
        return fail(error);
    const QString signature = modSignature::signFile(installer, key, error);
    if (signature.isEmpty())
        return fail(error);
    std::printf("Signature=%s\n", qPrintable(signature));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("keygen"))
        return keygen(args[2]);
    if (args.size() == 4 && args[1] == QLatin1String("sign"))
        return sign(args[2], args[3]);
    return usage();
}
