/*
 * Implements a loopback HTTP/1.1 server for tests. Accepted sockets buffer their bytes, and
 * parseRequest() cuts complete requests off the front of the buffer. Each request is recorded and
 * queued per connection, and answerNext() answers a connection's requests one at a time in arrival
 * order. Responses come from routes keyed by method and path: exact matches win over the longest
 * '*' prefix route. Answers can be delayed, held until released, or replaced by a dropped
 * connection. m_answerTarget and m_answerCount let tests wait until every received request was
 * answered or lost with its connection.
 */
#include "support/fake_server.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace parlowen::test {

namespace {

// Header names compare case-insensitively, as HTTP requires.
bool sameName(const QByteArray& a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Returns the first header with that name, or an empty value when there is none, so an absent
// header and an empty one look the same here.
QByteArray headerIn(const HeaderList& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

// Used where absence matters, such as Content-Length, which headerIn() alone cannot show.
bool hasHeaderIn(const HeaderList& headers, QByteArrayView name)
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto& h) { return sameName(h.first, name); });
}

// Whether a comma-separated header value (Connection, Transfer-Encoding)
// carries `token`.
bool hasToken(const QByteArray& value, QByteArrayView token)
{
    // Each part is trimmed before it is compared, so "keep-alive, Close" carries "close".
    const auto parts = value.split(',');
    return std::any_of(parts.cbegin(), parts.cend(), [&](const QByteArray& p) { return sameName(p.trimmed(), token); });
}

// Supplies only the reason text of the status line. Codes not listed still get a well-formed line
// with the generic phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Incomplete means wait for more bytes. Bad makes the connection answer 400 and close.
enum class ParseState { Incomplete, Complete, Bad };

// consumed is how many buffer bytes the complete request took. headersComplete and expectsContinue
// are set even while the body is still incomplete, so a 100 Continue can go out early.
struct ParseOutcome {
    ParseState state = ParseState::Incomplete;
    RecordedRequest request;
    qsizetype consumed = 0;
    bool headersComplete = false;
    bool expectsContinue = false;
};

// A head still without its blank line after 1 MiB counts as bad instead of being buffered forever.
constexpr qsizetype kMaxHeaderBytes = 1 << 20;

