#pragma once

#include "features/study/application/favorites_relink_overrides.h"
#include "features/study/domain/favorite.h"
#include "features/study/presentation/favorites_screen_dependencies.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace parlowen {

// What the favorites page's playback works with. Not owned.
struct FavoritesPlaybackDependencies {
    FavoritesRepository* favorites = nullptr;
    VideoRepository* videos = nullptr;
    // The shared snippet player, made on the first play.
    std::function<AudioSnippetPlayer*()> snippetPlayer;
    // The working copies a snippet finds its cue in; no snippet plays without it.
    const SubtitleEditorService* subtitleStore = nullptr;
    TtsService* tts = nullptr;
    // The learner's fast-play speed.
    std::function<double()> fastPlaySpeed;
    RelinkVideoPicker pickVideo;
    RelinkFileFlow relinkFile;
    // Lists the page again; a relinked favorite plays or opens after it.
    std::function<QCoro::Task<void>()> refresh;
};

// The favorites page's way to a favorite's sentence: its snippet played on
// the shared snippet player (stopped when the page goes), its text spoken,
// or the player opened at it. A favorite whose video is gone from the
// library is pointed at another one through the relink picker first.
// Dialogs and routes open over `page`.
class FavoritesPlayback : public QObject {
    Q_OBJECT
public:
    // What to do with the chosen video after a relink.
    enum class AfterRelink { nothing, navigate, play };

    FavoritesPlayback(FavoritesPlaybackDependencies dependencies, QWidget* page);
    ~FavoritesPlayback() override;

    // The relinks made here: missing video id to the chosen one.
    const RelinkOverrideMap& inPageRelinks() const { return m_inPageRelinks; }

    QCoro::Task<void> playOriginal(Favorite favorite, double speed);
    // At the learner's fast-play speed.
    QCoro::Task<void> playFast(Favorite favorite);
    QCoro::Task<void> openFavorite(Favorite favorite);
    QCoro::Task<void> speak(Favorite favorite);
    QCoro::Task<void> handleMissingVideoRelink(Favorite favorite, QString missingVideoId,
                                               AfterRelink after = AfterRelink::nothing, double playSpeed = 1.0);
    // Stops the snippet player if this page played on it.
    void stopSnippets();

Q_SIGNALS:
    void snackRequested(const QString& text);
    // The favorites of `missingVideoId` now point at `chosenVideoId`.
    void relinked(const QString& missingVideoId, const QString& chosenVideoId);

private:
    QCoro::Task<std::optional<Video>> resolveVideo(Favorite favorite, AfterRelink after, double speed);
    QCoro::Task<void> playOn(Favorite favorite, Video video, double speed);
    void navigateToPlayer(const Video& video, const Favorite& favorite);

    FavoritesPlaybackDependencies m_dependencies;
    QWidget* m_page;
    RelinkOverrideMap m_inPageRelinks;
    // The shared snippet player, once this page played on it.
    QPointer<AudioSnippetPlayer> m_snippetPlayer;
};

} // namespace parlowen
