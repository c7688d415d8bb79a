/*
 * Sends the library's study-video requests through ApiClient and turns their status codes and JSON
 * bodies into the repository's results. Each write notes itself in m_writes before sending and
 * passes its request through m_writes.finish, so both its start and its end are counted.
 * tryListVideos records the token and that count with each list request it sends, keyed by address
 * in m_listFetches. A later ask for the same address joins a request still on its way while both
 * still match. Bodies are parsed only for accepted statuses, and a wrong shape there throws
 * AppError.
 */
#include "features/library/data/study_repository_impl.h"

#include "core/errors/app_error.h"
#include "core/network/api_client.h"
#include "core/logging/log_categories.h"

#include <exception>
#include <utility>

namespace parlowen {

namespace {

Json parseBody(const ApiResponse& response)
{
    // This throws rather than returning nothing: callers reach it only on an accepted status,
    // where an unreadable body is a failure, not a refusal.
    const std::optional<Json> parsed = json::parse(response.body().toUtf8());
    if (!parsed)
        throw AppError(ApiClient::kInvalidResponseMessage);
    return *parsed;
}

Json parseObjectBody(const ApiResponse& response)
{
    Json value = parseBody(response);
    // Single-video answers must be objects; an array or a number here throws as well.
    if (!value.is_object())
        throw AppError(ApiClient::kInvalidResponseMessage);
    return value;
}

void logRejectedId(const char* operation)
{
    // Logged at debug level only; the caller still returns its negative result.
    qCDebug(lcStudy, "[StudyRepository] %s: the video id is no path segment; nothing sent", operation);
}

// The list of a 200 answer (its elements that are objects); nothing for any
// other status.
std::optional<QList<Json>> listOf(const ApiResponse& response)
{
    // A non-200 status is a refusal: listVideos turns it into an empty list, while tryListVideos
    // keeps it as nothing.
    if (response.statusCode != 200)
        return std::nullopt;
    const Json body = parseBody(response);
    if (!body.is_array())
        throw AppError(ApiClient::kInvalidResponseMessage);
    QList<Json> videos;
    // Non-object elements are dropped without error, so [{…}, 3, "x", {…}] gives two videos.
    for (const Json& element : body) {
        if (element.is_object())
            videos.append(element);
    }
    return videos;
}

} // namespace

StudyRepositoryImpl::StudyRepositoryImpl(ApiClient& apiClient)
    : m_api(apiClient)
{}

std::optional<QString> StudyRepositoryImpl::videoPath(const QString& videoId, const QString& action)
{
    const std::optional<QString> segment = ApiClient::pathSegment(videoId);
    if (!segment)
        return std::nullopt;
    // For example, id "abc" with action "add_audio" gives the videos path followed by
    // "abc/add_audio/"; with no action it gives "abc/".
    QString path = kVideosPath + *segment + u'/';
    if (!action.isEmpty())
        path += action + u'/';
    return path;
}

QString StudyRepositoryImpl::storedToken() const
{
    try {
        // loadToken may find nothing or fail; both become empty text rather than failing the list.
        return m_api.loadToken().value_or(QString());
    } catch (...) {
        // Unknown: nothing already asked can stand for this ask.
        return {};
    }
}

QCoro::Task<std::optional<QList<Json>>> StudyRepositoryImpl::tryListVideos(std::optional<qint64> profileId)
{
    // The profile filter is part of the key, so lists for different profiles never share a
    // request.
    const QString path = profileId ? kVideosPath + QStringLiteral("?profile=") + QString::number(*profileId)
                                   : kVideosPath;
    const QString token = storedToken();
    // This is a null pointer when no request for this address is recorded.
    const std::shared_ptr<ListFetch> underWay = m_listFetches.value(path);
    // The same list asked under the same token, with no write of this
    // client started or ended since, is on its way: its answer is this
    // ask's answer (the library and a merge may want it at once).
    if (underWay && !underWay->done && underWay->servesAsk(token, m_writes.value())) {
        // Named: g++ 12 may destroy a temporary inside a co_await twice.
        ListFetch::Wait joining{underWay};
        std::optional<QList<Json>> videos = co_await joining;
        co_return videos;
    }
    // Held here, so the joined ones get their answer even when this
    // repository has gone meanwhile.
    const auto alive = m_life.watch();
    // Records this request's token and the current write count; later asks are matched against
    // them.
    const auto fetch = std::make_shared<ListFetch>(token, m_writes.value());
    // Replaces any earlier entry for the address, such as one a write has since made stale. That
    // older request still answers its own waiters.
    m_listFetches.insert(path, fetch);
    try {
        auto asking = m_api.getJson(path, true);
        const ApiResponse response = co_await std::move(asking);
        // listOf may throw for a 200 with a non-array body; that ends in the catch just like a
        // transport failure.
        fetch->answer = listOf(response);
    } catch (...) {
        // The failure is kept on the fetch rather than thrown here, so the joined waiters and this
        // caller get the same outcome through land and result.
        fetch->failure = std::current_exception();
    }
    // alive is checked because the repository and this table may already be gone. The identity
    // check stops an older request from removing a newer entry for the same address.
    if (alive && m_listFetches.value(path) == fetch)
        m_listFetches.remove(path);
    // Hands the answer or failure to every joined waiter.
    fetch->land();
    co_return fetch->result();
}

QCoro::Task<QList<Json>> StudyRepositoryImpl::listVideos(std::optional<qint64> profileId)
{
    std::optional<QList<Json>> videos = co_await tryListVideos(profileId);
    // A refused list becomes an empty one.
    co_return videos ? std::move(*videos) : QList<Json>();
}

QCoro::Task<std::optional<Json>> StudyRepositoryImpl::createVideo(CreateStudyVideoRequest request)
{
    Json body = Json::object();
    body["profile"] = request.profileId;
    body["file_name"] = request.fileName.toStdString();
    body["file_size"] = request.fileSize;
    body["duration_ms"] = request.durationMs;
    body["hash"] = request.hash.toStdString();
    // Optional fields are left out of the body, not sent as null.
    if (request.title)
        body["title"] = request.title->toStdString();
    if (request.thumbnailUri)
        body["thumbnail_uri"] = request.thumbnailUri->toStdString();
    body["last_played_position_ms"] = request.lastPlayedPositionMs;
    // Counted before sending, so a list already on its way no longer serves asks made after this
    // point.
    m_writes.note();
    auto writing = m_writes.finish(m_api.postJson(kVideosPath, std::move(body), true));
    const ApiResponse response = co_await std::move(writing);
    // Only 201 counts; a 200 gives nothing.
    if (response.statusCode != 201)
        co_return std::nullopt;
    co_return parseObjectBody(response);
}

QCoro::Task<std::optional<Json>> StudyRepositoryImpl::updateVideo(QString videoId, std::optional<QString> title)
{
    // Without a title there is nothing to change, so no request is sent.
    if (!title)
        co_return std::nullopt;
    const std::optional<QString> path = videoPath(videoId);
    if (!path) {
        logRejectedId("updateVideo");
        co_return std::nullopt;
    }
    Json body = Json::object();
    body["title"] = title->toStdString();
    m_writes.note();
    auto writing = m_writes.finish(m_api.patchJson(*path, std::move(body)));
    const ApiResponse response = co_await std::move(writing);
    if (response.statusCode != 200)
        co_return std::nullopt;
    co_return parseObjectBody(response);
}

QCoro::Task<bool> StudyRepositoryImpl::deleteVideo(QString videoId)
{
    const std::optional<QString> path = videoPath(videoId);
    if (!path) {
        logRejectedId("deleteVideo");
        co_return false;
    }
    m_writes.note();
    auto writing = m_writes.finish(m_api.deleteJson(*path));
    const ApiResponse response = co_await std::move(writing);
    // Either success code counts; the body is not read.
    co_return response.statusCode == 204 || response.statusCode == 200;
}

QCoro::Task<bool> StudyRepositoryImpl::addSubtitle(QString videoId, QString contentText, QString format, bool isEdited,
                                                   QString language, std::optional<QString> title)
{
    const std::optional<QString> path = videoPath(videoId, QStringLiteral("add_subtitle"));
    if (!path) {
        logRejectedId("addSubtitle");
        co_return false;
    }
    Json body = Json::object();
    body["language"] = language.toStdString();
    body["format"] = format.toStdString();
    body["content_text"] = contentText.toStdString();
    body["is_edited"] = isEdited;
    if (title)
        body["title"] = title->toStdString();
    m_writes.note();
    auto writing = m_writes.finish(m_api.postJson(*path, std::move(body), true));
    const ApiResponse response = co_await std::move(writing);
    co_return response.statusCode == 201 || response.statusCode == 200;
}

QCoro::Task<bool> StudyRepositoryImpl::addAudio(QString videoId, QString language, std::optional<QString> title)
{
    const std::optional<QString> path = videoPath(videoId, QStringLiteral("add_audio"));
    if (!path) {
        logRejectedId("addAudio");
        co_return false;
    }
    Json body = Json::object();
    body["language"] = language.toStdString();
    if (title)
        body["title"] = title->toStdString();
    // Always sent as true.
    body["is_default"] = true;
    m_writes.note();
    auto writing = m_writes.finish(m_api.postJson(*path, std::move(body), true));
    const ApiResponse response = co_await std::move(writing);
    co_return response.statusCode == 201 || response.statusCode == 200;
}

QCoro::Task<bool> StudyRepositoryImpl::upsertEditedSubtitle(QString videoId, QString srtText, QString language,
                                                            QString title)
{
    const std::optional<QString> path = videoPath(videoId, QStringLiteral("upsert_edited_subtitle"));
    if (!path) {
        logRejectedId("upsertEditedSubtitle");
        co_return false;
    }
    Json body = Json::object();
    body["language"] = language.toStdString();
    // The format is fixed to "srt" whatever the text holds.
    body["format"] = "srt";
    body["content_text"] = srtText.toStdString();
    body["title"] = title.toStdString();
    m_writes.note();
    auto writing = m_writes.finish(m_api.putJson(*path, std::move(body)));
    const ApiResponse response = co_await std::move(writing);
    co_return response.statusCode == 200;
}

QCoro::Task<std::optional<Json>> StudyRepositoryImpl::getLatestEditedSubtitle(QString videoId,
                                                                              std::optional<QString> language)
{
    std::optional<QString> path = videoPath(videoId, QStringLiteral("latest_edited_subtitle"));
    if (!path) {
        logRejectedId("getLatestEditedSubtitle");
        co_return std::nullopt;
    }
    // queryValue encodes the language for use as a query value.
    if (language)
        *path += QStringLiteral("?language=") + ApiClient::queryValue(*language);
    // This is a read: it touches no write count and shares no request with other asks.
    const ApiResponse response = co_await m_api.getJson(*path, true);
    if (response.statusCode != 200)
        co_return std::nullopt;
    co_return parseObjectBody(response);
}

} // namespace parlowen
