#pragma once

#include "platform/remote/RemoteClient.h"
#include "platform/ftp/FtpTls.h"
#include "platform/sftp/SshConfig.h"
#include "session/ConnectRequest.h"

#include "sites/modQuickHistory.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velquin {

class cSiteManagerHost;
class cSiteStore;
struct cSiteRecord;

// The site manager: the address book on the left, the chosen site's details,
// quick connect, and the program's transfer type and connection mode. Connect
// and Exit only hide it; its close box unloads it.
class frmconnect : public QDialog {
    Q_OBJECT
public:
    explicit frmconnect(cSiteManagerHost& host, QWidget* parent = nullptr);
    ~frmconnect() override;

    // Opens the store afresh and appends every site to List1.
    void LoadDatabaseList();
    // The ID of the selected entry, or 0 when none is selected.
    int selectedSiteId() const;
    // The edit window saved site id: when it is the site these boxes show,
    // they and the options take the saved values, so Connect goes where the
    // address book now says.
    void siteSaved(int id, const cSiteRecord& site);
    // The address book entry of the last connection made here; 0 for a quick connect.
    int connectedSiteId() const { return m_connectedSiteId; }
    // The connected site's own limit on connections at once; 0: none of its own.
    int connectedSiteMaxConnections();
    // Connects to an address book entry as its Connect button would; false
    // when the entry is gone or the connection fails (the user was told).
    bool connectToStoredSite(int id);
    // What the boxes ask for: the site shown (its passphrase kept or to be
    // kept, where the site says so), and the quick connect's server.
    ConnectRequest siteRequest() const;
    ConnectRequest quickRequest() const;

    QLabel* Label1 = nullptr;
    QListWidget* List1 = nullptr;
    QLineEdit* TxtSiteName = nullptr;
    QLineEdit* TxtServer = nullptr;
    QLineEdit* TxtUser = nullptr;
    QLineEdit* TxtPass = nullptr;
    QLineEdit* TxtPort = nullptr;
    QComboBox* cboTls = nullptr; // the site's TLS choice
    QComboBox* cboTls2 = nullptr; // quick connect's TLS choice
    QComboBox* cboProtocol = nullptr;  // the site's protocol
    QComboBox* cboProtocol2 = nullptr; // quick connect's protocol
    QLabel* lblServer = nullptr;       // "ftp://" or "sftp://" before the site's server box
    QLabel* lblServer2 = nullptr;      // the same before quick connect's
    QLineEdit* TxtKeyFile = nullptr;   // the site's SSH key file
    QPushButton* cmdKeyFile = nullptr; // browses for it
    QCheckBox* chkKeepPassphrase = nullptr;
    QRadioButton* optBin = nullptr;
    QRadioButton* optAscii = nullptr;
    QRadioButton* optActive = nullptr;
    QRadioButton* optPassive = nullptr;
    QPushButton* Command1 = nullptr; // Connect
    QPushButton* Command3 = nullptr; // Add
    QPushButton* Command2 = nullptr; // Edit
    QPushButton* Command4 = nullptr; // Delete
    // Quick connect's server box is the edit line of cboServer2, whose list is
    // the addresses reached last (no passwords); choosing one fills the boxes.
    QComboBox* cboServer2 = nullptr;
    QLineEdit* TxtServer2 = nullptr;
    QLineEdit* TxtUser2 = nullptr;
    QLineEdit* TxtPass2 = nullptr;
    QLineEdit* TxtPort2 = nullptr;
    QPushButton* Command5 = nullptr; // quick Connect
    QPushButton* Command6 = nullptr; // Exit
    // Beside the list: the address book's folders, a search over names and
    // hosts, and the commands on folders, copies, import and export.
    QTreeWidget* treeFolders = nullptr; // the top item is the top level
    QLineEdit* TxtSearch = nullptr;
    QPushButton* cmdNewFolder = nullptr;
    QPushButton* cmdRenameFolder = nullptr;
    QPushButton* cmdDeleteFolder = nullptr;
    QPushButton* cmdDuplicate = nullptr;
    QPushButton* cmdImport = nullptr;
    QPushButton* cmdExport = nullptr;
    // The Host aliases of the user's ssh configuration, as ssh resolves them,
    // to connect to (SFTP, the alias given to ssh as it is) or save as a site.
    QListWidget* lstSshHosts = nullptr;
    QPushButton* cmdSshConnect = nullptr;
    QPushButton* cmdSshSave = nullptr;

    // Lists the aliases of the ssh configuration the session's ssh reads
    // (the user's own, ~/.ssh/config, unless the session names another).
    void fillSshHosts();
    // What connecting to the alias asks for; empty host when ssh cannot tell what it is.
    ConnectRequest sshHostRequest(int row) const;
    void connectToSshHost(int row);
    // Saves the alias as an SFTP site in the folder shown; false when the store refused (the user was told).
    bool saveSshHost(int row);

    // The folder List1 shows ("" for the top level) while the search box is empty.
    QString currentFolder() const { return m_folder; }
    void showFolder(const QString& folder);
    // What dropping a site or a folder on a folder does; false when the store refused (the user was told).
    bool moveSiteToFolder(int id, const QString& folder);
    bool moveFolderInto(const QString& folder, const QString& parent);
    void newFolder();
    void renameFolder();
    void deleteFolder();
    void duplicateSite();
    void importSites();
    void exportSites();

Q_SIGNALS:
    // The close box was used: the window goes away with everything it held.
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The ssh configuration may have changed since the window was last shown.
    void showEvent(QShowEvent* event) override;

private:
    void List1_Click(int row);
    void showSite(const cSiteRecord& site);
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void fillQuickHistory();
    void cboServer2_Click(int index);
    // Hides the window, lets the main window repaint, and has it connect.
    void connectWith(const ConnectRequest& request);

    void fillFolders();
    void dropOnFolders(class QDropEvent* event);
    bool storeSays(bool done);

    QString m_folder;
    cSiteManagerHost& m_host;
    std::unique_ptr<cSiteStore> m_store;
    QString m_lastListError;
    int m_shownSiteId = 0; // the site the boxes were filled from; 0 for none
    int m_connectedSiteId = 0;
    QList<modQuickHistory::Entry> m_quickHistory; // as cboServer2 lists them
    QList<SshConfigHost> m_sshHosts; // as lstSshHosts lists them, resolved
};

} // namespace velquin
