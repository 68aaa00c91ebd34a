#include "sites/cSiteEntryForm.h"

#include "platform/widgets/PasswordEcho.h"
#include "platform/Dialogs.h"
#include "platform/Yield.h"
#include "platform/remote/RemoteNames.h"
#include "sites/cSiteManagerHost.h"
#include "sites/cSiteStore.h"
#include "sites/SiteModeOptions.h"
#include "sites/frmconnect.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velquin {

cSiteEntryForm::cSiteEntryForm(cSiteManagerHost& host, const QString& caption, QWidget* parent)
    : QDialog(parent), m_host(host), m_store(std::make_unique<cSiteStore>())
{
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto box = [this](QLineEdit*& edit, const char* name) {
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Site Name:"), box(TxtSiteName, "TxtSiteName"));
    cboProtocol = buildProtocolChoice(this);
    form->addRow(QStringLiteral("Protocol:"), cboProtocol);
    lblServer = new QLabel(this);
    lblServer->setObjectName(QStringLiteral("lblServer"));
    form->addRow(lblServer, box(TxtServer, "TxtServer"));
    form->addRow(QStringLiteral("Username:"), box(TxtUser, "TxtUser"));
    form->addRow(QStringLiteral("Password:"), box(TxtPass, "TxtPass"));
    form->addRow(QStringLiteral("Port:"), box(TxtPort, "TxtPort"));
    cboTls = buildTlsChoice(this);
    form->addRow(QStringLiteral("Encryption:"), cboTls);
    proposePortFor(cboTls, TxtPort);
    form->addRow(QStringLiteral("Key file:"), buildKeyFileRow(this, m_host.dialogs(), TxtKeyFile, cmdKeyFile));
    chkKeepPassphrase = buildKeepPassphrase(this);
    form->addRow(QString(), chkKeepPassphrase);
    TxtKeyFile->setPlaceholderText(QStringLiteral("SFTP: agent and ~/.ssh keys when empty"));
    showAsStars(*TxtPass);
    TxtSiteName->setMinimumWidth(220);

    QHBoxLayout* options = buildModeOptions(this, optBin, optAscii, optActive, optPassive);
    followProtocolChoice(cboProtocol, TxtPort, optActive, optPassive, cboTls, optAscii);
    followKeyFile(cboProtocol, TxtKeyFile, cmdKeyFile, chkKeepPassphrase);
    followServerCaption(cboProtocol, lblServer);

    Command1 = new QPushButton(QStringLiteral("Save"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2 = new QPushButton(QStringLiteral("Close"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);

    auto* general = new QWidget(this);
    general->setObjectName(QStringLiteral("General"));
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->setContentsMargins(0, 0, 0, 0);
    generalLayout->addLayout(form);
    generalLayout->addLayout(options);

    auto* advanced = new QWidget(this);
    advanced->setObjectName(QStringLiteral("Advanced"));
    auto* advancedForm = new QFormLayout(advanced);
    advancedForm->addRow(QStringLiteral("Local folder:"), box(TxtLocalDir, "TxtLocalDir"));
    advancedForm->addRow(QStringLiteral("Remote folder:"), box(TxtRemoteDir, "TxtRemoteDir"));
    TxtLocalDir->setPlaceholderText(QStringLiteral("opened on connect when given"));
    TxtRemoteDir->setPlaceholderText(QStringLiteral("opened on connect when given"));
    cboCharset = new QComboBox(advanced);
    cboCharset->setObjectName(QStringLiteral("cboCharset"));
    cboCharset->setEditable(true);
    cboCharset->addItem(QStringLiteral("UTF-8 with fallback"), QString());
    for (const char* name : {"UTF-8", "windows-1251", "Shift_JIS", "ISO-8859-1", "windows-1252", "KOI8-R", "GB18030",
                             "Big5", "EUC-KR", "ISO-8859-2"})
        cboCharset->addItem(QString::fromLatin1(name), QString::fromLatin1(name));
    advancedForm->addRow(QStringLiteral("Names on the server:"), cboCharset);
    spnMaxConnections = new QSpinBox(advanced);
    spnMaxConnections->setObjectName(QStringLiteral("spnMaxConnections"));
    spnMaxConnections->setRange(0, 10);
    spnMaxConnections->setSpecialValueText(QStringLiteral("Program's limit"));
    advancedForm->addRow(QStringLiteral("Connections at most:"), spnMaxConnections);
    spnOffsetHours = new QSpinBox(advanced);
    spnOffsetHours->setObjectName(QStringLiteral("spnOffsetHours"));
    spnOffsetHours->setRange(-kMaxTimeOffsetMinutes / 60, kMaxTimeOffsetMinutes / 60);
    spnOffsetHours->setSuffix(QStringLiteral(" h"));
    spnOffsetMinutes = new QSpinBox(advanced);
    spnOffsetMinutes->setObjectName(QStringLiteral("spnOffsetMinutes"));
    spnOffsetMinutes->setRange(-59, 59);
    spnOffsetMinutes->setSuffix(QStringLiteral(" min"));
    auto* offsetRow = new QHBoxLayout;
    offsetRow->addWidget(spnOffsetHours);
    offsetRow->addWidget(spnOffsetMinutes);
    offsetRow->addStretch(1);
    spnOffsetHours->setToolTip(
        QStringLiteral("How far the server's clock is ahead of UTC (negative: behind). Applied to the times of "
                       "plain listings only; exact times the server gives in UTC are shown as they are."));
    spnOffsetMinutes->setToolTip(spnOffsetHours->toolTip());
    advancedForm->addRow(QStringLiteral("Server time zone:"), offsetRow);
    tblBookmarks = new QTableWidget(0, 3, advanced);
    tblBookmarks->setObjectName(QStringLiteral("tblBookmarks"));
    tblBookmarks->setHorizontalHeaderLabels(
        {QStringLiteral("Bookmark"), QStringLiteral("Local folder"), QStringLiteral("Remote folder")});
    tblBookmarks->horizontalHeader()->setStretchLastSection(true);
    tblBookmarks->setMinimumHeight(100);
    advancedForm->addRow(QStringLiteral("Bookmarks:"), tblBookmarks);
    cmdAddBookmark = new QPushButton(QStringLiteral("Add Bookmark"), advanced);
    cmdAddBookmark->setObjectName(QStringLiteral("cmdAddBookmark"));
    cmdRemoveBookmark = new QPushButton(QStringLiteral("Remove Bookmark"), advanced);
    cmdRemoveBookmark->setObjectName(QStringLiteral("cmdRemoveBookmark"));
    cmdAddBookmark->setAutoDefault(false);
    cmdRemoveBookmark->setAutoDefault(false);
    auto* bookmarkButtons = new QHBoxLayout;
    bookmarkButtons->addWidget(cmdAddBookmark);
    bookmarkButtons->addWidget(cmdRemoveBookmark);
    bookmarkButtons->addStretch(1);
    advancedForm->addRow(QString(), bookmarkButtons);
    connect(cmdAddBookmark, &QPushButton::clicked, this, [this] {
        const int row = tblBookmarks->rowCount();
        tblBookmarks->insertRow(row);
        for (int column = 0; column < 3; ++column)
            tblBookmarks->setItem(row, column, new QTableWidgetItem);
        tblBookmarks->editItem(tblBookmarks->item(row, 0));
    });
    connect(cmdRemoveBookmark, &QPushButton::clicked, this, [this] {
        if (tblBookmarks->currentRow() >= 0)
            tblBookmarks->removeRow(tblBookmarks->currentRow());
    });

    tabPages = new QTabWidget(this);
    tabPages->setObjectName(QStringLiteral("tabPages"));
    tabPages->addTab(general, QStringLiteral("General"));
    tabPages->addTab(advanced, QStringLiteral("Advanced"));
    tabPages->addTab(buildConnectionPage(), QStringLiteral("Connection"));
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addLayout(buttons);
    auto* main = new QVBoxLayout(this);
    main->addWidget(tabPages);
    main->addLayout(bottom);
    resetBoxes();

    connect(Command1, &QPushButton::clicked, this, [this] { Save(); });
    connect(Command2, &QPushButton::clicked, this, &QDialog::close);
    m_store->OpenStore();
}

cSiteEntryForm::~cSiteEntryForm() = default;

namespace {
// cboProxy's entries, in this order.
enum ProxyEntry { kProxyDefault, kProxyNone, kProxySystem, kProxyOwn };
} // namespace

QWidget* cSiteEntryForm::buildConnectionPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Connection"));
    auto* proxyBox = new QGroupBox(QStringLiteral("Proxy"), page);
    auto* proxyForm = new QFormLayout(proxyBox);
    cboProxy = new QComboBox(proxyBox);
    cboProxy->setObjectName(QStringLiteral("cboProxy"));
    cboProxy->addItems({QStringLiteral("Use the default (Preferences)"), QStringLiteral("No proxy"),
                        QStringLiteral("System proxy"), QStringLiteral("This site's own proxy:")});
    cboProxy->setToolTip(QStringLiteral("System: the proxy the environment (all_proxy, ftp_proxy, https_proxy, "
                                        "...) or the desktop names."));
    proxyForm->addRow(QStringLiteral("Connect:"), cboProxy);
    cboProxyKind = new QComboBox(proxyBox);
    cboProxyKind->setObjectName(QStringLiteral("cboProxyKind"));
    // In the order of ProxyChoice::Kind.
    cboProxyKind->addItems({QStringLiteral("SOCKS5"), QStringLiteral("HTTP CONNECT")});
    proxyForm->addRow(QStringLiteral("Type:"), cboProxyKind);
    const auto line = [proxyBox](QLineEdit*& edit, const char* name) {
        edit = new QLineEdit(proxyBox);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    spnProxyPort = new QSpinBox(proxyBox);
    spnProxyPort->setObjectName(QStringLiteral("spnProxyPort"));
    spnProxyPort->setRange(0, 65535);
    auto* address = new QHBoxLayout;
    address->addWidget(line(TxtProxyHost, "TxtProxyHost"), 1);
    address->addWidget(new QLabel(QStringLiteral("Port:"), proxyBox));
    address->addWidget(spnProxyPort);
    proxyForm->addRow(QStringLiteral("Host:"), address);
    proxyForm->addRow(QStringLiteral("User:"), line(TxtProxyUser, "TxtProxyUser"));
    proxyForm->addRow(QStringLiteral("Password:"), line(TxtProxyPass, "TxtProxyPass"));
    showAsStars(*TxtProxyPass);
    TxtProxyUser->setPlaceholderText(QStringLiteral("none when empty"));

    auto* limitBox = new QGroupBox(QStringLiteral("Speed limits of this site"), page);
    auto* limitForm = new QFormLayout(limitBox);
    const auto limit = [limitBox](QSpinBox*& spin, const char* name) {
        spin = new QSpinBox(limitBox);
        spin->setObjectName(QString::fromLatin1(name));
        spin->setRange(0, 10 * 1024 * 1024);
        spin->setSuffix(QStringLiteral(" KiB/s"));
        spin->setSpecialValueText(QStringLiteral("Program's limit only"));
        spin->setToolTip(QStringLiteral("Applies besides the limit in Preferences: the lower one holds."));
        return spin;
    };
    limitForm->addRow(QStringLiteral("Download:"), limit(spnDownloadLimit, "spnDownloadLimit"));
    limitForm->addRow(QStringLiteral("Upload:"), limit(spnUploadLimit, "spnUploadLimit"));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(proxyBox);
    layout->addWidget(limitBox);
    layout->addStretch(1);
    connect(cboProxy, &QComboBox::currentIndexChanged, this, &cSiteEntryForm::showProxyFields);
    return page;
}

void cSiteEntryForm::showProxyFields()
{
    const bool own = cboProxy->currentIndex() == kProxyOwn;
    for (QWidget* field : std::initializer_list<QWidget*>{cboProxyKind, TxtProxyHost, spnProxyPort, TxtProxyUser,
                                                          TxtProxyPass})
        field->setEnabled(own);
}

cSiteRecord cSiteEntryForm::record() const
{
    cSiteRecord site;
    site.SiteName = TxtSiteName->text();
    site.FTP = TxtServer->text();
    site.Port = TxtPort->text();
    site.UserName = TxtUser->text();
    site.PassWord = TxtPass->text();
    site.binary = optBin->isChecked();
    site.active = optActive->isChecked();
    site.tls = tlsChoice(cboTls);
    site.protocol = protocolChoice(cboProtocol);
    site.keyFile = site.protocol == RemoteProtocol::Sftp ? TxtKeyFile->text().trimmed() : QString();
    site.keepPassphrase = site.protocol == RemoteProtocol::Sftp && chkKeepPassphrase->isChecked();
    site.folder = folder;
    site.localDir = TxtLocalDir->text().trimmed();
    site.remoteDir = TxtRemoteDir->text().trimmed();
    // The first entry, or a name typed that equals its caption, is the default.
    const int chosen = cboCharset->findText(cboCharset->currentText());
    site.charset = chosen >= 0 ? cboCharset->itemData(chosen).toString() : cboCharset->currentText().trimmed();
    site.maxConnections = spnMaxConnections->value();
    site.timeOffsetMinutes = spnOffsetHours->value() * 60 + spnOffsetMinutes->value();
    switch (cboProxy->currentIndex()) {
    case kProxyNone:
        site.proxy = ProxyChoice{};
        break;
    case kProxySystem:
        site.proxy = ProxyChoice{ProxyChoice::Mode::System};
        break;
    case kProxyOwn:
        site.proxy = ProxyChoice{ProxyChoice::Mode::Custom, ProxyChoice::Kind(cboProxyKind->currentIndex()),
                                 TxtProxyHost->text().trimmed(), quint16(spnProxyPort->value()),
                                 TxtProxyUser->text(), TxtProxyPass->text()};
        break;
    default:
        break;
    }
    // An empty box over a password that could not be read keeps the stored one.
    site.proxyPasswordUnreadable = m_proxyPasswordUnreadable && TxtProxyPass->text().isEmpty();
    site.downloadLimitKiB = spnDownloadLimit->value();
    site.uploadLimitKiB = spnUploadLimit->value();
    for (int row = 0; row < tblBookmarks->rowCount(); ++row) {
        const auto cell = [&](int column) {
            const QTableWidgetItem* item = tblBookmarks->item(row, column);
            return item ? item->text().trimmed() : QString();
        };
        cSiteBookmark bookmark{cell(0), cell(1), cell(2)};
        if (!bookmark.localDir.isEmpty() || !bookmark.remoteDir.isEmpty())
            site.bookmarks.append(bookmark);
    }
    return site;
}

bool cSiteEntryForm::advancedIsValid()
{
    const cSiteRecord site = record();
    if (site.proxy && site.proxy->mode == ProxyChoice::Mode::Custom &&
        (site.proxy->host.isEmpty() || site.proxy->port == 0)) {
        tabPages->setCurrentIndex(2);
        m_host.dialogs().messageBox(this, QStringLiteral("Enter the proxy's host and port. Nothing has been saved."),
                                    Dialogs::Ok | Dialogs::Critical);
        return false;
    }
    const QString charset = site.charset;
    if (NameCodec::forCharset(charset))
        return true;
    tabPages->setCurrentIndex(1);
    m_host.dialogs().messageBox(this,
                                QStringLiteral("The character set \"%1\" is not known. Nothing has been saved.")
                                    .arg(charset),
                                Dialogs::Ok | Dialogs::Critical);
    return false;
}

void cSiteEntryForm::showAdvanced(const cSiteRecord& site)
{
    TxtLocalDir->setText(site.localDir);
    TxtRemoteDir->setText(site.remoteDir);
    const int known = site.charset.isEmpty() ? 0 : cboCharset->findData(site.charset);
    if (known >= 0)
        cboCharset->setCurrentIndex(known);
    else
        cboCharset->setEditText(site.charset);
    spnMaxConnections->setValue(site.maxConnections);
    // Truncating division keeps the sign on both boxes: -90 is -1 h -30 min, -30 is 0 h -30 min.
    spnOffsetHours->setValue(site.timeOffsetMinutes / 60);
    spnOffsetMinutes->setValue(site.timeOffsetMinutes % 60);
    const ProxyChoice proxy = site.proxy.value_or(ProxyChoice{});
    cboProxy->setCurrentIndex(!site.proxy                                ? kProxyDefault
                              : proxy.mode == ProxyChoice::Mode::None   ? kProxyNone
                              : proxy.mode == ProxyChoice::Mode::System ? kProxySystem
                                                                        : kProxyOwn);
    cboProxyKind->setCurrentIndex(int(proxy.kind));
    TxtProxyHost->setText(proxy.host);
    spnProxyPort->setValue(proxy.port != 0 ? proxy.port : 1080);
    TxtProxyUser->setText(proxy.user);
    TxtProxyPass->setText(proxy.password);
    m_proxyPasswordUnreadable = site.proxyPasswordUnreadable;
    TxtProxyPass->setPlaceholderText(m_proxyPasswordUnreadable ? QStringLiteral("saved; cannot be read here")
                                                               : QString());
    showProxyFields();
    spnDownloadLimit->setValue(site.downloadLimitKiB);
    spnUploadLimit->setValue(site.uploadLimitKiB);
    tblBookmarks->setRowCount(0);
    for (const cSiteBookmark& b : site.bookmarks) {
        const int row = tblBookmarks->rowCount();
        tblBookmarks->insertRow(row);
        tblBookmarks->setItem(row, 0, new QTableWidgetItem(b.name));
        tblBookmarks->setItem(row, 1, new QTableWidgetItem(b.localDir));
        tblBookmarks->setItem(row, 2, new QTableWidgetItem(b.remoteDir));
    }
}

void cSiteEntryForm::resetBoxes()
{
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
    showAdvanced(cSiteRecord{});
}

void cSiteEntryForm::showEvent(QShowEvent* event)
{
    // Opened without an owner (from the main window's menu or toolbar): it
    // still belongs over the window it was opened from, not the screen's centre.
    if (!m_placed && !parentWidget()) {
        if (QWidget* host = m_host.hostWindow()) {
            adjustSize();
            move(host->frameGeometry().center() - QPoint(width() / 2, height() / 2));
        }
    }
    m_placed = true;
    QDialog::showEvent(event);
}

void cSiteEntryForm::finishSave(bool saved, const QString& success, const QString& failure, bool resetAfterSave)
{
    if (frmconnect* manager = m_host.siteManager()) {
        manager->List1->clear();
        manager->LoadDatabaseList();
    }
    Yield::now();
    Yield::now();
    const QString keyNotice = m_store->takeKeyNotice();
    if (!saved) {
        // Telling the user it worked when it did not would lose the entry. A
        // key problem is already part of the failure's reason.
        m_host.dialogs().messageBox(
            this, QStringLiteral("The information could not be saved to your address book.\n\n") + failure,
            Dialogs::Ok | Dialogs::Critical);
        return;
    }
    if (resetAfterSave)
        resetBoxes();
    m_host.dialogs().messageBox(this, success, Dialogs::Ok);
    if (!keyNotice.isEmpty())
        m_host.dialogs().messageBox(this, keyNotice, Dialogs::Ok | Dialogs::Critical);
}

} // namespace velquin
