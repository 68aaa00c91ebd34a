// The unzip component and window against hostile archives made here: links
// that lead out, entries larger than declared, modes, passwords, long and odd
// names, and the window's choosing, refusing, closing and split archives.
#include "archive/ArchiveTestKit.h"
#include "archive/cUnzipper.h"
#include "archive/frmunzip.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace velquin;
using namespace velquin::test;

namespace {

struct Item {
    QByteArray name;
    QByteArray content;
    quint32 mode = S_IFREG | 0644;
    bool clear = false; // not encrypted when the others are
};

Item link(const char* name, const QByteArray& target)
{
    return Item{name, target, S_IFLNK | 0777};
}

// An archive of the items, stored, with Unix modes; encrypted (AES unless told) when a password is given.
bool makeZip(const QString& path, const QList<Item>& items, const char* password = nullptr,
             zip_uint16_t encryption = ZIP_EM_AES_256)
{
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        return false;
    for (const Item& item : items) {
        zip_source_t* source = zip_source_buffer(za, item.content.constData(), zip_uint64_t(item.content.size()), 0);
        const zip_int64_t index = zip_file_add(za, item.name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(za);
            return false;
        }
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
        zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(item.mode) << 16);
        if (password && !item.clear)
            zip_file_set_encryption(za, zip_uint64_t(index), encryption, password);
    }
    return zip_close(za) == 0;
}

void put16(QByteArray& b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, qsizetype at, quint32 v)
{
    put16(b, at, quint16(v));
    put16(b, at + 2, quint16(v >> 16));
}

// Sets the uncompressed size in both headers of every entry of a libzip archive.
void declareSize(QByteArray& bytes, quint32 size)
{
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0; at = bytes.indexOf("PK\x03\x04", at + 4))
        put32(bytes, at + 22, size);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
        put32(bytes, at + 24, size);
}

// One stored entry whose headers declare `declared` bytes through the zip64 extra field.
QByteArray zip64Declaring(const QByteArray& name, const QByteArray& data, quint64 declared)
{
    const auto extra = [&](bool local) {
        QByteArray e(4, '\0');
        put16(e, 0, 1);
        put16(e, 2, local ? 16 : 8);
        QByteArray sizes(local ? 16 : 8, '\0');
        for (int i = 0; i < 8; ++i)
            sizes[i] = char(declared >> (8 * i));
        if (local)
            for (int i = 0; i < 8; ++i)
                sizes[8 + i] = char(quint64(data.size()) >> (8 * i));
        return e + sizes;
    };
    QByteArray out;
    QByteArray local(30, '\0');
    put32(local, 0, 0x04034b50);
    put16(local, 4, 45);
    put32(local, 18, 0xffffffffu);
    put32(local, 22, 0xffffffffu);
    put16(local, 26, quint16(name.size()));
    const QByteArray localExtra = extra(true);
    put16(local, 28, quint16(localExtra.size()));
    out += local + name + localExtra + data;
    const qsizetype cdAt = out.size();
    QByteArray central(46, '\0');
    put32(central, 0, 0x02014b50);
    put16(central, 4, quint16(3 << 8 | 45));
    put16(central, 6, 45);
    put32(central, 20, quint32(data.size()));
    put32(central, 24, 0xffffffffu);
    put16(central, 28, quint16(name.size()));
    const QByteArray centralExtra = extra(false);
    put16(central, 30, quint16(centralExtra.size()));
    put32(central, 38, quint32(S_IFREG | 0644) << 16);
    out += central + name + centralExtra;
    QByteArray end(22, '\0');
    put32(end, 0, 0x06054b50);
    put16(end, 8, 1);
    put16(end, 10, 1);
    put32(end, 12, quint32(out.size() - cdAt));
    put32(end, 16, quint32(cdAt));
    return out + end;
}

// Where a link leads: followed on disk as far as it exists, then taken as written.
QString leadsTo(const QString& linkPath)
{
    QByteArray raw(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(linkPath).constData(), raw.data(), size_t(raw.size()));
    if (n <= 0)
        return QString();
    QString current = QFileInfo(QFileInfo(linkPath).absolutePath()).canonicalFilePath();
    for (const QString& part : QFile::decodeName(raw.left(n)).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString next = QDir::cleanPath(current + QLatin1Char('/') + part);
        const QString real = QFileInfo(next).canonicalFilePath();
        current = real.isEmpty() ? next : real;
    }
    return current;
}

class UnzipHardening : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    struct Run {
        bool ok = false;
        int badCrc = 0, badFile = 0, refused = 0, finished = 0, asked = 0;
        QString status;
        QStringList problems;
    };
    Run extract(const QString& archive, const QString& out, QStringList passwords = {},
                int overwrite = cUnzipper::OverwriteAlways)
    {
        cUnzipper unzip;
        Run r;
        QObject::connect(&unzip, &cUnzipper::UnzipBadCrc, [&] { ++r.badCrc; });
        QObject::connect(&unzip, &cUnzipper::UnzipBadFile, [&] { ++r.badFile; });
        QObject::connect(&unzip, &cUnzipper::UnzipRefused, [&] { ++r.refused; });
        QObject::connect(&unzip, &cUnzipper::UnzipFinished, [&] { ++r.finished; });
        QObject::connect(&unzip, &cUnzipper::UnzipPasswordNeeded, [&] {
            ++r.asked;
            unzip.setPassword(passwords.isEmpty() ? QString() : passwords.takeFirst());
        });
        unzip.setArchiveFile(archive);
        unzip.setOutputFolder(out);
        unzip.setOverwriteMode(overwrite);
        unzip.AddFileSpec(QStringLiteral("*"));
        r.ok = unzip.ExtractFiles();
        r.status = unzip.StatusText();
        r.problems = unzip.Problems();
        return r;
    }

    // Every link under `out` leads inside it, and no temporary file is left.
    void expectContained(const QString& out)
    {
        const QString root = QFileInfo(out).canonicalFilePath();
        for (const QString& name : treeOf(out)) {
            const QString full = out + QLatin1Char('/') + name;
            EXPECT_FALSE(name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".link"))) << name.toStdString();
            if (!QFileInfo(full).isSymLink())
                continue;
            const QString target = leadsTo(full);
            EXPECT_TRUE(target == root || target.startsWith(root + QLatin1Char('/')))
                << name.toStdString() << " -> " << target.toStdString();
        }
    }

    QTemporaryDir dir;
};

