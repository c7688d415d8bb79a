/*
 * Keeps favorites in the local favorites table and, while signed in with a server profile, mirrors
 * them with the server's favorites list. Listings ask the server first. Before that they send the
 * favorites noted as unsent, then write the server's rows back into the profile's data space, and
 * they fall back to local rows when there is no profile or no usable answer. Removes and archive
 * changes, single or batched, go through m_changes, and only ids the server confirmed, or that
 * never needed it, are changed locally. Most awaiting methods take a watch on m_life and return
 * empty or partial results once the repository is gone.
 */
#include "features/study/data/favorites_repository_impl.h"

#include "core/errors/app_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/duration.h"
#include "domain/cloud_video_mirror.h"
#include "domain/video.h"
#include "features/study/data/favorite_relink_answer.h"
#include "infra/db/database_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>

namespace parlowen {

namespace {

// Table name, where-clauses and column names for the single-table insert, update and remove calls
// of the database service.
const QString kTable = QStringLiteral("favorites");
const QString kById = QStringLiteral("id = ?");
const QString kByVideoId = QStringLiteral("video_id = ?");
const QString kArchivedColumn = QStringLiteral("archived");
const QString kUpdatedAtColumn = QStringLiteral("updated_at");
const QString kVideoIdColumn = QStringLiteral("video_id");

// The column order of every select, insert and write-back built below; writeBack and replaceLocal
// bind the values of Favorite::toMap positionally against this list.
const QStringList kColumns = {
    QStringLiteral("id"),         QStringLiteral("video_id"), QStringLiteral("start_time_ms"),
    QStringLiteral("type"),       QStringLiteral("content"),  QStringLiteral("note"),
    QStringLiteral("extra"),      QStringLiteral("archived"), QStringLiteral("created_at"),
    QStringLiteral("updated_at"),
};

// Builds "SELECT f.id AS id, f.video_id AS video_id, … FROM favorites AS f", naming each column
// back to its bare name so Favorite::fromMap reads the same keys whether or not videos is joined.
QString selectFromFavorites(const QString& alias)
{
    QStringList columns;
    for (const QString& column : kColumns)
        columns << alias + u'.' + column + QStringLiteral(" AS ") + column;
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM favorites AS ")
        + alias;
}

// The favorites of one data space: their video row is in it, or, for the
// anonymous space (third argument 1), there is no video row at all.
const QString kSelectInSpace = selectFromFavorites(QStringLiteral("f"))
    + QStringLiteral(" LEFT JOIN videos AS v ON v.id = f.video_id WHERE (v.data_space = ? OR (? AND v.id IS NULL))");

// Fragments that readLocal appends after " AND " and " ORDER BY " to kSelectInSpace; each
// where-fragment takes one extra argument.
const QString kWhereArchived = QStringLiteral("f.archived = ?");
const QString kWhereVideo = QStringLiteral("f.video_id = ?");
const QString kNewestFirst = QStringLiteral("f.created_at DESC");
const QString kEarliestStartFirst = QStringLiteral("f.start_time_ms ASC");

// Takes its four arguments in the order video id, start in whole milliseconds, type, content, as
// findDuplicate binds them.
const QString kSelectDuplicate = selectFromFavorites(QStringLiteral("f"))
    + QStringLiteral(" WHERE f.video_id = ? AND f.start_time_ms = ? AND f.type = ? AND f.content = ? LIMIT 1");
// One placeholder per column of kColumns, so the values must come in that same order.
const QString kInsertOrReplace = QStringLiteral("INSERT OR REPLACE INTO favorites (")
    + kColumns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
    + QStringList(kColumns.size(), QStringLiteral("?")).join(QStringLiteral(", ")) + u')';
// Reads a video's favorites in any data space, oldest first, so uploads post them in the order
// they were made.
const QString kSelectOfVideoOldestFirst = selectFromFavorites(QStringLiteral("f"))
    + QStringLiteral(" WHERE f.video_id = ? ORDER BY f.created_at ASC");
// Arguments: the video id, the two data spaces allowed (anonymous and the profile's), then the
// flag that also admits rows with no video row.
const QString kSelectOfVideoInSpaces = selectFromFavorites(QStringLiteral("f"))
    + QStringLiteral(" LEFT JOIN videos AS v ON v.id = f.video_id WHERE f.video_id = ?")
    + QStringLiteral(" AND (v.data_space IN (?, ?) OR (? AND v.id IS NULL)) ORDER BY f.start_time_ms ASC");
// Yields a row only when the video is stored under that data space; isServerVideo needs no more
// than whether a row came back.
const QString kSelectVideoInSpace = QStringLiteral("SELECT 1 FROM videos WHERE id = ? AND data_space = ?");

// Insert-or-replace of one row, only while its video is in the data space
// (the row's values, then the video id and the space).
const QString kWriteBackInSpace = QStringLiteral("INSERT OR REPLACE INTO favorites (")
    + kColumns.join(QStringLiteral(", ")) + QStringLiteral(") SELECT ")
    + QStringList(kColumns.size(), QStringLiteral("?")).join(QStringLiteral(", "))
    + QStringLiteral(" WHERE EXISTS (SELECT 1 FROM videos WHERE id = ? AND data_space = ?)");

// No profile means the anonymous data space, as used by kSelectInSpace together with the flag
// `!profileId`.
QString dataSpaceOf(std::optional<qint64> profileId)
{
    return profileId ? DataSpace::forProfile(*profileId) : DataSpace::anon;
}

QString nowText()
{
    return IsoDateTime::nowLocal().toIsoString();
}

// Converts each row with Favorite::fromMap, keeping the order the query gave.
QList<Favorite> favoritesFrom(const SqlRecords& rows)
{
    QList<Favorite> favorites;
    favorites.reserve(rows.size());
    for (const SqlRecord& row : rows)
        favorites.append(Favorite::fromMap(row));
    return favorites;
}

// An unparseable body throws AppError with the invalid-response text; the callers' catch blocks
// treat this like any other unusable answer.
Json parseBody(const ApiResponse& response)
{
    std::optional<Json> parsed = json::parse(response.body().toUtf8());
    if (!parsed)
        throw AppError(ApiClient::kInvalidResponseMessage);
    return std::move(*parsed);
}

// Server elements in this archived state: a missing "archived" counts as
// false, a value that is no boolean (null too) matches neither state.
std::function<bool(const Json&)> inArchivedState(bool archived)
{
    return [archived](const Json& element) {
        const Json* value = json::findMember(element, "archived");
        if (!value)
            return !archived;
        // Example: {"archived": true} matches only the archived state, {} matches only the
        // unarchived one, and {"archived": null} matches neither.
        return value->is_boolean() && value->get<bool>() == archived;
    };
}

// Compares the text form of the element's "video" with the local video id, so only favorites whose
// server video id equals it are kept.
std::function<bool(const Json&)> ofVideo(const QString& videoId)
{
    return [videoId](const Json& element) { return serverTextForm(json::findMember(element, "video")) == videoId; };
}

// What makes a server favorite the copy of a local one: its server video,
// start, type and content.
QString uploadKey(const QString& serverVideoId, qint64 startTimeMs, const QString& type, const QString& content)
{
    // The separator character keeps the fields apart, so for example content "ab" with type "c"
    // cannot produce the same key as content "bc" with type "a"; video "v1" at 1500 ms gives "v1",
    // "1500", type and content joined by that character.
    return serverVideoId + u'\x1f' + QString::number(startTimeMs) + u'\x1f' + type + u'\x1f' + content;
}

// Builds the key the same way as uploadKey, so a server element and a local favorite posted under
// that server video id compare equal.
QString uploadKeyOf(const Json& element)
{
    return uploadKey(serverTextForm(json::findMember(element, "video")), extractStartTimeMs(element),
                     json::getString(element, "type"), json::getString(element, "content"));
}

// The report of an upload whose repository went before it ended: what was
// not sent counts as failed, so nobody takes the videos as done.
FavoritesUploadReport gone(FavoritesUploadReport report)
{
    // Adds exactly one failure, however many favorites were still to be sent.
    ++report.failed;
    return report;
}

// Must run inside a catch block: the bare rethrow re-raises the exception being handled only to
// read its message, and outside a handler it would end the program.
void logServerFailure(const char* operation)
{
    try {
        throw;
    } catch (const std::exception& error) {
        qCDebug(lcStudy, "[FavoritesRepository] %s: the server did not answer usably: %s", operation, error.what());
    } catch (...) {
        qCDebug(lcStudy, "[FavoritesRepository] %s: the server did not answer usably", operation);
    }
}

} // namespace

// unsent may be null; then no unsent notes are read or kept.
FavoritesRepositoryImpl::FavoritesRepositoryImpl(DatabaseService& database, ApiClient& api, HasAuth hasAuth,
                                                 ResolveProfileId resolveEffectiveProfileId, PreferencesStore* unsent)
    : m_database(database)
    , m_api(api)
    , m_hasAuth(std::move(hasAuth))
    , m_resolveEffectiveProfileId(std::move(resolveEffectiveProfileId))
    , m_unsent(unsent)
    , m_changes(api)
{}

// One preference key per profile, e.g. profile 42 gives "favorites_unsent_42".
QString FavoritesRepositoryImpl::unsentKey(qint64 profileId)
{
    return QStringLiteral("favorites_unsent_") + QString::number(profileId);
}

// Empty when there is no store or nothing is stored under the profile's key.
QStringList FavoritesRepositoryImpl::unsentIds(qint64 profileId) const
{
    if (!m_unsent)
        return {};
    return m_unsent->getStringList(unsentKey(profileId)).value_or(QStringList());
}

// Adds or removes the id in the profile's noted list and writes nothing when it is already in the
// asked state. An emptied list removes the key rather than storing an empty list. Errors are
// logged and not thrown, so the caller's listing or add goes on.
void FavoritesRepositoryImpl::noteUnsent(qint64 profileId, const QString& id, bool unsent)
{
    if (!m_unsent)
        return;
    try {
        QStringList ids = unsentIds(profileId);
        if (unsent == ids.contains(id))
            return;
        if (unsent)
            ids.append(id);
        else
            ids.removeAll(id);
        if (ids.isEmpty())
            m_unsent->remove(unsentKey(profileId));
        else
            m_unsent->setStringList(unsentKey(profileId), ids);
    } catch (const std::exception& error) {
        qCWarning(lcStudy, "[FavoritesRepository] noting an unsent favorite failed: %s", error.what());
    }
}

// True only when there is a profile, the id is not device-made, and the videos table holds it
// under the profile's data space; a failed read also counts as false.
QCoro::Task<bool> FavoritesRepositoryImpl::isServerVideo(QString videoId, std::optional<qint64> profileId)
{
    if (!profileId || CloudVideoMirror::isDeviceMadeId(videoId))
        co_return false;
    try {
        auto db = co_await m_database.database();
        SqlArgs args{videoId, DataSpace::forProfile(*profileId)};
        const SqlRecords rows = co_await db->rawQuery(kSelectVideoInSpace, std::move(args));
        co_return !rows.isEmpty();
    } catch (const std::exception& error) {
        qCWarning(lcStudy, "[FavoritesRepository] the video's space cannot be read: %s", error.what());
    }
    co_return false;
}

// Signed out gives no profile without calling the resolver; otherwise the resolver decides.
QCoro::Task<std::optional<qint64>> FavoritesRepositoryImpl::serverProfile()
{
    if (!m_hasAuth())
        co_return std::nullopt;
    co_return co_await m_resolveEffectiveProfileId();
}

// A non-200 status gives nullopt, while a 200 whose body is not a JSON array throws. Non-objects
// and elements whose "profile" text form differs from the asked id are dropped.
QCoro::Task<std::optional<QList<Json>>> FavoritesRepositoryImpl::profileElements(qint64 profileId)
{
    const ApiResponse response = co_await m_api.getJson(kFavoritesPath, true);
    if (response.statusCode != 200)
        co_return std::nullopt;
    const Json body = parseBody(response);
    if (!body.is_array())
        throw AppError(ApiClient::kInvalidResponseMessage);
    const QString profile = QString::number(profileId);
    QList<Json> elements;
    for (const Json& element : body) {
        if (element.is_object() && serverTextForm(json::findMember(element, "profile")) == profile)
            elements.append(element);
    }
    co_return elements;
}

// Turns every throw into nullopt after logging, so the listings see one failure shape: no
// elements.
QCoro::Task<std::optional<QList<Json>>> FavoritesRepositoryImpl::fetchElements(qint64 profileId)
{
    try {
        co_return co_await profileElements(profileId);
    } catch (...) {
        logServerFailure("list");
    }
    co_return std::nullopt;
}

// Writes all rows in one transaction. Each row is written only while its video is in the given
// data space, so favorites of videos that space does not hold are skipped. A failure is logged
// only, and the listing still shows the server's favorites.
QCoro::Task<void> FavoritesRepositoryImpl::writeBack(QList<Favorite> favorites, QString dataSpace)
{
    try {
        // A named body: GCC mishandles temporaries inside co_await expressions.
        auto write = [favorites = std::move(favorites), dataSpace = std::move(dataSpace)](SqlConnection& c) {
            for (const Favorite& favorite : favorites) {
                SqlArgs args;
                for (auto& [column, value] : favorite.toMap())
                    args.append(std::move(value));
                // The two trailing arguments feed the EXISTS subquery of kWriteBackInSpace.
                args << favorite.videoId << dataSpace;
                c.execute(kWriteBackInSpace, args);
            }
        };
        auto db = co_await m_database.database();
        co_await db->transaction(std::move(write));
    } catch (const std::exception& error) {
        qCWarning(lcStudy, "[FavoritesRepository] keeping the fetched favorites failed: %s", error.what());
    }
}

// The first two arguments fill the two placeholders of kSelectInSpace, and the caller's follow for
// `where`. Example: profile 7, where "f.archived = ?", args {true} binds (the space of profile 7,
// false, true).
QCoro::Task<QList<Favorite>> FavoritesRepositoryImpl::readLocal(QString where, SqlArgs args,
                                                                std::optional<qint64> profileId, QString orderBy)
{
    SqlArgs allArgs{dataSpaceOf(profileId), !profileId};
    allArgs.append(std::move(args));
    auto db = co_await m_database.database();
    QString sql = kSelectInSpace + QStringLiteral(" AND ") + where + QStringLiteral(" ORDER BY ") + orderBy;
    const SqlRecords rows = co_await db->rawQuery(std::move(sql), std::move(allArgs));
    co_return favoritesFrom(rows);
}

// `favorites` is set only when the server answered for the same profile both before and after the
// awaits and every element converted. serverIds holds the ids of all elements, kept or not, so
// readUnsent can leave out favorites the server already lists. The returned profile is always the
// one current at the end.
QCoro::Task<FavoritesRepositoryImpl::ServerListing> FavoritesRepositoryImpl::listFromServer(
    std::function<bool(const Json&)> keep, bool sendUnsentFirst)
{
    const auto alive = m_life.watch();
    ServerListing listing;
    listing.profile = co_await serverProfile();
    // Gone while resolving: an empty listing with no profile.
    if (!alive)
        co_return ServerListing{};
    if (!listing.profile)
        co_return listing;
    const qint64 asked = *listing.profile;
    std::optional<QList<Json>> elements = co_await fetchElements(asked);
    if (!alive)
        co_return ServerListing{};
    // Sending comes before converting, so copies posted now (appended to `elements` by
    // sendUnsentNow) are part of this listing.
    if (elements && sendUnsentFirst) {
        co_await sendUnsent(asked, *elements);
        if (!alive)
            co_return ServerListing{};
    }
    // Signed out or switched profiles meanwhile: the answer belongs to the
    // profile asked about, and the listing is the current space's.
    listing.profile = co_await serverProfile();
    // A changed or lost profile returns no favorites and serverFailed false, so callers read the
    // local rows of the current space.
    if (listing.profile != asked)
        co_return listing;
    if (!elements) {
        listing.serverFailed = true;
        co_return listing;
    }
    // One element that fails to convert discards the whole list: favorites stays unset and
    // serverFailed is set.
    try {
        QList<Favorite> favorites;
        for (const Json& element : std::as_const(*elements)) {
            listing.serverIds.insert(serverTextForm(json::findMember(element, "id")));
            if (keep(element))
                favorites.append(favoriteFromServer(element));
        }
        listing.favorites = std::move(favorites);
    } catch (...) {
        logServerFailure("list");
        listing.serverIds.clear();
        listing.serverFailed = true;
    }
    co_return listing;
}

// Only rows both noted as unsent and absent from the server's ids. There are none without notes,
// and a failed read is logged and also gives none.
QCoro::Task<QList<Favorite>> FavoritesRepositoryImpl::readUnsent(QString where, SqlArgs args, qint64 profileId,
                                                                 QString orderBy, QSet<QString> serverIds)
{
    QList<Favorite> unsent;
    const QStringList noted = unsentIds(profileId);
    if (noted.isEmpty())
        co_return unsent;
    try {
        auto reading = readLocal(std::move(where), std::move(args), profileId, std::move(orderBy));
        const QList<Favorite> local = co_await std::move(reading);
        for (const Favorite& favorite : local) {
            if (noted.contains(favorite.id) && !serverIds.contains(favorite.id))
                unsent.append(favorite);
        }
    } catch (const std::exception& error) {
        qCWarning(lcStudy, "[FavoritesRepository] the favorites not sent yet cannot be read: %s", error.what());
    }
    co_return unsent;
}

QCoro::Task<QList<Favorite>> FavoritesRepositoryImpl::listFavorites(bool archived)
{
    auto listing = listFavoritesWithStatus(archived);
    co_return (co_await std::move(listing)).favorites;
}

// When the server answered, its rows are written back, and the result puts the local unsent
// favorites (newest first) before the server's, in the server's order. Otherwise it is the local
// rows of the current space, with serverFailed passed on.
QCoro::Task<FavoritesListing> FavoritesRepositoryImpl::listFavoritesWithStatus(bool archived)
{
    const auto alive = m_life.watch();
    auto keep = inArchivedState(archived);
    ServerListing listing = co_await listFromServer(std::move(keep), true);
    if (!alive)
        co_return FavoritesListing{};
    FavoritesListing result;
    if (listing.favorites) {
        // listing.favorites is only set together with a profile, so dereferencing it is covered.
        QString space = DataSpace::forProfile(*listing.profile);
        co_await writeBack(*listing.favorites, std::move(space));
        if (!alive)
            co_return FavoritesListing{};
        // Those the server could not take yet show with its own.
        SqlArgs args{archived};
        auto reading = readUnsent(kWhereArchived, std::move(args), *listing.profile, kNewestFirst, listing.serverIds);
        result.favorites = co_await std::move(reading);
        result.favorites.append(std::move(*listing.favorites));
        co_return result;
    }
    result.serverFailed = listing.serverFailed;
    SqlArgs args{archived};
    result.favorites = co_await readLocal(kWhereArchived, std::move(args), listing.profile, kNewestFirst);
    co_return result;
}

// Videos not on the server (device-made, outside the profile's space, or no profile) are read
// locally from both the anonymous and the profile's space, with no server call. Signed out,
// serverVideo stays true; listFromServer then finds no profile and readLocal reads the anonymous
// space. Unsent favorites are not sent from here.
QCoro::Task<QList<Favorite>> FavoritesRepositoryImpl::listFavoritesByVideo(QString videoId)
{
    const auto alive = m_life.watch();
    std::optional<qint64> profile;
    bool serverVideo = true;
    if (m_hasAuth()) { // awaits stay out of conditions (docs/CODING.md)
        profile = co_await serverProfile();
        // Auth is checked again after the await: signed out meanwhile skips the space lookup and
        // keeps serverVideo true.
        if (alive && m_hasAuth())
            serverVideo = co_await isServerVideo(videoId, profile);
    }
    if (!alive)
        co_return QList<Favorite>();
    SqlArgs args{videoId};
    if (!serverVideo) {
        auto db = co_await m_database.database();
        // Binds video id, anonymous space, the profile's space (anonymous again without a profile)
        // and the no-video-row flag, in kSelectOfVideoInSpaces order.
        auto reading = db->rawQuery(kSelectOfVideoInSpaces,
                                    args << DataSpace::anon << dataSpaceOf(profile) << !profile);
        co_return favoritesFrom(co_await std::move(reading));
    }
    auto keep = ofVideo(videoId);
    ServerListing listing = co_await listFromServer(std::move(keep), false);
    if (!alive)
        co_return QList<Favorite>();
    if (listing.favorites) {
        auto reading = readUnsent(kWhereVideo, std::move(args), *listing.profile, kEarliestStartFirst,
                                  listing.serverIds);
        // Unsent local favorites first, then the server's, each ordered by the order they came in.
        co_return co_await std::move(reading) + *listing.favorites;
    }
    co_return co_await readLocal(kWhereVideo, std::move(args), listing.profile, kEarliestStartFirst);
}

// Throws from sending are logged so the listing goes on. The flag is reset only while the
// repository is alive, since it is a member of it.
QCoro::Task<void> FavoritesRepositoryImpl::sendUnsent(qint64 profileId, QList<Json>& elements)
{
    // Overlapping listings would each send the same favorites.
    if (m_sendingUnsent)
        co_return;
    m_sendingUnsent = true;
    const auto alive = m_life.watch();
    try {
        auto sending = sendUnsentNow(profileId, elements);
        co_await std::move(sending);
    } catch (...) {
        logServerFailure("send unsent");
    }
    if (alive)
        m_sendingUnsent = false;
}

// Indexes the server elements by id, by upload key and by string client_id. For each noted id it
// drops the note when the local row is gone, and skips the id when the server already lists it.
// Otherwise it takes a server copy found by client_id, then by key, or else posts the favorite,
// then swaps the local row for that copy and clears the note. A failed post keeps the note for the
// next listing.
QCoro::Task<void> FavoritesRepositoryImpl::sendUnsentNow(qint64 profileId, QList<Json>& elements)
{
    const auto alive = m_life.watch();
    const QStringList noted = unsentIds(profileId);
    if (noted.isEmpty())
        co_return;
    QSet<QString> serverIds;
    QHash<QString, qsizetype> byKey;
    QHash<QString, qsizetype> byClientId;
    // A repeated key or client_id overwrites its earlier index, so the last such element wins.
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const Json& element = elements.at(i);
        serverIds.insert(serverTextForm(json::findMember(element, "id")));
        byKey.insert(uploadKeyOf(element), i);
        if (const Json* clientId = json::findMember(element, "client_id"); clientId && clientId->is_string())
            byClientId.insert(serverTextForm(clientId), i);
    }
    // A failed read throws: the notes stay for the next listing.
    SqlArgs none;
    // "1" as the where-clause reads every favorite of the profile's space.
    auto reading = readLocal(QStringLiteral("1"), std::move(none), profileId, kNewestFirst);
    const QList<Favorite> local = co_await std::move(reading);
    if (!alive)
        co_return;
    QList<Favorite> unsent;
    for (const QString& id : noted) {
        const auto row = std::find_if(local.cbegin(), local.cend(), [&id](const Favorite& f) { return f.id == id; });
        if (row == local.cend())
            noteUnsent(profileId, id, false); // deleted meanwhile
        else if (!serverIds.contains(id))
            unsent.append(*row);
    }
    for (const Favorite& favorite : unsent) {
        // Built with the local video id as server video id, matching uploadKeyOf of a server
        // element for that video.
        const QString key = uploadKey(favorite.videoId, favorite.startTimeMs(), favorite.type, favorite.content);
        std::optional<Json> copy;
        if (const auto found = byClientId.constFind(favorite.id); found != byClientId.cend())
            copy = elements.at(*found);
        else if (const auto same = byKey.constFind(key); same != byKey.cend())
            copy = elements.at(*same);
        if (!copy) {
            try {
                Json body = favoriteServerBody(favorite, profileId, favorite.videoId);
                auto posting = m_api.postJson(kFavoritesPath, std::move(body), true);
                const ApiResponse response = co_await std::move(posting);
                if (!alive)
                    co_return;
                if (response.statusCode == 200 || response.statusCode == 201) {
                    Json answer = parseBody(response);
                    if (!answer.is_object())
                        throw AppError(ApiClient::kInvalidResponseMessage);
                    copy = std::move(answer);
                }
            } catch (...) {
                logServerFailure("send unsent");
            }
            if (!alive)
                co_return;
            if (!copy)
                continue; // the next listing tries again
            // Recording the copy lets a later unsent favorite with the same key take it instead of
            // posting again, and puts it into the caller's listing.
            byKey.insert(key, elements.size());
            elements.append(*copy);
        }
        try {
            auto replacing = replaceLocal(favorite.id, favoriteFromServer(*copy));
            co_await std::move(replacing);
        } catch (const std::exception& error) {
            // The server's list holds it now: the next listing takes its copy.
            qCWarning(lcStudy, "[FavoritesRepository] keeping the server's copy failed: %s", error.what());
        }
        if (!alive)
            co_return;
        // Cleared even when replaceLocal failed, because the server's list now holds the copy.
        noteUnsent(profileId, favorite.id, false);
    }
}

