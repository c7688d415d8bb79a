/*
 * Sends JSON requests to the server and turns the replies into ApiResponse values or
 * ApiTransportError exceptions. Each verb method goes through send(), which resolves the path
 * against the base URL and builds signed headers with device info and, for authenticated calls,
 * the stored token. It then calls exchange() once per hop, following redirects for GET only and
 * stripping identifying headers once the chain leaves the origin. exchange() makes one request on
 * the manager that send() creates per call and maps failures to ApiTransportError. A 401 to an
 * authenticated request at the origin drops the stored token, once per saved token.
 */
#include "core/network/api_client.h"

#include "core/config/build_settings.h"
#include "core/logging/log_categories.h"
#include "core/network/device_info_service.h"
#include "core/network/reply_receiver.h"
#include "core/network/send_once.h"
#include "core/storage/secure_store.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace parlowen {

namespace {

// Copies the view and lowercases it, so that media types, parameter names and charset names
// compare without regard to case.
QByteArray asciiLower(QByteArrayView text)
{
    return text.toByteArray().toLower();
}

// The media type and the "charset" parameter of a Content-Type value.
struct ContentType {
    QByteArray mediaType;
    std::optional<QByteArray> charset;
};

// Splits on ';' and takes the first part as the media type. For example, `Text/HTML;
// Charset="UTF-8"` gives mediaType "text/html" and charset "utf-8". Parts without '=' are skipped,
// and a later charset parameter overwrites an earlier one. An empty value gives an empty media
// type and no charset.
ContentType parseContentType(const QByteArray& value)
{
    ContentType result;
    const QList<QByteArray> parts = value.split(';');
    result.mediaType = asciiLower(parts.value(0).trimmed());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            continue;
        if (asciiLower(part.left(eq).trimmed()) != "charset")
            continue;
        QByteArray charset = part.mid(eq + 1).trimmed();
        // Quotes are removed only when they enclose the value at both ends; a value that is a lone
        // '"' keeps it.
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        result.charset = asciiLower(charset);
    }
    return result;
}

enum class Charset { Utf8, Latin1, Ascii, Unknown };

// Expects a name that is already lowercased, and matches it exactly against the alias lists.
// Anything not listed, including an empty name, is Unknown.
Charset charsetByName(const QByteArray& name)
{
    static const QList<QByteArray> utf8 = {"utf-8", "csutf8"};
    static const QList<QByteArray> latin1 = {
        "iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "iso-8859-1", "latin1", "l1", "ibm819", "cp819", "csisolatin1"};
    static const QList<QByteArray> ascii = {
        "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us", "us-ascii",
        "us",       "ibm367",         "cp367",          "csascii",          "ascii"};
    if (utf8.contains(name))
        return Charset::Utf8;
    if (latin1.contains(name))
        return Charset::Latin1;
    if (ascii.contains(name))
        return Charset::Ascii;
    return Charset::Unknown;
}

QString methodForLog(const QByteArray& method, const QUrl& url, int status)
{
    return QStringLiteral("[ApiClient] %1 %2 -> %3")
        .arg(QString::fromLatin1(method), url.path(), status ? QString::number(status) : QStringLiteral("failed"));
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

// 300 and 304 are not redirects here, so send() returns them as final answers.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The token an Authorization header carried; "" for none.
QString sentToken(const HttpHeaders& headers)
{
    // Returns the first Authorization header whose value starts with "Token "; mid(6) drops that
    // prefix. The header name is compared without case, the prefix with case.
    for (const auto& [name, value] : headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && value.startsWith("Token "))
            return QString::fromUtf8(value.mid(6));
    }
    return QString();
}

} // namespace

// Groups network error codes into the few texts shown to users. For example, ProxyTimeoutError and
// OperationCanceledError both read as a timeout. UnknownContentError means "too large", which is
// how exchange() reports the body size cap.
QString ApiTransportError::textFor(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return kCannotConnectText;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        return kTimeoutText;
    case QNetworkReply::RemoteHostClosedError:
        return kInterruptedText;
    case QNetworkReply::SslHandshakeFailedError:
        return kSecureConnectionText;
    case QNetworkReply::UnknownContentError:
        return kTooLargeText;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return kRedirectText;
    default:
        return kOtherText;
    }
}

