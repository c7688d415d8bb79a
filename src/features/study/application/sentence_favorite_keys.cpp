/*
 * Keeps one favorite-key map per watched video, counted by move-only Watch handles: the first
 * Watch of a video starts a load, and the last one to go erases the entry. Each load gets a fresh
 * generation number and runs as a spawned coroutine. That coroutine writes its result back only if
 * the entry still carries the same generation, so an older load never overwrites a newer one or
 * revives an erased entry. The start and the end of a load both emit changed(videoId), and
 * current() waits on that signal until the video is no longer loading.
 */
#include "features/study/application/sentence_favorite_keys.h"

#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "features/study/domain/favorites_repository.h"

#include <QCoroSignal>

#include <utility>

namespace parlowen {

// ---- SentenceFavoriteKeys::Watch ------------------------------------------------

SentenceFavoriteKeys::Watch::Watch(SentenceFavoriteKeys* owner, QString videoId)
    : m_owner(owner)
    , m_videoId(std::move(videoId))
{
    // A null owner makes an inert Watch: release() then finds no owner and touches no count.
    if (owner)
        owner->addWatcher(m_videoId);
}

// The moved-from Watch loses its owner, so its destructor does not drop the same count a second
// time.
SentenceFavoriteKeys::Watch::Watch(Watch&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
    , m_videoId(std::exchange(other.m_videoId, QString()))
{}

SentenceFavoriteKeys::Watch& SentenceFavoriteKeys::Watch::operator=(Watch&& other) noexcept
{
    if (this != &other) {
        // This Watch's own count is dropped first, which may erase that video's entry, before it
        // takes over the other Watch's video.
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_videoId = std::exchange(other.m_videoId, QString());
    }
    return *this;
}

void SentenceFavoriteKeys::Watch::release()
{
    // The QPointer is null once the owner is destroyed, and then there is no count left to drop.
    if (SentenceFavoriteKeys* owner = m_owner.data())
        owner->removeWatcher(m_videoId);
    // Clearing the owner makes release idempotent, so the destructor after an explicit release()
    // does nothing.
    m_owner = nullptr;
}

// ---- SentenceFavoriteKeys ---------------------------------------------------------

SentenceFavoriteKeys::SentenceFavoriteKeys(FavoritesRepository& repository, QObject* parent)
    : QObject(parent)
    , m_repository(repository)
{}

SentenceFavoriteKeys::Watch SentenceFavoriteKeys::watch(const QString& videoId)
{
    return Watch(this, videoId);
}

int SentenceFavoriteKeys::watcherCount(const QString& videoId) const
{
    const auto it = m_members.constFind(videoId);
    return it == m_members.cend() ? 0 : it->watchers;
}

FavoriteKeyMap SentenceFavoriteKeys::value(const QString& videoId) const
{
    const auto it = m_members.constFind(videoId);
    // A reload keeps the last loaded map, so a star does not flicker (nor
    // take a stored favorite for a missing one) while it runs.
    if (it == m_members.cend() || it->error || !it->loaded)
        return {};
    return it->map;
}

bool SentenceFavoriteKeys::isLoading(const QString& videoId) const
{
    const auto it = m_members.constFind(videoId);
    return it != m_members.cend() && it->loading;
}

void SentenceFavoriteKeys::addWatcher(const QString& videoId)
{
    Member& member = m_members[videoId];
    // operator[] creates the member when it is absent. Only the step from zero to one watcher
    // loads; later watchers share the map already there.
    if (++member.watchers == 1)
        load(videoId);
}

void SentenceFavoriteKeys::removeWatcher(const QString& videoId)
{
    const auto it = m_members.find(videoId);
    // Watchers above one only decrement. An unknown id is ignored, so a stray release cannot
    // underflow the count.
    if (it == m_members.end() || --it->watchers > 0)
        return;
    // Nobody watches: drop the map; a load still running finds no member
    // of its generation and is dropped too.
    m_members.erase(it);
}

void SentenceFavoriteKeys::invalidate(const QString& videoId)
{
    // An unwatched video has no entry, so nothing is loaded; its next watcher loads anew anyway. A
    // watched video keeps its old map and loaded flag while the reload runs.
    if (m_members.contains(videoId))
        load(videoId);
}

void SentenceFavoriteKeys::load(const QString& videoId)
{
    Member& member = m_members[videoId];
    // The counter is shared by all videos, so an entry erased and re-added never reuses a number.
    // Example: two invalidates give generations 4 and 5; when the first run ends it sees 5, not 4,
    // and drops its result.
    member.generation = ++m_lastGeneration;
    member.loading = true;
    member.error.reset();
    spawn(QStringLiteral("SentenceFavoriteKeys"), run(videoId, member.generation));
    // Emitted after loading is set, so listeners and current() see the load as running.
    Q_EMIT changed(videoId);
}

QCoro::Task<> SentenceFavoriteKeys::run(QString videoId, quint64 generation)
{
    // The object may be destroyed while the listing is awaited; self is checked before any member
    // is touched.
    QPointer<SentenceFavoriteKeys> self(this);
    FavoriteKeyMap map;
    std::optional<QString> error;
    try {
        auto listing = m_repository.listFavoritesByVideo(videoId);
        const QList<Favorite> favorites = co_await std::move(listing);
        map = favoriteKeyMap(favorites);
    } catch (...) {
        // Any exception, not only AppError, becomes the stored error text that current() later
        // throws.
        error = describeException(std::current_exception());
        qCDebug(lcStudy).noquote()
            << QStringLiteral("[SentenceFavoriteKeys] %1: loading failed: %2").arg(videoId, *error);
    }
    if (!self)
        co_return;
    const auto it = m_members.find(videoId);
    // Invalidated again or no longer watched meanwhile: a newer load (or
    // none) decides.
    if (it == m_members.end() || it->generation != generation)
        co_return;
    it->loading = false;
    // A failure clears loaded and empties the map, so value() returns an empty map until a later
    // load succeeds.
    it->loaded = !error;
    it->map = error ? FavoriteKeyMap() : std::move(map);
    it->error = std::move(error);
    Q_EMIT changed(videoId);
}

QCoro::Task<FavoriteKeyMap> SentenceFavoriteKeys::current(QString videoId)
{
    QPointer<SentenceFavoriteKeys> self(this);
    // The Watch keeps the entry alive during the wait and starts a load if nobody watched the
    // video. When keep leaves scope, the count drops and may erase the entry.
    Watch keep = watch(videoId);
    // changed is emitted for every video, so the loop re-checks this video's loading flag after
    // each signal.
    while (self && isLoading(videoId)) {
        auto changing = signalOnce(this, &SentenceFavoriteKeys::changed);
        co_await std::move(changing);
    }
    if (!self)
        throw AppError(QStringLiteral("The favorites are gone"));
    // The Watch held above guarantees the member exists, so operator[] finds it rather than
    // creating one.
    const Member& member = m_members[videoId];
    if (member.error)
        throw AppError(*member.error);
    // The map is copied, so later reloads do not change what the caller got.
    co_return FavoriteKeyMap(member.map);
}

} // namespace parlowen
