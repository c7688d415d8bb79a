#pragma once

#include "core/utils/json.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace parlowen {

class Clock;
class SecureStore;

// The last signed-in account as the session cache holds it.
struct CachedSessionData {
    std::optional<Json> user; // a JSON object
    std::optional<bool> hasPassword;
    std::optional<qint64> defaultProfileId;

    bool operator==(const CachedSessionData&) const = default;
};

// Keeps the last signed-in account in the protected store so that it can be
// shown without a network. Values are texts under four keys; none of the
// operations ever fails to its caller (storage errors end them silently).
//
// Operations run one at a time, each to its end, in the order they are
// called: a save that started before a clear cannot complete after it and
// bring the cleared account back.
class SessionCacheService {
public:
    static inline const QString kUserKey = QStringLiteral("cached_user");
    static inline const QString kHasPasswordKey = QStringLiteral("cached_has_password");
    static inline const QString kDefaultProfileIdKey = QStringLiteral("cached_default_profile_id");
    // Milliseconds since the epoch of the last save; written, never read.
    static inline const QString kTimestampKey = QStringLiteral("cached_timestamp");

    // `clock` (the system clock, or a test's) must outlive the service.
    SessionCacheService(SecureStore& store, const Clock& clock);

    // Writes the given values in key order (a value not given keeps its old
    // key), then the time stamp.
    void saveSessionData(const std::optional<Json>& user, std::optional<bool> hasPassword,
                         std::optional<qint64> defaultProfileId);
    // Nothing when no account is cached or the cache cannot be read.
    std::optional<CachedSessionData> loadSessionData();
    void clearCache();

private:
    SecureStore& m_store;
    const Clock& m_clock;
    QMutex m_mutex;
};

} // namespace parlowen
