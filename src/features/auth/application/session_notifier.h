#pragma once

#include "core/network/api_result.h"
#include "features/auth/domain/session_result.h"
#include "features/auth/domain/session_state.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

namespace parlowen {

class ApiClient;
class NetworkInfo;
class PreferencesStore;
class SessionCacheService;
class SessionRepository;

// Holds the signed-in session of the whole application and keeps it fresh:
// a silent refresh every 600 s and on each reconnection while there is a
// session, the cached account at start-up and when offline, and the
// signed-out state when the server rejects the token (the API client's
// unauthorised event). Emits stateChanged only when the state changes.
//
// Runs on the UI thread. A refresh that is awaiting the server makes further
// refreshes return at once; sign-in, registration, logout and deletion are
// not serialised with it: whichever finishes last decides the state, except
// that a refresh answer arriving after a sign-out (or a new sign-in) is
// dropped: it describes a session that is over.
class SessionNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultRefreshInterval = std::chrono::seconds(600);
    static inline const QString kNoNetworkMessage = QStringLiteral("No network connection");
    static inline const QString kLogoutFailedMessage = QStringLiteral("Logout failed");
    static inline const QString kDeleteFailedMessage = QStringLiteral("Account deletion failed");
    // What the learner is told when the server refused the session's token.
    static inline const QString kSessionExpiredMessage = QStringLiteral("登录已过期，请重新登录");
    static inline const QString kDeleteUnconfirmedMessage = QStringLiteral(
        "网络中断，无法确认账号是否已删除，请稍后重试");
    // A sign-in the server answered as done but without a token: no session.
    static inline const QString kSignInWithoutTokenMessage = QStringLiteral(
        "登录失败：服务器未返回登录凭证，请稍后重试");
    // A registration whose outcome could not be found out: the server may
    // have made the account.
    static inline const QString kRegistrationUnsettledMessage = QStringLiteral(
        "无法确认注册是否完成，账号可能已经创建，请尝试直接登录");
    // The preference that keeps the name or address of a registration whose
    // outcome is not settled (never its password) across runs.
    static inline const QString kUnsettledRegistrationKey = QStringLiteral("pw_unsettled_registration");

    // Takes the unsettled registration an earlier run left in `preferences`.
    SessionNotifier(SessionRepository& repository, NetworkInfo& networkInfo, SessionCacheService& cache,
                    ApiClient& apiClient, PreferencesStore& preferences,
                    std::chrono::milliseconds refreshInterval = kDefaultRefreshInterval, QObject* parent = nullptr);
    ~SessionNotifier() override;

    const SessionState& state() const { return m_state; }

    // Fetches the account ("me/"). Visible: loading is shown and a refusal
    // or failure sets the error. Offline: silent does nothing; visible
    // restores the cached account and says "No network connection" when
    // there is none. Returns at once while another refresh awaits the server.
    // Never fails.
    QCoro::Task<> refreshMe(bool silent = false);
    // Replaces the state with the cached account, keeping the present token
    // (the stored one when the state has none yet, as at start-up): signed
    // in from the cache until the server refuses the token. Nothing when no
    // account is cached. Never fails.
    void loadCachedSession();

    // The outcome is in the state afterwards: a token, or the error text. A
    // success answer without a token is a failed sign-in.
    //
    // A registration whose answer was lost, or that the server answered
    // without a token, may have made the account: a password registration
    // signs in with the same name and password to find out; when that
    // cannot tell (and for an e-mail registration) the error says the
    // account may exist. Only a failure before the request could leave
    // (refused or unknown host, no secure connection) made nothing; a
    // failure raised on this machine (the token cannot be kept) is shown as
    // it is. A later registration of the same name or address that the
    // server refuses as taken (by this learner) is settled the same way,
    // never shown as someone else's name; a refusal about anything else is
    // shown. The name or address is kept in the preferences from the moment
    // the request goes until its outcome is settled, so a run that ended
    // meanwhile leaves the same rule to the next one.
    QCoro::Task<> login(QString username, QString password);
    // Whether the server may have acted on a request that failed this way:
    // every failure but one before the request could leave, or one raised
    // on this machine.
    static bool mayHaveActed(std::exception_ptr failure);
    QCoro::Task<> loginByEmailCode(QString email, QString code);
    QCoro::Task<> registerAccount(QString username, QString password, std::optional<QString> email = std::nullopt);
    QCoro::Task<> registerByEmailCode(QString email, QString code);

