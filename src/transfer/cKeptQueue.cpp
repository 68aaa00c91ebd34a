#include "transfer/cKeptQueue.h"

#include <QtEndian>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <sqlite3.h>

#include <algorithm>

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
    out.append(char((r.SizeApproximate ? 1 : 0) | (r.Started ? 2 : 0) | (r.Planned ? 4 : 0)));
    return out;
}

// Reads rows one after another. The folders, host, command and site of a queue
// mostly repeat: when their bytes equal the row before's (one comparison), its
// texts are shared rather than decoded again.
class RowReader {
public:
    bool read(QByteArrayView bytes, QueueRow& r)
    {
        m_at = bytes.constData();
        m_end = m_at + bytes.size();
        if (m_at == m_end || *m_at++ != kRowFormat)
            return false;
        QByteArrayView name;
        if (!text(name))
            return false;
        r.FileName = decode(name);
        const char* const tailStart = m_at;
        QByteArrayView utf8[kShared];
        for (QByteArrayView& one : utf8) {
            if (!text(one))
                return false;
        }
        const QByteArrayView tail(tailStart, m_at - tailStart);
        if (tail != QByteArrayView(m_lastTail)) {
            m_lastTail = tail.toByteArray();
            for (int i = 0; i < kShared; ++i)
                m_lastText[i] = decode(utf8[i]);
        }
        r.LocalPath = m_lastText[0];
        r.RemotePath = m_lastText[1];
        r.Host = m_lastText[2];
        r.Command = m_lastText[3];
        r.Site = m_lastText[4];
        qint64 size = 0, sourceSize = 0, sourceTime = 0;
        qint32 siteId = 0;
        if (!number(size) || !number(sourceSize) || !number(sourceTime) || !number(siteId) || m_end - m_at != 1)
            return false;
        const char flags = *m_at;
        if ((flags & ~7) != 0)
            return false;
        r.Size = size;
        r.SourceSize = sourceSize;
        r.SourceTimeMs = sourceTime;
        r.SiteId = siteId;
        r.SizeApproximate = flags & 1;
        r.Started = flags & 2;
        r.Planned = flags & 4;
        return true;
    }

private:
    static constexpr int kShared = 5;

    // Most names are ASCII, which reads as Latin-1 far faster than through the UTF-8 decoder.
    static QString decode(QByteArrayView utf8)
    {
        unsigned char high = 0;
        for (const char c : utf8)
            high |= static_cast<unsigned char>(c);
        return high < 0x80 ? QString::fromLatin1(utf8) : QString::fromUtf8(utf8);
    }

