/*
 * Checks how settings are stored, read back and replaced by defaults, using an ini file below a
 * temporary home folder. TempHome has to come first in a test, as the file's path depends on it.
 * The tests put raw values into the file through QSettings, as a user's edit would, and then ask
 * the AppSettings getters for them. Changes show on the next call, without a restart, and a value
 * that is blank, mistyped or out of range gives the default.
 */
#include "platform/AppSettings.h"

#include "support/TempHome.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace velquin {
namespace {

TEST(AppSettings, DefaultsAreWrittenForTheUserAndTheirChangesWin)
{
    TempHome home;
    ASSERT_TRUE(home.isValid());
    const QString file = AppSettings::settingsFile();
    EXPECT_TRUE(file.startsWith(home.path())) << qPrintable(file);
    EXPECT_TRUE(file.endsWith(QStringLiteral("/velquin.ini")));
    // Asking for the path creates nothing. The file appears only once a getter has been called.
    EXPECT_FALSE(QFile::exists(file));

    EXPECT_EQ(AppSettings::makerHomePage(), QStringLiteral("https://halvorne.example/"));
    EXPECT_EQ(AppSettings::makerSecondSite(), QStringLiteral("https://halvorne.example/software/"));
    EXPECT_EQ(AppSettings::productUpdatesPage(), QStringLiteral("https://halvorne.example/updates/"));
    EXPECT_EQ(AppSettings::connectTimeoutSeconds(), 30);
    EXPECT_EQ(AppSettings::idleTimeoutSeconds(), 60);

    // Every default is now in the file (its folder created on the way), ready to be edited.
    QSettings written(file, QSettings::IniFormat);
    // The five getters above leave one key each. A getter that stored nothing, or stored under two
    // names, would change the count.
    EXPECT_EQ(written.allKeys().size(), 5) << qPrintable(written.allKeys().join(QLatin1Char(' ')));

    {
        // The inner block destroys this object before the getters run, so its edits have been
        // handed over by then.
        QSettings edited(file, QSettings::IniFormat);
        // allKeys returns a list of its own, so setting values inside the loop is fine. Keys carry
        // their group in front, hence the match on the ending.
        for (const QString& key : edited.allKeys()) {
            if (key.endsWith(QStringLiteral("MakerHomePage")))
                edited.setValue(key, QStringLiteral("https://mirror.example/"));
            else if (key.endsWith(QStringLiteral("ConnectTimeoutSeconds")))
                edited.setValue(key, 5);
            else if (key.endsWith(QStringLiteral("IdleTimeoutSeconds")))
                edited.setValue(key, QStringLiteral("soon")); // a typo falls back to the default
            else if (key.endsWith(QStringLiteral("ProductUpdatesPage")))
                edited.setValue(key, QString()); // so does a blanked page
        }
    }
    EXPECT_EQ(AppSettings::makerHomePage(), QStringLiteral("https://mirror.example/"));
    EXPECT_EQ(AppSettings::connectTimeoutSeconds(), 5);
    EXPECT_EQ(AppSettings::idleTimeoutSeconds(), 60);
    EXPECT_EQ(AppSettings::productUpdatesPage(), QStringLiteral("https://halvorne.example/updates/"));
}

TEST(AppSettings, TransferSettingsReadWhatTheUserWroteAndRefuseOddValues)
{
    TempHome home;
    ASSERT_TRUE(home.isValid());
    using E = AppSettings::LocalFileExists;
    EXPECT_EQ(AppSettings::whenLocalFileExists(), E::Overwrite);
    EXPECT_EQ(AppSettings::keepAliveSeconds(), 0);

    struct Case {
        QVariant word;
        E expected;
    };
    // Words match in any letter case and with blanks around them. An unknown or empty word gives
    // Overwrite.
    for (const Case& c : {Case{QStringLiteral("Ask"), E::Ask}, Case{QStringLiteral("resume"), E::Resume},
                          Case{QStringLiteral(" Skip "), E::Skip}, Case{QStringLiteral("Delete"), E::Overwrite},
                          Case{QString(), E::Overwrite}}) {
        QSettings(AppSettings::settingsFile(), QSettings::IniFormat)
            .setValue(QStringLiteral("Transfers/WhenLocalFileExists"), c.word);
        EXPECT_EQ(AppSettings::whenLocalFileExists(), c.expected) << qPrintable(c.word.toString());
    }
    // A stored number outside the range counts as 0 and is not moved to the nearest limit.
    for (const auto& [stored, expected] :
         {std::pair{QVariant(30), 30}, {QVariant(-5), 0}, {QVariant(QStringLiteral("often")), 0}, {QVariant(99999), 0}}) {
        QSettings(AppSettings::settingsFile(), QSettings::IniFormat)
            .setValue(QStringLiteral("Network/KeepAliveSeconds"), stored);
        EXPECT_EQ(AppSettings::keepAliveSeconds(), expected) << qPrintable(stored.toString());
    }
    // The setter treats the same number differently from the getter: 99999 is lowered to the
    // maximum before it is stored, so it reads back as that maximum and not as 0.
    ASSERT_TRUE(AppSettings::setKeepAliveSeconds(99999));
    EXPECT_EQ(AppSettings::keepAliveSeconds(), AppSettings::kMaxKeepAliveSeconds);
    ASSERT_TRUE(AppSettings::setWhenLocalFileExists(E::Resume));
    EXPECT_EQ(AppSettings::whenLocalFileExists(), E::Resume);
}

} // namespace
} // namespace velquin
