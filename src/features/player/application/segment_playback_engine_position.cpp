// Where playback is: the position reports, the current cue they give, and
// the precise timing of segment ends between reports.

#include "features/player/application/segment_playback_engine.h"

#include "core/logging/log_categories.h"
#include "features/subtitles/application/subtitle_service.h"
#include "media/media_player.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
    const microseconds reached = m_precise && m_schedule.usesOutputClock() && !m_schedule.seekInFlight()
            && m_schedule.isPlaying()
        ? m_schedule.estimatedPosition()
        : position;
    // When the media engine keeps the end, positions only stand in for it
    // when it fails to report.
    const bool ends = cause != EndCause::None
        || (hasSegment() && !m_engineTurning && reached >= fallbackEnd(m_effectiveEnd.value_or(*m_segmentEnd))
            && !m_schedule.isLeftOverFromBeforeSeek(position));
    if (hasSegment() && m_segmentLive && ends) {
        if (m_playOnce) {
            m_holding = true;
            const microseconds hold = std::max(*m_segmentEnd - kHoldBeforeEnd, 0us);
            m_schedule.noteEndCommand();
            issuePause();
            // The segment (and the media engine's end) goes before the hold
            // seek: mpv would otherwise rest at its end again.
            clearSegment();
            m_playOnce = false;
            m_currentPosition = hold;
            issueHoldSeek(hold);
            m_holdTarget = hold;
            m_seekRetries = 0;
            m_seekCheck.start();
        } else if (loopInForce()) {
            issueSeek(*m_segmentStart);
            // At the end of the media the player rests paused ("keep-open").
            if (cause == EndCause::EndOfMedia || cause == EndCause::EngineEnd)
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
// SegmentEndSchedule extrapolates where playback is between position reports;
// the engine arms it for the segment's end and acts when it fires.

void SegmentPlaybackEngine::setPreciseEndTiming(bool precise)
{
    m_precise = precise;
    armEndTimer();
}

void SegmentPlaybackEngine::checkSeek()
{
    if (m_disposed || !m_player)
        return;
    if (m_engineTurning) {
        // The media engine's loop never said it got back to the start.
        m_engineTurning = false;
        armEndTimer();
        return;
    }
    if (m_holding) {
        if (m_schedule.isPlaying())
            return;
        const microseconds off = m_player->position() - m_holdTarget;
        // The hold rests up to a frame before its point, never after it: on
        // a busy machine a seek made as libmpv comes to rest at its own end
        // has been seen to land a few ms past its target.
        if ((off < -kHoldTolerance || off > 1ms) && m_seekRetries < kHoldRetries) {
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
    if (m_schedule.seekInFlight()) {
        m_schedule.abandonSeek();
        m_schedule.anchor(m_currentPosition);
    }
    armEndTimer();
}

void SegmentPlaybackEngine::armEndTimer()
{
    m_schedule.cancel();
    if (!m_precise || m_disposed || !m_player || !hasSegment() || !m_segmentLive || m_engineTurning)
        return;
    microseconds target = m_effectiveEnd.value_or(*m_segmentEnd);
    m_endTargetIsMediaEnd = false;
    if (m_duration > 0us && m_duration < target) {
        // Playback cannot get past the end of the media.
        target = m_duration;
        m_endTargetIsMediaEnd = true;
    }
    m_schedule.arm(fallbackEnd(target));
}

void SegmentPlaybackEngine::onEndTimer()
{
    if (!m_precise || m_disposed || !m_player || !m_schedule.isPlaying() || m_schedule.seekInFlight() || !hasSegment()
        || !m_segmentLive)
        return;
    const microseconds target = fallbackEnd(m_endTargetIsMediaEnd ? m_duration
                                                                  : m_effectiveEnd.value_or(*m_segmentEnd));
    if (!m_schedule.reached(target)) {
        // Woken early (the estimate moved): wait for the rest.
        armEndTimer();
        return;
    }
    const microseconds estimate = m_schedule.estimatedPosition();
    m_currentPosition = estimate;
    onPositionStream(estimate, m_endTargetIsMediaEnd ? EndCause::EndOfMedia : EndCause::Scheduled);
}

} // namespace parlowen

namespace parlowen {

// ---- Ends kept by the media engine ----------------------------------------------------
//
// The media engine cuts the sound at the end itself (see MediaPlayer::
// setSegmentEnd), which no timer of ours matches on a busy machine. The
// schedule stays armed a little after the end as the fallback: for players
// that cannot do it, and for an end that does not report.

void SegmentPlaybackEngine::syncEngineEnd()
{
    // libmpv's loop of sound alone comes out short at other speeds (about
    // 18 ms a pass at 2.0; see mpv_player_segment_end.cpp): there the
    // schedule turns back, as it always did.
    const bool atNormalSpeed = std::abs(m_schedule.rate() - 1.0) < 1e-6;
    std::optional<EngineEnd> wanted;
    if (m_precise && !m_disposed && m_player && hasSegment() && (m_segmentLive || m_segmentSeekSent)
        && (m_playOnce || (loopInForce() && atNormalSpeed)))
        wanted = EngineEnd{*m_segmentStart, m_effectiveEnd.value_or(*m_segmentEnd), !m_playOnce};
    if (wanted == m_engineEnd)
        return;
    if (!wanted) {
        releaseEngineEnd();
        return;
    }
    m_engineTurning = false;
    if (m_player->setSegmentEnd(wanted->start, wanted->end, wanted->loop))
        m_engineEnd = wanted;
    else
        m_engineEnd.reset();
}

void SegmentPlaybackEngine::releaseEngineEnd()
{
    m_engineTurning = false;
    if (!std::exchange(m_engineEnd, std::nullopt))
        return;
    if (m_player)
        m_player->clearSegmentEnd();
}

microseconds SegmentPlaybackEngine::fallbackEnd(microseconds end) const
{
    if (!m_engineEnd)
        return end;
    return end + microseconds(std::llround(double(kEngineEndGrace.count()) * std::max(m_schedule.rate(), 0.0)));
}

void SegmentPlaybackEngine::onSegmentEndReached()
{
    if (m_disposed || !m_engineEnd || m_engineEnd->loop || !hasSegment())
        return;
    // Only playback from the segment's start gets there: the end went to the
    // media engine after the seek.
    m_segmentLive = true;
    m_segmentSeekPending = false;
    onPositionStream(m_currentPosition, EndCause::EngineEnd);
}

void SegmentPlaybackEngine::onSegmentLooping()
{
    if (m_disposed || !m_engineEnd || !m_engineEnd->loop || !hasSegment())
        return;
    m_segmentLive = true;
    m_segmentSeekPending = false;
    m_engineTurning = true;
    m_schedule.cancel();
    // Should the turn never report, the fallback takes over again.
    m_seekRetries = 0;
    m_seekCheck.start();
}

void SegmentPlaybackEngine::onSegmentLooped()
{
    if (m_disposed || !m_engineTurning)
        return;
    m_engineTurning = false;
    if (!m_holding)
        m_seekCheck.stop();
    armEndTimer();
}

} // namespace parlowen
