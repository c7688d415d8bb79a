#pragma once

#include "core/utils/observable.h"
#include "features/accounts/domain/profile_item.h"
#include "features/auth/domain/session_state.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <optional>
#include <utility>

namespace parlowen {

class ProfilesRepository;

// The last profile list the cache refresher fetched; empty at start.
using ProfilesCache = Observable<QList<ProfileItem>>;
class SessionNotifier;

// The signed-in account's profiles, sorted by display name, for the screens
// that show them. Kept only while a screen watches: the first watcher starts
// a fetch, a session change that signs in, out or as another user and every
// invalidate() fetch again, and the value is dropped when the last watcher
// goes, so the next one fetches anew. A session change that leaves the same
// account signed in (a refresh's loading, its answer) does not: the list is
// the same account's. Signed out gives the empty list without a request. A
// failed fetch becomes the value's error.
class UserProfiles : public QObject {
    Q_OBJECT
public:
    struct Value {
        bool loading = false;
        bool hasValue = false;
        QList<ProfileItem> profiles;
        std::optional<QString> error;

        bool operator==(const Value&) const = default;
    };

    // Keeps the list alive while it exists. Move-only.
    class Watch {
    public:
        Watch() = default;
        explicit Watch(UserProfiles* owner);
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() { release(); }
        void release();

    private:
        QPointer<UserProfiles> m_owner;
    };

    UserProfiles(SessionNotifier& session, ProfilesRepository& repository, QObject* parent = nullptr);

    [[nodiscard]] Watch watch();
    int watcherCount() const { return m_watchers; }
    // Fetches again when watched.
    void invalidate();
    // The same after this client changed the account's profiles: a list the
    // server gave since the change ended serves instead of a new request.
    void invalidateAfterChange();

    const Value& value() const { return m_value; }
    // Waits for the list (fetching it when nobody watches); throws AppError
    // with the fetch's failure.
    QCoro::Task<QList<ProfileItem>> profiles();

    // The list for a session: empty without a token, else the fetched list
    // sorted by display name; `sinceChange`: any list the server gave since
    // this client's last change will do.
    static QCoro::Task<QList<ProfileItem>> compute(SessionState session, ProfilesRepository& repository,
                                                   bool sinceChange = false);

Q_SIGNALS:
    void changed();

private:
    void addWatcher();
    void removeWatcher();
    void recompute(bool sinceChange = false);
    QCoro::Task<> run(quint64 generation, SessionState session, bool sinceChange);
    void setValue(Value value);
    // Whose list the value is: signed in or not, and the account.
    using Owner = std::pair<bool, std::optional<QString>>;
    static Owner ownerOf(const SessionState& session);

    SessionNotifier& m_session;
    ProfilesRepository& m_repository;
    Value m_value;
    int m_watchers = 0;
    quint64 m_generation = 0;
    // The owner of the value or of the fetch under way; none while unwatched.
    std::optional<Owner> m_owner;
};

// Fetches the profile list once per run into the profiles cache. The first
// result() starts the fetch; every later call completes with that same run,
// without fetching again, until refresh() asks for a new one (after the
// account's profiles changed). Failures are swallowed and leave the cache as
// it was; of overlapping runs only the newest fills the cache.
class ProfilesCacheRefresher : public QObject {
    Q_OBJECT
public:
    ProfilesCacheRefresher(ProfilesRepository& repository, Observable<QList<ProfileItem>>& cache,
                           QObject* parent = nullptr);

    QCoro::Task<> result();
    // Starts a new fetch, whether one ran before or not.
    void refresh();
    // The same after this client changed the account's profiles: a list the
    // server gave since the change ended serves instead of a new request.
    void refreshAfterChange();
    bool isStarted() const { return m_started; }
    bool isDone() const { return m_done; }

Q_SIGNALS:
    void finished();

private:
    void start(bool sinceChange);
    QCoro::Task<> run(quint64 generation, bool sinceChange);

    ProfilesRepository& m_repository;
    Observable<QList<ProfileItem>>& m_cache;
    bool m_started = false;
    bool m_done = false;
    quint64 m_generation = 0;
};

} // namespace parlowen
