// Saves through the real windows and then ends the way the program ends (the
// main window's close, which does not return), so a test can look at what
// the address book files hold afterwards.
//   velquin_exit_probe APP_NAME ORG_NAME NEW_PASSWORD
// APP_NAME and ORG_NAME are the calling test's, so both find the same data
// folder in the test profile.
// Re-saves the first listed site with the password it reads, adds a site
// "fresh" with NEW_PASSWORD, then closes the main window.
#include "mainwindow/frmmain.h"
#include "sites/frmAdd.h"
#include "sites/frmEdit.h"
#include "sites/frmconnect.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: velquin_exit_probe APP_NAME ORG_NAME NEW_PASSWORD\n");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setApplicationName(args[1]);
    QApplication::setOrganizationName(args[2]);
    velquin::FakeDialogs dialogs;
    velquin::FakeShell shell;
    velquin::frmmain window(dialogs, shell);

    velquin::frmconnect* manager = window.siteManager();
    manager->List1->setCurrentRow(0);
    {
        velquin::frmEdit edit(window, manager->selectedSiteId(), manager);
        edit.TxtSiteName->setText(manager->TxtSiteName->text());
        edit.TxtServer->setText(manager->TxtServer->text());
        edit.TxtPort->setText(manager->TxtPort->text());
        edit.TxtUser->setText(manager->TxtUser->text());
        edit.TxtPass->setText(manager->TxtPass->text());
        edit.Command1->click();
    }
    {
        velquin::frmAdd add(window, nullptr);
        add.TxtSiteName->setText(QStringLiteral("fresh"));
        add.TxtServer->setText(QStringLiteral("fresh.example"));
        add.TxtPass->setText(args[3]);
        add.Command1->click();
    }
    for (const auto& call : dialogs.calls)
        std::fprintf(stderr, "message: %s\n", qPrintable(call.text));
    std::fflush(stderr);
    window.close();
    std::fprintf(stderr, "the main window's close returned\n");
    return 3;
}
