#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Window and dialog tests need a QApplication; ctest runs them offscreen.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
