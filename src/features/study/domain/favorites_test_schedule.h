#pragma once

// The scheduling rules of the favorites test: the grades of one visit per
// favorite, the draw weight of a favorite, and which favorite comes next.
// Pure: the current time and the random numbers are handed in, so a draw
// can be replayed.

#include "core/utils/iso_date_time.h"
#include "features/study/domain/favorite.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

// Which favorites take part in a test and whether cards play by themselves.
enum class FavoritesTestMode {
    linkedOnly, // only favorites with a playable library video; cards play
    silent,     // every favorite; nothing plays
    adaptive,   // every favorite; cards with a playable video play
};

enum class AnswerGrade { confident, hesitant, incorrect };

// The names sent with the analytics events ("linkedOnly", "confident"...).
QString favoritesTestModeName(FavoritesTestMode mode);
QString answerGradeName(AnswerGrade grade);

// The grades one favorite got during the visit.
struct QuizStats {
    int confident = 0;
    int hesitant = 0;
    int incorrect = 0;
    int answers = 0;
    std::optional<IsoDateTime> lastAnswered{};

    bool operator==(const QuizStats&) const = default;
};

// Favorite id -> its grades; a favorite without an entry was never graded.
using QuizStatsMap = QHash<QString, QuizStats>;

// A number in [0, 1).
using UnitRandom = std::function<double()>;

struct FavoritesTestSchedule {
    static constexpr double kMinConfidenceFactor = 0.4;
    static constexpr double kMaxAgeFactor = 3.5;
    static constexpr qint64 kMaxAgeHours = 1440;
    // The reference time of a favorite with neither grade nor creation time.
    static constexpr qint64 kUnknownAgeHours = 72;
    static constexpr qint64 kRecentDays = 7;

    // The statistics after one more grade given at `now`.
    static QuizStats recordGrade(QuizStats stats, AnswerGrade grade, const IsoDateTime& now);

    // The factor of the time since the reference time, from whole hours:
    // sqrt(max(hours / 24, 0.25)) + 0.6, at most 3.5 (1.1 right after a
    // grade, 3.5 from 202 hours on).
    static double ageFactor(qint64 hours);
    // The draw weight of a favorite (always above 0). Graded favorites
    // count from their last grade, others from their creation time.
    static double weight(const QuizStats& stats, const std::optional<IsoDateTime>& createdAt, const IsoDateTime& now);

    // Walks the weights in order; the first index at which the running total
    // reaches `random` (in [0, 1)) times their sum, else the last one. -1
    // for no weights.
    static qsizetype weightedIndex(const QList<double>& weights, double random);
    // One favorite of the pool by weight, `now` taken once for all of them.
    static qsizetype weightedPick(const QList<Favorite>& pool, const QuizStatsMap& stats, const IsoDateTime& now,
                                  double random);

    // The next card: one of the never-graded favorites with equal chances
    // while there are any, else a weighted pick of the whole pool. -1 for
    // an empty pool. Draws one number from `random`.
    static qsizetype pickNext(const QList<Favorite>& pool, const QuizStatsMap& stats, const IsoDateTime& now,
                              const UnitRandom& random);
};

} // namespace parlowen
