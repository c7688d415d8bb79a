#include "features/auth/application/session_notifier.h"

#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"
#include "core/logging/log_categories.h"
#include "core/network/api_client.h"
#include "core/network/network_info.h"
#include "core/preferences/preferences_store.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/data/session_repository.h"

#include <QDebug>
#include <QPointer>

#include <initializer_list>

namespace parlowen {

namespace {

// The text of a failure without a usable answer; what only a developer can
// read goes to the log.
QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        if (!e.detail().isEmpty())
            qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] failed: ") + errorLogText(e);
        return e.message();
    } catch (const std::exception& e) {
        qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] failed: ") + errorLogText(e);
        return kRequestFailedMessage;
    } catch (...) {
        qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] failed: ") + describeException(error);
        return kRequestFailedMessage;
    }
}

// Whether a transport failure came before the request could have left this
// machine (refused or unknown host or proxy, no secure connection, a refused
// redirect): the server cannot have acted on it. Any other failure (a broken
// connection, a network that went away, no answer in time) may have come
// after the server had it, whatever text it shows.
bool failedBeforeSending(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return true;
    default:
        return false;
    }
}

// Whether a registration's refusal may be about the name or address itself
// (taken, by the learner's own earlier attempt): it names that field, or its
// text or code speaks of a name, an address or an existing account. A refusal
// about anything else (the password, the code, too many attempts) is shown.
bool mayBeAboutTheName(const Json& error, std::initializer_list<std::string_view> fields)
{
    for (std::string_view field : fields) {
        if (json::findMember(error, field))
            return true;
        const Json* fieldErrors = json::findMember(error, "field_errors");
        if (fieldErrors && fieldErrors->is_object() && json::findMember(*fieldErrors, field))
            return true;
    }
    QString said = extractErrorMessage(error);
    if (const Json* code = json::findMember(error, "error_code"); code && code->is_string())
        said += u' ' + QString::fromStdString(code->get<std::string>());
    static const QStringList kWords = {
        QStringLiteral("用户名"),  QStringLiteral("账号"),   QStringLiteral("帐号"),  QStringLiteral("邮箱"),
        QStringLiteral("已存在"),  QStringLiteral("已注册"), QStringLiteral("占用"),  QStringLiteral("user"),
        QStringLiteral("email"),   QStringLiteral("exist"),  QStringLiteral("taken"), QStringLiteral("duplicate"),
        QStringLiteral("already"),
    };
    for (const QString& word : kWords) {
        if (said.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

template <typename T>
std::optional<T> typedMember(const Json& object, std::string_view key, bool (Json::*isType)() const noexcept)
{
    const Json* value = json::findMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!(value->*isType)())
        throw AppError(ApiClient::kInvalidResponseMessage);
    return value->get<T>();
}

} // namespace

SessionNotifier::SessionNotifier(SessionRepository& repository, NetworkInfo& networkInfo, SessionCacheService& cache,
                                 ApiClient& apiClient, PreferencesStore& preferences,
                                 std::chrono::milliseconds refreshInterval, QObject* parent)
    : QObject(parent)
    , m_repository(repository)
    , m_network(networkInfo)
    , m_cache(cache)
    , m_api(apiClient)
    , m_preferences(preferences)
    , m_unsettledRegistration(preferences.getString(kUnsettledRegistrationKey).value_or(QString()))
{
    m_timer.setInterval(refreshInterval);
    startPeriodicRefresh();
    m_connectivitySubscription = connect(&m_network, &NetworkInfo::onConnectivityChanged, this,
                                         &SessionNotifier::onConnectivityChanged);
    m_unauthorizedSubscription = connect(&m_api, &ApiClient::unauthorizedEvents, this,
                                         &SessionNotifier::onUnauthorized);
}

SessionNotifier::~SessionNotifier()
{
    dispose();
}

void SessionNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_timer.stop();
    disconnect(m_connectivitySubscription);
    disconnect(m_unauthorizedSubscription);
}

void SessionNotifier::setState(SessionState next)
{
    if (next == m_state)
        return;
    const SessionState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
}

void SessionNotifier::startPeriodicRefresh()
{
    m_timer.stop();
    m_timer.disconnect(this);
    connect(&m_timer, &QTimer::timeout, this, &SessionNotifier::onTick);
    m_timer.start();
}

void SessionNotifier::onTick()
{
    if (m_disposed || !m_state.hasSession())
        return;
    spawn(QStringLiteral("SessionNotifier.periodicRefresh"), refreshMe(true));
}

void SessionNotifier::onConnectivityChanged(bool connected)
{
    if (!connected || m_disposed || !m_state.hasSession())
        return;
    spawn(QStringLiteral("SessionNotifier.reconnect"), refreshMe(true));
}

