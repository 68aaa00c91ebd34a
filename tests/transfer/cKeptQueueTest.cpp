// The kept queue on disk: order, facts, batches, one owner, a damaged file set aside.
#include "transfer/cKeptQueue.h"

#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velquin;

namespace {

QueueRow makeRow(const QString& name, qint64 size)
{
    QueueRow row;
    row.FileName = name;
    row.LocalPath = QStringLiteral("/downloads");
    row.RemotePath = QStringLiteral("/pub");
    row.Host = QStringLiteral("example.org");
    row.Size = size;
    row.Command = QStringLiteral("Download");
    row.Site = QStringLiteral("ftp://anna@example.org:21");
    return row;
}

class Kept : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // What another reader finds in the file now.
    QStringList onDisk()
    {
        QStringList names;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
            db.setDatabaseName(file);
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT row FROM QueueRows ORDER BY seq")));
            // A row begins with its format (1) and the file name: its UTF-8 length, little-endian, then the bytes.
            while (q.next()) {
                const QByteArray row = q.value(0).toByteArray();
                EXPECT_GE(row.size(), 5);
                EXPECT_EQ(row[0], 1);
                const quint32 length = qFromLittleEndian<quint32>(row.constData() + 1);
                names << QString::fromUtf8(row.mid(5, length));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
        return names;
    }

    TempHome home;
    QString file = home.file(QStringLiteral("queue.db"));
};

} // namespace

TEST_F(Kept, RowsComeBackInTheirOrderWithTheirFacts)
{
    {
        cKeptQueue kept(file);
        ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
        cQueue queue;
        EXPECT_TRUE(kept.restoreInto(queue).rows == 0);
        queue.add(makeRow(QStringLiteral("one"), 1));
        const quint64 two = queue.add(makeRow(QStringLiteral("two"), 2));
        queue.add(makeRow(QStringLiteral("three"), 3000000000LL)); // past 32 bits
        QueueRow started = *queue.find(two);
        started.Started = true;
        started.SourceSize = 2;
        started.SourceTimeMs = 1700000000123LL;
        queue.update(started);
        QueueRow odd = makeRow(QStringLiteral("fünf – 5.txt"), 5);
        odd.Host.clear(); // a text never set is kept as an empty one
        odd.SizeApproximate = true;
        odd.SiteId = 7;
        // A synchronization's step keeps its kind and its place in the plan's order.
        odd.Planned = true;
        odd.Command = RowCommand(RowKind::DeleteLocal);
        queue.add(odd);
        queue.remove(queue.top()->id);
    } // closing writes what is pending
    cKeptQueue kept(file);
    ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
    cQueue queue;
    ASSERT_EQ(kept.restoreInto(queue).rows, 3);
    const QList<QueueRow> rows = queue.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].Restored);
    EXPECT_EQ(rows[0].FileName, QStringLiteral("two"));
    EXPECT_TRUE(rows[0].Started);
    EXPECT_EQ(rows[0].SourceTimeMs, 1700000000123LL);
    EXPECT_EQ(rows[1].FileName, QStringLiteral("three"));
    EXPECT_EQ(rows[1].Size, 3000000000LL);
    EXPECT_FALSE(rows[1].Started);
    EXPECT_EQ(rows[1].Site, QStringLiteral("ftp://anna@example.org:21"));
    EXPECT_EQ(rows[2].FileName, QStringLiteral("fünf – 5.txt"));
    EXPECT_TRUE(rows[2].Host.isEmpty());
    EXPECT_TRUE(rows[2].SizeApproximate);
    EXPECT_EQ(rows[2].SiteId, 7);
    EXPECT_TRUE(rows[2].Planned);
    EXPECT_EQ(rows[2].kind(), RowKind::DeleteLocal);
    EXPECT_FALSE(rows[1].Planned);
    EXPECT_EQ(rows[2].LocalPath, rows[1].LocalPath);
    EXPECT_EQ(queue.count(), 3);
    EXPECT_EQ(queue.top()->FileName, QStringLiteral("two"));

    // Owner-only, in write-ahead mode.
    for (const QString& path : {file, file + QStringLiteral("-wal")}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
    }
}

