/*
 * Wires the study feature into the app. It builds the favorites pages' dependency bundle and the
 * signed-out merge prompt from the shared Providers, and registers the routes that create the
 * pages. Each dependency is either a pointer read from Providers when the bundle is built or a
 * callable that reads Providers later. Every page therefore gets a fresh bundle over the same
 * shared services.
 */
#include "features/study/study_feature.h"

#include "core/di/core_providers.h"
#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/accounts/accounts_feature.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/auth_providers.h"
#include "features/library/application/video_import_service.h"
#include "features/library/library_feature.h"
#include "features/library/library_providers.h"
#include "playback/playback_providers.h"
#include "features/study/presentation/anonymous_merge_prompt.h"
#include "features/study/presentation/favorites_page.h"
#include "features/study/presentation/favorites_test_page.h"
#include "features/study/presentation/relink_video_entry_picker.h"
#include "features/study/study_providers.h"
#include "features/subtitles/subtitles_providers.h"

namespace parlowen {

std::function<QCoro::Task<void>(QWidget*)> anonymousMergePromptFrom(Providers& providers)
{
    // The lambda keeps only this pointer, so Providers must outlive the returned function; the
    // prompt's dependencies are read again on every call, not once here.
    Providers* p = &providers;
    return [p](QWidget* page) -> QCoro::Task<void> {
        AnonymousMergePromptDependencies deps;
        deps.session = &p->read(sessionNotifierProvider);
        deps.merge = &p->read(anonymousMergeServiceProvider);
        deps.showDialog = anonymousMergeDialogFrom(*p);
        auto prompting = promptAnonymousMerge(page, std::move(deps));
        co_await std::move(prompting);
    };
}

FavoritesScreenDependencies favoritesScreenDependenciesFrom(Providers& providers)
{
    FavoritesScreenDependencies deps;
    deps.favorites = &providers.read(favoritesRepositoryProvider);
    deps.videos = &providers.read(libraryVideoRepositoryProvider);
    Providers* p = &providers;
    // Made on the first play, not with every page.
    deps.snippetPlayer = [p] { return &p->read(audioSnippetPlayerProvider); };
    deps.subtitleStore = &providers.read(subtitleEditorServiceProvider);
    deps.tts = &providers.read(ttsServiceProvider);
    deps.fastPlaySpeed = fastPlaySpeedReader(providers);
    deps.session = &providers.read(sessionNotifierProvider);
    deps.preferences = &providers.read(preferencesStoreProvider);
    // The relink picker reads the same video and favorites repositories as the page.
    RelinkPickerDependencies picker;
    picker.videos = deps.videos;
    picker.favorites = deps.favorites;
    // importContextFrom runs once here, but its result is called on every dataSpace() call, so the
    // space is read anew each time rather than fixed when the page opens; the page gets the same
    // callable, so page and picker agree.
    picker.dataSpace = [learner = importContextFrom(providers)] { return learner().dataSpace(); };
    deps.dataSpace = picker.dataSpace;
    // The closure holds its own copy of picker, so the dialog can still be opened for as long as
    // the page keeps pickVideo.
    deps.pickVideo = [picker](QWidget* context, QString missingVideoId, std::optional<QString> extra) {
        return showRelinkVideoEntryPickerDialog(context, std::move(missingVideoId), picker, std::move(extra));
    };
    deps.relinkFile = relinkFileFlowFrom(providers);
    deps.analytics = &providers.read(analyticsServiceProvider);
    return deps;
}

void registerStudyFeature(FeatureRegistration& registration)
{
    Providers* providers = &registration.providers;
    // One loop registers both lists: false gives the favorites route and true the archives route,
    // and the page receives the same flag.
    for (const bool archived : {false, true}) {
        registration.routes.add(archived ? routes::archives : routes::favorites,
                                [providers, archived](const RouteSettings& settings) -> std::optional<Route> {
                                    // The factory builds a new page with a freshly built bundle
                                    // each time it is called.
                                    return Route{settings, [providers, archived]() -> QWidget* {
                                                     return new FavoritesPage(
                                                         archived, favoritesScreenDependenciesFrom(*providers));
                                                 }};
                                });
    }
    registration.routes.add(routes::favoritesTest, [providers](const RouteSettings& settings) -> std::optional<Route> {
        return Route{settings, [providers]() -> QWidget* {
                         return new FavoritesTestPage(favoritesScreenDependenciesFrom(*providers));
                     }};
    });
}

} // namespace parlowen
