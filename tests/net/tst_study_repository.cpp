/*
 * Runs StudyRepositoryImpl against a loopback server from ApiTestRig and checks the HTTP requests
 * it sends and the values it returns. The operations() table describes each repository call: the
 * exact request it must send, which statuses count as success, what the server answers, and the
 * result text expected on success and on failure. calls() runs every entry under six statuses. For
 * each it checks the result text, that exactly one request went out, and that the request carries
 * the saved token. The other slots cover list filtering, malformed success bodies, a failed list
 * versus an empty one, dropped connections, a rejected token, how ids and query values are
 * encoded, and the pseudo-hash.
 */
#include "features/library/data/study_repository_impl.h"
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

// Turns an optional JSON result into comparable text: compact JSON when present, and "none" for
// nullopt. "none" is the negative text of the create, update and subtitle-fetch entries.
QString text(const std::optional<Json>& value)
{
    return value ? QString::fromUtf8(dumpCompact(*value)) : u"none"_s;
}
// Results of the delete and add calls read as "true" or "false", matching the positive and
// negative texts in the table.
QString text(bool value)
{
    return value ? u"true"_s : u"false"_s;
}
// Copies the list into a JSON array so list results print like "[{...}]". An empty list prints
// "[]", which is also the negative text of listVideos.
QString text(const QList<Json>& values)
{
    Json array = Json::array();
    for (const Json& v : values)
        array.push_back(v);
    return QString::fromUtf8(dumpCompact(array));
}

// One call of the repository with fixed arguments, its result as text.
using Call = std::function<QString(StudyRepository&)>;

// One table entry: the request the repository must send for one call, the server's answer, and the
// two result texts expected depending on whether the status is in accepted.
struct Operation {
    QString method;
    QString path;
    // Raw query string without the leading "?". It is empty when no query may be sent, as for
    // listVideos() without a profile.
    QString query;
    QByteArray body;     // exact request body ("" for none)
    QList<int> accepted; // statuses with a positive result
    QByteArray answer;   // body the server gives
    QString positive;    // result text on an accepted status
    QString negative;    // result text otherwise
    // Runs the repository once with fixed arguments and reduces the result to text, so that it
    // compares against positive or negative.
    Call call;
};

// A video object with a non-ASCII title, used as the answer for create and update and as the
// single list item. kVideoText only matches the result if dumpCompact writes the object back with
// this key order and spacing.
const QByteArray kVideo = R"({"id":"v1","hash":"h","profile":7,"title":"电影"})";
const QString kVideoText = QString::fromUtf8(kVideo);
// SRT text with a Chinese cue. The expected request bodies spell its newlines as JSON "\n"
// escapes.
const QString kSrt = u"1\n00:00:01,000 --> 00:00:02,000\n你好\n"_s;

