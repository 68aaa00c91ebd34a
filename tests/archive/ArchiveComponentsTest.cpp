// The zip builder and unzip components, checked against Info-ZIP and 7-Zip.
#include "archive/cUnzipper.h"
#include "archive/cZipBuilder.h"
#include "archive/modArchive.h"
#include "archive/modZipSpan.h"
#include "archive/ArchiveTestKit.h"
#include "platform/Yield.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tuple>
#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

using namespace velquin;
using namespace velquin::test;

namespace {

// Googletest builds a new fixture for each test, so each one starts with an empty temporary folder
// that is deleted along with the fixture. Tests may therefore reuse simple names such as "out"
// without meeting each other's files.
class ArchiveComponents : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        // The hook and the interval are static settings shared by the whole process. They are put
        // back here because TearDown also runs after a failed ASSERT, which would skip any reset
        // at the end of a test body.
        Yield::setHook({});
        Yield::setSliceIntervalMs(8);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // src/ a.txt b.log sub/c.txt sub/deep/d.txt skip/e.txt
    QString makeTree()
    {
        const QString src = path(QStringLiteral("src"));
        writeFile(src + QStringLiteral("/a.txt"), prose(50, 1));
        writeFile(src + QStringLiteral("/b.log"), prose(20, 2));
        writeFile(src + QStringLiteral("/sub/c.txt"), prose(30, 3));
        writeFile(src + QStringLiteral("/sub/deep/d.txt"), noise(5000, 4));
        writeFile(src + QStringLiteral("/skip/e.txt"), prose(5, 5));
        // The two folders without files show whether empty folders are stored: one lies in the
        // open, the other below skip/, which a case can exclude.
        QDir().mkpath(src + QStringLiteral("/empty"));
        QDir().mkpath(src + QStringLiteral("/skip/void"));
        return src;
    }

    // The names Info-ZIP sees, after its own integrity test passed.
    QStringList checkedNames(const QString& archive)
    {
        // A failed integrity test is only recorded, so the names are still listed and a mismatch
        // shows up in the same run.
        const ToolRun test = runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
        EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
        const ToolRun list = runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
        QStringList names = list.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Sorting makes the comparison independent of the order of entries in the archive, so
        // lists of expected names must be written in sorted order.
        names.sort();
        return names;
    }

    // Extracts everything with our component, answering password requests from `passwords`.
    struct Outcome {
        bool ok = false;
        // Each number counts how often the signal of that kind arrived. Tests compare exact
        // counts, so a signal raised twice for one problem fails as surely as one that is missing.
        int badCrc = 0, badFile = 0, refused = 0, finished = 0, passwordAsked = 0, nextDisk = 0;
        QList<int> disks;
    };
    // Uses a new cUnzipper for each call, so no password, file list or count carries over from an
    // earlier extraction. The handlers capture locals by reference, which works because they run
    // directly, inside ExtractFiles.
    Outcome extractAll(const QString& archive, const QString& out, QStringList passwords = {},
                       int overwrite = cUnzipper::OverwriteAlways)
    {
        cUnzipper unzip;
        Outcome o;
        QObject::connect(&unzip, &cUnzipper::UnzipBadCrc, [&] { ++o.badCrc; });
        QObject::connect(&unzip, &cUnzipper::UnzipBadFile, [&] { ++o.badFile; });
        QObject::connect(&unzip, &cUnzipper::UnzipRefused, [&] { ++o.refused; });
        QObject::connect(&unzip, &cUnzipper::UnzipFinished, [&] { ++o.finished; });
        QObject::connect(&unzip, &cUnzipper::UnzipNextDisk, [&] {
            // The disk number is read while the signal is being handled, when it still belongs to
            // this request.
            ++o.nextDisk;
            o.disks << unzip.DiskNumber();
        });
        QObject::connect(&unzip, &cUnzipper::UnzipPasswordNeeded, [&] {
            ++o.passwordAsked;
            // Answers are used up from the front. Once the list is empty the reply is a null
            // string, which the component takes as a cancelled password box, so {"wrong"} means
            // one wrong answer and then cancel.
            unzip.setPassword(passwords.isEmpty() ? QString() : passwords.takeFirst());
        });
        unzip.setArchiveFile(archive);
        unzip.setOutputFolder(out);
        unzip.setOverwriteMode(overwrite);
        unzip.AddFileSpec(QStringLiteral("*"));
        o.ok = unzip.ExtractFiles();
        return o;
    }

    QTemporaryDir dir;
};

// One row of the selection table. An empty expected list has a meaning of its own: the build has
// to fail.
struct Selection {
    const char* what;
    QStringList includes; // relative to src, "*.*" forms as the window makes them
    QStringList excludes;
    bool recurse;
    bool savePaths;
    QStringList expected; // stored names, relative to src when paths are saved
};

