#pragma once

#include "core/async/life_guard.h"
#include "core/async/shared_fetch.h"
#include "features/library/domain/study_repository.h"

#include <QHash>

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace parlowen {

class ApiClient;
struct ApiResponse;

// The client of the server's study-videos resource ("/api/study/videos/"):
// the cloud copy of each learner profile's library list, with audio tracks
// and subtitles attached. Every request is authenticated.
//
// A status outside the accepted ones gives the empty or negative result;
// transport failures and a success body of the wrong shape throw. Video ids
// go into the address as one percent-encoded path segment; an id that cannot
// be one ("", ".", "..") is never sent and gives the negative result, as an
// unknown id would.
//
// A list asked while the same one is on its way under the same token, with no
// write through this client started or ended since, takes that request's
// answer instead of sending another.
class StudyRepositoryImpl : public StudyRepository {
public:
    explicit StudyRepositoryImpl(ApiClient& apiClient);

    // GET "/api/study/videos/" (with "?profile=<id>" when given). On 200 the
    // array's elements that are objects, in server order; any other status
    // gives an empty list.
    QCoro::Task<QList<Json>> listVideos(std::optional<qint64> profileId) override;
    // As listVideos, but nothing when the server did not answer 200, so a
    // refused request is told from an empty list.
    QCoro::Task<std::optional<QList<Json>>> tryListVideos(std::optional<qint64> profileId) override;

    // POST "/api/study/videos/"; the created object on 201, else nothing
    // (200 included).
    QCoro::Task<std::optional<Json>> createVideo(CreateStudyVideoRequest request) override;

    // PATCH "/api/study/videos/<id>/" {"title"}; without a title nothing is
    // sent. The updated object on 200, else nothing.
    QCoro::Task<std::optional<Json>> updateVideo(QString videoId, std::optional<QString> title) override;

    // DELETE "/api/study/videos/<id>/"; true on 204 or 200.
    QCoro::Task<bool> deleteVideo(QString videoId) override;

    // POST ".../<id>/add_subtitle/" {"language", "format", "content_text",
    // "is_edited", "title" when given}; true on 201 or 200.
    QCoro::Task<bool> addSubtitle(QString videoId, QString contentText, QString format, bool isEdited, QString language,
                                  std::optional<QString> title) override;

    // POST ".../<id>/add_audio/" {"language", "title" when given,
    // "is_default": true}; true on 201 or 200.
    QCoro::Task<bool> addAudio(QString videoId, QString language, std::optional<QString> title) override;

    // PUT ".../<id>/upsert_edited_subtitle/" {"language", "format": "srt",
    // "content_text", "title"}; true only on 200.
    QCoro::Task<bool> upsertEditedSubtitle(QString videoId, QString srtText, QString language, QString title) override;

    // GET ".../<id>/latest_edited_subtitle/" (with "?language=" when given);
    // the subtitle object on 200 (its "content_text" is the SRT), else nothing.
    QCoro::Task<std::optional<Json>> getLatestEditedSubtitle(QString videoId, std::optional<QString> language) override;

private:
    // "/api/study/videos/<id>/<action>"; nothing for an id that is no segment.
    static std::optional<QString> videoPath(const QString& videoId, const QString& action = {});

    // One list request on its way, and those who wait for its answer.
    using ListFetch = SharedFetch<std::optional<QList<Json>>>;

    // The stored token; empty when there is none or it cannot be read.
    QString storedToken() const;

    ApiClient& m_api;
    // The list requests on their way, by address.
    QHash<QString, std::shared_ptr<ListFetch>> m_listFetches;
    // Each write's start and end: a list sent before either may not show it.
    WriteCount m_writes;
    LifeGuard m_life;
};

} // namespace parlowen