// Parses one request from the start of `buffer`. Re-parsing the head on every
// read keeps the state machine trivial; test traffic is small.
ParseOutcome parseRequest(const QByteArray& buffer)
{
    ParseOutcome out;
    // The head ends at the first blank line, and nothing is parsed until that line has arrived.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes)
            out.state = ParseState::Bad;
        return out;
    }
    out.headersComplete = true;

    // Splitting on LF alone and trimming each line accepts both CRLF and bare LF line ends in the
    // head.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The request line must be exactly method, target and HTTP version, so "GET /a b HTTP/1.1",
    // with a space in the target, is bad.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
        out.state = ParseState::Bad;
        return out;
    }
    RecordedRequest& req = out.request;
    req.method = QString::fromLatin1(requestLine[0]).toUpper();
    req.target = requestLine[1];
    req.version = requestLine[2];

    QByteArray rawPath = req.target;
    QByteArray rawQuery;
    // Absolute-form targets are reduced to their path and query, so routes match either form.
    if (req.target.startsWith("http://") || req.target.startsWith("https://")) {
        const QUrl absolute(QString::fromLatin1(req.target));
        rawPath = absolute.path(QUrl::FullyEncoded).toLatin1();
        rawQuery = absolute.query(QUrl::FullyEncoded).toLatin1();
    } else if (const qsizetype q = req.target.indexOf('?'); q >= 0) {
        rawPath = req.target.left(q);
        rawQuery = req.target.mid(q + 1);
    }
    // The path is percent-decoded for route matching. The query stays encoded so that queryItem()
    // can decode each item separately.
    req.path = QUrl::fromPercentEncoding(rawPath);
    req.query = QString::fromLatin1(rawQuery);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        // colon <= 0 also rejects a line that starts with ':', which would have an empty name.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            out.state = ParseState::Bad;
            return out;
        }
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Only the value "100-continue", in any case, counts.
    out.expectsContinue = sameName(headerIn(req.headers, "Expect"), "100-continue");

    const qsizetype bodyStart = headEnd + 4;
    // Chunked transfer takes precedence over Content-Length. Each chunk is a hex size line with
    // optional ';' extensions, then the data and CRLF, until a zero-size chunk. Example:
    // "5\r\nhello\r\n0\r\n\r\n" appends "hello" and consumes up to the final CRLF.
    if (hasToken(headerIn(req.headers, "Transfer-Encoding"), "chunked")) {
        qsizetype pos = bodyStart;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            // Returning here leaves the state Incomplete, so the caller waits for more bytes and
            // parses again from the start, and the body gathered so far is discarded.
            if (lineEnd < 0)
                return out;
            QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
            if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
                sizeText.truncate(semi);
            bool ok = false;
            // Base 16 parsing sets ok to false on non-hex text.
            const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                out.state = ParseState::Bad;
                return out;
            }
            pos = lineEnd + 2;
            if (size == 0) {
                // Optional trailers, then an empty line.
                if (buffer.mid(pos, 2) == "\r\n") {
                    out.consumed = pos + 2;
                } else {
                    // When trailers are present, the request ends at the blank line after them.
                    const qsizetype trailersEnd = buffer.indexOf("\r\n\r\n", pos);
                    if (trailersEnd < 0)
                        return out;
                    out.consumed = trailersEnd + 4;
                }
                out.state = ParseState::Complete;
                return out;
            }
            // The whole chunk and its CRLF must be buffered before the chunk is taken.
            if (buffer.size() < pos + size + 2)
                return out;
            // Data not followed by CRLF means the size line does not match the data, so the
            // request is bad.
            if (buffer.mid(pos + size, 2) != "\r\n") {
                out.state = ParseState::Bad;
                return out;
            }
            req.body += buffer.mid(pos, size);
            pos += size + 2;
        }
    }

    // Without Content-Length, and when not chunked, the body is empty, so any bytes after the head
    // start the next request.
    qlonglong length = 0;
    if (hasHeaderIn(req.headers, "Content-Length")) {
        bool ok = false;
        length = headerIn(req.headers, "Content-Length").toLongLong(&ok);
        if (!ok || length < 0) {
            out.state = ParseState::Bad;
            return out;
        }
    }
    // Example: with headEnd at 100 and Content-Length 10, bodyStart is 104, and the request is
    // complete once the buffer holds 114 bytes; consumed is then 114.
    if (buffer.size() - bodyStart < length)
        return out;
    req.body = buffer.mid(bodyStart, length);
    out.consumed = bodyStart + length;
    out.state = ParseState::Complete;
    return out;
}

// HTTP/1.0 closes unless the client asked for keep-alive. HTTP/1.1 stays open unless the client
// asked for close.
bool requestWantsClose(const RecordedRequest& request)
{
    const QByteArray connection = request.header("Connection");
    if (request.version == "HTTP/1.0")
        return !hasToken(connection, "keep-alive");
    return hasToken(connection, "close");
}

// Writes the status line and the handler's headers as given, then adds Content-Length and
// Connection only when the handler left them out.
QByteArray serialise(const RecordedRequest& request, const Response& response, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // 204, 304 and 1xx answers never carry a body or an added Content-Length.
    const bool bodyless = response.status == 204 || response.status == 304
        || (response.status >= 100 && response.status < 200);
    if (!bodyless && !hasHeaderIn(response.headers, "Content-Length")
        && !hasHeaderIn(response.headers, "Transfer-Encoding"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!hasHeaderIn(response.headers, "Connection"))
        out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    // A HEAD answer keeps the Content-Length of the full body but sends no body bytes.
    if (!bodyless && request.method != QLatin1String("HEAD"))
        out += response.body;
    return out;
}

// Rough token count for the usage block: about four characters per token.
int approxTokens(const QString& text)
{
    // Example: "hello", 5 characters, gives (5+3)/4 = 2 tokens. Any non-empty text counts at least
    // 1.
    return text.isEmpty() ? 0 : std::max<int>(1, int((text.size() + 3) / 4));
}

// Sums the approximate tokens of each message's content, whether it is a plain string or an array
// of parts whose "text" strings are counted. Any other shape counts 0.
int promptTokens(const nlohmann::ordered_json& requestBody)
{
    int total = 0;
    if (!requestBody.is_object() || !requestBody.contains("messages") || !requestBody["messages"].is_array())
        return total;
    for (const auto& message : requestBody["messages"]) {
        if (!message.is_object() || !message.contains("content"))
            continue;
        const auto& content = message["content"];
        if (content.is_string()) {
            total += approxTokens(QString::fromStdString(content.get<std::string>()));
        } else if (content.is_array()) {
            for (const auto& part : content) {
                if (part.is_object() && part.contains("text") && part["text"].is_string())
                    total += approxTokens(QString::fromStdString(part["text"].get<std::string>()));
            }
        }
    }
    return total;
}

} // namespace

