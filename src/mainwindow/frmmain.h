#pragma once

#include "mainwindow/RemotePanel.h"
#include "mainwindow/frmfilters.h"
#include "mainwindow/cListView.h"
#include "mainwindow/modLockKeys.h"
#include "platform/Clock.h"
#include "session/cFTP.h"
#include "sites/cSiteManagerHost.h"
#include "sites/cSiteRecord.h"
#include "sites/frmconnect.h"
#include "transfer/cKeptQueue.h"
#include "transfer/cQueue.h"
#include "transfer/cTransferWorker.h"
#include "transfer/cParallelRun.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QComboBox;
class QDialog;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QProgressBar;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;

namespace velquin {

struct LaunchAddress;
class cSplitHandle;

class Dialogs;
class Shell;
class ShutdownBackend;
class cEditedFiles;
class frmfind;
class frmsync;
class cSyncJob;
class frmautoshutdown;
class frmlog;
class frmsplash;

// The target My Home Page hands to the desktop for a stored home page value.
QString HomePageTarget(const QString& value);

// The application window: local panel on the left, the server on the right,
// the transfer queue below, the progress strip and the status bar.
class frmmain : public QMainWindow, public cSiteManagerHost, private cRunHost, private RemotePanel::Host {
    Q_OBJECT
public:
    frmmain(Dialogs& dialogs, Shell& shell, QWidget* parent = nullptr);
    ~frmmain() override;

    // Twips (1/1440 inch) to pixels at this window's logical DPI, and back.
    int tw(int twips) const;
    int toTwips(int pixels) const;

    // ---- the session and the shared state fields ----
    cFTP* mFTP = nullptr;
    QString TxtConnectedTo;
    QString TxtTotalBytesQueued = QStringLiteral("0");
    QString Text1 = QStringLiteral("0");
    QString Text4;
    QString Text5;
    QString Text6;
    QString RichTextBox5;
    QString RichTextBox10;
    QString RTBHeader; // the state log, one line per reported state

    // ---- controls ----
    QToolBar* tbToolBar = nullptr;
    QComboBox* Drive1 = nullptr;
    QComboBox* Combo1 = nullptr;
    QToolButton* Command2 = nullptr;
    QLineEdit* TxtRemotePath = nullptr;
    QTreeView* Dir1 = nullptr;
    cListView* ListView2 = nullptr; // remote
    cListView* ListView1 = nullptr; // local
    QWidget* Picture1 = nullptr;    // queue pane
    cListView* ListView3 = nullptr; // queue
    QWidget* Picture2 = nullptr;    // progress strip
    QLabel* Label3 = nullptr;
    QProgressBar* PB = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label11 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QList<QLabel*> panels; // status bar panels 1 to 8 at index 0 to 7
    // A padlock after the panels while connected: shut when the session is
    // encrypted, open when not; a click tells about the certificate.
    QToolButton* cmdSecurity = nullptr;
    std::optional<int> m_securityShown; // the padlock the button shows now: 0 open, 1 TLS, 2 SSH
    // While the auto shut-down window is hidden with an alarm set: the time; a click shows the window.
    QToolButton* cmdShutdownArmed = nullptr;
    // The speed limits: shows them, and a click turns them on or off.
    QToolButton* cmdSpeedLimit = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    // The bars that share room: between the local and the remote pane, above
    // the queue, and between the local tree and list.
    cSplitHandle* splitPanes = nullptr;
    cSplitHandle* splitQueue = nullptr;
    cSplitHandle* splitTree = nullptr;
    enum class SplitBar { Panes, Queue, Tree };
    // Where a bar stands, in twips (the remote pane's left edge, the queue pane's
    // height, the tree's height); none while it is where the design put it.
    std::optional<int> splitPosition(SplitBar bar) const;
    // Moves a bar as a drag would, within what keeps every list usable.
    void setSplitPosition(SplitBar bar, int twips);

