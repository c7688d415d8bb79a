#pragma once

#include "features/accounts/application/current_profile.h"
#include "features/accounts/domain/profile_item.h"

#include <QString>
#include <QStringList>

#include <any>
#include <stdexcept>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parlowen {

class Providers;

// A named recipe for one shared service: how to create it from the registry
// (reading the providers it depends on) and, for services that hold
// resources, how to release it.
template <typename T>
struct Provider {
    using Factory = std::function<std::shared_ptr<T>(Providers&)>;
    const char* name;
    Factory create;
    std::function<void(T&)> release = {};
};

// The root scope: owns every shared service. Each is created lazily on its
// first read (its inputs first, as its factory reads them) and handed to
// every later reader. A creation that throws passes the error to the reader
// and stores nothing, so the next read tries again. At the end every value
// is released and destroyed in reverse creation order.
//
// Tests replace a provider's factory (or value) before its first read.
// Single-threaded: create and read on the UI thread.
class Providers {
public:
    Providers();
    ~Providers();
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

    template <typename T>
    T& read(const Provider<T>& provider);

    template <typename T>
    bool isCreated(const Provider<T>& provider) const
    {
        return m_entries.contains(&provider);
    }

    // Takes effect at the next creation of the provider's value.
    template <typename T>
    void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory create)
    {
        m_overrides[&provider] = std::move(create);
    }
    template <typename T>
    void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value)
    {
        overrideWith(provider, [value](Providers&) { return value; });
    }

    // Names of the created values, oldest first.
    QStringList creationOrder() const;

    // Releases and destroys every value, newest first. Release steps that
    // throw are reported and the rest still run. The registry is empty (and
    // usable) afterwards.
    void disposeAll();

private:
    struct Entry {
        QString name;
        std::shared_ptr<void> value;
        std::function<void()> release;
    };

    std::unordered_map<const void*, Entry> m_entries;
    std::vector<const void*> m_order;
    std::unordered_map<const void*, std::any> m_overrides;
    std::unordered_set<const void*> m_creating;
};

// ---- the providers of the shell -------------------------------------------------

class SecureStore;
class DeviceInfoService;
class ApiClient;
class AppConfigService;
class NetworkInfo;
class AppLogService;
class AppPathService;
class ProfilePreferencesService;
class LanguagePreferencesService;
class PlaybackSpeedPreferencesService;
class SubtitleFilterPreferencesService;
class ThemePreferencesService;
class ThemeModeNotifier;
class NewVersionNoticeService;
class StudyRepository;
class SessionCacheService;
class SessionRepository;
class SessionNotifier;
class ProfilesRepository;
class UserProfiles;
class ProfilesCacheRefresher;
class UrlLauncher;
class FileDialogs;
class MpvPlayer;
struct MpvPlayerConfig;
class WindowManager;
class MethodChannelRegistry;
class DatabaseService;
class VideoRepositoryImpl;
class FileScanner;
class LibraryNotifier;
class LibraryRemoteRefreshTrigger;
struct FavoritesCallbackSources;
class PendingWrites;

extern const Provider<SecureStore> secureStoreProvider;
extern const Provider<DeviceInfoService> deviceInfoServiceProvider;
extern const Provider<ApiClient> apiClientProvider;
extern const Provider<AppConfigService> appConfigServiceProvider;
// Released with NetworkInfoImpl::dispose.
extern const Provider<NetworkInfo> networkInfoProvider;
extern const Provider<AppLogService> appLogServiceProvider;   // the process-wide instance
extern const Provider<AppPathService> appPathServiceProvider; // the process-wide instance
extern const Provider<ProfilePreferencesService> profilePrefsServiceProvider;
extern const Provider<LanguagePreferencesService> languagePrefsServiceProvider;
extern const Provider<PlaybackSpeedPreferencesService> playbackSpeedPreferencesServiceProvider;
extern const Provider<SubtitleFilterPreferencesService> subtitleFilterPreferencesServiceProvider;
extern const Provider<ThemePreferencesService> themePrefsServiceProvider;
extern const Provider<ThemeModeNotifier> themeModeNotifierProvider;
extern const Provider<NewVersionNoticeService> newVersionNoticeServiceProvider;
extern const Provider<StudyRepository> studyRepositoryProvider;

