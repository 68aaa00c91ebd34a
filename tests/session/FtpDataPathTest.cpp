// Both ways of moving data (straight through the descriptor, or through a
// socket object as an encrypted stream will) against real servers.
#include "platform/ftp/FtpClient.h"
#include "support/ServerPool.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUuid>

using namespace velquin;
using namespace velquin::test;
using Kind = FtpServerProcess::Kind;

namespace {

struct PathCase {
    ServerSpec server;
    bool passive;
    bool direct;
    const char* name;
};

class FtpDataPath : public testing::TestWithParam<PathCase> {};

QByteArray download(FtpClient& client, const QString& name, FtpStatus& st)
{
    QByteArray got;
    st = client.openDownload(name, FtpClient::TransferType::Binary);
    if (!st.ok())
        return got;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const qint64 n = client.readData(buffer.data(), qint64(buffer.size()), st);
        if (n < 0)
            return got;
        if (n == 0)
            break;
        got.append(buffer.data(), n);
    }
    st = client.finishTransfer();
    return got;
}

} // namespace

TEST_P(FtpDataPath, UploadDownloadAndListAreByteExact)
{
    QString why;
    FtpServerProcess* server = pooledServer(GetParam().server, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    FtpClient client;
    client.setDirectDataPath(GetParam().direct);
    FtpStatus st = client.open(server->host(), quint16(server->port()), server->user(), server->password(),
                               GetParam().passive);
    ASSERT_TRUE(st.ok()) << st.description.toStdString() << st.reply.toStdString();
    ASSERT_TRUE(client.changeDirectory(server->writableRemoteDir()).ok());

    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString name = QStringLiteral("path-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    st = client.openUpload(name, FtpClient::TransferType::Binary);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    for (qint64 at = 0; at < data.size(); at += 100000) {
        st = client.writeData(data.constData() + at, std::min<qint64>(100000, data.size() - at));
        ASSERT_TRUE(st.ok()) << st.description.toStdString();
    }
    st = client.finishTransfer();
    ASSERT_TRUE(st.ok()) << st.description.toStdString();

    const QByteArray back = download(client, name, st);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    EXPECT_TRUE(back == data) << back.size() << " of " << data.size();

    std::vector<FtpEntry> entries;
    st = client.list(QStringLiteral("*.*"), entries);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const FtpEntry& e) { return e.name == name; });
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->size, data.size());
    EXPECT_TRUE(client.deleteFile(name).ok());
}

const PathCase kPathCases[] = {
    {{Kind::Pyftpdlib, false, "pyftpdlib"}, true, true, "pyftpdlib_passive_direct"},
    {{Kind::Pyftpdlib, false, "pyftpdlib"}, true, false, "pyftpdlib_passive_socket"},
    {{Kind::Pyftpdlib, false, "pyftpdlib"}, false, false, "pyftpdlib_active_socket"},
    {{Kind::Vsftpd, false, "vsftpd"}, true, false, "vsftpd_passive_socket"},
    {{Kind::Vsftpd, false, "vsftpd"}, false, true, "vsftpd_active_direct"},
    {{Kind::Vsftpd, false, "vsftpd"}, false, false, "vsftpd_active_socket"},
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpDataPath, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

namespace {
// The program's limits are shared by every transfer: a test that sets them lifts them after.
struct LimitsScope {
    LimitsScope(qint64 down, qint64 up)
    {
        TokenBucket::downloads().setRate(down);
        TokenBucket::uploads().setRate(up);
    }
    ~LimitsScope()
    {
        TokenBucket::downloads().setRate(0);
        TokenBucket::uploads().setRate(0);
    }
};
} // namespace

// Through the direct path and a socket object alike the limit holds each way.
// The times are bounds on the achieved rate (within a tenth of the limit),
// not speed figures.
TEST(FtpSpeedLimit, ARealTransferMovesAtTheLimitEachWay)
{
    QString why;
    FtpServerProcess* server = pooledServer({Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    const qint64 limit = 512 * 1024;
    const qint64 size = 1024 * 1024 + 4096; // about two seconds each way
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    auto withinTenth = [&](qint64 ms, const char* what) {
        const double rate = double(size) * 1000.0 / double(std::max<qint64>(ms, 1));
        EXPECT_LE(rate, limit * 1.1) << what << ": " << ms << " ms";
        EXPECT_GE(rate, limit * 0.9) << what << ": " << ms << " ms";
    };
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "socket");
        FtpClient client;
        client.setDirectDataPath(direct);
        FtpStatus st = client.open(server->host(), quint16(server->port()), server->user(), server->password(), true);
        ASSERT_TRUE(st.ok()) << st.description.toStdString();
        ASSERT_TRUE(client.changeDirectory(server->writableRemoteDir()).ok());
        const QString name = QStringLiteral("limit-") + QUuid::createUuid().toString(QUuid::Id128).left(10);

        LimitsScope limits(0, limit);
        QElapsedTimer clock;
        clock.start();
        st = client.openUpload(name, FtpClient::TransferType::Binary);
        ASSERT_TRUE(st.ok()) << st.description.toStdString();
        for (qint64 at = 0; at < size && st.ok(); at += 256 * 1024)
            st = client.writeData(data.constData() + at, std::min<qint64>(256 * 1024, size - at));
        ASSERT_TRUE(st.ok()) << st.description.toStdString();
        ASSERT_TRUE(client.finishTransfer().ok());
        withinTenth(clock.elapsed(), "upload");

        TokenBucket::downloads().setRate(limit);
        TokenBucket::uploads().setRate(0);
        clock.restart();
        const QByteArray back = download(client, name, st);
        ASSERT_TRUE(st.ok()) << st.description.toStdString();
        EXPECT_TRUE(back == data);
        withinTenth(clock.elapsed(), "download");
        EXPECT_TRUE(client.deleteFile(name).ok());
    }
}

// A site's own limit under a higher program limit: the site's holds, each way
// on its own bucket (a bound on the achieved rate, not a speed figure).
TEST(FtpSpeedLimit, ASitesLowerLimitHoldsUnderTheProgramsLimit)
{
    QString why;
    FtpServerProcess* server = pooledServer({Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    if (!server)
        GTEST_SKIP() << why.toStdString();
    const qint64 siteLimit = 512 * 1024;
    const qint64 size = 1024 * 1024 + 4096;
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    FtpClient client;
    RemoteOptions options;
    options.siteLimits = SiteLimits::make(int(siteLimit / 1024), 0);
    client.applyOptions(options);
    FtpStatus st = client.open(server->host(), quint16(server->port()), server->user(), server->password(), true);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    ASSERT_TRUE(client.changeDirectory(server->writableRemoteDir()).ok());
    const QString name = QStringLiteral("site-limit-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    // No limit either way for the upload: the site has none that way, the program none yet.
    st = client.openUpload(name, FtpClient::TransferType::Binary);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    ASSERT_TRUE(client.writeData(data.constData(), data.size()).ok());
    ASSERT_TRUE(client.finishTransfer().ok());

    LimitsScope limits(4 * siteLimit, 0);
    QElapsedTimer clock;
    clock.start();
    const QByteArray back = download(client, name, st);
    const qint64 ms = std::max<qint64>(clock.elapsed(), 1);
    ASSERT_TRUE(st.ok()) << st.description.toStdString();
    EXPECT_TRUE(back == data);
    const double rate = double(size) * 1000.0 / double(ms);
    EXPECT_LE(rate, siteLimit * 1.1) << ms << " ms";
    EXPECT_GE(rate, siteLimit * 0.9) << ms << " ms";
    EXPECT_TRUE(client.deleteFile(name).ok());
}
