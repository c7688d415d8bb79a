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

AccountScreenDependencies accountScreenDependenciesFrom(Providers& providers)
{
    AccountScreenDependencies deps;
    deps.session = &providers.read(sessionNotifierProvider);
    deps.profiles = &providers.read(profilesRepositoryProvider);
    deps.currentProfile = &providers.read(currentProfileIdProvider);
    deps.profilePreferences = &providers.read(profilePrefsServiceProvider);
    deps.userProfiles = &providers.read(userProfilesProvider);
    deps.profileActions = &providers.read(profileActionsProvider);
    deps.profilePictures = &providers.read(profilePictureSourceProvider);
    deps.logicalFlavor = providers.read(buildIdentityServiceProvider).logicalFlavor();
    deps.legalHost = BuildSettings::legalHost();
    deps.maybePromptMerge = providers.read(anonymousMergeOfferProvider).prompt;
    return deps;
}

void registerAccountsFeature(FeatureRegistration& registration)
{
    Providers* providers = &registration.providers;
    registration.routes.add(routes::login, [providers](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings,
                     [providers]() -> QWidget* { return new LoginPage(accountScreenDependenciesFrom(*providers)); }};
    });
    registration.routes.add(routes::registerAccount,
                            [providers](const RouteSettings& settings) -> std::optional<Route> {
                                return Route{settings, [providers]() -> QWidget* {
                                                 return new RegisterPage(accountScreenDependenciesFrom(*providers));
                                             }};
                            });
    registration.routes.add(routes::userInfo, [providers](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings,
                     [providers]() -> QWidget* { return new UserInfoPage(accountScreenDependenciesFrom(*providers)); }};
    });
    registration.routes.add(routes::profileEdit, [providers](const RouteSettings& settings) -> std::optional<Route> {
        const std::optional<ProfileItem> profile = ProfileEditPage::profileFromArgument(settings.arguments);
        return Route{settings, [providers, profile]() -> QWidget* {
                         return new ProfileEditPage(accountScreenDependenciesFrom(*providers), profile);
                     }};
    });
}

} // namespace parlowen
