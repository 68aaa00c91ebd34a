#include "mainwindow/frmmain.h"
#include "mainwindow/frmlog.h"
#include "mainwindow/frmmain_layout.h"
#include "platform/widgets/WindowGeometry.h"

#include "archive/modArchiveWindows.h"
#include "mainwindow/modLocalFiles.h"
#include "mainwindow/modSsh.h"
#include "mainwindow/modTls.h"
#include "platform/AppSettings.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/ProxyPassword.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/ShellLink.h"
#include "platform/dbus/LogindShutdown.h"
#include "platform/widgets/IconSet.h"
#include "platform/widgets/OutsideTextDelegate.h"
#include "sites/cSiteStore.h"
#include "sites/frmAdd.h"
#include "utilities/Frmpreferences.h"
#include "utilities/frmautoshutdown.h"
#include "utilities/frmdesktopshortcut.h"
#include "utilities/frmsplash.h"
#include "sites/frmconnect.h"
#include "update/FrmUpdate.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QResizeEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <cstdio>
#include <numeric>
#include <unistd.h>

namespace velquin {
namespace {

using namespace frmmainLayout;

QFont stripFont()
{
    // A serif face for the progress figures; Times New Roman where installed.
    QFont font;
    const QStringList families = QFontDatabase::families();
    for (const char* name : {"Times New Roman", "Liberation Serif", "DejaVu Serif", "FreeSerif", "Nimbus Roman"}) {
        if (families.contains(QString::fromLatin1(name))) {
            font.setFamily(QString::fromLatin1(name));
            break;
        }
    }
    if (font.family().isEmpty() || !families.contains(font.family()))
        font.setStyleHint(QFont::Serif);
    font.setPointSizeF(9.75);
    font.setBold(true);
    return font;
}

// A status bar panel that asks for its design width but lets a narrow window shrink it.
class StatusPanel : public QLabel {
public:
    StatusPanel(const QString& text, int width, bool keepText, QWidget* parent)
        : QLabel(parent), m_width(width), m_keepText(keepText)
    {
        setTextFormat(Qt::PlainText); // file names and server texts show as they are
        setText(text);
    }
    QSize sizeHint() const override { return QLabel::sizeHint().expandedTo(QSize(m_width, 0)); }
    // The key, date and time panels never shrink below their text; the text panels may.
    QSize minimumSizeHint() const override
    {
        return QSize(m_keepText ? QLabel::sizeHint().width() : 0, QLabel::minimumSizeHint().height());
    }

private:
    int m_width;
    bool m_keepText;
};

// Holds a text panel whose text changes often (the session's state, twice per file in a
// queue run). A label in a layout asks the status bar and the whole window to lay out
// again at every new text; inside this holder, which has no layout, a new text repaints
// the panel alone.
class TextPanelHolder : public QFrame {
public:
    TextPanelHolder(StatusPanel* label, QWidget* parent) : QFrame(parent), m_label(label)
    {
        setFrameShape(QFrame::Panel);
        setFrameShadow(QFrame::Sunken);
        label->setParent(this);
        label->setFrameShape(QFrame::NoFrame);
    }
    QSize sizeHint() const override { return m_label->sizeHint() + QSize(2 * frameWidth(), 2 * frameWidth()); }
    QSize minimumSizeHint() const override
    {
        return m_label->minimumSizeHint() + QSize(2 * frameWidth(), 2 * frameWidth());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        m_label->setGeometry(contentsRect());
    }

private:
    StatusPanel* m_label;
};

// The queue's order is the list's: the user sorts it, and the run takes the top row as shown.
class ListViewOrder : public QueueOrder {
public:
    explicit ListViewOrder(cListView* view) : m_view(view) {}
    // The list shows the queue's own rows (see the cell source): no copy of their texts.
    quint64 append(const QueueRow&) override { return m_view->model()->append(QStringList(), 0); }
    std::vector<quint64> appendAll(const std::vector<QueueRow>& rows) override
    {
        std::vector<quint64> ids(rows.size());
        std::iota(ids.begin(), ids.end(), m_view->model()->appendBlank(int(rows.size())));
        return ids;
    }
    void remove(quint64 id) override { m_view->model()->removeLater(id); }
    void clear() override { m_view->clear(); }
    // Rows removed a moment ago may still be counted here: the queue passes over them.
    int count() override { return m_view->model()->orderCount(); }
    quint64 idAt(int position) override { return m_view->model()->orderIdAt(position); }
    quint64 selectedId() override
    {
        const int row = m_view->selectedRow();
        return row < 0 ? 0 : m_view->rowId(row);
    }
    void select(quint64 id) override { m_view->selectId(id); }

private:
    cListView* m_view;
};

} // namespace

frmmain::frmmain(Dialogs& dialogs, Shell& shell, QWidget* parent)
    : QMainWindow(parent), m_dialogs(dialogs), m_shell(shell)
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(QStringLiteral("Velquin"));
    // Every window the program opens fits the screen it opens on, whatever its design size.
    fitWindowsToScreen();
    setWindowIcon(IconSet::get(QStringLiteral("app")));
    clockMs = steadyMsClock();
    exitProgram = [] {
        // Ends at once: nothing else runs, what a transfer wrote is already in the file.
        // The address book is closed first, so its main file holds every save.
        cSiteStore::closeAll();
        std::fflush(nullptr);
        ::_exit(0);
    };
    // The kept queue's rows are read while the window is built.
    beginKeptQueue();
    m_images[0] = IconSet::get(QStringLiteral("dir"));
    m_images[1] = IconSet::get(QStringLiteral("file"));
    m_images[2] = IconSet::get(QStringLiteral("dll"));
    m_images[3] = IconSet::get(QStringLiteral("web"));

    buildMenus();
    buildToolbar();
    buildPanels();
    setupSelectionAndKeys();
    m_queue = std::make_unique<cQueue>(std::make_unique<ListViewOrder>(ListView3));
    ListView3->model()->setCellSource([this](quint64 id, int column) {
        const QueueRow* row = m_queue->peek(id);
        return row ? row->cell(column) : QString();
    });
    buildProgressStrip();
    buildSplitBars();
    buildStatusBar();
    buildLogWindow();
    buildCompare();
    buildFilters();
    buildBookmarks();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &frmmain::Timer1_Timer);
    connect(Timer2, &QTimer::timeout, this, &frmmain::Timer2_Timer);

    // The design's width, or what the widest figures of the strip need to show whole
    // (a 2 GiB file at a five-digit rate), as far as the screen allows.
    const QFontMetrics strip(Label8->font());
    const int needed = std::max(Label8->x() + strip.horizontalAdvance(QStringLiteral("Speed: 99999.99 Kbps")),
                                Label11->x() + strip.horizontalAdvance(
                                                   QStringLiteral("2097151 KB of  2097151 KB Transfered"))) +
                       tw(120);
    int width = std::max(tw(kDesignWidth), needed);
    if (QScreen* screen = this->screen())
        width = std::min(width, std::max(tw(kDesignWidth), screen->availableGeometry().width()));
    resize(width, tw(kDesignHeight));
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    applyMinimumSize();
    restoreWindowMemory();
    startUp();
    Timer1->start();
}

