#pragma once

// Values out of mpv's node trees (MPV_FORMAT_NODE).

#include "media/media_player.h"

#include <QList>

struct mpv_node;

namespace parlowen {

// The integer under `key` of a node map, else `fallback`.
qint64 nodeInt(const mpv_node& map, const char* key, qint64 fallback);
// mpv's "track-list": video, audio and subtitle tracks; other kinds are left out.
QList<MediaTrack> parseTrackList(const mpv_node& node);

} // namespace parlowen
