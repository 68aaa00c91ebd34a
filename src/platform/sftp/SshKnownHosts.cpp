/*
 * Decides whether a server's host key is already accepted, and records newly accepted ones. A
 * check turns host and port into one lookup name, reads the files afresh into parsed lines and
 * tests their host fields against that name, so nothing is cached between calls. Trusting a key
 * rewrites the file through the same parser and matcher, so both agree on which lines belong to a
 * host.
 */
#include "platform/sftp/SshKnownHosts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSaveFile>

namespace velquin {
namespace {

// Glob with * and ? as OpenSSH matches host patterns (case-insensitive).
bool globMatches(QByteArrayView pattern, QByteArrayView text)
{
    // star and mark hold the last * and how far into the text it reaches. On a mismatch the *
    // swallows one character more and matching resumes after it. With a*c against abcc the first c
    // pairs too early and leaves text over; the retry pairs the last c and succeeds.
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || QChar::toLower(uchar(pattern[p])) ==
                                                             QChar::toLower(uchar(text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The salt is the HMAC key and the lookup name the message. A hash allows neither wildcards nor
// case folding, so this relies on lookupName() having lowered the host.
bool hashedMatches(const QByteArray& field, const QByteArray& lookup)
{
    const QList<QByteArray> parts = field.split('|');   // "", "1", salt, hash
    if (parts.size() != 4 || parts[1] != "1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2]);
    const QByteArray hash = QByteArray::fromBase64(parts[3]);
    return !salt.isEmpty() &&
           QMessageAuthenticationCode::hash(lookup, salt, QCryptographicHash::Sha1) == hash;
}

struct Line {
    QByteArray marker;   // "@revoked", "@cert-authority" or empty
    QByteArray hosts;
    QByteArray type;
    QByteArray key;      // decoded blob
};

// A false return can leave the marker filled in, so callers pass a fresh Line each time.
bool parseLine(QByteArray text, Line& line)
{
    text = text.trimmed();
    if (text.isEmpty() || text.startsWith('#'))
        return false;
    QList<QByteArray> fields = text.simplified().split(' ');
    if (fields.value(0).startsWith('@'))
        line.marker = fields.takeFirst();
    if (fields.size() < 3)
        return false;
    line.hosts = fields[0];
    line.type = fields[1];
    line.key = QByteArray::fromBase64(fields[2]);
    return !line.key.isEmpty();
}

QList<Line> readLines(const QString& path)
{
    QList<Line> lines;
    QFile file(path);
    // A file that cannot be opened counts as one without lines.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        Line line;
        if (parseLine(file.readLine(64 * 1024), line))
            lines.append(line);
    }
    return lines;
}

} // namespace

QString SshKnownHosts::lookupName(const QString& host, quint16 port)
{
    const QString name = host.toLower();
    return port == 22 ? name : QStringLiteral("[%1]:%2").arg(name).arg(port);
}

QString SshKnownHosts::fingerprint(const QByteArray& keyBlob)
{
    QByteArray b64 = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256).toBase64();
    while (b64.endsWith('='))
        b64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

QString SshKnownHosts::keyTypeOf(const QByteArray& keyBlob)
{
    if (keyBlob.size() < 4)
        return QString();
    const quint32 n = (quint32(uchar(keyBlob[0])) << 24) | (quint32(uchar(keyBlob[1])) << 16) |
                      (quint32(uchar(keyBlob[2])) << 8) | quint32(uchar(keyBlob[3]));
    // The blob starts with a big-endian length, then the name: 0 0 0 11 and "ssh-ed25519" need at
    // least 15 bytes. The bound of 64 comes first, so adding 4 cannot overflow.
    if (n == 0 || n > 64 || qsizetype(n) + 4 > keyBlob.size())
        return QString();
    return QString::fromLatin1(keyBlob.mid(4, n));
}

bool SshKnownHosts::hostFieldMatches(const QByteArray& field, const QByteArray& lookup)
{
    if (field.startsWith('|'))
        return hashedMatches(field, lookup);
    bool matched = false;
    for (const QByteArray& pattern : field.split(',')) {
        // A negated match overrules the whole field, wherever it stands: "*.lan,!nas.lan" matches
        // pc.lan but not nas.lan.
        if (pattern.startsWith('!')) {
            if (globMatches(pattern.mid(1), lookup))
                return false;
        } else if (globMatches(pattern, lookup)) {
            matched = true;
        }
    }
    return matched;
}

SshKnownHosts::Result SshKnownHosts::check(const QStringList& files, const QString& host, quint16 port,
                                           const QByteArray& keyBlob)
{
    const QByteArray lookup = lookupName(host, port).toUtf8();
    const QByteArray type = keyTypeOf(keyBlob).toLatin1();
    bool known = false, changed = false;
    for (const QString& path : files) {
        for (const Line& line : readLines(path)) {
            if (line.marker == "@cert-authority" || !hostFieldMatches(line.hosts, lookup))
                continue;
            if (line.marker == "@revoked") {
                // Returning here lets a revocation win even when an earlier line or file listed
                // the key as good.
                if (line.key == keyBlob)
                    return Result::Revoked;
                continue;
            }
            if (!line.marker.isEmpty())
                continue;
            // No early return: a later line may still revoke the key.
            if (line.key == keyBlob)
                known = true;
            else if (line.type == type)
                changed = true;
        }
    }
    if (known)
        return Result::Known;
    return changed ? Result::Changed : Result::Unknown;
}

bool SshKnownHosts::trust(const QString& file, const QString& host, quint16 port, const QByteArray& keyBlob,
                          QString* why)
{
    const QByteArray lookup = lookupName(host, port).toUtf8();
    const QByteArray type = keyTypeOf(keyBlob).toLatin1();
    QByteArray kept;
    QFile old(file);
    // A missing file is fine, but an unreadable one must stop here, or the rewrite would drop its
    // entries.
    if (old.exists() && !old.open(QIODevice::ReadOnly)) {
        *why = old.errorString();
        return false;
    }
    if (old.isOpen()) {
        while (!old.atEnd()) {
            const QByteArray text = old.readLine(64 * 1024);
            Line line;
            // Comments, marked lines and other key types are carried over, so a revocation
            // survives.
            const bool replaced = parseLine(text, line) && line.marker.isEmpty() && line.type == type &&
                                  hostFieldMatches(line.hosts, lookup);
            if (!replaced)
                kept += text.endsWith('\n') ? text : text + '\n';
        }
        old.close();
    }
    kept += lookup + ' ' + type + ' ' + keyBlob.toBase64() + '\n';
    // The new content goes to a temporary file that replaces the old one only at commit(), so a
    // failed write leaves the old entries intact.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || out.write(kept) != kept.size() ||
        !out.commit()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

} // namespace velquin
