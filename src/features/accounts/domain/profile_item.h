#pragma once

#include "core/utils/json.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace parlowen {

// A learner profile of the signed-in account. Each profile has its own
// library list, favorites and edited subtitles on the server; locally its
// rows live in the data space "profile:<id>".
struct ProfileItem {
    static constexpr int kStatusActive = 1;
    static constexpr int kStatusFrozen = 2;
    // Shown when the server's profile data cannot be read; the field goes to the log.
    static inline const QString kInvalidDataText = QStringLiteral("服务器返回的档案数据不正确");

    qint64 id = 0;
    QString displayName;
    QString avatarUrl;
    QString avatarBuiltinId;
    // 1 ordinary, 2 frozen (shown, not selectable); the server decides.
    int status = kStatusActive;
    qint64 createdTs = 0;
    bool isDefault = false;

    bool isFrozen() const { return status == kStatusFrozen; }

    // Reads a server object: "id" (an integer, required), "display_name",
    // "avatar_url", "avatar_builtin_id" ("" when absent or null), "status"
    // (1), "created_ts" (0), "is_default" (false). A missing id or a value of
    // the wrong JSON type throws AppError: the response is unusable.
    static ProfileItem fromJson(const Json& object);

    bool operator==(const ProfileItem&) const = default;
};

// Sorts by display name, ascending, comparing UTF-16 code units (capitals
// before small letters, no locale); equal names keep their order.
void sortProfilesByDisplayName(QList<ProfileItem>& profiles);

// The profile a screen shows for the account when the current profile is
// unknown or not in `profiles`: the only one, else the first default one,
// else the first; none for an empty list.
std::optional<ProfileItem> defaultProfileCandidate(const QList<ProfileItem>& profiles);
// The profile to show as current: the listed profile with `currentId`, else
// the default candidate.
std::optional<ProfileItem> resolveShownProfile(std::optional<qint64> currentId, const QList<ProfileItem>& profiles);

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::ProfileItem)
