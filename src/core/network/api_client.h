#pragma once

#include "core/errors/app_error.h"
#include "core/network/api_security.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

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
// resolution, TLS, broken connection). Its message is the network layer's.
class ApiTransportError : public AppError {
public:
    ApiTransportError(QNetworkReply::NetworkError code, const QString& message)
        : AppError(message), m_code(code) {}
    QNetworkReply::NetworkError code() const { return m_code; }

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
// new token. Transport failures throw ApiTransportError. Store and device
// information failures throw before anything is sent.
class ApiClient : public QObject {
    Q_OBJECT
public:
    static inline const QString kAiChatCompletionsPath = QStringLiteral("/api/ai/openai/chat/completions/");
    static inline const QString kInvalidResponseMessage = QStringLiteral("服务器返回的数据格式不正确");

    // `baseUrl` empty means the build setting; `security` uses the build's
    // signing phrase unless given.
    ApiClient(DeviceInfoService& deviceInfo, SecureStore& store, QString baseUrl = {},
              std::optional<ApiSecurity> security = std::nullopt, QObject* parent = nullptr);
    ~ApiClient() override;

    QString baseUrl() const { return m_baseUrl; }

    // The base address without one trailing "/", then the path with a "/" in
    // front when it has none. The path may carry a query.
    QUrl resolve(const QString& path) const;

    QCoro::Task<ApiResponse> getJson(QString path, bool auth = false);
    QCoro::Task<ApiResponse> postJson(QString path, Json body, bool auth = false);
    QCoro::Task<ApiResponse> putJson(QString path, Json body);
    QCoro::Task<ApiResponse> patchJson(QString path, Json body);
    QCoro::Task<ApiResponse> deleteJson(QString path);

    void saveToken(const QString& token);
    std::optional<QString> loadToken() const;
    void clearToken();

    // The 401 rule, for requests sent by others over buildHeadersFor().
    void handleAuthFailureIfNeeded(const ApiResponse& response, bool auth);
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

signals:
    // One per handled 401; delivered from the event loop, never from inside
    // the request.
    void unauthorizedEvents();

private:
    HttpHeaders buildHeaders(const QString& body, bool auth);
    QCoro::Task<ApiResponse> send(QByteArray method, QString path, std::optional<Json> body, bool auth);

    DeviceInfoService& m_deviceInfo;
    SecureStore& m_store;
    QString m_baseUrl;
    ApiSecurity m_security;
    bool m_authFailureHandled = false;
};

} // namespace parlowen
