/*
 * Checks the analytics client against a fake collector on loopback, reached through the
 * PARLOWEN_ANALYTICS_ENDPOINT environment variable, with preferences kept in a temporary home.
 * init gives every case a new service, server and manual clock, plus an uncaught-error handler
 * that records reports in m_errors; cleanup undoes them in reverse. Most cases call startAnalytics
 * first, which swallows the app_launch request so later counts cover only the event under test.
 * The cases cover exact request bytes, parameter merging, value normalisation, user-id
 * persistence, reserved names, the off states, failures that are reported but never resent, and
 * screen views from AnalyticsRouteObserver.
 */
#include "core/errors/uncaught_error.h"
#include "core/analytics/analytics_service.h"
#include "core/storage/app_path_service.h"
#include "core/config/build_identity_service.h"
#include "core/preferences/preferences_store.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/json.h"
#include "support/closed_port.h"
#include "support/event_loop.h"
#include "support/fake_server.h"
#include "support/recorders.h"
#include "support/scoped_env.h"
#include "support/service_sandbox.h"
#include "support/streaming_server.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::closedPort;
using test::FakeServer;
using test::RecordedRequest;
using test::Response;
using test::ScopedEnv;

namespace {

// Both values go into the collector's query string as they are; the '-' and '_' of the secret are
// not escaped.
const QString kMeasurementId = u"G-TEST12345"_s;
// URL-safe Base64 alphabet, as the real secrets are.
const QString kApiSecret = u"aB3-dE6_gH9iJ2kL5mN8oP"_s;
// The only route the fake collector answers, with 204 by default.
const QString kCollectPath = u"/mp/collect"_s;

// Parameters of the first event in the request body.
Json paramsOf(const RecordedRequest& request)
{
    return request.json()["events"][0]["params"];
}

// Routes default to a page with id 1; routeObserver gives the route under test id 2.
RouteInfo makeRoute(const QString& name, RouteInfo::Kind kind = RouteInfo::Kind::Page, quint64 id = 1)
{
    RouteInfo route;
    route.name = name;
    route.kind = kind;
    route.id = id;
    return route;
}

QString eventNameOf(const RecordedRequest& request)
{
    return QString::fromStdString(request.json()["events"][0]["name"].get<std::string>());
}

QString userIdSent(const RecordedRequest& request)
{
    return QString::fromStdString(request.json()["user_id"].get<std::string>());
}

} // namespace

