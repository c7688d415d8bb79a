/*
 * Defines the account feature's providers. Each one is a named factory that the registry calls to
 * build its object, and it reads the objects it depends on from the same registry. Through these
 * reads, the profile actions end up sharing one session, one repository and one cache refresher
 * with the screens.
 */
#include "features/accounts/accounts_providers.h"

#include "core/di/core_providers.h"

#include "core/network/api_client.h"
#include "features/accounts/application/profile_actions.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/data/http_profile_picture_source.h"
#include "features/accounts/data/profiles_repository_impl.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"

namespace parlowen {

const Provider<ProfilesRepository> profilesRepositoryProvider{
    "profilesRepositoryProvider",
    [](Providers& p) -> std::shared_ptr<ProfilesRepository> {
        // The object is built over the shared API client and exposed only as the
        // ProfilesRepository interface.
        return std::make_shared<ProfilesRepositoryImpl>(p.read(apiClientProvider));
    },
};

const Provider<UserProfiles> userProfilesProvider{
    "userProfilesProvider",
    [](Providers& p) {
        SessionNotifier& session = p.read(sessionNotifierProvider);
        // UserProfiles keeps the session and the repository by reference, so both must outlive it.
        return std::make_shared<UserProfiles>(session, p.read(profilesRepositoryProvider));
    },
};

const Provider<ProfilesCache> profilesCacheProvider{
    "profilesCacheProvider",
    [](Providers&) { return std::make_shared<ProfilesCache>(); },
};

const Provider<ProfilesCacheRefresher> profilesCacheRefresherProvider{
    "profilesCacheRefresherProvider",
    [](Providers& p) {
        ProfilesRepository& repository = p.read(profilesRepositoryProvider);
        // The refresher writes into this same cache object, so every reader of
        // profilesCacheProvider sees its results.
        return std::make_shared<ProfilesCacheRefresher>(repository, p.read(profilesCacheProvider));
    },
};

const Provider<ProfileActions> profileActionsProvider{
    "profileActionsProvider",
    [](Providers& p) {
        // Both list holders, userProfiles and profilesCache, are set here, so each change made
        // through the actions fetches both lists again.
        ProfileActions::Dependencies deps;
        deps.session = &p.read(sessionNotifierProvider);
        deps.profiles = &p.read(profilesRepositoryProvider);
        deps.currentProfile = &p.read(currentProfileIdProvider);
        deps.profilePreferences = &p.read(profilePrefsServiceProvider);
        deps.userProfiles = &p.read(userProfilesProvider);
        deps.profilesCache = &p.read(profilesCacheRefresherProvider);
        return std::make_shared<ProfileActions>(deps);
    },
};

const Provider<ProfilePictureSource> profilePictureSourceProvider{
    "profilePictureSourceProvider",
    [](Providers&) -> std::shared_ptr<ProfilePictureSource> { return std::make_shared<HttpProfilePictureSource>(); },
};

} // namespace parlowen
