#include "sites/SiteModeOptions.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velquin {
namespace {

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
    box->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace velquin
