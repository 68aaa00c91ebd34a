#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

const QByteArray kKey(KeyStore::kKeySize, 'k');

TEST(PasswordBoxTest, SealsAndOpens)
{
    for (const QString& plain : {QStringLiteral("secret"), QStringLiteral("ünï ✓ 🔑"), QString(256, QLatin1Char('x')),
                                 QStringLiteral("vq1:looks sealed")}) {
        const QString sealed = PasswordBox::protect(plain, kKey);
        EXPECT_TRUE(sealed.startsWith(QStringLiteral("vq1:")));
        EXPECT_FALSE(sealed.contains(plain));
        EXPECT_EQ(PasswordBox::reveal(sealed, kKey), plain);
    }
    // A fresh nonce each time: equal passwords do not give equal texts.
    EXPECT_NE(PasswordBox::protect("same", kKey), PasswordBox::protect("same", kKey));
    EXPECT_TRUE(PasswordBox::protect("x", QByteArray(5, 'k')).isEmpty());
}

TEST(PasswordBoxTest, UnprefixedTextIsThePasswordItself)
{
    EXPECT_EQ(PasswordBox::reveal(QStringLiteral("plain pw"), kKey), QStringLiteral("plain pw"));
    EXPECT_EQ(PasswordBox::reveal(QStringLiteral("plain pw"), {}), QStringLiteral("plain pw"));
    EXPECT_EQ(PasswordBox::reveal(QString(), kKey), QString());
}

TEST(PasswordBoxTest, WhatDoesNotOpenReadsEmpty)
{
    const QString good = PasswordBox::protect(QStringLiteral("secret"), kKey);
    QByteArray raw = QByteArray::fromBase64(good.mid(4).toLatin1());
    raw[raw.size() - 1] = char(raw.back() ^ 1);
    const QString tampered = QStringLiteral("vq1:") + QString::fromLatin1(raw.toBase64());

    struct Case {
        QString stored;
        QByteArray key;
        const char* why;
    };
    const Case cases[] = {
        {good, QByteArray(KeyStore::kKeySize, 'o'), "another user's key"},
        {good, {}, "no key"},
        {tampered, kKey, "a changed byte"},
        {good.left(good.size() - 8), kKey, "cut short"},
        {QStringLiteral("vq1:"), kKey, "nothing after the prefix"},
        {QStringLiteral("vq1:AAAA"), kKey, "shorter than nonce and tag"},
        {QStringLiteral("vq1:***not base64***"), kKey, "not base64"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordBox::reveal(c.stored, c.key), QString()) << c.why;
}

} // namespace
} // namespace velquin
