#pragma once

// Where playback of one cue ends: a little after the cue, so its last sound
// is not cut, but short of the next cue when that starts sooner. The
// sentence player and the snippet player end a cue the same way.

#include "domain/subtitle_cue.h"

#include <chrono>

namespace parlowen {

// The segment ends this long after its cue...
inline constexpr std::chrono::microseconds kSegmentTail{80'000};
// ...but this long before the next cue when that comes first.
inline constexpr std::chrono::microseconds kNextCueGap{20'000};

// The cue's end plus the tail, lowered to the next cue's start less the gap
// when that lies strictly between the cue's start and it; the cue's own end
// when the result would not lie after the cue's start. `next` is the cue
// that follows in the list, if any.
std::chrono::microseconds segmentEffectiveEnd(const SubtitleCue& cue, const SubtitleCue* next);

} // namespace parlowen
