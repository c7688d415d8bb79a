// The account endpoints: request lines and bodies, strict success statuses,
// token saving and deletion, auth headers, and the error-text rule.

#include "features/auth/data/session_repository.h"
#include "support/event_loop.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::RecordedRequest;
using test::Response;

namespace {

// Parses a literal JSON text, for building response bodies and expected data.
Json parse(const char* text)
{
    return Json::parse(text);
}

// Gives "ok " or "failed " followed by the result data as compact JSON, for example failed
// {"detail":"bad"}; tests check the "ok " prefix or compare the whole text.
QString resultText(const SessionResult& result)
{
    return (result.success ? u"ok "_s : u"failed "_s) + QString::fromUtf8(dumpCompact(result.data));
}

QString resultText(const ApiResult& result)
{
    return result.success ? u"ok"_s : u"failed "_s + result.message.value_or(u"<none>"_s);
}

// logout reports a bare bool, shown here as "true" or "false".
QString resultText(bool result)
{
    return result ? u"true"_s : u"false"_s;
}

// One repository call with fixed arguments; its outcome as text.
using Call = std::function<QString(SessionRepository&)>;

// Wraps a coroutine-starting lambda into a Call that awaits it to the end and picks the resultText
// overload by T; exceptions thrown by awaitTask pass through to the test, which the throw checks
// rely on.
template <typename T>
Call call(std::function<QCoro::Task<T>(SessionRepository&)> start)
{
    return [start](SessionRepository& r) { return resultText(awaitTask(start(r))); };
}

// The request line one operation must produce, together with the call that triggers it.
struct Endpoint {
    QString method;
    QString path;
    Call run;
};

// Every operation of the repository, by name.
Endpoint endpoint(const QString& name)
{
    using R = SessionRepository;
    // The login arguments are padded with spaces on purpose: requestsAreExact expects them sent
    // untrimmed.
    if (name == u"me")
        return {u"GET"_s, R::kMePath, call<SessionResult>([](R& r) { return r.me(); })};
    if (name == u"loginByUsername")
        return {u"POST"_s, R::kLoginUsernamePath,
                call<SessionResult>([](R& r) { return r.loginByUsername(u" amy "_s, u" pw "_s); })};
    // Both code operations post to the same path; only the purpose field in the body tells login
    // from register.
    if (name == u"loginByEmailCode")
        return {u"POST"_s, R::kEmailCodeAuthPath,
                call<SessionResult>([](R& r) { return r.loginByEmailCode(u"a@x.org"_s, u"123456"_s); })};
    if (name == u"registerByEmailCode")
        return {u"POST"_s, R::kEmailCodeAuthPath,
                call<SessionResult>([](R& r) { return r.registerByEmailCode(u"a@x.org"_s, u"654321"_s); })};
    if (name == u"registerByUsername")
        return {u"POST"_s, R::kRegisterUsernamePath,
                call<SessionResult>([](R& r) { return r.registerByUsername(u"amy"_s, u"pw"_s, u"a@x.org"_s); })};
    // The empty and the omitted e-mail are separate cases, yet both must send a body with no email
    // key.
    if (name == u"registerByUsername, empty e-mail")
        return {u"POST"_s, R::kRegisterUsernamePath,
                call<SessionResult>([](R& r) { return r.registerByUsername(u"amy"_s, u"pw"_s, u""_s); })};
    if (name == u"registerByUsername, no e-mail")
        return {u"POST"_s, R::kRegisterUsernamePath,
                call<SessionResult>([](R& r) { return r.registerByUsername(u"amy"_s, u"pw"_s); })};
    if (name == u"sendEmailVerification")
        return {u"POST"_s, R::kSendEmailVerificationPath,
                call<ApiResult>([](R& r) { return r.sendEmailVerification(u"a@x.org"_s, u"bind"_s); })};
    if (name == u"bindEmail")
        return {u"POST"_s, R::kBindEmailPath,
                call<ApiResult>([](R& r) { return r.bindEmail(u"a@x.org"_s, u"111111"_s); })};
    if (name == u"setInitialPassword")
        return {u"POST"_s, R::kSetInitialPasswordPath,
                call<ApiResult>([](R& r) { return r.setInitialPassword(u"secret 1"_s); })};
    if (name == u"requestPasswordReset")
        return {u"POST"_s, R::kPasswordResetPath,
                call<ApiResult>([](R& r) { return r.requestPasswordReset(u"a@x.org"_s); })};
    if (name == u"logout")
        return {u"POST"_s, R::kLogoutPath, call<bool>([](R& r) { return r.logout(); })};
    if (name == u"deleteAccount")
        return {u"POST"_s, R::kDeletePath, call<ApiResult>([](R& r) { return r.deleteAccount(); })};
    // qFatal ends the run, so a misspelt operation in a data row cannot pass silently.
    qFatal("unknown operation");
}

} // namespace