    // ---- menus ----
    QMenu* menufile = nullptr;
    QAction* mnufilenewwindow = nullptr;
    QAction* menuexit = nullptr;
    QMenu* menucommands = nullptr;
    QAction* menuconnect = nullptr;
    QAction* menuDisconnect = nullptr;
    QAction* menustop = nullptr;
    QAction* menuRefresh = nullptr;
    QAction* mnucommandsaddsite = nullptr;
    QAction* menutransfer = nullptr;
    QAction* menudownload = nullptr;
    QAction* menuupload = nullptr;
    QAction* menuDownloadFolder = nullptr;
    QAction* menuUploadFolder = nullptr;
    QAction* menuMD = nullptr;
    QAction* menuFtpdelete = nullptr;
    QAction* menuDeleteTree = nullptr;
    QAction* menuRename = nullptr;
    QAction* menuPermissions = nullptr;
    // The remote list, or the local one when the focus is in the local panel: all rows, and the folder above.
    QAction* menuSelectAll = nullptr;
    QAction* menuUpOneLevel = nullptr;
    QAction* mnucommandslarge = nullptr;
    QAction* mnucommandsSmall = nullptr;
    QAction* mnucommandslist = nullptr;
    QAction* mnucommandsdetails = nullptr;
    QAction* mnucommandszip = nullptr;
    QAction* mnucommandsunzip = nullptr;
    QAction* mnucommandsopend = nullptr;
    QAction* mnucommandsdeletelocal = nullptr;
    QAction* mnucommandsautoshutdown = nullptr;
    QAction* menuremove = nullptr;
    QAction* menuremoveall = nullptr;
    // The selected queue row: one place up or down, paused or resumed.
    QAction* menuQueueUp = nullptr;
    QAction* menuQueueDown = nullptr;
    QAction* menuQueuePause = nullptr;
    QAction* menuQueueResume = nullptr;
    QAction* mnucommandshomepage = nullptr;
    QAction* mnucommandssend = nullptr;
    QAction* mnucommandsdownloads = nullptr;
    QAction* mnucommandshome = nullptr;
    QMenu* menutools = nullptr;
    QAction* menusettings = nullptr;
    QAction* menuUpdate = nullptr;
    QMenu* menuhelp = nullptr;
    QAction* mnuhelphelphtml = nullptr;
    QAction* mnuhelphalvorne = nullptr;
    QAction* mnuhelpsecondsite = nullptr;
    QAction* mnuhelpproductupdates = nullptr;
    QAction* menuabout = nullptr;
    // The message log: a window beside this one, from the View menu.
    QMenu* menuview = nullptr;
    QAction* mnuviewlog = nullptr;
    frmlog* LogWindow = nullptr;
    // Folder comparison and browsing in step (frmmain_compare.cpp), from the View menu.
    QAction* mnuviewcompare = nullptr;
    QAction* mnuviewdifferences = nullptr;
    QAction* mnuviewsyncbrowse = nullptr;
    // Bookmarks of the connected address book site (frmmain_bookmarks.cpp): one
    // item for each, then Add Bookmark; empty and disabled for any other connection.
    QMenu* menubookmarks = nullptr;
    QAction* mnubookmarksadd = nullptr;
    // Shows the bookmark's remote and local folders; neither changes when one of them cannot be entered.
    bool openBookmark(const cSiteBookmark& bookmark);
    // Keeps the two folders shown now as a bookmark of the connected site, under a name asked for.
    bool addBookmark();
    // The bookmarks the menu lists now.
    QList<cSiteBookmark> bookmarksShown() const { return m_bookmarks; }
    QToolBar* tbCompare = nullptr;       // the rule, the legend and the result, while comparing
    QComboBox* CboCompareRule = nullptr;
    QLabel* LblCompareSummary = nullptr;
    // Compares the two folders shown now; marks both lists.
    void compareFolders();
    // Queues failed rows again (the log's Retry); a row still queued stays as it is.
    void RetryRows(const QList<QueueRow>& rows);
    // The window's place and size and the lists' column widths, for the next start (done on close).
    void saveWindowMemory();

