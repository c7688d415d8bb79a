/*
 * Checks ApiClient against the fake HTTP server of an ApiTestRig, which records each request and
 * serves canned Responses. The areas covered are URL joining, header order and signing, the 401
 * sign-out rule, redirects, timeouts, body caps, answers that cannot be decoded, charset decoding,
 * id encoding, and keeping secrets out of the log. Before each test function, init starts the rig
 * and builds m_api over it; afterwards, cleanup drops the client and then stops the rig. The
 * helpers in the anonymous namespace rebuild what the client should send: an MD5 signature over
 * the info header, the body and the signing phrase, and the info header's readable JSON. Other
 * helpers build raw chunked or gzip bodies for the server to send.
 */
#include "core/logging/app_log_service.h"
#include "support/event_loop.h"
#include "support/api_test_rig.h"
#include "support/await_task.h"
#include "support/closed_port.h"
#include "support/streaming_server.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

#include <zlib.h>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;
using test::closedPort;
using test::kSigningPhrase;
using test::RecordedRequest;
using test::Response;

namespace {

// Hex MD5 of the UTF-8 text. Tests compare the Signature header with this digest of info header +
// body + signing phrase, so a change in any part, or in their order, shows as a mismatch.
QString md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Turns the Parlowen-Info header back into its plain bytes as this test reads it: base64-decode
// the header, then XOR each byte with the signing phrase repeated along its length.
QByteArray unscramble(const QByteArray& header)
{
    QByteArray bytes = QByteArray::fromBase64(header);
    const QByteArray phrase = kSigningPhrase.toUtf8();
    // Byte i is paired with phrase byte i modulo the phrase length, so the phrase wraps around for
    // payloads longer than itself. XOR undoes XOR, so the same pass restores the plain JSON.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(quint8(bytes[i]) ^ quint8(phrase[i % phrase.size()]));
    return bytes;
}

// Position of a header among those received, or -1.
int headerIndex(const RecordedRequest& request, QByteArrayView name)
{
    // Header names match case-insensitively, and the first match wins. The ordering test relies on
    // these positions being increasing.
    for (int i = 0; i < request.headers.size(); ++i) {
        if (request.headers[i].first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A chunked body of `total` bytes in 64 KiB chunks.
QByteArray chunked(qsizetype total)
{
    // Each chunk is its size in hex, CRLF, the data, CRLF. A final zero-size chunk ends the body.
    QByteArray out;
    const QByteArray piece(64 * 1024, 'x');
    // For example, total 102400 gives a 65536-byte chunk sized "10000" and a 36864-byte chunk
    // sized "9000", then "0\r\n\r\n". A total of 0 gives only the terminator.
    for (qsizetype sent = 0; sent < total; sent += piece.size()) {
        const QByteArray chunk = piece.left(std::min<qsizetype>(piece.size(), total - sent));
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

// A gzip body of `mebibytes` MiB of zeros that is about a thousandth of
// that: a compression bomb. Made fast: one MiB compressed as a block that
// needs nothing before it, repeated, and the trailer for the whole.
QByteArray gzipBomb(qint64 mebibytes)
{
    // The megabyte of zeros is both the input for every block and the data the CRC is taken over.
    // Its compressed form is small enough to fit in the one-megabyte output buffer.
    constexpr qint64 kBlock = 1024 * 1024;
    const QByteArray zeros(kBlock, '\0');
    QByteArray buffer(kBlock, Qt::Uninitialized);
    z_stream stream{};
    // 15 + 16 as the window bits asks zlib for a gzip wrapper rather than a raw zlib stream. On
    // failure the empty result tells the caller nothing was built.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Deflates `bytes` of the zeros into the fresh buffer. It returns only what was written, which
    // is the buffer size minus the output room zlib left unused.
    const auto deflated = [&](qint64 bytes, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = uInt(bytes);
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        deflate(&stream, flush);
        return QByteArray(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
    };
    // Z_FULL_FLUSH resets the compression history, so the second megabyte compresses to bytes that
    // stand alone. The first call's output is the gzip header followed by one such block; the
    // second call's output is the block alone.
    const QByteArray headerAndBlock = deflated(kBlock, Z_FULL_FLUSH);
    const QByteArray block = deflated(kBlock, Z_FULL_FLUSH);
    // Finishing with no input yields the closing empty block plus the 8-byte trailer. That trailer
    // covers only the two megabytes actually fed in, so it is overwritten below.
    QByteArray end = deflated(0, Z_FINISH);
    deflateEnd(&stream);
    // If the lone block is not a suffix of the first output, repeating it would not make a valid
    // stream. Without 8 bytes there is no trailer to patch. Either way the empty result fails the
    // caller's isEmpty check.
    if (!headerAndBlock.endsWith(block) || end.size() < 8)
        return {};
    QByteArray out = headerAndBlock;
    // The first output already holds one block, so mebibytes - 1 more are added. For 1024 that
    // makes 1024 megabytes of zeros once inflated.
    for (qint64 i = 1; i < mebibytes; ++i)
        out += block;
    // The trailer: CRC-32 and length (mod 2^32) of all that inflates.
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(kBlock));
    uLong crc = blockCrc;
    // crc32_combine folds one more megabyte's CRC onto the running CRC without touching the data.
    // This runs once per appended block.
    for (qint64 i = 1; i < mebibytes; ++i)
        crc = crc32_combine(crc, blockCrc, kBlock);
    // The quint32 cast keeps the length modulo 2^32, as the gzip size field does. For 1024 MiB
    // that is 2^30, which fits unchanged.
    const quint32 length = quint32(mebibytes * kBlock);
    char* trailer = end.data() + end.size() - 8;
    // The gzip trailer stores the CRC, then the length, each least significant byte first.
    for (int i = 0; i < 4; ++i) {
        trailer[i] = char((crc >> (8 * i)) & 0xff);
        trailer[4 + i] = char((length >> (8 * i)) & 0xff);
    }
    return out + end;
}

// Builds a 401 that carries the Token challenge, which is the answer the client's sign-out rule
// reacts to. Whether it does react depends on which token the rejected request carried, as the 401
// tests show.
Response unauthorized()
{
    return Response::json({{"detail", "Invalid token."}}, 401).withHeader("WWW-Authenticate", "Token");
}

} // namespace

// Each test function uses the rig's server as the API origin and m_api as the client under test.
// Some tests make extra clients or servers for other bases, origins or framings.
class TstApiClient : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    // Rebuilt for every test function against the server root with a trailing slash, so tokens and
    // the auth-failure flag never carry over between tests.
    std::unique_ptr<ApiClient> m_api;

private slots:
    // Starts the rig first, because the client's base URL comes from the server the rig starts.
    void init()
    {
        // A rig that fails to start fails this test function rather than letting it run against
        // nothing.
        QVERIFY(m_rig.start());
        m_api = m_rig.clientFor(m_rig.server->baseUrl() + u'/');
    }

    // The client is dropped before the rig stops, so no client outlives the server and store it
    // was built over.
    void cleanup()
    {
        m_api.reset();
        m_rig.stop();
    }

    // ---- addresses ----------------------------------------------------------------

    void joiningVariantsReachOnePath_data()
    {
        // Each row is a base suffix, a request path, and the path the server should see.
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedPath");
        // Whether the base ends in a slash and whether the path starts with one, the server sees
        // one slash between them. A path prefix in the base, like /srv, is kept in front.
        QTest::newRow("slash + relative") << u"/"_s << u"api/init/"_s << u"/api/init/"_s;
        QTest::newRow("slash + absolute") << u"/"_s << u"/api/init/"_s << u"/api/init/"_s;
        QTest::newRow("bare + relative") << QString() << u"api/init/"_s << u"/api/init/"_s;
        QTest::newRow("bare + absolute") << QString() << u"/api/init/"_s << u"/api/init/"_s;
        QTest::newRow("prefix kept") << u"/srv"_s << u"api/init/"_s << u"/srv/api/init/"_s;
    }
    void joiningVariantsReachOnePath()
    {
        QFETCH(QString, baseSuffix);
        QFETCH(QString, path);
        QFETCH(QString, expectedPath);
        // The wildcard method and path answer whatever arrives, so only the recorded path decides
        // each row.
        m_rig.server->on(u"*"_s, u"/*"_s, Response::json({{"ok", true}}));
        auto api = m_rig.clientFor(m_rig.server->baseUrl() + baseSuffix);
        const ApiResponse response = awaitTask(api->getJson(path));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(m_rig.server->lastRequest().path, expectedPath);
    }

    void pathMayCarryAQuery()
    {
        m_rig.server->on(u"GET"_s, u"/api/study/videos/"_s, Response::json(Json::array()));
        // The query stays part of the request rather than being escaped into the path, as the
        // server parses profile=3 from it.
        awaitTask(m_api->getJson(u"/api/study/videos/?profile=3"_s));
        QCOMPARE(m_rig.server->lastRequest().queryItem(u"profile"_s), u"3"_s);
        // buildUri gives the chat completions address under the base, unaffected by the
        // query-carrying request just made.
        QCOMPARE(m_api->buildUri().toString(), m_rig.server->baseUrl() + u"/api/ai/openai/chat/completions/"_s);
    }

    // ---- headers ------------------------------------------------------------------

    void headersComeInOrderAndAreSigned()
    {
        // The request is authenticated and carries a stored token, so all five headers should
        // appear.
        m_rig.server->on(u"GET"_s, u"/api/accounts/me/"_s, Response::json({{"id", 1}}));
        m_api->saveToken(u"tok-1"_s);
        awaitTask(m_api->getJson(u"/api/accounts/me/"_s, true));
        const RecordedRequest request = m_rig.server->lastRequest();
        // Header positions in the order the client must send them. A missing header gives -1 and
        // fails the check below.
        const QList<int> order{headerIndex(request, "Content-Type"), headerIndex(request, "Accept"),
                               headerIndex(request, "Parlowen-Info"), headerIndex(request, "Signature"),
                               headerIndex(request, "Authorization")};
        // Each position must be found and must come after the one before it. The failing index is
        // printed to show which header is out of place.
        for (int i = 0; i < order.size(); ++i)
            QVERIFY2(order[i] >= 0 && (i == 0 || order[i] > order[i - 1]), qPrintable(QString::number(i)));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok-1"));
        const QString info = QString::fromLatin1(request.header("Parlowen-Info"));
        // For a body-less GET the signature covers only the info header followed by the phrase.
        QCOMPARE(QString::fromLatin1(request.header("Signature")), md5(info + kSigningPhrase));
        QVERIFY(request.body.isEmpty());
    }

    void infoHeaderCarriesTheDevicePayload()
    {
        m_rig.server->on(u"GET"_s, u"/api/init/"_s, Response::json({}));
        awaitTask(m_api->getJson(u"/api/init/"_s));
        // The header as received, unscrambled back into the JSON payload the client built.
        const QByteArray plain = unscramble(m_rig.server->lastRequest().header("Parlowen-Info"));
        // Every unscrambled byte must be 7-bit ASCII.
        for (const char c : plain)
            QVERIFY(quint8(c) <= 0x7F);
        const Json payload = Json::parse(plain.toStdString());
        QStringList keys;
        for (auto it = payload.begin(); it != payload.end(); ++it)
            keys << QString::fromStdString(it.key());
        // Only the first nine keys are pinned, in the order the parsed payload yields them. Any
        // further keys are not checked.
        QCOMPARE(keys.mid(0, 9),
                 (QStringList{u"pf"_s, u"uuid"_s, u"mf"_s, u"bd"_s, u"md"_s, u"lan"_s, u"vn"_s, u"apilv"_s, u"ch"_s}));
        // The uuid must be the device UUID held in the secure store. The "missing" fallback makes
        // the comparison fail if the store has none.
        QCOMPARE(QString::fromStdString(payload["uuid"].get<std::string>()),
                 m_rig.store->read(SecureStoreKeys::deviceUuid).value_or(u"missing"_s));
        QVERIFY(payload["ch"] == "official");
    }

    void bodyIsCompactUtf8AndSigned()
    {
        m_rig.server->on(u"POST"_s, u"/api/study/videos/"_s, Response::json({{"id", "v1"}}, 201));
        // The values are chosen to test serialisation: an integer, non-ASCII text with embedded
        // quotes, a double with no fraction, and a boolean.
        Json body = Json::object();
        body["profile"] = 7;
        body["file_name"] = "电影 \"1\".mkv";
        body["ratio"] = 1.0;
        body["flag"] = true;
        const ApiResponse response = awaitTask(m_api->postJson(u"api/study/videos/"_s, body));
        QCOMPARE(response.statusCode, 201);
        const RecordedRequest request = m_rig.server->lastRequest();
        const QByteArray expected = "{\"profile\":7,\"file_name\":\"电影 \\\"1\\\".mkv\",\"ratio\":1.0,\"flag\":true}";
        QCOMPARE(request.body, expected);
        // A request with a body names its charset; a body-less GET sends bare application/json.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const QString info = QString::fromLatin1(request.header("Parlowen-Info"));
        // For a body, the signature covers info header + exact body text + phrase, so any
        // difference in serialisation breaks it.
        QCOMPARE(QString::fromLatin1(request.header("Signature")),
                 md5(info + QString::fromUtf8(expected) + kSigningPhrase));
        QVERIFY(!request.hasHeader("Authorization")); // not authenticated by default
    }

    void writeMethodsAreAlwaysAuthenticated_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("PUT") << u"PUT"_s;
        QTest::newRow("PATCH") << u"PATCH"_s;
        QTest::newRow("DELETE") << u"DELETE"_s;
    }
    void writeMethodsAreAlwaysAuthenticated()
    {
        QFETCH(QString, method);
        // An empty 204 answers all three methods, so only what the client sends is under test.
        m_rig.server->on(method, u"/api/x/1/"_s, Response{.status = 204});
        m_api->saveToken(u"tok-2"_s);
        ApiResponse response;
        // Each row goes through the matching client method: putJson and patchJson send a body,
        // deleteJson does not.
        if (method == u"PUT")
            response = awaitTask(m_api->putJson(u"/api/x/1/"_s, Json{{"a", 1}}));
        else if (method == u"PATCH")
            response = awaitTask(m_api->patchJson(u"/api/x/1/"_s, Json{{"a", 1}}));
        else
            response = awaitTask(m_api->deleteJson(u"/api/x/1/"_s));
        QCOMPARE(response.statusCode, 204);
        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok-2"));
        const QString info = QString::fromLatin1(request.header("Parlowen-Info"));
        // DELETE carries no body, so it is framed and signed like the GET above. PUT and PATCH
        // sign their compact body.
        if (method == u"DELETE") {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(QString::fromLatin1(request.header("Signature")), md5(info + kSigningPhrase));
            QVERIFY(request.body.isEmpty());
        } else {
            QCOMPARE(request.body, QByteArray(R"({"a":1})"));
            QCOMPARE(QString::fromLatin1(request.header("Signature")), md5(info + u"{\"a\":1}"_s + kSigningPhrase));
        }
    }

    void authorizationHeaderRules_data()
    {
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("token"); // "<none>": nothing stored
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("auth with token") << true << u"abc"_s << QByteArray("Token abc");
        QTest::newRow("auth with empty token") << true << QString() << QByteArray();
        QTest::newRow("auth without token") << true << u"<none>"_s << QByteArray();
        QTest::newRow("no auth with token") << false << u"abc"_s << QByteArray();
    }
    void authorizationHeaderRules()
    {
        QFETCH(bool, auth);
        QFETCH(QString, token);
        QFETCH(QByteArray, expected);
        // An empty token is still saved. The rows show it yields no Authorization header, the same
        // as no token at all.
        if (token != u"<none>")
            m_api->saveToken(token);
        m_rig.server->on(u"GET"_s, u"/api/y/"_s, Response::json({}));
        awaitTask(m_api->getJson(u"/api/y/"_s, auth));
        // The header is sent only when the request asks for auth and a non-empty token is stored.
        // Otherwise it is absent and reads as empty here.
        QCOMPARE(m_rig.server->lastRequest().header("Authorization"), expected);
        QCOMPARE(m_rig.server->lastRequest().hasHeader("Authorization"), !expected.isEmpty());
        // buildHeadersFor adds Authorization whenever a usable token is stored, whatever the
        // request's auth flag. That gives four headers without a token and five with one.
        QCOMPARE(m_api->buildHeadersFor(QString()).size(), token.isEmpty() || token == u"<none>" ? 4 : 5);
    }

    void buildHeadersForSignsTheGivenBody()
    {
        m_api->saveToken(u"tok-3"_s);
        // The caller supplies the body text here, and the signature must cover it exactly as
        // given.
        const HttpHeaders headers = m_api->buildHeadersFor(u"{\"model\":\"m\"}"_s);
        QCOMPARE(headers.size(), 5);
        // The same order as on the wire: Content-Type, Accept, Parlowen-Info, Signature, then
        // Authorization.
        QCOMPARE(headers[0], (QPair<QByteArray, QByteArray>("Content-Type", "application/json")));
        QCOMPARE(headers[1], (QPair<QByteArray, QByteArray>("Accept", "application/json")));
        QCOMPARE(headers[2].first, QByteArray("Parlowen-Info"));
        QCOMPARE(headers[3].first, QByteArray("Signature"));
        QCOMPARE(QString::fromLatin1(headers[3].second),
                 md5(QString::fromLatin1(headers[2].second) + u"{\"model\":\"m\"}"_s + kSigningPhrase));
        QCOMPARE(headers[4], (QPair<QByteArray, QByteArray>("Authorization", "Token tok-3")));
    }

    // ---- the 401 rule -------------------------------------------------------------

    void twoRejectionsGiveOneEventUntilANewToken()
    {
        // Every answer on this path is a Token-challenge 401, so any authenticated request here is
        // rejected.
        m_rig.server->on(u"GET"_s, u"/api/accounts/me/"_s, unauthorized());
        m_api->saveToken(u"stale"_s);
        QSignalSpy events(m_api.get(), &ApiClient::unauthorizedEvents);

        // Both requests are started before either is awaited, so both go out with the stale token
        // before any 401 has been handled.
        auto first = m_api->getJson(u"/api/accounts/me/"_s, true);
        auto second = m_api->getJson(u"/api/accounts/me/"_s, true);
        QCOMPARE(awaitTask(std::move(first)).statusCode, 401);
        QCOMPARE(awaitTask(std::move(second)).statusCode, 401);
        // Both requests really carried the stale token, so each 401 is about the token in use, yet
        // the check below expects one event.
        for (const RecordedRequest& r : m_rig.server->requests())
            QCOMPARE(r.header("Authorization"), QByteArray("Token stale"));
        // QTRY waits, because the event can arrive after the awaited tasks have finished.
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(m_api->loadToken(), std::nullopt);

        // With the token cleared, this request carries none. Its 401 is not about a token, so
        // draining the event loop must not add an event.
        QCOMPARE(awaitTask(m_api->getJson(u"/api/accounts/me/"_s, true)).statusCode, 401);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(events.size(), 1);

        // Saving a token resets the handled flag, so the 401 for the new token signs out again,
        // giving a second event.
        m_api->saveToken(u"fresh"_s);
        QVERIFY(!m_api->authFailureHandled());
        QCOMPARE(awaitTask(m_api->getJson(u"/api/accounts/me/"_s, true)).statusCode, 401);
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(m_api->loadToken(), std::nullopt);
    }

    // A 401 that answers a request made with a token that a sign-in has
    // replaced meanwhile is not about the new token.
    void rejectionOfAReplacedTokenKeepsTheNewOne()
    {
        // The 300 ms delay holds the 401 back long enough for the token to be replaced while the
        // request is in flight.
        m_rig.server->on(u"GET"_s, u"/api/accounts/me/"_s, unauthorized().withDelay(300));
        m_api->saveToken(u"old"_s);
        QSignalSpy events(m_api.get(), &ApiClient::unauthorizedEvents);
        auto pending = m_api->getJson(u"/api/accounts/me/"_s, true);
        // Waiting until the server holds the request ensures it went out with "old" before "fresh"
        // is saved.
        QVERIFY(m_rig.server->waitForRequests(1));
        m_api->saveToken(u"fresh"_s);
        QCOMPARE(awaitTask(std::move(pending)).statusCode, 401);
        QCOMPARE(m_rig.server->lastRequest().header("Authorization"), QByteArray("Token old"));
        // Draining lets any queued event arrive before the count is checked, so a missing event is
        // not just a late one.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(events.size(), 0);
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"fresh"_s));
        QVERIFY(!m_api->authFailureHandled());

        // The 401 for the token in use still signs out.
        QCOMPARE(awaitTask(m_api->getJson(u"/api/accounts/me/"_s, true)).statusCode, 401);
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(m_api->loadToken(), std::nullopt);
    }

    void unauthenticatedRejectionKeepsTheToken()
    {
        // postJson is not authenticated by default, so this 401 answers a request that carried no
        // token.
        m_rig.server->on(u"POST"_s, u"/api/accounts/login/"_s, unauthorized());
        m_api->saveToken(u"keep-me"_s);
        QSignalSpy events(m_api.get(), &ApiClient::unauthorizedEvents);
        const ApiResponse response = awaitTask(m_api->postJson(u"/api/accounts/login/"_s, Json{{"username", "amy"}}));
        QCOMPARE(response.statusCode, 401);
        QVERIFY(test::drainEventLoop());
        // A rejection of an unauthenticated call, such as a failed sign-in, neither emits an event
        // nor clears the stored token.
        QCOMPARE(events.size(), 0);
        QCOMPARE(m_api->loadToken(), std::optional<QString>(u"keep-me"_s));
    }

    void clearTokenLeavesTheFlag()
    {
        m_rig.server->on(u"GET"_s, u"/api/z/"_s, unauthorized());
        m_api->saveToken(u"t"_s);
        // The authenticated 401 sets the handled flag and clears the token.
        awaitTask(m_api->getJson(u"/api/z/"_s, true));
        QVERIFY(m_api->authFailureHandled());
        // Unlike saveToken, clearToken leaves the flag set, so later 401s still do not repeat the
        // sign-out.
        m_api->clearToken();
        QVERIFY(m_api->authFailureHandled());
        QCOMPARE(m_api->loadToken(), std::nullopt);
    }

    // ---- responses and failures ------------------------------------------------------

    void eachRequestHasItsOwnConnection()
    {
        m_rig.server->on(u"GET"_s, u"/api/init/"_s, Response::json({}));
        // The two calls run one after the other, so a client that kept connections alive would
        // reuse the first one.
        awaitTask(m_api->getJson(u"/api/init/"_s));
        awaitTask(m_api->getJson(u"/api/init/"_s));
        const QList<RecordedRequest> requests = m_rig.server->requests();
        QCOMPARE(requests.size(), 2);
        // Different connection ids and a count of two show that no connection is reused.
        QVERIFY(requests[0].connectionId != requests[1].connectionId);
        QCOMPARE(m_rig.server->connectionCount(), 2);
    }

    void otherStatusesAreResponses()
    {
        // Any status other than 401 comes back as an ordinary ApiResponse with its body, not as an
        // exception.
        m_rig.server->on(u"GET"_s, u"/api/e/"_s, Response::text("busy", 503));
        const ApiResponse response = awaitTask(m_api->getJson(u"/api/e/"_s));
        QCOMPARE(response.statusCode, 503);
        QCOMPARE(response.body(), u"busy"_s);
    }

    void transportFailuresReachTheCaller()
    {
        // closedPort gives a port with no listener, so the connection is refused and arrives as an
        // ApiTransportError rather than a response.
        auto api = m_rig.clientFor(u"http://127.0.0.1:%1/"_s.arg(closedPort()));
        try {
            awaitTask(api->getJson(u"/api/init/"_s));
            QFAIL("no failure");
        } catch (const ApiTransportError& error) {
            QCOMPARE(error.code(), QNetworkReply::ConnectionRefusedError);
        }
        // A server that drops the connection without answering also raises a transport error.
        m_rig.server->on(u"GET"_s, u"/api/drop/"_s, Response::dropped());
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, awaitTask(m_api->getJson(u"/api/drop/"_s)));
    }

