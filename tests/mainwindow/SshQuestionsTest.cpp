// The host key question and keyboard-interactive prompts as the dialogs show them.
#include "mainwindow/modSsh.h"
#include "support/FakeDialogs.h"

#include <gtest/gtest.h>

namespace velquin {
namespace {

// Checks the texts and answers of the SSH questions without a window. FakeDialogs stands in for
// the dialogs: a test queues a button index or a text, calls AskHostKey or AskSshPrompt, then
// reads back the recorded calls. Both question helpers get the dialogs as an argument, so the same
// path runs here with a null parent. Queued replies and recorded calls live in the one fake, so a
// test that loops clears it between rounds.
SshHostKeyInfo keyInfo(bool changed)
{
    SshHostKeyInfo info;
    info.host = QStringLiteral("files.example");
    info.port = 2222;
    info.keyType = QStringLiteral("ssh-ed25519");
    info.fingerprint = QStringLiteral("SHA256:abcdef");
    info.changed = changed;
    return info;
}

TEST(SshQuestions, HostKeyQuestionShowsTheKeyAndWarnsOfAChange)
{
    const QString unknown = SshTexts::HostKeyQuestion(keyInfo(false));
    EXPECT_TRUE(unknown.contains(QLatin1String("[files.example]:2222")));
    EXPECT_TRUE(unknown.contains(QLatin1String("ssh-ed25519")));
    EXPECT_TRUE(unknown.contains(QLatin1String("SHA256:abcdef")));
    EXPECT_FALSE(unknown.contains(QLatin1String("WARNING")));
    const QString changed = SshTexts::HostKeyQuestion(keyInfo(true));
    EXPECT_TRUE(changed.startsWith(QLatin1String("WARNING")));
    EXPECT_TRUE(changed.contains(QLatin1String("SHA256:abcdef")));
}

TEST(SshQuestions, TheButtonsAndTheirAnswersWithCancelAsDefault)
{
    FakeDialogs dialogs;
    // Each pair ties a button's position in the list to the answer it must give, so reordering the
    // buttons without the answers fails here.
    for (const auto& [button, answer] : {std::pair{0, SshHostKeyAnswer::ConnectOnce},
                                         std::pair{1, SshHostKeyAnswer::AlwaysTrust},
                                         std::pair{2, SshHostKeyAnswer::Cancel}}) {
        // Drops the previous round's call; without this the second round would count two boxes
        // instead of one.
        dialogs.clear();
        dialogs.queueChoice(button);
        EXPECT_EQ(AskHostKey(dialogs, nullptr, keyInfo(true)), answer);
        const auto calls = dialogs.callsOf(FakeDialogs::ChoiceBox);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].choice.buttons, (QStringList{"Connect once", "Always trust", "Cancel"}));
        EXPECT_EQ(calls[0].choice.defaultButton, 2);
        EXPECT_EQ(calls[0].choice.escapeButton, 2);
        EXPECT_TRUE(calls[0].choice.flags & Dialogs::Critical);
    }
    // Nothing scripted: the default button, Cancel.
    dialogs.clear();
    EXPECT_EQ(AskHostKey(dialogs, nullptr, keyInfo(false)), SshHostKeyAnswer::Cancel);
}

TEST(SshQuestions, PromptsAreMaskedUnlessTheServerLetsThemShow)
{
    FakeDialogs dialogs;
    SshPrompt prompt;
    prompt.title = QStringLiteral("Two steps");
    prompt.prompt = QStringLiteral("Code: ");
    // Only one input is queued for two prompts, so the second call finds none and returns false.
    dialogs.queueInput(QStringLiteral("1234"));
    QString answer;
    EXPECT_TRUE(AskSshPrompt(dialogs, nullptr, prompt, answer));
    EXPECT_EQ(answer, QStringLiteral("1234"));
    prompt.echo = true;
    EXPECT_FALSE(AskSshPrompt(dialogs, nullptr, prompt, answer));   // left empty: cancelled
    const auto calls = dialogs.callsOf(FakeDialogs::InputBox);
    ASSERT_EQ(calls.size(), 2);
    // The first prompt never set echo, so masking has to be the default.
    EXPECT_TRUE(calls[0].masked);
    EXPECT_FALSE(calls[1].masked);
    EXPECT_EQ(calls[0].title, QStringLiteral("Two steps"));
    EXPECT_EQ(calls[0].prompt, QStringLiteral("Code: "));
}

} // namespace
} // namespace velquin