frmmain::~frmmain()
{
    // The kept queue writes what is pending while the queue it listens to still exists.
    delete m_kept.data();
    // The queue goes before the list that shows it.
    ListView3->model()->setCellSource({});
    // Windows shown beside this one hold a reference to it.
    for (const QPointer<QWidget>& window : std::as_const(m_modeless))
        delete window.data();
    // The widgets below outlive this part of the object: their last signals
    // (a box losing focus as the window closes) must not reach its handlers.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

int frmmain::tw(int twips) const { return twipsToPixels(*this, twips); }
int frmmain::toTwips(int pixels) const { return pixelsToTwips(*this, pixels); }

QIcon frmmain::image(int number) const
{
    return number >= 1 && number <= 4 ? m_images[number - 1] : QIcon();
}

// ---- building ----

void frmmain::buildMenus()
{
    auto item = [this](QMenu* menu, QAction*& action, const char* name, const char* caption) {
        action = menu->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    auto separator = [](QMenu* menu, const char* name) { menu->addSeparator()->setObjectName(QString::fromLatin1(name)); };

    menufile = menuBar()->addMenu(QStringLiteral("&File"));
    menufile->setObjectName(QStringLiteral("menufile"));
    item(menufile, mnufilenewwindow, "mnufilenewwindow", "New Window");
    separator(menufile, "menuline2");
    item(menufile, menuexit, "menuexit", "Exit");

    menucommands = menuBar()->addMenu(QStringLiteral("&Commands"));
    menucommands->setObjectName(QStringLiteral("menucommands"));
    item(menucommands, menuconnect, "menuconnect", "Connect");
    item(menucommands, menuDisconnect, "menuDisconnect", "Disconnect");
    separator(menucommands, "mnuseparate11");
    item(menucommands, menustop, "menustop", "Stop Transfer And Disconnect From FTP Server");
    item(menucommands, menuRefresh, "menuRefresh", "Refresh");
    menuRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    item(menucommands, mnucommandsaddsite, "mnucommandsaddsite", "Add New FTP Site To Sites Manager");
    separator(menucommands, "mnuseparate12");
    item(menucommands, menutransfer, "menutransfer", "Transfer Queue");
    item(menucommands, menudownload, "menudownload", "Add Files To Queue For Download");
    item(menucommands, menuupload, "menuupload", "Add Files To Queue For Upload");
    item(menucommands, menuDownloadFolder, "menuDownloadFolder", "Download Folder");
    item(menucommands, menuUploadFolder, "menuUploadFolder", "Upload Folder");
    item(menucommands, menuMD, "menuMD", "Create New Directory");
    item(menucommands, menuFtpdelete, "menuFtpdelete", "Delete File Or Empty Directory On The FTP Server");
    item(menucommands, menuDeleteTree, "menuDeleteTree", "Delete Folder And Contents");
    item(menucommands, menuRename, "menuRename", "Rename File Or Empty Directory on The FTP Server");
    item(menucommands, mnucommandslarge, "mnucommandslarge", "Large Icons");
    mnucommandslarge->setVisible(false);
    mnucommandslarge->setEnabled(false);
    item(menucommands, mnucommandsSmall, "mnucommandsSmall", "View Small Icons");
    item(menucommands, mnucommandslist, "mnucommandslist", "View List");
    item(menucommands, mnucommandsdetails, "mnucommandsdetails", "View Details");
    separator(menucommands, "mnuseparate9");
    item(menucommands, mnucommandszip, "mnucommandszip", "Create New Zip File");
    item(menucommands, mnucommandsunzip, "mnucommandsunzip", "Open Unzip File");
    item(menucommands, mnucommandsopend, "mnucommandsopend", "Open Local File");
    item(menucommands, mnucommandsdeletelocal, "mnucommandsdeletelocal", "Delete Local File");
    item(menucommands, mnucommandsautoshutdown, "mnucommandsautoshutdown", "Auto Shut Down");
    separator(menucommands, "mnuseparate7");
    item(menucommands, menuremove, "menuremove", "Remove Item From Queue");
    item(menucommands, menuremoveall, "menuremoveall", "Remove All From Queue");
    separator(menucommands, "mnuseparate13");
    item(menucommands, mnucommandshomepage, "mnucommandshomepage", "My Home Page");
    item(menucommands, mnucommandssend, "mnucommandssend", "Send");
    separator(menucommands, "mnuseparate3");
    item(menucommands, mnucommandsdownloads, "mnucommandsdownloads", "Setup Default Downloads Directory");
    item(menucommands, mnucommandshome, "mnucommandshome", "Setup Default Home Page");

    menutools = menuBar()->addMenu(QStringLiteral("&Tools"));
    menutools->setObjectName(QStringLiteral("menutools"));
    item(menutools, menusettings, "menusettings", "Settings");
    menusettings->setEnabled(false);
    separator(menutools, "menulinez");
    item(menutools, menuUpdate, "menuUpdate", "Automatic Update");
    menutools->menuAction()->setVisible(false);
    menutools->menuAction()->setEnabled(false);

    menuhelp = menuBar()->addMenu(QStringLiteral("&Help"));
    menuhelp->setObjectName(QStringLiteral("menuhelp"));
    item(menuhelp, mnuhelphelphtml, "mnuhelphelphtml", "Help Topics In HTML");
    separator(menuhelp, "mnuseparate1");
    item(menuhelp, mnuhelphalvorne, "mnuhelphalvorne", "Halvorne Home Page");
    item(menuhelp, mnuhelpsecondsite, "mnuhelpsecondsite", "Halvorne On The Web");
    item(menuhelp, mnuhelpproductupdates, "mnuhelpproductupdates", "Product Updates");
    separator(menuhelp, "mnuseparate2");
    item(menuhelp, menuabout, "menuabout", "About Halvorne");

    connect(menuexit, &QAction::triggered, this, [this] { close(); });
    connect(menuconnect, &QAction::triggered, this, &frmmain::Connect);
    connect(menuDisconnect, &QAction::triggered, this, &frmmain::Disconnect);
    connect(menuRefresh, &QAction::triggered, this, &frmmain::RefreshDirectoryListing);
    connect(mnucommandsaddsite, &QAction::triggered, this, &frmmain::AddSite);
    connect(menutransfer, &QAction::triggered, this, &frmmain::TransferQueue);
    connect(menuupload, &QAction::triggered, this, &frmmain::AddFilesForUpload);
    connect(menuDownloadFolder, &QAction::triggered, this, &frmmain::QueueDownloadFolder);
    connect(menuUploadFolder, &QAction::triggered, this, &frmmain::QueueUploadFolder);
    connect(menuremove, &QAction::triggered, this, &frmmain::RemoveFromQueue);
    connect(menuremoveall, &QAction::triggered, this, &frmmain::RemoveAllFromQueue);
    connect(menustop, &QAction::triggered, this, &frmmain::StopTransfer);
    connect(menuFtpdelete, &QAction::triggered, this, &frmmain::DeleteRemote);
    connect(menuDeleteTree, &QAction::triggered, this, &frmmain::DeleteRemoteTree);
    connect(menuMD, &QAction::triggered, this, &frmmain::CreateRemoteDirectory);
    connect(menuRename, &QAction::triggered, this, &frmmain::RenameRemote);
    connect(mnucommandsopend, &QAction::triggered, this, &frmmain::OpenLocalFile);
    connect(mnucommandsdeletelocal, &QAction::triggered, this, &frmmain::DeleteLocalFile);
    connect(mnucommandshomepage, &QAction::triggered, this, &frmmain::OpenHomePage);
    connect(mnucommandssend, &QAction::triggered, this, &frmmain::SendMail);
    connect(mnufilenewwindow, &QAction::triggered, this, &frmmain::NewWindow);
    connect(mnuhelphelphtml, &QAction::triggered, this, &frmmain::OpenHelp);
    connect(mnucommandsdownloads, &QAction::triggered, this, &frmmain::ShowPreferences);
    connect(mnucommandshome, &QAction::triggered, this, &frmmain::ShowPreferences);
    connect(mnucommandszip, &QAction::triggered, this, [this] { m_modeless.append(ShowZipBuilder(m_dialogs)); });
    connect(mnucommandsunzip, &QAction::triggered, this,
            [this] { m_modeless.append(ShowUnzip(m_dialogs, m_shell)); });
    connect(mnucommandsautoshutdown, &QAction::triggered, this, &frmmain::ShowAutoShutDown);
    connect(menuabout, &QAction::triggered, this, &frmmain::ShowAbout);
    connect(mnuhelphalvorne, &QAction::triggered, this, [this] { m_shell.open(AppSettings::makerHomePage()); });
    connect(mnuhelpsecondsite, &QAction::triggered, this, [this] { m_shell.open(AppSettings::makerSecondSite()); });
    connect(mnuhelpproductupdates, &QAction::triggered, this,
            [this] { m_shell.open(AppSettings::productUpdatesPage()); });
    connect(menuUpdate, &QAction::triggered, this, [this] {
        FrmUpdate window(m_dialogs, m_shell, this);
        window.exitProgram = exitProgram;
        window.exec();
    });
    connect(menudownload, &QAction::triggered, this, &frmmain::ListView2_DblClick);
    connect(mnucommandslarge, &QAction::triggered, this, [this] { setViews(cListView::LargeIcons, true); });
    connect(mnucommandsSmall, &QAction::triggered, this, [this] { setViews(cListView::SmallIcons, false); });
    connect(mnucommandslist, &QAction::triggered, this, [this] { setViews(cListView::List, false); });
    connect(mnucommandsdetails, &QAction::triggered, this, [this] { setViews(cListView::Details, false); });
}

void frmmain::buildToolbar()
{
    tbToolBar = new QToolBar(this);
    tbToolBar->setObjectName(QStringLiteral("tbToolBar"));
    tbToolBar->setMovable(false);
    tbToolBar->setFloatable(false);
    tbToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    tbToolBar->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, tbToolBar);

    struct Button {
        const char* key;
        const char* tip;
    };
    static const Button kButtons[] = {
        {"Connect", "Connect"},
        {"Disconnect", "Disconnect"},
        {nullptr, nullptr},
        {"Stop", "Stop transfer and disconnect from FTP Server"},
        {"Refresh", "Refresh contents of current directory"},
        {"Site", "Add New FTP Site To Site Manager"},
        {"Transfer", "Transfer Queue"},
        {"Download", "Add files to queue for download"},
        {"Upload", "Add files to queue for upload"},
        {"DownloadFolder", "Download Folder"},
        {"UploadFolder", "Upload Folder"},
        {"CreateDirectory", "Create New Directory"},
        {"Delete", "Delete File Or Directory From Remote"},
        {"Rename", "Rename File"},
        {"View Large Icons", "View Large Icons"},
        {"View Small Icons", "View Small Icons"},
        {"View List", "View List"},
        {"View Details", "View Details"},
        {nullptr, nullptr},
        {"Zip", "Create New Zip File"},
        {"Unzip", "Open Unzip"},
        {"Open", "Open Local File"},
        {"Dlocal", "Delete File From Local"},
        {"Auto", "Auto Shut Down"},
        {nullptr, nullptr},
        {"Exit", "Exit"},
    };
    m_viewGroup = new QActionGroup(this);
    m_viewGroup->setExclusive(true);
    for (const Button& b : kButtons) {
        if (!b.key) {
            tbToolBar->addSeparator();
            continue;
        }
        const QString key = QString::fromLatin1(b.key);
        // The folder commands wear the icons of their one-file kin.
        const QString icon = key.endsWith(QLatin1String("Folder")) ? key.chopped(6) : key;
        QAction* action = tbToolBar->addAction(IconSet::get(icon), QString::fromLatin1(b.tip));
        action->setObjectName(key);
        action->setToolTip(QString::fromLatin1(b.tip));
        action->setData(key);
        if (key.startsWith(QLatin1String("View "))) {
            action->setCheckable(true);
            m_viewGroup->addAction(action);
        }
        m_toolbarKeys.insert(key, action);
        connect(action, &QAction::triggered, this, [this, key] { tbToolBar_ButtonClick(key); });
    }
    m_toolbarKeys.value(QStringLiteral("View Details"))->setChecked(true);
}

QAction* frmmain::toolbarButton(const QString& key) const { return m_toolbarKeys.value(key); }

void frmmain::tbToolBar_ButtonClick(const QString& key)
{
    // Keys compare exactly, letter case included.
    if (key == QLatin1String("Connect"))
        Connect();
    else if (key == QLatin1String("Disconnect"))
        Disconnect();
    else if (key == QLatin1String("Stop"))
        menustop->trigger();
    else if (key == QLatin1String("Refresh"))
        RefreshDirectoryListing();
    else if (key == QLatin1String("Site"))
        mnucommandsaddsite->trigger();
    else if (key == QLatin1String("Transfer"))
        menutransfer->trigger();
    else if (key == QLatin1String("Download"))
        menudownload->trigger();
    else if (key == QLatin1String("Upload"))
        menuupload->trigger();
    else if (key == QLatin1String("DownloadFolder"))
        menuDownloadFolder->trigger();
    else if (key == QLatin1String("UploadFolder"))
        menuUploadFolder->trigger();
    else if (key == QLatin1String("CreateDirectory"))
        menuMD->trigger();
    else if (key == QLatin1String("Delete"))
        menuFtpdelete->trigger();
    else if (key == QLatin1String("Rename"))
        menuRename->trigger();
    else if (key == QLatin1String("View Large Icons"))
        setViews(cListView::LargeIcons, true);
    else if (key == QLatin1String("View Small Icons"))
        mnucommandsSmall->trigger();
    else if (key == QLatin1String("View List"))
        mnucommandslist->trigger();
    else if (key == QLatin1String("View Details"))
        mnucommandsdetails->trigger();
    else if (key == QLatin1String("Zip"))
        mnucommandszip->trigger();
    else if (key == QLatin1String("Unzip"))
        mnucommandsunzip->trigger();
    else if (key == QLatin1String("Open"))
        mnucommandsopend->trigger();
    else if (key == QLatin1String("Dlocal"))
        mnucommandsdeletelocal->trigger();
    else if (key == QLatin1String("Auto"))
        mnucommandsautoshutdown->trigger();
    else if (key == QLatin1String("Exit"))
        menuexit->trigger();
}

void frmmain::buildPanels()
{
    m_central = new QWidget(this);
    m_central->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_central);
    m_central->installEventFilter(this);

    // Positions are the design's, measured from the top of the client area,
    // which in the design includes the toolbar.
    auto place = [this](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(tw(left), tw(top) - tw(kToolbarHeight), tw(width), tw(height));
    };

    Drive1 = new QComboBox(m_central);
    Drive1->setObjectName(QStringLiteral("Drive1"));
    place(Drive1, 0, 480, 5535, 315);
    connect(Drive1, &QComboBox::activated, this, &frmmain::Drive1_Change);

    Combo1 = new QComboBox(m_central);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(true);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Combo1->addItems(FilterPatterns());
    Combo1->setCurrentIndex(0);
    place(Combo1, 5520, 480, 1455, 315);
    connect(Combo1, &QComboBox::activated, this, &frmmain::Combo1_Click);

    Command2 = new QToolButton(m_central);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setIcon(IconSet::get(QStringLiteral("Up")));
    Command2->setToolTip(QStringLiteral("Up one level"));
    place(Command2, 6960, 480, 375, 330);
    connect(Command2, &QToolButton::clicked, this, &frmmain::Command2_Click);

    TxtRemotePath = new QLineEdit(m_central);
    TxtRemotePath->setObjectName(QStringLiteral("TxtRemotePath"));
    place(TxtRemotePath, 7320, 480, 2055, 285);
    setupRemoteExtras();

    m_dirModel = new QFileSystemModel(this);
    m_dirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_dirModel->setRootPath(QDir::rootPath());
    Dir1 = new QTreeView(m_central);
    Dir1->setObjectName(QStringLiteral("Dir1"));
    Dir1->setModel(m_dirModel);
    Dir1->setHeaderHidden(true);
    OutsideTextDelegate::install(Dir1); // folder names made by anyone, downloads included
    for (int column = 1; column < m_dirModel->columnCount(); ++column)
        Dir1->hideColumn(column);
    Dir1->setRootIndex(m_dirModel->index(QDir::rootPath()));
    place(Dir1, 0, 840, 6975, 1665);
    // The model reads folders in the background: once the current folder's branch
    // is there, show it chosen and in view.
    connect(m_dirModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        if (m_localFolder.isEmpty() || !(m_localFolder + QLatin1Char('/')).startsWith(QDir::cleanPath(loaded) + QLatin1Char('/')))
            return;
        const QModelIndex index = m_dirModel->index(m_localFolder);
        if (!index.isValid())
            return;
        const QSignalBlocker quiet(Dir1->selectionModel());
        Dir1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        Dir1->scrollTo(index);
    });
    connect(Dir1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    Dir1_Change(m_dirModel->filePath(current));
            });

    ListView2 = new cListView(m_central);
    ListView2->setObjectName(QStringLiteral("ListView2"));
    ListView2->setImageSource([this](int n) { return image(n); });
    ListView2->setColumns({{QStringLiteral("Name"), Qt::AlignLeft, tw(3300)},
                           {QStringLiteral("Size"), Qt::AlignRight, tw(1600)},
                           {QStringLiteral("Modified"), Qt::AlignLeft, tw(2400)},
                           {QStringLiteral("Permissions"), Qt::AlignLeft, tw(1500)}});
    // The name keeps its width in a narrow window; the other columns scroll into view.
    ListView2->setStretchColumn(3);
    place(ListView2, 6960, 840, 2520, 2175);
    connect(ListView2, &cListView::itemClicked, this, &frmmain::ListView2_ItemClick);
    connect(ListView2, &cListView::doubleClicked, this, [this] { startAtOnce(&frmmain::ListView2_DblClick); });
    connect(ListView2, &cListView::columnClicked, this, &frmmain::ListView2_ColumnClick);
    connect(ListView2, &cListView::upPressed, this, &frmmain::Command2_Click);
    connect(ListView2, &cListView::deletePressed, this, &frmmain::DeleteRemote);
    connect(ListView2, &cListView::mouseDown, this, &frmmain::popupCommands);
    ListView2->enableDragDrop([this](const QList<int>& rows) { return remoteDragData(rows); },
                              {QString::fromLatin1(kRemoteEntriesMime), QStringLiteral("text/uri-list")});
    connect(ListView2, &cListView::dropped, this, &frmmain::dropOnRemote);

    ListView1 = new cListView(m_central);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumns({{QStringLiteral("Name"), Qt::AlignLeft, tw(2600)},
                           {QStringLiteral("Size"), Qt::AlignRight, tw(1200)},
                           {QStringLiteral("Modified"), Qt::AlignLeft, tw(2700)},
                           {QStringLiteral("Bytes"), Qt::AlignRight, tw(1100)}});
    ListView1->setStretchColumn(0);
    place(ListView1, 0, 2520, 6975, 2400);
    connect(ListView1, &cListView::mouseDown, this, &frmmain::popupCommands);
    ListView1->enableDragDrop([this](const QList<int>& rows) { return localDragData(rows); },
                              {QString::fromLatin1(kRemoteEntriesMime)});
    connect(ListView1, &cListView::dropped, this, [this](const QMimeData* data, int) { dropOnLocal(data); });
    connect(ListView1, &cListView::itemClicked, this, &frmmain::ListView1_ItemClick);
    connect(ListView1, &cListView::doubleClicked, this, [this] { startAtOnce(&frmmain::ListView1_DblClick); });
    connect(ListView1, &cListView::columnClicked, this, &frmmain::ListView1_ColumnClick);
    connect(ListView1, &cListView::upPressed, this, &frmmain::LocalParentFolder);
    // The key acts on the rows the keyboard chose, as a click would have.
    connect(ListView1, &cListView::deletePressed, this, [this] {
        if (ListView1->selectedRow() >= 0)
            DeleteLocalFile();
    });

    Picture1 = new QWidget(m_central);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    ListView3 = new cListView(Picture1);
    ListView3->setObjectName(QStringLiteral("ListView3"));
    ListView3->setImageSource([this](int n) { return image(n); });
    ListView3->setColumns({{QStringLiteral("File Name"), Qt::AlignLeft, tw(2200)},
                           {QStringLiteral("Local Path"), Qt::AlignLeft, tw(2200)},
                           {QStringLiteral("Remote Path"), Qt::AlignLeft, tw(1800)},
                           {QStringLiteral("Host"), Qt::AlignLeft, tw(1500)},
                           {QStringLiteral("Size (Bytes)"), Qt::AlignLeft, tw(1400)},
                           {QStringLiteral("Command"), Qt::AlignLeft, tw(1200)},
                           {QStringLiteral("Progress"), Qt::AlignLeft, tw(2400)}});
    ListView3->setGeometry(0, 0, tw(10695), tw(kQueuePaneHeight));
    connect(ListView3, &cListView::mouseDown, this, &frmmain::popupCommands);
    connect(ListView3, &cListView::columnClicked, this, &frmmain::ListView3_ColumnClick);
    connect(ListView3, &cListView::deletePressed, this, &frmmain::RemoveFromQueue);
}