TEST_F(ArchiveComponents, IncludeExcludeAndRecursionAsInfoZipSeesThem)
{
    const QString src = makeTree();
    // Entries with paths are stored without the leading slash, so a source in /tmp/x/src gives the
    // prefix tmp/x/src/.
    const QString stored = src.mid(1) + QLatin1Char('/');
    const QList<Selection> cases = {
        {"folder, recursive, one file and one folder excluded; empty folders kept",
         {"*.*"}, {"skip/*.*", "b.log"}, true, true, {"a.txt", "empty/", "sub/c.txt", "sub/deep/d.txt"}},
        {"folder without recursion takes only its own files", {"*.*"}, {}, false, true, {"a.txt", "b.log"}},
        {"everything excluded leaves nothing to store",
         {"sub/*.*"}, {"sub/*.*"}, false, true, {}},
        {"a pattern entry", {"*.txt"}, {}, true, true, {"a.txt", "skip/e.txt", "sub/c.txt", "sub/deep/d.txt"}},
        {"single files without paths, named twice", {"a.txt", "sub/c.txt", "a.txt"}, {}, true, false,
         {"a.txt", "c.txt"}},
    };
    for (const Selection& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = path(QStringLiteral("sel.zip"));
        // All rows use the same archive name. A file left by the previous row would make the check
        // that no archive exists fail.
        QFile::remove(archive);
        cZipBuilder zip;
        int finished = 0, bad = 0;
        QObject::connect(&zip, &cZipBuilder::ZipFinished, [&] { ++finished; });
        QObject::connect(&zip, &cZipBuilder::ZipBadFile, [&] { ++bad; });
        zip.setArchiveFile(archive);
        zip.setRecurse(c.recurse);
        zip.setSavePaths(c.savePaths);
        // Includes and excludes go through the same FileEntry call, so both become full paths
        // below src and can be matched against each other.
        for (const QString& e : c.includes)
            zip.AddInclude(modArchive::FileEntry(src, e));
        for (const QString& e : c.excludes)
            zip.AddExclude(modArchive::FileEntry(src, e));
        const bool ok = zip.MakeZip();
        if (c.expected.isEmpty()) {
            // Nothing left to store: a clear failure, and no archive.
            EXPECT_FALSE(ok);
            EXPECT_EQ(bad, 1);
            EXPECT_FALSE(QFile::exists(archive));
            continue;
        }
        // Stops the test here, as the checks below mean nothing without an archive; the status
        // text gives the reason.
        ASSERT_TRUE(ok) << zip.StatusText().toStdString();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(zip.PercentDone(), 100);
        QStringList expected;
        // The shared prefix is put in front of each name, which leaves the sorted order intact.
        for (const QString& name : c.expected)
            expected << (c.savePaths ? stored + name : name);
        EXPECT_EQ(checkedNames(archive), expected);
    }
}

TEST_F(ArchiveComponents, EachLevelCodeRoundTrips)
{
    const QString src = path(QStringLiteral("text"));
    const QByteArray text = prose(4000, 9);
    writeFile(src + QStringLiteral("/big.txt"), text);
    struct Level {
        int code;
        const char* method; // as unzip -v names it
    };
    // Maps each level code to the packed size, for comparison after the loop. The codes are not in
    // order of strength: from strongest to weakest they run 0, 5, 2, 1, 4.
    QMap<int, qint64> packed;
    for (const Level& level : {Level{5, "Defl"}, Level{0, "Defl"}, Level{1, "Defl"}, Level{2, "Defl"},
                               Level{4, "Stored"}}) {
        SCOPED_TRACE(level.code);
        const QString archive = path(QStringLiteral("level%1.zip").arg(level.code));
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.setSavePaths(false);
        zip.setCompressionLevel(level.code);
        zip.AddInclude(modArchive::FolderEntry(src));
        ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
        EXPECT_EQ(checkedNames(archive), QStringList{"big.txt"});
        // Checks that the level reached the archive: without this, a builder that ignored the code
        // would still pass the round trip.
        EXPECT_TRUE(runTool(QStringLiteral("unzip"), {QStringLiteral("-v"), archive}).output.contains(level.method));
        // A separate reader is needed because extractAll keeps its own object to itself and
        // returns only counts.
        cUnzipper unzip;
        unzip.setArchiveFile(archive);
        ASSERT_TRUE(unzip.ReadArchive());
        // EntryInfo joins its fields with bars. Counting from 0, field 3 is the original size and
        // field 4 the packed size.
        packed[level.code] = unzip.EntryInfo(0).section(QLatin1Char('|'), 4, 4).toLongLong();
        const QString out = path(QStringLiteral("out%1").arg(level.code));
        ASSERT_TRUE(extractAll(archive, out).ok);
        EXPECT_EQ(readFile(out + QStringLiteral("/big.txt")), text);
    }
    // Stronger levels never come out larger: maximum <= normal <= fast <= minimum < stored.
    EXPECT_LE(packed[0], packed[5]);
    // Neighbouring levels may tie, so these checks allow equality; only stored has to be strictly
    // larger than the weakest deflate level.
    EXPECT_LE(packed[5], packed[2]);
    EXPECT_LE(packed[2], packed[1]);
    EXPECT_LT(packed[1], packed[4]);
    // A stored entry's packed size is exactly the length of its data, without any headers.
    EXPECT_EQ(packed[4], text.size());
}

