// The zip builder against trees that hold links and private files, and its
// password choices, checked with Info-ZIP, 7-Zip, Python and libzip.
#include "archive/ArchiveTestKit.h"
#include "archive/cUnzipper.h"
#include "archive/cZipBuilder.h"
#include "archive/frmzip.h"
#include "archive/modArchive.h"
#include "platform/AppSettings.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "support/FakeDialogs.h"
#include "support/TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace velquin;
using namespace velquin::test;

namespace {

const QByteArray kSecret = "-----BEGIN PRIVATE KEY----- do not pack me -----END PRIVATE KEY-----\n";

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Entry name -> (unix mode, data) as libzip reads the archive back.
struct Entry {
    mode_t mode = 0;
    QByteArray data;
};
QMap<QString, Entry> entriesOf(const QString& archive, const char* password = nullptr)
{
    QMap<QString, Entry> entries;
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!za) {
        ADD_FAILURE() << "cannot open " << archive.toStdString();
        return entries;
    }
    if (password)
        zip_set_default_password(za, password);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        Entry entry;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attributes);
        entry.mode = mode_t(attributes >> 16);
        if (zip_file_t* file = zip_fopen_index(za, zip_uint64_t(i), 0)) {
            char buffer[4096];
            zip_int64_t n;
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
                entry.data.append(buffer, qsizetype(n));
            zip_fclose(file);
        }
        entries.insert(QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0)), entry);
    }
    zip_discard(za);
    return entries;
}

class ZipBuilderHardening : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        m_umask = ::umask(022);
    }
    void TearDown() override { ::umask(m_umask); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // tree/ a.txt, sub/b.txt, and links: to a private key outside, to a folder
    // outside, to a file inside, a dangling one and one named like a text file.
    QString makeTreeWithLinks()
    {
        const QString tree = path(QStringLiteral("tree"));
        writeFile(tree + QStringLiteral("/a.txt"), "alpha\n");
        writeFile(tree + QStringLiteral("/sub/b.txt"), "beta\n");
        const QString key = path(QStringLiteral("private/id_key"));
        writeFile(key, kSecret);
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
        auto link = [](const QByteArray& target, const QString& at) {
            EXPECT_EQ(::symlink(target.constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
        };
        link("../private/id_key", tree + QStringLiteral("/key"));
        link(QFile::encodeName(path(QStringLiteral("private"))), tree + QStringLiteral("/sub/secrets"));
        link("a.txt", tree + QStringLiteral("/alias"));
        link("nowhere/at/all", tree + QStringLiteral("/dangling"));
        link("../../private/id_key", tree + QStringLiteral("/sub/notes.txt"));
        return tree;
    }

    QTemporaryDir dir;
    mode_t m_umask = 022;
};

TEST_F(ZipBuilderHardening, LinksAreStoredAsLinksAndNeverFollowed)
{
    const QString tree = makeTreeWithLinks();
    const QString archive = path(QStringLiteral("links.zip"));
    cZipBuilder zip;
    zip.setArchiveFile(archive);
    zip.setCompressionLevel(cZipBuilder::LevelNone); // the secret would be plain to see
    zip.AddInclude(modArchive::FolderEntry(tree));
    // A link named on its own and one matched by a pattern are links too.
    zip.AddInclude(modArchive::FileEntry(tree, QStringLiteral("key")));
    zip.AddInclude(modArchive::FileEntry(tree + QStringLiteral("/sub"), QStringLiteral("*.txt")));
    ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
    EXPECT_TRUE(zip.StatusText().contains(QStringLiteral("5 links stored as links"))) << zip.StatusText().toStdString();

    EXPECT_FALSE(readFile(archive).contains("do not pack me")) << "a link's target is never packed";
    const QString prefix = tree.mid(1) + QLatin1Char('/');
    const QMap<QString, Entry> entries = entriesOf(archive);
    struct Expected {
        const char* name;
        QByteArray target;
    } links[] = {
        {"key", "../private/id_key"},
        {"sub/secrets", QFile::encodeName(path(QStringLiteral("private")))},
        {"alias", "a.txt"},
        {"dangling", "nowhere/at/all"},
        {"sub/notes.txt", "../../private/id_key"},
    };
    for (const Expected& link : links) {
        SCOPED_TRACE(link.name);
        ASSERT_TRUE(entries.contains(prefix + QString::fromLatin1(link.name)));
        const Entry& entry = entries[prefix + QString::fromLatin1(link.name)];
        EXPECT_TRUE(S_ISLNK(entry.mode)) << std::oct << entry.mode;
        EXPECT_EQ(entry.data, link.target);
    }
    EXPECT_FALSE(entries.contains(prefix + QStringLiteral("sub/secrets/id_key"))) << "a linked folder is not entered";
    EXPECT_EQ(entries[prefix + QStringLiteral("a.txt")].data, QByteArray("alpha\n"));
    EXPECT_TRUE(S_ISREG(entries[prefix + QStringLiteral("sub/b.txt")].mode));
    EXPECT_EQ(entries.size(), 7);

    // Info-ZIP reads them as its own -y links and restores them as links.
    const QString out = path(QStringLiteral("out"));
    QDir().mkpath(out);
    const ToolRun run = runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), out});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QString restored = out + QLatin1Char('/') + prefix;
    EXPECT_TRUE(QFileInfo(restored + QStringLiteral("alias")).isSymLink());
    EXPECT_EQ(readFile(restored + QStringLiteral("alias")), QByteArray("alpha\n"));

    // Encrypted, links stay links and keep their targets.
    cZipBuilder locked;
    locked.setArchiveFile(path(QStringLiteral("locked.zip")));
    locked.setPassword(QStringLiteral("pw"));
    locked.AddInclude(modArchive::FileEntry(tree, QStringLiteral("key")));
    ASSERT_TRUE(locked.MakeZip()) << locked.StatusText().toStdString();
    const QMap<QString, Entry> lockedEntries = entriesOf(path(QStringLiteral("locked.zip")), "pw");
    ASSERT_EQ(lockedEntries.size(), 1);
    EXPECT_TRUE(S_ISLNK(lockedEntries.first().mode));
    EXPECT_EQ(lockedEntries.first().data, QByteArray("../private/id_key"));
}

