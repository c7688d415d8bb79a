#pragma once

// The rules of the cloud list mirror: how a server record of a study video
// becomes a `Video`, how it is merged with the local row of the same id, and
// which local rows the mirror must never remove because only this device
// knows them. Pure functions over values; they run on any thread.

#include "core/utils/json.h"
#include "domain/video.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

class CloudVideoMirror {
public:
    // The demo video as every device knows it (the demo material import).
    static inline const QString kDemoHash = QStringLiteral(
        "9059f8f2a105499d9db834a8cb7cf93605032eaabaa65de426378c3724cefbb6");
    static inline const QString kDemoVideoId = QStringLiteral("demo-builtin");
    // The start of the id of a video received over the LAN and not (yet)
    // registered on the server.
    static inline const QString kLanEntryIdPrefix = QStringLiteral("lan_");
    // Ids of YouTube imports not yet registered on the server begin with this.
    static inline const QString kYoutubeLocalIdPrefix = QStringLiteral("yt_");
    // More records than this is no list of one learner's videos: the whole
    // answer is refused and nothing changes.
    static constexpr qsizetype kMaxServerVideos = 5000;
    // Longest id taken from the server.
    static constexpr qsizetype kMaxIdLength = 128;

    // The server's list, checked: the records that can be mirrored, each
    // mapped, in server order, and what was refused, one line per record.
    struct ServerList {
        QList<Video> videos;
        QStringList refused;
    };

    // The text form of a member: a string as it is, a number or a flag as
    // JSON writes it, an object or array as compact JSON; none when the
    // member is missing or null.
    static std::optional<QString> textForm(const Json& object, std::string_view key);

    // One record by the mapping table (no id check here: a record without
    // "id" maps to the empty id).
    static Video mapServerVideo(const Json& record, const QString& dataSpace);
    static SubtitleTrack mapServerSubtitleTrack(const Json& track);
    static AudioTrack mapServerAudioTrack(const Json& track);
    // A blank title is none; a title with a "/" or "\" becomes its last
    // component without the extension (a leading dot is no extension).
    static QString titleFromServer(const QString& text);

    // Checks and maps the records of a list answer. Throws AppError (with
    // the text the learner sees) for a list too long to be one; a record
    // with an id that is missing, not a string or integer, too long, "." or
    // "..", holds a control character, or repeats an earlier record's id is
    // refused and named in `refused`.
    static ServerList acceptServerList(const QList<Json>& records, const QString& dataSpace);

    // "language::title::embedded::index", lower-cased and trimmed.
    static QString subtitleTrackMergeKey(const SubtitleTrack& track);
    // The label this device's edit uploads (player, library) give the working
    // subtitle, whatever track it came from.
    static inline const QString kWorkingCopyLanguage = QStringLiteral("und");
    static inline const QString kWorkingCopyTitle = QStringLiteral("Custom");
    // The local track the working subtitle stands for: the first subtitle
    // file (an extracted stream is one), as the import normalises it into the
    // working copy; -1 when the video has none.
    static qsizetype workingSubtitleTrackIndex(const QList<SubtitleTrack>& tracks);
    // Server tracks with the key of a local track take its file; every other
    // server track is added. The server's copy of this device's working
    // subtitle under the generic label ("und", "Custom") is the local
    // working track, kept once with the server's id, not a second entry.
    // Local tracks the server does not list follow, in local order.
    static QList<SubtitleTrack> mergeSubtitleTracks(const QList<SubtitleTrack>& local,
                                                    const QList<SubtitleTrack>& server);
    // "language::title::index", lower-cased and trimmed.
    static QString audioTrackMergeKey(const AudioTrack& track);
    // The local tracks as they are (their ids are the ones this device's
    // player selects by), then the server's tracks no local track has the key
    // of. A server that never got a video's tracks lists none: the local
    // ones stay.
    static QList<AudioTrack> mergeAudioTracks(const QList<AudioTrack>& local, const QList<AudioTrack>& server);
    // The server's record merged with the local row of the same id: what
    // only this device knows (file path, content URI, import state, subtitle
    // files, audio tracks, last position, YouTube fields) stays.
    static Video mergeWithLocal(const Video& server, const Video& local);
    // `server` with what only this device knows taken from `local` (file
    // path; content URI, last position and YouTube fields where the local
    // row has them; import state; the duration when the server has none).
    // The subtitle tracks stay the server's. Shared by the mirror and the
    // signed-out merge.
    static Video withDeviceFields(const Video& server, const Video& local);

    // Whether a local row is known only to this device, so that its absence
    // from the server's list says nothing about it: a video received over
    // the LAN, the built-in demo kept locally, a YouTube import that is not
    // registered yet ("yt_" id) or still running or failed, and a row that
    // still carries the id this device made for it (a local import or a
    // relinked entry the server has not registered: decimal digits, 13 to 19
    // of them, the milliseconds of its creation).
    static bool isDeviceOnly(const Video& row);
    static bool isLocalTimestampId(const QString& id);
    // Whether an id is one this device made, which the server never had: a
    // local import's timestamp, a LAN entry's, an online import's
    // placeholder, the built-in demo's.
    static bool isDeviceMadeId(const QString& id);
    static bool isDemoVideo(const Video& video) { return video.hash == kDemoHash || video.id == kDemoVideoId; }

    // Lowercase hex SHA-256 of the UTF-8 text "<name>#<size>#<duration>": the
    // key by which a local and a server video are known as the same media.
    static QString pseudoHash(const QString& fileName, qint64 fileSize, qint64 durationMs);

    // What the mirror makes of one data space.
    struct SpacePlan {
        QList<Video> content; // the whole new content of the space, newest first
        QStringList demoIds;  // server videos noted as demo videos
        int added = 0;
        int updated = 0;
        int kept = 0;    // local rows kept although the server does not list them
        int removed = 0; // registered local rows the server no longer lists
    };
    // The space's new content from the checked server list and the space's
    // rows: server videos merged with their local rows, then the local rows
    // the server does not list that only this device knows. The others go,
    // unless `allowRemovals` is false (the list was incomplete): then every
    // local row stays. A server video that matches no row by id takes the
    // row this device imported but never saw registered (a local id, the
    // same pseudo-hash; a LAN entry's id, the same hash): the upload whose
    // answer was lost did land. A server
    // demo takes the demo row kept here while no list could be had.
    // `demoRow` is the local demo row of any space, whose file a server demo
    // video without a local row takes. A server video
    // without a readable creation time gets unknownCreationTime(), so it
    // stays at the end of the list, in the same place at every sync.
    static SpacePlan planSpace(const QList<Video>& serverVideos, const QList<Video>& localRows,
                               const std::optional<Video>& demoRow, bool allowRemovals);

    // 1970-01-01 00:00 local time.
    static IsoDateTime unknownCreationTime();
    // Newest first; a video without a creation time counts as
    // unknownCreationTime(). Stable.
    static void sortNewestFirst(QList<Video>& videos);
};

} // namespace parlowen
