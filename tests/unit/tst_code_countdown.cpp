/*
 * Tests a countdown that starts at 60 and drops by one per tick, using the interval given as the
 * constructor's second argument, and emits remainingChanged on each step. Short 1 ms and 5 ms
 * ticks let a full run finish quickly. The tests then wait in real time to check that nothing
 * changes once the count reaches zero, after reset(), or after the owner is destroyed.
 */
#include "features/accounts/application/code_countdown.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace parlowen;
using namespace std::chrono_literals;

class TestCodeCountdown : public QObject {
    Q_OBJECT
private slots:
    void countsDownFromSixtyToZero()
    {
        // At 1 ms a tick, the 60 steps end well inside the 5000 ms wait below.
        CodeCountdown countdown(nullptr, 1ms);
        QSignalSpy changes(&countdown, &CodeCountdown::remainingChanged);
        QVERIFY(!countdown.isRunning());
        countdown.start();
        QCOMPARE(countdown.remaining(), 60);
        QVERIFY(countdown.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(countdown.remaining(), 0, 5000);
        // 60, 59 ... 1, then 0: one change a tick, none skipped.
        QCOMPARE(changes.size(), 61);
        // Index 59 is the 60th emission, so the value 1 there proves no step was skipped before
        // the final 0.
        QCOMPARE(changes.at(59).at(0).toInt(), 1);
        QTest::qWait(20); // real time: several ticks would pass
        QCOMPARE(changes.size(), 61);
    }

    void restartBeginsAgainAtSixty()
    {
        CodeCountdown countdown(nullptr, 5ms);
        countdown.start();
        QTRY_VERIFY(countdown.remaining() < 55);
        // Calling start() while the count is running puts it back to 60 at once rather than
        // continuing from where it was.
        countdown.start();
        QCOMPARE(countdown.remaining(), 60);
        countdown.reset();
        QCOMPARE(countdown.remaining(), 0);
        QTest::qWait(30); // real time: several ticks would pass
        QCOMPARE(countdown.remaining(), 0);
    }

    void stopsWithItsOwner()
    {
        auto owner = std::make_unique<QObject>();
        // The owner is passed as the QObject parent, so the countdown's lifetime follows the owner
        // and no separate delete is made.
        auto* countdown = new CodeCountdown(owner.get(), 1ms);
        int ticks = 0;
        connect(countdown, &CodeCountdown::remainingChanged, this, [&ticks] { ++ticks; });
        countdown->start();
        // Destroying the owner must stop further ticks, so the count seen here may not grow during
        // the wait.
        owner.reset();
        const int seen = ticks;
        QTest::qWait(20); // real time: several ticks would pass
        QCOMPARE(ticks, seen);
    }
};

QTEST_GUILESS_MAIN(TestCodeCountdown)
#include "tst_code_countdown.moc"
