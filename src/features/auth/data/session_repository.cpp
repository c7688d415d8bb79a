/*
 * Builds the request body for each auth endpoint and turns the ApiClient's answers into
 * SessionResult or ApiResult. Sign-ins, registrations and me() go through handleAuthResponse,
 * which stores a returned token before it hands back the body. The basic calls go through
 * basicResultOf, which checks only for status 200. Logout, deletion and accountExists clear the
 * stored token on their own outcome. Calls that watch m_life skip all token work once the wait
 * ends with `alive` false.
 */
#include "features/auth/data/session_repository.h"

#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"

#include <QDebug>

namespace parlowen {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The body as any JSON value; nothing when it is not JSON.
std::optional<Json> parseBody(const ApiResponse& response)
{
    return json::parse(response.body().toUtf8());
}

} // namespace

SessionRepository::SessionRepository(ApiClient& apiClient)
    : m_api(apiClient)
{}

// Any status other than successStatus is a failure that carries the parsed body (any JSON value),
// or {"detail": kRequestFailedMessage} when the body is not JSON. Only an answer with the expected
// status can throw.
SessionResult SessionRepository::handleAuthResponse(const ApiResponse& response, int successStatus,
                                                    std::optional<quint64> sentUnderGeneration)
{
    if (response.statusCode != successStatus) {
        std::optional<Json> error = parseBody(response);
        if (!error) {
            Json fallback = Json::object();
            fallback["detail"] = utf8(kRequestFailedMessage);
            return SessionResult::failure(std::move(fallback));
        }
        return SessionResult::failure(std::move(*error));
    }

    std::optional<Json> body = parseBody(response);
    // A success whose body is not an object, or whose token is neither null nor a string, is
    // thrown as an invalid answer.
    if (!body || !body->is_object())
        throw AppError(ApiClient::kInvalidResponseMessage);
    const Json* token = json::findMember(*body, "token");
    if (token && !token->is_null() && !token->is_string())
        throw AppError(ApiClient::kInvalidResponseMessage);
    // Example: me() asked while tokenGeneration was 3. If the client's generation is no longer 3
    // when the answer arrives, its token is not stored. Calls that pass no generation never skip
    // this step.
    const bool sessionChanged = sentUnderGeneration && *sentUnderGeneration != m_api.tokenGeneration();
    // A null, absent or empty token stores nothing, and the body is still returned as a success.
    if (sessionChanged) {
        qCDebug(lcAuth,
                "[SessionRepository] the stored token changed while the request was out; its token is not stored");
    } else if (token && token->is_string() && !token->get<std::string>().empty()) {
        // Stored before the result is handed on: the caller's next request
        // must already carry it, or its 401 would sign the new session out.
        try {
            m_api.saveToken(QString::fromStdString(token->get<std::string>()));
        } catch (...) {
            qCDebug(lcAuth).noquote() << QStringLiteral("[SessionRepository] token not saved: %1")
                                             .arg(describeException(std::current_exception()));
            // The save failure is logged and replaced by AppError(kTokenNotSavedMessage), so
            // callers see one message for it.
            throw AppError(kTokenNotSavedMessage);
        }
    }
    return SessionResult::ok(std::move(*body));
}

QCoro::Task<SessionResult> SessionRepository::postSession(QString path, Json body, int successStatus)
{
    const auto alive = m_life.watch();
    // Sent without the stored token (auth false), since these calls are what obtain one.
    auto posting = m_api.postJson(std::move(path), std::move(body), false);
    const ApiResponse response = co_await std::move(posting);
    // Its token would land in a store that is no longer this session's.
    if (!alive)
        throw AppError(kRequestFailedMessage);
    // No generation is passed, so a sign-in's token is stored even if the stored token changed
    // while the request was out.
    co_return handleAuthResponse(response, successStatus);
}

QCoro::Task<SessionResult> SessionRepository::me()
{
    const auto alive = m_life.watch();
    // Read before sending, so a token change during the request is seen in handleAuthResponse.
    const quint64 generation = m_api.tokenGeneration();
    auto asking = m_api.getJson(kMePath, true);
    const ApiResponse response = co_await std::move(asking);
    if (!alive)
        throw AppError(kRequestFailedMessage);
    co_return handleAuthResponse(response, 200, generation);
}

QCoro::Task<SessionResult> SessionRepository::loginByUsername(QString username, QString password)
{
    Json body = Json::object();
    body["username"] = utf8(username);
    body["password"] = utf8(password);
    co_return co_await postSession(kLoginUsernamePath, std::move(body), 200);
}

