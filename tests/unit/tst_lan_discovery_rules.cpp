// The pure rules of LAN discovery: own address, targets, datagrams.
#include "core/config/build_settings.h"
#include "features/lan_share/domain/lan_discovery_rules.h"
#include "support/scoped_env.h"

#include <QtTest>

using namespace parlowen;
using namespace Qt::StringLiterals;
using Kind = LanInterfaceKind;
using Verdict = lan_discovery::AnnouncementReading::Verdict;

// Registering the list type lets it serve as a QTest data column.
Q_DECLARE_METATYPE(QList<parlowen::LanInterface>)

namespace {

// Builds an interface that is up by default and of kind Other. An empty display name falls back to
// the interface name.
LanInterface iface(const QString& name, const QStringList& addresses, Kind kind = Kind::Other,
                   const QString& displayName = {}, bool up = true)
{
    return LanInterface{name, displayName.isEmpty() ? name : displayName, kind, up, addresses};
}

const QString kSource = u"192.168.1.20"_s;
// A well-formed announcement for code 123456 from kSource with port 40001 and secret "abc". Most
// announcement rows are built from it by replacing one piece of text.
const QByteArray kGood =
    R"({"pl_lan":1,"op":"announce","code":"123456","ip":"192.168.1.20","port":40001,"sec":"abc","pv":1})";

} // namespace

class TestLanDiscoveryRules : public QObject {
    Q_OBJECT

private slots:
    // `chooseOwnAddress` prefers Wi-Fi, then Ethernet, then anything else, whatever the listing
    // order. Wi-Fi is recognised from the name, the display name or the kind. Loopback and 169.254
    // addresses, interfaces that are down, container, bridge, tunnel and virtual interfaces are
    // skipped. An empty expected string means no address.
    void ownAddress_data()
    {
        QTest::addColumn<QList<LanInterface>>("interfaces");
        QTest::addColumn<QString>("expected"); // empty: none

        // "WLAN" counts as Wi-Fi from its name even though its kind is Other, so it beats Ethernet
        // listed ahead of it.
        QTest::newRow("Wi-Fi listed after Ethernet wins")
            << QList{iface(u"Ethernet"_s, {u"10.0.0.5"_s}), iface(u"WLAN"_s, {u"192.168.3.7"_s})} << u"192.168.3.7"_s;
        QTest::newRow("Ethernet alone") << QList{iface(u"Ethernet"_s, {u"10.0.0.5"_s})} << u"10.0.0.5"_s;
        QTest::newRow("no IPv4 address at all") << QList{iface(u"Ethernet"_s, {})} << QString();
        QTest::newRow("nothing listed") << QList<LanInterface>{} << QString();
        // Here the kind says Ethernet for the loser and Other for the winner: the display name
        // "Wi-Fi" decides.
        QTest::newRow("Windows Wi-Fi display name")
            << QList{iface(u"ethernet_32769"_s, {u"10.0.0.5"_s}, Kind::Ethernet, u"以太网"_s),
                     iface(u"wireless_32768"_s, {u"192.168.8.2"_s}, Kind::Other, u"Wi-Fi"_s)}
            << u"192.168.8.2"_s;
        // Both interfaces are kind Other. en0 wins over en5 on its name alone.
        QTest::newRow("macOS en0") << QList{iface(u"en5"_s, {u"10.1.0.2"_s}), iface(u"en0"_s, {u"10.2.0.3"_s})}
                                   << u"10.2.0.3"_s;
        QTest::newRow("Linux wlp after enp")
            << QList{iface(u"lo"_s, {u"127.0.0.1"_s}, Kind::Loopback), iface(u"enp3s0"_s, {u"192.168.1.4"_s}),
                     iface(u"wlp2s0"_s, {u"192.168.1.9"_s})}
            << u"192.168.1.9"_s;
        // eth0 beats ppp0 although ppp0 comes first.
        QTest::newRow("Ethernet before an unknown kind")
            << QList{iface(u"ppp0"_s, {u"100.64.1.1"_s}), iface(u"eth0"_s, {u"192.168.0.10"_s})} << u"192.168.0.10"_s;
        QTest::newRow("any other when nothing better") << QList{iface(u"ppp0"_s, {u"100.64.1.1"_s})} << u"100.64.1.1"_s;
        // Every interface here except eth1 is skipped, including Ethernet-kind ones named docker0,
        // veth…, br-… and virbr0, and wg0 of kind Virtual. That leaves 192.168.5.5.
        QTest::newRow("container and virtual interfaces skipped")
            << QList{iface(u"docker0"_s, {u"172.17.0.1"_s}, Kind::Ethernet),
                     iface(u"veth12ab"_s, {u"172.18.0.1"_s}, Kind::Ethernet),
                     iface(u"br-5e1f"_s, {u"172.19.0.1"_s}, Kind::Ethernet),
                     iface(u"virbr0"_s, {u"192.168.122.1"_s}, Kind::Ethernet),
                     iface(u"tun0"_s, {u"10.8.0.2"_s}),
                     iface(u"tap0"_s, {u"10.9.0.2"_s}),
                     iface(u"wg0"_s, {u"10.10.0.2"_s}, Kind::Virtual),
                     iface(u"eth1"_s, {u"192.168.5.5"_s})}
            << u"192.168.5.5"_s;
        // Both interfaces are kind Ethernet. The display name "vEthernet (WSL)" alone excludes the
        // first.
        QTest::newRow("Hyper-V switch skipped by its display name")
            << QList{iface(u"ethernet_1"_s, {u"172.28.16.1"_s}, Kind::Ethernet, u"vEthernet (WSL)"_s),
                     iface(u"ethernet_2"_s, {u"192.168.1.30"_s}, Kind::Ethernet, u"Ethernet"_s)}
            << u"192.168.1.30"_s;
        // wlan0 has only link-local and loopback addresses, so it drops out and eth0 wins.
        QTest::newRow("loopback and link-local addresses skipped")
            << QList{iface(u"wlan0"_s, {u"169.254.10.3"_s, u"127.0.0.1"_s}), iface(u"eth0"_s, {u"10.0.0.7"_s})}
            << u"10.0.0.7"_s;
        QTest::newRow("interface down skipped")
            << QList{iface(u"wlan0"_s, {u"192.168.1.2"_s}, Kind::Wifi, {}, false), iface(u"eth0"_s, {u"10.0.0.7"_s})}
            << u"10.0.0.7"_s;
        QTest::newRow("only loopback") << QList{iface(u"lo"_s, {u"127.0.0.1"_s}, Kind::Loopback)} << QString();
        // One usable address is enough: the link-local one is passed over and the second is taken.
        QTest::newRow("second address of a Wi-Fi interface")
            << QList{iface(u"wlan0"_s, {u"169.254.1.1"_s, u"192.168.4.4"_s})} << u"192.168.4.4"_s;
    }

