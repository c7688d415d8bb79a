/*
 * Defines the application's providers: named recipes that build each service from the others
 * through Providers::read, and the teardown that releases them. Providers holds entries in
 * m_entries under the keys listed in m_order. disposeAll works in the reverse of that order, which
 * creationOrder reports by name. Process-wide singletons are handed in through unowned, and
 * several platform services have recipes that only throw. favoritesCallbackSourcesFrom wraps
 * providers in callbacks that read them on each call.
 */
#include "app/providers/providers.h"

#include "core/network/api_client.h"
#include "core/network/device_info_service.h"
#include "core/services/app_config_service.h"
#include "core/services/app_log_service.h"
#include "core/services/app_path_service.h"
#include "core/services/language_preferences_service.h"
#include "core/services/network_info.h"
#include "core/services/new_version_notice_service.h"
#include "core/services/playback_speed_preferences_service.h"
#include "core/services/profile_preferences_service.h"
#include "core/services/secure_store.h"
#include "core/services/subtitle_filter_preferences_service.h"
#include "core/services/theme_preferences_service.h"
#include "core/services/session_cache_service.h"
#include "core/async/pending_writes.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "app/providers/favorites_callbacks.h"
#include "features/accounts/application/user_profiles.h"
#include "features/accounts/data/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "platform/file_dialogs.h"
#include "platform/url_launcher.h"
#include "media/mpv_player.h"
#include "platform/window_manager.h"
#include "host_api/method_channel.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/data/file_scanner_impl.h"
#include "features/library/data/video_repository_impl.h"
#include "infra/db/database_service.h"
#include "features/settings/application/theme_mode_notifier.h"
#include "features/study/data/study_repository.h"

#include <QDebug>

