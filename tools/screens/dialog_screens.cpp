// Developer tool: renders the main window's questions about certificates, a
// dropped TLS and a local file that exists into PNG files for a look.
//   velquin_dialog_screens OUTDIR
#include "mainwindow/frmmain.h"
#include "mainwindow/modQueue.h"
#include "mainwindow/modTls.h"
#include "platform/gui/DesktopShell.h"
#include "platform/widgets/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

using namespace velquin;

namespace {

// Grabs the next modal box into a file and closes it.
void grabNextBox(const QString& file)
{
    // The asking call blocks inside its own event loop, so this has to run before the box opens.
    // The timer then fires within that loop and finds the box. Both captures are copies because
    // this function has returned by then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, file] {
        QWidget* box = QApplication::activeModalWidget();
        // With no modal box up yet, the timer keeps running and looks again at the next tick.
        if (!box)
            return;
        // Stopped before processEvents below, which could otherwise deliver another tick and enter
        // this handler again for the same box.
        poll->stop();
        // Deletion is deferred because the timer is still emitting the signal that runs this
        // lambda.
        poll->deleteLater();
        QApplication::processEvents();
        box->grab().save(file);
        // Closing the box ends its modal loop, so the blocked call in main returns and the next
        // picture can be prepared.
        box->close();
    });
    poll->start(50);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Set before any window is built, since Qt derives standard paths and default settings from
    // this name.
    QApplication::setApplicationName(QStringLiteral("Velquin"));
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QDir out(args[1]);
    QtDialogs dialogs;
    DesktopShell shell;
    frmmain window(dialogs, shell);
    window.show();

    TlsCertificateInfo info;
    info.host = QStringLiteral("ftp.example.org");
    info.port = 21;
    info.subject = QStringLiteral("CN=ftp.example.org");
    info.issuer = QStringLiteral("CN=ftp.example.org");
    // Dates are relative to now, so the sample is always ten days into its validity, with 355
    // left.
    info.notBefore = QDateTime::currentDateTimeUtc().addDays(-10);
    info.notAfter = QDateTime::currentDateTimeUtc().addDays(355);
    info.sha256 = QByteArray::fromHex("3f8a1c77e02b9d4410aa5e6f7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708");
    info.problems = QStringList{QStringLiteral("The certificate is self-signed, and untrusted")};
    grabNextBox(out.filePath(QStringLiteral("certificate.png")));
    window.askCertificate(info);
    // Everything else stays the same, so the second picture differs only by what this flag brings.
    info.changed = true;
    grabNextBox(out.filePath(QStringLiteral("certificate-changed.png")));
    window.askCertificate(info);
    grabNextBox(out.filePath(QStringLiteral("downgrade.png")));
    window.askDowngrade(info.host, info.port);

    Dialogs::Choice choice;
    choice.caption = QStringLiteral("File Exists");
    // The sizes are 512 KiB and 1 MiB, one exactly half the other, and the dates lie a day apart,
    // so the two files in the question are easy to tell apart.
    choice.text = ExistingFileQuestion(QStringLiteral("report.pdf"), QStringLiteral("/home/user/temp/downloads/report.pdf"),
                                       524288, QDateTime::currentDateTime().addDays(-1), 1048576,
                                       QDateTime::currentDateTime().addDays(-2));
    choice.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Resume"), QStringLiteral("Skip")};
    choice.escapeButton = 2;
    choice.flags = Dialogs::Question;
    choice.checkBox = QStringLiteral("for all files of this run");
    grabNextBox(out.filePath(QStringLiteral("file-exists.png")));
    dialogs.choose(&window, choice);
    return 0;
}