// ---- the session, the account and its profiles --------------------------------

// Over the protected store of secureStoreProvider.
extern const Provider<SessionCacheService> sessionCacheServiceProvider;
extern const Provider<SessionRepository> sessionRepositoryProvider;
// The signed-in session. Created with the current profile, which it resets
// when the user changes. Released with SessionNotifier::dispose.
extern const Provider<SessionNotifier> sessionNotifierProvider;
// The profile whose data the application shows (none at start).
extern const Provider<CurrentProfileId> currentProfileIdProvider;
extern const Provider<ProfilesRepository> profilesRepositoryProvider;
// The account's profiles while a screen watches them.
extern const Provider<UserProfiles> userProfilesProvider;
// The profile list fetched once per run by profilesCacheRefresherProvider.
extern const Provider<ProfilesCache> profilesCacheProvider;
extern const Provider<ProfilesCacheRefresher> profilesCacheRefresherProvider;
// Opens web pages outside the application. There is no default in this
// layer: the UI layer installs the desktop's (overrideWith), tests a recorder.
extern const Provider<UrlLauncher> urlLauncherProvider;
// The file pickers of the screens. There is no default in this layer: without
// one (a read throws) screens open the desktop's dialogs; tests install
// scripted ones.
extern const Provider<FileDialogs> fileDialogsProvider;
// The desktop window's manager and the host's method channels. Both belong
// to the host's window; StartUp lends them out (overrideWithValue). Without
// them a read throws, and screens treat the service as missing.
extern const Provider<WindowManager> windowManagerProvider;
extern const Provider<MethodChannelRegistry> methodChannelRegistryProvider;

// ---- the video library -------------------------------------------------------

// The application's database at AppPathService's database path.
extern const Provider<DatabaseService> databaseServiceProvider;
extern const Provider<VideoRepositoryImpl> videoRepositoryProvider;
// Makes the media player of each video view: an MpvPlayer with the view's
// configuration. Tests replace it with one without sound output.
struct MediaPlayerFactory {
    std::function<std::unique_ptr<MpvPlayer>(const MpvPlayerConfig& config)> create;
};
extern const Provider<MediaPlayerFactory> mediaPlayerFactoryProvider;
// Probes media files for the library's duration backfill.
extern const Provider<FileScanner> fileScannerProvider;
// What the library screen shows.
extern const Provider<LibraryNotifier> libraryNotifierProvider;
// Raised after signed-out videos were uploaded to a profile; the library
// screen fetches the cloud list again when it rises.
extern const Provider<LibraryRemoteRefreshTrigger> libraryRemoteRefreshTriggerProvider;
// The writes screens start on their way out; the shutdown awaits them before
// the services go.
extern const Provider<PendingWrites> pendingWritesProvider;

// Where the favorites repository's callbacks look: the session, the current
// profile, the profile preferences and the profiles repository of `providers`,
// each read when a callback runs.
FavoritesCallbackSources favoritesCallbackSourcesFrom(Providers& providers);

// ---- implementation ---------------------------------------------------------------

QString providersCycleMessage(const char* name);
QString providersEmptyMessage(const char* name);

template <typename T>
T& Providers::read(const Provider<T>& provider)
{
    const void* key = &provider;
    if (const auto it = m_entries.find(key); it != m_entries.end())
        return *static_cast<T*>(it->second.value.get());
    if (m_creating.contains(key))
        throw std::logic_error(providersCycleMessage(provider.name).toStdString());

    typename Provider<T>::Factory create = provider.create;
    if (const auto it = m_overrides.find(key); it != m_overrides.end())
        create = std::any_cast<typename Provider<T>::Factory>(it->second);

    m_creating.insert(key);
    std::shared_ptr<T> value;
    try {
        value = create(*this);
    } catch (...) {
        m_creating.erase(key);
        throw;
    }
    m_creating.erase(key);
    if (!value)
        throw std::logic_error(providersEmptyMessage(provider.name).toStdString());

    Entry entry;
    entry.name = QString::fromLatin1(provider.name);
    entry.value = value;
    if (provider.release) {
        T* raw = value.get();
        entry.release = [release = provider.release, raw] { release(*raw); };
    }
    m_entries.emplace(key, std::move(entry));
    m_order.push_back(key);
    return *value;
}

} // namespace parlowen
