/*
 * Carries out favorite-star presses as free coroutines, each holding a shared pointer to the
 * immutable State, so a press that outlives its SentenceFavorites still has its dependencies. A
 * press first checks the map its star watched: a present key means remove. Otherwise it checks
 * login and input, then re-reads the current map through SentenceFavoriteKeys::current to catch a
 * favorite stored meanwhile, and adds one through addFavoriteTask. After a write, the video's map
 * is reloaded and a message shown, but only while isPanelShown still reports true. Failures are
 * logged, and failed writes show the fixed failure messages.
 */
#include "features/study/application/sentence_favorites.h"

#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "domain/video_repository.h"
#include "features/study/application/sentence_favorite_keys.h"
#include "features/study/domain/favorites_repository.h"

#include <QPointer>

#include <utility>

namespace parlowen {

struct SentenceFavorites::State {
    SentenceFavoritesDependencies dependencies;
    // The map family may go before a press ends (it belongs to the registry).
    QPointer<SentenceFavoriteKeys> keys;
};

namespace {

using StatePtr = std::shared_ptr<const SentenceFavorites::State>;
using ExtraOf = std::function<std::optional<QString>(const std::optional<Video>& video)>;

void logFailure(const char* what)
{
    qCDebug(lcStudy).noquote() << QStringLiteral("[SentenceFavorites] %1 failed: %2")
                                      .arg(QLatin1String(what), describeException(std::current_exception()));
}

bool panelShown(const StatePtr& state)
{
    // An unset callback counts as a panel not shown, so the tasks stop before reloading or
    // messaging.
    return state->dependencies.isPanelShown && state->dependencies.isPanelShown();
}

bool loggedIn(const StatePtr& state)
{
    // An unset callback counts as signed out, so no press adds or removes anything.
    return state->dependencies.ensureLoggedIn && state->dependencies.ensureLoggedIn();
}

void showIfShown(const StatePtr& state, const QString& message)
{
    if (panelShown(state) && state->dependencies.showMessage)
        state->dependencies.showMessage(message);
}

// The video's current map; nothing when it cannot be read.
QCoro::Task<std::optional<FavoriteKeyMap>> currentMap(StatePtr state, QString videoId)
{
    // keys is a QPointer, and a destroyed map family makes the map unreadable. The grammar press
    // then falls back on the watched map, and the sentence press goes ahead.
    if (!state->keys)
        co_return std::nullopt;
    try {
        auto reading = state->keys->current(videoId);
        FavoriteKeyMap map = co_await std::move(reading);
        co_return map;
    } catch (...) {
        // Any failure, including the AppError of a failed load, becomes nullopt instead of
        // propagating to the press.
        logFailure("reading the favorite keys");
    }
    co_return std::nullopt;
}

QCoro::Task<void> addFavoriteTask(StatePtr state, FavoriteSpot spot, QString type, QString content, ExtraOf extraOf,
                                  QString message)
{
    std::optional<Video> video;
    // With no video repository, video stays empty and extraOf builds the extra without
    // source-video fields.
    if (VideoRepository* videos = state->dependencies.videos) {
        try {
            auto lookup = videos->getVideoById(spot.videoId);
            video = co_await std::move(lookup);
        } catch (...) {
            // Written without the source video, as for a video deleted meanwhile.
            logFailure("looking the video up");
        }
    }
    // extraOf builds the type-specific extra from what the press captured and the looked-up video.
    Favorite favorite = newPanelFavorite(spot.videoId, spot.cueStart, type, content, extraOf(video));
    try {
        auto storing = state->dependencies.favorites->addFavorite(std::move(favorite));
        const Favorite stored = co_await std::move(storing);
        // The favorite is already stored; a panel gone meanwhile only skips the reload and the
        // message.
        if (!panelShown(state))
            co_return;
        // This reloads the stored favorite's video, and only if that video is still watched.
        if (state->keys)
            state->keys->invalidate(stored.videoId);
        showIfShown(state, message);
    } catch (...) {
        logFailure("adding");
        showIfShown(state, SentenceFavorites::kAddFailed);
    }
}

QCoro::Task<bool> removeEntryTask(StatePtr state, QString videoId, QString key, FavoriteKeyMap watched, QString message)
{
    std::optional<Favorite> favorite;
    // The watched map is tried first because it is what the star showed. Otherwise the current map
    // is read, which waits for a load still running.
    if (const auto it = watched.constFind(key); it != watched.cend()) {
        favorite = *it;
    } else {
        auto reading = currentMap(state, videoId);
        const std::optional<FavoriteKeyMap> current = co_await std::move(reading);
        if (current && current->contains(key))
            favorite = current->value(key);
    }
    // The login gate is reached only when a favorite was found, so a key found nowhere returns
    // false without it.
    if (!favorite || !loggedIn(state))
        co_return false;
    try {
        auto removing = state->dependencies.favorites->removeFavorite(favorite->id);
        co_await std::move(removing);
    } catch (...) {
        logFailure("removing");
        showIfShown(state, SentenceFavorites::kRemoveFailed);
        // A failed removal returns false instead of throwing; the message appears only while the
        // panel is shown.
        co_return false;
    }
    // True even when the panel went: the favorite was removed, and only the reload and message are
    // skipped.
    if (!panelShown(state))
        co_return true;
    if (state->keys)
        state->keys->invalidate(videoId);
    showIfShown(state, message);
    co_return true;
}

QCoro::Task<void> pressWordTask(StatePtr state, FavoriteSpot spot, QString word, std::optional<WordLookupResult> result,
                                FavoriteKeyMap watched)
{
    // Unlike the other stars, login and a look-up result are checked before the watched map, so
    // without a result even a watched word is not removed.
    if (!loggedIn(state) || !result)
        co_return;
    const QString key = SentenceFavorites::wordKey(spot, word);
    if (watched.contains(key)) {
        auto removing = removeEntryTask(state, spot.videoId, key, watched,
                                        SentenceFavorites::kWordRemovedPrefix + word);
        co_await std::move(removing);
        co_return;
    }
    // The result and the spot's sentence are copied into the lambda because the extra is built
    // only after the video look-up.
    ExtraOf extraOf = [result = *result, sentence = spot.sentence](const std::optional<Video>& video) {
        return std::optional<QString>(wordFavoriteExtra(result, sentence, video));
    };
    auto adding = addFavoriteTask(state, spot, FavoriteType::word, word, std::move(extraOf),
                                  SentenceFavorites::kWordAddedPrefix + word);
    co_await std::move(adding);
}

QCoro::Task<void> pressGrammarTask(StatePtr state, FavoriteSpot spot, QString sentence, std::optional<QString> analysis,
                                   FavoriteKeyMap watched, std::function<bool()> dialogOpen)
{
    // The key uses the dialog's sentence argument, not spot.sentence.
    const QString key = SentenceFavorites::grammarKey(spot, sentence);
    if (watched.contains(key)) {
        auto removing = removeEntryTask(state, spot.videoId, key, watched, SentenceFavorites::kGrammarRemoved);
        co_await std::move(removing);
        co_return;
    }
    // A whitespace-only analysis counts as none, and nothing is added.
    if (!loggedIn(state) || !analysis || analysis->trimmed().isEmpty())
        co_return;
    auto reading = currentMap(state, spot.videoId);
    const std::optional<FavoriteKeyMap> current = co_await std::move(reading);
    if (!panelShown(state))
        co_return;
    // When the current map cannot be read, the watched map is used, which here lacks the key, so
    // adding goes ahead.
    if ((current ? *current : watched).contains(key)) {
        // The "already there" message is shown only while the dialog the press came from is still
        // open; otherwise the press ends silently.
        if (dialogOpen && dialogOpen())
            showIfShown(state, SentenceFavorites::kGrammarAlreadyThere);
        co_return;
    }
    ExtraOf extraOf = [analysis = *analysis](const std::optional<Video>& video) {
        return std::optional<QString>(grammarFavoriteExtra(analysis, video));
    };
    auto adding = addFavoriteTask(state, spot, FavoriteType::grammar, sentence, std::move(extraOf),
                                  SentenceFavorites::kGrammarAdded);
    co_await std::move(adding);
}

QCoro::Task<void> pressSentenceTask(StatePtr state, FavoriteSpot spot, QString sentence,
                                    std::optional<QString> translation, FavoriteKeyMap watched)
{
    const QString key = SentenceFavorites::sentenceKey(spot, sentence);
    if (watched.contains(key)) {
        auto removing = removeEntryTask(state, spot.videoId, key, watched, SentenceFavorites::kSentenceRemoved);
        co_await std::move(removing);
        co_return;
    }
    // This is checked before login, so an empty cue shows kNoSentence even to a signed-out user.
    if (!spot.sentence || spot.sentence->isEmpty()) {
        showIfShown(state, SentenceFavorites::kNoSentence);
        co_return;
    }
    if (!loggedIn(state))
        co_return;
    auto reading = currentMap(state, spot.videoId);
    const std::optional<FavoriteKeyMap> current = co_await std::move(reading);
    if (!panelShown(state))
        co_return;
    // Unlike the grammar press, an unreadable current map does not stop the add.
    if (current && current->contains(key)) {
        showIfShown(state, SentenceFavorites::kSentenceAlreadyThere);
        co_return;
    }
    // The stored sentence is the current cue's, which may have moved on
    // since the dialog was opened.
    const QString content = *spot.sentence;
    // sentenceFavoriteExtra already returns an optional; a missing translation is passed on as
    // nullopt.
    ExtraOf extraOf = [translation](const std::optional<Video>& video) {
        return sentenceFavoriteExtra(translation, video);
    };
    auto adding = addFavoriteTask(state, spot, FavoriteType::sentence, content, std::move(extraOf),
                                  SentenceFavorites::kSentenceAdded);
    co_await std::move(adding);
}

} // namespace

SentenceFavorites::SentenceFavorites(SentenceFavoritesDependencies dependencies)
{
    // keys is taken from dependencies before they are moved into the state.
    auto state = std::make_shared<State>();
    state->keys = dependencies.keys;
    state->dependencies = std::move(dependencies);
    m_state = std::move(state);
}

SentenceFavorites::~SentenceFavorites() = default;

// The three keys differ only in FavoriteType, so a word and a sentence with the same text at the
// same cue get different keys.
QString SentenceFavorites::wordKey(const FavoriteSpot& spot, const QString& word)
{
    return favoriteKey(spot.videoId, spot.cueStart, FavoriteType::word, word);
}

QString SentenceFavorites::grammarKey(const FavoriteSpot& spot, const QString& sentence)
{
    return favoriteKey(spot.videoId, spot.cueStart, FavoriteType::grammar, sentence);
}

QString SentenceFavorites::sentenceKey(const FavoriteSpot& spot, const QString& sentence)
{
    return favoriteKey(spot.videoId, spot.cueStart, FavoriteType::sentence, sentence);
}

QCoro::Task<void> SentenceFavorites::pressWord(FavoriteSpot spot, QString word, std::optional<WordLookupResult> result,
                                               FavoriteKeyMap watched) const
{
    // Each press hands its own copy of the shared state to the coroutine, keeping it alive past
    // this object.
    return pressWordTask(m_state, std::move(spot), std::move(word), std::move(result), std::move(watched));
}

QCoro::Task<void> SentenceFavorites::pressGrammar(FavoriteSpot spot, QString sentence, std::optional<QString> analysis,
                                                  FavoriteKeyMap watched, std::function<bool()> dialogOpen) const
{
    return pressGrammarTask(m_state, std::move(spot), std::move(sentence), std::move(analysis), std::move(watched),
                            std::move(dialogOpen));
}

QCoro::Task<void> SentenceFavorites::pressSentence(FavoriteSpot spot, QString sentence,
                                                   std::optional<QString> translation, FavoriteKeyMap watched) const
{
    return pressSentenceTask(m_state, std::move(spot), std::move(sentence), std::move(translation), std::move(watched));
}

QCoro::Task<bool> SentenceFavorites::removeEntry(QString videoId, QString key, FavoriteKeyMap watched,
                                                 QString message) const
{
    return removeEntryTask(m_state, std::move(videoId), std::move(key), std::move(watched), std::move(message));
}

} // namespace parlowen
