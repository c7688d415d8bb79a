#pragma once

// Linked cue edges: while a cue's start is linked to the previous cue's end
// (or its end to the next cue's start), moving that edge drags the
// neighbour's edge along at 1 ms distance, so back-to-back cues stay back to
// back. Everything here is a pure function over SubtitleCue values, exact in
// microseconds.

#include "domain/subtitle_cue.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

struct SubtitleBoundaryLinkagePolicy {
    bool allowPreviousLinkage = false; // the start follows the previous cue's end
    bool allowNextLinkage = false;     // the end follows the next cue's start

    // Linked when the gap to the neighbour is under 50 ms (an overlap counts).
    static SubtitleBoundaryLinkagePolicy fromInitialCues(const SubtitleCue& cue,
                                                         const std::optional<SubtitleCue>& nextCue,
                                                         const std::optional<SubtitleCue>& previousCue);

    struct Changes {
        std::optional<bool> allowPreviousLinkage{};
        std::optional<bool> allowNextLinkage{};
    };
    SubtitleBoundaryLinkagePolicy copyWith(const Changes& changes) const;

    bool operator==(const SubtitleBoundaryLinkagePolicy&) const = default;
};

// What the cue edit page returns: the edited cue's replacement (one cue, or
// two after a split) and its neighbours as they are after the edit.
struct SubtitleBoundaryEditResult {
    QString editedCueId;
    QList<SubtitleCue> cues; // never empty
    SubtitleBoundaryLinkagePolicy policy;
    std::optional<SubtitleCue> previous;
    std::optional<SubtitleCue> next;

    const SubtitleCue& currentCue() const { return cues.first(); }

    // A new list: the edited cue replaced by `cues` at its place, neighbours
    // replaced by id, then sorted by start time. An edited id that is not in
    // the list adds nothing.
    QList<SubtitleCue> applyToList(const QList<SubtitleCue>& list) const;

    bool operator==(const SubtitleBoundaryEditResult&) const = default;
};

// The wanted new edges of a boundary edit; a missing one keeps the cue's own.
struct CueBoundaryChange {
    std::optional<std::chrono::microseconds> newStart{};
    std::optional<std::chrono::microseconds> newEnd{};
};

class SubtitleBoundaryEditService {
public:
    // Edges closer than this link up.
    static constexpr std::chrono::microseconds kLinkThreshold{50'000};
    // A linked neighbour's edge sits this far from the cue's edge.
    static constexpr std::chrono::microseconds kLinkedGap{1'000};
    // A linked neighbour keeps at least 1 ms of its own, 1 ms away.
    static constexpr std::chrono::microseconds kLinkedNeighbourReserve{2'000};
    // No next cue: the end may go as far as 100 years of 365 days.
    static constexpr std::chrono::microseconds kMaxEnd{std::chrono::seconds(3'153'600'000LL)};

    static inline const QString kNegativeTimeMessage = QStringLiteral("时间不能为负数");
    static inline const QString kEndNotAfterStartMessage = QStringLiteral("结束时间必须晚于开始时间");

    // The error text of a range, or none when it is usable.
    static std::optional<QString> validateCurrentRange(std::chrono::microseconds start, std::chrono::microseconds end);

    // Moves the cue's edges to the wanted times within what its neighbours
    // allow, links a neighbour that the edit brings within 50 ms, and moves
    // linked neighbours along. Other fields of the cue (update time
    // included) stay.
    static SubtitleBoundaryEditResult applyCueBoundaryEdit(const SubtitleCue& cue,
                                                           const SubtitleBoundaryLinkagePolicy& policy,
                                                           const std::optional<SubtitleCue>& nextCue,
                                                           const std::optional<SubtitleCue>& previousCue,
                                                           const CueBoundaryChange& change = {});
};

} // namespace parlowen

// The cue edit page hands its result back through the navigator.
Q_DECLARE_METATYPE(parlowen::SubtitleBoundaryEditResult)
