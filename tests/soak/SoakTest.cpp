// The session and the main window's queue run against a server that stalls,
// drops connections, answers garbage, sends endless lines and listings and
// dribbles one byte at a time. Seeded: the seed and the iteration of a
// failure are printed, and SOAK_SEED replays it.
#include "mainwindow/frmmain.h"
#include "mainwindow/modQueue.h"
#include "platform/Paths.h"
#include "platform/RichTextValue.h"
#include "session/cFTP.h"
#include "soak/FaultFtpServer.h"
#include "support/FakeDialogs.h"
#include "support/FakeShell.h"
#include "support/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <random>

using namespace velquin;
using namespace velquin::test;
using Fault = FaultFtpServer::Fault;

namespace {

// Short, so stalls cost little; still far above a loopback reply under load.
constexpr int kIdleTimeoutMs = 500;
// Far beyond any timeout the session has: a call still waiting then hangs.
constexpr int kHangMs = 20000;

// An unset variable, one that is no number and one that is zero or below all give the fallback, so
// SOAK_ITERATIONS=0 runs the default count and not an empty soak.
int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Unlike in envInt(), zero counts as a value here. An unset variable reads as an empty string,
// which toUInt() rejects, and the fixed default makes runs without the variable repeat the same
// plans.
quint32 soakSeed()
{
    bool ok = false;
    const uint value = qEnvironmentVariable("SOAK_SEED").toUInt(&ok);
    return ok ? value : 20261215u;
}

QByteArray randomBytes(std::mt19937& rng, int n)
{
    QByteArray data(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        data[i] = char(rng() & 0xff);
    return data;
}

// A file that cannot be opened reads as empty. The checks on failed downloads rely on this: no
// file at all counts as zero bytes, and zero bytes are a prefix of any content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Ends a call that waits too long through the session's own failure path,
// so a hang shows as a failed check, not a stuck test.
class Watchdog {
public:
    // The session must outlive the watchdog, since the timer's handler holds a reference to it.
    // The timer needs a running event loop to fire, so it reaches a call that waits in one, not a
    // loop that never returns to Qt. The connection goes with m_timer when the watchdog is
    // destroyed, so a call that ends in time is left alone.
    explicit Watchdog(cFTP& ftp)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &ftp] {
            m_hung = true;
            ftp.CloseConnection();
        });
        m_timer.start(kHangMs);
        m_elapsed.start();
    }
    bool hung() const { return m_hung; }
    qint64 elapsed() const { return m_elapsed.elapsed(); }

private:
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    bool m_hung = false;
};

// Picks a fault and where it strikes, from the iteration's generator.
struct Plan {
    Fault fault = Fault::None;
    int step = 0;
    qint64 cut = 0;
    bool dribble = false;
};

// Rolls 0 to 19 mean no fault, 20 to 54 a fault on the control connection and the rest a data
// fault, except that 55 to 59 become an endless listing when the operation is a listing. A roll of
// 57 is thus EndlessListing for a listing and one of the data faults for a transfer. The number
// and order of the draws decide what a seed replays, so a new draw or list entry changes the plans
// of known seeds.
Plan pickPlan(std::mt19937& rng, bool listing, bool shortIsDetectable)
{
    static const Fault control[] = {Fault::Stall, Fault::DropControl, Fault::HalfReply,
                                    Fault::Garbage, Fault::EndlessLine, Fault::Refuse};
    std::vector<Fault> data = {Fault::DataReset, Fault::DataShort426, Fault::DataStall};
    // Data cut short yet confirmed with 226 looks complete unless the expected size is known, so
    // this fault is offered only when the caller says that sizes can be compared.
    if (shortIsDetectable)
        data.push_back(Fault::DataShort226);
    Plan plan;
    const int roll = int(rng() % 100);
    if (roll < 20) {
        plan.fault = Fault::None;
    } else if (roll < 55) {
        plan.fault = control[rng() % std::size(control)];
        plan.step = int(rng() % 8);
    } else if (listing && roll < 60) {
        plan.fault = Fault::EndlessListing;
    } else {
        plan.fault = data[rng() % data.size()];
    }
    // Cuts run from 0 to 3999 while the files grow to about 6000 bytes, so a cut can fall at the
    // start, inside or past the end of a file.
    plan.cut = qint64(rng() % 4000);
    plan.dribble = rng() % 10 == 0;
    return plan;
}

