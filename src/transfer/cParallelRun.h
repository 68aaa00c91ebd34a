#pragma once

#include "platform/Clock.h"
#include "platform/TransferProgress.h"
#include "transfer/cQueue.h"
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
    bool isRunning(quint64 id) const { return m_inHand.contains(id); }
    // Stops a row's transfer (the user removed it); the row ends without retry.
    void cancelRow(quint64 id);
    void cancelAll();
    // Stop (or Disconnect): every transfer ends where it is, the rows stay
    // queued as they are, and the run ends.
    void stop();
    // The number of connections the run uses now.
    int connections() const { return m_limit; }

Q_SIGNALS:
    void rowStarted(const QueueRow& row);
    // A row's note for the list: its percent and rate while it moves, its
    // error text once it failed for this run; empty clears it.
    void rowNote(quint64 id, const QString& note);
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

    void dispatch();
    // The existing-file choice for a download, asked here when the setting says so; none when no answer yet.
    std::optional<modRunDecisions::ExistingFile> choiceFor(const QueueRow& row, bool* asked);
    modRunDecisions::ExistingFile ask(const QString& question);
    void hand(Worker& worker, const QueueRow& row, std::optional<modRunDecisions::ExistingFile> existing);
    void onFinished(Worker* worker, quint64 id, bool ok, const QString& error, bool lost, bool local, bool atLogin);
    void onAsks(Worker* worker, quint64 id, qint64 remoteSize, const QDateTime& remoteDate);
    void onProgress(quint64 id, qint64 done, qint64 total);
    void tooManyConnections(Worker* worker);
    // No more tries this run: the row stays queued with its text.
    void failRow(const QueueRow& row, const QString& error);
    void sayLimit();
    void emitTotals(bool force);
    void finishIfDone();

    cQueue& m_queue;
    cRunHost& m_host;
    std::function<SiteLogin()> m_loginSource;
    MsClock m_clockMs;
    PauseScheduler m_pauses;
    SiteLogin m_login;
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_running = false;
    int m_limit = 1;
    int m_retries = 0;
    bool m_limitSaid = false;
    bool m_limitChanged = false;
    bool m_asking = false;
    bool m_stopping = false;
    quint64 m_generation = 0; // of the run: a pause of an earlier one is void
    int m_pausesPending = 0;
    QHash<quint64, QueueRow> m_inHand;
    QSet<quint64> m_setAside; // failed for this run, waiting for a pause, or for an answer
    QSet<quint64> m_failed;
    QHash<quint64, int> m_failures;
    QHash<quint64, modRunDecisions::ExistingFile> m_choices;
    QSet<quint64> m_fresh; // downloads whose local file was not there: a retry goes on from its byte
    // Uploads whose remote file is there: asked one at a time, in turn.
    struct Question {
        quint64 id;
        qint64 remoteSize;
        QDateTime remoteDate;
    };
    QList<Question> m_questions;
    std::optional<modRunDecisions::ExistingFile> m_existingForRun;
    // Figures: bytes of rows done, bytes of rows in hand, and when each began.
    qint64 m_doneBytes = 0;
    qint64 m_runBytes = 0;
    QHash<quint64, qint64> m_rowBytes;
    QHash<quint64, qint64> m_rowStartMs;
    QHash<quint64, qint64> m_rowNotedMs;
    TransferProgress m_totals{m_clockMs, 40};
};

} // namespace velquin