QCoro::Task<SessionResult> SessionRepository::loginByEmailCode(QString email, QString code)
{
    Json body = Json::object();
    body["email"] = utf8(email);
    body["verification_code"] = utf8(code);
    body["purpose"] = "login";
    co_return co_await postSession(kEmailCodeAuthPath, std::move(body), 200);
}

QCoro::Task<SessionResult> SessionRepository::registerByEmailCode(QString email, QString code)
{
    Json body = Json::object();
    body["email"] = utf8(email);
    body["verification_code"] = utf8(code);
    // Login and registration by code share one path; only `purpose` differs.
    body["purpose"] = "register";
    co_return co_await postSession(kEmailCodeAuthPath, std::move(body), 200);
}

QCoro::Task<SessionResult> SessionRepository::registerByUsername(QString username, QString password,
                                                                 std::optional<QString> email)
{
    Json body = Json::object();
    body["username"] = utf8(username);
    body["password"] = utf8(password);
    // An empty e-mail is left out of the body, as an absent one is.
    if (email && !email->isEmpty())
        body["email"] = utf8(*email);
    // Registration counts as done only on 201; the other session calls expect 200.
    co_return co_await postSession(kRegisterUsernamePath, std::move(body), 201);
}

ApiResult basicResultOf(const ApiResponse& response)
{
    std::optional<Json> error = parseBody(response);
    // A body that is not an object is dropped, so extractErrorMessage sees an object or nothing.
    // Any status but 200, even another 2xx, is a failure.
    if (error && !error->is_object())
        error.reset();
    if (response.statusCode == 200)
        return ApiResult::ok();
    return ApiResult::failure(extractErrorMessage(error));
}

QCoro::Task<ApiResult> SessionRepository::postBasic(QString path, Json body, bool auth)
{
    try {
        const ApiResponse response = co_await m_api.postJson(std::move(path), std::move(body), auth);
        co_return basicResultOf(response);
    } catch (const std::exception& e) {
        // No answer to show: the screen shows its own failure text.
        qCDebug(lcAuth).noquote()
            << QStringLiteral("[SessionRepository] request failed: %1").arg(QString::fromUtf8(e.what()));
        co_return ApiResult::failure(std::nullopt);
    }
}

QCoro::Task<ApiResult> SessionRepository::sendEmailVerification(QString email, QString purpose)
{
    Json body = Json::object();
    body["email"] = utf8(email);
    body["purpose"] = utf8(purpose);
    co_return co_await postBasic(kSendEmailVerificationPath, std::move(body), false);
}

QCoro::Task<ApiResult> SessionRepository::bindEmail(QString email, QString code)
{
    Json body = Json::object();
    body["email"] = utf8(email);
    body["verification_code"] = utf8(code);
    co_return co_await postBasic(kBindEmailPath, std::move(body), true);
}

QCoro::Task<ApiResult> SessionRepository::setInitialPassword(QString password)
{
    Json body = Json::object();
    body["new_password"] = utf8(password);
    co_return co_await postBasic(kSetInitialPasswordPath, std::move(body), true);
}

QCoro::Task<ApiResult> SessionRepository::requestPasswordReset(QString email)
{
    Json body = Json::object();
    body["email"] = utf8(email);
    co_return co_await postBasic(kPasswordResetPath, std::move(body), false);
}

QCoro::Task<bool> SessionRepository::logout()
{
    const auto alive = m_life.watch();
    auto posting = m_api.postJson(kLogoutPath, Json::object(), true);
    const ApiResponse response = co_await std::move(posting);
    // A non-200 answer keeps the token. Nothing here catches, so an exception thrown while
    // awaiting reaches the caller.
    if (response.statusCode != 200)
        co_return false;
    if (alive)
        m_api.clearToken();
    co_return true;
}

QCoro::Task<ApiResult> SessionRepository::deleteAccount()
{
    const auto alive = m_life.watch();
    auto posting = m_api.postJson(kDeletePath, Json::object(), true);
    const ApiResponse response = co_await std::move(posting);
    // The token is cleared only on 200, but the result is built from the response either way.
    if (response.statusCode == 200 && alive)
        m_api.clearToken();
    co_return basicResultOf(response);
}

QCoro::Task<std::optional<bool>> SessionRepository::accountExists()
{
    const auto alive = m_life.watch();
    auto asking = m_api.getJson(kMePath, true);
    const ApiResponse response = co_await std::move(asking);
    // 200 means the account is still there. 401 or 404 means it is gone and clears the token. Any
    // other status cannot tell, and nothing is returned.
    if (response.statusCode == 200)
        co_return true;
    if (response.statusCode != 401 && response.statusCode != 404)
        co_return std::nullopt;
    if (alive)
        m_api.clearToken();
    co_return false;
}

} // namespace parlowen