namespace parlowen {

namespace {

// A process-wide instance handed out without taking ownership.
template <typename T>
std::shared_ptr<T> unowned(T& instance)
{
    // The no-op deleter means that dropping or resetting the pointer, as disposeAll does, leaves
    // the instance itself alive.
    return std::shared_ptr<T>(&instance, [](T*) {});
}

} // namespace

// Messages for a provider that reads itself while being built, and for one whose recipe returns no
// value. Each takes the name given as the Provider's first field.
QString providersCycleMessage(const char* name)
{
    return QStringLiteral("The provider %1 depends on itself").arg(QString::fromLatin1(name));
}

QString providersEmptyMessage(const char* name)
{
    return QStringLiteral("The provider %1 created no value").arg(QString::fromLatin1(name));
}

Providers::Providers() = default;

Providers::~Providers()
{
    disposeAll();
}

QStringList Providers::creationOrder() const
{
    QStringList names;
    // Names come out in m_order's order, the same order that disposeAll walks in reverse.
    for (const void* key : m_order)
        names.append(m_entries.at(key).name);
    return names;
}

void Providers::disposeAll()
{
    // Pops one key at a time, so the loop keeps going even when a key no longer has an entry. A
    // repeated key finds its entry already extracted and is skipped by the empty-node check.
    while (!m_order.empty()) {
        const void* key = m_order.back();
        m_order.pop_back();
        auto node = m_entries.extract(key);
        if (node.empty())
            continue;
        Entry& entry = node.mapped();
        if (entry.release) {
            // Each release runs through guarded with a label naming the provider, for example
            // Providers.dispose(networkInfoProvider). A provider without a release function is
            // only dropped.
            guarded(QStringLiteral("Providers.dispose(%1)").arg(entry.name), [&entry] { entry.release(); });
        }
        // Dropping the shared_ptr here destroys the service unless another holder or an unowned
        // deleter keeps it.
        entry.value.reset();
    }
    // Clears any entry still in m_entries whose key was not in m_order. Those entries get no
    // release call.
    m_entries.clear();
}

const Provider<SecureStore> secureStoreProvider{
    "secureStoreProvider",
    [](Providers&) -> std::shared_ptr<SecureStore> { return std::make_shared<SecureStoreImpl>(); },
};

const Provider<DeviceInfoService> deviceInfoServiceProvider{
    "deviceInfoServiceProvider",
    [](Providers& p) {
        // DevicePlatformInfo::create() is called each time this recipe runs; nothing here caches
        // it.
        return std::make_shared<DeviceInfoService>(p.read(secureStoreProvider), DevicePlatformInfo::create());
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
    [](Providers&) -> std::shared_ptr<NetworkInfo> { return std::make_shared<NetworkInfoImpl>(); },
    [](NetworkInfo& info) {
        // Only a NetworkInfoImpl has dispose called. Any other NetworkInfo is dropped without a
        // call.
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

const Provider<ProfilePreferencesService> profilePrefsServiceProvider{
    "profilePrefsServiceProvider",
    [](Providers&) { return std::make_shared<ProfilePreferencesService>(); },
};

const Provider<LanguagePreferencesService> languagePrefsServiceProvider{
    "languagePrefsServiceProvider",
    [](Providers&) { return std::make_shared<LanguagePreferencesService>(); },
};

const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider{
    "playbackSpeedPreferencesServiceProvider",
    [](Providers&) { return std::make_shared<PlaybackSpeedPreferencesService>(); },
};

const Provider<SubtitleFilterPreferencesService> subtitleFilterPreferencesServiceProvider{
    "subtitleFilterPreferencesServiceProvider",
    [](Providers&) { return std::make_shared<SubtitleFilterPreferencesService>(); },
};

const Provider<ThemePreferencesService> themePrefsServiceProvider{
    "themePrefsServiceProvider",
    [](Providers&) { return std::make_shared<ThemePreferencesService>(); },
};

const Provider<ThemeModeNotifier> themeModeNotifierProvider{
    "themeModeNotifierProvider",
    [](Providers& p) { return std::make_shared<ThemeModeNotifier>(&p.read(themePrefsServiceProvider)); },
};

const Provider<NewVersionNoticeService> newVersionNoticeServiceProvider{
    "newVersionNoticeServiceProvider",
    [](Providers& p) {
        AppConfigService& config = p.read(appConfigServiceProvider);
        // The lambda holds a reference to the provider's AppConfigService and calls load() on
        // every call. The notice therefore sees the newest version as stored at that moment, not
        // at creation.
        return std::make_shared<NewVersionNoticeService>([&config] { return config.load().newestVersion; });
    },
};

const Provider<StudyRepository> studyRepositoryProvider{
    "studyRepositoryProvider",
    [](Providers& p) { return std::make_shared<StudyRepository>(p.read(apiClientProvider)); },
};

const Provider<SessionCacheService> sessionCacheServiceProvider{
    "sessionCacheServiceProvider",
    [](Providers& p) { return std::make_shared<SessionCacheService>(p.read(secureStoreProvider)); },
};

const Provider<SessionRepository> sessionRepositoryProvider{
    "sessionRepositoryProvider",
    [](Providers& p) { return std::make_shared<SessionRepository>(p.read(apiClientProvider)); },
};

// Starts empty (std::nullopt). setCurrentProfileId in favoritesCallbackSourcesFrom and
// forgetProfileWhenUserChanges are given this same object.
const Provider<CurrentProfileId> currentProfileIdProvider{
    "currentProfileIdProvider",
    [](Providers&) { return std::make_shared<CurrentProfileId>(std::nullopt); },
};

const Provider<SessionNotifier> sessionNotifierProvider{
    "sessionNotifierProvider",
    [](Providers& p) {
        // Five services are read before the notifier is made, and each read may first build that
        // service and its own dependencies.
        SessionRepository& repository = p.read(sessionRepositoryProvider);
        NetworkInfo& network = p.read(networkInfoProvider);
        SessionCacheService& cache = p.read(sessionCacheServiceProvider);
        ApiClient& api = p.read(apiClientProvider);
        // The current profile id is read before the notifier exists, so it can be passed to
        // forgetProfileWhenUserChanges right after construction.
        CurrentProfileId& current = p.read(currentProfileIdProvider);
        auto notifier = std::make_shared<SessionNotifier>(repository, network, cache, api);
        // First listener of the session: every later one sees the reset.
        forgetProfileWhenUserChanges(*notifier, current);
        return notifier;
    },
    [](SessionNotifier& notifier) { notifier.dispose(); },
};

const Provider<ProfilesRepository> profilesRepositoryProvider{
    "profilesRepositoryProvider",
    [](Providers& p) { return std::make_shared<ProfilesRepository>(p.read(apiClientProvider)); },
};

const Provider<UserProfiles> userProfilesProvider{
    "userProfilesProvider",
    [](Providers& p) {
        SessionNotifier& session = p.read(sessionNotifierProvider);
        return std::make_shared<UserProfiles>(session, p.read(profilesRepositoryProvider));
    },
};

const Provider<ProfilesCache> profilesCacheProvider{
    "profilesCacheProvider",
    [](Providers&) { return std::make_shared<ProfilesCache>(); },
};

const Provider<ProfilesCacheRefresher> profilesCacheRefresherProvider{
    "profilesCacheRefresherProvider",
    [](Providers& p) {
        ProfilesRepository& repository = p.read(profilesRepositoryProvider);
        return std::make_shared<ProfilesCacheRefresher>(repository, p.read(profilesCacheProvider));
    },
};

const Provider<UrlLauncher> urlLauncherProvider{
    "urlLauncherProvider",
    [](Providers&) -> std::shared_ptr<UrlLauncher> {
        // Reading this provider as defined here throws AppError. The same holds for the file
        // dialogs, window manager and method channel providers below.
        throw AppError(QStringLiteral("No URL launcher is installed"));
    },
};

const Provider<FileDialogs> fileDialogsProvider{
    "fileDialogsProvider",
    [](Providers&) -> std::shared_ptr<FileDialogs> {
        throw AppError(QStringLiteral("No file dialogs are installed"));
    },
};

const Provider<WindowManager> windowManagerProvider{
    "windowManagerProvider",
    [](Providers&) -> std::shared_ptr<WindowManager> {
        throw AppError(QStringLiteral("No window manager is installed"));
    },
};

const Provider<MethodChannelRegistry> methodChannelRegistryProvider{
    "methodChannelRegistryProvider",
    [](Providers&) -> std::shared_ptr<MethodChannelRegistry> {
        throw AppError(QStringLiteral("No method channels are installed"));
    },
};

const Provider<DatabaseService> databaseServiceProvider{
    "databaseServiceProvider",
    [](Providers&) { return std::make_shared<DatabaseService>(); },
};

const Provider<VideoRepositoryImpl> videoRepositoryProvider{
    "videoRepositoryProvider",
    [](Providers& p) { return std::make_shared<VideoRepositoryImpl>(p.read(databaseServiceProvider)); },
};

const Provider<MediaPlayerFactory> mediaPlayerFactoryProvider{
    "mediaPlayerFactoryProvider",
    [](Providers&) {
        // Each call of the factory makes a new MpvPlayer from the given config, owned by the
        // caller through the unique_ptr.
        return std::make_shared<MediaPlayerFactory>(
            MediaPlayerFactory{[](const MpvPlayerConfig& config) { return std::make_unique<MpvPlayer>(config); }});
    },
};

const Provider<PendingWrites> pendingWritesProvider{
    "pendingWritesProvider",
    [](Providers&) { return std::make_shared<PendingWrites>(); },
};

const Provider<FileScanner> fileScannerProvider{
    "fileScannerProvider",
    [](Providers&) -> std::shared_ptr<FileScanner> { return std::make_shared<FileScannerImpl>(); },
};

const Provider<LibraryNotifier> libraryNotifierProvider{
    "libraryNotifierProvider",
    [](Providers& p) {
        VideoRepositoryImpl& repository = p.read(videoRepositoryProvider);
        FileScanner& scanner = p.read(fileScannerProvider);
        return std::make_shared<LibraryNotifier>(repository, scanner);
    },
};

const Provider<LibraryRemoteRefreshTrigger> libraryRemoteRefreshTriggerProvider{
    "libraryRemoteRefreshTriggerProvider",
    [](Providers&) { return std::make_shared<LibraryRemoteRefreshTrigger>(); },
};

FavoritesCallbackSources favoritesCallbackSourcesFrom(Providers& providers)
{
    // The callbacks capture this pointer and read their providers on every call. They build
    // services on first use and need providers to outlive them.
    Providers* p = &providers;
    FavoritesCallbackSources sources;
    // Token and user come from the notifier's state at call time, so a sign-in or sign-out after
    // this function returns is seen.
    sources.sessionToken = [p] { return p->read(sessionNotifierProvider).state().token; };
    sources.sessionUser = [p] { return p->read(sessionNotifierProvider).state().userMap(); };
    sources.currentProfileId = [p] { return p->read(currentProfileIdProvider).value(); };
    // Writes to the same CurrentProfileId that forgetProfileWhenUserChanges was given when the
    // session notifier was built.
    sources.setCurrentProfileId = [p](qint64 id) { p->read(currentProfileIdProvider).set(id); };
    sources.fetchProfiles = [p] { return p->read(profilesRepositoryProvider).fetchProfiles(); };
    // Unlike the callbacks, the profile preferences service is read now, which builds it at once,
    // and is passed on as a plain pointer.
    sources.profilePreferences = &providers.read(profilePrefsServiceProvider);
    return sources;
}

} // namespace parlowen