TEST_F(ZipBuilderHardening, TheArchiveIsPrivateWhenAnySourceIs)
{
    // Others may enter the test's folder: what is inside decides.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString open = path(QStringLiteral("open"));
    writeFile(open + QStringLiteral("/a.txt"), prose(20, 1));
    writeFile(open + QStringLiteral("/b.txt"), prose(20, 2));
    const QString closed = path(QStringLiteral("closed"));
    writeFile(closed + QStringLiteral("/a.txt"), prose(20, 3));
    writeFile(closed + QStringLiteral("/private.txt"), prose(20, 4));
    writeFile(closed + QStringLiteral("/big.bin"), noise(150000, 9)); // spans over three segments
    QFile::setPermissions(closed + QStringLiteral("/private.txt"), QFile::ReadOwner | QFile::WriteOwner);
    // Readable by the group but not by others is not public either.
    const QString group = path(QStringLiteral("group"));
    writeFile(group + QStringLiteral("/g.txt"), "g");
    QFile::setPermissions(group + QStringLiteral("/g.txt"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    // Files others may read, in a folder they may not enter, are private too.
    const QString outer = path(QStringLiteral("outer"));
    writeFile(outer + QStringLiteral("/top.txt"), "top");
    writeFile(outer + QStringLiteral("/shut/inner.txt"), prose(20, 5));
    ASSERT_EQ(::chmod(QFile::encodeName(outer + QStringLiteral("/shut")).constData(), 0700), 0);

    struct Case {
        const char* what;
        QString folder;
        bool spanned;
        bool existing; // an archive 0644 is there already
        mode_t mode;
    } cases[] = {
        {"all public", open, false, false, 0644},
        {"a folder others cannot enter, below the chosen one", outer, false, false, 0600},
        {"the chosen folder shut to others", outer + QStringLiteral("/shut"), false, false, 0600},
        {"one private", closed, false, false, 0600},
        {"one private replacing a public archive", closed, false, true, 0600},
        {"group-readable only", group, false, false, 0600},
        {"one private, spanned", closed, true, false, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = path(QStringLiteral("%1.zip").arg(QString::fromLatin1(c.what).replace(' ', '_')));
        if (c.existing) {
            writeFile(archive, "old");
            ::chmod(QFile::encodeName(archive).constData(), 0644);
        }
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.setSpanned(c.spanned);
        zip.setSegmentSize(64 * 1024);
        zip.setCompressionLevel(cZipBuilder::LevelNone);
        zip.AddInclude(modArchive::FolderEntry(c.folder));
        ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
        ASSERT_EQ(zip.WrittenFiles().size(), c.spanned ? 3 : 1);
        for (const QString& written : zip.WrittenFiles())
            EXPECT_EQ(modeOf(written) & 0777, c.mode) << written.toStdString();
    }

    // A build stopped while it writes leaves nothing behind, not even an empty private placeholder.
    const QString stopped = path(QStringLiteral("stopped.zip"));
    cZipBuilder zip;
    zip.setArchiveFile(stopped);
    zip.AddInclude(modArchive::FolderEntry(closed));
    Yield::setSliceIntervalMs(0);
    Yield::setHook([&] { zip.AbortZip(); });
    EXPECT_FALSE(zip.MakeZip());
    Yield::setHook({});
    Yield::setSliceIntervalMs(8);
    EXPECT_EQ(zip.StatusText(), QStringLiteral("Aborted"));
    EXPECT_EQ(treeOf(dir.path()).filter(QStringLiteral("stopped")), QStringList());
}

// Links planted where the archive and its segments go are replaced, never
// written through: the file they lead to keeps its bytes.
TEST_F(ZipBuilderHardening, NoArchiveOrSegmentIsWrittenThroughAPlantedLink)
{
    const QString src = path(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/big.bin"), noise(150000, 11)); // three segments of 64 KiB
    const QString victim = path(QStringLiteral("victim.txt"));
    writeFile(victim, "victim\n");
    const QString target = path(QStringLiteral("target"));
    QDir().mkpath(target);
    for (const char* name : {"backup.z01", "backup.z02", "backup.zip", "single.zip"})
        ASSERT_EQ(::symlink("../victim.txt", QFile::encodeName(target + QLatin1Char('/') + QLatin1String(name)).constData()), 0);

    for (bool spanned : {true, false}) {
        SCOPED_TRACE(spanned);
        const QString archive = target + (spanned ? QStringLiteral("/backup.zip") : QStringLiteral("/single.zip"));
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.setSpanned(spanned);
        zip.setSegmentSize(64 * 1024);
        zip.setCompressionLevel(cZipBuilder::LevelNone);
        zip.AddInclude(modArchive::FolderEntry(src));
        ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
        EXPECT_EQ(zip.WrittenFiles().size(), spanned ? 3 : 1);
        for (const QString& written : zip.WrittenFiles())
            EXPECT_TRUE(S_ISREG(modeOf(written))) << written.toStdString();
        EXPECT_EQ(readFile(victim), QByteArray("victim\n"));
    }
    EXPECT_EQ(treeOf(target), (QStringList{"backup.z01", "backup.z02", "backup.zip", "single.zip"}));
    // The segments read back whole.
    cUnzipper unzip;
    QObject::connect(&unzip, &cUnzipper::UnzipNextDisk, [] {});
    unzip.setArchiveFile(target + QStringLiteral("/backup.zip"));
    unzip.setOutputFolder(path(QStringLiteral("back")));
    unzip.setRestoreDirectories(false);
    unzip.AddFileSpec(QStringLiteral("*"));
    ASSERT_TRUE(unzip.ExtractFiles()) << unzip.StatusText().toStdString();
    EXPECT_TRUE(readFile(path(QStringLiteral("back/big.bin"))) == noise(150000, 11));
}

// A file that is not what was collected when it is read (a link now, another
// file, shorter) fails the build, named; nothing is written. Stored files are
// read as they are written, deflated ones ahead of that: both are checked
// alike. A file made private since it was collected makes the archive private.
TEST_F(ZipBuilderHardening, FilesThatChangeWhileTheyAreZippedFailTheBuild)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString key = path(QStringLiteral("id_key"));
    writeFile(key, kSecret);
    ::chmod(QFile::encodeName(key).constData(), 0600);
    const QString src = path(QStringLiteral("src"));
    const QString a = src + QStringLiteral("/a.txt");
    const QString big = src + QStringLiteral("/big.bin");
    // More than one of the deflated reads, so one comes after the first.
    constexpr qint64 kBig = 2500000;
    const auto swap = [](const QString& at, const std::function<void(const QByteArray&)>& make) {
        const QByteArray name = QFile::encodeName(at);
        ::unlink(name.constData());
        make(name);
    };
    struct Case {
        const char* what;
        QString file;
        qint64 atOffset; // -1: before it is opened
        std::function<void()> change;
        QString said;
    } cases[] = {
        {"replaced by a link to a private key", a, -1,
         [&] { swap(a, [&](const QByteArray& at) { ::symlink(QFile::encodeName(key).constData(), at.constData()); }); },
         "it is a link now"},
        {"replaced by another file of its size", a, -1,
         [&] {
             writeFile(a + QStringLiteral(".new"), "ALPHA\n");
             ::rename(QFile::encodeName(a + QStringLiteral(".new")).constData(), QFile::encodeName(a).constData());
         },
         "another file is in its place"},
        {"truncated before it is read", big, -1, [&] { ::truncate(QFile::encodeName(big).constData(), 1000); },
         QStringLiteral("it had %1 bytes, now 1000").arg(kBig)},
        {"truncated while it is read", big, 1, [&] { ::truncate(QFile::encodeName(big).constData(), 1000); },
         QStringLiteral("it ended after")},
        {"grown while it is read", big, 2000000,
         [&] {
             QFile file(big);
             if (file.open(QIODevice::Append))
                 file.write("more");
         },
         QStringLiteral("it was written to while it was read")},
    };
    for (const int level : {int(cZipBuilder::LevelNone), int(cZipBuilder::LevelNormal)})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(level);
        QDir(src).removeRecursively();
        writeFile(a, "alpha\n");
        writeFile(big, noise(kBig, 12));
        const QString archive = path(QStringLiteral("changed.zip"));
        cZipBuilder zip;
        int bad = 0;
        QObject::connect(&zip, &cZipBuilder::ZipBadFile, [&] { ++bad; });
        zip.setArchiveFile(archive);
        zip.setCompressionLevel(level);
        zip.AddInclude(modArchive::FolderEntry(src));
        bool done = false;
        zip.setReadHook([&](const QString& file, qint64 offset) {
            if (!done && file == c.file && (c.atOffset < 0 ? offset < 0 : offset >= c.atOffset)) {
                done = true;
                c.change();
            }
        });
        EXPECT_FALSE(zip.MakeZip());
        EXPECT_TRUE(done);
        EXPECT_EQ(bad, 1);
        EXPECT_TRUE(zip.StatusText().startsWith(QStringLiteral("%1 changed while it was being zipped").arg(c.file)))
            << zip.StatusText().toStdString();
        EXPECT_TRUE(zip.StatusText().contains(c.said)) << zip.StatusText().toStdString();
        EXPECT_EQ(treeOf(dir.path()).filter(QStringLiteral("changed")), QStringList());
    }

    // Made private after it was collected: the archive is private, as the file was when read.
    QDir(src).removeRecursively();
    writeFile(a, "alpha\n");
    const QString archive = path(QStringLiteral("late.zip"));
    cZipBuilder zip;
    zip.setArchiveFile(archive);
    zip.AddInclude(modArchive::FolderEntry(src));
    zip.setReadHook([&](const QString&, qint64 offset) {
        if (offset < 0)
            ::chmod(QFile::encodeName(a).constData(), 0600);
    });
    ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
    EXPECT_EQ(modeOf(archive) & 0777, mode_t(0600));
}

// A build of many files lets the window run for every file it walks and adds,
// and an Abort clicked in any of those steps stops it with nothing left behind.
TEST_F(ZipBuilderHardening, ABuildOfManyFilesYieldsForEachFileAndStopsAtAbort)
{
    constexpr int kFiles = 3000;
    const QString src = path(QStringLiteral("many"));
    for (int i = 0; i < kFiles; ++i)
        writeFile(src + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i), "x");
    const QString archive = path(QStringLiteral("many.zip"));
    Yield::setSliceIntervalMs(0);
    QMap<QString, int> yields; // by what the status said
    {
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.AddInclude(modArchive::FolderEntry(src));
        Yield::setHook([&] { ++yields[zip.StatusText().section(QLatin1Char(' '), 0, 0)]; });
        EXPECT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
        Yield::setHook({});
    }
    EXPECT_GE(yields.value(QStringLiteral("Collecting")), kFiles);
    EXPECT_GE(yields.value(QStringLiteral("Adding")), kFiles);
    EXPECT_GE(yields.value(QStringLiteral("Compressing")), 1);
    QFile::remove(archive);

    for (const QString& phase : {QStringLiteral("Collecting"), QStringLiteral("Adding"), QStringLiteral("Compressing")}) {
        SCOPED_TRACE(phase.toStdString());
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.AddInclude(modArchive::FolderEntry(src));
        int seen = 0;
        Yield::setHook([&] {
            if (zip.StatusText().startsWith(phase) && ++seen == 10)
                zip.AbortZip();
        });
        EXPECT_FALSE(zip.MakeZip());
        Yield::setHook({});
        EXPECT_EQ(zip.StatusText(), QStringLiteral("Aborted"));
        EXPECT_EQ(treeOf(dir.path()).filter(QStringLiteral("many.zip")), QStringList());
    }
    Yield::setSliceIntervalMs(8);
}

TEST_F(ZipBuilderHardening, EncryptionIsAes256OrTheWeakZipCryptoThatEveryToolOpens)
{
    const QString src = path(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/plan.txt"), prose(40, 7));
    struct Case {
        int method;
        const char* sevenZipSays;
        bool infoZipOpens;
    } cases[] = {
        {cZipBuilder::EncryptionAes256, "AES-256", false},
        {cZipBuilder::EncryptionZipCrypto, "ZipCrypto", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sevenZipSays);
        const QString archive = path(QStringLiteral("%1.zip").arg(c.method));
        cZipBuilder zip;
        EXPECT_EQ(zip.Encryption(), cZipBuilder::EncryptionAes256) << "AES-256 unless chosen otherwise";
        zip.setArchiveFile(archive);
        zip.setSavePaths(false);
        zip.setPassword(QStringLiteral("pass word"));
        zip.setEncryption(c.method);
        zip.AddInclude(modArchive::FolderEntry(src));
        ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();
        const ToolRun info = runTool(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
        EXPECT_TRUE(info.output.contains(QString::fromLatin1(c.sevenZipSays))) << info.output.toStdString();
        const ToolRun seven =
            runTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-ppass word"), archive});
        EXPECT_EQ(seven.exitCode, 0) << seven.output.toStdString();
        const ToolRun infoZip = runTool(QStringLiteral("unzip"),
                                        {QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("pass word"), archive});
        EXPECT_EQ(infoZip.exitCode == 0, c.infoZipOpens) << infoZip.output.toStdString();
        const ToolRun python = runTool(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                            "sys.stdout.write(z.read('plan.txt', pwd=b'pass word').decode())"),
             archive});
        EXPECT_EQ(python.exitCode == 0 && python.output == QString::fromLatin1(prose(40, 7)), c.infoZipOpens)
            << python.output.left(300).toStdString();
    }

    // A method that cannot be set fails the build: nothing is written unencrypted.
    const QString archive = path(QStringLiteral("unknown.zip"));
    cZipBuilder zip;
    int bad = 0, finished = 0;
    QObject::connect(&zip, &cZipBuilder::ZipBadFile, [&] { ++bad; });
    QObject::connect(&zip, &cZipBuilder::ZipFinished, [&] { ++finished; });
    zip.setArchiveFile(archive);
    zip.setPassword(QStringLiteral("pw"));
    zip.setEncryption(77);
    zip.AddInclude(modArchive::FolderEntry(src));
    EXPECT_FALSE(zip.MakeZip());
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(QFile::exists(archive));
}

class ZipWindowPassword : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        work = Paths::workFolder();
        ASSERT_TRUE(QDir().mkpath(work));
        writeFile(work + QStringLiteral("/src/plan.txt"), prose(40, 3));
    }
    TempHome home;
    QString work;
    FakeDialogs dialogs;
};

