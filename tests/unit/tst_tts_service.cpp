/*
 * Tests how TtsService drives a TextToSpeech engine, using a recording engine that logs each call
 * as "name" or "name:argument" so every test can compare the exact sequence of language, rate,
 * stop and speak calls that one speakWord produces. The failure tests make one step refuse or
 * throw and require the call to end early with nothing logged. The gated test holds every engine
 * call until it is released, which makes two concurrent calls advance one wait at a time. The
 * provider test checks that there is one service per Providers scope. The last two tables test
 * QtTextToSpeech's static rate and locale helpers directly.
 */
#include "platform/platform_providers.h"
#include "core/di/providers.h"
#include "playback/tts_service.h"
#include "playback/playback_providers.h"
#include "platform/qt_text_to_speech.h"
#include "platform/text_to_speech.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <QCoroSignal>
#include <QObject>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace parlowen;

namespace {

// Opens once; the engine call waiting on it then completes.
class Gate : public QObject {
    Q_OBJECT
public:
    // Emitting opened resumes the coroutine that co_awaits it inside step, and that call runs on
    // before open() returns.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Records the calls in order. A step named in `failing` answers false (or
// throws with `throws`); with `gated` every call waits until released.
class RecordingSpeech final : public TextToSpeech {
public:
    // Each engine call appends one entry before any gate or failure check, so a step that fails
    // still shows up in the log.
    QStringList calls;
    // Compared with the step name (language, rate, stop or speak); the matching step answers
    // false, or throws when throws is set.
    QString failing;
    bool throws = false;
    // When set, every step parks on a new Gate until releaseOne opens it, so tests can hold
    // several calls part-way through.
    bool gated = false;

    QCoro::Task<bool> setLanguage(QString tag) override { return step(QStringLiteral("language"), tag); }
    // QString::number gives the shortest form, so 0.45 logs as "rate:0.45" and 0.5 as "rate:0.5".
    QCoro::Task<bool> setRate(double rate) override { return step(QStringLiteral("rate"), QString::number(rate)); }
    // An empty argument makes the entry the bare name "stop".
    QCoro::Task<bool> stop() override { return step(QStringLiteral("stop"), {}); }
    QCoro::Task<bool> speak(QString text) override { return step(QStringLiteral("speak"), text); }

    // Lets the oldest waiting call go on; false when none waits.
    bool releaseOne()
    {
        // m_released counts the gates already opened. Gates are opened in creation order, so the
        // oldest waiting call resumes first.
        if (m_released == m_gates.size())
            return false;
        // The index advances before open() runs, because the call that resumes inside open() may
        // push its next gate while this one is still emitting.
        m_gates[m_released++]->open();
        return true;
    }

private:
    QCoro::Task<bool> step(QString name, QString argument)
    {
        // Logging happens before the gate, so in the interleaving test each call's first step is
        // recorded before either call is released.
        calls.append(argument.isEmpty() ? name : name + QLatin1Char(':') + argument);
        if (gated) {
            // The recorder keeps the gates: one is still emitting when its
            // call resumes.
            m_gates.push_back(std::make_unique<Gate>());
            // The Gate lives behind a unique_ptr, so its address stays valid even when a later
            // push_back reallocates the vector.
            co_await qCoro(m_gates.back().get(), &Gate::opened);
        }
        // Failure is checked after the gate, so a gated failing step still waits for its release.
        if (name == failing) {
            if (throws)
                throw std::runtime_error("engine failed");
            co_return false;
        }
        co_return true;
    }

