/*
 * Connects the settings page to the provider scope. settingsPageDependenciesFrom gathers the
 * page's services, build settings and callbacks into one struct. registerSettingsFeature adds the
 * "/settings" route, whose builder makes a new page from a freshly gathered struct each time it
 * runs. The cache cleaner and the factory reset service are read from the scope only when their
 * callbacks run, not when the page is built.
 */
#include "features/settings/settings_feature.h"

#include "core/config/build_identity_service.h"
#include "core/config/build_settings.h"
#include "core/di/core_providers.h"
#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/auth/auth_providers.h"
#include "features/compliance/compliance_feature.h"
#include "playback/playback_providers.h"
#include "features/settings/application/app_exit.h"
#include "features/settings/application/cache_cleaner_service.h"
#include "features/settings/application/factory_reset_service.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/settings_providers.h"
#include "features/subtitles/subtitles_providers.h"

namespace parlowen {

SettingsPageDependencies settingsPageDependenciesFrom(Providers& providers)
{
    SettingsPageDependencies deps;
    deps.languages = &providers.read(languagePrefsServiceProvider);
    deps.subtitleFilter = &providers.read(subtitleFilterPreferencesServiceProvider);
    deps.speeds = playbackSpeedChoicesFrom(providers);
    deps.themeMode = &providers.read(themeModeNotifierProvider);
    deps.session = &providers.read(sessionNotifierProvider);
    deps.buildIdentity = &BuildIdentityService::instance();
    deps.legalHost = BuildSettings::legalHost();
    deps.companyName = BuildSettings::companyName();
    deps.registrationNumber = BuildSettings::registrationNumber();
    // Made when the learner asks: neither service is needed to show the page.
    Providers* p = &providers;
    // Both callbacks capture the scope by pointer, so the scope must outlive the page that calls
    // them.
    deps.cleanCaches = [p] { return p->read(cacheCleanerServiceProvider).clean(); };
    deps.factoryReset = [p] { return p->read(factoryResetServiceProvider).reset(); };
    // After a reset nothing may write again: the process ends at once.
    deps.exitApplication = [](int) { quitApp(); };
    deps.openSupportMail = supportMailFrom(providers);
    return deps;
}

void registerSettingsFeature(FeatureRegistration& registration)
{
    Providers* providers = &registration.providers;
    // The factory accepts any route settings and always yields a route; each call of the route's
    // builder reads the providers again.
    registration.routes.add(routes::settings, [providers](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings,
                     [providers]() -> QWidget* { return new SettingsPage(settingsPageDependenciesFrom(*providers)); }};
    });
}

} // namespace parlowen
