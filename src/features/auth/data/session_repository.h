#pragma once

#include "core/async/life_guard.h"
#include "core/network/api_result.h"
#include "features/auth/domain/session_result.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace parlowen {

class ApiClient;
struct ApiResponse;

// The client of the server's account endpoints under "/api/accounts/".
// Server refusals become results (a failed SessionResult or ApiResult, or
// false), never exceptions. A session-bearing success stores its token
// before the call completes, so the caller's next request already carries
// it; logout and account deletion delete it on success.
//
// A token that cannot be stored makes the call fail (kTokenNotSavedMessage):
// a sign-in that would be lost at the next start is no sign-in. The token of
// a "me/" answer is not stored when the stored token changed while the
// request was out (a sign-out or another sign-in came first and wins).
//
// Requests that get no usable answer (no connection, a success body that is
// no JSON object, a "token" that is no text) throw from the session calls,
// logout and account deletion; the four plain calls give a failure without a
// message instead, so each screen can show its own text.
//
// Arguments go out exactly as given: no trimming, no checks.
//
// An answer that arrives after the repository has gone stores and deletes no
// token: the session calls then throw (kRequestFailedMessage), logout and
// deletion report the server's answer.
class SessionRepository {
public:
    static inline const QString kMePath = QStringLiteral("/api/accounts/me/");
    static inline const QString kLoginUsernamePath = QStringLiteral("/api/accounts/login/username/");
    static inline const QString kEmailCodeAuthPath = QStringLiteral("/api/accounts/email_code_auth/");
    static inline const QString kRegisterUsernamePath = QStringLiteral("/api/accounts/register/username/");
    static inline const QString kSendEmailVerificationPath = QStringLiteral("/api/accounts/send_email_verification/");
    static inline const QString kBindEmailPath = QStringLiteral("/api/accounts/bind_email/");
    static inline const QString kSetInitialPasswordPath = QStringLiteral("/api/accounts/password/set_initial/");
    static inline const QString kPasswordResetPath = QStringLiteral("/api/accounts/password/reset/request/");
    static inline const QString kLogoutPath = QStringLiteral("/api/accounts/logout/");
    static inline const QString kDeletePath = QStringLiteral("/api/accounts/delete/");
    static inline const QString kTokenNotSavedMessage = QStringLiteral("登录成功，但无法在本机保存登录状态，请重试");

    explicit SessionRepository(ApiClient& apiClient);

    ApiClient& apiClient() const { return m_api; }

    // GET "me/" with auth; success on 200.
    QCoro::Task<SessionResult> me();
    // Without auth; success on 200.
    QCoro::Task<SessionResult> loginByUsername(QString username, QString password);
    QCoro::Task<SessionResult> loginByEmailCode(QString email, QString code);
    QCoro::Task<SessionResult> registerByEmailCode(QString email, QString code);
    // Without auth; success on 201 only. "email" is sent only when not empty.
    QCoro::Task<SessionResult> registerByUsername(QString username, QString password,
                                                  std::optional<QString> email = std::nullopt);

    // `purpose`: "login", "register" or "bind", passed through as given.
    QCoro::Task<ApiResult> sendEmailVerification(QString email, QString purpose);
    QCoro::Task<ApiResult> bindEmail(QString email, QString code); // auth
    QCoro::Task<ApiResult> setInitialPassword(QString password);   // auth
    QCoro::Task<ApiResult> requestPasswordReset(QString email);

    // True on 200, which also deletes the stored token.
    QCoro::Task<bool> logout();
    // 200 deletes the stored token; the result follows the plain rule.
    QCoro::Task<ApiResult> deleteAccount();
    // Whether the signed-in account is still on the server, asked with
    // "me/" after a deletion whose answer was lost: false for 401 and 404
    // (the stored token is then deleted), true for 200, nothing for any
    // other answer. Throws without an answer.
    QCoro::Task<std::optional<bool>> accountExists();

private:
    QCoro::Task<SessionResult> postSession(QString path, Json body, int successStatus);
    // `sentUnderGeneration`: the client's token generation when the request
    // went out; the answer's token is stored only if it is still the same.
    SessionResult handleAuthResponse(const ApiResponse& response, int successStatus,
                                     std::optional<quint64> sentUnderGeneration = std::nullopt);
    QCoro::Task<ApiResult> postBasic(QString path, Json body, bool auth);

    ApiClient& m_api;
    LifeGuard m_life;
};

// Status 200 gives success; any other status a failure with the error text of
// the body's JSON object (kRequestFailedMessage without one).
ApiResult basicResultOf(const ApiResponse& response);

} // namespace parlowen
