#include "utilities/frmdesktopshortcut.h"

#include "platform/Dialogs.h"
#include "platform/ShellLink.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace velquin {
namespace {

// The shortcut facility for tests: records the call, answers as told.
class RecordingLinks : public ShellLinks {
public:
    Result fCreateShellLink(const QString& folder, const QString& linkName, const QString& target,
                            const QString& arguments, bool isPrivate, const QString& parent) override
    {
        calls.append(QStringList{folder, linkName, target, arguments, isPrivate ? QStringLiteral("private")
                                                                                 : QStringLiteral("all"),
                                 parent});
        return answer;
    }
    QList<QStringList> calls;
    Result answer{true, QStringLiteral("/somewhere/Velquin.desktop"), QString()};
};

// The Exec line and the rest of a written entry, as the file holds them.
QMap<QString, QString> entryLines(const QString& path)
{
    QMap<QString, QString> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const qsizetype eq = raw.indexOf('=');
        if (eq > 0)
            lines.insert(QString::fromUtf8(raw.left(eq)), QString::fromUtf8(raw.mid(eq + 1)));
    }
    return lines;
}

// desktop-file-validate's verdict: empty when the entry is accepted.
std::string validate(const QString& path)
{
    QProcess validator;
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validator.waitForFinished(60000))
        return "desktop-file-validate did not run (install desktop-file-utils)";
    const QByteArray out = validator.readAllStandardOutput() + validator.readAllStandardError();
    return validator.exitCode() == 0 && !out.contains("error") ? std::string() : out.toStdString();
}

