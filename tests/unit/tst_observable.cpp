/*
 * Unit tests for Observable: set notifies listeners only when the value really changes, and the
 * Subscription returned by listen ends the listener by scope, cancel or move. Notification must
 * also hold up when a listener cancels, adds or sets during delivery, or destroys the Observable
 * itself. Each slot records what listeners heard in local lists and compares them with the
 * expected order.
 */
#include "core/utils/observable.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstObservable : public QObject {
    Q_OBJECT

private slots:
    void notifiesOnlyOnChange()
    {
        Observable<QString> id(u"a"_s);
        QStringList heard;
        Subscription sub = id.listen([&](const QString& v) { heard << v; });

        // The sequence a→a, a→b, b→b, b→a returns false, true, false, true, so exactly two values
        // reach the listener: b, then a.
        QVERIFY(!id.set(u"a"_s));
        QVERIFY(id.set(u"b"_s));
        QVERIFY(!id.set(u"b"_s));
        QVERIFY(id.set(u"a"_s));
        QCOMPARE(heard, (QStringList{u"b"_s, u"a"_s}));
        QCOMPARE(id.value(), u"a"_s);
    }

    void fireImmediately()
    {
        Observable<int> counter(7);
        QList<int> heard;
        // Passing true delivers the current 7 at once; the second listener, subscribed without it,
        // hears nothing until the next set.
        Subscription now = counter.listen([&](int v) { heard << v; }, true);
        QCOMPARE(heard, QList<int>{7});
        Subscription later = counter.listen([&](int v) { heard << -v; });
        QCOMPARE(heard, QList<int>{7});
        counter.set(8);
        // Listeners run in subscription order, so set(8) appends 8 and then -8.
        QCOMPARE(heard, (QList<int>{7, 8, -8}));
    }

    void subscriptionEndsTheListener()
    {
        Observable<int> value;
        int calls = 0;
        {
            Subscription scoped = value.listen([&](int) { ++calls; });
            value.set(1);
        }
        value.set(2);
        QCOMPARE(calls, 1);

        Subscription sub = value.listen([&](int) { ++calls; });
        QVERIFY(sub.isActive());
        sub.cancel();
        QVERIFY(!sub.isActive());
        value.set(3);
        QCOMPARE(calls, 1);
        // cancel removes the registration outright rather than muting it, so listenerCount falls
        // to zero.
        QCOMPARE(value.listenerCount(), 0u);

        // Moving keeps one live listener; the moved-from handle does nothing.
        Subscription a = value.listen([&](int) { ++calls; });
        Subscription b = std::move(a);
        a.cancel();
        value.set(4);
        QCOMPARE(calls, 2);
    }

    void subscriptionOutlivesObservable()
    {
        Subscription sub;
        {
            Observable<int> shortLived;
            sub = shortLived.listen([](int) {});
            QVERIFY(sub.isActive());
        }
        // Destroying the Observable deactivates every handle still pointing at it.
        QVERIFY(!sub.isActive());
        sub.cancel(); // must not touch the dead Observable
    }

    void listenersChangeDuringNotification()
    {
        Observable<int> value;
        QStringList log;
        Subscription self;
        Subscription second;
        Subscription added;

        self = value.listen([&](int v) {
            log << u"self %1"_s.arg(v);
            self.cancel();   // cancels itself while being called
            second.cancel(); // and a listener not yet called
            added = value.listen([&](int w) { log << u"added %1"_s.arg(w); });
        });
        second = value.listen([&](int v) { log << u"second %1"_s.arg(v); });

        value.set(1);
        // second was cancelled before its turn, and added, registered during this delivery, does
        // not hear the value in flight.
        QCOMPARE(log, QStringList{u"self 1"_s});
        value.set(2);
        QCOMPARE(log, (QStringList{u"self 1"_s, u"added 2"_s}));
    }

    void setFromListenerDeliversOnlyTheNewestValue()
    {
        Observable<int> value;
        QList<int> first;
        QList<int> last;
        // The re-entrant set(2) happens while 1 is being delivered; b is expected to hear only 2,
        // so the rest of the stale delivery is dropped.
        Subscription a = value.listen([&](int v) {
            first << v;
            if (v == 1)
                value.set(2);
        });
        Subscription b = value.listen([&](int v) { last << v; });

        value.set(1);
        QCOMPARE(first, (QList<int>{1, 2}));
        QCOMPARE(last, QList<int>{2}); // never hears the stale 1 after 2
        QCOMPARE(value.value(), 2);
    }

    void listenerMayDestroyTheObservable()
    {
        auto value = std::make_unique<Observable<int>>();
        int calls = 0;
        Subscription a = value->listen([&](int) {
            ++calls;
            value.reset();
        });
        Subscription b = value->listen([&](int) { ++calls; });
        value->set(1);
        QVERIFY(!value);
        QVERIFY(!a.isActive() && !b.isActive());
        QCOMPARE(calls, 1); // the rest of the notification is dropped
    }

    void contextEndsTheListener()
    {
        Observable<int> value;
        int calls = 0;
        auto context = std::make_unique<QObject>();
        // The result is discarded: the context QObject, not a handle, bounds the listener's life,
        // and true delivers the current value at once.
        value.listen(
            context.get(), [&](int) { ++calls; }, true);
        QCOMPARE(calls, 1);
        value.set(1);
        QCOMPARE(calls, 2);
        context.reset();
        QCOMPARE(value.listenerCount(), 0u);
        value.set(2);
        QCOMPARE(calls, 2);

        // The context may outlive the Observable.
        QObject survivor;
        {
            Observable<int> gone;
            // survivor is still alive when gone is destroyed; survivor's own destruction at the
            // end of the slot must not reach the dead Observable.
            gone.listen(&survivor, [&](int) { ++calls; });
        }
    }
};

QTEST_GUILESS_MAIN(TstObservable)
#include "tst_observable.moc"
