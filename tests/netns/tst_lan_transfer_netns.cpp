// A LAN transfer between two hosts: the receiver in one network namespace
// finds the sender in the other by its 6-digit code, connects over the veth
// pair, checks the session and the manifest against what discovery found and
// receives the file with its digest verified. Refused transfers write
// nothing. Skips when namespaces cannot be made here.
#include "support/netns.h"
#include "support/noise_file.h"
#include "support/sha256sum.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <chrono>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::NetnsPair;
using Side = NetnsPair::Side;

namespace {

const QString kCode = u"604117"_s;
const QString kSecret = u"9a0f3c2d1e4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff"_s;

QString peerProgram()
{
    return QCoreApplication::applicationDirPath() + u"/lan_transfer_peer"_s;
}

} // namespace

class TestLanTransferNetns : public QObject {
    Q_OBJECT

    test::TempHome m_home;

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(peerProgram()), qPrintable(peerProgram())); }

    void transferAcrossNamespaces_data()
    {
        QTest::addColumn<QString>("typedCode");
        QTest::addColumn<QString>("connectCode");   // the code sent when connecting
        QTest::addColumn<QString>("sessionSecret"); // the secret of the session message
        QTest::addColumn<QString>("outcome");       // the receiver's line, up to its first blank

        QTest::newRow("arrives verified") << kCode << kCode << kSecret << u"received"_s;
        QTest::newRow("no sender with that code") << u"604118"_s << kCode << kSecret << u"none"_s;
        QTest::newRow("wrong code when connecting") << kCode << u"111111"_s << kSecret << u"refused"_s;
        // A session message whose secret differs from the one discovery found:
        // another peer's session, or a forged one.
        QTest::newRow("wrong secret in the session")
            << kCode << kCode << u"00000000000000000000000000000000000000000000000000000000000000ff"_s << u"refused"_s;
    }

    void transferAcrossNamespaces()
    {
        QFETCH(QString, typedCode);
        QFETCH(QString, connectCode);
        QFETCH(QString, sessionSecret);
        QFETCH(QString, outcome);

        QString whyNot;
        auto pair = NetnsPair::create(&whyNot);
        if (!pair)
            QSKIP(qPrintable(whyNot));

        QTemporaryDir work;
        const QString source = work.filePath(u"lesson one.mp4"_s);
        QVERIFY(test::writeNoiseFile(source, 24 * 1024 * 1024 + 12345));
        const QString expected = test::sha256sum(source);
        QCOMPARE(expected.size(), 64);
        const QString folder = work.filePath(u"received"_s);

        QProcess* sender = pair->start(Side::A, peerProgram(), {u"send"_s, source, kCode, kSecret, sessionSecret});
        const QByteArray ready = NetnsPair::waitForLine(*sender, "ready ", 20s);
        QVERIFY2(!ready.isEmpty(), sender->readAllStandardError().constData());
        QCOMPARE(QString::fromLatin1(ready.split(' ').value(1)), pair->address(Side::A));

        QByteArray output;
        QByteArray errors;
        const QStringList receiverArgs{u"receive"_s, typedCode, folder, connectCode};
        const int exitCode = pair->run(Side::B, peerProgram(), receiverArgs, 60s, &output, &errors);
        const QList<QByteArray> words = output.trimmed().split(' ');
        QVERIFY2(QString::fromLatin1(words.value(0)) == outcome, (output + errors).constData());
        if (outcome != u"received"_s) {
            QCOMPARE(exitCode, 1);
            // Refused before any file byte: nothing written.
            QVERIFY2(!QDir(folder).exists() || QDir(folder).isEmpty(), qPrintable(folder));
            return;
        }
        QCOMPARE(exitCode, 0);
        // Kept under the name the library's rule gives it: the blank became "_".
        const QString received = QString::fromUtf8(words.value(1));
        QCOMPARE(received, QDir(folder).filePath(u"0-lesson_one.mp4"_s));
        QCOMPARE(QString::fromLatin1(words.value(2)), expected);
        QCOMPARE(test::sha256sum(received), expected);
        QCOMPARE(QFileInfo(received).size(), QFileInfo(source).size());
        // The sender heard the verdict.
        QVERIFY(sender->waitForFinished(10000));
        QCOMPARE(sender->readAllStandardOutput().trimmed(), QByteArray("verified"));
        QCOMPARE(sender->exitCode(), 0);
    }
};

PARLOWEN_NETNS_TEST_MAIN(TestLanTransferNetns)
#include "tst_lan_transfer_netns.moc"
