/*
 * Builds the option widgets that site windows share and wires them so that one choice adjusts the
 * others. The TLS and protocol combo boxes carry the enum value as item data, and the choice
 * functions read and set them through that data rather than by caption or position. The follow
 * functions apply their rule once when called and again on each change of the protocol box, so the
 * widgets they are given must exist by then. Parsing a quick address stands apart and touches no
 * widget.
 */
#include "sites/SiteModeOptions.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velquin {
namespace {

// Both buttons are children of the same group box, which makes them exclude each other without
// touching the pair in the other frame. The pointers handed back stay owned by the group.
QGroupBox* frame(QWidget* parent, const char* title, QRadioButton*& first, const char* firstName,
                 const char* firstCaption, QRadioButton*& second, const char* secondName, const char* secondCaption)
{
    auto* group = new QGroupBox(QString::fromLatin1(title), parent);
    auto* layout = new QVBoxLayout(group);
    first = new QRadioButton(QString::fromLatin1(firstCaption), group);
    first->setObjectName(QString::fromLatin1(firstName));
    second = new QRadioButton(QString::fromLatin1(secondCaption), group);
    second->setObjectName(QString::fromLatin1(secondName));
    layout->addWidget(first);
    layout->addWidget(second);
    first->setChecked(true);
    return group;
}

} // namespace

// The layout comes back without a parent, so the caller has to add it to one of its own.
QHBoxLayout* buildModeOptions(QWidget* parent, QRadioButton*& optBin, QRadioButton*& optAscii,
                              QRadioButton*& optActive, QRadioButton*& optPassive)
{
    auto* options = new QHBoxLayout;
    options->addWidget(frame(parent, "File Transfer Mode", optBin, "optBin", "Binary File Transfer", optAscii,
                             "optAscii", "ASCII File Transfer"));
    options->addWidget(frame(parent, "Connection Mode", optActive, "optActive", "Active Connection", optPassive,
                             "optPassive", "Passive Connection"));
    return options;
}

QComboBox* buildTlsChoice(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("cboTls"));
    box->addItem(QStringLiteral("Use TLS if available"), int(TlsMode::IfAvailable));
    box->addItem(QStringLiteral("Require TLS"), int(TlsMode::Require));
    box->addItem(QStringLiteral("Plain FTP only"), int(TlsMode::Off));
    box->addItem(QStringLiteral("Implicit TLS"), int(TlsMode::Implicit));
    // Index 3 is the implicit entry added just above; inserting an entry before it means changing
    // this number.
    box->setItemData(3, QStringLiteral("TLS from the first byte, without AUTH TLS (usually port 990)"),
                     Qt::ToolTipRole);
    setTlsChoice(box, TlsMode::IfAvailable);
    return box;
}

void proposePortFor(QComboBox* tls, QLineEdit* port)
{
    // Only the user's own choice moves the port, and only from one default
    // to the other: a site's port shown with its choice stays as stored.
    QObject::connect(tls, &QComboBox::activated, port, [tls, port] {
        const QString standard = QString::number(21);
        const QString implicit = QString::number(kImplicitTlsPort);
        const QString now = port->text().trimmed();
        if (tlsChoice(tls) == TlsMode::Implicit) {
            // An own port such as 2121 matches neither default and is kept. An empty box is filled
            // only on the way to implicit TLS.
            if (now.isEmpty() || now == standard)
                port->setText(implicit);
        } else if (now == implicit) {
            port->setText(standard);
        }
    });
}

TlsMode tlsChoice(const QComboBox* box)
{
    return TlsMode(box->currentData().toInt());
}

void setTlsChoice(QComboBox* box, TlsMode mode)
{
    const int index = box->findData(int(mode));
    // findData gives -1 for a mode without an entry; the first entry is then chosen, since index
    // -1 would leave the box with no selection.
    box->setCurrentIndex(index < 0 ? 0 : index);
}

