#pragma once

#include <QString>

namespace velquin {

// The program's settings file, velquin.ini in the user's config folder. Each
// setting is written with its default the first time it is read, so the user
// finds every setting in the file and can change it there.
namespace AppSettings {
QString settingsFile();

QString makerHomePage();
QString makerSecondSite();
QString productUpdatesPage();
int connectTimeoutSeconds();
int idleTimeoutSeconds();
} // namespace AppSettings

} // namespace velquin
