#include "transfer/cParallelRun.h"

#include "platform/AppSettings.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace velquin {

using modRunDecisions::ExistingFile;

namespace {
// How often a row's note is rewritten while it moves.
constexpr qint64 kNoteIntervalMs = 250;
// A row gets a note once it has moved this much or run that long: a note on a
// small file would be gone again before it could be read, and writing and
// clearing it redrew the list twice for each of thousands of files.
constexpr qint64 kNoteMinBytes = 1024 * 1024;

QString rateText(qint64 bytes, qint64 ms)
{
    if (ms <= 0)
        return QString();
    return QStringLiteral("%1 KB/s").arg(double(bytes) / 1024.0 / (double(ms) / 1000.0), 0, 'f', 2);
}
} // namespace

cParallelRun::cParallelRun(cQueue& queue, cRunHost& host, std::function<SiteLogin()> login, MsClock clockMs,
                           PauseScheduler pauses, QObject* parent)
    : QObject(parent), m_queue(queue), m_host(host), m_loginSource(std::move(login)), m_clockMs(std::move(clockMs)),
      m_pauses(std::move(pauses))
{
    qRegisterMetaType<velquin::RowResult>();
    qRegisterMetaType<velquin::QueueRow>();
    if (!m_pauses) {
        m_pauses = [this](qint64 ms, std::function<void()> then) { QTimer::singleShot(ms, this, std::move(then)); };
    }
}

cParallelRun::~cParallelRun()
{
    // Each worker's destructor waits for its row in hand: stop them first.
    cancelAll();
    m_workers.clear();
}

bool cParallelRun::run(int workers, int retries)
{
    if (m_running || m_queue.isEmpty())
        return false;
    m_running = true;
    m_login = m_loginSource();
    m_limit = std::max(1, workers);
    m_retries = std::max(0, retries);
    m_limitSaid = m_limitChanged = m_stopping = false;
    ++m_generation;
    m_rows.clear();
    m_questions.clear();
    m_existingForRun.reset();
    m_doneBytes = 0;
    m_runBytes = 0;
    for (const QueueRow& row : m_queue.rows())
        m_runBytes += m_queue.paused(row.id) ? 0 : row.Size;
    m_totals.begin();
    dispatch();
    return true;
}

int cParallelRun::inHand() const
{
    int n = 0;
    for (const auto& worker : m_workers)
        n += worker->row != 0 ? 1 : 0;
    return n;
}

void cParallelRun::cancelRow(quint64 id)
{
    for (const auto& worker : m_workers) {
        if (worker->row == id)
            worker->session->cancel(id);
    }
}

void cParallelRun::pauseRow(quint64 id)
{
    const auto it = m_rows.find(id);
    if (!m_running || it == m_rows.end() || it->is == RowState::Is::Paused || it->is == RowState::Is::Failed) {
        // Not touched yet: the dispatch passes over it; its bytes leave the run's total.
        if (m_running && it == m_rows.end())
            if (const QueueRow* row = m_queue.peek(id))
                m_runBytes -= row->Size;
        return;
    }
    m_runBytes -= it->row.Size;
    if (it->is == RowState::Is::Running) {
        // Its worker reports the cut transfer, and the row is paused then.
        cancelRow(id);
        return;
    }
    it->is = RowState::Is::Paused;
    Q_EMIT rowNote(id, QString());
    finishIfDone();
}

void cParallelRun::resumeRow(quint64 id)
{
    if (!m_running)
        return;
    const auto it = m_rows.find(id);
    const bool untouched = it == m_rows.end();
    if (!untouched && it->is != RowState::Is::Paused)
        return;
    if (const QueueRow* row = m_queue.peek(id))
        m_runBytes += row->Size;
    if (!untouched)
        it->is = RowState::Is::Queued;
    dispatch();
}

void cParallelRun::cancelAll()
{
    for (const auto& worker : m_workers) {
        if (worker->row)
            worker->session->cancel(worker->row);
    }
}

void cParallelRun::stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    m_questions.clear();
    cancelAll();
    finishIfDone();
}