// Deletes the row under the local id and inserts the server's copy in one transaction, so the two
// steps commit together.
QCoro::Task<void> FavoritesRepositoryImpl::replaceLocal(QString localId, Favorite stored)
{
    auto replace = [localId = std::move(localId), stored = std::move(stored)](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM favorites WHERE id = ?"), {localId});
        SqlArgs args;
        for (auto& [column, value] : stored.toMap())
            args.append(std::move(value));
        c.execute(kInsertOrReplace, args);
    };
    auto db = co_await m_database.database();
    co_await db->transaction(std::move(replace));
}

// Posts to the server only when the favorite's video is a server video of the current profile, and
// stores the server's answer. Otherwise it returns an identical local favorite if one exists, or
// inserts it locally and notes it unsent for the profile.
QCoro::Task<Favorite> FavoritesRepositoryImpl::addFavorite(Favorite favorite)
{
    const auto alive = m_life.watch();
    std::optional<qint64> profile = co_await serverProfile();
    if (!alive)
        co_return Favorite{};
    // Never sent under a video id the server never had: the merge sends it.
    auto asking = isServerVideo(favorite.videoId, profile);
    const bool onServer = co_await std::move(asking);
    if (!alive)
        co_return Favorite{};
    // A video the server lacks clears the profile, so nothing is posted and nothing is noted
    // unsent.
    profile = onServer ? profile : std::nullopt;
    std::optional<Favorite> stored;
    if (profile) {
        try {
            Json body = favoriteServerBody(favorite, *profile, favorite.videoId);
            const ApiResponse response = co_await m_api.postJson(kFavoritesPath, std::move(body), true);
            if (!alive)
                co_return Favorite{};
            if (response.statusCode == 200 || response.statusCode == 201) {
                const Json answer = parseBody(response);
                if (!answer.is_object())
                    throw AppError(ApiClient::kInvalidResponseMessage);
                stored = favoriteFromServer(answer);
            }
        } catch (...) {
            logServerFailure("add");
        }
    }
    // The server holds it: a copy this device cannot keep now (a full disk)
    // is no failure, and a local one would be sent again; the next listing
    // keeps the server's.
    if (stored) {
        try {
            SqlColumnValues row = stored->toMap();
            auto db = co_await m_database.database();
            co_await db->insert(kTable, std::move(row), ConflictAlgorithm::Replace);
        } catch (const std::exception& error) {
            qCWarning(lcStudy, "[FavoritesRepository] keeping the server's copy failed: %s", error.what());
        }
        co_return *stored;
    }
    if (!alive)
        co_return Favorite{};
    // Reached only when nothing came back from the server: a favorite with the same video, start,
    // type and content is returned instead of adding a second.
    if (std::optional<Favorite> existing = co_await findDuplicate(favorite.content, favorite.startTime, favorite.type,
                                                                  favorite.videoId))
        co_return std::move(*existing);
    if (!alive)
        co_return Favorite{};
    SqlColumnValues row = favorite.toMap();
    auto db = co_await m_database.database();
    // Replace on conflict: a row with the same id is overwritten.
    co_await db->insert(kTable, std::move(row), ConflictAlgorithm::Replace);
    // Meant for the profile: the next listing sends it.
    if (alive && profile && Favorite::isLocalId(favorite.id))
        noteUnsent(*profile, favorite.id, true);
    co_return favorite;
}

