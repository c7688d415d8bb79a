/*
 * Pure rules for editing one cue's timing and splitting it. The three clamps bound a start, end or
 * split point against the cue and, in split mode, against the split point. The dragged variants
 * first hold a value inside the waveform window and then apply the same clamp. proposeSplit turns
 * a text position into a clamped split time, checkSplit checks a split before saving, and
 * splitCues builds the two resulting cues.
 */
#include "features/subtitles/domain/cue_edit_rules.h"

#include "core/utils/text.h"

#include <algorithm>

namespace parlowen::cue_edit {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The smallest gap kept between a cue's start and its end.
constexpr microseconds kOneMs{1'000};

// round(numerator / denominator) with halves away from zero; denominator > 0.
qint64 roundedDivision(qint64 numerator, qint64 denominator)
{
    const qint64 magnitude = numerator < 0 ? -numerator : numerator;
    const qint64 rounded = (2 * magnitude + denominator) / (2 * denominator);
    return numerator < 0 ? -rounded : rounded;
}

microseconds floorAtZero(microseconds t)
{
    return t < microseconds(0) ? microseconds(0) : t;
}

} // namespace

// The floor comes last, so zero wins over the other bounds: with the end at 500 µs, t drops to
// -500 µs and is then raised to 0.
microseconds clampStart(microseconds t, const SubtitleCue& cue, std::optional<microseconds> splitPoint)
{
    if (splitPoint)
        t = std::min(t, *splitPoint - kMinPart);
    t = std::min(t, cue.endTime - kOneMs);
    return floorAtZero(t);
}

microseconds clampEnd(microseconds t, const SubtitleCue& cue, std::optional<microseconds> splitPoint)
{
    if (splitPoint)
        t = std::max(t, *splitPoint + kMinPart);
    t = std::max(t, cue.startTime + kOneMs);
    return floorAtZero(t);
}

// The earliest allowed point wins when the cue is shorter than two parts: for a cue from 1.00 s to
// 1.08 s, lo is 1.05 s and hi is 1.03 s, so the result is 1.05 s.
microseconds clampSplitPoint(microseconds t, const SubtitleCue& cue)
{
    const microseconds lo = cue.startTime + kMinPart;
    const microseconds hi = cue.endTime - kMinPart;
    if (hi < lo || t < lo)
        return lo;
    return t > hi ? hi : t;
}

// min over max, not std::clamp, so a window narrower than 1 ms still gives a value (its end minus
// 1 ms) before the cue's own limits apply.
microseconds clampDraggedStart(microseconds t, const SubtitleCue& cue, std::optional<microseconds> splitPoint,
                               std::optional<TimeWindow> window)
{
    if (window)
        t = floorAtZero(std::min(std::max(t, window->start), window->end - kOneMs));
    return clampStart(t, cue, splitPoint);
}

microseconds clampDraggedEnd(microseconds t, const SubtitleCue& cue, std::optional<microseconds> splitPoint,
                             std::optional<TimeWindow> window)
{
    if (window)
        t = floorAtZero(std::min(std::max(t, window->start + kOneMs), window->end));
    return clampEnd(t, cue, splitPoint);
}

// Unlike the edges, the split point may reach both window ends.
microseconds clampDraggedSplitPoint(microseconds t, const SubtitleCue& cue, std::optional<TimeWindow> window)
{
    if (window)
        t = std::min(std::max(t, window->start), window->end);
    return clampSplitPoint(t, cue);
}

// Checks run in order: duration, then position, then blank parts. Example: a cue from 2.000 s to
// 4.000 s (2000 ms) with 10 characters split at position 3 gives 2000*3/10 = 600 ms, so the split
// falls at 2.600 s.
SplitAttempt proposeSplit(const SubtitleCue& cue, const QString& cueText, qint64 position)
{
    if (cue.duration() < kMinSplittable)
        return {SplitProblem::cueTooShort, {}};
    const qint64 length = cueText.size();
    if (position <= 0 || position >= length)
        return {SplitProblem::cursorAtEdge, {}};
    SplitProposal proposal{cueText.left(position), cueText.mid(position), {}};
    if (text::trim(proposal.first).isEmpty() || text::trim(proposal.second).isEmpty())
        return {SplitProblem::emptyPart, {}};
    // Whole milliseconds, truncated: a duration of 1999.9 ms counts as 1999.
    const qint64 durationMs = cue.duration().count() / 1000;
    proposal.splitPoint = clampSplitPoint(cue.startTime + milliseconds(roundedDivision(durationMs * position, length)),
                                          cue);
    return {std::nullopt, proposal};
}

std::optional<SplitProblem> checkSplit(const SubtitleCue& cue, std::optional<microseconds> splitPoint,
                                       const QString& firstText, const QString& secondText)
{
    if (!splitPoint)
        return SplitProblem::pointInvalid;
    // Both parts are measured against the cue passed in, so the caller passes the cue with its
    // present edges.
    if (*splitPoint - cue.startTime < kMinPart || cue.endTime - *splitPoint < kMinPart)
        return SplitProblem::partTooShort;
    if (text::trim(firstText).isEmpty() || text::trim(secondText).isEmpty())
        return SplitProblem::emptyPart;
    return std::nullopt;
}

// The first cue copies every field of `edited`, including its start, and then overrides the listed
// ones. The second cue starts from a default cue, so any field not set here keeps its default.
// Both cues carry the original index.
QList<SubtitleCue> splitCues(const SubtitleCue& original, const SubtitleCue& edited, microseconds splitPoint,
                             const QString& firstText, const QString& secondText, const IsoDateTime& now)
{
    SubtitleCue first = edited;
    first.id = original.id;
    first.endTime = splitPoint;
    first.text = text::trim(firstText);
    first.index = original.index;
    first.isMerged = false;
    first.mergedFrom.clear();
    first.createdAt = original.createdAt;
    first.updatedAt = now;
    SubtitleCue second;
    second.id = QStringLiteral("split_") + QString::number(now.microsecondsSinceEpoch());
    second.startTime = splitPoint;
    second.endTime = edited.endTime;
    second.text = text::trim(secondText);
    second.index = original.index;
    second.isMerged = false;
    second.createdAt = now;
    second.updatedAt = now;
    return {first, second};
}

} // namespace parlowen::cue_edit
