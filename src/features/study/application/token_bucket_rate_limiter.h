#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

// The request kinds the AI services count separately.
namespace RateLimitKeys {
inline const QString wordLookup = QStringLiteral("openai_word_lookup");
inline const QString sentenceGrammar = QStringLiteral("openai_sentence_grammar");
inline const QString sentenceTranslate = QStringLiteral("openai_sentence_translate");
} // namespace RateLimitKeys

// Refuses AI requests locally once too many answers of one kind came in a
// short time. A service asks before it sends a request no cache answered and
// records only a displayable answer, so failures cost nothing.
class RateLimiter {
public:
    virtual ~RateLimiter() = default;
    // Whether a request of this kind may go out now; never takes a token.
    virtual bool canMakeRequest(const QString& key) = 0;
    // Takes a token of a kind canMakeRequest has seen; otherwise nothing.
    virtual void recordRequest(const QString& key) = 0;
};

// One bucket of ten tokens per request kind, one token back per whole
// minute since the last refill (the rest of a minute is dropped), never above
// ten. Buckets live in memory: a restart starts every kind full.
//
// Time is measured on a monotonic clock, so a change of the wall clock
// neither refills nor starves a bucket. UI thread only.
class TokenBucketRateLimiter final : public RateLimiter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    static constexpr int kCapacity = 10;
    static constexpr std::chrono::seconds kRefillPeriod{60};

    // `now` defaults to std::chrono::steady_clock::now.
    explicit TokenBucketRateLimiter(Now now = {});

    bool canMakeRequest(const QString& key) override;
    void recordRequest(const QString& key) override;

    // The tokens of a kind, or nothing before it was first asked about.
    std::optional<int> tokens(const QString& key) const;

private:
    struct Bucket {
        int tokens = kCapacity;
        std::optional<TimePoint> lastRefill;
    };

    void refill(Bucket& bucket) const;

    Now m_now;
    QHash<QString, Bucket> m_buckets;
};

} // namespace parlowen
