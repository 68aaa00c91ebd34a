#include "transfer/cKeptQueue.h"

#include <QtEndian>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace velquin {

namespace {
// One row per queued file, its fields packed in one value: a restore of 100,000
// rows reads two values per row instead of a dozen. Texts are UTF-8 with their
// length before them, numbers little-endian.
const char* const kSchema = "CREATE TABLE IF NOT EXISTS QueueRows (seq INTEGER PRIMARY KEY, row BLOB NOT NULL)";
constexpr char kRowFormat = 1;

void putText(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const quint32 length = qToLittleEndian(quint32(utf8.size()));
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(utf8);
}

template <typename T> void putNumber(QByteArray& out, T value)
{
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

QByteArray pack(const QueueRow& r)
{
    QByteArray out;
    out.reserve(64 + 2 * (r.FileName.size() + r.LocalPath.size() + r.RemotePath.size() + r.Site.size()));
    out.append(kRowFormat);
    for (const QString* text : {&r.FileName, &r.LocalPath, &r.RemotePath, &r.Host, &r.Command, &r.Site})
        putText(out, *text);
    putNumber<qint64>(out, r.Size);
    putNumber<qint64>(out, r.SourceSize);
    putNumber<qint64>(out, r.SourceTimeMs);
    putNumber<qint32>(out, r.SiteId);
    out.append(char((r.SizeApproximate ? 1 : 0) | (r.Started ? 2 : 0)));
    return out;
}

// Reads rows one after another; texts equal to the row before's share its copy,
// as the folders, host and site of a queue mostly repeat.
class RowReader {
public:
    bool read(const QByteArray& bytes, QueueRow& r)
    {
        m_at = bytes.constData();
        m_end = m_at + bytes.size();
        if (m_at == m_end || *m_at++ != kRowFormat)
            return false;
        QString* texts[] = {&r.FileName, &r.LocalPath, &r.RemotePath, &r.Host, &r.Command, &r.Site};
        for (int i = 0; i < 6; ++i) {
            quint32 length = 0;
            if (!number(length) || quint64(m_end - m_at) < length)
                return false;
            const QByteArrayView utf8(m_at, qsizetype(length));
            m_at += length;
            if (utf8 != QByteArrayView(m_lastUtf8[i])) {
                m_lastUtf8[i] = utf8.toByteArray();
                m_lastText[i] = QString::fromUtf8(utf8);
            }
            *texts[i] = m_lastText[i];
        }
        qint64 size = 0, sourceSize = 0, sourceTime = 0;
        qint32 siteId = 0;
        if (!number(size) || !number(sourceSize) || !number(sourceTime) || !number(siteId) || m_end - m_at != 1)
            return false;
        const char flags = *m_at;
        if ((flags & ~3) != 0)
            return false;
        r.Size = size;
        r.SourceSize = sourceSize;
        r.SourceTimeMs = sourceTime;
        r.SiteId = siteId;
        r.SizeApproximate = flags & 1;
        r.Started = flags & 2;
        return true;
    }

private:
    template <typename T> bool number(T& value)
    {
        if (m_end - m_at < qsizetype(sizeof(T)))
            return false;
        value = qFromLittleEndian<T>(m_at);
        m_at += sizeof(T);
        return true;
    }

    const char* m_at = nullptr;
    const char* m_end = nullptr;
    QByteArray m_lastUtf8[6];
    QString m_lastText[6];
};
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
        // Every row must read back whole: a row that does not is damage, not a row to drop quietly.
        m_loaded.clear();
        if (q.exec(QStringLiteral("SELECT count(*) FROM QueueRows")) && q.next())
            m_loaded.reserve(q.value(0).toLongLong());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT seq, row FROM QueueRows ORDER BY seq")))
            return false;
        RowReader reader;
        while (q.next()) {
            QueueRow row;
            if (!reader.read(q.value(1).toByteArray(), row)) {
                m_loaded.clear();
                return false;
            }
            row.Restored = true;
            m_loaded.append({q.value(0).toLongLong(), std::move(row)});
        }
        if (q.lastError().isValid()) {
            m_loaded.clear();
            return false;
        }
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

cKeptQueue::Restored cKeptQueue::restoreInto(cQueue& queue)
{
    Restored restored;
    queue.reserve(queue.count() + int(m_loaded.size()));
    m_seqOfId.reserve(m_loaded.size());
    for (auto& [seq, row] : m_loaded) {
        restored.bytes += double(row.Size);
        const quint64 id = queue.add(std::move(row));
        m_seqOfId.insert(id, seq);
        m_lastSeq = std::max(m_lastSeq, seq);
        ++restored.rows;
    }
    m_loaded = {};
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
const char* const kPut = "INSERT OR REPLACE INTO QueueRows (seq, row) VALUES (?, ?)";

bool put(QSqlQuery& q, qint64 seq, const QueueRow& r)
{
    q.bindValue(0, seq);
    q.bindValue(1, pack(r));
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
