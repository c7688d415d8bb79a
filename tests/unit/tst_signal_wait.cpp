// signalOnce: one emission, a time limit or the sender's end finishes the
// wait; whatever arrives after that touches nothing.

#include "core/async/signal_wait.h"

#include <QCoroTask>
#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void value(int number);
    void ping();
};

struct Outcome {
    bool done = false;
    int resumed = 0;
    std::optional<int> number;
};

QCoro::Task<> awaitValue(std::shared_ptr<Outcome> outcome, Emitter* emitter, std::chrono::milliseconds timeout)
{
    auto waiting = signalOnce(emitter, &Emitter::value, timeout);
    outcome->number = co_await std::move(waiting);
    ++outcome->resumed;
    outcome->done = true;
}

} // namespace

class TstSignalWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emissionsAndEnds_data()
    {
        QTest::addColumn<int>("emissions");
        QTest::addColumn<bool>("destroySender");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<std::optional<int>>("expected");
        // Two emissions queued before the first is delivered: the second
        // finds the wait over (qCoro's own wait resumes on a freed awaiter).
        QTest::newRow("two queued emissions") << 2 << false << -1 << std::optional<int>(1);
        QTest::newRow("one emission within the limit") << 1 << false << 60000 << std::optional<int>(1);
        QTest::newRow("sender destroyed") << 0 << true << -1 << std::optional<int>();
        QTest::newRow("sender destroyed, limit given") << 0 << true << 60000 << std::optional<int>();
    }

    void emissionsAndEnds()
    {
        QFETCH(int, emissions);
        QFETCH(bool, destroySender);
        QFETCH(int, timeoutMs);
        QFETCH(std::optional<int>, expected);
        auto emitter = std::make_unique<Emitter>();
        auto outcome = std::make_shared<Outcome>();
        auto task = awaitValue(outcome, emitter.get(), std::chrono::milliseconds(timeoutMs));
        for (int i = 1; i <= emissions; ++i)
            Q_EMIT emitter->value(i);
        if (destroySender)
            emitter.reset();
        QTRY_VERIFY(outcome->done);
        QCoreApplication::processEvents();
        QCOMPARE(outcome->resumed, 1);
        QCOMPARE(outcome->number, expected);
    }

    void aLateEmissionAfterTheLimitTouchesNothing()
    {
        Emitter emitter;
        auto outcome = std::make_shared<Outcome>();
        {
            auto task = awaitValue(outcome, &emitter, 1ms);
            QTRY_VERIFY(outcome->done);
        }
        QVERIFY(!outcome->number);
        // The wait and its coroutine are gone; these emissions must find
        // nothing to resume.
        Q_EMIT emitter.value(7);
        Q_EMIT emitter.value(8);
        QCoreApplication::processEvents();
        QCOMPARE(outcome->resumed, 1);
        QVERIFY(!outcome->number);
    }

    void anEmissionBeforeTheAwaitIsKept()
    {
        Emitter emitter;
        auto waiting = signalOnce(&emitter, &Emitter::ping);
        Q_EMIT emitter.ping();
        QCoreApplication::processEvents();
        bool got = false;
        auto check = [&]() -> QCoro::Task<> {
            const auto result = co_await std::move(waiting);
            got = result.has_value();
        };
        auto task = check();
        QVERIFY(got); // ready at once: nothing more to wait for
    }
};

QTEST_GUILESS_MAIN(TstSignalWait)
#include "tst_signal_wait.moc"
