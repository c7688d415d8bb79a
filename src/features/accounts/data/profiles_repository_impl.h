#pragma once

#include "core/async/shared_fetch.h"
#include "features/accounts/domain/profiles_repository.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace parlowen {

class ApiClient;
struct ApiResponse;

// The client of the account's learner profiles ("/api/accounts/profiles/").
// Every call is authenticated. Refusals give an empty list, nothing or false;
// a request without a usable answer (no connection, a success body of the
// wrong shape, a profile without an integer id) throws.
//
// A list asked for while one is already out joins it and gets its answer
// (or its failure), as long as the answer still describes what the caller
// would be told: the same stored token, and no create, edit or delete of
// this client started or ended since it was sent. latestProfiles() also
// takes the last list the server gave on those terms after it arrived.
class ProfilesRepositoryImpl : public ProfilesRepository {
public:
    explicit ProfilesRepositoryImpl(ApiClient& apiClient);

    // The "profiles" of a 200 answer, objects only, in the server's order;
    // empty for a missing or null list and for any other status.
    QCoro::Task<QList<ProfileItem>> fetchProfiles() override;
    QCoro::Task<QList<ProfileItem>> latestProfiles() override;
    QCoro::Task<std::optional<QList<ProfileItem>>> latestListedProfiles() override;
    // The "profiles" of a 200 answer as above; nothing for any other status.
    QCoro::Task<std::optional<QList<ProfileItem>>> fetchListedProfiles() override;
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
    // One list request on its way, and those who wait for its answer.
    using ListFetch = SharedFetch<std::optional<QList<ProfileItem>>>;

    // The stored token; empty when there is none or it cannot be read.
    QString storedToken() const;
    // `latestWillDo`: a list already answered on the joining terms serves too.
    QCoro::Task<std::optional<QList<ProfileItem>>> fetchList(bool latestWillDo);

    ApiClient& m_api;
    std::shared_ptr<ListFetch> m_listFetch;
    // Each write's start and end: a list sent before either may not show it.
    WriteCount m_writes;
};

} // namespace parlowen