cParallelRun::Worker* cParallelRun::newWorker()
{
    auto worker = std::make_unique<Worker>();
    worker->session = std::make_unique<cSessionWorker>(m_login);
    Worker* w = worker.get();
    cSessionWorker* s = w->session.get();
    connect(s, &cSessionWorker::finished, this,
            [this, w](quint64 id, const RowResult& result) { onFinished(w, id, result); });
    connect(s, &cSessionWorker::progress, this, &cParallelRun::onProgress);
    connect(s, &cSessionWorker::logLine, this, [this](const QString& line) { m_host.logState(line); });
    connect(s, &cSessionWorker::sourceRecorded, this, [this, s](const QueueRow& row) {
        // Kept (the kept queue writes a row's source facts at once) before the worker goes on.
        if (m_queue.find(row.id))
            m_queue.update(row);
        if (const auto it = m_rows.find(row.id); it != m_rows.end())
            it->row = row;
        s->recorded(row.id);
    });
    connect(s, &cSessionWorker::rowsListed, this, [this](quint64, const QList<QueueRow>& rows, qint64 bytes) {
        m_queue.reserve(m_queue.count() + int(rows.size()));
        for (const QueueRow& child : rows)
            m_queue.add(child);
        m_runBytes += bytes;
        Q_EMIT rowsQueued(int(rows.size()), bytes);
    });
    m_workers.push_back(std::move(worker));
    return w;
}

void cParallelRun::hand(Worker& worker, RowState& state)
{
    worker.row = state.row.id;
    state.is = RowState::Is::Running;
    state.bytes = 0;
    state.startMs = m_clockMs();
    state.notedMs = -1;
    RowSettings settings;
    settings.active = m_login.active;
    settings.binary = m_login.binary;
    settings.verify = m_login.verify;
    settings.keepFileTimes = m_login.keepFileTimes;
    settings.keepSources = m_keepSources;
    settings.existing = state.choice ? state.choice : m_existingForRun;
    // A retry goes on from what this row's last try wrote, and from nothing else.
    if (!state.written) {
        if (const auto paused = m_pausedAt.constFind(state.row.id); paused != m_pausedAt.constEnd())
            state.written = *paused;
    }
    m_pausedAt.remove(state.row.id);
    settings.resumeOnto = state.written;
    Q_EMIT rowStarted(state.row);
    worker.session->runRow(state.row, settings);
}

void cParallelRun::askQuestions()
{
    // One question at a time, on this thread; the row goes out again with the answer.
    while (!m_questions.isEmpty() && !m_stopping) {
        const quint64 id = m_questions.takeFirst();
        const auto it = m_rows.find(id);
        if (it == m_rows.end() || it->is != RowState::Is::Asking)
            continue;
        if (!m_queue.find(id)) {
            m_rows.erase(it);
            continue;
        }
        if (!m_existingForRun) {
            const QString question = it->question;
            m_asking = true;
            const ExistingFile answer = ask(question);
            m_asking = false;
            // The question let other things happen.
            const auto again = m_rows.find(id);
            if (again == m_rows.end() || !m_running)
                continue;
            again->choice = answer;
            again->is = m_queue.paused(id) ? RowState::Is::Paused : RowState::Is::Queued;
        } else {
            it->choice = *m_existingForRun;
            it->is = m_queue.paused(id) ? RowState::Is::Paused : RowState::Is::Queued;
        }
    }
}

ExistingFile cParallelRun::ask(const QString& question)
{
    return AskForRun(m_host, m_existingForRun, question);
}

void cParallelRun::dispatch()
{
    if (!m_running || m_asking)
        return;
    if (m_stopping) {
        finishIfDone();
        return;
    }
    askQuestions();
    if (!m_running || m_stopping) {
        finishIfDone();
        return;
    }
    for (;;) {
        Worker* idle = nullptr;
        int busy = 0;
        for (const auto& worker : m_workers) {
            if (worker->row)
                ++busy;
            else if (!idle)
                idle = worker.get();
        }
        if (busy >= m_limit)
            break;
        // Claimed: running, or waiting for a retry or an answer; those and the failed ones wait.
        QList<QueueRow> claimed;
        QSet<quint64> waiting;
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
            if (it->claims())
                claimed.append(it->row);
            if (it->is != RowState::Is::Queued)
                waiting.insert(it.key());
        }
        waiting.unite(m_queue.pausedRows());
        // The first free row is near the top: past the rows claimed and failed, it is one of the
        // next few unless they all collide; only then is the whole queue looked through.
        const int window = int(waiting.size()) + 8;
        const auto waits = [this](const QueueRow& row) { return !m_queue.waitsFor(row).isEmpty(); };
        std::optional<quint64> next = modRunDecisions::NextRow(m_queue.head(window), claimed, waiting, waits);
        if (!next && m_queue.count() > window)
            next = modRunDecisions::NextRow(m_queue.rows(), claimed, waiting, waits);
        if (!next) {
            holdWaiting(waiting);
            break;
        }
        const std::optional<QueueRow> row = m_queue.find(*next);
        if (!row)
            break;
        RowState& state = m_rows[*next];
        state.row = *row;
        // The workers connect where the browsing connection is: a row from another server waits for it.
        if (const QString other = modRunDecisions::SiteMismatch(*row, m_login.site); !other.isEmpty()) {
            failRow(state, other);
            continue;
        }
        if (!idle)
            idle = newWorker();
        hand(*idle, state);
    }
    finishIfDone();
}

