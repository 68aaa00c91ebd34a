#include "mainwindow/modWindowMemory.h"

#include "platform/AppSettings.h"

#include <QSettings>

namespace velquin::modWindowMemory {

namespace {
QString key(const QString& name)
{
    return QStringLiteral("Window/") + name;
}
} // namespace

bool logShown()
{
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    return settings.value(key(QStringLiteral("ShowMessageLog")), false).toBool();
}

void setLogShown(bool shown)
{
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    settings.setValue(key(QStringLiteral("ShowMessageLog")), shown);
}

QByteArray blob(const QString& name)
{
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    return settings.value(key(name)).toByteArray();
}

void setBlob(const QString& name, const QByteArray& value)
{
    QSettings settings(AppSettings::settingsFile(), QSettings::IniFormat);
    settings.setValue(key(name), value);
}

} // namespace velquin::modWindowMemory