    // ---- operations other windows and commands use ----
    void RefreshDirectoryListing() override;
    cFTP& session() override { return *mFTP; }
    Dialogs& dialogs() override { return m_dialogs; }
    QWidget* hostWindow() override { return this; }
    void setConnectedTo(const QString& host) override { TxtConnectedTo = host; }
    void setConnectionCaption(const QString& caption) override { setWindowTitle(caption); }
    frmconnect* siteManager() override;
    void openLocalFolder(const QString& folder) override;
    // The site manager if it is loaded, without loading it.
    frmconnect* loadedSiteManager() const { return m_siteManager; }
    void connectionOpened(const QString& server, const QString& port) override;
    void connectionFailed() override;
    void mFTP_StateChanged(int State);
    // Shows the padlock as the session stands now.
    void updateSecurityPanel();
    // The padlock's click: the certificate's details in a message box.
    void showSecurityDetails();
    // A line of the program's own in the state log.
    void logState(const QString& line) override;
    // An address given at start: connects there and opens its folder, or
    // shows a local folder. A password inside the address is used once.
    void openAddress(const LaunchAddress& address);
    // Installed on mFTP: the user judges a certificate that does not verify,
    // and a server that stopped offering TLS.
    TlsCertificateAnswer askCertificate(const TlsCertificateInfo& info);
    bool askDowngrade(const QString& host, quint16 port);
    TlsPlainAnswer askPlain(const QString& host, quint16 port);
    // Runs a toolbar button by its key; an unknown key does nothing.
    void tbToolBar_ButtonClick(const QString& key);
    QAction* toolbarButton(const QString& key) const;
    // Remote panel rows being dragged: the server, its folder, and the entries.
    static constexpr const char* kRemoteEntriesMime = "application/x-velquin-remote-entries";

    // ---- local panel ----
    void RefreshLocalListing();
    void setLocalFolder(const QString& folder);
    QString localFolder() const { return m_localFolder; }
    QString localPattern() const { return m_localPattern; }

    // ---- remote file operations and shell commands ----
    void DeleteRemote();
    // The selected remote folder with everything in it, after one confirmation.
    void DeleteRemoteTree();
    void CreateRemoteDirectory();
    void RenameRemote();
    // Sets the chosen remote row's permissions through the permissions window.
    void ChangeRemotePermissions();
    // Shows the permissions window modally; tests answer it instead. True when accepted.
    std::function<bool(QDialog&)> runPermissionsWindow;
    // The chosen remote file, downloaded into the edited files' folder and opened:
    // for reading (F3), or for editing (F4), where each save is uploaded back.
    void ViewRemoteFile();
    void EditRemoteFile();
    QAction* menuViewFile = nullptr;
    QAction* menuEditFile = nullptr;
    cEditedFiles* editedFiles() const { return m_edited; }
    // Finds entries under the remote folder shown, or the local one when the local panel has the focus.
    void FindFiles();
    QAction* menuFindFiles = nullptr;
    frmfind* findWindow() const { return m_find; }
    // Commands > Synchronize: makes the remote folder shown like the local one, or the other way, or both ways.
    void ShowSynchronize();
    QAction* menuSynchronize = nullptr;
    frmsync* syncWindow() const { return m_sync; }
    // View > Filters: the name filter sets; saved ones apply to both lists at once.
    void ShowFilters();
    QAction* mnuviewfilters = nullptr;
    frmfilters* filtersWindow() const { return m_filters; }
    // In the status bar while a filter hides entries of a list: "Local: 12 entries hidden by filters".
    QToolButton* cmdLocalFiltered = nullptr;
    QToolButton* cmdRemoteFiltered = nullptr;
    void OpenLocalFile();
    void DeleteLocalFile();
    void OpenHomePage();
    void SendMail();
    void NewWindow();
    void OpenHelp();

    // ---- transfer queue and its run ----
    void TransferQueue();
    void mFTP_FileTransferProgress(qint64 lCurrentBytes, qint64 lTotalBytes);
    bool Command1_Click(); // add the local file in Text5/Text4 for upload; false when not queued
    void AddFilesForUpload();
    // A whole tree: the remote folder selected in the remote panel, or the
    // folder chosen in the local tree (asking when none is); the run lists it folder by folder.
    void QueueDownloadFolder();
    void QueueUploadFolder();
    void RemoveFromQueue();
    void RemoveAllFromQueue();
    // Moves the selected row step places (-1 up, 1 down); the list is unsorted from then on.
    void MoveQueueRow(int step);
    // A paused row waits in its place, passed over by the run, until resumed.
    void PauseQueueRow();
    void ResumeQueueRow();
    void StopTransfer();
    void Timer1_Timer();
    void Timer2_Timer();
    bool queueRunning() const;
    // The kept queue this window owns, if the queue is kept.
    cKeptQueue* keptQueue() const { return m_kept; }
    // The queue's rows, typed; ListView3 shows them.
    cQueue& queue() { return *m_queue; }
    // The row the run is transferring, if any.
    std::optional<QueueRow> runningRow() const;
    // How many times the remote list was rebuilt (each complete or abandoned pass).
    int refreshCount() const { return m_remote ? m_remote->refreshCount() : 0; }
    // The remote panel: its folder, navigation and rebuilds.
    RemotePanel* remotePanel() const { return m_remote; }
    // Milliseconds of a steady clock: rates, the run's refresh pacing. Tests drive it.
    std::function<qint64()> clockMs;
    // The progress bar's figures as numbers (the widget itself holds a scaled copy).
    double pbMaximum() const;
    double pbValue() const;
    double TransferSpeed = 0;