    // Every gate ever created, in creation order, kept for the recorder's lifetime. releaseOne
    // walks through it using m_released.
    std::vector<std::unique_ptr<Gate>> m_gates;
    std::size_t m_released = 0;
};

} // namespace

class TstTtsService : public QObject {
    Q_OBJECT
private slots:
    void callsTheEngineInOrder_data();
    void callsTheEngineInOrder();
    void aFailingStepEndsTheCallSilently_data();
    void aFailingStepEndsTheCallSilently();
    void twoCallsInterleaveAtTheirWaits();
    void theProviderServesOneServicePerScope();
    void ratesMapOntoTheEngineScale_data();
    void ratesMapOntoTheEngineScale();
    void localesMatchByLanguageAndTerritory_data();
    void localesMatchByLanguageAndTerritory();
};

void TstTtsService::callsTheEngineInOrder_data()
{
    QTest::addColumn<std::optional<QString>>("language");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QStringList>("expected");

    // With a language tag, the language call comes first, followed by rate, stop and speak in that
    // order.
    QTest::newRow("a language") << std::optional<QString>(QStringLiteral("zh-CN")) << 0.5
                                << QStringList{"language:zh-CN", "rate:0.5", "stop", "speak:你好"};
    // An absent language and an empty one both drop the language call; the order of the other
    // calls is unchanged.
    QTest::newRow("no language") << std::optional<QString>() << 0.45 << QStringList{"rate:0.45", "stop", "speak:你好"};
    QTest::newRow("an empty language") << std::optional<QString>(QString()) << 0.25
                                       << QStringList{"rate:0.25", "stop", "speak:你好"};
}

void TstTtsService::callsTheEngineInOrder()
{
    QFETCH(std::optional<QString>, language);
    QFETCH(double, rate);
    QFETCH(QStringList, expected);
    test::TempHome home;

    RecordingSpeech engine;
    TtsService service(engine);
    test::awaitTask(service.speakWord(QStringLiteral("你好"), language, rate));
    QCOMPARE(engine.calls, expected);

    // The rate defaults to a little under the normal speaking rate.
    engine.calls.clear();
    test::awaitTask(service.speakWord(QStringLiteral("hi")));
    QCOMPARE(engine.calls, (QStringList{"rate:0.45", "stop", "speak:hi"}));
}

void TstTtsService::aFailingStepEndsTheCallSilently_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("expected");

    // The full log of a successful call with en-US at the default 0.45 rate. Each row expects the
    // prefix of this log up to and including the failing step.
    const QStringList all{"language:en-US", "rate:0.45", "stop", "speak:word"};
    // Each step is paired with its position in the log. For example, stop fails as the third call,
    // so the expected log is all.mid(0, 3): language, rate and stop, with no speak.
    const QList<std::pair<const char*, int>> steps{{"language", 1}, {"rate", 2}, {"stop", 3}, {"speak", 4}};
    for (const auto& [step, reached] : steps) {
        for (const bool throws : {false, true}) {
            // Row names such as "rate refuses" and "rate throws" give two rows per step, eight
            // rows in all.
            const QByteArray name = QByteArray(step) + (throws ? " throws" : " refuses");
            QTest::newRow(name.constData()) << QString::fromLatin1(step) << throws << all.mid(0, reached);
        }
    }
}

void TstTtsService::aFailingStepEndsTheCallSilently()
{
    QFETCH(QString, failing);
    QFETCH(bool, throws);
    QFETCH(QStringList, expected);
    test::TempHome home;

    RecordingSpeech engine;
    engine.failing = failing;
    engine.throws = throws;
    TtsService service(engine);
    test::LogCapture log;
    // Only the language is given, so the rate is the default 0.45 that appears in `all`.
    test::awaitTask(service.speakWord(QStringLiteral("word"), QStringLiteral("en-US")));
    QCOMPARE(engine.calls, expected);
    // No log lines are allowed, so a refusing or throwing step must end the call quietly.
    QCOMPARE(log.lines(), QStringList());
}

void TstTtsService::twoCallsInterleaveAtTheirWaits()
{
    test::TempHome home;
    RecordingSpeech engine;
    engine.gated = true;
    TtsService service(engine);

    QCoro::Task<void> first = service.speakWord(QStringLiteral("one"), QStringLiteral("en-US"));
    QCoro::Task<void> second = service.speakWord(QStringLiteral("two"), std::nullopt, 0.5);
    // Both tasks start at once and stop at their first gate, so neither is ready yet.
    QVERIFY(!first.isReady());
    QVERIFY(!second.isReady());
    // Both start before either gets an answer; then each waits in turn.
    while (engine.releaseOne())
        QCoreApplication::processEvents();
    QVERIFY(first.isReady());
    QVERIFY(second.isReady());
    // Trace: the first call logs language:en-US and waits, then the second logs rate:0.5 and
    // waits. Releases go oldest first: the first call logs rate:0.45, the second logs stop, the
    // first logs stop, the second logs speak:two, and the first logs speak:one. The last two
    // releases let both calls finish.
    QCOMPARE(engine.calls,
             (QStringList{"language:en-US", "rate:0.5", "rate:0.45", "stop", "stop", "speak:two", "speak:one"}));
}

