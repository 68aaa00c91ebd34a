// Times one session operation against a running server and prints "<seconds> <extra>".
//   velquin_bench [--verify=off|size|checksum] MODE ...   the check after a transfer (default size)
//   velquin_bench list     HOST PORT USER PASS DIR
//   velquin_bench download HOST PORT USER PASS REMOTE LOCAL
//   velquin_bench upload   HOST PORT USER PASS LOCAL REMOTE
// With VELQUIN_BENCH_SFTP_KEY=<private key file> it speaks SFTP.
// With VELQUIN_BENCH_SOCKS5=<host>:<port> every connection goes through that SOCKS5 proxy.
// With VELQUIN_BENCH_WHOLE_SESSION=1 a transfer's time runs from before the
// login to after the goodbye, as a command-line client's whole run does.
#include "platform/sftp/SshAskpass.h"
#include "session/cFTP.h"
#include "transfer/cTreeFind.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFileInfo>
#include <cstdio>
#include <sys/resource.h>

using namespace velquin;

namespace {

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int fail(cFTP& ftp)
{
    std::fprintf(stderr, "%s\n", qPrintable(ftp.GetLastErrorMessage()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // ssh runs this program as its askpass helper (host keys, passwords).
    if (argc >= 2 && QByteArray(argv[1]) == "--askpass") {
        QCoreApplication core(argc, argv);
        return velquin::runAskpassHelper(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    cFTP::Verify verify = cFTP::Verify::Size;
    if (args.size() > 1 && args[1].startsWith(QLatin1String("--verify="))) {
        const QString how = args.takeAt(1).mid(9);
        if (how == QLatin1String("off"))
            verify = cFTP::Verify::Off;
        else if (how == QLatin1String("checksum"))
            verify = cFTP::Verify::Checksum;
        else if (how != QLatin1String("size")) {
            std::fprintf(stderr, "--verify takes off, size or checksum\n");
            return 2;
        }
    }
    if (args.size() < 7) {
        std::fprintf(stderr, "usage: velquin_bench list|download|upload HOST PORT USER PASS ARGS...\n");
        return 2;
    }
    const QString mode = args[1];
    cFTP ftp;
    // The bench server's certificate is made for the run: take it for this
    // connection, and keep what is learnt out of the user's profile.
    QTemporaryDir trust;
    ftp.setTrustStorePath(trust.filePath(QStringLiteral("trusted")));
    ftp.setCertificateQuery([](const TlsCertificateInfo&) { return TlsCertificateAnswer::ConnectOnce; });
    // SFTP when a key file is named: the run's own server, its key taken for this connection.
    const QString sshKey = qEnvironmentVariable("VELQUIN_BENCH_SFTP_KEY");
    if (!sshKey.isEmpty()) {
        ftp.SetProtocol(RemoteProtocol::Sftp);
        ftp.setSshKeyFile(sshKey);
        ftp.setKnownHostsFiles(trust.filePath(QStringLiteral("known_hosts")), {});
        ftp.setHostKeyQuery([](const SshHostKeyInfo&) { return SshHostKeyAnswer::ConnectOnce; });
    }
    const QString socks = qEnvironmentVariable("VELQUIN_BENCH_SOCKS5");
    if (!socks.isEmpty()) {
        const qsizetype colon = socks.lastIndexOf(QLatin1Char(':'));
        ftp.setProxy({ProxyChoice::Mode::Custom, ProxyChoice::Kind::Socks5, socks.left(colon),
                      quint16(socks.mid(colon + 1).toUInt())});
    }
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    ftp.setVerify(verify);
    const bool wholeSession = qEnvironmentVariableIntValue("VELQUIN_BENCH_WHOLE_SESSION") == 1;
    QElapsedTimer session;
    session.start();
    auto transferTime = [&](const QElapsedTimer& transfer) {
        if (!wholeSession)
            return transfer.nsecsElapsed() / 1e9;
        ftp.CloseConnection();
        return session.nsecsElapsed() / 1e9;
    };
    if (!ftp.OpenConnection(args[2], args[3], args[4], args[5]))
        return fail(ftp);

    qint64 events = 0;
    ftp.setProgressHandler([&events](qint64, qint64) { ++events; });

    QElapsedTimer timer;
    if (mode == QLatin1String("list")) {
        if (!ftp.SetFTPDirectory(args[6]))
            return fail(ftp);
        const long before = peakRssKb();
        timer.start();
        const auto list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!list)
            return fail(ftp);
        // The listing command used, so the comparison asks curl for the same one.
        // The facts asked of MLSD too: the server writes more for more facts.
        QString verb = QStringLiteral("LIST");
        QString facts = QStringLiteral("-");
        const QString optsMlst = QStringLiteral("> OPTS MLST ");
        for (const QString& line : ftp.trace()) {
            if (line == QLatin1String("> MLSD") || line == QLatin1String("> LIST"))
                verb = line.mid(2);
            else if (line.startsWith(optsMlst))
                facts = line.mid(optsMlst.size()).trimmed();
        }
        std::printf("%.6f %d %ld %ld %s %s\n", seconds, list->Count(), before, peakRssKb(), qPrintable(verb),
                    qPrintable(facts));
        return 0;
    }
    if (mode == QLatin1String("download") && args.size() >= 8) {
        const qint64 size = ftp.GetFTPFileSize(args[6]);
        if (size < 0)
            return fail(ftp);
        ftp.setExpectedSizeQuery([size] { return size; });
        timer.start();
        if (!ftp.FTPDownloadFile(args[7], args[6]))
            return fail(ftp);
        std::printf("%.6f %lld\n", transferTime(timer), static_cast<long long>(events));
        return 0;
    }
    if (mode == QLatin1String("upload") && args.size() >= 8) {
        QString local = args[6], remote = args[7];
        timer.start();
        if (!ftp.FTPUploadFile(local, remote))
            return fail(ftp);
        std::printf("%.6f %lld\n", transferTime(timer), static_cast<long long>(events));
        return 0;
    }
    if (mode == QLatin1String("find") && args.size() >= 8) {
        // The find command's walk under DIR for NAME: the time, the matches, then each match's path.
        cTreeFind::Criteria criteria;
        criteria.pattern = args[7];
        QStringList paths;
        cRemoteFindSource source(ftp);
        cTreeFind::Report report;
        report.found = [&](const cTreeFind::Found& found) { paths << source.join(found.folder, found.entry.name); };
        timer.start();
        bool completed = false;
        cTreeFind::Walk(source, args[6], criteria, report, &completed);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!completed)
            return fail(ftp);
        std::printf("%.6f %d\n", seconds, int(paths.size()));
        for (const QString& path : std::as_const(paths))
            std::printf("%s\n", qPrintable(path));
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
    return 2;
}