    bool text(QByteArrayView& out)
    {
        quint32 length = 0;
        if (!number(length) || quint64(m_end - m_at) < length)
            return false;
        out = QByteArrayView(m_at, qsizetype(length));
        m_at += length;
        return true;
    }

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
    QByteArray m_lastTail;
    QString m_lastText[kShared];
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

namespace {
// A big queue is read in parts at once, each on a connection of its own, so a start
// with 100,000 kept rows waits for a part of them; small ones are not worth a thread.
constexpr qint64 kRowsPerPart = 20000;
constexpr int kMostParts = 4;

sqlite3* openForReading(const QByteArray& name)
{
    sqlite3* sql = nullptr;
    if (sqlite3_open_v2(name.constData(), &sql, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(sql);
        return nullptr;
    }
    sqlite3_busy_timeout(sql, 5000);
    // The file is read once, front to back: mapped, its pages are not copied.
    sqlite3_exec(sql, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
    return sql;
}

// Reads the rows from the first-th on in their order into rows[0, count) and
// seqs[0, count); true when exactly that many read back whole.
bool readPart(sqlite3* sql, qint64 first, qint64 count, QueueRow* rows, qint64* seqs)
{
    sqlite3_stmt* statement = nullptr;
    bool whole = false;
    // The rows skipped to reach the part are stepped over, not decoded.
    if (sqlite3_prepare_v2(sql, "SELECT seq, row FROM QueueRows ORDER BY seq LIMIT ?1 OFFSET ?2", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_int64(statement, 1, count) == SQLITE_OK && sqlite3_bind_int64(statement, 2, first) == SQLITE_OK) {
        RowReader reader;
        qint64 read = 0;
        int step;
        // Every row must read back whole: a row that does not is damage, not a row to drop quietly.
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            QueueRow& row = rows[read];
            if (!reader.read(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                                            sqlite3_column_bytes(statement, 1)),
                             row))
                break;
            row.Restored = true;
            seqs[read] = sqlite3_column_int64(statement, 0);
            ++read;
        }
        whole = step == SQLITE_DONE && read == count;
    }
    sqlite3_finalize(statement);
    return whole;
}
} // namespace

cKeptQueue::Loaded cKeptQueue::readFile(const QString& file)
{
    // Read through SQLite itself, on connections of its own: a start with
    // 100,000 kept rows would spend more on the driver's per-value copies than
    // on the rows. Nothing here writes; the lock keeps other copies out.
    Loaded loaded;
    if (!QFileInfo::exists(file)) {
        loaded.ok = true;
        return loaded;
    }
    // No byte of its own and no log beside it that holds them: what a full disk
    // or a crash leaves, never a file this program wrote (it writes its table at once).
    if (QFileInfo(file).size() == 0 && QFileInfo(file + QStringLiteral("-wal")).size() == 0) {
        loaded.empty = true;
        return loaded;
    }
    const QByteArray name = QFile::encodeName(file);
    sqlite3* sql = openForReading(name);
    if (!sql)
        return loaded;
    // Every page that holds a row is checked as it is read (SQLite reports a
    // damaged one); damage elsewhere in the file shows at the next write, which
    // sets the file aside then (see flush).
    sqlite3_stmt* counting = nullptr;
    qint64 count = -1;
    if (sqlite3_prepare_v2(sql, "SELECT count(*) FROM QueueRows", -1, &counting, nullptr) == SQLITE_OK &&
        sqlite3_step(counting) == SQLITE_ROW)
        count = sqlite3_column_int64(counting, 0);
    sqlite3_finalize(counting);
    if (count < 0) {
        // A sound file without the table yet (made, never written to) holds no rows.
        loaded.ok = sqlite3_errcode(sql) == SQLITE_ERROR && QByteArray(sqlite3_errmsg(sql)).startsWith("no such table");
        sqlite3_close(sql);
        return loaded;
    }
    // Each part fills its own stretch of the rows, in place.
    loaded.rows.resize(size_t(count));
    loaded.seqs.resize(size_t(count));
    const qint64 parts =
        std::clamp<qint64>(count / kRowsPerPart, 1, std::clamp(QThread::idealThreadCount(), 1, kMostParts));
    const auto partStart = [&](qint64 part) { return count * part / parts; };
    std::vector<std::future<bool>> others;
    for (qint64 part = 1; part < parts; ++part) {
        const qint64 first = partStart(part);
        const qint64 length = partStart(part + 1) - first;
        QueueRow* rows = loaded.rows.data() + first;
        qint64* seqs = loaded.seqs.data() + first;
        others.push_back(std::async(std::launch::async, [name, first, length, rows, seqs] {
            sqlite3* own = openForReading(name);
            const bool whole = own && readPart(own, first, length, rows, seqs);
            sqlite3_close(own);
            return whole;
        }));
    }
    bool whole = readPart(sql, 0, partStart(1), loaded.rows.data(), loaded.seqs.data());
    sqlite3_close(sql);
    for (std::future<bool>& other : others)
        whole = other.get() && whole;
    loaded.ok = whole;
    if (!whole) {
        loaded.rows.clear();
        loaded.seqs.clear();
    }
    return loaded;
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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && q.next() &&
           q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0 &&
           q.exec(QString::fromLatin1(kSchema));
}

void cKeptQueue::closeDatabase()
{
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

bool cKeptQueue::isDamaged(QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* const sql = *static_cast<sqlite3* const*>(handle.data());
    const int code = sql ? (sqlite3_errcode(sql) & 0xff) : SQLITE_OK;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

void cKeptQueue::replaceDamagedFile()
{
    // The rows are all here: the damaged file goes aside and a new one gets every row.
    QString aside;
    setAside(nullptr, &aside);
    m_open = openDatabase();
    m_reorder = true;
    m_pending.clear();
    Q_EMIT damaged(QStringLiteral("The kept transfer queue's file was damaged. It was set aside as \"%1\" and the "
                                  "queue is kept in a new file.")
                       .arg(aside));
}

void cKeptQueue::setAside(QString* notice, QString* asideFile)
{
    closeDatabase();
    const QString aside =
        m_file + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Never deleted: the user may want what it held.
    QFile::rename(m_file, aside);
    for (const char* suffix : {"-wal", "-shm"})
        QFile::rename(m_file + QLatin1String(suffix), aside + QLatin1String(suffix));
    if (asideFile)
        *asideFile = aside;
    if (notice)
        *notice = QStringLiteral("The kept transfer queue could not be read. It was set aside as \"%1\" and the "
                                 "queue starts empty.")
                      .arg(aside);
}

bool cKeptQueue::begin()
{
    if (m_lock)
        return true;
    m_lock = std::make_unique<QLockFile>(m_file + QStringLiteral(".lock"));
    // Owned as long as its owner runs, however long: only a dead owner's lock is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    m_reading = std::async(std::launch::async, &cKeptQueue::readFile, m_file);
    return true;
}

cKeptQueue::Opened cKeptQueue::open(QString* notice)
{
    if (!begin())
        return Opened::Busy;
    Loaded loaded = m_reading.valid() ? m_reading.get() : Loaded{};
    Opened result = Opened::Kept;
    if (!loaded.ok || !openDatabase()) {
        const bool empty = loaded.empty;
        loaded = Loaded{};
        setAside(notice);
        if (notice && empty)
            notice->replace(QStringLiteral("could not be read."), QStringLiteral("could not be read: its file is empty."));
        result = Opened::Damaged;
        if (!openDatabase()) {
            closeDatabase();
            m_lock.reset();
            return Opened::Failed;
        }
    }
    m_loaded = std::move(loaded);
    m_open = true;
    return result;
}

cKeptQueue::Restored cKeptQueue::restoreInto(cQueue& queue)
{
    Restored restored;
    for (const QueueRow& row : m_loaded.rows)
        restored.bytes += double(row.Size);
    restored.rows = int(m_loaded.rows.size());
    const std::vector<quint64> ids = queue.addAll(std::move(m_loaded.rows));
    m_seqOfId.reserve(qsizetype(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        m_seqOfId.insert(ids[i], m_loaded.seqs[i]);
        m_lastSeq = std::max(m_lastSeq, m_loaded.seqs[i]);
    }
    m_loaded = Loaded{};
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
    const bool whole = m_reorder && m_queue;
    if (!db.transaction() || !(whole ? writeWhole(db) : writeChanges(db)) || !db.commit()) {
        const bool damaged = isDamaged(db);
        db.rollback();
        if (damaged && m_queue && !m_replacing) {
            m_replacing = true;
            replaceDamagedFile();
            const bool written = m_open && flush();
            m_replacing = false;
            return written;
        }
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
