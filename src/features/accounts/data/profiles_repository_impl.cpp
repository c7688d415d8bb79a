/*
 * Turns the account's profile endpoints into repository calls. Every list read goes through
 * fetchList, which either waits on the last ListFetch or sends a new GET and stores that request's
 * answer or exception in a new shared ListFetch for later asks to find. Create, update and delete
 * call m_writes.note() before sending and await the request through m_writes.finish(), so each
 * write moves the count that list asks are tagged with. The four list methods differ only in two
 * ways: whether a finished answer may serve, and whether a non-200 becomes an empty list.
 */
#include "features/accounts/data/profiles_repository_impl.h"

#include "core/errors/app_error.h"
#include "core/network/api_client.h"

#include <exception>

namespace parlowen {

namespace {

// Callers reach this only after checking for their success status, so a refusal's body is never
// parsed; a success body that is not a JSON object throws the client's generic invalid-response
// message.
Json objectBody(const ApiResponse& response)
{
    std::optional<Json> body = json::parseObject(response.body().toUtf8());
    if (!body)
        throw AppError(ApiClient::kInvalidResponseMessage);
    return std::move(*body);
}

// The list of a 200 answer; nothing for any other status.
std::optional<QList<ProfileItem>> profilesOf(const ApiResponse& response)
{
    // A non-200 answer is not read at all, so a refusal with an unreadable body still gives
    // nullopt rather than a throw.
    if (response.statusCode != 200)
        return std::nullopt;
    QList<ProfileItem> profiles;
    const Json body = objectBody(response);
    const Json* list = json::findMember(body, "profiles");
    // A missing or null "profiles" member is an answered empty list, not nullopt.
    if (!list || list->is_null())
        return profiles;
    if (!list->is_array())
        throw AppError(ApiClient::kInvalidResponseMessage);
    // Elements that are not objects are dropped; an object without an integer id still throws
    // inside fromJson and fails the whole list.
    for (const Json& element : *list) {
        if (element.is_object())
            profiles.append(ProfileItem::fromJson(element));
    }
    return profiles;
}

} // namespace

ProfilesRepositoryImpl::ProfilesRepositoryImpl(ApiClient& apiClient)
    : m_api(apiClient)
{}

QCoro::Task<QList<ProfileItem>> ProfilesRepositoryImpl::fetchProfiles()
{
    // With latestWillDo false, only a request still on its way may be joined; a finished one never
    // serves, and a nullopt answer becomes an empty list.
    auto fetching = fetchList(false);
    const std::optional<QList<ProfileItem>> profiles = co_await std::move(fetching);
    co_return profiles.value_or(QList<ProfileItem>());
}

QCoro::Task<QList<ProfileItem>> ProfilesRepositoryImpl::latestProfiles()
{
    // With latestWillDo true, a second call right after the first completed with a 200 list reuses
    // that list without a new request.
    auto fetching = fetchList(true);
    const std::optional<QList<ProfileItem>> profiles = co_await std::move(fetching);
    co_return profiles.value_or(QList<ProfileItem>());
}

QCoro::Task<std::optional<QList<ProfileItem>>> ProfilesRepositoryImpl::latestListedProfiles()
{
    // Keeps nullopt for a non-200, so the caller can tell a refusal from an empty list.
    return fetchList(true);
}

QCoro::Task<std::optional<QList<ProfileItem>>> ProfilesRepositoryImpl::fetchListedProfiles()
{
    return fetchList(false);
}

QString ProfilesRepositoryImpl::storedToken() const
{
    // The token is used here only to tag and compare list asks; it is not passed to the request
    // below.
    try {
        return m_api.loadToken().value_or(QString());
    } catch (...) {
        // Unknown: nothing already asked can stand for this ask.
        return {};
    }
}

QCoro::Task<std::optional<QList<ProfileItem>>> ProfilesRepositoryImpl::fetchList(bool latestWillDo)
{
    const QString token = storedToken();
    // A local copy keeps the fetch alive across the wait, even if a newer ask replaces m_listFetch
    // meanwhile.
    const std::shared_ptr<ListFetch> last = m_listFetch;
    // Asked under the same token with no write of this client started or
    // ended since: its answer is this ask's answer.
    const bool current = last && last->servesAsk(token, m_writes.value());
    // A finished fetch serves only when latestWillDo holds, it ended without an exception and it
    // had a 200 list; a finished failure or refusal is never reused, and a new request goes out.
    const bool usable = current && (!last->done || (latestWillDo && !last->failure && last->answer));
    if (usable) {
        // Named: g++ 12 may destroy a temporary inside a co_await twice.
        ListFetch::Wait joining{last};
        std::optional<QList<ProfileItem>> profiles = co_await joining;
        co_return profiles;
    }
    // Held here, so the joined ones get their answer even when this
    // repository has gone meanwhile.
    const auto fetch = std::make_shared<ListFetch>(token, m_writes.value());
    // Published before the request is awaited so that asks arriving meanwhile find it; a later ask
    // may replace it, and this coroutine still completes its own fetch through the local pointer.
    m_listFetch = fetch;
    try {
        auto asking = m_api.getJson(kProfilesPath, true);
        const ApiResponse response = co_await std::move(asking);
        // profilesOf can throw for a malformed body; that is stored as the failure in the same way
        // as a network error.
        fetch->answer = profilesOf(response);
    } catch (...) {
        fetch->failure = std::current_exception();
    }
    // Reached on both paths only after answer or failure has been set.
    fetch->land();
    co_return fetch->result();
}

QCoro::Task<std::optional<ProfileItem>> ProfilesRepositoryImpl::createProfile(QString displayName,
                                                                              std::optional<QString> avatarBuiltinId,
                                                                              bool isDefault)
{
    Json body = Json::object();
    body["display_name"] = displayName.toStdString();
    if (avatarBuiltinId)
        body["avatar_builtin_id"] = avatarBuiltinId->toStdString();
    body["is_default"] = isDefault;
    // Noted before the POST is sent, so an ask from here on does not join a list request sent
    // earlier.
    m_writes.note();
    auto posting = m_api.postJson(kProfilesPath, std::move(body), true);
    auto writing = m_writes.finish(std::move(posting));
    const ApiResponse response = co_await std::move(writing);
    // Any other status, 200 included, gives nullopt without the body being read.
    if (response.statusCode != 201)
        co_return std::nullopt;
    co_return ProfileItem::fromJson(objectBody(response));
}

QCoro::Task<std::optional<ProfileItem>> ProfilesRepositoryImpl::updateProfile(qint64 id, ProfileUpdate update)
{
    Json body = Json::object();
    if (update.displayName)
        body["display_name"] = update.displayName->toStdString();
    if (update.avatarBuiltinId)
        body["avatar_builtin_id"] = update.avatarBuiltinId->toStdString();
    // A value that is set but false is still sent; only an absent value is left out.
    if (update.isDefault)
        body["is_default"] = *update.isDefault;
    m_writes.note();
    auto patching = m_api.patchJson(profilePath(id), std::move(body));
    auto writing = m_writes.finish(std::move(patching));
    const ApiResponse response = co_await std::move(writing);
    if (response.statusCode != 200)
        co_return std::nullopt;
    co_return ProfileItem::fromJson(objectBody(response));
}

QCoro::Task<bool> ProfilesRepositoryImpl::deleteProfile(qint64 id)
{
    m_writes.note();
    auto deleting = m_api.deleteJson(profilePath(id));
    auto writing = m_writes.finish(std::move(deleting));
    const ApiResponse response = co_await std::move(writing);
    // Any other status, 204 included, gives false.
    co_return response.statusCode == 200;
}

} // namespace parlowen