// ---- RecordedRequest ---------------------------------------------------------

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    return headerIn(headers, name);
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

// Every value of a repeated header, in the order received.
QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            values.append(value);
    }
    return values;
}

QString RecordedRequest::queryItem(const QString& key) const
{
    // Decodes from the stored encoded query. A missing key gives an empty string.
    return QUrlQuery(query).queryItemValue(key, QUrl::FullyDecoded);
}

nlohmann::ordered_json RecordedRequest::json() const
{
    // Throws nlohmann::json::parse_error on a body that is not JSON. onChatCompletion catches this
    // to answer 400.
    return nlohmann::ordered_json::parse(body.constBegin(), body.constEnd());
}

// ---- Response ----------------------------------------------------------------

Response Response::json(const nlohmann::ordered_json& body, int status)
{
    // Serialises the body compactly and labels it application/json.
    return {.status = status,
            .headers = {{"Content-Type", "application/json"}},
            .body = QByteArray::fromStdString(body.dump())};
}

Response Response::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    return {.status = status, .headers = {{"Content-Type", contentType}}, .body = body};
}

Response Response::dropped(int delayMs)
{
    // Has no status or body: finishAnswer() closes the connection instead of writing, after the
    // delay if one is set.
    return {.delayMs = delayMs, .dropConnection = true};
}

Response Response::withHeader(const QByteArray& name, const QByteArray& value) const
{
    // The with* builders return modified copies and leave the original untouched, so they can be
    // chained on a shared base response.
    Response copy = *this;
    copy.headers.append({name, value});
    return copy;
}

Response Response::withDelay(int ms) const
{
    Response copy = *this;
    copy.delayMs = ms;
    return copy;
}

// ---- FakeServer --------------------------------------------------------------

struct FakeServer::Route {
    // One registered route. Its handlers are used in order, one per matching request.
    QString method;
    QString path;
    QList<Handler> handlers;
    qsizetype next = 0;

    Handler take()
    {
        // Hands out the handlers in order and then keeps repeating the last one. Example: with
        // three handlers, requests 1, 2 and 3 get handlers 0, 1 and 2, and request 4 and later get
        // handler 2 again. The list is never empty here, because onSequence() removes a route
        // instead.
        const Handler handler = handlers.at(std::min(next, handlers.size() - 1));
        if (next < handlers.size() - 1)
            ++next;
        return handler;
    }
};

// Per-socket state. Its id keys m_connections, and delayed and held answers remember the id rather
// than a pointer.
struct FakeServer::Connection {
    int id = 0;
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    QList<RecordedRequest> pending; // received, not yet answered, in order
    bool busy = false;              // an answer is being prepared (delay)
    bool closing = false;           // no more answers on this connection
    // Makes a 100 Continue go out at most once per request. readFrom() resets it after each
    // complete request.
    bool continueSent = false;
};

// The QTcpServer is a child of the fake, so it is deleted with it.
FakeServer::FakeServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeServer::acceptConnections);
}

FakeServer::~FakeServer()
{
    stop();
}

bool FakeServer::start(const QHostAddress& address, quint16 port)
{
    // A second start() while listening keeps the current address and port and ignores the
    // arguments.
    if (m_server->isListening())
        return true;
    // Only loopback addresses are accepted, so the fake never listens on an outside interface.
    if (!address.isLoopback()) {
        qWarning("FakeServer: %s is not a loopback address", qPrintable(address.toString()));
        return false;
    }
    // With port 0 the system picks a free port, which port() and baseUrl() then report.
    if (!m_server->listen(address, port)) {
        qWarning("FakeServer: cannot listen on %s: %s", qPrintable(address.toString()),
                 qPrintable(m_server->errorString()));
        return false;
    }
    return true;
}

