#pragma once

// When playback reaches the end of a segment, between the media engine's
// position reports. Positions arrive only every 40 ms (video at 25 fps) to
// 100 ms (sound only), so an end acted on when a reported position passes it
// plays up to that much too far: the learner hears the start of the next
// sentence. The schedule extrapolates from the last reported position with
// the playback rate and wakes its owner when playback gets to the end, early
// by the time the media engine takes to act on a pause (measured as playback
// goes). The segment engine and the snippet player both end segments with it.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace parlowen {

class SegmentEndSchedule : public QObject {
    Q_OBJECT

public:
    // The command that ends a segment is issued at most this much early.
    static constexpr std::chrono::microseconds kMaxCommandLead{10'000};

    explicit SegmentEndSchedule(QObject* parent = nullptr);

    // ---- Where playback is ---------------------------------------------------
    // Playback is at `position` now.
    void anchor(std::chrono::microseconds position);
    bool hasAnchor() const { return m_hasAnchor; }
    std::chrono::microseconds anchorPosition() const { return m_anchorPosition; }
    // The anchor, advanced at the rate for the time since while playback
    // runs and no seek is under way.
    std::chrono::microseconds estimatedPosition() const;
    // Playback runs or rests from now on. A rest that follows an end command
    // tells how long the media engine took to act on it.
    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }
    // The rate of a player just attached (no re-anchoring).
    void resetRate(double rate) { m_rate = rate; }
    // The rate changed: positions advance at it from the estimate on.
    void setRate(double rate);
    double rate() const { return m_rate; }

    // A position the player reported (`fromOutput`: where the output is,
    // which with video is the better clock); taken as the new anchor when it
    // tells the pace.
    void observePosition(std::chrono::microseconds position);
    void observeOutputPosition(std::chrono::microseconds position);
    // The output's position decides the pace.
    bool usesOutputClock() const { return m_outputClock; }
    // Where the player last said playback is (either kind of position), or
    // the target of the seek under way or last landed until it says more.
    // Unlike estimatedPosition() it never runs ahead of the player: a
    // starved media engine falls behind the clock.
    std::chrono::microseconds reportedPosition() const { return m_reportedPosition; }

    // A seek to `target` is under way: positions say nothing about the pace
    // until it lands, and no end is scheduled.
    void beginSeek(std::chrono::microseconds target);
    // The player reports a completed seek. True when it was the seek under
    // way, which playback now advances from.
    bool seekLanded();
    // The seek failed or never reported: positions count again.
    void abandonSeek() { m_seekInFlight = false; }
    bool seekInFlight() const { return m_seekInFlight; }
    // A position the media engine hands out just after a seek completed that
    // still belongs to where the seek came from.
    bool isLeftOverFromBeforeSeek(std::chrono::microseconds position) const;

    // ---- The end ---------------------------------------------------------------
    // Emits due() when playback is expected at `target`, less the command
    // latency. Nothing is armed while playback rests, a seek is under way,
    // no position is known yet or the rate is not above zero.
    void arm(std::chrono::microseconds target);
    void cancel() { m_timer.stop(); }
    bool isArmed() const { return m_timer.isActive(); }
    // At due(): whether playback got within a millisecond of `target` less
    // the lead. False when woken early because the estimate moved; re-arm then.
    bool reached(std::chrono::microseconds target) const;
    // The command ending the segment goes out now.
    void noteEndCommand();
    // How early ends are issued.
    std::chrono::microseconds commandLatency() const { return m_commandLatency; }

Q_SIGNALS:
    void due();

private:
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    void observe(std::chrono::microseconds position, bool fromOutput);

    QTimer m_timer;
    QElapsedTimer m_clock;
    // Playback was at m_anchorPosition at m_anchorNs on m_clock.
    std::chrono::microseconds m_anchorPosition{0};
    qint64 m_anchorNs = 0;
    bool m_hasAnchor = false;
    bool m_playing = false;
    double m_rate = 1.0;
    bool m_seekInFlight = false;
    bool m_outputClock = false;
    std::chrono::microseconds m_reportedPosition{0};
    std::chrono::microseconds m_seekOrigin{0};
    std::chrono::microseconds m_seekTarget{0};
    // When the last seek completed; long ago once playback was seen at its target.
    qint64 m_seekCompletedNs;
    // How long the media engine takes to act on a pause (half the time until
    // it reports playback stopped, smoothed).
    std::chrono::microseconds m_commandLatency{0};
    qint64 m_endCommandNs = -1;
};

} // namespace parlowen