void TstTtsService::theProviderServesOneServicePerScope()
{
    test::TempHome home;
    auto engine = std::make_shared<RecordingSpeech>();
    Providers scope;
    // The scope's TextToSpeech is replaced by the shared recording engine, so ttsServiceProvider
    // builds its service around that engine.
    scope.overrideWithValue<TextToSpeech>(textToSpeechProvider, engine);
    TtsService& service = scope.read(ttsServiceProvider);
    // A second read in the same scope returns the same object.
    QCOMPARE(&scope.read(ttsServiceProvider), &service);
    test::awaitTask(service.speakWord(QStringLiteral("hi"), QStringLiteral("ja-JP"), 0.5));
    QCOMPARE(engine->calls, (QStringList{"language:ja-JP", "rate:0.5", "stop", "speak:hi"}));

    Providers other;
    other.overrideWithValue<TextToSpeech>(textToSpeechProvider, engine);
    // A new scope with the same engine still builds its own service, so services are kept per
    // scope, not per engine.
    QVERIFY(&other.read(ttsServiceProvider) != &service);
}

void TstTtsService::ratesMapOntoTheEngineScale_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("expected");
    // The rows fit 2 × rate − 1 clamped to [−1, 1]. For example, 0.45 gives −0.1, 0.25 gives −0.5,
    // and 1.7 would give 2.4 but is held at 1.
    QTest::newRow("normal") << 0.5 << 0.0;
    QTest::newRow("half speed button") << 0.25 << -0.5;
    QTest::newRow("word tap") << 0.45 << -0.1;
    QTest::newRow("slowest") << 0.0 << -1.0;
    QTest::newRow("fastest") << 1.0 << 1.0;
    QTest::newRow("below the scale") << -0.3 << -1.0;
    QTest::newRow("above the scale") << 1.7 << 1.0;
}

void TstTtsService::ratesMapOntoTheEngineScale()
{
    QFETCH(double, rate);
    QFETCH(double, expected);
    // The values are compared within 1e-9 instead of exactly, because −0.1 has no exact binary
    // form. On failure the message shows the computed value.
    QVERIFY2(qAbs(QtTextToSpeech::engineRate(rate) - expected) < 1e-9,
             qPrintable(QString::number(QtTextToSpeech::engineRate(rate))));
}

void TstTtsService::localesMatchByLanguageAndTerritory_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected"); // empty: none
    // Tags use hyphens and QLocale names use underscores. An exact language-and-territory match
    // wins, then any locale with the same language (pt-PT falls back to pt_BR), and an unknown
    // language or an empty tag gives no match.
    QTest::newRow("exact") << "zh-CN"
                           << "zh_CN";
    QTest::newRow("same language, other territory") << "pt-PT"
                                                    << "pt_BR";
    QTest::newRow("exact among several") << "en-US"
                                         << "en_US";
    QTest::newRow("other language") << "ko-KR"
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstTtsService::localesMatchByLanguageAndTerritory()
{
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    // There are two English and two Chinese locales, so the exact rows also check that the
    // territory decides between candidates of the same language.
    const QList<QLocale> available{QLocale(QStringLiteral("en_GB")), QLocale(QStringLiteral("en_US")),
                                   QLocale(QStringLiteral("zh_TW")), QLocale(QStringLiteral("zh_CN")),
                                   QLocale(QStringLiteral("pt_BR"))};
    const std::optional<QLocale> match = QtTextToSpeech::matchLocale(available, tag);
    // An absent match is compared as an empty name, which the table uses for "none".
    QCOMPARE(match ? match->name() : QString(), expected);
}

QTEST_GUILESS_MAIN(TstTtsService)
#include "tst_tts_service.moc"
