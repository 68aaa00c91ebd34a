// Developer tool: the update window after "Check For Update", rendered to PNG.
//   velquin_update_screen OUT.png
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"
#include "update/FrmUpdate.h"

#include <QApplication>
#include <QPushButton>

using namespace velquin;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquin"));
    if (app.arguments().size() < 2)
        return 2;
    QtDialogs dialogs;
    DesktopShell shell;
    FrmUpdate window(dialogs, shell);
    window.show();
    QApplication::processEvents();
    window.Command1->click();
    QApplication::processEvents();
    return window.grab().save(app.arguments().at(1)) ? 0 : 1;
}
