/*
 * Runs one visit of the favorites test. load reads the favorites and filters them for the mode
 * into a pool, and pickNext draws a card from that pool by the schedule and looks up its video.
 * Each method that awaits holds a QPointer to the session; those that change the card, pool or
 * mode take a new m_generation value first and drop their result if the session is gone or another
 * change bumped the counter meanwhile. Relinks chosen on the way go into m_relinks, which
 * resolvedVideoId consults, so later filtering and lookups follow the chosen video. Archive,
 * delete and relink rebuild the pool from m_loaded through filterFavorites and keepLoaded.
 */
#include "features/study/application/favorites_test_session.h"

#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "domain/video_repository.h"
#include "features/study/domain/favorites_repository.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <exception>
#include <memory>
#include <random>

namespace parlowen {

namespace {

void logFailure(const char* operation, const std::exception_ptr& error)
{
    qCWarning(lcStudy).noquote() << "[FavoritesTest]" << operation << "failed:" << describeException(error);
}

// What the learner is told of an archive or delete that did not happen, as
// the favorites page says it: the repository's text, which names the change.
QString changeFailedText(bool archive, const std::exception_ptr& error)
{
    // The prefix is added only when the text lacks it, so it never appears twice: a repository
    // text that already begins with the archive prefix comes back unchanged, while a bare
    // "timeout" becomes the prefix followed by "timeout".
    const QString prefix = archive ? QStringLiteral("归档失败：") : QStringLiteral("删除失败：");
    QString text;
    try {
        // The exception is rethrown only to read its text; one not derived from std::exception
        // leaves the text empty.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = formatErrorText(e);
    } catch (...) {
        text.clear();
    }
    // An empty text falls back to the repository's fixed failure text for that change.
    if (text.isEmpty())
        return archive ? FavoritesRepository::kArchiveFailedText : FavoritesRepository::kRemoveFailedText;
    return text.startsWith(prefix) ? text : prefix + text;
}

// The engine is seeded once from random_device and held by a shared_ptr, so every copy of the
// returned function advances one sequence instead of restarting its own copy of the engine.
UnitRandom seededRandom()
{
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // Each draw lies in [0, 1).
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// Drops from `pool` what is no longer among the favorites of the visit.
QList<Favorite> keepLoaded(QList<Favorite> pool, const QList<Favorite>& loaded)
{
    // The set gives constant-time membership checks instead of scanning the loaded list for every
    // pool entry.
    QSet<QString> ids;
    for (const Favorite& favorite : loaded)
        ids.insert(favorite.id);
    // The surviving pool entries keep their order.
    pool.removeIf([&ids](const Favorite& favorite) { return !ids.contains(favorite.id); });
    return pool;
}

} // namespace

FavoritesTestSession::FavoritesTestSession(FavoritesTestSessionDependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // Filling an empty random function here means m_deps.random is always set once construction
    // ends.
    if (!m_deps.random)
        m_deps.random = seededRandom();
}

FavoritesTestSession::~FavoritesTestSession() = default;

FavoritesTestSession::Finished FavoritesTestSession::finished() const
{
    // A non-empty pool means cards remain but none is picked. An empty pool is told apart by
    // m_loaded: if it is also empty, every favorite was removed; otherwise the mode's filter
    // excluded them all.
    if (!m_pool.isEmpty())
        return Finished::done;
    return m_loaded.isEmpty() ? Finished::noFavorites : Finished::noPlayableInMode;
}

bool FavoritesTestSession::hasPlayableSource(const Video& video)
{
    // Stored values may carry white space around them, as the favorites
    // page has always allowed.
    if (!video.contentUri.trimmed().isEmpty())
        return true;
    // A file path counts only when the file exists at the moment of the check, so a moved or
    // deleted file makes the video unplayable even though its record remains.
    const QString path = video.filePath.trimmed();
    return !path.isEmpty() && QFileInfo::exists(path);
}

IsoDateTime FavoritesTestSession::now() const
{
    return m_deps.now ? m_deps.now() : IsoDateTime::nowLocal();
}

QString FavoritesTestSession::resolvedVideoId(const QString& videoId) const
{
    // Trimmed as the mode filter does, so a card of the pool finds the video
    // that let it in.
    const QString trimmed = videoId.trimmed();
    // Only one relink step is followed. With m_relinks holding "v1" -> "v9", " v1 " resolves to
    // "v9", and "v2" stays "v2".
    return m_relinks.value(trimmed, trimmed).trimmed();
}

QCoro::Task<std::optional<Video>> FavoritesTestSession::lookUp(QString id)
{
    // An empty id returns no video without asking the repository.
    if (id.isEmpty())
        co_return std::nullopt;
    // Any data space: a favorite may belong to a video of another one.
    auto reading = m_deps.videos->getVideoById(id);
    co_return co_await std::move(reading);
}

void FavoritesTestSession::clearCard()
{
    m_current.reset();
    m_currentVideo.reset();
    m_answered = false;
    m_blur = false;
    // With no card, m_revealed true keeps covered() false.
    m_revealed = true;
}

QCoro::Task<void> FavoritesTestSession::load()
{
    // The pointer becomes null if the session is destroyed during an await; it is checked before
    // any member is touched.
    QPointer<FavoritesTestSession> self(this);
    QList<Favorite> favorites;
    bool failed = false;
    try {
        auto listing = m_deps.favorites->listFavoritesWithStatus(false);
        FavoritesListing listed = co_await std::move(listing);
        if (listed.serverFailed)
            qCWarning(lcStudy).noquote() << "[FavoritesTest] the server's list failed; using this device's favorites";
        // Only an empty fallback would pass for "no favorites".
        failed = listed.serverFailed && listed.favorites.isEmpty();
        favorites = std::move(listed.favorites);
    } catch (...) {
        logFailure("load", std::current_exception());
        failed = true;
    }
    // The page and its session may be gone while the list was read.
    if (!self || m_started)
        co_return;
    if (failed) {
        failLoading();
        co_return;
    }
    if (favorites.isEmpty()) {
        m_phase = Phase::noneLoaded;
        Q_EMIT changed();
        co_return;
    }
    // Set before the filter awaits, so a concurrent load that returns meanwhile leaves at the
    // check above.
    m_started = true;
    QList<Favorite> filtered;
    // A mode chosen while the filter ran is filtered for again.
    FavoritesTestMode filteredFor{};
    try {
        // chooseMode only records the mode while the test is not running. If the filter runs for
        // linkedOnly and silent is chosen during the await, the loop filters once more for silent.
        do {
            filteredFor = m_mode;
            auto filtering = filterFavorites(favorites, filteredFor);
            filtered = co_await std::move(filtering);
            if (!self)
                co_return;
        } while (filteredFor != m_mode);
    } catch (...) {
        logFailure("start", std::current_exception());
        if (!self)
            co_return;
        // Cleared so that the load run by retry can start the test again.
        m_started = false;
        failLoading();
        co_return;
    }
    // m_loaded keeps every favorite read; m_pool keeps only those that take part in the mode.
    m_loaded = favorites;
    m_pool = filtered;
    clearCard();
    m_phase = Phase::running;
    Q_EMIT changed();
    auto picking = pickNext(soundEnabled());
    co_await std::move(picking);
}

void FavoritesTestSession::failLoading()
{
    m_phase = Phase::loadFailed;
    Q_EMIT changed();
}

QCoro::Task<void> FavoritesTestSession::retry()
{
    // Setting loading before the await makes a second tap meet this guard and do nothing.
    if (m_phase != Phase::loadFailed)
        co_return;
    m_phase = Phase::loading;
    Q_EMIT changed();
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<QList<Favorite>> FavoritesTestSession::filterFavorites(QList<Favorite> list, FavoritesTestMode mode)
{
    // Every mode other than linkedOnly keeps each favorite, including those whose video is missing
    // or unplayable.
    if (mode != FavoritesTestMode::linkedOnly)
        co_return list;
    QPointer<FavoritesTestSession> self(this);
    // One lookup per video, however many favorites it has.
    QHash<QString, bool> playable;
    QList<Favorite> kept;
    for (const Favorite& favorite : std::as_const(list)) {
        // In linkedOnly, favorites without a video id are never kept.
        if (favorite.videoId.trimmed().isEmpty())
            continue;
        const QString resolved = resolvedVideoId(favorite.videoId);
        if (resolved.isEmpty())
            continue;
        // The cache is keyed by the resolved id, so favorites relinked to the same video share one
        // lookup.
        auto known = playable.constFind(resolved);
        bool ok = false;
        if (known != playable.constEnd()) {
            ok = *known;
        } else {
            auto lookup = lookUp(resolved);
            const std::optional<Video> video = co_await std::move(lookup);
            // If the session is gone, an empty list comes back; each caller checks self again
            // before using it.
            if (!self)
                co_return {};
            ok = video && hasPlayableSource(*video);
            playable.insert(resolved, ok);
        }
        if (ok)
            kept.append(favorite);
    }
    co_return kept;
}

QCoro::Task<void> FavoritesTestSession::pickNext(bool autoPlay)
{
    // A new generation here makes any older pickNext, chooseMode or removeCurrent still awaiting
    // drop its result.
    const quint64 generation = ++m_generation;
    if (m_pool.isEmpty()) {
        clearCard();
        Q_EMIT changed();
        co_return;
    }
    const qsizetype index = FavoritesTestSchedule::pickNext(m_pool, m_stats, now(), m_deps.random);
    // A copy, because the pool may change while the lookup awaits.
    const Favorite chosen = m_pool.at(index);
    QPointer<FavoritesTestSession> self(this);
    std::optional<Video> video;
    try {
        auto lookup = lookUp(resolvedVideoId(chosen.videoId));
        video = co_await std::move(lookup);
    } catch (...) {
        logFailure("video lookup", std::current_exception());
        // A failed lookup emits nothing and leaves the card state unchanged.
        co_return;
    }
    if (!self || generation != m_generation)
        co_return;
    const bool playable = video && hasPlayableSource(*video);
    const bool sound = soundEnabled();
    m_current = chosen;
    m_currentVideo = video;
    m_answered = false;
    // The text is covered only when sound is on and the video can play; in silent mode, or without
    // a playable video, it shows at once.
    m_blur = sound && playable;
    m_revealed = !m_blur;
    Q_EMIT changed();
    if (!(autoPlay && sound && playable))
        co_return;
    // Non-interactive: auto-play never opens a picker or a file relink, so a failure simply leaves
    // the card silent.
    auto ensuring = ensurePlayableVideo(false);
    const std::optional<Video> playing = co_await std::move(ensuring);
    if (!self || generation != m_generation || !playing || !m_current)
        co_return;
    if (m_deps.play)
        m_deps.play(*m_current, *playing, 1.0);
}

QCoro::Task<void> FavoritesTestSession::next()
{
    // Returns pickNext's task directly instead of awaiting it, so this method is not itself a
    // coroutine.
    return pickNext(soundEnabled());
}

QCoro::Task<void> FavoritesTestSession::chooseMode(FavoritesTestMode mode)
{
    if (mode == m_mode)
        co_return;
    if (m_phase != Phase::running) {
        // The start filters for the mode it finds.
        m_mode = mode;
        Q_EMIT changed();
        co_return;
    }
    // Playback stops before filtering, so the old card does not keep sounding while the new pool
    // is built.
    if (m_deps.stopPlayback)
        m_deps.stopPlayback();
    const quint64 generation = ++m_generation;
    QPointer<FavoritesTestSession> self(this);
    QList<Favorite> filtered;
    try {
        auto filtering = filterFavorites(m_loaded, mode);
        filtered = co_await std::move(filtering);
    } catch (...) {
        logFailure("mode change", std::current_exception());
        co_return;
    }
    // m_mode is written only after this check, so a failed or superseded change keeps the previous
    // mode.
    if (!self || generation != m_generation)
        co_return;
    m_mode = mode;
    // The filter worked on a copy of m_loaded, so keepLoaded drops any favorite removed during the
    // await.
    m_pool = keepLoaded(std::move(filtered), m_loaded);
    clearCard();
    Q_EMIT changed();
    auto picking = pickNext(soundEnabled());
    co_await std::move(picking);
}

void FavoritesTestSession::reveal()
{
    if (!m_current || m_revealed)
        return;
    m_revealed = true;
    Q_EMIT changed();
}

void FavoritesTestSession::grade(AnswerGrade grade)
{
    if (!m_current)
        return;
    const QString& id = m_current->id;
    // Stats are keyed by favorite id; value() supplies default stats for a first grade. Grading
    // does not move on; next() does.
    m_stats.insert(id, FavoritesTestSchedule::recordGrade(m_stats.value(id), grade, now()));
    m_answered = true;
    m_revealed = true;
    Q_EMIT changed();
}

QCoro::Task<bool> FavoritesTestSession::archiveCurrent()
{
    return removeCurrent(true);
}

QCoro::Task<bool> FavoritesTestSession::deleteCurrent()
{
    return removeCurrent(false);
}

QCoro::Task<bool> FavoritesTestSession::removeCurrent(bool archive)
{
    if (!m_current)
        co_return false;
    // A copy, because m_current may change during the await.
    const QString id = m_current->id;
    QPointer<FavoritesTestSession> self(this);
    std::exception_ptr failure;
    try {
        auto change = archive ? m_deps.favorites->archiveFavorite(id) : m_deps.favorites->removeFavorite(id);
        co_await std::move(change);
    } catch (...) {
        failure = std::current_exception();
    }
    // Failure is checked before self, so it is logged even after the session has gone; the message
    // goes out only while the session exists.
    if (failure) {
        // The card stays as it was; the learner is told why.
        logFailure(archive ? "archive" : "delete", failure);
        if (self)
            Q_EMIT message(changeFailedText(archive, failure));
        co_return false;
    }
    if (!self)
        co_return false;
    m_loaded.removeIf([&id](const Favorite& favorite) { return favorite.id == id; });
    const quint64 generation = ++m_generation;
    QList<Favorite> filtered;
    bool filterFailed = false;
    try {
        auto filtering = filterFavorites(m_loaded, m_mode);
        filtered = co_await std::move(filtering);
    } catch (...) {
        logFailure("filter", std::current_exception());
        filterFailed = true;
    }
    if (!self)
        co_return false;
    // When filtering fails, the previous pool is used, minus the removed favorite through
    // keepLoaded.
    if (filterFailed)
        filtered = m_pool;
    m_pool = keepLoaded(std::move(filtered), m_loaded);
    // The pool is updated either way, but the card a newer change picked is left in place.
    if (generation != m_generation) {
        // A newer card or mode took over; it keeps its card.
        Q_EMIT changed();
        co_return true;
    }
    clearCard();
    Q_EMIT changed();
    auto picking = pickNext(soundEnabled());
    co_await std::move(picking);
    co_return true;
}

std::optional<Video> FavoritesTestSession::commitIfPlayable(const Video& video, const QString& favoriteId)
{
    // Ignores videos found for a card that is no longer shown.
    if (!m_current || m_current->id != favoriteId)
        return std::nullopt;
    if (!hasPlayableSource(video)) {
        // An unplayable video uncovers the text so the learner can still read the card.
        m_blur = false;
        m_revealed = true;
        Q_EMIT changed();
        return std::nullopt;
    }
    if (m_current->videoId != video.id) {
        const QString from = m_current->videoId.trimmed();
        const QString to = video.id.trimmed();
        // Empty ids are never recorded, so resolvedVideoId never maps from or to an empty id.
        if (!from.isEmpty() && !to.isEmpty())
            m_relinks.insert(from, to);
        m_current = m_current->copyWith(video.id);
    }
    m_currentVideo = video;
    // m_revealed is left as it is, so a card already uncovered stays uncovered.
    m_blur = true;
    Q_EMIT changed();
    return video;
}

QCoro::Task<std::optional<Video>> FavoritesTestSession::ensurePlayableVideo(bool interactive)
{
    if (!m_current)
        co_return std::nullopt;
    const Favorite favorite = *m_current;
    QPointer<FavoritesTestSession> self(this);
    // After each wait: the session and the card it worked for are still there.
    const auto stillOnCard = [&self, &favorite] {
        return self && self->m_current && self->m_current->id == favorite.id;
    };
    // The order of attempts is the video pickNext found, then a fresh lookup, then (interactive
    // only) the picker when no record exists, then the file relink for a record that cannot play.
    std::optional<Video> candidate = m_currentVideo;
    if (!candidate) {
        auto lookup = lookUp(resolvedVideoId(favorite.videoId));
        candidate = co_await std::move(lookup);
        if (!stillOnCard())
            co_return std::nullopt;
    }
    if (candidate) {
        if (std::optional<Video> committed = commitIfPlayable(*candidate, favorite.id))
            co_return committed;
    }
    if (!interactive)
        co_return std::nullopt;
    // The picker runs only when no video record exists; a record whose file is gone goes to
    // relinkFile instead.
    if (!candidate) {
        auto relinking = handleMissingVideoRelink(favorite.videoId);
        const std::optional<Video> chosen = co_await std::move(relinking);
        if (!chosen || !stillOnCard())
            co_return std::nullopt;
        if (std::optional<Video> committed = commitIfPlayable(*chosen, favorite.id))
            co_return committed;
        // A chosen video that cannot play falls through to file relinking.
        candidate = chosen;
    }
    if (!m_deps.relinkFile)
        co_return std::nullopt;
    auto relinkingFile = m_deps.relinkFile(*candidate);
    const std::optional<Video> relinked = co_await std::move(relinkingFile);
    if (!relinked || !stillOnCard())
        co_return std::nullopt;
    co_return commitIfPlayable(*relinked, favorite.id);
}

QCoro::Task<std::optional<Video>> FavoritesTestSession::handleMissingVideoRelink(QString missingVideoId)
{
    if (!m_deps.pickVideo || !m_current)
        co_return std::nullopt;
    QPointer<FavoritesTestSession> self(this);
    auto picking = m_deps.pickVideo(missingVideoId, m_current->extra);
    const std::optional<Video> chosen = co_await std::move(picking);
    if (!self || !chosen)
        co_return std::nullopt;
    // The repository moves the stored favorites; its count becomes the message.
    auto reassigning = m_deps.favorites->reassignVideoForFavorites(missingVideoId, chosen->id);
    const int moved = co_await std::move(reassigning);
    if (!self)
        co_return std::nullopt;
    Q_EMIT message(QStringLiteral("已重新关联%1条收藏").arg(moved));
    // Every favorite of the missing video follows, not only the card's.
    const QString missing = missingVideoId.trimmed();
    // The local copies are changed the same way, so the pool matches what the repository now
    // holds.
    for (Favorite& favorite : m_loaded) {
        if (favorite.videoId.trimmed() == missing)
            favorite = favorite.copyWith(chosen->id);
    }
    const QString target = chosen->id.trimmed();
    if (!missing.isEmpty() && !target.isEmpty())
        m_relinks.insert(missing, target);
    // No generation is taken here; the result is applied whenever the session still exists.
    auto filtering = filterFavorites(m_loaded, m_mode);
    QList<Favorite> filtered = co_await std::move(filtering);
    if (!self)
        co_return std::nullopt;
    m_pool = keepLoaded(std::move(filtered), m_loaded);
    Q_EMIT changed();
    co_return chosen;
}

QCoro::Task<bool> FavoritesTestSession::playCurrent(double rate)
{
    QPointer<FavoritesTestSession> self(this);
    try {
        auto ensuring = ensurePlayableVideo(true);
        const std::optional<Video> video = co_await std::move(ensuring);
        // m_current is checked again because the card may be gone after the await.
        if (!self || !video || !m_current)
            co_return false;
        if (m_deps.play)
            m_deps.play(*m_current, *video, rate);
        co_return true;
    } catch (...) {
        logFailure("play", std::current_exception());
    }
    co_return false;
}

QCoro::Task<std::optional<Video>> FavoritesTestSession::videoForJump()
{
    try {
        auto ensuring = ensurePlayableVideo(true);
        co_return co_await std::move(ensuring);
    } catch (...) {
        // Exceptions are logged and turn into no video.
        logFailure("video for the player", std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace parlowen
