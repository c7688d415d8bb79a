// Where playback is: the position reports, the current cue they give, and
// the precise timing of segment ends between reports.

#include "features/player/application/segment_playback_engine.h"

#include "core/logging/log_categories.h"
#include "features/subtitles/application/subtitle_service.h"
#include "media/media_player.h"

#include <algorithm>
#include <cmath>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

// ---- The position handler ----------------------------------------------------------

void SegmentPlaybackEngine::onPositionStream(microseconds position, EndCause cause)
{
    QPointer<SegmentPlaybackEngine> self(this);

    // 1. In a segment the cue stays current through its tail.
    microseconds tracking = position;
    if (m_segmentStart && m_segmentEnd && m_currentCue)
        tracking = std::min(position, std::max(*m_segmentEnd - 1ms, *m_segmentStart));

    // 2. The segment's end. With video the reported position runs ahead of
    // what is heard; when the player reports the output's position, that one
    // decides (the schedule acts in time).
    const microseconds reached = m_precise && m_outputClock && !m_seekInFlight && m_isPlaying ? estimatedPosition()
                                                                                              : position;
    const bool ends = cause != EndCause::None
        || (hasSegment() && reached >= m_effectiveEnd.value_or(*m_segmentEnd) && !isLeftOverFromBeforeSeek(position));
    if (hasSegment() && m_segmentLive && ends) {
        if (m_playOnce) {
            m_holding = true;
            const microseconds hold = std::max(*m_segmentEnd - kHoldBeforeEnd, 0us);
            m_endPauseIssuedNs = m_isPlaying ? m_clock.nsecsElapsed() : -1;
            issuePause();
            m_currentPosition = hold;
            issueHoldSeek(hold);
            m_holdTarget = hold;
            m_seekRetries = 0;
            m_seekCheck.start();
            clearSegment();
            m_playOnce = false;
        } else if (loopInForce()) {
            issueSeek(*m_segmentStart);
            // At the end of the media the player rests paused ("keep-open").
            if (cause == EndCause::EndOfMedia)
                issuePlay();
        } else {
            clearSegment();
        }
        if (!self)
            return;
    }

    // 3. The current cue.
    updateCurrentSubtitle(std::max(tracking, 0us));
    if (!self)
        return;
    // 4. The page hears of every position, as reported.
    if (m_callbacks.onPositionChanged) {
        m_callbacks.onPositionChanged(position);
        if (!self)
            return;
    }
    // 5. Redraw.
    rebuild();
}

void SegmentPlaybackEngine::updateCurrentSubtitle(microseconds position)
{
    const std::optional<SubtitleCue> cue = SubtitleService::getCurrentCue(m_cues, position);
    // Gaps and the tail inside a segment keep the cue.
    if (!cue && m_segmentStart)
        return;
    if (m_holding && m_currentCue)
        return;
    // The same cue (an edited one with the same id is a new cue).
    if (cue.has_value() == m_currentCue.has_value() && (!cue || *cue == *m_currentCue))
        return;
    m_currentCue = cue;
    QPointer<SegmentPlaybackEngine> self(this);
    rebuild();
    if (self && m_callbacks.onSubtitleChanged)
        m_callbacks.onSubtitleChanged(cue);
}

// ---- Precise segment ends ---------------------------------------------------------
//
// Positions arrive only every 40 ms (video at 25 fps) to 100 ms (audio only),
// so a segment acted on when a reported position passes its end plays up to
// that much too far: the learner hears the start of the next sentence. The
// engine therefore extrapolates from the last reported position with the
// playback rate and acts when playback reaches the end, re-arming on every
// event that changes the estimate.

void SegmentPlaybackEngine::setPreciseEndTiming(bool precise)
{
    m_precise = precise;
    armEndTimer();
}

void SegmentPlaybackEngine::anchor(microseconds position)
{
    m_anchorPosition = position;
    m_anchorNs = m_clock.nsecsElapsed();
    m_hasAnchor = true;
}

