#include "features/player/application/segment_end_control.h"

#include "media/media_player.h"
#include "playback/segment_end_schedule.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace parlowen {

using std::chrono::microseconds;
using namespace std::chrono_literals;

SegmentEndControl::SegmentEndControl(SegmentEndSchedule& schedule, SegmentSource segment, QObject* parent)
    : QObject(parent)
    , m_schedule(schedule)
    , m_segment(std::move(segment))
{
    connect(&m_schedule, &SegmentEndSchedule::due, this, &SegmentEndControl::onDue);
}

void SegmentEndControl::setPlayer(MediaPlayer* player)
{
    if (m_player) {
        release();
        disconnect(m_player, nullptr, this, nullptr);
    }
    m_player = player;
    m_engineEnd.reset();
    m_turning = false;
    if (!player)
        return;
    connect(player, &MediaPlayer::segmentEndReached, this, [this] {
        if (m_engineEnd && !m_engineEnd->loop)
            Q_EMIT engineEndReached();
    });
    connect(player, &MediaPlayer::segmentLooping, this, [this] {
        if (!m_engineEnd || !m_engineEnd->loop || !m_segment())
            return;
        m_turning = true;
        m_schedule.cancel();
        Q_EMIT engineLooping();
    });
    connect(player, &MediaPlayer::segmentLooped, this, [this] {
        if (std::exchange(m_turning, false))
            Q_EMIT engineLooped();
    });
    // Video turned on or off changes how a loop's end is kept.
    connect(player, &MediaPlayer::trackListChanged, this, [this] { sync(); });
    // A new file drops whatever end the player kept.
    connect(player, &MediaPlayer::fileLoaded, this, [this] {
        m_engineEnd.reset();
        m_turning = false;
        sync();
    });
}

void SegmentEndControl::setPrecise(bool precise)
{
    m_precise = precise;
    arm();
}

void SegmentEndControl::sync()
{
    // libmpv's own loop turns without a gap for sound alone at speed 1. At
    // other speeds it comes out short (about 18 ms a pass at 2.0; see
    // mpv_segment_end.cpp), and with video its output runs dry before it
    // turns back anyway: there mpv rests at the end as for a hold and the
    // owner turns back from the rest. Turning on our own clock instead
    // played on for as long as this process was late to wake on a busy
    // machine.
    const bool ownLoop = std::abs(m_schedule.rate() - 1.0) < 1e-6 && !showsVideo();
    const std::optional<Segment> segment = m_segment();
    std::optional<EngineEnd> wanted;
    if (m_precise && m_player && segment && (segment->live || segment->seekSent)
        && (segment->playOnce || segment->loop))
        wanted = EngineEnd{segment->start, segment->end, !segment->playOnce && ownLoop};
    if (wanted == m_engineEnd)
        return;
    if (!wanted) {
        release();
        return;
    }
    m_turning = false;
    if (m_player->setSegmentEnd(wanted->start, wanted->end, wanted->loop))
        m_engineEnd = wanted;
    else
        m_engineEnd.reset();
}

bool SegmentEndControl::showsVideo() const
{
    if (!m_player)
        return false;
    const QList<MediaTrack> tracks = m_player->trackList();
    return std::any_of(tracks.begin(), tracks.end(),
                       [](const MediaTrack& track) { return track.type == MediaTrack::Type::Video && track.selected; });
}

void SegmentEndControl::seekingBack()
{
    // mpv would rest at its end again instead of going to the target.
    if (m_engineEnd && !m_engineEnd->loop)
        release();
}

void SegmentEndControl::release()
{
    m_turning = false;
    if (!std::exchange(m_engineEnd, std::nullopt))
        return;
    if (m_player)
        m_player->clearSegmentEnd();
}

void SegmentEndControl::dispose()
{
    release();
    m_schedule.cancel();
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = nullptr;
}

microseconds SegmentEndControl::fallbackEnd(microseconds end) const
{
    if (!m_engineEnd)
        return end;
    return end + microseconds(std::llround(double(kEngineEndGrace.count()) * std::max(m_schedule.rate(), 0.0)));
}

bool SegmentEndControl::abandonTurn()
{
    if (!std::exchange(m_turning, false))
        return false;
    arm();
    return true;
}

void SegmentEndControl::arm()
{
    m_schedule.cancel();
    const std::optional<Segment> segment = m_segment();
    if (!m_precise || !m_player || !segment || !segment->live || m_turning)
        return;
    microseconds target = segment->end;
    m_targetIsMediaEnd = false;
    if (segment->mediaDuration > 0us && segment->mediaDuration < target) {
        // Playback cannot get past the end of the media.
        target = segment->mediaDuration;
        m_targetIsMediaEnd = true;
    }
    m_schedule.arm(fallbackEnd(target));
}

void SegmentEndControl::onDue()
{
    const std::optional<Segment> segment = m_segment();
    if (!m_precise || !m_player || !m_schedule.isPlaying() || m_schedule.seekInFlight() || !segment || !segment->live)
        return;
    const microseconds end = m_targetIsMediaEnd ? segment->mediaDuration : segment->end;
    // The fallback of the media engine's end never acts before the player
    // has said playback got there: by the clock alone a starved engine,
    // still short of the end, would be stopped early. Its next position
    // arms the schedule again.
    if (m_engineEnd && m_schedule.reportedPosition() < end)
        return;
    const microseconds target = fallbackEnd(end);
    if (!m_schedule.reached(target)) {
        // Woken early (the estimate moved): wait for the rest.
        arm();
        return;
    }
    Q_EMIT due(m_schedule.estimatedPosition(), m_targetIsMediaEnd);
}

} // namespace parlowen
