// The update window's plain logic: versions, the two readers, names, figures and signatures.
#include "platform/AppSettings.h"
#include "support/TempHome.h"
#include "update/modIni.h"
#include "update/modSignature.h"
#include "update/modUpdate.h"
#include "update/modUpdateSettings.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velquin;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

} // namespace

TEST(modUpdate, VersionsComparePartByPartWithNumbersAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
        const char* why;
    } cases[] = {
        {"4.1.0", "4.1.0", 0, "equal"},
        {"4.0.9", "4.1.0", -1, "older"},
        {"4.10.0", "4.9.0", 1, "numbers as numbers, not as text"},
        {"4.9.0a", "4.9.0", 1, "a text after a number makes it newer"},
        {"4.9.0a", "4.9.0b", -1, "texts compare by character code"},
        {"4.9.0B", "4.9.0a", -1, "case-sensitive: B sorts before a"},
        {"4.09.0", "4.9.0", 0, "leading zeros do not count"},
        {"4.1", "4.1.0", -1, "the shorter of a prefix pair sorts first"},
        {"", "4.1.0", -1, "empty sorts first"},
        {"5", "4.99.99", 1, "the first part decides"},
        {"4.123456789012345678901234567890", "4.9", 1, "long numbers never overflow"},
        {"4.1.0-beta", "4.1.0", 1, "a suffix is text after the number"},
    };
    for (const Case& c : cases) {
        const int got = modUpdate::CompareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b << ": " << c.why;
        const int back = modUpdate::CompareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a << " (reversed)";
    }
    EXPECT_FALSE(modUpdate::IsNewerVersion(QString(), QStringLiteral("")));
    EXPECT_TRUE(modUpdate::IsNewerVersion(QStringLiteral("4.10.0"), QStringLiteral("4.9.0")));
}

TEST(modIni, ReadsAsTheDescriptionIsWrittenByHand)
{
    QTemporaryDir dir;
    const QString longValue(1500, QLatin1Char('x'));
    const QString path = writeFile(dir, QStringLiteral("Update.inf"),
                                   "\xEF\xBB\xBF; a comment\r\n"
                                   "[Other]\r\n"
                                   "Version=9.9.9\r\n"
                                   "  [ version ]  \r\n"
                                   "VERSION = 4.2.0 \r\n"
                                   "Whatsnew = \"Fixes, and = signs\" \n"
                                   "DOR=2026-12-01=later\n"
                                   "Quoted=\"  inner blanks stay  \"\n"
                                   "Single='single'\n"
                                   "Half=\"only one mark\n"
                                   "Empty=\n"
                                   "Long=" + longValue.toLatin1() + "\n"
                                   "no equals sign here\n"
                                   "Version=4.3.0\n");
    auto read = [&](const char* section, const char* key) {
        return ReadIniValue(QString::fromLatin1(section), QString::fromLatin1(key), QStringLiteral("<default>"), path);
    };
    EXPECT_EQ(read("Version", "Version"), QStringLiteral("4.2.0")) << "first key of the section, any case";
    EXPECT_EQ(read("OTHER", "version"), QStringLiteral("9.9.9"));
    EXPECT_EQ(read("Version", "Whatsnew"), QStringLiteral("Fixes, and = signs"));
    EXPECT_EQ(read("Version", "DOR"), QStringLiteral("2026-12-01=later")) << "the first equals sign splits";
    EXPECT_EQ(read("Version", "Quoted"), QStringLiteral("  inner blanks stay  "));
    EXPECT_EQ(read("Version", "Single"), QStringLiteral("single"));
    EXPECT_EQ(read("Version", "Half"), QStringLiteral("\"only one mark"));
    EXPECT_EQ(read("Version", "Empty"), QString());
    EXPECT_EQ(read("Version", "Long"), longValue.left(1023));
    EXPECT_EQ(read("Version", "Missing"), QStringLiteral("<default>"));
    EXPECT_EQ(read("Nowhere", "Version"), QStringLiteral("<default>"));
    EXPECT_EQ(ReadIniValue(QStringLiteral("Version"), QStringLiteral("Version"), QStringLiteral("<default>"),
                           dir.filePath(QStringLiteral("absent.inf"))),
              QStringLiteral("<default>"));
}

