/*
 * Moves one cue's edges while keeping its neighbours consistent. A policy records, for each side,
 * whether the cue may link to its neighbour. applyCueBoundaryEdit decides per side whether to
 * link: it links when the policy says so or when the wanted edge lies within kLinkThreshold of the
 * neighbour. It then bounds the cue by that neighbour and clamps the start and end, and a linked
 * neighbour's edge is moved to sit kLinkedGap away. applyToList splices the result into a full cue
 * list and re-sorts it by start time.
 */
#include "features/subtitles/domain/subtitle_boundary_linkage.h"

#include <QHash>

#include <algorithm>

namespace parlowen {

using std::chrono::microseconds;

namespace {

using Service = SubtitleBoundaryEditService;

// The test uses the wanted start before any clamping, and an overlap gives a negative gap, which
// also links.
bool shouldLinkPrevious(const std::optional<SubtitleCue>& previous, bool linked, microseconds wantedStart)
{
    return previous && (linked || wantedStart - previous->endTime < Service::kLinkThreshold);
}

bool shouldLinkNext(const std::optional<SubtitleCue>& next, bool linked, microseconds wantedEnd)
{
    return next && (linked || next->startTime - wantedEnd < Service::kLinkThreshold);
}

// A linked start may push into the previous cue, down to that cue's start plus the reserve, and
// the neighbour shrinks; an unlinked start must stay a gap after the neighbour's end.
microseconds computeMinStart(const std::optional<SubtitleCue>& previous, bool linked)
{
    if (!previous)
        return microseconds{0};
    return linked ? previous->startTime + Service::kLinkedNeighbourReserve : previous->endTime + Service::kLinkedGap;
}

// With no next cue the end is bounded only by kMaxEnd.
microseconds computeMaxEnd(const std::optional<SubtitleCue>& next, bool linked)
{
    if (!next)
        return Service::kMaxEnd;
    return linked ? next->endTime - Service::kLinkedNeighbourReserve : next->startTime - Service::kLinkedGap;
}

} // namespace

// Each side starts out allowed when the cue's initial gap to that neighbour is under the
// threshold; overlapping cues count as close.
SubtitleBoundaryLinkagePolicy SubtitleBoundaryLinkagePolicy::fromInitialCues(
    const SubtitleCue& cue, const std::optional<SubtitleCue>& nextCue, const std::optional<SubtitleCue>& previousCue)
{
    return {
        .allowPreviousLinkage = previousCue && cue.startTime - previousCue->endTime < Service::kLinkThreshold,
        .allowNextLinkage = nextCue && nextCue->startTime - cue.endTime < Service::kLinkThreshold,
    };
}

// Fields left unset in `changes` keep their present values.
SubtitleBoundaryLinkagePolicy SubtitleBoundaryLinkagePolicy::copyWith(const Changes& changes) const
{
    return {
        .allowPreviousLinkage = changes.allowPreviousLinkage.value_or(allowPreviousLinkage),
        .allowNextLinkage = changes.allowNextLinkage.value_or(allowNextLinkage),
    };
}

// The edited cue is replaced by every cue in `cues`, and a neighbour is replaced by its updated
// copy, matched by id. A neighbour whose id is missing from `list` is not added.
QList<SubtitleCue> SubtitleBoundaryEditResult::applyToList(const QList<SubtitleCue>& list) const
{
    QHash<QString, SubtitleCue> neighbours;
    for (const auto* neighbour : {&previous, &next}) {
        if (*neighbour)
            neighbours.insert((*neighbour)->id, **neighbour);
    }

    QList<SubtitleCue> result;
    result.reserve(list.size() + cues.size());
    for (const SubtitleCue& cue : list) {
        if (cue.id == editedCueId)
            result.append(cues);
        else if (const auto it = neighbours.constFind(cue.id); it != neighbours.cend())
            result.append(*it);
        else
            result.append(cue);
    }
    // A stable sort, so cues with equal starts keep their list order.
    std::stable_sort(result.begin(), result.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.startTime < b.startTime; });
    return result;
}

// A negative time is reported before a wrong order.
std::optional<QString> SubtitleBoundaryEditService::validateCurrentRange(microseconds start, microseconds end)
{
    if (start < microseconds{0} || end < microseconds{0})
        return kNegativeTimeMessage;
    if (start >= end)
        return kEndNotAfterStartMessage;
    return std::nullopt;
}

SubtitleBoundaryEditResult SubtitleBoundaryEditService::applyCueBoundaryEdit(
    const SubtitleCue& cue, const SubtitleBoundaryLinkagePolicy& policy, const std::optional<SubtitleCue>& nextCue,
    const std::optional<SubtitleCue>& previousCue, const CueBoundaryChange& change)
{
    const microseconds wantedStart = change.newStart.value_or(cue.startTime);
    const microseconds wantedEnd = change.newEnd.value_or(cue.endTime);

    // Unset fields of the change keep the cue's present edges.
    const bool linkPrevious = shouldLinkPrevious(previousCue, policy.allowPreviousLinkage, wantedStart);
    const bool linkNext = shouldLinkNext(nextCue, policy.allowNextLinkage, wantedEnd);

    const microseconds minStart = computeMinStart(previousCue, linkPrevious);
    const microseconds maxEnd = computeMaxEnd(nextCue, linkNext);

    microseconds start = std::max(wantedStart, minStart);
    microseconds end = std::min(wantedEnd, maxEnd);

    // The start leaves at least 1 ms before the end, unless the neighbours
    // leave no room at all: then the lower bound wins.
    const microseconds startLimit = end - kLinkedGap;
    // If the bounds leave no room, for example when the end was cut down to a maxEnd below
    // minStart plus the gap, the start is set to minStart instead of being given an empty clamp
    // range.
    start = startLimit < minStart ? minStart : std::clamp(start, minStart, startLimit);

    // The end is pushed a gap past the start but never past maxEnd, so when room runs out the end
    // may sit closer to the start than the gap.
    end = std::min(std::max(end, start + kLinkedGap), maxEnd);

    SubtitleBoundaryEditResult result;
    result.editedCueId = cue.id;
    result.cues = {cue.copyWith({.startTime = start, .endTime = end})};
    // Records the linking actually used, so a side that linked once stays linked when this policy
    // is passed back in for the next edit.
    result.policy = {.allowPreviousLinkage = linkPrevious, .allowNextLinkage = linkNext};
    if (previousCue) {
        // The previous cue's new end is floored at zero; a neighbour that is not linked is
        // returned unchanged, so applyToList writes it back as it was.
        result.previous = linkPrevious
            ? previousCue->copyWith({.endTime = std::max(start - kLinkedGap, microseconds{0})})
            : *previousCue;
    }
    if (nextCue)
        result.next = linkNext ? nextCue->copyWith({.startTime = end + kLinkedGap}) : *nextCue;
    return result;
}

} // namespace parlowen