    // The lock keys' states as the platform tells them; tests replace it.
    std::function<LockState(LockKey)> readLockKey = ReadLockKey;
    // Shows each key panel as on, off, or (where the platform cannot tell) neither.
    void updateKeyPanels();

    // Ends the program at once; tests replace it.
    std::function<void()> exitProgram;

    // ---- desktop utilities ----
    void ShowAutoShutDown();
    // Shows or hides the status bar's word on an armed shut-down.
    void updateShutdownNote();
    void ShowAbout();
    // The clock and the shut-down that the auto shut-down window uses; tests
    // replace them. Without a backend of its own the window asks the login manager.
    Clock* shutdownClock = &Clock::system();
    ShutdownBackend* shutdownBackend = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildPanels();
    void buildProgressStrip();
    void buildStatusBar();
    void applyResizeRules();
    void placeDockedPanes();
    void buildSplitBars();
    void placeSplitPanes();
    void placeSplitBars();
    void restoreSplitMemory();
    void saveSplitMemory();
    // How far a bar stands from its designed place, in twips.
    int splitShift(SplitBar bar) const;
    int queuePaneHeightTw() const;
    std::optional<int> m_split[3];
    void startUp();
    void updateClock();
    // The message log window, its View menu item and what it watches of the run.
    void buildLogWindow();
    // Opens the log beside this window, or over it where the screen has no room.
    void placeLogWindow();
    bool m_placeLogOnShow = false;
    void watchRun();
    void noteFailure(const QString& text);
    // A failure's message box, also in the log with the name of what it was about.
    void errorBox(const QString& name, const QString& text, int flags = 0);
    // The smallest size that keeps both file lists usable, then what the last run left.
    void applyMinimumSize();
    // The menu bar, toolbar and status bar: what the window's height holds besides its panes.
    int chromeHeight() const;
    void restoreWindowMemory();

