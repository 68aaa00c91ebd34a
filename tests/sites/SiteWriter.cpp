// Adds rows to an address book from a process of its own:
//   velquin_site_writer <file> <count> <name prefix> <key hex>
// Prints "ready" once the store is open and starts adding when a line arrives
// on standard input, so two writers can be released together.
#include "platform/secrets/KeyStore.h"
#include "sites/cSiteStore.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: velquin_site_writer FILE COUNT PREFIX KEYHEX\n");
        return 1;
    }
    velquin::cSiteStore store(std::make_shared<velquin::FixedKeyStore>(QByteArray::fromHex(args[4].toLatin1())),
                              args[1]);
    if (!store.OpenStore()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.lastError()));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    const int count = args[2].toInt();
    for (int i = 0; i < count; ++i) {
        velquin::cSiteRecord site;
        site.SiteName = QStringLiteral("%1-%2").arg(args[3]).arg(i);
        site.FTP = QStringLiteral("ftp.example.org");
        site.PassWord = QStringLiteral("pw-%1").arg(i);
        if (!store.AddSite(site)) {
            std::fprintf(stderr, "row %d: %s\n", i, qPrintable(store.lastError()));
            return 3;
        }
    }
    return 0;
}
