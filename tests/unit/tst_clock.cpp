/*
 * Checks that Clock::system() reads the wall clock. It also checks that test::ManualClock, used
 * through the Clock interface, starts at 2025-01-01T00:00:00Z and only moves when advance or set
 * is called, including backwards.
 */
#include "core/utils/clock.h"
#include "support/recorders.h"

#include <QDateTime>
#include <QTest>

using namespace std::chrono_literals;
using parlowen::Clock;
using parlowen::test::ManualClock;

namespace {

// Truncates a time point to whole milliseconds since the epoch, the unit QDateTime works in.
qint64 msecs(Clock::TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace

class TstClock : public QObject {
    Q_OBJECT

private slots:
    void systemClockFollowsTheWallClock()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = msecs(Clock::system().now());
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // Two wall-clock readings bracket the system clock's reading, so the check holds even if
        // time ticks between the calls.
        QVERIFY(before <= now && now <= after);
    }

    void manualClockMovesOnlyWhenTold()
    {
        ManualClock clock;
        const Clock& asClock = clock;
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(msecs(asClock.now()), Qt::UTC).toString(Qt::ISODate),
                 QStringLiteral("2025-01-01T00:00:00Z"));
        const auto start = asClock.now();
        QCOMPARE(asClock.now(), start);

        // A plain number is taken as milliseconds here. 1500 ms plus 2 min (120000 ms) gives the
        // 121500 ms below.
        clock.advance(1500);
        clock.advance(2min);
        QCOMPARE(asClock.now() - start, std::chrono::milliseconds(121500));

        // set accepts a time before the current one. The clock moves back a full hour.
        clock.set(start - 1h);
        QCOMPARE(start - asClock.now(), std::chrono::hours(1));
    }
};

QTEST_GUILESS_MAIN(TstClock)
#include "tst_clock.moc"
