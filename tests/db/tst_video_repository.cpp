/*
 * Exercises the SQLite video repository on a real database file inside a temporary home. For each
 * test, init builds the home, a DatabaseService on a file in it and a VideoRepositoryImpl on that
 * service, and cleanup tears them down in reverse order. Tests write through the repository, then
 * check either through it or by reading and altering rows directly with RawDb. This covers stored
 * forms, defaults for NULL, skipped malformed rows, separate data spaces, how far file deletion
 * reaches, and a replacement of a space that fails as a whole. Forwarding wraps the implementation
 * so that the interface's own mergeIntoSpace runs over it.
 */
#include "core/storage/app_path_service.h"
#include "db_test_support.h"
#include "features/library/data/video_repository_impl.h"
#include "infra/db/database_service.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace parlowen::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A minimal valid video whose path, name and hash all follow from the id, with fixed dates, in the
// given space (anon by default); tests change only the fields they probe.
Video makeVideo(const QString& id, const QString& space = DataSpace::anon)
{
    Video v;
    v.id = id;
    v.filePath = u"/media/"_s + id + u".mp4"_s;
    v.fileName = id + u".mp4"_s;
    v.fileSize = 100;
    v.duration = 10s;
    v.hash = u"hash-"_s + id;
    v.createdAt = IsoDateTime::local(2025, 1, 1);
    v.updatedAt = IsoDateTime::local(2025, 1, 1);
    v.dataSpace = space;
    return v;
}

// Sets every field, with non-ASCII text, a size of 5'000'000'000 that does not fit in 32 bits,
// nullable fields both set and null, and an empty but non-null task id, so a round trip shows any
// field that is lost or changed.
Video fullVideo()
{
    Video v;
    v.id = u"full"_s;
    v.filePath = u"/媒体/课程 1.mkv"_s;
    v.contentUri = u"content://media/1"_s;
    v.fileName = u"课程 1.mkv"_s;
    v.fileSize = 5'000'000'000;
    v.duration = 3'723'456'000us;
    v.hash = u"abc123"_s;
    v.title = u"第一课"_s;
    v.thumbnailPath = u"/thumbs/1.png"_s;
    v.subtitleTracks = {{u"1"_s, u"en"_s, u""_s, true, 2, u"English"_s},
                        {u"17357"_s, u"zh"_s, u"/subs/1.srt"_s, false, std::nullopt, QString()}};
    v.audioTracks = {{u"a1"_s, u"ja"_s, 1, QString(), true}, {u"a2"_s, u"en"_s, 2, u"Commentary"_s, false}};
    v.lastPlayedPosition = 95'250ms;
    v.createdAt = IsoDateTime::local(2025, 3, 4, 9, 5, 7, 250);
    // The extra 125 is below the millisecond; the round trip expects it back unchanged.
    v.updatedAt = IsoDateTime::utc(2025, 3, 4, 9, 5, 7, 250, 125);
    v.dataSpace = u"profile:7"_s;
    v.importSource = ImportSource::youtube;
    v.importStatus = ImportStatus::failed;
    v.youtubeUrl = u"https://www.youtube.com/watch?v=abc"_s;
    v.rawVttPath = u"/yt/abc.vtt"_s;
    v.importError = u"处理字幕出错"_s;
    v.youtubeVideoId = u"abc"_s;
    v.youtubeSubtitleLang = u"en"_s;
    v.youtubeSubtitleSource = u"auto"_s;
    v.youtubeImportBaseName = u"youtube_abc"_s;
    v.youtubeSubtitleTaskId = u""_s;
    return v;
}

// QVERIFY inside a void helper returns only from the helper on failure, so the calling test
// carries on.
void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("data");
}

// Keeps list order, so comparing against a QStringList also checks the order the repository
// returns.
QStringList ids(const QList<Video>& videos)
{
    QStringList result;
    for (const Video& v : videos)
        result << v.id;
    return result;
}

// Sets *done only once step finishes, so the test can poll with QTRY while the step waits on the
// database; done must outlive the task.
QCoro::Task<> markDone(QCoro::Task<> step, bool* done)
{
    co_await std::move(step);
    *done = true;
}

// Drops the QStringList so the merge task fits markDone, which takes a Task<>.
QCoro::Task<> withoutResult(QCoro::Task<QStringList> step)
{
    co_await std::move(step);
}

