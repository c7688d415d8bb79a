#pragma once

// A small stateful study server on a FakeServer: the profiles (served by
// ProfilesOnServer), the videos of each profile (list, create, title change,
// delete, add_audio, add_subtitle, upsert_edited_subtitle; the audio and
// subtitle tracks a video got are listed with it, as the real server does)
// and the favorites (list, create), with one scripted failure: the n-th
// request of one kind answered with 500 or with a dropped connection.

#include "support/fake_server.h"
#include "support/profiles_server.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace parlowen::test {

class StudyServerModel {
public:
    using JsonValue = nlohmann::ordered_json;

    // The request kinds a failure can hit.
    static inline const QString kList = QStringLiteral("list");
    static inline const QString kCreate = QStringLiteral("create");
    static inline const QString kDelete = QStringLiteral("delete");
    static inline const QString kUpdate = QStringLiteral("update");
    static inline const QString kAddAudio = QStringLiteral("add_audio");
    static inline const QString kAddSubtitle = QStringLiteral("add_subtitle");
    static inline const QString kUpsertSubtitle = QStringLiteral("upsert_edited_subtitle");
    static inline const QString kFavoritesList = QStringLiteral("favorites_list");
    static inline const QString kFavoritesPost = QStringLiteral("favorites_post");

    struct Failure {
        QString kind;   // "" for none
        int atCall = 1; // the n-th request of that kind (1-based)
        // Drop the connection instead of answering 500, before the request
        // takes effect. (Answers lost after the effect are the interruption
        // driver's case: an HTTP client may resend a request whose
        // connection dropped, which no client code can tell.)
        bool drop = false;
    };

    explicit StudyServerModel(FakeServer& server)
        : m_server(server)
        , m_profiles(server, {})
    {
        install();
    }

    // Every server video, of every profile.
    JsonValue videos = JsonValue::array();
    // Every favorite, of every profile.
    JsonValue favorites = JsonValue::array();
    // add_subtitle bodies by video id.
    QHash<QString, QList<JsonValue>> subtitles;
    // upsert_edited_subtitle bodies and add_audio calls by video id.
    QHash<QString, QList<JsonValue>> editedSubtitles;
    QHash<QString, int> audios;
    Failure failure;
    QHash<QString, int> calls;
    // Whether the list gives each video's "audio_tracks" and
    // "subtitle_tracks" (empty arrays when it has none); false: it leaves
    // both out, as a record may.
    bool listsTracks = true;

    void addProfile(qint64 id, const QString& name, bool isDefault = false)
    {
        m_profiles.add(profileJson(id, name, isDefault));
    }

    // A server video that was there before (its id "pre-<n>").
    QString addVideo(qint64 profile, const QString& hash)
    {
        const QString id = QStringLiteral("pre-%1").arg(++m_nextId);
        videos.push_back({{"id", id.toStdString()}, {"profile", profile}, {"hash", hash.toStdString()}});
        return id;
    }

    // A favorite on the server (its id a number), of a server video.
    void addFavorite(const QString& videoId, const QString& content, qint64 startMs, qint64 profile)
    {
        favorites.push_back({{"id", ++m_nextId},
                             {"video", videoId.toStdString()},
                             {"profile", profile},
                             {"type", "word"},
                             {"content", content.toStdString()},
                             {"start_time_ms", startMs}});
    }

    // The listed record of a server video; null when there is none.
    JsonValue video(const QString& id) const
    {
        const int index = indexOfVideo(id);
        return index < 0 ? JsonValue() : videos[index];
    }

    QStringList videoIdsWithHash(qint64 profile, const QString& hash) const
    {
        QStringList ids;
        for (const JsonValue& v : videos) {
            if (v["profile"] == profile && v["hash"] == hash.toStdString())
                ids << QString::fromStdString(v["id"].get<std::string>());
        }
        return ids;
    }
    bool hasVideo(const QString& id) const { return indexOfVideo(id) >= 0; }

    // Favorites of one server video, as "content@start".
    QStringList favoritesOf(const QString& videoId) const
    {
        QStringList found;
        for (const JsonValue& f : favorites) {
            if (f["video"] == videoId.toStdString())
                found << QString::fromStdString(f["content"].get<std::string>()) + u'@'
                        + QString::number(f["start_time_ms"].get<qint64>());
        }
        return found;
    }

private:
    static constexpr const char* kVideos = "/api/study/videos/";

    // The scripted 500 when this request is the one to fail.
    std::optional<Response> failureFor(const QString& kind)
    {
        const int n = ++calls[kind];
        if (failure.kind != kind || failure.atCall != n)
            return std::nullopt;
        if (failure.drop)
            return Response::dropped();
        return Response::json({{"detail", "boom"}}, 500);
    }

    // Lists an edited subtitle with its video (an upsert replaces the one of
    // its language); answers the subtitle's record.
    JsonValue addSubtitleTrack(int index, const JsonValue& body)
    {
        JsonValue& tracks = videos[index]["subtitle_tracks"];
        if (!tracks.is_array())
            tracks = JsonValue::array();
        const JsonValue language = body.value("language", "und");
        for (JsonValue& track : tracks) {
            if (track["language"] == language && track.value("is_edited", false)) {
                track["title"] = body.value("title", "");
                return track;
            }
        }
        JsonValue track = {{"id", ++m_nextId},
                           {"language", language},
                           {"title", body.value("title", "")},
                           {"is_embedded", false},
                           {"is_edited", body.value("is_edited", true)}};
        tracks.push_back(track);
        return track;
    }

