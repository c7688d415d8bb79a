/*
 * Tells Providers how to build the study services on demand: the signed-out upload and merge, the
 * AI word look-up and sentence services with their settings and limiter, and the favorites
 * repository and its sentence keys. Values that can change while the app runs, such as the
 * session, the current profile and the profile list, are wrapped in lambdas that keep a Providers
 * pointer and read again when called. Fixed services are taken as pointers once. Providers must
 * therefore outlive every service built here.
 */
#include "features/study/study_providers.h"

#include "core/di/core_providers.h"
#include "infra/db/database_providers.h"
#include "core/network/api_client.h"
#include "features/auth/auth_providers.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "features/library/library_providers.h"
#include "features/subtitles/subtitles_providers.h"
#include "domain/video_repository.h"
#include "features/study/application/anonymous_merge_service.h"
#include "features/study/application/anonymous_video_upload.h"
#include "features/study/application/sentence_ai_service.h"
#include "features/study/application/sentence_favorite_keys.h"
#include "features/library/domain/study_repository.h"
#include "features/study/application/token_bucket_rate_limiter.h"
#include "features/study/application/word_lookup_service.h"
#include "features/study/data/open_ai_config_service.h"

#include "features/accounts/accounts_providers.h"
#include "features/study/application/favorites_callbacks.h"
#include "features/library/application/library_remote_refresh_trigger.h"
#include "core/preferences/profile_preferences_service.h"
#include "features/auth/application/current_profile.h"
#include "features/study/data/favorites_repository_impl.h"
#include "infra/db/database_service.h"

namespace parlowen {

const Provider<AnonymousVideoUpload> anonymousVideoUploadProvider{
    "anonymousVideoUploadProvider",
    [](Providers& p) {
        // Kept for the lambdas below, which read the session and the profile list when the upload
        // asks for them, not when it is built.
        Providers* providers = &p;
        AnonymousVideoUpload::Dependencies deps;
        deps.videos = &p.read(libraryVideoRepositoryProvider);
        deps.study = &p.read(studyRepositoryProvider);
        deps.sessionDefaultProfileId = [providers] {
            return providers->read(sessionNotifierProvider).state().defaultProfileId;
        };
        deps.fetchProfiles = [providers] { return providers->read(profilesRepositoryProvider).fetchProfiles(); };
        // The subtitle store, unlike the session, is looked up once; readWorkingSubtitle passes
        // whatever key it gets to readCustomSubtitleText.
        const SubtitleEditorService* const store = &p.read(subtitleEditorServiceProvider);
        deps.readWorkingSubtitle = [store](QString key) { return readCustomSubtitleText(*store, std::move(key)); };
        return std::make_shared<AnonymousVideoUpload>(std::move(deps));
    },
};

namespace {

// The profile a proxied AI request names, read when the request is built.
ChatCompletionsClient::ProfileSource currentProfileSource(Providers& providers)
{
    Providers* p = &providers;
    // Reads the current profile id each time a request is built, so a profile switch reaches the
    // next request without rebuilding the service.
    return [p] { return p->read(currentProfileIdProvider).value(); };
}

} // namespace

const Provider<OpenAiConfigService> openAiConfigServiceProvider{
    "openAiConfigServiceProvider",
    [](Providers& p) { return std::make_shared<OpenAiConfigService>(p.read(secureStoreProvider)); },
};

// Both the word look-up and the sentence AI service take their limiter from this provider.
const Provider<RateLimiter> rateLimiterProvider{
    "rateLimiterProvider",
    [](Providers&) { return std::make_shared<TokenBucketRateLimiter>(); },
};

const Provider<WordLookupService> wordLookupServiceProvider{
    "wordLookupServiceProvider",
    [](Providers& p) {
        return std::make_shared<OpenAiWordLookupService>(p.read(openAiConfigServiceProvider),
                                                         p.read(rateLimiterProvider), p.read(apiClientProvider),
                                                         p.read(preferencesStoreProvider), currentProfileSource(p));
    },
};

const Provider<SentenceAiService> sentenceAiServiceProvider{
    "sentenceAiServiceProvider",
    [](Providers& p) {
        return std::make_shared<SentenceAiService>(p.read(openAiConfigServiceProvider), p.read(rateLimiterProvider),
                                                   p.read(apiClientProvider), p.read(preferencesStoreProvider),
                                                   currentProfileSource(p));
    },
};

const Provider<FavoritesRepository> favoritesRepositoryProvider{
    "favoritesRepositoryProvider",
    [](Providers& p) -> std::shared_ptr<FavoritesRepository> {
        // Of the callbacks built over the live sources, only hasAuth and resolveEffectiveProfileId
        // are passed to the repository.
        FavoritesCallbacks callbacks = makeFavoritesCallbacks(favoritesCallbackSourcesFrom(p));
        return std::make_shared<FavoritesRepositoryImpl>(
            p.read(databaseServiceProvider), p.read(apiClientProvider), std::move(callbacks.hasAuth),
            std::move(callbacks.resolveEffectiveProfileId), &p.read(preferencesStoreProvider));
    },
};

const Provider<SentenceFavoriteKeys> sentenceFavoriteKeysProvider{
    "sentenceFavoriteKeysProvider",
    [](Providers& p) { return std::make_shared<SentenceFavoriteKeys>(p.read(favoritesRepositoryProvider)); },
};

const Provider<AnonymousMergeService> anonymousMergeServiceProvider{
    "anonymousMergeServiceProvider",
    [](Providers& p) {
        // The notifier is found once; sessionUser reads its state on each call, so the merge sees
        // the user signed in when it runs, not when it was built.
        SessionNotifier* session = &p.read(sessionNotifierProvider);
        AnonymousMergeService::Dependencies deps;
        deps.videos = &p.read(libraryVideoRepositoryProvider);
        deps.upload = &p.read(anonymousVideoUploadProvider);
        deps.favorites = &p.read(favoritesRepositoryProvider);
        // The provider object itself is passed, not its current value, so the service reads the
        // profile as it stands at each use.
        deps.currentProfile = &p.read(currentProfileIdProvider);
        deps.profilePreferences = &p.read(profilePrefsServiceProvider);
        deps.sessionUser = [session] { return session->state().userMap(); };
        deps.remoteRefresh = &p.read(libraryRemoteRefreshTriggerProvider);
        return std::make_shared<AnonymousMergeService>(std::move(deps));
    },
};

FavoritesCallbackSources favoritesCallbackSourcesFrom(Providers& providers)
{
    Providers* p = &providers;
    FavoritesCallbackSources sources;
    // Each session and profile source reads Providers when it is called, so the callbacks see the
    // token, user and profile of that moment.
    sources.sessionToken = [p] { return p->read(sessionNotifierProvider).state().token; };
    sources.sessionUser = [p] { return p->read(sessionNotifierProvider).state().userMap(); };
    sources.currentProfileId = [p] { return p->read(currentProfileIdProvider).value(); };
    sources.setCurrentProfileId = [p](qint64 id) { p->read(currentProfileIdProvider).set(id); };
    sources.fetchProfiles = [p] { return p->read(profilesRepositoryProvider).fetchProfiles(); };
    // The profile preferences service alone is fetched now, as a pointer.
    sources.profilePreferences = &providers.read(profilePrefsServiceProvider);
    // Holds the token from providers.watch(); the callback reports whether it still converts to
    // true, so a callback that runs late can check this before reading the other sources.
    sources.servicesAlive = [scope = providers.watch()] { return bool(scope); };
    return sources;
}

} // namespace parlowen
