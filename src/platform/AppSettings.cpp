#include "platform/AppSettings.h"

#include "platform/Paths.h"

#include <QSettings>
#include <QStandardPaths>

namespace velquin::AppSettings {

namespace {

QVariant value(const QString& key, const QVariant& fallback)
{
    // Opened on every call: the user may edit the file while the program runs,
    // and tests move HOME between cases.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    if (!settings.contains(key)) {
        settings.setValue(key, fallback);
        return fallback;
    }
    return settings.value(key);
}

QString text(const QString& key, const QString& fallback)
{
    const QString stored = value(key, fallback).toString().trimmed();
    return stored.isEmpty() ? fallback : stored;
}

int seconds(const QString& key, int fallback)
{
    bool ok = false;
    const int stored = value(key, fallback).toInt(&ok);
    return ok && stored > 0 ? stored : fallback;
}

} // namespace

QString settingsFile()
{
    return Paths::join(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                       QStringLiteral("velquin.ini"));
}

QString makerHomePage()
{
    return text(QStringLiteral("Web/MakerHomePage"), QStringLiteral("https://halvorne.example/"));
}

QString makerSecondSite()
{
    return text(QStringLiteral("Web/MakerSecondSite"), QStringLiteral("https://halvorne.example/software/"));
}

QString productUpdatesPage()
{
    return text(QStringLiteral("Web/ProductUpdatesPage"), QStringLiteral("https://halvorne.example/updates/"));
}

int connectTimeoutSeconds()
{
    return seconds(QStringLiteral("Network/ConnectTimeoutSeconds"), 30);
}

int idleTimeoutSeconds()
{
    return seconds(QStringLiteral("Network/IdleTimeoutSeconds"), 60);
}

} // namespace velquin::AppSettings