// Only the enabled state changes: a path typed for SFTP stays in the box while FTP is chosen and
// is there again on switching back.
void followKeyFile(QComboBox* protocol, QLineEdit* keyFile, QPushButton* browse, QCheckBox* keepPassphrase)
{
    auto apply = [=] {
        const bool sftp = protocolChoice(protocol) == RemoteProtocol::Sftp;
        keyFile->setEnabled(sftp);
        if (browse)
            browse->setEnabled(sftp);
        if (keepPassphrase)
            keepPassphrase->setEnabled(sftp);
    };
    // currentIndexChanged also fires when code changes the protocol, so loading or resetting a
    // site updates these boxes too. The call below covers the state before the first change.
    QObject::connect(protocol, &QComboBox::currentIndexChanged, keyFile, apply);
    apply();
}

QString keyFileStartFolder(const QString& current)
{
    const QString named = current.trimmed();
    if (!named.isEmpty()) {
        // A relative name counts from the home folder, not from the working directory: "keys/id"
        // opens the "keys" folder in home. The file itself need not exist, only its folder.
        const QFileInfo file(QDir::home().absoluteFilePath(named));
        if (file.absoluteDir().exists())
            return file.absolutePath();
    }
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    return QFileInfo(ssh).isDir() ? ssh : QDir::homePath();
}

QHBoxLayout* buildKeyFileRow(QWidget* parent, Dialogs& dialogs, QLineEdit*& keyFile, QPushButton*& browse)
{
    auto* row = new QHBoxLayout;
    keyFile = new QLineEdit(parent);
    keyFile->setObjectName(QStringLiteral("TxtKeyFile"));
    browse = new QPushButton(QStringLiteral("Browse..."), parent);
    browse->setObjectName(QStringLiteral("cmdKeyFile"));
    // In a dialog an auto-default button can be pressed by Enter in a text box, which here would
    // open the file dialog.
    browse->setAutoDefault(false);
    browse->setToolTip(QStringLiteral("Choose the SSH private key file for this site"));
    row->addWidget(keyFile, 1);
    row->addWidget(browse);
    QLineEdit* box = keyFile;
    // dialogs is captured by reference and must outlive the key file box. The start folder is
    // worked out at each click, so it follows what the box holds then.
    QObject::connect(browse, &QPushButton::clicked, box, [box, parent, &dialogs] {
        const QString chosen = dialogs.openFile(parent, QStringLiteral("Choose the SSH key file"),
                                                QStringLiteral("All files (*)"), keyFileStartFolder(box->text()));
        // An empty answer leaves the path already in the box.
        if (!chosen.isEmpty())
            box->setText(QDir::toNativeSeparators(chosen));
    });
    return row;
}

QCheckBox* buildKeepPassphrase(QWidget* parent)
{
    auto* box = new QCheckBox(QStringLiteral("Store the key's passphrase (sealed)"), parent);
    box->setObjectName(QStringLiteral("chkKeepPassphrase"));
    box->setToolTip(QStringLiteral("When ticked and saved, the passphrase you type at the next connect is kept in "
                                   "the address book, sealed like the password, and asked no more. It is never "
                                   "shown."));
    return box;
}

void followServerCaption(QComboBox* protocol, QLabel* caption)
{
    auto apply = [=] {
        caption->setText(protocolScheme(protocolChoice(protocol)) + QStringLiteral("://"));
    };
    QObject::connect(protocol, &QComboBox::currentIndexChanged, caption, apply);
    apply();
}