// Changes reach the disk within a second, and a row about to transfer at once.
TEST_F(Kept, WritesInBatchesAndAtOnceBeforeATransfer)
{
    cKeptQueue kept(file);
    ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
    cQueue queue;
    kept.restoreInto(queue);
    const quint64 a = queue.add(makeRow(QStringLiteral("a"), 1));
    queue.add(makeRow(QStringLiteral("b"), 2));
    EXPECT_TRUE(onDisk().isEmpty()); // a batch, not a write per row
    (void)QTest::qWaitFor([&] { return onDisk() == QStringList({"a", "b"}); }, 20000); // the check below says what was there
    EXPECT_EQ(onDisk(), QStringList({"a", "b"}));

    queue.add(makeRow(QStringLiteral("c"), 3));
    QueueRow starting = *queue.find(a);
    starting.Started = true;
    queue.update(starting); // the run records the source just before the first byte
    EXPECT_EQ(onDisk(), QStringList({"a", "b", "c"}));

    queue.clear();
    (void)QTest::qWaitFor([&] { return onDisk() == QStringList(); }, 20000); // the check below says what was there
    EXPECT_EQ(onDisk(), QStringList());
}

// The list's order is the queue's: sorted, it is kept as shown.
TEST_F(Kept, AReorderedQueueIsKeptInItsNewOrder)
{
    class FlippableOrder : public AddedOrder {
    public:
        quint64 idAt(int position) override { return AddedOrder::idAt(flipped ? count() - 1 - position : position); }
        bool flipped = false;
    };
    {
        auto order = std::make_unique<FlippableOrder>();
        FlippableOrder* flippable = order.get();
        cQueue queue(std::move(order));
        cKeptQueue kept(file);
        ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
        kept.restoreInto(queue);
        for (const char* name : {"a", "b", "c"})
            queue.add(makeRow(QString::fromLatin1(name), 1));
        kept.flush();
        flippable->flipped = true;
        kept.orderChanged();
        kept.flush();
        queue.add(makeRow(QStringLiteral("d"), 1)); // shown at the top of the flipped list
        queue.remove(queue.rows().last().id);       // "a"
        kept.orderChanged();
    }
    EXPECT_EQ(onDisk(), QStringList({"d", "c", "b"}));
}

// A big queue is read in parts at once: every row comes back once, in its place, whatever
// gaps the numbering has; a bad row in any part is damage.
TEST_F(Kept, ABigQueueComesBackWholeAndInOrder)
{
    constexpr int kRows = 90001; // several parts, not an even split
    {
        cKeptQueue kept(file);
        ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
        cQueue queue;
        kept.restoreInto(queue);
        for (int i = 0; i < kRows + 5000; ++i) {
            QueueRow row = makeRow(QStringLiteral("f%1").arg(i), i);
            // The folder changes now and then: shared texts must follow it across parts.
            row.LocalPath = QStringLiteral("/downloads/%1").arg(i / 7000);
            queue.add(std::move(row));
        }
        // Gaps at the front and in the middle, as finished rows leave them.
        const QList<QueueRow> added = queue.rows();
        for (int i = 0; i < 2500; ++i) {
            queue.remove(added[i].id);
            queue.remove(added[42500 + i].id);
        }
    }
    const auto expectedName = [](int i) { return QStringLiteral("f%1").arg(i < 40000 ? i + 2500 : i + 5000); };
    {
        cKeptQueue kept(file);
        ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
        cQueue queue;
        ASSERT_EQ(kept.restoreInto(queue).rows, kRows);
        const QList<QueueRow> rows = queue.rows();
        ASSERT_EQ(rows.size(), kRows);
        int wrong = 0;
        for (int i = 0; i < kRows; ++i) {
            const int source = expectedName(i).mid(1).toInt();
            wrong += rows[i].FileName != expectedName(i) || rows[i].Size != source ||
                     rows[i].LocalPath != QStringLiteral("/downloads/%1").arg(source / 7000) || !rows[i].Restored;
        }
        EXPECT_EQ(wrong, 0);
        // Rows added now come after the kept ones.
        queue.add(makeRow(QStringLiteral("later"), 1));
    }
    EXPECT_EQ(onDisk().size(), kRows + 1);
    EXPECT_EQ(onDisk().last(), QStringLiteral("later"));

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE QueueRows SET row = x'01ffffff7f' WHERE seq = (SELECT max(seq) - 3 "
                                          "FROM QueueRows)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    cKeptQueue kept(file);
    QString notice;
    EXPECT_EQ(kept.open(&notice), cKeptQueue::Opened::Damaged);
    cQueue queue;
    EXPECT_EQ(kept.restoreInto(queue).rows, 0);
}

TEST_F(Kept, OneRunningCopyOwnsTheKeptQueue)
{
    auto first = std::make_unique<cKeptQueue>(file);
    ASSERT_EQ(first->open(nullptr), cKeptQueue::Opened::Kept);
    cKeptQueue second(file);
    EXPECT_EQ(second.open(nullptr), cKeptQueue::Opened::Busy);
    EXPECT_FALSE(second.isOpen());
    first.reset();
    cKeptQueue third(file);
    EXPECT_EQ(third.open(nullptr), cKeptQueue::Opened::Kept);
}

// A sound database whose row does not read back whole is damaged too: no row is dropped quietly.
TEST_F(Kept, ARowThatDoesNotReadBackIsDamage)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE QueueRows (seq INTEGER PRIMARY KEY, row BLOB NOT NULL)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO QueueRows VALUES (1, x'00000001ffffff00')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    cKeptQueue kept(file);
    QString notice;
    EXPECT_EQ(kept.open(&notice), cKeptQueue::Opened::Damaged);
    EXPECT_FALSE(notice.isEmpty());
    cQueue queue;
    EXPECT_TRUE(kept.restoreInto(queue).rows == 0);
}