class TestAnalytics : public QObject {
    Q_OBJECT

private slots:
    // The temporary home exists before any service is created, so the preferences and paths used
    // later resolve inside it.
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        resetSingletons();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        // Every collect request succeeds with 204 unless a case replaces the route.
        m_server->on(u"POST"_s, kCollectPath, Response{.status = 204});
        m_endpoint = std::make_unique<ScopedEnv>("PARLOWEN_ANALYTICS_ENDPOINT",
                                                 (m_server->baseUrl() + kCollectPath).toUtf8());
        // The build flavor from the environment becomes the channel parameter, and also the flavor
        // when no initial flavor is stored.
        m_flavor = std::make_unique<ScopedEnv>("PARLOWEN_BUILD_FLAVOR", "official");
        m_clock = std::make_unique<test::ManualClock>();
        m_errors.clear();
        // Each report is kept as "<source>: <description>", which sendFailureSwallowed matches on.
        setUncaughtErrorHandler([this](const QString& source, std::exception_ptr error) {
            m_errors << source + u": "_s + describeException(error);
        });
    }
    void cleanup()
    {
        // The handler is removed first so nothing reported during teardown reaches m_errors; the
        // locale goes back to C because appLaunchOnStart changes it.
        setUncaughtErrorHandler({});
        m_analytics.reset();
        test::resetServiceSingletons();
        m_server.reset();
        m_flavor.reset();
        m_endpoint.reset();
        m_clock.reset();
        m_home.reset();
        QLocale::setDefault(QLocale::c());
    }

    void appLaunchOnStart()
    {
        // A German default locale must show up as the Accept-Language value de-DE.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        auto& analytics = service();
        analytics.setClockForTests(m_clock.get());
        // The app_launch event is sent on start, without any trackAction call.
        analytics.start(kMeasurementId, kApiSecret);
        QVERIFY(analytics.isStarted());
        QVERIFY(m_server->waitForRequests(1));

        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.method, u"POST"_s);
        QCOMPARE(request.path, kCollectPath);
        QCOMPARE(request.query, u"measurement_id=G-TEST12345&api_secret=aB3-dE6_gH9iJ2kL5mN8oP"_s);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("de-DE"));

        // Exact bytes: key order and integer vs text matter to the collector.
        const QString userId = analytics.userId();
        // engagement_time_msec is 0 at launch, session_id is the manual clock's time at start in
        // UTC with milliseconds, and client_id is the fixed text windows.
        const QByteArray expected = "{\"client_id\":\"windows\",\"user_id\":\"" + userId.toUtf8()
            + "\",\"events\":[{\"name\":\"app_launch\",\"params\":{\"engagement_time_msec\":0,"
              "\"session_id\":\"2025-01-01T00:00:00.000Z\",\"platform\":\""
            + AnalyticsService::kPlatformName.toUtf8() + "\"}}]}";
        QCOMPARE(request.body, expected);

        // After the answer and a drained event loop there is still one request and no reported
        // error, so nothing was resent or sent twice.
        QVERIFY(m_server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_server->requestCount(), 1);
        QVERIFY(m_errors.isEmpty());
    }

    void userIdPersists()
    {
        service().start(kMeasurementId, kApiSecret);
        QVERIFY(m_server->waitForRequests(1));
        const QString userId = service().userId();
        // A new user id is a random (version 4) UUID, stored under the userId preference and sent
        // as user_id.
        QCOMPARE(QUuid(userId).version(), QUuid::Random);
        QCOMPARE(PreferencesStore::instance().getString(u"userId"_s), userId);
        QCOMPARE(userIdSent(m_server->lastRequest()), userId);

        // The next run of the same installation.
        resetSingletons();
        m_server->clear();
        service().start(kMeasurementId, kApiSecret);
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(service().userId(), userId);
        QCOMPARE(userIdSent(m_server->lastRequest()), userId);
    }

    void trackActionRequest()
    {
        // A stored initial flavor becomes the flavor parameter; the channel still comes from the
        // environment.
        PreferencesStore::instance().setString(u"build_identity.initialFlavor"_s, u"beta"_s);
        BuildIdentityService::instance().ensureInitialized();
        startAnalytics();
        // 1500 ms after start, so engagement_time_msec below is 1500 while session_id keeps the
        // start time.
        m_clock->advance(1500);

        service().trackAction(u"library_import_tapped"_s, {{u"source"_s, u"menu"_s}, {u"count"_s, 3}});
        QVERIFY(m_server->waitForRequests(1));
        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.query, u"measurement_id=G-TEST12345&api_secret=aB3-dE6_gH9iJ2kL5mN8oP"_s);

        // The timestamp is the manual clock's current time cut down to whole microseconds, in the
        // service's local form.
        const auto localNow = IsoDateTime(std::chrono::floor<std::chrono::microseconds>(m_clock->now()), false);
        // Built in the order the service writes: engagement time and session id, then the caller's
        // values, then platform, flavor, channel and timestamp.
        Json params = Json::object();
        params["engagement_time_msec"] = 1500;
        params["session_id"] = "2025-01-01T00:00:00.000Z";
        params["source"] = "menu";
        params["count"] = 3;
        params["platform"] = AnalyticsService::kPlatformName.toStdString();
        params["flavor"] = "beta";
        params["channel"] = "official";
        params["timestamp"] = localNow.toIsoString().toStdString();
        Json event = Json::object();
        event["name"] = "library_import_tapped";
        event["params"] = params;
        Json body = Json::object();
        body["client_id"] = "windows";
        body["user_id"] = service().userId().toStdString();
        body["events"] = Json::array({event});
        QCOMPARE(request.body, dumpCompact(body));
        QVERIFY(m_errors.isEmpty());
    }

    // Caller values named platform or timestamp replace the service's own and keep the caller's
    // position. A key given twice keeps its last value (index 2) at its first place, and flavor
    // and channel are appended as usual.
    void callerValuesWin()
    {
        startAnalytics();
        service().trackAction(
            u"player_subtitle_item_tap"_s,
            {{u"platform"_s, u"custom"_s}, {u"timestamp"_s, u"t0"_s}, {u"index"_s, 1}, {u"index"_s, 2}});
        QVERIFY(m_server->waitForRequests(1));
        const Json params = paramsOf(m_server->lastRequest());

        QStringList keys;
        for (const auto& [key, value] : params.items())
            keys << QString::fromStdString(key);
        QCOMPARE(
            keys,
            (QStringList{"engagement_time_msec", "session_id", "platform", "timestamp", "index", "flavor", "channel"}));
        QCOMPARE(params["platform"], Json("custom"));
        QCOMPARE(params["timestamp"], Json("t0"));
        QCOMPARE(params["index"], Json(2));
        QCOMPARE(params["flavor"], Json("official"));
        QCOMPARE(params["channel"], Json("official"));
    }

    // Each row sends one value through trackAction and gives its compact JSON. Booleans become
    // text, durations become whole milliseconds cut down (2999 µs to 2, 3 s to 3000), a whole
    // double keeps its .0, and a missing or null value drops the key.
    void normalisation_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("expected"); // compact JSON; empty: not sent

        QTest::newRow("text") << QVariant(u"abc"_s) << QByteArray("\"abc\"");
        QTest::newRow("empty text") << QVariant(QString()) << QByteArray("\"\"");
        QTest::newRow("int") << QVariant(42) << QByteArray("42");
        QTest::newRow("negative 64-bit") << QVariant(qint64(-5000000000)) << QByteArray("-5000000000");
        QTest::newRow("double") << QVariant(1.5) << QByteArray("1.5");
        QTest::newRow("whole double") << QVariant(2.0) << QByteArray("2.0");
        QTest::newRow("bool true") << QVariant(true) << QByteArray("\"true\"");
        QTest::newRow("bool false") << QVariant(false) << QByteArray("\"false\"");
        QTest::newRow("missing") << QVariant() << QByteArray();
        QTest::newRow("null") << QVariant::fromValue(nullptr) << QByteArray();
        QTest::newRow("duration 1.5 s") << QVariant::fromValue(std::chrono::microseconds(1'500'000))
                                        << QByteArray("1500");
        QTest::newRow("duration truncated") << QVariant::fromValue(std::chrono::microseconds(2'999)) << QByteArray("2");
        QTest::newRow("duration ms") << QVariant::fromValue(std::chrono::milliseconds(250)) << QByteArray("250");
        QTest::newRow("duration s") << QVariant::fromValue(std::chrono::seconds(3)) << QByteArray("3000");
        QTest::newRow("utc date-time") << QVariant(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::UTC))
                                       << QByteArray("\"2025-03-04T05:06:07.089Z\"");
        // IsoDateTime keeps microseconds: 1 ms and 2 µs give .001002.
        QTest::newRow("iso date-time") << QVariant::fromValue(IsoDateTime::utc(2024, 12, 31, 23, 59, 58, 1, 2))
                                       << QByteArray("\"2024-12-31T23:59:58.001002Z\"");
        // Enums are sent by their key name, and lists and URLs as text.
        QTest::newRow("enum") << QVariant::fromValue(Qt::PartiallyChecked) << QByteArray("\"PartiallyChecked\"");
        QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << QByteArray("\"[a, b]\"");
        QTest::newRow("url") << QVariant(QUrl(u"file:///tmp/a.srt"_s)) << QByteArray("\"file:///tmp/a.srt\"");
    }
    void normalisation()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, expected);
        startAnalytics();
        service().trackAction(u"value_probe"_s, {{u"value"_s, value}});
        QVERIFY(m_server->waitForRequests(1));
        const Json params = paramsOf(m_server->lastRequest());
        // A dropped value takes only its key with it: the event still goes out with the service's
        // own parameters.
        if (expected.isEmpty()) {
            QVERIFY(!params.contains("value"));
            QVERIFY(params.contains("platform")); // the rest of the event is sent
        } else {
            QVERIFY(params.contains("value"));
            QCOMPARE(dumpCompact(params["value"]), expected);
        }
    }

    // A local date-time is written with milliseconds and no zone suffix, unlike the Z of the UTC
    // row.
    void localDateTimeHasNoZone()
    {
        const QDateTime local(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
        const auto text = AnalyticsService::normalizeValue(local);
        QVERIFY(text);
        QCOMPARE(*text, Json("2025-03-04T05:06:07.089"));
    }

    // A sample of the reserved names; each must be swallowed without a request.
    void reservedNamesNotSent_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"screen_view", "session_start", "first_open", "user_engagement", "app_update", "error",
                                 "click", "scroll", "page_view"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void reservedNamesNotSent()
    {
        QFETCH(QString, name);
        // The full reserved list holds 48 names.
        QCOMPARE(AnalyticsService::reservedEventNames().size(), 48);
        startAnalytics();
        service().trackAction(name, {{u"k"_s, 1}});
        service().trackAction(u"after_reserved"_s);
        QVERIFY(m_server->waitForRequests(1));
        // The later event has come: the reserved one, tracked first, would have come before it.
        QVERIFY(m_server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        // Only one request came, and it is the later event.
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(eventNameOf(m_server->lastRequest()), u"after_reserved"_s);
    }

    void offWithoutSettings_data()
    {
        QTest::addColumn<QString>("measurementId");
        QTest::addColumn<QString>("apiSecret");
        // A secret of only spaces counts as missing, like an absent one; each row leaves the
        // service off.
        QTest::newRow("no secret") << kMeasurementId << QString();
        QTest::newRow("blank secret") << kMeasurementId << u"  "_s;
        QTest::newRow("no id") << QString() << kApiSecret;
    }
    void offWithoutSettings()
    {
        QFETCH(QString, measurementId);
        QFETCH(QString, apiSecret);
        auto& analytics = service();
        analytics.start(measurementId, apiSecret);
        QVERIFY(!analytics.isStarted());

        // While the service is off, neither a tracked action nor a route push sends anything, and
        // no user id is created.
        analytics.trackAction(u"library_import_tapped"_s, {{u"a"_s, 1}});
        AnalyticsRouteObserver observer(service());
        observer.didPush(makeRoute(u"/settings"_s), nullptr);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_server->requestCount(), 0);
        QVERIFY(!PreferencesStore::instance().contains(u"userId"_s));
        QVERIFY(m_errors.isEmpty());
    }

    void preferenceErrorLeavesAnalyticsOff()
    {
        // A file where the application-support folder belongs: the user id cannot be stored.
        const QString support = AppPathService::applicationSupportDirectory();
        QVERIFY2(support.startsWith(m_home->data() + u'/'), qPrintable(support));
        // Takes the first folder of the support path below the data directory and makes it a file:
        // a support path of <data>/A/B blocks <data>/A.
        QFile blocker(m_home->data() + u'/' + support.mid(m_home->data().size() + 1).section(u'/', 0, 0));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        auto& analytics = service();
        analytics.start(kMeasurementId, kApiSecret);
        // Start cannot store the user id and leaves the service off, with no request for this
        // event or later ones.
        QVERIFY(!analytics.isStarted());
        analytics.trackAction(u"library_import_tapped"_s);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_server->requestCount(), 0);
    }

    // Only the status matters: a collector that floods its answer is not
    // read whole, nor held in memory while the UI thread is busy.
    void floodedAnswerIsNotReadWhole()
    {
        // 256 MB sent chunked; a client that closes after the status makes the server write far
        // less than that.
        const qint64 mb = 1024 * 1024;
        test::StreamingServer flood({.bodyBytes = 256 * mb, .chunked = true});
        QVERIFY(flood.start());
        ScopedEnv endpoint("PARLOWEN_ANALYTICS_ENDPOINT", (flood.baseUrl() + kCollectPath).toUtf8());
        flood.stallCallingThreadOnRequest(128 * mb, std::chrono::seconds(1));
        service().start(kMeasurementId, kApiSecret);
        // Waits up to 60 s for the client to close the connection.
        QTRY_COMPARE_WITH_TIMEOUT(flood.closedCount(), 1, 60000);
        // Less than a quarter of the body was written, so the client stopped reading long before
        // the end.
        QVERIFY2(flood.bytesWritten() < 64 * mb, qPrintable(QString::number(flood.bytesWritten())));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void sendFailureSwallowed_data()
    {
        // Refused and dropped connections reach the uncaught-error handler; an error status from
        // the collector does not.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("reported");
        QTest::newRow("connection refused") << u"refused"_s << true;
        QTest::newRow("connection dropped") << u"dropped"_s << true;
        QTest::newRow("server error status") << u"status"_s << false;
    }
    void sendFailureSwallowed()
    {
        QFETCH(QString, mode);
        QFETCH(bool, reported);
        std::optional<ScopedEnv> endpoint;
        if (mode == u"refused") {
            const quint16 port = closedPort();
            // 0 means no closed port could be found.
            QVERIFY(port != 0);
            endpoint.emplace("PARLOWEN_ANALYTICS_ENDPOINT",
                             QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/mp/collect");
        } else if (mode == u"dropped") {
            m_server->on(u"POST"_s, kCollectPath, Response::dropped());
        } else {
            m_server->on(u"POST"_s, kCollectPath, Response::text("busy", 500));
        }

        auto& analytics = service();
        analytics.start(kMeasurementId, kApiSecret);
        QVERIFY(analytics.isStarted());
        analytics.trackAction(u"library_import_tapped"_s);

        if (reported) {
            QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 2, 5000); // app_launch and the event
            // Exactly one report names the tracked event; the other belongs to app_launch, and
            // both come from AnalyticsService.
            QVERIFY2(m_errors.filter(u"library_import_tapped"_s).size() == 1, qPrintable(m_errors.join(u'\n')));
            QVERIFY(m_errors.first().startsWith(u"AnalyticsService: "_s));
        } else {
            // Both app_launch and the tracked event were answered with 500, and nothing was
            // reported.
            QVERIFY(m_server->waitForRequests(2));
            QVERIFY(m_server->waitForAnswers());
            QVERIFY(test::drainEventLoop());
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        }
        // Still on: later events are still tried.
        QVERIFY(analytics.isStarted());
    }

    // An event whose connection closes before the answer is not sent again:
    // the collector may have counted it already, and a second copy would
    // count it twice.
    void aDroppedEventGoesOutOnce_data()
    {
        QTest::addColumn<int>("dropAfterMs"); // the collector reads the event, then closes this much later
        QTest::newRow("closed at once") << 0;
        QTest::newRow("closed after a while") << 100;
    }
    void aDroppedEventGoesOutOnce()
    {
        QFETCH(int, dropAfterMs);
        // Started before the drop route is set, so app_launch still succeeds.
        startAnalytics();
        // The collector reads the request, then closes without answering after dropAfterMs.
        m_server->on(u"POST"_s, kCollectPath, Response::dropped(dropAfterMs));
        auto& analytics = service();
        analytics.trackAction(u"library_import_tapped"_s, {{u"source"_s, u"youtube"_s}});
        // The failure is reported once the network layer has given up on it.
        QTRY_COMPARE_WITH_TIMEOUT(m_errors.filter(u"library_import_tapped"_s).size(), 1, 10000);

        // A later event, answered: what the first one still had queued would
        // have reached the collector before it.
        m_server->on(u"POST"_s, kCollectPath, Response{.status = 204});
        analytics.trackAction(u"library_import_media_selected"_s);
        QTRY_VERIFY(!named(u"library_import_media_selected"_s).isEmpty());
        QVERIFY(m_server->waitForAnswers());
        QVERIFY(test::drainEventLoop());

        // The dropped event reached the collector exactly once with its parameters, and only its
        // failure was reported.
        const QList<RecordedRequest> dropped = named(u"library_import_tapped"_s);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(paramsOf(dropped.first())["source"], Json("youtube"));
        QCOMPARE(named(u"library_import_media_selected"_s).size(), 1);
        QCOMPARE(m_errors.size(), 1);
    }

    void routeObserver_data()
    {
        using Kind = RouteInfo::Kind;
        // call picks didPush, didPop or didReplace. The route is the one pushed, popped or put in,
        // and otherName fills the previous or old route.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("routeName");
        QTest::addColumn<int>("routeKind");
        QTest::addColumn<QString>("otherName");      // previous / old route; "-" for none
        QTest::addColumn<QString>("expectedScreen"); // empty: nothing sent

        // Named routes of any kind are reported by name on push, and unnamed ones send nothing. A
        // pop reports the route it returns to, and nothing when that route is unnamed or absent; a
        // replace reports the new route.
        QTest::newRow("push named page") << "push"
                                         << "/settings" << int(Kind::Page) << "/video-library"
                                         << "/settings";
        QTest::newRow("push named dialog") << "push"
                                           << "qq_group_dialog" << int(Kind::Dialog) << "/settings"
                                           << "qq_group_dialog";
        QTest::newRow("push named sheet") << "push"
                                          << "player_speed_sheet" << int(Kind::Sheet) << "/player"
                                          << "player_speed_sheet";
        QTest::newRow("push unnamed dialog") << "push"
                                             << "" << int(Kind::Dialog) << "/settings"
                                             << "";
        QTest::newRow("push unnamed page") << "push"
                                           << "" << int(Kind::Page) << "/video-library"
                                           << "";
        QTest::newRow("pop back to library") << "pop"
                                             << "/settings" << int(Kind::Page) << "/video-library"
                                             << "/video-library";
        QTest::newRow("pop unnamed dialog") << "pop"
                                            << "" << int(Kind::Dialog) << "/settings"
                                            << "";
        QTest::newRow("pop to unnamed") << "pop"
                                        << "/settings" << int(Kind::Page) << ""
                                        << "";
        QTest::newRow("pop last route") << "pop"
                                        << "/settings" << int(Kind::Page) << "-"
                                        << "";
        QTest::newRow("replace with named") << "replace"
                                            << "/login" << int(Kind::Page) << "/settings"
                                            << "/login";
        QTest::newRow("replace with unnamed") << "replace"
                                              << "" << int(Kind::Page) << "/settings"
                                              << "";
    }
    void routeObserver()
    {
        QFETCH(QString, call);
        QFETCH(QString, routeName);
        QFETCH(int, routeKind);
        QFETCH(QString, otherName);
        QFETCH(QString, expectedScreen);
        startAnalytics();

        const RouteInfo route = makeRoute(routeName, RouteInfo::Kind(routeKind), 2);
        const RouteInfo other = makeRoute(otherName);
        // "-" means no other route and passes a null pointer.
        const RouteInfo* otherPtr = otherName == u"-" ? nullptr : &other;
        AnalyticsRouteObserver observer(service());
        if (call == u"push")
            observer.didPush(route, otherPtr);
        else if (call == u"pop")
            observer.didPop(route, otherPtr);
        else
            observer.didReplace(&route, otherPtr);

        // Nothing expected: after the loop drains, the collector must have no request.
        if (expectedScreen.isEmpty()) {
            QVERIFY(test::drainEventLoop());
            QCOMPARE(m_server->requestCount(), 0);
            return;
        }
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(m_server->waitForAnswers());
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_server->requestCount(), 1);
        const RecordedRequest request = m_server->lastRequest();
        // Screen changes go out as the custom event screen_view_cust; screen_view itself is in the
        // reserved list above.
        QCOMPARE(eventNameOf(request), u"screen_view_cust"_s);
        const Json params = paramsOf(request);
        QCOMPARE(QString::fromStdString(params["screen_name"].get<std::string>()), expectedScreen);
        QVERIFY(params.contains("platform"));
        QVERIFY(params.contains("timestamp"));
    }

