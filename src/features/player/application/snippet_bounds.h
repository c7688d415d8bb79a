#pragma once

// Which stretch of a video a saved sentence plays: its cue in the video's
// custom subtitles, found from the sentence's stored start time. Pure rules,
// so they can be checked without media.

#include "domain/subtitle_cue.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

struct SnippetBounds {
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    // Where playback stops: a little after the end (see segmentEffectiveEnd).
    std::chrono::microseconds effectiveEnd{0};

    bool operator==(const SnippetBounds&) const = default;
};

// A cue is looked up this long after the stored start, so a start stored a
// hair before its cue still finds it.
inline constexpr std::chrono::microseconds kSnippetProbeOffset{80'000};
// Without cues a snippet plays this long from the stored start.
inline constexpr std::chrono::microseconds kSnippetWindowWithoutCues{2'500'000};

// The favorite's cue (the one holding the probe time, else the next, else the
// previous, else the one starting nearest, else the first) with its
// effective end; without cues a fixed window from the stored start, or from
// the legacy seconds when the stored start is zero.
SnippetBounds resolveSnippetBounds(const QList<SubtitleCue>& cues, std::chrono::microseconds storedStart,
                                   std::optional<double> legacyStartSeconds);

// Favorites of an earlier format kept their start, in seconds, in `extra`:
// the first of "start_time", "start_time_seconds", "start_time_sec",
// "start_seconds" holding a number or a text that reads as one. Nothing for
// no, blank or invalid `extra`, JSON that is no object, or no usable key.
std::optional<double> legacyStartSeconds(const std::optional<QString>& extra);

} // namespace parlowen
