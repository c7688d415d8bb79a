// Reading mpv's node trees: the track list and the command replies.

#include "media/mpv_track_list.h"

#include <mpv/client.h>

namespace parlowen {

namespace {

// Searches the map's parallel keys/values arrays one by one and returns the first matching key's
// value. It returns null when the node is not a map or lacks the key. The pointer is valid only as
// long as the node tree is.
const mpv_node* mapValue(const mpv_node& map, const char* key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i) {
        if (qstrcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    }
    return nullptr;
}

QString nodeString(const mpv_node& map, const char* key)
{
    const mpv_node* value = mapValue(map, key);
    if (value && value->format == MPV_FORMAT_STRING)
        return QString::fromUtf8(value->u.string);
    return {};
}

bool nodeFlag(const mpv_node& map, const char* key)
{
    const mpv_node* value = mapValue(map, key);
    // A missing key, another format or a false flag all give false.
    return value && value->format == MPV_FORMAT_FLAG && value->u.flag;
}

} // namespace

// Only an MPV_FORMAT_INT64 value counts. The same key stored as a double or a string yields the
// fallback.
qint64 nodeInt(const mpv_node& map, const char* key, qint64 fallback)
{
    const mpv_node* value = mapValue(map, key);
    if (value && value->format == MPV_FORMAT_INT64)
        return value->u.int64;
    return fallback;
}

QList<MediaTrack> parseTrackList(const mpv_node& node)
{
    QList<MediaTrack> tracks;
    // Anything other than an array gives an empty list.
    if (node.format != MPV_FORMAT_NODE_ARRAY)
        return tracks;
    for (int i = 0; i < node.u.list->num; ++i) {
        const mpv_node& entry = node.u.list->values[i];
        // Entries whose "type" is missing or is not "video", "audio" or "sub" are skipped, so the
        // result can be shorter than mpv's list.
        const QString type = nodeString(entry, "type");
        MediaTrack track;
        if (type == QLatin1String("video"))
            track.type = MediaTrack::Type::Video;
        else if (type == QLatin1String("audio"))
            track.type = MediaTrack::Type::Audio;
        else if (type == QLatin1String("sub"))
            track.type = MediaTrack::Type::Subtitle;
        else
            continue;
        // Ids become strings, the form the track setters take. A missing id becomes "0".
        track.id = QString::number(nodeInt(entry, "id", 0));
        track.title = nodeString(entry, "title");
        track.language = nodeString(entry, "lang");
        track.codec = nodeString(entry, "codec");
        track.selected = nodeFlag(entry, "selected");
        track.isDefault = nodeFlag(entry, "default");
        track.external = nodeFlag(entry, "external");
        tracks.append(track);
    }
    return tracks;
}

} // namespace parlowen
