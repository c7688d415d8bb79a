#pragma once

#include "core/di/providers.h"

#include <functional>
#include <memory>

namespace parlowen {

class OpenAiConfigService;
class RateLimiter;
class SentenceAiService;
class StudyRepository;
class WordLookupService;

// The server's study records.

extern const Provider<StudyRepository> studyRepositoryProvider;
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

// The learner's favorites, local and on the server.
class FavoritesRepository;
extern const Provider<FavoritesRepository> favoritesRepositoryProvider;

// The favorites of each video the current-sentence panel's stars watch, by
// their key; a video's map is kept while a star watches it.
class SentenceFavoriteKeys;
extern const Provider<SentenceFavoriteKeys> sentenceFavoriteKeysProvider;

} // namespace parlowen
