#pragma once

// The segment end an MpvPlayer hands to mpv ("end", or the A-B loop points),
// and the loop's turns as they show in the player's seeks and positions.

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

class MpvSegmentEnd {
public:
    // Sets one of mpv's properties without waiting for its answer.
    using SetProperty = std::function<void(const char* name, const QByteArray& value)>;

    // hasAbLoopCount: this libmpv knows "ab-loop-count".
    MpvSegmentEnd(SetProperty setProperty, bool hasAbLoopCount);

    // end must lie after start.
    void set(std::chrono::microseconds start, std::chrono::microseconds end, bool loop);
    void clear();
    // The end of a segment played once: mpv comes to rest there as at the
    // end of the media.
    std::optional<std::chrono::microseconds> onceEnd() const;

    // A seek of the player's own was sent.
    void noteOwnSeek() { m_ownSeekPending = true; }
    // mpv announced a seek: true when it is the A-B loop turning back.
    bool loopTurnBegins();
    // mpv announced a playback restart.
    void loopTurnRestarts();
    // A position of a loop's turn as the listener hears it; none while it
    // says nothing. Ends the turn (turnEnded) at the first one from the start.
    std::optional<std::chrono::microseconds> throughLoopTurn(std::chrono::microseconds position, bool* turnEnded);

private:
    struct Points {
        std::chrono::microseconds start{0};
        std::chrono::microseconds end{0};
        bool loop = false;
    };
    enum class LoopTurn { None, Seeking, Draining };

    SetProperty m_setProperty;
    bool m_hasAbLoopCount = false;
    std::optional<Points> m_points;
    // A seek of ours was sent and mpv has not announced it yet: a seek it
    // announces otherwise is its own, i.e. an A-B loop turning back.
    bool m_ownSeekPending = false;
    LoopTurn m_loopTurn = LoopTurn::None;
};

} // namespace parlowen