// Checks the encryption from both sides: 7-Zip must open what the builder wrote, and the extractor
// must handle right, wrong and cancelled passwords.
TEST_F(ArchiveComponents, PasswordEncryptsWithAesAndAsksWhenReading)
{
    const QString src = path(QStringLiteral("secret"));
    writeFile(src + QStringLiteral("/plan.txt"), prose(100, 7));
    writeFile(src + QStringLiteral("/data.bin"), noise(3000, 8));
    const QString archive = path(QStringLiteral("locked.zip"));
    cZipBuilder zip;
    zip.setArchiveFile(archive);
    zip.setSavePaths(false);
    zip.setPassword(QStringLiteral("s3cret pass"));
    zip.AddInclude(modArchive::FolderEntry(src));
    ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();

    const ToolRun info = runTool(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    // The detailed listing names the method once for each entry, so two files give two matches. A
    // single match would mean that one file went in unencrypted.
    EXPECT_EQ(info.output.count(QStringLiteral("AES-256")), 2) << info.output.toStdString();
    // The option and the password form one argument, blank included; splitting them would change
    // the password.
    const ToolRun right =
        runTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-ps3cret pass"), archive});
    EXPECT_EQ(right.exitCode, 0) << right.output.toStdString();
    const ToolRun wrong = runTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pwrong"), archive});
    // Without this check, an archive that 7-Zip opens whatever the password would pass the test
    // above.
    EXPECT_NE(wrong.exitCode, 0);

    // Right after one wrong answer: asked again, then every file comes out.
    Outcome retried = extractAll(archive, path(QStringLiteral("right")), {"nope", "s3cret pass"});
    EXPECT_TRUE(retried.ok);
    // "nope" is turned down and the second answer is accepted. A third request would mean that the
    // password was forgotten between the two files.
    EXPECT_EQ(retried.passwordAsked, 2); // the good password serves the second file too
    EXPECT_EQ(readFile(path(QStringLiteral("right/plan.txt"))), prose(100, 7));
    EXPECT_EQ(readFile(path(QStringLiteral("right/data.bin"))), noise(3000, 8));

    // Wrong, then the box cancelled: asked twice, nothing written, no data error.
    Outcome cancelled = extractAll(archive, path(QStringLiteral("cancelled")), {"wrong"});
    EXPECT_EQ(cancelled.passwordAsked, 2);
    // A wrong password must not be reported as damaged data.
    EXPECT_EQ(cancelled.badCrc, 0);
    EXPECT_EQ(treeOf(path(QStringLiteral("cancelled"))), QStringList());
}

TEST_F(ArchiveComponents, OldZipEncryptionFromOtherToolsStillExtracts)
{
    writeFile(path(QStringLiteral("old/note.txt")), prose(40, 11));
    // The -P option uses the traditional ZIP encryption, not AES. The tool runs in the temporary
    // folder so that the entry is stored as old/note.txt and comes out below out/old.
    const ToolRun made = runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"),
                                                         QStringLiteral("legacy"), QStringLiteral("old.zip"),
                                                         QStringLiteral("old/note.txt")},
                                 dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const Outcome o = extractAll(path(QStringLiteral("old.zip")), path(QStringLiteral("out")), {"legacy"});
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.passwordAsked, 1);
    EXPECT_EQ(readFile(path(QStringLiteral("out/old/note.txt"))), prose(40, 11));
}

TEST_F(ArchiveComponents, AesEntriesFromSevenZipCheckTheirCode)
{
    // 7-Zip writes the AES form whose only check is the authentication code.
    writeFile(path(QStringLiteral("7/small.txt")), prose(20, 12));
    // At 30000 bytes this file makes up most of the archive, which the damage further down depends
    // on.
    writeFile(path(QStringLiteral("7/stored.bin")), noise(30000, 13));
    // Level 0 stores the files uncompressed before encrypting them, so a changed byte can only
    // show up in the authentication code and not as a broken deflate stream.
    const ToolRun made = runTool(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"),
                                                        QStringLiteral("-mem=AES256"), QStringLiteral("-mx=0"),
                                                        QStringLiteral("-pkey"), QStringLiteral("seven.zip"),
                                                        QStringLiteral("small.txt"), QStringLiteral("stored.bin")},
                                 path(QStringLiteral("7")));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QString archive = path(QStringLiteral("7/seven.zip"));
    Outcome o = extractAll(archive, path(QStringLiteral("good")), {"key"});
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(readFile(path(QStringLiteral("good/small.txt"))), prose(20, 12));
    EXPECT_EQ(readFile(path(QStringLiteral("good/stored.bin"))), noise(30000, 13));

    // A changed byte inside the encrypted data fails the code.
    QByteArray bytes = readFile(archive);
    // small.txt takes up little room, so the middle of the archive falls inside the encrypted
    // bytes of stored.bin, well away from the headers.
    const qsizetype at = bytes.size() / 2;
    // XOR with a value other than zero is certain to change the byte, whatever it was.
    bytes[at] = char(bytes[at] ^ 0x20);
    writeFile(archive, bytes);
    o = extractAll(archive, path(QStringLiteral("bad")), {"key"});
    EXPECT_FALSE(o.ok);
    // The password is still right, so the failure comes from the data. A failed authentication
    // code is reported through the same signal as a wrong CRC.
    EXPECT_EQ(o.badCrc, 1);
    EXPECT_EQ(treeOf(path(QStringLiteral("bad"))), QStringList{"small.txt"});
}

