/*
 * Keeps the signed-in account's profile list current while anyone watches it, and keeps a shared
 * profile cache filled. UserProfiles counts RAII watches: the first watch starts a fetch, and the
 * last release drops the value. Each fetch carries a generation number, and only the newest fetch
 * may store its result. ProfilesCacheRefresher applies the same generation check when it writes
 * the cache, and it signals finished so that waiters in result() wake.
 */
#include "features/accounts/application/user_profiles.h"

#include "core/async/signal_wait.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "features/accounts/domain/profiles_repository.h"
#include "features/auth/application/session_notifier.h"
#include "core/logging/log_categories.h"

#include <QCoroSignal>

namespace parlowen {

// ---- UserProfiles::Watch ------------------------------------------------------

UserProfiles::Watch::Watch(UserProfiles* owner)
    : m_owner(owner)
{
    // The watch registers as it is built, so the count matches the live Watch objects. A null
    // owner gives an empty watch.
    if (owner)
        owner->addWatcher();
}

// A move takes over the registration and empties the source, so the count is still decremented
// only once.
UserProfiles::Watch::Watch(Watch&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr))
{}

UserProfiles::Watch& UserProfiles::Watch::operator=(Watch&& other) noexcept
{
    if (this != &other) {
        // The old registration is released before this watch takes over the other's.
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
    }
    return *this;
}

void UserProfiles::Watch::release()
{
    // A watch whose owner was already destroyed decrements nothing.
    if (UserProfiles* owner = m_owner.data())
        owner->removeWatcher();
    m_owner = nullptr;
}

// ---- UserProfiles ---------------------------------------------------------------

