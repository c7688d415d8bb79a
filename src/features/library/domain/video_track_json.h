#pragma once

// The JSON text in which a library row keeps a video's track lists.
//
// subtitle_tracks: [{"id", "language", "file_path", "is_embedded", "track_index", "title"}, ...]
// audio_tracks:    [{"id", "language", "track_index", "title", "is_default"}, ...]
//
// Keys in that order; flags are the numbers 1 and 0; "track_index" and
// "title" may be null. Reading is strict about the texts ("id", "language"
// and "file_path" must be strings, "track_index" an integer or null, "title"
// a string or null) and lenient about the flags: a flag is true only when it
// equals the number 1 (a missing flag, null or JSON true count as false).

#include "core/utils/json.h"
#include "domain/video.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace parlowen::VideoTrackJson {

Json subtitleTracksToJson(const QList<SubtitleTrack>& tracks);
Json audioTracksToJson(const QList<AudioTrack>& tracks);
QString encodeSubtitleTracks(const QList<SubtitleTrack>& tracks);
QString encodeAudioTracks(const QList<AudioTrack>& tracks);

// A null view (a NULL column) counts as "[]". Text that is not JSON, not an
// array, or holds an element that breaks the rules above throws AppError.
QList<SubtitleTrack> decodeSubtitleTracks(QByteArrayView utf8);
QList<AudioTrack> decodeAudioTracks(QByteArrayView utf8);

} // namespace parlowen::VideoTrackJson