class TstSessionRepository : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<SessionRepository> m_repo;

    void answer(const QString& method, const QString& path, Response response)
    {
        m_rig.server->on(method, path, std::move(response));
    }

private slots:
    // Called before each data row, so each row gets a fresh server, client and repository and no
    // answers or token carried over.
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_repo = std::make_unique<SessionRepository>(*m_api);
    }

    void cleanup()
    {
        m_repo.reset();
        m_api.reset();
        m_rig.stop();
    }

    // ---- requests ------------------------------------------------------------------

    void requestsAreExact_data()
    {
        // body holds the exact bytes expected on the wire; me has an empty body because it is a
        // GET, and logout and delete send an empty object. auth says whether an Authorization
        // header must appear.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("auth");
        QTest::newRow("me") << u"me"_s << QByteArray() << true;
        QTest::newRow("login by name, untrimmed")
            << u"loginByUsername"_s << QByteArray("{\"username\":\" amy \",\"password\":\" pw \"}") << false;
        QTest::newRow("login by code")
            << u"loginByEmailCode"_s
            << QByteArray("{\"email\":\"a@x.org\",\"verification_code\":\"123456\",\"purpose\":\"login\"}") << false;
        QTest::newRow("register by code")
            << u"registerByEmailCode"_s
            << QByteArray("{\"email\":\"a@x.org\",\"verification_code\":\"654321\",\"purpose\":\"register\"}") << false;
        QTest::newRow("register by name")
            << u"registerByUsername"_s << QByteArray("{\"username\":\"amy\",\"password\":\"pw\",\"email\":\"a@x.org\"}")
            << false;
        QTest::newRow("register, empty e-mail") << u"registerByUsername, empty e-mail"_s
                                                << QByteArray("{\"username\":\"amy\",\"password\":\"pw\"}") << false;
        QTest::newRow("register, no e-mail")
            << u"registerByUsername, no e-mail"_s << QByteArray("{\"username\":\"amy\",\"password\":\"pw\"}") << false;
        QTest::newRow("send code") << u"sendEmailVerification"_s
                                   << QByteArray("{\"email\":\"a@x.org\",\"purpose\":\"bind\"}") << false;
        QTest::newRow("bind e-mail") << u"bindEmail"_s
                                     << QByteArray("{\"email\":\"a@x.org\",\"verification_code\":\"111111\"}") << true;
        QTest::newRow("initial password")
            << u"setInitialPassword"_s << QByteArray("{\"new_password\":\"secret 1\"}") << true;
        QTest::newRow("password reset") << u"requestPasswordReset"_s << QByteArray("{\"email\":\"a@x.org\"}") << false;
        QTest::newRow("logout") << u"logout"_s << QByteArray("{}") << true;
        QTest::newRow("delete") << u"deleteAccount"_s << QByteArray("{}") << true;
    }

    void requestsAreExact()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        QFETCH(bool, auth);
        // A token is stored for every row, so the rows with auth false show that those calls leave
        // it out even though one exists.
        m_api->saveToken(u"tok-0"_s);
        const Endpoint e = endpoint(operation);
        // A 400 answer fails without throwing, so only the request is checked here and the outcome
        // is ignored.
        answer(e.method, e.path, Response::json({{"detail", "refused"}}, 400));
        e.run(*m_repo);
        // Exactly one request: the call neither retries nor sends anything more.
        QCOMPARE(m_rig.server->requestCount(), 1);
        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.method, e.method);
        QCOMPARE(request.path, e.path);
        QCOMPARE(request.body, body);
        QCOMPARE(request.hasHeader("Authorization"), auth);
        if (auth)
            QCOMPARE(request.header("Authorization"), QByteArray("Token tok-0"));
    }

    // ---- statuses and the token ------------------------------------------------------

    void onlyTheOneSuccessStatusCounts_data()
    {
        // Each operation accepts one status only: 200 for the sign-ins, code registration and me,
        // and 201 for registration by username; any other 2xx code counts as a failure.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("sign-in 200") << u"loginByUsername"_s << 200 << true;
        QTest::newRow("sign-in 201") << u"loginByUsername"_s << 201 << false;
        QTest::newRow("code sign-in 201") << u"loginByEmailCode"_s << 201 << false;
        QTest::newRow("code registration 200") << u"registerByEmailCode"_s << 200 << true;
        QTest::newRow("registration 201") << u"registerByUsername"_s << 201 << true;
        QTest::newRow("registration 200") << u"registerByUsername"_s << 200 << false;
        QTest::newRow("me 200") << u"me"_s << 200 << true;
        QTest::newRow("me 204") << u"me"_s << 204 << false;
    }

    void onlyTheOneSuccessStatusCounts()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        m_api->saveToken(u"old"_s);
        const Endpoint e = endpoint(operation);
        // The body always carries token "new", so the stored token shows whether the response was
        // taken: on success it becomes new, otherwise it stays old.
        answer(e.method, e.path, Response::json(parse("{\"token\":\"new\",\"user\":{\"id\":1}}"), status));
        const QString outcome = e.run(*m_repo);
        QCOMPARE(outcome.startsWith(u"ok "_s), succeeds);
        // A refused response never stores its token.
        QCOMPARE(m_api->loadToken(), std::optional<QString>(succeeds ? u"new"_s : u"old"_s));
    }

    void successWithoutTokenSavesNothing_data()
    {
        // A 200 answer whose token is missing, null or empty still succeeds, but must not
        // overwrite the stored token.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("missing") << QByteArray("{\"user\":{\"id\":1}}");
        QTest::newRow("null") << QByteArray("{\"token\":null,\"user\":{\"id\":1}}");
        QTest::newRow("empty") << QByteArray("{\"token\":\"\",\"user\":{\"id\":1}}");
    }

    void successWithoutTokenSavesNothing()
    {
        QFETCH(QByteArray, body);
        m_api->saveToken(u"old"_s);
        answer(u"GET"_s, SessionRepository::kMePath, Response::text(body, 200, "application/json"));
        const SessionResult result = awaitTask(m_repo->me());
        QVERIFY(result.success);
        // The data is the parsed body, not trimmed or rebuilt.
        QVERIFY(result.data == Json::parse(body.toStdString()));
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"old"_s));
    }

    // The token is in the store when the call completes, so the very next
    // request carries it (and its 401 cannot sign the new session out).
    void signInTokenIsStoredBeforeTheResultIsUsed()
    {
        // The sign-in answer carries a new token, and the following me must carry it.
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath,
               Response::json(parse("{\"token\":\"fresh\",\"user\":{\"id\":7}}")));
        answer(u"GET"_s, SessionRepository::kMePath, Response::json(parse("{\"user\":{\"id\":7}}")));
        // Counts the client's unauthorised events; none may fire, because the next request already
        // uses the new token.
        QSignalSpy unauthorized(m_api.get(), &ApiClient::unauthorizedEvents);
        const SessionResult result = awaitTask(m_repo->loginByUsername(u"amy"_s, u"pw"_s));
        QVERIFY(result.success);
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"fresh"_s));
        awaitTask(m_repo->me());
        QCOMPARE(m_rig.server->lastRequest().header("Authorization"), QByteArray("Token fresh"));
        QCOMPARE(unauthorized.count(), 0);
    }

    void unusableSuccessBodiesThrow_data()
    {
        // Bodies that are not a JSON object, or whose token is not a string, cannot be used even
        // with a 200 status.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("web page") << QByteArray("<html>ok</html>");
        QTest::newRow("list") << QByteArray("[{\"token\":\"t\"}]");
        QTest::newRow("token is a number") << QByteArray("{\"token\":5}");
    }

    void unusableSuccessBodiesThrow()
    {
        QFETCH(QByteArray, body);
        m_api->saveToken(u"old"_s);
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath, Response::text(body, 200, "application/json"));
        QVERIFY_THROWS_EXCEPTION(AppError, awaitTask(m_repo->loginByUsername(u"a"_s, u"b"_s)));
        // The throw leaves the stored token untouched.
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"old"_s));
    }

    void successBodyIsDecodedByItsCharset()
    {
        // The body is UTF-8; the non-ASCII username must come back as the same characters.
        const QByteArray body = u"{\"user\":{\"username\":\"小明\"}}"_s.toUtf8();
        answer(u"GET"_s, SessionRepository::kMePath, Response::text(body, 200, "application/json"));
        const SessionResult result = awaitTask(m_repo->me());
        QCOMPARE(QString::fromStdString(result.data["user"]["username"].get<std::string>()), u"小明"_s);
    }

    // ---- failures ----------------------------------------------------------------------

    void refusedSessionCallsKeepTheErrorObject_data()
    {
        // Failed session calls keep an object body as it is, wrap a list or a string under
        // "error", and give {"detail":"Request failed"} for a body that is not JSON.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("object kept") << QByteArray("{\"detail\":\"bad\",\"error_code\":\"x\"}")
                                     << QByteArray("application/json")
                                     << u"failed {\"detail\":\"bad\",\"error_code\":\"x\"}"_s;
        QTest::newRow("list wrapped") << QByteArray("[\"a\",\"b\"]") << QByteArray("application/json")
                                      << u"failed {\"error\":[\"a\",\"b\"]}"_s;
        QTest::newRow("text wrapped") << QByteArray("\"nope\"") << QByteArray("application/json")
                                      << u"failed {\"error\":\"nope\"}"_s;
        QTest::newRow("web page") << QByteArray("<html>502</html>") << QByteArray("text/html")
                                  << u"failed {\"detail\":\"Request failed\"}"_s;
    }

    void refusedSessionCallsKeepTheErrorObject()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expected);
        answer(u"POST"_s, SessionRepository::kLoginUsernamePath, Response::text(body, 400, contentType));
        QCOMPARE(resultText(awaitTask(m_repo->loginByUsername(u"a"_s, u"b"_s))), expected);
    }

    void errorTexts_data()
    {
        // The rows show the lookup order. A non-empty error is used untrimmed. A null or empty
        // error falls through to detail or message, which are trimmed. Numbers and booleans become
        // their text, and a list under error its JSON. non_field_errors gives its first non-blank
        // entry, field_errors the first message it holds. A last deep search of other keys ignores
        // error_code, and "Request failed" is the fallback.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error") << QByteArray("{\"error\":\"Wrong password\",\"detail\":\"d\"}") << u"Wrong password"_s;
        QTest::newRow("error keeps its blanks") << QByteArray("{\"error\":\"Bad \"}") << u"Bad "_s;
        QTest::newRow("null error, detail") << QByteArray("{\"error\":null,\"detail\":\"Gone\"}") << u"Gone"_s;
        QTest::newRow("message last") << QByteArray("{\"message\":\"Later\"}") << u"Later"_s;
        QTest::newRow("empty error, detail found at the end, trimmed")
            << QByteArray("{\"error\":\"\",\"detail\":\"  Too many  \"}") << u"Too many"_s;
        QTest::newRow("number") << QByteArray("{\"detail\":429}") << u"429"_s;
        QTest::newRow("boolean") << QByteArray("{\"error\":false}") << u"false"_s;
        QTest::newRow("list under error") << QByteArray("{\"error\":[\"x\",1]}") << u"[\"x\",1]"_s;
        QTest::newRow("non-field list") << QByteArray("{\"non_field_errors\":[\"\",\" Taken \"]}") << u"Taken"_s;
        QTest::newRow("non-field text") << QByteArray("{\"non_field_errors\":\"Closed\"}") << u"Closed"_s;
        QTest::newRow("field errors") << QByteArray(
            "{\"field_errors\":{\"email\":[\"Invalid e-mail\",\"Used\"],\"name\":\"Short\"}}")
                                      << u"Invalid e-mail"_s;
        QTest::newRow("field errors not an object, found at the end")
            << QByteArray("{\"field_errors\":[\"Listed\"]}") << u"Listed"_s;
        QTest::newRow("any other key, deep")
            << QByteArray("{\"error_code\":\"E1\",\"username\":[{\"x\":\" Short \"}]}") << u"Short"_s;
        QTest::newRow("only error_code") << QByteArray("{\"error_code\":\"E1\"}") << u"Request failed"_s;
        QTest::newRow("nothing but blanks") << QByteArray("{\"a\":\" \",\"b\":[null,\"\"]}") << u"Request failed"_s;
        QTest::newRow("empty object") << QByteArray("{}") << u"Request failed"_s;
    }

    void errorTexts()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // Checks the extraction directly, then through a failed requestPasswordReset below.
        QCOMPARE(extractErrorMessage(Json::parse(body.toStdString())), expected);
        // The plain calls show the same text.
        answer(u"POST"_s, SessionRepository::kPasswordResetPath, Response::text(body, 400, "application/json"));
        QCOMPARE(awaitTask(m_repo->requestPasswordReset(u"a@x.org"_s)), ApiResult::failure(expected));
    }

    void plainCallsWithoutAnErrorObject_data()
    {
        // A 400 answer on a plain call whose body is not an object, or is empty, gives the fixed
        // text "Request failed".
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list") << QByteArray("[\"a\"]");
        QTest::newRow("web page") << QByteArray("<html>oops</html>");
        QTest::newRow("empty") << QByteArray();
    }

    void plainCallsWithoutAnErrorObject()
    {
        QFETCH(QByteArray, body);
        answer(u"POST"_s, SessionRepository::kBindEmailPath, Response::text(body, 400, "application/json"));
        QCOMPARE(awaitTask(m_repo->bindEmail(u"a@x.org"_s, u"1"_s)), ApiResult::failure(u"Request failed"_s));
    }

    void plainCallsWithoutAnAnswerHaveNoMessage_data()
    {
        // Only plain calls appear here: when the connection drops they return a failure without a
        // message instead of throwing.
        QTest::addColumn<QString>("operation");
        QTest::newRow("send code") << u"sendEmailVerification"_s;
        QTest::newRow("bind") << u"bindEmail"_s;
        QTest::newRow("initial password") << u"setInitialPassword"_s;
        QTest::newRow("reset") << u"requestPasswordReset"_s;
    }

    void plainCallsWithoutAnAnswerHaveNoMessage()
    {
        QFETCH(QString, operation);
        const Endpoint e = endpoint(operation);
        answer(e.method, e.path, Response::dropped());
        QCOMPARE(e.run(*m_repo), u"failed <none>"_s);
    }

    void sessionCallsWithoutAnAnswerThrow_data()
    {
        // Session calls throw ApiTransportError when the connection drops, unlike the plain calls
        // above.
        QTest::addColumn<QString>("operation");
        QTest::newRow("me") << u"me"_s;
        QTest::newRow("login") << u"loginByUsername"_s;
        QTest::newRow("logout") << u"logout"_s;
        QTest::newRow("delete") << u"deleteAccount"_s;
    }

    void sessionCallsWithoutAnAnswerThrow()
    {
        QFETCH(QString, operation);
        const Endpoint e = endpoint(operation);
        m_api->saveToken(u"kept"_s);
        answer(e.method, e.path, Response::dropped());
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, e.run(*m_repo));
        // A call that fails in transport keeps the stored token.
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"kept"_s));
    }

    // Only the configured server speaks for the session: a /me/ answer a
    // redirect fetched from another origin is refused, token and all.
    void meFromAnotherOriginIsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("other port") << u"127.0.0.1"_s;
        QTest::newRow("other host") << u"127.0.0.2"_s;
    }

    void meFromAnotherOriginIsRefused()
    {
        QFETCH(QString, host);
        test::FakeServer other;
        if (!other.start(QHostAddress(host)))
            QSKIP("that loopback address is not available here");
        // The other server's answer would be a full signed-in session with its own token, which
        // must not be taken.
        other.on(u"GET"_s, u"/elsewhere/"_s, Response::json({{"id", 9}, {"username", "mallory"}, {"token", "evil"}}));
        // The configured server answers /me/ with a 302 pointing to the other origin.
        answer(u"GET"_s, SessionRepository::kMePath,
               Response{.status = 302}.withHeader("Location", other.url(u"/elsewhere/"_s).toEncoded()));
        m_api->saveToken(u"kept"_s);
        try {
            awaitTask(m_repo->me());
            QFAIL("another origin's answer was taken");
        } catch (const ApiTransportError& e) {
            QCOMPARE(e.message(), ApiTransportError::kOtherText);
        }
        // The redirect is followed, since the other server gets one request, but its answer is
        // refused with kOtherText and the stored token stays.
        QCOMPARE(other.requestCount(), 1);
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"kept"_s));
    }

    // ---- logout and deletion -----------------------------------------------------------

    void logoutAndDeletion_data()
    {
        // logout gives true and removes the token only on 200, so 500 and 204 give false and keep
        // it. A failed delete shows the detail text of the body.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("tokenKept");
        QTest::newRow("logout 200") << u"logout"_s << 200 << u"true"_s << false;
        QTest::newRow("logout 500") << u"logout"_s << 500 << u"false"_s << true;
        QTest::newRow("logout 204") << u"logout"_s << 204 << u"false"_s << true;
        QTest::newRow("delete 200") << u"deleteAccount"_s << 200 << u"ok"_s << false;
        QTest::newRow("delete 500") << u"deleteAccount"_s << 500 << u"failed Server down"_s << true;
    }

    void logoutAndDeletion()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QString, expected);
        QFETCH(bool, tokenKept);
        m_api->saveToken(u"tok"_s);
        const Endpoint e = endpoint(operation);
        answer(e.method, e.path, Response::json({{"detail", "Server down"}}, status));
        QCOMPARE(e.run(*m_repo), expected);
        QCOMPARE(m_api->loadToken().has_value(), tokenKept);
    }

    // ---- 401 ------------------------------------------------------------------------------

    // Sent without auth, a refused sign-in neither deletes the stored token
    // nor raises the unauthorised event.
    void unauthenticatedCallsRefusedWith401_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("login") << u"loginByUsername"_s;
        QTest::newRow("code login") << u"loginByEmailCode"_s;
        QTest::newRow("registration") << u"registerByUsername"_s;
        QTest::newRow("code") << u"sendEmailVerification"_s;
        QTest::newRow("reset") << u"requestPasswordReset"_s;
    }

    void unauthenticatedCallsRefusedWith401()
    {
        QFETCH(QString, operation);
        m_api->saveToken(u"tok"_s);
        // The spy must exist before the call, so that an event raised during it is counted.
        QSignalSpy unauthorized(m_api.get(), &ApiClient::unauthorizedEvents);
        const Endpoint e = endpoint(operation);
        answer(e.method, e.path, Response::json({{"detail", "Invalid credentials"}}, 401));
        QVERIFY(e.run(*m_repo).startsWith(u"failed"_s));
        // Runs the queued events first, so a late unauthorised event would be counted before the
        // check.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(unauthorized.count(), 0);
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"tok"_s));
    }

    void authenticatedCallRefusedWith401IsAFailure()
    {
        m_api->saveToken(u"tok"_s);
        QSignalSpy unauthorized(m_api.get(), &ApiClient::unauthorizedEvents);
        answer(u"GET"_s, SessionRepository::kMePath, Response::json({{"detail", "Token expired"}}, 401));
        // With a token sent, the 401 comes back as a failed result rather than a throw, and its
        // data keeps the error object.
        const SessionResult result = awaitTask(m_repo->me());
        QVERIFY(!result.success);
        QCOMPARE(extractErrorMessage(result.data), u"Token expired"_s);
        // The event can arrive after the call returns, so the spy is polled for up to 15000 ms;
        // after it the token is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!unauthorized.isEmpty(), 15000);
        QCOMPARE(m_api->loadToken(), std::nullopt);
    }
};

// Runs the repository tests under a QCoreApplication, with an event loop but no GUI.
QTEST_GUILESS_MAIN(TstSessionRepository)
#include "tst_session_repository.moc"
