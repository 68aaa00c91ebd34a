// Times main-window work on an offscreen window and prints "<seconds> <count>".
//   velquin_bench_window [--verify=off|size|checksum] MODE ...  the preference for the queue run
//   velquin_bench_window refresh HOST PORT USER PASS DIR        remote panel rebuild
//   velquin_bench_window queue HOST PORT USER PASS DIR OUT NAME...  queue run of downloads into OUT
//   velquin_bench_window local FOLDER                            local panel rebuild
//   velquin_bench_window tree-down HOST PORT USER PASS DIR NAME OUT  "Download Folder" of DIR/NAME into OUT
//   velquin_bench_window tree-up HOST PORT USER PASS DIR FOLDER   "Upload Folder" of FOLDER into DIR
//     (both with 4 simultaneous transfers, timed from the command until the queue is empty; the
//     count printed is the files that arrived)
//   velquin_bench_window keep COUNT                              keeps COUNT queued rows in the profile
//   velquin_bench_window startup COUNT                           start-up until the kept queue's COUNT rows
//                                                                are listed and counted (exit 1 if not)
#include "platform/sftp/SshAskpass.h"
#include "mainwindow/frmlog.h"
#include "mainwindow/frmmain.h"
#include "platform/AppSettings.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "platform/gui/DesktopShell.h"

#include "session/ConnectRequest.h"
#include "sites/frmconnect.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

using namespace velquin;

namespace {

// Nothing may wait for a click here: every box goes to stderr.
class StderrDialogs : public Dialogs {
public:
    bool sftp = false;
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
        // The bench's own throwaway sshd: its new key is taken for this run only.
        if (sftp && choice.caption == QLatin1String("Unknown Host Key") &&
            choice.buttons.value(0) == QLatin1String("Connect once"))
            return 0;
        return choice.escapeButton;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // ssh runs this program as its askpass helper (host keys, passwords).
    if (argc >= 2 && QByteArray(argv[1]) == "--askpass") {
        QCoreApplication core(argc, argv);
        return velquin::runAskpassHelper(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    }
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
    const bool kept = mode == QLatin1String("keep") || mode == QLatin1String("startup");
    if (kept && (args.size() != 3 || !AppSettings::setKeepQueue(true))) {
        std::fprintf(stderr, "usage: see the head of velquin_bench_window.cpp\n");
        return 2;
    }
    StderrDialogs dialogs;
    DesktopShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    window.show();
    QApplication::processEvents();
    QElapsedTimer timer;

    if (kept) {
        const int count = args[2].toInt();
        if (!window.keptQueue()) {
            std::fprintf(stderr, "the queue is not kept\n");
            return 1;
        }
        if (mode == QLatin1String("keep")) {
            // Rows as a double click in a big folder would queue them.
            for (int i = window.queue().count(); i < count; ++i) {
                QueueRow row;
                row.FileName = QStringLiteral("file%1.txt").arg(i, 6, 10, QLatin1Char('0'));
                row.LocalPath = QStringLiteral("/home/user/temp/downloads");
                row.RemotePath = QStringLiteral("/pub/many");
                row.Host = QStringLiteral("127.0.0.1");
                row.Size = 4096;
                row.Command = QStringLiteral("Download");
                row.Site = QStringLiteral("ftp://bench@127.0.0.1:21");
                window.queue().add(row);
            }
            window.keptQueue()->flush();
            std::printf("0 %d\n", window.queue().count());
            return 0;
        }
        timer.start();
        window.Timer1_Timer();
        const int rows = window.ListView3->rowCount(); // hands every pending row to the view
        QApplication::processEvents();
        window.ListView3->detailsView()->viewport()->repaint();
        const bool right = rows == count &&
                           window.Label2->text() == QStringLiteral("Total Files Queued - %1").arg(count);
        std::printf("%.6f %d\n", timer.nsecsElapsed() / 1e9, rows);
        return right ? 0 : 1;
    }
    if (mode == QLatin1String("local") && args.size() == 3) {
        timer.start();
        window.setLocalFolder(args[2]);
        const int rows = window.ListView1->rowCount(); // hands every pending row to the view
        QApplication::processEvents();
        window.ListView1->detailsView()->viewport()->repaint();
        std::printf("%.6f %d\n", timer.nsecsElapsed() / 1e9, rows);
        return 0;
    }
    const bool treeDown = mode == QLatin1String("tree-down") && args.size() == 9;
    const bool treeUp = mode == QLatin1String("tree-up") && args.size() == 8;
    if ((mode != QLatin1String("refresh") || args.size() != 7) && (mode != QLatin1String("queue") || args.size() < 9) &&
        !treeDown && !treeUp) {
        std::fprintf(stderr, "usage: see the head of velquin_bench_window.cpp\n");
        return 2;
    }
    window.mFTP->SetModePassive();
    // SFTP when a key file is named (VELQUIN_BENCH_SFTP_KEY): logged in as the site manager
    // does, so the workers of a run log in with the same key.
    const QString sshKey = qEnvironmentVariable("VELQUIN_BENCH_SFTP_KEY");
    bool opened = false;
    if (!sshKey.isEmpty()) {
        dialogs.sftp = true;
        ConnectRequest request;
        request.protocol = RemoteProtocol::Sftp;
        request.host = args[2];
        request.port = args[3];
        request.user = args[4];
        request.password = args[5];
        request.keyFile = sshKey;
        opened = request.openOn(*window.mFTP);
    } else {
        opened = window.mFTP->OpenConnection(args[2], args[3], args[4], args[5]);
    }
    if (!opened || !window.mFTP->SetFTPDirectory(args[6])) {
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
    if (treeDown || treeUp) {
        AppSettings::setSimultaneousTransfers(4);
        QString arrivedIn;
        if (treeDown) {
            RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), args[8], nullptr);
            window.RefreshDirectoryListing();
            for (int row = 0; row < window.ListView2->rowCount(); ++row) {
                if (window.ListView2->text(row) == args[7])
                    window.ListView2->selectRow(row);
            }
            arrivedIn = args[8] + QLatin1Char('/') + args[7];
        } else {
            window.setLocalFolder(args[7]);
            window.RefreshDirectoryListing();
        }
        timer.start();
        (treeDown ? window.menuDownloadFolder : window.menuUploadFolder)->trigger();
        window.TransferQueue();
        // Several at once run from the event loop until the queue is done. The
        // loop sleeps between events: processEvents() with a time limit does not
        // wait, and a spinning window thread takes a core from the workers.
        QEventLoop loop;
        QTimer ended;
        QObject::connect(&ended, &QTimer::timeout, &loop, [&] {
            if (!window.queueRunning())
                loop.quit();
        });
        ended.start(1);
        if (window.queueRunning())
            loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (window.queue().count() != 0) {
            std::fprintf(stderr, "the queue run stopped with %d rows left\n%s\n", window.queue().count(),
                         qPrintable(window.LogWindow->messagesText().right(2000)));
            return 1;
        }
        int files = 0;
        if (treeDown) {
            for (QDirIterator it(arrivedIn, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();
                 it.next())
                ++files;
        }
        std::printf("%.6f %d\n", seconds, files);
        return 0;
    }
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
