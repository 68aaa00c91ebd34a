/*
 * Each dialog call is written down as a Call, passed to record() and then answered from a list the
 * test filled beforehand, so no call waits for a person. Answers are taken from the front, in the
 * order they were queued. whileShown runs between recording and answering, so a callback can still
 * queue the answer for the very call it sees.
 */
#include "support/FakeDialogs.h"

namespace velquin {

void FakeDialogs::record(const Call& call)
{
    calls.append(call);
    if (whileShown)
        whileShown(call);
}

int FakeDialogs::messageBox(QWidget* owner, const QString& text, int flags, const QString& caption)
{
    Call call;
    call.kind = MessageBox;
    call.owner = owner;
    call.text = text;
    call.flags = flags;
    call.caption = caption;
    record(call);
    return answers.isEmpty() ? AnswerOk : answers.takeFirst();
}

QString FakeDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& title, const QString& defaultText,
                              bool masked)
{
    Call call;
    call.kind = InputBox;
    call.owner = owner;
    call.prompt = prompt;
    call.title = title;
    call.defaultText = defaultText;
    call.masked = masked;
    record(call);
    return inputs.isEmpty() ? QString() : inputs.takeFirst();
}

QStringList FakeDialogs::openFiles(QWidget* owner, const QString& title, const QString& filter,
                                   const QString& startFolder)
{
    Call call;
    call.kind = OpenFiles;
    call.owner = owner;
    call.title = title;
    call.filter = filter;
    call.startFolder = startFolder;
    record(call);
    return fileChoices.isEmpty() ? QStringList() : fileChoices.takeFirst();
}

int FakeDialogs::choose(QWidget* owner, Choice& choice)
{
    Call call;
    call.kind = ChoiceBox;
    call.owner = owner;
    call.text = choice.text;
    call.flags = choice.flags;
    call.caption = choice.caption;
    // Copied before the answer is applied, so the record keeps the check box as the caller set it.
    call.choice = choice;
    record(call);
    if (choiceAnswers.isEmpty())
        return choice.defaultButton;
    const ChoiceAnswer answer = choiceAnswers.takeFirst();
    choice.checked = answer.checked;
    return answer.button;
}

QList<FakeDialogs::Call> FakeDialogs::callsOf(Kind kind) const
{
    QList<Call> found;
    for (const Call& call : calls)
        if (call.kind == kind)
            found.append(call);
    return found;
}

QStringList FakeDialogs::messageTexts() const
{
    QStringList texts;
    for (const Call& call : callsOf(MessageBox))
        texts.append(call.text);
    return texts;
}

// Unused answers go too, so queue new ones after this call; whileShown stays set.
void FakeDialogs::clear()
{
    calls.clear();
    answers.clear();
    inputs.clear();
    fileChoices.clear();
    choiceAnswers.clear();
}

} // namespace velquin
