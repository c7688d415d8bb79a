#pragma once

#include "core/async/life_guard.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/application/current_profile.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace parlowen {

class ProfilePreferencesService;
class ProfilesCacheRefresher;
class ProfilesRepository;
class SessionNotifier;
class UserProfiles;

// What the account page and the home screen do with a chosen profile. Both
// screens run the same steps, so a profile deleted from either place leaves
// the same state behind, and after every change the account's profile lists
// are fetched again. Saving or clearing the saved choice never stops a step:
// its failures are ignored.
class ProfileActions {
public:
    static inline const QString kDeleteUnconfirmedMessage = QStringLiteral("网络中断，无法确认是否已删除，请稍后重试");

    struct Dependencies {
        SessionNotifier* session = nullptr;
        ProfilesRepository* profiles = nullptr;
        CurrentProfileId* currentProfile = nullptr;
        ProfilePreferencesService* profilePreferences = nullptr;
        // Fetched again after a change (either may be null).
        UserProfiles* userProfiles = nullptr;
        ProfilesCacheRefresher* profilesCache = nullptr;
    };

    explicit ProfileActions(Dependencies dependencies);

    // Makes `profile` current and saves the choice for the signed-in user.
    // The account's default profile stays as it is.
    void select(const ProfileItem& profile);
    // Makes `profileId` current and saves the choice for the signed-in user,
    // without fetching the lists again (a default taking the place of a
    // profile the account no longer has).
    void choose(qint64 profileId);
    // No profile is current any more and `user`'s saved choice is removed
    // (its profile or its account is gone).
    void forget(const std::optional<QVariantMap>& user);
    // Deletes the profile on the server. Accepted (true): when it was the
    // current one, the current profile becomes none and the user's saved
    // choice is removed. Refused: false, nothing changes. A request whose
    // answer was lost is settled by the server's list: the profile gone is
    // an accepted deletion, still there a refused one; when the list cannot
    // be had either it throws AppError(kDeleteUnconfirmedMessage) and
    // nothing changes. Answered after the actions have gone: the answer
    // alone, nothing changed here.
    QCoro::Task<bool> remove(ProfileItem profile);
    // A profile was created, edited or deleted through this client: the
    // lists are fetched again, and a list the server gave since that change
    // ended serves them all (the one a save whose answer was lost looked in).
    void profilesChanged();

private:
    // `afterChange`: a list the server gave since this client's last change
    // will do; otherwise a new one is asked for.
    void fetchListsAgain(bool afterChange);

    Dependencies m_deps;
    LifeGuard m_life;
};

} // namespace parlowen
