#include "features/accounts/data/profiles_repository_impl.h"

#include "core/errors/app_error.h"
#include "core/network/api_client.h"

namespace parlowen {

namespace {

Json objectBody(const ApiResponse& response)
{
    std::optional<Json> body = json::parseObject(response.body().toUtf8());
    if (!body)
        throw AppError(ApiClient::kInvalidResponseMessage);
    return std::move(*body);
}

} // namespace

ProfilesRepositoryImpl::ProfilesRepositoryImpl(ApiClient& apiClient)
    : m_api(apiClient)
{}

QCoro::Task<QList<ProfileItem>> ProfilesRepositoryImpl::fetchProfiles()
{
    const ApiResponse response = co_await m_api.getJson(kProfilesPath, true);
    QList<ProfileItem> profiles;
    if (response.statusCode != 200)
        co_return profiles;
    const Json body = objectBody(response);
    const Json* list = json::findMember(body, "profiles");
    if (!list || list->is_null())
        co_return profiles;
    if (!list->is_array())
        throw AppError(ApiClient::kInvalidResponseMessage);
    for (const Json& element : *list) {
        if (element.is_object())
            profiles.append(ProfileItem::fromJson(element));
    }
    co_return profiles;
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
    const ApiResponse response = co_await m_api.postJson(kProfilesPath, std::move(body), true);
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
    if (update.isDefault)
        body["is_default"] = *update.isDefault;
    const ApiResponse response = co_await m_api.patchJson(profilePath(id), std::move(body));
    if (response.statusCode != 200)
        co_return std::nullopt;
    co_return ProfileItem::fromJson(objectBody(response));
}

QCoro::Task<bool> ProfilesRepositoryImpl::deleteProfile(qint64 id)
{
    const ApiResponse response = co_await m_api.deleteJson(profilePath(id));
    co_return response.statusCode == 200;
}

} // namespace parlowen