void frmmain::buildProgressStrip()
{
    Picture2 = new QWidget(m_central);
    Picture2->setObjectName(QStringLiteral("Picture2"));
    Picture2->setAutoFillBackground(true);
    QPalette strip = Picture2->palette();
    strip.setColor(QPalette::Window, Qt::white);
    Picture2->setPalette(strip);

    const QFont font = stripFont();
    auto label = [&](QLabel*& l, const char* name, int left, int top, int width, const char* caption,
                     Qt::Alignment align = Qt::AlignLeft) {
        l = new QLabel(Picture2);
        l->setTextFormat(Qt::PlainText); // "Current File:" shows a name from the server
        l->setText(QString::fromLatin1(caption));
        l->setObjectName(QString::fromLatin1(name));
        l->setFont(font);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 128));
        l->setPalette(p);
        l->setAlignment(align | Qt::AlignVCenter);
        l->setGeometry(tw(left), tw(top), tw(width), tw(240));
    };
    label(Label3, "Label3", 0, 0, 1815, "Time Left: 00:00:00");
    PB = new QProgressBar(Picture2);
    PB->setObjectName(QStringLiteral("PB"));
    PB->setTextVisible(false);
    PB->setRange(0, 100);
    PB->setValue(0);
    PB->setGeometry(tw(1800), tw(15), tw(3375), tw(210));
    label(Label4, "Label4", 5160, 0, 615, "0%", Qt::AlignHCenter);
    label(Label7, "Label7", 5760, 0, 4455, "Current File:");
    label(Label8, "Label8", 10200, 0, 1695, "Speed: 0 Kbps");
    label(Label2, "Label2", 0, 240, 2175, "Total Files Queued - 0");
    label(Label10, "Label10", 2160, 240, 2055, "Elapsed Time: 00:00:00");
    label(Label9, "Label9", 4200, 240, 2295, "Estimated Time: 00:00:00");
    label(Label5, "Label5", 6480, 240, 2895, "Total Size - 0.00 KB");
    label(Label11, "Label11", 9360, 240, 2535, " 0 KB of  0 KB Transfered");
}

