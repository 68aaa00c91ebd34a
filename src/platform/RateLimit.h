#pragma once

#include "platform/Clock.h"

#include <QtGlobal>
#include <algorithm>
#include <memory>
#include <mutex>

namespace velquin {

// One limit on bytes per second, shared by every transfer that draws on it,
// on whichever thread it runs: a token bucket. Tokens come at the rate and
// gather up to a tenth of a second's worth, so a pause between blocks is not
// made up for by a burst. A rate of 0 is no limit. A change of rate holds
// from the next take, which is how a running transfer sees it at once.
class TokenBucket {
public:
    explicit TokenBucket(MsClock clock);

    // Bytes per second; 0 is no limit.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const;

    // Up to want bytes that may move now (at least one block's worth when
    // that many have gathered), or 0 when the caller must wait first.
    qint64 take(qint64 want);
    // Gives back what was taken and not moved.
    void giveBack(qint64 bytes);
    // Milliseconds until take(want) grants something (0 when it would now).
    int msUntilAvailable(qint64 want) const;

    // What take() grants, pausing through pause(ms) while nothing is free;
    // each pause lasts at most a twentieth of a second, so a raised or lifted
    // limit applies at once. 0 when pause() says to stop (returns false).
    template <class Pause>
    qint64 acquire(qint64 want, Pause&& pause)
    {
        for (;;) {
            const qint64 granted = take(want);
            if (granted > 0)
                return granted;
            if (!pause(std::clamp(msUntilAvailable(want), 1, kLongestPauseMs)))
                return 0;
        }
    }

    // The same over two limits at once (own may be null): what both grant,
    // so the lower rate wins; what one granted beyond the other goes back.
    template <class Pause>
    static qint64 acquire(TokenBucket& program, TokenBucket* own, qint64 want, Pause&& pause)
    {
        if (!own)
            return program.acquire(want, pause);
        for (;;) {
            const qint64 first = program.acquire(want, pause);
            if (first <= 0)
                return 0;
            const qint64 second = own->take(first);
            if (second > 0) {
                program.giveBack(first - second);
                return second;
            }
            // Held while waiting on the other, the program's share would starve other transfers.
            program.giveBack(first);
            if (!pause(std::clamp(own->msUntilAvailable(first), 1, kLongestPauseMs)))
                return 0;
        }
    }

    static constexpr int kLongestPauseMs = 50;

    // The program's limits, one for downloads and one for uploads.
    static TokenBucket& downloads();
    static TokenBucket& uploads();

private:
    void refill(qint64 now) const;
    qint64 capacity() const;
    qint64 least(qint64 want) const;

    MsClock m_clock;
    mutable std::mutex m_mutex;
    qint64 m_rate = 0;
    mutable double m_tokens = 0;
    mutable qint64 m_last = 0;
};

// A site's own limits, drawn on besides the program's. One pair serves every
// connection made for one connect to the site (the browsing one and a run's
// workers), so the site's limit holds for all of them together. Null: none.
struct SiteLimits {
    std::shared_ptr<TokenBucket> downloads;
    std::shared_ptr<TokenBucket> uploads;
    // 0 (or less) KiB/s is no limit that way.
    static SiteLimits make(int downloadKiB, int uploadKiB, MsClock clock = steadyMsClock());
    bool operator==(const SiteLimits&) const = default;
};

} // namespace velquin