UserProfiles::UserProfiles(SessionNotifier& session, ProfilesRepository& repository, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_repository(repository)
{
    connect(&m_session, &SessionNotifier::stateChanged, this, [this](const SessionState&, const SessionState& next) {
        // The list is fetched again only while watched, and only when the signed-in flag or the
        // user identity changes. Other session updates keep the list.
        if (m_watchers > 0 && m_owner != ownerOf(next))
            recompute();
    });
}

UserProfiles::Watch UserProfiles::watch()
{
    return Watch(this);
}

void UserProfiles::addWatcher()
{
    // Only the first watcher starts a fetch. Later watchers share the value that is already there
    // or still loading.
    if (++m_watchers == 1)
        recompute();
}

void UserProfiles::removeWatcher()
{
    // An extra release at zero is ignored, so the count never wraps below zero.
    if (m_watchers == 0 || --m_watchers > 0)
        return;
    // Nobody watches: drop the value and any fetch still running.
    ++m_generation;
    m_owner.reset();
    setValue(Value{});
}

void UserProfiles::invalidate()
{
    if (m_watchers > 0)
        recompute();
}

void UserProfiles::invalidateAfterChange()
{
    if (m_watchers > 0)
        recompute(true);
}

void UserProfiles::setValue(Value value)
{
    // Equal values emit nothing, so waiters in profiles() wake only on a real change.
    if (value == m_value)
        return;
    m_value = std::move(value);
    Q_EMIT changed();
}

UserProfiles::Owner UserProfiles::ownerOf(const SessionState& session)
{
    if (!session.isSignedIn())
        return {false, std::nullopt};
    // Every signed-out state maps to the same owner, so signing out twice does not fetch twice.
    return {true, sessionUserIdentity(session)};
}

void UserProfiles::recompute(bool sinceChange)
{
    // Raising the generation makes any earlier run discard its result.
    const quint64 generation = ++m_generation;
    m_owner = ownerOf(m_session.state());
    // The old profiles and error stay visible while loading. Only the loading flag is set.
    Value next = m_value;
    next.loading = true;
    setValue(std::move(next));
    // The run gets its own copy of the session state, so the fetch answers for the session as it
    // was at this moment.
    spawn(QStringLiteral("UserProfiles"), run(generation, m_session.state(), sinceChange));
}

QCoro::Task<> UserProfiles::run(quint64 generation, SessionState session, bool sinceChange)
{
    QPointer<UserProfiles> self(this);
    // The fresh Value has loading false and no error. A success therefore clears an earlier error.
    Value next;
    next.hasValue = true;
    try {
        auto computing = compute(std::move(session), m_repository, sinceChange);
        next.profiles = co_await std::move(computing);
    } catch (...) {
        // On failure the profiles stay empty but hasValue is true. Waiters then see the error
        // instead of waiting forever.
        next.error = describeException(std::current_exception());
        qCDebug(lcAccounts).noquote() << QStringLiteral("[UserProfiles] fetch failed: %1").arg(*next.error);
    }
    // The result is dropped if the object was destroyed, or if a newer recompute or the last
    // release happened in the meantime.
    if (!self || generation != m_generation)
        co_return;
    setValue(std::move(next));
}

QCoro::Task<QList<ProfileItem>> UserProfiles::compute(SessionState session, ProfilesRepository& repository,
                                                      bool sinceChange)
{
    // When signed out, an empty list is returned without asking the server.
    if (!session.isSignedIn())
        co_return QList<ProfileItem>();
    // After a change, latestProfiles may serve a list that is recent enough. Otherwise
    // fetchProfiles asks for a new one.
    auto fetching = sinceChange ? repository.latestProfiles() : repository.fetchProfiles();
    QList<ProfileItem> profiles = co_await std::move(fetching);
    sortProfilesByDisplayName(profiles);
    co_return profiles;
}

QCoro::Task<QList<ProfileItem>> UserProfiles::profiles()
{
    QPointer<UserProfiles> self(this);
    // The watch keeps the list live while this call waits. If it is the first watch, it starts the
    // fetch.
    Watch keep = watch();
    // The loop is needed because a changed signal may carry a value that is still loading, such as
    // the one set by a new recompute.
    while (self && (m_value.loading || !m_value.hasValue)) {
        auto changing = signalOnce(this, &UserProfiles::changed);
        co_await std::move(changing);
    }
    if (!self)
        throw AppError(QStringLiteral("The profile list is gone"));
    if (m_value.error)
        throw AppError(*m_value.error);
    co_return QList<ProfileItem>(m_value.profiles);
}

// ---- ProfilesCacheRefresher --------------------------------------------------------

ProfilesCacheRefresher::ProfilesCacheRefresher(ProfilesRepository& repository, Observable<QList<ProfileItem>>& cache,
                                               QObject* parent)
    : QObject(parent)
    , m_repository(repository)
    , m_cache(cache)
{}

QCoro::Task<> ProfilesCacheRefresher::result()
{
    // The first caller starts the initial fetch, and later callers wait for the fetch already
    // running.
    if (!m_started)
        refresh();
    if (!m_done)
        co_await qCoro(this, &ProfilesCacheRefresher::finished);
}

void ProfilesCacheRefresher::refresh()
{
    start(false);
}

void ProfilesCacheRefresher::refreshAfterChange()
{
    start(true);
}

void ProfilesCacheRefresher::start(bool sinceChange)
{
    m_started = true;
    // A restart clears the done flag, so result() waits for this newest run even if an older one
    // already finished.
    m_done = false;
    spawn(QStringLiteral("ProfilesCacheRefresher"), run(++m_generation, sinceChange));
}

QCoro::Task<> ProfilesCacheRefresher::run(quint64 generation, bool sinceChange)
{
    QPointer<ProfilesCacheRefresher> self(this);
    try {
        auto fetching = sinceChange ? m_repository.latestProfiles() : m_repository.fetchProfiles();
        QList<ProfileItem> profiles = co_await std::move(fetching);
        // A result from a run that a newer start has overtaken is dropped.
        if (self && generation == m_generation)
            m_cache.set(std::move(profiles));
    } catch (...) {
        // A failure is only logged. The cache keeps its previous list, but finished still fires
        // below, so waiters wake.
        qCDebug(lcAccounts).noquote() << QStringLiteral("[ProfilesCacheRefresher] fetch failed: %1")
                                             .arg(describeException(std::current_exception()));
    }
    // Only the newest run marks the refresher done and signals. An outdated run ends silently.
    if (!self || generation != m_generation)
        co_return;
    m_done = true;
    Q_EMIT finished();
}

} // namespace parlowen
