/*
 * Tests how failures are turned into text and handed to a process-wide uncaught-error handler,
 * both from `guarded` callbacks and from coroutines started with `spawn`. Before each test, `init`
 * installs a handler that records each report as a source name plus the exception's described
 * text, and `cleanup` removes it again. The tests check that a failing callback or task is
 * reported while later work still runs, and that a throwing handler or a missing one does not
 * crash. They also check that a spawned coroutine runs to its end with no owner, and that it stops
 * without touching its object once that object is deleted.
 */
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "core/errors/uncaught_error.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace parlowen;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// One handler call: the name given to `guarded` or `spawn`, and the text `describeException` made
// of the error.
struct Reported {
    QString source;
    QString text;
};

// The 10 ms timer suspends the coroutine before it throws, so the failure surfaces from the event
// loop only after `spawn` has returned.
QCoro::Task<> waitThenThrow(QString message)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10ms);
    co_await timer;
    throw AppError(message);
}

// Each step is recorded before and after the two 5 ms sleeps, so a test can see how far the
// coroutine got; the shared list outlives the coroutine frame.
QCoro::Task<int> waitThenReturn(std::shared_ptr<QStringList> steps)
{
    steps->append(u"start"_s);
    co_await QCoro::sleepFor(5ms);
    steps->append(u"middle"_s);
    co_await QCoro::sleepFor(5ms);
    steps->append(u"end"_s);
    co_return 7;
}

// A screen-like object whose coroutine must not touch it once it is gone.
class Page : public QObject {
public:
    explicit Page(std::shared_ptr<QString> outcome)
        : m_outcome(std::move(outcome))
    {}

    // Both the guard and the outcome pointer are copied into the coroutine frame before the await,
    // and the guard is checked before any member is written.
    QCoro::Task<> load()
    {
        QPointer<Page> self(this);
        const auto outcome = m_outcome; // a local copy: `this` may be gone after the await
        co_await QCoro::sleepFor(10ms);
        if (!self) {
            *outcome = u"stopped"_s;
            co_return;
        }
        m_loaded = true;
        *outcome = u"loaded"_s;
    }

    bool loaded() const { return m_loaded; }

private:
    std::shared_ptr<QString> m_outcome;
    bool m_loaded = false;
};

} // namespace

class TstAsyncErrors : public QObject {
    Q_OBJECT

private:
    QList<Reported> m_reported;

private slots:
    void init()
    {
        m_reported.clear();
        // The handler captures this fixture, so `cleanup` clears it after every test.
        setUncaughtErrorHandler([this](const QString& source, std::exception_ptr error) {
            m_reported.append({source, describeException(error)});
        });
    }

    void cleanup() { setUncaughtErrorHandler(nullptr); }

    void errorText()
    {
        const AppError error(u"解析字幕文件失败: bad line"_s);
        QCOMPARE(error.message(), u"解析字幕文件失败: bad line"_s);
        QCOMPARE(QString::fromUtf8(error.what()), error.message());
        QCOMPARE(formatErrorText(error), u"解析字幕文件失败: bad line"_s);
        QCOMPARE(errorLogText(error), u"Exception: 解析字幕文件失败: bad line"_s);

        const std::exception& asBase = error;
        QCOMPARE(formatErrorText(asBase), u"解析字幕文件失败: bad line"_s);
        QCOMPARE(formatErrorText(std::runtime_error("disk full")), u"disk full"_s);
        QCOMPARE(errorLogText(std::runtime_error("disk full")), u"Exception: disk full"_s);
    }

    void describeAnyException()
    {
        QCOMPARE(describeException(std::make_exception_ptr(AppError(u"网络错误"_s))), u"网络错误"_s);
        QCOMPARE(describeException(std::make_exception_ptr(std::logic_error("x"))), u"x"_s);
        // A thrown value that is not an exception and a null pointer both fall back to the same
        // text.
        QCOMPARE(describeException(std::make_exception_ptr(42)), u"unknown error"_s);
        QCOMPARE(describeException(nullptr), u"unknown error"_s);
    }

    void guardedReportsAndContinues()
    {
        bool ranAfter = false;
        guarded(u"SettingsPage"_s, [] { throw AppError(u"保存失败"_s); });
        guarded(u"SettingsPage"_s, [&] { ranAfter = true; });
        QVERIFY(ranAfter);
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(m_reported[0].source, u"SettingsPage"_s);
        QCOMPARE(m_reported[0].text, u"保存失败"_s);
    }

    void failingHandlerOrNoHandlerDoesNotCrash()
    {
        // The test passes if neither report crashes: first the handler itself throws, then with no
        // handler a warning carrying the source in brackets is expected.
        setUncaughtErrorHandler([](const QString&, std::exception_ptr) { throw std::runtime_error("handler"); });
        guarded(u"A"_s, [] { throw std::runtime_error("first"); });

        setUncaughtErrorHandler(nullptr);
        QTest::ignoreMessage(QtWarningMsg, "[B] uncaught error: second");
        guarded(u"B"_s, [] { throw std::runtime_error("second"); });
    }

    void spawnedTaskFailureReachesTheHandler()
    {
        spawn(u"PlayerPage"_s, waitThenThrow(u"打开失败"_s));
        QVERIFY(m_reported.isEmpty()); // it fails later, after the timer
        QTRY_COMPARE(m_reported.size(), 1);
        QCOMPARE(m_reported[0].source, u"PlayerPage"_s);
        QCOMPARE(m_reported[0].text, u"打开失败"_s);
    }

    void spawnedTaskThatFailsAtOnce()
    {
        // The coroutine throws before its first suspension, so the failure is already there when
        // `spawn` receives the task and is reported with no event loop turn.
        spawn(u"Now"_s, []() -> QCoro::Task<> {
            throw std::runtime_error("early");
            co_return;
        }());
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(m_reported[0].text, u"early"_s);
    }

    void taskRunsToTheEndWithoutAnOwner()
    {
        auto steps = std::make_shared<QStringList>();
        spawn(u"Spawned"_s, waitThenReturn(steps));
        QTRY_COMPARE(*steps, (QStringList{u"start"_s, u"middle"_s, u"end"_s}));

        // A task object dropped at once does not cancel the coroutine either.
        auto dropped = std::make_shared<QStringList>();
        {
            auto task = waitThenReturn(dropped);
        }
        // Creating the task ran it up to its first sleep; the rest still runs after the task
        // object is gone.
        QCOMPARE(*dropped, QStringList{u"start"_s});
        QTRY_COMPARE(dropped->size(), 3);
        QVERIFY(m_reported.isEmpty());
    }

    void coroutineDoesNotTouchADeletedObject()
    {
        auto outcome = std::make_shared<QString>();
        auto* page = new Page(outcome);
        spawn(u"Page"_s, page->load());
        // The page is deleted while `load` is suspended, so the coroutine must take the stopped
        // path.
        delete page; // gone while the coroutine awaits
        QTRY_COMPARE(*outcome, u"stopped"_s);

        auto kept = std::make_shared<QString>();
        // Kept on the stack until the wait is over, so `load` finds its object alive and finishes.
        Page shown(kept);
        spawn(u"Page"_s, shown.load());
        QTRY_COMPARE(*kept, u"loaded"_s);
        QVERIFY(shown.loaded());
        QVERIFY(m_reported.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstAsyncErrors)
#include "tst_async_errors.moc"
