// Adds the demo server to the address book of the current profile.
//   VELQUIN_DEMO_PASSWORD=... velquin_demo_site NAME HOST PORT USER
// The password comes through the environment: a command line is visible to
// every user of the machine.
#include "sites/cSiteStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's name decides where its data folder is.
    QCoreApplication::setApplicationName(QStringLiteral("Velquin"));
    const QStringList args = app.arguments();
    const QString password = qEnvironmentVariable("VELQUIN_DEMO_PASSWORD");
    if (args.size() != 5 || password.isEmpty()) {
        std::fprintf(stderr, "usage: VELQUIN_DEMO_PASSWORD=... velquin_demo_site NAME HOST PORT USER\n");
        return 2;
    }
    velquin::cSiteStore store;
    velquin::cSiteRecord site;
    site.SiteName = args[1];
    site.FTP = args[2];
    site.Port = args[3];
    site.UserName = args[4];
    site.PassWord = password;
    site.binary = true;
    site.active = false;
    if (!store.OpenStore() || !store.AddSite(site)) {
        std::fprintf(stderr, "velquin_demo_site: %s\n", qPrintable(store.lastError()));
        return 1;
    }
    return 0;
}
