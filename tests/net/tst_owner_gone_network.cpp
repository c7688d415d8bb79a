// An owner that goes while its request is out: the answer (or the client's
// time limit) arrives later and must find nothing of the owner to touch. The
// server holds each answer until the owner is gone.

#include "core/config/app_config_service.h"
#include "core/network/api_client.h"
#include "core/storage/secure_store.h"
#include "features/auth/data/session_repository.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::Response;

namespace {

const QString kPath = u"/api/owner-gone/"_s;

QCoro::Task<QString> statusOf(QCoro::Task<ApiResponse> call)
{
    const ApiResponse response = co_await std::move(call);
    co_return u"status %1"_s.arg(response.statusCode);
}

QCoro::Task<QString> flagOf(QCoro::Task<bool> call)
{
    const bool value = co_await std::move(call);
    co_return value ? u"true"_s : u"false"_s;
}

QCoro::Task<QString> configurationOf(QCoro::Task<InitData> call)
{
    const InitData data = co_await std::move(call);
    co_return data == InitData() ? u"default configuration"_s : u"configuration "_s + data.newestVersion;
}

} // namespace

class TstOwnerGoneNetwork : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<SessionRepository> m_sessions;
    std::unique_ptr<AppConfigService> m_config;

    SecureStore& store() { return *m_rig.store; }

    // The call whose owner goes, and how that owner goes.
    struct Scenario {
        QCoro::Task<QString> call;
        std::function<void()> dropOwner;
    };

    Scenario scenario(const QString& name)
    {
        if (name == u"client"_s)
            return {statusOf(m_client->getJson(kPath, true)), [this] { m_client.reset(); }};
        if (name == u"session repository"_s) {
            m_sessions = std::make_unique<SessionRepository>(*m_client);
            return {flagOf(m_sessions->logout()), [this] { m_sessions.reset(); }};
        }
        if (name == u"session repository and client"_s) {
            m_sessions = std::make_unique<SessionRepository>(*m_client);
            return {flagOf(m_sessions->logout()), [this] {
                        m_sessions.reset();
                        m_client.reset();
                    }};
        }
        m_config = std::make_unique<AppConfigService>(store());
        return {configurationOf(m_config->fetchAndSave(*m_client)), [this] { m_config.reset(); }};
    }

private slots:
    void init()
    {
        QVERIFY(m_rig.start());
        m_client = m_rig.client();
        store().write(SecureStoreKeys::authToken, u"tok"_s);
    }

    void cleanup()
    {
        m_config.reset();
        m_sessions.reset();
        m_client.reset();
        m_rig.stop();
    }

    // The answer comes after the owner went: the caller still gets it (or
    // the client's failure), and nothing reaches the token, the cached
    // configuration or the client's signal.
    void answerAfterTheOwnerWent_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("client, 401") << u"client"_s << kPath << 401 << QByteArray("{}") << u"status 401"_s;
        QTest::newRow("session repository, logout")
            << u"session repository"_s << SessionRepository::kLogoutPath << 200 << QByteArray("{}") << u"true"_s;
        QTest::newRow("session repository and client, logout")
            << u"session repository and client"_s << SessionRepository::kLogoutPath << 200 << QByteArray("{}")
            << u"true"_s;
        QTest::newRow("configuration") << u"configuration"_s << AppConfigService::kInitPath << 200
                                       << QByteArray(R"({"newest_version":"9.9.9"})") << u"default configuration"_s;
    }
    void answerAfterTheOwnerWent()
    {
        QFETCH(QString, owner);
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_rig.server->on(u"*"_s, route, Response::text(body, status, "application/json"));
        m_rig.server->holdAnswers();
        QSignalSpy unauthorized(m_client.get(), &ApiClient::unauthorizedEvents);

        Scenario running = scenario(owner);
        test::Outcome<QString> outcome;
        auto collecting = test::collect(std::move(running.call), &outcome);
        QVERIFY(m_rig.server->waitForRequests(1));
        running.dropOwner();
        m_rig.server->releaseAnswers();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000);

        QCOMPARE(outcome.error, QString());
        QTEST(outcome.value.value_or(QString()), "outcome");
        QCOMPARE(store().read(SecureStoreKeys::authToken), std::optional<QString>(u"tok"_s));
        QVERIFY(!store().read(SecureStoreKeys::initDataRawJson));
        // Delivered from the event loop: one more turn lets a late one in.
        QCoreApplication::processEvents();
        QCOMPARE(unauthorized.size(), 0);
    }

    // The client's time limit ends a request no answer came to; the log
    // still names the limit the client was given.
    void timeLimitAfterTheClientWent()
    {
        test::LogCapture log;
        m_client->setTransferTimeout(300ms);
        m_rig.server->on(u"GET"_s, kPath, Response::json({}));
        m_rig.server->holdAnswers();
        test::Outcome<QString> outcome;
        auto collecting = test::collect(statusOf(m_client->getJson(kPath)), &outcome);
        QVERIFY(m_rig.server->waitForRequests(1));
        m_client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000);
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error, u"服务器响应超时，请稍后重试"_s);
        QVERIFY2(log.contains(u"The server sent nothing for 0.3 s"_s), qPrintable(log.lines().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TstOwnerGoneNetwork)
#include "tst_owner_gone_network.moc"
