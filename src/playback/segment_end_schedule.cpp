#include "playback/segment_end_schedule.h"

#include <algorithm>
#include <cmath>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kLongAgoNs = -1'000'000'000'000;

} // namespace

SegmentEndSchedule::SegmentEndSchedule(QObject* parent)
    : QObject(parent)
    , m_seekCompletedNs(kLongAgoNs)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SegmentEndSchedule::due);
    m_clock.start();
}

void SegmentEndSchedule::anchor(microseconds position)
{
    m_anchorPosition = position;
    m_anchorNs = nowNs();
    m_hasAnchor = true;
}

microseconds SegmentEndSchedule::estimatedPosition() const
{
    if (!m_playing || m_seekInFlight || !m_hasAnchor)
        return m_anchorPosition;
    const double elapsedUs = double(nowNs() - m_anchorNs) / 1000.0;
    return m_anchorPosition + microseconds(std::llround(elapsedUs * m_rate));
}

void SegmentEndSchedule::setPlaying(bool playing)
{
    // Positions advance from here from now on, or stop advancing.
    const microseconds now = estimatedPosition();
    m_playing = playing;
    if (m_hasAnchor)
        anchor(now);
    if (!playing && m_endCommandNs >= 0) {
        // There and back again: the command's way there is about half.
        const microseconds oneWay((nowNs() - m_endCommandNs) / 2000);
        m_commandLatency = std::min<microseconds>((m_commandLatency * 3 + oneWay) / 4, kMaxCommandLead);
        m_endCommandNs = -1;
    }
}

void SegmentEndSchedule::setRate(double rate)
{
    const microseconds now = estimatedPosition();
    m_rate = rate;
    anchor(now);
}

void SegmentEndSchedule::observePosition(microseconds position)
{
    // Left-overs come straight after the seek: the first position from the
    // new place closes their window.
    if (!m_seekInFlight && !isLeftOverFromBeforeSeek(position))
        m_seekCompletedNs = kLongAgoNs;
    observe(position, false);
}

void SegmentEndSchedule::observeOutputPosition(microseconds position)
{
    observe(position, true);
}

void SegmentEndSchedule::observe(microseconds position, bool fromOutput)
{
    if (m_seekInFlight)
        return;
    if (!isLeftOverFromBeforeSeek(position))
        m_reportedPosition = position;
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

void SegmentEndSchedule::beginSeek(microseconds target)
{
    // Until the player has got there, positions say nothing about the pace.
    m_seekOrigin = estimatedPosition();
    m_seekTarget = target;
    m_reportedPosition = target;
    m_seekInFlight = true;
    m_outputClock = false;
    m_timer.stop();
}

bool SegmentEndSchedule::seekLanded()
{
    if (m_seekInFlight) {
        // Playback starts from the target now.
        m_seekInFlight = false;
        anchor(m_seekTarget);
        m_seekCompletedNs = nowNs();
        return true;
    }
    if (m_hasAnchor)
        anchor(m_anchorPosition);
    return false;
}

bool SegmentEndSchedule::isLeftOverFromBeforeSeek(microseconds position) const
{
    // mpv may still hand out a value from before the seek just after it has
    // completed; such a value lies near where the seek came from.
    constexpr microseconds kNear = 150ms;
    const bool justSeeked = nowNs() - m_seekCompletedNs < 300'000'000;
    return justSeeked && std::chrono::abs(position - m_seekOrigin) < kNear
        && std::chrono::abs(position - estimatedPosition()) > kNear;
}

void SegmentEndSchedule::arm(microseconds target)
{
    m_timer.stop();
    if (!m_playing || m_seekInFlight || !m_hasAnchor || m_rate <= 0)
        return;
    const double remainingUs = double((target - estimatedPosition()).count()) / m_rate
        - double(m_commandLatency.count());
    const qint64 waitMs = std::max<qint64>(0, std::llround(remainingUs / 1000.0));
    m_timer.start(std::chrono::milliseconds(waitMs));
}

bool SegmentEndSchedule::reached(microseconds target) const
{
    const microseconds lead(std::llround(double(m_commandLatency.count()) * m_rate));
    return target - lead - estimatedPosition() <= 1ms;
}

void SegmentEndSchedule::noteEndCommand()
{
    m_endCommandNs = m_playing ? nowNs() : -1;
}

} // namespace parlowen
