#pragma once

// Ends the sentence player's segment on time. Where the media engine can keep
// the end itself (MediaPlayer::setSegmentEnd) it gets it, since it cuts the
// sound there without waiting for a timer of ours; the schedule stays armed a
// little after the end as the fallback, for players that cannot, and for an
// end that does not report. SegmentPlaybackEngine owns one and decides what
// an end does (hold, loop, free play).

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace parlowen {

class MediaPlayer;
class SegmentEndSchedule;

class SegmentEndControl : public QObject {
    Q_OBJECT

public:
    // When the media engine keeps the end, the schedule and positions act
    // only this long (of playback time at rate 1) after it.
    static constexpr std::chrono::microseconds kEngineEndGrace{250'000};

    // The segment as its end sees it.
    struct Segment {
        std::chrono::microseconds start{0};
        std::chrono::microseconds end{0};           // the effective end
        std::chrono::microseconds mediaDuration{0}; // 0: not known
        bool playOnce = false;
        bool loop = false;
        // Its seek has taken effect: it may end.
        bool live = false;
        // The seek to its start was sent: the end may go to the media engine
        // (before, it would apply where playback still is).
        bool seekSent = false;
    };
    // The owner's current segment; none when there is none to end (or the
    // owner is going away).
    using SegmentSource = std::function<std::optional<Segment>()>;

    SegmentEndControl(SegmentEndSchedule& schedule, SegmentSource segment, QObject* parent = nullptr);

    // Takes the end back from the previous player and listens to this one's
    // segment events. Not owned.
    void setPlayer(MediaPlayer* player);

    // Off, segments end on position reports alone (kept for measurements).
    void setPrecise(bool precise);
    bool precise() const { return m_precise; }

    // The segment changed: hands the end over (or back) and re-arms.
    void update()
    {
        sync();
        arm();
    }
    // Hands the end to the media engine, or takes it back, as the segment
    // now asks (an end to rest at, loop points, or none).
    void sync();
    // Arms the schedule for the end the fallback acts on.
    void arm();
    // Free play never stops at an old end.
    void release();
    // The owner turns a loop back by a seek: an end the media engine rests
    // at goes first; sync() hands it over again once the seek is sent.
    void seekingBack();
    // The owner goes away: the end goes back and no more events come.
    void dispose();

    // The end the schedule and positions act on.
    std::chrono::microseconds fallbackEnd(std::chrono::microseconds end) const;
    // The media engine keeps the end: the fallback acts only on positions
    // the player reported, never on the clock alone (a starved engine falls
    // behind it, and the sentence would be cut short).
    bool engineKeepsEnd() const { return m_engineEnd.has_value(); }
    // The media engine's loop is turning back: the fallback waits.
    bool turning() const { return m_turning; }
    // The turn never reported back: the fallback takes over again. False
    // when no turn was under way.
    bool abandonTurn();

Q_SIGNALS:
    // The schedule says playback got to the end (or, when the media is
    // shorter, to the end of the media) at `estimate`.
    void due(std::chrono::microseconds estimate, bool atMediaEnd);
    // The media engine came to rest at the end: a play-once end, or a
    // loop's where its own loop is not used (other speeds, video; the owner
    // turns back).
    void engineEndReached();
    // The media engine's loop starts to turn back; engineLooped follows
    // once playback is at the start again.
    void engineLooping();
    void engineLooped();

private:
    void onDue();
    // A video track plays.
    bool showsVideo() const;

    // The end the media engine keeps for us, as last handed over.
    struct EngineEnd {
        std::chrono::microseconds start{0};
        std::chrono::microseconds end{0};
        bool loop = false;
        bool operator==(const EngineEnd&) const = default;
    };

    SegmentEndSchedule& m_schedule;
    SegmentSource m_segment;
    QPointer<MediaPlayer> m_player;
    bool m_precise = true;
    std::optional<EngineEnd> m_engineEnd;
    bool m_turning = false;
    // The schedule is armed for the end of the media, which comes before the
    // segment's own end.
    bool m_targetIsMediaEnd = false;
};

} // namespace parlowen