// Builds the table anew on every call. Its keys are the row names used by calls_data and
// wrongShapesOfASuccessThrow.
QHash<QString, Operation> operations()
{
    QHash<QString, Operation> ops;
    // On a failing status listVideos returns an empty list rather than throwing, so the negative
    // text is "[]".
    ops[u"listVideos(profile)"_s] = {u"GET"_s,
                                     u"/api/study/videos/"_s,
                                     u"profile=7"_s,
                                     {},
                                     {200},
                                     "[" + kVideo + "]",
                                     u"["_s + kVideoText + u"]"_s,
                                     u"[]"_s,
                                     [](StudyRepository& r) { return text(awaitTask(r.listVideos(7))); }};
    // Without a profile argument no query is sent, so query is empty. Both texts are "[]", since
    // the answer is an empty array too.
    ops[u"listVideos()"_s] = {
        u"GET"_s, u"/api/study/videos/"_s, {}, {}, {200}, "[]", u"[]"_s, u"[]"_s, [](StudyRepository& r) {
            return text(awaitTask(r.listVideos()));
        }};
    // Unlike listVideos, tryListVideos separates a failure (nullopt, shown as "failed") from an
    // empty list.
    ops[u"tryListVideos"_s] = {u"GET"_s,
                               u"/api/study/videos/"_s,
                               u"profile=7"_s,
                               {},
                               {200},
                               "[]",
                               u"[]"_s,
                               u"failed"_s,
                               [](StudyRepository& r) {
                                   const auto videos = awaitTask(r.tryListVideos(7));
                                   return videos ? text(*videos) : u"failed"_s;
                               }};
    // Every optional field is set, and the body must list them in this order with snake_case keys.
    // Only 201 is accepted, so a 200 yields "none".
    ops[u"createVideo"_s] = {
        u"POST"_s,
        u"/api/study/videos/"_s,
        {},
        R"({"profile":7,"file_name":"电影.mkv","file_size":1234,"duration_ms":56789,"hash":"abc","title":"T","thumbnail_uri":"/t.jpg","last_played_position_ms":1500})",
        {201},
        kVideo,
        kVideoText,
        u"none"_s,
        [](StudyRepository& r) {
            return text(awaitTask(r.createVideo({.profileId = 7,
                                                 .fileName = u"电影.mkv"_s,
                                                 .fileSize = 1234,
                                                 .durationMs = 56789,
                                                 .hash = u"abc"_s,
                                                 .title = u"T"_s,
                                                 .thumbnailUri = u"/t.jpg"_s,
                                                 .lastPlayedPositionMs = 1500})));
        }};
    // title and thumbnail_uri are left out of the body when not given, while
    // last_played_position_ms is still sent, as 0.
    ops[u"createVideo(minimal)"_s] = {
        u"POST"_s,
        u"/api/study/videos/"_s,
        {},
        R"({"profile":3,"file_name":"a.mp4","file_size":10,"duration_ms":1500,"hash":"h","last_played_position_ms":0})",
        {201},
        kVideo,
        kVideoText,
        u"none"_s,
        [](StudyRepository& r) {
            return text(awaitTask(r.createVideo(
                {.profileId = 3, .fileName = u"a.mp4"_s, .fileSize = 10, .durationMs = 1500, .hash = u"h"_s})));
        }};
    // PATCH body carries only the new title. A 201 is not accepted and gives "none".
    ops[u"updateVideo"_s] = {u"PATCH"_s,
                             u"/api/study/videos/v1/"_s,
                             {},
                             R"({"title":"New"})",
                             {200},
                             kVideo,
                             kVideoText,
                             u"none"_s,
                             [](StudyRepository& r) { return text(awaitTask(r.updateVideo(u"v1"_s, u"New"_s))); }};
    // Both 200 and 204 count as deleted. calls() sends an empty body for 204 whatever answer
    // holds.
    ops[u"deleteVideo"_s] = {
        u"DELETE"_s, u"/api/study/videos/v1/"_s, {}, {}, {200, 204}, {}, u"true"_s, u"false"_s, [](StudyRepository& r) {
            return text(awaitTask(r.deleteVideo(u"v1"_s)));
        }};
    // The body carries is_edited and the title after content_text. The answer "{}" only has to be
    // a success; the result is a bool.
    ops[u"addSubtitle"_s] = {
        u"POST"_s,
        u"/api/study/videos/v1/add_subtitle/"_s,
        {},
        R"({"language":"und","format":"srt","content_text":"1\n00:00:01,000 --> 00:00:02,000\n你好\n","is_edited":true,"title":"Custom"})",
        {200, 201},
        "{}",
        u"true"_s,
        u"false"_s,
        [](StudyRepository& r) {
            return text(awaitTask(r.addSubtitle(u"v1"_s, kSrt, u"srt"_s, true, u"und"_s, u"Custom"_s)));
        }};
    // With no title argument the body has no title key at all.
    ops[u"addSubtitle(untitled)"_s] = {
        u"POST"_s,
        u"/api/study/videos/v1/add_subtitle/"_s,
        {},
        R"({"language":"ja","format":"ass","content_text":"x","is_edited":false})",
        {200, 201},
        "{}",
        u"true"_s,
        u"false"_s,
        [](StudyRepository& r) { return text(awaitTask(r.addSubtitle(u"v1"_s, u"x"_s, u"ass"_s, false, u"ja"_s))); }};
    // Defaults: the language is sent as an empty string and is_default as true, with no title key.
    ops[u"addAudio"_s] = {u"POST"_s,
                          u"/api/study/videos/v1/add_audio/"_s,
                          {},
                          R"({"language":"","is_default":true})",
                          {200, 201},
                          "{}",
                          u"true"_s,
                          u"false"_s,
                          [](StudyRepository& r) { return text(awaitTask(r.addAudio(u"v1"_s))); }};
    // A given title is placed between language and is_default.
    ops[u"addAudio(titled)"_s] = {
        u"POST"_s,
        u"/api/study/videos/v1/add_audio/"_s,
        {},
        R"({"language":"en","title":"Main","is_default":true})",
        {200, 201},
        "{}",
        u"true"_s,
        u"false"_s,
        [](StudyRepository& r) { return text(awaitTask(r.addAudio(u"v1"_s, u"en"_s, u"Main"_s))); }};
    // Uses PUT, and only 200 counts. Unlike addSubtitle, the body has no is_edited field.
    ops[u"upsertEditedSubtitle"_s] = {
        u"PUT"_s,
        u"/api/study/videos/v1/upsert_edited_subtitle/"_s,
        {},
        R"({"language":"und","format":"srt","content_text":"1\n00:00:01,000 --> 00:00:02,000\n你好\n","title":"Custom"})",
        {200},
        "{}",
        u"true"_s,
        u"false"_s,
        [](StudyRepository& r) {
            return text(awaitTask(r.upsertEditedSubtitle(u"v1"_s, kSrt, u"und"_s, u"Custom"_s)));
        }};
    // The answer object itself is the result. Without a language no query is sent.
    ops[u"getLatestEditedSubtitle"_s] = {
        u"GET"_s,
        u"/api/study/videos/v1/latest_edited_subtitle/"_s,
        {},
        {},
        {200},
        R"({"content_text":"1\n"})",
        uR"({"content_text":"1\n"})"_s,
        u"none"_s,
        [](StudyRepository& r) { return text(awaitTask(r.getLatestEditedSubtitle(u"v1"_s))); }};
    // A language argument becomes the single query item language=en.
    ops[u"getLatestEditedSubtitle(language)"_s] = {
        u"GET"_s,
        u"/api/study/videos/v1/latest_edited_subtitle/"_s,
        u"language=en"_s,
        {},
        {200},
        R"({"content_text":"1\n"})",
        uR"({"content_text":"1\n"})"_s,
        u"none"_s,
        [](StudyRepository& r) { return text(awaitTask(r.getLatestEditedSubtitle(u"v1"_s, u"en"_s))); }};
    return ops;
}

} // namespace

