#pragma once

#include "archive/cArchiveForm.h"
#include "archive/cUnzipper.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeView;

namespace velquin {

class Dialogs;
class Shell;

// The unzip window: lists an archive's entries and details, extracts all or
// the chosen ones with the options, and starts a chosen program.
class frmunzip : public cArchiveForm {
    Q_OBJECT
public:
    frmunzip(Dialogs& dialogs, Shell& shell, QWidget* parent = nullptr);

    cUnzipper* unzip1 = nullptr;
    bool ArchiveError = false;

    QComboBox* Drive1 = nullptr;
    QComboBox* Combo1 = nullptr;
    QTreeView* Dir1 = nullptr;
    QListWidget* File1 = nullptr;
    QLabel* Label1 = nullptr; // "Input file"
    QLineEdit* Text1 = nullptr;
    QLabel* Label2 = nullptr; // "Output folder"
    QLineEdit* Text2 = nullptr;
    QLabel* Label3 = nullptr;
    QListWidget* List2 = nullptr; // entries to choose
    QLabel* Label4 = nullptr;
    QListWidget* List1 = nullptr; // details
    QGroupBox* Frame1 = nullptr;  // Options
    QCheckBox* Check1 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QRadioButton* Option3 = nullptr;
    QRadioButton* Option4 = nullptr;
    QTimer* Timer1 = nullptr;
    QPushButton* Command3 = nullptr; // Select files to extract
    QPushButton* Command4 = nullptr; // Extract selected
    QPushButton* Command5 = nullptr; // Extract all
    QPushButton* Command6 = nullptr; // Show Zip Files Info
    QPushButton* Command8 = nullptr; // Run Application
    QPushButton* Command7 = nullptr; // Clear All

    static QString HeaderLine();
    static QString RuleLine();
    // The full name at the start of an entry description, "|" in it included.
    static QString EntryFullName(const QString& info);

    void Command3_Click();
    void List2_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Command8_Click();
    void Command7_Click();
    void Timer1_Timer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void folderChanged(const QString& path) override;
    bool busy() const override;
    void stopForClose() override;

private:
    void applyResizeRules();
    void File1_Click();
    void Combo1_Click(int index);
    void extract();

    Dialogs& m_dialogs;
    Shell& m_shell;
    QString m_pattern = QStringLiteral("*.zip");
};

} // namespace velquin
