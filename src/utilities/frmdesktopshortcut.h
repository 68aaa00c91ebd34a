#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velquin {

class Dialogs;
class ShellLinks;

// The text without blanks around it and, when it is wrapped in quotation
// marks, without those two marks.
QString StripQuotes(const QString& text);

// Puts the program's shortcut on the user's desktop. Never seen: Form_Load
// fills in the program's path, creates the shortcut from the preset values
// and unloads the window again.
class frmdesktopshortcut : public QWidget {
    Q_OBJECT
public:
    frmdesktopshortcut(Dialogs& dialogs, ShellLinks& links, QWidget* parent = nullptr);

    QLabel* lblTitle = nullptr;
    QLineEdit* txtTitle = nullptr;
    QLabel* lblPath = nullptr;
    QLineEdit* txtPath = nullptr;
    QLabel* lblArgs = nullptr;
    QLineEdit* txtArgs = nullptr;
    QGroupBox* fraDestination = nullptr;
    QRadioButton* optDesktop = nullptr;
    QLabel* lblGroup = nullptr;
    QLineEdit* txtGroup = nullptr;
    QPushButton* cmdCreate = nullptr;

    void Form_Load();
    void cmdCreate_Click();
    // One shortcut; the failure text when the shortcut facility cannot work here.
    QString MakeShellLink(const QString& sTarget, const QString& sFolder, const QString& sArguments,
                          const QString& sName, bool bPrivate, const QString& sParent);

private:
    void ask(const QString& text);

    Dialogs& m_dialogs;
    ShellLinks& m_links;
};

} // namespace velquin
