// Finding entries under a remote or local folder: the command, and what the find window asks of the panels.
#include "mainwindow/frmmain.h"

#include "mainwindow/frmfind.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace velquin {

namespace {

bool selectByName(cListView& list, const QString& name)
{
    for (int row = 0; row < list.rowCount(); ++row) {
        if (list.text(row) == name) {
            list.selectRow(row);
            return true;
        }
    }
    return false;
}

} // namespace

void frmmain::setupFind()
{
    menuFindFiles = new QAction(QStringLiteral("Find Files..."), this);
    menuFindFiles->setObjectName(QStringLiteral("menuFindFiles"));
    menuFindFiles->setToolTip(QStringLiteral("Find entries under the folder shown"));
    menucommands->insertAction(menuRename, menuFindFiles);
    // The panel with the focus is the one searched, as Select All chooses its list.
    menuFindFiles->setShortcut(QKeySequence::Find);
    connect(menuFindFiles, &QAction::triggered, this, &frmmain::FindFiles);
}

cFTP* frmmain::sessionForFind()
{
    if (!mFTP->isConnected() || remoteShown().isEmpty()) {
        m_dialogs.messageBox(this, QStringLiteral("Not connected."), Dialogs::Ok | Dialogs::Information);
        return nullptr;
    }
    // The walk uses the browsing connection, which a transfer or a rebuild of the list may hold.
    if (queueRunning() && !cFTP::blockTransferRunning()) {
        m_dialogs.messageBox(this, QStringLiteral("Please wait until the current transfer has finished."), Dialogs::Ok);
        return nullptr;
    }
    if (refuseWhileTransferring())
        return nullptr;
    if (m_remote->refreshing()) {
        m_dialogs.messageBox(this, QStringLiteral("Please wait until the remote list is shown."), Dialogs::Ok);
        return nullptr;
    }
    // Nothing else of the remote panel moves the session while the walk has it.
    for (QWidget* part : {static_cast<QWidget*>(ListView2), static_cast<QWidget*>(TxtRemotePath),
                          static_cast<QWidget*>(Command2)})
        part->setEnabled(false);
    return mFTP;
}

void frmmain::endSessionWalk()
{
    m_remote->returnToShown();
    for (QWidget* part : {static_cast<QWidget*>(ListView2), static_cast<QWidget*>(TxtRemotePath),
                          static_cast<QWidget*>(Command2)})
        part->setEnabled(true);
}

void frmmain::FindFiles()
{
    const bool local = focusInLocalPanel();
    if (!m_find) {
        frmfind::Hooks hooks;
        hooks.session = [this] { return sessionForFind(); };
        hooks.walkEnded = [this] { endSessionWalk(); };
        hooks.goTo = [this](frmfind::Where where, const frmfind::Hit& hit) {
            if (where == frmfind::Where::Local) {
                setLocalFolder(hit.folder);
                selectByName(*ListView1, hit.name);
            } else {
                if (refuseWhileTransferring())
                    return;
                if (!m_remote->enter(hit.folder)) {
                    errorBox(hit.folder, mFTP->GetLastErrorMessage());
                    return;
                }
                selectByName(*ListView2, hit.name);
            }
            activateWindow();
            raise();
        };
        hooks.queue = [this](frmfind::Where where, const QList<frmfind::Hit>& hits, bool runNow) {
            bool queued = false;
            if (where == frmfind::Where::Server) {
                RichTextBox10 = RichTextValue::readValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")));
                const QString into = downloadFolder();
                for (const frmfind::Hit& hit : hits) {
                    if (!appendQueueRow(hit.name, into, hit.isFolder ? 0 : hit.size,
                                        hit.isFolder ? kDownloadFolder : QStringLiteral("Download"), hit.folder))
                        break;
                    queued = true;
                }
            } else {
                // Into the remote folder shown, as an upload from the local panel goes.
                for (const frmfind::Hit& hit : hits) {
                    if (!appendQueueRow(hit.name, hit.path, hit.isFolder ? 0 : hit.size,
                                        hit.isFolder ? kUploadFolder : QStringLiteral("Upload")))
                        break;
                    queued = true;
                }
            }
            if (queued && runNow)
                runSoon();
        };
        hooks.remove = [this](frmfind::Where where, const QList<frmfind::Hit>& hits) {
            QStringList paths;
            QList<bool> folders;
            for (const frmfind::Hit& hit : hits) {
                paths << hit.path;
                folders << hit.isFolder;
            }
            if (where == frmfind::Where::Local) {
                const QStringList gone = trashLocal(paths);
                Dir1_Change(m_localFolder);
                return gone;
            }
            return deleteRemoteNamed(paths, folders);
        };
        m_find = new frmfind(std::move(hooks), this);
        m_modeless << m_find;
    }
    if (!m_find->running()) {
        if (local || remoteShown().isEmpty())
            m_find->lookIn(frmfind::Where::Local, m_localFolder);
        else
            m_find->lookIn(frmfind::Where::Server, remoteShown());
    }
    m_find->show();
    m_find->raise();
    m_find->activateWindow();
}

} // namespace velquin
