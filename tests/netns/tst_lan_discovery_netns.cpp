// LAN discovery between two hosts: a sender in one network namespace is
// found by its 6-digit code from the other, over a veth pair, with the real
// interface list and real broadcast inside the namespaces (no settings
// overrides). Skips when namespaces cannot be made here.
#include "support/netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::NetnsPair;
using Side = NetnsPair::Side;

namespace {

const QString kSecret = u"5f1c0b9e7a6d4c3b2a19081726354453627180a9b8c7d6e5f403122334455667"_s;

QString peerProgram()
{
    return QCoreApplication::applicationDirPath() + u"/lan_discovery_peer"_s;
}

QStringList namespaceNames()
{
    QProcess list;
    list.start(NetnsPair::ipProgram(), {u"netns"_s, u"list"_s});
    list.waitForFinished(10000);
    QStringList names;
    for (const QByteArray& line : list.readAllStandardOutput().split('\n')) {
        const QString name = QString::fromLocal8Bit(line).section(u' ', 0, 0).trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace

class TestLanDiscoveryNetns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(peerProgram()), qPrintable(peerProgram())); }

    void discoveryAcrossNamespaces_data()
    {
        QTest::addColumn<QString>("sentCode");
        QTest::addColumn<QString>("announcedIp"); // empty: the sender's own
        QTest::addColumn<QString>("typedCode");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("found");

        QTest::newRow("found by its code") << u"482913"_s << QString() << u"482913"_s << 10000 << true;
        QTest::newRow("another code gets no answer") << u"482913"_s << QString() << u"482914"_s << 4500 << false;
        // A peer that names an address other than the one its datagrams come from.
        QTest::newRow("announced address is not the source")
            << u"730015"_s << u"10.254.1.77"_s << u"730015"_s << 4500 << false;
    }

    void discoveryAcrossNamespaces()
    {
        QFETCH(QString, sentCode);
        QFETCH(QString, announcedIp);
        QFETCH(QString, typedCode);
        QFETCH(int, timeoutMs);
        QFETCH(bool, found);

        QString whyNot;
        auto pair = NetnsPair::create(&whyNot);
        if (!pair)
            QSKIP(qPrintable(whyNot));

        QStringList senderArgs{u"announce"_s, sentCode, kSecret};
        if (!announcedIp.isEmpty())
            senderArgs.append(announcedIp);
        QProcess* sender = pair->start(Side::A, peerProgram(), senderArgs);
        const QByteArray ready = NetnsPair::waitForLine(*sender, "ready ", 10s);
        QVERIFY2(!ready.isEmpty(), sender->readAllStandardError().constData());
        const QList<QByteArray> readyParts = ready.split(' ');
        QCOMPARE(readyParts.size(), 3);
        // The address rules picked the namespace's Ethernet interface.
        QCOMPARE(QString::fromLatin1(readyParts.at(1)), pair->address(Side::A));
        const QString tcpPort = QString::fromLatin1(readyParts.at(2));

        QByteArray output;
        QByteArray errors;
        QElapsedTimer clock;
        clock.start();
        const int exitCode = pair->run(Side::B, peerProgram(), {u"discover"_s, typedCode, QString::number(timeoutMs)},
                                       std::chrono::milliseconds(timeoutMs) + 10s, &output, &errors);
        QVERIFY2(exitCode == 0, errors.constData());
        if (found) {
            QCOMPARE(output.trimmed(), u"found %1 %2 %3"_s.arg(pair->address(Side::A), tcpPort, kSecret).toUtf8());
            // Answered at once (a query or the first announcement), not after a timeout.
            QVERIFY2(clock.elapsed() < timeoutMs, qPrintable(QString::number(clock.elapsed())));
        } else {
            QCOMPARE(output.trimmed(), QByteArray("none"));
            QVERIFY(clock.elapsed() >= timeoutMs);
        }
        // Still announcing when the other side had given up or found it.
        QCOMPARE(sender->state(), QProcess::Running);
    }

    // The fixture leaves nothing behind, and clears what a dead run left.
    void fixtureCleansUp()
    {
        QString whyNot;
        auto pair = NetnsPair::create(&whyNot);
        if (!pair)
            QSKIP(qPrintable(whyNot));
        const QString a = pair->name(Side::A);
        const QString b = pair->name(Side::B);
        QVERIFY(namespaceNames().contains(a));
        QVERIFY(namespaceNames().contains(b));
        QProcess* sleeper = pair->start(Side::B, u"sleep"_s, {u"60"_s});
        QVERIFY(sleeper->waitForStarted());
        QCOMPARE(pair->run(Side::A, u"true"_s, {}, 10s), 0);
        pair.reset();
        QVERIFY(!namespaceNames().contains(a));
        QVERIFY(!namespaceNames().contains(b));

        // A pid above any pid_max: the run that made this one is gone.
        const QString stale = u"parlowen-999999999-1-a"_s;
        QProcess add;
        add.start(NetnsPair::ipProgram(), {u"netns"_s, u"add"_s, stale});
        QVERIFY(add.waitForFinished(10000));
        QCOMPARE(add.exitCode(), 0);
        QVERIFY(namespaceNames().contains(stale));
        NetnsPair::removeStale();
        QVERIFY(!namespaceNames().contains(stale));
    }
};

PARLOWEN_NETNS_TEST_MAIN(TestLanDiscoveryNetns)
#include "tst_lan_discovery_netns.moc"