class TstStudyRepository : public QObject {
    Q_OBJECT

    test::ApiTestRig m_rig;
    // The repository is built from *m_api, which is why cleanup resets it before the client.
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<StudyRepository> m_repository;

private slots:
    // Every test gets a freshly started server, a client aimed at it, and the token "tok", which
    // every request must carry as "Token tok".
    void init()
    {
        QVERIFY(m_rig.start());
        // The trailing "/" on the base URL is added here before the client is built.
        m_api = m_rig.clientFor(m_rig.server->baseUrl() + u'/');
        m_api->saveToken(u"tok"_s);
        m_repository = std::make_unique<StudyRepositoryImpl>(*m_api);
    }

    // Teardown runs in reverse order of construction: repository, then client, then server.
    void cleanup()
    {
        m_repository.reset();
        m_api.reset();
        m_rig.stop();
    }

    // One row per operation and status. The names are sorted because QHash key order is
    // unspecified and the rows should keep a stable order.
    void calls_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        // This mixes statuses each operation accepts with ones it does not. For example, 201 is
        // accepted by createVideo but not by updateVideo.
        const QList<int> statuses{200, 201, 204, 400, 404, 500};
        QStringList names = operations().keys();
        names.sort();
        for (const QString& name : names) {
            for (const int status : statuses)
                QTest::addRow("%s %d", qPrintable(name), status) << name << status;
        }
    }
    void calls()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        // The table is rebuilt here because the test data carries only the name.
        const Operation op = operations().value(operation);
        // Example: deleteVideo at 204 is accepted and must give "true", while createVideo at 200
        // is not and must give "none".
        const bool accepted = op.accepted.contains(status);
        // A positive answer carries the expected body; others a JSON error.
        Response answer{.status = status,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = status == 204 ? QByteArray()
                            : accepted        ? op.answer
                                              : R"({"detail":"no"})"};
        // Registers the answer for this one method and path, so a request anywhere else would not
        // get this response.
        m_rig.server->on(op.method, op.path, answer);

        QCOMPARE(op.call(*m_repository), accepted ? op.positive : op.negative);

        // Exactly one request must be sent, whether the call succeeds or fails.
        QCOMPARE(m_rig.server->requestCount(), 1);
        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.method, op.method);
        QCOMPARE(request.path, op.path);
        QCOMPARE(request.query, op.query);
        // Compared as strings so that a mismatch prints readable JSON. An empty expected body
        // means nothing may be sent.
        QCOMPARE(QString::fromUtf8(request.body), QString::fromUtf8(op.body));
        QCOMPARE(request.header("Authorization"), QByteArray("Token tok"));
    }

    // Entries that are not objects are dropped and the rest keep server order:
    // [1,{"id":"b"},"x",null,{"id":"a"},[]] gives [{"id":"b"},{"id":"a"}].
    void listKeepsOnlyObjectsInServerOrder()
    {
        m_rig.server->on(u"GET"_s, u"/api/study/videos/"_s,
                         Response::json(Json::parse(R"([1,{"id":"b"},"x",null,{"id":"a"},[]])")));
        QCOMPARE(text(awaitTask(m_repository->listVideos(7))), uR"([{"id":"b"},{"id":"a"}])"_s);
    }

    // Each row pairs an operation with a body of the wrong type or not JSON at all, served with a
    // success status.
    void wrongShapesOfASuccessThrow_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list gets an object") << u"listVideos()"_s << QByteArray(R"({"results":[]})");
        QTest::newRow("list gets no json") << u"listVideos()"_s << QByteArray("<html>");
        QTest::newRow("try-list gets an object") << u"tryListVideos"_s << QByteArray("{}");
        QTest::newRow("create gets an array") << u"createVideo"_s << QByteArray("[]");
        QTest::newRow("update gets text") << u"updateVideo"_s << QByteArray("ok");
        QTest::newRow("subtitle gets a number") << u"getLatestEditedSubtitle"_s << QByteArray("5");
    }
    void wrongShapesOfASuccessThrow()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        const Operation op = operations().value(operation);
        // Uses the operation's first accepted status, so for example createVideo gets a 201 with
        // "[]".
        m_rig.server->on(
            op.method, op.path,
            Response{.status = op.accepted.first(), .headers = {{"Content-Type", "application/json"}}, .body = body});
        try {
            op.call(*m_repository);
            // Reached only if the call returned normally instead of throwing.
            QFAIL("no failure");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), ApiClient::kInvalidResponseMessage);
        }
    }

    // The server answers an empty array first and a 500 second. The first call must give a present
    // but empty list; the second gives nullopt.
    void failedListIsToldFromAnEmptyOne()
    {
        m_rig.server->onSequence(u"GET"_s, u"/api/study/videos/"_s,
                                 {Response::json(Json::array()), Response::text("x", 500)});
        const auto empty = awaitTask(m_repository->tryListVideos(7));
        QVERIFY(empty.has_value());
        QVERIFY(empty->isEmpty());
        QCOMPARE(awaitTask(m_repository->tryListVideos(7)), std::nullopt);
    }

    void transportFailuresReachTheCaller()
    {
        // Every request has its connection dropped. A transport failure is thrown to the caller
        // instead of being turned into an empty list or false, as HTTP error statuses are.
        m_rig.server->on(u"*"_s, u"/*"_s, Response::dropped());
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, awaitTask(m_repository->listVideos()));
        QVERIFY_THROWS_EXCEPTION(ApiTransportError, awaitTask(m_repository->deleteVideo(u"v1"_s)));
    }

    // With no title there is nothing to update, so the call gives nullopt without contacting the
    // server.
    void updateWithoutTitleSendsNothing()
    {
        QCOMPARE(awaitTask(m_repository->updateVideo(u"v1"_s)), std::nullopt);
        QCOMPARE(m_rig.server->requestCount(), 0);
    }

    void rejectedTokenSignsOut()
    {
        // A 401 still gives the caller an empty list. The client signals unauthorizedEvents once
        // and forgets the token.
        m_rig.server->on(u"GET"_s, u"/api/study/videos/"_s, Response::json({{"detail", "bad token"}}, 401));
        QSignalSpy events(m_api.get(), &ApiClient::unauthorizedEvents);
        QCOMPARE(awaitTask(m_repository->listVideos()).size(), 0);
        // QTRY_COMPARE keeps the event loop running in case the signal arrives after the task has
        // finished.
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(m_api->loadToken(), std::nullopt);
    }

    // ---- ids cannot change the endpoint ---------------------------------------------------

    void idsAreOnePathSegment_data()
    {
        // Each id must become exactly one percent-encoded path segment. "/", "?" and "#" are
        // escaped, dots stay but their slashes are escaped, and Unicode is sent as UTF-8 bytes.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("slash and query") << u"a/b?c#d"_s << QByteArray("/api/study/videos/a%2Fb%3Fc%23d/add_audio/");
        QTest::newRow("climbing") << u"../../accounts/delete"_s
                                  << QByteArray("/api/study/videos/..%2F..%2Faccounts%2Fdelete/add_audio/");
        QTest::newRow("unicode") << u"视频"_s << QByteArray("/api/study/videos/%E8%A7%86%E9%A2%91/add_audio/");
    }
    void idsAreOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, target);
        m_rig.server->on(u"*"_s, u"/*"_s, Response::json({}, 201));
        QVERIFY(awaitTask(m_repository->addAudio(id)));
        // target is the raw request target as received, so encoding is checked before any
        // decoding.
        QCOMPARE(m_rig.server->lastRequest().target, target);
    }

    // Empty, "." and ".." cannot be a path segment, so every call is refused before sending
    // anything.
    void idsThatAreNoSegmentAreNotSent_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
    }
    void idsThatAreNoSegmentAreNotSent()
    {
        QFETCH(QString, id);
        // The server would answer success, so false or nullopt here can only come from refusing
        // the id before sending.
        m_rig.server->on(u"*"_s, u"/*"_s, Response::json({{"id", "x"}}, 200));
        QCOMPARE(awaitTask(m_repository->deleteVideo(id)), false);
        QCOMPARE(awaitTask(m_repository->updateVideo(id, u"t"_s)), std::nullopt);
        QCOMPARE(awaitTask(m_repository->addAudio(id)), false);
        QCOMPARE(awaitTask(m_repository->addSubtitle(id, u"x"_s, u"srt"_s, true, u"und"_s)), false);
        QCOMPARE(awaitTask(m_repository->upsertEditedSubtitle(id, u"x"_s, u"und"_s, u"Custom"_s)), false);
        QCOMPARE(awaitTask(m_repository->getLatestEditedSubtitle(id)), std::nullopt);
        QCOMPARE(m_rig.server->requestCount(), 0);
    }

    // The language is sent as one query value: "&", "=" and "#" are escaped, so no profile item
    // and no fragment appear, and decoding gives back the original text.
    void languageIsOneQueryValue()
    {
        m_rig.server->on(u"GET"_s, u"/*"_s, Response::json({{"content_text", ""}}));
        awaitTask(m_repository->getLatestEditedSubtitle(u"v1"_s, u"en&profile=3#x"_s));
        const RecordedRequest request = m_rig.server->lastRequest();
        QCOMPARE(request.path, u"/api/study/videos/v1/latest_edited_subtitle/"_s);
        QCOMPARE(request.query, u"language=en%26profile%3D3%23x"_s);
        QCOMPARE(request.queryItem(u"language"_s), u"en&profile=3#x"_s);
    }

    // ---- pseudo-hash --------------------------------------------------------------------

    void pseudoHash_data()
    {
        // The expected values are fixed 64-character hex strings. The test pins computePseudoHash
        // to be deterministic over name, size and duration, including a UTF-8 name with a space.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a.mp4") << u"a.mp4"_s << qint64(10) << qint64(1500)
                               << u"330c69a4dcfc10d3a303e2bb43f6b227890643d320c3976688244fc39e3458b4"_s;
        QTest::newRow("utf-8 name") << u"电影 1.mkv"_s << qint64(123456789) << qint64(3600000)
                                    << u"13b0e3b63c3be5128e89fab56f5ee4904df29617cc62e7a7111e184629342237"_s;
    }
    void pseudoHash()
    {
        QFETCH(QString, fileName);
        QFETCH(qint64, size);
        QFETCH(qint64, durationMs);
        QFETCH(QString, expected);
        // A static call that needs no server or client.
        QCOMPARE(StudyRepository::computePseudoHash(fileName, size, durationMs), expected);
    }
};

// No GUI is needed; the core event loop is enough for awaitTask and the loopback server.
QTEST_GUILESS_MAIN(TstStudyRepository)
#include "tst_study_repository.moc"
