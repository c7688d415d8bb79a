// Segment ends mpv keeps itself: "end" for a segment played once, the A-B
// loop points for one played in a loop.
//
// How libmpv 0.35 behaves here (tried on it, audio only and 25 fps video,
// speeds 0.5 to 2):
// - Both may be set while a file plays and apply to it at once; after a seek
//   they still apply. mpv cuts the sound at the exact sample ("end" and
//   "ab-loop-b" are where the decoded audio stops), whatever the speed, so
//   the end does not depend on anybody waking in time.
// - "end": with "keep-open" mpv sets "eof-reached" as soon as the decoder
//   gets there (the output still plays its buffer, "audio-pts" is
//   unavailable from then on and "time-pos" jumps to the end), then pauses
//   once the output ran dry. Seeking back while it is still set leaves a
//   paused player at the end instead of the target, so it is cleared before
//   the hold seek. Set while playback is beyond it, it ends playback there.
// - A-B loop: when playback gets to B mpv seeks to A on its own (a seek event
//   and a playback restart nobody asked for). With sound alone the turn has
//   no gap: the output still plays up to B while "time-pos"/"audio-pts"
//   already count back from A (A minus what is left to play). With video
//   the output runs dry first and the restart comes as it does. A seek past
//   B does not loop; one before B does, so the points go before a free seek.
//   Past the end of the file the loop turns at the end. "ab-loop-count"
//   (0.35 has it) defaults to endless. At speeds other than 1 a pass of
//   sound alone comes out off by a few ms, short by about 18 ms at 2.0
//   (the output's positions and the time between turns agree); exact at 1.
// - Set right after a seek to the segment start was sent, an end behind the
//   old position did not end playback there: the seek went first.

#include "media/mpv_segment_end.h"

#include <utility>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

namespace {

QByteArray seconds(microseconds value)
{
    return QByteArray::number(double(value.count()) / 1e6, 'f', 6);
}

} // namespace

MpvSegmentEnd::MpvSegmentEnd(SetProperty setProperty, bool hasAbLoopCount)
    : m_setProperty(std::move(setProperty))
    , m_hasAbLoopCount(hasAbLoopCount)
{}

void MpvSegmentEnd::set(microseconds start, microseconds end, bool loop)
{
    m_points = Points{start, end, loop};
    m_loopTurn = LoopTurn::None;
    if (loop) {
        m_setProperty("end", "none");
        m_setProperty("ab-loop-a", seconds(start));
        m_setProperty("ab-loop-b", seconds(end));
        if (m_hasAbLoopCount)
            m_setProperty("ab-loop-count", "inf");
    } else {
        m_setProperty("ab-loop-a", "no");
        m_setProperty("ab-loop-b", "no");
        m_setProperty("end", seconds(end));
    }
}

void MpvSegmentEnd::clear()
{
    if (!m_points)
        return;
    const bool loop = m_points->loop;
    m_points.reset();
    m_loopTurn = LoopTurn::None;
    if (loop) {
        m_setProperty("ab-loop-a", "no");
        m_setProperty("ab-loop-b", "no");
    } else {
        m_setProperty("end", "none");
    }
}

std::optional<microseconds> MpvSegmentEnd::onceEnd() const
{
    if (!m_points || m_points->loop)
        return std::nullopt;
    return m_points->end;
}

bool MpvSegmentEnd::loopTurnBegins()
{
    if (std::exchange(m_ownSeekPending, false)) {
        m_loopTurn = LoopTurn::None;
        return false;
    }
    if (!m_points || !m_points->loop)
        return false;
    // Nobody asked for this seek: the A-B loop turns back.
    m_loopTurn = LoopTurn::Seeking;
    return true;
}

void MpvSegmentEnd::loopTurnRestarts()
{
    // From here positions tell how far the turn is (throughLoopTurn).
    if (m_loopTurn == LoopTurn::Seeking)
        m_loopTurn = LoopTurn::Draining;
}

std::optional<microseconds> MpvSegmentEnd::throughLoopTurn(microseconds position, bool* turnEnded)
{
    *turnEnded = false;
    switch (m_loopTurn) {
    case LoopTurn::None:
        return position;
    case LoopTurn::Seeking:
        // Until playback restarts: the target, or the end just before it.
        return std::nullopt;
    case LoopTurn::Draining:
        break;
    }
    if (!m_points) {
        m_loopTurn = LoopTurn::None;
        return position;
    }
    const microseconds start = m_points->start;
    if (position < start - 1ms) {
        // Sound alone turns without a gap: mpv decodes the start while the
        // output still plays the end, and counts what is heard back from
        // the start, as far before A as it is before B.
        return position + (m_points->end - start);
    }
    if (position <= start + 1ms) {
        // The seek's target, which mpv gives out before it knows better.
        return std::nullopt;
    }
    m_loopTurn = LoopTurn::None;
    *turnEnded = true;
    return position;
}

} // namespace parlowen
