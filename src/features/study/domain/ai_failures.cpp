/*
 * Builds the AI failure errors and their summary text. Text members are read from a server's error
 * body, with the caller's or the client's defaults used for what is missing. The same summary text
 * is produced for the AppError message at construction and again by toString. The fixed factories
 * set the code and detail of failures the client raises itself, while fromErrorBody and fromBody
 * take theirs from a server answer.
 */
#include "features/study/domain/ai_failures.h"

#include "core/utils/text.h"

namespace parlowen {

std::optional<QString> aiBodyText(const Json& body, std::initializer_list<std::string_view> keys)
{
    // Keys are tried in the order given, so a body holding both "trace_id" and "traceId" yields
    // the first. A null member is skipped just like a missing one.
    for (const std::string_view key : keys) {
        const Json* value = json::findMember(body, key);
        if (!value || value->is_null())
            continue;
        if (value->is_string())
            return json::toQString(value->get<std::string>());
        // A non-text value such as 42 or {"a":1} comes back as its compact JSON text, for example
        // "42", so a numeric trace id still reads as text.
        return QString::fromUtf8(dumpCompact(*value));
    }
    return std::nullopt;
}

namespace {

QString orNull(const std::optional<QString>& value)
{
    // Absent fields show as the word null, so the summary never has an empty slot.
    return value ? *value : QStringLiteral("null");
}

QString requestFailureText(const QString& code, const QString& detail, std::optional<int> statusCode,
                           const std::optional<QString>& traceId)
{
    // toString builds its text with this same function, so its result matches the message given to
    // AppError for the same fields.
    return QStringLiteral("AiRequestFailure(code: %1, detail: %2, statusCode: %3, traceId: %4)")
        .arg(code, detail, statusCode ? QString::number(*statusCode) : QStringLiteral("null"), orNull(traceId));
}

QString quotaFailureText(const QString& detail, const std::optional<Json>& limitInfo)
{
    return QStringLiteral("AiQuotaLimitFailure(detail: %1, limitInfo: %2)")
        .arg(detail, limitInfo ? QString::fromUtf8(dumpCompact(*limitInfo)) : QStringLiteral("null"));
}

} // namespace

AiRequestFailure::AiRequestFailure(QString code, QString detail, std::optional<int> statusCode,
                                   std::optional<QString> traceId)
    : AppError(requestFailureText(code, detail, statusCode, traceId))
    , m_code(std::move(code))
    , m_detail(std::move(detail))
    , m_statusCode(statusCode)
    , m_traceId(std::move(traceId))
{}

AiRequestFailure AiRequestFailure::fromErrorBody(const Json& body, const QString& fallbackCode,
                                                 std::optional<int> statusCode, std::optional<QString> fallbackTraceId)
{
    std::optional<QString> traceId = aiBodyText(body, {"trace_id", "traceId"});
    // The body's own trace id wins, and the caller's is used only when both keys are missing or
    // null.
    if (!traceId)
        traceId = std::move(fallbackTraceId);
    return AiRequestFailure(aiBodyText(body, {"error_type", "errorType"}).value_or(fallbackCode),
                            aiBodyText(body, {"detail", "message"}).value_or(QStringLiteral("AI request failed")),
                            statusCode, std::move(traceId));
}

AiRequestFailure AiRequestFailure::configMissing()
{
    return AiRequestFailure(kConfigMissing, QStringLiteral("AI configuration missing or invalid"));
}

AiRequestFailure AiRequestFailure::insecureEndpoint()
{
    return AiRequestFailure(kInsecureEndpoint,
                            QStringLiteral("直连地址必须使用 HTTPS（本机地址除外），否则密钥会以明文传输"));
}

AiRequestFailure AiRequestFailure::rateLimited()
{
    return AiRequestFailure(kRateLimited, QStringLiteral("Client-side rate limiter blocked this request"));
}

AiRequestFailure AiRequestFailure::httpStatus(int statusCode, std::optional<QString> traceId)
{
    // For example, httpStatus(503) gives the code "AI_HTTP_503", the detail "AI request failed
    // with HTTP 503" and the status 503.
    return AiRequestFailure(QStringLiteral("AI_HTTP_%1").arg(statusCode),
                            QStringLiteral("AI request failed with HTTP %1").arg(statusCode), statusCode,
                            std::move(traceId));
}

QString AiRequestFailure::displayCode() const
{
    const QString trace = m_traceId ? text::trim(*m_traceId) : QString();
    // The trimmed id is used both for the test and in the result, so " abc " gives
    // "AI_HTTP_503/abc" and "  " gives the bare code; the stored trace id keeps its spaces.
    return trace.isEmpty() ? m_code : m_code + u'/' + trace;
}

QString AiRequestFailure::toString() const
{
    return requestFailureText(m_code, m_detail, m_statusCode, m_traceId);
}

AiQuotaLimitFailure::AiQuotaLimitFailure(QString detail, std::optional<Json> limitInfo)
    : AppError(quotaFailureText(detail, limitInfo))
    , m_detail(std::move(detail))
    , m_limitInfo(std::move(limitInfo))
{}

AiQuotaLimitFailure AiQuotaLimitFailure::fromBody(const Json& body)
{
    std::optional<Json> limitInfo;
    if (const Json* info = json::findMember(body, "limit_info"); info && info->is_object())
        limitInfo = *info;
    // The detail keys are the same as in fromErrorBody, but the fallback here is kDefaultDetail
    // rather than a generic sentence.
    return AiQuotaLimitFailure(aiBodyText(body, {"detail", "message"}).value_or(kDefaultDetail), std::move(limitInfo));
}

QString AiQuotaLimitFailure::toString() const
{
    return quotaFailureText(m_detail, m_limitInfo);
}

} // namespace parlowen
