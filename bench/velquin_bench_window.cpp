// Times the main window's remote refresh on an offscreen window: "<seconds> <rows>".
//   velquin_bench_window refresh HOST PORT USER PASS DIR
#include "mainwindow/frmmain.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <cstdio>

using namespace velquin;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7 || args[1] != QLatin1String("refresh")) {
        std::fprintf(stderr, "usage: velquin_bench_window refresh HOST PORT USER PASS DIR\n");
        return 2;
    }
    QtDialogs dialogs;
    DesktopShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    window.show();
    QApplication::processEvents();
    window.mFTP->SetModePassive();
    if (!window.mFTP->OpenConnection(args[2], args[3], args[4], args[5]) || !window.mFTP->SetFTPDirectory(args[6])) {
        std::fprintf(stderr, "%s\n", qPrintable(window.mFTP->GetLastErrorMessage()));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    window.RefreshDirectoryListing();
    const int rows = window.ListView2->rowCount(); // hands every pending row to the view
    QApplication::processEvents();                 // and lets it lay them out and paint
    window.ListView2->detailsView()->viewport()->repaint();
    std::printf("%.6f %d\n", timer.nsecsElapsed() / 1e9, rows);
    return 0;
}
