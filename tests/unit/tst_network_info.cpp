/*
 * Tests NetworkInfoImpl against a scripted platform whose answers, failures and change reports
 * each test sets, then checks the real QtConnectivityPlatform on the machine's interfaces. A
 * PlatformLog shared by the test and the platform keeps counting checks, starts and stops after
 * the platform has been moved into NetworkInfoImpl. The scripted tests expect several things:
 * construction starts watching and checks once, the first answer arrives later through the event
 * loop, later reports signal only when the connected state flips, a failed check signals nothing,
 * and dispose stops watching exactly once.
 */
#include "core/errors/app_error.h"
#include "core/network/network_info.h"
#include "support/event_loop.h"
#include "support/await_task.h"

#include <QCoroTask>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::awaitTask;

namespace {

using K = ConnectivityKind;

// Held through a shared_ptr so the test can still read the counts after the platform is handed
// over.
struct PlatformLog {
    int checks = 0;
    int starts = 0;
    int stops = 0;
};

// A platform whose answers and change reports the test decides.
class ScriptedPlatform final : public ConnectivityPlatform {
public:
    explicit ScriptedPlatform(std::shared_ptr<PlatformLog> log)
        : m_log(std::move(log))
    {}

    // Counts the call before checking fail, so failed checks are counted too; when fail is set it
    // throws AppError instead of answering.
    QCoro::Task<ConnectivityReport> checkConnectivity() override
    {
        ++m_log->checks;
        if (fail)
            throw AppError(u"platform down"_s);
        // A copy: QCoro 0.8 moves from an lvalue given to co_return.
        co_return ConnectivityReport(answer);
    }
    void startWatching() override { ++m_log->starts; }
    void stopWatching() override { ++m_log->stops; }

    // Emits a change report synchronously, like a platform noticing a network change.
    void report(const ConnectivityReport& kinds) { Q_EMIT connectivityChanged(kinds); }

    // Defaults to wifi, a connected answer, so tests that never set it see true.
    ConnectivityReport answer{K::wifi};
    bool fail = false;

private:
    std::shared_ptr<PlatformLog> m_log;
};

// Collects the bool first argument of each recorded signal, in emission order.
QList<bool> values(const QSignalSpy& spy)
{
    QList<bool> out;
    for (const auto& args : spy)
        out << args.at(0).toBool();
    return out;
}

} // namespace

class TstNetworkInfo : public QObject {
    Q_OBJECT

private slots:
    // In these rows only an empty report or a single none counts as offline; two none entries or
    // any other kind count as connected.
    void reportMeaning_data()
    {
        QTest::addColumn<ConnectivityReport>("report");
        QTest::addColumn<bool>("connected");
        QTest::newRow("empty") << ConnectivityReport{} << false;
        QTest::newRow("none") << ConnectivityReport{K::none} << false;
        QTest::newRow("wifi") << ConnectivityReport{K::wifi} << true;
        QTest::newRow("none and ethernet") << ConnectivityReport{K::none, K::ethernet} << true;
        QTest::newRow("none twice") << ConnectivityReport{K::none, K::none} << true;
        QTest::newRow("vpn and mobile") << ConnectivityReport{K::vpn, K::mobile} << true;
    }
    void reportMeaning()
    {
        QFETCH(ConnectivityReport, report);
        QFETCH(bool, connected);
        QCOMPARE(isConnectedReport(report), connected);
    }

    void firstAnswerIsAlwaysEmitted_data()
    {
        QTest::addColumn<ConnectivityReport>("answer");
        QTest::addColumn<bool>("expected");
        // The first answer is emitted even when it matches the connected state the object starts
        // with.
        QTest::newRow("equal to the start value") << ConnectivityReport{K::ethernet} << true;
        QTest::newRow("offline") << ConnectivityReport{K::none} << false;
    }
    void firstAnswerIsAlwaysEmitted()
    {
        QFETCH(ConnectivityReport, answer);
        QFETCH(bool, expected);
        auto log = std::make_shared<PlatformLog>();
        auto platform = std::make_unique<ScriptedPlatform>(log);
        platform->answer = answer;
        NetworkInfoImpl info(std::move(platform));
        QSignalSpy spy(&info, &NetworkInfo::onConnectivityChanged);
        // By this point the constructor has already started watching and made one check.
        QCOMPARE(log->starts, 1);
        QCOMPARE(log->checks, 1);
        QCOMPARE(spy.size(), 0); // delivered from the event loop, never from the constructor
        // QTRY_COMPARE runs the event loop until the queued delivery arrives or the timeout
        // passes.
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(values(spy), QList<bool>{expected});
        QCOMPARE(info.lastKnownConnected(), expected);
    }

