#pragma once

#include "sites/cSiteRecord.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace velquin {

class cSiteManagerHost;
class cSiteStore;

// The boxes and options of one address book entry, shared by the add and the
// edit window.
class cSiteEntryForm : public QDialog {
    Q_OBJECT
public:
    QLineEdit* TxtSiteName = nullptr;
    QLineEdit* TxtServer = nullptr;
    QLineEdit* TxtUser = nullptr;
    QLineEdit* TxtPass = nullptr;
    QLineEdit* TxtPort = nullptr;
    QComboBox* cboTls = nullptr;
    QComboBox* cboProtocol = nullptr;
    QLabel* lblServer = nullptr;     // "ftp://" or "sftp://" before the server box
    QLineEdit* TxtKeyFile = nullptr; // SFTP: the site's private key file
    QPushButton* cmdKeyFile = nullptr; // browses for it
    QCheckBox* chkKeepPassphrase = nullptr;
    QRadioButton* optBin = nullptr;
    QRadioButton* optAscii = nullptr;
    QRadioButton* optActive = nullptr;
    QRadioButton* optPassive = nullptr;
    // The "Advanced" page: folders opened on connect, the character set of
    // the server's names, the site's connection limit, the server's time
    // zone and its bookmarks.
    QTabWidget* tabPages = nullptr;
    QLineEdit* TxtLocalDir = nullptr;
    QLineEdit* TxtRemoteDir = nullptr;
    QComboBox* cboCharset = nullptr; // editable: any name the text codecs know
    QSpinBox* spnMaxConnections = nullptr; // 0: the program's own limit
    // The server's clock against UTC, for LIST times: both carry its sign.
    QSpinBox* spnOffsetHours = nullptr;
    QSpinBox* spnOffsetMinutes = nullptr;
    QTableWidget* tblBookmarks = nullptr;  // name, local folder, remote folder
    QPushButton* cmdAddBookmark = nullptr;
    QPushButton* cmdRemoveBookmark = nullptr;
    // The "Connection" page: the site's proxy and its own speed limits.
    QComboBox* cboProxy = nullptr;     // the default (Preferences), none, system, the site's own
    QComboBox* cboProxyKind = nullptr; // SOCKS5, HTTP CONNECT
    QLineEdit* TxtProxyHost = nullptr;
    QSpinBox* spnProxyPort = nullptr;
    QLineEdit* TxtProxyUser = nullptr;
    QLineEdit* TxtProxyPass = nullptr;
    QSpinBox* spnDownloadLimit = nullptr; // KiB/s; 0: the program's limit only
    QSpinBox* spnUploadLimit = nullptr;
    QPushButton* Command1 = nullptr; // Save
    QPushButton* Command2 = nullptr; // Close

    // The address book folder a new site goes into; "" for the top level.
    QString folder;

    cSiteRecord record() const;
    void resetBoxes();
    // Fills the "Advanced" page from a saved site.
    void showAdvanced(const cSiteRecord& site);

protected:
    cSiteEntryForm(cSiteManagerHost& host, const QString& caption, QWidget* parent);
    QWidget* buildConnectionPage();
    void showProxyFields();
    ~cSiteEntryForm() override;

    virtual void Save() = 0;
    // False, with the user told, when the "Advanced" page names a character
    // set no codec knows or the site's own proxy has no host or port.
    bool advancedIsValid();
    void showEvent(QShowEvent* event) override;
    // Rebuilds the site manager's list, then tells how the save went. A failed
    // save keeps the boxes so nothing typed is lost.
    void finishSave(bool saved, const QString& success, const QString& failure, bool resetAfterSave);

    cSiteManagerHost& m_host;
    std::unique_ptr<cSiteStore> m_store;
    bool m_placed = false;
    // The site shown keeps a proxy password no key at hand opens.
    bool m_proxyPasswordUnreadable = false;
};

} // namespace velquin
