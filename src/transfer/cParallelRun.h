#pragma once

#include "platform/Clock.h"
#include "platform/TransferProgress.h"
#include "transfer/cQueue.h"
#include "transfer/cRowRunner.h"
#include "transfer/cSessionWorker.h"
#include "transfer/cTransferWorker.h"
#include "transfer/modRunDecisions.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velquin {

// A run with several transfers at once: hands the queue's rows to workers,
// each with its own connection on its own thread, never the browsing one.
// Everything here runs on the window's thread; the workers report back
// through queued signals. Rows that would write one file wait for each other;
// a failure that may pass is tried again after a growing pause; one that will
// not keeps its text in the row's note and the row stays queued while the
// other rows go on.
class cParallelRun : public QObject {
    Q_OBJECT
public:
    // Schedules then() after ms milliseconds on the window's thread: the
    // pauses between tries (tests run them at once and note their lengths).
    using PauseScheduler = std::function<void(qint64 ms, std::function<void()> then)>;

    cParallelRun(cQueue& queue, cRunHost& host, std::function<SiteLogin()> login, MsClock clockMs,
                 PauseScheduler pauses = {}, QObject* parent = nullptr);
    ~cParallelRun() override;

    // Starts a run with so many workers and so many tries after a failure;
    // false (nothing started) while one runs or when the queue is empty. The
    // run goes on from the event loop; runFinished() ends it.
    bool run(int workers, int retries);
    bool running() const { return m_running; }
    bool isRunning(quint64 id) const
    {
        const auto it = m_rows.constFind(id);
        return it != m_rows.constEnd() && it->is == RowState::Is::Running;
    }
    // Stops a row's transfer (the user removed it); the row ends without retry.
    void cancelRow(quint64 id);
    // The user paused a row (cQueue::setPaused): its transfer ends where it is
    // and it waits in its place; resumed, it goes out again from its byte.
    void pauseRow(quint64 id);
    void resumeRow(quint64 id);
    // Rows were added while the run goes: idle connections take them now.
    void rowsAdded() { dispatch(); }
    void cancelAll();
    // Stop (or Disconnect): every transfer ends where it is, the rows stay
    // queued as they are, and the run ends.
    void stop();
    // The number of connections the run uses now.
    int connections() const { return m_limit; }
    // Kept rows: the workers record each row's source facts, kept before its first byte moves.
    void setKeepsSources(bool keep) { m_keepSources = keep; }

Q_SIGNALS:
    void rowStarted(const QueueRow& row);
    // A row's note for the list: its percent and rate while it moves, its
    // error text once it failed for this run; empty clears it.
    void rowNote(quint64 id, const QString& note);
    // A moving row's share in percent, given with its note; a note without one clears it.
    void rowProgress(quint64 id, int percent);
    // The run's totals: every byte of the run's rows, done and to do.
    void figuresChanged(const ProgressFigures& figures);
    void rowFinished(const QueueRow& row, bool removed);
    // A row failed for this run (no more tries): it stays queued.
    void rowFailed(const QueueRow& row, const QString& error);
    void rowsQueued(int rows, qint64 bytes);
    // The run ended; failed: rows that stayed queued with their error text.
    void runFinished(int failed);

private:
    struct Worker {
        std::unique_ptr<cSessionWorker> session;
        quint64 row = 0;       // in hand; 0: idle
        bool loggedIn = false; // its connection worked at least once
    };
    // One row's state in this run. A row that waits for a retry or an answer
    // keeps its claim on the file it writes until it is done or failed; a
    // paused one gives it up and waits for the user.
    struct RowState {
        enum class Is { Queued, Running, WaitingRetry, Asking, Failed, Paused };
        Is is = Is::Queued;
        QueueRow row;
        int failures = 0;
        std::optional<modRunDecisions::ExistingFile> choice; // the user's answer for this row
        std::optional<TargetFacts> written;                  // what its last try left at the target
        QString question;                                    // Asking: to be put to the user
        qint64 bytes = 0;                                    // moved so far in the try under way
        qint64 startMs = 0;
        qint64 notedMs = -1;
        bool claims() const { return is == Is::Running || is == Is::WaitingRetry || is == Is::Asking; }
    };

    void dispatch();
    void askQuestions();
    modRunDecisions::ExistingFile ask(const QString& question);
    Worker* newWorker();
    void hand(Worker& worker, RowState& state);
    void onFinished(Worker* worker, quint64 id, const RowResult& result);
    void onProgress(quint64 id, qint64 done, qint64 total);
    // The server counts connections: a refusal at login is its limit when
    // another worker with the same login is connected or on its way.
    bool othersConnected(const Worker* worker) const;
    void tooManyConnections(Worker* worker);
    // No more tries this run: the row stays queued with its text.
    void failRow(RowState& state, const QString& error);
    void sayLimit();
    void emitTotals(bool force);
    void finishIfDone();
    void holdWaiting(const QSet<quint64>& waiting);
    int inHand() const;

    cQueue& m_queue;
    cRunHost& m_host;
    std::function<SiteLogin()> m_loginSource;
    MsClock m_clockMs;
    PauseScheduler m_pauses;
    SiteLogin m_login;
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_running = false;
    bool m_keepSources = false;
    int m_limit = 1;
    int m_retries = 0;
    bool m_limitSaid = false;
    bool m_limitChanged = false;
    bool m_asking = false;
    bool m_stopping = false;
    quint64 m_generation = 0; // of the run: a pause of an earlier one is void
    QHash<quint64, RowState> m_rows; // rows this run has touched
    QList<quint64> m_questions;      // rows asking, in turn
    std::optional<modRunDecisions::ExistingFile> m_existingForRun;
    // What a paused row's transfer left at its target, to go on from (also in a later run).
    QHash<quint64, TargetFacts> m_pausedAt;
    // Figures: bytes of rows done and of the whole run.
    qint64 m_doneBytes = 0;
    qint64 m_runBytes = 0;
    TransferProgress m_totals{m_clockMs, 40};
};

} // namespace velquin
