// Developer tool: renders the program's windows into PNG files for a look.
//   velquin_screens OUTDIR
// Connects through the first saved site of the profile when there is one.
#include "mainwindow/frmmain.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"
#include "sites/frmAdd.h"
#include "sites/frmconnect.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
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
    // The site manager with its first saved site chosen, then Connect from it.
    frmconnect* manager = window.siteManager();
    manager->show();
    if (manager->List1->count() > 0)
        manager->List1->setCurrentRow(0);
    QApplication::processEvents();
    manager->grab().save(out.filePath(QStringLiteral("frmconnect.png")));
    frmAdd add(window);
    add.show();
    QApplication::processEvents();
    add.grab().save(out.filePath(QStringLiteral("frmAdd.png")));
    add.close();
    if (manager->List1->count() > 0)
        manager->Command1->click();
    else
        manager->hide();
    QTimer::singleShot(500, [&] {
        window.grab().save(out.filePath(QStringLiteral("frmmain.png")));
        app.quit();
    });
    return app.exec();
}