std::optional<QuickAddress> parseQuickAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    QuickAddress address;
    QString rest;
    if (trimmed.startsWith(QLatin1String("sftp://"), Qt::CaseInsensitive)) {
        address.protocol = RemoteProtocol::Sftp;
        rest = trimmed.mid(7);
    } else if (trimmed.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) {
        rest = trimmed.mid(6);
    } else {
        return std::nullopt;
    }
    // The path goes first, so that an "@" inside it is not taken for the end of the user part.
    rest = rest.left(rest.indexOf(QLatin1Char('/')));   // whole text when there is no path
    // The last "@" counts, since a user part may contain one itself. Without any, lastIndexOf
    // gives -1 and the whole text stays.
    rest = rest.mid(rest.lastIndexOf(QLatin1Char('@')) + 1);
    qsizetype colon = -1;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:2222" has its "]"
    // at 4, so the host is "::1" and the port colon must stand at 5. Without a closing bracket the
    // whole text becomes the host.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close > 0) {
            address.host = rest.mid(1, close - 1);
            colon = rest.indexOf(QLatin1Char(':'), close) == close + 1 ? close + 1 : -1;
        } else {
            address.host = rest;
        }
    } else {
        // Exactly one colon separates a port. More than one means a bare IPv6 address such as
        // "::1", which is taken whole as the host.
        colon = rest.count(QLatin1Char(':')) == 1 ? rest.indexOf(QLatin1Char(':')) : -1;
        address.host = colon >= 0 ? rest.left(colon) : rest;
    }
    // The port is passed on as text, unchecked; "host:" gives an empty one.
    if (colon >= 0)
        address.port = rest.mid(colon + 1);
    return address;
}

QComboBox* buildProtocolChoice(QWidget* parent, const QString& objectName)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->addItem(protocolName(RemoteProtocol::Ftp), int(RemoteProtocol::Ftp));
    box->addItem(protocolName(RemoteProtocol::Sftp), int(RemoteProtocol::Sftp));
    return box;
}

RemoteProtocol protocolChoice(const QComboBox* box)
{
    // Compares instead of casting, so a number that is not SFTP's reads as FTP.
    return box->currentData().toInt() == int(RemoteProtocol::Sftp) ? RemoteProtocol::Sftp : RemoteProtocol::Ftp;
}

void setProtocolChoice(QComboBox* box, RemoteProtocol protocol)
{
    const int index = box->findData(int(protocol));
    box->setCurrentIndex(index < 0 ? 0 : index);
}

// The lambda keeps plain pointers to the widgets, so those given must live as long as the protocol
// box. Null ones are skipped.
void followProtocolChoice(QComboBox* protocol, QLineEdit* port, QRadioButton* optActive, QRadioButton* optPassive,
                          QComboBox* tls, QRadioButton* optAscii)
{
    auto apply = [=] {
        const RemoteProtocol chosen = protocolChoice(protocol);
        const bool sftp = chosen == RemoteProtocol::Sftp;
        if (port) {
            const RemoteProtocol other = sftp ? RemoteProtocol::Ftp : RemoteProtocol::Sftp;
            const QString text = port->text().trimmed();
            // Going from FTP to SFTP turns 21 into 22, while an own port such as 2222 stays. Code
            // that loads a site should set the protocol before the port, or a stored port equal to
            // the other default is replaced.
            if (text.isEmpty() || text == QString::number(defaultPort(other)))
                port->setText(QString::number(defaultPort(chosen)));
        }
        for (QWidget* w : {static_cast<QWidget*>(optActive), static_cast<QWidget*>(optPassive),
                           static_cast<QWidget*>(tls)}) {
            // Disabled boxes keep their selection, so going back to FTP restores the earlier mode
            // and TLS choice.
            if (w)
                w->setEnabled(!sftp);
        }
        if (optActive)
            optActive->setToolTip(sftp ? QStringLiteral("SFTP has no active or passive mode.") : QString());
        if (optPassive)
            optPassive->setToolTip(optActive ? optActive->toolTip() : QString());
        if (tls)
            tls->setToolTip(sftp ? QStringLiteral("SFTP is always encrypted (SSH).") : QString());
        if (optAscii)
            optAscii->setToolTip(sftp ? QStringLiteral("Over SFTP every file moves byte for byte: the ASCII type "
                                                       "changes no line ends.")
                                      : QString());
    };
    QObject::connect(protocol, &QComboBox::currentIndexChanged, protocol, apply);
    apply();
}

} // namespace velquin
