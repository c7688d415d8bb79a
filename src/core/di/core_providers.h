#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class AnalyticsService;
class ApiClient;
class AppConfigService;
class AppLogService;
class AppPathService;
class BuildIdentityService;
class DatabaseService;
class DeviceInfoService;
class FileDialogs;
class LanguagePreferencesService;
class MethodChannelRegistry;
class MpvPlayer;
class NetworkInfo;
class PendingWrites;
class PreferencesStore;
class ProfilePreferencesService;
class ScreenSaverInhibitor;
class SecureStore;
class TextToSpeech;
class UrlLauncher;
class WindowManager;
struct MpvPlayerConfig;

// The services every feature may read: storage, network, preferences, the
// database, the media player factory and the platform services the host lends.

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
// Opens web pages outside the application. There is no default in this
// layer: the UI layer installs the desktop's (overrideWith), tests a recorder.
extern const Provider<UrlLauncher> urlLauncherProvider;
// The file pickers of the screens. There is no default in this layer: without
// one (a read throws) screens open the desktop's dialogs; tests install
// scripted ones.
extern const Provider<FileDialogs> fileDialogsProvider;
// The platform's speech synthesis: QtTextToSpeech, whose engine starts on the
// first call (never at start-up). Tests install a recorder.
extern const Provider<TextToSpeech> textToSpeechProvider;
// Keeps the display awake while a video plays: the desktop's
// org.freedesktop.ScreenSaver over the session bus, SetThreadExecutionState
// on Windows. Tests install a recorder or run on a private bus.
extern const Provider<ScreenSaverInhibitor> screenSaverInhibitorProvider;
// The desktop window's manager and the host's method channels. Both belong
// to the host's window; StartUp lends them out (overrideWithValue). Without
// them a read throws, and screens treat the service as missing.
extern const Provider<WindowManager> windowManagerProvider;
extern const Provider<MethodChannelRegistry> methodChannelRegistryProvider;
// The application's database at AppPathService's database path.
extern const Provider<DatabaseService> databaseServiceProvider;
// Makes the media player of each video view: an MpvPlayer with the view's
// configuration. Tests replace it with one without sound output.
struct MediaPlayerFactory {
    std::function<std::unique_ptr<MpvPlayer>(const MpvPlayerConfig& config)> create;
};
extern const Provider<MediaPlayerFactory> mediaPlayerFactoryProvider;
// The writes screens start on their way out; the shutdown awaits them before
// the services go.
extern const Provider<PendingWrites> pendingWritesProvider;

} // namespace parlowen
