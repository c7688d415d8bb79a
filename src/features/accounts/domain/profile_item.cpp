/*
 * Reads profile objects from server JSON strictly, and orders and picks profiles for display. The
 * local helpers treat null like an absent member, so null gives the field's default. Any present
 * value of another type throws through unusable, with the field's name in the error's detail text.
 */
#include "features/accounts/domain/profile_item.h"

#include "core/errors/app_error.h"

#include <algorithm>

namespace parlowen {

namespace {

// Being [[noreturn]] lets textOf and integerOf fall through to their returns after calling it.
[[noreturn]] void unusable(const char* key)
{
    throw AppError(ProfileItem::kInvalidDataText,
                   QStringLiteral("Invalid profile data: \"%1\"").arg(QString::fromLatin1(key)));
}

const Json* present(const Json& object, const char* key)
{
    const Json* value = json::findMember(object, key);
    // A null member counts as absent, so callers see one case.
    return value && !value->is_null() ? value : nullptr;
}

QString textOf(const Json& object, const char* key)
{
    const Json* value = present(object, key);
    if (!value)
        return QString();
    if (!value->is_string())
        unusable(key);
    return QString::fromStdString(value->get<std::string>());
}

qint64 integerOf(const Json& object, const char* key, qint64 fallback)
{
    const Json* value = present(object, key);
    if (!value)
        return fallback;
    if (!value->is_number_integer())
        unusable(key);
    return value->get<qint64>();
}

} // namespace

ProfileItem ProfileItem::fromJson(const Json& object)
{
    if (!object.is_object())
        throw AppError(ProfileItem::kInvalidDataText, QStringLiteral("Invalid profile data: not an object"));
    // A null id counts as missing and throws just like an absent one.
    const Json* id = present(object, "id");
    if (!id || !id->is_number_integer())
        unusable("id");
    ProfileItem item;
    item.id = id->get<qint64>();
    item.displayName = textOf(object, "display_name");
    item.avatarUrl = textOf(object, "avatar_url");
    item.avatarBuiltinId = textOf(object, "avatar_builtin_id");
    // Any integer is kept, so a status other than 1 or 2 is not frozen; a missing status means
    // active.
    item.status = int(integerOf(object, "status", kStatusActive));
    item.createdTs = integerOf(object, "created_ts", 0);
    // Set only when present; a number such as 0 or 1 throws instead of being read as a boolean.
    if (const Json* isDefault = present(object, "is_default")) {
        if (!isDefault->is_boolean())
            unusable("is_default");
        item.isDefault = isDefault->get<bool>();
    }
    return item;
}

void sortProfilesByDisplayName(QList<ProfileItem>& profiles)
{
    // Comparing raw UTF-16 units puts "Zoe" before "anna" and any non-ASCII name after the ASCII
    // ones; stable_sort keeps equal names in their incoming order.
    std::stable_sort(profiles.begin(), profiles.end(), [](const ProfileItem& a, const ProfileItem& b) {
        const QStringView x = a.displayName;
        const QStringView y = b.displayName;
        return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
    });
}

std::optional<ProfileItem> defaultProfileCandidate(const QList<ProfileItem>& profiles)
{
    if (profiles.isEmpty())
        return std::nullopt;
    // A single profile is chosen even when it is not marked default.
    if (profiles.size() == 1)
        return profiles.first();
    for (const ProfileItem& profile : profiles) {
        if (profile.isDefault)
            return profile;
    }
    // Several profiles with none marked default: the first in the given order.
    return profiles.first();
}

std::optional<ProfileItem> resolveShownProfile(std::optional<qint64> currentId, const QList<ProfileItem>& profiles)
{
    // A currentId that is not in the list, such as a deleted profile's id, falls back to the
    // default candidate, as does no currentId.
    if (currentId) {
        for (const ProfileItem& profile : profiles) {
            if (profile.id == *currentId)
                return profile;
        }
    }
    return defaultProfileCandidate(profiles);
}

} // namespace parlowen
