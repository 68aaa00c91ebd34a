#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Tests run with a Qt application object so sockets, timers and nested event loops work.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
