#pragma once

#include "core/async/life_guard.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlowen {

class ApiClient;

// The DELETE or PATCH of `archived` of favorites on the server, and what
// became of it.
//
// A change whose answer was lost (the connection closed or timed out after
// the request went out) may or may not have been carried out. It is not
// sent again: the server's list settles it. A favorite the list no longer
// holds is gone, and one it holds in the asked archived state was changed;
// either way the change is made. Without a list the change counts as not
// made, and a later attempt finds the favorite gone (404) or changes it
// then. UI thread only.
class FavoriteServerChanges {
public:
    explicit FavoriteServerChanges(ApiClient& api);

    // The ids whose change the server confirmed (2xx, or 404: it no longer
    // has the favorite) or whose lost answer its list settled as made.
    // `archived` empty: delete. Never throws; a change the server refused
    // or that stays unknown is not among them.
    QCoro::Task<QSet<QString>> apply(QStringList ids, std::optional<bool> archived);

private:
    enum class Outcome { made, refused, unknown };

    QCoro::Task<Outcome> send(QString id, std::optional<bool> archived);
    // Those of `ids` that the server's list shows as changed; none when the
    // list cannot be had.
    QCoro::Task<QSet<QString>> settleFromList(QStringList ids, std::optional<bool> archived);

    ApiClient& m_api;
    // A call resuming after the owner went gives what it knows so far.
    LifeGuard m_life;
};

} // namespace parlowen