    QCoro::Task<ApiResult> sendEmailVerification(QString email, QString purpose);
    QCoro::Task<ApiResult> bindEmail(QString email, QString code);
    QCoro::Task<ApiResult> setInitialPassword(QString password);
    QCoro::Task<ApiResult> requestPasswordReset(QString email);

    // Success clears the cache and signs out; failure sets "Logout failed".
    QCoro::Task<> logout();
    // Success clears the cache and signs out. A refusal sets the server's
    // text (or "Account deletion failed") and returns it. A request whose
    // answer was lost is settled by asking for the account: gone (401, 404)
    // is a success as above, still there the failure's text thrown on, and
    // when that cannot be told either AppError(kDeleteUnconfirmedMessage)
    // is thrown with the session kept.
    QCoro::Task<ApiResult> deleteAccount();

    // Stops the periodic refresh and both subscriptions. Idempotent.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The server has refused the session's token and the sign-out that
    // follows is on its way: a request that failed now failed for that.
    bool isTokenRefused() const;

    const QTimer& refreshTimer() const { return m_timer; }
    bool isRefreshing() const { return m_refreshing; }
    // How many refreshes have begun: which one is on its way.
    quint64 refreshesStarted() const { return m_refreshesStarted; }

Q_SIGNALS:
    void stateChanged(const parlowen::SessionState& previous, const parlowen::SessionState& next);
    // A refresh the server answered with the account, after the state took
    // it (also when nothing changed): the server is reachable again.
    void refreshed();
    // The server refused the token of a session that was on, and the state
    // is now signed out (after stateChanged). Not sent for a refusal when
    // no one was signed in.
    void sessionExpired();

private:
    void setState(SessionState next);
    // Applies a session result; throws AppError when a success carries
    // values of the wrong type. A success with a user but without a token
    // (absent, null or empty) takes `tokenWhenAbsent`.
    void applyResult(const SessionResult& result, std::optional<QString> tokenWhenAbsent = std::nullopt);
    // The token the requests carry; nothing when none is stored or the store
    // cannot be read.
    std::optional<QString> storedToken() const;
    void beginSignIn();
    // What became of one session-bearing call: its result, or the failure
    // that left no usable answer.
    struct SignInOutcome {
        std::optional<SessionResult> result;
        std::exception_ptr failure;
        // A success that brought a token.
        bool signedIn() const;
    };
    static QCoro::Task<SignInOutcome> attempt(QCoro::Task<SessionResult> call);
    // Applies a sign-in's outcome to the state.
    void finishSignIn(const SignInOutcome& outcome);
    // Whether a registration that ended this way may have made the account.
    static bool mayHaveRegistered(const SignInOutcome& outcome);
    QCoro::Task<> signIn(QCoro::Task<SessionResult> call);
    void startPeriodicRefresh();
    void onTick();
    void onConnectivityChanged(bool connected);
    void onUnauthorized();
    // Ends the session: the signed-out state, and any refresh still out is
    // answered for a session that no longer exists.
    void signOut();
    // Notes `name` as the unsettled registration (empty: none), here and in
    // the preferences.
    void noteUnsettledRegistration(const QString& name);
    // Writes `name` (empty: removes it) as the unsettled registration in the
    // preferences, when it is not there already; a failed write is logged.
    void storeUnsettledRegistration(const QString& name);

    SessionRepository& m_repository;
    NetworkInfo& m_network;
    SessionCacheService& m_cache;
    ApiClient& m_api;
    PreferencesStore& m_preferences;
    SessionState m_state;
    QTimer m_timer;
    QMetaObject::Connection m_connectivitySubscription;
    QMetaObject::Connection m_unauthorizedSubscription;
    bool m_refreshing = false;
    quint64 m_refreshesStarted = 0;
    bool m_confirmingDeletion = false;
    bool m_disposed = false;
    // Moves on every sign-out and sign-in; a refresh answer is applied only
    // under the generation it was asked in.
    quint64 m_sessionGeneration = 0;
    // The name or address of a registration whose outcome is not known yet:
    // a refusal of its next registration may be about the learner's own
    // new account. The preferences hold it too, and while a registration
    // is out, that registration's name.
    QString m_unsettledRegistration;
};

} // namespace parlowen
