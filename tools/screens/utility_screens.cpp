// Developer tool: renders the utility windows into PNG files for a look.
//   velquin_utility_screens OUTDIR
#include "platform/Clock.h"
#include "platform/ShellLink.h"
#include "platform/ShutdownBackend.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"
#include "utilities/Frmpreferences.h"
#include "utilities/frmautoshutdown.h"
#include "utilities/frmdesktopshortcut.h"
#include "utilities/frmsplash.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

using namespace velquin;

namespace {

// Nothing is shut down while the windows are drawn.
class NoShutdown : public ShutdownBackend {
public:
    // Both overrides are empty, so even a countdown that ran out while a picture is taken would
    // end here without effect.
    void enableShutdownPrivilege() override {}
    void requestShutdown() override {}
};

// The program itself never shows this window; the link is not written either.
class NoLinks : public ShellLinks {
public:
    Result fCreateShellLink(const QString&, const QString&, const QString&, const QString&, bool,
                            const QString&) override
    {
        // A default-constructed Result is returned and all arguments are ignored.
        return {};
    }
};

void save(QWidget& window, const QDir& out, const char* name)
{
    // Grabbing follows showing, exposure and a round of pending events, so that layout and first
    // paint are done. The wait's result is dropped: after a timeout the picture is taken anyway.
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QApplication::processEvents();
    window.grab().save(out.filePath(QString::fromLatin1(name)));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velquin"));
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QDir out(args[1]);

    // Declared ahead of the window that receives it, so it is destroyed after that window; the
    // same order holds for dialogs and links below.
    NoShutdown backend;
    frmautoshutdown autoShutDown(Clock::system(), backend);
    // Called by hand so that the tick handler has run once before the picture, without waiting for
    // a real tick.
    autoShutDown.Timer1_Timer();
    save(autoShutDown, out, "frmautoshutdown.png");

    // The window needs a callback; an empty one does, as nothing has to follow it here.
    frmsplash about([] {});
    save(about, out, "frmsplash.png");

    QtDialogs dialogs;
    NoLinks links;
    frmdesktopshortcut shortcut(dialogs, links);
    // The tool's own path serves as sample text, so the field is not drawn blank.
    shortcut.txtPath->setText(QCoreApplication::applicationFilePath());
    save(shortcut, out, "frmdesktopshortcut.png");

    Frmpreferences preferences(dialogs);
    save(preferences, out, "Frmpreferences.png");
    return 0;
}