TEST(modUpdateSettings, TheSettingsFileIsTwoFieldsEndedByCommaOrLineEnd)
{
    struct Case {
        QByteArray content;
        QStringList fields;
    } cases[] = {
        {"ftp.example.org,pub/updates/\n", {"ftp.example.org", "pub/updates/"}},
        {"ftp.example.org\r\npub/\r\n", {"ftp.example.org", "pub/"}},
        {"   ftp.example.org ,   pub/", {"ftp.example.org", "pub/"}},
        {"\"host,with,commas\",\"a, b/\"\n", {"host,with,commas", "a, b/"}},
        {"ftp.example.org,\n", {"ftp.example.org", ""}},
        {"ftp.example.org,", {"ftp.example.org", ""}},
        {"ftp.example.org\n\n\npub/", {"ftp.example.org", "pub/"}},
        {"ftp.example.org", {"ftp.example.org"}},
        {"", {}},
        {"a,b,c", {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modUpdateSettings::readFields(c.content, 2), c.fields) << c.content.toStdString();

    TempHome home;
    QTemporaryDir dir;
    modUpdateSettings::Settings settings;
    QString message;
    EXPECT_FALSE(modUpdateSettings::read(dir.filePath(QStringLiteral("UpdateSettings.ini")), settings, message));
    EXPECT_TRUE(message.contains(QStringLiteral("cannot be read"))) << message.toStdString();
    for (const QByteArray& bad : {QByteArray("only.host\n"), QByteArray(""), QByteArray(",pub/")}) {
        message.clear();
        EXPECT_FALSE(modUpdateSettings::read(writeFile(dir, QStringLiteral("s.ini"), bad), settings, message))
            << bad.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("must hold two fields"))) << message.toStdString();
    }
    ASSERT_TRUE(modUpdateSettings::read(writeFile(dir, QStringLiteral("s.ini"), "h:2121,pub"), settings, message));
    EXPECT_EQ(settings.host, QStringLiteral("h:2121"));
    EXPECT_EQ(settings.prefix, QStringLiteral("pub"));
}

TEST(modUpdateSettings, HostsMayCarryAPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"ftp.example.org", true, "ftp.example.org", "21"},
        {"ftp.example.org:2121", true, "ftp.example.org", "2121"},
        {" 127.0.0.1:65535 ", true, "127.0.0.1", "65535"},
        {"[::1]:2121", true, "::1", "2121"},
        {"[::1]", true, "::1", "21"},
        {"::1", true, "::1", "21"},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:21x", false, "", ""},
        {"host:", false, "", ""},
        {":21", false, "", ""},
        {"", false, "", ""},
        {"[::1]x", false, "", ""},
    };
    for (const Case& c : cases) {
        QString host, port;
        const bool ok = modUpdateSettings::splitHostPort(QString::fromLatin1(c.text), host, port);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(port, QString::fromLatin1(c.port)) << c.text;
        }
    }
}

TEST(modUpdateSettings, OnlyPlainNamesMayNameTheInstaller)
{
    for (const char* good : {"Velquin-4.2.0-setup.sh", "setup", ".hidden-installer", "a..b"})
        EXPECT_TRUE(modUpdateSettings::isPlainFileName(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", ".", "..", "../evil.sh", "sub/evil.sh", "/etc/passwd", "..\\evil.exe", "c:evil",
                            " lead", "trail ", "new\nline", "Update.inf", "updatesettings.ini"})
        EXPECT_FALSE(modUpdateSettings::isPlainFileName(QString::fromLatin1(bad))) << bad;
}

TEST(modUpdate, ProgressFiguresFollowTheMainWindowsRules)
{
    for (auto [seconds, text] : {std::pair{0.0, "00:00:00"}, {59.0, "00:00:59"}, {60.0, "00:01:00"},
                                 {61.0, "00:01:01"}, {3725.0, "01:02:05"}, {90000.0, "25:00:00"}})
        EXPECT_EQ(modUpdate::ConvertTime(seconds), QString::fromLatin1(text)) << seconds;

    // 5,000 of 10,000 bytes at 2 KB per second.
    EXPECT_EQ(modUpdate::TransferedText(5000, 10000), QStringLiteral("4 KB of 9 KB Transfered"));
    EXPECT_EQ(modUpdate::SecondsAt(10000 - 5000, 2), 2);
    EXPECT_EQ(modUpdate::ConvertTime(double(modUpdate::SecondsAt(10000 - 5000, 2))), QStringLiteral("00:00:02"));
    EXPECT_EQ(modUpdate::SecondsAt(5000, 0), -1);
    EXPECT_EQ(modUpdate::SpeedFromBytesPerSecond(2048.9), 2.0);
    EXPECT_EQ(modUpdate::SpeedFromBytesPerSecond(1000), 0.98);
    const QLocale c(QLocale::C);
    EXPECT_EQ(modUpdate::SpeedText(0.98, c), QStringLiteral(".98"));
    EXPECT_EQ(modUpdate::SpeedText(1234.5, c), QStringLiteral("1234.50"));
    EXPECT_EQ(modUpdate::SpeedText(2, QLocale(QLocale::German)), QStringLiteral("2,00"));
    EXPECT_EQ(modUpdate::PercentText(2550, 10000), QStringLiteral("26%")) << "25.5 rounds to the even 26";
    EXPECT_EQ(modUpdate::PercentText(2450, 10000), QStringLiteral("24%")) << "24.5 rounds to the even 24";
    EXPECT_EQ(modUpdate::PercentText(0, 0), QString());
    EXPECT_EQ(modUpdate::TooltipText(5000, 12345678), QStringLiteral("5000 Bytes of 1.234568E+07 Bytes Transfered"));
}

