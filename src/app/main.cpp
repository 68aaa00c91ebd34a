#include "mainwindow/frmmain.h"
#include "mainwindow/modApplication.h"
#include "mainwindow/modSyncCommand.h"
#include "platform/gui/DesktopShell.h"
#include "platform/sftp/SshAskpass.h"
#include "platform/sftp/SshProxyRelay.h"
#include "platform/widgets/QtDialogs.h"
#include "sites/modLaunchAddress.h"
#include "update/modSignature.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>
#include <QSocketNotifier>
#include <QTextStream>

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

void describeCommandLine(QCommandLineParser& parser)
{
    velquin::SetApplicationIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(VELQUIN_VERSION));
    parser.setApplicationDescription(QStringLiteral("Transfers files between this computer and FTP and SFTP servers."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("address"),
        QStringLiteral("A server to open: ftp://[user@]host[:port][/path], ftpes://... (TLS required), ftps://... "
                       "(TLS from the first byte, port 990), sftp://...; or a local folder."),
        QStringLiteral("[address]"));
    parser.addOption({QStringLiteral("sync"),
                      QStringLiteral("Without the window: makes the server's folder like LOCAL (up), LOCAL like the "
                                     "server's (down), or both like each other by the newest (both), then ends. "
                                     "Give LOCAL and ADDRESS as the two arguments. The password comes from the "
                                     "address book or standard input."),
                      QStringLiteral("up|down|both")});
    parser.addOption({QStringLiteral("delete"),
                      QStringLiteral("With --sync: deletes what is not on the source side (local files go to the trash).")});
    parser.addOption({QStringLiteral("dry-run"), QStringLiteral("With --sync: prints the plan and changes nothing.")});
}

bool wantsSync(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--sync" || arg.startsWith("--sync="))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // ssh's prompts: ssh runs us with the prompt, and we print the window's answer.
    if (argc >= 2 && QByteArray(argv[1]) == "--askpass") {
        QCoreApplication core(argc, argv);
        return velquin::runAskpassHelper(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    }
    // SFTP through a proxy: ssh runs us as its ProxyCommand.
    if (argc >= 2 && QByteArray(argv[1]) == velquin::SshProxyRelay::kHelperOption)
        return velquin::SshProxyRelay::run(argc, argv);
    // --help and --version answer on the terminal, with or without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" || arg == "--version") {
            QCoreApplication core(argc, argv);
            QCommandLineParser parser;
            describeCommandLine(parser);
            parser.process(core);
            return 0;
        }
    }
    // A synchronization from the command line needs no display.
    if (wantsSync(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(core);
        QTextStream out(stdout), err(stderr);
        const QStringList given = parser.positionalArguments();
        if (given.size() != 2) {
            err << "Usage: velquin --sync up|down|both LOCAL ADDRESS [--delete] [--dry-run]" << Qt::endl;
            return 2;
        }
        velquin::modSyncCommand::Command command;
        command.direction = parser.value(QStringLiteral("sync"));
        command.local = given.at(0);
        command.address = given.at(1);
        command.deleteMissing = parser.isSet(QStringLiteral("delete"));
        command.dryRun = parser.isSet(QStringLiteral("dry-run"));
        return velquin::modSyncCommand::Run(command, out, err);
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(app);
    if (parser.isSet(QStringLiteral("delete")) || parser.isSet(QStringLiteral("dry-run"))) {
        QTextStream(stderr) << "--delete and --dry-run go with --sync." << Qt::endl;
        return 2;
    }
    const QStringList given = parser.positionalArguments();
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
    if (given.size() > 1) {
        QTimer::singleShot(0, &window, [&dialogs, &window] {
            dialogs.messageBox(&window, QStringLiteral("Only one address can be opened at start."),
                               velquin::Dialogs::Ok | velquin::Dialogs::Critical);
        });
    } else if (given.size() == 1) {
        // After the window is shown, so a question or an error has it to stand on.
        QTimer::singleShot(0, &window, [&dialogs, &window, text = given.first()] {
            QString error;
            const auto address = velquin::parseLaunchAddress(text, QDir::currentPath(), error);
            if (!address) {
                dialogs.messageBox(&window, error, velquin::Dialogs::Ok | velquin::Dialogs::Critical);
                return;
            }
            window.openAddress(*address);
        });
    }
    return app.exec();
}