TEST_F(ArchiveComponents, DamagedEntryLeavesNoFileAndTheOthersExtract)
{
    const QByteArray good = prose(30, 21);
    const QByteArray hurt = noise(4000, 22);
    writeFile(path(QStringLiteral("d/good.txt")), good);
    writeFile(path(QStringLiteral("d/hurt.bin")), hurt);
    // Runs once with storing and once with deflate, since the two can take different paths when
    // the data is read.
    for (int level : {cZipBuilder::LevelNone, cZipBuilder::LevelNormal}) {
        SCOPED_TRACE(level);
        const QString archive = path(QStringLiteral("damaged%1.zip").arg(level));
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.setSavePaths(false);
        zip.setCompressionLevel(level);
        zip.AddInclude(modArchive::FolderEntry(path(QStringLiteral("d"))));
        ASSERT_TRUE(zip.MakeZip());
        // Flip one byte in the middle of the noise file's data (it is stored as is either way).
        QByteArray bytes = readFile(archive);
        // Finds the data by its own content: 16 noise bytes from offset 2000, half way through the
        // file. That avoids working out header sizes, and the next line stops the test if the
        // bytes were not found as they are.
        const qsizetype at = bytes.indexOf(hurt.mid(2000, 16));
        ASSERT_GT(at, 0);
        bytes[at] = char(bytes[at] ^ 0x55);
        writeFile(archive, bytes);
        // Info-ZIP must also find the archive damaged; otherwise the flipped byte would prove
        // nothing about our extractor.
        ASSERT_NE(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive}).exitCode, 0);

        const QString out = path(QStringLiteral("out%1").arg(level));
        const Outcome o = extractAll(archive, out);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.badCrc, 1);
        // The finished signal stands for a complete success, so one bad entry holds it back even
        // though the other file was extracted.
        EXPECT_EQ(o.finished, 0);
        EXPECT_EQ(treeOf(out), QStringList{"good.txt"}); // no partial file, under any name
        EXPECT_EQ(readFile(out + QStringLiteral("/good.txt")), good);
    }
}

// Covers three kinds of unusable archive: one cut short, one that was never a zip, and one that
// does not exist. All three must end in the same single signal, with no entries and no output.
TEST_F(ArchiveComponents, DamagedOrMissingArchiveIsABadFile)
{
    writeFile(path(QStringLiteral("x/a.txt")), prose(10, 1));
    cZipBuilder zip;
    zip.setArchiveFile(path(QStringLiteral("cut.zip")));
    zip.AddInclude(modArchive::FolderEntry(path(QStringLiteral("x"))));
    ASSERT_TRUE(zip.MakeZip());
    const QByteArray whole = readFile(path(QStringLiteral("cut.zip")));
    // An end record without a comment is 22 bytes long, so taking off 30 removes it and also the
    // last 8 bytes of the directory before it.
    writeFile(path(QStringLiteral("cut.zip")), whole.left(whole.size() - 30)); // the end record cut off
    writeFile(path(QStringLiteral("junk.zip")), prose(3, 3));
    for (const QString& name : {QStringLiteral("cut.zip"), QStringLiteral("junk.zip"), QStringLiteral("none.zip")}) {
        SCOPED_TRACE(name.toStdString());
        cUnzipper unzip;
        int bad = 0;
        QObject::connect(&unzip, &cUnzipper::UnzipBadFile, [&] { ++bad; });
        unzip.setArchiveFile(path(name));
        EXPECT_FALSE(unzip.ReadArchive());
        EXPECT_EQ(bad, 1);
        EXPECT_EQ(unzip.EntryCount(), 0);
        // Extracting without calling ReadArchive first must report the bad archive just the same,
        // and also only once.
        const Outcome o = extractAll(path(name), path(QStringLiteral("out")));
        EXPECT_EQ(o.badFile, 1);
        EXPECT_EQ(treeOf(path(QStringLiteral("out"))), QStringList());
    }
}

