#pragma once

#include "core/di/providers.h"

namespace parlowen {

class AnalyticsService;
class ApiClient;
class AppConfigService;
class AppLogService;
class AppPathService;
class BuildIdentityService;
class DeviceInfoService;
class LanguagePreferencesService;
class MethodChannelRegistry;
class NetworkInfo;
class PendingWrites;
class PreferencesStore;
class ProfilePreferencesService;
class SecureStore;

// The core services every feature may read: storage, network, preferences,
// configuration, logging, analytics, and the host's method channels. The
// database, the media players and the platform services have their recipes
// beside them (infra/db/database_providers.h, media/media_providers.h,
// platform/platform_providers.h).

extern const Provider<SecureStore> secureStoreProvider;
extern const Provider<DeviceInfoService> deviceInfoServiceProvider;
extern const Provider<ApiClient> apiClientProvider;
extern const Provider<AppConfigService> appConfigServiceProvider;
// Released with NetworkInfoImpl::dispose.
extern const Provider<NetworkInfo> networkInfoProvider;
extern const Provider<AppLogService> appLogServiceProvider;   // the process-wide instance
extern const Provider<AppPathService> appPathServiceProvider; // the process-wide instance
// The flavor and channel of the first install: the process-wide instance.
extern const Provider<BuildIdentityService> buildIdentityServiceProvider;
// The preferences file every preference service reads and writes: the
// process-wide store, not owned. Tests override it with a store of their own.
extern const Provider<PreferencesStore> preferencesStoreProvider;
// The analytics service StartUp starts and installs; the route builders and
// recipes hand it to the screens and services that report events. Without
// one installed, a service of the scope's own that was never started (it
// reports nothing).
extern const Provider<AnalyticsService> analyticsServiceProvider;
extern const Provider<ProfilePreferencesService> profilePrefsServiceProvider;
extern const Provider<LanguagePreferencesService> languagePrefsServiceProvider;
// The host's method channels. They belong to the host's window; StartUp
// lends them out (overrideWithValue). Without them a read throws, and
// screens treat the service as missing.
extern const Provider<MethodChannelRegistry> methodChannelRegistryProvider;
// The writes screens start on their way out; the shutdown awaits them before
// the services go.
extern const Provider<PendingWrites> pendingWritesProvider;

} // namespace parlowen