// Returns the first header that matches without regard to case. An absent header and a present
// empty one both give an empty array.
QByteArray ApiResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Latin-1 is the default. A known charset parameter picks the decoder, and an unknown one falls
// back to Latin-1. Without a parameter, only application/json is read as UTF-8. ASCII is decoded
// as Latin-1, which covers it. For example, "application/json; charset=iso-8859-1" decodes as
// Latin-1.
QString ApiResponse::body() const
{
    const ContentType type = parseContentType(header("Content-Type"));
    Charset charset = Charset::Latin1;
    if (type.charset) {
        charset = charsetByName(*type.charset);
        if (charset == Charset::Unknown)
            charset = Charset::Latin1;
    } else if (type.mediaType == "application/json") {
        charset = Charset::Utf8;
    }
    switch (charset) {
    case Charset::Utf8:
        return QString::fromUtf8(bodyBytes);
    case Charset::Ascii:
    case Charset::Latin1:
    case Charset::Unknown:
        break;
    }
    return QString::fromLatin1(bodyBytes);
}

ApiClient::ApiClient(DeviceInfoService& deviceInfo, SecureStore& store, QString baseUrl,
                     std::optional<ApiSecurity> security, QObject* parent)
    : QObject(parent)
    , m_deviceInfo(deviceInfo)
    , m_store(store)
    , m_baseUrl(baseUrl.isEmpty() ? BuildSettings::serverBaseUrl() : std::move(baseUrl))
    , m_security(security ? std::move(*security) : ApiSecurity())
{}

ApiClient::~ApiClient() = default;

QUrl ApiClient::resolve(const QString& path) const
{
    QString base = m_baseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    const QString joined = path.startsWith(u'/') ? base + path : base + u'/' + path;
    return QUrl(joined, QUrl::TolerantMode);
}

QUrl ApiClient::buildUri() const
{
    return resolve(kAiChatCompletionsPath);
}