void SessionNotifier::onUnauthorized()
{
    // A refusal that answers the check after a deletion is the deletion's
    // own outcome, not an ended session.
    const bool hadSession = m_state.hasSession() && !m_confirmingDeletion;
    m_cache.clearCache();
    // The current profile is left alone here; whoever follows the user
    // decides about it.
    QPointer<SessionNotifier> self(this);
    signOut();
    if (self && hadSession)
        Q_EMIT sessionExpired();
}

bool SessionNotifier::isTokenRefused() const
{
    return m_state.hasSession() && m_api.authFailureHandled();
}

void SessionNotifier::signOut()
{
    ++m_sessionGeneration;
    setState(SessionState{});
}

void SessionNotifier::noteUnsettledRegistration(const QString& name)
{
    m_unsettledRegistration = name;
    storeUnsettledRegistration(name);
}

void SessionNotifier::storeUnsettledRegistration(const QString& name)
{
    if (m_preferences.getString(kUnsettledRegistrationKey).value_or(QString()) == name)
        return;
    try {
        if (name.isEmpty())
            m_preferences.remove(kUnsettledRegistrationKey);
        else
            m_preferences.setString(kUnsettledRegistrationKey, name);
    } catch (...) {
        // The rule still holds in this run; only a restart loses it.
        qCWarning(lcAuth).noquote() << QStringLiteral("[SessionNotifier] unsettled registration not kept: %1")
                                           .arg(describeException(std::current_exception()));
    }
}

void SessionNotifier::applyResult(const SessionResult& result, std::optional<QString> tokenWhenAbsent)
{
    if (!result.success) {
        setState(m_state.copyWith({.loading = false, .error = extractErrorMessage(result.data)}));
        return;
    }
    const Json& body = result.data;
    SessionState next;
    const std::optional<std::string> token = typedMember<std::string>(body, "token", &Json::is_string);
    if (const Json* user = json::findMember(body, "user"); user && !user->is_null()) {
        if (!user->is_object())
            throw AppError(ApiClient::kInvalidResponseMessage);
        next.user = *user;
    }
    if (token && !token->empty())
        next.token = QString::fromStdString(*token);
    else if (next.user)
        next.token = std::move(tokenWhenAbsent);
    next.hasPassword = typedMember<bool>(body, "has_password", &Json::is_boolean);
    next.defaultProfileId = typedMember<qint64>(body, "default_profile_id", &Json::is_number_integer);
    setState(next);
    // Errors end inside the cache; a cached copy is a convenience only.
    m_cache.saveSessionData(next.user, next.hasPassword, next.defaultProfileId);
}

std::optional<QString> SessionNotifier::storedToken() const
{
    try {
        if (std::optional<QString> stored = m_api.loadToken(); stored && !stored->isEmpty())
            return stored;
    } catch (...) {
        qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] stored token not read: %1")
                                         .arg(describeException(std::current_exception()));
    }
    return std::nullopt;
}

void SessionNotifier::loadCachedSession()
{
    try {
        const std::optional<CachedSessionData> cached = m_cache.loadSessionData();
        if (!cached || !cached->user)
            return;
        SessionState next;
        // The stored token is the session until the server refuses it: a
        // server that cannot be reached says nothing about it, and the
        // learner keeps their data meanwhile.
        next.token = m_state.token ? m_state.token : m_api.loadToken();
        next.user = cached->user;
        next.hasPassword = cached->hasPassword;
        next.defaultProfileId = cached->defaultProfileId;
        setState(std::move(next));
    } catch (...) {
        qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] cached session not loaded: %1")
                                         .arg(describeException(std::current_exception()));
    }
}

QCoro::Task<> SessionNotifier::refreshMe(bool silent)
{
    if (m_refreshing)
        co_return;
    QPointer<SessionNotifier> self(this);
    const bool connected = co_await m_network.isConnected();
    // Another refresh may have started while connectivity was asked.
    if (!self || m_refreshing)
        co_return;

    if (!connected) {
        if (silent)
            co_return;
        loadCachedSession();
        if (!m_state.user)
            setState(m_state.copyWith({.loading = false, .error = kNoNetworkMessage}));
        else
            setState(m_state.copyWith({.loading = false}));
        co_return;
    }

    if (silent)
        setState(m_state.copyWith());
    else
        setState(m_state.copyWith({.loading = true}));
    m_refreshing = true;
    ++m_refreshesStarted;
    const quint64 generation = m_sessionGeneration;
    std::optional<SessionResult> result;
    std::exception_ptr failure;
    try {
        result = co_await m_repository.me();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_refreshing = false;
    if (generation != m_sessionGeneration) {
        qCDebug(lcAuth, "[SessionNotifier] refresh answered after the session changed; dropped");
        co_return;
    }

    if (result) {
        if (result->success) {
            try {
                // The account answer need not carry a token: the session goes
                // on with the one the request was sent with.
                applyResult(*result, storedToken());
                if (self)
                    Q_EMIT refreshed();
                co_return;
            } catch (...) {
                failure = std::current_exception();
            }
        } else if (silent) {
            setState(m_state.copyWith({.loading = false}));
            co_return;
        } else {
            applyResult(*result);
            co_return;
        }
    }
    qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] refresh failed: %1").arg(failureText(failure));
    if (silent)
        setState(m_state.copyWith({.loading = false}));
    else
        setState(m_state.copyWith({.loading = false, .error = failureText(failure)}));
}

