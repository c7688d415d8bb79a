#pragma once

#include "core/errors/app_error.h"
#include "core/network/api_security.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace parlowen {

class DeviceInfoService;
class SecureStore;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A server answer as it came: any status is a response, not an error.
struct ApiResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray bodyBytes;

    // First value of a header, names compared case-insensitively.
    QByteArray header(QByteArrayView name) const;
    // The body decoded with the charset of Content-Type: its "charset"
    // parameter when it names UTF-8, Latin-1 or ASCII; UTF-8 for
    // "application/json" without one; Latin-1 otherwise.
    QString body() const;
};

// A request that never got an answer (refused, unreachable host, name
// resolution, TLS, broken connection, no data in time). Its message is the
// Chinese text for the kind of failure; the network layer's own wording
// stays in detail(), for the log.
class ApiTransportError : public AppError {
public:
    static inline const QString kCannotConnectText = QStringLiteral("无法连接服务器，请检查网络后重试");
    static inline const QString kTimeoutText = QStringLiteral("服务器响应超时，请稍后重试");
    static inline const QString kInterruptedText = QStringLiteral("与服务器的连接中断，请稍后重试");
    static inline const QString kSecureConnectionText = QStringLiteral("无法与服务器建立安全连接，请稍后重试");
    static inline const QString kTooLargeText = QStringLiteral("服务器返回的数据过大");
    static inline const QString kRedirectText = QStringLiteral("服务器地址异常，请稍后重试");
    static inline const QString kOtherText = QStringLiteral("网络请求失败，请稍后重试");

    ApiTransportError(QNetworkReply::NetworkError code, const QString& detail)
        : AppError(textFor(code), detail)
        , m_code(code)
    {}
    // A failure whose text is not the one of its kind (an answer that could
    // not be decoded is not one too large).
    ApiTransportError(QNetworkReply::NetworkError code, const QString& text, const QString& detail)
        : AppError(text, detail)
        , m_code(code)
    {}
    QNetworkReply::NetworkError code() const { return m_code; }

    // The text shown for a failure of this kind.
    static QString textFor(QNetworkReply::NetworkError code);

private:
    QNetworkReply::NetworkError m_code;
};

// The one client of the application's server API: JSON over HTTP(S), every
// request carrying the device-information header and its signature,
// authenticated ones the stored token. It returns raw responses; callers own
// the endpoints and status handling.
//
// An authenticated request answered 401 deletes the stored token and emits
// unauthorizedEvents() once; later 401s stay silent until saveToken() stores a
// new token. A 401 for a token that is no longer the stored one (a sign-in
// replaced it while the request was out) changes nothing.
//
// Reads follow up to five redirects; the token, the info header and the
// signature go only to the origin (scheme, host, port) the request was made
// for, never to another one a redirect points at, and HTTPS never falls back
// to HTTP.
//
// Transport failures throw ApiTransportError: no connection, no data for the
// transfer time-out, no whole answer (redirects included) within the exchange
// time-out, a connection cut before the declared body was in, a body over the
// size cap (the transfer is aborted there), or an answer that a redirect
// fetched from another origin than the server's: only the server speaks for
// the session.
//
// Every call sends its request once; only reads may be sent again by the
// network layer when a connection closes before the answer. A write whose
// answer was lost that way throws (RemoteHostClosedError): the server may
// have carried it out, and sending it again would do it twice. Store and device
// information failures throw before anything is sent.
class ApiClient : public QObject {
    Q_OBJECT
public:
    static inline const QString kAiChatCompletionsPath = QStringLiteral("/api/ai/openai/chat/completions/");
    static inline const QString kInvalidResponseMessage = QStringLiteral("服务器返回的数据格式不正确");
    // Longest wait for the next byte of an answer (also for the connection).
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout = std::chrono::seconds(30);
    // Longest wait for a whole answer, redirects included: a server that
    // sends a byte now and then never trips the transfer time-out.
    static constexpr std::chrono::milliseconds kDefaultExchangeTimeout = std::chrono::seconds(60);
    // Largest body accepted: the API answers in small JSON documents.
    static constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr int kMaxRedirects = 5;

