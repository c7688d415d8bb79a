/*
 * Gives MediaPlayer's optional virtuals their least capable behaviour, and builds a one-line audio
 * diagnosis. Audio state comes only from the track list. A seek to a frame is a plain seek. An
 * engine-kept segment end is refused.
 */
#include "media/media_player.h"

namespace parlowen {

MediaAudioState MediaPlayer::audioState() const
{
    // Only trackId is filled, so volume and muted stay unset and output and device stay empty, and
    // the diagnosis prints "unknown" or "none" for them.
    MediaAudioState state;
    for (const MediaTrack& track : trackList()) {
        if (track.type == MediaTrack::Type::Audio && track.selected) {
            state.trackId = track.id;
            // The first selected audio track wins; with none selected, trackId stays empty,
            // meaning unknown rather than "no".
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
    // False tells the owner to end segments itself.
    return false;
}

void MediaPlayer::clearSegmentEnd() {}

QString audioDiagnosis(const MediaPlayer* player)
{
    if (!player)
        return QStringLiteral("Audio Diagnosis: Player is null");
    const MediaAudioState audio = player->audioState();
    auto orUnknown = [](const QString& text) { return text.isEmpty() ? QStringLiteral("unknown") : text; };
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // The first arg() call fills %1 to %7 and the second fills %8 with whole milliseconds:
    // 1,234,567 µs gives 1234.
    return QStringLiteral("Audio Diagnosis: track=%1, volume=%2, muted=%3, output=%4, device=%5, playing=%6, "
                          "rate=%7, position=%8ms")
        .arg(orUnknown(audio.trackId), audio.volume ? QString::number(*audio.volume) : QStringLiteral("unknown"),
             audio.muted ? flag(*audio.muted) : QStringLiteral("unknown"),
             audio.output.isEmpty() ? QStringLiteral("none") : audio.output, orUnknown(audio.device),
             flag(player->isPlaying()), QString::number(player->rate()))
        .arg(player->position().count() / 1000);
}

} // namespace parlowen
