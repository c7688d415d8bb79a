/*
 * Keeps an in-memory token bucket per request-kind key, refilled lazily on each access from the
 * injected clock rather than by a timer.
 */
#include "features/study/application/token_bucket_rate_limiter.h"

#include <algorithm>

namespace parlowen {

// An empty `now` falls back on steady_clock::now.
TokenBucketRateLimiter::TokenBucketRateLimiter(Now now)
    : m_now(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); }))
{}

bool TokenBucketRateLimiter::canMakeRequest(const QString& key)
{
    // A new key gets a full bucket, whose first refill only stamps the time.
    Bucket& bucket = m_buckets[key];
    refill(bucket);
    return bucket.tokens > 0;
}

void TokenBucketRateLimiter::recordRequest(const QString& key)
{
    const auto it = m_buckets.find(key);
    // An unknown key is left alone, so nothing is charged for a kind never asked about.
    if (it == m_buckets.end())
        return;
    refill(*it);
    if (it->tokens > 0)
        --it->tokens;
}

std::optional<int> TokenBucketRateLimiter::tokens(const QString& key) const
{
    const auto it = m_buckets.constFind(key);
    if (it == m_buckets.constEnd())
        return std::nullopt;
    return it->tokens;
}

void TokenBucketRateLimiter::refill(Bucket& bucket) const
{
    const TimePoint now = m_now();
    if (!bucket.lastRefill) {
        bucket.lastRefill = now;
        return;
    }
    // Duration division drops the partial minute. Example: 3 tokens and 150 s since the last
    // refill give 2 periods, so 5 tokens; the leftover 30 s is lost because lastRefill becomes
    // now.
    const auto periods = (now - *bucket.lastRefill) / kRefillPeriod;
    if (periods <= 0)
        return;
    // The sum is capped at kCapacity, so a long idle spell refills to ten at most.
    bucket.tokens = int(std::clamp<decltype(periods)>(bucket.tokens + periods, 0, kCapacity));
    bucket.lastRefill = now;
}

} // namespace parlowen
