#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace parlowen::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest {
    QString method;       // upper case, e.g. "POST"
    QString path;         // percent-decoded, without the query
    QString query;        // raw text after '?' (empty when none)
    QByteArray target;    // request target exactly as sent
    QByteArray version;   // "HTTP/1.1"
    HeaderList headers;   // in the order received, names as sent
    QByteArray body;      // de-chunked when it came chunked
    int connectionId = 0; // 1, 2, ... per accepted connection (keep-alive checks)

    // First value of a header, names compared case-insensitively; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    QList<QByteArray> headerValues(QByteArrayView name) const;
    // A query parameter, decoded; empty when absent.
    QString queryItem(const QString& key) const;
    // The body parsed as JSON; throws nlohmann::json::parse_error when it is not.
    nlohmann::ordered_json json() const;
};

// A scripted answer. An aggregate, so designated initialisers work:
//   server.on("GET", "/v1/x", {.status = 503, .body = "busy"});
struct Response {
    int status = 200;
    HeaderList headers{}; // Content-Length and Connection are added unless given
    QByteArray body{};
    int delayMs = 0;             // answer this much later (the request is logged at once)
    bool dropConnection = false; // close the connection without answering

    static Response json(const nlohmann::ordered_json& body, int status = 200);
    static Response text(const QByteArray& body, int status = 200,
                         const QByteArray& contentType = "text/plain; charset=utf-8");
    static Response dropped(int delayMs = 0);
    Response withHeader(const QByteArray& name, const QByteArray& value) const;
    Response withDelay(int ms) const;
};

// An HTTP/1.1 server on 127.0.0.1 or another loopback address (ephemeral
// port) living on the thread that
// creates it. It answers while that thread runs its event loop, which
// QSignalSpy::wait, QTest::qWait, QEventLoop and awaited QCoro tasks all do;
// a client that blocks the thread without an event loop gets no answer.
//
// Routes match the method and the decoded path without the query. A path
// ending in '*' matches every path with that prefix (the longest wins; exact
// routes win over prefixes); method "*" matches any method. Registering the
// same method and path again replaces the route. Anything unmatched gets 404
// with a JSON body.
class FakeServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Response(const RecordedRequest&)>;
    using ChatReply = std::function<QString(const nlohmann::ordered_json& requestBody)>;

    explicit FakeServer(QObject* parent = nullptr);
    ~FakeServer() override;

    // Any loopback address (127.0.0.0/8), so that tests can stand up a
    // second origin on 127.0.0.2. `port` 0 picks a free one; a given port
    // lets a stopped server come back where its clients expect it.
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const;                     // "http://127.0.0.1:<port>" (its address)
    QUrl url(const QString& pathAndQuery) const; // baseUrl() + pathAndQuery

    void on(const QString& method, const QString& path, Response response);
    void on(const QString& method, const QString& path, Handler handler);
    // Successive requests get successive answers; the last one then repeats.
    void onSequence(const QString& method, const QString& path, QList<Response> responses);
    void onSequence(const QString& method, const QString& path, QList<Handler> handlers);
    void removeRoute(const QString& method, const QString& path);
    void clearRoutes();

    // POST path answered like an OpenAI-compatible chat completion whose
    // assistant message is replyContent(request body). A body that is not
    // JSON gets 400.
    void onChatCompletion(ChatReply replyContent);
    void onChatCompletion(const QString& path, ChatReply replyContent);
    static nlohmann::ordered_json chatCompletionBody(const QString& content,
                                                     const nlohmann::ordered_json& requestBody = {});

    // Every request since start or the last clear(), in arrival order.
    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString& method, const QString& path) const;
    int requestCount() const { return int(m_requests.size()); }
    RecordedRequest lastRequest() const;
    // Runs the event loop until the log holds at least `count` requests.
    bool waitForRequests(int count, int timeoutMs = 5000);
    // Forgets the request log; the routes stay.
    void clear();
    // While held, answers wait (in arrival order) until releaseAnswers(), so
    // a test can act between a request and its answer.
    void holdAnswers() { m_holding = true; }
    void releaseAnswers();
    // Sends the held answers to `method` `path` only; the others stay held.
    void releaseAnswers(const QString& method, const QString& path);
    int connectionCount() const { return m_connectionCount; }
    // Runs the event loop until every logged request has had its answer
    // written out (delayed ones too), so a late answer is on its way.
    bool waitForAnswers(int timeoutMs = 10000);
    // Drops the logged requests for `method` and `path` (a test's own probes).
    void forget(const QString& method, const QString& path);

Q_SIGNALS:
    void requestReceived(const parlowen::test::RecordedRequest& request);

private:
    struct Route;
    struct Connection;

    void acceptConnections();
    void readFrom(int connectionId);
    void answerNext(int connectionId);
    void finishAnswer(int connectionId, const RecordedRequest& request, const Response& response);
    void closeConnection(int connectionId);
    Response respond(const RecordedRequest& request);
    Route* findRoute(const RecordedRequest& request);
    static QString routeKey(const QString& method, const QString& path);

    QTcpServer* m_server = nullptr;
    QHash<QString, std::shared_ptr<Route>> m_routes;
    QHash<int, std::shared_ptr<Connection>> m_connections;
    QList<RecordedRequest> m_requests;
    struct HeldAnswer {
        int connectionId;
        RecordedRequest request;
        Response response;
    };
    bool m_holding = false;
    QList<HeldAnswer> m_held;
    int m_connectionCount = 0;
    int m_answerCount = 0;
    int m_answerTarget = 0;
    int m_chatCounter = 0;
};

} // namespace parlowen::test
