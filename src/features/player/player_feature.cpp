/*
 * Registers the player route and, each time the page is built, wires a PlayerPage to the root
 * scope's services. The route factory parses the arguments, declines a route it cannot parse, and
 * converts an optional start position from milliseconds. playerPageDependencies then reads what
 * the page, its sentence-study controller and its server copy of edited subtitles need. Most
 * services are read at once. The window manager, method channels and URL launcher use tryRead and
 * may be null. The session token, OpenAI config and snippet player are lambdas over the Providers,
 * read only when called.
 */
#include "features/player/player_feature.h"

#include "core/analytics/analytics_service.h"
#include "core/async/pending_writes.h"
#include "core/async/task.h"
#include "core/channels/method_channel_client.h"
#include "core/di/core_providers.h"
#include "platform/platform_providers.h"
#include "media/media_providers.h"
#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "core/preferences/language_preferences_service.h"
#include "core/utils/duration.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "domain/video_repository.h"
#include "features/library/library_providers.h"
#include "playback/audio_snippet_player.h"
#include "playback/playback_speed_preferences_service.h"
#include "features/player/player_providers.h"
#include "playback/playback_providers.h"
#include "domain/player_route.h"
#include "features/player/presentation/player_page.h"
#include "features/library/library_feature.h"
#include "features/study/application/sentence_favorite_keys.h"
#include "features/study/domain/favorites_repository.h"
#include "features/study/study_providers.h"
#include "features/subtitles/subtitles_feature.h"
#include "features/subtitles/subtitles_providers.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"

namespace parlowen {

namespace {

// The services of the root scope; the window manager and the host's channels
// only when installed.
PlayerPageDependencies playerPageDependencies(Providers& providers)
{
    PlayerPageDependencies dependencies;
    VideoRepository& videoRepository = providers.read(libraryVideoRepositoryProvider);
    dependencies.videoRepository = &videoRepository;
    dependencies.pendingWrites = &providers.read(pendingWritesProvider);
    dependencies.preferences = &providers.read(preferencesStoreProvider);
    dependencies.languagePreferences = &providers.read(languagePrefsServiceProvider);
    dependencies.speedPreferences = &providers.read(playbackSpeedPreferencesServiceProvider);
    dependencies.playerFactory = providers.read(mediaPlayerFactoryProvider).create;
    // tryRead can give null for the window manager and the channel registry, so the page has to
    // work without either.
    dependencies.windowManager = providers.tryRead(windowManagerProvider);
    dependencies.channels = providers.tryRead(methodChannelRegistryProvider);
    dependencies.screenWake = &providers.read(screenWakeLockProvider);
    dependencies.subtitleStore = &providers.read(subtitleEditorServiceProvider);
    // One analytics route for the page and everything on it.
    dependencies.trackAction = [analytics = &providers.read(analyticsServiceProvider)](
                                   const QString& name, const AnalyticsParameters& parameters) {
        analytics->trackAction(name, parameters);
    };
    // The subtitle list reports through the same callable, so its actions reach the same analytics
    // service as the page's.
    dependencies.listDependencies.trackAction = dependencies.trackAction;
    // "加群获取学习资源" in an empty subtitle list: the discussion group's
    // dialog, reported as its own route with the video's id.
    dependencies.openQQGroupDialog = [open = communityGroupDialogFrom(providers, routes::playerSubtitleGroup)](
                                         QWidget* context, const QString& videoId) {
        // The dialog's task is handed to spawn under the tag PlayerPage instead of being awaited
        // here.
        spawn(QStringLiteral("PlayerPage"), open(context, videoId));
    };
    // Read when a check runs: the token changes while the page is open, and
    // a page that never checks creates nothing.
    SentenceStudyControllerDependencies& study = dependencies.sentenceStudy;
    // The lambda keeps only a pointer to the Providers and reads the session on each call, so it
    // sees the current token; the Providers must outlive the page.
    study.checks.sessionToken = [p = &providers] { return p->read(sessionNotifierProvider).state().token; };
    study.checks.openAiConfig = [p = &providers]() -> const OpenAiConfigService* {
        return &p->read(openAiConfigServiceProvider);
    };
    study.wordLookup = &providers.read(wordLookupServiceProvider);
    study.sentenceAi = &providers.read(sentenceAiServiceProvider);
    study.tts = &providers.read(ttsServiceProvider);
    study.urlLauncher = providers.tryRead(urlLauncherProvider);
    study.log = &providers.read(appLogServiceProvider);
    study.languages = dependencies.languagePreferences;
    study.favorites = &providers.read(favoritesRepositoryProvider);
    study.favoriteKeys = &providers.read(sentenceFavoriteKeysProvider);
    // The same repository instance the page itself uses.
    study.videos = &videoRepository;
    // The listening-restore page: its speeds and the cue edit page.
    study.restore.speeds = dependencies.speedPreferences;
    // A plain function pointer, so nothing is captured.
    study.restore.showEditPage = &showSubtitleEditPage;
    // Made when an exercise first opens, not with every player page.
    study.snippetPlayback = [p = &providers]() -> SnippetPlayback* { return &p->read(audioSnippetPlayerProvider); };
    // The server copy of edited subtitles, while signed in.
    dependencies.serverCopy.study = &providers.read(studyRepositoryProvider);
    dependencies.serverCopy.session = &providers.read(sessionNotifierProvider);
    dependencies.serverCopy.pendingWrites = dependencies.pendingWrites;
    return dependencies;
}

} // namespace

void registerPlayerFeature(FeatureRegistration& registration)
{
    Providers* providers = &registration.providers;
    // Arguments that do not parse give nullopt, so no route is built.
    registration.routes.add(routes::player, [providers](const RouteSettings& settings) -> std::optional<Route> {
        const auto args = parsePlayerArguments(settings.arguments);
        if (!args)
            return std::nullopt;
        // The widget is made only when the route's builder runs, and each build reads the
        // dependencies afresh.
        return Route{settings, [providers, args = *args]() -> QWidget* {
                         std::optional<std::chrono::microseconds> start;
                         // Without initialPositionMs, start stays empty.
                         if (args.initialPositionMs)
                             start = fromMilliseconds(*args.initialPositionMs);
                         return new PlayerPage(args.video, start, playerPageDependencies(*providers));
                     }};
    });
}

} // namespace parlowen
