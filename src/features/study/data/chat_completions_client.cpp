/*
 * Sends one chat-completions question and turns the outcome into answer text or a typed failure.
 * ask wraps askUnmapped, which builds the body, posts it through postWithRetry and reads the
 * result with answerOf. postWithRetry makes up to three attempts, each one exchange, with a
 * back-off wait between them. When the operation allows it, a reasoning model whose first answer
 * holds no text is asked once more with content-part messages. Each coroutine takes a LifeGuard
 * watch before its first await and checks it after every await, so one that resumes after the
 * client is destroyed throws closedError instead of touching members. route chooses proxy or
 * direct from the settings, and headersFor and addressOf follow that choice on every attempt.
 */
#include "features/study/data/chat_completions_client.h"

#include "core/logging/log_categories.h"
#include "core/network/reply_receiver.h"
#include "core/network/send_once.h"
#include "core/utils/text.h"
#include "features/study/data/open_ai_config_service.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <memory>
#include <stdexcept>

namespace parlowen {

namespace {

using namespace std::chrono_literals;

// An attempt that got no complete answer in time.
class AttemptTimeout : public AppError {
public:
    using AppError::AppError;
};

// An attempt whose connection failed (refused, reset, unreachable).
class AttemptSocketError : public AppError {
public:
    using AppError::AppError;
};

// The client went while the request ran; its caller is told so, and nothing
// of the client is touched again.
AppError closedError()
{
    return AppError(QStringLiteral("The AI service was closed before its answer came"));
}

// Throws closedError once the watched LifeGuard has ended, which the destructor does first; it is
// called after each await, before any member is read.
void ensureOpen(const LifeGuard::Watch& alive)
{
    if (!alive)
        throw closedError();
}

const QString kEmptyResponseDetail = QStringLiteral("AI response contained no displayable text");

std::string utf8(const QString& value)
{
    return json::toStdString(value);
}

QString trimmedText(const Json& value)
{
    return text::trim(json::toQString(value.get<std::string>()));
}

// True only for a JSON string whose text is not blank; a null pointer, a number or an object all
// give false.
bool isNonBlankText(const Json* value)
{
    return value && value->is_string() && !text::isBlank(json::toQString(value->get<std::string>()));
}

Json chatMessage(const char* role, Json content)
{
    Json message = Json::object();
    message["role"] = role;
    message["content"] = std::move(content);
    return message;
}

// Wraps the text as a one-element array holding a part with type "text", the message form that
// buildContentPartsBody sends.
Json textPart(const QString& text)
{
    Json part = Json::object();
    part["type"] = "text";
    part["text"] = utf8(text);
    return Json::array({part});
}

Json object(const char* key, const char* value)
{
    Json result = Json::object();
    result[key] = value;
    return result;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The key goes out in the Authorization header: only over TLS, or to this
// machine, where nobody on the way can read it.
bool isSafeForKey(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    return scheme == u"https" || (scheme == u"http" && isLoopbackHost(address.host()));
}

// The text of a content list: its text parts and plain texts, joined.
QString joinedParts(const Json& parts)
{
    // Pieces are joined with no separator. An object part gives its "text" string, or else its
    // "content" string, and other shapes are skipped. Example: ["a", {"text":"b"}, 3] gives "ab".
    QString joined;
    for (const Json& part : parts) {
        if (part.is_string()) {
            joined += json::toQString(part.get<std::string>());
        } else if (part.is_object()) {
            const Json* piece = json::findMember(part, "text");
            if (!piece || !piece->is_string())
                piece = json::findMember(part, "content");
            if (piece && piece->is_string())
                joined += json::toQString(piece->get<std::string>());
        }
    }
    return text::trim(joined);
}

} // namespace

ChatOperation ChatOperation::wordLookup()
{
    // Back-off for a word look-up waits 400 ms after attempt 0 and 800 ms after attempt 1, and
    // 1600 ms after a last 5xx; each wait adds 0 to 199 ms of jitter.
    return {.queryType = QStringLiteral("WORD"),
            .tokenLimit = 120,
            .timeout = 25s,
            .backoffBase = 400ms,
            .jitterBoundMs = 200,
            .waitAfterLastServerError = true,
            .askReasoningModelAgain = true};
}

ChatOperation ChatOperation::grammar()
{
    return {.queryType = QStringLiteral("SYNTAX"),
            .tokenLimit = 400,
            .timeout = 32s,
            .backoffBase = 500ms,
            .jitterBoundMs = 250};
}

ChatOperation ChatOperation::translation()
{
    return {.queryType = QStringLiteral("TRANSLATE"),
            .tokenLimit = 200,
            .timeout = 28s,
            .backoffBase = 500ms,
            .jitterBoundMs = 250};
}

ChatCompletionsClient::ChatCompletionsClient(OpenAiConfigService& config, ApiClient& api, ProfileSource currentProfile,
                                             ChatTransportTuning tuning)
    : m_config(config)
    , m_api(api)
    , m_currentProfile(std::move(currentProfile))
    , m_tuning(std::move(tuning))
{
    // Tests may inject sleep and jitter; when they are absent, defaults are installed here so that
    // backoff can call both without null checks.
    if (!m_tuning.sleep)
        m_tuning.sleep = [](std::chrono::milliseconds delay) -> QCoro::Task<> {
            auto sleeping = QCoro::sleepFor(delay);
            co_await std::move(sleeping);
        };
    if (!m_tuning.jitter)
        m_tuning.jitter = [](int bound) { return bound > 0 ? int(QRandomGenerator::global()->bounded(bound)) : 0; };
    // Redirects are never followed, so a 3xx reaches answerOf as a non-2xx status and becomes a
    // failure.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ChatCompletionsClient::~ChatCompletionsClient()
{
    // The guard ends before the aborts, so coroutines resumed by the aborted replies find the
    // watch ended at their next ensureOpen and never touch this client.
    m_life.end();
    // The manager would delete the replies unfinished and their requests
    // would never end; aborted, they end as failures.
    const QList<QNetworkReply*> replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
}

ChatRoute ChatCompletionsClient::route() const
{
    // With the proxy on, this returns the default route, which is viaProxy with no address or key;
    // the direct settings are not checked.
    if (m_config.getUseServerProxy())
        return ChatRoute{};
    const std::optional<QString> baseUrl = m_config.getApiBaseUrl();
    const std::optional<QString> apiKey = m_config.getApiKey();
    if (!baseUrl || !apiKey || text::isBlank(*baseUrl) || text::isBlank(*apiKey))
        throw AiRequestFailure::configMissing();
    const QUrl address(normalizeBaseUrl(*baseUrl) + kDirectPath, QUrl::TolerantMode);
    if (!isSafeForKey(address))
        throw AiRequestFailure::insecureEndpoint();
    return ChatRoute{.viaProxy = false, .address = address, .apiKey = *apiKey};
}

QCoro::Task<QString> ChatCompletionsClient::ask(ChatRoute route, ChatQuestion question, ChatOperation operation)
{
    // Whatever went wrong on the way ends as one of the two failure types.
    try {
        // AI failures pass through unchanged, and every other exception maps to one failure code.
        // AttemptTimeout and AttemptSocketError derive from AppError, so they must be caught
        // before the AppError case; closedError ends as kUnknown.
        auto asking = askUnmapped(std::move(route), std::move(question), std::move(operation));
        co_return co_await std::move(asking);
    } catch (const AiRequestFailure&) {
        throw;
    } catch (const AiQuotaLimitFailure&) {
        throw;
    } catch (const AttemptTimeout& e) {
        throw AiRequestFailure(AiRequestFailure::kTimeout, e.message());
    } catch (const AttemptSocketError& e) {
        throw AiRequestFailure(AiRequestFailure::kNetwork, e.message());
    } catch (const Json::parse_error& e) {
        throw AiRequestFailure(AiRequestFailure::kInvalidJson, QString::fromUtf8(e.what()));
    } catch (const AppError& e) {
        throw AiRequestFailure(AiRequestFailure::kUnknown, e.message());
    } catch (const std::exception& e) {
        throw AiRequestFailure(AiRequestFailure::kUnknown, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QString> ChatCompletionsClient::askUnmapped(ChatRoute route, ChatQuestion question, ChatOperation operation)
{
    // Bodies and tasks are named before their awaits: g++ 12 may destroy a
    // temporary written inside a co_await expression twice.
    const auto alive = m_life.watch();
    // The body is built and serialized once, and every retry of this request reuses it byte for
    // byte.
    const QByteArray body = dumpCompact(buildBody(route, question, operation));
    auto sending = postWithRetry(route, body, operation);
    const Answer first = co_await std::move(sending);
    ensureOpen(alive);
    // Only the first answer can raise AiQuotaLimitFailure; a non-2xx answer to the second request
    // reads as a plain HTTP-status failure.
    std::optional<QString> text = answerOf(route, first, true);
    if (text && !text->isEmpty())
        co_return *text;
    // A missing or empty text ends here unless the operation asks again and the model counts as
    // reasoning. For a word look-up on an o1 model, the parts body goes out with its own three
    // attempts.
    if (!operation.askReasoningModelAgain || !isReasoningModel(question.model))
        throw failureFromResponse(first.response, AiRequestFailure::kEmptyResponse, kEmptyResponseDetail);

    // Some reasoning endpoints answer only when the messages come in parts.
    qCInfo(lcStudy, "[AI] empty answer from a reasoning model; asking again in content parts");
    const QByteArray partsBody = dumpCompact(buildContentPartsBody(route, question, operation));
    auto resending = postWithRetry(route, partsBody, operation);
    const Answer again = co_await std::move(resending);
    ensureOpen(alive);
    text = answerOf(route, again, false);
    if (text && !text->isEmpty())
        co_return *text;
    throw failureFromResponse(again.response, AiRequestFailure::kEmptyResponse, kEmptyResponseDetail);
}

std::optional<QString> ChatCompletionsClient::answerOf(const ChatRoute& route, const Answer& answer,
                                                       bool quotaCheck) const
{
    const ApiResponse& response = answer.response;
    // Runs on every response before the status check, with the headers that this very attempt
    // sent, so the API client's auth-failure handling sees the exact request.
    m_api.handleAuthFailureIfNeeded(response, route.viaProxy, answer.sentHeaders);
    const int status = response.statusCode;
    if (status < 200 || status > 299) {
        // The quota refusal is recognized only through the proxy, only on 403 or 429, and only
        // when the body carries the proxy's markers. Any other non-2xx becomes the standard
        // HTTP-status failure, whose detail the error body replaces when it parses as an object.
        if (quotaCheck && route.viaProxy && (status == 403 || status == 429)) {
            const std::optional<Json> body = json::parseObject(response.bodyBytes);
            if (body && isProxyQuotaError(*body))
                throw AiQuotaLimitFailure::fromBody(*body);
        }
        const AiRequestFailure standard = AiRequestFailure::httpStatus(status);
        throw failureFromResponse(response, standard.code(), standard.detail());
    }
    // A 2xx body that is not JSON throws Json::parse_error, which ask maps to kInvalidJson.
    const Json decoded = Json::parse(response.bodyBytes.constData(),
                                     response.bodyBytes.constData() + response.bodyBytes.size());
    if (!decoded.is_object())
        throw std::runtime_error("The AI answer is JSON but not an object");
    return extractText(decoded);
}

Json ChatCompletionsClient::buildBody(const ChatRoute& route, const ChatQuestion& question,
                                      const ChatOperation& operation) const
{
    Json body = Json::object();
    body["model"] = utf8(question.model);
    body["messages"] = Json::array(
        {chatMessage("system", utf8(question.systemText)), chatMessage("user", utf8(question.prompt))});
    body["temperature"] = 0.2;
    body["response_format"] = object("type", "text");
    if (route.viaProxy)
        appendProxyKeys(body, question, operation);
    // Both forms differ only in where the token limit goes: reasoning models get max_output_tokens
    // and low reasoning effort, and others get max_tokens.
    if (isReasoningModel(question.model)) {
        body["max_output_tokens"] = operation.tokenLimit;
        body["reasoning"] = object("effort", "low");
    } else {
        body["max_tokens"] = operation.tokenLimit;
    }
    return body;
}

Json ChatCompletionsClient::buildContentPartsBody(const ChatRoute& route, const ChatQuestion& question,
                                                  const ChatOperation& operation) const
{
    Json body = Json::object();
    body["model"] = utf8(question.model);
    body["messages"] = Json::array(
        {chatMessage("system", textPart(question.systemText)), chatMessage("user", textPart(question.prompt))});
    body["temperature"] = 0.2;
    // The parts body always uses the reasoning keys, since askUnmapped sends it only to models
    // that isReasoningModel accepts.
    body["max_output_tokens"] = operation.tokenLimit;
    body["reasoning"] = object("effort", "low");
    body["response_format"] = object("type", "text");
    if (route.viaProxy)
        appendProxyKeys(body, question, operation);
    return body;
}

void ChatCompletionsClient::appendProxyKeys(Json& body, const ChatQuestion& question,
                                            const ChatOperation& operation) const
{
    body["query_type"] = utf8(operation.queryType);
    body["query_text"] = utf8(question.queryText);
    body["context_text"] = utf8(question.contextText);
    body["source_language"] = utf8(question.sourceLanguage);
    body["target_language"] = utf8(question.targetLanguage);
    std::optional<qint64> profile;
    try {
        if (m_currentProfile)
            profile = m_currentProfile();
    } catch (...) {
        // A profile that cannot be read is sent as none.
        profile.reset();
    }
    if (profile)
        body["profile_id"] = *profile;
}

QCoro::Task<ChatCompletionsClient::Answer> ChatCompletionsClient::postWithRetry(ChatRoute route, QByteArray body,
                                                                                ChatOperation operation)
{
    const auto alive = m_life.watch();
    const QUrl address = addressOf(route);
    // Example: wordLookup with no test override gives each attempt 25 s for the complete response.
    const std::chrono::milliseconds timeout = m_tuning.attemptTimeout.value_or(operation.timeout);
    // attempt runs 0, 1, 2. Before the last attempt, a timeout or socket failure leaves response
    // empty and falls through to the back-off; on the last attempt it propagates.
    for (int attempt = 0;; ++attempt) {
        ensureOpen(alive); // after the back-off
        const bool last = attempt + 1 >= kMaxAttempts;
        // Asked again for every attempt: a proxied one is signed over its body
        // and carries the token stored at that moment.
        const HttpHeaders headers = headersFor(route, body);
        std::optional<ApiResponse> response;
        try {
            auto exchanging = exchange(address, headers, body, timeout);
            response = co_await std::move(exchanging);
        } catch (const AttemptTimeout&) {
            if (last)
                throw;
        } catch (const AttemptSocketError&) {
            if (last)
                throw;
        }
        ensureOpen(alive);
        if (response) {
            // Any status outside 5xx, 3xx and 4xx included, is returned at once for answerOf to
            // judge. Only a 5xx is retried, and a 5xx on the last attempt is returned rather than
            // thrown.
            const bool serverError = response->statusCode >= 500 && response->statusCode <= 599;
            if (!serverError)
                co_return Answer{std::move(*response), headers};
            if (last) {
                // With waitAfterLastServerError, the caller also sits through a third back-off
                // before getting the 5xx back (1600 ms plus jitter for a word look-up).
                if (operation.waitAfterLastServerError) {
                    auto waiting = backoff(operation, attempt);
                    co_await std::move(waiting);
                }
                co_return Answer{std::move(*response), headers};
            }
        }
        auto waiting = backoff(operation, attempt);
        co_await std::move(waiting);
    }
}

QCoro::Task<> ChatCompletionsClient::backoff(const ChatOperation& operation, int attempt)
{
    // The delay doubles with each attempt. Example: a base of 500 ms gives 500 ms, then 1000 ms,
    // each plus jitter drawn from 0 to jitterBoundMs-1.
    const auto delay = operation.backoffBase * (1 << attempt)
        + std::chrono::milliseconds(m_tuning.jitter(operation.jitterBoundMs));
    auto sleeping = m_tuning.sleep(delay);
    co_await std::move(sleeping);
}

HttpHeaders ChatCompletionsClient::headersFor(const ChatRoute& route, const QByteArray& body) const
{
    // The API client builds the proxy headers over the exact body text being posted; the direct
    // route sends only the learner's key as a Bearer token and the JSON content type.
    if (route.viaProxy)
        return m_api.buildHeadersFor(QString::fromUtf8(body));
    return HttpHeaders{
        {"Authorization", "Bearer " + route.apiKey.toUtf8()},
        {"Content-Type", "application/json"},
    };
}

QUrl ChatCompletionsClient::addressOf(const ChatRoute& route) const
{
    return route.viaProxy ? m_api.buildUri() : route.address;
}

QCoro::Task<ApiResponse> ChatCompletionsClient::exchange(QUrl address, HttpHeaders headers, QByteArray body,
                                                         std::chrono::milliseconds timeout)
{
    QNetworkRequest request(address);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The attempt's own timer bounds the whole exchange, not just the gaps.
    request.setTransferTimeout(0);

    // Once per attempt, as the API client sends its writes: Qt would send
    // the POST again itself when the connection closes before the answer,
    // and the server may have taken (and counted) the first one. Such an
    // attempt fails and counts as one of the three.
    QNetworkReply* const reply = sendOnce(m_network, request, "POST", body);
    // The manager deletes its replies when it goes first; then only the
    // guard knows.
    const QPointer<QNetworkReply> guard(reply);
    // Deletes the reply however this coroutine ends; if the manager has already deleted it, the
    // QPointer is null and nothing is deleted twice.
    const auto release = qScopeGuard([guard] { delete guard.data(); });

    const qint64 cap = m_api.maxBodyBytes();
    // The attempt's own deadline bounds the whole exchange, not just the gaps.
    auto receiving = receiveReply(reply, cap, timeout);
    ReceivedReply received = co_await std::move(receiving);
    // gone means the reply vanished while it was being awaited, as when the client and its manager
    // are destroyed; nothing of the client is read after that.
    if (received.gone)
        throw closedError();

    const QString path = address.path();
    if (received.timedOut) {
        qCInfo(lcStudy).noquote() << "[AI] POST" << path << "-> no complete answer in time";
        throw AttemptTimeout(
            QStringLiteral("The AI service gave no complete answer within %1 s").arg(double(timeout.count()) / 1000.0));
    }
    // cap is in bytes and the message shows whole megabytes by integer division, so a cap of
    // 10485760 reads 10 MB.
    if (received.oversized)
        throw AppError(QStringLiteral("The AI answer is larger than %1 MB").arg(cap / (1024 * 1024)));
    const QVariant status = received.status;
    // A reply without an HTTP status, or with a transport-level error, counts as a connection
    // failure that postWithRetry may retry; a reply with any status is returned as a response.
    if (!status.isValid() || isTransportError(received.error)) {
        qCInfo(lcStudy).noquote() << "[AI] POST" << path << "-> connection failed:" << received.errorString;
        throw AttemptSocketError(received.errorString);
    }

    ApiResponse response;
    response.statusCode = status.toInt();
    response.headers = std::move(received.headers);
    response.bodyBytes = std::move(received.body);
    qCInfo(lcStudy).noquote() << "[AI] POST" << path << "->" << response.statusCode;
    co_return response;
}

QString ChatCompletionsClient::normalizeBaseUrl(const QString& baseUrl)
{
    QString normalized = text::trim(baseUrl);
    while (normalized.endsWith(u'/'))
        normalized.chop(1);
    if (normalized.endsWith(u"/v1"))
        normalized.chop(3);
    return normalized;
}

bool ChatCompletionsClient::isReasoningModel(const QString& model)
{
    const QString name = model.toLower();
    // The checks run on the lower-cased name, so O3-mini counts as a reasoning model; only
    // deepseek-r1 counts anywhere in the name, while the other three must be prefixes.
    return name.startsWith(u"o1") || name.startsWith(u"o3") || name.startsWith(u"r1") || name.contains(u"deepseek-r1");
}

std::optional<QString> ChatCompletionsClient::extractText(const Json& response)
{
    // A missing or null choices, or an empty array, gives nothing at once, without trying the
    // top-level keys.
    const Json* choices = json::findMember(response, "choices");
    if (!choices || choices->is_null() || (choices->is_array() && choices->empty()))
        return std::nullopt;
    // Within the first choice, the order is message content as a string, then its content parts
    // joined, then the choice's own text. A string content is returned even when it trims to
    // empty, and askUnmapped treats that as no answer. If none of these apply, the top-level
    // content and output_text are tried.
    if (choices->is_array() && choices->front().is_object()) {
        const Json& first = choices->front();
        const Json* message = json::findMember(first, "message");
        const Json* content = message && message->is_object() ? json::findMember(*message, "content") : nullptr;
        if (content && content->is_string())
            return trimmedText(*content);
        if (content && content->is_array()) {
            const QString joined = joinedParts(*content);
            if (!joined.isEmpty())
                return joined;
        }
        if (const Json* text = json::findMember(first, "text"); isNonBlankText(text))
            return trimmedText(*text);
    }
    for (const char* key : {"content", "output_text"}) {
        if (const Json* text = json::findMember(response, key); isNonBlankText(text))
            return trimmedText(*text);
    }
    return std::nullopt;
}

bool ChatCompletionsClient::isProxyQuotaError(const Json& body)
{
    // Either marker is enough: a daily or total quota error type, or any limit_info object,
    // whatever it contains.
    const std::optional<QString> type = aiBodyText(body, {"error_type", "errorType"});
    if (type && (*type == u"AI_QUOTA_DAILY_REACHED" || *type == u"AI_QUOTA_TOTAL_REACHED"))
        return true;
    const Json* limitInfo = json::findMember(body, "limit_info");
    return limitInfo && limitInfo->is_object();
}

std::optional<QString> ChatCompletionsClient::responseTraceId(const ApiResponse& response)
{
    const QString trace = text::trim(QString::fromUtf8(response.header(kTraceHeader)));
    if (trace.isEmpty())
        return std::nullopt;
    return trace;
}

AiRequestFailure ChatCompletionsClient::failureFromResponse(const ApiResponse& response, const QString& code,
                                                            const QString& detail)
{
    const std::optional<QString> traceId = responseTraceId(response);
    // An error body that parses as a JSON object takes precedence over the given detail; the given
    // code and the status still go to fromErrorBody.
    if (const std::optional<Json> body = json::parseObject(response.bodyBytes))
        return AiRequestFailure::fromErrorBody(*body, code, response.statusCode, traceId);
    return AiRequestFailure(code, detail, response.statusCode, traceId);
}

} // namespace parlowen
