// The cloud list mirror's rules: a server record as a library entry, the
// merge with the local row, the subtitle track keys, which local rows only
// this device knows, and what one data space becomes.
#include "core/errors/app_error.h"
#include "domain/cloud_video_mirror.h"

#include <QTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The literal must be valid JSON, since the parse result is dereferenced directly.
Json record(const char* text)
{
    return *json::parse(QByteArray(text));
}

// A device row with a file under /media in data space "profile:5", created 2026-01-01. The source
// and status default to a plain idle entry.
Video localRow(const QString& id, const QString& source = ImportSource::none,
               const QString& status = ImportStatus::idle)
{
    Video v;
    v.id = id;
    v.filePath = u"/media/"_s + id + u".mp4"_s;
    v.fileName = id + u".mp4"_s;
    v.dataSpace = u"profile:5"_s;
    v.importSource = source;
    v.importStatus = status;
    v.createdAt = IsoDateTime::utc(2026, 1, 1);
    return v;
}

// A row as mapped from the server: no file path, same data space, and a creation day in January
// 2026. The day sets its place in the newest-first order.
Video serverVideo(const QString& id, int day = 2)
{
    Video v;
    v.id = id;
    v.filePath = u""_s;
    v.fileName = id + u".mp4"_s;
    v.dataSpace = u"profile:5"_s;
    v.createdAt = IsoDateTime::utc(2026, 1, day);
    return v;
}

// Reduces a list to its ids, so order and membership can be compared at once.
QStringList ids(const QList<Video>& videos)
{
    QStringList out;
    for (const Video& v : videos)
        out << v.id;
    return out;
}

} // namespace

class TstCloudVideoMirror : public QObject {
    Q_OBJECT

private slots:
    // A full record with every mapped field. The subtitle list mixes an object with the number 7,
    // and the audio list uses 1 and true as flags.
    void mapsAServerRecord()
    {
        const Json r = record(R"({"id": 42, "file_name": "a.mp4", "file_size": 1234, "duration_ms": 5000,)"
                              R"("hash": "h", "title": "Lesson", "thumbnail_uri": "https://cdn/x.jpg",)"
                              R"("subtitle_tracks": [{"id": 1, "language": "en", "is_embedded": true,)"
                              R"("track_index": 2, "title": "T"}, 7],)"
                              R"("audio_tracks": [{"language": "ja", "is_default": 1}, {"is_default": true}],)"
                              R"("last_played_position_ms": 1500, "created_at": "2026-03-01T10:00:00.000Z"})");
        const Video v = CloudVideoMirror::mapServerVideo(r, u"profile:5"_s);
        // The integer id becomes the text "42".
        QCOMPARE(v.id, u"42"_s);
        QCOMPARE(v.filePath, u""_s);
        QVERIFY(v.contentUri.isNull());
        QCOMPARE(v.fileSize, 1234);
        // Milliseconds become microseconds: 5000 ms is 5,000,000 µs.
        QCOMPARE(v.duration, microseconds(milliseconds(5000)));
        QCOMPARE(v.title, u"Lesson"_s);
        QCOMPARE(v.thumbnailPath, u"https://cdn/x.jpg"_s);
        // The non-object entry 7 is dropped, so only the object track remains.
        QCOMPARE(v.subtitleTracks.size(), 1);
        QCOMPARE(v.subtitleTracks.first().id, u"1"_s);
        QVERIFY(v.subtitleTracks.first().isEmbedded);
        QCOMPARE(v.subtitleTracks.first().trackIndex, std::optional<int>(2));
        QCOMPARE(v.audioTracks.size(), 2);
        QVERIFY(!v.audioTracks.at(0).isDefault); // 1 is not exactly true
        QVERIFY(v.audioTracks.at(1).isDefault);
        QCOMPARE(*v.lastPlayedPosition, microseconds(milliseconds(1500)));
        QVERIFY(v.createdAt);
        // The record has no updated date, so none is set.
        QVERIFY(!v.updatedAt);
        QCOMPARE(v.dataSpace, u"profile:5"_s);
        // The server sends no import state, so the mapped entry gets the plain defaults.
        QCOMPARE(v.importSource, ImportSource::none);
        QCOMPARE(v.importStatus, ImportStatus::idle);
    }

