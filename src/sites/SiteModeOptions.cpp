#include "sites/SiteModeOptions.h"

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

} // namespace velquin