void SegmentPlaybackEngine::checkSeek()
{
    if (m_disposed || !m_player)
        return;
    if (m_holding) {
        if (m_isPlaying)
            return;
        const microseconds off = m_player->position() - m_holdTarget;
        if ((off < -kHoldTolerance || off > kHoldTolerance) && m_seekRetries < kHoldRetries) {
            ++m_seekRetries;
            qCDebug(lcPlayer).noquote()
                << QStringLiteral(
                       "[SegmentPlaybackEngine] hold seek did not land (at %1 us, hold %2 us); seeking again")
                       .arg(m_player->position().count())
                       .arg(m_holdTarget.count());
            issueHoldSeek(m_holdTarget);
            m_seekCheck.start();
        }
        return;
    }
    if (!hasSegment() || !m_segmentSeekPending)
        return;
    // The seek of a played cue never reported back. When playback is inside
    // the segment anyway it may end there; otherwise ask again, and in the
    // end let positions decide rather than play on for ever.
    const bool inside = m_currentPosition >= *m_segmentStart - kHoldTolerance
        && m_currentPosition < m_effectiveEnd.value_or(*m_segmentEnd);
    if (!inside && m_seekRetries < kHoldRetries) {
        ++m_seekRetries;
        qCDebug(lcPlayer).noquote()
            << QStringLiteral(
                   "[SegmentPlaybackEngine] cue seek did not report back (at %1 us, cue start %2 us); seeking again")
                   .arg(m_currentPosition.count())
                   .arg(m_segmentStart->count());
        issueSeek(*m_segmentStart);
        m_seekCheck.start();
        return;
    }
    m_segmentSeekPending = false;
    m_segmentLive = true;
    if (m_seekInFlight) {
        m_seekInFlight = false;
        anchor(m_currentPosition);
    }
    armEndTimer();
}

void SegmentPlaybackEngine::beginSeek(microseconds target)
{
    // Until the player has got there, positions say nothing about the pace.
    m_seekOrigin = estimatedPosition();
    m_seekTarget = target;
    m_seekInFlight = true;
    m_outputClock = false;
    m_endTimer.stop();
}

void SegmentPlaybackEngine::observePace(microseconds position, bool fromOutput)
{
    if (m_seekInFlight)
        return;
    // With video the position runs a frame or two ahead of what is shown
    // and heard; the output position is the better clock when there is one.
    if (!fromOutput && m_outputClock)
        return;
    if (isLeftOverFromBeforeSeek(position))
        return;
    anchor(position);
    if (fromOutput)
        m_outputClock = true;
}

bool SegmentPlaybackEngine::isLeftOverFromBeforeSeek(microseconds position) const
{
    // mpv may still hand out a value from before the seek just after it has
    // completed; such a value lies near where the seek came from.
    constexpr microseconds kNear = 150ms;
    const bool justSeeked = m_clock.nsecsElapsed() - m_seekCompletedNs < 300'000'000;
    return justSeeked && std::chrono::abs(position - m_seekOrigin) < kNear
        && std::chrono::abs(position - estimatedPosition()) > kNear;
}

microseconds SegmentPlaybackEngine::estimatedPosition() const
{
    if (!m_isPlaying || m_seekInFlight || !m_hasAnchor)
        return m_anchorPosition;
    const double elapsedUs = double(m_clock.nsecsElapsed() - m_anchorNs) / 1000.0;
    return m_anchorPosition + microseconds(std::llround(elapsedUs * m_modelRate));
}

void SegmentPlaybackEngine::armEndTimer()
{
    m_endTimer.stop();
    if (!m_precise || m_disposed || !m_player || !m_isPlaying || m_seekInFlight || !m_hasAnchor || !hasSegment()
        || !m_segmentLive || m_modelRate <= 0)
        return;
    microseconds target = m_effectiveEnd.value_or(*m_segmentEnd);
    m_endTargetIsMediaEnd = false;
    if (m_duration > 0us && m_duration < target) {
        // Playback cannot get past the end of the media.
        target = m_duration;
        m_endTargetIsMediaEnd = true;
    }
    const double remainingUs = double((target - estimatedPosition()).count()) / m_modelRate
        - double(m_commandLatency.count());
    const qint64 waitMs = std::max<qint64>(0, std::llround(remainingUs / 1000.0));
    m_endTimer.start(std::chrono::milliseconds(waitMs));
}

void SegmentPlaybackEngine::onEndTimer()
{
    if (!m_precise || m_disposed || !m_player || !m_isPlaying || m_seekInFlight || !hasSegment() || !m_segmentLive)
        return;
    const microseconds target = m_endTargetIsMediaEnd ? m_duration : m_effectiveEnd.value_or(*m_segmentEnd);
    const microseconds estimate = estimatedPosition();
    const microseconds lead(std::llround(double(m_commandLatency.count()) * m_modelRate));
    if (target - lead - estimate > 1ms) {
        // Woken early (the estimate moved): wait for the rest.
        armEndTimer();
        return;
    }
    m_currentPosition = estimate;
    onPositionStream(estimate, m_endTargetIsMediaEnd ? EndCause::EndOfMedia : EndCause::Scheduled);
}

} // namespace parlowen
