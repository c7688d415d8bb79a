/*
 * Turns the server's JSON list of study videos into checked Video values and plans a data space's
 * new content from them. acceptServerList maps each record through mapServerVideo and the track
 * mappers, and refuses records whose ids are bad or repeated. planSpace then matches each accepted
 * video to a local row by id or, failing that, by hash, and merges the pair through
 * mergeWithLocal, which keeps device fields via withDeviceFields and merges tracks by their keys.
 * Unlisted local rows are kept or dropped by isDeviceOnly and allowRemovals, and the result is
 * sorted newest first.
 */
#include "domain/cloud_video_mirror.h"

#include "core/errors/app_error.h"
#include "core/utils/duration.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace parlowen {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Treats a JSON null like a missing member, so every reader below sees null as absent.
const Json* member(const Json& object, std::string_view key)
{
    const Json* value = json::findMember(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// Only integer JSON numbers count, so 12.5 gives none rather than 12. An unsigned value above the
// qint64 maximum gives none instead of wrapping to a negative number.
std::optional<qint64> integerMember(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<quint64>();
        if (unsignedValue > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    return value->get<qint64>();
}

// An index outside int range, such as 3000000000, gives none rather than a truncated index.
std::optional<int> trackIndexMember(const Json& object)
{
    const std::optional<qint64> index = integerMember(object, "track_index");
    if (!index || *index < std::numeric_limits<int>::min() || *index > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*index);
}

// Only a real boolean true counts; 1, "true", null or a missing member all give false.
bool isExactlyTrue(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Milliseconds as a duration; values beyond what microseconds hold give none.
std::optional<microseconds> millisecondsOf(qint64 ms)
{
    // Keeps ms * 1000 within qint64, so 9223372036854775 ms passes and one more gives none.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    if (ms > limit || ms < -limit)
        return std::nullopt;
    return fromMilliseconds(ms);
}

std::optional<IsoDateTime> dateMember(const Json& object, std::string_view key)
{
    // A member that is not a string gives none; otherwise the result is whatever
    // IsoDateTime::parse makes of the text.
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return IsoDateTime::parse(QString::fromStdString(value->get<std::string>()));
}

// "" and null both count as absent in a row's optional texts.
const QString& presentOr(const QString& local, const QString& server)
{
    // Local wins whenever it is non-empty: local "" with server "abc" gives "abc", and local "x"
    // with server "abc" gives "x".
    return local.isEmpty() ? server : local;
}

// Why an id cannot name a mirrored row; empty when it can.
QString idProblem(const Json& record, const QString& id)
{
    // The raw member is checked, not the mapped text, so an id given as an object or a float is
    // refused even though textForm would still produce text for it.
    const Json* value = member(record, "id");
    if (!value)
        return QStringLiteral("no id");
    if (!value->is_string() && !value->is_number_integer())
        return QStringLiteral("an id that is neither text nor an integer");
    if (id.isEmpty() || id == u"." || id == u"..")
        return QStringLiteral("the id \"%1\"").arg(id);
    // Length is counted in QString units, so 128 is the most accepted.
    if (id.size() > CloudVideoMirror::kMaxIdLength)
        return QStringLiteral("an id of %1 characters").arg(id.size());
    if (std::any_of(id.cbegin(), id.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("an id with a control character");
    return {};
}

} // namespace

// Anything but a string goes through json::dumpCompact, so an integer id 42 becomes "42" and a
// boolean true becomes "true".
std::optional<QString> CloudVideoMirror::textForm(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    return QString::fromUtf8(json::dumpCompact(*value));
}

// Whitespace-only text gives an empty title, and text without a separator comes back whole with
// its extension. For "C:\clips\lesson.01.mp4" the result is "lesson.01". "/x/.hidden" keeps
// ".hidden" because a dot at position 0 is not cut, and "dir/" gives an empty title.
QString CloudVideoMirror::titleFromServer(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QString();
    // lastIndexOf gives -1 when a separator is absent, so the maximum picks whichever separator
    // comes last.
    const qsizetype separator = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    if (separator < 0)
        return text;
    QString component = text.mid(separator + 1);
    const qsizetype dot = component.lastIndexOf(u'.');
    if (dot > 0)
        component.truncate(dot);
    return component;
}

// The file path is always left empty; mergeSubtitleTracks fills it from a local track with the
// same key. A missing language becomes "und".
SubtitleTrack CloudVideoMirror::mapServerSubtitleTrack(const Json& track)
{
    SubtitleTrack mapped;
    mapped.id = textForm(track, "id").value_or(QStringLiteral(""));
    mapped.language = textForm(track, "language").value_or(QStringLiteral("und"));
    mapped.filePath = QStringLiteral("");
    mapped.isEmbedded = isExactlyTrue(track, "is_embedded");
    mapped.trackIndex = trackIndexMember(track);
    mapped.title = textForm(track, "title").value_or(QStringLiteral(""));
    return mapped;
}

AudioTrack CloudVideoMirror::mapServerAudioTrack(const Json& track)
{
    AudioTrack mapped;
    mapped.id = textForm(track, "id").value_or(QStringLiteral(""));
    // Unlike subtitle tracks, a missing audio language stays empty.
    mapped.language = textForm(track, "language").value_or(QStringLiteral(""));
    mapped.trackIndex = trackIndexMember(track);
    mapped.title = textForm(track, "title").value_or(QStringLiteral(""));
    mapped.isDefault = isExactlyTrue(track, "is_default");
    return mapped;
}

// Each member falls back on its own, so a record holding only an id still yields a Video with size
// 0, duration 0 and no title. The file path comes from the local row later.
Video CloudVideoMirror::mapServerVideo(const Json& record, const QString& dataSpace)
{
    Video video;
    video.id = textForm(record, "id").value_or(QStringLiteral(""));
    video.filePath = QStringLiteral("");
    video.fileName = textForm(record, "file_name").value_or(QStringLiteral(""));
    video.fileSize = integerMember(record, "file_size").value_or(0);
    // A missing duration and one too large for microseconds both become zero.
    video.duration = millisecondsOf(integerMember(record, "duration_ms").value_or(0)).value_or(microseconds(0));
    video.hash = textForm(record, "hash").value_or(QStringLiteral(""));
    if (const std::optional<QString> title = textForm(record, "title"))
        video.title = titleFromServer(*title);
    // Only a web address: a local or UNC path from the server must not make
    // this device open files of the server's choosing.
    if (const std::optional<QString> thumbnail = textForm(record, "thumbnail_uri")) {
        if (thumbnail->startsWith(u"https://") || thumbnail->startsWith(u"http://"))
            video.thumbnailPath = *thumbnail;
    }
    if (const Json* tracks = member(record, "subtitle_tracks"); tracks && tracks->is_array()) {
        for (const Json& track : *tracks) {
            // Entries that are not objects are skipped without a refusal line.
            if (track.is_object())
                video.subtitleTracks.append(mapServerSubtitleTrack(track));
        }
    }
    if (const Json* tracks = member(record, "audio_tracks"); tracks && tracks->is_array()) {
        for (const Json& track : *tracks) {
            if (track.is_object())
                video.audioTracks.append(mapServerAudioTrack(track));
        }
    }
    // A position of zero or below leaves lastPlayedPosition unset, so withDeviceFields falls back
    // on the local position.
    if (const std::optional<qint64> position = integerMember(record, "last_played_position_ms");
        position && *position > 0)
        video.lastPlayedPosition = millisecondsOf(*position);
    video.createdAt = dateMember(record, "created_at");
    video.updatedAt = dateMember(record, "updated_at");
    video.dataSpace = dataSpace;
    // Import state is neutral here; withDeviceFields takes the local row's import source and
    // status.
    video.importSource = ImportSource::none;
    video.importStatus = ImportStatus::idle;
    return video;
}

CloudVideoMirror::ServerList CloudVideoMirror::acceptServerList(const QList<Json>& records, const QString& dataSpace)
{
    // The size check comes before any mapping, so an oversized answer maps nothing and the caller
    // gets only the exception.
    if (records.size() > kMaxServerVideos)
        throw AppError(QStringLiteral("服务器返回的视频列表过长（%1 条），已保留本地列表").arg(records.size()));
    ServerList list;
    QSet<QString> seen;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const Json& record = records.at(i);
        if (!record.is_object()) {
            // Refusal lines name a record by its position in the list, counting from 0.
            list.refused.append(QStringLiteral("record %1 is not an object").arg(i));
            continue;
        }
        // The id checks need the mapped text id, so each record is mapped before it is checked.
        Video video = mapServerVideo(record, dataSpace);
        QString problem = idProblem(record, video.id);
        // The first record with an id is kept and any later one with the same id is refused, even
        // if its content differs.
        if (problem.isEmpty() && seen.contains(video.id))
            problem = QStringLiteral("the repeated id \"%1\"").arg(video.id);
        if (!problem.isEmpty()) {
            list.refused.append(QStringLiteral("record %1 has %2").arg(i).arg(problem));
            continue;
        }
        seen.insert(video.id);
        list.videos.append(std::move(video));
    }
    return list;
}

QString CloudVideoMirror::subtitleTrackMergeKey(const SubtitleTrack& track)
{
    // Ids and file paths are not part of the key, so a stream found separately on two devices
    // matches. For language " EN ", title "Main", embedded, index 2, the key is "en::main::1::2";
    // with no index the last part is empty, giving "en::main::1::".
    return QStringList{track.language.trimmed().toLower(), track.title.trimmed().toLower(),
                       track.isEmbedded ? QStringLiteral("1") : QStringLiteral("0"),
                       track.trackIndex ? QString::number(*track.trackIndex) : QString()}
        .join(QStringLiteral("::"));
}

qsizetype CloudVideoMirror::workingSubtitleTrackIndex(const QList<SubtitleTrack>& tracks)
{
    // Embedded tracks and tracks without a file or id are skipped; the first qualifying track in
    // list order wins.
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const SubtitleTrack& track = tracks.at(i);
        if (!track.isEmbedded && !track.filePath.isEmpty() && !track.id.isEmpty())
            return i;
    }
    return -1;
}

QList<SubtitleTrack> CloudVideoMirror::mergeSubtitleTracks(const QList<SubtitleTrack>& local,
                                                           const QList<SubtitleTrack>& server)
{
    // With no server tracks the local list stays as it is; with no local tracks the server list is
    // taken whole, with no working-copy matching.
    if (server.isEmpty())
        return local;
    if (local.isEmpty())
        return server;
    QHash<QString, SubtitleTrack> localByKey;
    for (const SubtitleTrack& track : local)
        localByKey.insert(subtitleTrackMergeKey(track), track); // a later one wins
    QSet<QString> serverKeys;
    for (const SubtitleTrack& track : server)
        serverKeys.insert(subtitleTrackMergeKey(track));

    // The working subtitle went up under the generic label (an edit, an
    // import, an older merge): that copy is the local working track, unless
    // the local row has a track of that label itself.
    const qsizetype working = workingSubtitleTrackIndex(local);
    const QString workingKey = working >= 0 ? subtitleTrackMergeKey(local.at(working)) : QString();
    const QString genericKey = subtitleTrackMergeKey(
        SubtitleTrack{.language = kWorkingCopyLanguage, .title = kWorkingCopyTitle});
    // If the local row has its own track under the generic label, the server's generic track is
    // matched to it by key instead, through the ordinary path.
    const bool genericIsWorking = working >= 0 && !localByKey.contains(genericKey);
    // Starts true when the server already lists the working track under its own key, so the
    // generic copy is then dropped instead of giving a second entry.
    bool workingTaken = serverKeys.contains(workingKey);

    QList<SubtitleTrack> merged;
    for (const SubtitleTrack& track : server) {
        const QString key = subtitleTrackMergeKey(track);
        if (genericIsWorking && key == genericKey) {
            // Listed under its own key too, or already taken: once is enough.
            if (workingTaken)
                continue;
            // The local working track is kept whole (file, language, title), and only the server's
            // id replaces its own.
            SubtitleTrack taken = local.at(working);
            taken.id = track.id;
            merged.append(taken);
            workingTaken = true;
            // Marks the working key as listed so the closing local loop does not append the
            // working track a second time.
            serverKeys.insert(workingKey);
            continue;
        }
        SubtitleTrack taken = track;
        const auto found = localByKey.constFind(key);
        // Server tracks arrive with no file, so a local match supplies it; a server track with no
        // local match stays without a file.
        if (found != localByKey.cend() && taken.filePath.isEmpty())
            taken.filePath = found->filePath;
        merged.append(taken);
    }
    // Local tracks whose key the server lacks come last in local order, including any that shared
    // a key and lost their place in localByKey.
    for (const SubtitleTrack& track : local) {
        if (!serverKeys.contains(subtitleTrackMergeKey(track)))
            merged.append(track);
    }
    return merged;
}

QString CloudVideoMirror::audioTrackMergeKey(const AudioTrack& track)
{
    return QStringList{track.language.trimmed().toLower(), track.title.trimmed().toLower(),
                       track.trackIndex ? QString::number(*track.trackIndex) : QString()}
        .join(QStringLiteral("::"));
}

QList<AudioTrack> CloudVideoMirror::mergeAudioTracks(const QList<AudioTrack>& local, const QList<AudioTrack>& server)
{
    // Works without an early return: with no server tracks the result is a copy of the local list.
    // For local [en::main::1] and server [en::main::1, ja::::], the result is the local track
    // followed by the ja track.
    QSet<QString> localKeys;
    for (const AudioTrack& track : local)
        localKeys.insert(audioTrackMergeKey(track));
    QList<AudioTrack> merged = local;
    for (const AudioTrack& track : server) {
        if (!localKeys.contains(audioTrackMergeKey(track)))
            merged.append(track);
    }
    return merged;
}

Video CloudVideoMirror::mergeWithLocal(const Video& server, const Video& local)
{
    // Starts from withDeviceFields, which keeps the server's tracks, then replaces both track
    // lists with the merged ones.
    Video merged = withDeviceFields(server, local);
    merged.subtitleTracks = mergeSubtitleTracks(local.subtitleTracks, server.subtitleTracks);
    merged.audioTracks = mergeAudioTracks(local.audioTracks, server.audioTracks);
    return merged;
}

Video CloudVideoMirror::withDeviceFields(const Video& server, const Video& local)
{
    Video merged = server;
    // Taken even when empty: the server mapping never sets a file path, so only the local row can
    // hold one.
    merged.filePath = local.filePath;
    merged.contentUri = presentOr(local.contentUri, server.contentUri);
    // Only a positive server duration wins; a zero from a missing or oversized value keeps the
    // local duration.
    merged.duration = server.duration > microseconds(0) ? server.duration : local.duration;
    // A set local position wins over the server's, whatever the server's value.
    merged.lastPlayedPosition = local.lastPlayedPosition ? local.lastPlayedPosition : server.lastPlayedPosition;
    merged.importSource = local.importSource;
    merged.importStatus = local.importStatus;
    merged.youtubeUrl = presentOr(local.youtubeUrl, server.youtubeUrl);
    merged.rawVttPath = presentOr(local.rawVttPath, server.rawVttPath);
    merged.importError = presentOr(local.importError, server.importError);
    merged.youtubeVideoId = presentOr(local.youtubeVideoId, server.youtubeVideoId);
    merged.youtubeSubtitleLang = presentOr(local.youtubeSubtitleLang, server.youtubeSubtitleLang);
    merged.youtubeSubtitleSource = presentOr(local.youtubeSubtitleSource, server.youtubeSubtitleSource);
    merged.youtubeImportBaseName = presentOr(local.youtubeImportBaseName, server.youtubeImportBaseName);
    merged.youtubeSubtitleTaskId = presentOr(local.youtubeSubtitleTaskId, server.youtubeSubtitleTaskId);
    return merged;
}

bool CloudVideoMirror::isLocalTimestampId(const QString& id)
{
    // Only ASCII digits and 13 to 19 of them, so "1700000000000" matches while "123" and
    // "17000000000x0" do not.
    return id.size() >= 13 && id.size() <= 19
        && std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool CloudVideoMirror::isDeviceMadeId(const QString& id)
{
    // Looks at the id alone and also counts the LAN prefix, whereas isDeviceOnly recognises LAN
    // rows by import source.
    return id == kDemoVideoId || id.startsWith(kYoutubeLocalIdPrefix) || id.startsWith(kLanEntryIdPrefix)
        || isLocalTimestampId(id);
}

bool CloudVideoMirror::isDeviceOnly(const Video& row)
{
    // A YouTube import counts as device-only only while its status is neither ready nor idle, so a
    // finished import can still be removed.
    if (row.importSource == ImportSource::lanShare || row.id == kDemoVideoId || row.id.startsWith(kYoutubeLocalIdPrefix)
        || isLocalTimestampId(row.id))
        return true;
    return row.isYoutubeImport() && row.importStatus != ImportStatus::ready && row.importStatus != ImportStatus::idle;
}

QString CloudVideoMirror::pseudoHash(const QString& fileName, qint64 fileSize, qint64 durationMs)
{
    // The same inputs always give the same 64-character hex text; "a.mp4", 1000 and 5000 hash the
    // UTF-8 text "a.mp4#1000#5000".
    const QString text = fileName + u'#' + QString::number(fileSize) + u'#' + QString::number(durationMs);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

CloudVideoMirror::SpacePlan CloudVideoMirror::planSpace(const QList<Video>& serverVideos, const QList<Video>& localRows,
                                                        const std::optional<Video>& demoRow, bool allowRemovals)
{
    SpacePlan plan;
    QHash<QString, qsizetype> localIndex;
    // Local rows that never saw their registration, by the hash the
    // server's record of them holds.
    QHash<QString, qsizetype> unregisteredIndex;
    for (qsizetype i = 0; i < localRows.size(); ++i) {
        const Video& row = localRows.at(i);
        // A repeated local id keeps the index of its last row.
        localIndex.insert(row.id, i);
        // A video received over the LAN that could not be registered keeps
        // the sender's hash, which the server's record of it holds as well.
        // The demo kept on this device while no list could be had.
        if (row.id == kDemoVideoId)
            unregisteredIndex.insert(kDemoHash, i);
        else if (row.importSource == ImportSource::lanShare && row.id.startsWith(kLanEntryIdPrefix)
                 && !row.hash.isEmpty())
            unregisteredIndex.insert(row.hash, i);
        else if (isLocalTimestampId(row.id) && row.importSource == ImportSource::none && row.fileSize > 0)
            unregisteredIndex.insert(
                pseudoHash(row.fileName, row.fileSize,
                           std::chrono::duration_cast<std::chrono::milliseconds>(row.duration).count()),
                i);
    }
    QSet<QString> listed;
    QSet<QString> adopted;
    for (const Video& listedVideo : serverVideos) {
        listed.insert(listedVideo.id);
        // A record whose creation time cannot be read keeps one fixed time,
        // the oldest the list knows: left empty it would be stamped with the
        // time of each write and climb to the top at every sync.
        Video server = listedVideo;
        // Only the copy gets the fixed time, and the same copy is then merged or added.
        if (!server.createdAt)
            server.createdAt = unknownCreationTime();
        const auto found = localIndex.constFind(server.id);
        // A match by id comes first; the hash is tried only when no local row has the server id.
        if (found != localIndex.cend()) {
            plan.content.append(mergeWithLocal(server, localRows.at(*found)));
            ++plan.updated;
            continue;
        }
        // An empty server hash never looks anything up, so videos without a hash can match only by
        // id.
        const auto unregistered = server.hash.isEmpty() ? unregisteredIndex.cend()
                                                        : unregisteredIndex.constFind(server.hash);
        // The adopted set stops two server videos with the same hash from claiming one local row;
        // the second is then added as a new row.
        if (unregistered != unregisteredIndex.cend() && !adopted.contains(localRows.at(*unregistered).id)) {
            const Video& local = localRows.at(*unregistered);
            adopted.insert(local.id);
            plan.content.append(mergeWithLocal(server, local));
            if (server.hash == kDemoHash)
                plan.demoIds.append(server.id);
            ++plan.updated;
            continue;
        }
        Video added = server;
        if (server.hash == kDemoHash) {
            // An unmatched server demo takes the local demo row's file and, if it has one, its
            // content URI; without a demo row it is added bare.
            if (demoRow) {
                added.filePath = demoRow->filePath;
                if (!demoRow->contentUri.isEmpty())
                    added.contentUri = demoRow->contentUri;
            }
            plan.demoIds.append(server.id);
        }
        plan.content.append(added);
        ++plan.added;
    }
    for (const Video& row : localRows) {
        // Adopted rows now live under the server's id, so they are skipped here, not kept a second
        // time.
        if (listed.contains(row.id) || adopted.contains(row.id))
            continue;
        // When allowRemovals is false every unlisted row is kept, device-only or not.
        if (!allowRemovals || isDeviceOnly(row)) {
            plan.content.append(row);
            ++plan.kept;
        } else {
            ++plan.removed;
        }
    }
    // Sorting comes last, so the order of the appends above does not matter.
    sortNewestFirst(plan.content);
    return plan;
}

IsoDateTime CloudVideoMirror::unknownCreationTime()
{
    return IsoDateTime::local(1970);
}

void CloudVideoMirror::sortNewestFirst(QList<Video>& videos)
{
    const IsoDateTime epoch = unknownCreationTime();
    // isAfter is strict and the sort is stable, so rows without a creation time tie with
    // unknownCreationTime() rows and keep their order.
    std::stable_sort(videos.begin(), videos.end(), [&epoch](const Video& a, const Video& b) {
        return a.createdAt.value_or(epoch).isAfter(b.createdAt.value_or(epoch));
    });
}

} // namespace parlowen