    void readsFollowRedirectsWritesDoNot()
    {
        // Both methods reach the 302 on the old path, and both are answered at the new one, so
        // only the client's redirect policy tells them apart.
        m_rig.server->on(u"*"_s, u"/api/old/"_s,
                         Response{.status = 302}.withHeader("Location", m_rig.server->url(u"/api/new/"_s).toEncoded()));
        m_rig.server->on(u"*"_s, u"/api/new/"_s, Response::json({{"moved", true}}));
        QCOMPARE(awaitTask(m_api->getJson(u"/api/old/"_s)).statusCode, 200);
        // The POST gets the 302 itself: a write is never sent again to another address.
        QCOMPARE(awaitTask(m_api->postJson(u"/api/old/"_s, Json::object())).statusCode, 302);
    }

    // Credentials (token, info header, signature) go only to the origin the
    // request was made for; a redirect elsewhere is followed without them,
    // and what another origin answers is refused, not handed on as the
    // server's answer.
    void redirectsKeepCredentialsAtTheOrigin_data()
    {
        // Letters stand for servers in hop order. In the second column, digit i tells whether hop
        // i's request carried credentials.
        QTest::addColumn<QString>("route");        // hops: "o" the origin, "h" 127.0.0.2, "p" another port
        QTest::addColumn<QString>("credentialed"); // per request received: "1" with, "0" without
        QTest::addColumn<bool>("refused");         // the last answer came from another origin
        QTest::newRow("same origin") << u"oo"_s << u"11"_s << false;
        QTest::newRow("other host") << u"oh"_s << u"10"_s << true;
        QTest::newRow("other port") << u"op"_s << u"10"_s << true;
        // Once a request has left the origin, even a redirect back to it carries no credentials,
        // as the trailing "0" shows. It is not refused either, because the answer came from the
        // origin.
        QTest::newRow("away and back") << u"oho"_s << u"100"_s << false;
    }
    void redirectsKeepCredentialsAtTheOrigin()
    {
        QFETCH(QString, route);
        QFETCH(QString, credentialed);
        QFETCH(bool, refused);
        test::FakeServer otherHost;
        if (!otherHost.start(QHostAddress(u"127.0.0.2"_s)))
            QSKIP("127.0.0.2 is not available here");
        test::FakeServer otherPort;
        QVERIFY(otherPort.start());
        // Maps a route letter to its server; any letter other than h or p means the origin.
        const auto serverFor = [&](QChar hop) -> test::FakeServer& {
            return hop == u'h' ? otherHost : hop == u'p' ? otherPort : *m_rig.server;
        };
        // Hop i answers /hop<i>/ with a redirect to the next hop, the last with 401.
        for (int i = 0; i < route.size(); ++i) {
            const QString path = u"/hop%1/"_s.arg(i);
            if (i + 1 < route.size()) {
                const QUrl next = serverFor(route[i + 1]).url(u"/hop%1/"_s.arg(i + 1));
                serverFor(route[i]).on(u"GET"_s, path,
                                       Response{.status = 302}.withHeader("Location", next.toEncoded()));
            } else {
                serverFor(route[i]).on(u"GET"_s, path, unauthorized());
            }
        }
        m_api->saveToken(u"tok-secret"_s);
        QSignalSpy events(m_api.get(), &ApiClient::unauthorizedEvents);

        // An answer from the origin comes back as the 401 response. An answer from elsewhere must
        // throw the generic kOtherText failure instead.
        try {
            QCOMPARE(awaitTask(m_api->getJson(u"/hop0/"_s, true)).statusCode, 401);
            QVERIFY2(!refused, "another origin's answer was handed on");
        } catch (const ApiTransportError& e) {
            QVERIFY2(refused, qPrintable(e.detail()));
            QCOMPARE(e.message(), ApiTransportError::kOtherText);
        }

        // Each hop is reached exactly once, and each of the three credential headers is present
        // exactly when the row says so.
        for (int i = 0; i < route.size(); ++i) {
            const QList<RecordedRequest> got = serverFor(route[i]).requests(u"GET"_s, u"/hop%1/"_s.arg(i));
            QCOMPARE(got.size(), 1);
            const bool with = credentialed[i] == u'1';
            for (const QByteArray name : {"Authorization", "Parlowen-Info", "Signature"})
                QVERIFY2(got[0].hasHeader(name) == with,
                         qPrintable(u"hop %1: %2"_s.arg(i).arg(QString::fromLatin1(name))));
            // Accept is not a credential, so it goes to every hop.
            QCOMPARE(got[0].header("Accept"), QByteArray("application/json"));
        }
        // A refusal from a server that never saw the token is not about it.
        const bool lastHadToken = credentialed.back() == u'1';
        QVERIFY(test::drainEventLoop());
        QCOMPARE(events.size(), lastHadToken ? 1 : 0);
        QCOMPARE(m_api->loadToken().has_value(), !lastHadToken);
    }