// The SQLite repository behind the interface's own merge, which reads and
// writes through the other operations.
class Forwarding final : public VideoRepository {
public:
    // Holds a reference only; the wrapped repository must outlive this wrapper.
    explicit Forwarding(VideoRepository& inner)
        : m_inner(inner)
    {}
    QCoro::Task<void> saveVideo(Video v) override { return m_inner.saveVideo(std::move(v)); }
    QCoro::Task<void> updateVideo(Video v) override { return m_inner.updateVideo(std::move(v)); }
    QCoro::Task<std::optional<Video>> getVideoById(QString id, std::optional<QString> space) override
    {
        return m_inner.getVideoById(std::move(id), std::move(space));
    }
    QCoro::Task<QList<Video>> getAllVideos(QString space) override { return m_inner.getAllVideos(std::move(space)); }
    QCoro::Task<std::optional<Video>> findVideoByHash(QString hash, QString space) override
    {
        return m_inner.findVideoByHash(std::move(hash), std::move(space));
    }
    QCoro::Task<void> updateLastPlayedPosition(QString id, std::chrono::microseconds position) override
    {
        return m_inner.updateLastPlayedPosition(std::move(id), position);
    }
    QCoro::Task<void> updateDuration(QString id, std::chrono::microseconds duration, IsoDateTime at) override
    {
        return m_inner.updateDuration(std::move(id), duration, std::move(at));
    }
    QCoro::Task<void> deleteVideo(QString id, bool deleteManagedFiles) override
    {
        return m_inner.deleteVideo(std::move(id), deleteManagedFiles);
    }
    QCoro::Task<void> replaceAllInSpace(QString space, QList<Video> videos) override
    {
        return m_inner.replaceAllInSpace(std::move(space), std::move(videos));
    }
    QCoro::Task<QStringList> getAllStorageKeys() override { return m_inner.getAllStorageKeys(); }
    QCoro::Task<QStringList> getDataSpaces() override { return m_inner.getDataSpaces(); }

private:
    VideoRepository& m_inner;
};

// Names only some columns and leaves the rest to the table's defaults, planting a row the
// repository did not write.
const QString kRawInsert = u"INSERT INTO videos (id, file_path, file_name, file_size, duration_ms, hash, created_at, "
                           "updated_at) VALUES ('raw', '/m/raw.mp4', 'raw.mp4', 1, 1000, 'h', "
                           "'2025-01-01T00:00:00.000', '2025-01-01T00:00:00.000')"_s;

} // namespace