// A hostile archive made here with libzip: names that climb out, absolute
// names, and links that point outside, next to harmless entries.
TEST_F(ArchiveComponents, NothingIsWrittenOutsideTheOutputFolder)
{
    const QString archive = path(QStringLiteral("hostile.zip"));
    int code = 0;
    // libzip is used directly because it stores names exactly as given, which lets the test set up
    // names and links freely.
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_TRUE(za);
    // The source only points at the text, since the last argument of zip_source_buffer is 0, and
    // libzip reads it in zip_close. The text has to live until then, as string literals do. A
    // failed ASSERT in here leaves only the lambda.
    const auto add = [&](const char* name, const char* content, bool link = false) {
        zip_source_t* source = zip_source_buffer(za, content, strlen(content), 0);
        const zip_int64_t index = zip_file_add(za, name, source, 0);
        ASSERT_GE(index, 0) << name;
        // A zip stores a link as an entry whose content is the target. What marks it as a link is
        // the Unix file mode in the upper 16 bits of the external attributes, hence the shift.
        if (link)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    };
    add("../climb.txt", "out");
    add("/absolute.txt", "out");
    // Starts in a harmless folder but climbs two levels: from sandbox/out it would end up as
    // sandbox/deep.txt.
    add("good/../../deep.txt", "out");
    // Climbs out only where a backslash counts as a separator, so the extractor has to treat it as
    // one.
    add("..\\back.txt", "out");
    add("good/ok.txt", "fine");
    // Seen from sandbox/out, ../../outside is the real folder created below. If this link were
    // made, escape/through.txt would land in that folder.
    add("escape", "../../outside", true);
    add("rooted", "/etc", true);
    add("escape/through.txt", "out");
    // This link stays within its own folder and must be kept, so refusing every link would not
    // pass.
    add("good/inside", "ok.txt", true);
    // The name itself is harmless; the danger lies in the link called linked that is already on
    // disk.
    add("linked/in.txt", "through a link");
    ASSERT_EQ(zip_close(za), 0);

    // A link already in the output folder that leads out.
    const QString outside = path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString out = path(QStringLiteral("sandbox/out"));
    QDir().mkpath(out);
    // Has to exist before extraction, so that the extractor meets a link it did not create itself.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(out + "/linked").constData()), 0);

    const Outcome o = extractAll(archive, out);
    EXPECT_FALSE(o.ok);
    // Refused entries are not a bad archive: it opened properly, and its harmless entries were
    // extracted.
    EXPECT_EQ(o.badFile, 0);
    EXPECT_EQ(o.refused, 1); // one refusal event for the run, however many entries were refused
    // "escape" was refused as a link, so its file lands in a plain folder of that name.
    EXPECT_EQ(treeOf(out), (QStringList{"escape", "escape/through.txt", "good", "good/inside", "good/ok.txt",
                                        "linked"}));
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/escape")).isDir());
    EXPECT_FALSE(QFileInfo(out + QStringLiteral("/escape")).isSymLink());
    // Reading follows the link to ok.txt and gives "fine". Had the entry been written as an
    // ordinary file, it would hold the text "ok.txt" instead.
    EXPECT_EQ(readFile(out + QStringLiteral("/good/inside")), QByteArray("fine"));
    // The exact count also catches deep.txt, which would appear next to out and has no check of
    // its own.
    EXPECT_EQ(treeOf(path(QStringLiteral("sandbox"))).size(), 7); // "out" and the six above
    EXPECT_EQ(treeOf(outside), QStringList());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("climb.txt"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("sandbox/climb.txt"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("sandbox/back.txt"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/absolute.txt")));
}

// Found by fuzzing: an entry marked with the strong-encryption flag, which
// no reader here supports. It is refused without asking for a password (the
// library's attempt to open it leaks), and the other entries extract.
TEST_F(ArchiveComponents, AnEntryInAnUnsupportedEncryptionIsRefusedUnasked)
{
    const QString archive = path(QStringLiteral("strong.zip"));
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_TRUE(za);
    for (const char* name : {"plain.txt", "strong.txt"}) {
        // Each entry's content is its own name, which is what the last check of this test
        // compares.
        const zip_int64_t index = zip_file_add(za, name, zip_source_buffer(za, name, strlen(name), 0), 0);
        ASSERT_GE(index, 0);
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(za), 0);
    // Flags "encrypted" and "strong encryption" on both headers of the second entry.
    QByteArray bytes = readFile(archive);
    // Each tuple holds a header's signature, the offset of its flags and the offset of its name: 6
    // and 30 in the local header, 8 and 46 in the directory. Both must be changed, or the two
    // headers would contradict each other.
    for (const auto& [signature, flags, nameAt] : {std::tuple{"PK\x03\x04", 6, 30}, std::tuple{"PK\x01\x02", 8, 46}}) {
        // Moves on 4 bytes after each match, the length of a signature, so the same one is not
        // found again.
        for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
            // Compares exactly the 10 letters of strong.txt, so the headers of plain.txt stay as
            // they are.
            if (bytes.mid(at + nameAt, 10) == "strong.txt") {
                // 0x41 is bit 0, encrypted, plus bit 6, strong encryption. The field is
                // little-endian, so this is its low byte and the next line clears the high one.
                bytes[at + flags] = char(0x41);
                bytes[at + flags + 1] = 0;
            }
        }
    }
    writeFile(archive, bytes);

    const QString out = path(QStringLiteral("strong-out"));
    const Outcome o = extractAll(archive, out, {QStringLiteral("pw")});
    EXPECT_FALSE(o.ok);
    // A password was ready in the list, so 0 shows that the question was never raised, not that no
    // answer was available.
    EXPECT_EQ(o.passwordAsked, 0);
    EXPECT_EQ(o.refused, 1);
    EXPECT_EQ(treeOf(out), QStringList{"plain.txt"});
    EXPECT_EQ(readFile(out + QStringLiteral("/plain.txt")), QByteArray("plain.txt"));
}

TEST_F(ArchiveComponents, OverwriteCodesCompareFileTimes)
{
    // The seconds are even on purpose: the basic ZIP time counts in steps of two seconds, and an
    // odd value might not come back exactly.
    const QDateTime stamp = QDateTime::fromString(QStringLiteral("2024-05-06T10:20:30"), Qt::ISODate);
    writeFile(path(QStringLiteral("in/f.txt")), "from the archive");
    ::utimbuf times{stamp.toSecsSinceEpoch(), stamp.toSecsSinceEpoch()};
    // The time must be set before the archive is built, because the entry takes it from the file.
    ASSERT_EQ(::utime(QFile::encodeName(path(QStringLiteral("in/f.txt"))).constData(), &times), 0);
    const QString archive = path(QStringLiteral("times.zip"));
    cZipBuilder zip;
    zip.setArchiveFile(archive);
    zip.setSavePaths(false);
    zip.AddInclude(modArchive::FolderEntry(path(QStringLiteral("in"))));
    ASSERT_TRUE(zip.MakeZip());

    struct Case {
        int code;
        int diskOffsetSeconds; // the file on disk against the entry
        bool replaced;
    };
    // The names describe the file on disk, not the entry: OverwriteIfNewer replaces a disk file
    // that is an hour newer and keeps one that is an hour older, and OverwriteIfOlder does the
    // reverse. With equal times neither of them replaces anything.
    const QList<Case> cases = {
        {cUnzipper::OverwriteAlways, -3600, true},  {cUnzipper::OverwriteAlways, 3600, true},
        {cUnzipper::OverwriteNever, -3600, false},  {cUnzipper::OverwriteNever, 3600, false},
        {cUnzipper::OverwriteIfNewer, -3600, false}, {cUnzipper::OverwriteIfNewer, 3600, true},
        {cUnzipper::OverwriteIfOlder, -3600, true},  {cUnzipper::OverwriteIfOlder, 3600, false},
        {cUnzipper::OverwriteIfOlder, 0, false},     {cUnzipper::OverwriteIfNewer, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << ", disk offset " << c.diskOffsetSeconds);
        const QString out = path(QStringLiteral("out"));
        const QString target = out + QStringLiteral("/f.txt");
        // Written again for each case, as the previous one may have replaced both its content and
        // its time.
        writeFile(target, "already here");
        const qint64 diskTime = stamp.toSecsSinceEpoch() + c.diskOffsetSeconds;
        ::utimbuf disk{diskTime, diskTime};
        ASSERT_EQ(::utime(QFile::encodeName(target).constData(), &disk), 0);
        const Outcome o = extractAll(archive, out, {}, c.code);
        // Keeping the existing file is a valid result and not a failure, so the run succeeds in
        // every case.
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(readFile(target), c.replaced ? QByteArray("from the archive") : QByteArray("already here"));
        // A replaced file takes the entry's time, while a kept one must not have its time touched.
        EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(),
                  c.replaced ? stamp.toSecsSinceEpoch() : diskTime);
    }
}

TEST_F(ArchiveComponents, SpannedArchiveJoinsWithInfoZipAndReadsBack)
{
    // Info-ZIP 3.0 joins an entry that runs over three or more segments
    // wrongly (its own splits too), so its join gets entries smaller than a
    // segment; 7-Zip checks the long entry across four segments.
    const QString src = path(QStringLiteral("span"));
    // Noise does not shrink, so five files of 40000 bytes need about 200000 bytes, just over three
    // segments of 65536. Each file is smaller than a segment and can cross only one boundary.
    for (int i = 0; i < 5; ++i)
        writeFile(src + QStringLiteral("/part%1.bin").arg(i), noise(40000, 31 + quint32(i)));
    writeFile(src + QStringLiteral("/three.txt"), prose(2000, 36));
    // Three segments hold 196608 bytes, so 200000 bytes of noise must reach into a fourth.
    writeFile(path(QStringLiteral("long/one.bin")), noise(200000, 37));
    const QString archive = path(QStringLiteral("disks/backup.zip"));
    QDir().mkpath(path(QStringLiteral("disks")));
    // Left from an earlier, longer backup of the same name.
    writeFile(path(QStringLiteral("disks/backup.z04")), "old");
    // The new set ends at z03. These leftovers have to be gone afterwards, or they would look like
    // part of it.
    writeFile(path(QStringLiteral("disks/backup.z05")), "old");
    cZipBuilder zip;
    QList<int> asked;
    // Numbers are noted as the builder asks. Nothing is asked for the first disk, so four segments
    // give 2, 3 and 4.
    QObject::connect(&zip, &cZipBuilder::ZipNextDisk, [&] { asked << zip.DiskNumber(); });
    zip.setArchiveFile(archive);
    zip.setSavePaths(false);
    zip.setSpanned(true);
    zip.setSegmentSize(64 * 1024);
    zip.AddInclude(modArchive::FolderEntry(src));
    ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
    EXPECT_EQ(asked, (QList<int>{2, 3, 4}));
    EXPECT_EQ(treeOf(path(QStringLiteral("disks"))),
              (QStringList{"backup.z01", "backup.z02", "backup.z03", "backup.zip"}));
    // The size is an upper limit only, as the last segment is usually shorter.
    for (const QString& segment : zip.WrittenFiles())
        EXPECT_LE(QFileInfo(segment).size(), 64 * 1024);
    // A split archive starts with this marker, ahead of the first entry's header.
    EXPECT_EQ(readFile(path(QStringLiteral("disks/backup.z01"))).left(4), QByteArray("PK\x07\x08", 4));
    // Disks are counted from 0 inside the format, so a set of four ends with number 3.
    EXPECT_EQ(modZipSpan::LastDiskNumber(archive), 3);

    // Info-ZIP joins the segments into an archive it finds sound.
    const ToolRun joined = runTool(QStringLiteral("zip"), {QStringLiteral("-s"), QStringLiteral("0"), archive,
                                                           QStringLiteral("--out"), path(QStringLiteral("joined.zip"))});
    ASSERT_EQ(joined.exitCode, 0) << joined.output.toStdString();
    EXPECT_EQ(checkedNames(path(QStringLiteral("joined.zip"))),
              (QStringList{"part0.bin", "part1.bin", "part2.bin", "part3.bin", "part4.bin", "three.txt"}));

    // We read it back disk by disk.
    const Outcome o = extractAll(archive, path(QStringLiteral("back")));
    EXPECT_TRUE(o.ok);
    // Four segments lead to three requests, in rising order and without repeats.
    EXPECT_EQ(o.disks, (QList<int>{1, 2, 3}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readFile(path(QStringLiteral("back/part%1.bin").arg(i))), noise(40000, 31 + quint32(i)));
    EXPECT_EQ(readFile(path(QStringLiteral("back/three.txt"))), prose(2000, 36));

    // One entry over four segments: 7-Zip reads it, and so do we.
    cZipBuilder longZip;
    longZip.setArchiveFile(path(QStringLiteral("long.zip")));
    longZip.setSavePaths(false);
    longZip.setSpanned(true);
    longZip.setSegmentSize(64 * 1024);
    longZip.AddInclude(modArchive::FolderEntry(path(QStringLiteral("long"))));
    ASSERT_TRUE(longZip.MakeZip());
    EXPECT_EQ(longZip.WrittenFiles().size(), 4);
    const ToolRun seven = runTool(QStringLiteral("7z"), {QStringLiteral("t"), path(QStringLiteral("long.zip"))});
    EXPECT_EQ(seven.exitCode, 0) << seven.output.toStdString();
    EXPECT_TRUE(extractAll(path(QStringLiteral("long.zip")), path(QStringLiteral("long-out"))).ok);
    EXPECT_EQ(readFile(path(QStringLiteral("long-out/one.bin"))), noise(200000, 37));

    // And a split archive Info-ZIP made.
    QDir().mkpath(path(QStringLiteral("theirs")));
    // Runs inside the source folder and packs ".", so the names carry no folder in front and
    // part3.bin lands directly in the output folder.
    const ToolRun split = runTool(QStringLiteral("zip"),
                                  {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-s"),
                                   QStringLiteral("64k"), path(QStringLiteral("theirs/t.zip")), QStringLiteral(".")},
                                  src);
    ASSERT_EQ(split.exitCode, 0) << split.output.toStdString();
    const Outcome theirs = extractAll(path(QStringLiteral("theirs/t.zip")), path(QStringLiteral("theirs-out")));
    EXPECT_TRUE(theirs.ok);
    // Only a lower bound, because the other tool decides how it lays out its segments.
    EXPECT_GE(theirs.nextDisk, 2);
    // Seeds start at 31 for part0, so part3 was made with 34.
    EXPECT_EQ(readFile(path(QStringLiteral("theirs-out/part3.bin"))), noise(40000, 34));

    // A missing segment is a bad file, nothing is extracted.
    QFile::remove(path(QStringLiteral("disks/backup.z02")));
    const Outcome missing = extractAll(archive, path(QStringLiteral("missing")));
    EXPECT_EQ(missing.badFile, 1);
    EXPECT_EQ(treeOf(path(QStringLiteral("missing"))), QStringList());
}

TEST_F(ArchiveComponents, AbortRemovesWhatWasWritten)
{
    const QString src = path(QStringLiteral("many"));
    // Each file is larger than one 262144-byte segment, so the spanned run is certain to ask for a
    // second disk.
    for (int i = 0; i < 4; ++i)
        writeFile(src + QStringLiteral("/f%1.bin").arg(i), noise(400000, 40 + quint32(i)));
    for (bool spanned : {false, true}) {
        SCOPED_TRACE(spanned);
        const QString folder = path(spanned ? QStringLiteral("a2") : QStringLiteral("a1"));
        QDir().mkpath(folder);
        cZipBuilder zip;
        zip.setArchiveFile(folder + QStringLiteral("/x.zip"));
        zip.setSpanned(spanned);
        zip.setSegmentSize(256 * 1024);
        zip.AddInclude(modArchive::FolderEntry(src));
        int finished = 0, bad = 0;
        QObject::connect(&zip, &cZipBuilder::ZipFinished, [&] { ++finished; });
        QObject::connect(&zip, &cZipBuilder::ZipBadFile, [&] { ++bad; });
        // The user clicks Abort while the window runs: during compression,
        // or at the prompt for the second disk.
        int yields = 0;
        // Set to 0 so that the hook gets its turns however fast the machine is; TearDown restores
        // the usual value.
        Yield::setSliceIntervalMs(0);
        if (spanned)
            QObject::connect(&zip, &cZipBuilder::ZipNextDisk, [&] { zip.AbortZip(); });
        else
            Yield::setHook([&] {
                // Aborts on the third turn, when the build is already under way, and only once.
                if (++yields == 3)
                    zip.AbortZip();
            });
        EXPECT_FALSE(zip.MakeZip());
        // The hook refers to yields and zip, which are gone after this pass of the loop, so it
        // must be cleared before they are.
        Yield::setHook({});
        // An abort is neither success nor failure: no signal is raised, and only the false result
        // and the status text tell of it.
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(zip.StatusText(), QStringLiteral("Aborted"));
        // Both the single archive and any segment already written must be gone, along with working
        // files.
        EXPECT_EQ(treeOf(folder), QStringList());
    }
}

// Both halves show that a build is all or nothing: one file that cannot be stored leaves no
// archive, even if the others could be.
TEST_F(ArchiveComponents, UnreadableFileStopsTheBuild)
{
    writeFile(path(QStringLiteral("s/a.txt")), "a");
    cZipBuilder zip;
    int bad = 0, finished = 0;
    QObject::connect(&zip, &cZipBuilder::ZipBadFile, [&] { ++bad; });
    QObject::connect(&zip, &cZipBuilder::ZipFinished, [&] { ++finished; });
    zip.setArchiveFile(path(QStringLiteral("s.zip")));
    zip.AddInclude(modArchive::FileEntry(path(QStringLiteral("s")), QStringLiteral("a.txt")));
    // The name is given directly and not found by a search, so a missing file is an error and not
    // just an empty match.
    zip.AddInclude(modArchive::FileEntry(path(QStringLiteral("s")), QStringLiteral("gone.txt")));
    EXPECT_FALSE(zip.MakeZip());
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(zip.StatusText().contains(QStringLiteral("gone.txt")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("s.zip"))));

    // Without paths, two different files may not take the same name.
    writeFile(path(QStringLiteral("s/sub/a.txt")), "another a");
    // The same builder is used again, so the old entries have to go first. The counters carry on
    // too, which is why bad reaches 2 below.
    zip.ClearIncludes();
    zip.setSavePaths(false);
    zip.AddInclude(modArchive::FolderEntry(path(QStringLiteral("s"))));
    // s/a.txt and s/sub/a.txt would both become a.txt. This differs from naming one file twice,
    // which simply stores it once. The test relies on subfolders being searched without a call to
    // setRecurse.
    EXPECT_FALSE(zip.MakeZip());
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(zip.StatusText(), QStringLiteral("Two files would be stored as a.txt"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("s.zip"))));
}

