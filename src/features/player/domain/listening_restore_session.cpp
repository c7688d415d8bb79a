/*
 * Turns the test-mode dialog's choice into the ordered list of cues a listening-restore session
 * asks. options builds the dialog rows from the number of testable cues, and build sends a choice
 * to fromCurrent, to a plain copy of the testable positions, or to drawRandom. All three end in
 * cuesAt, which maps positions in the video's cue list back to cues. The random draws use the
 * RandomSource passed in, which unseededRandom can supply over a freshly seeded generator.
 */
#include "features/player/domain/listening_restore_session.h"

#include <QRandomGenerator>

#include <algorithm>
#include <memory>

namespace parlowen {

namespace {

// Keeps the order of `positions`; a position outside `allCues` is skipped rather than failing, so
// the result can be shorter than `positions`.
QList<SubtitleCue> cuesAt(const QList<SubtitleCue>& allCues, const QList<qsizetype>& positions)
{
    QList<SubtitleCue> cues;
    cues.reserve(positions.size());
    for (qsizetype position : positions) {
        if (position >= 0 && position < allCues.size())
            cues << allCues[position];
    }
    return cues;
}

} // namespace

ListeningRestoreService::RandomSource ListeningRestoreSessions::unseededRandom()
{
    // The generator sits in a shared_ptr, so every copy of the returned std::function draws from
    // one sequence instead of each copy carrying its own state.
    auto generator = std::make_shared<QRandomGenerator>(QRandomGenerator::securelySeeded());
    // A bound of 0 or less is raised to 1 and so yields 0.
    return
        [generator](qsizetype bound) { return qsizetype(generator->bounded(qint64(std::max<qsizetype>(bound, 1)))); };
}

QList<TestModeOption> ListeningRestoreSessions::options(qsizetype testableCount)
{
    QList<TestModeOption> options{
        {TestModeChoice::fromCurrent, kFromCurrentTitle, {}},
        {TestModeChoice::fromStart, kFromStartTitle, QStringLiteral("共 %1 句").arg(testableCount)},
    };
    // The shuffle-all row shows only for 3 to 19 testable cues; 12 gives fromCurrent, fromStart,
    // randomAll. From 20 on, the 10- and 20-cue draws show instead: 25 gives fromCurrent,
    // fromStart, random10, random20. Below 3, only the first two rows show.
    if (testableCount >= kMinRandomAll && testableCount <= kMaxRandomAll)
        options << TestModeOption{TestModeChoice::randomAll, kRandomAllTitle,
                                  QStringLiteral("随机抽取全部 %1 句").arg(testableCount)};
    if (testableCount >= kLargeDraw) {
        options << TestModeOption{TestModeChoice::random10, kRandom10Title, {}};
        options << TestModeOption{TestModeChoice::random20, kRandom20Title, {}};
    }
    return options;
}

TestModeSession ListeningRestoreSessions::build(TestModeChoice choice, const QList<SubtitleCue>& allCues,
                                                const QList<qsizetype>& testable,
                                                const std::optional<QString>& currentCueId,
                                                const ListeningRestoreService::RandomSource& random)
{
    switch (choice) {
    case TestModeChoice::fromCurrent:
        return fromCurrent(allCues, testable, currentCueId);
    case TestModeChoice::fromStart:
        return {cuesAt(allCues, testable), false};
    case TestModeChoice::randomAll:
        return {drawRandom(allCues, testable, -1, random), false};
    case TestModeChoice::random10:
        return {drawRandom(allCues, testable, kSmallDraw, random), false};
    case TestModeChoice::random20:
        return {drawRandom(allCues, testable, kLargeDraw, random), false};
    }
    // Reached only for a value outside the enum; gives an empty session.
    return {};
}

TestModeSession ListeningRestoreSessions::fromCurrent(const QList<SubtitleCue>& allCues,
                                                      const QList<qsizetype>& testable,
                                                      const std::optional<QString>& currentCueId)
{
    // Without a current cue, all testable cues are asked from the start and the fallback flag
    // stays false.
    if (!currentCueId)
        return {cuesAt(allCues, testable), false};
    const auto found = std::find_if(allCues.begin(), allCues.end(),
                                    [&](const SubtitleCue& cue) { return cue.id == *currentCueId; });
    if (found == allCues.end())
        return {cuesAt(allCues, testable), false};
    const qsizetype current = found - allCues.begin();
    // lower_bound needs `testable` ascending. It finds the first testable position at or after the
    // current cue, so a testable current cue is asked first. Example: testable {2, 5, 9} and
    // current 4 give positions {5, 9}.
    const auto first = std::lower_bound(testable.begin(), testable.end(), current);
    // The current cue lies past the last testable one: all testable cues are asked and
    // fellBackToStart is set so the caller can tell the learner.
    if (first == testable.end())
        return {cuesAt(allCues, testable), true};
    return {cuesAt(allCues, QList<qsizetype>(first, testable.end())), false};
}

// `testable` is taken by value, so the shuffle reorders a copy and leaves the caller's ascending
// list alone.
QList<SubtitleCue> ListeningRestoreSessions::drawRandom(const QList<SubtitleCue>& allCues, QList<qsizetype> testable,
                                                        qsizetype count,
                                                        const ListeningRestoreService::RandomSource& random)
{
    // The same uniform shuffle as the questions' (from the end towards the front).
    for (qsizetype i = testable.size() - 1; i > 0; --i)
        std::swap(testable[i], testable[random(i + 1)]);
    // A negative count (randomAll) keeps every shuffled position, and so does a count at or above
    // the size: 7 testable cues with count 10 give all 7 in drawn order.
    if (count >= 0 && count < testable.size())
        testable.resize(count);
    return cuesAt(allCues, testable);
}

} // namespace parlowen
