#include "features/settings/settings_providers.h"

#include "core/config/app_config_service.h"
#include "core/di/core_providers.h"
#include "features/settings/application/new_version_notice_service.h"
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

const Provider<NewVersionNoticeService> newVersionNoticeServiceProvider{
    "newVersionNoticeServiceProvider",
    [](Providers& p) {
        AppConfigService& config = p.read(appConfigServiceProvider);
        return std::make_shared<NewVersionNoticeService>(p.read(preferencesStoreProvider),
                                                         [&config] { return config.load().newestVersion; });
    },
};

} // namespace parlowen