void SessionNotifier::beginSignIn()
{
    setState(m_state.copyWith({.loading = true}));
}

bool SessionNotifier::SignInOutcome::signedIn() const
{
    if (!result || !result->success)
        return false;
    const Json* token = json::findMember(result->data, "token");
    return token && token->is_string() && !token->get<std::string>().empty();
}

QCoro::Task<SessionNotifier::SignInOutcome> SessionNotifier::attempt(QCoro::Task<SessionResult> call)
{
    SignInOutcome outcome;
    try {
        outcome.result = co_await std::move(call);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

void SessionNotifier::finishSignIn(const SignInOutcome& outcome)
{
    std::exception_ptr failure = outcome.failure;
    if (outcome.result && outcome.result->success && !outcome.signedIn()) {
        // Answered as done, yet no session came with it: the requests
        // would go out without a token, so the learner is not signed in.
        qCDebug(lcAuth, "[SessionNotifier] the sign-in answer carries no token");
        setState(m_state.copyWith({.loading = false, .error = kSignInWithoutTokenMessage}));
        return;
    }
    if (outcome.result) {
        try {
            // A new session: a refresh of the one before must not overwrite it.
            if (outcome.result->success) {
                ++m_sessionGeneration;
                noteUnsettledRegistration(QString());
            }
            applyResult(*outcome.result);
            return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    setState(m_state.copyWith({.loading = false, .error = failureText(failure)}));
}

bool SessionNotifier::mayHaveRegistered(const SignInOutcome& outcome)
{
    if (outcome.result)
        return outcome.result->success && !outcome.signedIn();
    return mayHaveActed(outcome.failure);
}

bool SessionNotifier::mayHaveActed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiTransportError& e) {
        // Decided on the kind, not the text: "cannot connect" also covers a
        // network that went away after the request was out.
        return !failedBeforeSending(e.code());
    } catch (const AppError& e) {
        // An answer that could not be used came from a server that may have
        // acted; any other failure was raised here and says what it is.
        return e.message() == ApiClient::kInvalidResponseMessage;
    } catch (...) {
        // A lost or unusable answer: the server may have acted.
        return true;
    }
}

QCoro::Task<> SessionNotifier::signIn(QCoro::Task<SessionResult> call)
{
    QPointer<SessionNotifier> self(this);
    auto calling = attempt(std::move(call));
    SignInOutcome outcome = co_await std::move(calling);
    if (self)
        finishSignIn(outcome);
}

QCoro::Task<> SessionNotifier::login(QString username, QString password)
{
    beginSignIn();
    co_await signIn(m_repository.loginByUsername(std::move(username), std::move(password)));
}

QCoro::Task<> SessionNotifier::loginByEmailCode(QString email, QString code)
{
    beginSignIn();
    co_await signIn(m_repository.loginByEmailCode(std::move(email), std::move(code)));
}

QCoro::Task<> SessionNotifier::registerAccount(QString username, QString password, std::optional<QString> email)
{
    beginSignIn();
    QPointer<SessionNotifier> self(this);
    const bool earlierUnsettled = !m_unsettledRegistration.isEmpty() && m_unsettledRegistration == username;
    // Kept before the request leaves: a run that ends before its answer
    // cannot tell whether the account was made.
    storeUnsettledRegistration(username);
    auto registering = attempt(m_repository.registerByUsername(username, password, std::move(email)));
    SignInOutcome outcome = co_await std::move(registering);
    if (!self)
        co_return;
    const bool unknown = mayHaveRegistered(outcome);
    // Refused after an earlier attempt whose outcome was lost: the name may
    // be taken by that attempt's account.
    const bool refusedAfterUnknown = earlierUnsettled && outcome.result && !outcome.result->success
        && mayBeAboutTheName(outcome.result->data, {"username", "email"});
    if (!unknown && !refusedAfterUnknown) {
        finishSignIn(outcome);
        storeUnsettledRegistration(m_unsettledRegistration);
        co_return;
    }
    // The account, if it was made, takes this name and password.
    qCDebug(lcAuth, "[SessionNotifier] registration outcome unknown; signing in to find out");
    noteUnsettledRegistration(username);
    auto signingIn = attempt(m_repository.loginByUsername(username, std::move(password)));
    SignInOutcome settled = co_await std::move(signingIn);
    if (!self)
        co_return;
    if (settled.signedIn()) {
        finishSignIn(settled);
        co_return;
    }
    if (settled.result && !settled.result->success && !outcome.result) {
        // The answer was lost and no account of this name opens with this
        // password: the failure stands. The name stays noted: the server
        // may still be making the account.
        finishSignIn(outcome);
        co_return;
    }
    setState(m_state.copyWith({.loading = false, .error = kRegistrationUnsettledMessage}));
}

QCoro::Task<> SessionNotifier::registerByEmailCode(QString email, QString code)
{
    beginSignIn();
    QPointer<SessionNotifier> self(this);
    const bool earlierUnsettled = !m_unsettledRegistration.isEmpty() && m_unsettledRegistration == email;
    storeUnsettledRegistration(email);
    auto registering = attempt(m_repository.registerByEmailCode(email, std::move(code)));
    SignInOutcome outcome = co_await std::move(registering);
    if (!self)
        co_return;
    // A one-time code cannot sign in again: the learner is told the account
    // may exist and signs in.
    if (mayHaveRegistered(outcome)
        || (earlierUnsettled && outcome.result && !outcome.result->success
            && mayBeAboutTheName(outcome.result->data, {"email"}))) {
        noteUnsettledRegistration(email);
        setState(m_state.copyWith({.loading = false, .error = kRegistrationUnsettledMessage}));
        co_return;
    }
    finishSignIn(outcome);
    storeUnsettledRegistration(m_unsettledRegistration);
}

QCoro::Task<ApiResult> SessionNotifier::sendEmailVerification(QString email, QString purpose)
{
    co_return co_await m_repository.sendEmailVerification(std::move(email), std::move(purpose));
}

QCoro::Task<ApiResult> SessionNotifier::bindEmail(QString email, QString code)
{
    co_return co_await m_repository.bindEmail(std::move(email), std::move(code));
}

QCoro::Task<ApiResult> SessionNotifier::setInitialPassword(QString password)
{
    co_return co_await m_repository.setInitialPassword(std::move(password));
}

QCoro::Task<ApiResult> SessionNotifier::requestPasswordReset(QString email)
{
    co_return co_await m_repository.requestPasswordReset(std::move(email));
}

QCoro::Task<> SessionNotifier::logout()
{
    QPointer<SessionNotifier> self(this);
    setState(m_state.copyWith({.loading = true}));
    bool loggedOut = false;
    try {
        loggedOut = co_await m_repository.logout();
    } catch (...) {
        qCDebug(lcAuth).noquote()
            << QStringLiteral("[SessionNotifier] logout failed: %1").arg(describeException(std::current_exception()));
    }
    if (!self)
        co_return;
    if (!loggedOut) {
        setState(m_state.copyWith({.loading = false, .error = kLogoutFailedMessage}));
        co_return;
    }
    m_cache.clearCache();
    signOut();
}

QCoro::Task<ApiResult> SessionNotifier::deleteAccount()
{
    QPointer<SessionNotifier> self(this);
    setState(m_state.copyWith({.loading = true}));
    std::optional<ApiResult> result;
    std::exception_ptr failure;
    try {
        result = co_await m_repository.deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        // The server may have deleted the account before its answer was
        // lost: the account itself tells, before anything is said.
        std::optional<bool> exists;
        m_confirmingDeletion = true;
        try {
            auto asking = m_repository.accountExists();
            exists = co_await std::move(asking);
        } catch (...) {
            qCDebug(lcAuth).noquote() << QStringLiteral("[SessionNotifier] account not found out after deletion: %1")
                                             .arg(describeException(std::current_exception()));
        }
        if (self)
            m_confirmingDeletion = false;
        if (exists == false) {
            failure = nullptr;
            result = ApiResult::ok();
        } else if (!exists) {
            failure = std::make_exception_ptr(AppError(kDeleteUnconfirmedMessage));
        }
    }
    if (failure) {
        if (self)
            setState(m_state.copyWith({.loading = false, .error = failureText(failure)}));
        std::rethrow_exception(failure);
    }
    if (self) {
        if (result->success) {
            m_cache.clearCache();
            signOut();
        } else {
            setState(m_state.copyWith({.loading = false, .error = result->message.value_or(kDeleteFailedMessage)}));
        }
    }
    co_return ApiResult(*result);
}

} // namespace parlowen
