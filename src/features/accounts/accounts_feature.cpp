/*
 * Wires the account screens into navigation. It gathers their services from the provider registry
 * into one dependency bundle and registers four routes whose pages are built only when their
 * factories run.
 */
#include "features/accounts/accounts_feature.h"

#include "core/config/build_identity_service.h"
#include "core/config/build_settings.h"
#include "core/di/core_providers.h"
#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/presentation/account_screen_dependencies.h"
#include "features/accounts/presentation/login_page.h"
#include "features/accounts/presentation/profile_edit_page.h"
#include "features/accounts/presentation/register_page.h"
#include "features/accounts/presentation/user_info_page.h"
#include "features/auth/auth_providers.h"

namespace parlowen {

AccountScreenDependencies accountScreenDependenciesFrom(Providers& providers, const AccountsFeatureLinks& links)
{
    // The pointers borrow objects that the provider registry holds, so the registry must outlive
    // every page built from them.
    AccountScreenDependencies deps;
    deps.session = &providers.read(sessionNotifierProvider);
    deps.profiles = &providers.read(profilesRepositoryProvider);
    deps.currentProfile = &providers.read(currentProfileIdProvider);
    deps.profilePreferences = &providers.read(profilePrefsServiceProvider);
    deps.userProfiles = &providers.read(userProfilesProvider);
    deps.profileActions = &providers.read(profileActionsProvider);
    deps.profilePictures = &providers.read(profilePictureSourceProvider);
    // Unlike the services, the flavor and the legal host are plain values read at the moment the
    // bundle is made.
    deps.logicalFlavor = providers.read(buildIdentityServiceProvider).logicalFlavor();
    deps.legalHost = BuildSettings::legalHost();
    // An empty function here means the account page makes no merge offer.
    deps.maybePromptMerge = links.promptMerge;
    return deps;
}

void registerAccountsFeature(FeatureRegistration& registration, AccountsFeatureLinks links)
{
    Providers* providers = &registration.providers;
    // The bundle is rebuilt for every page that is created, not once at registration. The lambda
    // keeps the registry by raw pointer, so the registry must outlive the routes.
    const auto screens = [providers, links] { return accountScreenDependenciesFrom(*providers, links); };
    registration.routes.add(routes::login, [screens](const RouteSettings& settings) -> std::optional<Route> {
        // The route always matches and never answers nullopt. The page itself is created only when
        // the route's widget factory is called.
        return Route{settings, [screens]() -> QWidget* { return new LoginPage(screens()); }};
    });
    registration.routes.add(routes::registerAccount, [screens](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings, [screens]() -> QWidget* { return new RegisterPage(screens()); }};
    });
    registration.routes.add(routes::userInfo, [screens](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings, [screens]() -> QWidget* { return new UserInfoPage(screens()); }};
    });
    registration.routes.add(routes::profileEdit, [screens](const RouteSettings& settings) -> std::optional<Route> {
        // The profile argument is decoded once, when the route resolves. Every page that this
        // factory builds gets that same value.
        const std::optional<ProfileItem> profile = ProfileEditPage::profileFromArgument(settings.arguments);
        return Route{settings, [screens, profile]() -> QWidget* { return new ProfileEditPage(screens(), profile); }};
    });
}

} // namespace parlowen
