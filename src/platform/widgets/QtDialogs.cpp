#include "platform/widgets/QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace velquin {

namespace {

const int ButtonMask = 0x0F;
const int IconMask = 0x70;

QString titleOrDefault(const QString& title)
{
    return title.isEmpty() ? QStringLiteral("Velquin") : title;
}

QMessageBox::Icon iconFor(int flags)
{
    switch (flags & IconMask) {
    case Dialogs::Critical:
        return QMessageBox::Critical;
    case Dialogs::Question:
        return QMessageBox::Question;
    case Dialogs::Critical | Dialogs::Question: // the exclamation mark of the classic flags
        return QMessageBox::Warning;
    case Dialogs::Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int QtDialogs::messageBox(QWidget* owner, const QString& text, int flags, const QString& caption)
{
    QMessageBox box(owner);
    box.setWindowTitle(titleOrDefault(caption));
    box.setText(text);
    box.setIcon(iconFor(flags));

    if ((flags & ButtonMask) == YesNo) {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        QPushButton* no = box.addButton(QMessageBox::No);
        box.setDefaultButton(yes);
        box.setEscapeButton(no); // closing the box answers No
        box.exec();
        return box.clickedButton() == yes ? AnswerYes : AnswerNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return AnswerOk;
}

QString QtDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& title, const QString& defaultText)
{
    bool accepted = false;
    const QString text =
        QInputDialog::getText(owner, titleOrDefault(title), prompt, QLineEdit::Normal, defaultText, &accepted);
    return accepted ? text : QString();
}

QStringList QtDialogs::openFiles(QWidget* owner, const QString& title, const QString& filter,
                                 const QString& startFolder)
{
    return QFileDialog::getOpenFileNames(owner, title, startFolder, filter);
}

} // namespace velquin