    int indexOfVideo(const QString& id) const
    {
        for (int i = 0; i < int(videos.size()); ++i) {
            if (videos[i]["id"] == id.toStdString())
                return i;
        }
        return -1;
    }

    void install()
    {
        m_server.on(QStringLiteral("GET"), QString::fromLatin1(kVideos), [this](const RecordedRequest& r) {
            if (auto failed = failureFor(kList))
                return *failed;
            JsonValue list = JsonValue::array();
            const QString profile = r.queryItem(QStringLiteral("profile"));
            for (JsonValue v : videos) {
                if (!profile.isEmpty() && QString::number(v["profile"].get<qint64>()) != profile)
                    continue;
                for (const char* member : {"audio_tracks", "subtitle_tracks"}) {
                    if (!listsTracks)
                        v.erase(member);
                    else if (!v.contains(member))
                        v[member] = JsonValue::array();
                }
                list.push_back(v);
            }
            return Response::json(list);
        });
        m_server.on(QStringLiteral("POST"), QString::fromLatin1(kVideos), [this](const RecordedRequest& r) {
            if (auto failed = failureFor(kCreate))
                return *failed;
            JsonValue video = r.json();
            video["id"] = QStringLiteral("srv-%1").arg(++m_nextId).toStdString();
            videos.push_back(video);
            return Response::json(video, 201);
        });
        m_server.on(QStringLiteral("DELETE"), QString::fromLatin1(kVideos) + u'*', [this](const RecordedRequest& r) {
            if (auto failed = failureFor(kDelete))
                return *failed;
            const QString id = r.path.mid(int(qstrlen(kVideos))).section(u'/', 0, 0);
            const int index = indexOfVideo(id);
            if (index < 0)
                return Response::json({{"detail", "not found"}}, 404);
            videos.erase(videos.begin() + index);
            return Response{.status = 204};
        });
        m_server.on(QStringLiteral("POST"), QString::fromLatin1(kVideos) + u'*', [this](const RecordedRequest& r) {
            const QStringList parts = r.path.mid(int(qstrlen(kVideos))).split(u'/', Qt::SkipEmptyParts);
            if (parts.size() != 2)
                return Response::json({{"detail", "not found"}}, 404);
            const int index = indexOfVideo(parts[0]);
            if (parts[1] == QStringLiteral("add_audio")) {
                if (auto failed = failureFor(kAddAudio))
                    return *failed;
                if (index < 0)
                    return Response::json({{"detail", "not found"}}, 404);
                audios[parts[0]] += 1;
                const JsonValue body = r.json();
                JsonValue track = {{"id", ++m_nextId},
                                   {"language", body.value("language", "")},
                                   {"title", body.contains("title") ? body["title"] : JsonValue()},
                                   {"is_default", body.value("is_default", false)}};
                videos[index]["audio_tracks"].push_back(track);
                return Response::json(track, 201);
            }
            if (parts[1] != QStringLiteral("add_subtitle"))
                return Response::json({{"detail", "not found"}}, 404);
            if (auto failed = failureFor(kAddSubtitle))
                return *failed;
            if (index < 0)
                return Response::json({{"detail", "not found"}}, 404);
            subtitles[parts[0]].append(r.json());
            return Response::json(addSubtitleTrack(index, r.json()), 201);
        });
        m_server.on(QStringLiteral("PUT"), QString::fromLatin1(kVideos) + u'*', [this](const RecordedRequest& r) {
            const QStringList parts = r.path.mid(int(qstrlen(kVideos))).split(u'/', Qt::SkipEmptyParts);
            if (parts.size() != 2 || parts[1] != QStringLiteral("upsert_edited_subtitle"))
                return Response::json({{"detail", "not found"}}, 404);
            if (auto failed = failureFor(kUpsertSubtitle))
                return *failed;
            const int index = indexOfVideo(parts[0]);
            if (index < 0)
                return Response::json({{"detail", "not found"}}, 404);
            editedSubtitles[parts[0]].append(r.json());
            return Response::json(addSubtitleTrack(index, r.json()), 200);
        });
        m_server.on(QStringLiteral("PATCH"), QString::fromLatin1(kVideos) + u'*', [this](const RecordedRequest& r) {
            if (auto failed = failureFor(kUpdate))
                return *failed;
            const int index = indexOfVideo(r.path.mid(int(qstrlen(kVideos))).section(u'/', 0, 0));
            if (index < 0)
                return Response::json({{"detail", "not found"}}, 404);
            const JsonValue body = r.json();
            if (body.contains("title"))
                videos[index]["title"] = body["title"];
            return Response::json(videos[index]);
        });
        m_server.on(QStringLiteral("GET"), QStringLiteral("/api/study/favorites/"), [this](const RecordedRequest&) {
            if (auto failed = failureFor(kFavoritesList))
                return *failed;
            return Response::json(favorites);
        });
        m_server.on(QStringLiteral("POST"), QStringLiteral("/api/study/favorites/"), [this](const RecordedRequest& r) {
            if (auto failed = failureFor(kFavoritesPost))
                return *failed;
            JsonValue favorite = r.json();
            favorite["id"] = ++m_nextId;
            favorites.push_back(favorite);
            return Response::json(favorite, 201);
        });
    }

    FakeServer& m_server;
    ProfilesOnServer m_profiles;
    int m_nextId = 0;
};

} // namespace parlowen::test
