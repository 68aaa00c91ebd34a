#include "platform/sftp/SshAskpass.h"
#include "platform/sftp/SshProxyRelay.h"

#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Window and dialog tests need a QApplication; ctest runs them offscreen.
int main(int argc, char** argv)
{
    // ssh runs the test binary as the program's askpass helper.
    if (argc >= 2 && QByteArray(argv[1]) == "--askpass") {
        QCoreApplication core(argc, argv);
        return velquin::runAskpassHelper(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    }
    // ... and as its ProxyCommand.
    if (argc >= 2 && QByteArray(argv[1]) == velquin::SshProxyRelay::kHelperOption)
        return velquin::SshProxyRelay::run(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
