// Two running copies on two hosts: the sender in one network namespace offers
// a clip with two subtitle files, the receiver in the other finds it by its
// code, receives, verifies and commits it into its own library, and the
// received entry's file plays. Skips when namespaces cannot be made here.
#include "support/media_fixtures.h"
#include "support/netns.h"
#include "support/sha256sum.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QtTest>

#include <chrono>

using namespace parlowen;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::NetnsPair;
using Side = NetnsPair::Side;

namespace {

QString peerProgram()
{
    return QCoreApplication::applicationDirPath() + u"/lan_share_peer"_s;
}

} // namespace

class TestLanShareNetns : public QObject {
    Q_OBJECT

    test::TempHome m_home;

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(peerProgram()), qPrintable(peerProgram())); }

    void clipArrivesWithItsSubtitlesAndPlays()
    {
        QString whyNot;
        auto pair = NetnsPair::create(&whyNot);
        if (!pair)
            QSKIP(qPrintable(whyNot));
        const QString clip = test::MediaFixtures::videoWithAudioMp4();
        const QString english = test::MediaFixtures::englishSrt();
        const QString japanese = test::MediaFixtures::japaneseAss();
        QVERIFY(QFileInfo::exists(clip) && QFileInfo::exists(english) && QFileInfo::exists(japanese));

        QProcess* sender = pair->start(Side::A, peerProgram(), {u"send"_s, clip, english, japanese});
        const QByteArray codeLine = NetnsPair::waitForLine(*sender, "code ", 30s);
        QVERIFY2(!codeLine.isEmpty(), sender->readAllStandardError().constData());
        const QString code = QString::fromLatin1(codeLine.split(' ').value(1)).trimmed();
        QCOMPARE(code.size(), 6);

        QByteArray output;
        QByteArray errors;
        const int exitCode = pair->run(Side::B, peerProgram(), {u"receive"_s, code}, 120s, &output, &errors);
        const QList<QByteArray> words = output.trimmed().split('\n').last().split(' ');
        QVERIFY2(exitCode == 0 && words.value(0) == "played", (output + errors).constData());
        QCOMPARE(words.value(1), QByteArray("srv-9"));
        QCOMPARE(words.value(2), QByteArray("2"));
        QCOMPARE(QString::fromLatin1(words.value(3)), test::sha256sum(clip));

        QVERIFY(sender->waitForFinished(15000));
        QCOMPARE(sender->readAllStandardOutput().trimmed(), QByteArray("sender completed"));
        QCOMPARE(sender->exitCode(), 0);
    }
};

PARLOWEN_NETNS_TEST_MAIN(TestLanShareNetns)
#include "tst_lan_share_netns.moc"
