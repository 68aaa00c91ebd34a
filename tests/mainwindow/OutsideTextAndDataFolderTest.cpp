// Names and texts from a server show as they are in the main window: markup in
// them is neither drawn nor made into a link. A data folder that others control
// is refused at start with a message.
#include "mainwindow/frmmain.h"
#include "mainwindow/cListView.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"
#include "platform/Paths.h"
#include "sites/cSiteStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velquin;

namespace {

// What a tool tip or an automatic-format label shows for a text.
QString shownAsAutoText(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

const QStringList kHostileNames = {
    QStringLiteral("530 <a href=\"http://x\">click</a>"),
    QStringLiteral("<img src=\"/etc/passwd\">report.pdf"),
    QStringLiteral("<b>bold</b>  two  blanks &amp; an entity"),
    QStringLiteral("plain-name.txt"),
};

TEST(PlainText, EveryLabelOfTheMainWindowShowsItsTextAsItIs)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    for (QLabel* label : {window.Label7, window.panels[0], window.panels[7]})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST(PlainText, AListsToolTipShowsTheWholeNameLiterally)
{
    cListView list;
    list.setColumns({{QStringLiteral("Name")}, {QStringLiteral("Size")}});
    for (const QString& name : kHostileNames)
        list.addRow(name, {QStringLiteral("1")}, 0);
    ASSERT_EQ(list.rowCount(), kHostileNames.size());
    for (int row = 0; row < kHostileNames.size(); ++row) {
        const QString tip = list.model()->data(list.model()->index(row, 0), Qt::ToolTipRole).toString();
        EXPECT_EQ(shownAsAutoText(tip), kHostileNames.at(row)) << tip.toStdString();
    }
}

TEST(DataFolder, OneOthersMayWriteIsReportedAtStartAndNotUsed)
{
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    const QString data = Paths::dataFolder();
    ASSERT_FALSE(data.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0777), 0);
    FakeDialogs dialogs;
    FakeShell shell;
    {
        frmmain window(dialogs, shell);
        ASSERT_EQ(dialogs.calls.size(), 1);
        EXPECT_TRUE(dialogs.calls.at(0).text.contains(data)) << dialogs.calls.at(0).text.toStdString();
        EXPECT_TRUE(dialogs.calls.at(0).text.contains(QStringLiteral("Other users may write")));
        EXPECT_EQ(dialogs.calls.at(0).flags, Dialogs::Ok | Dialogs::Critical);
    }
    // The address book is not opened from it.
    cSiteStore store;
    EXPECT_FALSE(store.OpenStore());
    EXPECT_TRUE(store.lastError().contains(QStringLiteral("Other users may write"))) << store.lastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(data).filePath(cSiteStore::kFileName)));

    // Mended, the next start says nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0700), 0);
    dialogs.clear();
    frmmain window(dialogs, shell);
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

} // namespace
