#include "transfer/cKeptQueue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace velquin {

namespace {
const char* const kSchema = "CREATE TABLE IF NOT EXISTS QueueRows ("
                            " seq INTEGER PRIMARY KEY,"
                            " name TEXT NOT NULL, local TEXT NOT NULL, remote TEXT NOT NULL, host TEXT NOT NULL,"
                            " size INTEGER NOT NULL, command TEXT NOT NULL, site TEXT NOT NULL,"
                            " approximate INTEGER NOT NULL, started INTEGER NOT NULL,"
                            " source_size INTEGER NOT NULL, source_time INTEGER NOT NULL, site_id INTEGER NOT NULL)";
// An empty text, never SQL's NULL: every column is NOT NULL.
QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}
} // namespace

cKeptQueue::cKeptQueue(const QString& file, QObject* parent)
    : QObject(parent), m_file(file),
      m_connection(QStringLiteral("velquin-kept-queue-%1").arg(quintptr(this), 0, 16))
{
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, [this] { flush(); });
}

cKeptQueue::~cKeptQueue()
{
    if (m_queue)
        m_queue->setListener(nullptr);
    flush();
    closeDatabase();
}

bool cKeptQueue::openDatabase()
{
    // Owner-only from the first byte: the log and shared-memory files take the file's mode.
    if (!QFileInfo::exists(m_file)) {
        QFile create(m_file);
        if (!create.open(QIODevice::WriteOnly))
            return false;
        create.close();
    }
    QFile::setPermissions(m_file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            return false;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
            q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return false;
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok"))
            return false;
        if (!q.exec(QString::fromLatin1(kSchema)))
            return false;
        // A table of the same name but other columns is no queue of ours.
        if (!q.exec(QStringLiteral("SELECT seq, name, local, remote, host, size, command, site, approximate, started, "
                                   "source_size, source_time, site_id FROM QueueRows LIMIT 0")))
            return false;
    }
    return true;
}

void cKeptQueue::closeDatabase()
{
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

void cKeptQueue::setAside(QString* notice)
{
    closeDatabase();
    const QString aside =
        m_file + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Never deleted: the user may want what it held.
    QFile::rename(m_file, aside);
    for (const char* suffix : {"-wal", "-shm"})
        QFile::rename(m_file + QLatin1String(suffix), aside + QLatin1String(suffix));
    if (notice)
        *notice = QStringLiteral("The kept transfer queue could not be read. It was set aside as \"%1\" and the "
                                 "queue starts empty.")
                      .arg(aside);
}

cKeptQueue::Opened cKeptQueue::open(QString* notice)
{
    m_lock = std::make_unique<QLockFile>(m_file + QStringLiteral(".lock"));
    // Owned as long as its owner runs, however long: only a dead owner's lock is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return Opened::Busy;
    }
    Opened result = Opened::Kept;
    if (!openDatabase()) {
        setAside(notice);
        result = Opened::Damaged;
        if (!openDatabase()) {
            closeDatabase();
            m_lock.reset();
            return Opened::Failed;
        }
    }
    m_open = true;
    return result;
}

QList<QueueRow> cKeptQueue::restoreInto(cQueue& queue)
{
    QList<QueueRow> restored;
    if (!m_open)
        return restored;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("SELECT seq, name, local, remote, host, size, command, site, approximate, started, "
                              "source_size, source_time, site_id FROM QueueRows ORDER BY seq"))) {
        while (q.next()) {
            QueueRow row;
            const qint64 seq = q.value(0).toLongLong();
            row.FileName = q.value(1).toString();
            row.LocalPath = q.value(2).toString();
            row.RemotePath = q.value(3).toString();
            row.Host = q.value(4).toString();
            row.Size = q.value(5).toLongLong();
            row.Command = q.value(6).toString();
            row.Site = q.value(7).toString();
            row.SizeApproximate = q.value(8).toBool();
            row.Started = q.value(9).toBool();
            row.SourceSize = q.value(10).toLongLong();
            row.SourceTimeMs = q.value(11).toLongLong();
            row.SiteId = q.value(12).toInt();
            row.Restored = true;
            row.id = queue.add(row);
            m_seqOfId.insert(row.id, seq);
            m_lastSeq = std::max(m_lastSeq, seq);
            restored << row;
        }
    }
    m_queue = &queue;
    queue.setListener(this);
    return restored;
}

