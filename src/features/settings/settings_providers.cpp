/*
 * Defines the settings feature's providers. Theme preferences sit over the preferences store, and
 * the theme notifier sits over them. The factory reset service takes the cache cleaner among its
 * dependencies, besides the database, the protected store, the preferences, the app paths and the
 * log service. Each factory reads its dependencies from the same scope that builds it.
 */
#include "features/settings/settings_providers.h"

#include "core/config/app_config_service.h"
#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/storage/app_path_service.h"
#include "features/settings/application/cache_cleaner_service.h"
#include "features/settings/application/factory_reset_service.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/settings/data/theme_preferences_service.h"

namespace parlowen {

const Provider<ThemePreferencesService> themePrefsServiceProvider{
    "themePrefsServiceProvider",
    [](Providers& p) { return std::make_shared<ThemePreferencesService>(p.read(preferencesStoreProvider)); },
};

const Provider<ThemeModeNotifier> themeModeNotifierProvider{
    "themeModeNotifierProvider",
    [](Providers& p) { return std::make_shared<ThemeModeNotifier>(p.read(themePrefsServiceProvider)); },
};

const Provider<CacheCleanerService> cacheCleanerServiceProvider{
    "cacheCleanerServiceProvider",
    [](Providers& p) {
        // tryRead leaves the method channel registry optional; the cleaner always gets the private
        // temporary directory as its folder list.
        return std::make_shared<CacheCleanerService>(p.tryRead(methodChannelRegistryProvider),
                                                     QStringList{AppPathService::privateTemporaryDirectory()});
    },
};

const Provider<FactoryResetService> factoryResetServiceProvider{
    "factoryResetServiceProvider",
    [](Providers& p) {
        // The cached account lives in the protected store, whose clear
        // removes it too.
        return std::make_shared<FactoryResetService>(p.read(databaseServiceProvider), p.read(secureStoreProvider),
                                                     p.read(preferencesStoreProvider), p.read(appPathServiceProvider),
                                                     p.read(cacheCleanerServiceProvider), std::function<void()>{},
                                                     &p.read(appLogServiceProvider));
    },
};

} // namespace parlowen