    void redirectLimits_data()
    {
        // "<loop>" is replaced by the route's own address, so the server redirects to itself
        // without end.
        QTest::addColumn<QByteArray>("location"); // "<loop>": back to itself
        QTest::addColumn<int>("error");
        QTest::newRow("endless") << QByteArray("<loop>") << int(QNetworkReply::TooManyRedirectsError);
        // A redirect to a non-HTTP scheme fails as insecure rather than being followed.
        QTest::newRow("not http") << QByteArray("file:///etc/passwd") << int(QNetworkReply::InsecureRedirectError);
    }
    void redirectLimits()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, error);
        if (location == "<loop>")
            location = m_rig.server->url(u"/api/loop/"_s).toEncoded();
        m_rig.server->on(u"GET"_s, u"/api/loop/"_s, Response{.status = 301}.withHeader("Location", location));
        try {
            awaitTask(m_api->getJson(u"/api/loop/"_s));
            QFAIL("no failure");
        } catch (const ApiTransportError& e) {
            QCOMPARE(int(e.code()), error);
        }
        // The request count is at most the original request plus kMaxRedirects followed hops, so
        // the loop was cut off at the limit.
        QVERIFY(m_rig.server->requestCount() <= ApiClient::kMaxRedirects + 1);
    }

    // A server that takes the request and then says nothing fails the
    // request once the transfer limit passes, however long it would wait.
    void silentServerTimesOut()
    {
        // The answer is held back 20 s, while the transfer limit is 0.3 s.
        m_rig.server->on(u"GET"_s, u"/api/init/"_s, Response::json({}).withDelay(20000));
        m_api->setTransferTimeout(std::chrono::milliseconds(300));
        QElapsedTimer clock;
        clock.start();
        try {
            awaitTask(m_api->getJson(u"/api/init/"_s));
            QFAIL("no failure");
        } catch (const ApiTransportError& e) {
            QCOMPARE(e.code(), QNetworkReply::TimeoutError);
            // The detail states the limit in seconds, and the message is the user-facing timeout
            // text.
            QVERIFY2(e.detail().contains(u"0.3 s"_s), qPrintable(e.detail()));
            QCOMPARE(e.message(), u"服务器响应超时，请稍后重试"_s);
        }
        // Finishing well under 10 s shows the client gave up at its limit rather than waiting for
        // the delayed answer.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // A freshly built client starts with a 30 s transfer limit.
        QCOMPARE(ApiClient(*m_rig.device, *m_rig.store).transferTimeout(), std::chrono::seconds(30));
    }

    // A server that keeps the line alive with a byte now and then never
    // trips the transfer limit; the limit for the whole exchange ends it.
    void drippingServerHitsTheExchangeLimit()
    {
        // 400 body bytes dribbled out at 50 ms intervals keep the connection active, so a 5 s
        // transfer limit never fires.
        test::StreamingServer drip({.bodyBytes = 400, .dripIntervalMs = 50});
        QVERIFY(drip.start());
        auto api = m_rig.clientFor(drip.baseUrl() + u'/');
        api->setTransferTimeout(std::chrono::seconds(5));
        // The 0.4 s limit covers the whole exchange, however steadily bytes keep coming.
        api->setExchangeTimeout(std::chrono::milliseconds(400));
        try {
            awaitTask(api->getJson(u"/api/init/"_s));
            QFAIL("no failure");
        } catch (const ApiTransportError& e) {
            QCOMPARE(e.code(), QNetworkReply::TimeoutError);
            QCOMPARE(e.message(), ApiTransportError::kTimeoutText);
            QVERIFY2(e.detail().contains(u"within 0.4 s"_s), qPrintable(e.detail()));
        }
        // The body never went out whole and the request was sent only once: no retry after the
        // timeout.
        QVERIFY(!drip.sentWhole());
        QCOMPARE(drip.requestCount(), 1);
        // A freshly built client starts with a 60 s limit for the whole exchange.
        QCOMPARE(ApiClient(*m_rig.device, *m_rig.store).exchangeTimeout(), std::chrono::seconds(60));
    }

    // A chunked answer has no length to refuse it by: the client stops
    // taking it in at the cap instead of reading the flood whole.
    void chunkedFloodStopsAtTheCap_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("read") << QByteArray("GET");
        QTest::newRow("write") << QByteArray("POST");
    }
    void chunkedFloodStopsAtTheCap()
    {
        QFETCH(QByteArray, method);
        const qint64 mb = 1024 * 1024;
        // 256 MiB of chunked body, far above the 256 KiB cap set below.
        test::StreamingServer flood({.bodyBytes = 256 * mb, .chunked = true});
        QVERIFY(flood.start());
        // The client's thread is busy while the answer pours in.
        flood.stallCallingThreadOnRequest(128 * mb, std::chrono::seconds(1));
        auto api = m_rig.clientFor(flood.baseUrl() + u'/');
        // The 256 KiB cap is what the flood is measured against.
        api->setMaxBodyBytes(256 * 1024);
        try {
            if (method == "GET")
                awaitTask(api->getJson(u"/api/init/"_s));
            else
                awaitTask(api->postJson(u"/api/init/"_s, Json::object()));
            QFAIL("no failure");
        } catch (const ApiTransportError& e) {
            QCOMPARE(e.message(), ApiTransportError::kTooLargeText);
        }
        // Past the cap, only what the sockets on either side buffer got out.
        QVERIFY2(flood.bytesWritten() < 64 * mb, qPrintable(QString::number(flood.bytesWritten())));
        QVERIFY(!flood.sentWhole());
    }

    // A body shorter than it said, or bigger than the cap, is a failure, not
    // a response; a body that fits exactly is fine.
    void incompleteAndOversizedBodies_data()
    {
        QTest::addColumn<QByteArray>("lengthHeader"); // "" for chunked
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("ok");
        // A 256 KiB cap. The rows test a declared length that is not met, a declared length over
        // the cap, a chunked body of four times the cap, and bodies of exactly the cap in both
        // framings.
        const qint64 cap = 256 * 1024;
        QTest::newRow("declared length, cut") << QByteArray("1000") << QByteArray(100, '{') << false;
        // A chunked body cut short is not reliably reported by Qt (it can
        // pass as complete); the callers' JSON checks catch it.
        QTest::newRow("declared over the cap") << QByteArray::number(cap * 1000) << QByteArray(10, 'x') << false;
        QTest::newRow("chunked over the cap") << QByteArray() << chunked(4 * cap) << false;
        QTest::newRow("exactly the cap") << QByteArray::number(cap) << QByteArray(cap, 'x') << true;
        QTest::newRow("chunked, complete") << QByteArray() << chunked(cap) << true;
    }
    void incompleteAndOversizedBodies()
    {
        QFETCH(QByteArray, lengthHeader);
        QFETCH(QByteArray, wire);
        QFETCH(bool, ok);
        m_api->setMaxBodyBytes(256 * 1024);
        // Connection: close means the end of the connection is the only other end-of-body signal,
        // so the 100-byte row ends short of its declared 1000.
        Response response{
            .status = 200, .headers = {{"Content-Type", "application/json"}, {"Connection", "close"}}, .body = wire};
        response.headers.append(lengthHeader.isEmpty() ? QPair<QByteArray, QByteArray>("Transfer-Encoding", "chunked")
                                                       : QPair<QByteArray, QByteArray>("Content-Length", lengthHeader));
        m_rig.server->on(u"GET"_s, u"/api/big/"_s, response);
        if (ok) {
            // Both passing rows are exactly the cap, so the body size must equal maxBodyBytes.
            QCOMPARE(awaitTask(m_api->getJson(u"/api/big/"_s)).bodyBytes.size(), m_api->maxBodyBytes());
            return;
        }
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, awaitTask(m_api->getJson(u"/api/big/"_s)));
    }

    // A body that grows past the first megabyte is given room up to the cap
    // at once instead of being copied as it doubles: every byte arrives, in
    // order, up to and at the cap, and one byte more is refused, whatever
    // the framing.
    void bodyUpToTheCapArrivesWhole_data()
    {
        QTest::addColumn<bool>("chunkedBody");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<bool>("ok");
        // A 3 MiB cap. The rows sit on either side of the one-megabyte growth point and of the cap
        // itself, at exactly the cap and one byte over.
        const qint64 cap = 3 * 1024 * 1024;
        for (const bool chunkedBody : {false, true}) {
            const char* framing = chunkedBody ? "chunked" : "declared length";
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::addRow("%s, %s", framing, what) << chunkedBody;
            };
            row("small") << qint64(300) << true;
            row("just under a megabyte") << qint64(1024 * 1024 - 1) << true;
            row("past a megabyte") << qint64(1024 * 1024 + 4097) << true;
            row("exactly the cap") << cap << true;
            row("one byte over the cap") << cap + 1 << false;
            row("well over the cap") << 3 * cap << false;
        }
    }
    void bodyUpToTheCapArrivesWhole()
    {
        QFETCH(bool, chunkedBody);
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, ok);
        m_api->setMaxBodyBytes(3 * 1024 * 1024);
        // No two neighbouring kilobytes alike, so a piece lost, doubled or
        // out of order shows.
        QByteArray body(bodyBytes, Qt::Uninitialized);
        for (qint64 i = 0; i < bodyBytes; ++i)
            body[i] = char((i * 7 + i / 1021) & 0xff);
        Response response{
            .status = 200, .headers = {{"Content-Type", "application/json"}, {"Connection", "close"}}, .body = body};
        if (chunkedBody) {
            QByteArray wire;
            // Odd sizes, so chunks and reads do not line up.
            for (qint64 at = 0; at < bodyBytes; at += 40000) {
                const QByteArray piece = body.mid(at, 40000);
                wire += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            response.body = wire + "0\r\n\r\n";
            response.headers.append(QPair<QByteArray, QByteArray>("Transfer-Encoding", "chunked"));
        }
        m_rig.server->on(u"GET"_s, u"/api/big/"_s, response);
        if (!ok) {
            try {
                awaitTask(m_api->getJson(u"/api/big/"_s));
                QFAIL("no failure");
            } catch (const ApiTransportError& e) {
                QCOMPARE(e.message(), ApiTransportError::kTooLargeText);
                // The detail names the cap in megabytes.
                QVERIFY2(e.detail().contains(u"larger than 3 MB"_s), qPrintable(e.detail()));
            }
            return;
        }
        const ApiResponse got = awaitTask(m_api->getJson(u"/api/big/"_s));
        QCOMPARE(got.statusCode, 200);
        QCOMPARE(got.bodyBytes.size(), body.size());
        QVERIFY(got.bodyBytes == body);
        // The room reserved for a body that stayed below the cap is given back.
        QVERIFY2(got.bodyBytes.capacity() <= body.size() + 1024 * 1024,
                 qPrintable(QString::number(got.bodyBytes.capacity())));
    }

    // A gzip answer that inflates far past its size (a compression bomb):
    // Qt gives up decoding it at once, and the request fails then as an
    // answer it could not decode, instead of being held until the transfer
    // limit and then passing for an empty 200. An answer labelled with an
    // encoding it is not in (a plain body said to be gzip, a gzip body cut in
    // its middle) is malformed the same way, not too large.
    void undecodableAnswerFailsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body"); // empty: the bomb
        QTest::addColumn<bool>("chunkedBody");
        QTest::newRow("read, declared length") << QByteArray("GET") << QByteArray() << false;
        QTest::newRow("read, chunked") << QByteArray("GET") << QByteArray() << true;
        QTest::newRow("write, declared length") << QByteArray("POST") << QByteArray() << false;
        QTest::newRow("write, chunked") << QByteArray("POST") << QByteArray() << true;
        // A plain JSON body padded with spaces to 96 bytes, sent labelled as gzip.
        QByteArray plain = R"({"id":1,"detail":"a plain JSON body that was never compressed at all!!"})";
        plain += QByteArray(96 - plain.size(), ' ');
        QTest::newRow("read, plain body labelled gzip") << QByteArray("GET") << plain << false;
        QTest::newRow("write, plain body labelled gzip") << QByteArray("POST") << plain << false;
        QTest::newRow("read, not gzip at all") << QByteArray("GET") << QByteArray(96, 'x') << false;
    }
    void undecodableAnswerFailsAtOnce()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(bool, chunkedBody);
        if (body.isEmpty()) {
            // 1 MB that inflates to 1 GB.
            body = gzipBomb(1024);
            QVERIFY(!body.isEmpty());
            QVERIFY2(body.size() < 2 * 1024 * 1024, qPrintable(QString::number(body.size())));
        }
        Response response{.status = 200,
                          .headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                          .body = body};
        if (chunkedBody) {
            QByteArray wire;
            // 16 KiB chunks, so the bomb also arrives in many pieces in the chunked rows.
            for (qsizetype at = 0; at < body.size(); at += 16 * 1024) {
                const QByteArray piece = body.mid(at, 16 * 1024);
                wire += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            response.body = wire + "0\r\n\r\n";
            response.headers.append(QPair<QByteArray, QByteArray>("Transfer-Encoding", "chunked"));
        }
        m_rig.server->on(u"*"_s, u"/api/undecodable/"_s, response);
        try {
            if (method == "GET")
                awaitTask(m_api->getJson(u"/api/undecodable/"_s));
            else
                awaitTask(m_api->postJson(u"/api/undecodable/"_s, Json::object()));
            QFAIL("no failure");
        } catch (const ApiTransportError& e) {
            // The three undecodable kinds (bomb, plain text labelled gzip, non-gzip bytes) must
            // all fail the same way: as content that could not be decoded, with the
            // invalid-response message.
            QCOMPARE(e.code(), QNetworkReply::UnknownContentError);
            QCOMPARE(e.message(), ApiClient::kInvalidResponseMessage);
            QVERIFY2(e.detail().contains(u"could not be decoded"_s), qPrintable(e.detail()));
        }
        // A single request was made, so the failure was not retried.
        QCOMPARE(m_rig.server->requestCount(), 1);
        // The client is free for the next request.
        m_rig.server->on(u"GET"_s, u"/api/next/"_s, Response::json({{"ok", true}}));
        QCOMPARE(awaitTask(m_api->getJson(u"/api/next/"_s)).statusCode, 200);
    }

    void bodyCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The same two characters as UTF-8 bytes, used by the rows where UTF-8 is expected.
        const QByteArray utf8 = u"é中"_s.toUtf8();
        QTest::newRow("json without charset is utf-8") << QByteArray("application/json") << utf8 << u"é中"_s;
        QTest::newRow("JSON type in capitals") << QByteArray("Application/JSON") << utf8 << u"é中"_s;
        QTest::newRow("named utf-8") << QByteArray("text/html; charset=UTF-8") << utf8 << u"é中"_s;
        QTest::newRow("quoted charset") << QByteArray("text/plain; charset=\"utf-8\"") << utf8 << u"é中"_s;
        // Without a charset, a non-JSON type is read as Latin-1, so byte E9 becomes é. An unknown
        // charset falls back the same way.
        QTest::newRow("other type is latin-1") << QByteArray("text/plain") << QByteArray("\xe9") << u"é"_s;
        QTest::newRow("named latin-1 on json")
            << QByteArray("application/json; charset=iso-8859-1") << QByteArray("\xe9") << u"é"_s;
        QTest::newRow("unknown charset") << QByteArray("text/plain; charset=koi8-r") << QByteArray("\xe9") << u"é"_s;
        // With no Content-Type at all, UTF-8 bytes are read as Latin-1, so C3 A9 becomes two
        // characters.
        QTest::newRow("no content type") << QByteArray() << QByteArray("\xc3\xa9") << u"Ã©"_s;
    }
    void bodyCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // An ApiResponse built by hand with no server, so only body()'s decoding by the
        // content-type header is tested.
        ApiResponse response;
        if (!contentType.isEmpty())
            response.headers.append({"content-type", contentType});
        response.bodyBytes = bytes;
        QCOMPARE(response.body(), expected);
    }

    void bodyDecodedFromTheWire()
    {
        m_rig.server->on(u"GET"_s, u"/api/t/"_s,
                         Response{.status = 200,
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = u"{\"name\":\"中文\"}"_s.toUtf8()});
        QCOMPARE(awaitTask(m_api->getJson(u"/api/t/"_s)).body(), u"{\"name\":\"中文\"}"_s);
    }

    // ---- encoding of ids --------------------------------------------------------------

    void pathSegments_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // "<none>": refused
        // Unreserved characters pass unchanged. Anything that could end or split the segment is
        // percent-encoded.
        QTest::newRow("plain") << u"abc-123_x.y~z"_s << u"abc-123_x.y~z"_s;
        QTest::newRow("slash, query, fragment") << u"a/b?c#d"_s << u"a%2Fb%3Fc%23d"_s;
        QTest::newRow("dot segments inside") << u"../x"_s << u"..%2Fx"_s;
        // The percent sign itself is escaped, so %2E stays literal text and never becomes a dot on
        // the server.
        QTest::newRow("percent") << u"%2E%2E"_s << u"%252E%252E"_s;
        // Non-ASCII text is percent-encoded as UTF-8 bytes, and a space becomes %20.
        QTest::newRow("unicode and space") << u"视频 1"_s << u"%E8%A7%86%E9%A2%91%201"_s;
        // Empty, "." and ".." give no segment at all, because in a path they would change which
        // path is meant. "../x" is allowed once its slash is escaped.
        QTest::newRow("empty") << QString() << u"<none>"_s;
        QTest::newRow("dot") << u"."_s << u"<none>"_s;
        QTest::newRow("dot dot") << u".."_s << u"<none>"_s;
    }
    void pathSegments()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(ApiClient::pathSegment(value).value_or(u"<none>"_s), expected);
    }

    // &, =, # and + are escaped so the value cannot add a parameter, end the query, or be read
    // with + as a space.
    void queryValues() { QCOMPARE(ApiClient::queryValue(u"en&profile=3#x+y"_s), u"en%26profile%3D3%23x%2By"_s); }

    void encodedSegmentsStayOneSegmentOnTheWire()
    {
        m_rig.server->on(u"GET"_s, u"/*"_s, Response::json({}));
        // The dereference is sound here because the value is not one of the refused ones.
        awaitTask(m_api->getJson(u"/api/study/videos/"_s + *ApiClient::pathSegment(u"a/b?c#d"_s) + u"/"_s));
        // The raw request target keeps %2F and the others, so the id reaches the server as one
        // segment.
        QCOMPARE(m_rig.server->lastRequest().target, QByteArray("/api/study/videos/a%2Fb%3Fc%23d/"));
    }

    // ---- secrets ------------------------------------------------------------------------

    void secretsNeverReachTheLog()
    {
        // Logging is switched on so the client's request lines reach the log file.
        AppLogService& log = AppLogService::instance();
        log.setLoggingEnabled(true);
        m_rig.server->on(u"GET"_s, u"/api/accounts/me/"_s, unauthorized());
        m_rig.server->on(u"POST"_s, u"/api/accounts/login/"_s, Response::json({{"token", "from-server"}}));
        const QString token = u"tok-SECRET-9f8e7d"_s;
        m_api->saveToken(token);
        // The login body carries a password and the answer carries a token, so both directions are
        // exercised.
        awaitTask(m_api->postJson(u"/api/accounts/login/"_s, Json{{"username", "amy"}, {"password", "pw-1"}}));
        awaitTask(m_api->getJson(u"/api/accounts/me/"_s, true));
        const QString info = QString::fromLatin1(m_rig.server->lastRequest().header("Parlowen-Info"));
        // Flushing makes sure everything logged so far is in the file before it is read.
        QVERIFY(log.flush(std::chrono::seconds(5)));

        QFile file(log.getLogFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The request line is logged with its method, path and status, showing the log really
        // holds these requests.
        QVERIFY2(text.contains(u"[ApiClient] GET /api/accounts/me/ -> 401"_s), qPrintable(text));
        // Neither the token, the signing phrase, the info header nor the password may appear
        // anywhere in the log text.
        QVERIFY(!text.contains(token));
        QVERIFY(!text.contains(kSigningPhrase));
        QVERIFY(!text.contains(info));
        QVERIFY(!text.contains(u"pw-1"_s));
        // Logging is turned off again so later tests run as they would by default.
        log.setLoggingEnabled(false);
    }
};

// Runs the tests under a QCoreApplication without a GUI, whose event loop drives the network
// replies and queued signals.
QTEST_GUILESS_MAIN(TstApiClient)
#include "tst_api_client.moc"