    // connection commands
    void Connect();
    void Disconnect();
    void AddSite();
    void ShowPreferences();
    // remote panel
    void Command2_Click();
    // The folder the remote list shows (RemotePanel::shown); empty before start-up.
    QString remoteShown() const { return m_remote ? m_remote->shown() : QString(); }
    bool enterRemoteFolder(const QString& folder) override;
    // RemotePanel::Host
    void remoteStateChanged(int state) override { mFTP_StateChanged(state); }
    void remoteNotice(const QString& line) override { logState(line); }
    void remoteRefreshDeferred() override;
    void remoteRowsRebuilt() override
    {
        m_rowsOfEarlierConnection = false;
        comparisonStale();
    }
    // The path box (typed paths go there on Enter) and the Permissions command.
    void setupRemoteExtras();
    void TxtRemotePath_Enter();
    void ListView2_ItemClick(int row);
    void ListView2_DblClick();
    void ListView2_ColumnClick(int column);
    void popupCommands(Qt::MouseButton button, const QPoint& globalPos);
    void setViews(int view, bool remoteOnly);
    void QueueDownload(int row); // the double click's download half
    // Several rows chosen at once, the keys and the menu items that name them.
    void setupSelectionAndKeys();
    bool focusInLocalPanel() const;
    void SelectAllInPanel();
    void UpOneLevel();
    void LocalParentFolder();
    // The remote rows the commands act on, top first: ".." is left out when other rows are chosen too.
    QList<int> remoteChosenRows();
    // Several remote entries: one question naming the count, one message at the end.
    void DeleteRemoteEntries(const QList<int>& rows);
    // Remote entries by name in the folder shown or by whole path: the question (one names
    // the entry, several their count), the deletes, one message at the end; the names deleted.
    QStringList deleteRemoteNamed(const QStringList& names, const QList<bool>& folders);
    // Local files to the trash after one question; the paths trashed.
    QStringList trashLocal(const QStringList& paths);
    void ChangeEntriesPermissions(const QList<int>& rows);
    // Remote entries for download into a local folder: files as they are, folders with all
    // they hold. Stops at the first row that cannot be queued; true when any was.
    bool queueDownloads(const QStringList& names, const QList<bool>& folders, const QList<qint64>& sizes,
                        const QString& into);
    // The chosen remote rows for download, as queueDownloads takes them.
    bool queueRemoteRows(const QList<int>& rows, const QString& into);
    // Viewing and editing remote files in place.
    void setupEditing();
    void openRemoteCopy(bool edit);
    // The find window and what it asks of this one.
    void setupFind();
    // The browsing session for a walk of the remote tree, or none (the user was told why);
    // endSessionWalk gives it back to the remote panel.
    cFTP* sessionForFind();
    void endSessionWalk();
    void setupSync();
    // A synchronization's rows ended: the record hears of each, and is written once the run is over.
    void syncRowFinished(const QueueRow& row, bool removed);
    void syncRunEnded();
    // A row as it is, with the queue's totals.
    quint64 addQueueRow(QueueRow row);
    // local panel
    void fillDriveList();
    void Drive1_Change(int index);
    void Dir1_Change(const QString& folder);
    void Combo1_Click(int index);
    void ListView1_ItemClick(int row);
    void ListView1_DblClick();
    void ListView1_ColumnClick(int column);
    // remoteFolder: where the row runs; by default the folder the remote panel shows.
    bool appendQueueRow(const QString& name, const QString& localPath, qint64 size, const QString& command,
                        const QString& remoteFolder = QString());
    // Dragged rows as the panels hand them out; a drop's handling. Rows queued
    // by a drop run at once, unless a run is going, which takes them up.
    QMimeData* localDragData(const QList<int>& rows);
    QMimeData* remoteDragData(const QList<int>& rows);
    void dropOnRemote(const QMimeData* data, int row);
    void dropOnLocal(const QMimeData* data);
    void runSoon();
    // Runs the queue with the engine the "Simultaneous transfers" preference asks for.
    void startQueueRun();
    // A double click's handler; with "Start transfers at once", what it queued runs now.
    void startAtOnce(void (frmmain::*doubleClick)());
    // Where a download is queued to: the downloads folder, or the local folder shown.
    QString downloadFolder() const;
    // The queue's Move, Pause and Resume commands and each row's progress bar.
    void setupQueueExtras();
    // The lists' sort by value, as the preference says now.
    void applyListSettings();
    // Puts the stored speed limits in force and shows them in the status bar.
    void applySpeedLimits();
    // The browsing connection (and so every worker) takes the saved proxy.
    void applyProxySetting();
    void toggleSpeedLimits();
    void ListView3_ColumnClick(int column);
    // Copies a report's figures into the bottom strip.
    void refreshProgressStrip(const ProgressFigures& figures);
    bool refuseWhileTransferring();
    // A command on a remote row listed over a connection that has since gone says so and does nothing.
    bool refuseEarlierRows();
    // Creates the run's engine over mFTP and shows what it reports.
    void startRunEngine();
    void startParallelEngine();
    // The browsing connection's site, for the workers' own connections.
    SiteLogin workerLogin();
    // With the preference on: takes the kept queue and restores its rows.
    void beginKeptQueue();
    // The queue list's last column: each row's own figures while several transfers run at once.
    static constexpr int kProgressColumn = 6;
    void showProgressColumn(bool shown);
    void startKeptQueue();
    // The preference as saved now: keeping starts (with the rows queued so far) or ends at once.
    void applyKeepQueueSetting();
    // What the run's engine asks of this window.
    bool activeMode() override;
    bool binaryType() override;
    QString remoteFolderShown() override;
    void refreshRemote() override;
    QString localFolderShown() override;
    void refreshLocal() override;
    modRunDecisions::ExistingFile askExisting(const QString& question, bool& forAllOfRun) override;
    void showFailure(const QString& text) override;
    bool connectForRow(const QueueRow& row) override;

