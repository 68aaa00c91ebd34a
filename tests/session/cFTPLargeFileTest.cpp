// A file beyond 2 GiB moves and lists with its true size. Long: runs as its own test.
#include "support/ServerPool.h"
#include "session/cFTP.h"

#include <QStorageInfo>
#include <QTemporaryDir>

using namespace velquin;
using namespace velquin::test;

TEST(cFTPLargeFile, TwoGiBPlusOneDownloadsWhole)
{
    // 2147483649 bytes, two more than a signed 32-bit integer can hold, so a size squeezed through
    // an int anywhere would come out wrong. The cast comes before the shift because 2 << 30 does
    // not fit in an int.
    constexpr qint64 kSize = (qint64(2) << 30) + 1;
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    if (QStorageInfo(local.path()).bytesAvailable() < kSize + (qint64(1) << 30))
        GTEST_SKIP() << "not enough free disk for a 2 GiB download";
    QString why;
    FtpServerProcess* server = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();

    // A sparse file on the server side: no disk for the zeros, one marker byte at the end.
    const QString served = server->createFile(QStringLiteral("large.bin"), QByteArray());
    {
        QFile f(served);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Writing one byte at offset kSize - 1 extends the empty file to exactly kSize.
        ASSERT_TRUE(f.seek(kSize - 1));
        ASSERT_EQ(f.write("Z", 1), 1);
    }

    cFTP ftp;
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    ASSERT_TRUE(ftp.OpenConnection(server->host(), QString::number(server->port()), server->user(),
                                   server->password()));
    const auto list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->Item("large.bin"));
    EXPECT_EQ(list->Item("large.bin")->FileSize, kSize);
    EXPECT_EQ(ftp.GetFTPFileSize(QStringLiteral("large.bin")), kSize);

    qint64 events = 0;
    std::pair<qint64, qint64> last;
    QObject::connect(&ftp, &cFTP::FileTransferProgress, [&](qint64 c, qint64 t) {
        ++events;
        last = {c, t};
    });
    ftp.setExpectedSizeQuery([] { return kSize; });
    const QString target = local.filePath(QStringLiteral("large.bin"));
    ASSERT_TRUE(ftp.FTPDownloadFile(target, QStringLiteral("large.bin"))) << ftp.GetLastErrorMessage().toStdString();
    EXPECT_EQ(QFileInfo(target).size(), kSize);
    // One report for each full block of 255 bytes, and one for the remainder: 2147483649 / 255 is
    // 8421504 with 129 bytes left over, so 8421505 reports.
    EXPECT_EQ(events, kSize / 255 + 1);
    EXPECT_EQ(last, std::make_pair(kSize, kSize));
    QFile f(target);
    // The last two bytes must be a zero and then the marker, which shows that the tail landed at
    // its true offset. The explicit length 2 is needed because the expected bytes begin with a
    // NUL.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly) && f.seek(kSize - 2));
    EXPECT_EQ(f.read(2), QByteArray("\0Z", 2));
}
