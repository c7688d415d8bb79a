// Route table, navigator stack, push results, observers and push helpers.

#include "app/app_router.h"
#include "domain/player_route.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/navigator.h"
#include "app/placeholder_page.h"
#include "core/async/task.h"
#include "core/errors/app_error.h"
#include "features/accounts/domain/profile_item.h"
#include "features/compliance/domain/legal_document_page_args.h"
#include "support/await_task.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QPointer>
#include <QTest>

using namespace parlowen;
using parlowen::test::collect;
using parlowen::test::Outcome;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A fixed video used as a route argument; playerPositionIsTruncatedToMilliseconds compares it for
// equality after a round trip through the player arguments.
Video sampleVideo()
{
    Video v;
    v.id = QStringLiteral("v1");
    v.filePath = QStringLiteral("/videos/a.mp4");
    v.title = QStringLiteral("示例视频");
    return v;
}

// Turns each observer callback into one line of text so a test can compare the whole sequence; a
// null previous route is written as "-".
struct RecordingObserver : RouteObserver {
    QStringList events;
    void didPush(const RouteInfo& route, const RouteInfo* previous) override
    {
        events << QStringLiteral("push %1 over %2").arg(route.name, previous ? previous->name : QStringLiteral("-"));
    }
    void didPop(const RouteInfo& route, const RouteInfo* previous) override
    {
        events << QStringLiteral("pop %1 to %2").arg(route.name, previous ? previous->name : QStringLiteral("-"));
    }
    void didRemove(const RouteInfo& route, const RouteInfo*) override
    {
        events << QStringLiteral("remove ") + route.name;
    }
    void didReplace(const RouteInfo* added, const RouteInfo* replaced) override
    {
        // The arguments come as (added, replaced) but the text names the replaced route first, so
        // it reads "replace old by new".
        events << QStringLiteral("replace %1 by %2")
                      .arg(replaced ? replaced->name : QStringLiteral("-"), added ? added->name : QStringLiteral("-"));
    }
};

QString detailOf(QWidget* page)
{
    auto* placeholder = qobject_cast<PlaceholderPage*>(page);
    // A page that is not a PlaceholderPage gives an empty string, so a contains check on it fails
    // and prints that empty detail.
    return placeholder ? placeholder->detail() : QString();
}

} // namespace

