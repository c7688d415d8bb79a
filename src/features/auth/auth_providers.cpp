/*
 * Builds the auth objects on demand: each provider's factory reads what it depends on from the
 * Providers it is given and returns a shared instance. The notifier is built from the repository,
 * network info, session cache, API client and preferences store, with the default refresh interval
 * and no parent. Before it is returned it is hooked to the current profile, and its second
 * function disposes it when the provider releases it.
 */
#include "features/auth/auth_providers.h"

#include "core/di/core_providers.h"
#include "core/network/api_client.h"
#include "core/network/network_info.h"
#include "core/utils/clock.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/data/session_repository.h"

namespace parlowen {

const Provider<SessionCacheService> sessionCacheServiceProvider{
    "sessionCacheServiceProvider",
    [](Providers& p) { return std::make_shared<SessionCacheService>(p.read(secureStoreProvider), Clock::system()); },
};

const Provider<SessionRepository> sessionRepositoryProvider{
    "sessionRepositoryProvider",
    [](Providers& p) { return std::make_shared<SessionRepository>(p.read(apiClientProvider)); },
};

const Provider<CurrentProfileId> currentProfileIdProvider{
    "currentProfileIdProvider",
    [](Providers&) { return std::make_shared<CurrentProfileId>(std::nullopt); },
};

const Provider<SessionNotifier> sessionNotifierProvider{
    "sessionNotifierProvider",
    [](Providers& p) {
        SessionRepository& repository = p.read(sessionRepositoryProvider);
        NetworkInfo& network = p.read(networkInfoProvider);
        SessionCacheService& cache = p.read(sessionCacheServiceProvider);
        ApiClient& api = p.read(apiClientProvider);
        PreferencesStore& preferences = p.read(preferencesStoreProvider);
        CurrentProfileId& current = p.read(currentProfileIdProvider);
        // The returned shared pointer owns the notifier; the references it is given come from
        // other providers, so those objects must outlive it.
        auto notifier = std::make_shared<SessionNotifier>(repository, network, cache, api, preferences);
        // First listener of the session: every later one sees the reset.
        forgetProfileWhenUserChanges(*notifier, current);
        return notifier;
    },
    [](SessionNotifier& notifier) { notifier.dispose(); },
};

} // namespace parlowen