// The start is cut to whole milliseconds to compare with the start_time_ms column.
QCoro::Task<std::optional<Favorite>> FavoritesRepositoryImpl::findDuplicate(QString content,
                                                                            std::chrono::microseconds startTime,
                                                                            QString type, QString videoId)
{
    auto db = co_await m_database.database();
    SqlArgs args{videoId, toWholeMilliseconds(startTime), type, content};
    const SqlRecords rows = co_await db->rawQuery(kSelectDuplicate, std::move(args));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return Favorite::fromMap(rows.first());
}

// Ids that Favorite::isLocalId accepts, and any id while signed out, change only locally.
bool FavoritesRepositoryImpl::needsServer(const QString& id) const
{
    return m_hasAuth() && !Favorite::isLocalId(id);
}

// Throws kRemoveFailedText when the server did not confirm, leaving the local row in place.
QCoro::Task<void> FavoritesRepositoryImpl::removeFavorite(QString id)
{
    const auto alive = m_life.watch();
    if (needsServer(id)) {
        auto sending = m_changes.apply(QStringList{id}, std::nullopt);
        const QSet<QString> made = co_await std::move(sending);
        if (!alive)
            co_return;
        if (!made.contains(id))
            throw AppError(kRemoveFailedText);
    }
    auto db = co_await m_database.database();
    SqlArgs args{id};
    co_await db->remove(kTable, kById, std::move(args));
}

