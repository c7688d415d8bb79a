#pragma once

#include "core/di/providers.h"
#include "features/accounts/application/user_profiles.h"

#include <functional>
#include <memory>

namespace parlowen {

class ProfileActions;
class ProfilePictureSource;
class ProfilesCacheRefresher;
class ProfilesRepository;
class UserProfiles;

// The account's learner profiles.

extern const Provider<ProfilesRepository> profilesRepositoryProvider;
// The account's profiles while a screen watches them.
extern const Provider<UserProfiles> userProfilesProvider;
// The profile list fetched once per run by profilesCacheRefresherProvider.
extern const Provider<ProfilesCache> profilesCacheProvider;
extern const Provider<ProfilesCacheRefresher> profilesCacheRefresherProvider;
// Selecting and deleting a profile, for the account page and the home screen.
extern const Provider<ProfileActions> profileActionsProvider;
// The profile pictures of avatarUrl addresses, for every avatar.
extern const Provider<ProfilePictureSource> profilePictureSourceProvider;

} // namespace parlowen