bool cParallelRun::othersConnected(const Worker* worker) const
{
    for (const auto& w : m_workers) {
        if (w.get() != worker && (w->loggedIn || w->row != 0))
            return true;
    }
    return false;
}

void cParallelRun::tooManyConnections(Worker* worker)
{
    // The others work or are on their way; those refused too lower it again.
    m_limit = std::max(1, int(m_workers.size()) - 1);
    m_limitChanged = true;
    // The refused worker goes, and takes no more rows; its row goes to the next free one.
    const auto it =
        std::find_if(m_workers.begin(), m_workers.end(), [worker](const auto& w) { return w.get() == worker; });
    if (it != m_workers.end()) {
        (*it)->session.release()->deleteLater();
        m_workers.erase(it);
    }
}

void cParallelRun::sayLimit()
{
    // Said once, when every connection left has shown that it works.
    if (!m_limitChanged || m_limitSaid)
        return;
    for (const auto& w : m_workers) {
        if (!w->loggedIn)
            return;
    }
    m_limitSaid = true;
    m_host.logState(QStringLiteral("The server refuses more connections: %1 transfer%2 at once from now on.")
                        .arg(m_limit)
                        .arg(m_limit == 1 ? QString() : QStringLiteral("s")));
}

void cParallelRun::onFinished(Worker* worker, quint64 id, const RowResult& result)
{
    worker->row = 0;
    if (!result.atLogin)
        worker->loggedIn = true;
    const auto it = m_rows.find(id);
    if (it == m_rows.end())
        return;
    RowState& state = *it;
    const QueueRow row = state.row;
    const bool limit =
        result.atLogin && modRunDecisions::RefusedForLimit(result.outcome == RowOutcome::TooManyConnections,
                                                           result.replyCode, result.status.code,
                                                           othersConnected(worker));
    if (result.ok()) {
        const bool removed = m_queue.remove(id);
        m_doneBytes += row.Size;
        m_rows.erase(it);
        Q_EMIT rowNote(id, QString());
        Q_EMIT rowFinished(row, removed);
    } else if (m_queue.paused(id) && !m_stopping) {
        // Paused while it moved: it gives up its claim and waits for the user.
        state.is = RowState::Is::Paused;
        if (result.written)
            m_pausedAt.insert(id, *result.written);
        Q_EMIT rowNote(id, QString());
    } else if (!m_queue.find(id) || m_stopping || result.outcome == RowOutcome::Cancelled) {
        // Removed by the user, or the run was stopped: it ended on purpose.
        m_rows.erase(it);
        Q_EMIT rowNote(id, QString());
    } else if (limit) {
        // Not the row's fault: it goes to a connection that works.
        state.is = RowState::Is::Queued;
        tooManyConnections(worker);
        Q_EMIT rowNote(id, QString());
    } else if (result.outcome == RowOutcome::Asks) {
        state.is = RowState::Is::Asking;
        state.question = result.question;
        m_questions.append(id);
    } else {
        const int failures = ++state.failures;
        state.written = result.written;
        const modRunDecisions::Failure kind = result.outcome == RowOutcome::LocalFault
                                                  ? modRunDecisions::Failure::Local
                                              : result.outcome == RowOutcome::MayPass ||
                                                      result.outcome == RowOutcome::TooManyConnections
                                                  ? modRunDecisions::Failure::MayPass
                                                  : modRunDecisions::Failure::Refused;
        if (modRunDecisions::MayRetry(kind, failures, m_retries)) {
            const qint64 pause = modRunDecisions::RetryPauseMs(failures);
            // It keeps its claim on its file while it waits.
            state.is = RowState::Is::WaitingRetry;
            m_host.logState(QStringLiteral("%1 failed (%2); it is tried again in %3 s.")
                                .arg(row.FileName, result.error.trimmed())
                                .arg(pause / 1000));
            Q_EMIT rowNote(id, QStringLiteral("Tried again soon: ") + result.error.trimmed());
            QPointer<cParallelRun> self(this);
            const quint64 generation = m_generation;
            m_pauses(pause, [self, id, generation] {
                // A pause of a run that was stopped since counts for nothing.
                if (!self || self->m_generation != generation)
                    return;
                const auto waiting = self->m_rows.find(id);
                if (waiting != self->m_rows.end() && waiting->is == RowState::Is::WaitingRetry)
                    waiting->is = RowState::Is::Queued;
                self->dispatch();
            });
        } else {
            failRow(state, result.error);
        }
    }
    // Paced like the reports: a strip redrawn for each of thousands of small files costs more than they do.
    emitTotals(false);
    sayLimit();
    dispatch();
}