class TstVideoRepository : public QObject {
    Q_OBJECT

private slots:
    // The home comes first because the database file lives in it; the repository takes the service
    // by reference, so it is made last.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        AppPathService::resetForTests();
        m_path = m_home->root() + u"/parlowen.db"_s;
        m_service = std::make_unique<DatabaseService>(m_path);
        m_repo = std::make_unique<VideoRepositoryImpl>(*m_service);
    }
    // Reverse of init: the repository goes before the service it refers to, and the service before
    // the folder that holds its file.
    void cleanup()
    {
        m_repo.reset();
        m_service.reset();
        m_home.reset();
        AppPathService::resetForTests();
    }

    void everyFieldSurvivesTheRoundTrip()
    {
        const Video v = fullVideo();
        await(m_repo->saveVideo(v));
        const auto back = await(m_repo->getVideoById(v.id));
        QVERIFY(back);
        Video expected = v;
        expected.duration = 3'723'456ms; // whole milliseconds
        QCOMPARE(*back, expected);
        // The empty task id comes back empty, not null, so that difference survives storage.
        QVERIFY(back->youtubeSubtitleTaskId.isEmpty() && !back->youtubeSubtitleTaskId.isNull());
        QVERIFY(back->subtitleTracks.at(1).title.isNull());
    }

    void rowHoldsTheStoredForms()
    {
        // Started from the full video, so the other columns keep their full values and only the
        // changed ones are probed.
        Video v = fullVideo();
        v.duration = 1999us;
        v.contentUri = QString();
        v.title = QString();
        v.lastPlayedPosition.reset();
        v.updatedAt = IsoDateTime::local(2025, 3, 4, 9, 5, 7, 250, 7);
        await(m_repo->saveVideo(v));
        RawDb raw(m_path);
        // Traced: 1999us is stored as 1, so the part below a millisecond is cut, not rounded to 2;
        // the three cleared fields become SQL NULL; the local creation time is written to the
        // millisecond, and the update time, having a 7 below it, gets six digits ".250007"; the
        // size stays a 64-bit integer.
        QCOMPARE(raw.rows(u"SELECT duration_ms, content_uri, title, last_played_position_ms, created_at, updated_at, "
                          "file_size FROM videos"_s)
                     .first(),
                 (QVariantList{qint64(1),
                               {},
                               {},
                               {},
                               u"2025-03-04T09:05:07.250"_s,
                               u"2025-03-04T09:05:07.250007"_s,
                               qint64(5'000'000'000)}));
        // A null track title is written as JSON null and the boolean as 1 or 0.
        QCOMPARE(raw.value(u"SELECT audio_tracks FROM videos"_s).toString(),
                 uR"([{"id":"a1","language":"ja","track_index":1,"title":null,"is_default":1},)"
                 uR"({"id":"a2","language":"en","track_index":2,"title":"Commentary","is_default":0}])"_s);
        v.updatedAt = IsoDateTime::utc(2025, 3, 4);
        await(m_repo->updateVideo(v));
        // A UTC time is written with a Z and three fractional digits even when they are zero.
        QCOMPARE(raw.value(u"SELECT updated_at FROM videos"_s).toString(), u"2025-03-04T00:00:00.000Z"_s);
    }

    void missingDatesAreStoredAsNow()
    {
        Video v = makeVideo(u"v"_s);
        v.createdAt.reset();
        v.updatedAt.reset();
        // The time is taken before and after the save, so the stored time must fall between the
        // two.
        const IsoDateTime before = IsoDateTime::nowLocal();
        await(m_repo->saveVideo(v));
        const IsoDateTime after = IsoDateTime::nowLocal();
        const auto back = await(m_repo->getVideoById(u"v"_s));
        QVERIFY(back->createdAt && back->updatedAt);
        QVERIFY(!back->createdAt->isUtc());
        QVERIFY(before.toMsSinceEpoch() <= back->createdAt->toMsSinceEpoch());
        QVERIFY(back->createdAt->toMsSinceEpoch() <= after.toMsSinceEpoch());
        // Both missing dates get the same instant, not two separate readings of the clock.
        QCOMPARE(*back->updatedAt, *back->createdAt);
    }

    void nullColumnsReadAsDefaults()
    {
        // The first request for the database creates the file and its table, which the raw insert
        // needs.
        await(m_service->database()); // creates the file
        RawDb raw(m_path);
        QVERIFY(raw.exec(kRawInsert));
        // The table's NOT NULL columns refuse NULL: rebuild it without constraints.
        QVERIFY(raw.exec(u"ALTER TABLE videos RENAME TO old_videos; CREATE TABLE videos AS SELECT * FROM old_videos; "
                         "DROP TABLE old_videos; UPDATE videos SET data_space = NULL, import_source = NULL, "
                         "import_status = NULL, duration_ms = NULL, created_at = NULL, updated_at = NULL, "
                         "hash = NULL"_s));
        const QList<Video> all = await(m_repo->getAllVideos(DataSpace::anon));
        QVERIFY(all.isEmpty()); // NULL is not "anon" for the query
        const auto v = await(m_repo->getVideoById(u"raw"_s));
        QVERIFY(v);
        // Each NULL reads as a default: "anon", "none", "idle", zero duration, empty hash, no
        // dates, no tracks, and null strings.
        QCOMPARE(v->dataSpace, u"anon"_s);
        QCOMPARE(v->importSource, u"none"_s);
        QCOMPARE(v->importStatus, u"idle"_s);
        QCOMPARE(v->duration, 0us);
        QCOMPARE(v->hash, u""_s);
        QVERIFY(!v->createdAt && !v->updatedAt && !v->lastPlayedPosition);
        QVERIFY(v->subtitleTracks.isEmpty() && v->audioTracks.isEmpty());
        QVERIFY(v->title.isNull() && v->contentUri.isNull() && v->youtubeUrl.isNull() && v->importError.isNull()
                && v->youtubeSubtitleTaskId.isNull());
    }

    void numbersInTextColumnsReadAsText()
    {
        await(m_service->database());
        RawDb raw(m_path);
        QVERIFY(raw.exec(kRawInsert));
        // Unquoted, SQLite keeps these as numbers; the repository still reads them as their text.
        QVERIFY(raw.exec(u"UPDATE videos SET youtube_video_id = 42, import_error = 1.5, title = 7"_s));
        const auto v = await(m_repo->getVideoById(u"raw"_s));
        QCOMPARE(v->youtubeVideoId, u"42"_s);
        QCOMPARE(v->importError, u"1.5"_s);
        QCOMPARE(v->title, u"7"_s);
    }

    // Rows read together share equal import texts; each still reads its own.
    void eachRowOfAListKeepsItsImportTexts_data()
    {
        QTest::addColumn<QStringList>("sources"); // SQL values, newest row first
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QStringList>("expectedSources");
        QTest::addColumn<QStringList>("expectedStatuses");
        QTest::newRow("all alike") << QStringList{u"'none'"_s, u"'none'"_s, u"'none'"_s}
                                   << QStringList{u"'idle'"_s, u"'idle'"_s, u"'idle'"_s}
                                   << QStringList{u"none"_s, u"none"_s, u"none"_s}
                                   << QStringList{u"idle"_s, u"idle"_s, u"idle"_s};
        QTest::newRow("alternating") << QStringList{u"'youtube'"_s, u"'none'"_s, u"'youtube'"_s}
                                     << QStringList{u"'ready'"_s, u"'failed'"_s, u"'ready'"_s}
                                     << QStringList{u"youtube"_s, u"none"_s, u"youtube"_s}
                                     << QStringList{u"ready"_s, u"failed"_s, u"ready"_s};
        // Here the second status is the integer 42, and it must read as "42", the same as the
        // quoted text before it.
        QTest::newRow("empty and number after text")
            << QStringList{u"'lan_share'"_s, u"''"_s, u"''"_s} << QStringList{u"'42'"_s, u"42"_s, u"'idle'"_s}
            << QStringList{u"lan_share"_s, u""_s, u""_s} << QStringList{u"42"_s, u"42"_s, u"idle"_s};
        // The middle row's texts are prefixes of the row before, so each row must read its own
        // full text.
        QTest::newRow("prefix of the row before")
            << QStringList{u"'youtube'"_s, u"'you'"_s, u"'youtube'"_s}
            << QStringList{u"'downloading_video'"_s, u"'downloading'"_s, u"'处理'"_s}
            << QStringList{u"youtube"_s, u"you"_s, u"youtube"_s}
            << QStringList{u"downloading_video"_s, u"downloading"_s, u"处理"_s};
    }

    void eachRowOfAListKeepsItsImportTexts()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, expectedSources);
        QFETCH(QStringList, expectedStatuses);
        QStringList expectedIds;
        for (int i = 0; i < sources.size(); ++i) {
            Video v = makeVideo(u"v%1"_s.arg(i), u"profile:3"_s);
            // Day 10 - i makes v0 the newest, and the list comes newest first, so expectedIds
            // follows the order of the data columns.
            v.createdAt = IsoDateTime::local(2025, 6, 10 - i);
            await(m_repo->saveVideo(v));
            expectedIds << v.id;
        }
        RawDb raw(m_path);
        for (int i = 0; i < sources.size(); ++i) {
            // The data values go in as raw SQL, so their quoting decides whether a text or a
            // number is stored.
            QVERIFY(raw.exec(u"UPDATE videos SET import_source = %1, import_status = %2 WHERE id = 'v%3'"_s.arg(
                sources[i], statuses[i], QString::number(i))));
        }
        const QList<Video> all = await(m_repo->getAllVideos(u"profile:3"_s));
        QCOMPARE(ids(all), expectedIds);
        QStringList readSources, readStatuses;
        for (const Video& v : all) {
            QCOMPARE(v.dataSpace, u"profile:3"_s);
            readSources << v.importSource;
            readStatuses << v.importStatus;
        }
        QCOMPARE(readSources, expectedSources);
        QCOMPARE(readStatuses, expectedStatuses);
    }

    void nullHashRowLoadsWithTheRest()
    {
        // The column allows NULL, so a row written by other means may carry it.
        await(m_repo->saveVideo(makeVideo(u"good"_s)));
        RawDb raw(m_path);
        QVERIFY(raw.exec(kRawInsert));
        QVERIFY(raw.exec(u"UPDATE videos SET hash = NULL WHERE id = 'raw'"_s));
        // The raw row takes the column default for data_space and still loads beside the saved
        // one.
        QCOMPARE(await(m_repo->getAllVideos()).size(), 2);
        QCOMPARE(await(m_repo->getVideoById(u"raw"_s))->hash, u""_s);
    }

    // Each row spoils one column of the planted row, and the message gives the exact log text
    // expected for it.
    void malformedRowsAreSkipped_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed date") << u"created_at = '4 March 2025'"_s
                                        << u"Invalid video row raw: created_at is not a date: \"4 March 2025\""_s;
        QTest::newRow("date as blob") << u"updated_at = X'3230'"_s
                                      << u"Invalid video row raw: updated_at is not text"_s;
        QTest::newRow("hash as blob") << u"hash = X'3230'"_s << u"Invalid video row raw: hash is not text"_s;
        QTest::newRow("size as text") << u"file_size = 'big'"_s
                                      << u"Invalid video row raw: file_size is not an integer"_s;
        QTest::newRow("duration as real")
            << u"duration_ms = 1.5"_s << u"Invalid video row raw: duration_ms is not an integer"_s;
        QTest::newRow("tracks not JSON")
            << u"subtitle_tracks = '[{'"_s
            << u"Invalid video row raw: subtitle_tracks Invalid subtitle track data: not JSON"_s;
        QTest::newRow("tracks not a list")
            << u"audio_tracks = '{}'"_s
            << u"Invalid video row raw: audio_tracks Invalid audio track data: not a list"_s;
    }

    // A row that cannot be read is left out with a log line; the others load
    // and nothing is deleted.
    void malformedRowsAreSkipped()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Video before = makeVideo(u"before"_s);
        // The planted row's creation time falls between these two, so the skip is checked in the
        // middle of the list.
        before.createdAt = IsoDateTime::local(2025, 6, 1);
        Video after = makeVideo(u"after"_s);
        after.createdAt = IsoDateTime::local(2024, 6, 1);
        await(m_repo->saveVideo(before));
        await(m_repo->saveVideo(after));
        RawDb raw(m_path);
        QVERIFY(raw.exec(kRawInsert));
        QVERIFY(raw.exec(u"UPDATE videos SET "_s + change + u" WHERE id = 'raw'"_s));
        // Made just before the read, so only lines from this read are captured.
        LogCapture log;
        QCOMPARE(ids(await(m_repo->getAllVideos())), (QStringList{u"before"_s, u"after"_s}));
        QVERIFY2(log.contains(u"[VideoRepository] Skipped unreadable row: "_s + message),
                 qPrintable(log.lines().join('\n')));
        // A direct read by id returns nothing for the bad row instead of failing.
        QVERIFY(!await(m_repo->getVideoById(u"raw"_s)));
        QCOMPARE(raw.value(u"SELECT count(*) FROM videos"_s).toInt(), 3); // nothing lost
    }

    // Traced: plain and elsewhere share one path and give one key; the content URI replaces the
    // path of its video; an empty URI falls back to the path; an empty path gives no key.
    void storageKeysOfEveryRowInEverySpace()
    {
        Video plain = makeVideo(u"plain"_s);
        Video elsewhere = makeVideo(u"elsewhere"_s, u"profile:7"_s);
        elsewhere.filePath = plain.filePath; // the same file in another space
        Video viaUri = makeVideo(u"uri"_s);
        viaUri.contentUri = u"content://media/1"_s;
        Video emptyUri = makeVideo(u"empty-uri"_s, u"profile:8"_s);
        emptyUri.contentUri = u""_s;
        Video pending = makeVideo(u"pending"_s);
        pending.filePath = u""_s; // a YouTube import with no file yet
        for (const Video& v : {plain, elsewhere, viaUri, emptyUri, pending})
            await(m_repo->saveVideo(v));
        QStringList keys = await(m_repo->getAllStorageKeys());
        // Sorted first, since the order of the keys is not checked.
        keys.sort();
        QCOMPARE(keys, (QStringList{u"/media/empty-uri.mp4"_s, u"/media/plain.mp4"_s, u"content://media/1"_s}));
    }

    void spacesAreKeptApart()
    {
        Video older = makeVideo(u"old"_s);
        // Just before the newer one's time, so the list order "new" then "old" is decided within a
        // few milliseconds.
        older.createdAt = IsoDateTime::local(2024, 12, 31, 23, 59, 59, 999);
        Video newer = makeVideo(u"new"_s);
        newer.createdAt = IsoDateTime::local(2025, 1, 2);
        newer.hash = u"shared"_s;
        Video other = makeVideo(u"p7"_s, u"profile:7"_s);
        other.hash = u"shared"_s;
        for (const Video& v : {older, newer, other})
            await(m_repo->saveVideo(v));

        QCOMPARE(ids(await(m_repo->getAllVideos())), (QStringList{u"new"_s, u"old"_s}));
        QCOMPARE(ids(await(m_repo->getAllVideos(u"profile:7"_s))), QStringList{u"p7"_s});
        QVERIFY(await(m_repo->getAllVideos(u"profile:8"_s)).isEmpty());

        QCOMPARE(await(m_repo->getVideoById(u"p7"_s))->dataSpace, u"profile:7"_s);
        // With a space the lookup is limited to it; without one, a row in any space is found.
        QVERIFY(await(m_repo->getVideoById(u"p7"_s, u"profile:7"_s)));
        QVERIFY(!await(m_repo->getVideoById(u"p7"_s, DataSpace::anon)));
        QVERIFY(!await(m_repo->getVideoById(u"none"_s)));

        // The same hash in two spaces: each lookup finds only the row of the space it asks for.
        QCOMPARE(await(m_repo->findVideoByHash(u"shared"_s, u"profile:7"_s))->id, u"p7"_s);
        QCOMPARE(await(m_repo->findVideoByHash(u"shared"_s, DataSpace::anon))->id, u"new"_s);
        QVERIFY(!await(m_repo->findVideoByHash(u"shared"_s, u"profile:1"_s)));
    }

    void saveReplacesAndUpdateNeverInserts()
    {
        Video v = makeVideo(u"v"_s);
        v.title = u"first"_s;
        v.thumbnailPath = u"/t.png"_s;
        await(m_repo->saveVideo(v));
        Video replacement = makeVideo(u"v"_s);
        await(m_repo->saveVideo(replacement));
        const auto replaced = await(m_repo->getVideoById(u"v"_s));
        // Saving an existing id replaces the whole row, so fields the new video leaves null are
        // null again.
        QVERIFY(replaced->title.isNull() && replaced->thumbnailPath.isNull()); // replaced whole

        Video changed = replacement.copyWith({.fileName = u"renamed.mp4"_s, .importStatus = ImportStatus::ready});
        await(m_repo->updateVideo(changed));
        QCOMPARE(*await(m_repo->getVideoById(u"v"_s)), changed);

        // Updating an id that is not stored inserts nothing.
        await(m_repo->updateVideo(makeVideo(u"ghost"_s)));
        QVERIFY(!await(m_repo->getVideoById(u"ghost"_s)));
    }

    void positionAndDurationUpdates()
    {
        Video v = makeVideo(u"v"_s);
        v.title = u"kept"_s;
        await(m_repo->saveVideo(v));
        // 12'345'678us is stored as 12'345ms, cutting the 678us, and the update time moves past
        // the saved one.
        await(m_repo->updateLastPlayedPosition(u"v"_s, 12'345'678us));
        auto back = await(m_repo->getVideoById(u"v"_s));
        QCOMPARE(*back->lastPlayedPosition, 12'345ms);
        QVERIFY(back->updatedAt->isAfter(*v.updatedAt));

        const IsoDateTime stamp = IsoDateTime::local(2030, 5, 6, 7, 8, 9, 10);
        // 90'000'999us becomes 90'000ms, the update time is the given stamp, and the title and
        // position stay.
        await(m_repo->updateDuration(u"v"_s, 90'000'999us, stamp));
        back = await(m_repo->getVideoById(u"v"_s));
        QCOMPARE(back->duration, 90'000ms);
        QCOMPARE(*back->updatedAt, stamp);
        QCOMPARE(back->title, u"kept"_s);
        QCOMPARE(*back->lastPlayedPosition, 12'345ms);
    }

    // Only files of a received video inside the received-files folder go: the video and its
    // subtitle, the latter listed twice. A folder whose name only begins alike, a path climbing
    // out with "..", a link inside pointing out, a link outside pointing in, and a file missing on
    // disk are all left alone without failing the delete.
    void deleteRemovesOnlyReceivedFilesInsideTheirFolder()
    {
        const QString docs = m_home->documents();
        const QString root = docs + u"/lan_share_videos"_s;
        const QString video = root + u"/1700000000000_clip.mp4"_s;
        const QString subtitle = root + u"/1700000000000_clip.srt"_s;
        const QString sibling = docs + u"/lan_share_videos2/other.srt"_s;
        const QString climbing = root + u"/../mine.srt"_s;
        const QString outsideTarget = docs + u"/private/secret.srt"_s;
        const QString linkOut = root + u"/link.srt"_s;
        const QString pointedAt = root + u"/pointed_at.srt"_s;
        const QString linkIn = docs + u"/elsewhere/link_in.srt"_s;
        const QString favoriteFolderFile = docs + u"/Parlowen/subtitles/keep_custom.srt"_s;
        for (const QString& f :
             {video, subtitle, sibling, docs + u"/mine.srt"_s, outsideTarget, favoriteFolderFile, pointedAt})
            writeFile(f);
        // QFile::link takes the target first: linkOut points at outsideTarget.
        QVERIFY(QFile::link(outsideTarget, linkOut));
        QDir().mkpath(docs + u"/elsewhere"_s);
        QVERIFY(QFile::link(pointedAt, linkIn));

        Video v = makeVideo(u"lan"_s);
        v.importSource = ImportSource::lanShare;
        v.importStatus = ImportStatus::ready;
        // Spaces and a newline around the path; the file is still found and deleted.
        v.filePath = u"  "_s + video + u"\n"_s;
        v.subtitleTracks = {{u"s1"_s, u"en"_s, subtitle, false, std::nullopt, QString()},
                            {u"s2"_s, u"en"_s, subtitle, false, std::nullopt, QString()},
                            {u"s3"_s, u"en"_s, sibling, false, std::nullopt, QString()},
                            {u"s4"_s, u"en"_s, climbing, false, std::nullopt, QString()},
                            {u"s5"_s, u"en"_s, linkOut, false, std::nullopt, QString()},
                            {u"s6"_s, u"en"_s, u""_s, true, 1, QString()},
                            {u"s7"_s, u"en"_s, root + u"/gone.srt"_s, false, std::nullopt, QString()},
                            {u"s8"_s, u"en"_s, linkIn, false, std::nullopt, QString()}};
        await(m_repo->saveVideo(v));
        await(m_repo->deleteVideo(u"lan"_s));

        QVERIFY(!await(m_repo->getVideoById(u"lan"_s)));
        QVERIFY(!QFileInfo::exists(video));
        QVERIFY(!QFileInfo::exists(subtitle));
        QVERIFY(QFileInfo::exists(sibling));
        QVERIFY(QFileInfo::exists(docs + u"/mine.srt"_s));
        QVERIFY(QFileInfo(linkOut).isSymLink());
        QVERIFY(QFileInfo::exists(outsideTarget));
        QVERIFY(QFileInfo::exists(favoriteFolderFile));
        QVERIFY(QFileInfo(linkIn).isSymLink()); // a path outside is never touched
        QVERIFY(QFileInfo::exists(pointedAt));
    }

    // The flag off, or an import source other than the received one, keeps the file even inside
    // the received-files folder.
    void deleteKeepsFilesWhenNotManaged_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("deleteManagedFiles");
        QTest::newRow("flag off") << ImportSource::lanShare << false;
        QTest::newRow("local import") << ImportSource::none << true;
        QTest::newRow("youtube import") << ImportSource::youtube << true;
    }

    void deleteKeepsFilesWhenNotManaged()
    {
        QFETCH(QString, source);
        QFETCH(bool, deleteManagedFiles);
        const QString file = m_home->documents() + u"/lan_share_videos/a.mp4"_s;
        writeFile(file);
        Video v = makeVideo(u"v"_s);
        v.filePath = file;
        v.importSource = source;
        await(m_repo->saveVideo(v));
        await(m_repo->deleteVideo(u"v"_s, deleteManagedFiles));
        QVERIFY(!await(m_repo->getVideoById(u"v"_s)));
        QVERIFY(QFileInfo::exists(file));
    }

    void deleteOfAnUnknownIdSucceeds()
    {
        await(m_repo->saveVideo(makeVideo(u"v"_s)));
        // Deleting an id that is not stored completes without throwing and leaves the other row.
        await(m_repo->deleteVideo(u"nope"_s));
        QCOMPARE(await(m_repo->getAllVideos()).size(), 1);
    }

    // The repository went before the database answered: a delete asked for
    // still ends (its read and its delete share one database handle); the
    // interface's own merge stops without writing.
    void goneBeforeTheDatabaseAnswers_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("anon");
        QTest::newRow("delete") << u"delete"_s << QStringList{u"kept"_s};
        QTest::newRow("merge of a wrapper") << u"merge"_s << QStringList{u"kept"_s, u"gone"_s};
    }
    void goneBeforeTheDatabaseAnswers()
    {
        QFETCH(QString, step);
        Video gone = makeVideo(u"gone"_s);
        gone.createdAt = IsoDateTime::local(2024, 1, 1); // listed after "kept"
        await(m_repo->saveVideo(gone));
        await(m_repo->saveVideo(makeVideo(u"kept"_s)));
        // The wrapper's mergeIntoSpace is the interface's own, reading and writing through the
        // forwarded calls.
        auto wrapper = std::make_unique<Forwarding>(*m_repo);
        const Video merged = makeVideo(u"merged"_s);
        // The merge ignores its input and returns only "merged", so a write would show as "merged"
        // replacing both rows.
        VideoRepository::SpaceMerge merge = [merged](const QList<Video>&) { return QList<Video>{merged}; };

        bool done = false;
        // The task starts and stops at its first wait on the database, so done is still false
        // right after.
        auto watching = markDone(step == u"delete"_s ? m_repo->deleteVideo(u"gone"_s, true)
                                                     : withoutResult(wrapper->mergeIntoSpace(DataSpace::anon, merge)),
                                 &done);
        QVERIFY(!done);
        if (step == u"delete"_s)
            m_repo.reset();
        else
            wrapper.reset();
        // QTRY runs the event loop until the task ends or ten seconds pass.
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        // A fresh repository on the same service reads the final state: the delete removed "gone",
        // while the stopped merge wrote nothing and both rows remain.
        VideoRepositoryImpl again(*m_service);
        QTEST(ids(await(again.getAllVideos())), "anon");
    }

    void replacingASpace()
    {
        await(m_repo->saveVideo(makeVideo(u"a1"_s, u"profile:7"_s)));
        await(m_repo->saveVideo(makeVideo(u"a2"_s, u"profile:7"_s)));
        await(m_repo->saveVideo(makeVideo(u"anon1"_s)));
        await(m_repo->saveVideo(makeVideo(u"moved"_s, u"profile:9"_s)));

        Video kept = makeVideo(u"a2"_s, u"profile:7"_s).copyWith({.title = u"remote form"_s});
        Video fromAnon = makeVideo(u"new"_s); // carries "anon"
        Video fromOther = makeVideo(u"moved"_s, u"profile:9"_s);
        // Traced: a1 is not listed and goes; a2 is rewritten with its new title; "new" from anon
        // and "moved" from profile 9 both land in profile 7; anon1 in another space is untouched.
        await(m_repo->replaceAllInSpace(u"profile:7"_s, {kept, fromAnon, fromOther}));

        const QList<Video> space = await(m_repo->getAllVideos(u"profile:7"_s));
        const QStringList spaceIds = ids(space);
        QCOMPARE(QSet<QString>(spaceIds.cbegin(), spaceIds.cend()), (QSet<QString>{u"a2"_s, u"new"_s, u"moved"_s}));
        for (const Video& v : space)
            QCOMPARE(v.dataSpace, u"profile:7"_s);
        QCOMPARE(await(m_repo->getVideoById(u"a2"_s))->title, u"remote form"_s);
        // Listing a row from another space moves it rather than copying it.
        QVERIFY(await(m_repo->getAllVideos(u"profile:9"_s)).isEmpty()); // the row moved over
        QCOMPARE(ids(await(m_repo->getAllVideos())), QStringList{u"anon1"_s});

        // An empty list clears this space only.
        await(m_repo->replaceAllInSpace(u"profile:7"_s, {}));
        QVERIFY(await(m_repo->getAllVideos(u"profile:7"_s)).isEmpty());
        QCOMPARE(ids(await(m_repo->getAllVideos())), QStringList{u"anon1"_s});
    }

    void failedReplacementChangesNothing()
    {
        await(m_repo->saveVideo(makeVideo(u"a1"_s, u"profile:7"_s)));
        {
            // Scoped so the raw connection closes before the repository writes.
            RawDb raw(m_path);
            QVERIFY(raw.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN NEW.id = 'bad' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s));
        }
        // The trigger refuses "bad" after "ok" was inserted; the error surfaces as a DatabaseError
        // and the whole replacement is undone, so a1 stays and "ok" is absent.
        QVERIFY_THROWS_EXCEPTION(
            DatabaseError, await(m_repo->replaceAllInSpace(u"profile:7"_s, {makeVideo(u"ok"_s), makeVideo(u"bad"_s)})));
        QCOMPARE(ids(await(m_repo->getAllVideos(u"profile:7"_s))), QStringList{u"a1"_s});
        QVERIFY(!await(m_repo->getVideoById(u"ok"_s)));
    }

    void upgradedFileReadsThroughTheRepository()
    {
        {
            RawDb raw(m_path);
            // The file gets this schema text before the service ever opens it, and the row below
            // sets only the columns that text has.
            QVERIFY(raw.exec(QString::fromUtf8(kVersion6Schema)));
            QVERIFY(raw.exec(u"INSERT INTO videos (id, file_path, file_name, file_size, duration_ms, hash, title, "
                             "created_at, updated_at, subtitle_tracks, audio_tracks, data_space) VALUES "
                             "('v1', '/m/a.mp4', 'a.mp4', 10, 61000, 'h1', 'A', '2024-01-01T10:00:00.000', "
                             "'2024-01-02T10:00:00.000', "
                             "'[{\"id\":\"1\",\"language\":\"en\",\"file_path\":\"/s.srt\",\"is_embedded\":true}]', "
                             "NULL, 'anon')"_s));
        }
        const QList<Video> all = await(m_repo->getAllVideos());
        QCOMPARE(all.size(), 1);
        const Video& v = all.first();
        // 61000 stored milliseconds read as 61 seconds.
        QCOMPARE(v.duration, 61s);
        QCOMPARE(v.importStatus, u"idle"_s);
        QCOMPARE(v.subtitleTracks.size(), 1);
        QVERIFY(!v.subtitleTracks.first().isEmbedded); // JSON true is not the number 1
        QCOMPARE(*v.createdAt, IsoDateTime::local(2024, 1, 1, 10));
    }

private:
    // Torn down explicitly in cleanup in reverse order, not by declaration order.
    std::unique_ptr<TempHome> m_home;
    QString m_path;
    std::unique_ptr<DatabaseService> m_service;
    std::unique_ptr<VideoRepositoryImpl> m_repo;
};

QTEST_GUILESS_MAIN(TstVideoRepository)
#include "tst_video_repository.moc"
