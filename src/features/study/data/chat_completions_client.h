#pragma once

#include "core/async/life_guard.h"
#include "core/network/api_client.h"
#include "core/utils/json.h"
#include "features/study/domain/ai_failures.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class OpenAiConfigService;

// What differs between the AI operations on the wire.
struct ChatOperation {
    QString queryType; // "query_type" of a proxied request
    int tokenLimit = 0;
    std::chrono::milliseconds timeout{}; // per attempt, for the complete response
    std::chrono::milliseconds backoffBase{};
    int jitterBoundMs = 0; // the jitter is drawn from 0..bound-1 ms
    // The word look-up also waits after a last 5xx before giving it back.
    bool waitAfterLastServerError = false;
    // The word look-up asks a reasoning model again, in content parts, when
    // its first answer holds no text.
    bool askReasoningModelAgain = false;

    static ChatOperation wordLookup();
    static ChatOperation grammar();
    static ChatOperation translation();
};

// Where requests go, read from the settings per operation.
struct ChatRoute {
    bool viaProxy = true;
    QUrl address;   // the direct endpoint's chat address
    QString apiKey; // the learner's key for it (secret)
};

// One question: the texts and values that go into the request body.
struct ChatQuestion {
    QString model;
    QString systemText;
    QString prompt;
    QString queryText;   // the word or the sentence
    QString contextText; // already cut to the operation's limit
    QString sourceLanguage;
    QString targetLanguage;
};

// What tests change: the back-off wait, the jitter and the time-outs.
struct ChatTransportTuning {
    // Waits the back-off; a timer wait by default.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
    // A whole number of milliseconds in 0..bound-1; random by default.
    std::function<int(int bound)> jitter;
    // Replaces every operation's time-out per attempt.
    std::optional<std::chrono::milliseconds> attemptTimeout;
};

// The OpenAI-compatible chat-completions call the AI services share: through
// the server's AI proxy (signed like every API request, with the session
// token) or straight to the learner's endpoint with their key as a Bearer
// token. It retries transient failures (5xx, time-out, socket) up to three
// attempts with exponential back-off, each attempt one sending of the POST
// (sendOnce), takes the answer text out of the
// response and turns everything else into AiRequestFailure, or
// AiQuotaLimitFailure for the proxy's quota refusal.
//
// Each AI service owns one, with its own network manager. Redirects are not
// followed (a 3xx is a failed answer) and the body is capped like the API
// client's. Log lines name the path and status only, never the key or the
// headers. UI thread only.
class ChatCompletionsClient {
public:
    using ProfileSource = std::function<std::optional<qint64>()>;

    static inline const QByteArray kTraceHeader = "x-parlowen-ai-trace";
    static inline const QString kDirectPath = QStringLiteral("/v1/chat/completions");
    static constexpr int kMaxAttempts = 3;

    // `currentProfile` gives the learner profile a proxied request names; a
    // throw counts as none.
    ChatCompletionsClient(OpenAiConfigService& config, ApiClient& api, ProfileSource currentProfile,
                          ChatTransportTuning tuning = {});
    ~ChatCompletionsClient();
    ChatCompletionsClient(const ChatCompletionsClient&) = delete;
    ChatCompletionsClient& operator=(const ChatCompletionsClient&) = delete;

    // The route by the settings. Throws AiRequestFailure: configMissing when
    // the proxy is off and the address or key is blank; insecureEndpoint when
    // the direct address is not HTTPS (plain HTTP only to this machine),
    // since the key would travel readable.
    ChatRoute route() const;

    // Sends the question and gives the trimmed, non-empty answer text; throws
    // AiRequestFailure or AiQuotaLimitFailure.
    QCoro::Task<QString> ask(ChatRoute route, ChatQuestion question, ChatOperation operation);

    // The request body, keys in the order the endpoints expect. The content
    // parts form is the reasoning models' second attempt.
    Json buildBody(const ChatRoute& route, const ChatQuestion& question, const ChatOperation& operation) const;
    Json buildContentPartsBody(const ChatRoute& route, const ChatQuestion& question,
                               const ChatOperation& operation) const;

    // Trimmed, trailing "/" removed, then one trailing "/v1".
    static QString normalizeBaseUrl(const QString& baseUrl);
    // o1*, o3*, r1* or anything with deepseek-r1, in any letter case.
    static bool isReasoningModel(const QString& model);
    // The answer text of a decoded response object, trimmed; nothing when it
    // has none.
    static std::optional<QString> extractText(const Json& response);
    // The proxy's quota refusal marks.
    static bool isProxyQuotaError(const Json& body);
    // The trimmed trace header (any letter case); nothing when empty.
    static std::optional<QString> responseTraceId(const ApiResponse& response);
    // A failure from the response's error body when it has one, else the
    // given code and detail; with the status and trace id.
    static AiRequestFailure failureFromResponse(const ApiResponse& response, const QString& code,
                                                const QString& detail);

private:
    // A response with the headers its request carried (for the 401 rule).
    struct Answer {
        ApiResponse response;
        HttpHeaders sentHeaders;
    };

    QCoro::Task<QString> askUnmapped(ChatRoute route, ChatQuestion question, ChatOperation operation);
    // Up to three attempts; the last response, or the attempt's failure.
    QCoro::Task<Answer> postWithRetry(ChatRoute route, QByteArray body, ChatOperation operation);
    // One POST without redirects; throws when the complete answer is not in
    // within `timeout` or the connection fails.
    QCoro::Task<ApiResponse> exchange(QUrl address, HttpHeaders headers, QByteArray body,
                                      std::chrono::milliseconds timeout);
    QCoro::Task<> backoff(const ChatOperation& operation, int attempt);
    HttpHeaders headersFor(const ChatRoute& route, const QByteArray& body) const;
    QUrl addressOf(const ChatRoute& route) const;
    void appendProxyKeys(Json& body, const ChatQuestion& question, const ChatOperation& operation) const;
    // The answer text of a response, or nothing; throws for a status outside
    // 2xx (the quota refusal only when `quotaCheck`) and a body that is not a
    // JSON object.
    std::optional<QString> answerOf(const ChatRoute& route, const Answer& answer, bool quotaCheck) const;

    OpenAiConfigService& m_config;
    ApiClient& m_api;
    ProfileSource m_currentProfile;
    ChatTransportTuning m_tuning;
    QNetworkAccessManager m_network;
    // Requests hold it weakly: one that resumes after the client went ends
    // with a failure instead of touching it.
    LifeGuard m_life;
};

} // namespace parlowen
