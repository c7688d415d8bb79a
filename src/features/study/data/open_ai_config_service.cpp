/*
 * Reads and writes the AI connection settings through the protected store, one key per setting,
 * with no copy kept here, so each getter returns what is stored at the moment of the call. Setters
 * trim text before writing, and validate checks a given set of values without touching the store.
 */
#include "features/study/data/open_ai_config_service.h"

#include "core/storage/secure_store.h"
#include "core/utils/text.h"

namespace parlowen {

namespace {

// A missing value and one that text::isBlank reports as blank both count as absent, so validate
// rejects an all-space key just as it rejects none.
bool isPresent(const std::optional<QString>& value)
{
    return value && !text::isBlank(*value);
}

} // namespace

OpenAiConfigService::OpenAiConfigService(SecureStore& store)
    : m_store(store)
{}

bool OpenAiConfigService::getUseServerProxy() const
{
    const std::optional<QString> stored = m_store.read(SecureStoreKeys::openAiUseServerProxy);
    // Only an exact "1" or a missing entry keeps the proxy on; "0", "true" or an empty stored text
    // all turn it off.
    return !stored || *stored == u"1";
}

std::optional<QString> OpenAiConfigService::getApiBaseUrl() const
{
    return m_store.read(SecureStoreKeys::openAiApiUrl);
}

std::optional<QString> OpenAiConfigService::getApiKey() const
{
    return m_store.read(SecureStoreKeys::openAiApiKey);
}

QString OpenAiConfigService::getModel() const
{
    return m_store.read(SecureStoreKeys::openAiModel).value_or(kDefaultModel);
}

void OpenAiConfigService::setUseServerProxy(bool value)
{
    m_store.write(SecureStoreKeys::openAiUseServerProxy, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void OpenAiConfigService::setApiBaseUrl(const QString& url)
{
    // The trimmed text is written even when it ends up empty, so these setters never remove an
    // entry; validate is what rejects such a value later.
    m_store.write(SecureStoreKeys::openAiApiUrl, text::trim(url));
}

void OpenAiConfigService::setApiKey(const QString& key)
{
    m_store.write(SecureStoreKeys::openAiApiKey, text::trim(key));
}

void OpenAiConfigService::setModel(const QString& model)
{
    m_store.write(SecureStoreKeys::openAiModel, text::trim(model));
}

bool OpenAiConfigService::validate(const std::optional<QString>& apiKey, const std::optional<QString>& baseUrl,
                                   const std::optional<QString>& model)
{
    // With the model left out the check covers key and address only: validate(key, url) passes,
    // while validate(key, url, "") fails.
    return isPresent(apiKey) && isPresent(baseUrl) && (!model || !text::isBlank(*model));
}

} // namespace parlowen
