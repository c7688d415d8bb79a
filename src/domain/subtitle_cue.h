#pragma once

#include "core/utils/iso_date_time.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace parlowen {

// One timed subtitle line: the unit of playback and practice.
//
// The id identifies the cue within its list (files with repeated numbers
// give repeated ids) and its form tells where the cue came from: "cue_",
// "vtt_", "ass_", "lrc_", "custom_cue_", "merged_", "split_" ... Ids are
// compared whole and never parsed.
struct SubtitleCue {
    QString id{};
    std::chrono::microseconds startTime{0};
    std::chrono::microseconds endTime{0};
    QString text{}; // may hold line breaks
    int index = 0;  // the cue's number in its source
    bool isMerged = false;
    QStringList mergedFrom{};               // ids of the merged cues, in start order
    std::optional<IsoDateTime> createdAt{}; // readers: the time of reading
    std::optional<IsoDateTime> updatedAt{}; // set by edits

    // A field left out (or a null QString) keeps its value.
    struct Changes {
        std::optional<QString> id{};
        std::optional<std::chrono::microseconds> startTime{};
        std::optional<std::chrono::microseconds> endTime{};
        std::optional<QString> text{};
        std::optional<int> index{};
        std::optional<bool> isMerged{};
        std::optional<QStringList> mergedFrom{};
        std::optional<IsoDateTime> createdAt{};
        std::optional<IsoDateTime> updatedAt{};
    };

    SubtitleCue copyWith(const Changes& changes) const;
    SubtitleCue copyWith() const { return *this; }

    // End minus start; negative when the end lies before the start.
    std::chrono::microseconds duration() const { return endTime - startTime; }

    bool operator==(const SubtitleCue&) const = default;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::SubtitleCue)