TEST_F(UnzipHardening, LinksThatLeadOutAreRefusedAndOrdinaryOnesKept)
{
    struct Case {
        const char* what;
        QList<Item> items;
        QStringList tree;     // what the output folder holds afterwards
        QStringList refused;  // entries named in the problems
    };
    const QList<Case> cases = {
        {"a NUL byte cuts the target short",
         {link("nul", QByteArray("../..\0x", 7)), {"f.txt", "f"}},
         {"f.txt"},
         {"nul"}},
        {"control characters",
         {link("ctl", "a\nb"), link("esc", "a\x1b[2Jb"), {"a", "a"}},
         {"a"},
         {"ctl", "esc"}},
        {"a chain through a link to the parent",
         {link("d/u", ".."), link("d/u/d/u/d/u/l", "../../../../../../etc/passwd"),
          link("d/u/esc", "../../secret.txt"), {"d/keep.txt", "k"}},
         {"d", "d/keep.txt", "d/u"},
         {"d/u/d/u/d/u/l", "d/u/esc"}},
        {"a missing target outside",
         {link("gone", "../missing/x"), link("deep/gone", "../../missing")},
         {}, // the folder made for a refused entry goes with it
         {"gone", "deep/gone"}},
        {"a climb after a name that a later link fills",
         {link("p/l1", "../q/.."), link("q", "."), {"p/f", "f"}},
         {"p", "p/f", "q"},
         {"p/l1"}},
        {"ordinary links, at the top and below",
         {{"lib.so.1", "elf"}, link("lib.so", "lib.so.1"), {"share/doc/a.txt", "a"},
          link("share/doc/b.txt", "a.txt"), link("share/up", "../lib.so.1"), link("dangling", "not-yet")},
         {"dangling", "lib.so", "lib.so.1", "share", "share/doc", "share/doc/a.txt", "share/doc/b.txt", "share/up"},
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = path(QStringLiteral("links%1.zip").arg(n));
        const QString out = path(QStringLiteral("box%1/out").arg(n++));
        ASSERT_TRUE(makeZip(archive, c.items));
        const Run r = extract(archive, out);
        EXPECT_EQ(treeOf(out), c.tree) << r.problems.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(r.ok, c.refused.isEmpty());
        EXPECT_EQ(r.refused, c.refused.isEmpty() ? 0 : 1);
        EXPECT_EQ(r.badFile, 0);
        EXPECT_EQ(r.problems.size(), c.refused.size()) << r.problems.join(QStringLiteral("; ")).toStdString();
        for (const QString& name : c.refused)
            EXPECT_EQ(r.problems.filter(QStringLiteral("Refused %1:").arg(name)).size(), 1) << name.toStdString();
        expectContained(out);
        EXPECT_EQ(treeOf(QFileInfo(out).absolutePath()).size(), c.tree.size() + 1); // nothing beside "out"
    }
    EXPECT_EQ(readFile(path(QStringLiteral("box5/out/lib.so"))), QByteArray("elf"));
    EXPECT_EQ(readFile(path(QStringLiteral("box5/out/share/doc/b.txt"))), QByteArray("a"));
}

// A link already on disk that leads out stops a link made through it, even
// when the target it would reach does not exist.
TEST_F(UnzipHardening, ALinkOnDiskThatLeadsOutIsNotFollowed)
{
    const QString outside = path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString out = path(QStringLiteral("box/out"));
    QDir().mkpath(out);
    ASSERT_EQ(::symlink("../../outside", QFile::encodeName(out + "/door").constData()), 0);
    const QString archive = path(QStringLiteral("door.zip"));
    ASSERT_TRUE(makeZip(archive, {link("via", "door/new"), link("sub/via", "../door")}));
    const Run r = extract(archive, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problems.size(), 2) << r.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(treeOf(out), QStringList{"door"});
    EXPECT_EQ(treeOf(outside), QStringList());
}

TEST_F(UnzipHardening, AnEntryLargerThanDeclaredStopsAsDamaged)
{
    const QString archive = path(QStringLiteral("bomb.zip"));
    ASSERT_TRUE(makeZip(archive, {{"bomb.bin", QByteArray(600 * 1024, 'z')}, {"fine.txt", "fine"}}));
    QByteArray bytes = readFile(archive);
    // Only the first entry's headers lie.
    const qsizetype local = bytes.indexOf("PK\x03\x04");
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    put32(bytes, local + 22, 1000);
    put32(bytes, central + 24, 1000);
    ASSERT_TRUE(writeFile(archive, bytes));

    const QString out = path(QStringLiteral("bomb-out"));
    const Run r = extract(archive, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.badCrc, 1);
    EXPECT_EQ(r.finished, 0);
    ASSERT_EQ(r.problems.size(), 1);
    EXPECT_TRUE(r.problems[0].contains(QStringLiteral("bomb.bin"))) << r.problems[0].toStdString();
    EXPECT_TRUE(r.problems[0].contains(QStringLiteral("1000 bytes"))) << r.problems[0].toStdString();
    EXPECT_EQ(treeOf(out), QStringList{"fine.txt"});

    // Shorter than declared is damaged as well.
    ASSERT_TRUE(makeZip(archive, {{"short.bin", QByteArray(100, 's')}}));
    bytes = readFile(archive);
    declareSize(bytes, 5000);
    ASSERT_TRUE(writeFile(archive, bytes));
    const Run shorter = extract(archive, path(QStringLiteral("short-out")));
    EXPECT_EQ(shorter.badCrc, 1);
    EXPECT_EQ(treeOf(path(QStringLiteral("short-out"))), QStringList());
}

TEST_F(UnzipHardening, DeclaredSizesThatDoNotFitAreRefusedBeforeAnythingIsWritten)
{
    const QString archive = path(QStringLiteral("huge.zip"));
    ASSERT_TRUE(writeFile(archive, zip64Declaring("huge.bin", "tiny", quint64(1) << 52)));
    cUnzipper reader;
    reader.setArchiveFile(archive);
    ASSERT_TRUE(reader.ReadArchive());
    ASSERT_EQ(reader.EntryCount(), 1);
    ASSERT_TRUE(reader.EntryInfo(0).startsWith(QStringLiteral("huge.bin|huge.bin||4503599627370496|4|")))
        << reader.EntryInfo(0).toStdString();

    const QString out = path(QStringLiteral("huge-out"));
    const Run r = extract(archive, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(r.badFile, 0);
    EXPECT_TRUE(r.status.startsWith(QStringLiteral("Not enough free space in %1:").arg(out))) << r.status.toStdString();
    EXPECT_TRUE(r.status.contains(QStringLiteral("4503599627370496 bytes"))) << r.status.toStdString();
    EXPECT_EQ(treeOf(out), QStringList());
}

TEST_F(UnzipHardening, ModesKeepWithinTheUmaskAndNeverOpenWritingToOthers)
{
    const QString archive = path(QStringLiteral("modes.zip"));
    ASSERT_TRUE(makeZip(archive, {{"all.sh", "x", S_IFREG | 0777},
                                  {"shared.txt", "x", S_IFREG | 0666},
                                  {"suid", "x", S_IFREG | S_ISUID | S_ISGID | 0755},
                                  {"private", "x", S_IFREG | 0600}}));
    struct Case {
        mode_t umask;
        mode_t all, shared, suid, priv;
    };
    for (const Case& c : {Case{022, 0755, 0644, 0755, 0600}, Case{0, 0755, 0644, 0755, 0600},
                          Case{077, 0700, 0600, 0700, 0600}, Case{027, 0750, 0640, 0750, 0600}}) {
        SCOPED_TRACE(c.umask);
        const mode_t saved = ::umask(c.umask);
        const QString out = path(QStringLiteral("modes%1").arg(c.umask));
        const Run r = extract(archive, out);
        ::umask(saved);
        EXPECT_TRUE(r.ok);
        const auto modeOf = [&](const char* name) {
            struct stat st {};
            ::stat(QFile::encodeName(out + QLatin1Char('/') + QLatin1String(name)).constData(), &st);
            return st.st_mode & 07777;
        };
        EXPECT_EQ(modeOf("all.sh"), c.all);
        EXPECT_EQ(modeOf("shared.txt"), c.shared);
        EXPECT_EQ(modeOf("suid"), c.suid);
        EXPECT_EQ(modeOf("private"), c.priv);
    }
}

// An AES archive whose two-byte password check refuses `wrong` (a random
// salt lets about one in 65536 wrong passwords through it).
void makeLocked(const QString& archive, const QList<Item>& items, const char* right, const char* wrong)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ASSERT_TRUE(makeZip(archive, items, right));
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, nullptr);
        ASSERT_TRUE(za);
        zip_file_t* file = zip_fopen_index_encrypted(za, 0, 0, wrong);
        const bool refused = !file;
        if (file)
            zip_fclose(file);
        zip_discard(za);
        if (refused)
            return;
    }
    FAIL() << "the wrong password kept passing the check";
}

