/*
 * Orders the favorites test from per-favorite grade statistics. recordGrade folds one grade into a
 * QuizStats value, and weight turns statistics and creation time into a draw weight. pickNext
 * picks uniformly among unanswered favorites first; otherwise weightedPick weighs the whole pool
 * and weightedIndex walks the running total. The clock and the random number come from the caller.
 */
#include "features/study/domain/favorites_test_schedule.h"

#include <algorithm>
#include <cmath>

namespace parlowen {

namespace {

constexpr qint64 kMicrosecondsPerHour = 3'600'000'000LL;
constexpr qint64 kMicrosecondsPerDay = 86'400'000'000LL;

// Whole units from `from` to `now`, rounded toward zero; 0 when negative.
qint64 wholeUnitsSince(const IsoDateTime& from, const IsoDateTime& now, qint64 unit)
{
    // Integer division truncates, so 90 minutes give 1 hour; a reference in the future gives a
    // negative difference, clamped to 0.
    const qint64 difference = (now - from).count();
    return std::max<qint64>(0, difference / unit);
}

} // namespace

QString favoritesTestModeName(FavoritesTestMode mode)
{
    switch (mode) {
    case FavoritesTestMode::linkedOnly:
        return QStringLiteral("linkedOnly");
    case FavoritesTestMode::silent:
        return QStringLiteral("silent");
    case FavoritesTestMode::adaptive:
        return QStringLiteral("adaptive");
    }
    return {};
}

QString answerGradeName(AnswerGrade grade)
{
    switch (grade) {
    case AnswerGrade::confident:
        return QStringLiteral("confident");
    case AnswerGrade::hesitant:
        return QStringLiteral("hesitant");
    case AnswerGrade::incorrect:
        return QStringLiteral("incorrect");
    }
    return {};
}

QuizStats FavoritesTestSchedule::recordGrade(QuizStats stats, AnswerGrade grade, const IsoDateTime& now)
{
    switch (grade) {
    case AnswerGrade::confident:
        ++stats.confident;
        break;
    case AnswerGrade::hesitant:
        ++stats.hesitant;
        break;
    case AnswerGrade::incorrect:
        ++stats.incorrect;
        break;
    }
    ++stats.answers;
    stats.lastAnswered = now;
    return stats;
}

double FavoritesTestSchedule::ageFactor(qint64 hours)
{
    // The 0.25-day floor makes anything under 6 hours count as 6. Examples: 0 hours give
    // sqrt(0.25)+0.6 = 1.1; 96 hours give 4 days, 2+0.6 = 2.6.
    const double days = std::max(double(hours) / 24.0, 0.25);
    return std::min(std::sqrt(days) + 0.6, kMaxAgeFactor);
}

double FavoritesTestSchedule::weight(const QuizStats& stats, const std::optional<IsoDateTime>& createdAt,
                                     const IsoDateTime& now)
{
    // 0 confident grades give 1.0, 1 gives 1/1.7 ≈ 0.59, 2 give 1/2.4 ≈ 0.42, and 3 give 1/3.1 ≈
    // 0.32, raised to the 0.4 floor.
    const double confidence = std::max(1.0 / (0.7 * stats.confident + 1.0), kMinConfidenceFactor);
    // Age counts from the last grade, else from creation, else as if created 72 hours ago.
    const IsoDateTime reference = stats.lastAnswered ? *stats.lastAnswered
        : createdAt                                  ? *createdAt
                                                     : now - std::chrono::hours(kUnknownAgeHours);
    const qint64 hours = std::min(wholeUnitsSince(reference, now, kMicrosecondsPerHour), kMaxAgeHours);
    double bonus = 0;
    // Few answers earn a bonus: 0 answers give 1.2, 1 gives 0.8, 2 give 0.4, and more give none.
    if (stats.answers <= 2)
        bonus = std::max(1.2 - 0.4 * stats.answers, 0.4);
    // A creation time 7 or fewer whole days back adds 0.6; one in the future also counts as 0
    // days. No creation time adds 0.3.
    if (!createdAt)
        bonus += 0.3;
    else if (wholeUnitsSince(*createdAt, now, kMicrosecondsPerDay) <= kRecentDays)
        bonus += 0.6;
    // Example: never graded and created 24 hours ago gives 1 × 1 × 1 × 1.6 + 1.2 + 0.6 = 3.4.
    return (2.0 * stats.incorrect + 1.0) * (0.8 * stats.hesitant + 1.0) * confidence * ageFactor(hours) + bonus;
}

qsizetype FavoritesTestSchedule::weightedIndex(const QList<double>& weights, double random)
{
    if (weights.isEmpty())
        return -1;
    double sum = 0;
    for (const double w : weights)
        sum += w;
    // With weights [1, 3], random 0.2 sets target 0.8 and picks 0, while random 0.5 sets target
    // 2.0 and picks 1.
    const double target = random * sum;
    double running = 0;
    for (qsizetype i = 0; i < weights.size(); ++i) {
        running += weights[i];
        if (running >= target)
            return i;
    }
    // Rounding left the total short of the target.
    return weights.size() - 1;
}

qsizetype FavoritesTestSchedule::weightedPick(const QList<Favorite>& pool, const QuizStatsMap& stats,
                                              const IsoDateTime& now, double random)
{
    QList<double> weights;
    weights.reserve(pool.size());
    // A favorite with no entry gets default statistics: zero counts and no last grade.
    for (const Favorite& favorite : pool)
        weights.append(weight(stats.value(favorite.id), favorite.createdAt, now));
    return weightedIndex(weights, random);
}

qsizetype FavoritesTestSchedule::pickNext(const QList<Favorite>& pool, const QuizStatsMap& stats,
                                          const IsoDateTime& now, const UnitRandom& random)
{
    if (pool.isEmpty())
        return -1;
    QList<qsizetype> neverGraded;
    for (qsizetype i = 0; i < pool.size(); ++i) {
        if (stats.value(pool[i].id).answers == 0)
            neverGraded.append(i);
    }
    // Clamped so an out-of-range number cannot index past the list; this one draw serves either
    // branch.
    const double r = std::clamp(random(), 0.0, 1.0);
    if (!neverGraded.isEmpty()) {
        // The slot is the floor of r times the count, capped at the last slot for r = 1. With 3
        // unanswered favorites, r 0.5 picks slot 1.
        const auto slot = std::min(qsizetype(r * double(neverGraded.size())), neverGraded.size() - 1);
        return neverGraded[slot];
    }
    return weightedPick(pool, stats, now, r);
}

} // namespace parlowen
