#pragma once

// The anonymous-merge world shared by the merge tests and the interruption
// driver: signed-out videos with working subtitles and favorites in a real
// database, a study server model, and the checks that nothing was lost and
// nothing went twice to the server.

#include "domain/video.h"
#include "domain/video_repository.h"
#include "features/library/domain/study_repository.h"
#include "features/subtitles/application/subtitle_editor_service.h"
#include "infra/db/database_service.h"
#include "support/await_task.h"
#include "support/study_server_model.h"
#include "support/subtitle_store.h"

#include <QFile>

#include <stdexcept>
#include <QStringList>

namespace parlowen::test {

struct MergeFixtureVideo {
    QString id;
    QString fileName;
    QString srt;           // the working copy
    QStringList favorites; // contents, one favorite each
};

inline QList<MergeFixtureVideo> mergeFixtureVideos()
{
    return {
        {QStringLiteral("a1"),
         QStringLiteral("alpha.mp4"),
         QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n甲"),
         {QStringLiteral("fa1"), QStringLiteral("fa2")}},
        {QStringLiteral("a2"),
         QStringLiteral("beta.mp4"),
         QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n乙"),
         {QStringLiteral("fb1")}},
        {QStringLiteral("a3"), QStringLiteral("gamma.mp4"), QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n丙"), {}},
    };
}

inline Video mergeFixtureRow(const MergeFixtureVideo& f, const QString& mediaFolder)
{
    Video v;
    v.id = f.id;
    v.title = QStringLiteral("Title ") + f.id;
    v.fileName = f.fileName;
    v.filePath = mediaFolder + u'/' + f.fileName;
    v.fileSize = 1000 + f.id.back().unicode();
    v.duration = std::chrono::seconds(60);
    v.lastPlayedPosition = std::chrono::milliseconds(1500);
    v.createdAt = IsoDateTime::utc(2026, 1, 1, 10);
    v.dataSpace = DataSpace::anon;
    // As the local import keeps them: the first video has two tracks, the
    // second one the default.
    if (f.id == u"a1")
        v.audioTracks = {AudioTrack{.id = QStringLiteral("1"),
                                    .language = QStringLiteral("ja"),
                                    .title = QStringLiteral("Japanese")},
                         AudioTrack{.id = QStringLiteral("2"),
                                    .language = QStringLiteral("en"),
                                    .title = QStringLiteral("English"),
                                    .isDefault = true}};
    else
        v.audioTracks = {AudioTrack{.id = QStringLiteral("1"), .language = QStringLiteral("en"), .isDefault = true}};
    return v;
}

// The language the server's audio track of a fixture video must have.
inline QString mergeFixtureAudioLanguage(const Video& v)
{
    for (const AudioTrack& track : v.audioTracks) {
        if (track.isDefault)
            return track.language;
    }
    return QStringLiteral("und");
}

inline QString mergeFixtureHash(const Video& v)
{
    return StudyRepository::computePseudoHash(
        v.fileName, v.fileSize, std::chrono::duration_cast<std::chrono::milliseconds>(v.duration).count());
}

inline QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stores the fixture: rows, working copies and favorites.
inline void seedMergeFixture(VideoRepository& videos, DatabaseService& database, const QString& mediaFolder)
{
    for (const MergeFixtureVideo& f : mergeFixtureVideos()) {
        const Video row = mergeFixtureRow(f, mediaFolder);
        awaitTask(videos.saveVideo(row));
        const QString path = awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(row.storageKey()));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(f.srt.toUtf8()) < 0)
            throw std::runtime_error("cannot write the working copy");
        file.close();
        int start = 1000;
        for (const QString& content : f.favorites) {
            auto db = awaitTask(database.database());
            SqlArgs args{content, f.id, start, content};
            awaitTask(db->execute(QStringLiteral("INSERT INTO favorites (id, video_id, start_time_ms, type, content, "
                                                 "archived, created_at, updated_at) VALUES (?, ?, ?, 'word', ?, 0, "
                                                 "'2026-01-02T00:00:00.000', '2026-01-02T00:00:00.000')"),
                                  std::move(args)));
            start += 1000;
        }
    }
}

// Nothing lost: every fixture video is in "anon" or has its profile row
// (same file), its working copy is as written, and every favorite row is
// still there. Returns the problems, empty when none.
inline QStringList mergeLosses(VideoRepository& videos, DatabaseService& database, const QString& mediaFolder,
                               qint64 profile)
{
    QStringList problems;
    const QList<Video> profileRows = awaitTask(videos.getAllVideos(DataSpace::forProfile(profile)));
    for (const MergeFixtureVideo& f : mergeFixtureVideos()) {
        const Video row = mergeFixtureRow(f, mediaFolder);
        const bool inAnon = awaitTask(videos.getVideoById(f.id, QString(DataSpace::anon))).has_value();
        bool inProfile = false;
        for (const Video& p : profileRows)
            inProfile = inProfile || p.filePath == row.filePath;
        if (!inAnon && !inProfile)
            problems << f.id + QStringLiteral(" lost");
        const QString path = awaitTask(test::subtitleStore().getCustomSubtitlePathForVideo(row.storageKey()));
        if (readWholeFile(path) != f.srt.toUtf8())
            problems << f.id + QStringLiteral(" working copy changed");
        auto db = awaitTask(database.database());
        SqlArgs args{f.id};
        const SqlRecords rows = awaitTask(
            db->rawQuery(QStringLiteral("SELECT id FROM favorites WHERE video_id = ?"), std::move(args)));
        if (rows.size() != f.favorites.size())
            problems << f.id + QStringLiteral(" favorites changed");
    }
    return problems;
}

// Nothing twice on the server: one video per fixture hash in the profile,
// each favorite content once, the working subtitle and the default audio
// track once. Call after a completed merge of every fixture video; also
// checks that everything arrived.
inline QStringList mergeServerProblems(const StudyServerModel& model, const QString& mediaFolder, qint64 profile)
{
    QStringList problems;
    for (const MergeFixtureVideo& f : mergeFixtureVideos()) {
        const Video row = mergeFixtureRow(f, mediaFolder);
        const QStringList ids = model.videoIdsWithHash(profile, mergeFixtureHash(row));
        if (ids.size() != 1) {
            problems << f.id + QStringLiteral(" has %1 server videos").arg(ids.size());
            continue;
        }
        QStringList contents;
        for (const QString& entry : model.favoritesOf(ids.first()))
            contents << entry.section(u'@', 0, 0);
        contents.sort();
        QStringList expected = f.favorites;
        expected.sort();
        if (contents != expected)
            problems << f.id + QStringLiteral(" server favorites: ") + contents.join(u',');
        const qsizetype subtitles = model.subtitles.value(ids.first()).size();
        if (subtitles != 1)
            problems << f.id + QStringLiteral(" subtitle sent %1 times").arg(subtitles);
        const int audios = model.audios.value(ids.first());
        const auto tracks = model.video(ids.first()).value("audio_tracks", StudyServerModel::JsonValue::array());
        if (audios != 1 || tracks.size() != 1
            || QString::fromStdString(tracks[0].value("language", "")) != mergeFixtureAudioLanguage(row))
            problems << f.id + QStringLiteral(" audio track sent %1 times: ").arg(audios)
                    + QString::fromStdString(tracks.dump());
    }
    return problems;
}

} // namespace parlowen::test
