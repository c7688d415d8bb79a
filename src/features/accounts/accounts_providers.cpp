#include "features/accounts/accounts_providers.h"

#include "core/di/core_providers.h"

#include "core/network/api_client.h"
#include "features/accounts/application/anonymous_merge_service.h"
#include "features/accounts/application/favorites_callbacks.h"
#include "features/accounts/application/profile_actions.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/application/profiles_repository.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/library/library_providers.h"
#include "features/study/study_providers.h"

namespace parlowen {

const Provider<ProfilesRepository> profilesRepositoryProvider{
    "profilesRepositoryProvider",
    [](Providers& p) { return std::make_shared<ProfilesRepository>(p.read(apiClientProvider)); },
};

const Provider<UserProfiles> userProfilesProvider{
    "userProfilesProvider",
    [](Providers& p) {
        SessionNotifier& session = p.read(sessionNotifierProvider);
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
        return std::make_shared<ProfilesCacheRefresher>(repository, p.read(profilesCacheProvider));
    },
};

const Provider<ProfileActions> profileActionsProvider{
    "profileActionsProvider",
    [](Providers& p) {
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

const Provider<AnonymousMergeService> anonymousMergeServiceProvider{
    "anonymousMergeServiceProvider",
    [](Providers& p) {
        SessionNotifier* session = &p.read(sessionNotifierProvider);
        AnonymousMergeService::Dependencies deps;
        deps.videos = &p.read(libraryVideoRepositoryProvider);
        deps.upload = &p.read(anonymousVideoUploadProvider);
        deps.favorites = &p.read(favoritesRepositoryProvider);
        deps.currentProfile = &p.read(currentProfileIdProvider);
        deps.profilePreferences = &p.read(profilePrefsServiceProvider);
        deps.sessionUser = [session] { return session->state().userMap(); };
        deps.remoteRefresh = &p.read(libraryRemoteRefreshTriggerProvider);
        return std::make_shared<AnonymousMergeService>(std::move(deps));
    },
};

FavoritesCallbackSources favoritesCallbackSourcesFrom(Providers& providers)
{
    Providers* p = &providers;
    FavoritesCallbackSources sources;
    sources.sessionToken = [p] { return p->read(sessionNotifierProvider).state().token; };
    sources.sessionUser = [p] { return p->read(sessionNotifierProvider).state().userMap(); };
    sources.currentProfileId = [p] { return p->read(currentProfileIdProvider).value(); };
    sources.setCurrentProfileId = [p](qint64 id) { p->read(currentProfileIdProvider).set(id); };
    sources.fetchProfiles = [p] { return p->read(profilesRepositoryProvider).fetchProfiles(); };
    sources.profilePreferences = &providers.read(profilePrefsServiceProvider);
    sources.servicesAlive = [scope = providers.watch()] { return bool(scope); };
    return sources;
}

} // namespace parlowen
