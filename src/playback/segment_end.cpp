/*
 * Picks where one cue's playback stops: its end plus a short tail, pulled back before a next cue
 * that starts sooner.
 */
#include "playback/segment_end.h"

namespace parlowen {

std::chrono::microseconds segmentEffectiveEnd(const SubtitleCue& cue, const SubtitleCue* next)
{
    std::chrono::microseconds candidate = cue.endTime + kSegmentTail;
    if (next) {
        const std::chrono::microseconds limit = next->startTime - kNextCueGap;
        // For example, a cue at 1.000–2.000 s with the next cue at 2.050 s gives a candidate of
        // 2.080 s and a limit of 2.030 s, so it ends at 2.030 s.
        if (cue.startTime < limit && limit < candidate)
            candidate = limit;
    }
    return candidate > cue.startTime ? candidate : cue.endTime;
}

} // namespace parlowen
