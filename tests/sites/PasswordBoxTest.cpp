#include "platform/secrets/KeyStore.h"
#include "platform/secrets/PasswordBox.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

const QByteArray kKey(KeyStore::kKeySize, 'k');
const QByteArray kOther(KeyStore::kKeySize, 'o');

SecretKey keyOf(const QByteArray& bytes)
{
    return {KeyStore::keyId(bytes), bytes};
}

// The form written before passwords named their key: the same payload.
QString oldForm(const QString& sealed)
{
    return PasswordBox::kOldPrefix + sealed.mid(sealed.indexOf(QLatin1Char(':'), 4) + 1);
}

TEST(PasswordBoxTest, SealsUnderANamedKeyAndOpens)
{
    FixedKeyStore keys(kKey);
    const QString id = KeyStore::keyId(kKey);
    EXPECT_EQ(id.size(), 10);
    EXPECT_NE(id, KeyStore::keyId(kOther));
    for (const QString& plain : {QStringLiteral("secret"), QStringLiteral("ünï ✓ 🔑"), QString(256, QLatin1Char('x')),
                                 QStringLiteral("vq2:looks sealed")}) {
        const QString sealed = PasswordBox::protect(plain, keyOf(kKey));
        EXPECT_TRUE(sealed.startsWith(QStringLiteral("vq2:") + id + QLatin1Char(':'))) << sealed.toStdString();
        EXPECT_EQ(PasswordBox::keyIdOf(sealed), id);
        EXPECT_FALSE(sealed.contains(plain));
        EXPECT_EQ(PasswordBox::reveal(sealed, keys), plain);
    }
    // A fresh nonce each time: equal passwords do not give equal texts.
    EXPECT_NE(PasswordBox::protect("same", keyOf(kKey)), PasswordBox::protect("same", keyOf(kKey)));
    EXPECT_TRUE(PasswordBox::protect("x", SecretKey{}).isEmpty());
    EXPECT_TRUE(PasswordBox::protect("x", {QStringLiteral("id"), QByteArray(5, 'k')}).isEmpty());
}

TEST(PasswordBoxTest, OldFormOpensWithWhicheverKeyOpensIt)
{
    const QString old = oldForm(PasswordBox::protect(QStringLiteral("old secret"), keyOf(kKey)));
    ASSERT_TRUE(old.startsWith(QStringLiteral("vq1:")));
    EXPECT_TRUE(PasswordBox::isProtected(old));
    EXPECT_EQ(PasswordBox::keyIdOf(old), QString());
    // The key that sealed it is the second the store gives.
    FixedKeyStore both(QList<QByteArray>{kOther, kKey});
    EXPECT_EQ(PasswordBox::reveal(old, both), QStringLiteral("old secret"));
    FixedKeyStore wrong(kOther);
    EXPECT_EQ(PasswordBox::reveal(old, wrong), std::nullopt);
}

TEST(PasswordBoxTest, UnprefixedTextIsThePasswordItself)
{
    FixedKeyStore keys(kKey);
    FixedKeyStore none(QList<QByteArray>{});
    EXPECT_EQ(PasswordBox::reveal(QStringLiteral("plain pw"), keys), QStringLiteral("plain pw"));
    EXPECT_EQ(PasswordBox::reveal(QStringLiteral("plain pw"), none), QStringLiteral("plain pw"));
    EXPECT_EQ(PasswordBox::reveal(QString(), keys), QString());
}

TEST(PasswordBoxTest, WhatDoesNotOpenGivesNothing)
{
    const QString good = PasswordBox::protect(QStringLiteral("secret"), keyOf(kKey));
    const qsizetype payload = good.indexOf(QLatin1Char(':'), 4) + 1;
    QByteArray raw = QByteArray::fromBase64(good.mid(payload).toLatin1());
    raw[raw.size() - 1] = char(raw.back() ^ 1);
    const QString tampered = good.left(payload) + QString::fromLatin1(raw.toBase64());
    const QString otherId = QStringLiteral("vq2:") + KeyStore::keyId(kOther) + good.mid(payload - 1);

    struct Case {
        QString stored;
        QList<QByteArray> keys;
        const char* why;
    };
    const Case cases[] = {
        {good, {kOther}, "only another user's key"},
        {good, {}, "no key"},
        {otherId, {kKey, kOther}, "names a key that does not open it"},
        {tampered, {kKey}, "a changed byte"},
        {good.left(good.size() - 8), {kKey}, "cut short"},
        {good.left(payload), {kKey}, "nothing after the key id"},
        {QStringLiteral("vq2:"), {kKey}, "no key id"},
        {QStringLiteral("vq1:"), {kKey}, "old form, nothing after the prefix"},
        {QStringLiteral("vq1:AAAA"), {kKey}, "shorter than nonce and tag"},
        {QStringLiteral("vq1:***not base64***"), {kKey}, "not base64"},
    };
    for (const Case& c : cases) {
        FixedKeyStore keys(c.keys);
        EXPECT_EQ(PasswordBox::reveal(c.stored, keys), std::nullopt) << c.why;
    }
}

} // namespace
} // namespace velquin
