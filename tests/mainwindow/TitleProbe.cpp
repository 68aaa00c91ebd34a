// Shows the main window and the preferences window on a real window server and
// prints the title each one hands to the window manager, as read back with xprop:
// "<object name>\t<xprop line>" per window and property. Then prints what the
// Caps Lock panel claims before and after the server's Caps Lock is locked:
// "caps\t<before>\t<after>" (0 unknown, 1 off, 2 on).
#include "mainwindow/frmmain.h"
#include "mainwindow/modApplication.h"
#include "support/WaitForEvents.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWindow>
#include <QLabel>
#include <cstdio>

#include <X11/XKBlib.h>

using namespace velquin;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetApplicationIdentity();
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    window.show();
    window.setConnectionCaption(QStringLiteral("Velquin - Connected To - site"));
    window.mnucommandsdownloads->trigger();
    // Wait until the server has mapped both windows (at most ten seconds).
    const auto mapped = [] {
        int exposed = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            exposed += top->isVisible() && top->windowHandle() && top->windowHandle()->isExposed();
        return exposed >= 2;
    };
    QElapsedTimer waited;
    waited.start();
    while (!mapped() && waited.elapsed() < 10000)
        velquin::test::waitForEvents(50);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->windowHandle())
            continue;
        for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(top->winId()),
                                                  QString::fromLatin1(property)});
            if (!xprop.waitForFinished(10000)) {
                std::fprintf(stderr, "xprop did not run\n");
                return 2;
            }
            const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
            std::printf("%s\t%s\n", qPrintable(top->objectName()), qPrintable(line));
        }
    }
    const auto capsPanel = [&] { return window.panels[1]->property("lockState").toInt(); };
    window.updateKeyPanels();
    const int before = capsPanel();
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XkbLockModifiers(x11->display(), XkbUseCoreKbd, LockMask, LockMask);
    XSync(x11->display(), False);
    window.updateKeyPanels();
    std::printf("caps\t%d\t%d\n", before, capsPanel());
    XkbLockModifiers(x11->display(), XkbUseCoreKbd, LockMask, 0);
    XSync(x11->display(), False);
    return 0;
}