std::string describe(quint32 seed, int iteration, const char* op, const Plan& plan, const FaultFtpServer& server)
{
    QByteArrayList commands = server.recent();
    return "seed " + std::to_string(seed) + " iteration " + std::to_string(iteration) + ": " + op + ", fault "
        + FaultFtpServer::name(plan.fault) + " at step " + std::to_string(plan.step) + ", cut "
        + std::to_string(plan.cut) + (plan.dribble ? ", one byte at a time" : "") + "; commands: "
        + commands.join(" | ").toStdString();
}

// After the soak: a fresh connection and listing work against the server
// without faults, and the session used through it all still works too.
void expectUsable(cFTP& used, FaultFtpServer& server)
{
    server.disarm();
    cFTP fresh;
    fresh.SetModePassive();
    // A failed ASSERT here returns from this helper alone, so a test must not put anything after
    // the call that depends on its success.
    ASSERT_TRUE(fresh.OpenConnection("127.0.0.1", QString::number(server.port()), "user", "secret"))
        << fresh.GetLastErrorMessage().toStdString();
    const std::shared_ptr<cDirList> list = fresh.GetDirectoryListing(QStringLiteral("*.*"));
    ASSERT_TRUE(list) << fresh.GetLastErrorMessage().toStdString();
    EXPECT_EQ(list->Count(), int(server.files.size()));
    // Closing first forces a new login on the used session, so the check covers the state kept
    // inside the object and not just a connection that happened to survive.
    used.CloseConnection();
    ASSERT_TRUE(used.OpenConnection("127.0.0.1", QString::number(server.port()), "user", "secret"));
    ASSERT_TRUE(used.GetDirectoryListing(QStringLiteral("*.*")));
}

} // namespace

// Found by the soak: an upload whose data connection the server resets once
// the file is in, with the server's "426" on its way behind the reset.
TEST(Soak, TheAnswerToABrokenUploadIsNotTakenForTheNextCommand)
{
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("up.bin"));
    ASSERT_TRUE(writeFile(local, QByteArray(4000, 'u')));
    FaultFtpServer server;
    server.files.insert("there.txt", "there");
    cFTP ftp;
    ftp.setIdleTimeoutMs(5000);
    ftp.SetModePassive();
    ASSERT_TRUE(ftp.OpenConnection("127.0.0.1", QString::number(server.port()), "user", "secret"));
    // One connection serves all ten rounds. A 426 left unread in one round would be read as the
    // answer to a command of the listing after it, and the replies would stay one behind from
    // there on.
    for (int round = 0; round < 10; ++round) {
        server.arm(Fault::DataReset, 0, 1000, false);
        EXPECT_FALSE(ftp.SimpleFTPPutFile(local, QStringLiteral("up.bin")));
        server.disarm();
        // Each command gets its own answer: the upload's 426 is not the listing's.
        const std::shared_ptr<cDirList> list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
        ASSERT_TRUE(list) << "round " << round << ": " << ftp.GetLastErrorMessage().toStdString();
        ASSERT_TRUE(ftp.isConnected());
    }
}

// Found by the soak: listings cut short by the server, in either mode, end
// the transfer; the connection is not left busy with it.
TEST(Soak, AListingCutShortLeavesTheConnectionUsable)
{
    FaultFtpServer server;
    server.files.insert("there.txt", QByteArray(3000, 't'));
    for (bool active : {false, true}) {
        for (Fault fault : {Fault::DataReset, Fault::DataShort426}) {
            cFTP ftp;
            ftp.setIdleTimeoutMs(5000);
            active ? ftp.SetModeActive() : ftp.SetModePassive();
            ASSERT_TRUE(ftp.OpenConnection("127.0.0.1", QString::number(server.port()), "user", "secret"));
            // The cut at 10 bytes falls inside the only entry, as "there.txt" with its line end
            // already takes 11, so no complete listing can arrive.
            server.arm(fault, 0, 10, false);
            EXPECT_FALSE(ftp.GetDirectoryListing(QStringLiteral("*.*")));
            server.disarm();
            EXPECT_TRUE(ftp.GetDirectoryListing(QStringLiteral("*.*")))
                << FaultFtpServer::name(fault) << (active ? " active: " : " passive: ")
                << ftp.GetLastErrorMessage().toStdString();
        }
    }
}