private:
    // The requests the collector received for the event `name`, in order.
    QList<RecordedRequest> named(const QString& name) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest& request : m_server->requests(u"POST"_s, kCollectPath)) {
            if (eventNameOf(request) == name)
                out << request;
        }
        return out;
    }

    // Starts the session on the manual clock and forgets the app_launch request.
    void startAnalytics()
    {
        auto& analytics = service();
        // The clock is set before start, so the session id and engagement times come from the
        // manual clock.
        analytics.setClockForTests(m_clock.get());
        analytics.start(kMeasurementId, kApiSecret);
        QVERIFY(analytics.isStarted());
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(eventNameOf(m_server->lastRequest()), u"app_launch"_s);
        // Forgets the app_launch request, so counts and lastRequest cover only what the case sends
        // next.
        m_server->clear();
    }

    // A fresh service per test case (and per simulated run): each starts off.
    void resetSingletons()
    {
        // The old service is destroyed before the singletons are reset, and then a new service
        // that is not yet started is made.
        m_analytics.reset();
        test::resetServiceSingletons();
        m_analytics = std::make_unique<AnalyticsService>();
    }
    AnalyticsService& service() { return *m_analytics; }

    std::unique_ptr<AnalyticsService> m_analytics;
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<ScopedEnv> m_endpoint;
    std::unique_ptr<ScopedEnv> m_flavor;
    std::unique_ptr<test::ManualClock> m_clock;
    // Uncaught-error reports from the handler set in init, one entry per report.
    QStringList m_errors;
};

// Runs the cases with a core application and no GUI.
QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