    // Each row gives one odd field and what the mapping falls back to. file_size is taken only as
    // an integer, so 1234.0 and "1234" give 0. A position of 0 or 2^64−1 gives no position. A
    // non-array track list gives none. An unparsable date gives no date. A UNC-style local path is
    // not kept as a thumbnail. An object id is kept as compact JSON text.
    void oddFieldsFallBack_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no id") << QByteArray(R"({})") << u"id"_s << u""_s;
        QTest::newRow("size as a real number") << QByteArray(R"({"file_size": 1234.0})") << u"size"_s << u"0"_s;
        QTest::newRow("size as text") << QByteArray(R"({"file_size": "1234"})") << u"size"_s << u"0"_s;
        QTest::newRow("position 0 is none")
            << QByteArray(R"({"last_played_position_ms": 0})") << u"position"_s << u"none"_s;
        QTest::newRow("position too large is none")
            << QByteArray(R"({"last_played_position_ms": 18446744073709551615})") << u"position"_s << u"none"_s;
        QTest::newRow("tracks not an array") << QByteArray(R"({"subtitle_tracks": "x"})") << u"tracks"_s << u"0"_s;
        QTest::newRow("date unparsable") << QByteArray(R"({"created_at": "yesterday"})") << u"created"_s << u"none"_s;
        QTest::newRow("local thumbnail path dropped")
            << QByteArray(R"({"thumbnail_uri": "\\\\host\\share\\a.jpg"})") << u"thumbnail"_s << u"none"_s;
        QTest::newRow("object id as JSON") << QByteArray(R"({"id": {"a": 1}})") << u"id"_s << u"{\"a\":1}"_s;
    }

    void oddFieldsFallBack()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const Video v = CloudVideoMirror::mapServerVideo(*json::parse(json), u"profile:1"_s);
        QString actual;
        // Turns the row's chosen field into text so one column can hold every kind of expected
        // value.
        if (field == u"id")
            actual = v.id;
        else if (field == u"size")
            actual = QString::number(v.fileSize);
        else if (field == u"position")
            actual = v.lastPlayedPosition ? u"some"_s : u"none"_s;
        else if (field == u"tracks")
            actual = QString::number(v.subtitleTracks.size());
        else if (field == u"created")
            actual = v.createdAt ? u"some"_s : u"none"_s;
        else if (field == u"thumbnail")
            actual = v.thumbnailPath.isNull() ? u"none"_s : v.thumbnailPath;
        QCOMPARE(actual, expected);
    }

    // A title is the last path component without its extension, for either separator. A name
    // starting with a dot is kept whole. Text without a separator comes back untouched, blanks and
    // dots included. Only blanks give a null title.
    void titles_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("title"); // "<none>" for none
        QTest::newRow("windows path") << u"C:\\Users\\me\\Videos\\lesson 1.mp4"_s << u"lesson 1"_s;
        QTest::newRow("leading dot stays") << u"clips/.hidden"_s << u".hidden"_s;
        QTest::newRow("no separator unchanged") << u" Chapter 1. Intro "_s << u" Chapter 1. Intro "_s;
        QTest::newRow("blanks only") << u"   "_s << u"<none>"_s;
    }

    void titles()
    {
        QFETCH(QString, server);
        QFETCH(QString, title);
        const QString mapped = CloudVideoMirror::titleFromServer(server);
        QCOMPARE(mapped.isNull() ? u"<none>"_s : mapped, title);
    }

    // The merge key is language::title::embedded::trackIndex, with language and title lowercased
    // and trimmed. "EN" and " Custom " give "en::custom::0::", and an embedded track with index 2
    // gives "ja::::1::2".
    void trackKeysAndMerge()
    {
        SubtitleTrack file{.id = u"l1"_s, .language = u"EN"_s, .filePath = u"/s/en.srt"_s, .title = u" Custom "_s};
        SubtitleTrack embedded{.id = u"l2"_s, .language = u"ja"_s, .isEmbedded = true, .trackIndex = 2};
        QCOMPARE(CloudVideoMirror::subtitleTrackMergeKey(file), u"en::custom::0::"_s);
        QCOMPARE(CloudVideoMirror::subtitleTrackMergeKey(embedded), u"ja::::1::2"_s);
        SubtitleTrack onlyLocal{.id = u"l3"_s, .language = u"fr"_s, .filePath = u"/s/fr.srt"_s};
        SubtitleTrack server{.id = u"s1"_s, .language = u"en"_s, .filePath = u""_s, .title = u"custom"_s};
        // The server track s1 has the same key as file ("en::custom::0::"). It replaces file but
        // takes file's path. onlyLocal matches nothing and follows after the server tracks.
        const QList<SubtitleTrack> merged = CloudVideoMirror::mergeSubtitleTracks({file, onlyLocal}, {server});
        QCOMPARE(merged.size(), 2);
        QCOMPARE(merged.at(0).id, u"s1"_s);
        QCOMPARE(merged.at(0).filePath, u"/s/en.srt"_s);
        QCOMPARE(merged.at(1), onlyLocal);
        // With one side empty, the other side comes back as it is.
        QCOMPARE(CloudVideoMirror::mergeSubtitleTracks({file}, {}), QList<SubtitleTrack>{file});
        QCOMPARE(CloudVideoMirror::mergeSubtitleTracks({}, {server}), QList<SubtitleTrack>{server});
    }

    // One entry per subtitle: the server's copy of a subtitle this device
    // sent is the local track (with its file), a subtitle only the server
    // has is added. Entries as "id:language:file".
    void subtitleTracksMerge_data()
    {
        // Subtitle lists are registered as a test data type through the column types.
        QTest::addColumn<QList<SubtitleTrack>>("local");
        QTest::addColumn<QList<SubtitleTrack>>("server");
        QTest::addColumn<QStringList>("entries");
        // An embedded English stream as the import extracts it into the working copy.
        const SubtitleTrack extracted{.id = u"1"_s, .language = u"eng"_s, .filePath = u"/w/clip_custom.srt"_s};
        const SubtitleTrack demo{.id = u"demo-builtin-srt"_s,
                                 .language = u"en"_s,
                                 .filePath = u"/demo/How_To_Use_Parlowen.srt"_s,
                                 .title = u"How To Use Parlowen SRT"_s};
        const SubtitleTrack notExtracted{.id = u"2"_s, .language = u"eng"_s, .isEmbedded = true, .trackIndex = 2};
        // The server's generic copy: language "und", title "Custom", and no file.
        const SubtitleTrack genericCopy{.id = u"s9"_s, .language = u"und"_s, .filePath = u""_s, .title = u"Custom"_s};
        const SubtitleTrack ownCopy{.id = u"s8"_s, .language = u"eng"_s, .filePath = u""_s, .title = u""_s};
        const SubtitleTrack french{.id = u"s7"_s, .language = u"fr"_s, .filePath = u""_s, .title = u""_s};
        SubtitleTrack demoCopy = genericCopy; // the demo material points every demo track at its file
        demoCopy.filePath = demo.filePath;

        // ownCopy matches by language alone, and it takes the server id with the local file.
        QTest::newRow("copy under its own language")
            << QList{extracted} << QList{ownCopy} << QStringList{u"s8:eng:/w/clip_custom.srt"_s};
        QTest::newRow("copy under the generic label")
            << QList{extracted} << QList{genericCopy} << QStringList{u"s9:eng:/w/clip_custom.srt"_s};
        QTest::newRow("demo copy under the generic label")
            << QList{demo} << QList{demoCopy} << QStringList{u"s9:en:/demo/How_To_Use_Parlowen.srt"_s};
        // With both copies on the server, the one under the track's own language wins and the
        // generic one is not added again.
        QTest::newRow("copy under both") << QList{extracted} << QList{ownCopy, genericCopy}
                                         << QStringList{u"s8:eng:/w/clip_custom.srt"_s};
        // A local track that already carries the server id s9 is matched to that id's record.
        QTest::newRow("the mapped track again")
            << QList{SubtitleTrack{.id = u"s9"_s, .language = u"eng"_s, .filePath = u"/w/clip_custom.srt"_s}}
            << QList{genericCopy} << QStringList{u"s9:eng:/w/clip_custom.srt"_s};
        QTest::newRow("a subtitle only the server has")
            << QList{extracted} << QList{ownCopy, french} << QStringList{u"s8:eng:/w/clip_custom.srt"_s, u"s7:fr:"_s};
        // Without a local file nothing matches the generic copy. The server entry comes first,
        // then the local embedded track follows.
        QTest::newRow("no local subtitle file: the copy is the server's")
            << QList{notExtracted} << QList{genericCopy} << QStringList{u"s9:und:"_s, u"2:eng:"_s};
    }
    void subtitleTracksMerge()
    {
        QFETCH(QList<SubtitleTrack>, local);
        QFETCH(QList<SubtitleTrack>, server);
        Video localVideo = localRow(u"7"_s);
        localVideo.subtitleTracks = local;
        Video serverRecord = serverVideo(u"7"_s);
        serverRecord.subtitleTracks = server;
        QStringList entries;
        for (const SubtitleTrack& track : CloudVideoMirror::mergeWithLocal(serverRecord, localVideo).subtitleTracks)
            entries << track.id + u':' + track.language + u':' + track.filePath;
        QTEST(entries, "entries");
    }

    // The local audio tracks (whose ids the player selects by) survive a
    // server list that lacks them; tracks only the server knows are added.
    void audioTracksMerge_data()
    {
        // Audio lists are compared by id only.
        QTest::addColumn<QList<AudioTrack>>("local");
        QTest::addColumn<QList<AudioTrack>>("server");
        QTest::addColumn<QStringList>("ids");
        const AudioTrack ja{.id = u"1"_s, .language = u"ja"_s, .title = u"Japanese"_s};
        const AudioTrack en{.id = u"2"_s, .language = u"en"_s, .title = u"English"_s, .isDefault = true};
        const AudioTrack enOnServer{.id = u"s7"_s, .language = u"EN"_s, .title = u" english"_s, .isDefault = true};
        const AudioTrack frOnServer{.id = u"s8"_s, .language = u"fr"_s};
        QTest::newRow("server has none") << QList{ja, en} << QList<AudioTrack>{} << QStringList{u"1"_s, u"2"_s};
        // The server's "EN"/" english" track counts as the local "en"/"English" one, so only the
        // local id "2" stays.
        QTest::newRow("server knows one") << QList{ja, en} << QList{enOnServer} << QStringList{u"1"_s, u"2"_s};
        // The server-only French track is appended after the local tracks.
        QTest::newRow("server adds one") << QList{en} << QList{enOnServer, frOnServer} << QStringList{u"2"_s, u"s8"_s};
        QTest::newRow("no local tracks") << QList<AudioTrack>{} << QList{frOnServer} << QStringList{u"s8"_s};
    }
    void audioTracksMerge()
    {
        QFETCH(QList<AudioTrack>, local);
        QFETCH(QList<AudioTrack>, server);
        Video localVideo = localRow(u"7"_s);
        localVideo.audioTracks = local;
        Video serverRecord = serverVideo(u"7"_s);
        serverRecord.audioTracks = server;
        QStringList merged;
        for (const AudioTrack& track : CloudVideoMirror::mergeWithLocal(serverRecord, localVideo).audioTracks)
            merged << track.id;
        QTEST(merged, "ids");
    }

    // The local row's file, import state, position, YouTube link and audio tracks survive the
    // merge, while the server's title replaces the local one.
    void mergeKeepsWhatOnlyThisDeviceKnows()
    {
        Video local = localRow(u"7"_s, ImportSource::youtube, ImportStatus::ready);
        local.lastPlayedPosition = microseconds(9000);
        local.duration = microseconds(123000);
        local.youtubeUrl = u"https://youtu.be/x"_s;
        local.audioTracks = {AudioTrack{.id = u"a"_s}};
        Video server = serverVideo(u"7"_s);
        server.title = u"Server title"_s;
        const Video merged = CloudVideoMirror::mergeWithLocal(server, local);
        QCOMPARE(merged.filePath, local.filePath);
        QCOMPARE(merged.importSource, ImportSource::youtube);
        QCOMPARE(merged.importStatus, ImportStatus::ready);
        QCOMPARE(merged.lastPlayedPosition, local.lastPlayedPosition);
        // The server's zero duration does not overwrite a known local one.
        QCOMPARE(merged.duration, local.duration); // the server's is 0
        QCOMPARE(merged.youtubeUrl, local.youtubeUrl);
        QCOMPARE(merged.title, u"Server title"_s);
        QCOMPARE(merged.audioTracks, local.audioTracks); // the server never got them
        // Once the server has a duration of its own, it wins over the local 123000 µs.
        server.duration = microseconds(5000);
        QCOMPARE(CloudVideoMirror::mergeWithLocal(server, local).duration, microseconds(5000));
    }

    // The rows mark which rows count as device-only. The prefixed and plain-integer server-style
    // ids are registered. The long local id is not. A LAN entry and the built-in demo are
    // device-only whatever their id. A YouTube import is device-only unless it is both registered
    // and ready.
    void deviceOnlyRows_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("deviceOnly");
        QTest::newRow("registered local file") << u"srv-1"_s << ImportSource::none << ImportStatus::idle << false;
        QTest::newRow("server integer id") << u"42"_s << ImportSource::none << ImportStatus::idle << false;
        QTest::newRow("local id, not registered")
            << u"1734240000000"_s << ImportSource::none << ImportStatus::idle << true;
        QTest::newRow("received over the LAN") << u"srv-9"_s << ImportSource::lanShare << ImportStatus::ready << true;
        QTest::newRow("built-in demo") << u"demo-builtin"_s << ImportSource::none << ImportStatus::idle << true;
        QTest::newRow("YouTube, not registered")
            << u"yt_1734240000000"_s << ImportSource::youtube << ImportStatus::ready << true;
        QTest::newRow("YouTube running") << u"srv-2"_s << ImportSource::youtube << ImportStatus::downloadingVideo
                                         << true;
        QTest::newRow("YouTube failed") << u"srv-3"_s << ImportSource::youtube << ImportStatus::failed << true;
        QTest::newRow("YouTube registered and ready")
            << u"srv-4"_s << ImportSource::youtube << ImportStatus::ready << false;
    }

    void deviceOnlyRows()
    {
        QFETCH(QString, id);
        QFETCH(QString, source);
        QFETCH(QString, status);
        QFETCH(bool, deviceOnly);
        QCOMPARE(CloudVideoMirror::isDeviceOnly(localRow(id, source, status)), deviceOnly);
    }

    // A full space plan over four local rows, three server records and the demo row. The third
    // argument is the demo row, and the fourth says whether the server list is complete.
    void planOfASpace()
    {
        const QList<Video> local{localRow(u"both"_s), localRow(u"gone"_s), localRow(u"1734240000000"_s),
                                 localRow(u"lan"_s, ImportSource::lanShare, ImportStatus::ready)};
        Video demo = serverVideo(u"srv-demo"_s, 3);
        demo.hash = CloudVideoMirror::kDemoHash;
        Video demoRow = localRow(u"demo-builtin"_s);
        demoRow.filePath = u"/data/demo_assets/How_To_Use_Parlowen.mp4"_s;
        const QList<Video> server{serverVideo(u"both"_s, 4), serverVideo(u"new"_s, 5), demo};

        const CloudVideoMirror::SpacePlan plan = CloudVideoMirror::planSpace(server, local, demoRow, true);
        // The server entries come first, newest first by day: new (5), both (4), srv-demo (3). The
        // device-only local rows follow, and "gone" is dropped.
        QCOMPARE(ids(plan.content), (QStringList{u"new"_s, u"both"_s, u"srv-demo"_s, u"1734240000000"_s, u"lan"_s}));
        // Two were added (new, srv-demo), one updated (both), two kept (the device-only rows) and
        // one removed (gone). The 5 entries in content equal added + updated + kept.
        QCOMPARE(plan.added, 2);
        // Only "both" exists on both sides, so it is the one updated.
        QCOMPARE(plan.updated, 1);
        QCOMPARE(plan.kept, 2);
        QCOMPARE(plan.removed, 1);
        // A server record carrying kDemoHash is listed as a demo id, and it gets the local demo
        // row's file path.
        QCOMPARE(plan.demoIds, QStringList{u"srv-demo"_s});
        QCOMPARE(plan.content.at(2).filePath, demoRow.filePath);
        QCOMPARE(plan.content.at(1).filePath, u"/media/both.mp4"_s);

        // An incomplete list removes nothing.
        const CloudVideoMirror::SpacePlan careful = CloudVideoMirror::planSpace(server, local, std::nullopt, false);
        QVERIFY(ids(careful.content).contains(u"gone"_s));
        QCOMPARE(careful.removed, 0);
    }

    // An import whose registration answer was lost left a row with this
    // device's id; the server's record of it, known by the key the import
    // sent, takes that row instead of showing the video twice.
    void anUnregisteredImportIsAdoptedByItsKey_data()
    {
        QTest::addColumn<QString>("localId");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("sameKey");
        // records is how many server records share the key. With 2, the second is newer by one day
        // and sorts first.
        QTest::addColumn<int>("records"); // server records with that key
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("lost answer: adopted")
            << u"1734240000000"_s << ImportSource::none << true << 1 << QStringList{u"srv-7"_s};
        QTest::newRow("another file: both shown")
            << u"1734240000000"_s << ImportSource::none << false << 1 << QStringList{u"srv-7"_s, u"1734240000000"_s};
        QTest::newRow("a registered row is not taken")
            << u"srv-1"_s << ImportSource::none << true << 1 << QStringList{u"srv-7"_s};
        QTest::newRow("a LAN entry is not taken")
            << u"1734240000000"_s << ImportSource::lanShare << true << 1 << QStringList{u"srv-7"_s, u"1734240000000"_s};
        QTest::newRow("a LAN entry never registered: adopted by its hash")
            << u"lan_1734240000000_ab12cd34"_s << ImportSource::lanShare << true << 1 << QStringList{u"srv-7"_s};
        QTest::newRow("a LAN entry, another hash: both shown")
            << u"lan_1734240000000_ab12cd34"_s << ImportSource::lanShare << false << 1
            << QStringList{u"srv-7"_s, u"lan_1734240000000_ab12cd34"_s};
        QTest::newRow("two records: one adopts")
            << u"1734240000000"_s << ImportSource::none << true << 2 << QStringList{u"srv-8"_s, u"srv-7"_s};
    }
    void anUnregisteredImportIsAdoptedByItsKey()
    {
        QFETCH(QString, localId);
        QFETCH(QString, source);
        QFETCH(bool, sameKey);
        QFETCH(int, records);
        QFETCH(QStringList, expected);
        // A LAN row is ready, and any other row is idle.
        Video local = localRow(localId, source,
                               source == ImportSource::lanShare ? ImportStatus::ready : ImportStatus::idle);
        local.fileName = u"lesson.mp4"_s;
        local.fileSize = 1234;
        local.duration = milliseconds(61500);
        local.lastPlayedPosition = milliseconds(42000);
        // A received entry keeps the sender's hash.
        local.hash = CloudVideoMirror::pseudoHash(u"lesson.mp4"_s, 1234, 61500);
        QList<Video> server;
        for (int i = 0; i < records; ++i) {
            Video record = serverVideo(u"srv-"_s + QString::number(7 + i), 2 + i);
            // For a different key only the name changes, to other.mp4.
            record.hash = CloudVideoMirror::pseudoHash(sameKey ? u"lesson.mp4"_s : u"other.mp4"_s, 1234, 61500);
            server.append(record);
        }

        const CloudVideoMirror::SpacePlan plan = CloudVideoMirror::planSpace(server, {local}, std::nullopt, true);
        QCOMPARE(ids(plan.content), expected);
        // Checks the last entry whenever the local row was absorbed or the key matched twice. With
        // two records, srv-7 (the older) is the one that takes the local row. The registered srv-1
        // row is dropped rather than merged, so srv-7 keeps an empty path and no position.
        if (expected.size() == 1 || records == 2) {
            const bool adopted = localId != u"srv-1"_s;
            const Video& row = plan.content.last();
            QCOMPARE(row.filePath, adopted ? local.filePath : QString(u""_s));
            QCOMPARE(row.lastPlayedPosition.has_value(), adopted);
        }
    }

    // Ids may be text or integers. A missing, object, boolean, "..", control-character or
    // 200-character id is refused. For a repeated id, the first record is kept and the later one
    // is refused. The rest of the list is still accepted.
    void serverListChecks_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<int>("refused");
        QTest::newRow("good") << QByteArray(R"([{"id": "a"}, {"id": 2}])") << QStringList{u"a"_s, u"2"_s} << 0;
        QTest::newRow("no id") << QByteArray(R"([{"title": "x"}, {"id": "a"}])") << QStringList{u"a"_s} << 1;
        QTest::newRow("object id") << QByteArray(R"([{"id": {"x": 1}}])") << QStringList{} << 1;
        QTest::newRow("boolean id") << QByteArray(R"([{"id": true}])") << QStringList{} << 1;
        QTest::newRow("dot dot") << QByteArray(R"([{"id": ".."}])") << QStringList{} << 1;
        QTest::newRow("control character") << QByteArray(R"([{"id": "a\nb"}])") << QStringList{} << 1;
        QTest::newRow("repeated") << QByteArray(R"([{"id": "a", "title": "1"}, {"id": "a"}])") << QStringList{u"a"_s}
                                  << 1;
        QTest::newRow("too long") << (QByteArray(R"([{"id": ")") + QByteArray(200, 'x') + QByteArray(R"("}])"))
                                  << QStringList{} << 1;
    }

    void serverListChecks()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, accepted);
        QFETCH(int, refused);
        QList<Json> records;
        const Json parsed = *json::parse(json);
        // Each element of the parsed array becomes one record.
        for (const Json& element : parsed)
            records.append(element);
        const CloudVideoMirror::ServerList list = CloudVideoMirror::acceptServerList(records, u"profile:1"_s);
        QCOMPARE(ids(list.videos), accepted);
        QCOMPARE(list.refused.size(), refused);
    }

    // One record past kMaxServerVideos makes acceptServerList throw AppError instead of returning
    // any part of the list.
    void aHugeListIsRefusedWhole()
    {
        const QList<Json> records(CloudVideoMirror::kMaxServerVideos + 1, record(R"({"id": "a"})"));
        QVERIFY_THROWS_EXCEPTION(AppError, CloudVideoMirror::acceptServerList(records, u"profile:1"_s));
    }

    // Newer creation dates come first, and an entry without a date goes last even though it comes
    // first in the input.
    void sortsNewestFirstWithUndatedLast()
    {
        Video undated = serverVideo(u"undated"_s);
        undated.createdAt.reset();
        QList<Video> videos{undated, serverVideo(u"old"_s, 1), serverVideo(u"new"_s, 9)};
        CloudVideoMirror::sortNewestFirst(videos);
        QCOMPARE(ids(videos), (QStringList{u"new"_s, u"old"_s, u"undated"_s}));
    }
};

// The tests need no GUI application object.
QTEST_GUILESS_MAIN(TstCloudVideoMirror)
#include "tst_cloud_video_mirror.moc"
