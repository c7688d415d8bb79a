#include "core/di/core_providers.h"

#include "core/analytics/analytics_service.h"
#include "core/async/pending_writes.h"
#include "core/config/app_config_service.h"
#include "core/config/build_identity_service.h"
#include "core/logging/app_log_service.h"
#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/network/network_info.h"
#include "core/preferences/language_preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/preferences/profile_preferences_service.h"
#include "core/storage/app_path_service.h"
#include "core/storage/secure_store.h"
#include "host_api/method_channel.h"

namespace parlowen {

namespace {

// A process-wide instance handed out without taking ownership.
template <typename T>
std::shared_ptr<T> unowned(T& instance)
{
    return std::shared_ptr<T>(&instance, [](T*) {});
}

} // namespace

const Provider<SecureStore> secureStoreProvider{
    "secureStoreProvider",
    [](Providers& p) -> std::shared_ptr<SecureStore> {
        return std::make_shared<SecureStoreImpl>(p.read(preferencesStoreProvider));
    },
};

const Provider<DeviceInfoService> deviceInfoServiceProvider{
    "deviceInfoServiceProvider",
    [](Providers& p) {
        BuildIdentityService* identity = &p.read(buildIdentityServiceProvider);
        return std::make_shared<DeviceInfoService>(p.read(secureStoreProvider), DevicePlatformInfo::create(),
                                                   [identity] { identity->ensureInitialized(); });
    },
};

const Provider<ApiClient> apiClientProvider{
    "apiClientProvider",
    [](Providers& p) {
        DeviceInfoService& deviceInfo = p.read(deviceInfoServiceProvider);
        return std::make_shared<ApiClient>(deviceInfo, p.read(secureStoreProvider));
    },
};

const Provider<AppConfigService> appConfigServiceProvider{
    "appConfigServiceProvider",
    [](Providers& p) { return std::make_shared<AppConfigService>(p.read(secureStoreProvider)); },
};

const Provider<NetworkInfo> networkInfoProvider{
    "networkInfoProvider",
    [](Providers&) -> std::shared_ptr<NetworkInfo> {
        return std::make_shared<NetworkInfoImpl>(std::make_unique<QtConnectivityPlatform>());
    },
    [](NetworkInfo& info) {
        if (auto* impl = qobject_cast<NetworkInfoImpl*>(&info))
            impl->dispose();
    },
};

const Provider<AppLogService> appLogServiceProvider{
    "appLogServiceProvider",
    [](Providers&) { return unowned(AppLogService::instance()); },
};

const Provider<AppPathService> appPathServiceProvider{
    "appPathServiceProvider",
    [](Providers&) { return unowned(AppPathService::instance()); },
};

const Provider<BuildIdentityService> buildIdentityServiceProvider{
    "buildIdentityServiceProvider",
    [](Providers&) { return unowned(BuildIdentityService::instance()); },
};

const Provider<PreferencesStore> preferencesStoreProvider{
    "preferencesStoreProvider",
    [](Providers&) { return unowned(PreferencesStore::instance()); },
};

const Provider<AnalyticsService> analyticsServiceProvider{
    "analyticsServiceProvider",
    [](Providers&) { return std::make_shared<AnalyticsService>(); },
};

const Provider<ProfilePreferencesService> profilePrefsServiceProvider{
    "profilePrefsServiceProvider",
    [](Providers& p) { return std::make_shared<ProfilePreferencesService>(p.read(preferencesStoreProvider)); },
};

const Provider<LanguagePreferencesService> languagePrefsServiceProvider{
    "languagePrefsServiceProvider",
    [](Providers& p) { return std::make_shared<LanguagePreferencesService>(p.read(preferencesStoreProvider)); },
};

const Provider<MethodChannelRegistry> methodChannelRegistryProvider{"methodChannelRegistryProvider", {}};

const Provider<PendingWrites> pendingWritesProvider{
    "pendingWritesProvider",
    [](Providers&) { return std::make_shared<PendingWrites>(); },
};

} // namespace parlowen
