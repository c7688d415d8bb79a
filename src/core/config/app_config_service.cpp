/*
 * Loads the server configuration from the protected store and refreshes it from "/api/init/".
 * fetchAndSave() caches and parses a good 200 answer, and falls back to load() for every other
 * outcome. load() turns a missing or unreadable cache into the default.
 */
#include "core/config/app_config_service.h"

#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "core/storage/secure_store.h"

#include <QDebug>

namespace parlowen {

AppConfigService::AppConfigService(SecureStore& store)
    : m_store(store)
{}

InitData AppConfigService::load() const
{
    // Any read or parse failure is logged at debug level and swallowed, so callers always get a
    // value.
    try {
        const std::optional<QString> raw = m_store.read(SecureStoreKeys::initDataRawJson);
        if (!raw || raw->isEmpty())
            return InitData();
        return parseInitDataFromRawJson(*raw);
    } catch (...) {
        qCDebug(lcConfig).noquote() << QStringLiteral("[AppConfigService] cached configuration unreadable: %1")
                                           .arg(describeException(std::current_exception()));
        return InitData();
    }
}

QCoro::Task<InitData> AppConfigService::fetchAndSave(ApiClient& apiClient)
{
    QString raw;
    bool fetched = false;
    // Lets the code after each suspension tell whether the service still exists before touching
    // m_store.
    const auto alive = m_life.watch();
    try {
        auto asking = apiClient.getJson(kInitPath);
        const ApiResponse response = co_await std::move(asking);
        if (!alive)
            co_return InitData();
        // A 200 whose body is no JSON object leaves `fetched` false, so the cached copy is served
        // rather than overwritten.
        if (response.statusCode == 200 && !json::parseObject(response.body().toUtf8())) {
            qCDebug(lcConfig,
                    "[AppConfigService] init answered 200 without a JSON object; using the cached configuration");
        } else if (response.statusCode == 200) {
            raw = response.body();
            // The text is cached before `fetched` is set. If the write throws, the catch below
            // logs it and the previously cached configuration is returned.
            m_store.write(SecureStoreKeys::initDataRawJson, raw);
            fetched = true;
        } else {
            qCDebug(lcConfig).noquote() << QStringLiteral(
                                               "[AppConfigService] init answered %1; using the cached configuration")
                                               .arg(response.statusCode);
        }
    } catch (...) {
        if (!alive)
            co_return InitData();
        qCDebug(lcConfig).noquote() << QStringLiteral(
                                           "[AppConfigService] init failed (%1); using the cached configuration")
                                           .arg(describeException(std::current_exception()));
    }
    // Parses the fetched text directly rather than reading it back from the store.
    co_return fetched ? parseInitDataFromRawJson(raw) : load();
}

} // namespace parlowen