TEST(Soak, TransfersAndListingsEndCompleteOrReported)
{
    const quint32 seed = soakSeed();
    const int iterations = envInt("SOAK_ITERATIONS", 160);
    std::printf("soak: seed %u, %d iterations\n", seed, iterations);
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    FaultFtpServer server;
    {
        // The starting files come from the seed itself, with sizes from 0 to 5999 bytes. Later
        // uploads replace them, so a failure at iteration 37 also needs the iterations before it:
        // replay it with SOAK_ITERATIONS at 38 or more.
        std::mt19937 rng(seed);
        for (int i = 0; i < 6; ++i)
            server.files.insert("file" + QByteArray::number(i) + ".bin", randomBytes(rng, int(rng() % 6000)));
    }
    cFTP ftp;
    ftp.setIdleTimeoutMs(kIdleTimeoutMs);
    ftp.setConnectTimeoutMs(2000);
    ftp.SetModePassive();
    ftp.SetTransferBinary();
    QMap<QString, int> outcomes;

    for (int i = 0; i < iterations; ++i) {
        // Each iteration has a generator of its own, so a different number of draws in one does
        // not shift the plans of the next. The odd multiplier gives each index a different value
        // in 32 bits, and index 0 leaves the seed as it is.
        std::mt19937 rng(seed ^ (quint32(i) * 2654435761u));
        static const char* const ops[] = {"GetDirectoryListing", "FTPDownloadFile", "SimpleFTPGetFile",
                                          "FTPUploadFile", "SimpleFTPPutFile"};
        const int op = int(rng() % std::size(ops));
        const QByteArray remote = "file" + QByteArray::number(rng() % 6) + ".bin";
        const QString localPath = local.filePath(QStringLiteral("local%1.bin").arg(i % 4));
        // Half the downloads find an older local file in the way.
        const QByteArray old = rng() % 2 ? QByteArray("an older file") : QByteArray();
        // Four local names take turns, so the file of an earlier iteration has to go first;
        // otherwise its bytes would pass for something this operation left.
        QFile::remove(localPath);
        if (!old.isEmpty()) {
            ASSERT_TRUE(writeFile(localPath, old));
        }
        // Drawn for downloads as well, so the draws made before pickPlan() do not depend on the
        // operation. The size is at least one byte.
        const QByteArray upload = randomBytes(rng, 1 + int(rng() % 6000));
        if (op >= 3) {
            ASSERT_TRUE(writeFile(localPath, upload));
        }
        // A copy from before the operation: a successful upload replaces the server's entry, and
        // the checks after a failure need the old bytes.
        const QByteArray before = server.files.value(remote);
        const Plan plan = pickPlan(rng, op == 0, op == 1);
        server.arm(plan.fault, plan.step, plan.cut, plan.dribble);

        Watchdog watchdog(ftp);
        // The fault is armed before this, so it can strike the login as well as the operation. A
        // connection that survived the last iteration is used again, which is how a reply left
        // over from it would show up.
        bool ok = ftp.isConnected()
            || ftp.OpenConnection("127.0.0.1", QString::number(server.port()), "user", "secret");
        std::shared_ptr<cDirList> list;
        if (ok) {
            // Binary mode is needed for the byte-exact checks below, since ASCII mode may convert
            // line ends in the random data.
            ftp.SetTransferBinary();
            switch (op) {
            case 0:
                list = ftp.GetDirectoryListing(QStringLiteral("*.*"));
                ok = bool(list);
                break;
            case 1:
                // With the size known beforehand, a short file can be told from a complete one
                // even after a 226, which is why pickPlan() may choose DataShort226 for this
                // operation and not for the others.
                ftp.setExpectedSizeQuery([&] { return qint64(before.size()); });
                ok = ftp.FTPDownloadFile(localPath, QString::fromLatin1(remote));
                break;
            case 2:
                ok = ftp.SimpleFTPGetFile(localPath, QString::fromLatin1(remote));
                break;
            case 3: {
                QString l = localPath, r = QString::fromLatin1(remote);
                ok = ftp.FTPUploadFile(l, r);
                break;
            }
            case 4:
                ok = ftp.SimpleFTPPutFile(localPath, QString::fromLatin1(remote));
                break;
            }
        }
        const std::string whereNow = describe(seed, i, ops[op], plan, server);
        if (qEnvironmentVariableIsSet("SOAK_VERBOSE"))
            std::fprintf(stderr, "%lld ms %s -> %s %s\n", watchdog.elapsed(), whereNow.c_str(), ok ? "ok" : "failed",
                         qPrintable(ftp.GetLastErrorMessage()));
        // Checked first, because a call ended by the watchdog fails through CloseConnection() and
        // its result says nothing about the planned fault.
        ASSERT_FALSE(watchdog.hung()) << "hung: " << whereNow;
        const QString message = ftp.GetLastErrorMessage();
        ++outcomes[QStringLiteral("%1 %2").arg(QString::fromLatin1(FaultFtpServer::name(plan.fault)),
                                              ok ? QStringLiteral("ok") : QStringLiteral("failed"))];
        // Success with a fault armed is accepted and judged by the content alone. A failure has to
        // come with a message, a planned fault and a fault that did strike; after a refused
        // command the message must also carry the server's 451.
        if (!ok) {
            EXPECT_FALSE(message.trimmed().isEmpty()) << "failed without a word: " << whereNow;
            EXPECT_NE(plan.fault, Fault::None) << message.toStdString() << " " << whereNow;
            if (plan.fault == Fault::Refuse && server.fired()) {
                EXPECT_TRUE(message.contains(QStringLiteral("451"))) << message.toStdString() << " " << whereNow;
            }
        }
        // A fault may strike a step the operation never reached.
        if (!ok && !server.fired()) {
            ADD_FAILURE() << "failed with no fault applied: " << message.toStdString() << " " << whereNow;
        }

        const QByteArray onDisk = readFile(localPath);
        switch (op) {
        case 0:
            if (ok) {
                EXPECT_EQ(list->Count(), int(server.files.size())) << whereNow;
            }
            break;
        case 1:
        case 2:
            if (ok) {
                EXPECT_TRUE(onDisk == before) << "not byte-exact (" << onDisk.size() << " of " << before.size()
                                              << " bytes): " << whereNow;
            } else {
                // What was written stays; nothing that was not sent appears.
                EXPECT_TRUE(onDisk == old || before.startsWith(onDisk))
                    << "a failed download left " << onDisk.size() << " bytes that are no prefix: " << whereNow;
            }
            break;
        default:
            EXPECT_EQ(onDisk, upload) << "the local file of an upload changed: " << whereNow;
            if (ok) {
                EXPECT_TRUE(server.files.value(remote) == upload) << "upload not byte-exact: " << whereNow;
            } else if (server.askedForSizeAfterData()) {
                // The data went and was confirmed; the check after it failed: the server holds
                // the old file or the new one, never anything else.
                EXPECT_TRUE(server.files.value(remote) == before || server.files.value(remote) == upload)
                    << "a failed upload left a third file: " << whereNow;
            } else {
                EXPECT_TRUE(server.files.value(remote) == before) << "a failed upload changed the file: " << whereNow;
            }
            break;
        }
        // Clients see each failure's effect on the connection alone: a fault
        // that has not struck yet is not carried into the next iteration.
        server.disarm();
        // The server's files and the connection carry over, so later iterations would only report
        // consequences of the first failure. HasFailure() also covers the EXPECT checks, which do
        // not leave the loop on their own.
        if (testing::Test::HasFatalFailure() || testing::Test::HasFailure())
            break;
    }
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        std::printf("soak: %-24s %d\n", qPrintable(it.key()), it.value());
    expectUsable(ftp, server);
}

