#include "utilities/frmsplash.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace velquin {
namespace {

class About : public testing::Test {
protected:
    void SetUp() override
    {
        window = new frmsplash([this] { ++zipOpened; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override { delete window.data(); }
    bool unloaded()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }

    QPointer<frmsplash> window;
    int zipOpened = 0;
};

TEST_F(About, NameVersionCopyrightAndShape)
{
    EXPECT_EQ(window->lblProductName->text(), QStringLiteral("Velquin"));
    EXPECT_EQ(window->lblVersion->text(), QStringLiteral("Version 4.1"));
    for (QLabel* line : window->lblCopyright)
        EXPECT_TRUE(line->text().contains(QStringLiteral("Halvorne"))) << line->text().toStdString();
    EXPECT_TRUE(window->lblCopyright[0]->text().contains(QStringLiteral("Copyright")));

    const QFont name = window->lblProductName->font();
    EXPECT_EQ(name.family(), QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(name.pointSizeF(), 15.75);
    EXPECT_TRUE(name.bold());
    EXPECT_DOUBLE_EQ(window->lblVersion->font().pointSizeF(), 9.75);
    for (QLabel* line : window->lblCopyright)
        EXPECT_DOUBLE_EQ(line->font().pointSizeF(), 8.25);

    const int dpi = window->logicalDpiX();
    EXPECT_EQ(window->size(), QSize(qRound(5775 * dpi / 1440.0), qRound(3180 * dpi / 1440.0)));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->Frame1->geometry(), window->contentsRect().marginsRemoved(window->layout()->contentsMargins()));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & (Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool); // kept out of the task bar

    // Centred on the screen.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(About, ClosesByItselfAfterThreeAndAHalfSeconds)
{
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 3500);
    window->Timer1_Timer();
    EXPECT_TRUE(unloaded());
    EXPECT_EQ(zipOpened, 0);
}

TEST_F(About, ATimeoutOfTheRunningTimerCloses)
{
    // The timer is shortened so the test waits on the close, not on the clock.
    window->Timer1->start(1);
    EXPECT_TRUE(QTest::qWaitFor([this] { return unloaded(); }, 20000));
}

TEST_F(About, AClickClosesAndOpensNothing)
{
    for (QWidget* target : {static_cast<QWidget*>(window->Frame1), static_cast<QWidget*>(window->lblVersion)}) {
        if (!window)
            window = new frmsplash([this] { ++zipOpened; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::mouseClick(target == window->Frame1 ? static_cast<QWidget*>(window->Frame1) : window->lblVersion,
                          Qt::LeftButton);
        EXPECT_TRUE(unloaded());
    }
    EXPECT_EQ(zipOpened, 0);
}

TEST_F(About, ATypedKeyClosesAndOpensTheZipBuilder)
{
    const Qt::Key keys[] = {Qt::Key_A, Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Backspace};
    int expected = 0;
    for (Qt::Key key : keys) {
        if (!window) {
            window = new frmsplash([this] { ++zipOpened; });
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        QTest::keyClick(window, key);
        EXPECT_TRUE(unloaded()) << key;
        EXPECT_EQ(zipOpened, ++expected) << key;
    }
}

TEST_F(About, KeysThatTypeNothingAreIgnored)
{
    for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Left, Qt::Key_F1})
        QTest::keyClick(window, key);
    EXPECT_FALSE(unloaded());
    EXPECT_EQ(zipOpened, 0);
}

} // namespace
} // namespace velquin
