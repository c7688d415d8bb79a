/*
 * Derives new session states and gives the account object in the forms other code takes. copyWith
 * applies a SessionStateChanges to a copy. jsonToVariant converts JSON recursively into QVariant
 * trees for userMap. sessionUserIdentity gives a text key for telling whether two states hold the
 * same user.
 */
#include "features/auth/domain/session_state.h"

#include <QVariantList>

namespace parlowen {

SessionState SessionState::copyWith(SessionStateChanges changes) const
{
    SessionState next = *this;
    if (changes.loading)
        next.loading = *changes.loading;
    // The profile id is doubly optional: an outer value holding nullopt clears the profile, and an
    // unset outer value keeps it.
    if (changes.defaultProfileId)
        next.defaultProfileId = *changes.defaultProfileId;
    // This is assigned unconditionally, so copyWith() with no changes also drops a previous error.
    next.error = std::move(changes.error);
    return next;
}

std::optional<QVariantMap> SessionState::userMap() const
{
    if (!user || !user->is_object())
        return std::nullopt;
    return jsonToVariant(*user).toMap();
}

QVariant jsonToVariant(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue(qint64(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const std::uint64_t n = value.get<std::uint64_t>();
        // Unsigned values up to qint64's maximum become qint64, so small signed and unsigned
        // integers share one variant type; for example, 5 gives qint64 5, while 2^63 stays
        // quint64.
        if (n <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue(qint64(n));
        return QVariant::fromValue(quint64(n));
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        for (const Json& element : value)
            list.append(jsonToVariant(element));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), jsonToVariant(it.value()));
        return map;
    }
    }
    return {};
}

std::optional<QString> sessionUserIdentity(const SessionState& state)
{
    if (!state.user)
        return std::nullopt;
    const Json& user = *state.user;
    // The id is dumped as compact JSON, so the number 7 gives "id:7" while the text "7" gives
    // "id:\"7\"", and the two do not match.
    if (const Json* id = json::findMember(user, "id"); id && !id->is_null())
        return QStringLiteral("id:") + QString::fromUtf8(dumpCompact(*id));
    if (const Json* name = json::findMember(user, "username"); name && name->is_string())
        return QStringLiteral("name:") + QString::fromStdString(name->get<std::string>());
    // The three prefixes keep the kinds apart, so a username can never equal an id key.
    return QStringLiteral("user:") + QString::fromUtf8(dumpCompact(user));
}

} // namespace parlowen