TEST_F(UnzipHardening, AWrongPasswordThenCancelSaysEncryptedFilesWereSkipped)
{
    const QString archive = path(QStringLiteral("locked.zip"));
    makeLocked(archive, {{"secret.txt", "secret"}, {"more.txt", "more"}}, "right", "wrong");
    const QString out = path(QStringLiteral("locked-out"));
    const Run r = extract(archive, out, {QStringLiteral("wrong"), QString()});
    EXPECT_EQ(r.asked, 2); // once more after the wrong one, then no more once declined
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.finished, 1);
    EXPECT_NE(r.status, QStringLiteral("Finished"));
    EXPECT_TRUE(r.status.contains(QStringLiteral("2 encrypted file(s) skipped"))) << r.status.toStdString();
    EXPECT_EQ(treeOf(out), QStringList());

    const Run right = extract(archive, out, {QStringLiteral("right")});
    EXPECT_EQ(right.status, QStringLiteral("Finished"));
    EXPECT_EQ(readFile(out + QStringLiteral("/more.txt")), QByteArray("more"));
}

TEST_F(UnzipHardening, NamesUpToTheLongestTheSystemTakesExtract)
{
    const QByteArray longest(255, 'n');
    const QByteArray wide = QString(127, QChar(0xe9)).toUtf8() + "x"; // 255 bytes, two to a character
    const QByteArray folderAndName = QByteArray(250, 'd') + '/' + QByteArray(243, 'f');
    const QString archive = path(QStringLiteral("long.zip"));
    ASSERT_TRUE(makeZip(archive, {{longest, "1"}, {wide, "2"}, {folderAndName, "3"}, link("l" + QByteArray(254, 'k'), longest)}));
    const QString out = path(QStringLiteral("long-out"));
    const Run r = extract(archive, out);
    EXPECT_TRUE(r.ok) << r.problems.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(readFile(out + QLatin1Char('/') + QFile::decodeName(longest)), QByteArray("1"));
    EXPECT_EQ(readFile(out + QLatin1Char('/') + QString::fromUtf8(wide)), QByteArray("2"));
    EXPECT_EQ(readFile(out + QLatin1Char('/') + QFile::decodeName(folderAndName)), QByteArray("3"));
    EXPECT_EQ(readFile(out + QStringLiteral("/l") + QString(254, QLatin1Char('k'))), QByteArray("1"));
    EXPECT_EQ(treeOf(out).size(), 5);
}