// On a confirmed or local-only change, sets archived and stamps updated_at with the local time. An
// unconfirmed server change throws the matching failure text and changes nothing locally.
QCoro::Task<void> FavoritesRepositoryImpl::setArchived(QString id, bool archived)
{
    const auto alive = m_life.watch();
    if (needsServer(id)) {
        auto sending = m_changes.apply(QStringList{id}, archived);
        const QSet<QString> made = co_await std::move(sending);
        if (!alive)
            co_return;
        if (!made.contains(id))
            throw AppError(archived ? kArchiveFailedText : kUnarchiveFailedText);
    }
    auto db = co_await m_database.database();
    SqlColumnValues values{{kArchivedColumn, archived}, {kUpdatedAtColumn, nowText()}};
    SqlArgs args{id};
    co_await db->update(kTable, std::move(values), kById, std::move(args));
}

QCoro::Task<void> FavoritesRepositoryImpl::archiveFavorite(QString id)
{
    return setArchived(std::move(id), true);
}

QCoro::Task<void> FavoritesRepositoryImpl::unarchiveFavorite(QString id)
{
    return setArchived(std::move(id), false);
}

// Server ids go in one apply call, and ids that never needed the server count as confirmed. All
// confirmed ids change locally in one batch, and the error counting the rest is thrown after
// commit. Example: ids {a, b, c}, with b and c needing the server and only b made, changes a and
// b, then throws with 1.
QCoro::Task<void> FavoritesRepositoryImpl::applyBatch(QStringList ids, std::optional<bool> archived)
{
    if (ids.isEmpty())
        co_return;
    const auto alive = m_life.watch();
    QStringList forServer;
    for (const QString& id : std::as_const(ids)) {
        if (needsServer(id))
            forServer.append(id);
    }
    const QSet<QString> sent(forServer.cbegin(), forServer.cend());
    auto sending = m_changes.apply(forServer, archived);
    const QSet<QString> made = co_await std::move(sending);
    if (!alive)
        co_return;
    QStringList confirmed;
    for (const QString& id : std::as_const(ids)) {
        if (made.contains(id) || !sent.contains(id))
            confirmed.append(id);
    }
    if (!confirmed.isEmpty()) {
        auto db = co_await m_database.database();
        SqlBatch batch = db->batch();
        const QString now = nowText(); // one time for the whole batch
        for (const QString& id : std::as_const(confirmed)) {
            if (archived)
                batch.update(kTable, {{kArchivedColumn, *archived}, {kUpdatedAtColumn, now}}, kById, {id});
            else
                batch.remove(kTable, kById, {id});
        }
        co_await batch.commit();
    }
    if (confirmed.size() < ids.size())
        throw AppError(kBatchFailedText.arg(ids.size() - confirmed.size()));
}

