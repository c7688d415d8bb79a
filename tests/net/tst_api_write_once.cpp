// A request that creates or changes something reaches the server once per
// call, even when the server has processed it and the connection then closes
// before the answer: a second copy would create or change it again.

#include "support/api_test_rig.h"
#include "support/await_task.h"

#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::RecordedRequest;
using test::Response;

namespace {

const QString kPath = u"/api/things/7/"_s;

// The call for a method: the client's own entry point for it.
QCoro::Task<ApiResponse> call(ApiClient& api, const QString& method, const Json& body)
{
    if (method == u"POST")
        return api.postJson(kPath, body, true);
    if (method == u"POST anonymous")
        return api.postJson(kPath, body, false);
    if (method == u"PUT")
        return api.putJson(kPath, body);
    if (method == u"PATCH")
        return api.patchJson(kPath, body);
    return api.deleteJson(kPath);
}

QString wireMethod(const QString& method)
{
    return method.section(u' ', 0, 0);
}

} // namespace

class TstApiWriteOnce : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    std::unique_ptr<ApiClient> m_api;

private slots:
    void init()
    {
        QVERIFY(m_rig.start());
        m_api = m_rig.client();
        m_api->saveToken(u"tok-1"_s);
    }

    void cleanup()
    {
        m_api.reset();
        m_rig.stop();
    }

    void writesGoOutOnceWhenTheAnswerIsLost_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("dropAfterMs"); // the server works this long, then closes without answering
        for (const QString& method : {u"POST"_s, u"POST anonymous"_s, u"PUT"_s, u"PATCH"_s, u"DELETE"_s}) {
            QTest::addRow("%s, closed at once", qPrintable(method)) << method << 0;
            QTest::addRow("%s, closed after a while", qPrintable(method)) << method << 100;
        }
    }
    void writesGoOutOnceWhenTheAnswerIsLost()
    {
        QFETCH(QString, method);
        QFETCH(int, dropAfterMs);
        m_rig.server->on(wireMethod(method), kPath, Response::dropped(dropAfterMs));
        try {
            awaitTask(call(*m_api, method, Json{{"name", "Kid"}}));
            QFAIL("a lost answer was reported as success");
        } catch (const ApiTransportError& error) {
            QCOMPARE(error.message(), ApiTransportError::kInterruptedText);
        }
        // A later request on its own connection: anything the first one
        // still had queued would have reached the server before it.
        m_rig.server->on(u"GET"_s, u"/api/after/"_s, Response::json({{"ok", true}}));
        QCOMPARE(awaitTask(m_api->getJson(u"/api/after/"_s)).statusCode, 200);
        const QList<RecordedRequest> writes = m_rig.server->requests(wireMethod(method), kPath);
        QCOMPARE(writes.size(), 1);
        if (method != u"DELETE")
            QCOMPARE(writes.first().body, QByteArray(R"({"name":"Kid"})"));
    }

    // The once-only sending keeps bodies whole, of any size.
    void writesStillCarryTheirBody_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("size");
        for (const QString& method : {u"POST"_s, u"PUT"_s, u"PATCH"_s}) {
            QTest::addRow("%s, small", qPrintable(method)) << method << 10;
            QTest::addRow("%s, large", qPrintable(method)) << method << 3 * 1024 * 1024;
        }
    }
    void writesStillCarryTheirBody()
    {
        QFETCH(QString, method);
        QFETCH(int, size);
        m_rig.server->on(method, kPath, Response::json({{"id", 1}}, 201));
        const Json body{{"text", std::string(size_t(size), 'x')}, {"name", "小明"}};
        const ApiResponse response = awaitTask(call(*m_api, method, body));
        QCOMPARE(response.statusCode, 201);
        QCOMPARE(m_rig.server->requestCount(), 1);
        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.body, dumpCompact(body));
        QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
    }

    void deleteStillSucceeds()
    {
        m_rig.server->on(u"DELETE"_s, kPath, Response{.status = 204});
        QCOMPARE(awaitTask(m_api->deleteJson(kPath)).statusCode, 204);
        QCOMPARE(m_rig.server->requestCount(), 1);
        QVERIFY(m_rig.server->lastRequest().body.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstApiWriteOnce)
#include "tst_api_write_once.moc"
