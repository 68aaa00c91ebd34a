#include "mainwindow/modSsh.h"

#include "platform/Dialogs.h"
#include "platform/sftp/SshKnownHosts.h"

namespace velquin {

QString SshTexts::HostKeyQuestion(const SshHostKeyInfo& info)
{
    const QString server = SshKnownHosts::lookupName(info.host, info.port);
    QString text;
    if (info.changed) {
        text = QStringLiteral("WARNING: THE HOST KEY OF %1 HAS CHANGED.\n\n"
                              "Someone may be listening in on this connection, or the server's key was replaced. "
                              "Unless the server's owner told you of a new key, cancel.\n\n")
                   .arg(server);
    } else {
        text = QStringLiteral("The server %1 is not known yet. Check its key with the server's owner before you "
                              "trust it.\n\n")
                   .arg(server);
    }
    text += QStringLiteral("Key type: %1\nFingerprint: %2").arg(info.keyType, info.fingerprint);
    return text;
}

bool AskSshPrompt(Dialogs& dialogs, QWidget* owner, const SshPrompt& prompt, QString& answer)
{
    const QString text =
        prompt.instruction.isEmpty() ? prompt.prompt : prompt.instruction + QLatin1Char('\n') + prompt.prompt;
    const QString title = prompt.title.isEmpty() ? QStringLiteral("Server Question") : prompt.title;
    answer = dialogs.inputBox(owner, text, title, QString(), !prompt.echo);
    return !answer.isEmpty();
}

SshHostKeyAnswer AskHostKey(Dialogs& dialogs, QWidget* owner, const SshHostKeyInfo& info)
{
    Dialogs::Choice choice;
    choice.caption = info.changed ? QStringLiteral("Host Key Changed") : QStringLiteral("Unknown Host Key");
    choice.text = SshTexts::HostKeyQuestion(info);
    choice.buttons = {QStringLiteral("Connect once"), QStringLiteral("Always trust"), QStringLiteral("Cancel")};
    choice.defaultButton = choice.escapeButton = 2;
    choice.flags = info.changed ? Dialogs::Critical : (Dialogs::Critical | Dialogs::Question);
    switch (dialogs.choose(owner, choice)) {
    case 0:
        return SshHostKeyAnswer::ConnectOnce;
    case 1:
        return SshHostKeyAnswer::AlwaysTrust;
    default:
        return SshHostKeyAnswer::Cancel;
    }
}

} // namespace velquin