// Entries whose data overlap: many central entries on one local header (the
// small archive that extracts into gigabytes), and one whose data runs into
// the central directory. Both are refused whole, before anything is written.
TEST_F(UnzipHardening, EntriesThatShareDataOrOverlapTheDirectoryAreRefused)
{
    const QString one = path(QStringLiteral("one.zip"));
    {
        int code = 0;
        zip_t* za = zip_open(QFile::encodeName(one).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_TRUE(za);
        static const QByteArray zeros(1 << 20, '\0');
        zip_source_t* source = zip_source_buffer(za, zeros.constData(), zip_uint64_t(zeros.size()), 0);
        ASSERT_EQ(zip_file_add(za, "f0000", source, 0), 0);
        zip_set_file_compression(za, 0, ZIP_CM_DEFLATE, 9);
        ASSERT_EQ(zip_close(za), 0);
    }
    const QByteArray bytes = readFile(one);
    const qsizetype cdAt = bytes.indexOf("PK\x01\x02");
    const qsizetype endAt = bytes.lastIndexOf("PK\x05\x06");
    ASSERT_GT(cdAt, 0);
    const QByteArray central = bytes.mid(cdAt, endAt - cdAt);
    ASSERT_EQ(central.size(), 46 + 5); // no extra field, no comment

    QByteArray bomb = bytes.left(cdAt);
    constexpr int kEntries = 2000;
    for (int i = 0; i < kEntries; ++i)
        bomb += central.left(46) + 'f' + QByteArray::number(i).rightJustified(4, '0');
    QByteArray end = bytes.mid(endAt, 22);
    put16(end, 8, kEntries);
    put16(end, 10, kEntries);
    put32(end, 12, quint32(bomb.size() - cdAt));
    bomb += end;

    QByteArray intoDirectory = bytes;
    put32(intoDirectory, cdAt + 20, quint32(cdAt - bytes.indexOf("PK\x03\x04") - 30 - 5 + 1)); // one byte too many

    struct Case {
        const char* what;
        QByteArray archive;
        int entries;
    } cases[] = {{"2,000 entries on one header", bomb, kEntries}, {"data into the directory", intoDirectory, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = path(QStringLiteral("overlap.zip"));
        ASSERT_TRUE(writeFile(archive, c.archive));
        cUnzipper reader;
        reader.setArchiveFile(archive);
        ASSERT_TRUE(reader.ReadArchive()); // listed, as other tools list it
        EXPECT_EQ(reader.EntryCount(), c.entries);
        const QString out = path(QStringLiteral("overlap-out"));
        const Run r = extract(archive, out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.finished, 0);
        EXPECT_EQ(r.refused, 1);
        EXPECT_EQ(r.badCrc, 0);
        EXPECT_TRUE(r.status.contains(QStringLiteral("overlap"))) << r.status.toStdString();
        EXPECT_EQ(treeOf(out), QStringList());
    }
    // The archive as made extracts.
    const Run plain = extract(one, path(QStringLiteral("one-out")));
    EXPECT_TRUE(plain.ok) << plain.status.toStdString();
    EXPECT_EQ(QFileInfo(path(QStringLiteral("one-out/f0000"))).size(), 1 << 20);
}

// Many entries are written at once, yet each outcome is what writing them one
// by one gives: problems in archive order, each said as ever, a damaged entry
// in the middle leaves no file (under any name) and no folder made for it,
// the same name twice ends as the overwrite rule says, a file where a later
// entry needs a folder refuses that entry, and everything else is whole.
TEST_F(UnzipHardening, EntriesWrittenAtOnceSettleAsOneByOne)
{
    QList<Item> items;
    QMap<QString, QByteArray> good; // what each written file holds at the end
    QList<QByteArray> damagedData;
    const auto add = [&](const QByteArray& name, const QByteArray& content) { items.append(Item{name, content}); };
    const auto addDamaged = [&](const QByteArray& name) {
        damagedData.append(noise(3000, quint32(7000 + damagedData.size())));
        add(name, damagedData.last());
    };
    for (int i = 0; i < 400; ++i) {
        const QByteArray name = QStringLiteral("d%1/f%2.txt").arg(i / 20, 2, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0')).toUtf8();
        const QByteArray content = prose(1 + i % 7, quint32(i)) + noise(i * 37 % 5000, quint32(i));
        switch (i) {
        case 100: addDamaged("bad/deep/x.bin"); break;
        case 150: add("../evil.txt", "evil"); break;
        case 200: add("d02/g050.txt", "the second d02/f050.txt"); break; // renamed below
        case 300: add("clash", "a file"); good.insert(QStringLiteral("clash"), "a file"); break;
        case 301: add("clash/inner.txt", "inner"); break;
        case 320: addDamaged("gone/a.bin"); break;
        case 321: addDamaged("gone/b.bin"); break;
        case 330: addDamaged("mixed/x.bin"); break;
        case 331: add("mixed/y.txt", "y"); good.insert(QStringLiteral("mixed/y.txt"), "y"); break;
        case 399: addDamaged("d07/last.bin"); break;
        default: add(name, content); good.insert(QString::fromUtf8(name), content);
        }
    }
    const QString archive = path(QStringLiteral("many.zip"));
    ASSERT_TRUE(makeZip(archive, items));
    QByteArray bytes = readFile(archive);
    ASSERT_EQ(bytes.count("d02/g050.txt"), 2); // its local and central names
    bytes.replace("d02/g050.txt", "d02/f050.txt");
    for (const QByteArray& data : damagedData) {
        const qsizetype at = bytes.indexOf(data.mid(1500, 32));
        ASSERT_GT(at, 0);
        bytes[at] = char(bytes[at] ^ 0x21);
    }
    ASSERT_TRUE(writeFile(archive, bytes));

    struct Case {
        int overwrite;
        QByteArray second; // what d02/f050.txt holds at the end
    } cases[] = {
        {cUnzipper::OverwriteAlways, "the second d02/f050.txt"},
        {cUnzipper::OverwriteNever, good.value(QStringLiteral("d02/f050.txt"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overwrite);
        const QString out = path(QStringLiteral("out%1").arg(c.overwrite));
        const Run r = extract(archive, out, {}, c.overwrite);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.finished, 0);
        EXPECT_EQ(r.badCrc, 5);
        EXPECT_EQ(r.refused, 1); // said once, for the first
        const QStringList starts = {
            "bad/deep/x.bin failed its check",
            "Refused ../evil.txt: it would be written outside the output folder",
            "Cannot create the folder " + QFileInfo(out).canonicalFilePath() + "/clash: a file is in the way",
            "gone/a.bin failed its check",
            "gone/b.bin failed its check",
            "mixed/x.bin failed its check",
            "d07/last.bin failed its check",
        };
        ASSERT_EQ(r.problems.size(), starts.size()) << r.problems.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < starts.size(); ++i)
            EXPECT_TRUE(r.problems[i].startsWith(starts[i])) << r.problems[i].toStdString();
        EXPECT_EQ(r.status, r.problems.last());

        QMap<QString, QByteArray> expected = good;
        expected.insert(QStringLiteral("d02/f050.txt"), c.second);
        QStringList tree;
        for (auto file = expected.cbegin(); file != expected.cend(); ++file) {
            tree << file.key();
            const qsizetype slash = file.key().lastIndexOf(QLatin1Char('/'));
            if (slash > 0 && !tree.contains(file.key().left(slash)))
                tree << file.key().left(slash);
            EXPECT_TRUE(readFile(out + QLatin1Char('/') + file.key()) == file.value()) << file.key().toStdString();
        }
        tree.sort();
        EXPECT_EQ(treeOf(out), tree);
        expectContained(out);
    }
}

// Stopped while many entries are being written: no event after the stop, no
// temporary file left, and every file left is whole.
TEST_F(UnzipHardening, StoppedWhileManyAreWrittenSaysNothingMore)
{
    QList<Item> items;
    QList<QByteArray> damagedData;
    for (int i = 0; i < 120; ++i) {
        items.append(Item{QStringLiteral("f%1.bin").arg(i).toUtf8(), noise(20000 + i, quint32(100 + i))});
        if (i % 3 == 1)
            damagedData.append(items.last().content);
    }
    const QString archive = path(QStringLiteral("stopped.zip"));
    ASSERT_TRUE(makeZip(archive, items));
    QByteArray bytes = readFile(archive);
    for (const QByteArray& data : damagedData) {
        const qsizetype at = bytes.indexOf(data.mid(10000, 32));
        ASSERT_GT(at, 0);
        bytes[at] = char(bytes[at] ^ 0x44);
    }
    ASSERT_TRUE(writeFile(archive, bytes));

    cUnzipper unzip;
    int badCrc = 0, refused = 0, finished = 0;
    // The user stops at the first damaged file.
    QObject::connect(&unzip, &cUnzipper::UnzipBadCrc, [&] {
        ++badCrc;
        unzip.Abort();
    });
    QObject::connect(&unzip, &cUnzipper::UnzipRefused, [&] { ++refused; });
    QObject::connect(&unzip, &cUnzipper::UnzipFinished, [&] { ++finished; });
    const QString out = path(QStringLiteral("stopped-out"));
    unzip.setArchiveFile(archive);
    unzip.setOutputFolder(out);
    unzip.AddFileSpec(QStringLiteral("*"));
    EXPECT_FALSE(unzip.ExtractFiles());
    EXPECT_EQ(badCrc, 1);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(unzip.StatusText(), QStringLiteral("Stopped"));
    EXPECT_EQ(unzip.Problems().size(), 1);
    const QStringList left = treeOf(out);
    EXPECT_TRUE(left.contains(QStringLiteral("f0.bin")));
    EXPECT_FALSE(left.contains(QStringLiteral("f1.bin")));
    for (const QString& name : left) {
        const int i = name.mid(1, name.indexOf(QLatin1Char('.')) - 1).toInt();
        EXPECT_NE(i % 3, 1) << name.toStdString();
        EXPECT_TRUE(readFile(out + QLatin1Char('/') + name) == items[i].content) << name.toStdString();
    }
    expectContained(out);
}

// Two entries that reach one file through a link already in the output
// folder (inside it) settle as one by one: the later replaces the earlier
// only as the overwrite rule says, however long the earlier takes to write.
TEST_F(UnzipHardening, EntriesThatMeetThroughALinkOnDiskSettleAsOneByOne)
{
    const QByteArray large(24 << 20, 'a');
    const QList<Item> items = {Item{"real/f.bin", large}, Item{"via/f.bin", "the later one"}};
    const QString archive = path(QStringLiteral("meet.zip"));
    ASSERT_TRUE(makeZip(archive, items));
    struct Case {
        int overwrite;
        QByteArray kept;
    } cases[] = {{cUnzipper::OverwriteAlways, "the later one"}, {cUnzipper::OverwriteNever, large}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overwrite);
        const QString out = path(QStringLiteral("meet%1").arg(c.overwrite));
        ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/real")));
        ASSERT_TRUE(QFile::link(QStringLiteral("real"), out + QStringLiteral("/via")));
        const Run r = extract(archive, out, {}, c.overwrite);
        EXPECT_TRUE(r.ok) << r.problems.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(readFile(out + QStringLiteral("/real/f.bin")) == c.kept);
        expectContained(out);
    }
}

// An encrypted entry among plain ones is asked for after the plain ones
// before it are settled, once; the ones after it are written too.
TEST_F(UnzipHardening, AnEncryptedEntryAmongPlainOnesIsAskedForOnce)
{
    QList<Item> items;
    for (int i = 0; i < 40; ++i)
        items.append(Item{QStringLiteral("p%1.txt").arg(i).toUtf8(), prose(3, quint32(i)), S_IFREG | 0644, true});
    items.insert(20, Item{"secret.txt", "secret"});
    const QString archive = path(QStringLiteral("mixed.zip"));
    ASSERT_TRUE(makeZip(archive, items, "right"));
    const QString out = path(QStringLiteral("mixed-out"));
    const Run r = extract(archive, out, {QStringLiteral("right")});
    EXPECT_TRUE(r.ok) << r.problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.asked, 1);
    EXPECT_EQ(treeOf(out).size(), 41);
    for (const Item& item : items)
        EXPECT_TRUE(readFile(out + QLatin1Char('/') + QString::fromUtf8(item.name)) == item.content) << item.name.constData();
}

// A NUL in a stored name (which the library turns into a space, "..\0" into
// ".. "), parts that read as "..", and paths longer than the system takes are
// refused, and the folders made on the way are gone again; the rest extracts.
TEST_F(UnzipHardening, NamesThatAreNotWhatTheySayAreRefusedAndLeaveNoFolders)
{
    const QByteArray tooLong = QByteArray(200, 'd').append('/').repeated(25) + "f.txt"; // over 4,096 bytes
    const QString archive = path(QStringLiteral("names.zip"));
    ASSERT_TRUE(makeZip(archive, {{"AAA/evil.txt", "evil"},
                                  {"sub/BBBBB/x.txt", "x"},
                                  {"sub/.. /y.txt", "y"},
                                  {tooLong, "long"},
                                  {"fine.txt", "fine"}}));
    QByteArray bytes = readFile(archive);
    bytes.replace("AAA/evil", QByteArray("..\0/evil", 8));
    bytes.replace("BBBBB/x", QByteArray("..\0xx/x", 7));
    ASSERT_TRUE(writeFile(archive, bytes));

    cUnzipper reader;
    reader.setArchiveFile(archive);
    ASSERT_TRUE(reader.ReadArchive());
    EXPECT_TRUE(reader.EntryInfo(0).startsWith(QStringLiteral("..\u2400/evil.txt|"))) << reader.EntryInfo(0).toStdString();

    const QString out = path(QStringLiteral("names-out"));
    const Run r = extract(archive, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refused, 1); // said once
    ASSERT_EQ(r.problems.size(), 4) << r.problems.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(r.problems[0].contains(QStringLiteral("NUL"))) << r.problems[0].toStdString();
    EXPECT_TRUE(r.problems[1].contains(QStringLiteral("NUL"))) << r.problems[1].toStdString();
    EXPECT_TRUE(r.problems[2].contains(QStringLiteral("looks like \"..\""))) << r.problems[2].toStdString();
    EXPECT_TRUE(r.problems[3].contains(QStringLiteral("longer than this system takes"))) << r.problems[3].toStdString();
    EXPECT_EQ(treeOf(out), QStringList{"fine.txt"});

    // A damaged entry deep in new folders takes them with it; folders that hold a written file stay.
    ASSERT_TRUE(makeZip(archive, {{"keep/a.txt", "a"}, {"keep/new/deeper/bad.bin", QByteArray(100, 'b')}}));
    bytes = readFile(archive);
    const qsizetype second = bytes.indexOf("PK\x03\x04", 4);
    put32(bytes, second + 14, 0xdeadbeef); // its CRC, in both headers
    put32(bytes, bytes.lastIndexOf("PK\x01\x02") + 16, 0xdeadbeef);
    ASSERT_TRUE(writeFile(archive, bytes));
    const QString damagedOut = path(QStringLiteral("damaged-out"));
    const Run damaged = extract(archive, damagedOut);
    EXPECT_EQ(damaged.badCrc, 1);
    EXPECT_EQ(treeOf(damagedOut), (QStringList{"keep", "keep/a.txt"}));
}

// The old zip encryption checks a password by one byte: about one wrong
// password in 256 passes it and only the data's check then fails. That is
// asked again, not reported as damage; the same password twice is damage.
TEST_F(UnzipHardening, AWrongZipCryptoPasswordThatPassesItsCheckIsAskedAgain)
{
    const QString archive = path(QStringLiteral("crypto.zip"));
    ASSERT_TRUE(makeZip(archive, {{"plan.txt", prose(20, 3)}}, "right", ZIP_EM_TRAD_PKWARE));
    QByteArray slipping;
    {
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, nullptr);
        ASSERT_TRUE(za);
        for (int i = 0; i < 100000 && slipping.isEmpty(); ++i) {
            const QByteArray candidate = "wrong" + QByteArray::number(i);
            if (zip_file_t* file = zip_fopen_index_encrypted(za, 0, 0, candidate.constData())) {
                zip_fclose(file);
                slipping = candidate;
            }
        }
        zip_discard(za);
    }
    ASSERT_FALSE(slipping.isEmpty());
    const QString wrong = QString::fromLatin1(slipping);

    const Run again = extract(archive, path(QStringLiteral("again")), {wrong, QStringLiteral("right")});
    EXPECT_TRUE(again.ok) << again.status.toStdString();
    EXPECT_EQ(again.asked, 2);
    EXPECT_EQ(again.badCrc, 0);
    EXPECT_EQ(readFile(path(QStringLiteral("again/plan.txt"))), prose(20, 3));

    const Run declined = extract(archive, path(QStringLiteral("declined")), {wrong, QString()});
    EXPECT_EQ(declined.asked, 2);
    EXPECT_EQ(declined.badCrc, 0);
    EXPECT_TRUE(declined.status.contains(QStringLiteral("1 encrypted file(s) skipped"))) << declined.status.toStdString();

    const Run twice = extract(archive, path(QStringLiteral("twice")), {wrong, wrong});
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.asked, 2);
    EXPECT_EQ(twice.badCrc, 1);
    EXPECT_EQ(treeOf(path(QStringLiteral("twice"))), QStringList());
}

