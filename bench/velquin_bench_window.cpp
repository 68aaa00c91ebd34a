// Times main-window work on an offscreen window and prints "<seconds> <count>".
//   velquin_bench_window [--verify=off|size|checksum] MODE ...  the preference for the queue run
//   velquin_bench_window refresh HOST PORT USER PASS DIR        remote panel rebuild
//   velquin_bench_window queue HOST PORT USER PASS DIR OUT NAME...  queue run of downloads into OUT
//   velquin_bench_window local FOLDER                            local panel rebuild
#include "mainwindow/frmmain.h"
#include "platform/AppSettings.h"
#include "platform/Dialogs.h"
#include "platform/gui/DesktopShell.h"

#include "sites/frmconnect.h"

#include <QApplication>
#include <QFileInfo>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QTreeView>
#include <cstdio>

using namespace velquin;

namespace {

// Nothing may wait for a click here: every box goes to stderr.
class StderrDialogs : public Dialogs {
public:
    int messageBox(QWidget*, const QString& text, int, const QString&) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return AnswerOk;
    }
    QString inputBox(QWidget*, const QString&, const QString&, const QString&, bool) override { return QString(); }
    QStringList openFiles(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    // The safe answer: the escape button (Cancel, No, Skip). The one exception: the bench's
    // own loopback server offers no TLS, and the login in clear goes on for this run only.
    int choose(QWidget*, Choice& choice) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(choice.text));
        if (choice.caption == QLatin1String("No Encryption Offered") && choice.buttons.value(0) == QLatin1String("Continue"))
            return 0;
        return choice.escapeButton;
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    // The bench runs in a profile of its own, so the preference is set there.
    if (args.size() > 1 && args[1].startsWith(QLatin1String("--verify="))) {
        const QString how = args.takeAt(1).mid(9);
        const QStringList names{QStringLiteral("off"), QStringLiteral("size"), QStringLiteral("checksum")};
        if (!names.contains(how) || !AppSettings::setVerifyTransfers(AppSettings::VerifyTransfers(names.indexOf(how)))) {
            std::fprintf(stderr, "--verify takes off, size or checksum\n");
            return 2;
        }
    }
    const QString mode = args.value(1);
    StderrDialogs dialogs;
    DesktopShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    window.show();
    QApplication::processEvents();
    QElapsedTimer timer;

    if (mode == QLatin1String("local") && args.size() == 3) {
        timer.start();
        window.setLocalFolder(args[2]);
        const int rows = window.ListView1->rowCount(); // hands every pending row to the view
        QApplication::processEvents();
        window.ListView1->detailsView()->viewport()->repaint();
        std::printf("%.6f %d\n", timer.nsecsElapsed() / 1e9, rows);
        return 0;
    }
    if ((mode != QLatin1String("refresh") || args.size() != 7) && (mode != QLatin1String("queue") || args.size() < 9)) {
        std::fprintf(stderr, "usage: see the head of velquin_bench_window.cpp\n");
        return 2;
    }
    window.mFTP->SetModePassive();
    if (!window.mFTP->OpenConnection(args[2], args[3], args[4], args[5]) || !window.mFTP->SetFTPDirectory(args[6])) {
        std::fprintf(stderr, "%s\n", qPrintable(window.mFTP->GetLastErrorMessage()));
        return 1;
    }
    if (mode == QLatin1String("refresh")) {
        timer.start();
        window.RefreshDirectoryListing();
        const int rows = window.ListView2->rowCount();
        QApplication::processEvents();
        window.ListView2->detailsView()->viewport()->repaint();
        std::printf("%.6f %d\n", timer.nsecsElapsed() / 1e9, rows);
        return 0;
    }
    // The queue run: passive like curl, binary; the rows as a double click would queue them.
    window.siteManager()->optPassive->setChecked(true);
    window.RefreshDirectoryListing();
    for (const QString& name : args.mid(8)) {
        const qint64 size = window.mFTP->GetFTPFileSize(name);
        QueueRow row;
        row.FileName = name;
        row.LocalPath = args[7];
        row.RemotePath = args[6];
        row.Host = args[2];
        row.Size = size;
        row.Command = QStringLiteral("Download");
        window.queue().add(row);
    }
    const int rows = window.queue().count();
    timer.start();
    window.TransferQueue();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (window.queue().count() != 0) {
        std::fprintf(stderr, "the queue run stopped with %d rows left\n", window.queue().count());
        return 1;
    }
    std::printf("%.6f %d\n", seconds, rows);
    return 0;
}
