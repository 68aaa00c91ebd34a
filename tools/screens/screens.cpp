// Developer tool: renders the program's windows into PNG files for a look.
//   velquin_screens OUTDIR [HOST PORT USER PASSWORD]
// With server details the main window connects first and shows the listing.
#include "mainwindow/frmmain.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

using namespace velquin;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquin"));
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QDir out(args[1]);
    QtDialogs dialogs;
    DesktopShell shell;
    frmmain window(dialogs, shell);
    window.show();
    if (args.size() >= 6) {
        window.mFTP->SetModePassive();
        if (window.mFTP->OpenConnection(args[2], args[3], args[4], args[5])) {
            window.TxtConnectedTo = args[2];
            window.setWindowTitle(QStringLiteral("Velquin - Connected To - ") + args[2]);
            window.mFTP->SetFTPDirectory(QStringLiteral("/"));
            window.RefreshDirectoryListing();
        }
    }
    QTimer::singleShot(500, [&] {
        window.grab().save(out.filePath(QStringLiteral("frmmain.png")));
        app.quit();
    });
    return app.exec();
}
