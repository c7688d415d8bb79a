// LAN discovery with real UDP sockets, kept on loopback by the LAN settings
// (own address 127.0.0.1, targets in 127.0.0.0/8, a free port).
#include "core/errors/app_error.h"
#include "features/lan_share/data/lan_discovery.h"
#include "features/lan_share/data/lan_network_utils.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::ScopedEnv;

namespace {

// Six digits; the log checks require that it never appears in a line, only masked as six
// asterisks.
const QString kCode = u"318402"_s;
// The session secret that announcements carry; every log check requires that it appears in no
// line.
const QString kSecret = u"0f1ea523e31d01c0254141b42fe3715125d047544f0ceb58c39d1500dff5a33a"_s;

// Binding port 0 makes the system choose a free port, which is released when probe goes out of
// scope. Returns 0 if even that bind fails, and callers check for 0.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return 0;
    return probe.localPort();
}

// The settings a test runs under: loopback only, short timings.
struct LoopbackLan {
    explicit LoopbackLan(const QByteArray& targets = "127.0.0.1")
        : port(freeUdpPort())
        , portEnv("PARLOWEN_LAN_DISCOVERY_PORT", QByteArray::number(port))
        , targetsEnv("PARLOWEN_LAN_BROADCAST_TARGETS", targets)
        , addressEnv("PARLOWEN_LAN_ADDRESS", "127.0.0.1")
    {}
    // Everything else, the port from the environment included, comes from fromBuildSettings; only
    // the timings are set per test.
    LanDiscoverySettings settings(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) const
    {
        LanDiscoverySettings s = LanDiscoverySettings::fromBuildSettings();
        s.interval = interval;
        s.timeout = timeout;
        return s;
    }
    quint16 port;
    ScopedEnv portEnv;
    ScopedEnv targetsEnv;
    ScopedEnv addressEnv;
};

// Built by hand rather than with announcementDatagram so that a row can set wrong values. pv is
// inserted as written, so "\"1\"" makes it a JSON string. The fixed port 40555 is what a good
// announcement is expected to yield.
QByteArray announcementFrom(const QString& ip, const QString& pv = u"1"_s)
{
    return u"{\"pl_lan\":1,\"op\":\"announce\",\"code\":\"%1\",\"ip\":\"%2\",\"port\":40555,\"sec\":\"%3\",\"pv\":%4}"_s
        .arg(kCode, ip, kSecret, pv)
        .toUtf8();
}

} // namespace

class TestLanDiscovery : public QObject {
    Q_OBJECT

private slots:
    // A broadcaster and a listener on one machine find each other; the
    // settings keep every datagram on loopback.
    void foundOverLoopback_data()
    {
        QTest::addColumn<QByteArray>("targets");
        QTest::newRow("unicast to 127.0.0.1") << QByteArray("127.0.0.1");
        QTest::newRow("loopback broadcast") << QByteArray("127.255.255.255");
    }