void cKeptQueue::schedule()
{
    if (!m_batch.isActive())
        m_batch.start();
}

void cKeptQueue::rowAdded(const QueueRow& row)
{
    const qint64 seq = ++m_lastSeq;
    m_seqOfId.insert(row.id, seq);
    m_pending.push_back({Change::Put, seq, row});
    schedule();
}

void cKeptQueue::rowChanged(const QueueRow& row)
{
    const auto it = m_seqOfId.constFind(row.id);
    if (it == m_seqOfId.constEnd())
        return;
    m_pending.push_back({Change::Put, it.value(), row});
    // A row changes when its transfer is about to start: it must be on disk before the first byte moves.
    flush();
}

void cKeptQueue::rowRemoved(quint64 id)
{
    const qint64 seq = m_seqOfId.take(id);
    if (seq == 0)
        return;
    m_pending.push_back({Change::Remove, seq, {}});
    schedule();
}

void cKeptQueue::rowsCleared()
{
    m_seqOfId.clear();
    m_pending.push_back({Change::Clear, 0, {}});
    schedule();
}

void cKeptQueue::orderChanged()
{
    m_reorder = true;
    schedule();
}

bool cKeptQueue::flush()
{
    m_batch.stop();
    if (!m_open || (m_pending.empty() && !m_reorder)) {
        m_pending.clear();
        return m_open;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return false;
    const bool whole = m_reorder && m_queue;
    if (!(whole ? writeWhole(db) : writeChanges(db)) || !db.commit()) {
        db.rollback();
        // Kept for the next batch: a busy disk now is no reason to lose rows.
        schedule();
        return false;
    }
    if (whole) {
        m_seqOfId.clear();
        const QList<QueueRow> rows = m_queue->rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            m_seqOfId.insert(rows[i].id, qint64(i) + 1);
        m_lastSeq = rows.size();
    }
    m_reorder = false;
    m_pending.clear();
    return true;
}

namespace {
const char* const kPut = "INSERT OR REPLACE INTO QueueRows (seq, name, local, remote, host, size, command, site, "
                         "approximate, started, source_size, source_time, site_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

bool put(QSqlQuery& q, qint64 seq, const QueueRow& r)
{
    const QVariantList values{seq,          text(r.FileName),       text(r.LocalPath), text(r.RemotePath),
                              text(r.Host), r.Size,                 text(r.Command),   text(r.Site),
                              int(r.SizeApproximate), int(r.Started), r.SourceSize,  r.SourceTimeMs,
                              r.SiteId};
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    return q.exec();
}
} // namespace

bool cKeptQueue::writeChanges(QSqlDatabase& db)
{
    QSqlQuery putRow(db), remove(db), clear(db);
    putRow.prepare(QString::fromLatin1(kPut));
    remove.prepare(QStringLiteral("DELETE FROM QueueRows WHERE seq = ?"));
    bool ok = true;
    for (const Change& c : m_pending) {
        switch (c.kind) {
        case Change::Put:
            ok = put(putRow, c.seq, c.row) && ok;
            break;
        case Change::Remove:
            remove.bindValue(0, c.seq);
            ok = remove.exec() && ok;
            break;
        case Change::Clear:
            ok = clear.exec(QStringLiteral("DELETE FROM QueueRows")) && ok;
            break;
        }
    }
    return ok;
}

bool cKeptQueue::writeWhole(QSqlDatabase& db)
{
    // The rows as the list shows them now, numbered from the top.
    QSqlQuery clear(db), putRow(db);
    if (!clear.exec(QStringLiteral("DELETE FROM QueueRows")))
        return false;
    putRow.prepare(QString::fromLatin1(kPut));
    const QList<QueueRow> rows = m_queue->rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!put(putRow, qint64(i) + 1, rows[i]))
            return false;
    }
    return true;
}

} // namespace velquin
