// Developer tool: renders the program's windows into PNG files for a look.
//   velquin_screens OUTDIR
// Connects through the first saved site of the profile when there is one.
#include "mainwindow/frmlog.h"
#include "mainwindow/frmmain.h"
#include "mainwindow/frmpermissions.h"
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
    // The demo's server speaks plain FTP: go on without the question, for this run only.
    window.mFTP->setPlainQuery([](const QString&, quint16) { return TlsPlainAnswer::Continue; });
    if (manager->List1->count() > 0)
        manager->Command1->click();
    else
        manager->hide();

    // Both panels filled, then a large download through the queue, caught halfway and at the end.
    window.setLocalFolder(QDir::currentPath());
    window.mFTP->SetFTPDirectory(QStringLiteral("/large files"));
    window.RefreshDirectoryListing();
    const QString downloads = out.filePath(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    for (const QString& name : {QStringLiteral("200 MB.bin"), QStringLiteral("2 MB.bin")}) {
        const qint64 size = window.mFTP->GetFTPFileSize(name);
        QueueRow row;
        row.FileName = name;
        row.LocalPath = downloads;
        row.RemotePath = QStringLiteral("/large files");
        row.Host = window.TxtConnectedTo;
        row.Size = size;
        row.Command = QStringLiteral("Download");
        row.Site = window.mFTP->SiteIdentity();
        window.queue().add(row);
        window.TxtTotalBytesQueued = QString::number(window.TxtTotalBytesQueued.toLongLong() + size);
        window.Text1 = QString::number(window.Text1.toLongLong() + size);
    }
    bool caught = false;
    QObject::connect(window.mFTP, &cFTP::FileTransferProgress, [&](qint64 current, qint64 total) {
        if (!caught && total > 100000000 && current > total / 2) {
            caught = true;
            window.Timer1_Timer();
            window.grab().save(out.filePath(QStringLiteral("frmmain-transfer.png")));
        }
    });
    if (window.mFTP->isConnected())
        window.TransferQueue();
    // Several transfers at once move over connections of their own: caught by the clock instead.
    QTimer::singleShot(150, [&] {
        window.Timer1_Timer();
        window.grab().save(out.filePath(QStringLiteral("frmmain-running.png")));
    });
    QTimer::singleShot(500, [&] {
        window.Timer1_Timer();
        window.grab().save(out.filePath(QStringLiteral("frmmain.png")));
        // The smallest the window lets itself be made, the log and the permissions window.
        window.resize(520, 380);
        QApplication::processEvents();
        window.grab().save(out.filePath(QStringLiteral("frmmain-smallest.png")));
        window.LogWindow->show();
        QApplication::processEvents();
        window.LogWindow->grab().save(out.filePath(QStringLiteral("frmlog.png")));
        frmpermissions permissions(QStringLiteral("run.sh"), 04754, &window);
        permissions.grab().save(out.filePath(QStringLiteral("frmpermissions.png")));
        app.quit();
    });
    return app.exec();
}