// The window, offscreen, with scripted dialogs.
class UnzipWindowHardening : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        work = Paths::workFolder();
        ASSERT_TRUE(QDir().mkpath(work));
    }
    void TearDown() override
    {
        Yield::setHook({});
        Yield::setSliceIntervalMs(8);
    }

    static QStringList itemsOf(const QListWidget* list)
    {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items;
    }

    TempHome home;
    QString work;
    FakeDialogs dialogs;
    FakeShell shell;
};

TEST_F(UnzipWindowHardening, NamesWithABarAreListedWholeAndExtractAlone)
{
    const QString archive = work + QStringLiteral("/bars.zip");
    ASSERT_TRUE(makeZip(archive, {{"a|b.txt", "ab"}, {"x|y/z|w.txt", "xyzw"}, {"plain.txt", "p"}}));
    EXPECT_EQ(frmunzip::EntryFullName(QStringLiteral("x|y/z|w.txt|z|w.txt|x|y/|4|4|00000000|2020-01-01 00:00:00")),
              QStringLiteral("x|y/z|w.txt"));
    EXPECT_EQ(frmunzip::EntryFullName(QStringLiteral("no bars")), QStringLiteral("no bars"));
    frmunzip form(dialogs, shell);
    form.show();
    form.Text1->setText(archive);
    form.Text2->setText(work + QStringLiteral("/bars"));
    form.Command3->click();
    EXPECT_EQ(itemsOf(form.List2), (QStringList{"a|b.txt", "plain.txt", "x|y/z|w.txt"}));
    for (const QString& name : {QStringLiteral("x|y/z|w.txt"), QStringLiteral("a|b.txt")}) {
        SCOPED_TRACE(name.toStdString());
        QDir(work + QStringLiteral("/bars")).removeRecursively();
        form.List2->clearSelection();
        form.List2->findItems(name, Qt::MatchExactly).first()->setSelected(true);
        EXPECT_EQ(form.unzip1->FileSpecs(), QStringList{name});
        form.Command4->click();
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Finished"));
        EXPECT_EQ(treeOf(work + QStringLiteral("/bars")).filter(QStringLiteral(".txt")), QStringList{name});
    }
    EXPECT_TRUE(dialogs.calls.isEmpty());

    // A name the archive does not hold is not a silent "Finished".
    form.unzip1->ClearFileSpecs();
    form.unzip1->AddFileSpec(QStringLiteral("x"));
    form.Command4->click();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Finished with errors"));
    ASSERT_EQ(dialogs.messageTexts().size(), 1);
    EXPECT_TRUE(dialogs.messageTexts()[0].contains(QStringLiteral("no entry"))) << dialogs.messageTexts()[0].toStdString();
}

