/*
 * Wires the video library feature into the app: it builds the dependency bundles for the library
 * page, the local import, edit, relink, anonymous-merge and community-group dialogs from the
 * provider scope, and registers the video library route. The route's page receives a `steps`
 * factory, and `videoLibraryStepsFor` fills it per page with the local and demo imports, the cloud
 * list, the online import and the subtitle operations. Most lambdas capture a raw pointer to the
 * `Providers` scope and read from it only when they run, so the scope must outlive every page,
 * dialog and step. Objects that live with a page are parented to it, and `QPointer` guards turn
 * callbacks into no-ops once the widget they target is destroyed.
 */
#include "features/library/library_feature.h"

#include "core/async/task.h"
#include "core/di/core_providers.h"
#include "platform/platform_providers.h"
#include "core/navigation/route_names.h"
#include "core/utils/clock.h"
#include "features/accounts/accounts_providers.h"
#include "features/accounts/domain/profile_picture_source.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/current_profile.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/library/application/demo_import_service.h"
#include "features/library/application/youtube_import_coordinator.h"
#include "features/library/data/video_repository_impl.h"
#include "features/library/data/ytdlp_service.h"
#include "features/library/application/video_edit_service.h"
#include "features/library/application/cloud_library_sync.h"
#include "features/library/application/video_subtitle_operations.h"
#include "features/library/library_providers.h"
#include "domain/video_repository.h"
#include "features/library/presentation/anonymous_merge_dialog.h"
#include "features/library/presentation/relink_file_dialog.h"
#include "features/library/presentation/video_edit_dialog.h"
#include "features/library/presentation/video_import_dialog.h"
#include "features/library/presentation/video_library_steps.h"
#include "features/library/presentation/video_library_page.h"
#include "features/library/presentation/youtube_import_dialogs.h"
#include "features/library/presentation/video_subtitle_steps.h"
#include "features/library/presentation/community_group_dialog.h"
#include "features/subtitles/subtitles_providers.h"
#include "platform/file_dialogs.h"
#include "shared/widgets/snack_bar_overlay.h"

#include <QPointer>