void frmmain::buildStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    setStatusBar(StatusBar1);
    struct Panel {
        const char* text;
        int width;
    };
    static const Panel kPanels[] = {{"Ready", 2040}, {"CAPS", 600}, {"NUM", 600}, {"INS", 600},
                                    {"SCRL", 600},   {"", 1005},    {"", 1005},   {"", 3435}};
    for (int i = 0; i < 8; ++i) {
        auto* panel =
            new StatusPanel(QString::fromLatin1(kPanels[i].text), tw(kPanels[i].width), i >= 1 && i <= 6, StatusBar1);
        panel->setObjectName(QStringLiteral("panel%1").arg(i + 1));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        if (i >= 1 && i <= 6)
            panel->setAlignment(Qt::AlignCenter);
        if (i == 0 || i == 7)
            StatusBar1->addPermanentWidget(new TextPanelHolder(panel, StatusBar1), 1);
        else
            StatusBar1->addPermanentWidget(panel, 0);
        panels << panel;
    }
    cmdSecurity = new QToolButton(StatusBar1);
    cmdSecurity->setObjectName(QStringLiteral("cmdSecurity"));
    cmdSecurity->setAutoRaise(true);
    cmdSecurity->setFocusPolicy(Qt::NoFocus);
    cmdSecurity->setVisible(false);
    StatusBar1->addPermanentWidget(cmdSecurity, 0);
    connect(cmdSecurity, &QToolButton::clicked, this, &frmmain::showSecurityDetails);
    cmdShutdownArmed = new QToolButton(StatusBar1);
    cmdShutdownArmed->setObjectName(QStringLiteral("cmdShutdownArmed"));
    cmdShutdownArmed->setAutoRaise(true);
    cmdShutdownArmed->setFocusPolicy(Qt::NoFocus);
    cmdShutdownArmed->setToolButtonStyle(Qt::ToolButtonTextOnly);
    cmdShutdownArmed->setVisible(false);
    StatusBar1->addPermanentWidget(cmdShutdownArmed, 0);
    connect(cmdShutdownArmed, &QToolButton::clicked, this, &frmmain::ShowAutoShutDown);
    cmdSpeedLimit = new QToolButton(StatusBar1);
    cmdSpeedLimit->setObjectName(QStringLiteral("cmdSpeedLimit"));
    cmdSpeedLimit->setAutoRaise(true);
    cmdSpeedLimit->setFocusPolicy(Qt::NoFocus);
    cmdSpeedLimit->setToolButtonStyle(Qt::ToolButtonTextOnly);
    cmdSpeedLimit->setCheckable(true);
    StatusBar1->addPermanentWidget(cmdSpeedLimit, 0);
    connect(cmdSpeedLimit, &QToolButton::clicked, this, &frmmain::toggleSpeedLimits);
    applySpeedLimits();
    m_clock = new QTimer(this);
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &frmmain::updateClock);
    m_clock->start();
    updateClock();
    // The keyboard may change its locks in any window: ask a few times a second.
    m_keyTimer = new QTimer(this);
    m_keyTimer->setInterval(250);
    connect(m_keyTimer, &QTimer::timeout, this, &frmmain::updateKeyPanels);
    m_keyTimer->start();
    updateKeyPanels();
}