void FakeServer::stop()
{
    // Clears the map and works on a copy, and disconnects each socket's signals first. This keeps
    // the abort from re-entering closeConnection() or readFrom() for a connection already being
    // torn down.
    const auto connections = m_connections;
    m_connections.clear();
    for (const auto& connection : connections) {
        connection->socket->disconnect(this);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
    m_server->close();
}

bool FakeServer::isListening() const
{
    return m_server->isListening();
}

quint16 FakeServer::port() const
{
    return m_server->serverPort();
}

QString FakeServer::baseUrl() const
{
    // Uses the address actually bound, so the URL points where the server listens.
    return QStringLiteral("http://%1:%2").arg(m_server->serverAddress().toString()).arg(port());
}

QUrl FakeServer::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

// Keys take the form "METHOD path" with the method upper-cased, so on("get", ...) and a GET
// request meet.
QString FakeServer::routeKey(const QString& method, const QString& path)
{
    return method.toUpper() + QLatin1Char(' ') + path;
}

// A fixed response becomes a handler that returns a copy of it for every request.
void FakeServer::on(const QString& method, const QString& path, Response response)
{
    on(method, path, Handler([response](const RecordedRequest&) { return response; }));
}

void FakeServer::on(const QString& method, const QString& path, Handler handler)
{
    // Registering the same method and path again replaces that route and restarts its sequence.
    onSequence(method, path, QList<Handler>{std::move(handler)});
}

void FakeServer::onSequence(const QString& method, const QString& path, QList<Response> responses)
{
    QList<Handler> handlers;
    for (const Response& response : responses)
        handlers.append([response](const RecordedRequest&) { return response; });
    onSequence(method, path, std::move(handlers));
}

void FakeServer::onSequence(const QString& method, const QString& path, QList<Handler> handlers)
{
    // An empty sequence removes the route, which also means Route::take() never sees an empty
    // handler list.
    if (handlers.isEmpty()) {
        removeRoute(method, path);
        return;
    }
    auto route = std::make_shared<Route>();
    route->method = method.toUpper();
    route->path = path;
    route->handlers = std::move(handlers);
    m_routes.insert(routeKey(method, path), route);
}

void FakeServer::removeRoute(const QString& method, const QString& path)
{
    m_routes.remove(routeKey(method, path));
}

void FakeServer::clearRoutes()
{
    m_routes.clear();
}

void FakeServer::onChatCompletion(ChatReply replyContent)
{
    onChatCompletion(QStringLiteral("/v1/chat/completions"), std::move(replyContent));
}

// Answers every POST to path with a chat-completion body built from the text replyContent returns.
// The ids count up per server: chatcmpl-fake-1, chatcmpl-fake-2, and so on.
void FakeServer::onChatCompletion(const QString& path, ChatReply replyContent)
{
    on(QStringLiteral("POST"), path, Handler([this, replyContent](const RecordedRequest& request) {
           nlohmann::ordered_json body;
           try {
               // A body that is not JSON gets a 400 error object and never reaches replyContent.
               body = request.json();
           } catch (const nlohmann::json::exception&) {
               return Response::json(
                   {{"error", {{"message", "request body is not valid JSON"}, {"type", "invalid_request_error"}}}},
                   400);
           }
           auto answer = chatCompletionBody(replyContent(body), body);
           // Replaces the fixed id from chatCompletionBody, so each reply carries a distinct one.
           answer["id"] = "chatcmpl-fake-" + std::to_string(++m_chatCounter);
           return Response::json(answer);
       }));
}

// Echoes the request's model when it is a string, otherwise "fake-model". usage holds the
// approximate counts, with total_tokens as their sum.
nlohmann::ordered_json FakeServer::chatCompletionBody(const QString& content, const nlohmann::ordered_json& requestBody)
{
    std::string model = "fake-model";
    if (requestBody.is_object() && requestBody.contains("model") && requestBody["model"].is_string())
        model = requestBody["model"].get<std::string>();
    const int prompt = promptTokens(requestBody);
    const int completion = approxTokens(content);
    return {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", QDateTime::currentSecsSinceEpoch()},
        {"model", model},
        {"choices",
         nlohmann::ordered_json::array({{{"index", 0},
                                         {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                                         {"finish_reason", "stop"}}})},
        {"usage",
         {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}}},
    };
}

// Matches the method case-insensitively, since requests store it upper-cased, and the decoded path
// exactly, without the query.
QList<RecordedRequest> FakeServer::requests(const QString& method, const QString& path) const
{
    QList<RecordedRequest> matching;
    const QString upper = method.toUpper();
    for (const auto& request : m_requests) {
        if (request.method == upper && request.path == path)
            matching.append(request);
    }
    return matching;
}

RecordedRequest FakeServer::lastRequest() const
{
    // Returns a default RecordedRequest when nothing has arrived yet.
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

bool FakeServer::waitForRequests(int count, int timeoutMs)
{
    // Counts every request since the last clear(), not only those that arrive during the wait.
    if (m_requests.size() >= count)
        return true;
    // A local loop quits on the first requestReceived that reaches the count, or on the timeout.
    // The final check decides the result either way.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &FakeServer::requestReceived, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return m_requests.size() >= count;
}

bool FakeServer::waitForAnswers(int timeoutMs)
{
    // True once every received request was answered, dropped, or lost with its closed connection.
    // Requests still held or delayed keep it waiting.
    return QTest::qWaitFor([this] { return m_answerCount >= m_answerTarget; }, timeoutMs);
}

void FakeServer::forget(const QString& method, const QString& path)
{
    // Compares the method exactly as stored, which is upper-case. It forgets only recorded
    // requests, not routes or pending answers.
    m_requests.removeIf([&](const RecordedRequest& r) { return r.method == method && r.path == path; });
}

void FakeServer::clear()
{
    // Forgets recorded requests only. m_answerTarget and m_answerCount keep their totals.
    m_requests.clear();
}

void FakeServer::releaseAnswers()
{
    // Holding stops before the replay, so the answers that finishAnswer() chains through
    // answerNext() are sent at once instead of being held again.
    m_holding = false;
    for (const HeldAnswer& held : std::exchange(m_held, {}))
        finishAnswer(held.connectionId, held.request, held.response);
}

// Releases only the held answers for that method and path, in held order. Holding stays on, so
// later answers are still held.
void FakeServer::releaseAnswers(const QString& method, const QString& path)
{
    const QString upper = method.toUpper();
    QList<HeldAnswer> released;
    m_held.removeIf([&](const HeldAnswer& held) {
        if (held.request.method != upper || held.request.path != path)
            return false;
        released.append(held);
        return true;
    });
    for (const HeldAnswer& held : std::as_const(released))
        finishAnswer(held.connectionId, held.request, held.response);
}

void FakeServer::acceptConnections()
{
    // Drains every pending connection, because one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->id = ++m_connectionCount;
        connection->socket = socket;
        const int id = connection->id;
        m_connections.insert(id, connection);
        // The lambdas capture the id, not the Connection, so a signal that arrives after the
        // connection was removed finds nothing and returns.
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { closeConnection(id); });
        // Bytes that arrived before readyRead was connected would otherwise sit until the next
        // readyRead.
        if (socket->bytesAvailable() > 0)
            readFrom(id);
    }
}

