// Adds the demo server to the address book of the current profile.
//   velquin_demo_site NAME HOST PORT USER PASSWORD
#include "sites/cSiteStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's name decides where its data folder is.
    QCoreApplication::setApplicationName(QStringLiteral("Velquin"));
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: velquin_demo_site NAME HOST PORT USER PASSWORD\n");
        return 2;
    }
    velquin::cSiteStore store;
    velquin::cSiteRecord site;
    site.SiteName = args[1];
    site.FTP = args[2];
    site.Port = args[3];
    site.UserName = args[4];
    site.PassWord = args[5];
    site.binary = true;
    site.active = false;
    if (!store.OpenStore() || !store.AddSite(site)) {
        std::fprintf(stderr, "velquin_demo_site: %s\n", qPrintable(store.lastError()));
        return 1;
    }
    return 0;
}