TEST_F(ArchiveComponents, EntryInfoHasTheSevenFields)
{
    writeFile(path(QStringLiteral("e/docs/readme.txt")), "hello");
    const QDateTime stamp = QDateTime::fromString(QStringLiteral("2023-02-03T04:05:06"), Qt::ISODate);
    ::utimbuf times{stamp.toSecsSinceEpoch(), stamp.toSecsSinceEpoch()};
    ::utime(QFile::encodeName(path(QStringLiteral("e/docs/readme.txt"))).constData(), &times);
    // Option 0 stores without compression, so the 5 bytes of "hello" give 5 for both sizes.
    // Packing the folder by name adds an entry for docs/ itself, hence the two entries.
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-q0r"), QStringLiteral("e.zip"), QStringLiteral("docs")},
                      path(QStringLiteral("e")))
                  .exitCode,
              0);
    cUnzipper unzip;
    unzip.setArchiveFile(path(QStringLiteral("e/e.zip")));
    ASSERT_TRUE(unzip.ReadArchive());
    ASSERT_EQ(unzip.EntryCount(), 2);
    // A folder entry: no name, its own path; its time is the folder's.
    EXPECT_TRUE(unzip.EntryInfo(0).startsWith(QStringLiteral("docs/||docs/|0|0|00000000|")));
    EXPECT_EQ(unzip.EntryInfo(1), QStringLiteral("docs/readme.txt|readme.txt|docs/|5|5|3610A686|2023-02-03 04:05:06"));
    // An index past the last entry gives an empty string and not an error.
    EXPECT_EQ(unzip.EntryInfo(2), QString());
}

