#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velquin {

class Dialogs;

// Sets the default downloads folder and home page. Created for each showing
// and deleted when closed; the boxes start empty and each Save writes only
// its own value. The transfer settings below them show their present values
// and are kept as soon as they are changed.
class Frmpreferences : public QWidget {
    Q_OBJECT
public:
    explicit Frmpreferences(Dialogs& dialogs, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLineEdit* RichTextBox5 = nullptr; // downloads folder
    QPushButton* Command14 = nullptr;  // Save
    QPushButton* Command15 = nullptr;  // ?
    QLabel* Label5 = nullptr;
    QLineEdit* RichTextBox10 = nullptr; // home page
    QPushButton* Command11 = nullptr;   // Save
    QPushButton* Command12 = nullptr;   // ?
    QLabel* lblLocalFileExists = nullptr;
    QComboBox* cboLocalFileExists = nullptr; // Overwrite, Ask, Resume, Skip
    QLabel* lblKeepAlive = nullptr;
    QSpinBox* txtKeepAlive = nullptr; // seconds, 0 off
    QPushButton* Command10 = nullptr;   // Done!

Q_SIGNALS:
    // A new keep-alive interval was kept; the open session takes it at once.
    void keepAliveChanged(int seconds);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void save(QLineEdit* box, const QString& fileName, const QString& what);
    void saveFailed(const QString& what);

    Dialogs& m_dialogs;
    bool m_centred = false;
};

} // namespace velquin
