// The shutdown's wait for the last writes screens start on their way out.

#include "core/async/pending_writes.h"
#include "core/errors/uncaught_error.h"
#include "support/await_task.h"

#include <QCoroTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

// `ended` is shared: a write may outlast the test row that started it.
QCoro::Task<void> write(std::chrono::milliseconds takes, bool fails, std::shared_ptr<int> ended)
{
    co_await QCoro::sleepFor(takes);
    if (fails)
        throw std::runtime_error("disk full");
    ++*ended;
}

} // namespace

class TstPendingWrites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settle_data()
    {
        QTest::addColumn<QList<int>>("writesMs");
        QTest::addColumn<bool>("lastFails");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<int>("endedBefore");

        QTest::newRow("none") << QList<int>{} << false << 100 << true << 0;
        QTest::newRow("two end in time") << QList<int>{20, 60} << false << 2000 << true << 2;
        QTest::newRow("a failed write counts as ended") << QList<int>{20, 40} << true << 2000 << true << 1;
        QTest::newRow("one outlasts the limit") << QList<int>{20, 3000} << false << 200 << false << 1;
    }

    void settle()
    {
        QFETCH(QList<int>, writesMs);
        QFETCH(bool, lastFails);
        QFETCH(int, limitMs);
        QFETCH(bool, settled);
        QFETCH(int, endedBefore);

        int reported = 0;
        setUncaughtErrorHandler([&reported](const QString&, std::exception_ptr) { ++reported; });
        // Also after a failed check: the handler points at this frame.
        const auto restore = qScopeGuard([] { setUncaughtErrorHandler({}); });
        PendingWrites writes;
        auto ended = std::make_shared<int>(0);
        for (int i = 0; i < writesMs.size(); ++i)
            writes.start(QStringLiteral("test"),
                         write(std::chrono::milliseconds(writesMs[i]), lastFails && i == writesMs.size() - 1, ended));
        QCOMPARE(writes.count(), writesMs.size());
        QCOMPARE(test::awaitTask(writes.settle(std::chrono::milliseconds(limitMs))), settled);
        QCOMPARE(*ended, endedBefore);
        QCOMPARE(reported, lastFails ? 1 : 0);
        QCOMPARE(writes.count() == 0, settled);
    }

    // Work that holds the close is asked to stop when the close begins and is
    // waited for until it lets go; work that starts holding after that is
    // stopped at once.
    void holdsAreStoppedAndAwaited()
    {
        PendingWrites writes;
        int stopped = 0;
        std::unique_ptr<PendingWrites::Hold> held = writes.hold([&stopped] { ++stopped; });
        QCOMPARE(writes.count(), 1);
        QCOMPARE(stopped, 0);
        // The work ends on a later turn of the event loop.
        QTimer::singleShot(0, &writes, [&held] { held.reset(); });
        QVERIFY(test::awaitTask(writes.settle(std::chrono::seconds(30))));
        QCOMPARE(stopped, 1);
        QCOMPARE(writes.count(), 0);

        auto late = writes.hold([&stopped] { ++stopped; });
        QCOMPARE(stopped, 2);
        late.reset();
        QCOMPARE(writes.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TstPendingWrites)
#include "tst_pending_writes.moc"
