#pragma once

#include "core/utils/json.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace parlowen {

// What copyWith may change. Unset members keep their value, except `error`,
// which is always the given one: a copy without an error clears it.
struct SessionStateChanges {
    std::optional<bool> loading = std::nullopt;
    std::optional<std::optional<qint64>> defaultProfileId = std::nullopt;
    std::optional<QString> error = std::nullopt;
};

// The signed-in session as every screen sees it. The default value is the
// signed-out state. Signed in means a token that is present and not empty.
// The token is the one the requests carry: a user restored from the cache
// comes with the stored token, and so does an account answer that brings
// none, so the session goes on until the server refuses the token. A user
// without any token counts as signed out until the server answers.
struct SessionState {
    // A sign-in, registration, logout, account deletion or visible refresh runs.
    bool loading = false;
    // The "token" of the last session-bearing response of this run that
    // brought one, or the stored one the cached account was restored with or
    // an account answer without a token went on with.
    std::optional<QString> token;
    // The account object ("id", "username", "email", ...) as the server sent
    // it or the cache kept it; always a JSON object when present.
    std::optional<Json> user;
    std::optional<bool> hasPassword;
    std::optional<qint64> defaultProfileId;
    // The text of the last failure.
    std::optional<QString> error;

    SessionState copyWith(SessionStateChanges changes = {}) const;

    bool isSignedIn() const { return token && !token->isEmpty(); }
    // Token or user present: worth refreshing.
    bool hasSession() const { return token.has_value() || user.has_value(); }
    // The user as a variant map, as the per-user preferences take it.
    std::optional<QVariantMap> userMap() const;

    bool operator==(const SessionState&) const = default;
};

// A JSON value as a QVariant: integers as qint64 (quint64 when too large),
// other numbers as double, texts, booleans, null as an invalid QVariant,
// lists as QVariantList and objects as QVariantMap.
QVariant jsonToVariant(const Json& value);

// Who the account is: its "id", else its "username", else the whole object.
// Two states with the same identity belong to the same user; none for no user.
std::optional<QString> sessionUserIdentity(const SessionState& state);

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::SessionState)