    void ownAddress()
    {
        QFETCH(QList<LanInterface>, interfaces);
        QFETCH(QString, expected);
        // The expected string and `has_value` are both compared, so an empty optional cannot hide
        // behind an empty string.
        const std::optional<QString> chosen = lan_discovery::chooseOwnAddress(interfaces);
        QCOMPARE(chosen.value_or(QString()), expected);
        QCOMPARE(chosen.has_value(), !expected.isEmpty());
    }

    // `broadcastTargets` always starts with 255.255.255.255. It then adds one x.y.z.255 per usable
    // network, once each, in listing order, leaving out the interfaces that `chooseOwnAddress`
    // skips.
    void targets_data()
    {
        QTest::addColumn<QList<LanInterface>>("interfaces");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("two addresses of one /24")
            << QList{iface(u"eth0"_s, {u"192.168.1.20"_s}), iface(u"wlan0"_s, {u"192.168.1.33"_s})}
            << QStringList{u"255.255.255.255"_s, u"192.168.1.255"_s};
        QTest::newRow("nothing listed") << QList<LanInterface>{} << QStringList{u"255.255.255.255"_s};
        // docker0 is kind Other here yet is still skipped by name. The 169.254 address on wlan0 is
        // skipped, and its other address adds 192.168.9.255.
        QTest::newRow("every network in order, skipped ones left out")
            << QList{iface(u"lo"_s, {u"127.0.0.1"_s}, Kind::Loopback), iface(u"eth0"_s, {u"10.0.7.9"_s}),
                     iface(u"docker0"_s, {u"172.17.0.1"_s}), iface(u"wlan0"_s, {u"169.254.3.3"_s, u"192.168.9.1"_s})}
            << QStringList{u"255.255.255.255"_s, u"10.0.7.255"_s, u"192.168.9.255"_s};
    }

