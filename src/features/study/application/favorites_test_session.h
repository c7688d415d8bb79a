#pragma once

// The state of one visit of the favorites test, without widgets: the
// favorites of the visit, the pool of the current mode, the card shown with
// its video, the grades, and the relinks chosen on the way. The page shows
// this state and forwards what the learner asks for; nothing here is stored
// (only the repository's relink is).
//
// Every operation that waits re-checks afterwards that the session still
// exists (it goes with its page) and that the card or mode it worked for is
// still the current one, so a late answer never brings back an older state.

#include "domain/video.h"
#include "features/study/domain/favorite.h"
#include "features/study/domain/favorites_test_schedule.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace parlowen {

class FavoritesRepository;
class VideoRepository;

struct FavoritesTestSessionDependencies {
    FavoritesRepository* favorites = nullptr;
    VideoRepository* videos = nullptr;
    // The draws; empty: a generator seeded once per session.
    UnitRandom random;
    // The time of grades and weights; empty: the local clock.
    std::function<IsoDateTime()> now;
    // Lets the learner choose the library video for a missing video id
    // (given the favorite's extra text, which may name its source); empty:
    // nothing is chosen.
    std::function<QCoro::Task<std::optional<Video>>(QString missingVideoId, std::optional<QString> extra)> pickVideo;
    // Points a video whose file is gone at another file; empty: nothing.
    std::function<QCoro::Task<std::optional<Video>>(Video video)> relinkFile;
    // Starts playing a favorite's sentence from a video (not awaited).
    std::function<void(const Favorite& favorite, const Video& video, double rate)> play;
    // Stops what `play` started.
    std::function<void()> stopPlayback;
};

class FavoritesTestSession : public QObject {
    Q_OBJECT

public:
    enum class Phase {
        loading,    // the favorites are being read
        loadFailed, // the read failed: nothing is known, the learner may retry
        noneLoaded, // the read succeeded and found no favorite
        running,    // the test has started: a card, or the finished view
    };
    // What the page shows while no card is shown.
    enum class Finished {
        noPlayableInMode, // the mode's filter left nothing of the favorites
        noFavorites,      // every favorite of the visit was deleted or archived
        done,             // the pool has favorites but no card is picked yet
    };

    explicit FavoritesTestSession(FavoritesTestSessionDependencies dependencies, QObject* parent = nullptr);
    ~FavoritesTestSession() override;

    Phase phase() const { return m_phase; }
    Finished finished() const;
    FavoritesTestMode mode() const { return m_mode; }
    const QList<Favorite>& loaded() const { return m_loaded; }
    const QList<Favorite>& pool() const { return m_pool; }
    const std::optional<Favorite>& current() const { return m_current; }
    const std::optional<Video>& currentVideo() const { return m_currentVideo; }
    bool answered() const { return m_answered; }
    bool blurred() const { return m_blur; }
    bool revealed() const { return m_revealed; }
    // The card's text is covered now.
    bool covered() const { return m_current && m_blur && !m_revealed; }
    bool soundEnabled() const { return m_mode != FavoritesTestMode::silent; }
    const QuizStatsMap& statistics() const { return m_stats; }
    // Missing video id -> the library video chosen for it (both trimmed).
    const QHash<QString, QString>& relinkMap() const { return m_relinks; }

    // Reads the non-archived favorites and starts the test once. Signed in,
    // a server that fails leaves the favorites this device holds; with none
    // of them either, the read counts as failed, not as empty.
    QCoro::Task<void> load();
    // Reads again after a failed read; nothing while a read runs or after one
    // succeeded, so a tap asks the server once.
    QCoro::Task<void> retry();
    // A mode from the menu or the finished view; the current one changes nothing.
    QCoro::Task<void> chooseMode(FavoritesTestMode mode);
    // Uncovers the card's text.
    void reveal();
    // Counts the grade for the card shown, uncovers it and shows its details.
    void grade(AnswerGrade grade);
    // The next card, playing by itself unless the mode is silent.
    QCoro::Task<void> next();
    // Archives or deletes the card's favorite; the next card follows. False
    // when there was no card or the repository failed (nothing changed; the
    // failure goes out as a message, "归档失败：…" or "删除失败：…").
    QCoro::Task<bool> archiveCurrent();
    QCoro::Task<bool> deleteCurrent();
    // Plays the card's sentence at `rate`, relinking interactively first
    // when its video is missing or unplayable; false when nothing played.
    QCoro::Task<bool> playCurrent(double rate);
    // The card's playable video for the player, relinking interactively
    // first when needed; nothing when none is found.
    QCoro::Task<std::optional<Video>> videoForJump();

    // A playable video for the card: its video when playable, else (when
    // interactive) the video the learner relinks it to.
    QCoro::Task<std::optional<Video>> ensurePlayableVideo(bool interactive);
    // The favorites of `list` that take part in `mode`, in order.
    QCoro::Task<QList<Favorite>> filterFavorites(QList<Favorite> list, FavoritesTestMode mode);

    // A content URI, or a file path naming an existing file.
    static bool hasPlayableSource(const Video& video);

Q_SIGNALS:
    // The state shown has changed.
    void changed();
    // A short message for the learner ("已重新关联2条收藏").
    void message(const QString& text);

private:
    QString resolvedVideoId(const QString& videoId) const;
    QCoro::Task<std::optional<Video>> lookUp(QString id);
    QCoro::Task<void> pickNext(bool autoPlay);
    QCoro::Task<bool> removeCurrent(bool archive);
    QCoro::Task<std::optional<Video>> handleMissingVideoRelink(QString missingVideoId);
    // The video as the card's video when it is playable (relinking the card
    // to it); otherwise the card is uncovered and nothing is returned.
    std::optional<Video> commitIfPlayable(const Video& video, const QString& favoriteId);
    void clearCard();
    void failLoading();
    IsoDateTime now() const;

    FavoritesTestSessionDependencies m_deps;
    Phase m_phase = Phase::loading;
    bool m_started = false;
    FavoritesTestMode m_mode = FavoritesTestMode::linkedOnly;
    QList<Favorite> m_loaded;
    QList<Favorite> m_pool;
    std::optional<Favorite> m_current;
    std::optional<Video> m_currentVideo;
    bool m_answered = false;
    bool m_blur = false;
    bool m_revealed = true;
    QuizStatsMap m_stats;
    QHash<QString, QString> m_relinks;
    // Bumped by every change of card, pool or mode: a wait that ends after
    // one no longer writes its result.
    quint64 m_generation = 0;
};

} // namespace parlowen