TEST(modSignature, OnlyTheMakersSignatureOfTheSameBytesVerifies)
{
    QTemporaryDir dir;
    QByteArray publicKey, secretKey, otherPublic, otherSecret;
    ASSERT_TRUE(modSignature::generateKeyPair(publicKey, secretKey));
    ASSERT_TRUE(modSignature::generateKeyPair(otherPublic, otherSecret));
    const QString installer = writeFile(dir, QStringLiteral("setup.sh"), "#!/bin/sh\necho installed\n");
    QString error;
    const QString signature = modSignature::signFile(installer, secretKey, error);
    ASSERT_FALSE(signature.isEmpty()) << error.toStdString();
    const QString key = QString::fromLatin1(publicKey.toBase64());

    QString message;
    EXPECT_TRUE(modSignature::verifyFile(installer, signature, key, message)) << message.toStdString();
    EXPECT_EQ(signature, QString::fromLatin1(modSignature::sign("#!/bin/sh\necho installed\n", secretKey).toBase64()));

    struct Case {
        QString signature;
        QString key;
        QString file;
        const char* says;
    } cases[] = {
        {QString(), key, installer, "carries no signature"},
        {QStringLiteral("not base64!"), key, installer, "malformed"},
        {QString::fromLatin1(QByteArray(32, 'a').toBase64()), key, installer, "malformed"},
        {signature, QString::fromLatin1(otherPublic.toBase64()), installer, "does not match"},
        {signature, QStringLiteral("short"), installer, "not a valid key"},
        {signature, key, writeFile(dir, QStringLiteral("altered.sh"), "#!/bin/sh\necho altered\n"), "does not match"},
        {signature, key, dir.filePath(QStringLiteral("absent.sh")), "cannot be read"},
        {QString::fromLatin1(modSignature::sign("x", otherSecret).toBase64()), key, installer, "does not match"},
    };
    for (const Case& c : cases) {
        message.clear();
        EXPECT_FALSE(modSignature::verifyFile(c.file, c.signature, c.key, message)) << c.says;
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.says))) << message.toStdString();
    }
}

TEST(modSignature, TheBuiltInKeyIsASettingTheUserCanChange)
{
    TempHome home;
    QByteArray raw;
    ASSERT_EQ(QByteArray::fromBase64(modSignature::builtInPublicKey().toLatin1()).size(),
              modSignature::kPublicKeyBytes);
    EXPECT_EQ(modSignature::makerPublicKey(), modSignature::builtInPublicKey());
    {
        QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("Update/MakerPublicKey")).toString(), modSignature::builtInPublicKey())
            << "written with its default so the user finds it";
        settings.setValue(QStringLiteral("Update/MakerPublicKey"), QStringLiteral("b3RoZXI="));
    }
    EXPECT_EQ(modSignature::makerPublicKey(), QStringLiteral("b3RoZXI="));
}

TEST(modSignature, TheSigningToolMakesKeysAndSignatureLinesTheProgramAccepts)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("maker.key"));
    QProcess tool;
    tool.start(QStringLiteral(VELQUIN_SIGN_TOOL), {QStringLiteral("keygen"), keyFile});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QString publicLine = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(publicLine.startsWith(QStringLiteral("MakerPublicKey="))) << publicLine.toStdString();
    EXPECT_EQ(QFile::permissions(keyFile) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    tool.start(QStringLiteral(VELQUIN_SIGN_TOOL), {QStringLiteral("keygen"), keyFile});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_NE(tool.exitCode(), 0) << "an existing key is never overwritten";

    const QString installer = writeFile(dir, QStringLiteral("setup.sh"), QByteArray(100000, 'z'));
    tool.start(QStringLiteral(VELQUIN_SIGN_TOOL), {QStringLiteral("sign"), keyFile, installer});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QString signatureLine = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(signatureLine.startsWith(QStringLiteral("Signature="))) << signatureLine.toStdString();

    // The line goes into Update.inf as it is.
    const QString description = writeFile(dir, QStringLiteral("Update.inf"),
                                          "[Version]\n" + signatureLine.toLatin1() + "\n");
    QString message;
    EXPECT_TRUE(modSignature::verifyFile(
        installer, ReadIniValue(QStringLiteral("Version"), QStringLiteral("Signature"), QString(), description),
        publicLine.mid(int(qstrlen("MakerPublicKey="))), message))
        << message.toStdString();
}
