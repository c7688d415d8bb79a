#pragma once

#include "core/di/providers.h"
#include "features/auth/application/current_profile.h"

#include <functional>
#include <memory>

namespace parlowen {

class SessionCacheService;
class SessionNotifier;
class SessionRepository;

// The signed-in session and the current learner profile.

// Over the protected store of secureStoreProvider.
extern const Provider<SessionCacheService> sessionCacheServiceProvider;
extern const Provider<SessionRepository> sessionRepositoryProvider;
// The profile whose data the application shows (none at start).
extern const Provider<CurrentProfileId> currentProfileIdProvider;
// The signed-in session. Created with the current profile, which it resets
// when the user changes. Released with SessionNotifier::dispose.
extern const Provider<SessionNotifier> sessionNotifierProvider;

} // namespace parlowen
