#pragma once

#include <QString>

#include <optional>

namespace parlowen {

class SecureStore;

// The AI connection settings in the protected store: whether requests go
// through the server's proxy (the default) or straight to an
// OpenAI-compatible endpoint, that endpoint's base address, the learner's own
// key for it, and the model name. Every request reads them afresh.
//
// Setters store text trimmed. Store failures reach the caller as AppError.
// The key is a secret: it is sent only in the Authorization header of
// direct requests and never logged.
class OpenAiConfigService {
public:
    static inline const QString kDefaultModel = QStringLiteral("gpt-4o-mini");

    explicit OpenAiConfigService(SecureStore& store);

    // True when the stored flag is "1" or absent.
    bool getUseServerProxy() const;
    std::optional<QString> getApiBaseUrl() const;
    std::optional<QString> getApiKey() const;
    // The stored name ("" stays ""), or kDefaultModel when none is stored.
    QString getModel() const;

    void setUseServerProxy(bool value);
    void setApiBaseUrl(const QString& url);
    void setApiKey(const QString& key);
    void setModel(const QString& model);

    // Key and address present and not blank, and a given model not blank.
    static bool validate(const std::optional<QString>& apiKey, const std::optional<QString>& baseUrl,
                         const std::optional<QString>& model = std::nullopt);

private:
    SecureStore& m_store;
};

} // namespace parlowen