TEST(StripQuotes, BlanksAndOnePairOfMarks)
{
    const QPair<const char*, const char*> cases[] = {
        {"  \"/opt/My Apps/velquin\"  ", "/opt/My Apps/velquin"},
        {"\t/opt/velquin \n", "/opt/velquin"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\"only at the start", "\"only at the start"},
        {"a \"quoted\" word", "a \"quoted\" word"},
        {"\"\"twice\"\"", "\"twice\""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StripQuotes(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(DesktopEntryLinks, DestinationsUnderTheTokens)
{
    using Place = DesktopEntryLinks::Place;
    struct Case {
        const char* folder;
        const char* parent;
        Place place;
        const char* below;
    };
    const Case cases[] = {
        {"..\\..\\Desktop", "$(Programs)", Place::Desktop, ""},
        {"../../Desktop/Tools", "$(Programs)", Place::Desktop, "Tools"},
        {"", "$(Programs)", Place::Programs, ""},
        {"Internet\\.\\Velquin", "$(Programs)", Place::Programs, "Internet/Velquin"},
        {"..\\Programs\\Net", "$(Programs)", Place::Programs, "Net"},
        {"Programs", "$(StartMenu)", Place::Programs, ""},
        {"", "$(Desktop)", Place::Desktop, ""},
        {"..", "$(Programs)", Place::None, ""},          // the start menu itself
        {"..\\..\\..\\etc", "$(Programs)", Place::None, ""}, // above the profile
        {"/etc/xdg", "$(Programs)", Place::None, ""},
        {"..\\..\\Desktop", "$(Windows)", Place::None, ""},
    };
    for (const Case& c : cases) {
        QString below;
        EXPECT_EQ(DesktopEntryLinks::resolve(QString::fromLatin1(c.folder), QString::fromLatin1(c.parent), &below),
                  c.place)
            << c.folder << " under " << c.parent;
        if (c.place != Place::None) {
            EXPECT_EQ(below, QString::fromLatin1(c.below)) << c.folder;
        }
    }
}

TEST(DesktopEntryLinks, ExecArgumentsQuotedByTheRules)
{
    const QPair<const char*, const char*> cases[] = {
        {"/usr/bin/velquin", "/usr/bin/velquin"},
        {"/opt/My Apps/velquin", "\"/opt/My Apps/velquin\""},
        {"/opt/a$b`c\"d\\e", "\"/opt/a\\$b\\`c\\\"d\\\\e\""},
        {"/opt/100%/velquin", "/opt/100%%/velquin"},
        {"", "\"\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DesktopEntryLinks::execArgument(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

// A system program that only its owner or root may change, through all its folders.
QString protectedProgram()
{
    const QString sh = QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath();
    return !sh.isEmpty() && DesktopEntryLinks::programIsProtected(sh) ? sh : QString();
}

class Shortcut : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qunsetenv("XDG_CURRENT_DESKTOP");
        ASSERT_TRUE(QDir().mkpath(desktop())); // an ordinary account has its desktop folder
    }
    QString launcher() const { return QDir(desktop()).filePath(QStringLiteral("Velquin.desktop")); }
    ShellLinks::Result write(DesktopEntryLinks& links, const QString& target)
    {
        return links.fCreateShellLink(QStringLiteral("..\\..\\Desktop"), QStringLiteral("Velquin"), target, QString(),
                                      true, QStringLiteral("$(Programs)"));
    }
    QString desktop() const { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }
    QStringList desktopEntries() const
    {
        return QDir(desktop()).entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden);
    }

    TempHome home;
    FakeDialogs dialogs;
    FakeShell shell;
};

TEST_F(Shortcut, PresetValuesAndNeverShown)
{
    RecordingLinks links;
    frmdesktopshortcut form(dialogs, links);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Create Shortcut/Icons"));
    EXPECT_EQ(form.lblTitle->text(), QStringLiteral("Icon Title *"));
    EXPECT_EQ(form.lblPath->text(), QStringLiteral("Program Path *"));
    EXPECT_EQ(form.lblArgs->text(), QStringLiteral("Command Line Args"));
    EXPECT_EQ(form.lblGroup->text(), QStringLiteral("Program Group Name *"));
    EXPECT_EQ(form.fraDestination->title(), QStringLiteral("Icon Destination"));
    EXPECT_EQ(form.optDesktop->text(), QStringLiteral("Desktop"));
    EXPECT_TRUE(form.optDesktop->isChecked());
    EXPECT_EQ(form.cmdCreate->text(), QStringLiteral("Create Icon"));
    EXPECT_EQ(form.txtTitle->text(), QStringLiteral("Velquin"));
    EXPECT_EQ(form.txtGroup->text(), QStringLiteral("..\\..\\Desktop"));
    EXPECT_TRUE(form.txtArgs->text().isEmpty());

    form.Form_Load();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.testAttribute(Qt::WA_WState_ExplicitShowHide) && form.testAttribute(Qt::WA_WState_Visible));
    ASSERT_EQ(links.calls.size(), 1);
    EXPECT_EQ(links.calls.at(0),
              (QStringList{QStringLiteral("..\\..\\Desktop"), QStringLiteral("Velquin"),
                           QCoreApplication::applicationFilePath(), QString(), QStringLiteral("private"),
                           QStringLiteral("$(Programs)")}));
    EXPECT_TRUE(dialogs.calls.isEmpty()); // nothing is shown on success
}

TEST_F(Shortcut, AnEmptyRequiredBoxAsksForIt)
{
    struct Case {
        QLineEdit* frmdesktopshortcut::*box;
        const char* text;
    };
    const Case cases[] = {
        {&frmdesktopshortcut::txtPath, "Please enter the location of the exe file."},
        {&frmdesktopshortcut::txtGroup, "Please enter the destination of the shortcut."},
        {&frmdesktopshortcut::txtTitle, "Please enter a title for the shortcut."},
    };
    for (const Case& c : cases) {
        RecordingLinks links;
        dialogs.clear();
        frmdesktopshortcut form(dialogs, links);
        form.txtPath->setText(QStringLiteral("/usr/bin/velquin"));
        (form.*c.box)->clear();
        form.cmdCreate_Click();
        ASSERT_EQ(dialogs.calls.size(), 1) << c.text;
        EXPECT_EQ(dialogs.calls.at(0).text, QString::fromLatin1(c.text));
        EXPECT_EQ(dialogs.calls.at(0).caption, QStringLiteral("Osterby's shortcut"));
        EXPECT_EQ(dialogs.calls.at(0).flags, Dialogs::Ok | Dialogs::Information);
        EXPECT_TRUE(links.calls.isEmpty()) << c.text;
    }
}

TEST_F(Shortcut, AFacilityThatCannotWorkIsReportedAndLoadGoesOn)
{
    RecordingLinks links;
    links.answer = {false, QString(), QStringLiteral("This account has no desktop folder.")};
    frmdesktopshortcut form(dialogs, links);
    form.Form_Load();
    ASSERT_EQ(dialogs.calls.size(), 1);
    EXPECT_EQ(dialogs.calls.at(0).text, QStringLiteral("This account has no desktop folder."));
    EXPECT_EQ(dialogs.calls.at(0).caption, QString()); // the application's title
    EXPECT_EQ(dialogs.calls.at(0).flags, int(Dialogs::Ok));

    // A shortcut that merely could not be written is not reported.
    dialogs.clear();
    links.answer = {false, QString(), QString()};
    form.Form_Load();
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

TEST_F(Shortcut, EveryStartLeavesOneValidEntryForTheRunningProgram)
{
    for (int start = 0; start < 2; ++start) {
        DesktopEntryLinks links(shell);
        frmdesktopshortcut form(dialogs, links);
        form.Form_Load();
    }
    EXPECT_TRUE(dialogs.calls.isEmpty());
    ASSERT_EQ(desktopEntries(), QStringList{QStringLiteral("Velquin.desktop")});
    const QString path = QDir(desktop()).filePath(QStringLiteral("Velquin.desktop"));
    EXPECT_EQ(desktop(), home.file(QStringLiteral("Desktop")));
    const QMap<QString, QString> entry = entryLines(path);
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Velquin"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QCoreApplication::applicationFilePath());
    EXPECT_FALSE(entry.value(QStringLiteral("Icon")).isEmpty());
    // Desktops start executable launchers only; it is made so only for a program others cannot change.
    EXPECT_EQ(bool(QFile::permissions(path) & QFile::ExeOwner),
              DesktopEntryLinks::programIsProtected(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(validate(path), std::string());

    // Deleted by the user, it comes back at the next start.
    QFile::remove(path);
    DesktopEntryLinks links(shell);
    frmdesktopshortcut form(dialogs, links);
    form.Form_Load();
    EXPECT_EQ(desktopEntries(), QStringList{QStringLiteral("Velquin.desktop")});
}

TEST_F(Shortcut, QuotedTargetWithBlanksAndShellCharacters)
{
    DesktopEntryLinks links(shell);
    frmdesktopshortcut form(dialogs, links);
    EXPECT_TRUE(form.MakeShellLink(QStringLiteral("  \"/opt/My Apps/$HOME/velquin\"  "),
                                   QStringLiteral("..\\..\\Desktop"), QStringLiteral("--profile \"a b\""),
                                   QStringLiteral(" \"Velquin\" "), true, QStringLiteral("$(Programs)"))
                    .isEmpty());
    ASSERT_EQ(desktopEntries(), QStringList{QStringLiteral("Velquin.desktop")});
    const QString path = QDir(desktop()).filePath(QStringLiteral("Velquin.desktop"));
    // Quoted for Exec, then each backslash doubled for the file's own escaping.
    EXPECT_EQ(entryLines(path).value(QStringLiteral("Exec")),
              QStringLiteral("\"/opt/My Apps/\\\\$HOME/velquin\" --profile \"a b\""));
    EXPECT_EQ(validate(path), std::string());
}

TEST_F(Shortcut, TheDesktopFolderOfTheUsersDirectories)
{
    // Test mode ignores the user's directories; the profile here is a temporary one anyway.
    QStandardPaths::setTestModeEnabled(false);
    const auto restore = qScopeGuard([] { QStandardPaths::setTestModeEnabled(true); });
    QDir().mkpath(home.file(QStringLiteral(".config")));
    QFile dirs(home.file(QStringLiteral(".config/user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    dirs.close();
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("Schreibtisch"))));
    DesktopEntryLinks links(shell);
    frmdesktopshortcut form(dialogs, links);
    form.Form_Load();
    EXPECT_TRUE(QFile::exists(home.file(QStringLiteral("Schreibtisch/Velquin.desktop"))));
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("Desktop/Velquin.desktop"))));
}

TEST_F(Shortcut, AllUsersFoldersAreNotWritten)
{
    DesktopEntryLinks links(shell);
    const ShellLinks::Result result = links.fCreateShellLink(QStringLiteral("..\\..\\Desktop"), QStringLiteral("Velquin"),
                                                             QStringLiteral("/usr/bin/velquin"), QString(), false,
                                                             QStringLiteral("$(Programs)"));
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.failure.isEmpty());
    EXPECT_TRUE(desktopEntries().isEmpty());
}

TEST_F(Shortcut, MarkedTrustedWhereTheDesktopWantsIt)
{
    const bool haveGio = !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty();
    const QString program = protectedProgram();
    if (program.isEmpty())
        GTEST_SKIP() << "no system program that only its owner may change";
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    DesktopEntryLinks links(shell);
    const ShellLinks::Result result = write(links, program);
    qunsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(result.written);
    const QList<FakeShell::Call> started = shell.callsOf(FakeShell::StartProcess);
    if (!haveGio) {
        EXPECT_TRUE(started.isEmpty());
        return;
    }
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.at(0).target, QStringLiteral("gio"));
    EXPECT_EQ(started.at(0).arguments, (QStringList{QStringLiteral("set"), result.path,
                                                    QStringLiteral("metadata::trusted"), QStringLiteral("true")}));

    // Elsewhere nothing is started.
    shell.calls.clear();
    write(links, program);
    EXPECT_TRUE(shell.calls.isEmpty());
}

TEST_F(Shortcut, OnlyAProgramOthersCannotChangeIsTrusted)
{
    // A copy of the program in a temporary folder: others may write the folders above it.
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    const QString copy = build.filePath(QStringLiteral("velquin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), copy) || QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(DesktopEntryLinks::programIsProtected(copy));
    EXPECT_FALSE(DesktopEntryLinks::programIsProtected(build.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(DesktopEntryLinks::programIsProtected(QStringLiteral("bin/sh"))); // relative
    EXPECT_FALSE(DesktopEntryLinks::programIsProtected(QString()));
    // A link in a protected folder that leads into the temporary folder is no better.
    const QString program = protectedProgram();
    if (!program.isEmpty()) {
        EXPECT_TRUE(DesktopEntryLinks::programIsProtected(program));
        const QString link = build.filePath(QStringLiteral("link"));
        ASSERT_TRUE(QFile::link(program, link));
        EXPECT_FALSE(DesktopEntryLinks::programIsProtected(link)); // the link's own folder is open
    }

    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    DesktopEntryLinks links(shell);
    const ShellLinks::Result result = write(links, copy);
    qunsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(result.written); // the launcher is there, as a plain file
    EXPECT_TRUE(shell.callsOf(FakeShell::StartProcess).isEmpty());
    EXPECT_FALSE(QFile::permissions(result.path) & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    EXPECT_EQ(entryLines(result.path).value(QStringLiteral("Exec")), copy);

    // Trusted once, then moved where others may change it: the mark goes with the rewrite.
    if (!program.isEmpty()) {
        ASSERT_TRUE(write(links, program).written);
        EXPECT_TRUE(QFile::permissions(launcher()) & QFile::ExeOwner);
        ASSERT_TRUE(write(links, copy).written);
        EXPECT_FALSE(QFile::permissions(launcher()) & QFile::ExeOwner);
    }
}

TEST_F(Shortcut, NoDesktopFolderNoLauncherAndNoFolderMade)
{
    ASSERT_TRUE(QDir(desktop()).removeRecursively());
    DesktopEntryLinks links(shell);
    frmdesktopshortcut form(dialogs, links);
    form.Form_Load();
    EXPECT_FALSE(QFileInfo::exists(desktop()));
    EXPECT_TRUE(dialogs.calls.isEmpty()); // nothing to report: there is simply no desktop
    // Nor a folder below a desktop that is there.
    ASSERT_TRUE(QDir().mkpath(desktop()));
    EXPECT_FALSE(links.fCreateShellLink(QStringLiteral("../../Desktop/Tools"), QStringLiteral("Velquin"),
                                        QCoreApplication::applicationFilePath(), QString(), true,
                                        QStringLiteral("$(Programs)"))
                     .written);
    EXPECT_FALSE(QFileInfo::exists(QDir(desktop()).filePath(QStringLiteral("Tools"))));
}

TEST_F(Shortcut, TheHomeFolderAsDesktopGetsNoLauncher)
{
    // The user's directories point the desktop at the home folder: there is no desktop.
    QStandardPaths::setTestModeEnabled(false);
    const auto restore = qScopeGuard([] { QStandardPaths::setTestModeEnabled(true); });
    QDir().mkpath(home.file(QStringLiteral(".config")));
    QFile dirs(home.file(QStringLiteral(".config/user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/\"\n");
    dirs.close();
    DesktopEntryLinks links(shell);
    EXPECT_FALSE(write(links, QCoreApplication::applicationFilePath()).written);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("Velquin.desktop"))));
}

TEST_F(Shortcut, ALauncherWeDidNotWriteIsLeftAlone)
{
    DesktopEntryLinks links(shell);
    const QString target = QCoreApplication::applicationFilePath();
    // The user's own launcher of that name.
    const QByteArray theirs = "[Desktop Entry]\nType=Application\nName=Velquin\nExec=/opt/other/velquin --fast\n";
    {
        QFile file(launcher());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(theirs);
    }
    QFile::setPermissions(launcher(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_FALSE(write(links, target).written);
    QFile file(launcher());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), theirs);
    const QFile::Permissions set = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(launcher()) & set, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    file.close();

    // A link of that name is not followed nor replaced.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString aim = elsewhere.filePath(QStringLiteral("aim.txt"));
    {
        QFile aimed(aim);
        ASSERT_TRUE(aimed.open(QIODevice::WriteOnly));
        aimed.write("keep");
    }
    ASSERT_TRUE(QFile::remove(launcher()));
    ASSERT_TRUE(QFile::link(aim, launcher()));
    EXPECT_FALSE(write(links, target).written);
    EXPECT_TRUE(QFileInfo(launcher()).isSymLink());
    QFile aimed(aim);
    ASSERT_TRUE(aimed.open(QIODevice::ReadOnly));
    EXPECT_EQ(aimed.readAll(), QByteArray("keep"));

    // Our own launcher, pointing at a program that moved, is brought up to date.
    ASSERT_TRUE(QFile::remove(launcher()));
    ASSERT_TRUE(write(links, QStringLiteral("/opt/old/velquin")).written);
    ASSERT_TRUE(write(links, target).written);
    EXPECT_EQ(entryLines(launcher()).value(QStringLiteral("Exec")), target);
}

} // namespace
} // namespace velquin