    void targets()
    {
        QFETCH(QList<LanInterface>, interfaces);
        QFETCH(QStringList, expected);
        QCOMPARE(lan_discovery::broadcastTargets(interfaces), expected);
    }

    // `splitTargetList` splits on commas, trims blanks, drops empty pieces and later repeats, and
    // keeps the first order.
    void targetSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("one") << u"127.0.0.1"_s << QStringList{u"127.0.0.1"_s};
        QTest::newRow("blanks and repeats")
            << u" 127.0.0.1 ,,127.255.255.255, 127.0.0.1"_s << QStringList{u"127.0.0.1"_s, u"127.255.255.255"_s};
    }

    void targetSetting()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(lan_discovery::splitTargetList(text), expected);
    }

    // Only a number from 1 to 65535, once blanks are trimmed, replaces the port: " 1 " gives 1.
    // Empty text, 0, 70000 and "abc" all give 42069.
    void settings()
    {
        for (const auto& [text, expected] :
             {std::pair{"40123", 40123}, {"", 42069}, {"0", 42069}, {"70000", 42069}, {"abc", 42069}, {" 1 ", 1}}) {
            // The variable stays set only for this loop pass, so each row reads its own value.
            test::ScopedEnv port("PARLOWEN_LAN_DISCOVERY_PORT", text);
            QCOMPARE(int(BuildSettings::lanDiscoveryPort()), expected);
        }
        test::ScopedEnv targets("PARLOWEN_LAN_BROADCAST_TARGETS", "127.0.0.1");
        // Blanks around the configured address are trimmed away.
        test::ScopedEnv address("PARLOWEN_LAN_ADDRESS", " 127.0.0.1 ");
        QCOMPARE(BuildSettings::lanBroadcastTargets(), u"127.0.0.1"_s);
        QCOMPARE(BuildSettings::lanAddress(), u"127.0.0.1"_s);
    }

    // Exact bytes: peers of other versions parse them.
    void datagrams()
    {
        // The key order is fixed: pl_lan, op, code, ip, port, sec, pv.
        QCOMPARE(lan_discovery::announcementDatagram(u"123456"_s, u"192.168.1.20"_s, 40001, u"abc"_s), kGood);
        QCOMPARE(lan_discovery::queryDatagram(u"654321"_s), QByteArray(R"({"pl_lan":1,"op":"query","code":"654321"})"));
    }

    // A query counts only with pl_lan as the integer 1, op "query" and code as the exact string.
    // Text markers, numeric codes, arrays, bad UTF-8 and announcements are all rejected.
    void query_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("isQuery");
        QTest::newRow("our code") << QByteArray(R"({"pl_lan":1,"op":"query","code":"123456"})") << true;
        QTest::newRow("another code") << QByteArray(R"({"pl_lan":1,"op":"query","code":"123457"})") << false;
        QTest::newRow("an announcement") << kGood << false;
        QTest::newRow("no marker") << QByteArray(R"({"op":"query","code":"123456"})") << false;
        QTest::newRow("marker as text") << QByteArray(R"({"pl_lan":"1","op":"query","code":"123456"})") << false;
        QTest::newRow("code as number") << QByteArray(R"({"pl_lan":1,"op":"query","code":123456})") << false;
        QTest::newRow("not JSON") << QByteArray("hello") << false;
        QTest::newRow("array") << QByteArray(R"([{"pl_lan":1,"op":"query","code":"123456"}])") << false;
        QTest::newRow("bad UTF-8") << QByteArray("{\"pl_lan\":1,\"op\":\"query\",\"code\":\"12345\xff\"}") << false;
    }

    void query()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, isQuery);
        QCOMPARE(lan_discovery::isQueryFor(datagram, u"123456"_s), isQuery);
    }

    // Ignored means the datagram is not addressed to this code, while Refused means it matches but
    // is malformed. A query with our code is Ignored even though it has no ip. A missing pv or op
    // is still Accepted.
    void announcement_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("verdict");

        // Copies kGood and replaces one fragment in the copy. kGood itself stays unchanged.
        const auto with = [](const char* from, const char* to) { return QByteArray(kGood).replace(from, to); };
        QTest::newRow("accepted") << kGood << kSource << int(Verdict::Accepted);
        QTest::newRow("no pv accepted") << with(R"(,"pv":1)", "") << kSource << int(Verdict::Accepted);
        QTest::newRow("op not looked at") << with(R"("op":"announce",)", "") << kSource << int(Verdict::Accepted);
        QTest::newRow("pv as text") << with(R"("pv":1)", R"("pv":"1")") << kSource << int(Verdict::Refused);
        QTest::newRow("no ip") << with(R"("ip":"192.168.1.20",)", "") << kSource << int(Verdict::Refused);
        QTest::newRow("ip as number") << with(R"("192.168.1.20")", "3232235796") << kSource << int(Verdict::Refused);
        QTest::newRow("port as text") << with("40001", R"("40001")") << kSource << int(Verdict::Refused);
        // The port must be an integer: 40001.0 is a double and is Refused, like text, 0, 65536 and
        // a value beyond int64.
        QTest::newRow("port as double") << with("40001", "40001.0") << kSource << int(Verdict::Refused);
        QTest::newRow("port 0") << with("40001", "0") << kSource << int(Verdict::Refused);
        QTest::newRow("port too large") << with("40001", "65536") << kSource << int(Verdict::Refused);
        QTest::newRow("huge port") << with("40001", "18446744073709551615") << kSource << int(Verdict::Refused);
        QTest::newRow("no sec") << with(R"(,"sec":"abc")", "") << kSource << int(Verdict::Refused);
        // The announced ip must match the sender's address. A different host on the same network
        // is Refused.
        QTest::newRow("announced address differs from source") << kGood << u"192.168.1.21"_s << int(Verdict::Refused);
        QTest::newRow("announced address in another spelling")
            << with("192.168.1.20", "192.168.001.20") << kSource << int(Verdict::Refused);
        QTest::newRow("another code") << with("123456", "123457") << kSource << int(Verdict::Ignored);
        QTest::newRow("our own query") << QByteArray(R"({"pl_lan":1,"op":"query","code":"123456"})") << kSource
                                       << int(Verdict::Ignored);
        // A marker of 2 or true is taken as not ours and Ignored, unlike a bad field, which is
        // Refused.
        QTest::newRow("marker 2") << with(R"("pl_lan":1)", R"("pl_lan":2)") << kSource << int(Verdict::Ignored);
        QTest::newRow("marker true") << with(R"("pl_lan":1)", R"("pl_lan":true)") << kSource << int(Verdict::Ignored);
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage") << kSource << int(Verdict::Ignored);
        QTest::newRow("JSON array") << QByteArray("[" + kGood + "]") << kSource << int(Verdict::Ignored);
        QTest::newRow("empty") << QByteArray() << kSource << int(Verdict::Ignored);
    }

    void announcement()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, source);
        QFETCH(int, verdict);
        const lan_discovery::AnnouncementReading reading = lan_discovery::readAnnouncement(datagram, u"123456"_s,
                                                                                           source);
        QCOMPARE(int(reading.verdict), verdict);
        // The session is checked only when Accepted, and a Refused reading must give a reason.
        if (reading.verdict == Verdict::Accepted)
            QCOMPARE(reading.session, (DiscoveredSession{u"192.168.1.20"_s, 40001, u"abc"_s}));
        if (reading.verdict == Verdict::Refused)
            QVERIFY(!reading.reason.isEmpty());
        // The reason and the shown values never carry the secret.
        QVERIFY(!reading.reason.contains(u"abc"_s));
        // Wherever the reading came from, the values it shows must not contain the secret "abc".
        QVERIFY(!reading.announcedIp.contains(u"abc"_s) && !reading.announcedPort.contains(u"abc"_s));
    }
};

QTEST_GUILESS_MAIN(TestLanDiscoveryRules)
#include "tst_lan_discovery_rules.moc"
