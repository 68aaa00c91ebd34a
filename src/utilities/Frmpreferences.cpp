#include "utilities/Frmpreferences.h"

#include "platform/widgets/WindowGeometry.h"

#include "platform/AppSettings.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "platform/secrets/KeyStore.h"
#include "platform/secrets/ProxyPassword.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QTabWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace velquin {

Frmpreferences::Frmpreferences(Dialogs& dialogs, QWidget* parent, std::shared_ptr<KeyStore> keys)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_dialogs(dialogs), m_keys(std::move(keys))
{
    setObjectName(QStringLiteral("Frmpreferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto label = [this](const char* name, const char* caption) {
        auto* widget = new QLabel(QString::fromLatin1(caption), this);
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    auto box = [this](const char* name) {
        auto* widget = new QLineEdit(this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setMinimumWidth(320);
        return widget;
    };
    auto button = [this](const char* name, const char* caption) {
        auto* widget = new QPushButton(QString::fromLatin1(caption), this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setAutoDefault(false);
        return widget;
    };

    Label1 = label("Label1", "Enter Your Default Downloads Directory:");
    RichTextBox5 = box("RichTextBox5");
    Command14 = button("Command14", "Save");
    Command15 = button("Command15", "?");
    Label5 = label("Label5", "Enter Your Default My Home Page:");
    RichTextBox10 = box("RichTextBox10");
    Command11 = button("Command11", "Save");
    Command12 = button("Command12", "?");
    // The newer settings, in a group with a Save of its own. They show what is
    // stored, so the user sees what is in force.
    fraSettings = new QGroupBox(QStringLiteral("Transfer Settings"), this);
    fraSettings->setObjectName(QStringLiteral("fraSettings"));
    lblLocalFileExists = new QLabel(QStringLiteral("When the file exists:"), fraSettings);
    lblLocalFileExists->setObjectName(QStringLiteral("lblLocalFileExists"));
    cboLocalFileExists = new QComboBox(fraSettings);
    cboLocalFileExists->setObjectName(QStringLiteral("cboLocalFileExists"));
    // In the order of AppSettings::LocalFileExists.
    cboLocalFileExists->addItems({QStringLiteral("Overwrite"), QStringLiteral("Ask"), QStringLiteral("Resume"),
                                  QStringLiteral("Skip"), QStringLiteral("Overwrite if newer"),
                                  QStringLiteral("Rename")});
    cboLocalFileExists->setCurrentIndex(int(AppSettings::whenLocalFileExists()));
    lblKeepAlive = new QLabel(QStringLiteral("Keep-alive interval in seconds (0 = off):"), fraSettings);
    lblKeepAlive->setObjectName(QStringLiteral("lblKeepAlive"));
    txtKeepAlive = new QSpinBox(fraSettings);
    txtKeepAlive->setObjectName(QStringLiteral("txtKeepAlive"));
    txtKeepAlive->setRange(0, AppSettings::kMaxKeepAliveSeconds);
    txtKeepAlive->setSpecialValueText(QStringLiteral("Off"));
    txtKeepAlive->setValue(AppSettings::keepAliveSeconds());
    lblVerify = new QLabel(QStringLiteral("Verify transfers:"), fraSettings);
    lblVerify->setObjectName(QStringLiteral("lblVerify"));
    cboVerify = new QComboBox(fraSettings);
    cboVerify->setObjectName(QStringLiteral("cboVerify"));
    // In the order of AppSettings::VerifyTransfers.
    cboVerify->addItems({QStringLiteral("Off"), QStringLiteral("Size"), QStringLiteral("Checksum where offered")});
    cboVerify->setToolTip(QStringLiteral("After a binary transfer, ask the server for the file's size again; with "
                                         "Checksum also for a checksum where the server offers one."));
    cboVerify->setCurrentIndex(int(AppSettings::verifyTransfers()));
    chkShowHidden = new QCheckBox(QStringLiteral("Show hidden remote files"), fraSettings);
    chkShowHidden->setObjectName(QStringLiteral("chkShowHidden"));
    chkShowHidden->setToolTip(QStringLiteral("List names starting with a dot on servers that hide them unless "
                                             "asked (LIST -a). Servers with MLSD list them anyway."));
    chkShowHidden->setChecked(AppSettings::showHiddenFiles());
    chkKeepTimes = new QCheckBox(QStringLiteral("Keep file times"), fraSettings);
    chkKeepTimes->setObjectName(QStringLiteral("chkKeepTimes"));
    chkKeepTimes->setToolTip(QStringLiteral("A downloaded file takes the server's modification time; an uploaded "
                                            "file keeps its own where the server can be told (MFMT)."));
    chkKeepTimes->setChecked(AppSettings::keepFileTimes());
    chkKeepQueue = new QCheckBox(QStringLiteral("Keep the queue when Velquin closes"), fraSettings);
    chkKeepQueue->setObjectName(QStringLiteral("chkKeepQueue"));
    chkKeepQueue->setToolTip(QStringLiteral("Queued files are still queued at the next start; a file cut off "
                                            "midway resumes where it stopped if its source has not changed. "
                                            "Passwords are never kept."));
    chkKeepQueue->setChecked(AppSettings::keepQueue());
    lblSimultaneous = new QLabel(QStringLiteral("Simultaneous transfers:"), fraSettings);
    lblSimultaneous->setObjectName(QStringLiteral("lblSimultaneous"));
    txtSimultaneous = new QSpinBox(fraSettings);
    txtSimultaneous->setObjectName(QStringLiteral("txtSimultaneous"));
    txtSimultaneous->setRange(1, AppSettings::kMaxSimultaneousTransfers);
    txtSimultaneous->setToolTip(QStringLiteral("With more than one, each file moves over a connection of its own and "
                                               "the browsing connection stays free."));
    txtSimultaneous->setValue(AppSettings::simultaneousTransfers());
    lblRetries = new QLabel(QStringLiteral("Retry a failed transfer:"), fraSettings);
    lblRetries->setObjectName(QStringLiteral("lblRetries"));
    txtRetries = new QSpinBox(fraSettings);
    txtRetries->setObjectName(QStringLiteral("txtRetries"));
    txtRetries->setRange(0, AppSettings::kMaxTransferRetries);
    txtRetries->setSuffix(QStringLiteral(" times"));
    txtRetries->setToolTip(QStringLiteral("With more than one simultaneous transfer: a dropped connection or a "
                                          "passing refusal (4xx) is tried again after a growing pause."));
    txtRetries->setValue(AppSettings::transferRetries());
    chkDownloadToLocal = new QCheckBox(QStringLiteral("Download into the local folder shown"), fraSettings);
    chkDownloadToLocal->setObjectName(QStringLiteral("chkDownloadToLocal"));
    chkDownloadToLocal->setToolTip(QStringLiteral("Queued downloads go to the folder the local panel shows, not to "
                                                  "the default downloads directory."));
    chkDownloadToLocal->setChecked(AppSettings::downloadToLocalFolder());
    chkStartAtOnce = new QCheckBox(QStringLiteral("Start transfers at once"), fraSettings);
    chkStartAtOnce->setObjectName(QStringLiteral("chkStartAtOnce"));
    chkStartAtOnce->setToolTip(QStringLiteral("A double click or a drop that queues files also starts the queue."));
    chkStartAtOnce->setChecked(AppSettings::startTransfersAtOnce());
    chkSortByValue = new QCheckBox(QStringLiteral("Sort sizes and dates by value"), fraSettings);
    chkSortByValue->setObjectName(QStringLiteral("chkSortByValue"));
    chkSortByValue->setToolTip(QStringLiteral("29 sorts before 185, and dates by their time; otherwise the lists "
                                              "sort every column by its text."));
    chkSortByValue->setChecked(AppSettings::sortByValue());
    lblEditor = new QLabel(QStringLiteral("Editor for remote files:"), fraSettings);
    lblEditor->setObjectName(QStringLiteral("lblEditor"));
    txtEditor = new QLineEdit(fraSettings);
    txtEditor->setObjectName(QStringLiteral("txtEditor"));
    txtEditor->setPlaceholderText(QStringLiteral("the desktop's program for the file's type"));
    txtEditor->setToolTip(QStringLiteral("A program and its arguments, %f for the file (else it goes last); no shell "
                                         "runs it."));
    txtEditor->setText(AppSettings::remoteEditor());
    auto limitBox = [this](const char* name, int kib) {
        auto* widget = new QSpinBox(fraSettings);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setRange(0, AppSettings::kMaxSpeedLimitKiB);
        widget->setSuffix(QStringLiteral(" KiB/s"));
        widget->setSpecialValueText(QStringLiteral("No limit"));
        widget->setToolTip(QStringLiteral("For all transfers together; the status bar turns the limits on and off."));
        widget->setValue(kib);
        return widget;
    };
    lblDownloadLimit = new QLabel(QStringLiteral("Download speed limit:"), fraSettings);
    lblDownloadLimit->setObjectName(QStringLiteral("lblDownloadLimit"));
    txtDownloadLimit = limitBox("txtDownloadLimit", AppSettings::downloadLimitKiB());
    lblUploadLimit = new QLabel(QStringLiteral("Upload speed limit:"), fraSettings);
    lblUploadLimit->setObjectName(QStringLiteral("lblUploadLimit"));
    txtUploadLimit = limitBox("txtUploadLimit", AppSettings::uploadLimitKiB());
    cmdSaveSettings = new QPushButton(QStringLiteral("Save"), fraSettings);
    cmdSaveSettings->setObjectName(QStringLiteral("cmdSaveSettings"));
    cmdSaveSettings->setAutoDefault(false);
    // The proxy: the password is never read back into the window; an empty
    // box keeps the one saved.
    fraConnection = new QGroupBox(QStringLiteral("Connection"), this);
    fraConnection->setObjectName(QStringLiteral("fraConnection"));
    const ProxyChoice proxy = AppSettings::proxy();
    auto connectionLabel = [this](const char* caption) { return new QLabel(QString::fromLatin1(caption), fraConnection); };
    cboProxyMode = new QComboBox(fraConnection);
    cboProxyMode->setObjectName(QStringLiteral("cboProxyMode"));
    // In the order of ProxyChoice::Mode.
    cboProxyMode->addItems({QStringLiteral("None"), QStringLiteral("System"), QStringLiteral("Custom")});
    cboProxyMode->setToolTip(QStringLiteral("System: the proxy the environment (all_proxy, https_proxy, ...) or the "
                                            "desktop names. FTP, FTPS and SFTP go through the proxy."));
    cboProxyMode->setCurrentIndex(int(proxy.mode));
    cboProxyKind = new QComboBox(fraConnection);
    cboProxyKind->setObjectName(QStringLiteral("cboProxyKind"));
    // In the order of ProxyChoice::Kind.
    cboProxyKind->addItems({QStringLiteral("SOCKS5"), QStringLiteral("HTTP CONNECT")});
    cboProxyKind->setCurrentIndex(int(proxy.kind));
    txtProxyHost = new QLineEdit(proxy.host, fraConnection);
    txtProxyHost->setObjectName(QStringLiteral("txtProxyHost"));
    txtProxyPort = new QSpinBox(fraConnection);
    txtProxyPort->setObjectName(QStringLiteral("txtProxyPort"));
    txtProxyPort->setRange(0, 65535);
    txtProxyPort->setValue(proxy.port != 0 ? proxy.port : 1080);
    txtProxyUser = new QLineEdit(proxy.user, fraConnection);
    txtProxyUser->setObjectName(QStringLiteral("txtProxyUser"));
    txtProxyPassword = new QLineEdit(fraConnection);
    txtProxyPassword->setObjectName(QStringLiteral("txtProxyPassword"));
    txtProxyPassword->setEchoMode(QLineEdit::Password);
    if (!proxy.password.isEmpty())
        txtProxyPassword->setPlaceholderText(QStringLiteral("saved; type to change"));
    cmdSaveProxy = new QPushButton(QStringLiteral("Save"), fraConnection);
    cmdSaveProxy->setObjectName(QStringLiteral("cmdSaveProxy"));
    cmdSaveProxy->setAutoDefault(false);
    auto* connection = new QGridLayout(fraConnection);
    connection->addWidget(connectionLabel("Proxy:"), 0, 0);
    connection->addWidget(cboProxyMode, 0, 1);
    connection->addWidget(cboProxyKind, 0, 2);
    connection->addWidget(connectionLabel("Host:"), 1, 0);
    connection->addWidget(txtProxyHost, 1, 1, 1, 2);
    connection->addWidget(connectionLabel("Port:"), 1, 3);
    connection->addWidget(txtProxyPort, 1, 4);
    connection->addWidget(connectionLabel("User:"), 2, 0);
    connection->addWidget(txtProxyUser, 2, 1, 1, 2);
    connection->addWidget(connectionLabel("Password:"), 2, 3);
    connection->addWidget(txtProxyPassword, 2, 4);
    connection->addWidget(cmdSaveProxy, 2, 5);
    connection->setColumnStretch(1, 1);
    showProxyFields();
    Command10 = button("Command10", "Done!");
    for (QPushButton* help : {Command15, Command12})
        help->setFixedWidth(help->fontMetrics().horizontalAdvance(QStringLiteral("??")) + 16);

    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0, 1, 3);
    grid->addWidget(RichTextBox5, 1, 0);
    grid->addWidget(Command14, 1, 1);
    grid->addWidget(Command15, 1, 2);
    grid->setRowMinimumHeight(2, 8);
    grid->addWidget(Label5, 3, 0, 1, 3);
    grid->addWidget(RichTextBox10, 4, 0);
    grid->addWidget(Command11, 4, 1);
    grid->addWidget(Command12, 4, 2);
    grid->setRowMinimumHeight(5, 8);
    auto* transfers = new QGridLayout(fraSettings);
    transfers->addWidget(lblLocalFileExists, 0, 0);
    transfers->addWidget(cboLocalFileExists, 0, 1);
    transfers->addWidget(lblKeepAlive, 1, 0);
    transfers->addWidget(txtKeepAlive, 1, 1);
    transfers->addWidget(lblVerify, 2, 0);
    transfers->addWidget(cboVerify, 2, 1);
    transfers->addWidget(chkShowHidden, 3, 0, 1, 2);
    transfers->addWidget(chkKeepTimes, 4, 0, 1, 2);
    transfers->addWidget(chkKeepQueue, 5, 0, 1, 2);
    transfers->addWidget(lblSimultaneous, 6, 0);
    transfers->addWidget(txtSimultaneous, 6, 1);
    transfers->addWidget(lblRetries, 7, 0);
    transfers->addWidget(txtRetries, 7, 1);
    transfers->addWidget(lblDownloadLimit, 6, 2);
    transfers->addWidget(txtDownloadLimit, 6, 3);
    transfers->addWidget(lblUploadLimit, 7, 2);
    transfers->addWidget(txtUploadLimit, 7, 3);
    // Beside the other check boxes: the window keeps its height, which small screens need.
    transfers->addWidget(chkDownloadToLocal, 3, 2, 1, 2);
    transfers->addWidget(chkStartAtOnce, 4, 2, 1, 2);
    transfers->addWidget(chkSortByValue, 5, 2, 1, 2);
    transfers->setColumnStretch(2, 1);
    transfers->addWidget(lblEditor, 8, 0);
    transfers->addWidget(txtEditor, 8, 1, 1, 2);
    transfers->addWidget(cmdSaveSettings, 8, 3);
    // One above the other the two groups made the window taller than a small
    // screen (800x500 at scale 2): they share the room as two pages.
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("tabSettings"));
    pages->addTab(fraSettings, QStringLiteral("Transfers"));
    pages->addTab(fraConnection, QStringLiteral("Connection"));
    grid->addWidget(pages, 6, 0, 2, 3);
    grid->setRowMinimumHeight(8, 8);
    grid->addWidget(Command10, 9, 0, 1, 3);
    grid->setSizeConstraint(QLayout::SetFixedSize); // a fixed window: no resizing, no maximising

    connect(Command15, &QPushButton::clicked, this, [this] { RichTextBox5->setText(Paths::downloadsFolder()); });
    connect(Command12, &QPushButton::clicked, this, [this] { RichTextBox10->setText(AppSettings::makerHomePage()); });
    connect(Command14, &QPushButton::clicked, this,
            [this] { save(RichTextBox5, QStringLiteral("downloads.rtf"), QStringLiteral("default downloads directory")); });
    connect(Command11, &QPushButton::clicked, this,
            [this] { save(RichTextBox10, QStringLiteral("default.rtf"), QStringLiteral("default home page")); });
    connect(Command10, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdSaveSettings, &QPushButton::clicked, this, &Frmpreferences::saveSettings);
    connect(cboProxyMode, &QComboBox::currentIndexChanged, this, &Frmpreferences::showProxyFields);
    connect(cmdSaveProxy, &QPushButton::clicked, this, &Frmpreferences::saveProxy);
}

void Frmpreferences::showProxyFields()
{
    const bool custom = cboProxyMode->currentIndex() == int(ProxyChoice::Mode::Custom);
    for (QWidget* field : std::initializer_list<QWidget*>{cboProxyKind, txtProxyHost, txtProxyPort, txtProxyUser,
                                                          txtProxyPassword})
        field->setEnabled(custom);
}

void Frmpreferences::saveProxy()
{
    ProxyChoice choice;
    choice.mode = ProxyChoice::Mode(cboProxyMode->currentIndex());
    choice.kind = ProxyChoice::Kind(cboProxyKind->currentIndex());
    choice.host = txtProxyHost->text().trimmed();
    choice.port = quint16(txtProxyPort->value());
    choice.user = txtProxyUser->text();
    if (choice.mode == ProxyChoice::Mode::Custom && (choice.host.isEmpty() || choice.port == 0)) {
        m_dialogs.messageBox(this, QStringLiteral("Enter the proxy's host and port."),
                             Dialogs::Ok | Dialogs::Information, QStringLiteral("Preferences"));
        return;
    }
    // No user, no password; an empty box keeps the saved one.
    std::optional<QString> password;
    if (choice.user.isEmpty())
        password = QString();
    else if (!txtProxyPassword->text().isEmpty())
        password = txtProxyPassword->text();
    if (!m_keys)
        m_keys = KeyStore::shared();
    QString error;
    if (!ProxyPassword::save(choice, password, *m_keys, &error)) {
        m_dialogs.messageBox(this, QStringLiteral("Your proxy setting could not be saved.\n\n%1").arg(error),
                             Dialogs::Ok | Dialogs::Critical, QStringLiteral("Preferences"));
        return;
    }
    txtProxyPassword->clear();
    txtProxyPassword->setPlaceholderText(password && password->isEmpty() ? QString()
                                                                         : QStringLiteral("saved; type to change"));
    Q_EMIT proxySaved();
}

void Frmpreferences::saveSettings()
{
    const int seconds = txtKeepAlive->value();
    const bool saved = AppSettings::setWhenLocalFileExists(AppSettings::LocalFileExists(cboLocalFileExists->currentIndex()))
        && AppSettings::setKeepAliveSeconds(seconds)
        && AppSettings::setVerifyTransfers(AppSettings::VerifyTransfers(cboVerify->currentIndex()))
        && AppSettings::setShowHiddenFiles(chkShowHidden->isChecked())
        && AppSettings::setKeepFileTimes(chkKeepTimes->isChecked())
        && AppSettings::setKeepQueue(chkKeepQueue->isChecked())
        && AppSettings::setSimultaneousTransfers(txtSimultaneous->value())
        && AppSettings::setTransferRetries(txtRetries->value())
        && AppSettings::setDownloadToLocalFolder(chkDownloadToLocal->isChecked())
        && AppSettings::setStartTransfersAtOnce(chkStartAtOnce->isChecked())
        && AppSettings::setSortByValue(chkSortByValue->isChecked())
        && AppSettings::setRemoteEditor(txtEditor->text())
        && AppSettings::setDownloadLimitKiB(txtDownloadLimit->value())
        && AppSettings::setUploadLimitKiB(txtUploadLimit->value());
    if (!saved) {
        // Saying nothing here would let the user believe the settings were kept.
        m_dialogs.messageBox(this,
                             QStringLiteral("Your transfer settings could not be saved to %1.")
                                 .arg(AppSettings::settingsFile()),
                             Dialogs::Ok | Dialogs::Critical, QStringLiteral("Preferences"));
        return;
    }
    Q_EMIT keepAliveChanged(seconds);
    Q_EMIT settingsSaved();
}

void Frmpreferences::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    centreOnScreen(*this);
}

void Frmpreferences::save(QLineEdit* box, const QString& fileName, const QString& what)
{
    QString error;
    const QString path = Paths::dataFile(fileName, &error);
    if (!path.isEmpty() && RichTextValue::writeValueFile(path, box->text(), &error))
        return;
    // Saying nothing here would let the user believe the value was kept.
    m_dialogs.messageBox(this,
                         QStringLiteral("Your %1 could not be saved to %2.\n\n%3")
                             .arg(what, path.isEmpty() ? Paths::join(Paths::dataLocation(), fileName) : path, error),
                         Dialogs::Ok | Dialogs::Critical, QStringLiteral("Preferences"));
}

} // namespace velquin
