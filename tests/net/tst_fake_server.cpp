/*
 * Exercises the FakeServer HTTP test server from the client side. init gives every test function a
 * fresh server on loopback and a proxy-free QNetworkAccessManager, and cleanup releases them in
 * reverse order. Most requests go through send, which blocks on the reply's finished signal and
 * copies status, error, body and lowercased headers into a Reply value. exchangeRaw instead writes
 * raw bytes on a TCP socket to probe how the server parses HTTP. The assertions cover route
 * matching, answer sequences, callbacks, delays, dropped connections, keep-alive, the request log
 * and the chat-completion helper, and check that the server keeps answering while a coroutine
 * awaits.
 */
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using parlowen::test::FakeServer;
using parlowen::test::RecordedRequest;
using parlowen::test::Response;
using parlowen::test::TempHome;

namespace {

// Holds everything a test reads from a finished reply, so the QNetworkReply can go to deleteLater
// before the checks run. status stays 0 when the reply carries no HTTP status, as with a dropped
// connection. Headers are stored under lowercased names and header() lowercases its argument, so
// "X-Custom" and "x-custom" find the same entry, and an absent header yields an empty QByteArray.
struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

// Renders a JSON value as a QString for QCOMPARE. A string comes out unquoted and anything else as
// its JSON dump, so "not found" stays not found, the number 404 gives "404" and null gives "null".
// A value of the wrong type then fails the comparison with a readable message instead of throwing
// from get<std::string>().
QString text(const nlohmann::ordered_json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

} // namespace

class TstFakeServer : public QObject {
    Q_OBJECT

private:
    // Sends one request and blocks until it ends, returning a Reply snapshot. sendCustomRequest
    // lets any verb, PATCH and DELETE included, carry a body. A transferTimeoutMs above 0 makes Qt
    // abort the transfer once no data has moved for that long, which shows up as
    // OperationCanceledError; 0 sets no per-request timeout.
    Reply send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
               const QList<QPair<QByteArray, QByteArray>>& headers = {}, int transferTimeoutMs = 0)
    {
        QNetworkRequest request(m_server->url(pathAndQuery));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        QNetworkReply* reply = m_nam->sendCustomRequest(request, method, body);
        // The spy is attached before the isFinished check, so a finished signal delivered during
        // the wait is counted. The wait gives up after 10 s, and the reply's state at that moment
        // is recorded as it is.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(10000);
        Reply result;
        // A reply without an HTTP status attribute gives an invalid QVariant, which toInt turns
        // into 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        // Reading only from an open reply avoids QIODevice's warning about reading from a device
        // that is not open.
        if (reply->isOpen())
            result.body = reply->readAll();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            result.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return result;
    }

    // Writes `parts` on a raw socket (pausing between them so the server sees
    // them separately) and returns everything read until the server closes.
    QByteArray exchangeRaw(const QList<QByteArray>& parts)
    {
        // NoProxy keeps the socket on a direct loopback connection, like the manager set up in
        // init.
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        // The marker text contains none of the expected fragments, so rawExchanges fails and
        // prints it as the answer.
        if (!socket.waitForConnected(5000))
            return "not connected";
        QByteArray received;
        // Bytes are appended as they arrive, because the server may answer early parts, such as a
        // 100 Continue or a pipelined answer, before the last part is written.
        connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
        for (const QByteArray& part : parts) {
            socket.write(part);
            socket.flush();
            QTest::qWait(30); // real time: each part arrives on its own
        }
        // After the last part the server gets up to 5 s to close. A connection left open just ends
        // the wait, and the final readAll collects bytes buffered after the last readyRead.
        QSignalSpy closed(&socket, &QTcpSocket::disconnected);
        if (socket.state() != QAbstractSocket::UnconnectedState)
            closed.wait(5000);
        received += socket.readAll();
        return received;
    }

