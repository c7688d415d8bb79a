#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class OpenAiConfigService;
class RateLimiter;
class SentenceAiService;
class WordLookupService;

// Uploads signed-out videos into a profile on the server (the merge after
// sign-in); reads the library, the session, the profiles and the working
// subtitles.
class AnonymousVideoUpload;
extern const Provider<AnonymousVideoUpload> anonymousVideoUploadProvider;

// The AI helpers of the sentence panel: the connection settings (over the
// protected store), one limiter for every AI request kind, the word look-up
// and the sentence grammar and translation services. The services read the
// current learner profile when they build a proxied request.
extern const Provider<OpenAiConfigService> openAiConfigServiceProvider;
extern const Provider<RateLimiter> rateLimiterProvider;
extern const Provider<WordLookupService> wordLookupServiceProvider;
extern const Provider<SentenceAiService> sentenceAiServiceProvider;

// Moves the signed-out videos (and their favorites) into a profile after
// sign-in.
class AnonymousMergeService;
extern const Provider<AnonymousMergeService> anonymousMergeServiceProvider;

// Where the favorites repository's callbacks look: the session, the current
// profile, the profile preferences and the profiles repository of `providers`,
// each read when a callback runs.
struct FavoritesCallbackSources;
FavoritesCallbackSources favoritesCallbackSourcesFrom(Providers& providers);

// The learner's favorites, local and on the server.
class FavoritesRepository;
extern const Provider<FavoritesRepository> favoritesRepositoryProvider;

// The favorites of each video the current-sentence panel's stars watch, by
// their key; a video's map is kept while a star watches it.
class SentenceFavoriteKeys;
extern const Provider<SentenceFavoriteKeys> sentenceFavoriteKeysProvider;

} // namespace parlowen
