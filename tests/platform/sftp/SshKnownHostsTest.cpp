#include "platform/sftp/SshKnownHosts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using velquin::SshKnownHosts;

namespace {

// A key blob as SSH encodes it: its type name, then made-up key bytes.
QByteArray blob(const QByteArray& type, char fill)
{
    QByteArray b;
    const quint32 n = quint32(type.size());
    b.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    b += type;
    b += QByteArray(36, fill);
    return b;
}

QByteArray hashed(const QByteArray& name, const QByteArray& salt)
{
    return "|1|" + salt.toBase64() + "|" +
           QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(SshKnownHosts, HostFieldsMatchAsOpenSshDoes)
{
    struct Case {
        QByteArray field, lookup;
        bool match;
    } cases[] = {
        {"example.org", "example.org", true},
        {"EXAMPLE.org", "example.org", true},
        {"a.org,example.org", "example.org", true},
        {"*.org", "example.org", true},
        {"*.org,!example.org", "example.org", false},
        {"ex?mple.org", "example.org", true},
        {"example.org", "[example.org]:2222", false},      // a plain name is port 22 only
        {"[example.org]:2222", "[example.org]:2222", true},
        {"[example.org]:2222", "[example.org]:22", false},
        {hashed("[example.org]:2222", "saltsaltsaltsaltsalt"), "[example.org]:2222", true},
        {hashed("example.org", "saltsaltsaltsaltsalt"), "example.com", false},
        {"|1|bad", "example.org", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SshKnownHosts::hostFieldMatches(c.field, c.lookup), c.match) << c.field.constData();
}

TEST(SshKnownHosts, KnownUnknownChangedAndRevokedOverSeveralFiles)
{
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("known_hosts"));
    const QString users = dir.filePath(QStringLiteral("user_known_hosts"));
    const QByteArray a = blob("ssh-ed25519", 'a'), b = blob("ssh-ed25519", 'b'), r = blob("ssh-rsa", 'r');
    writeFile(users, "# comment\n\n" + hashed("[h.example]:2222", "0123456789abcdefghij") + " ssh-ed25519 " +
                         a.toBase64() + "\n@cert-authority * ssh-ed25519 " + b.toBase64() +
                         "\n@revoked revoked.example ssh-ed25519 " + b.toBase64() + "\ngarbage line\n");
    const QStringList files{ours, users};
    EXPECT_EQ(SshKnownHosts::check(files, QStringLiteral("h.example"), 2222, a), SshKnownHosts::Result::Known);
    EXPECT_EQ(SshKnownHosts::check(files, QStringLiteral("h.example"), 2222, b), SshKnownHosts::Result::Changed);
    // Another key type, or the same host on port 22, is simply not known yet.
    EXPECT_EQ(SshKnownHosts::check(files, QStringLiteral("h.example"), 2222, r), SshKnownHosts::Result::Unknown);
    EXPECT_EQ(SshKnownHosts::check(files, QStringLiteral("h.example"), 22, a), SshKnownHosts::Result::Unknown);
    // A cert-authority line trusts no key by itself; a revoked key is refused even if trusted elsewhere.
    EXPECT_EQ(SshKnownHosts::check(files, QStringLiteral("x.example"), 22, b), SshKnownHosts::Result::Unknown);
    writeFile(ours, "revoked.example ssh-ed25519 " + b.toBase64() + "\n");
    EXPECT_EQ(SshKnownHosts::check(files, QStringLiteral("revoked.example"), 22, b), SshKnownHosts::Result::Revoked);

    // Trusting a changed key replaces our line for it, leaves other lines and the user's file alone.
    const QByteArray usersBefore = [&] {
        QFile f(users);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    writeFile(ours, "other.example ssh-ed25519 " + a.toBase64() + "\n[h.example]:2222 ssh-ed25519 " +
                        b.toBase64() + "\n");
    QString why;
    ASSERT_TRUE(SshKnownHosts::trust(ours, QStringLiteral("H.example"), 2222, b, &why)) << why.toStdString();
    QFile f(ours);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "other.example ssh-ed25519 " + a.toBase64() + "\n[h.example]:2222 ssh-ed25519 " +
                               b.toBase64() + "\n");
    EXPECT_EQ(int(f.permissions() & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser));
    QFile u(users);
    ASSERT_TRUE(u.open(QIODevice::ReadOnly));
    EXPECT_EQ(u.readAll(), usersBefore);
}

TEST(SshKnownHosts, FingerprintAndKeyTypeAsSshShowsThem)
{
    const QByteArray key = blob("ssh-ed25519", 'k');
    EXPECT_EQ(SshKnownHosts::keyTypeOf(key), QStringLiteral("ssh-ed25519"));
    EXPECT_TRUE(SshKnownHosts::keyTypeOf("\xff\xff\xff\xff").isEmpty());
    const QString fp = SshKnownHosts::fingerprint(key);
    EXPECT_TRUE(fp.startsWith(QLatin1String("SHA256:")));
    EXPECT_FALSE(fp.endsWith(QLatin1Char('=')));
    EXPECT_EQ(fp.size(), 7 + 43);
}
