/*
 * Turns a favorite into sound or navigation: each entry point first resolves the favorite's video,
 * then plays its snippet on the shared player, opens the player route at its start time, or speaks
 * its text. Resolution looks through the ids relinked on this page first. It asks the relink
 * picker when the library lacks the video, and the file relink flow when the video has no playable
 * source. Each coroutine holds a QPointer to itself and stops after an await if the object is
 * gone. The player last played on is remembered, so the destructor can stop it.
 */
#include "features/study/presentation/favorites_playback.h"

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "domain/player_route.h"
#include "domain/video_repository.h"
#include "features/study/application/favorite_snippet.h"
#include "features/study/application/favorites_test_session.h"
#include "features/study/domain/favorites_repository.h"
#include "playback/audio_snippet_player.h"
#include "playback/tts_service.h"
#include "shared/navigation/push_route.h"

#include <QWidget>

namespace parlowen {

namespace {

const QString kSource = QStringLiteral("FavoritesPage");

} // namespace

FavoritesPlayback::FavoritesPlayback(FavoritesPlaybackDependencies dependencies, QWidget* page)
    : QObject(page)
    , m_dependencies(std::move(dependencies))
    , m_page(page)
{}

FavoritesPlayback::~FavoritesPlayback()
{
    stopSnippets();
}

void FavoritesPlayback::stopSnippets()
{
    // Only a player this page played on; none is made just to be stopped.
    if (AudioSnippetPlayer* player = m_snippetPlayer.data())
        spawn(kSource, player->stop());
}

QCoro::Task<std::optional<Video>> FavoritesPlayback::resolveVideo(Favorite favorite, AfterRelink after, double speed)
{
    QPointer<FavoritesPlayback> self(this);
    // Relinks made on this page apply at once: a favorite still stored with video "a", after "a"
    // was relinked to "b", is looked up as "b". Any other id looks up itself.
    const QString videoId = m_inPageRelinks.value(favorite.videoId, favorite.videoId);
    auto lookup = m_dependencies.videos->getVideoById(videoId);
    std::optional<Video> video = co_await std::move(lookup);
    // The object may have been destroyed while the lookup ran; nothing after this line may touch
    // it then.
    if (!self)
        co_return std::nullopt;
    // The library has no such video. On success the relink itself plays or navigates as `after`
    // says, so the caller gets nothing and takes no second step.
    if (!video) {
        auto relink = handleMissingVideoRelink(favorite, favorite.videoId, after, speed);
        co_await std::move(relink);
        co_return std::nullopt;
    }
    // A video with a playable source needs no file relink.
    if (FavoritesTestSession::hasPlayableSource(*video))
        co_return video;
    // Without a file relink flow, an unplayable video ends the request with nothing shown.
    if (!m_dependencies.relinkFile)
        co_return std::nullopt;
    auto relinkFile = m_dependencies.relinkFile(m_page, *video);
    std::optional<Video> relinked = co_await std::move(relinkFile);
    if (!self)
        co_return std::nullopt;
    // The file flow's result, empty when it gave no video.
    co_return relinked;
}

QCoro::Task<void> FavoritesPlayback::playOriginal(Favorite favorite, double speed)
{
    QPointer<FavoritesPlayback> self(this);
    auto resolve = resolveVideo(favorite, AfterRelink::play, speed);
    std::optional<Video> video = co_await std::move(resolve);
    if (!self || !video)
        co_return;
    // A video reached through an in-page relink has an id other than the stored one, so the
    // favorite is copied with the resolved id before it plays.
    auto play = playOn(favorite.videoId == video->id ? favorite : favorite.copyWith(video->id), *video, speed);
    co_await std::move(play);
}

QCoro::Task<void> FavoritesPlayback::playFast(Favorite favorite)
{
    // With no speed source, 1.5 is used.
    const double speed = m_dependencies.fastPlaySpeed ? m_dependencies.fastPlaySpeed() : 1.5;
    return playOriginal(std::move(favorite), speed);
}

QCoro::Task<void> FavoritesPlayback::playOn(Favorite favorite, Video video, double speed)
{
    // Playing needs both the player source and the subtitle store; without either, nothing
    // happens.
    if (!m_dependencies.snippetPlayer || !m_dependencies.subtitleStore)
        co_return;
    AudioSnippetPlayer* player = m_dependencies.snippetPlayer();
    if (!player)
        co_return;
    // Kept so that stopSnippets and the destructor can stop it. The QPointer turns null if the
    // player is destroyed.
    m_snippetPlayer = player;
    // The snippet runs on without the page; its failures stay inside it.
    spawn(kSource,
          playFavoriteSnippet(*player, *m_dependencies.subtitleStore, std::move(favorite), std::move(video), speed));
}

QCoro::Task<void> FavoritesPlayback::openFavorite(Favorite favorite)
{
    QPointer<FavoritesPlayback> self(this);
    auto resolve = resolveVideo(favorite, AfterRelink::navigate, 1.0);
    std::optional<Video> video = co_await std::move(resolve);
    if (!self || !video)
        co_return;
    // The player opens at favorite.startTime.
    navigateToPlayer(*video, favorite);
}

void FavoritesPlayback::navigateToPlayer(const Video& video, const Favorite& favorite)
{
    pushRouteFrom(m_page, routes::player, playerArgumentsWithPosition(video, favorite.startTime));
}

QCoro::Task<void> FavoritesPlayback::speak(Favorite favorite)
{
    if (!m_dependencies.tts)
        co_return;
    // No language: the speech engine's current one.
    auto task = m_dependencies.tts->speakWord(favorite.content, std::nullopt, 0.45);
    co_await std::move(task);
}

// ---- relinking ------------------------------------------------------------------------

QCoro::Task<void> FavoritesPlayback::handleMissingVideoRelink(Favorite favorite, QString missingVideoId,
                                                              AfterRelink after, double playSpeed)
{
    // Without a picker, the favorite stays unlinked and nothing is asked.
    if (!m_dependencies.pickVideo)
        co_return;
    QPointer<FavoritesPlayback> self(this);
    FavoritesRepository* favorites = m_dependencies.favorites;
    auto pick = m_dependencies.pickVideo(m_page, missingVideoId, favorite.extra);
    const std::optional<Video> chosen = co_await std::move(pick);
    if (!chosen || !self)
        co_return;
    // Moves every favorite stored with the missing id to the chosen one. The returned count goes
    // into the snack message.
    auto reassign = favorites->reassignVideoForFavorites(missingVideoId, chosen->id);
    const int moved = co_await std::move(reassign);
    if (!self)
        co_return;
    Q_EMIT snackRequested(QStringLiteral("已重新关联%1条收藏").arg(moved));
    // Recorded before the signal and the refresh, so lookups on this page use the chosen id from
    // now on.
    m_inPageRelinks.insert(missingVideoId, chosen->id);
    Q_EMIT relinked(missingVideoId, chosen->id);
    if (!self || !m_dependencies.refresh)
        co_return;
    // The listing is refreshed before navigating or playing, so the page shows the relinked rows
    // first.
    auto listing = m_dependencies.refresh();
    co_await std::move(listing);
    if (!self)
        co_return;
    // With `nothing`, the relink ends after the refresh.
    if (after == AfterRelink::navigate) {
        navigateToPlayer(*chosen, favorite);
    } else if (after == AfterRelink::play) {
        // The chosen video's file is not checked first.
        auto play = playOn(favorite.copyWith(chosen->id), *chosen, playSpeed);
        co_await std::move(play);
    }
}

} // namespace parlowen