TEST_F(UnzipWindowHardening, SpaceInTheListChoosesWhatIsExtracted)
{
    const QString archive = work + QStringLiteral("/keys.zip");
    ASSERT_TRUE(makeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
    frmunzip form(dialogs, shell);
    form.show();
    form.Text1->setText(archive);
    form.Text2->setText(work + QStringLiteral("/keys"));
    form.Command3->click();
    form.List2->setFocus();
    form.List2->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    QTest::keyClick(form.List2, Qt::Key_Space);
    EXPECT_EQ(form.unzip1->FileSpecs(), QStringList{"b.txt"});
    EXPECT_EQ(form.Label3->text(), QStringLiteral("1 of 3"));
    QTest::keyClick(form.List2, Qt::Key_Down);
    QTest::keyClick(form.List2, Qt::Key_Space);
    EXPECT_EQ(form.unzip1->FileSpecs(), (QStringList{"b.txt", "c.txt"}));
    EXPECT_EQ(form.Label3->text(), QStringLiteral("2 of 3"));
    QTest::keyClick(form.List2, Qt::Key_Up);
    QTest::keyClick(form.List2, Qt::Key_Space); // b.txt again: off
    EXPECT_EQ(form.unzip1->FileSpecs(), QStringList{"c.txt"});
    EXPECT_EQ(form.Label3->text(), QStringLiteral("1 of 3"));
    form.Command4->click();
    EXPECT_EQ(treeOf(work + QStringLiteral("/keys")), QStringList{"c.txt"});
}

TEST_F(UnzipWindowHardening, ARefusedEntryIsNamedWithItsReason)
{
    const QString archive = work + QStringLiteral("/hostile.zip");
    ASSERT_TRUE(makeZip(archive, {{"../evil.txt", "evil"}, {"ok.txt", "ok"}, {"../../worse.txt", "worse"}}));
    frmunzip form(dialogs, shell);
    form.show();
    form.Text1->setText(archive);
    form.Text2->setText(work + QStringLiteral("/sand/out"));
    form.setWindowTitle(QStringLiteral("60 % done"));
    form.Command5->click();
    ASSERT_EQ(dialogs.messageTexts().size(), 1); // one box for the run
    EXPECT_EQ(dialogs.messageTexts()[0],
              QStringLiteral("Refused ../evil.txt: it would be written outside the output folder"));
    EXPECT_EQ(dialogs.calls[0].caption, QStringLiteral("Archive error"));
    EXPECT_EQ(dialogs.calls[0].flags, Dialogs::Ok | Dialogs::Critical);
    EXPECT_TRUE(form.ArchiveError);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Finished with errors"));
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.unzip1->Problems().size(), 2);
    EXPECT_EQ(treeOf(work + QStringLiteral("/sand")), (QStringList{"out", "out/ok.txt"}));
}

