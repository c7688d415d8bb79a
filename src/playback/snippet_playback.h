#pragma once

#include "domain/video.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace parlowen {

// One short stretch of a video's sound, played away from the player screen
// (the listening-restore page, the favorites screens). The newest request
// wins; play requests never fail towards the caller.
class SnippetPlayback {
public:
    virtual ~SnippetPlayback() = default;

    // Plays from `start` to a little after `end` at `rate` (1.0 when not
    // above zero) and stops by itself.
    virtual QCoro::Task<void> playFromBounds(Video video, std::chrono::microseconds start,
                                             std::chrono::microseconds end, double rate) = 0;
    // Stops playback; with a token that is no longer the newest it does nothing.
    virtual QCoro::Task<void> stop(std::optional<qint64> requestToken = std::nullopt) = 0;
};

} // namespace parlowen
