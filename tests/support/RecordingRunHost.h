#pragma once

// A run host without a window for the runs' tests: it records what
// the run shows and answers the existing-file question as told.
#include "transfer/cTransferWorker.h"

#include <QStringList>
#include <functional>

namespace velquin::test {

class RecordingHost : public cRunHost {
public:
    bool activeMode() override { return false; }
    bool binaryType() override { return true; }
    QString remoteFolderShown() override { return shown; }
    void refreshRemote() override { ++remoteRefreshes; }
    QString localFolderShown() override { return QString(); }
    void refreshLocal() override {}
    modRunDecisions::ExistingFile askExisting(const QString& question, bool& forAll) override
    {
        questions << question;
        forAll = answerForAll;
        if (onAsk)
            onAsk();
        return answer;
    }
    void logState(const QString& line) override { log << line; }
    void showFailure(const QString& text) override { failures << text; }
    bool connectForRow(const QueueRow&) override { return false; }

    std::function<void()> onAsk;
    QString shown = QStringLiteral("/");
    int remoteRefreshes = 0;
    modRunDecisions::ExistingFile answer = modRunDecisions::ExistingFile::Skip;
    bool answerForAll = false;
    QStringList questions, log, failures;
};

} // namespace velquin::test
