/*
 * Keeps, per data space, a map from a favorite's video id to a replacement value in preferences,
 * stored as one compact JSON object under kKeyPrefix followed by the space name. load and save
 * convert between that text and the map. prune drops keys no listed favorite carries, and apply
 * replaces each favorite whose video id has an entry with favorite.copyWith of that value.
 */
#include "features/study/application/favorites_relink_overrides.h"

#include "core/logging/log_categories.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/json.h"

#include <QSet>

#include <exception>

namespace parlowen::favorites_relink_overrides {

QString prefsKey(const QString& dataSpace)
{
    return kKeyPrefix + dataSpace;
}

std::optional<RelinkOverrideMap> load(PreferencesStore& store, const QString& dataSpace)
{
    // Missing text, empty text, invalid JSON and JSON that is not an object all give nothing. A
    // stored "{}" gives an empty map instead.
    const std::optional<QString> text = store.getString(prefsKey(dataSpace));
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<Json> object = json::parseObject(text->toUtf8());
    if (!object)
        return std::nullopt;
    RelinkOverrideMap map;
    for (auto it = object->begin(); it != object->end(); ++it)
        map.insert(json::toQString(it.key()), serverTextForm(&it.value()));
    return map;
}

// False only when the store throws, and that case is logged as a warning.
bool save(PreferencesStore& store, const QString& dataSpace, const RelinkOverrideMap& overrides)
{
    Json object = Json::object();
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        object[json::toStdString(it.key())] = json::toStdString(it.value());
    try {
        store.setString(prefsKey(dataSpace), QString::fromUtf8(json::dumpCompact(object)));
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcStudy) << "favorites relink overrides not saved:" << error.what();
        return false;
    }
}

// True only when at least one entry was removed, which tells the caller the map needs saving. An
// empty map returns false without building the set.
bool prune(RelinkOverrideMap& overrides, const QList<Favorite>& listed)
{
    if (overrides.isEmpty())
        return false;
    QSet<QString> carried;
    for (const Favorite& favorite : listed)
        carried.insert(favorite.videoId);
    bool removed = false;
    for (auto it = overrides.begin(); it != overrides.end();) {
        if (carried.contains(it.key())) {
            ++it;
        } else {
            it = overrides.erase(it);
            removed = true;
        }
    }
    return removed;
}

// The list is taken by value and returned changed, or unchanged when there are no overrides.
QList<Favorite> apply(const RelinkOverrideMap& overrides, QList<Favorite> favorites)
{
    if (overrides.isEmpty())
        return favorites;
    for (Favorite& favorite : favorites) {
        const auto it = overrides.constFind(favorite.videoId);
        if (it != overrides.cend())
            favorite = favorite.copyWith(it.value());
    }
    return favorites;
}

} // namespace parlowen::favorites_relink_overrides
