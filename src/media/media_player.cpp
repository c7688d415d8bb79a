#include "media/media_player.h"

namespace parlowen {

MediaAudioState MediaPlayer::audioState() const
{
    MediaAudioState state;
    for (const MediaTrack& track : trackList()) {
        if (track.type == MediaTrack::Type::Audio && track.selected) {
            state.trackId = track.id;
            break;
        }
    }
    return state;
}

QCoro::Task<void> MediaPlayer::seekToFrameAt(std::chrono::microseconds position)
{
    return seek(position);
}

bool MediaPlayer::setSegmentEnd(std::chrono::microseconds, std::chrono::microseconds, bool)
{
    return false;
}

void MediaPlayer::clearSegmentEnd() {}

} // namespace parlowen