TEST_F(UnzipWindowHardening, ThePasswordIsMaskedAndACancelIsNotAPlainFinished)
{
    const QString archive = work + QStringLiteral("/locked.zip");
    makeLocked(archive, {{"secret.txt", "secret"}}, "right", "wrong");
    frmunzip form(dialogs, shell);
    form.show();
    form.Text1->setText(archive);
    form.Text2->setText(work + QStringLiteral("/locked"));
    dialogs.queueInput(QStringLiteral("wrong"));
    form.Command5->click(); // the second question is cancelled
    const QList<FakeDialogs::Call> asked = dialogs.callsOf(FakeDialogs::InputBox);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[0].masked);
    EXPECT_TRUE(asked[1].masked);
    EXPECT_NE(form.windowTitle(), QStringLiteral("Finished"));
    EXPECT_TRUE(form.windowTitle().contains(QStringLiteral("skipped"))) << form.windowTitle().toStdString();
    EXPECT_EQ(treeOf(work + QStringLiteral("/locked")), QStringList());
}

TEST_F(UnzipWindowHardening, ClosingTheWindowStopsTheExtraction)
{
    QList<Item> items;
    for (int i = 0; i < 6; ++i)
        items.append(Item{QStringLiteral("big%1.bin").arg(i).toUtf8(), noise(700 * 1024, quint32(i))});
    const QString archive = work + QStringLiteral("/big.zip");
    ASSERT_TRUE(makeZip(archive, items));
    const QString out = work + QStringLiteral("/big-out");
    auto* form = new frmunzip(dialogs, shell);
    form->show();
    form->Text1->setText(archive);
    form->Text2->setText(out);
    QPointer<frmunzip> watched(form);
    int yields = 0;
    Yield::setSliceIntervalMs(0);
    Yield::setHook([&] {
        if (++yields == 5 && watched && watched->isVisible())
            watched->close(); // the close box in the middle of the second file
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    form->Command5->click();
    Yield::setHook({});
    const QStringList left = treeOf(out);
    EXPECT_LT(left.size(), 6) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(left.filter(QStringLiteral(".part")).isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : left)
        EXPECT_EQ(QFileInfo(out + QLatin1Char('/') + name).size(), 700 * 1024) << name.toStdString();
    EXPECT_TRUE(dialogs.calls.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());

    // Closed while the password question is open: no further question, nothing written.
    const QString locked = work + QStringLiteral("/locked.zip");
    makeLocked(locked, {{"one.txt", "1"}, {"two.txt", "2"}}, "right", "wrong");
    form = new frmunzip(dialogs, shell);
    form->show();
    form->Text1->setText(locked);
    form->Text2->setText(work + QStringLiteral("/locked-out"));
    watched = form;
    dialogs.whileShown = [&](const FakeDialogs::Call&) {
        if (watched)
            watched->close();
    };
    form->Command5->click();
    dialogs.whileShown = {};
    EXPECT_EQ(dialogs.callsOf(FakeDialogs::InputBox).size(), 1);
    EXPECT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(treeOf(work + QStringLiteral("/locked-out")), QStringList());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST_F(UnzipWindowHardening, ASplitArchiveIsJoinedOncePerOpenedArchive)
{
    writeFile(home.file(QStringLiteral("s/n.bin")), noise(150000, 4));
    QDir().mkpath(work + QStringLiteral("/split"));
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-q0j"), QStringLiteral("-s"), QStringLiteral("64k"),
                                              work + QStringLiteral("/split/s.zip"), home.file(QStringLiteral("s/n.bin"))})
                  .exitCode,
              0);
    const QString disks = QStringLiteral("This appears to be a spanned archive\nInsert disk # %1");
    frmunzip form(dialogs, shell);
    form.show();
    form.Text1->setText(work + QStringLiteral("/split/s.zip"));
    form.Text2->setText(work + QStringLiteral("/split-out"));
    form.Command3->click();
    EXPECT_EQ(dialogs.messageTexts(), (QStringList{disks.arg(1), disks.arg(2)}));
    form.Command6->click();
    form.List2->item(0)->setSelected(true);
    form.Command4->click();
    form.Command5->click();
    EXPECT_EQ(dialogs.messageTexts().size(), 2); // asked once for all four
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Finished"));
    EXPECT_EQ(readFile(work + QStringLiteral("/split-out/n.bin")), noise(150000, 4));

    // Another archive, then this one again: opened anew.
    const QString plain = work + QStringLiteral("/plain.zip");
    ASSERT_TRUE(makeZip(plain, {{"p.txt", "p"}}));
    form.Text1->setText(plain);
    form.Command6->click();
    form.Text1->setText(work + QStringLiteral("/split/s.zip"));
    form.Command6->click();
    EXPECT_EQ(dialogs.messageTexts().size(), 4);
}

} // namespace
