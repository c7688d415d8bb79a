/*
 * Saves, reads and clears the learner profile id chosen by each user in the PreferencesStore,
 * under up to two keys per user: one built from the record's id and one from its user name.
 * saveForUser writes every key the record allows. getForUser prefers the id key and falls back to
 * the name key. clearForUser removes both. idKey turns ids of different QVariant number types into
 * the same text, so a lookup finds what a save wrote.
 */
#include "core/preferences/profile_preferences_service.h"

#include "core/preferences/preferences_store.h"

#include <QMetaType>

#include <cmath>

namespace parlowen {

namespace {

// The record's id when it has one (a missing or null entry is none).
std::optional<QVariant> userId(const QVariantMap& user)
{
    // An invalid or null QVariant counts as no id, so a JSON null id never produces the bare key
    // "pw_selected_profile_id:".
    const auto it = user.constFind(QStringLiteral("id"));
    if (it == user.cend() || !it->isValid() || it->isNull())
        return std::nullopt;
    return *it;
}

// The record's user name when it is not empty.
std::optional<QString> username(const QVariantMap& user)
{
    const auto it = user.constFind(QStringLiteral("username"));
    if (it == user.cend() || !it->isValid() || it->isNull())
        return std::nullopt;
    const QString name = it->toString();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace

QString ProfilePreferencesService::idKey(const QVariant& id)
{
    QString text;
    // Signed and unsigned integers both print in decimal, so Int 42 and ULongLong 42 give the same
    // key "pw_selected_profile_id:42".
    switch (id.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        text = QString::number(id.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        text = QString::number(id.toULongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        // Ids arrive as numbers from JSON; a whole number keeps its integer form.
        const double value = id.toDouble();
        // 42.0 gives "42", matching an integer 42. 42.5 gives "42.5" with up to 17 significant
        // digits. The 9e15 bound stays under 2^53, where a double still holds each whole number
        // exactly and the qint64 conversion cannot overflow.
        text = (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9.0e15)
            ? QString::number(qint64(value))
            : QString::number(value, 'g', 17);
        break;
    }
    default:
        // Other types, such as a string, go through toString, so the string "42" and the number 42
        // share one key.
        text = id.toString();
        break;
    }
    return kKeyPrefix + QStringLiteral("id:") + text;
}

QString ProfilePreferencesService::nameKey(const QString& name)
{
    return kKeyPrefix + QStringLiteral("name:") + name;
}

ProfilePreferencesService::ProfilePreferencesService(PreferencesStore& store)
    : m_store(&store)
{}

PreferencesStore& ProfilePreferencesService::store() const
{
    return *m_store;
}

void ProfilePreferencesService::saveForUser(qint64 profileId, const std::optional<QVariantMap>& user)
{
    if (!user)
        return;
    PreferencesStore& prefs = store();
    // Both keys are written when both exist, so a later record without an id still finds the
    // profile through its name.
    if (const auto id = userId(*user))
        prefs.setInt(idKey(*id), profileId);
    if (const auto name = username(*user))
        prefs.setInt(nameKey(*name), profileId);
}

std::optional<qint64> ProfilePreferencesService::getForUser(const std::optional<QVariantMap>& user) const
{
    if (!user)
        return std::nullopt;
    const PreferencesStore& prefs = store();
    if (const auto id = userId(*user)) {
        // A stored value that is not an integer reads as nothing here too, and the lookup then
        // falls through to the name key.
        if (const auto saved = prefs.getInt(idKey(*id)))
            return saved;
    }
    if (const auto name = username(*user))
        return prefs.getInt(nameKey(*name));
    return std::nullopt;
}

void ProfilePreferencesService::clearForUser(const std::optional<QVariantMap>& user)
{
    if (!user)
        return;
    PreferencesStore& prefs = store();
    if (const auto id = userId(*user))
        prefs.remove(idKey(*id));
    if (const auto name = username(*user))
        prefs.remove(nameKey(*name));
}

} // namespace parlowen
