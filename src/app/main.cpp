#include "mainwindow/frmmain.h"
#include "mainwindow/modApplication.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"
#include "update/modSignature.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onEndSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    velquin::SetApplicationIdentity();
    // A maker key that an earlier release stored as a setting must not outlive a key rotation.
    velquin::modSignature::forgetStoredBuiltInKey();
    velquin::QtDialogs dialogs;
    velquin::DesktopShell shell;
    // A log-out, kill or Ctrl-C ends the program the way its window does, so
    // the address book is closed on that path too. The handler is in place
    // before the window exists; a signal that comes early waits in the pipe.
    const bool watchSignals = ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (watchSignals) {
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(number, &action, nullptr);
    }
    velquin::frmmain window(dialogs, shell);
    if (watchSignals) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
            char drained[16];
            while (::read(g_signalPipe[0], drained, sizeof drained) > 0) {
            }
            window.close();
        });
    }

    window.show();
    return app.exec();
}