    // Recreated for every test function by init and released by cleanup, so no route, log entry or
    // open connection carries over from one test to the next.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_nam;

private slots:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_server = std::make_unique<FakeServer>();
        // A server that cannot start fails the current test function before its body runs.
        QVERIFY(m_server->start());
        m_nam = std::make_unique<QNetworkAccessManager>();
        m_nam->setProxy(QNetworkProxy::NoProxy);
    }

    void cleanup()
    {
        // The client goes first, then the server it talks to, then the home directory: the reverse
        // of construction.
        m_nam.reset();
        m_server.reset();
        m_home.reset();
    }

    void listensOnLoopback()
    {
        QVERIFY(m_server->port() > 0);
        // The base URL uses the numeric loopback address and the port the server actually bound.
        QCOMPARE(m_server->baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
    }

    void routes_data()
    {
        QTest::addColumn<QString>("routeMethod");
        QTest::addColumn<QString>("routePath");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("exact GET") << "GET"
                                   << "/v1/items" << QByteArray("GET") << "/v1/items" << 201 << QByteArray("routed");
        QTest::newRow("method is case-insensitive")
            << "post"
            << "/v1/items" << QByteArray("POST") << "/v1/items" << 201 << QByteArray("routed");
        QTest::newRow("query ignored for matching")
            << "GET"
            << "/v1/items" << QByteArray("GET") << "/v1/items?page=2&q=a%20b" << 201 << QByteArray("routed");
        QTest::newRow("encoded path matches decoded route")
            << "GET"
            << "/v1/a b" << QByteArray("GET") << "/v1/a%20b" << 201 << QByteArray("routed");
        QTest::newRow("prefix route") << "DELETE"
                                      << "/v1/items/*" << QByteArray("DELETE") << "/v1/items/42" << 201
                                      << QByteArray("routed");
        QTest::newRow("any method") << "*"
                                    << "/v1/items" << QByteArray("PATCH") << "/v1/items" << 201 << QByteArray("routed");
        QTest::newRow("other method is 404") << "GET"
                                             << "/v1/items" << QByteArray("POST") << "/v1/items" << 404 << QByteArray();
        QTest::newRow("other path is 404") << "GET"
                                           << "/v1/items" << QByteArray("GET") << "/v1/items/" << 404 << QByteArray();
        QTest::newRow("prefix needs the prefix")
            << "GET"
            << "/v1/items/*" << QByteArray("GET") << "/v1/item" << 404 << QByteArray();
    }

    void routes()
    {
        QFETCH(QString, routeMethod);
        QFETCH(QString, routePath);
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        // Every row registers the same answer, so a 201 carrying X-Custom: yes proves the route
        // matched and a 404 proves it did not.
        m_server->on(routeMethod, routePath, Response::text("routed", 201).withHeader("X-Custom", "yes"));
        const Reply reply = send(method, target);
        QCOMPARE(reply.status, status);
        // The not-found answer is JSON that names the error and echoes the request method. The
        // request is logged either way, so requestCount is 1 for matched and unmatched rows alike.
        if (status == 404) {
            QCOMPARE(reply.header("content-type"), QByteArray("application/json"));
            const auto json = nlohmann::ordered_json::parse(reply.body.toStdString());
            QCOMPARE(text(json["error"]), QStringLiteral("not found"));
            QCOMPARE(text(json["method"]), QString::fromLatin1(method));
        } else {
            QCOMPARE(reply.body, body);
            QCOMPARE(reply.header("x-custom"), QByteArray("yes"));
        }
        QCOMPARE(m_server->requestCount(), 1);
    }

    void exactRouteWinsOverPrefixAndLongestPrefixWins()
    {
        m_server->on("GET", "/a/*", Response::text("short"));
        m_server->on("GET", "/a/b/*", Response::text("long"));
        m_server->on("GET", "/a/b/c", Response::text("exact"));
        QCOMPARE(send("GET", "/a/b/c").body, QByteArray("exact"));
        QCOMPARE(send("GET", "/a/b/d").body, QByteArray("long"));
        QCOMPARE(send("GET", "/a/x").body, QByteArray("short"));
    }

    // A second on() for the same method and path replaces the first instead of stacking.
    // removeRoute leaves the path unmatched, so it falls through to the 404 answer.
    void reRegisteringReplacesTheRoute()
    {
        m_server->on("GET", "/x", Response::text("first"));
        m_server->on("GET", "/x", Response::text("second"));
        QCOMPARE(send("GET", "/x").body, QByteArray("second"));
        m_server->removeRoute("GET", "/x");
        QCOMPARE(send("GET", "/x").status, 404);
    }

    // The sequence gives one answer per request and then sticks at its last entry. Call 1 gets
    // 500, call 2 gets 200 (Response::json with no status given), and calls 3 to 5 all get 202
    // with the body last.
    void sequenceRepeatsItsLastAnswer()
    {
        m_server->onSequence(
            "POST", "/login",
            {Response::json({{"code", 500}}, 500), Response::json({{"code", 0}}), Response::text("last", 202)});
        QCOMPARE(send("POST", "/login").status, 500);
        QCOMPARE(send("POST", "/login").status, 200);
        for (int i = 0; i < 3; ++i) {
            const Reply reply = send("POST", "/login");
            QCOMPARE(reply.status, 202);
            QCOMPARE(reply.body, QByteArray("last"));
        }
    }

    // The handler looks up authorization although the header was sent as Authorization, so
    // RecordedRequest lookups ignore case. The byte-exact comparison below expects the JSON keys
    // in the order they were written.
    void callbackSeesTheRequest()
    {
        m_server->on("PUT", "/echo", [](const RecordedRequest& request) {
            return Response::json({{"body", request.body.toStdString()},
                                   {"token", request.header("authorization").toStdString()},
                                   {"page", request.queryItem("page").toStdString()}});
        });
        const Reply reply = send("PUT", "/echo?page=3", "payload", {{"Authorization", "Bearer t"}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray(R"({"body":"payload","token":"Bearer t","page":"3"})"));
    }

    // A handler that throws is answered with 500 and a warning naming the method, the path and
    // what(). ignoreMessage marks that exact warning as expected, and QTest fails the test if it
    // never appears.
    void throwingCallbackAnswers500()
    {
        m_server->on("GET", "/boom", [](const RecordedRequest&) -> Response { throw std::runtime_error("boom"); });
        QTest::ignoreMessage(QtWarningMsg, "FakeServer: handler for GET /boom threw: boom");
        QCOMPARE(send("GET", "/boom").status, 500);
    }

    // The 290 ms bound allows 10 ms of timer granularity against the 300 ms delay; the elapsed
    // time is printed if it falls short.
    void delayedAnswer()
    {
        m_server->on("GET", "/slow", Response::text("late").withDelay(300));
        QElapsedTimer timer;
        timer.start();
        const Reply reply = send("GET", "/slow");
        QCOMPARE(reply.body, QByteArray("late"));
        QVERIFY2(timer.elapsed() >= 290, QByteArray::number(timer.elapsed()));
    }

    void delayLongerThanTheClientWaits()
    {
        // The server holds the answer for 2000 ms while the client allows only 200 ms without
        // data, so the client aborts first.
        m_server->on("GET", "/slow", Response::text("late").withDelay(2000));
        const Reply reply = send("GET", "/slow", {}, {}, 200);
        QCOMPARE(reply.error, QNetworkReply::OperationCanceledError);
        // A busy machine may let the client give up before the server has read the request.
        QTRY_COMPARE(m_server->requestCount(), 1);
    }

    void droppedConnectionIsAnError()
    {
        // Response::dropped closes the connection without answering. No status line arrives, so
        // status stays 0.
        m_server->on("GET", "/drop", Response::dropped());
        const Reply reply = send("GET", "/drop");
        QCOMPARE(reply.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(reply.status, 0);
        // The client may retry on a fresh connection before giving up.
        QVERIFY(m_server->requestCount() >= 1);
        QCOMPARE(m_server->lastRequest().path, QStringLiteral("/drop"));
    }

    // Three sequential requests through one manager share one connection. Connection ids are
    // numbered from 1 in the order connections are accepted.
    void keepAliveReusesTheConnection()
    {
        m_server->on("GET", "/k", Response::text("ok"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(send("GET", "/k").body, QByteArray("ok"));
        QCOMPARE(m_server->connectionCount(), 1);
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        for (const auto& request : requests)
            QCOMPARE(request.connectionId, 1);

        // A request asking to close ends the connection; the next one opens another.
        const Reply closing = send("GET", "/k", {}, {{"Connection", "close"}});
        // The server echoes Connection: close and then closes, so the next request opens
        // connection 2.
        QCOMPARE(closing.header("connection"), QByteArray("close"));
        QCOMPARE(send("GET", "/k").body, QByteArray("ok"));
        QCOMPARE(m_server->lastRequest().connectionId, 2);
    }

    // parts are written one at a time with a pause between them. loggedBodies lists the body of
    // every logged request, in order. answerInOrder lists fragments that must all appear in the
    // answer stream in that order, though not necessarily next to each other. The two malformed
    // rows log nothing and get 400.
    void rawExchanges_data()
    {
        QTest::addColumn<QList<QByteArray>>("parts");
        QTest::addColumn<QList<QByteArray>>("loggedBodies");
        QTest::addColumn<QList<QByteArray>>("answerInOrder");

        QTest::newRow("content-length body")
            << QList<
                   QByteArray>{"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"}
            << QList<QByteArray>{"hello"}
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\n", "Connection: close\r\n", "POST:hello"};
        // Chunk sizes are hexadecimal and the ";ext=1" extension is skipped. The 5 bytes of hello
        // plus the 6 bytes of " world" make one 11-byte body, ended by the 0 chunk.
        QTest::newRow("chunked body with extension") << QList<
            QByteArray>{"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"}
                                                     << QList<QByteArray>{"hello world"}
                                                     << QList<QByteArray>{"HTTP/1.1 200 OK\r\n", "POST:hello world"};
        // The splits fall inside the request line, inside a header name and inside a chunk's data,
        // so the parser must keep partial input across reads.
        QTest::newRow("split across reads")
            << QList<QByteArray>{"POST /echo HT", "TP/1.1\r\nHost: x\r\nTransfer-Enc",
                                 "oding: chunked\r\nConnection: close\r\n\r\n3\r\nab", "c\r\n0\r\n", "\r\n"}
            << QList<QByteArray>{"abc"} << QList<QByteArray>{"HTTP/1.1 200 OK\r\n", "POST:abc"};
        // Both requests arrive in one write. /slow waits 150 ms, yet its keep-alive answer must
        // come before the POST's, so answers leave in request order. The GET logs an empty body.
        QTest::newRow("pipelined, answered in order despite a delay")
            << QList<QByteArray>{"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                                 "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nxyz"}
            << QList<QByteArray>{"", "xyz"}
            << QList<QByteArray>{"Connection: keep-alive\r\n", "slow", "Connection: close\r\n", "POST:xyz"};
        // An HTTP/1.0 request without keep-alive gets Connection: close, while the status line
        // still reads HTTP/1.1.
        QTest::newRow("HTTP/1.0 closes by default")
            << QList<QByteArray>{"GET /echo HTTP/1.0\r\n\r\n"} << QList<QByteArray>{""}
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\n", "Connection: close\r\n", "GET:"};
        // The interim 100 Continue goes out after the headers alone. The 2-byte body follows as
        // the second part, after the pause.
        QTest::newRow("expect 100-continue")
            << QList<QByteArray>{"POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: "
                                 "2\r\nConnection: close\r\n\r\n",
                                 "ok"}
            << QList<QByteArray>{"ok"}
            << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n", "POST:ok"};
        // The echo text would be "HEAD:", which is 5 bytes, so Content-Length says 5 but no body
        // bytes follow.
        QTest::newRow("HEAD gets no body")
            << QList<QByteArray>{"HEAD /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"} << QList<QByteArray>{""}
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"};
        QTest::newRow("malformed request line") << QList<QByteArray>{"NONSENSE\r\n\r\n"} << QList<QByteArray>{}
                                                << QList<QByteArray>{"HTTP/1.1 400 Bad Request\r\n"};
        QTest::newRow("bad chunk size")
            << QList<QByteArray>{"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}
            << QList<QByteArray>{} << QList<QByteArray>{"HTTP/1.1 400 Bad Request\r\n"};
    }

    // The echo route answers METHOD:body, so the answer shows what the server parsed, and /slow
    // supplies the 150 ms delay for the pipelining row. Each fragment is searched from just past
    // the previous match, which enforces their order.
    void rawExchanges()
    {
        QFETCH(QList<QByteArray>, parts);
        QFETCH(QList<QByteArray>, loggedBodies);
        QFETCH(QList<QByteArray>, answerInOrder);

        m_server->on("*", "/echo", [](const RecordedRequest& request) {
            return Response::text(request.method.toLatin1() + ':' + request.body);
        });
        m_server->on("GET", "/slow", Response::text("slow").withDelay(150));

        const QByteArray answer = exchangeRaw(parts);
        qsizetype from = 0;
        for (const QByteArray& expected : answerInOrder) {
            const qsizetype at = answer.indexOf(expected, from);
            QVERIFY2(at >= 0, ("missing in order: " + expected + "\nanswer:\n" + answer).constData());
            from = at + expected.size();
        }
        QList<QByteArray> bodies;
        for (const auto& request : m_server->requests())
            bodies.append(request.body);
        QCOMPARE(bodies, loggedBodies);
    }

    void requestLog()
    {
        m_server->on("POST", "/log", Response::text("ok"));
        // waitForRequests(1, 50) returns false when no request arrives within 50 ms.
        QVERIFY(!m_server->waitForRequests(1, 50));

        // Sent without waiting for the answer: the log fills as requests arrive.
        QNetworkRequest request(m_server->url("/log?a=1&b=x%2By"));
        // The header spellings differ on purpose, so that both case-insensitive lookup and the
        // preserved original names can be checked.
        request.setRawHeader("X-First", "1");
        request.setRawHeader("x-second", "2");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = m_nam->post(request, QByteArray(R"({"k":[1,2.5]})"));
        // The spy is attached after post() returns, yet still counts the request: the client sends
        // nothing until control reaches the event loop inside waitForRequests.
        QSignalSpy received(m_server.get(), &FakeServer::requestReceived);
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(received.size(), 1);

        const RecordedRequest logged = m_server->lastRequest();
        QCOMPARE(logged.method, QStringLiteral("POST"));
        QCOMPARE(logged.path, QStringLiteral("/log"));
        // query keeps the raw percent-encoded text while queryItem decodes it. x%2By becomes x+y
        // with the plus kept, and a missing item gives a null QString.
        QCOMPARE(logged.query, QStringLiteral("a=1&b=x%2By"));
        QCOMPARE(logged.queryItem("b"), QStringLiteral("x+y"));
        QCOMPARE(logged.queryItem("missing"), QString());
        QCOMPARE(logged.target, QByteArray("/log?a=1&b=x%2By"));
        // header() ignores case, while headers keeps each name as sent and in the order sent,
        // which the index check below relies on.
        QCOMPARE(logged.header("x-FIRST"), QByteArray("1"));
        QCOMPARE(logged.header("X-Second"), QByteArray("2"));
        QVERIFY(!logged.hasHeader("X-Third"));
        // 13 is the byte length of the body {"k":[1,2.5]}, which the client sent as
        // Content-Length.
        QCOMPARE(logged.header("content-length"), QByteArray("13"));
        qsizetype first = -1, second = -1;
        for (qsizetype i = 0; i < logged.headers.size(); ++i) {
            if (logged.headers[i].first == "X-First")
                first = i;
            if (logged.headers[i].first == "x-second")
                second = i;
        }
        QVERIFY(first >= 0 && first < second);
        QCOMPARE(logged.body, QByteArray(R"({"k":[1,2.5]})"));
        // json() parses the body and keeps 1 as an integer and 2.5 as a float.
        QVERIFY(logged.json()["k"][0].is_number_integer());
        QVERIFY(logged.json()["k"][1].is_number_float());

        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(5000));
        reply->deleteLater();
        // requests(method, path) filters the log and matches the method regardless of case.
        QCOMPARE(m_server->requests("post", "/log").size(), 1);
        QCOMPARE(m_server->requests("GET", "/log").size(), 0);

        // clear() empties the log but keeps the routes, so the next POST still gets ok.
        m_server->clear();
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(send("POST", "/log").body, QByteArray("ok"));
        QCOMPARE(m_server->requestCount(), 1);
    }

    // onChatCompletion parses the POST body, passes it to the callback and wraps the returned text
    // in a chat-completion object. That object has its keys in a fixed order, an id starting with
    // chatcmpl-, the request's model echoed back, one assistant choice with finish_reason stop,
    // and usage whose total is the sum of its two positive counts. seen is captured by reference
    // to check that the callback received the request JSON unchanged.
    void chatCompletion()
    {
        nlohmann::ordered_json seen;
        m_server->onChatCompletion("/api/ai/openai/chat/completions/", [&](const nlohmann::ordered_json& body) {
            seen = body;
            return QStringLiteral("你好, %1")
                .arg(QString::fromStdString(body["messages"][0]["content"].get<std::string>()));
        });
        const nlohmann::ordered_json question = {
            {"model", "gpt-test"},
            {"messages", nlohmann::ordered_json::array({{{"role", "user"}, {"content", "hello there"}}})}};
        const Reply reply = send("POST", "/api/ai/openai/chat/completions/", QByteArray::fromStdString(question.dump()),
                                 {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 200);
        QVERIFY2(seen == question, seen.dump().c_str());

        const auto answer = nlohmann::ordered_json::parse(reply.body.toStdString());
        std::vector<std::string> keys;
        for (const auto& item : answer.items())
            keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"id", "object", "created", "model", "choices", "usage"}));
        QVERIFY(answer["id"].get<std::string>().starts_with("chatcmpl-"));
        QCOMPARE(text(answer["object"]), QStringLiteral("chat.completion"));
        QVERIFY(answer["created"].is_number_integer());
        QCOMPARE(text(answer["model"]), QStringLiteral("gpt-test"));
        QCOMPARE(answer["choices"].size(), std::size_t(1));
        const auto& choice = answer["choices"][0];
        QCOMPARE(choice["index"].get<int>(), 0);
        QCOMPARE(text(choice["message"]["role"]), QStringLiteral("assistant"));
        QCOMPARE(text(choice["message"]["content"]), QStringLiteral("你好, hello there"));
        QCOMPARE(text(choice["finish_reason"]), QStringLiteral("stop"));
        const auto& usage = answer["usage"];
        QVERIFY(usage["prompt_tokens"].get<int>() > 0);
        QVERIFY(usage["completion_tokens"].get<int>() > 0);
        QCOMPARE(usage["total_tokens"].get<int>(),
                 usage["prompt_tokens"].get<int>() + usage["completion_tokens"].get<int>());

        // Each answer gets its own id.
        const Reply again = send("POST", "/api/ai/openai/chat/completions/",
                                 QByteArray::fromStdString(question.dump()));
        QVERIFY(nlohmann::ordered_json::parse(again.body.toStdString())["id"] != answer["id"]);
    }

    // The overload without a path serves /v1/chat/completions. A body that is not JSON gets 400
    // with error.type invalid_request_error, and a GET finds no route at all.
    void chatCompletionDefaultsAndBadBody()
    {
        m_server->onChatCompletion([](const nlohmann::ordered_json&) { return QStringLiteral("ok"); });
        const Reply bad = send("POST", "/v1/chat/completions", "not json");
        QCOMPARE(bad.status, 400);
        QCOMPARE(text(nlohmann::ordered_json::parse(bad.body.toStdString())["error"]["type"]),
                 QStringLiteral("invalid_request_error"));
        QCOMPARE(send("GET", "/v1/chat/completions").status, 404);
    }

    // Server and client share this thread, so the body arrives only if awaitTask keeps processing
    // events while it waits. The unique_ptr takes ownership of the reply from co_await and frees
    // it when the coroutine ends.
    void answersWhileACoroutineAwaits()
    {
        m_server->on("GET", "/co", Response::text("from coroutine").withDelay(50));
        auto fetch = [](QNetworkAccessManager* nam, QUrl url) -> QCoro::Task<QByteArray> {
            std::unique_ptr<QNetworkReply> reply(co_await nam->get(QNetworkRequest(url)));
            co_return reply->readAll();
        };
        QCOMPARE(parlowen::test::awaitTask(fetch(m_nam.get(), m_server->url("/co"))), QByteArray("from coroutine"));
    }
};

// A QCoreApplication main, since nothing here needs widgets; the .moc include serves the Q_OBJECT
// class declared in this .cpp.
QTEST_GUILESS_MAIN(TstFakeServer)
#include "tst_fake_server.moc"
