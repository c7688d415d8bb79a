/*
 * Applies archive, unarchive or delete to favorites on the server and reports which ids the server
 * ended up matching. apply awaits send for each id in turn; a refused id is dropped, and one whose
 * answer never came is set aside. When any ids were set aside, settleFromList fetches the full
 * favorites list once. It counts an id as carried out when the list lacks it, or, for archive
 * changes, when its archived state already matches. Each coroutine holds a LifeGuard watch and
 * stops with what it has once the object is gone.
 */
#include "features/study/data/favorite_server_changes.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "features/study/data/favorites_repository_impl.h"
#include "features/study/domain/favorite.h"

#include <QDebug>
#include <QHash>

#include <exception>

namespace parlowen {

namespace {

// The path of one favorite; nothing for an id that is no path segment.
std::optional<QString> favoritePath(const QString& id)
{
    const std::optional<QString> segment = ApiClient::pathSegment(id);
    if (!segment) {
        qCDebug(lcStudy, "[FavoritesRepository] the favorite id is no path segment; nothing sent");
        return std::nullopt;
    }
    // The path is the favorites path plus the segment from ApiClient::pathSegment plus a trailing
    // slash.
    return FavoritesRepositoryImpl::kFavoritesPath + *segment + u'/';
}

const char* operationName(const std::optional<bool>& archived)
{
    // archived names the operation for the log lines: true is archive, false is unarchive, and
    // absent is delete.
    return archived ? (*archived ? "archive" : "unarchive") : "delete";
}

// An element's archived state as the listings read it: missing or null is
// false; anything else that is no boolean is neither state.
std::optional<bool> archivedState(const Json& element)
{
    const Json* value = json::findMember(element, "archived");
    if (!value || value->is_null())
        return false;
    if (!value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

} // namespace

FavoriteServerChanges::FavoriteServerChanges(ApiClient& api)
    : m_api(api)
{}

QCoro::Task<QSet<QString>> FavoriteServerChanges::apply(QStringList ids, std::optional<bool> archived)
{
    const auto alive = m_life.watch();
    QSet<QString> made;
    QStringList lost;
    for (const QString& id : std::as_const(ids)) {
        auto sending = send(id, archived);
        const Outcome outcome = co_await std::move(sending);
        // When the object went during a send, the ids made so far are returned; the remaining ids
        // are neither sent nor settled.
        if (!alive)
            co_return made;
        if (outcome == Outcome::made)
            made.insert(id);
        else if (outcome == Outcome::unknown)
            lost.append(id);
    }
    if (lost.isEmpty())
        co_return made;
    // One look at the list settles every lost answer of the run.
    auto settling = settleFromList(lost, archived);
    const QSet<QString> settled = co_await std::move(settling);
    made.unite(settled);
    co_return made;
}

QCoro::Task<FavoriteServerChanges::Outcome> FavoriteServerChanges::send(QString id, std::optional<bool> archived)
{
    const std::optional<QString> path = favoritePath(id);
    // An id that cannot be a path segment is counted as made without any request.
    if (!path)
        co_return Outcome::made; // no server holds such an id
    try {
        ApiResponse response;
        if (archived) {
            Json body = Json::object();
            body["archived"] = *archived;
            auto patching = m_api.patchJson(*path, std::move(body));
            response = co_await std::move(patching);
        } else {
            auto deleting = m_api.deleteJson(*path);
            response = co_await std::move(deleting);
        }
        // 404: the server no longer has it, so the local change cannot be undone by it.
        if ((response.statusCode >= 200 && response.statusCode < 300) || response.statusCode == 404)
            co_return Outcome::made;
        qCWarning(lcStudy, "[FavoritesRepository] %s refused: HTTP %d", operationName(archived), response.statusCode);
        // Any other status, 3xx included, counts as refused: the id is left out of the result and
        // is never checked against the list.
        co_return Outcome::refused;
    } catch (const std::exception& error) {
        qCInfo(lcStudy).noquote() << "[FavoritesRepository]" << operationName(archived)
                                  << "got no answer; the server's list will tell:" << errorLogText(error);
    } catch (...) {
        qCInfo(lcStudy, "[FavoritesRepository] %s got no answer; the server's list will tell", operationName(archived));
    }
    // Any exception from the request, including one not derived from std::exception, gives
    // unknown, so the id goes to the list check.
    co_return Outcome::unknown;
}

QCoro::Task<QSet<QString>> FavoriteServerChanges::settleFromList(QStringList ids, std::optional<bool> archived)
{
    const auto alive = m_life.watch();
    QSet<QString> made;
    QHash<QString, Json> listed;
    try {
        auto listing = m_api.getJson(FavoritesRepositoryImpl::kFavoritesPath, true);
        const ApiResponse response = co_await std::move(listing);
        if (!alive)
            co_return made;
        if (response.statusCode != 200)
            throw AppError(ApiClient::kInvalidResponseMessage, QStringLiteral("HTTP %1").arg(response.statusCode));
        const std::optional<Json> body = json::parse(response.body().toUtf8());
        if (!body || !body->is_array())
            throw AppError(ApiClient::kInvalidResponseMessage);
        // The list holds every profile's favorites; an id names one of them.
        for (const Json& element : *body) {
            // Elements that are not objects are skipped. Keys are the serverTextForm of each id,
            // and a later element with the same key replaces an earlier one.
            if (element.is_object())
                listed.insert(serverTextForm(json::findMember(element, "id")), element);
        }
    } catch (const std::exception& error) {
        qCWarning(lcStudy).noquote() << "[FavoritesRepository] whether the" << operationName(archived)
                                     << "was carried out stays unknown:" << errorLogText(error);
        // A failed listing settles none of the lost ids, so all of them stay out of the result.
        co_return made;
    } catch (...) {
        qCWarning(lcStudy, "[FavoritesRepository] whether the %s was carried out stays unknown",
                  operationName(archived));
        co_return made;
    }
    for (const QString& id : std::as_const(ids)) {
        const auto found = listed.constFind(id);
        // For a delete, an id counts only when it is absent from the list. For archive or
        // unarchive, it counts when absent or listed with the requested state. A non-boolean
        // archived value gives nullopt and never matches. Example: unarchiving a favorite listed
        // with archived null reads false and counts as made.
        if (found == listed.cend() || (archived && archivedState(*found) == archived))
            made.insert(id);
    }
    qCInfo(lcStudy, "[FavoritesRepository] the server's list shows %lld of %lld lost %s answers carried out",
           qlonglong(made.size()), qlonglong(ids.size()), operationName(archived));
    co_return made;
}

} // namespace parlowen