    QIcon image(int number) const;

    Dialogs& m_dialogs;
    Shell& m_shell;
    QWidget* m_central = nullptr;
    QActionGroup* m_viewGroup = nullptr;
    QHash<QString, QAction*> m_toolbarKeys;
    QFileSystemModel* m_dirModel = nullptr;
    Qt::SortOrder m_remoteOrder = Qt::AscendingOrder;
    QTimer* m_keyTimer = nullptr;
    QTimer* m_clock = nullptr;
    QIcon m_images[4];
    QPointer<frmconnect> m_siteManager;
    QString m_localFolder;
    QString m_localPattern = QStringLiteral("*.*");
    // Queue run and progress figures.
    std::unique_ptr<cQueue> m_queue;
    cTransferWorker* m_run = nullptr;
    // The run with several transfers at once, each over a connection of its own.
    cParallelRun* m_parallel = nullptr;
    // Each row's progress or error text while a run with several transfers shows it.
    QHash<quint64, QString> m_rowNotes;
    // Each moving row's share in percent, shown as its bar.
    QHash<quint64, int> m_rowPercent;
    // The local list's modification times by name (UTC ms), for sorting by value.
    QHash<QString, qint64> m_localStamps;
    qint64 m_parallelNamedMs = -1; // when "Current File:" last changed in such a run
    QPointer<cKeptQueue> m_kept; // none when the queue is not kept
    // Reading its rows while the window is built; handed to m_kept at start-up.
    std::unique_ptr<cKeptQueue> m_keptStarting;
    // The address book entry of the present connection (0: a quick connect), and that connection.
    int m_connectedSiteId = 0;
    int m_connectedSiteMax = 0; // the connected site's own limit on connections; 0: none
    QString m_connectedSiteIdentity;
    // The remote rows were listed over a connection that a failed attempt has since closed.
    bool m_rowsOfEarlierConnection = false;
    QPointer<QWidget> m_preferences;
    // Servers whose clear-text login the state log has told of in this run.
    QSet<QString> m_plainNoticed;
    // Repaints while the queue runs: at most one per frame interval.
    qint64 m_lastPaintMs = -1;
    bool m_paintDeferred = false;
    int m_elapsedHours = 0, m_elapsedMinutes = 0, m_elapsedSeconds = 0;
    QList<QPointer<QWidget>> m_modeless;
    QPointer<frmautoshutdown> m_autoShutdown;
    QPointer<frmsplash> m_splash;
    // The row the run last started, until it finishes: a failure is told of it.
    std::optional<QueueRow> m_rowInHand;
    // The remote list's navigation, made with the session.
    RemotePanel* m_remote = nullptr;
    cEditedFiles* m_edited = nullptr;
    frmfind* m_find = nullptr; // made on first use, a child of this window
    frmsync* m_sync = nullptr; // the same
    QString m_syncLocal, m_syncRemote;
    std::vector<std::shared_ptr<cSyncJob>> m_syncJobs; // queued, their records not yet final

    void buildCompare();
    void buildBookmarks();
    // Rebuilds the Bookmarks menu from the address book, for the connection there is now.
    void refreshBookmarks();
    // The address book entry the session is connected to now; 0 for none.
    int bookmarkSiteId() const;
    QList<cSiteBookmark> m_bookmarks;
    void clearComparison();
    void comparisonStale();
    // Browsing in step: the other side follows to the same relative folder.
    void followLocalFolder(const QString& folder);
    // The remote panel shows a folder whole (its folderShown).
    void followRemoteFolder(const QString& folder);
    void stopSyncBrowsing(const QString& why);
    // Marks by name, for the rows' colours and the differences filter.
    QHash<QString, int> m_localMarks;
    QHash<QString, int> m_remoteMarks;
    quint64 m_compareGeneration = 0;
    bool m_comparePending = false;
    QString m_syncLocalBase;
    QString m_syncRemoteBase;
    bool m_syncMoving = false;
    // The remote folder last shown whole: browsing in step follows a change of it only.
    QString m_remoteLastShown;
    QPointer<frmfilters> m_filters; // while open
    void buildFilters();
    void showFiltered(QToolButton* marker, const QString& side, int hidden);
};

} // namespace velquin
