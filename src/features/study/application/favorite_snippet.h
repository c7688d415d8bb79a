#pragma once

// Which stretch of a video a saved sentence plays: its cue in the video's
// custom subtitles, found from the sentence's stored start time. The rules
// are pure, so they can be checked without media.

#include "domain/subtitle_cue.h"
#include "domain/video.h"
#include "features/study/domain/favorite.h"
#include "playback/audio_snippet_player.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace parlowen {

class SubtitleEditorService;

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

// Plays a saved sentence of `video` on `player`: its cue in the video's
// custom subtitles in `store` (under the content URI first, then the file
// path), read once the source is open. Never throws (see AudioSnippetPlayer).
QCoro::Task<void> playFavoriteSnippet(AudioSnippetPlayer& player, const SubtitleEditorService& store, Favorite favorite,
                                      Video video, double rate);

} // namespace parlowen
