// The decisions of a run with several transfers at once, as tables without a server.
#include "transfer/modRunDecisions.h"

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::modRunDecisions;

TEST(ParallelDecisions, OnlyFailuresThatMayPassAreTriedAgainAndPausesGrow)
{
    struct Case {
        const char* text;
        bool lost, local;
        Failure kind;
    } cases[] = {
        {"421 Too many connections.", false, false, Failure::MayPass},
        {"450 File busy.\r\n", false, false, Failure::MayPass},
        {"", true, false, Failure::MayPass},                 // the connection dropped
        {"550 No such file.", false, false, Failure::Refused},
        {"553 Not allowed.", true, false, Failure::MayPass}, // a drop counts before the text
        {"4 is no reply", false, false, Failure::Refused},
        {"The disk is full.", false, true, Failure::Local},
        {"426 Aborted.", false, true, Failure::Local},       // a local error is never retried
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyFailure(QString::fromLatin1(c.text), c.lost, c.local), c.kind) << c.text;

    EXPECT_TRUE(MayRetry(Failure::MayPass, 1, 2));
    EXPECT_TRUE(MayRetry(Failure::MayPass, 2, 2));
    EXPECT_FALSE(MayRetry(Failure::MayPass, 3, 2));
    EXPECT_FALSE(MayRetry(Failure::MayPass, 1, 0));
    EXPECT_FALSE(MayRetry(Failure::Refused, 1, 10));
    EXPECT_FALSE(MayRetry(Failure::Local, 1, 10));

    EXPECT_EQ(RetryPauseMs(1), 2000);
    EXPECT_EQ(RetryPauseMs(2), 4000);
    EXPECT_EQ(RetryPauseMs(3), 8000);
    EXPECT_EQ(RetryPauseMs(10), 60000);

    EXPECT_TRUE(TooManyConnections(QStringLiteral("421 Too many connections (4) from this IP")));
    EXPECT_TRUE(TooManyConnections(QStringLiteral("530 Sorry, too many users")));
    EXPECT_FALSE(TooManyConnections(QStringLiteral("530 Login incorrect.")));
}

namespace {
QueueRow row(quint64 id, const char* command, const char* name, const char* local, const char* remote = "/r",
             const char* site = "ftp://u@h:21")
{
    QueueRow r;
    r.id = id;
    r.Command = QString::fromLatin1(command);
    r.FileName = QString::fromLatin1(name);
    r.LocalPath = QString::fromLatin1(local);
    r.RemotePath = QString::fromLatin1(remote);
    r.Site = QString::fromLatin1(site);
    return r;
}
} // namespace

TEST(ParallelDecisions, TwoRowsNeverWriteOneFileAtOnce)
{
    struct Case {
        QueueRow a, b;
        bool collide;
        const char* why;
    } cases[] = {
        {row(1, "Download", "f", "/l"), row(2, "Download", "f", "/l/"), true, "one local file, two spellings"},
        {row(1, "Download", "f", "/l"), row(2, "Download", "f", "/l", "/other"), true, "two servers' files, one local"},
        {row(1, "Download", "f", "/l"), row(2, "Download", "g", "/l"), false, "two files"},
        {row(1, "Upload", "f", "/a/f"), row(2, "Upload", "f", "/b/f"), true, "one remote file"},
        {row(1, "Upload", "f", "/a/f"), row(2, "Upload", "f", "/b/f", "/r", "ftp://u@other:21"), false,
         "same path on two servers"},
        {row(1, "Upload", "f", "/l/f"), row(2, "Download", "f", "/l"), true, "one reads what the other writes"},
        {row(1, "Download", "f", "/x"), row(2, "Download", "f", "/y"), false, "one remote file read twice"},
        {row(1, "Download Folder", "d", "/l"), row(2, "Download Folder", "d", "/l"), false, "folders are shared"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Collide(c.a, c.b), c.collide) << c.why;
        EXPECT_EQ(Collide(c.b, c.a), c.collide) << c.why;
    }
}

TEST(ParallelDecisions, TheNextRowIsTheFirstThatIsFree)
{
    const QList<QueueRow> rows = {row(1, "Download", "a", "/l"), row(2, "Download", "a", "/l"),
                                  row(3, "Download", "b", "/l"), row(4, "Download", "c", "/l")};
    EXPECT_EQ(NextRow(rows, {}, {}), 1u);
    EXPECT_EQ(NextRow(rows, {rows[0]}, {}), 3u); // row 2 writes what row 1 writes
    EXPECT_EQ(NextRow(rows, {rows[0], rows[2]}, {4}), std::nullopt);
    EXPECT_EQ(NextRow(rows, {}, {1, 2}), 3u);
}
