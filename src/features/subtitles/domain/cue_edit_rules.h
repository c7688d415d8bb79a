#pragma once

// The rules of the cue edit page: where its edges and its split point may go,
// where a split at a text position falls, whether a split can be saved, and
// the two cues a saved split makes. Pure, so the page only shows their
// outcome.

#include "core/utils/iso_date_time.h"
#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen::cue_edit {

// Edges closer than this link up; each split part keeps at least this.
inline constexpr std::chrono::microseconds kMinPart{50'000};
// A cue shorter than two parts cannot be split.
inline constexpr std::chrono::microseconds kMinSplittable{100'000};

// The shown part of the waveform, when there is one.
struct TimeWindow {
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
};

// The start edge: before the split point by a part (in split mode, i.e. with
// `splitPoint`), before the end by 1 ms, never below zero.
std::chrono::microseconds clampStart(std::chrono::microseconds t, const SubtitleCue& cue,
                                     std::optional<std::chrono::microseconds> splitPoint);
// The end edge: after the split point by a part, after the start by 1 ms,
// never below zero.
std::chrono::microseconds clampEnd(std::chrono::microseconds t, const SubtitleCue& cue,
                                   std::optional<std::chrono::microseconds> splitPoint);
// The split point: a part away from either edge (the earliest such point
// when the cue is too short for both).
std::chrono::microseconds clampSplitPoint(std::chrono::microseconds t, const SubtitleCue& cue);

// The same for a handle dragged on the waveform: first kept inside the
// window (edges 1 ms inside its far end), then as above.
std::chrono::microseconds clampDraggedStart(std::chrono::microseconds t, const SubtitleCue& cue,
                                            std::optional<std::chrono::microseconds> splitPoint,
                                            std::optional<TimeWindow> window);
std::chrono::microseconds clampDraggedEnd(std::chrono::microseconds t, const SubtitleCue& cue,
                                          std::optional<std::chrono::microseconds> splitPoint,
                                          std::optional<TimeWindow> window);
std::chrono::microseconds clampDraggedSplitPoint(std::chrono::microseconds t, const SubtitleCue& cue,
                                                 std::optional<TimeWindow> window);

// Why a split cannot be made or saved.
enum class SplitProblem {
    cueTooShort,  // shorter than kMinSplittable
    cursorAtEdge, // the position is at the text's start or end
    emptyPart,    // a part holds only blanks
    pointInvalid, // no split point
    partTooShort, // a part is shorter than kMinPart
};

// A split of the cue's text at a position (UTF-16 units of the plain text).
struct SplitProposal {
    QString first;
    QString second;
    std::chrono::microseconds splitPoint{0}; // already clamped
};

struct SplitAttempt {
    std::optional<SplitProblem> problem;
    SplitProposal proposal; // set without a problem
};

// The split the text position proposes: the time is the cue's duration (whole
// milliseconds) shared in the proportion of the position to the text length,
// rounded half away from zero.
SplitAttempt proposeSplit(const SubtitleCue& cue, const QString& cueText, qint64 position);

// Whether the split point and part texts can be saved.
std::optional<SplitProblem> checkSplit(const SubtitleCue& cue, std::optional<std::chrono::microseconds> splitPoint,
                                       const QString& firstText, const QString& secondText);

// The two cues a saved split makes of `edited` (the cue with its present
// edges): the first keeps the original's id, index and creation time; the
// second is new ("split_" and the time in microseconds). Texts are trimmed.
QList<SubtitleCue> splitCues(const SubtitleCue& original, const SubtitleCue& edited,
                             std::chrono::microseconds splitPoint, const QString& firstText, const QString& secondText,
                             const IsoDateTime& now);

} // namespace parlowen::cue_edit
