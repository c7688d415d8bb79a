#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace parlowen {

class PreferencesStore;

// The learner profile last chosen by each signed-in user, saved under the
// user's id and, as a fallback for records without an id, under the user name.
// The user record is the account map as the session holds it ("id",
// "username"); without a record every operation does nothing.
class ProfilePreferencesService {
public:
    static inline const QString kKeyPrefix = QStringLiteral("pw_selected_profile_");
    // "pw_selected_profile_id:42"; a number is written in decimal.
    static QString idKey(const QVariant& userId);
    // "pw_selected_profile_name:amy".
    static QString nameKey(const QString& username);

    // Reads and writes `store`, which outlives the service.
    explicit ProfilePreferencesService(PreferencesStore& store);

    void saveForUser(qint64 profileId, const std::optional<QVariantMap>& user);
    std::optional<qint64> getForUser(const std::optional<QVariantMap>& user) const;
    void clearForUser(const std::optional<QVariantMap>& user);

private:
    PreferencesStore& store() const;

    PreferencesStore* m_store;
};

} // namespace parlowen
