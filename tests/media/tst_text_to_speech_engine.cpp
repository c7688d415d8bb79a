#include "playback/tts_service.h"
#include "platform/qt_text_to_speech.h"
#include "support/await_task.h"
#include "support/private_sound_server.h"
#include "support/temp_home.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextToSpeech>

using namespace parlowen;

namespace {

// One test case's speech: its own home, the flite engine and the service on it.
struct FliteRig {
    test::TempHome home;
    QtTextToSpeech speech{{QStringLiteral("flite")}};
    TtsService service{speech};
};

} // namespace

// The text-to-speech service on the real flite engine, playing into a
// private sound server's null sink.
class TstTextToSpeechEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void speaksAnEnglishSentence();
    void aLanguageWithoutAVoiceStaysSilent();
    void theDefaultChoiceIsAWorkingEngine();

private:
    static QList<QTextToSpeech::State> states(const QSignalSpy& spy);

    test::PrivateSoundServer m_sound;
};

QList<QTextToSpeech::State> TstTextToSpeechEngine::states(const QSignalSpy& spy)
{
    QList<QTextToSpeech::State> seen;
    for (const QList<QVariant>& arguments : spy)
        seen.append(arguments.at(0).value<QTextToSpeech::State>());
    return seen;
}

void TstTextToSpeechEngine::initTestCase()
{
    if (!QTextToSpeech::availableEngines().contains(QStringLiteral("flite")))
        QSKIP("the flite text-to-speech engine is not installed (scripts/setup installs qt6-speech-flite-plugin)");
    QVERIFY2(m_sound.start(), qPrintable(m_sound.why()));
    // Qt's audio output connects once per process, on first use.
    m_sound.useServer();
}

void TstTextToSpeechEngine::speaksAnEnglishSentence()
{
    FliteRig rig;
    QTextToSpeech* engine = rig.speech.engine();
    QVERIFY(engine);
    QCOMPARE(engine->engine(), QStringLiteral("flite"));
    QSignalSpy spy(engine, &QTextToSpeech::stateChanged);
    QSignalSpy errors(engine, &QTextToSpeech::errorOccurred);

    test::awaitTask(
        rig.service.speakWord(QStringLiteral("Good morning, this is a short sentence."), QStringLiteral("en-US"), 0.5));
    QCOMPARE(engine->locale().language(), QLocale::English);
    QCOMPARE(engine->rate(), 0.0);

    QTRY_VERIFY_WITH_TIMEOUT(states(spy).contains(QTextToSpeech::Speaking), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        states(spy).mid(states(spy).indexOf(QTextToSpeech::Speaking)).contains(QTextToSpeech::Ready), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(engine->state(), QTextToSpeech::Ready, 30000);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.first().at(1).toString()));
}

void TstTextToSpeechEngine::aLanguageWithoutAVoiceStaysSilent()
{
    FliteRig rig;
    QTextToSpeech* engine = rig.speech.engine();
    QVERIFY(engine);
    QSignalSpy spy(engine, &QTextToSpeech::stateChanged);

    // flite speaks English only.
    test::awaitTask(rig.service.speakWord(QStringLiteral("你好"), QStringLiteral("zh-CN")));
    QTest::qWait(1000); // real time: speaking would start within it; nothing marks that it does not
    QVERIFY(!states(spy).contains(QTextToSpeech::Speaking));
    QCOMPARE(engine->state(), QTextToSpeech::Ready);
}

void TstTextToSpeechEngine::theDefaultChoiceIsAWorkingEngine()
{
    test::TempHome home;
    QtTextToSpeech speech;
    QTextToSpeech* engine = speech.engine();
    QVERIFY(engine);
    // speech-dispatcher where its service runs, else flite.
    QVERIFY2(QtTextToSpeech::preferredEngines().contains(engine->engine()), qPrintable(engine->engine()));
    QVERIFY(engine->state() != QTextToSpeech::Error);
    QVERIFY(!engine->availableLocales().isEmpty());
}

QTEST_GUILESS_MAIN(TstTextToSpeechEngine)
#include "tst_text_to_speech_engine.moc"