TEST_F(ZipWindowPassword, APasswordIsTypedTwiceAndNeverEmpty)
{
    frmzip form(dialogs);
    form.show();
    ASSERT_TRUE(form.setFolder(work + QStringLiteral("/src")));
    form.Command9->click();
    const QString archive = work + QStringLiteral("/out.zip");
    form.Check5->click();
    ASSERT_TRUE(form.Check5->isChecked());

    struct Case {
        const char* what;
        const char* password;
        const char* again;
        const char* says;
    } cases[] = {
        {"empty", "", "", "Please enter a password"},
        {"typed once", "open sesame", "", "The two passwords differ"},
        {"typed differently", "open sesame", "open sesame!", "The two passwords differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        form.setWindowTitle(QStringLiteral("Zip"));
        form.Text3->setText(archive);
        form.Text2->setText(QString::fromLatin1(c.password));
        form.Text4->setText(QString::fromLatin1(c.again));
        form.Command3->click();
        ASSERT_EQ(dialogs.messageTexts().size(), 1);
        EXPECT_TRUE(dialogs.messageTexts()[0].startsWith(QString::fromLatin1(c.says)))
            << dialogs.messageTexts()[0].toStdString();
        EXPECT_FALSE(QFile::exists(archive));
        EXPECT_FALSE(form.Timer1->isActive());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Zip"));
    }

    // The choice of encryption: AES-256 first and chosen; ZipCrypto marked weak; which tools open AES is said.
    ASSERT_EQ(form.Combo1->count(), 2);
    EXPECT_EQ(form.Combo1->currentIndex(), 0);
    EXPECT_TRUE(form.Combo1->itemText(0).contains(QStringLiteral("AES-256")));
    EXPECT_TRUE(form.Combo1->itemText(1).contains(QStringLiteral("ZipCrypto")));
    EXPECT_TRUE(form.Combo1->itemText(1).contains(QStringLiteral("weak")));
    const QString help = form.Combo1->toolTip();
    EXPECT_TRUE(help.contains(QStringLiteral("7-Zip")) && help.contains(QStringLiteral("Info-ZIP")) &&
                help.contains(QStringLiteral("zipfile")))
        << help.toStdString();
    EXPECT_EQ(form.Text4->echoMode(), QLineEdit::Password);

    // Typed twice alike, with ZipCrypto chosen: built so, and Info-ZIP opens it.
    dialogs.clear();
    form.Text2->setText(QStringLiteral("open sesame"));
    form.Text4->setText(QStringLiteral("open sesame"));
    form.Combo1->setCurrentIndex(1);
    form.Command3->click();
    EXPECT_TRUE(dialogs.calls.isEmpty()) << dialogs.messageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Finished creating archive"));
    const ToolRun test = runTool(QStringLiteral("unzip"),
                                 {QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("open sesame"), archive});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();

    // Unticking empties and locks both boxes.
    form.Check5->click();
    EXPECT_TRUE(form.Text2->text().isEmpty() && form.Text4->text().isEmpty());
    EXPECT_FALSE(form.Text2->isEnabled() || form.Text4->isEnabled());
}

} // namespace
