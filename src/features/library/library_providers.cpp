/*
 * Builds the video library's services as named providers, each a factory that reads the services
 * it needs from the Providers registry and returns a shared instance. The concrete video
 * repository is read by the notifier, relink, demo import and cloud sync, and other features reach
 * it through a domain-interface provider that only borrows it. Session, current profile and
 * profiles feed the relink and the cloud sync, and a getter reads them again at each import. Two
 * free functions give other features a readable file path and the LAN-share folder without seeing
 * the library's data layer.
 */
#include "features/library/library_providers.h"

#include "features/library/data/lan_share_files.h"

#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "core/logging/log_categories.h"
#include "core/process/ffmpeg_service.h"
#include "core/storage/leftover_files.h"
#include "features/library/application/demo_import_service.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/library_notifier.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "features/library/application/mkv_export_service.h"
#include "core/config/app_config_service.h"
#include "features/library/application/new_version_notice_service.h"
#include "features/library/application/video_relink.h"
#include "features/library/data/video_readability_service.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/data/file_scanner_impl.h"
#include "features/library/data/study_repository_impl.h"
#include "features/library/data/video_repository_impl.h"
#include "features/subtitles/subtitles_providers.h"
#include "infra/db/database_service.h"

namespace parlowen {

const Provider<StudyRepository> studyRepositoryProvider{
    "studyRepositoryProvider",
    [](Providers& p) -> std::shared_ptr<StudyRepository> {
        // The server-side study repository is built over the API client read from the registry;
        // the return type turns it into the domain interface.
        return std::make_shared<StudyRepositoryImpl>(p.read(apiClientProvider));
    },
};

// The concrete repository over the database service; the notifier, relink, demo import and cloud
// sync read this concrete type directly.
const Provider<VideoRepositoryImpl> videoRepositoryProvider{
    "videoRepositoryProvider",
    [](Providers& p) { return std::make_shared<VideoRepositoryImpl>(p.read(databaseServiceProvider)); },
};

const Provider<VideoRepository> libraryVideoRepositoryProvider{
    "libraryVideoRepositoryProvider",
    [](Providers& p) {
        // Lends out the one repository; the registry keeps it alive longer
        // (it was created first, so it goes last).
        VideoRepositoryImpl& repository = p.read(videoRepositoryProvider);
        // The deleter does nothing, so releasing this pointer never destroys the repository; it
        // stays valid only as long as the instance from videoRepositoryProvider lives.
        return std::shared_ptr<VideoRepository>(&repository, [](VideoRepository*) {});
    },
};

const Provider<FileScanner> fileScannerProvider{
    "fileScannerProvider",
    [](Providers&) -> std::shared_ptr<FileScanner> {
        // Each scanner gets its own FFmpegService from create(), held in shared ownership, and the
        // scanner's fixed probe timeout.
        return std::make_shared<FileScannerImpl>(FileScannerImpl::kProbeTimeout,
                                                 std::shared_ptr<FFmpegService>(FFmpegService::create()));
    },
};

const Provider<LibraryNotifier> libraryNotifierProvider{
    "libraryNotifierProvider",
    [](Providers& p) {
        VideoRepositoryImpl& repository = p.read(videoRepositoryProvider);
        FileScanner& scanner = p.read(fileScannerProvider);
        // The notifier is given the repository and scanner as references, so both must outlive it.
        return std::make_shared<LibraryNotifier>(repository, scanner, p.read(subtitleEditorServiceProvider));
    },
};

const Provider<LibraryRemoteRefreshTrigger> libraryRemoteRefreshTriggerProvider{
    "libraryRemoteRefreshTriggerProvider",
    [](Providers&) { return std::make_shared<LibraryRemoteRefreshTrigger>(); },
};

const Provider<VideoRelink> videoRelinkProvider{
    "videoRelinkProvider",
    [](Providers& p) {
        // Relink takes the repository and notifier to change the entry and what the screen shows,
        // plus the session, current profile, profiles and subtitle editor service.
        return std::make_shared<VideoRelink>(p.read(videoRepositoryProvider), p.read(libraryNotifierProvider),
                                             p.read(sessionNotifierProvider), p.read(currentProfileIdProvider),
                                             p.read(profilesRepositoryProvider), p.read(subtitleEditorServiceProvider));
    },
};

// The lambda holds raw pointers and reads them on each call, not when made: a getter made while
// signed out reports signedIn true once the user has signed in.
std::function<ImportContext()> importContextFrom(Providers& providers)
{
    SessionNotifier* const session = &providers.read(sessionNotifierProvider);
    CurrentProfileId* const current = &providers.read(currentProfileIdProvider);
    return [session, current] {
        ImportContext context;
        context.signedIn = session->state().isSignedIn();
        context.profileId = current->value();
        return context;
    };
}

const Provider<MkvExportService> mkvExportServiceProvider{
    "mkvExportServiceProvider",
    [](Providers& p) {
        // Without its records an export still runs; only a leftover of a
        // killed one would stay.
        std::shared_ptr<TemporaryFileRecords> records;
        try {
            // Making the records can throw; the catch below leaves `records` null and the service
            // is still built.
            records = std::make_shared<TemporaryFileRecords>(
                MkvExportService::defaultRecordsFolder(p.read(appPathServiceProvider)));
        } catch (const std::exception& error) {
            // Logs why the export runs without records, under the library log category.
            qCWarning(lcLibrary) << "MKV export runs unrecorded:" << error.what();
        }
        // The pending-writes service is passed as a raw pointer, so it must outlive the export
        // service.
        return std::make_shared<MkvExportService>(std::make_shared<FFmpegServiceImpl>(),
                                                  MkvExportService::kDefaultProgressInterval, std::move(records),
                                                  &p.read(pendingWritesProvider));
    },
};

const Provider<NewVersionNoticeService> newVersionNoticeServiceProvider{
    "newVersionNoticeServiceProvider",
    [](Providers& p) {
        // The lambda captures `config` by reference, so each call loads the configuration again
        // and returns its newestVersion; the config service must outlive the notice service.
        AppConfigService& config = p.read(appConfigServiceProvider);
        return std::make_shared<NewVersionNoticeService>(p.read(preferencesStoreProvider),
                                                         [&config] { return config.load().newestVersion; });
    },
};

const Provider<YtdlpService> ytdlpServiceProvider{
    "ytdlpServiceProvider",
    [](Providers&) { return std::make_shared<YtdlpService>(); },
};

const Provider<DemoImportService> demoImportServiceProvider{
    "demoImportServiceProvider",
    [](Providers& p) {
        // The dependencies are raw pointers into registry-held services, so those services must
        // outlive the demo import.
        DemoImportService::Dependencies deps;
        deps.library = &p.read(libraryNotifierProvider);
        deps.repository = &p.read(videoRepositoryProvider);
        deps.assetRoot = DemoImportService::kBundledAssetRoot;
        deps.studyRepository = &p.read(studyRepositoryProvider);
        // A fresh getter: each demo import is tagged with whoever is signed in at that moment.
        deps.importContext = importContextFrom(p);
        deps.paths = &p.read(appPathServiceProvider);
        return std::make_shared<DemoImportService>(std::move(deps));
    },
};

const Provider<CloudLibrarySync> cloudLibrarySyncProvider{
    "cloudLibrarySyncProvider",
    [](Providers& p) {
        CloudLibrarySync::Dependencies deps;
        deps.study = &p.read(studyRepositoryProvider);
        deps.library = &p.read(libraryNotifierProvider);
        deps.videos = &p.read(videoRepositoryProvider);
        deps.session = &p.read(sessionNotifierProvider);
        deps.currentProfile = &p.read(currentProfileIdProvider);
        deps.profiles = &p.read(profilesRepositoryProvider);
        // tryRead, unlike the other reads, does not require a network info service to be
        // installed.
        deps.network = p.tryRead(networkInfoProvider);
        deps.preferences = &p.read(preferencesStoreProvider);
        // Demo videos that arrive from the server play this device's copies.
        DemoImportService* demo = &p.read(demoImportServiceProvider);
        // The lambda holds a raw pointer, so the demo import service must outlive the sync.
        deps.ensureDemoMaterial = [demo](QList<Video> videos) {
            return demo->autoEnsureDemoMaterial(std::move(videos));
        };
        return std::make_shared<CloudLibrarySync>(std::move(deps));
    },
};

// Awaits the readability service's resolution and keeps only the path; an empty result becomes
// nullopt.
QCoro::Task<std::optional<QString>> readableVideoFilePath(QString contentUri, QString filePath, QString fileName)
{
    // The task is named first and then moved into co_await.
    auto resolving = VideoReadabilityService::resolveToLocalFile(contentUri, filePath, fileName);
    const std::optional<ReadableVideoFile> file = co_await std::move(resolving);
    if (!file)
        co_return std::nullopt;
    co_return file->path;
}

} // namespace parlowen

namespace parlowen {

QString receivedFilesFolder()
{
    // Delegates to the LAN share files' root folder, so any exception it throws reaches the
    // caller.
    return LanShareFiles::rootFolder();
}

} // namespace parlowen