// These helpers only work on text, so no fixture is needed and the paths need not exist.
TEST(ArchiveEntries, FolderAndFileEntries)
{
    EXPECT_EQ(modArchive::FolderEntry(QStringLiteral("/")), QStringLiteral("/*.*"));
    EXPECT_EQ(modArchive::FolderEntry(QStringLiteral("/home/u/temp")), QStringLiteral("/home/u/temp/*.*"));
    EXPECT_EQ(modArchive::FileEntry(QStringLiteral("/home/u/temp"), QStringLiteral("readme.txt")),
              QStringLiteral("/home/u/temp/readme.txt"));
    EXPECT_EQ(modArchive::FileEntry(QStringLiteral("/"), QStringLiteral("archive.zip")),
              QStringLiteral("/archive.zip"));
    // The extension is replaced by .z and a number of at least two digits, so 3 becomes z03.
    EXPECT_EQ(modZipSpan::SegmentPath(QStringLiteral("/d/backup.zip"), 3), QStringLiteral("/d/backup.z03"));
    // A dot in a folder name is no extension: /d.x stays whole and .z12 is added at the end.
    EXPECT_EQ(modZipSpan::SegmentPath(QStringLiteral("/d.x/backup"), 12), QStringLiteral("/d.x/backup.z12"));
}

} // namespace