QCoro::Task<void> FavoritesRepositoryImpl::batchDelete(QStringList ids)
{
    return applyBatch(std::move(ids), std::nullopt);
}

QCoro::Task<void> FavoritesRepositoryImpl::batchArchive(QStringList ids)
{
    return applyBatch(std::move(ids), true);
}

QCoro::Task<void> FavoritesRepositoryImpl::batchUnarchive(QStringList ids)
{
    return applyBatch(std::move(ids), false);
}

// Moves every favorite of the old video id to the new one and gives back what the update returns.
QCoro::Task<int> FavoritesRepositoryImpl::reassignLocally(QString fromVideoId, QString toVideoId)
{
    auto db = co_await m_database.database();
    SqlColumnValues values{{kVideoIdColumn, toVideoId}, {kUpdatedAtColumn, nowText()}};
    SqlArgs args{fromVideoId};
    co_return co_await db->update(kTable, std::move(values), kByVideoId, std::move(args));
}

// Signed in, a 200 from the bulk relink changes local rows and returns the server's updated count.
// Any other status, or a throw, falls through to the local reassignment and its result.
QCoro::Task<int> FavoritesRepositoryImpl::reassignVideoForFavorites(QString fromVideoId, QString toVideoId)
{
    const auto alive = m_life.watch();
    if (m_hasAuth()) {
        try {
            Json body = Json::object();
            body["from_video_id"] = fromVideoId.toStdString();
            body["to_video_id"] = toVideoId.toStdString();
            const ApiResponse response = co_await m_api.postJson(kBulkRelinkPath, std::move(body), true);
            if (!alive)
                co_return 0;
            if (response.statusCode == 200) {
                const int updated = relinkUpdatedCount(parseBody(response));
                co_await reassignLocally(fromVideoId, toVideoId);
                co_return updated;
            }
        } catch (...) {
            logServerFailure("relink");
        }
    }
    if (!alive)
        co_return 0;
    co_return co_await reassignLocally(fromVideoId, toVideoId);
}

