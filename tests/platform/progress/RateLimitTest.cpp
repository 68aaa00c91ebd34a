#include "platform/RateLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velquin;

namespace {

struct FakeClock {
    std::shared_ptr<std::atomic<qint64>> ms = std::make_shared<std::atomic<qint64>>(1000);
    MsClock clock() const
    {
        auto shared = ms;
        return [shared] { return shared->load(); };
    }
    void advance(qint64 by) const { *ms += by; }
};

struct Case {
    const char* name;
    qint64 rate;
    qint64 want;
    qint64 stepMs;
};

// A greedy taker on a clock moving in steps (up to the bucket's tenth of a
// second; who comes back later has lost the time between): over any run the
// bytes granted are the rate's worth, give or take one bucket.
TEST(RateLimit, GrantsTheRateOverTimeWhateverTheBlockAndStep)
{
    const Case cases[] = {
        {"slow line, big blocks", 1024, 1 << 20, 7},
        {"slow line, byte reads", 1024, 1, 1},
        {"middle, 4 KiB blocks", 100 * 1024, 4096, 3},
        {"middle, steps of a whole bucket", 100 * 1024, 65536, 100},
        {"fast, megabyte blocks", 10 << 20, 1 << 20, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        TokenBucket bucket(fake.clock());
        bucket.setRate(c.rate);
        const qint64 burst = std::max<qint64>(c.rate / 10, 1024);
        qint64 granted = 0;
        const qint64 runMs = 10000;
        for (qint64 t = 0; t < runMs; t += c.stepMs) {
            for (qint64 got; (got = bucket.take(c.want)) > 0;) {
                EXPECT_LE(got, c.want);
                granted += got;
            }
            fake.advance(c.stepMs);
        }
        const qint64 due = c.rate * runMs / 1000;
        EXPECT_LE(granted, due + burst);
        EXPECT_GE(granted, due - burst - c.rate * c.stepMs / 1000 - 4096);
    }
}

TEST(RateLimit, NoLimitGrantsEverythingAndALiftedLimitAppliesAtOnce)
{
    FakeClock fake;
    TokenBucket bucket(fake.clock());
    EXPECT_EQ(bucket.take(1 << 30), 1 << 30);
    bucket.setRate(10 * 1024);
    while (bucket.take(1 << 20) > 0) {
    }
    EXPECT_EQ(bucket.take(4096), 0);
    EXPECT_GT(bucket.msUntilAvailable(4096), 0);
    bucket.setRate(0);
    EXPECT_EQ(bucket.take(1 << 20), 1 << 20);
    EXPECT_EQ(bucket.msUntilAvailable(1 << 20), 0);
}

TEST(RateLimit, ALoweredLimitCutsWhatWasGatheredAndARaisedOneFillsFaster)
{
    FakeClock fake;
    TokenBucket bucket(fake.clock());
    bucket.setRate(10 << 20);
    fake.advance(1000);
    bucket.setRate(20 * 1024);
    // Not the megabyte gathered at the old rate: a tenth of a second of the new one.
    EXPECT_LE(bucket.take(10 << 20), 2048);
    EXPECT_EQ(bucket.take(4096), 0);
    bucket.setRate(1 << 20);
    fake.advance(10);
    EXPECT_GE(bucket.take(1 << 20), 10000);
}

TEST(RateLimit, WaitTimeSaysWhenTheNextGrantComes)
{
    for (const qint64 rate : {qint64(1024), qint64(50 * 1024), qint64(3 << 20)}) {
        FakeClock fake;
        TokenBucket bucket(fake.clock());
        bucket.setRate(rate);
        while (bucket.take(1 << 20) > 0) {
        }
        const int wait = bucket.msUntilAvailable(65536);
        ASSERT_GT(wait, 0);
        fake.advance(wait - 1);
        EXPECT_EQ(bucket.take(65536), 0) << rate;
        fake.advance(1);
        EXPECT_GT(bucket.take(65536), 0) << rate;
    }
}

TEST(RateLimit, GivenBackBytesAreGrantedAgain)
{
    FakeClock fake;
    TokenBucket bucket(fake.clock());
    bucket.setRate(100 * 1024);
    const qint64 first = bucket.take(1 << 20);
    ASSERT_GT(first, 4096);
    EXPECT_EQ(bucket.take(4096), 0);
    bucket.giveBack(first - 100);
    EXPECT_EQ(bucket.take(1 << 20), first - 100);
}

TEST(RateLimit, AcquirePausesAtMostAShortWhileAndStopsWhenTold)
{
    FakeClock fake;
    TokenBucket bucket(fake.clock());
    bucket.setRate(1024); // a second for a kilobyte: longer than one pause
    while (bucket.take(1 << 20) > 0) {
    }
    std::vector<int> pauses;
    const qint64 got = bucket.acquire(4096, [&](int ms) {
        pauses.push_back(ms);
        fake.advance(ms);
        return true;
    });
    EXPECT_EQ(got, 1024);
    EXPECT_GT(pauses.size(), 1u);
    for (const int ms : pauses) {
        EXPECT_GE(ms, 1);
        EXPECT_LE(ms, TokenBucket::kLongestPauseMs);
    }
    EXPECT_EQ(bucket.acquire(4096, [](int) { return false; }), 0);
}

// One bucket for every worker: threads taking at once never get more than the
// rate between them.
TEST(RateLimit, SharedByThreadsKeepsOneLimit)
{
    FakeClock fake;
    TokenBucket bucket(fake.clock());
    const qint64 rate = 200 * 1024;
    bucket.setRate(rate);
    std::atomic<bool> stop{false};
    std::atomic<qint64> total{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 4; ++i)
        takers.emplace_back([&] {
            while (!stop.load())
                total += bucket.take(8192);
        });
    for (int step = 0; step < 2000; ++step) {
        fake.advance(1);
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : takers)
        t.join();
    // Two seconds on the clock (plus the first full bucket).
    EXPECT_LE(total.load(), rate * 2 + rate / 10);
}

// A site's limit drawn on with the program's: the lower rate holds whichever
// it is, and while the site's limit makes a transfer wait, the program's share
// stays free for the others (a second transfer on the program's limit alone).
TEST(RateLimit, APairGrantsTheLowerRateAndHoldsNothingOfTheOtherWhileItWaits)
{
    struct PairCase {
        const char* name;
        qint64 program;
        qint64 site; // 0: the site has none
        qint64 expected;
    };
    const PairCase cases[] = {
        {"the site's is lower", 200 * 1024, 40 * 1024, 40 * 1024},
        {"the program's is lower", 30 * 1024, 100 * 1024, 30 * 1024},
        {"no program limit", 0, 50 * 1024, 50 * 1024},
        {"no site limit", 60 * 1024, 0, 60 * 1024},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        TokenBucket program(fake.clock());
        program.setRate(c.program);
        const SiteLimits site = SiteLimits::make(int(c.site / 1024), 0, fake.clock());
        ASSERT_EQ(bool(site.downloads), c.site > 0);
        EXPECT_FALSE(site.uploads);
        qint64 viaPair = 0, other = 0;
        const qint64 runMs = 10000;
        const qint64 start = fake.ms->load();
        while (fake.ms->load() - start < runMs) {
            viaPair += TokenBucket::acquire(program, site.downloads.get(), 16384, [&](int ms) {
                fake.advance(ms);
                // The other transfer asks for half the program's rate.
                if (c.site > 0 && c.site < c.program)
                    other += program.take(ms * c.program / 2000);
                return true;
            });
        }
        const qint64 due = c.expected * runMs / 1000;
        EXPECT_GE(viaPair, due * 95 / 100);
        EXPECT_LE(viaPair, due + c.expected / 10 + 16384);
        if (c.site > 0 && c.site < c.program) {
            // What the site's limit held back stayed free for the other transfer.
            EXPECT_GE(other, c.program / 2 * runMs / 1000 * 9 / 10);
            EXPECT_LE(viaPair + other, c.program * runMs / 1000 + c.program / 10 + 16384);
        }
    }
    // Stopping while the site's limit waits grants nothing and keeps nothing.
    FakeClock fake;
    TokenBucket program(fake.clock());
    program.setRate(100 * 1024);
    const SiteLimits site = SiteLimits::make(1, 1, fake.clock());
    while (site.downloads->take(1 << 20) > 0) {
    }
    EXPECT_EQ(TokenBucket::acquire(program, site.downloads.get(), 4096, [](int) { return false; }), 0);
    EXPECT_EQ(program.take(1 << 20), 100 * 1024 / 10);
}

} // namespace
