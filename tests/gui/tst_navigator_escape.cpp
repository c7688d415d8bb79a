// Escape on the full pages of the application: the real routes over a
// signed-in home (real SQLite, the server a FakeServer on loopback), the
// navigator inside a window as in the application. Each page pushed over the
// library goes back to it on Escape, as its back arrow does; an open
// drop-down takes the first Escape; the library alone stays.

#include "app/app_router.h"
#include "core/navigation/route_names.h"
#include "features/accounts/domain/profile_item.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/app_theme.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"
#include "support/visual_audit.h"

#include <QApplication>
#include <QComboBox>
#include <QCoroTask>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TstNavigatorEscape : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LibraryTestEnv> m_env;
    std::unique_ptr<QWidget> m_window;
    Navigator* m_navigator = nullptr;

    QString topRoute() const
    {
        const std::optional<RouteInfo> top = m_navigator->currentRoute();
        return top ? top->name : QString();
    }

    // Escape as the keyboard sends it: to an open pop-up, else to the
    // focused widget, else to the active window.
    void pressEscape()
    {
        QWidget* target = nullptr;
        if (QWidget* popup = QApplication::activePopupWidget())
            target = popup->focusWidget() ? popup->focusWidget() : popup;
        if (!target)
            target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow() ? QApplication::activeWindow() : m_window.get();
        QTest::keyClick(target, Qt::Key_Escape);
    }

    void push(const QString& name, const QVariant& argument)
    {
        [](QCoro::Task<QVariant> pushing) -> QCoro::Task<> {
            try {
                co_await std::move(pushing);
            } catch (...) {}
        }(m_navigator->pushNamed(name, argument));
    }

private Q_SLOTS:
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        m_env = std::make_unique<test::LibraryTestEnv>();
        m_env->signIn("tok");
        AppRouter::setProviders(m_env->providers.get());
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_navigator = new Navigator(&AppRouter::generateRoute, m_window.get());
        layout->addWidget(m_navigator);
        m_navigator->setInitialRoute(routes::videoLibrary);
        m_window->resize(900, 760);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        auto* library = qobject_cast<VideoLibraryPage*>(m_navigator->currentPage());
        QVERIFY(library);
        QTRY_VERIFY(library->isFirstLoadDone());
    }

    void cleanup()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != m_window.get())
                top->close();
        }
        m_window.reset();
        m_navigator = nullptr;
        QVERIFY(test::drainEventLoop());
        AppRouter::setProviders(nullptr);
        m_env.reset();
    }

    void escapeGoesBackToThePageBelow_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("focus");     // a field of the page to type in first, by name
        QTest::addColumn<bool>("dropDownOpen"); // a drop-down of the page open first

        ProfileItem profile;
        profile.id = 7;
        profile.displayName = u"小明"_s;
        QTest::newRow("settings") << routes::settings << QVariant() << QString() << false;
        QTest::newRow("settings, a drop-down open") << routes::settings << QVariant() << QString() << true;
        QTest::newRow("favorites") << routes::favorites << QVariant() << QString() << false;
        QTest::newRow("archive") << routes::archives << QVariant() << QString() << false;
        QTest::newRow("favorites test") << routes::favoritesTest << QVariant() << QString() << false;
        QTest::newRow("user info") << routes::userInfo << QVariant() << QString() << false;
        QTest::newRow("new profile") << routes::profileEdit << QVariant() << QString() << false;
        QTest::newRow("profile edit") << routes::profileEdit << QVariant::fromValue(profile) << QString() << false;
        QTest::newRow("sign-in") << routes::login << QVariant() << QString() << false;
        QTest::newRow("sign-in, typing") << routes::login << QVariant() << u"accountField"_s << false;
        QTest::newRow("registration") << routes::registerAccount << QVariant() << QString() << false;
    }
    void escapeGoesBackToThePageBelow()
    {
        QFETCH(QString, route);
        QFETCH(QVariant, argument);
        QFETCH(QString, focus);
        QFETCH(bool, dropDownOpen);
        QWidget* library = m_navigator->currentPage();
        push(route, argument);
        QTRY_COMPARE(topRoute(), route);
        QWidget* page = m_navigator->currentPage();
        QVERIFY(page != library);
        QVERIFY(test::waitForRest(m_window.get()));

        if (!focus.isEmpty()) {
            auto* field = page->findChild<QWidget*>(focus);
            QVERIFY(field);
            QLineEdit* edit = field->findChild<QLineEdit*>();
            QVERIFY(edit);
            edit->setFocus(Qt::MouseFocusReason);
            QTest::keyClicks(edit, u"ann"_s);
            QCOMPARE(QApplication::focusWidget(), edit);
        }
        if (dropDownOpen) {
            QComboBox* box = nullptr;
            for (QComboBox* candidate : page->findChildren<QComboBox*>()) {
                if (candidate->isVisible() && candidate->isEnabled()) {
                    box = candidate;
                    break;
                }
            }
            QVERIFY(box);
            box->showPopup();
            QTRY_VERIFY(QApplication::activePopupWidget());
            pressEscape();
            QTRY_VERIFY(!QApplication::activePopupWidget());
            // The drop-down took that Escape: the page stays.
            QVERIFY(test::drainEventLoop());
            QCOMPARE(topRoute(), route);
            QCOMPARE(m_navigator->currentPage(), page);
            // The offscreen platform may hand the activation to the closed
            // pop-up late; a window system gives it back to the window.
            m_window->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), m_window.get());
        }

        pressEscape();
        QTRY_COMPARE(topRoute(), routes::videoLibrary);
        QVERIFY(!QApplication::focusWidget() || !page->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(m_navigator->currentPage(), library);
        QCOMPARE(m_navigator->depth(), 1);

        // On the library, nothing is below: Escape stays there.
        pressEscape();
        QVERIFY(test::drainEventLoop());
        QCOMPARE(m_navigator->depth(), 1);
        QCOMPARE(m_navigator->currentPage(), library);
    }
};

QTEST_MAIN(TstNavigatorEscape)
#include "tst_navigator_escape.moc"
