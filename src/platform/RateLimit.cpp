#include "platform/RateLimit.h"

#include <cmath>

namespace velquin {
namespace {
// Below this a grant is not worth a system call; a small limit waits for it.
constexpr qint64 kQuantum = 4096;
} // namespace

TokenBucket::TokenBucket(MsClock clock) : m_clock(std::move(clock)) { m_last = m_clock(); }

qint64 TokenBucket::capacity() const { return std::max<qint64>(m_rate / 10, 1024); }

qint64 TokenBucket::least(qint64 want) const { return std::min({want, kQuantum, capacity()}); }

void TokenBucket::refill(qint64 now) const
{
    const qint64 elapsed = now - m_last;
    m_last = now;
    if (elapsed <= 0 || m_rate <= 0)
        return;
    m_tokens = std::min(double(capacity()), m_tokens + double(elapsed) * double(m_rate) / 1000.0);
}

void TokenBucket::setRate(qint64 bytesPerSecond)
{
    std::lock_guard lock(m_mutex);
    refill(m_clock());
    const bool wasOff = m_rate <= 0;
    m_rate = std::max<qint64>(bytesPerSecond, 0);
    // A limit just set starts with a full bucket; a changed one keeps what it gathered.
    if (wasOff)
        m_tokens = double(capacity());
    m_tokens = std::min(m_tokens, double(capacity()));
}

qint64 TokenBucket::rate() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

qint64 TokenBucket::take(qint64 want)
{
    if (want <= 0)
        return 0;
    std::lock_guard lock(m_mutex);
    if (m_rate <= 0)
        return want;
    refill(m_clock());
    const qint64 whole = qint64(std::floor(m_tokens));
    if (whole < least(want))
        return 0;
    const qint64 granted = std::min(want, whole);
    m_tokens -= double(granted);
    return granted;
}

void TokenBucket::giveBack(qint64 bytes)
{
    if (bytes <= 0)
        return;
    std::lock_guard lock(m_mutex);
    if (m_rate <= 0)
        return;
    m_tokens = std::min(double(capacity()), m_tokens + double(bytes));
}

int TokenBucket::msUntilAvailable(qint64 want) const
{
    std::lock_guard lock(m_mutex);
    if (m_rate <= 0 || want <= 0)
        return 0;
    refill(m_clock());
    const double missing = double(least(want)) - m_tokens;
    if (missing <= 0)
        return 0;
    return int(std::ceil(missing * 1000.0 / double(m_rate)));
}

SiteLimits SiteLimits::make(int downloadKiB, int uploadKiB, MsClock clock)
{
    const auto bucket = [&](int kib) -> std::shared_ptr<TokenBucket> {
        if (kib <= 0)
            return {};
        auto made = std::make_shared<TokenBucket>(clock);
        made->setRate(qint64(kib) * 1024);
        return made;
    };
    return {bucket(downloadKiB), bucket(uploadKiB)};
}

TokenBucket& TokenBucket::downloads()
{
    static TokenBucket bucket(steadyMsClock());
    return bucket;
}

TokenBucket& TokenBucket::uploads()
{
    static TokenBucket bucket(steadyMsClock());
    return bucket;
}

} // namespace velquin
