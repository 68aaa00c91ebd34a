#include "mainwindow/modTls.h"

#include <QStringList>

namespace velquin::TlsTexts {

namespace {

QString when(const QDateTime& at)
{
    return at.isValid() ? at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QStringLiteral("(none)");
}

QString orNone(const QString& text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("(none)") : text;
}

} // namespace

QString Fingerprint(const QByteArray& digest)
{
    QStringList bytes;
    bytes.reserve(digest.size());
    for (const char byte : digest)
        bytes << QStringLiteral("%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(':'));
}

namespace {

QString details(const TlsCertificateInfo& info)
{
    return QStringLiteral("Subject: %1\nIssuer: %2\nValid from: %3\nValid until: %4\nSHA-256 fingerprint:\n%5")
        .arg(orNone(info.subject), orNone(info.issuer), when(info.notBefore), when(info.notAfter),
             // Two rows of 16 bytes: one row of 95 characters breaks wherever the box ends.
             info.sha256.size() > 16
                 ? Fingerprint(info.sha256.left(16)) + QStringLiteral(":\n") + Fingerprint(info.sha256.mid(16))
                 : Fingerprint(info.sha256));
}

} // namespace

QString CertificateDetails(const TlsCertificateInfo& info)
{
    return QStringLiteral("The connection to %1:%2 is encrypted (FTP over TLS).\n\n").arg(info.host).arg(info.port) +
           details(info);
}

QString HostKeyDetails(const SshHostKeyInfo& info)
{
    return QStringLiteral("The connection to %1:%2 is encrypted by SSH (SFTP).\n\nHost key type: %3\n"
                          "SHA-256 fingerprint:\n%4")
        .arg(info.host)
        .arg(info.port)
        .arg(orNone(info.keyType), orNone(info.fingerprint));
}

QString CertificateQuestion(const TlsCertificateInfo& info)
{
    const QString server = QStringLiteral("%1:%2").arg(info.host).arg(info.port);
    QString text;
    if (info.changed) {
        text = QStringLiteral("WARNING: the certificate of %1 has CHANGED since you chose to trust it.\n"
                              "The server may have a new certificate, or someone may be between you and the "
                              "server. Connect only if you know why it changed.\n\n")
                   .arg(server);
    } else {
        text = QStringLiteral("The certificate of %1 cannot be verified.\n\n").arg(server);
    }
    text += details(info);
    if (!info.problems.isEmpty())
        text += QStringLiteral("\n\nProblems:\n- ") + info.problems.join(QStringLiteral("\n- "));
    return text;
}

QString DowngradeQuestion(const QString& host, quint16 port)
{
    return QStringLiteral("%1:%2 offered TLS before and offers none now: someone may be between you and the "
                          "server.\n\nSend the user name and password in clear anyway?")
        .arg(host)
        .arg(port);
}

QString PlainLoginNotice(const QString& host, const QString& port)
{
    return QStringLiteral("Plain FTP to %1:%2: the password was sent in clear.").arg(host, port);
}

} // namespace velquin::TlsTexts