// Each test builds its own Navigator on AppRouter::generateRoute and checks the stack, the results
// of push tasks and the observer events.
class TestNavigator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void routeTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<bool>("routed");

        const QVariant video = QVariant::fromValue(sampleVideo());
        ProfileItem item;
        item.id = 7;
        item.displayName = QStringLiteral("小明");
        const QVariant profile = QVariant::fromValue(item);
        const QVariant legal = QVariant::fromValue(
            LegalDocumentPageArgs{QStringLiteral("Terms"), QUrl(QStringLiteral("https://example.invalid/t"))});

        QTest::newRow("library") << "/video-library" << QVariant() << true;
        QTest::newRow("player with video") << "/player" << video << true;
        // The player route takes a bare Video or a map with a "video" key and an optional integer
        // initialPositionMs; 1 << 40 (1099511627776) is more than 32 bits and still accepted,
        // while 5.5 and the text "5000" are turned down.
        QTest::newRow("player map video only") << "/player" << QVariant(QVariantMap{{"video", video}}) << true;
        QTest::newRow("player map with int position")
            << "/player" << QVariant(QVariantMap{{"video", video}, {"initialPositionMs", 5000}}) << true;
        QTest::newRow("player map with long position")
            << "/player" << QVariant(QVariantMap{{"video", video}, {"initialPositionMs", qint64(1) << 40}}) << true;
        QTest::newRow("player map without video")
            << "/player" << QVariant(QVariantMap{{"initialPositionMs", 5000}}) << false;
        QTest::newRow("player map position not integer")
            << "/player" << QVariant(QVariantMap{{"video", video}, {"initialPositionMs", 5.5}}) << false;
        QTest::newRow("player map position text")
            << "/player" << QVariant(QVariantMap{{"video", video}, {"initialPositionMs", "5000"}}) << false;
        QTest::newRow("player map video wrong type") << "/player" << QVariant(QVariantMap{{"video", "a.mp4"}}) << false;
        QTest::newRow("player without argument") << "/player" << QVariant() << false;
        QTest::newRow("player with text") << "/player" << QVariant("a.mp4") << false;
        QTest::newRow("favorites") << "/favorites" << QVariant() << true;
        QTest::newRow("archives") << "/archives" << QVariant() << true;
        QTest::newRow("favorites test") << "/favorites-test" << QVariant() << true;
        QTest::newRow("login") << "/login" << QVariant() << true;
        QTest::newRow("register") << "/register" << QVariant() << true;
        QTest::newRow("user info") << "/user-info" << QVariant() << true;
        QTest::newRow("settings") << "/settings" << QVariant() << true;
        QTest::newRow("profile edit new") << "/profile-edit" << QVariant() << true;
        QTest::newRow("profile edit existing") << "/profile-edit" << profile << true;
        // The profile-edit route builds a page for no argument, a ProfileItem, or an unrelated
        // int.
        QTest::newRow("profile edit other arg") << "/profile-edit" << QVariant(42) << true;
        QTest::newRow("legal with args") << "/legal-document" << legal << true;
        QTest::newRow("legal without args") << "/legal-document" << QVariant() << false;
        QTest::newRow("legal with text") << "/legal-document" << QVariant("Terms") << false;
        QTest::newRow("sender with video") << "/lan-share/sender" << video << true;
        QTest::newRow("sender without video") << "/lan-share/sender" << QVariant() << false;
        // The sender takes only a bare Video; the map form that the player accepts is turned down
        // here.
        QTest::newRow("sender with map") << "/lan-share/sender" << QVariant(QVariantMap{{"video", video}}) << false;
        QTest::newRow("receiver") << "/lan-share/receiver" << QVariant() << true;
        // Names must match exactly: different letter case or a trailing slash gives no route.
        QTest::newRow("case differs") << "/Video-Library" << QVariant() << false;
        QTest::newRow("trailing slash") << "/settings/" << QVariant() << false;
        QTest::newRow("unknown") << "/nowhere" << QVariant() << false;
        QTest::newRow("empty") << "" << QVariant() << false;
    }

    void routeTable()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, argument);
        QFETCH(bool, routed);
        const auto route = AppRouter::generateRoute(RouteSettings{name, argument});
        QCOMPARE(route.has_value(), routed);
        if (route) {
            QCOMPARE(route->settings.name, name);
            // A routed name must also build a widget; the unique_ptr deletes it at the end of the
            // row.
            std::unique_ptr<QWidget> page(route->builder());
            QVERIFY(page);
        }
    }

    void everyNameIsRouted()
    {
        // Names whose screen needs no argument route with none.
        for (const QString& name : AppRouter::routeNames()) {
            // Only the player, legal-document and sender names need an argument; every other name
            // must route with an empty one.
            const bool needsArgument = name == routes::player || name == routes::legalDocument
                || name == routes::lanShareSender;
            QCOMPARE(AppRouter::generateRoute(RouteSettings{name, {}}).has_value(), !needsArgument);
        }
        // Fixes the size of the table at 13, so a new route name also needs this test changed.
        QCOMPARE(AppRouter::routeNames().size(), 13);
    }

    void playerPositionIsTruncatedToMilliseconds()
    {
        // 12345678 µs is 12345.678 ms and comes back as 12345; 999 µs comes back as 0.
        const QVariantMap map = playerArgumentsWithPosition(sampleVideo(), 12345678us);
        const auto args = parsePlayerArguments(map);
        QVERIFY(args);
        QCOMPARE(*args->initialPositionMs, qint64(12345));
        QCOMPARE(args->video, sampleVideo());
        // Truncation, not rounding.
        QCOMPARE(*parsePlayerArguments(playerArgumentsWithPosition(sampleVideo(), 999us))->initialPositionMs,
                 qint64(0));
    }

    void pushCompletesWithResultWhenPopped()
    {
        Navigator nav(&AppRouter::generateRoute);
        nav.setInitialRoute(routes::videoLibrary);
        RecordingObserver observer;
        nav.addObserver(&observer);

        Outcome<QVariant> outcome;
        // The push task stays pending while the route is on the stack and completes only when it
        // is popped, with the value given to pop.
        collect(nav.pushNamed(routes::settings), &outcome);
        QCOMPARE(nav.depth(), 2);
        QCOMPARE(nav.routeNames(), QStringList({"/video-library", "/settings"}));
        QVERIFY(!outcome.done);

        QVERIFY(nav.pop(QStringLiteral("chosen")));
        // QTRY is used in case the completion arrives through the event loop rather than during
        // pop.
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value->toString(), QStringLiteral("chosen"));
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(observer.events,
                 QStringList({"push /settings over /video-library", "pop /settings to /video-library"}));

        // The first page cannot be popped.
        QVERIFY(!nav.pop());
        QCOMPARE(nav.depth(), 1);
    }

    void failedPushReachesTheCaller_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("argument");
        // Each bad push must complete with an error that names the route and leave the stack at
        // depth 1.
        QTest::newRow("unknown name") << "/nowhere" << QVariant();
        QTest::newRow("player map without video") << "/player" << QVariant(QVariantMap{{"initialPositionMs", 1}});
        QTest::newRow("sender without video") << "/lan-share/sender" << QVariant();
        QTest::newRow("letter case") << "/SETTINGS" << QVariant();
    }

    void failedPushReachesTheCaller()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, argument);
        Navigator nav(&AppRouter::generateRoute);
        nav.setInitialRoute(routes::videoLibrary);
        Outcome<QVariant> outcome;
        collect(nav.pushNamed(name, argument), &outcome);
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.error.contains(name), qPrintable(outcome.error));
        QCOMPARE(nav.depth(), 1);
    }

    void directPushCarriesItsName()
    {
        Navigator nav(&AppRouter::generateRoute);
        nav.setInitialRoute(routes::videoLibrary);
        RecordingObserver observer;
        nav.addObserver(&observer);
        Outcome<QVariant> outcome;
        // A route pushed directly keeps the name in its settings, observers see that name, and
        // pop(7) becomes the push result as a QVariant holding 7.
        collect(nav.push(Route{{QStringLiteral("/subtitle-edit"), {}}, [] { return new QLabel("edit"); }}), &outcome);
        QCOMPARE(nav.currentRoute()->name, QStringLiteral("/subtitle-edit"));
        nav.pop(7);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value->toInt(), 7);
        QCOMPARE(observer.events.first(), QStringLiteral("push /subtitle-edit over /video-library"));
    }

    void dialogsAndSheetsAreReportedLikePages()
    {
        QWidget window;
        auto* nav = new Navigator(&AppRouter::generateRoute, &window);
        nav->setInitialRoute(routes::videoLibrary);
        window.show();
        RecordingObserver observer;
        nav->addObserver(&observer);

        auto* dialog = new QDialog;
        Outcome<int> outcome;
        // showDialog completes with the dialog's result code and reports it to observers as a push
        // and a pop, even though the dialog never joins the page stack.
        collect(nav->showDialog(dialog, RouteSettings{QStringLiteral("about_dialog"), {}}), &outcome);
        QTRY_VERIFY(dialog->isVisible());
        dialog->done(QDialog::Accepted);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(*outcome.value, int(QDialog::Accepted));

        auto* sheet = new QDialog;
        Outcome<int> sheetOutcome;
        // A sheet gives the same events as a dialog; after reject only its completion is checked.
        collect(nav->showDialog(sheet, RouteSettings{QStringLiteral("import_sheet"), {}}, RouteInfo::Kind::Sheet),
                &sheetOutcome);
        sheet->reject();
        QTRY_VERIFY(sheetOutcome.done);

        QCOMPARE(observer.events,
                 QStringList({"push about_dialog over /video-library", "pop about_dialog to /video-library",
                              "push import_sheet over /video-library", "pop import_sheet to /video-library"}));
        QCOMPARE(nav->depth(), 1); // dialogs do not stay on the page stack
    }

    // A dialog that reports its end twice in a row (two quick key presses)
    // or is destroyed while shown ends the wait once and touches nothing after.
    void aDialogsWaitEndsOnce_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("code");
        QTest::newRow("finished twice") << u"twice"_s << int(QDialog::Accepted);
        QTest::newRow("destroyed while shown") << u"destroyed"_s << int(QDialog::Rejected);
    }

    void aDialogsWaitEndsOnce()
    {
        QFETCH(QString, ending);
        QWidget window;
        auto* nav = new Navigator(&AppRouter::generateRoute, &window);
        nav->setInitialRoute(routes::videoLibrary);
        window.show();
        RecordingObserver observer;
        nav->addObserver(&observer);
        // A QPointer, because the first done may already have deleted the dialog and a second call
        // must be skipped then.
        QPointer<QDialog> dialog = new QDialog;
        Outcome<int> outcome;
        // Both rows use the route name "twice", which the expected events below spell out.
        collect(nav->showDialog(dialog, RouteSettings{u"twice"_s, {}}), &outcome);
        QTRY_VERIFY(dialog->isVisible());
        if (ending == u"twice"_s) {
            dialog->done(QDialog::Accepted);
            if (dialog)
                dialog->done(QDialog::Rejected);
        } else {
            delete dialog.data();
        }
        QTRY_VERIFY(outcome.done);
        // The first ending decides the result: Accepted when done is called twice, Rejected when
        // the dialog is deleted while shown.
        QTEST(*outcome.value, "code");
        // The dialog ends up deleted in both rows; processEvents then runs any deferred events
        // before the check that exactly one push and one pop were reported.
        QTRY_VERIFY(!dialog);
        QCoreApplication::processEvents();
        QCOMPARE(observer.events, QStringList({"push twice over /video-library", "pop twice to /video-library"}));
    }

    void pushHelpersUseTheNearestNavigator()
    {
        Navigator nav(&AppRouter::generateRoute);
        nav.setInitialRoute(routes::videoLibrary);
        QWidget* page = nav.currentPage();
        QVERIFY(page);

        // pushRouteFrom finds the navigator from the page it is given; 12345600 µs gives 12345 ms,
        // which the player placeholder shows in its detail.
        pushRouteFrom(page, routes::player, playerArgumentsWithPosition(sampleVideo(), 12345600us));
        QCOMPARE(nav.currentRoute()->name, routes::player);
        QVERIFY2(detailOf(nav.currentPage()).contains("12345 ms"), qPrintable(detailOf(nav.currentPage())));
        pushRouteFrom(nav.currentPage(), routes::settings);
        pushRouteFrom(nav.currentPage(), routes::favorites);
        pushRouteFrom(nav.currentPage(), routes::archives);
        pushRouteFrom(nav.currentPage(), routes::favoritesTest);
        pushRouteFrom(nav.currentPage(), routes::login);
        pushRouteFrom(nav.currentPage(), routes::lanShareSender, QVariant::fromValue(sampleVideo()));
        pushRouteFrom(nav.currentPage(), routes::lanShareReceiver);
        pushRouteFrom(nav.currentPage(), routes::player, playerArguments(sampleVideo()));
        QCOMPARE(nav.routeNames(),
                 QStringList({"/video-library", "/player", "/settings", "/favorites", "/archives", "/favorites-test",
                              "/login", "/lan-share/sender", "/lan-share/receiver", "/player"}));
        // popUntil pops everything above the library, so depth goes from 10 back to 1.
        QVERIFY(nav.popUntil(routes::videoLibrary));
        QCOMPARE(nav.depth(), 1);
    }

    void pushAndRemoveAllReplacesTheStack()
    {
        Navigator nav(&AppRouter::generateRoute);
        nav.setInitialRoute(routes::videoLibrary);
        RecordingObserver observer;
        nav.addObserver(&observer);
        Outcome<QVariant> settings;
        collect(nav.pushNamed(routes::settings), &settings);
        Outcome<QVariant> outcome;
        // Removes every route, including the initial library page, and leaves only login.
        collect(nav.pushNamedAndRemoveAll(routes::login), &outcome);
        QCOMPARE(nav.routeNames(), QStringList({"/login"}));
        // A removed route's push completes, with no result.
        QTRY_VERIFY(settings.done);
        // A removed route's push still completes, with a QVariant that is present but invalid.
        QVERIFY(settings.value && !settings.value->isValid());
        QVERIFY(observer.events.contains("remove /settings"));
        QVERIFY(observer.events.contains("remove /video-library"));
    }

    void pushReplacementHandsTheOldPushItsResult()
    {
        Navigator nav(&AppRouter::generateRoute);
        nav.setInitialRoute(routes::videoLibrary);
        RecordingObserver observer;
        nav.addObserver(&observer);
        Outcome<QVariant> login;
        collect(nav.pushNamed(routes::login), &login);
        Outcome<QVariant> userInfo;
        // The result true goes to the replaced login push, and observers see a single replace
        // event rather than a push.
        collect(nav.pushReplacementNamed(routes::userInfo, {}, true), &userInfo);
        QCOMPARE(nav.routeNames(), QStringList({"/video-library", "/user-info"}));
        QTRY_VERIFY(login.done);
        QCOMPARE(login.value->toBool(), true);
        QCOMPARE(observer.events.last(), QStringLiteral("replace /login by /user-info"));
        QVERIFY(!observer.events.contains("push /user-info over /video-library"));
        // The replacing route's own push completes when it is later popped.
        QVERIFY(nav.pop(7));
        QTRY_VERIFY(userInfo.done);
        QCOMPARE(userInfo.value->toInt(), 7);

        // An unknown name keeps the top route.
        Outcome<QVariant> failed;
        // After pop(7) only the library is left; an unknown name completes with an error and
        // leaves that stack as it was.
        collect(nav.pushReplacementNamed(QStringLiteral("/nowhere")), &failed);
        QTRY_VERIFY(failed.done);
        QVERIFY(!failed.error.isEmpty());
        QCOMPARE(nav.routeNames(), QStringList({"/video-library"}));
    }

private:
    // A fresh TempHome is made for each test in init and dropped in cleanup.
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