TEST(Soak, AQueueRunEndsEachRowCompleteOrStillQueued)
{
    // The seed printed by this test is one above SOAK_SEED, so a failure shown with seed 20261216
    // is replayed with SOAK_SEED=20261215.
    const quint32 seed = soakSeed() + 1;
    // One round for every 25 iterations and at least one: the default 160 gives 6.
    const int rounds = std::max(1, envInt("SOAK_ITERATIONS", 160) / 25);
    std::printf("queue soak: seed %u, %d rounds\n", seed, rounds);
    TempHome profile;
    ASSERT_TRUE(profile.isValid());
    qputenv("VELQUIN_NO_KEYRING", "1");
    FakeDialogs dialogs;
    FakeShell shell;
    frmmain window(dialogs, shell);
    window.exitProgram = [] {};
    const QString downloads = profile.file(QStringLiteral("downloads"));
    QDir().mkpath(downloads);
    ASSERT_TRUE(RichTextValue::writeValueFile(Paths::dataFile(QStringLiteral("downloads.rtf")), downloads, nullptr));
    const QString uploads = profile.file(QStringLiteral("uploads"));
    QDir().mkpath(uploads);

    FaultFtpServer server;
    cFTP& ftp = *window.mFTP;
    ftp.setIdleTimeoutMs(kIdleTimeoutMs);
    ftp.setConnectTimeoutMs(2000);
    ftp.SetModePassive();
    // A site set to plain FTP: the soak is about faults, not the question before a login in clear.
    ftp.SetTlsMode(TlsMode::Off);
    // Opens the session directly, so the window is told the host and refreshed by hand. The last
    // check is needed because an armed fault can still break the connection during the refresh.
    auto connectWindow = [&] {
        if (ftp.isConnected())
            return true;
        if (!ftp.OpenConnection("127.0.0.1", QString::number(server.port()), "user", "secret"))
            return false;
        window.TxtConnectedTo = QStringLiteral("127.0.0.1");
        window.RefreshDirectoryListing();
        return ftp.isConnected();
    };
    ASSERT_TRUE(connectWindow()) << ftp.GetLastErrorMessage().toStdString();

    int failedRuns = 0;
    for (int round = 0; round < rounds; ++round) {
        std::mt19937 rng(seed ^ (quint32(round) * 2246822519u));
        // A queue of downloads and uploads, each a file of its own.
        QMap<QString, QByteArray> uploaded;
        for (int k = 0; k < 6; ++k) {
            QueueRow row;
            row.RemotePath = QStringLiteral("/");
            row.Host = QStringLiteral("127.0.0.1");
            // Names carry the round and the index, such as r0d3.bin or r0u4.bin, so no two rows
            // share a file and each can be checked on its own.
            if (rng() % 2) {
                const QByteArray name = "r" + QByteArray::number(round) + "d" + QByteArray::number(k) + ".bin";
                server.files.insert(name, randomBytes(rng, 1 + int(rng() % 5000)));
                row.FileName = QString::fromLatin1(name);
                // LocalPath is the target folder for a download, but the full path of the file for
                // an upload.
                row.LocalPath = downloads;
                row.Size = server.files.value(name).size();
                row.Command = QStringLiteral("Download");
            } else {
                const QString name = QStringLiteral("r%1u%2.bin").arg(round).arg(k);
                const QByteArray content = randomBytes(rng, 1 + int(rng() % 5000));
                const QString path = QDir(uploads).filePath(name);
                ASSERT_TRUE(writeFile(path, content));
                uploaded.insert(name, content);
                row.FileName = name;
                row.LocalPath = path;
                row.Size = content.size();
                row.Command = QStringLiteral("Upload");
            }
            window.queue().add(row);
        }
        // Each round gets 12 attempts, 8 with a plan from pickPlan() and 4 without a fault. An
        // attempt whose connection fails is used up too.
        for (int attempt = 0; attempt < 12 && window.queue().count() > 0; ++attempt) {
            // The last attempts run without faults, so every row ends done.
            Plan plan = attempt < 8 ? pickPlan(rng, false, true) : Plan();
            server.arm(plan.fault, plan.step, plan.cut, plan.dribble);
            if (!connectWindow()) {
                server.disarm();
                continue;
            }
            const QList<QueueRow> before = window.queue().rows();
            // Drops the messages of earlier attempts, so any text found after the run belongs to
            // this one.
            dialogs.clear();
            Watchdog watchdog(ftp);
            window.TransferQueue();
            // Round and attempt share one number: 307 is round 3, attempt 7.
            const std::string whereNow = describe(seed, round * 100 + attempt, "queue run", plan, server);
            server.disarm();
            if (qEnvironmentVariableIsSet("SOAK_VERBOSE"))
                std::fprintf(stderr, "%lld ms %s -> %lld of %lld rows left; %s\n", watchdog.elapsed(), whereNow.c_str(),
                             qlonglong(window.queue().count()), qlonglong(before.size()),
                             qPrintable(dialogs.messageTexts().join(QLatin1Char('|'))));
            ASSERT_FALSE(watchdog.hung()) << "hung: " << whereNow;
            const QList<QueueRow> after = window.queue().rows();
            // Rows leave from the top; the failed one and those after it stay, in order.
            ASSERT_LE(after.size(), before.size()) << whereNow;
            // With 6 rows before and 2 after, the offset is 4, so after[0] must be before[4] and
            // after[1] must be before[5]. The first 4 rows are the finished ones, compared byte
            // for byte below.
            for (qsizetype r = 0; r < after.size(); ++r)
                ASSERT_EQ(after[r].id, before[before.size() - after.size() + r].id) << whereNow;
            for (qsizetype r = 0; r < before.size() - after.size(); ++r) {
                const QueueRow& done = before[r];
                if (done.Command == QLatin1String("Download")) {
                    EXPECT_TRUE(readFile(QDir(downloads).filePath(done.FileName))
                                == server.files.value(done.FileName.toLatin1()))
                        << done.FileName.toStdString() << " not byte-exact: " << whereNow;
                } else {
                    EXPECT_TRUE(server.files.value(done.FileName.toLatin1()) == uploaded.value(done.FileName))
                        << done.FileName.toStdString() << " not byte-exact on the server: " << whereNow;
                }
            }
            // A run that leaves rows behind must have had a planned fault and must have shown a
            // message; a run without a fault has to empty the queue.
            if (!after.isEmpty()) {
                ++failedRuns;
                EXPECT_NE(plan.fault, Fault::None) << dialogs.messageTexts().join('|').toStdString() << " " << whereNow;
                ASSERT_FALSE(dialogs.messageTexts().isEmpty()) << "a run stopped without a word: " << whereNow;
                EXPECT_FALSE(dialogs.messageTexts().join(QString()).trimmed().isEmpty()) << whereNow;
                const QueueRow& failed = after.first();
                if (failed.Command == QLatin1String("Download")) {
                    const QString path = QDir(downloads).filePath(failed.FileName);
                    EXPECT_TRUE(server.files.value(failed.FileName.toLatin1()).startsWith(readFile(path)))
                        << "a failed download left bytes that are no prefix: " << whereNow;
                }
            }
        }
        ASSERT_EQ(window.queue().count(), 0) << "rows still queued after runs without faults, seed " << seed
                                             << " round " << round;
    }
    std::printf("queue soak: %d runs stopped by a fault\n", failedRuns);
    // Still usable: a fresh connect and a listing.
    ftp.CloseConnection();
    // connectWindow() returns early while connected, so the close before it is what forces a real
    // login and a new listing.
    ASSERT_TRUE(connectWindow());
    EXPECT_EQ(window.ListView2->rowCount(), int(server.files.size()) + 1); // and ".."
}