void frmmain::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    panels[5]->setText(locale.toString(now.date(), QLocale::ShortFormat));
    panels[6]->setText(locale.toString(now.time(), QLocale::ShortFormat));
    // A connection the server closed, or one that failed to open, loses its padlock here.
    updateSecurityPanel();
}

void frmmain::updateKeyPanels()
{
    // On: plain text; off: dimmed; unknown (no indicator on this platform): the caption
    // in italics, claiming neither.
    static const char* const kNames[] = {"Caps Lock", "Num Lock", "Insert", "Scroll Lock"};
    static const LockKey kKeys[] = {LockKey::Caps, LockKey::Num, LockKey::Insert, LockKey::Scroll};
    for (int i = 0; i < 4; ++i) {
        QLabel* panel = panels[1 + i];
        const LockState state = readLockKey ? readLockKey(kKeys[i]) : LockState::Unknown;
        const QString name = QString::fromLatin1(kNames[i]);
        panel->setEnabled(state != LockState::Off);
        QFont font = panel->font();
        font.setItalic(state == LockState::Unknown);
        panel->setFont(font);
        panel->setProperty("lockState", int(state));
        panel->setToolTip(state == LockState::Unknown ? name + QStringLiteral(": the state is not available here")
                          : state == LockState::On ? name + QStringLiteral(" is on")
                                                   : name + QStringLiteral(" is off"));
    }
}

