#include "app/root_dependencies.h"

#include "core/di/core_providers.h"
#include "platform/platform_providers.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/auth_providers.h"
#include "features/compliance/compliance_feature.h"
#include "features/settings/application/app_exit.h"
#include "features/settings/settings_providers.h"

namespace parlowen {

AppBootstrapperDependencies bootstrapperDependencies(Providers& providers)
{
    Providers* p = &providers;
    // Read on first use, so each service is created when the bootstrapper
    // first needs it (after the first frame), not when the view is built.
    return AppBootstrapperDependencies{
        .apiClient = [p]() -> ApiClient& { return p->read(apiClientProvider); },
        .appConfig = [p]() -> AppConfigService& { return p->read(appConfigServiceProvider); },
        .session = [p]() -> SessionNotifier& { return p->read(sessionNotifierProvider); },
        .currentProfile = [p]() -> CurrentProfileId& { return p->read(currentProfileIdProvider); },
        .profilePreferences = [p]() -> ProfilePreferencesService& { return p->read(profilePrefsServiceProvider); },
        // For the default profile: the list the start has already fetched will do.
        .fetchProfiles = [p]() { return p->read(profilesRepositoryProvider).latestProfiles(); },
        .urlLauncher = [p]() { return p->tryRead(urlLauncherProvider); },
    };
}

ParlowenAppDependencies rootViewDependencies(Providers& providers, RouteObserver* analyticsObserver)
{
    ChinaComplianceGateDependencies gate = complianceGateDependenciesFrom(providers);
    gate.quitApp = [] { quitApp(); };
    return ParlowenAppDependencies{
        .themeMode = &providers.read(themeModeNotifierProvider),
        .bootstrapper = bootstrapperDependencies(providers),
        .complianceGate = std::move(gate),
        .analyticsObserver = analyticsObserver,
    };
}

} // namespace parlowen