void FakeServer::readFrom(int connectionId)
{
    const auto connection = m_connections.value(connectionId);
    if (!connection)
        return;
    connection->buffer += connection->socket->readAll();
    // Parses as many complete requests as the buffer holds, so pipelined requests are all recorded
    // before any of them is answered.
    while (!connection->closing && m_connections.contains(connectionId)) {
        ParseOutcome parsed = parseRequest(connection->buffer);
        // A malformed request gets a fixed 400, and the connection closes. Requests already
        // pending on it are never answered and are counted when the disconnect arrives.
        if (parsed.state == ParseState::Bad) {
            connection->closing = true;
            connection->socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            connection->socket->disconnectFromHost();
            return;
        }
        if (parsed.state == ParseState::Incomplete) {
            // A 100 Continue goes out once, as soon as the head of a request with "Expect:
            // 100-continue" is in, so the client sends the body.
            if (parsed.headersComplete && parsed.expectsContinue && !connection->continueSent) {
                connection->continueSent = true;
                connection->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            break;
        }
        connection->buffer.remove(0, parsed.consumed);
        // Each new request may ask for its own 100 Continue.
        connection->continueSent = false;
        parsed.request.connectionId = connectionId;
        m_requests.append(parsed.request);
        // Each recorded request raises the target that waitForAnswers() waits for.
        ++m_answerTarget;
        connection->pending.append(parsed.request);
        Q_EMIT requestReceived(parsed.request);
    }
    // Starts answering only if the connection is idle. Otherwise the answer in progress continues
    // the queue when it finishes.
    answerNext(connectionId);
}

void FakeServer::answerNext(int connectionId)
{
    const auto connection = m_connections.value(connectionId);
    if (!connection || connection->busy || connection->closing || connection->pending.isEmpty())
        return;
    const RecordedRequest request = connection->pending.takeFirst();
    // busy keeps answers in request order: the next request is taken only after finishAnswer() has
    // run for this one.
    connection->busy = true;
    // The handler runs here, when the answer is prepared, not when it is released, so a route's
    // sequence advances even for held answers.
    const Response response = respond(request);
    if (m_holding) {
        m_held.append({connectionId, request, response});
        return;
    }
    // The timer lambda carries the id and copies of the request and response, so a connection
    // closed in the meantime is simply found missing in finishAnswer().
    if (response.delayMs > 0) {
        QTimer::singleShot(response.delayMs, this,
                           [this, connectionId, request, response] { finishAnswer(connectionId, request, response); });
    } else {
        finishAnswer(connectionId, request, response);
    }
}

void FakeServer::finishAnswer(int connectionId, const RecordedRequest& request, const Response& response)
{
    ++m_answerCount; // a gone connection has nothing more on its way either
    const auto connection = m_connections.value(connectionId);
    if (!connection)
        return;
    connection->busy = false;
    if (response.dropConnection) {
        connection->closing = true;
        connection->socket->disconnectFromHost();
        return;
    }
    // The connection closes when either the request or the handler's own Connection header says
    // close.
    const bool close = requestWantsClose(request) || hasToken(headerIn(response.headers, "Connection"), "close");
    connection->socket->write(serialise(request, response, close));
    if (close) {
        connection->closing = true;
        connection->socket->disconnectFromHost();
        return;
    }
    // Goes on with the next pending request on this connection.
    answerNext(connectionId);
}

void FakeServer::closeConnection(int connectionId)
{
    // take() removes the connection, so later readFrom(), answerNext() or finishAnswer() calls for
    // this id do nothing.
    const auto connection = m_connections.take(connectionId);
    if (!connection)
        return;
    m_answerCount += connection->pending.size(); // never answered: nothing more on its way
    connection->socket->deleteLater();
}

Response FakeServer::respond(const RecordedRequest& request)
{
    Route* route = findRoute(request);
    // An unrouted request gets a 404 JSON body that names its method and path.
    if (!route) {
        return Response::json(
            {{"error", "not found"}, {"method", request.method.toStdString()}, {"path", request.path.toStdString()}},
            404);
    }
    // A throwing handler turns into a 500 and a warning instead of an exception escaping into the
    // event loop.
    try {
        return route->take()(request);
    } catch (const std::exception& e) {
        qWarning("FakeServer: handler for %s %s threw: %s", qPrintable(request.method), qPrintable(request.path),
                 e.what());
        return Response::json({{"error", "handler failed"}, {"message", e.what()}}, 500);
    } catch (...) {
        qWarning("FakeServer: handler for %s %s threw", qPrintable(request.method), qPrintable(request.path));
        return Response::json({{"error", "handler failed"}}, 500);
    }
}

FakeServer::Route* FakeServer::findRoute(const RecordedRequest& request)
{
    // Tries the exact "METHOD path" first, then a '*' method for that path.
    for (const QString& method : {request.method, QStringLiteral("*")}) {
        if (const auto route = m_routes.value(routeKey(method, request.path)))
            return route.get();
    }
    Route* best = nullptr;
    qsizetype bestLength = -1;
    for (const auto& route : std::as_const(m_routes)) {
        if (!route->path.endsWith(QLatin1Char('*')))
            continue;
        if (route->method != request.method && route->method != QLatin1String("*"))
            continue;
        const QString prefix = route->path.chopped(1);
        const bool better = prefix.size() > bestLength
            || (prefix.size() == bestLength && route->method != QLatin1String("*"));
        if (request.path.startsWith(prefix) && better) {
            best = route.get();
            bestLength = prefix.size();
        }
    }
    return best;
}

} // namespace parlowen::test