void frmmain::keyPressEvent(QKeyEvent* event)
{
    QMainWindow::keyPressEvent(event);
    updateKeyPanels();
}

void frmmain::keyReleaseEvent(QKeyEvent* event)
{
    QMainWindow::keyReleaseEvent(event);
    updateKeyPanels();
}

// ---- layout ----

bool frmmain::event(QEvent* event)
{
    if (event->type() == QEvent::Show && m_placeLogOnShow) {
        const bool shown = QMainWindow::event(event);
        if (LogWindow->isVisible())
            placeLogWindow();
        m_placeLogOnShow = false;
        return shown;
    }
    // Small files finish faster than the window can draw them: while the queue runs,
    // the window repaints at most once per frame interval, catching up on everything
    // changed meanwhile; the run does not wait for pictures nobody can see.
    if (event->type() == QEvent::UpdateRequest && queueRunning()) {
        constexpr qint64 kFrameMs = 40;
        const qint64 now = clockMs();
        if (m_lastPaintMs >= 0 && now - m_lastPaintMs < kFrameMs && now >= m_lastPaintMs) {
            if (!m_paintDeferred) {
                m_paintDeferred = true;
                QTimer::singleShot(int(kFrameMs - (now - m_lastPaintMs)), this, [this] {
                    m_paintDeferred = false;
                    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest));
                });
            }
            return true;
        }
        m_lastPaintMs = now;
    }
    return QMainWindow::event(event);
}

bool frmmain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_central && event->type() == QEvent::Resize)
        placeDockedPanes();
    return QMainWindow::eventFilter(watched, event);
}

void frmmain::placeDockedPanes()
{
    const int width = m_central->width();
    const int stripHeight = tw(kProgressStripHeight);
    const int paneHeight = tw(queuePaneHeightTw());
    Picture2->setGeometry(0, m_central->height() - stripHeight, width, stripHeight);
    Picture1->setGeometry(0, m_central->height() - stripHeight - paneHeight, width, paneHeight);
    ListView3->resize(ListView3->width(), paneHeight);
    Picture1->raise();
    Picture2->raise();
    placeSplitBars();
}


int frmmain::chromeHeight() const
{
    return menuBar()->sizeHint().height() + tbToolBar->sizeHint().height() + StatusBar1->sizeHint().height();
}

void frmmain::applyMinimumSize()
{
    // The panels keep their designed places: the remote list starts at a fixed
    // x and the local list at a fixed y above the docked queue and strip.
    const int width = ListView2->x() + tw(kMinListWidthTwips);
    const int height = chromeHeight() + ListView1->y() + tw(kMinListHeightTwips) + tw(queuePaneHeightTw()) +
                       tw(kProgressStripHeight);
    setMinimumSize(width, height);
}

void frmmain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    applyResizeRules();
}

void frmmain::applyResizeRules()
{
    if (!ListView3)
        return;
    const int SW = toTwips(width());
    // The window's size is given to it as it is shown, just before its menu bar shows: not hidden is what counts.
    const int SH = toTwips(height() - (menuBar()->isVisibleTo(this) ? menuBar()->height() : 0));
    // A rule whose value cannot be applied (too small a window) leaves its element as it was.
    auto setWidth = [this](QWidget* w, int twips) {
        if (twips >= 0)
            w->resize(tw(twips), w->height());
    };
    auto setHeight = [this](QWidget* w, int twips) {
        if (twips >= 0)
            w->resize(w->width(), tw(twips));
    };
    // Split bars the user moved shift the seams; left where they were designed, these are the plain rules.
    placeSplitPanes();
    const int dx = splitShift(SplitBar::Panes), dq = splitShift(SplitBar::Queue), dt = splitShift(SplitBar::Tree);
    setWidth(ListView3, SW - 50);
    setWidth(TxtRemotePath, SW - 7350 - dx);
    setWidth(ListView2, SW - 7000 - dx);
    setHeight(ListView2, SH - 4150 - dq);
    setHeight(ListView1, SH - 5750 - dq - dt);
    setWidth(Label8, SW - 8900);
    setWidth(Label11, SW - 7900);
    placeSplitBars();
}

// ---- start and end ----

void frmmain::startUp()
{
    mFTP = new cFTP(this);
    mFTP->setObjectName(QStringLiteral("mFTP"));
    m_remote = new RemotePanel(*mFTP, *ListView2, *TxtRemotePath, *this, this);
    connect(m_remote, &RemotePanel::folderShown, this, &frmmain::followRemoteFolder);
    connect(m_remote, &RemotePanel::folderShown, this,
            [this] { showFiltered(cmdRemoteFiltered, QStringLiteral("Remote"), m_remote->hiddenByFilters()); });
    mFTP->setConnectTimeoutMs(AppSettings::connectTimeoutSeconds() * 1000);
    mFTP->setIdleTimeoutMs(AppSettings::idleTimeoutSeconds() * 1000);
    applyProxySetting();
    connect(mFTP, &cFTP::StateChanged, this, &frmmain::mFTP_StateChanged);
    // The session may outlive the log as the window goes (its last QUIT).
    mFTP->setTraceListener([log = QPointer<frmlog>(LogWindow)](TraceKind kind, const QString& line) {
        if (log)
            log->addTrace(kind, line);
    });
    mFTP->setProgressHandler([this](qint64 done, qint64 total) { mFTP_FileTransferProgress(done, total); });
    startRunEngine();
    startParallelEngine();
    setupQueueExtras();
    applyListSettings();
    startKeptQueue();
    mFTP->setPlainQuery([this](const QString& host, quint16 port) { return askPlain(host, port); });
    mFTP->setCertificateQuery([this](const TlsCertificateInfo& info) { return askCertificate(info); });
    mFTP->setDowngradeQuery([this](const QString& host, quint16 port) { return askDowngrade(host, port); });
    mFTP->setHostKeyQuery([this](const SshHostKeyInfo& info) { return AskHostKey(m_dialogs, this, info); });
    mFTP->setPromptQuery(
        [this](const SshPrompt& p, QString& answer) { return AskSshPrompt(m_dialogs, this, p, answer); });
    mFTP->setPassphraseQuery([this](const QString& keyFile, QString& passphrase) {
        passphrase = m_dialogs.inputBox(
            this, QStringLiteral("The key file \"%1\" is protected. Its passphrase:").arg(keyFile),
            QStringLiteral("Key Passphrase"), QString(), true);
        return !passphrase.isEmpty();
    });
    mFTP->setKeepAliveSeconds(AppSettings::keepAliveSeconds());
    setupEditing();
    setupFind();
    setupSync();

    // The data folder holds the address book, the key and the trusted servers:
    // one that others control is refused, and the user is told why.
    {
        QString why;
        if (Paths::dataFolder(&why).isEmpty())
            m_dialogs.messageBox(this,
                                 why + QStringLiteral("\n\nSaved sites, preferences and trusted servers are neither read "
                                                      "nor kept until this is mended."),
                                 Dialogs::Ok | Dialogs::Critical);
    }

    // The desktop shortcut, written anew at every start; its window is never seen.
    {
        DesktopEntryLinks links(m_shell);
        frmdesktopshortcut shortcut(m_dialogs, links, this);
        shortcut.Form_Load();
    }

    // Each step that fails is skipped.
    setLocalFolder(QDir::currentPath());
    const QString work = Paths::workFolder();
    if (QDir(work).exists())
        setLocalFolder(work);
    QDir().mkpath(Paths::downloadsFolder());
}