    void foundOverLoopback()
    {
        QFETCH(QByteArray, targets);
        LoopbackLan lan(targets);
        QVERIFY(lan.port != 0);
        test::LogCapture log;

        const std::optional<QString> ownIp = LanNetworkUtils::getLocalIpAddress();
        QCOMPARE(ownIp.value_or(QString()), u"127.0.0.1"_s);
        // Only supplies a real port to announce; nothing connects to it.
        QTcpServer tcp;
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));

        // The broadcaster outlives the listener's 10 s search and announces every 100 ms, so the
        // listener should hear it almost at once; the 5 s check below relies on that.
        LanDiscoveryBroadcaster broadcaster(lan.settings(100ms, 15s));
        broadcaster.start(*ownIp, kSecret, kCode, tcp.serverPort());
        QVERIFY(broadcaster.isRunning());
        QCOMPARE(broadcaster.targets(), QStringList{QString::fromLatin1(targets)});

        LanDiscoveryListener listener(lan.settings(100ms, 10s));
        QElapsedTimer clock;
        clock.start();
        const std::optional<DiscoveredSession> found = test::awaitTask(listener.discover(kCode));
        QVERIFY(found.has_value());
        QCOMPARE(*found, (DiscoveredSession{u"127.0.0.1"_s, tcp.serverPort(), kSecret}));
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!listener.isSearching());

        // A second stop is allowed and leaves the broadcaster stopped.
        broadcaster.stop();
        broadcaster.stop();
        QVERIFY(!broadcaster.isRunning());

        QVERIFY(log.contains(u"Sender discovery started for code=%1 on port=%2 via %3"_s.arg(u"******"_s)
                                 .arg(tcp.serverPort())
                                 .arg(QString::fromLatin1(targets))));
        QVERIFY(log.contains(u"Receiver discovery started for code=%1 via "_s.arg(u"******"_s)));
        // The source port is lan.port: announcements leave from the discovery socket itself.
        QVERIFY(log.contains(u"Discovered sender 127.0.0.1:%1 for code=%2 from 127.0.0.1:%3"_s.arg(tcp.serverPort())
                                 .arg(u"******"_s)
                                 .arg(lan.port)));
        // Neither the secret nor the code (what a reader of the log would
        // need to join the share) is written.
        const QStringList lines = log.lines();
        for (const QString& line : lines)
            QVERIFY2(!line.contains(kSecret) && !line.contains(kCode), qPrintable(line));
    }

    // A query for the session's code gets one announcement, sent to the
    // querier's own address and port; a query for another code gets nothing.
    void queryAnsweredToTheQuerier()
    {
        LoopbackLan lan;
        test::LogCapture log;
        // An interval of an hour means no periodic announcement goes out during the test, so
        // whatever the querier receives is an answer to a query.
        LanDiscoveryBroadcaster broadcaster(lan.settings(1h, 15s));
        broadcaster.start(u"127.0.0.1"_s, kSecret, kCode, 40001);

        QUdpSocket querier;
        QVERIFY(querier.bind(QHostAddress::LocalHost, 0));
        // The query with the wrong code is sent first; the empty-queue check at the end shows it
        // got no answer.
        const QByteArray other = R"({"pl_lan":1,"op":"query","code":"999999"})";
        querier.writeDatagram(other, QHostAddress::LocalHost, lan.port);

        // The queries are answered in turn: the answer to a later one says
        // the earlier ones had theirs.
        const QByteArray query = u"{\"pl_lan\":1,\"op\":\"query\",\"code\":\"%1\"}"_s.arg(kCode).toUtf8();
        // The expected answer, byte for byte, is what announcementDatagram makes for the address
        // and port given to start.
        const QByteArray announcement = lan_discovery::announcementDatagram(kCode, u"127.0.0.1"_s, 40001, kSecret);
        querier.writeDatagram(query, QHostAddress::LocalHost, lan.port);
        QTRY_VERIFY_WITH_TIMEOUT(querier.hasPendingDatagrams(), 3000);
        const QNetworkDatagram answer = querier.receiveDatagram();
        QCOMPARE(answer.data(), announcement);
        // The answer comes from the discovery port, not from another socket.
        QCOMPARE(answer.senderPort(), int(lan.port));
        querier.writeDatagram(query, QHostAddress::LocalHost, lan.port);
        QTRY_VERIFY_WITH_TIMEOUT(querier.hasPendingDatagrams(), 3000);
        QCOMPARE(querier.receiveDatagram().data(), announcement);
        // Nothing for the other code, exactly one for each query.
        QVERIFY(!querier.hasPendingDatagrams());
        QVERIFY(log.contains(
            u"Received discovery query for code=%1 from 127.0.0.1:%2"_s.arg(u"******"_s).arg(querier.localPort())));
    }

    // Unusable announcements for the code are ignored and the search goes
    // on: the good one sent after them is the result.
    void badAnnouncementsIgnored_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("announced address is not the source") << announcementFrom(u"127.0.0.2"_s);
        QTest::newRow("pv as text") << announcementFrom(u"127.0.0.1"_s, u"\"1\""_s);
        // Bytes that are not valid UTF-8, followed by text that is not JSON.
        QTest::newRow("not JSON") << QByteArray("\xff\xfe not json");
        // Valid JSON, but an array that wraps a good announcement rather than an object.
        QTest::newRow("JSON array") << QByteArray("[" + announcementFrom(u"127.0.0.1"_s) + "]");
    }

    void badAnnouncementsIgnored()
    {
        QFETCH(QByteArray, bad);
        LoopbackLan lan;
        test::LogCapture log;
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const quint16 port = lan.port;
        // The bad datagram goes out at 150 ms and 300 ms and the good one at 600 ms. The timers
        // fire while awaitTask runs the event loop, and the by-reference captures stay valid
        // because the test waits for the search to end.
        QTimer::singleShot(150, &peer, [&] { peer.writeDatagram(bad, QHostAddress::LocalHost, port); });
        QTimer::singleShot(300, &peer, [&] { peer.writeDatagram(bad, QHostAddress::LocalHost, port); });
        QTimer::singleShot(
            600, &peer, [&] { peer.writeDatagram(announcementFrom(u"127.0.0.1"_s), QHostAddress::LocalHost, port); });

        LanDiscoveryListener listener(lan.settings(100ms, 5s));
        const std::optional<DiscoveredSession> found = test::awaitTask(listener.discover(kCode));
        // value_or turns a missing result into a failed comparison instead of a crash.
        QCOMPARE(found.value_or(DiscoveredSession{}), (DiscoveredSession{u"127.0.0.1"_s, 40555, kSecret}));
        const QStringList lines = log.lines();
        for (const QString& line : lines)
            QVERIFY2(!line.contains(kSecret), qPrintable(line));
        if (bad.contains("127.0.0.2"))
            QVERIFY(log.contains(u"announced address differs from the sender's address 127.0.0.1"_s));
    }

    // With a 600 ms timeout and no broadcaster, the search must last about that long; 550 ms
    // leaves room for a timer that fires a little early.
    void nothingWithinTheTimeout()
    {
        LoopbackLan lan;
        LanDiscoveryListener listener(lan.settings(100ms, 600ms));
        QElapsedTimer clock;
        clock.start();
        const std::optional<DiscoveredSession> found = test::awaitTask(listener.discover(kCode));
        QVERIFY(!found.has_value());
        QVERIFY(clock.elapsed() >= 550);
        QVERIFY(!listener.isSearching());
    }

    void stopEndsTheSearch()
    {
        LoopbackLan lan;
        LanDiscoveryListener listener(lan.settings(100ms, 15s));
        // Stops the search 200 ms in, far short of its 15 s timeout; the 5 s bound shows that stop
        // ended it rather than the timeout.
        QTimer::singleShot(200, &listener, [&listener] { listener.stop(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!test::awaitTask(listener.discover(kCode)).has_value());
        QVERIFY(clock.elapsed() < 5000);
    }

    // The listener may go while a discover() awaits: the search ends with nothing.
    void listenerDestroyedWhileSearching()
    {
        LoopbackLan lan;
        // Held in a unique_ptr so that it can be destroyed while its search is still running.
        auto listener = std::make_unique<LanDiscoveryListener>(lan.settings(100ms, 15s));
        test::Outcome<std::optional<DiscoveredSession>> outcome;
        // collect lets the search run on its own and writes its result into outcome, setting done
        // when it ends.
        auto collecting = test::collect(listener->discover(kCode), &outcome);
        QTest::qWait(100); // real time: the search runs a while before its listener goes
        listener.reset();
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 3000);
        // A result was stored, and it is an empty optional, not a session.
        QVERIFY(outcome.value.has_value() && !outcome.value->has_value());
    }

    // A port held by a socket that does not share it cannot be bound: start
    // and discover fail with a clear error.
    void portTaken()
    {
        LoopbackLan lan;
        QUdpSocket holder;
        // DontShareAddress on the port for all IPv4 addresses means the discovery socket cannot
        // bind it, whatever sharing options it uses.
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, lan.port, QAbstractSocket::DontShareAddress));
        LanDiscoveryBroadcaster broadcaster(lan.settings(100ms, 1s));
        QVERIFY_THROWS_EXCEPTION(AppError, broadcaster.start(u"127.0.0.1"_s, kSecret, kCode, 40001));
        QVERIFY(!broadcaster.isRunning());
        LanDiscoveryListener listener(lan.settings(100ms, 1s));
        // The bind failure reaches the caller as an AppError through awaitTask.
        QVERIFY_THROWS_EXCEPTION(AppError, test::awaitTask(listener.discover(kCode)));
    }

    void networkUtils()
    {
        {
            // With both variables empty, the utilities fall back to the machine's own interfaces.
            ScopedEnv address("PARLOWEN_LAN_ADDRESS", "");
            ScopedEnv targets("PARLOWEN_LAN_BROADCAST_TARGETS", "");
            // Whatever this machine has: never a loopback or link-local address.
            if (const std::optional<QString> own = LanNetworkUtils::getLocalIpAddress())
                QVERIFY2(lan_discovery::isUsableAddress(*own), qPrintable(*own));
            const QStringList computed = LanNetworkUtils::broadcastAddresses();
            QVERIFY(!computed.isEmpty());
            // The limited broadcast address always comes first in the computed list.
            QCOMPARE(computed.first(), u"255.255.255.255"_s);
            for (const LanInterface& interface : LanNetworkUtils::listInterfaces())
                QVERIFY(!interface.ipv4Addresses.isEmpty());
        }
        ScopedEnv address("PARLOWEN_LAN_ADDRESS", "127.0.0.1");
        // The separator includes a space, and the expected list shows the entries come back
        // trimmed and in the given order.
        ScopedEnv targets("PARLOWEN_LAN_BROADCAST_TARGETS", "127.0.0.1, 127.255.255.255");
        QCOMPARE(LanNetworkUtils::getLocalIpAddress().value_or(QString()), u"127.0.0.1"_s);
        QCOMPARE(LanNetworkUtils::broadcastAddresses(), (QStringList{u"127.0.0.1"_s, u"127.255.255.255"_s}));

        // The port found can be listened on straight away on loopback.
        const std::optional<quint16> port = LanNetworkUtils::findAvailablePort();
        QVERIFY(port.has_value() && *port > 0);
        QTcpServer server;
        QVERIFY2(server.listen(QHostAddress::LocalHost, *port), qPrintable(server.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestLanDiscovery)
#include "tst_lan_discovery.moc"
