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
    if (!m_pauses) {
        m_pauses = [this](qint64 ms, std::function<void()> then) { QTimer::singleShot(ms, this, std::move(then)); };
    }
}

cParallelRun::~cParallelRun()
{
    // Each worker's destructor waits for its row in hand: stop them first.
    for (const auto& worker : m_workers) {
        if (worker->row)
            worker->session->cancel(worker->row);
    }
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
    m_pausesPending = 0;
    m_setAside.clear();
    m_failed.clear();
    m_failures.clear();
    m_choices.clear();
    m_fresh.clear();
    m_questions.clear();
    m_existingForRun.reset();
    m_doneBytes = 0;
    m_runBytes = 0;
    for (const QueueRow& row : m_queue.rows())
        m_runBytes += row.Size;
    m_totals.begin();
    dispatch();
    return true;
}

void cParallelRun::cancelRow(quint64 id)
{
    for (const auto& worker : m_workers) {
        if (worker->row == id)
            worker->session->cancel(id);
    }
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

ExistingFile cParallelRun::ask(const QString& question)
{
    return AskForRun(m_host, m_existingForRun, question);
}

std::optional<ExistingFile> cParallelRun::choiceFor(const QueueRow& row, bool* asked)
{
    *asked = false;
    if (const auto it = m_choices.constFind(row.id); it != m_choices.constEnd())
        return *it;
    if (row.Command != QLatin1String("Download"))
        return m_existingForRun;
    QString error;
    const QString target =
        modRunDecisions::DownloadTarget(row.LocalPath, row.FileName, Paths::downloadsFolder(), &error);
    // A name that leads nowhere fails at the worker with its text.
    if (target.isEmpty())
        return ExistingFile::Overwrite;
    const QFileInfo local(target);
    std::optional<ExistingFile> chosen =
        modRunDecisions::DownloadChoice(local.isFile(), AppSettings::whenLocalFileExists());
    if (!local.isFile())
        m_fresh.insert(row.id);
    if (!chosen) {
        // One question at a time, on this thread, before the row is handed out.
        *asked = true;
        m_asking = true;
        chosen = ask(ExistingFileQuestion(row.FileName, target, local.size(), local.lastModified(),
                                          row.SizeApproximate ? -1 : row.Size, QDateTime()));
        m_asking = false;
    }
    m_choices.insert(row.id, *chosen);
    return chosen;
}

void cParallelRun::hand(Worker& worker, const QueueRow& row, std::optional<ExistingFile> existing)
{
    worker.row = row.id;
    m_inHand.insert(row.id, row);
    m_rowStartMs.insert(row.id, m_clockMs());
    m_rowBytes.insert(row.id, 0);
    Q_EMIT rowStarted(row);
    worker.session->runRow(row, existing);
}

void cParallelRun::dispatch()
{
    if (!m_running || m_asking)
        return;
    if (m_stopping) {
        finishIfDone();
        return;
    }
    // Uploads whose remote file is there, one question at a time.
    while (!m_questions.isEmpty()) {
        const Question q = m_questions.takeFirst();
        const std::optional<QueueRow> row = m_queue.find(q.id);
        m_setAside.remove(q.id);
        if (!row)
            continue;
        const QFileInfo local(row->LocalPath);
        m_asking = true;
        const ExistingFile answer = ask(ExistingRemoteFileQuestion(row->FileName, row->RemotePath, local.size(),
                                                                   local.lastModified(), q.remoteSize, q.remoteDate));
        m_asking = false;
        m_choices.insert(q.id, answer);
    }
    for (;;) {
        int busy = 0;
        Worker* idle = nullptr;
        for (const auto& worker : m_workers) {
            if (worker->row)
                ++busy;
            else if (!idle)
                idle = worker.get();
        }
        if (busy >= m_limit)
            break;
        QSet<quint64> waiting = m_setAside;
        waiting.unite(m_failed);
        const QList<QueueRow> running = m_inHand.values();
        // The first free row is near the top: past the rows in hand and set aside, it is one of the
        // next few unless they all collide; only then is the whole queue looked through.
        const int window = int(waiting.size() + running.size()) + 8;
        std::optional<quint64> next = modRunDecisions::NextRow(m_queue.head(window), running, waiting);
        if (!next && m_queue.count() > window)
            next = modRunDecisions::NextRow(m_queue.rows(), running, waiting);
        if (!next)
            break;
        const std::optional<QueueRow> row = m_queue.find(*next);
        if (!row)
            break;
        // The workers connect where the browsing connection is: a row from another server waits for it.
        if (const QString other = modRunDecisions::SiteMismatch(*row, m_login.site); !other.isEmpty()) {
            failRow(*row, other);
            continue;
        }
        bool asked = false;
        const std::optional<ExistingFile> existing = choiceFor(*row, &asked);
        // The question let other things happen: look again.
        if (asked && (!m_running || !m_queue.find(row->id) || m_inHand.contains(row->id)))
            continue;
        if (!idle) {
            auto worker = std::make_unique<Worker>();
            worker->session = std::make_unique<cSessionWorker>(m_login);
            Worker* w = worker.get();
            cSessionWorker* s = w->session.get();
            connect(s, &cSessionWorker::finished, this,
                    [this, w](quint64 id, bool ok, const QString& error, bool lost, bool local, bool atLogin) {
                        onFinished(w, id, ok, error, lost, local, atLogin);
                    });
            connect(s, &cSessionWorker::asks, this,
                    [this, w](quint64 id, qint64 size, const QDateTime& date) { onAsks(w, id, size, date); });
            connect(s, &cSessionWorker::progress, this, &cParallelRun::onProgress);
            connect(s, &cSessionWorker::logLine, this, [this](const QString& line) { m_host.logState(line); });
            connect(s, &cSessionWorker::rowsListed, this, [this](quint64, const QList<QueueRow>& rows, qint64 bytes) {
                m_queue.reserve(m_queue.count() + int(rows.size()));
                for (const QueueRow& child : rows)
                    m_queue.add(child);
                m_runBytes += bytes;
                Q_EMIT rowsQueued(int(rows.size()), bytes);
            });
            m_workers.push_back(std::move(worker));
            idle = w;
        }
        hand(*idle, *row, existing);
    }
    finishIfDone();
}

void cParallelRun::tooManyConnections(Worker* worker)
{
    // The others work or are on their way; those refused too lower it again.
    m_limit = std::max(1, int(m_workers.size()) - 1);
    m_limitChanged = true;
    // The refused worker goes; its row goes to the next free one.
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

void cParallelRun::onFinished(Worker* worker, quint64 id, bool ok, const QString& error, bool lost, bool local,
                              bool atLogin)
{
    worker->row = 0;
    if (!atLogin)
        worker->loggedIn = true;
    const QueueRow row = m_inHand.take(id);
    m_rowBytes.remove(id);
    m_rowStartMs.remove(id);
    m_rowNotedMs.remove(id);
    const bool refused = atLogin && modRunDecisions::TooManyConnections(error.section(QLatin1String("Message: "), -1));
    // Another connection works, or is on its way: the server counts connections.
    bool anyWorking = false;
    for (const auto& w : m_workers)
        anyWorking = anyWorking || (w.get() != worker && (w->loggedIn || w->row != 0));
    if (ok) {
        const bool removed = m_queue.remove(id);
        m_doneBytes += row.Size;
        Q_EMIT rowNote(id, QString());
        Q_EMIT rowFinished(row, removed);
    } else if (!m_queue.find(id) || m_stopping) {
        // Removed by the user, or the run was stopped: its transfer ended on purpose.
        Q_EMIT rowNote(id, QString());
    } else if (refused && anyWorking) {
        // Not the row's fault: it goes to a connection that works.
        tooManyConnections(worker);
        Q_EMIT rowNote(id, QString());
    } else {
        const modRunDecisions::Failure kind =
            modRunDecisions::ClassifyFailure(error.section(QLatin1String("Message: "), -1), lost, local);
        const int failures = ++m_failures[id];
        if (modRunDecisions::MayRetry(kind, failures, m_retries)) {
            const qint64 pause = modRunDecisions::RetryPauseMs(failures);
            m_setAside.insert(id);
            ++m_pausesPending;
            // A download cut off midway goes on from its byte where nothing was there before.
            if (m_fresh.contains(id))
                m_choices.insert(id, ExistingFile::Resume);
            m_host.logState(QStringLiteral("%1 failed (%2); it is tried again in %3 s.")
                                .arg(row.FileName, error.trimmed())
                                .arg(pause / 1000));
            Q_EMIT rowNote(id, QStringLiteral("Tried again soon: ") + error.trimmed());
            QPointer<cParallelRun> self(this);
            const quint64 generation = m_generation;
            m_pauses(pause, [self, id, generation] {
                // A pause of a run that was stopped since counts for nothing.
                if (!self || self->m_generation != generation)
                    return;
                --self->m_pausesPending;
                self->m_setAside.remove(id);
                self->dispatch();
            });
        } else {
            failRow(row, error);
        }
    }
    // Paced like the reports: a strip redrawn for each of thousands of small files costs more than they do.
    emitTotals(false);
    sayLimit();
    dispatch();
}

void cParallelRun::failRow(const QueueRow& row, const QString& error)
{
    m_failed.insert(row.id);
    m_host.logState(QStringLiteral("%1 failed: %2").arg(row.FileName, error.trimmed()));
    Q_EMIT rowNote(row.id, error.trimmed());
    Q_EMIT rowFailed(row, error);
}

void cParallelRun::onAsks(Worker* worker, quint64 id, qint64 remoteSize, const QDateTime& remoteDate)
{
    worker->row = 0;
    worker->loggedIn = true;
    m_inHand.remove(id);
    m_rowBytes.remove(id);
    if (m_existingForRun) {
        m_choices.insert(id, *m_existingForRun);
    } else {
        m_setAside.insert(id);
        m_questions.append({id, remoteSize, remoteDate});
    }
    dispatch();
}

void cParallelRun::onProgress(quint64 id, qint64 done, qint64 total)
{
    if (!m_inHand.contains(id))
        return;
    m_rowBytes.insert(id, done);
    const qint64 now = m_clockMs();
    const auto noted = m_rowNotedMs.constFind(id);
    const bool worthShowing = done >= kNoteMinBytes || now - m_rowStartMs.value(id, now) >= kNoteIntervalMs;
    if (worthShowing && (noted == m_rowNotedMs.constEnd() || now - *noted >= kNoteIntervalMs)) {
        m_rowNotedMs.insert(id, now);
        const int percent = total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 100;
        const QString rate = rateText(done, now - m_rowStartMs.value(id, now));
        Q_EMIT rowNote(id, rate.isEmpty() ? QStringLiteral("%1%").arg(percent)
                                          : QStringLiteral("%1% at %2").arg(percent).arg(rate));
    }
    emitTotals(false);
}

void cParallelRun::emitTotals(bool force)
{
    qint64 moving = 0;
    for (const qint64 bytes : std::as_const(m_rowBytes))
        moving += bytes;
    const qint64 value = m_doneBytes + moving;
    const qint64 maximum = std::max(m_runBytes, value);
    if (m_totals.report(value, maximum) || force)
        Q_EMIT figuresChanged(m_totals.draw());
}

void cParallelRun::finishIfDone()
{
    if (!m_running || m_asking || !m_inHand.isEmpty() || (m_pausesPending > 0 && !m_stopping) || !m_questions.isEmpty())
        return;
    m_running = false;
    // Idle connections are closed: the next run opens its own with the settings of then.
    for (auto& worker : m_workers)
        worker->session.release()->deleteLater();
    m_workers.clear();
    emitTotals(true);
    Q_EMIT runFinished(int(m_failed.size()));
}

} // namespace velquin