// True only for 200 or 201; any throw is logged and counts as false.
QCoro::Task<bool> FavoritesRepositoryImpl::postFavorite(Favorite favorite, qint64 profileId, QString serverVideoId)
{
    try {
        Json body = favoriteServerBody(favorite, profileId, serverVideoId);
        auto posting = m_api.postJson(kFavoritesPath, std::move(body), true);
        const ApiResponse response = co_await std::move(posting);
        co_return response.statusCode == 200 || response.statusCode == 201;
    } catch (...) {
        logServerFailure("upload");
    }
    co_return false;
}

// Posts every favorite of each mapped local video under its server video id, with no check for
// copies already there. Gone midway returns what was accepted so far, and a local failure ends the
// upload with the same count.
QCoro::Task<int> FavoritesRepositoryImpl::uploadLocalFavoritesForVideos(VideoIdMapping videoIds, qint64 profileId)
{
    if (!m_hasAuth() || videoIds.isEmpty())
        co_return 0;
    const auto alive = m_life.watch();
    int accepted = 0;
    try {
        auto db = co_await m_database.database();
        for (const std::pair<QString, QString>& ids : videoIds) {
            SqlArgs args{ids.first};
            const SqlRecords rows = co_await db->rawQuery(kSelectOfVideoOldestFirst, std::move(args));
            const QList<Favorite> favorites = favoritesFrom(rows);
            for (const Favorite& favorite : favorites) {
                if (!alive)
                    co_return accepted;
                auto posting = postFavorite(favorite, profileId, ids.second);
                if (co_await std::move(posting))
                    ++accepted;
            }
        }
    } catch (const std::exception& error) {
        // A local failure ends the upload; what the server took so far counts.
        qCWarning(lcStudy).noquote() << "[FavoritesRepository] upload stopped:" << errorLogText(error);
    }
    co_return accepted;
}

