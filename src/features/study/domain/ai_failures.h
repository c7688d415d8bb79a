#pragma once

#include "core/errors/app_error.h"
#include "core/utils/json.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace parlowen {

// The first of the members of an AI answer's body that is present and not
// null, as text (a text as it is, any other value in its JSON form).
std::optional<QString> aiBodyText(const Json& body, std::initializer_list<std::string_view> keys);

// How an AI request ended when it gave no answer. The code is short and
// machine-readable; the sentence panel shows it after its own message, with
// the server's trace id when there is one (displayCode).
//
// Codes of the client itself are below; a server's error body may bring
// codes of its own, which are kept unchanged.
class AiRequestFailure : public AppError {
public:
    static inline const QString kConfigMissing = QStringLiteral("AI_CLIENT_CONFIG_MISSING");
    static inline const QString kInsecureEndpoint = QStringLiteral("AI_CLIENT_INSECURE_ENDPOINT");
    static inline const QString kRateLimited = QStringLiteral("AI_CLIENT_RATE_LIMITED");
    static inline const QString kEmptyResponse = QStringLiteral("AI_EMPTY_RESPONSE");
    static inline const QString kTimeout = QStringLiteral("AI_CLIENT_TIMEOUT");
    static inline const QString kNetwork = QStringLiteral("AI_CLIENT_NETWORK");
    static inline const QString kInvalidJson = QStringLiteral("AI_CLIENT_INVALID_JSON");
    static inline const QString kUnknown = QStringLiteral("AI_CLIENT_UNKNOWN");

    AiRequestFailure(QString code, QString detail, std::optional<int> statusCode = std::nullopt,
                     std::optional<QString> traceId = std::nullopt);

    // From a server's error body: its "error_type"/"errorType", "detail"/
    // "message" and "trace_id"/"traceId", each falling back as given.
    static AiRequestFailure fromErrorBody(const Json& body, const QString& fallbackCode, std::optional<int> statusCode,
                                          std::optional<QString> fallbackTraceId);

    // The failures the client raises before sending anything.
    static AiRequestFailure configMissing();
    static AiRequestFailure insecureEndpoint();
    static AiRequestFailure rateLimited();
    // "AI_HTTP_<status>" with its standard detail.
    static AiRequestFailure httpStatus(int statusCode, std::optional<QString> traceId = std::nullopt);

    const QString& code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<QString>& traceId() const { return m_traceId; }

    // The code, or "<code>/<trace id>" when the trimmed trace id is not empty.
    QString displayCode() const;
    // "AiRequestFailure(code: ..., detail: ..., statusCode: ..., traceId: ...)".
    QString toString() const;

private:
    QString m_code;
    QString m_detail;
    std::optional<int> m_statusCode;
    std::optional<QString> m_traceId;
};

// The server proxy refused the request because the learner's cloud query
// quota is used up.
class AiQuotaLimitFailure : public AppError {
public:
    static inline const QString kDefaultDetail = QStringLiteral("云查询已达上限");

    explicit AiQuotaLimitFailure(QString detail = kDefaultDetail, std::optional<Json> limitInfo = std::nullopt);

    // From the refusal's body: "detail", else "message", else the default;
    // "limit_info" only when it is a JSON object.
    static AiQuotaLimitFailure fromBody(const Json& body);

    const QString& detail() const { return m_detail; }
    // The server's "limit_info" object, unchanged.
    const std::optional<Json>& limitInfo() const { return m_limitInfo; }

    // "AiQuotaLimitFailure(detail: ..., limitInfo: ...)".
    QString toString() const;

private:
    QString m_detail;
    std::optional<Json> m_limitInfo;
};

} // namespace parlowen