void frmmain::closeEvent(QCloseEvent* event)
{
    event->accept();
    // What the last second changed is written now; a cut transfer resumes at the next start.
    if (m_kept)
        m_kept->flush();
    saveWindowMemory();
    if (exitProgram)
        exitProgram();
}

// ---- connection commands and the state log ----

frmconnect* frmmain::siteManager()
{
    if (!m_siteManager) {
        m_siteManager = new frmconnect(*this, this);
        connect(m_siteManager, &frmconnect::unloaded, this, [this] {
            // The close box discards the window and all it held.
            if (m_siteManager)
                m_siteManager->deleteLater();
            m_siteManager = nullptr;
        });
    }
    return m_siteManager;
}

void frmmain::Connect()
{
    frmconnect* manager = siteManager();
    // It opens centred on the screen, not over the main window.
    manager->adjustSize();
    centreOnScreen(*manager);
    manager->exec();
}

void frmmain::applySpeedLimits()
{
    AppSettings::applySpeedLimits();
    const int down = AppSettings::downloadLimitKiB();
    const int up = AppSettings::uploadLimitKiB();
    const bool on = AppSettings::speedLimitsOn();
    if (down == 0 && up == 0) {
        // Nothing to turn on: a click opens the preferences, where limits are set.
        cmdSpeedLimit->setChecked(false);
        cmdSpeedLimit->setText(QStringLiteral("No speed limit"));
        cmdSpeedLimit->setToolTip(QStringLiteral("Set download and upload limits in Preferences."));
        return;
    }
    auto figure = [](int kib) { return kib > 0 ? QString::number(kib) : QStringLiteral("-"); };
    const QString limits = QStringLiteral("Down %1, up %2 KiB/s").arg(figure(down), figure(up));
    cmdSpeedLimit->setChecked(on);
    cmdSpeedLimit->setText(on ? limits : QStringLiteral("Speed limit off"));
    cmdSpeedLimit->setToolTip(on ? QStringLiteral("Click to lift the speed limits.")
                                 : QStringLiteral("Click to limit transfers again (%1).").arg(limits));
}

void frmmain::applyProxySetting()
{
    // The key store is asked only for a password there is.
    if (AppSettings::proxy().password.isEmpty()) {
        mFTP->setProxy(AppSettings::proxy());
        return;
    }
    QString problem;
    mFTP->setProxy(ProxyPassword::load(*KeyStore::shared(), &problem));
    if (!problem.isEmpty())
        logState(problem);
}

void frmmain::toggleSpeedLimits()
{
    if (AppSettings::downloadLimitKiB() == 0 && AppSettings::uploadLimitKiB() == 0) {
        cmdSpeedLimit->setChecked(false);
        ShowPreferences();
        return;
    }
    AppSettings::setSpeedLimitsOn(!AppSettings::speedLimitsOn());
    applySpeedLimits();
}

void frmmain::ShowPreferences()
{
    // One preferences window: a second request brings the open one forward.
    if (m_preferences && m_preferences->isVisible()) {
        m_preferences->raise();
        m_preferences->activateWindow();
        return;
    }
    auto* preferences = new Frmpreferences(m_dialogs, nullptr);
    connect(preferences, &Frmpreferences::keepAliveChanged, this,
            [this](int seconds) { mFTP->setKeepAliveSeconds(seconds); });
    connect(preferences, &Frmpreferences::settingsSaved, this, &frmmain::applyKeepQueueSetting);
    connect(preferences, &Frmpreferences::settingsSaved, this, &frmmain::applyListSettings);
    connect(preferences, &Frmpreferences::settingsSaved, this, &frmmain::applySpeedLimits);
    connect(preferences, &Frmpreferences::proxySaved, this, &frmmain::applyProxySetting);
    m_preferences = preferences;
    m_modeless.append(preferences);
    preferences->show();
}

void frmmain::ShowAutoShutDown()
{
    // A loaded window, hidden by Activate Now or not, comes back as it was.
    if (!m_autoShutdown) {
        if (!shutdownBackend)
            shutdownBackend = new LogindShutdown(this);
        m_autoShutdown = new frmautoshutdown(*shutdownClock, *shutdownBackend, nullptr);
        m_modeless.append(m_autoShutdown.data());
        connect(m_autoShutdown, &frmautoshutdown::armedChanged, this, &frmmain::updateShutdownNote);
        // Deleted on close: the note goes once the window is gone.
        connect(m_autoShutdown, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &frmmain::updateShutdownNote); });
    }
    m_autoShutdown->show();
    m_autoShutdown->raise();
    m_autoShutdown->activateWindow();
}

void frmmain::updateShutdownNote()
{
    // A hidden window still shuts the computer down: the user must be able to see that, and undo it.
    const std::optional<QTime> alarm =
        m_autoShutdown && !m_autoShutdown->isVisible() ? AlarmTimeOfDay(m_autoShutdown->AlarmTime->text())
                                                       : std::nullopt;
    cmdShutdownArmed->setVisible(alarm.has_value());
    if (!alarm)
        return;
    const QString text = m_autoShutdown->AlarmTime->text();
    cmdShutdownArmed->setText(QStringLiteral("Shut-down at %1").arg(text));
    cmdShutdownArmed->setToolTip(
        QStringLiteral("The computer shuts down at %1. Click to open Auto Shut Down.").arg(text));
}

