#include "sites/SiteModeOptions.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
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
    setTlsChoice(box, TlsMode::IfAvailable);
    return box;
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