void cParallelRun::failRow(RowState& state, const QString& error)
{
    state.is = RowState::Is::Failed;
    m_host.logState(QStringLiteral("%1 failed: %2").arg(state.row.FileName, error.trimmed()));
    Q_EMIT rowNote(state.row.id, error.trimmed());
    Q_EMIT rowFailed(state.row, error);
}

void cParallelRun::onProgress(quint64 id, qint64 done, qint64 total)
{
    const auto it = m_rows.find(id);
    if (it == m_rows.end() || it->is != RowState::Is::Running)
        return;
    it->bytes = done;
    const qint64 now = m_clockMs();
    const bool worthShowing = done >= kNoteMinBytes || now - it->startMs >= kNoteIntervalMs;
    if (worthShowing && (it->notedMs < 0 || now - it->notedMs >= kNoteIntervalMs)) {
        it->notedMs = now;
        const int percent = total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 100;
        const QString rate = rateText(done, now - it->startMs);
        Q_EMIT rowNote(id, rate.isEmpty() ? QStringLiteral("%1%").arg(percent)
                                          : QStringLiteral("%1% at %2").arg(percent).arg(rate));
        Q_EMIT rowProgress(id, percent);
    }
    emitTotals(false);
}

void cParallelRun::emitTotals(bool force)
{
    qint64 moving = 0;
    for (const RowState& state : std::as_const(m_rows)) {
        if (state.is == RowState::Is::Running)
            moving += state.bytes;
    }
    const qint64 value = m_doneBytes + moving;
    const qint64 maximum = std::max(m_runBytes, value);
    if (m_totals.report(value, maximum) || force)
        Q_EMIT figuresChanged(m_totals.draw());
}

void cParallelRun::holdWaiting(const QSet<quint64>& waiting)
{
    // Planned rows wait for their folder's earlier steps; once nothing moves or
    // waits for a retry any more, what they wait on failed (or was paused): they
    // fail with it, and the run can end.
    if (m_stopping || inHand() > 0)
        return;
    for (const RowState& state : std::as_const(m_rows)) {
        if (state.is == RowState::Is::WaitingRetry || state.is == RowState::Is::Asking)
            return;
    }
    const QList<QueueRow> rows = m_queue.rows();
    for (const QueueRow& row : rows) {
        if (!row.Planned || waiting.contains(row.id))
            continue;
        if (const QString key = m_queue.waitsFor(row); !key.isEmpty()) {
            RowState& state = m_rows[row.id];
            state.row = row;
            failRow(state, modRunDecisions::HeldText(row, key));
        }
    }
}

void cParallelRun::finishIfDone()
{
    if (!m_running || m_asking || inHand() > 0)
        return;
    if (!m_stopping) {
        // Rows waiting for a pause or a question keep the run going.
        for (const RowState& state : std::as_const(m_rows)) {
            if (state.is == RowState::Is::WaitingRetry || state.is == RowState::Is::Asking)
                return;
        }
    }
    m_running = false;
    int failed = 0;
    for (const RowState& state : std::as_const(m_rows))
        failed += state.is == RowState::Is::Failed ? 1 : 0;
    // Idle connections are closed: the next run opens its own with the settings of then.
    for (auto& worker : m_workers)
        worker->session.release()->deleteLater();
    m_workers.clear();
    m_rows.clear();
    emitTotals(true);
    Q_EMIT runFinished(failed);
}

} // namespace velquin
