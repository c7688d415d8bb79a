#pragma once

#include <QMetaType>
#include <QString>

namespace parlowen {

// A learner profile of the signed-in account.
struct ProfileItem {
    qint64 id = 0;
    QString displayName;
    QString avatarUrl;
    QString avatarId;
    QString status;
    QString createdAt;
    bool isDefault = false;

    bool operator==(const ProfileItem&) const = default;
};

} // namespace parlowen

Q_DECLARE_METATYPE(parlowen::ProfileItem)
