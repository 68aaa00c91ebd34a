// The remote panel: the server's current directory, navigation and sorting.
#include "mainwindow/frmmain.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "platform/Yield.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>

namespace velquin {

namespace {
constexpr int kFolderImage = 1;
constexpr int kFileImage = 2;
} // namespace

void frmmain::RefreshDirectoryListing()
{
    // The connection carries a transfer: the rebuild waits for the run to take it up.
    if (cFTP::blockTransferRunning()) {
        if (m_run)
            m_run->refreshRequested();
        return;
    }
    // A rebuild asked for while one runs (it yields) restarts that one rather than
    // adding its rows to the same list: the later request wins.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        ++m_refreshCount;
    } while (!refreshPass());
    m_refreshing = false;
}

// One rebuild; false when a newer request arrived and it has to start again.
bool frmmain::refreshPass()
{
    mFTP_StateChanged(cFTP::FTP_RETRIEVING_DIRECTORY_INFO);
    Yield::now();
    mFTP->setShowHiddenFiles(AppSettings::showHiddenFiles());
    mFTP->GetDirectoryListing(QStringLiteral("*.*"));
    Yield::now();
    if (m_refreshAgain)
        return false;
    ListView2->clear();
    // A row of the previous folder must not stay chosen for the commands.
    ListView2->selectRow(-1);
    Yield::now();
    ListView2->addRow(QStringLiteral(".."), QStringList(), kFolderImage);
    TxtRemotePath->setText(mFTP->GetFTPDirectory());
    Yield::now();
    Yield::now();
    if (m_refreshAgain)
        return false;
    // Held here: a refresh started meanwhile replaces the session's list, not this one.
    const std::shared_ptr<cDirList> listing = mFTP->Directory();
    static const QString kDirectorySize = QStringLiteral("< Directory >");
    for (const cDirList::ItemPtr& item : *listing) {
        Yield::slice();
        if (m_refreshAgain)
            return false;
        if (item->Directory)
            ListView2->addRow(item->Filename, {kDirectorySize}, kFolderImage);
        else
            ListView2->addRow(item->Filename, {QString::number(item->FileSize)}, kFileImage);
        Yield::slice();
    }
    Yield::now();
    if (m_refreshAgain)
        return false;
    TxtRemotePath->setText(mFTP->GetFTPDirectory());
    mFTP_StateChanged(cFTP::FTP_DIRECTORY_INFO_COMPLETED);
    return true;
}

void frmmain::Command2_Click()
{
    if (refuseWhileTransferring())
        return;
    mFTP->SetFTPDirectory(QStringLiteral(".."));
    TxtRemotePath->setText(mFTP->GetFTPDirectory());
    Yield::now();
    Yield::now();
    RefreshDirectoryListing();
}

void frmmain::ListView2_ItemClick(int row)
{
    panels[0]->setText(QStringLiteral("Remote: ") + ListView2->text(row));
}

void frmmain::ListView2_DblClick()
{
    // The download half reads its folder and the row's size before anything else.
    RichTextBox10 = RichTextValue::readValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")));
    const int row = ListView2->selectedRow();
    if (row < 0) {
        Yield::now();
        RefreshDirectoryListing();
        return;
    }
    const QString name = ListView2->text(row);
    if (name == QLatin1String("..")) {
        if (refuseWhileTransferring())
            return;
        mFTP->SetFTPDirectory(QStringLiteral(".."));
        TxtRemotePath->setText(mFTP->GetFTPDirectory());
        Yield::now();
        Yield::now();
        RefreshDirectoryListing();
        return;
    }
    const cDirList::ItemPtr entry = mFTP->Directory()->Item(name);
    // A link says nothing of what it leads to: it is a folder if we can enter it.
    const bool maybeFolder = entry && (entry->Directory || entry->ReparsePoint);
    if (maybeFolder && refuseWhileTransferring())
        return;
    const bool enteredLink = maybeFolder && !entry->Directory && mFTP->SetFTPDirectory(name);
    if (enteredLink || (entry && entry->Directory)) {
        if (!enteredLink)
            mFTP->SetFTPDirectory(name);
        TxtRemotePath->setText(mFTP->GetFTPDirectory());
        Yield::now();
        Yield::now();
        RefreshDirectoryListing();
        return;
    }
    QueueDownload();
}


void frmmain::ListView2_ColumnClick(int column)
{
    const QString caption = ListView2->headers().value(column).toLower();
    int key;
    if (caption == QLatin1String("name"))
        key = 0;
    else if (caption == QLatin1String("size"))
        key = 1;
    else
        return;
    // One order for both columns, flipped by every click.
    const Qt::SortOrder order =
        ListView2->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    ListView2->sortBy(key, order);
}

void frmmain::popupCommands(Qt::MouseButton button, const QPoint& globalPos)
{
    if (button == Qt::RightButton)
        menucommands->popup(globalPos);
}

void frmmain::setViews(int view, bool remoteOnly)
{
    ListView2->setView(view);
    if (!remoteOnly)
        ListView1->setView(view);
}

} // namespace velquin
