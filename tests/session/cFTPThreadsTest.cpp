// Sessions on threads of their own: each thread has its own transfer slot and
// yields to its own events, so a file moving on one thread neither blocks nor
// is seen by a session on another.
#include "platform/Yield.h"
#include "session/cFTP.h"
#include "support/FtpServerProcess.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::test;

TEST(cFTPThreads, TwoSessionsOnTwoThreadsMoveFilesAtOnce)
{
    QString why;
    if (!FtpServerProcess::available(FtpServerProcess::Kind::Pyftpdlib, &why))
        GTEST_SKIP() << why.toStdString();
    FtpServerProcess server(FtpServerProcess::Kind::Pyftpdlib);
    ASSERT_TRUE(server.start(&why)) << why.toStdString();
    QTemporaryDir out;
    const QByteArray big(1 << 20, 'x');
    server.createFile(QStringLiteral("big.bin"), big);
    server.createFile(QStringLiteral("small.txt"), "small");
    auto open = [&](cFTP& ftp, qint64 size) {
        // A download moves as many bytes as its owner expects.
        ftp.setExpectedSizeQuery([size] { return size; });
        ftp.SetModePassive();
        ftp.SetTlsMode(TlsMode::Off);
        return ftp.OpenConnection(server.host(), QString::number(server.port()), server.user(), server.password());
    };

    // The thread's download stops at its first yield inside the transfer until
    // this thread has moved a file of its own.
    QSemaphore inTransfer, mayGoOn;
    // Every block yields, so the hold comes inside the transfer however fast the loopback is.
    const int slice = Yield::sliceIntervalMs();
    Yield::setSliceIntervalMs(0);
    bool threadOk = false, slotSeenThere = false;
    QThread* thread = QThread::create([&] {
        cFTP ftp;
        if (!open(ftp, big.size()))
            return;
        bool held = false;
        Yield::setHook([&] {
            if (!held && cFTP::blockTransferRunning()) {
                held = slotSeenThere = true;
                inTransfer.release();
                mayGoOn.acquire();
            }
        });
        threadOk = ftp.FTPDownloadFile(out.filePath(QStringLiteral("big.bin")), QStringLiteral("big.bin"));
        Yield::setHook({});
        if (!held)
            inTransfer.release();
    });
    cFTP mine;
    ASSERT_TRUE(open(mine, 5));
    thread->start();
    ASSERT_TRUE(inTransfer.tryAcquire(1, 60000));
    EXPECT_FALSE(cFTP::blockTransferRunning()) << "the other thread's transfer holds this thread's slot";
    EXPECT_TRUE(mine.FTPDownloadFile(out.filePath(QStringLiteral("small.txt")), QStringLiteral("small.txt")))
        << mine.GetLastErrorMessage().toStdString();
    mayGoOn.release();
    ASSERT_TRUE(thread->wait(60000));
    delete thread;
    Yield::setSliceIntervalMs(slice);
    EXPECT_TRUE(slotSeenThere);
    EXPECT_TRUE(threadOk);
    QFile a(out.filePath(QStringLiteral("big.bin"))), b(out.filePath(QStringLiteral("small.txt")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), big);
    EXPECT_EQ(b.readAll(), "small");
}
