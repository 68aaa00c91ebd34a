/*
 * Builds a small dialog and turns the texts in its boxes into one shortcut, written by the
 * ShellLinks object it is given. Form_Load drives the whole run: it fills in the running program's
 * path, calls the same handler the button calls, and closes the window. That handler stops at the
 * first required box that is empty. Otherwise it hands the texts to MakeShellLink, whose result is
 * a failure text, empty when there is nothing to tell the user.
 */
#include "utilities/frmdesktopshortcut.h"

#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/ShellLink.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velquin {

QString StripQuotes(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The size test keeps a lone quotation mark, which both starts and ends with the mark, from
    // counting as a pair. Only one pair goes: ""a"" becomes "a", and blanks inside the marks stay.
    if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) && trimmed.endsWith(QLatin1Char('"')))
        return trimmed.mid(1, trimmed.size() - 2);
    return trimmed;
}

// Both services are kept as references, so they must outlive the window.
frmdesktopshortcut::frmdesktopshortcut(Dialogs& dialogs, ShellLinks& links, QWidget* parent)
    : QWidget(parent, Qt::Dialog), m_dialogs(dialogs), m_links(links)
{
    setObjectName(QStringLiteral("frmdesktopshortcut"));
    setWindowTitle(QStringLiteral("Create Shortcut/Icons"));

    auto label = [this](QLabel*& widget, const char* name, const char* caption, QWidget* owner) {
        widget = new QLabel(QString::fromLatin1(caption), owner);
        widget->setObjectName(QString::fromLatin1(name));
    };
    // Takes the member pointer by reference, so one call both creates the box and sets the field.
    auto box = [](QLineEdit*& widget, const char* name, const QString& text, QWidget* owner) {
        widget = new QLineEdit(text, owner);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setMinimumWidth(280); // room for a whole program path
    };
    label(lblTitle, "lblTitle", "Icon Title *", this);
    box(txtTitle, "txtTitle", QStringLiteral("Velquin"), this);
    label(lblPath, "lblPath", "Program Path *", this);
    box(txtPath, "txtPath", QString(), this);
    label(lblArgs, "lblArgs", "Command Line Args", this);
    box(txtArgs, "txtArgs", QString(), this);
    fraDestination = new QGroupBox(QStringLiteral("Icon Destination"), this);
    fraDestination->setObjectName(QStringLiteral("fraDestination"));
    optDesktop = new QRadioButton(QStringLiteral("Desktop"), fraDestination);
    optDesktop->setObjectName(QStringLiteral("optDesktop"));
    optDesktop->setChecked(true);
    label(lblGroup, "lblGroup", "Program Group Name *", fraDestination);
    // Relative to the user's start-menu programs: two levels up is the profile, then its desktop.
    box(txtGroup, "txtGroup", QStringLiteral("..\\..\\Desktop"), fraDestination);
    cmdCreate = new QPushButton(QStringLiteral("Create Icon"), this);
    cmdCreate->setObjectName(QStringLiteral("cmdCreate"));

    auto* frame = new QVBoxLayout(fraDestination);
    frame->addWidget(optDesktop);
    frame->addWidget(lblGroup);
    frame->addWidget(txtGroup);
    auto* grid = new QGridLayout(this);
    grid->addWidget(lblTitle, 0, 0);
    grid->addWidget(txtTitle, 0, 1);
    grid->addWidget(lblPath, 1, 0);
    grid->addWidget(txtPath, 1, 1);
    grid->addWidget(lblArgs, 2, 0);
    grid->addWidget(txtArgs, 2, 1);
    grid->addWidget(fraDestination, 3, 0, 1, 2);
    grid->addWidget(cmdCreate, 4, 1, Qt::AlignRight);

    connect(cmdCreate, &QPushButton::clicked, this, &frmdesktopshortcut::cmdCreate_Click);
}

void frmdesktopshortcut::Form_Load()
{
    // The running program itself, wherever it was installed and whatever its file is called.
    txtPath->setText(Paths::programPath());
    // The path must be set first, because the handler refuses an empty one. Title and group
    // already hold their presets from the constructor.
    cmdCreate_Click();
    close();
}

void frmdesktopshortcut::cmdCreate_Click()
{
    if (txtPath->text().isEmpty())
        return ask(QStringLiteral("Please enter the location of the exe file."));
    if (txtGroup->text().isEmpty())
        return ask(QStringLiteral("Please enter the destination of the shortcut."));
    if (txtTitle->text().isEmpty())
        return ask(QStringLiteral("Please enter a title for the shortcut."));
    // The group text is a folder relative to the parent given last, so ..\..\Desktop starts from
    // $(Programs).
    const QString failure = MakeShellLink(txtPath->text(), txtGroup->text(), txtArgs->text(), txtTitle->text(), true,
                                          QStringLiteral("$(Programs)"));
    if (!failure.isEmpty())
        m_dialogs.messageBox(parentWidget(), failure, Dialogs::Ok);
}

// The order changes on the way: fCreateShellLink wants the folder first and the name before the
// target. Arguments keep their quotation marks, which may hold together an argument with blanks in
// it.
QString frmdesktopshortcut::MakeShellLink(const QString& sTarget, const QString& sFolder, const QString& sArguments,
                                          const QString& sName, bool bPrivate, const QString& sParent)
{
    // A shortcut that could not be written is not reported; only a facility that cannot work at all is.
    return m_links.fCreateShellLink(sFolder, StripQuotes(sName), StripQuotes(sTarget), sArguments, bPrivate, sParent)
        .failure;
}

void frmdesktopshortcut::ask(const QString& text)
{
    // The parent owns the message, since this window itself need not be on screen.
    m_dialogs.messageBox(parentWidget(), text, Dialogs::Ok | Dialogs::Information,
                         QStringLiteral("Osterby's shortcut"));
}

} // namespace velquin