void frmmain::ShowAbout()
{
    // One About window at a time; showing it again keeps its timer running.
    if (!m_splash) {
        // A key press on the About window opens the zip builder.
        m_splash = new frmsplash([this] { m_modeless.append(ShowZipBuilder(m_dialogs)); }, nullptr);
        m_modeless.append(m_splash.data());
    }
    m_splash->show();
    m_splash->raise();
    m_splash->activateWindow();
}

void frmmain::AddSite()
{
    auto* add = new frmAdd(*this, nullptr);
    add->setAttribute(Qt::WA_DeleteOnClose);
    m_modeless.append(add);
    add->show();
}

void frmmain::Disconnect()
{
    if (m_parallel)
        m_parallel->stop();
    mFTP->CloseConnection();
    ListView2->clear();
    showFiltered(cmdRemoteFiltered, QString(), 0);
    m_rowsOfEarlierConnection = false;
    Timer2->stop();
    refreshBookmarks();
    updateSecurityPanel();
}

void frmmain::updateSecurityPanel()
{
    if (!cmdSecurity)
        return;
    const bool connected = mFTP && mFTP->isConnected();
    cmdSecurity->setVisible(connected);
    if (!connected)
        return;
    const bool encrypted = mFTP->UsesTls();
    const bool ssh = mFTP->Protocol() == RemoteProtocol::Sftp;
    // Called at every state change of every file: the icon is set only when it changes.
    const int shown = encrypted ? (ssh ? 2 : 1) : 0;
    if (m_securityShown == shown)
        return;
    m_securityShown = shown;
    cmdSecurity->setIcon(IconSet::get(encrypted ? QStringLiteral("Locked") : QStringLiteral("Unlocked")));
    cmdSecurity->setToolTip(!encrypted ? QStringLiteral("Not encrypted: the password and the files travel in clear.")
                            : ssh      ? QStringLiteral("Encrypted connection (SFTP, encrypted by SSH). Click for the "
                                                        "server's host key.")
                                       : QStringLiteral("Encrypted connection (FTP over TLS). Click for the "
                                                        "server's certificate."));
}

void frmmain::showSecurityDetails()
{
    updateSecurityPanel();
    if (!mFTP->isConnected())
        return;
    if (!mFTP->UsesTls()) {
        m_dialogs.messageBox(this,
                             QStringLiteral("This connection is not encrypted: the password and the files travel "
                                            "in clear."),
                             Dialogs::Ok | Dialogs::Information, QStringLiteral("Connection Security"));
        return;
    }
    const QString details = mFTP->Protocol() == RemoteProtocol::Sftp
                                ? TlsTexts::HostKeyDetails(mFTP->PeerHostKey())
                                : TlsTexts::CertificateDetails(mFTP->PeerCertificate());
    m_dialogs.messageBox(this, details,
                         Dialogs::Ok | Dialogs::Information, QStringLiteral("Connection Security"));
}

void frmmain::logState(const QString& line)
{
    RTBHeader += line + QStringLiteral("\r\n");
    if (LogWindow)
        LogWindow->addLine(line);
}

void frmmain::connectionOpened(const QString& server, const QString& port)
{
    m_connectedSiteId = m_siteManager ? m_siteManager->connectedSiteId() : 0;
    m_connectedSiteMax = m_siteManager ? m_siteManager->connectedSiteMaxConnections() : 0;
    m_connectedSiteIdentity = mFTP->SiteIdentity();
    refreshBookmarks();
    updateSecurityPanel();
    if (mFTP->UsesTls())
        return;
    bool numeric = false;
    const uint number = port.trimmed().toUInt(&numeric);
    const QString host = server.trimmed();
    const QString portText = numeric ? QString::number(number) : port.trimmed();
    const QString key = host.toLower() + QLatin1Char(':') + portText;
    if (m_plainNoticed.contains(key))
        return;
    m_plainNoticed.insert(key);
    logState(TlsTexts::PlainLoginNotice(host, portText));
}

void frmmain::connectionFailed()
{
    // The caption keeps naming the site tried; the status bar says what the session is now,
    // and the rows still shown lead nowhere until the list is rebuilt.
    m_rowsOfEarlierConnection = ListView2->rowCount() > 0;
    panels[7]->setText(QStringLiteral("Not connected"));
    refreshBookmarks();
    updateSecurityPanel();
}

TlsCertificateAnswer frmmain::askCertificate(const TlsCertificateInfo& info)
{
    Dialogs::Choice choice;
    choice.caption = QStringLiteral("Server Certificate");
    choice.text = TlsTexts::CertificateQuestion(info);
    choice.buttons = {QStringLiteral("Connect once"), QStringLiteral("Always trust"), QStringLiteral("Cancel")};
    // Enter or Esc must never let an unverified server in.
    choice.defaultButton = choice.escapeButton = 2;
    choice.flags = info.changed ? Dialogs::Critical : (Dialogs::Critical | Dialogs::Question);
    switch (m_dialogs.choose(this, choice)) {
    case 0:
        return TlsCertificateAnswer::ConnectOnce;
    case 1:
        return TlsCertificateAnswer::AlwaysTrust;
    default:
        return TlsCertificateAnswer::Cancel;
    }
}

bool frmmain::askDowngrade(const QString& host, quint16 port)
{
    Dialogs::Choice choice;
    choice.caption = QStringLiteral("No Encryption Offered");
    choice.text = TlsTexts::DowngradeQuestion(host, port);
    choice.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    choice.defaultButton = choice.escapeButton = 1;
    choice.flags = Dialogs::Critical | Dialogs::Question;
    return m_dialogs.choose(this, choice) == 0;
}

TlsPlainAnswer frmmain::askPlain(const QString& host, quint16 port)
{
    Dialogs::Choice choice;
    choice.caption = QStringLiteral("No Encryption Offered");
    choice.text = QStringLiteral("This server does not offer encryption (FTP over TLS). If you continue, your password "
                                 "and files travel in clear.\n\n%1:%2")
                      .arg(host)
                      .arg(port);
    choice.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    choice.defaultButton = choice.escapeButton = 1;
    choice.flags = Dialogs::Critical | Dialogs::Question;
    choice.checkBox = QStringLiteral("Always allow plain FTP for this server");
    if (m_dialogs.choose(this, choice) != 0)
        return TlsPlainAnswer::Cancel;
    return choice.checked ? TlsPlainAnswer::AlwaysAllow : TlsPlainAnswer::Continue;
}

void frmmain::mFTP_StateChanged(int State)
{
    const QString text = cFTP::StateText(State);
    if (text.isEmpty())
        return;
    logState(text);
    panels[7]->setText(text);
    // A connection that ended by itself takes its bookmarks along.
    if (menubookmarks && menubookmarks->menuAction()->isEnabled() && !mFTP->isConnected())
        refreshBookmarks();
    updateSecurityPanel();
}

} // namespace velquin