    // `baseUrl` empty means the build setting; `security` uses the build's
    // signing phrase unless given.
    ApiClient(DeviceInfoService& deviceInfo, SecureStore& store, QString baseUrl = {},
              std::optional<ApiSecurity> security = std::nullopt, QObject* parent = nullptr);
    ~ApiClient() override;

    QString baseUrl() const { return m_baseUrl; }

    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }
    void setExchangeTimeout(std::chrono::milliseconds timeout) { m_exchangeTimeout = timeout; }
    std::chrono::milliseconds exchangeTimeout() const { return m_exchangeTimeout; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }

    // The base address without one trailing "/", then the path with a "/" in
    // front when it has none. The path may carry a query.
    QUrl resolve(const QString& path) const;

    QCoro::Task<ApiResponse> getJson(QString path, bool auth = false);
    QCoro::Task<ApiResponse> postJson(QString path, Json body, bool auth = false);
    QCoro::Task<ApiResponse> putJson(QString path, Json body);
    QCoro::Task<ApiResponse> patchJson(QString path, Json body);
    QCoro::Task<ApiResponse> deleteJson(QString path);

    // saveToken throws AppError when the store cannot keep the token.
    void saveToken(const QString& token);
    std::optional<QString> loadToken() const;
    void clearToken();
    // Moves on every saveToken() and clearToken(): an answer to a request
    // sent under an older value belongs to a session that has since ended or
    // been replaced.
    quint64 tokenGeneration() const { return m_tokenGeneration; }

    // The 401 rule, for requests sent by others over buildHeadersFor():
    // `sentHeaders` are the headers the request carried, so that a 401 for a
    // token that has been replaced since leaves the new one alone.
    void handleAuthFailureIfNeeded(const ApiResponse& response, bool auth, const HttpHeaders& sentHeaders);
    bool authFailureHandled() const { return m_authFailureHandled; }

    // For callers that send their own requests (the AI proxy).
    QUrl buildUri() const;
    // The headers of an authenticated request with this body, in order.
    HttpHeaders buildHeadersFor(const QString& body);

    // The text as one path segment: every character but ASCII letters,
    // digits and "-._~" percent-encoded, so it cannot add segments, a query
    // or a fragment. Nothing for "", "." and "..", which would name another
    // resource however they are written.
    static std::optional<QString> pathSegment(const QString& value);
    // The text as one query value (also "&", "=", "+" and "#" encoded).
    static QString queryValue(const QString& value);

Q_SIGNALS:
    // One per handled 401; delivered from the event loop, never from inside
    // the request.
    void unauthorizedEvents();

private:
    struct Limits {
        std::chrono::milliseconds transferTimeout;
        // For the whole call; `deadline` is when it runs out.
        std::chrono::milliseconds exchangeTimeout;
        QDeadlineTimer deadline;
        qint64 maxBodyBytes;
    };

    HttpHeaders buildHeaders(const QString& body, bool auth);
    // The request runs to its answer even when the client goes meanwhile
    // (its manager lives in the coroutine); only the 401 rule needs the client.
    QCoro::Task<ApiResponse> send(QByteArray method, QString path, std::optional<Json> body, bool auth);
    // One exchange without following redirects: the answer, or a throw.
    static QCoro::Task<ApiResponse> exchange(QNetworkAccessManager& network, QByteArray method, QUrl url,
                                             HttpHeaders headers, QByteArray body, Limits limits);

    DeviceInfoService& m_deviceInfo;
    SecureStore& m_store;
    QString m_baseUrl;
    ApiSecurity m_security;
    bool m_authFailureHandled = false;
    quint64 m_tokenGeneration = 0;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    std::chrono::milliseconds m_exchangeTimeout = kDefaultExchangeTimeout;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
};

} // namespace parlowen