namespace parlowen {

namespace {

// The demo button's step: the import, then its outcome in a snack bar over
// the page when it is still there.
QCoro::Task<void> importDemo(QWidget* parent, DemoImportService& demo)
{
    // A `QPointer` becomes null if the widget is destroyed while the import is suspended, so the
    // snack bar is never shown on a deleted widget.
    QPointer<QWidget> context(parent);
    auto importing = demo.handleDemoImport();
    // An empty message means nothing is shown afterwards.
    const QString message = co_await std::move(importing);
    if (context && !message.isEmpty())
        SnackBarOverlay::ensureFor(context)->showSnackBar(message);
}

// The import menu's "导入 YouTube 视频": a current profile, the link, then
// the import to its end.
QCoro::Task<void> importFromLink(QPointer<YoutubeImportCoordinator> imports, QPointer<QWidget> parent)
{
    // Either the coordinator or the widget may already be gone when the step runs.
    if (!imports || !parent)
        co_return;
    // With no profile to import into, the URL dialog is never shown.
    const std::optional<qint64> profile = imports->profileForNewImport();
    if (!profile)
        co_return;
    auto asking = showYoutubeUrlDialog(parent);
    const std::optional<QString> link = co_await std::move(asking);
    // Checked again after the await: the coordinator is the screen's child and may have been
    // deleted while the dialog was open. No link means nothing is imported.
    if (!link || !imports)
        co_return;
    // The profile is the one chosen before the dialog opened; it is not read again after the user
    // answers.
    auto importing = imports->startImport(*link, *profile);
    co_await std::move(importing);
}

// The video is taken by value so the coroutine owns its copy across the suspension.
QCoro::Task<void> retryFromRow(QPointer<YoutubeImportCoordinator> imports, Video video)
{
    if (!imports)
        co_return;
    auto retrying = imports->retryImport(std::move(video));
    co_await std::move(retrying);
}

// The coordinator is the screen's child; the service it holds outlives both.
QCoro::Task<Video> cancelFromRow(QPointer<YoutubeImportCoordinator> imports, Video video)
{
    // With the coordinator gone, the row's video comes back unchanged.
    if (!imports)
        co_return video;
    auto cancelling = imports->cancelImport(std::move(video));
    co_return co_await std::move(cancelling);
}

// When the screen is already gone, the picker is not opened and no option is returned.
QCoro::Task<std::optional<YoutubeSubtitleOption>> pickOver(QPointer<QWidget> screen,
                                                           QList<YoutubeSubtitleOption> options)
{
    if (!screen)
        co_return std::nullopt;
    auto picking = showYoutubeSubtitlePicker(screen, std::move(options));
    co_return co_await std::move(picking);
}

// The online import's entry points of one home screen; the coordinator is
// the screen's child.
void addYoutubeImportSteps(Providers& providers, VideoLibrarySteps& steps, VideoLibraryPage* screen)
{
    // The factories below keep a pointer to the scope and read their providers each time the
    // coordinator calls them.
    Providers* p = &providers;
    YoutubeImportCoordinator::Dependencies deps;
    // Each call builds a new `YtdlpService` from the scope's provider value.
    deps.makeYtdlp = [p] { return std::make_unique<YtdlpService>(p->read(ytdlpServiceProvider)); };
    // The import service is built around the `YtdlpService` the coordinator passes in, not one
    // read from the scope.
    deps.makeService = [p](YtdlpService& ytdlp) {
        return std::make_unique<YoutubeImportService>(
            p->read(apiClientProvider), p->read(languagePrefsServiceProvider), p->read(studyRepositoryProvider),
            p->read(libraryVideoRepositoryProvider), ytdlp, p->read(appPathServiceProvider),
            p->read(subtitleEditorServiceProvider));
    };
    deps.videos = &providers.read(libraryVideoRepositoryProvider);
    deps.notifier = &providers.read(libraryNotifierProvider);
    CurrentProfileId* current = &providers.read(currentProfileIdProvider);
    // The id is read on every call, so a profile switch after the screen opens is seen.
    deps.currentProfileId = [current] { return current->value(); };
    // `shown` and `page` guard the same screen; the snack bar, picker and progress callbacks stop
    // acting once it is destroyed.
    QPointer<QWidget> shown(screen);
    YoutubeImportCoordinator::Screen side;
    side.showSnack = [shown](const QString& text) {
        if (shown)
            SnackBarOverlay::ensureFor(shown)->showSnackBar(text);
    };
    // `pickOver` checks the screen again before opening the picker.
    side.pickSubtitle = [shown](QList<YoutubeSubtitleOption> options) { return pickOver(shown, std::move(options)); };
    QPointer<VideoLibraryPage> page(screen);
    side.showDownloadProgress = [page](const QString& videoId, std::optional<double> fraction) {
        if (page)
            page->setImportDownloadProgress(videoId, fraction);
    };
    // Parented to the screen, so Qt deletes it with the page; the steps hold only a `QPointer` and
    // return early afterwards.
    QPointer<YoutubeImportCoordinator> imports = new YoutubeImportCoordinator(std::move(deps), std::move(side), screen);
    steps.showYoutubeUrlDialog = [imports](QWidget* parent) { return importFromLink(imports, parent); };
    steps.retryYoutubeImport = [imports](QWidget*, Video video) { return retryFromRow(imports, std::move(video)); };
    steps.cancelYoutubeImport = [imports](Video video) { return cancelFromRow(imports, std::move(video)); };
    // Pending imports are resumed as a detached task named "YoutubeImport" rather than awaited by
    // the caller; nothing runs when the coordinator is gone.
    steps.resumePendingYoutubeImports = [imports](qint64 profileId) {
        if (imports)
            spawn(QStringLiteral("YoutubeImport"), imports->resumePendingImports(profileId));
    };
}

} // namespace

// Each call reads the providers afresh, so every import dialog gets its own bundle.
VideoImportDependencies videoImportDependenciesFrom(Providers& providers)
{
    VideoImportDependencies deps;
    deps.libraryNotifier = &providers.read(libraryNotifierProvider);
    deps.fileScanner = &providers.read(fileScannerProvider);
    deps.studyRepository = &providers.read(studyRepositoryProvider);
    deps.videos = &providers.read(videoRepositoryProvider);
    deps.filterPreferences = &providers.read(subtitleFilterPreferencesServiceProvider);
    deps.subtitleStore = &providers.read(subtitleEditorServiceProvider);
    deps.pendingWrites = &providers.read(pendingWritesProvider);
    // The scope outlives the dialog; it only lends the picker out. None
    // installed: the desktop's dialogs.
    if (FileDialogs* dialogs = providers.tryRead(fileDialogsProvider))
        deps.fileDialogs = std::shared_ptr<FileDialogs>(dialogs, [](FileDialogs*) {});
    deps.importContext = importContextFrom(providers);
    deps.analytics = &providers.read(analyticsServiceProvider);
    deps.paths = &providers.read(appPathServiceProvider);
    return deps;
}

// Most home-service members are read at once; `whenUsed` ones are deferred until the page needs
// them.
VideoLibraryPageDependencies videoLibraryPageDependenciesFrom(Providers& providers)
{
    VideoLibraryPageDependencies deps;
    LibraryHomeService::Dependencies& home = deps.home;
    home.library = &providers.read(libraryNotifierProvider);
    home.session = &providers.read(sessionNotifierProvider);
    home.currentProfile = &providers.read(currentProfileIdProvider);
    home.refreshTrigger = &providers.read(libraryRemoteRefreshTriggerProvider);
    // Resolved when used: one that cannot be made, or (the launcher) is not
    // installed, only disables its own action.
    Providers* p = &providers;
    // Turns a provider into a function that calls `tryRead` on each use and maps any exception to
    // `nullptr`. The provider is captured by reference, so it must outlive the returned function.
    auto whenUsed = [p]<typename T>(const Provider<T>& provider) {
        return [p, &provider]() -> T* {
            try {
                return p->tryRead(provider);
            } catch (...) {
                return nullptr;
            }
        };
    };
    // Each of these may yield `nullptr` at use time; callers have to handle that per action.
    home.relink = whenUsed(videoRelinkProvider);
    home.profilePreferences = whenUsed(profilePrefsServiceProvider);
    home.studyRepository = whenUsed(studyRepositoryProvider);
    home.urlLauncher = whenUsed(urlLauncherProvider);
    home.analytics = &providers.read(analyticsServiceProvider);
    // Discarding reads the repository and path service only when a failed import is dropped.
    home.discardImportDownloads = [p](Video video) {
        return YoutubeImportService::discardFailedImport(p->read(libraryVideoRepositoryProvider),
                                                         p->read(appPathServiceProvider), std::move(video));
    };
    // Null when no file dialogs are installed.
    deps.fileDialogs = providers.tryRead(fileDialogsProvider);
    // The menu: the new-version dots (none when the service cannot be made),
    // the log control centre and the discussion group's dialog.
    deps.newVersionNotice = whenUsed(newVersionNoticeServiceProvider)();
    deps.log = &providers.read(appLogServiceProvider);
    // The real clock; tests would have to replace this member.
    deps.clock = &Clock::system();
    deps.showCommunityGroup = communityGroupDialogFrom(providers);
    // The current profile in the drawer header and the app bar, and the switcher.
    deps.userProfiles = &providers.read(userProfilesProvider);
    deps.profileActions = &providers.read(profileActionsProvider);
    deps.profilePictures = &providers.read(profilePictureSourceProvider);
    return deps;
}

// A new service is made on every call, so each edit dialog has its own.
std::shared_ptr<VideoEditService> videoEditServiceFrom(Providers& providers)
{
    VideoEditService::Dependencies deps;
    deps.videos = &providers.read(libraryVideoRepositoryProvider);
    deps.languages = &providers.read(languagePrefsServiceProvider);
    deps.session = &providers.read(sessionNotifierProvider);
    deps.preferences = &providers.read(preferencesStoreProvider);
    try {
        // `studyRepository` stays at its default when `tryRead` throws, and `tryRead` may also
        // return null.
        deps.studyRepository = providers.tryRead(studyRepositoryProvider);
    } catch (...) {
        // Without the server client the title stays on this device.
    }
    return std::make_shared<VideoEditService>(deps);
}

// The relink service and file dialogs are read each time the flow runs, not when it is built.
std::function<QCoro::Task<std::optional<Video>>(QWidget*, Video)> relinkFileFlowFrom(Providers& providers)
{
    Providers* p = &providers;
    return [p](QWidget* context, Video video) -> QCoro::Task<std::optional<Video>> {
        VideoRelink& relink = p->read(videoRelinkProvider);
        FileDialogs* dialogs = p->tryRead(fileDialogsProvider);
        auto shown = showRelinkFileDialog(context, relink, std::move(video), dialogs);
        co_return co_await std::move(shown);
    };
}

// The loaders capture repository pointers and run only when the dialog calls them; the video list
// is always the anonymous data space.
std::function<QCoro::Task<std::optional<AnonymousMergeChoice>>(QWidget*)> anonymousMergeDialogFrom(Providers& providers)
{
    Providers* p = &providers;
    return [p](QWidget* context) -> QCoro::Task<std::optional<AnonymousMergeChoice>> {
        AnonymousMergeDialogDependencies deps;
        VideoRepository* videos = &p->read(libraryVideoRepositoryProvider);
        ProfilesRepository* profiles = &p->read(profilesRepositoryProvider);
        deps.loadAnonymousVideos = [videos] { return videos->getAllVideos(DataSpace::anon); };
        deps.fetchProfiles = [profiles] { return profiles->fetchProfiles(); };
        auto shown = showAnonymousMergeDialog(context, std::move(deps));
        co_return co_await std::move(shown);
    };
}

// The pull-to-refresh of the cloud list, with its snack bar over `parent`.
QCoro::Task<void> refreshFromCloud(CloudLibrarySync* sync, QPointer<QWidget> parent)
{
    // `sync` is not checked; it must outlive the refresh. Only `parent` is checked again after the
    // await.
    auto refreshing = sync->refresh();
    const CloudLibrarySync::RefreshOutcome outcome = co_await std::move(refreshing);
    if (parent && !outcome.message.isEmpty())
        SnackBarOverlay::ensureFor(parent)->showSnackBar(outcome.message);
}

// The cloud list mirror as the home screen runs it (the sync lives as long
// as the scope, which outlives the screen).
void addCloudListSteps(Providers& providers, VideoLibrarySteps& steps)
{
    // Both steps share this one sync object from the scope.
    CloudLibrarySync* sync = &providers.read(cloudLibrarySyncProvider);
    steps.fetchRemoteVideos = [sync](std::optional<qint64> profileId) { return sync->fetchRemoteVideos(profileId); };
    steps.handleRefresh = [sync](QWidget* parent) { return refreshFromCloud(sync, parent); };
}

// The rows' subtitle entries, run by operations that live with the page.
void addSubtitleOperationSteps(Providers& providers, VideoLibraryPage* page, VideoLibrarySteps& steps)
{
    // Every dependency is read immediately, so each of these providers must be available when the
    // page is built.
    VideoSubtitleOperations::Dependencies deps;
    deps.videos = &providers.read(libraryVideoRepositoryProvider);
    deps.library = &providers.read(libraryNotifierProvider);
    deps.filterPreferences = &providers.read(subtitleFilterPreferencesServiceProvider);
    deps.subtitleStore = &providers.read(subtitleEditorServiceProvider);
    deps.mkvExport = &providers.read(mkvExportServiceProvider);
    deps.currentProfile = &providers.read(currentProfileIdProvider);
    deps.api = &providers.read(apiClientProvider);
    deps.study = &providers.read(studyRepositoryProvider);
    deps.cloud = &providers.read(cloudLibrarySyncProvider);
    deps.languages = &providers.read(languagePrefsServiceProvider);
    deps.analytics = &providers.read(analyticsServiceProvider);
    // Parented to the page, so the operations are deleted with it.
    addSubtitleSteps(page, new VideoSubtitleOperations(std::move(deps), page), steps);
}

// Those that live with the page are its children and report to it.
VideoLibrarySteps videoLibraryStepsFor(Providers& providers, VideoLibraryPage* page)
{
    // One `steps` value is built per page, and each entry reads the scope again when it runs.
    Providers* p = &providers;
    VideoLibrarySteps steps;
    // Each open builds a fresh import bundle through `videoImportDependenciesFrom`.
    steps.openLocalImport = [p](QWidget* parent) {
        return showVideoImportDialog(parent, videoImportDependenciesFrom(*p));
    };
    // The demo service is looked up on each press.
    steps.handleDemoImport = [p](QWidget* parent) { return importDemo(parent, p->read(demoImportServiceProvider)); };
    addCloudListSteps(providers, steps);
    addYoutubeImportSteps(providers, steps, page);
    addSubtitleOperationSteps(providers, page, steps);
    // A save reloads the list the page shows.
    QPointer<VideoLibraryPage> shown(page);
    // Every edit opens with a new `VideoEditService`; the save callback reaches the page only
    // while it still exists.
    steps.editVideo = [p, shown](QWidget* context, Video video) {
        auto onSaved = [shown](const Video& saved) {
            if (shown)
                shown->onVideoEdited(saved);
        };
        return showVideoEditDialog(context, videoEditServiceFrom(*p), std::move(video), std::move(onSaved));
    };
    return steps;
}

// The route name is moved into the capture; the config and launcher are read on each open, and the
// launcher may be null.
std::function<QCoro::Task<void>(QWidget*, QVariant)> communityGroupDialogFrom(Providers& providers, QString routeName)
{
    Providers* p = &providers;
    return [p, routeName = std::move(routeName)](QWidget* context, QVariant routeArguments) {
        // Read when opened: the launcher is installed by the window's host.
        CommunityGroupDialogDependencies dependencies{
            .config = &p->read(appConfigServiceProvider),
            .urlLauncher = p->tryRead(urlLauncherProvider),
        };
        return showCommunityGroupDialog(context, dependencies, routeName, std::move(routeArguments));
    };
}

std::function<QCoro::Task<void>(QWidget*)> communityGroupDialogFrom(Providers& providers)
{
    // Fixes the library route and passes an empty `QVariant` as the route arguments.
    auto open = communityGroupDialogFrom(providers, CommunityGroupDialog::kLibraryRoute);
    return [open = std::move(open)](QWidget* context) { return open(context, QVariant()); };
}

void registerLibraryFeature(FeatureRegistration& registration)
{
    Providers* providers = &registration.providers;
    // The route factory builds a new page whenever the route is shown.
    registration.routes.add(routes::videoLibrary, [providers](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings, [providers]() -> QWidget* {
                         VideoLibraryPageDependencies deps = videoLibraryPageDependenciesFrom(*providers);
                         // Deferred so the page can pass itself in, letting the step objects be
                         // parented to it.
                         deps.steps = [providers](VideoLibraryPage* page) {
                             return videoLibraryStepsFor(*providers, page);
                         };
                         return new VideoLibraryPage(std::move(deps));
                     }};
    });
}

} // namespace parlowen
