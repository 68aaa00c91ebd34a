#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace velquin {

// Read, write and execute boxes for owner, group and others, and the octal
// value, each kept in step with the other. Set-id and sticky bits the file
// has are kept unless the octal value is typed without them.
class frmpermissions : public QDialog {
    Q_OBJECT
public:
    // mode 0: the listing did not tell; the boxes start empty.
    frmpermissions(const QString& name, quint32 mode, QWidget* owner);

    // The bits the window stands at now (07777).
    quint32 mode() const { return m_mode; }
    void setMode(quint32 mode);

    QLabel* lblName = nullptr;
    // [who][what]: who 0 owner, 1 group, 2 others; what 0 read, 1 write, 2 execute.
    QCheckBox* chkBits[3][3] = {};
    QLineEdit* txtOctal = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void boxesChanged();
    void octalEdited(const QString& text);
    void showMode(bool octalToo);

    quint32 m_mode = 0;
    bool m_updating = false;
};

} // namespace velquin
