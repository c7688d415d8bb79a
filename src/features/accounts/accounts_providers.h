#pragma once

#include "core/di/providers.h"
#include "features/accounts/application/user_profiles.h"

#include <functional>
#include <memory>

namespace parlowen {

class AnonymousMergeService;
class ProfileActions;
class ProfilesCacheRefresher;
class ProfilesRepository;
class UserProfiles;
struct FavoritesCallbackSources;

// The account's learner profiles.

extern const Provider<ProfilesRepository> profilesRepositoryProvider;
// The account's profiles while a screen watches them.
extern const Provider<UserProfiles> userProfilesProvider;
// The profile list fetched once per run by profilesCacheRefresherProvider.
extern const Provider<ProfilesCache> profilesCacheProvider;
extern const Provider<ProfilesCacheRefresher> profilesCacheRefresherProvider;
// Selecting and deleting a profile, for the account page and the home screen.
extern const Provider<ProfileActions> profileActionsProvider;

// Moves the signed-out videos into a profile after sign-in.
extern const Provider<AnonymousMergeService> anonymousMergeServiceProvider;

// Where the favorites repository's callbacks look: the session, the current
// profile, the profile preferences and the profiles repository of `providers`,
// each read when a callback runs.
FavoritesCallbackSources favoritesCallbackSourcesFrom(Providers& providers);

} // namespace parlowen