// Throws when signed out or when the profile's list is not a 200 with an array body. Each favorite
// whose key the list already holds counts as alreadyThere. A posted key is added to the set, so a
// later identical favorite in the same run counts as alreadyThere rather than being posted twice.
QCoro::Task<FavoritesUploadReport> FavoritesRepositoryImpl::uploadMissingFavoritesForVideos(VideoIdMapping videoIds,
                                                                                            qint64 profileId)
{
    FavoritesUploadReport report;
    if (videoIds.isEmpty())
        co_return report;
    if (!m_hasAuth())
        throw AppError(QStringLiteral("Not signed in"));

    // What the profile holds already: an interrupted upload may have sent
    // some of these favorites before it was cut off.
    const auto alive = m_life.watch();
    const std::optional<QList<Json>> held = co_await profileElements(profileId);
    // Gone while fetching: the empty report plus one failure.
    if (!alive)
        co_return gone(report);
    if (!held)
        throw AppError(ApiClient::kInvalidResponseMessage);
    QSet<QString> present;
    for (const Json& element : *held)
        present.insert(uploadKeyOf(element));

    auto db = co_await m_database.database();
    for (const std::pair<QString, QString>& ids : videoIds) {
        SqlArgs args{ids.first};
        const SqlRecords rows = co_await db->rawQuery(kSelectOfVideoOldestFirst, std::move(args));
        const QList<Favorite> favorites = favoritesFrom(rows);
        for (const Favorite& favorite : favorites) {
            const QString key = uploadKey(ids.second, favorite.startTimeMs(), favorite.type, favorite.content);
            if (present.contains(key)) {
                ++report.alreadyThere;
                continue;
            }
            if (!alive)
                co_return gone(report);
            auto posting = postFavorite(favorite, profileId, ids.second);
            if (co_await std::move(posting)) {
                ++report.accepted;
                present.insert(key);
            } else {
                ++report.failed;
            }
        }
    }
    co_return report;
}

} // namespace parlowen
