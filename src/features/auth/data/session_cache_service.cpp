/*
 * Keeps the cached account in the secure store as one text per key and reads it back. Each public
 * operation holds the mutex for its whole run and catches every exception: the failure is logged
 * through logFailure, and a load that fails returns nothing. Integers are parsed strictly, so a
 * damaged profile id is dropped rather than misread.
 */
#include "features/auth/data/session_cache_service.h"

#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/storage/secure_store.h"
#include "core/utils/clock.h"

#include <QDebug>

#include <chrono>

namespace parlowen {

namespace {

// Must be called from inside a catch block: it describes std::current_exception(), the failure
// being handled.
void logFailure(const char* operation)
{
    qCDebug(lcAuth).noquote() << QStringLiteral("[SessionCacheService] %1 failed: %2")
                                     .arg(QString::fromLatin1(operation), describeException(std::current_exception()));
}

// A decimal integer, optionally signed, blanks around it allowed.
std::optional<qint64> parseInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    qsizetype start = 0;
    if (trimmed.front() == u'+' || trimmed.front() == u'-')
        start = 1;
    // A lone sign such as "-" has no digits and is rejected.
    if (start == trimmed.size())
        return std::nullopt;
    // Only ASCII digits may follow the sign: " -42 " gives -42, while "4 2" or "1.5" give nothing.
    for (qsizetype i = start; i < trimmed.size(); ++i) {
        if (trimmed[i] < u'0' || trimmed[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // Still fails for a value that does not fit in qint64, such as twenty nines.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

SessionCacheService::SessionCacheService(SecureStore& store, const Clock& clock)
    : m_store(store)
    , m_clock(clock)
{}

void SessionCacheService::saveSessionData(const std::optional<Json>& user, std::optional<bool> hasPassword,
                                          std::optional<qint64> defaultProfileId)
{
    const QMutexLocker lock(&m_mutex);
    try {
        // A write that throws stops the rest: later keys and the time stamp keep their old texts.
        if (user)
            m_store.write(kUserKey, QString::fromUtf8(dumpCompact(*user)));
        if (hasPassword)
            m_store.write(kHasPasswordKey, *hasPassword ? QStringLiteral("true") : QStringLiteral("false"));
        if (defaultProfileId)
            m_store.write(kDefaultProfileIdKey, QString::number(*defaultProfileId));
        // The time stamp is written even when no value was given, so a call with all three empty
        // only renews it.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch());
        m_store.write(kTimestampKey, QString::number(qint64(ms.count())));
    } catch (...) {
        logFailure("save");
    }
}

std::optional<CachedSessionData> SessionCacheService::loadSessionData()
{
    const QMutexLocker lock(&m_mutex);
    try {
        const std::optional<QString> userText = m_store.read(kUserKey);
        // Without a user text there is no cached account, whatever the other keys hold.
        if (!userText)
            return std::nullopt;
        std::optional<Json> user = json::parseObject(userText->toUtf8());
        // When the user text does not parse, the whole cache reads as empty.
        if (!user)
            return std::nullopt;
        CachedSessionData data;
        data.user = std::move(user);
        if (const std::optional<QString> flag = m_store.read(kHasPasswordKey))
            data.hasPassword = *flag == u"true";
        if (const std::optional<QString> id = m_store.read(kDefaultProfileIdKey))
            data.defaultProfileId = parseInteger(*id);
        return data;
    } catch (...) {
        logFailure("load");
        return std::nullopt;
    }
}

void SessionCacheService::clearCache()
{
    const QMutexLocker lock(&m_mutex);
    try {
        // A remove that throws ends the loop, and the keys after it stay in place.
        for (const QString& key : {kUserKey, kHasPasswordKey, kDefaultProfileIdKey, kTimestampKey})
            m_store.remove(key);
    } catch (...) {
        logFailure("clear");
    }
}

} // namespace parlowen
