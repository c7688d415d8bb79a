#pragma once

#include "features/accounts/domain/profile_item.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace parlowen {

// What updateProfile changes; only given values are sent.
struct ProfileUpdate {
    std::optional<QString> displayName = std::nullopt;
    std::optional<QString> avatarBuiltinId = std::nullopt;
    std::optional<bool> isDefault = std::nullopt;
};

// The account's learner profiles on the server (ProfilesRepositoryImpl is
// its client); other features reach them through this interface. Refusals
// give an empty list, nothing or false; a request without a usable answer
// throws.
class ProfilesRepository {
public:
    // The server's resource the profiles live under.
    static inline const QString kProfilesPath = QStringLiteral("/api/accounts/profiles/");
    // "/api/accounts/profiles/<id>/".
    static QString profilePath(qint64 id);

    virtual ~ProfilesRepository() = default;

    // The account's profiles, in the server's order.
    virtual QCoro::Task<QList<ProfileItem>> fetchProfiles() = 0;
    // The same, where any list since this client's last change will do
    // (picking the default profile, the lists fetched again after a change):
    // a list the server gave under the same token since that change ended
    // serves instead of a new request (a refusal or a failure does not).
    virtual QCoro::Task<QList<ProfileItem>> latestProfiles() = 0;
    // latestProfiles(), or nothing when the server refused to list them:
    // for choosing the default profile, where a refusal is not "none".
    virtual QCoro::Task<std::optional<QList<ProfileItem>>> latestListedProfiles() = 0;
    // The same list, or nothing when the server gave none (a refusal): for
    // telling what the server holds after a write whose answer was lost,
    // where a refusal must not read as "no profiles".
    virtual QCoro::Task<std::optional<QList<ProfileItem>>> fetchListedProfiles() = 0;
    // The created profile, or nothing.
    virtual QCoro::Task<std::optional<ProfileItem>> createProfile(QString displayName,
                                                                  std::optional<QString> avatarBuiltinId = std::nullopt,
                                                                  bool isDefault = false) = 0;
    // The updated profile, or nothing.
    virtual QCoro::Task<std::optional<ProfileItem>> updateProfile(qint64 id, ProfileUpdate update) = 0;
    virtual QCoro::Task<bool> deleteProfile(qint64 id) = 0;
};

} // namespace parlowen
