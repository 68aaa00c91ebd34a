#include "sites/frmconnect.h"

#include "platform/widgets/PasswordEcho.h"
#include "sites/modSiteRequests.h"

#include "platform/Dialogs.h"
#include "platform/Yield.h"
#include "platform/sftp/SshConfig.h"
#include "platform/widgets/OutsideTextDelegate.h"
#include "session/cFTP.h"
#include "sites/cSiteManagerHost.h"
#include "sites/cSiteStore.h"
#include "sites/SiteModeOptions.h"
#include "sites/frmAdd.h"
#include "sites/frmEdit.h"
#include "sites/modSiteImport.h"

#include <QCheckBox>
#include <algorithm>
#include <QCloseEvent>
#include <QDir>
#include <QSaveFile>
#include <QDropEvent>
#include <QMimeData>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velquin {

namespace {

// The folder tree takes sites dragged from the list and folders dragged within
// itself; what a drop means is the site manager's to decide.
class FolderTree : public QTreeWidget {
public:
    FolderTree(QWidget* parent, QWidget* list) : QTreeWidget(parent), m_list(list)
    {
        setAcceptDrops(true);
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
    }
    std::function<void(QDropEvent*)> dropped;

protected:
    bool ours(const QDropEvent* event) const { return event->source() == m_list || event->source() == this; }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (ours(event))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (ours(event) && itemAt(event->position().toPoint()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override
    {
        // The tree is rebuilt from the store, never moved by the view itself.
        if (ours(event) && dropped)
            dropped(event);
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }

private:
    QWidget* m_list;
};

constexpr int kPathRole = Qt::UserRole;

} // namespace

frmconnect::frmconnect(cSiteManagerHost& host, QWidget* parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmconnect"));
    setWindowTitle(QStringLiteral("Connect to..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto edit = [this](QLineEdit*& box, const char* name, const QString& text = QString()) {
        box = new QLineEdit(text, this);
        box->setObjectName(QString::fromLatin1(name));
        return box;
    };
    auto button = [this](QPushButton*& b, const char* name, const char* caption) {
        b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    Label1 = new QLabel(QStringLiteral("FTP Site Manager"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont heading = Label1->font();
    heading.setBold(true);
    Label1->setFont(heading);
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setMinimumWidth(180);
    // Saved names come from the address book, which another program may have written.
    OutsideTextDelegate::install(List1);

    auto* siteBoxes = new QFormLayout;
    siteBoxes->addRow(QStringLiteral("Site Name:"), edit(TxtSiteName, "TxtSiteName"));
    cboProtocol = buildProtocolChoice(this);
    siteBoxes->addRow(QStringLiteral("Protocol:"), cboProtocol);
    lblServer = new QLabel(this);
    lblServer->setObjectName(QStringLiteral("lblServer"));
    siteBoxes->addRow(lblServer, edit(TxtServer, "TxtServer"));
    siteBoxes->addRow(QStringLiteral("Username:"), edit(TxtUser, "TxtUser"));
    siteBoxes->addRow(QStringLiteral("Password:"), edit(TxtPass, "TxtPass"));
    siteBoxes->addRow(QStringLiteral("Port:"), edit(TxtPort, "TxtPort", QStringLiteral("21")));
    cboTls = buildTlsChoice(this);
    siteBoxes->addRow(QStringLiteral("Encryption:"), cboTls);
    proposePortFor(cboTls, TxtPort);
    siteBoxes->addRow(QStringLiteral("Key file:"), buildKeyFileRow(this, m_host.dialogs(), TxtKeyFile, cmdKeyFile));
    chkKeepPassphrase = buildKeepPassphrase(this);
    siteBoxes->addRow(QString(), chkKeepPassphrase);
    showAsStars(*TxtPass);
    TxtSiteName->setMinimumWidth(200);

    auto* siteButtons = new QVBoxLayout;
    siteButtons->addWidget(button(Command1, "Command1", "Connect"));
    siteButtons->addWidget(button(Command3, "Command3", "Add"));
    siteButtons->addWidget(button(Command2, "Command2", "Edit"));
    siteButtons->addWidget(button(Command4, "Command4", "Delete"));
    siteButtons->addStretch(1);

    QHBoxLayout* modes = buildModeOptions(this, optBin, optAscii, optActive, optPassive);
    followProtocolChoice(cboProtocol, TxtPort, optActive, optPassive, cboTls, optAscii);
    followKeyFile(cboProtocol, TxtKeyFile, cmdKeyFile, chkKeepPassphrase);
    followServerCaption(cboProtocol, lblServer);

    auto* quick = new QGroupBox(QStringLiteral("Quick Connect"), this);
    quick->setObjectName(QStringLiteral("QuickConnect"));
    auto* quickBoxes = new QGridLayout;
    lblServer2 = new QLabel(quick);
    lblServer2->setObjectName(QStringLiteral("lblServer2"));
    quickBoxes->addWidget(lblServer2, 0, 0);
    cboServer2 = new QComboBox(quick);
    cboServer2->setObjectName(QStringLiteral("cboServer2"));
    cboServer2->setEditable(true);
    cboServer2->setInsertPolicy(QComboBox::NoInsert);
    // Typing completes nothing: a host typed is the host meant.
    cboServer2->setCompleter(nullptr);
    cboServer2->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cboServer2->setMinimumContentsLength(16);
    TxtServer2 = cboServer2->lineEdit();
    TxtServer2->setObjectName(QStringLiteral("TxtServer2"));
    quickBoxes->addWidget(cboServer2, 0, 1);
    quickBoxes->addWidget(new QLabel(QStringLiteral("Port:"), quick), 0, 2);
    quickBoxes->addWidget(edit(TxtPort2, "TxtPort2", QStringLiteral("21")), 0, 3);
    quickBoxes->addWidget(new QLabel(QStringLiteral("Username:"), quick), 1, 0);
    quickBoxes->addWidget(edit(TxtUser2, "TxtUser2"), 1, 1);
    quickBoxes->addWidget(new QLabel(QStringLiteral("Password:"), quick), 1, 2);
    quickBoxes->addWidget(edit(TxtPass2, "TxtPass2"), 1, 3);
    quickBoxes->addWidget(new QLabel(QStringLiteral("Protocol:"), quick), 2, 0);
    cboProtocol2 = buildProtocolChoice(quick, QStringLiteral("cboProtocol2"));
    quickBoxes->addWidget(cboProtocol2, 2, 1);
    quickBoxes->addWidget(new QLabel(QStringLiteral("Encryption:"), quick), 2, 2);
    cboTls2 = buildTlsChoice(quick);
    cboTls2->setObjectName(QStringLiteral("cboTls2"));
    quickBoxes->addWidget(cboTls2, 2, 3);
    proposePortFor(cboTls2, TxtPort2);
    followProtocolChoice(cboProtocol2, TxtPort2, nullptr, nullptr, cboTls2, nullptr);
    followServerCaption(cboProtocol2, lblServer2);
    showAsStars(*TxtPass2);
    TxtPort2->setMaximumWidth(70);
    TxtPass2->setMaximumWidth(120);
    auto* quickButtons = new QVBoxLayout;
    quickButtons->addWidget(button(Command5, "Command5", "Connect"));
    quickButtons->addWidget(button(Command6, "Command6", "Exit"));
    auto* quickLayout = new QHBoxLayout(quick);
    quickLayout->addLayout(quickBoxes, 1);
    quickLayout->addLayout(quickButtons);

    TxtSearch = new QLineEdit(this);
    TxtSearch->setObjectName(QStringLiteral("TxtSearch"));
    TxtSearch->setPlaceholderText(QStringLiteral("Search names and hosts"));
    TxtSearch->setClearButtonEnabled(true);
    auto* tree = new FolderTree(this, List1);
    treeFolders = tree;
    treeFolders->setObjectName(QStringLiteral("treeFolders"));
    treeFolders->setHeaderHidden(true);
    treeFolders->setMinimumWidth(160);
    OutsideTextDelegate::install(treeFolders);
    List1->setDragEnabled(true);
    List1->setDragDropMode(QAbstractItemView::DragOnly);
    auto* book = new QVBoxLayout;
    book->addWidget(TxtSearch);
    book->addWidget(treeFolders, 1);
    auto* folderButtons = new QGridLayout;
    folderButtons->addWidget(button(cmdNewFolder, "cmdNewFolder", "New Folder..."), 0, 0);
    folderButtons->addWidget(button(cmdRenameFolder, "cmdRenameFolder", "Rename Folder..."), 0, 1);
    folderButtons->addWidget(button(cmdDeleteFolder, "cmdDeleteFolder", "Delete Folder"), 1, 0);
    folderButtons->addWidget(button(cmdDuplicate, "cmdDuplicate", "Duplicate Site"), 1, 1);
    folderButtons->addWidget(button(cmdImport, "cmdImport", "Import..."), 2, 0);
    folderButtons->addWidget(button(cmdExport, "cmdExport", "Export..."), 2, 1);
    book->addLayout(folderButtons);

    auto* sshHosts = new QGroupBox(QStringLiteral("SSH Hosts"), this);
    sshHosts->setObjectName(QStringLiteral("SshHosts"));
    lstSshHosts = new QListWidget(sshHosts);
    lstSshHosts->setObjectName(QStringLiteral("lstSshHosts"));
    lstSshHosts->setMaximumHeight(110);
    // Names and hosts come from the user's ssh configuration: shown as text, never as markup.
    OutsideTextDelegate::install(lstSshHosts);
    auto* sshButtons = new QVBoxLayout;
    sshButtons->addWidget(button(cmdSshConnect, "cmdSshConnect", "Connect"));
    sshButtons->addWidget(button(cmdSshSave, "cmdSshSave", "Save as Site"));
    sshButtons->addStretch(1);
    auto* sshLayout = new QHBoxLayout(sshHosts);
    sshLayout->addWidget(lstSshHosts, 1);
    sshLayout->addLayout(sshButtons);

    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 1);
    grid->addLayout(book, 1, 0, 3, 1);
    grid->addWidget(List1, 1, 1, 3, 1);
    grid->addLayout(siteBoxes, 1, 2);
    grid->addLayout(siteButtons, 1, 3);
    grid->addLayout(modes, 2, 2, 1, 2);
    grid->addWidget(quick, 3, 2, 1, 2);
    grid->addWidget(sshHosts, 4, 0, 1, 4);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(List1, &QListWidget::currentRowChanged, this, &frmconnect::List1_Click);
    // A click on the entry already chosen fills the boxes again (the user may
    // have changed them since).
    connect(List1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { List1_Click(List1->row(item)); });
    // A double click connects to the entry, as its boxes then show it.
    connect(List1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int id = item->data(Qt::UserRole).toInt();
        List1_Click(List1->row(item));
        if (id != 0 && m_shownSiteId == id)
            Command1_Click();
    });
    connect(cboServer2, &QComboBox::activated, this, &frmconnect::cboServer2_Click);
    connect(Command1, &QPushButton::clicked, this, &frmconnect::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmconnect::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmconnect::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmconnect::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &frmconnect::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &QWidget::hide);
    connect(TxtSearch, &QLineEdit::textChanged, this, [this] {
        List1->clear();
        LoadDatabaseList();
    });
    connect(treeFolders, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            showFolder(item->data(0, kPathRole).toString());
    });
    tree->dropped = [this](QDropEvent* event) { dropOnFolders(event); };
    connect(cmdNewFolder, &QPushButton::clicked, this, &frmconnect::newFolder);
    connect(cmdRenameFolder, &QPushButton::clicked, this, &frmconnect::renameFolder);
    connect(cmdDeleteFolder, &QPushButton::clicked, this, &frmconnect::deleteFolder);
    connect(cmdDuplicate, &QPushButton::clicked, this, &frmconnect::duplicateSite);
    connect(cmdImport, &QPushButton::clicked, this, &frmconnect::importSites);
    connect(cmdExport, &QPushButton::clicked, this, &frmconnect::exportSites);
    connect(lstSshHosts, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { connectToSshHost(lstSshHosts->row(item)); });
    connect(cmdSshConnect, &QPushButton::clicked, this, [this] { connectToSshHost(lstSshHosts->currentRow()); });
    connect(cmdSshSave, &QPushButton::clicked, this, [this] { saveSshHost(lstSshHosts->currentRow()); });

    LoadDatabaseList();
    fillQuickHistory();
}

void frmconnect::showEvent(QShowEvent* event)
{
    fillSshHosts();
    QDialog::showEvent(event);
}

void frmconnect::fillSshHosts()
{
    // ssh is asked once per alias: a configuration of hundreds is not listed whole.
    constexpr int kMostListed = 200;
    lstSshHosts->clear();
    m_sshHosts.clear();
    const QString configFile = m_host.session().SshConfigFile();
    const SshConfig::Hosts read = SshConfig::readFile(configFile.isEmpty() ? SshConfig::userFile() : configFile);
    if (!read.error.isEmpty())
        lstSshHosts->setToolTip(read.error);
    for (const SshConfigHost& host : read.hosts) {
        if (m_sshHosts.size() >= kMostListed)
            break;
        SshConfigHost resolved;
        QString why;
        if (!SshConfig::resolve(host.alias, configFile, resolved, &why))
            continue;
        m_sshHosts.append(resolved);
        auto* item = new QListWidgetItem(QStringLiteral("%1    %2@%3:%4")
                                             .arg(resolved.alias, resolved.user, resolved.hostName, resolved.port),
                                         lstSshHosts);
        item->setToolTip(why);
    }
    const bool any = !m_sshHosts.isEmpty();
    cmdSshConnect->setEnabled(any);
    cmdSshSave->setEnabled(any);
}

ConnectRequest frmconnect::sshHostRequest(int row) const
{
    ConnectRequest request;
    if (row < 0 || row >= m_sshHosts.size())
        return request;
    const SshConfigHost& host = m_sshHosts[row];
    request.protocol = RemoteProtocol::Sftp;
    // The alias itself: ssh applies its configuration (ProxyJump, keys, options) to the name as typed.
    request.host = host.alias;
    request.port = host.port;
    request.user = host.user;
    request.caption = host.alias;
    return request;
}

void frmconnect::connectToSshHost(int row)
{
    const ConnectRequest request = sshHostRequest(row);
    if (request.host.isEmpty())
        return;
    m_connectedSiteId = 0;
    connectWith(request);
}

bool frmconnect::saveSshHost(int row)
{
    const ConnectRequest request = sshHostRequest(row);
    if (request.host.isEmpty() || !m_store)
        return false;
    cSiteRecord site;
    site.SiteName = request.host;
    site.FTP = request.host;
    site.Port = request.port;
    site.UserName = request.user;
    site.protocol = RemoteProtocol::Sftp;
    site.binary = true;
    site.folder = m_folder;
    int id = 0;
    if (!storeSays(m_store->AddSite(site, &id)))
        return false;
    for (int i = 0; i < List1->count(); ++i)
        if (List1->item(i)->data(Qt::UserRole).toInt() == id)
            List1->setCurrentRow(i);
    return true;
}

frmconnect::~frmconnect() = default;

void frmconnect::fillQuickHistory()
{
    m_quickHistory = modQuickHistory::load();
    const QString typed = TxtServer2->text();
    const QSignalBlocker quiet(cboServer2);
    cboServer2->clear();
    for (const modQuickHistory::Entry& entry : std::as_const(m_quickHistory))
        cboServer2->addItem(modQuickHistory::shown(entry));
    cboServer2->setCurrentIndex(-1);
    TxtServer2->setText(typed);
}

void frmconnect::cboServer2_Click(int index)
{
    if (index < 0 || index >= m_quickHistory.size())
        return;
    const modQuickHistory::Entry entry = m_quickHistory[index];
    // The protocol first: choosing it proposes its port, which the entry's then replaces.
    setProtocolChoice(cboProtocol2, entry.protocol);
    setTlsChoice(cboTls2, entry.tls);
    TxtServer2->setText(entry.host);
    TxtPort2->setText(entry.port);
    TxtUser2->setText(entry.user);
    TxtPass2->clear();
}

void frmconnect::LoadDatabaseList()
{
    m_store = std::make_unique<cSiteStore>();
    m_store->OpenStore();
    const QSignalBlocker quiet(List1);
    // The folder's own sites; while searching, every site whose name or host holds the text.
    const QString search = TxtSearch->text().trimmed();
    for (const cSiteEntry& entry : m_store->ListEntries()) {
        const bool shown = search.isEmpty() ? entry.folder == m_folder
                                            : entry.name.contains(search, Qt::CaseInsensitive) ||
                                                  entry.host.contains(search, Qt::CaseInsensitive);
        if (!shown)
            continue;
        auto* item = new QListWidgetItem(entry.name, List1);
        item->setData(Qt::UserRole, entry.id);
        item->setToolTip(entry.folder.isEmpty() ? entry.host : entry.folder + QStringLiteral(": ") + entry.host);
    }
    List1->setCurrentRow(-1);
    fillFolders();
    // An empty list must not pass for an empty address book when the file
    // could not be read; each reason is said once, not at every rebuild.
    const QString error = m_store->lastError();
    if (!error.isEmpty() && error != m_lastListError)
        m_host.dialogs().messageBox(this, error, Dialogs::Ok | Dialogs::Critical);
    m_lastListError = error;
    const QString removed = cSiteStore::takeSchemaNotice();
    if (!removed.isEmpty())
        m_host.dialogs().messageBox(this, removed, Dialogs::Ok | Dialogs::Information);
}

int frmconnect::selectedSiteId() const
{
    const QListWidgetItem* item = List1->currentItem();
    return item && item->isSelected() ? item->data(Qt::UserRole).toInt() : 0;
}

void frmconnect::List1_Click(int row)
{
    QListWidgetItem* item = List1->item(row);
    if (!item || !m_store)
        return;
    const auto site = m_store->FindSite(item->data(Qt::UserRole).toInt());
    if (!site) {
        // A site deleted by another copy is simply gone; a read error is not.
        const QString error = m_store->lastError();
        if (!error.startsWith(QStringLiteral("No site has the ID")))
            m_host.dialogs().messageBox(this, error, Dialogs::Ok | Dialogs::Critical);
        return;
    }
    showSite(*site);
    m_shownSiteId = site->ID;
    const QString notice = m_store->takeKeyNotice();
    if (!notice.isEmpty())
        m_host.dialogs().messageBox(this, notice, Dialogs::Ok | Dialogs::Critical);
}

void frmconnect::showSite(const cSiteRecord& site)
{
    TxtSiteName->setText(site.SiteName);
    setProtocolChoice(cboProtocol, site.protocol);
    TxtKeyFile->setText(site.keyFile);
    chkKeepPassphrase->setChecked(site.keepPassphrase);
    TxtServer->setText(site.FTP);
    TxtPort->setText(site.Port);
    TxtUser->setText(site.UserName);
    TxtPass->setText(site.PassWord);
    (site.binary ? optBin : optAscii)->setChecked(true);
    (site.active ? optActive : optPassive)->setChecked(true);
    setTlsChoice(cboTls, site.tls);
}

void frmconnect::siteSaved(int id, const cSiteRecord& site)
{
    if (id == 0 || id != m_shownSiteId)
        return;
    // A password kept from the store because it could not be read stays as the box has it.
    cSiteRecord shown = site;
    if (site.keepStoredPassword)
        shown.PassWord = TxtPass->text();
    showSite(shown);
}

void frmconnect::connectWith(const ConnectRequest& request)
{
    // Let the main window repaint before the attempt holds the thread.
    Yield::now();
    Yield::now();
    hide();
    Yield::now();
    Yield::now();
    m_host.connectWith(request);
}

bool frmconnect::connectToStoredSite(int id)
{
    if (!m_store)
        return false;
    const auto site = m_store->FindSite(id);
    if (!site) {
        m_host.dialogs().messageBox(m_host.hostWindow(), m_store->lastError(), Dialogs::Ok | Dialogs::Critical);
        return false;
    }
    showSite(*site);
    m_shownSiteId = site->ID;
    Command1_Click();
    return m_host.session().isConnected();
}

ConnectRequest frmconnect::siteRequest() const
{
    cSiteRecord shown;
    shown.SiteName = TxtSiteName->text();
    shown.FTP = TxtServer->text();
    shown.Port = TxtPort->text();
    shown.UserName = TxtUser->text();
    shown.PassWord = TxtPass->text();
    shown.binary = optBin->isChecked();
    shown.active = optActive->isChecked();
    shown.tls = tlsChoice(cboTls);
    shown.protocol = protocolChoice(cboProtocol);
    shown.keyFile = TxtKeyFile->text();
    // The "Advanced" page's settings have no boxes here: they come as saved.
    if (m_shownSiteId != 0 && m_store) {
        if (const auto saved = m_store->FindSite(m_shownSiteId)) {
            shown.localDir = saved->localDir;
            shown.remoteDir = saved->remoteDir;
            shown.charset = saved->charset;
            shown.timeOffsetMinutes = saved->timeOffsetMinutes;
            shown.proxy = saved->proxy;
            shown.downloadLimitKiB = saved->downloadLimitKiB;
            shown.uploadLimitKiB = saved->uploadLimitKiB;
        }
    }
    ConnectRequest request = SiteRequest(shown);
    const QString keyFile = request.keyFile;
    // A passphrase is kept only for a site saved so, with the box still ticked
    // and the same key file: the one kept is offered, one typed is kept.
    if (!keyFile.isEmpty() && chkKeepPassphrase->isChecked() && m_shownSiteId != 0 && m_store) {
        const auto site = m_store->FindSite(m_shownSiteId);
        if (site && site->keepPassphrase && site->keyFile == keyFile) {
            request.keyPassphrase = site->keyPassphrase;
            const int id = site->ID;
            cSiteManagerHost* host = &m_host;
            request.passphraseAccepted = [id, keyFile, host](const QString& path, const QString& passphrase) {
                if (path != keyFile)
                    return;
                cSiteStore store;
                if (store.OpenStore() && store.StorePassphrase(id, keyFile, passphrase))
                    return;
                // Said only while the site still wants it kept (not after an edit meanwhile).
                const QString why = store.lastError();
                const auto now = store.FindSite(id);
                if (now && now->keepPassphrase && now->keyFile == keyFile)
                    host->dialogs().messageBox(host->hostWindow(),
                                               QStringLiteral("The key's passphrase could not be kept: ") + why,
                                               Dialogs::Ok | Dialogs::Critical);
            };
        }
    }
    return request;
}

ConnectRequest frmconnect::quickRequest() const
{
    // "sftp://host:port" (or "ftp://...") in the server box chooses the protocol, and the port when it names one.
    ConnectRequest request;
    request.protocol = protocolChoice(cboProtocol2);
    request.host = TxtServer2->text().trimmed();
    request.port = TxtPort2->text();
    if (const auto address = parseQuickAddress(request.host)) {
        request.protocol = address->protocol;
        request.host = address->host;
        if (!address->port.isEmpty())
            request.port = address->port;
        else if (const RemoteProtocol other =
                     request.protocol == RemoteProtocol::Sftp ? RemoteProtocol::Ftp : RemoteProtocol::Sftp;
                 request.port.trimmed() == QString::number(defaultPort(other)))
            request.port = QString::number(defaultPort(request.protocol));
    }
    request.user = TxtUser2->text();
    request.password = TxtPass2->text();
    request.tls = tlsChoice(cboTls2);
    request.caption = request.host;
    return request;
}

int frmconnect::connectedSiteMaxConnections()
{
    if (m_connectedSiteId == 0 || !m_store)
        return 0;
    const std::optional<cSiteRecord> site = m_store->FindSite(m_connectedSiteId);
    return site ? std::max(0, site->maxConnections) : 0;
}

void frmconnect::Command1_Click()
{
    m_connectedSiteId = m_shownSiteId;
    connectWith(siteRequest());
}

void frmconnect::Command5_Click()
{
    m_connectedSiteId = 0;
    const ConnectRequest request = quickRequest();
    connectWith(request);
    if (!m_host.session().isConnected())
        return;
    modQuickHistory::remember({request.protocol, request.host, request.port.trimmed(), request.user,
                               request.tls.value_or(TlsMode::IfAvailable)});
    fillQuickHistory();
}

void frmconnect::Command2_Click()
{
    const int id = selectedSiteId();
    if (TxtSiteName->text().isEmpty() || id == 0) {
        m_host.dialogs().messageBox(this, QStringLiteral("You must choose a Address Book entry to edit."),
                                    Dialogs::Ok);
        return;
    }
    frmEdit edit(m_host, id, this);
    setProtocolChoice(edit.cboProtocol, protocolChoice(cboProtocol));
    edit.TxtKeyFile->setText(TxtKeyFile->text());
    edit.chkKeepPassphrase->setChecked(chkKeepPassphrase->isChecked());
    edit.TxtSiteName->setText(TxtSiteName->text());
    edit.TxtServer->setText(TxtServer->text());
    edit.TxtPort->setText(TxtPort->text());
    edit.TxtUser->setText(TxtUser->text());
    edit.TxtPass->setText(TxtPass->text());
    Yield::now();
    (optBin->isChecked() ? edit.optBin : edit.optAscii)->setChecked(true);
    (optActive->isChecked() ? edit.optActive : edit.optPassive)->setChecked(true);
    setTlsChoice(edit.cboTls, tlsChoice(cboTls));
    edit.exec();
}

void frmconnect::Command3_Click()
{
    frmAdd add(m_host, this);
    add.folder = m_folder;
    add.exec();
}

void frmconnect::Command4_Click()
{
    if (const int id = selectedSiteId(); id != 0 && m_store) {
        if (m_store->FindSite(id))
            m_store->DeleteSite(id);
    }
    List1->clear();
    LoadDatabaseList();
    Yield::now();
    Yield::now();
    TxtSiteName->clear();
    TxtServer->clear();
    TxtUser->clear();
    TxtPass->clear();
    setProtocolChoice(cboProtocol, RemoteProtocol::Ftp);
    TxtKeyFile->clear();
    chkKeepPassphrase->setChecked(false);
    TxtPort->setText(QStringLiteral("21"));
    optBin->setChecked(true);
    optActive->setChecked(true);
    setTlsChoice(cboTls, TlsMode::IfAvailable);
    m_shownSiteId = 0;
}

void frmconnect::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    Q_EMIT unloaded();
}


bool frmconnect::storeSays(bool done)
{
    if (!done && m_store)
        m_host.dialogs().messageBox(this, m_store->lastError(), Dialogs::Ok | Dialogs::Critical);
    List1->clear();
    LoadDatabaseList();
    return done;
}

void frmconnect::fillFolders()
{
    const QSignalBlocker quiet(treeFolders);
    treeFolders->clear();
    auto* top = new QTreeWidgetItem(treeFolders, {QStringLiteral("Sites")});
    top->setData(0, kPathRole, QString());
    QHash<QString, QTreeWidgetItem*> items{{QString(), top}};
    const QStringList folders = m_store ? m_store->ListFolders() : QStringList();
    for (const QString& path : folders) {
        const int cut = path.lastIndexOf(QLatin1Char('/'));
        QTreeWidgetItem* parent = items.value(cut < 0 ? QString() : path.left(cut), top);
        auto* item = new QTreeWidgetItem(parent, {path.mid(cut + 1)});
        item->setData(0, kPathRole, path);
        items.insert(path, item);
    }
    // A folder gone (deleted or renamed elsewhere) leaves its nearest parent chosen.
    QString shown = m_folder;
    while (!items.contains(shown))
        shown = shown.contains(QLatin1Char('/')) ? shown.left(shown.lastIndexOf(QLatin1Char('/'))) : QString();
    treeFolders->expandAll();
    treeFolders->setCurrentItem(items.value(shown));
    if (shown != m_folder) {
        m_folder = shown;
        List1->clear();
        LoadDatabaseList();
    }
}

void frmconnect::showFolder(const QString& folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    List1->clear();
    LoadDatabaseList();
}

bool frmconnect::moveSiteToFolder(int id, const QString& folder)
{
    return m_store && storeSays(m_store->MoveSite(id, folder));
}

bool frmconnect::moveFolderInto(const QString& folder, const QString& parent)
{
    if (!m_store || folder.isEmpty())
        return false;
    const QString name = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    const QString target = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
    if (target == folder)
        return true;
    const bool wasShown = m_folder == folder || m_folder.startsWith(folder + QLatin1Char('/'));
    const bool done = m_store->RenameFolder(folder, target);
    if (done && wasShown)
        m_folder = target + m_folder.mid(folder.size());
    return storeSays(done);
}

void frmconnect::dropOnFolders(QDropEvent* event)
{
    QTreeWidgetItem* on = treeFolders->itemAt(event->position().toPoint());
    if (!on)
        return;
    const QString target = on->data(0, kPathRole).toString();
    if (event->source() == List1) {
        QList<int> ids;
        for (const QListWidgetItem* item : List1->selectedItems())
            ids.append(item->data(Qt::UserRole).toInt());
        for (const int id : std::as_const(ids)) {
            if (!moveSiteToFolder(id, target))
                break;
        }
    } else if (QTreeWidgetItem* dragged = treeFolders->currentItem()) {
        moveFolderInto(dragged->data(0, kPathRole).toString(), target);
    }
}

void frmconnect::newFolder()
{
    const QString name = m_host.dialogs().inputBox(this, QStringLiteral("Name of the new folder:"),
                                                   QStringLiteral("New Folder"));
    if (name.trimmed().isEmpty() || !m_store)
        return;
    if (name.contains(QLatin1Char('/'))) {
        m_host.dialogs().messageBox(this, QStringLiteral("A folder name cannot hold \"/\"."), Dialogs::Ok | Dialogs::Critical);
        return;
    }
    const QString path = m_folder.isEmpty() ? name.trimmed() : m_folder + QLatin1Char('/') + name.trimmed();
    if (storeSays(m_store->CreateFolder(path)))
        showFolder(path);
}

void frmconnect::renameFolder()
{
    if (m_folder.isEmpty() || !m_store) {
        m_host.dialogs().messageBox(this, QStringLiteral("Choose a folder to rename."), Dialogs::Ok);
        return;
    }
    const int cut = m_folder.lastIndexOf(QLatin1Char('/'));
    const QString name = m_host.dialogs().inputBox(this, QStringLiteral("New name of the folder:"),
                                                   QStringLiteral("Rename Folder"), m_folder.mid(cut + 1));
    if (name.trimmed().isEmpty())
        return;
    if (name.contains(QLatin1Char('/'))) {
        m_host.dialogs().messageBox(this, QStringLiteral("A folder name cannot hold \"/\"."), Dialogs::Ok | Dialogs::Critical);
        return;
    }
    const QString target = (cut < 0 ? QString() : m_folder.left(cut + 1)) + name.trimmed();
    const bool done = m_store->RenameFolder(m_folder, target);
    if (done)
        m_folder = target;
    storeSays(done);
}

void frmconnect::deleteFolder()
{
    if (m_folder.isEmpty() || !m_store) {
        m_host.dialogs().messageBox(this, QStringLiteral("Choose a folder to delete."), Dialogs::Ok);
        return;
    }
    const int count = m_store->CountSitesIn(m_folder);
    const QString question =
        count == 0 ? QStringLiteral("Delete the folder \"%1\"?").arg(m_folder)
                   : QStringLiteral("Delete the folder \"%1\" and the %2 %3 in it?")
                         .arg(m_folder)
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("site") : QStringLiteral("sites"));
    if (m_host.dialogs().messageBox(this, question, Dialogs::YesNo | Dialogs::Question) != Dialogs::AnswerYes)
        return;
    storeSays(m_store->DeleteFolder(m_folder));
}

void frmconnect::duplicateSite()
{
    const int id = selectedSiteId();
    if (id == 0 || !m_store) {
        m_host.dialogs().messageBox(this, QStringLiteral("Choose a site to duplicate."), Dialogs::Ok);
        return;
    }
    int copy = 0;
    if (!storeSays(m_store->DuplicateSite(id, &copy)))
        return;
    for (int row = 0; row < List1->count(); ++row) {
        if (List1->item(row)->data(Qt::UserRole).toInt() == copy) {
            List1->setCurrentRow(row);
            break;
        }
    }
}


void frmconnect::importSites()
{
    if (!m_store)
        return;
    const QString path = m_host.dialogs().openFile(
        this, QStringLiteral("Import Sites"),
        QStringLiteral("Address books (*.xml *.ini *.json config);;All files (*)"), QDir::homePath());
    if (path.isEmpty())
        return;
    const SiteImport read = modSiteImport::readFile(path, [this] {
        return m_host.dialogs().inputBox(this, QStringLiteral("The passwords in the file are sealed. Passphrase:"),
                                         QStringLiteral("Import Sites"), QString(), true);
    });
    if (!read.ok()) {
        m_host.dialogs().messageBox(this, read.error + QStringLiteral(" Nothing has been imported."),
                                    Dialogs::Ok | Dialogs::Critical);
        return;
    }
    if (read.sites.isEmpty()) {
        m_host.dialogs().messageBox(this, QStringLiteral("\"%1\" holds no sites to import.").arg(path), Dialogs::Ok);
        return;
    }
    if (!storeSays(m_store->AddSites(read.sites)))
        return;
    QString message = QStringLiteral("%1 %2 imported from \"%3\".")
                          .arg(read.sites.size())
                          .arg(read.sites.size() == 1 ? QStringLiteral("site was") : QStringLiteral("sites were"))
                          .arg(path);
    for (const QString& warning : read.warnings)
        message += QStringLiteral("\n\n") + warning;
    m_host.dialogs().messageBox(this, message,
                                Dialogs::Ok | (read.warnings.isEmpty() ? Dialogs::Information : Dialogs::Critical));
}

void frmconnect::exportSites()
{
    if (!m_store)
        return;
    Dialogs::Choice choice;
    choice.text = QStringLiteral("Export every site of the address book. Passwords go only when you ask, sealed "
                                 "with a passphrase you choose.");
    choice.buttons = {QStringLiteral("Without Passwords"), QStringLiteral("With Passwords"), QStringLiteral("Cancel")};
    choice.escapeButton = 2;
    choice.flags = Dialogs::Question;
    const int answer = m_host.dialogs().choose(this, choice);
    if (answer != 0 && answer != 1)
        return;
    QString passphrase;
    if (answer == 1) {
        passphrase = m_host.dialogs().inputBox(this, QStringLiteral("Passphrase to seal the passwords with:"),
                                               QStringLiteral("Export Sites"), QString(), true);
        if (passphrase.isEmpty())
            return;
        if (m_host.dialogs().inputBox(this, QStringLiteral("The same passphrase again:"),
                                      QStringLiteral("Export Sites"), QString(), true) != passphrase) {
            m_host.dialogs().messageBox(this, QStringLiteral("The passphrases differ. Nothing has been exported."),
                                        Dialogs::Ok | Dialogs::Critical);
            return;
        }
    }
    const QString path = m_host.dialogs().saveFile(this, QStringLiteral("Export Sites"),
                                                   QStringLiteral("Address book export (*.json)"),
                                                   QDir::home().filePath(QStringLiteral("sites.json")));
    if (path.isEmpty())
        return;
    QList<cSiteRecord> sites;
    for (const cSiteEntry& entry : m_store->ListEntries()) {
        auto site = m_store->FindSite(entry.id);
        if (!site)
            continue;
        if (passphrase.isEmpty())
            site->PassWord.clear();
        sites.append(*site);
    }
    const QByteArray data = modSiteImport::toExport(sites, passphrase);
    QSaveFile file(path);
    // Host and user names are private even without passwords.
    const bool written = !data.isEmpty() && file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(data) == data.size() && file.commit();
    if (!written) {
        m_host.dialogs().messageBox(this,
                                    QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()),
                                    Dialogs::Ok | Dialogs::Critical);
        return;
    }
    m_host.dialogs().messageBox(this,
                                QStringLiteral("%1 %2 exported to \"%3\".")
                                    .arg(sites.size())
                                    .arg(sites.size() == 1 ? QStringLiteral("site was") : QStringLiteral("sites were"))
                                    .arg(path),
                                Dialogs::Ok | Dialogs::Information);
}

} // namespace velquin