TEST_F(Kept, ADamagedFileIsSetAsideAndAFreshQueueStarts)
{
    const QList<QByteArray> damaged = {
        QByteArray("this is no database at all, only text that someone wrote here"),
        QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(4000, '\x7f'), // a header, then rubbish
        QByteArray(), // nothing at all: a full disk or a crash
    };
    for (const QByteArray& content : damaged) {
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QString notice;
        {
            cKeptQueue kept(file);
            ASSERT_EQ(kept.open(&notice), cKeptQueue::Opened::Damaged);
            EXPECT_TRUE(notice.contains(QStringLiteral("could not be read"))) << notice.toStdString();
            cQueue queue;
            EXPECT_TRUE(kept.restoreInto(queue).rows == 0);
            queue.add(makeRow(QStringLiteral("fresh"), 1));
        }
        // Set aside with every byte, never deleted; the fresh queue works.
        const QStringList aside = QDir(home.path()).entryList({QStringLiteral("queue.db.damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(',').toStdString();
        EXPECT_TRUE(notice.contains(aside[0]));
        QFile kept(QDir(home.path()).filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
        EXPECT_EQ(onDisk(), QStringList({"fresh"}));
        // Said once: the next start finds a good file.
        cKeptQueue again(file);
        EXPECT_EQ(again.open(&notice), cKeptQueue::Opened::Kept);
    }
}

// Damage where no row lives (the list of free pages) is not met by reading the
// rows; it shows at the next write. The file goes aside whole, every row is
// written to a new one, and the user is told once.
TEST_F(Kept, DamageFoundAtAWriteSetsTheFileAsideAndKeepsEveryRow)
{
    {
        cKeptQueue kept(file);
        ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept);
        cQueue queue;
        kept.restoreInto(queue);
        QList<quint64> ids;
        // Long names fill many pages; removing most of them leaves those pages free.
        for (int i = 0; i < 400; ++i)
            ids << queue.add(makeRow(QStringLiteral("%1-").arg(i) + QString(300, QLatin1Char('n')), i));
        ASSERT_TRUE(kept.flush());
        for (int i = 0; i < 390; ++i)
            queue.remove(ids[i]);
        ASSERT_TRUE(kept.flush());
    }
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadWrite));
    QByteArray header = raw.read(100);
    ASSERT_GT(qFromBigEndian<quint32>(header.constData() + 36), 0u) << "no free pages to damage";
    // The first free-list page now points far past the end of the file.
    qToBigEndian<quint32>(0x7fffff00, header.data() + 32);
    raw.seek(0);
    raw.write(header);
    raw.close();
    const QByteArray damagedBytes = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    cKeptQueue kept(file);
    ASSERT_EQ(kept.open(nullptr), cKeptQueue::Opened::Kept); // every row reads back
    cQueue queue;
    EXPECT_EQ(kept.restoreInto(queue).rows, 10);
    QStringList notices;
    QObject::connect(&kept, &cKeptQueue::damaged, [&](const QString& notice) { notices << notice; });
    for (int i = 0; i < 50; ++i)
        queue.add(makeRow(QStringLiteral("new-%1-").arg(i) + QString(300, QLatin1Char('m')), i));
    EXPECT_TRUE(kept.flush());
    ASSERT_EQ(notices.size(), 1);
    const QStringList aside = QDir(home.path()).entryList({QStringLiteral("queue.db.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << aside.join(',').toStdString();
    EXPECT_TRUE(notices[0].contains(aside[0])) << notices[0].toStdString();
    QFile setAside(QDir(home.path()).filePath(aside[0]));
    ASSERT_TRUE(setAside.open(QIODevice::ReadOnly));
    EXPECT_EQ(setAside.readAll(), damagedBytes);
    const QStringList rows = onDisk();
    EXPECT_EQ(rows.size(), 60);
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("390-")));
    EXPECT_TRUE(rows.last().startsWith(QStringLiteral("new-49-")));
    // Said once: later writes go to the new file quietly.
    queue.add(makeRow(QStringLiteral("later"), 1));
    EXPECT_TRUE(kept.flush());
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(onDisk().size(), 61);
}
