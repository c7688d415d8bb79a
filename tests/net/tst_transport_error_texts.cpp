// What a person reads when the server cannot be reached or answers badly:
// a Chinese text of the kind of failure, never the network layer's English
// or a program's "Exception: " prefix; the technical detail stays in the
// log. Against a loopback server (and a loopback port nothing listens on),
// through the API client and the sign-in that the login page shows.

#include "core/errors/app_error.h"
#include "core/network/network_info.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/clock.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_cache_service.h"
#include "features/auth/data/session_repository.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/log_capture.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::Response;

namespace {

class ConnectedNetwork final : public NetworkInfo {
public:
    QCoro::Task<bool> isConnected() override { co_return true; }
};

// Chinese, and no run of Latin letters that would be an English message.
void verifyShownText(const QString& text)
{
    static const QRegularExpression han(u"\\p{Han}"_s);
    static const QRegularExpression latinWord(u"[A-Za-z]{3,}"_s);
    QVERIFY2(text.contains(han), qPrintable(text));
    QVERIFY2(!text.contains(latinWord), qPrintable(text));
}

} // namespace

class TstTransportErrorTexts : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;

private slots:
    void init() { QVERIFY(m_rig.start()); }
    void cleanup() { m_rig.stop(); }

    void failuresReadAsChinese_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("transport"); // the client itself fails (no answer to hand on)
        QTest::addColumn<QString>("shown");  // what the sign-in shows
        QTest::addColumn<QString>("logged"); // the detail the log keeps
        QTest::newRow("connection refused")
            << u"refused"_s << true << ApiTransportError::kCannotConnectText << u"Connection refused"_s;
        QTest::newRow("nothing within the time limit")
            << u"hang"_s << true << ApiTransportError::kTimeoutText << u"The server sent nothing for 0.3 s"_s;
        QTest::newRow("connection dropped")
            << u"dropped"_s << true << ApiTransportError::kInterruptedText << u"closed"_s;
        QTest::newRow("500 with a malformed body")
            << u"malformed500"_s << false << kRequestFailedMessage << u"-> 500"_s;
        QTest::newRow("200 with a body that is not JSON")
            << u"notJson"_s << false << ApiClient::kInvalidResponseMessage << u"-> 200"_s;
    }
    void failuresReadAsChinese()
    {
        QFETCH(QString, fault);
        QFETCH(bool, transport);
        QFETCH(QString, shown);
        QFETCH(QString, logged);

        QString base = m_rig.server->baseUrl();
        if (fault == u"refused") {
            const quint16 port = test::closedPort();
            QVERIFY(port != 0);
            base = u"http://127.0.0.1:%1"_s.arg(port);
        } else if (fault == u"hang") {
            // Far past the limit the client is given below.
            m_rig.server->on(u"*"_s, u"/*"_s, Response::json({}).withDelay(60000));
        } else if (fault == u"dropped") {
            m_rig.server->on(u"*"_s, u"/*"_s, Response::dropped());
        } else if (fault == u"malformed500") {
            m_rig.server->on(u"*"_s, u"/*"_s, Response::text("{\"detail\": \"Internal", 500, "application/json"));
        } else {
            m_rig.server->on(u"*"_s, u"/*"_s,
                             Response::text("<html><body>Bad Gateway</body></html>", 200, "text/html"));
        }
        std::unique_ptr<ApiClient> api = m_rig.clientFor(base);
        // Only the hang needs a short limit; the other answers must not race
        // it on a busy machine.
        api->setTransferTimeout(fault == u"hang" ? std::chrono::milliseconds(300) : std::chrono::milliseconds(60000));

        // The client's own failure, as a screen formats it.
        if (transport) {
            test::LogCapture log;
            try {
                awaitTask(api->getJson(u"/api/ping/"_s));
                QFAIL("no failure");
            } catch (const ApiTransportError& error) {
                QCOMPARE(formatErrorText(error), shown);
                verifyShownText(formatErrorText(error));
                QVERIFY2(error.detail().contains(logged, Qt::CaseInsensitive), qPrintable(error.detail()));
                QVERIFY2(errorLogText(error).contains(error.detail()), qPrintable(errorLogText(error)));
            }
            QVERIFY2(!log.lines().filter(logged, Qt::CaseInsensitive).isEmpty(), qPrintable(log.lines().join(u'\n')));
        }

        // The sign-in: the error the login page shows.
        ConnectedNetwork network;
        SessionRepository repository(*api);
        SessionCacheService cache(*m_rig.store, Clock::system());
        SessionNotifier notifier(repository, network, cache, *api, PreferencesStore::instance());
        test::LogCapture log;
        awaitTask(notifier.login(u"amy"_s, u"pw"_s));
        const SessionState& state = notifier.state();
        QVERIFY(!state.isSignedIn());
        QVERIFY(state.error.has_value());
        QCOMPARE(*state.error, shown);
        // A refusal whose body can't be read keeps the account layer's own
        // fallback text, "Request failed"; every other text is Chinese.
        if (shown != kRequestFailedMessage)
            verifyShownText(*state.error);
        QVERIFY2(!log.lines().filter(logged, Qt::CaseInsensitive).isEmpty(), qPrintable(log.lines().join(u'\n')));
        notifier.dispose();
        QTRY_VERIFY(!notifier.isRefreshing());
    }

    // The "Exception: " of a program's failure is the log's, not the screen's.
    void shownTextHasNoPrefix()
    {
        const AppError error(u"服务器未返回视频列表"_s, u"GET /api/videos/ -> 503"_s);
        QCOMPARE(formatErrorText(error), u"服务器未返回视频列表"_s);
        QCOMPARE(errorLogText(error), u"Exception: 服务器未返回视频列表 (GET /api/videos/ -> 503)"_s);
    }
};

QTEST_MAIN(TstTransportErrorTexts)
#include "tst_transport_error_texts.moc"