    void laterReportsOnlyWhenTheStateFlips()
    {
        auto log = std::make_shared<PlatformLog>();
        auto owned = std::make_unique<ScriptedPlatform>(log);
        // Keeps a raw pointer before the move so the test can still drive the platform that
        // NetworkInfoImpl now owns.
        ScriptedPlatform* platform = owned.get();
        NetworkInfoImpl info(std::move(owned));
        QSignalSpy spy(&info, &NetworkInfo::onConnectivityChanged);
        QTRY_COMPARE(spy.size(), 1);

        for (int i = 0; i < 10; ++i)
            platform->report({K::wifi});
        platform->report({K::ethernet, K::vpn}); // another kind, still connected
        // Drains queued work first, so any unwanted signal would be counted before the check.
        QVERIFY(test::drainEventLoop());
        QCOMPARE(spy.size(), 1);

        // Only the first of these flips to offline, since the empty report is offline too; none
        // with wifi then flips back to true.
        platform->report({K::none});
        platform->report({});
        platform->report({K::none, K::wifi});
        QTRY_COMPARE(spy.size(), 3);
        QCOMPARE(values(spy), (QList<bool>{true, false, true}));
        QCOMPARE(info.lastKnownConnected(), true);
    }

    void isConnectedAsksAfreshEachTime()
    {
        auto log = std::make_shared<PlatformLog>();
        auto owned = std::make_unique<ScriptedPlatform>(log);
        ScriptedPlatform* platform = owned.get();
        NetworkInfoImpl info(std::move(owned));
        // Each call checks again: the constructor's check plus these four calls make five.
        QCOMPARE(awaitTask(info.isConnected()), true);
        platform->answer = {K::none};
        QCOMPARE(awaitTask(info.isConnected()), false);
        platform->answer = {K::none, K::mobile};
        QCOMPARE(awaitTask(info.isConnected()), true);
        platform->fail = true;
        // A thrown platform error makes isConnected answer false instead of failing.
        QCOMPARE(awaitTask(info.isConnected()), false);
        QCOMPARE(log->checks, 5);
    }

    void failedFirstCheckEmitsNothing()
    {
        auto log = std::make_shared<PlatformLog>();
        auto platform = std::make_unique<ScriptedPlatform>(log);
        platform->fail = true;
        NetworkInfoImpl info(std::move(platform));
        QSignalSpy spy(&info, &NetworkInfo::onConnectivityChanged);
        QVERIFY(test::drainEventLoop());
        QCOMPARE(spy.size(), 0);
        // No answer was delivered, so lastKnownConnected keeps its starting value, true.
        QCOMPARE(info.lastKnownConnected(), true);
    }

    void disposeStopsWatchingAndEvents()
    {
        auto log = std::make_shared<PlatformLog>();
        auto owned = std::make_unique<ScriptedPlatform>(log);
        ScriptedPlatform* platform = owned.get();
        auto info = std::make_unique<NetworkInfoImpl>(std::move(owned));
        QSignalSpy spy(info.get(), &NetworkInfo::onConnectivityChanged);
        // Disposing before the first delivery suppresses that delivery and every later report.
        info->dispose(); // before the first answer is delivered
        platform->report({K::none});
        QVERIFY(test::drainEventLoop());
        QCOMPARE(spy.size(), 0);
        QCOMPARE(log->stops, 1);
        // A second dispose and the destructor must not stop watching again, so stops stays at 1.
        info->dispose();
        info.reset();
        QCOMPARE(log->stops, 1);
    }

    // ---- the real platform ------------------------------------------------------

    void interfaceScanMatchesTheInterfaces()
    {
        bool usable = false;
        // An interface counts as usable when it is up, running, not loopback and has at least one
        // address.
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            const auto flags = iface.flags();
            if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
                && !flags.testFlag(QNetworkInterface::IsLoopBack) && !iface.addressEntries().isEmpty())
                usable = true;
        }
        // The scan is expected never to be empty: it holds none exactly when no usable interface
        // exists.
        const ConnectivityReport report = QtConnectivityPlatform::scanInterfaces();
        QVERIFY(!report.isEmpty());
        QCOMPARE(isConnectedReport(report), usable);
        QCOMPARE(report.contains(K::none), !usable);
    }

    void interfacesOnlyPlatformWorksWithoutABackend()
    {
        // Interface-only source, polled every 50 ms, running without any other backend.
        NetworkInfoImpl info(std::make_unique<QtConnectivityPlatform>(QtConnectivityPlatform::Source::interfacesOnly,
                                                                      std::chrono::milliseconds(50)));
        QSignalSpy spy(&info, &NetworkInfo::onConnectivityChanged);
        QTRY_COMPARE(spy.size(), 1);
        const bool expected = isConnectedReport(QtConnectivityPlatform::scanInterfaces());
        QCOMPARE(values(spy), QList<bool>{expected});
        QCOMPARE(awaitTask(info.isConnected()), expected);
        // Polling the same interfaces reports nothing new (real time: a few
        // 50 ms polls run).
        QTest::qWait(200);
        QCOMPARE(spy.size(), 1);
        info.dispose();
    }

    void automaticPlatformAnswers()
    {
        // Only checks that the automatic source answers something and that start and stop return.
        QtConnectivityPlatform platform;
        const ConnectivityReport report = awaitTask(platform.checkConnectivity());
        QVERIFY(!report.isEmpty());
        platform.startWatching();
        platform.stopWatching();
    }
};

// Creates a core application, so queued deliveries and timers have an event loop.
QTEST_GUILESS_MAIN(TstNetworkInfo)
#include "tst_network_info.moc"
