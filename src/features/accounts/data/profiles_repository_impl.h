#pragma once

#include "features/accounts/domain/profiles_repository.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace parlowen {

class ApiClient;

// The client of the account's learner profiles ("/api/accounts/profiles/").
// Every call is authenticated. Refusals give an empty list, nothing or false;
// a request without a usable answer (no connection, a success body of the
// wrong shape, a profile without an integer id) throws.
class ProfilesRepositoryImpl : public ProfilesRepository {
public:
    explicit ProfilesRepositoryImpl(ApiClient& apiClient);

    // The "profiles" of a 200 answer, objects only, in the server's order;
    // empty for a missing or null list and for any other status.
    QCoro::Task<QList<ProfileItem>> fetchProfiles() override;
    // POST {"display_name", "avatar_builtin_id" when given, "is_default"};
    // the created profile on 201, else nothing.
    QCoro::Task<std::optional<ProfileItem>> createProfile(QString displayName, std::optional<QString> avatarBuiltinId,
                                                          bool isDefault) override;
    // PATCH with the given values in the order "display_name",
    // "avatar_builtin_id", "is_default" ({} when none); the updated profile
    // on 200, else nothing.
    QCoro::Task<std::optional<ProfileItem>> updateProfile(qint64 id, ProfileUpdate update) override;
    // True exactly on 200.
    QCoro::Task<bool> deleteProfile(qint64 id) override;

private:
    ApiClient& m_api;
};

} // namespace parlowen
