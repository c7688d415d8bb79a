#pragma once

// The favorites page's relink overrides: missing video id -> the library
// video chosen for it, kept per data space in the preferences under
// "favorites_relink_overrides:<data space>" as a JSON object, and applied to
// listed favorites while some of them still carry the missing id.

#include "features/study/domain/favorite.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace parlowen {

class PreferencesStore;

using RelinkOverrideMap = QMap<QString, QString>;

namespace favorites_relink_overrides {

inline const QString kKeyPrefix = QStringLiteral("favorites_relink_overrides:");

QString prefsKey(const QString& dataSpace);

// The stored map; nothing when the key is absent or empty, or its text is not
// a JSON object (values that are not text keep their JSON text form).
std::optional<RelinkOverrideMap> load(PreferencesStore& store, const QString& dataSpace);
// Writes the map as a JSON object (the store replaces its file atomically);
// false when the write failed (the caller ignores it).
bool save(PreferencesStore& store, const QString& dataSpace, const RelinkOverrideMap& overrides);

// Drops every override whose missing id no listed favorite carries; true
// when one was dropped.
bool prune(RelinkOverrideMap& overrides, const QList<Favorite>& listed);
// The favorites with an overridden video id moved to the chosen video.
QList<Favorite> apply(const RelinkOverrideMap& overrides, QList<Favorite> favorites);

} // namespace favorites_relink_overrides

} // namespace parlowen