// Rejects values that would name the current or parent folder, or nothing at all. Everything
// except unreserved characters is percent-encoded, so "a b/c" becomes "a%20b%2Fc" and stays a
// single segment.
std::optional<QString> ApiClient::pathSegment(const QString& value)
{
    if (value.isEmpty() || value == u"." || value == u"..")
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Percent-encodes '&', '=' and '+' as well, so the value cannot split into further query
// parameters.
QString ApiClient::queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

void ApiClient::saveToken(const QString& token)
{
    // Bumping the generation before the write, and clearing m_authFailureHandled after it, lets a
    // 401 for this new token sign out again. clearToken() leaves the flag set, so a further 401
    // after a sign-out does nothing until the next saveToken().
    ++m_tokenGeneration;
    m_store.write(SecureStoreKeys::authToken, token);
    m_authFailureHandled = false;
}

std::optional<QString> ApiClient::loadToken() const
{
    return m_store.read(SecureStoreKeys::authToken);
}

void ApiClient::clearToken()
{
    ++m_tokenGeneration;
    m_store.remove(SecureStoreKeys::authToken);
}

void ApiClient::handleAuthFailureIfNeeded(const ApiResponse& response, bool auth, const HttpHeaders& sentHeaders)
{
    if (!auth || response.statusCode != 401 || m_authFailureHandled)
        return;
    // The rejection is about the token the request carried; when a sign-in
    // has replaced it meanwhile, the new session is not the one refused.
    if (sentToken(sentHeaders) != loadToken().value_or(QString())) {
        qCDebug(lcNetwork, "[ApiClient] 401 for a token that has been replaced; ignored");
        return;
    }
    // Set first: a second 401 arriving while the token is being deleted must
    // not produce a second event.
    m_authFailureHandled = true;
    qCDebug(lcNetwork, "[ApiClient] token rejected (401); signing out");
    clearToken();
    // Queued, so unauthorizedEvents is emitted from the event loop after the current call has
    // returned, not in the middle of the request's continuation.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT unauthorizedEvents(); }, Qt::QueuedConnection);
}

HttpHeaders ApiClient::buildHeaders(const QString& body, bool auth)
{
    const DeviceInfoPayload payload = m_deviceInfo.buildPayload();
    // The Parlowen-Info value is built from the device payload as compact JSON, and the signature
    // covers both the body text and that value. Header values are sent as Latin-1.
    const QString info = m_security.buildParlowenInfoHeader(QString::fromUtf8(dumpCompact(payload.toJson())));
    const QString signature = m_security.computeSignature(body, info);
    HttpHeaders headers{
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Parlowen-Info", info.toLatin1()},
        {"Signature", signature.toLatin1()},
    };
    // The Authorization header is added only for authenticated calls that have a non-empty stored
    // token. Without one, the request goes out unsigned-in rather than failing.
    if (auth) {
        const std::optional<QString> token = loadToken();
        if (token && !token->isEmpty())
            headers.append({"Authorization", "Token " + token->toUtf8()});
    }
    return headers;
}

HttpHeaders ApiClient::buildHeadersFor(const QString& body)
{
    return buildHeaders(body, true);
}

// GET and POST let the caller choose authentication; PUT, PATCH and DELETE always send the token.
QCoro::Task<ApiResponse> ApiClient::getJson(QString path, bool auth)
{
    co_return co_await send("GET", std::move(path), std::nullopt, auth);
}

QCoro::Task<ApiResponse> ApiClient::postJson(QString path, Json body, bool auth)
{
    co_return co_await send("POST", std::move(path), std::move(body), auth);
}

QCoro::Task<ApiResponse> ApiClient::putJson(QString path, Json body)
{
    co_return co_await send("PUT", std::move(path), std::move(body), true);
}

QCoro::Task<ApiResponse> ApiClient::patchJson(QString path, Json body)
{
    co_return co_await send("PATCH", std::move(path), std::move(body), true);
}

QCoro::Task<ApiResponse> ApiClient::deleteJson(QString path)
{
    co_return co_await send("DELETE", std::move(path), std::nullopt, true);
}

QCoro::Task<ApiResponse> ApiClient::send(QByteArray method, QString path, std::optional<Json> body, bool auth)
{
    const QUrl origin = resolve(path);
    // The body is serialised once. These same bytes are signed and sent on every hop.
    const QByteArray bodyBytes = body ? dumpCompact(*body) : QByteArray();
    HttpHeaders headers = buildHeaders(QString::fromUtf8(bodyBytes), auth);
    // The body goes out as UTF-8 and says so; the signature covers the body
    // only, so the header value does not matter to it.
    if (body) {
        for (auto& [name, value] : headers) {
            if (name == "Content-Type")
                value += "; charset=utf-8";
        }
    }

    // A manager per request: its connection is closed once the answer is in,
    // and no cookies or cached credentials carry over between requests.
    QNetworkAccessManager network;
    // The exchange deadline starts here and spans the whole redirect chain, so each hop gets only
    // the time that is left. The transfer timeout applies to each hop separately.
    const Limits limits{m_transferTimeout, m_exchangeTimeout, QDeadlineTimer(m_exchangeTimeout), m_maxBodyBytes};
    // The coroutine can resume after the client is destroyed. self tells whether members may still
    // be touched after an await.
    QPointer<ApiClient> self(this);
    QUrl url = origin;
    bool atOrigin = true;
    // Only reads follow redirects; a write comes back as the 3xx it got.
    for (int hop = 0;; ++hop) {
        // Copied per hop, so stripping never changes the signed headers kept for the origin, and
        // the 401 check sees exactly what this hop carried.
        HttpHeaders sent = headers;
        if (!atOrigin) {
            // Another server learns nothing that identifies or signs for us.
            sent.removeIf(
                [](const auto& header) { return header.first != "Content-Type" && header.first != "Accept"; });
        }
        auto exchanging = exchange(network, method, url, sent, bodyBytes, limits);
        ApiResponse response = co_await std::move(exchanging);
        const QByteArray location = response.header("Location");
        // A 3xx without a Location, or one answering a write, falls through and is returned like
        // any other status.
        if (method == "GET" && isRedirect(response.statusCode) && !location.isEmpty()) {
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            const QString scheme = next.scheme().toLower();
            const auto refuse = [&](QNetworkReply::NetworkError code, const QString& detail) {
                qCDebug(lcNetwork).noquote() << methodForLog(method, url, 0) << detail;
                return ApiTransportError(code, detail);
            };
            if (hop >= kMaxRedirects)
                throw refuse(QNetworkReply::TooManyRedirectsError,
                             QStringLiteral("Too many redirects for %1").arg(origin.path()));
            // Only http and https are followed. Going from https down to http is refused, while
            // http up to https is allowed.
            if ((scheme != u"http" && scheme != u"https") || (url.scheme() == u"https" && scheme == u"http"))
                throw refuse(QNetworkReply::InsecureRedirectError,
                             QStringLiteral("Refused an insecure redirect for %1").arg(origin.path()));
            // Once the chain has left the origin it stays stripped, even if
            // it comes back: the path there was chosen by the other host.
            atOrigin = atOrigin && sameOrigin(origin, next);
            url = next;
            continue;
        }
        // Another host's answer (a session, a token) is not the server's.
        if (!sameOrigin(origin, url)) {
            qCDebug(lcNetwork).noquote() << methodForLog(method, url, response.statusCode)
                                         << QStringLiteral("refused: not the server's origin");
            throw ApiTransportError(QNetworkReply::UnknownServerError,
                                    QStringLiteral("Refused an answer from another origin (%1:%2) for %3")
                                        .arg(url.host())
                                        .arg(url.port(url.scheme() == u"https" ? 443 : 80))
                                        .arg(origin.path()));
        }
        // A 401 from another origin says nothing about our token; a client
        // that is gone has no token to drop.
        if (self)
            handleAuthFailureIfNeeded(response, auth && atOrigin, sent);
        co_return response;
    }
}

QCoro::Task<ApiResponse> ApiClient::exchange(QNetworkAccessManager& network, QByteArray method, QUrl url,
                                             HttpHeaders headers, QByteArray bodyBytes, Limits limits)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Qt must not follow redirects itself, so that send() sees each 3xx and applies its origin and
    // scheme rules.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(limits.transferTimeout.count()));

    // A read may be sent again by the network layer; a write goes out once.
    QNetworkReply* reply = method == "GET" ? network.get(request) : sendOnce(network, request, method, bodyBytes);
    // Deletes the reply on every exit, including each throw below.
    std::unique_ptr<QNetworkReply> owner(reply);

    // The remaining share of the shared deadline, clamped so that an expired deadline gives zero
    // rather than a negative wait.
    const auto left = std::max(
        std::chrono::milliseconds(0),
        std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline.remainingTimeAsDuration()));
    auto receiving = receiveReply(reply, limits.maxBodyBytes, left);
    ReceivedReply received = co_await std::move(receiving);

    const QNetworkReply::NetworkError code = received.error;
    const QVariant status = received.status;
    // The network layer's wording and code go to the log; the user is shown
    // the text for the kind of failure.
    const auto fail = [&](QNetworkReply::NetworkError errorCode, const QString& detail) {
        qCDebug(lcNetwork).noquote() << methodForLog(method, url, 0) << detail
                                     << QStringLiteral("(code %1)").arg(int(errorCode));
        return ApiTransportError(errorCode, detail);
    };
    // The flags are checked before the error code, so a reply that set a flag is reported by that
    // flag whatever code it also carries. The size shown uses integer division: a 5 MiB cap reads
    // "5 MB", and a cap under 1 MiB reads "0 MB".
    if (received.oversized)
        throw fail(QNetworkReply::UnknownContentError,
                   QStringLiteral("The server's answer is larger than %1 MB").arg(limits.maxBodyBytes / (1024 * 1024)));
    // Only the size cap is "too large": Qt reports a body it cannot decode
    // (corrupt, not in its stated encoding, or inflating far past its size)
    // the same way in every case, and names no cause.
    if (received.undecodable) {
        const QString detail =
            QStringLiteral("The server's answer could not be decoded (%1)").arg(received.errorString);
        // fail() is used here only to log. The thrown error carries kInvalidResponseMessage for
        // the user and keeps Qt's wording as its detail.
        fail(QNetworkReply::UnknownContentError, detail);
        throw ApiTransportError(QNetworkReply::UnknownContentError, kInvalidResponseMessage, detail);
    }
    if (received.timedOut)
        throw fail(
            QNetworkReply::TimeoutError,
            QStringLiteral("No complete answer within %1 s").arg(double(limits.exchangeTimeout.count()) / 1000.0));
    // Because timedOut was handled above, a cancel or timeout code here is reported as the per-hop
    // transfer timeout.
    if (code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError)
        throw fail(
            QNetworkReply::TimeoutError,
            QStringLiteral("The server sent nothing for %1 s").arg(double(limits.transferTimeout.count()) / 1000.0));
    // The connection closed before the answer and the write was not sent
    // again: the server may or may not have carried it out.
    if (code == QNetworkReply::ContentReSendError)
        throw fail(QNetworkReply::RemoteHostClosedError,
                   QStringLiteral("The connection closed before the answer (%1)").arg(received.errorString));
    // Without an HTTP status there is no answer to return, so the code and Qt's text are raised as
    // they are.
    if (!status.isValid() || isTransportError(code))
        throw fail(code, received.errorString);
    // The reply is still alive here, so its Content-Length can be quoted next to the number of
    // bytes actually received.
    if (received.cutShort)
        throw fail(QNetworkReply::RemoteHostClosedError,
                   QStringLiteral("The server's answer was cut short (%1 of %2 bytes)")
                       .arg(received.body.size())
                       .arg(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()));

    ApiResponse response;
    response.statusCode = status.toInt();
    response.headers = std::move(received.headers);
    response.bodyBytes = std::move(received.body);
    // Frees the reply now instead of when the coroutine frame ends, before the response is handed
    // back.
    owner.reset();
    qCDebug(lcNetwork).noquote() << methodForLog(method, url, response.statusCode);
    co_return response;
}

} // namespace parlowen
