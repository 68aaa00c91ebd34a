#pragma once

#include "platform/Dialogs.h"

#include <QList>

#include <functional>

namespace velquin {

// Dialogs for tests: records what would have been shown and answers from
// queues the test fills (Ok, an empty text and no files when they run dry).
class FakeDialogs : public Dialogs {
public:
    enum Kind { MessageBox, InputBox, OpenFiles, ChoiceBox };

    struct Call {
        Kind kind = MessageBox;
        QWidget* owner = nullptr;
        QString text; // message box text
        int flags = 0;
        QString caption;
        QString prompt; // input box
        QString title;  // input box and file dialog
        QString defaultText;
        bool masked = false; // input box
        QString filter; // file dialog
        QString startFolder;
        Choice choice; // the choice box as asked
    };
    // A scripted answer to a choice box: a button, and the check box left so.
    struct ChoiceAnswer {
        int button = 0;
        bool checked = false;
    };

    int messageBox(QWidget* owner, const QString& text, int flags = Ok, const QString& caption = QString()) override;
    QString inputBox(QWidget* owner, const QString& prompt, const QString& title = QString(),
                     const QString& defaultText = QString(), bool masked = false) override;
    QStringList openFiles(QWidget* owner, const QString& title, const QString& filter,
                          const QString& startFolder = QString()) override;
    // Without a scripted answer: the default button, the check box untouched.
    int choose(QWidget* owner, Choice& choice) override;

    void queueAnswer(int answer) { answers.append(answer); }
    void queueInput(const QString& text) { inputs.append(text); }
    void queueFiles(const QStringList& paths) { fileChoices.append(paths); }
    void queueChoice(int button, bool checked = false) { choiceAnswers.append({button, checked}); }

    QList<Call> callsOf(Kind kind) const;
    QStringList messageTexts() const;
    void clear();

    QList<Call> calls;
    QList<int> answers;
    QStringList inputs;
    QList<QStringList> fileChoices;
    QList<ChoiceAnswer> choiceAnswers;
    // Runs while a dialog would be open, after the call is recorded, so a test
    // can act in the middle of a handler (re-entry, closing a window).
    std::function<void(const Call&)> whileShown;

private:
    void record(const Call& call);
};

} // namespace velquin
