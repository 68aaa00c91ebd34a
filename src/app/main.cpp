#include "mainwindow/frmmain.h"
#include "mainwindow/modApplication.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    velquin::SetApplicationIdentity();
    velquin::QtDialogs dialogs;
    velquin::DesktopShell shell;
    velquin::frmmain window(dialogs, shell);
    window.show();
    return app.exec();
}
