#pragma once

// The account road as a person walks it from the home screen, with the
// mouse and the keyboard: sign in on "/login" (reached through the drawer's
// "用户信息"), create a profile in "/profile-edit" from the home screen's
// switcher, switch to it there, and sign out on "/user-info". The server is
// the test's FakeServer. A screen whose route still shows the placeholder
// page is passed through its service instead, and the step is named in
// `substituted` so that the test can say so.

#include "core/async/task.h"
#include "core/navigation/route_names.h"
#include "features/auth/application/session_notifier.h"
#include "features/auth/data/session_repository.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/compact_alert_dialog.h"
#include "shared/widgets/drawer.h"
#include "shared/widgets/navigation_rail.h"
#include "shared/widgets/scrim.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/fake_server.h"
#include "support/library_page_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace parlowen::test {

class AccountRoad {
public:
    static inline const QByteArray kUser = "ann";
    static inline const QByteArray kPassword = "secret pass 1";

    AccountRoad(Navigator& navigator, VideoLibraryPage& library, SessionNotifier& session)
        : m_navigator(navigator)
        , m_library(library)
        , m_session(session)
    {}

    // The server's side of signing in and out for the user "ann".
    static void serveSession(FakeServer& server)
    {
        const QByteArray body = "{\"token\":\"road-token\",\"user\":{\"id\":7,\"username\":\"ann\"}}";
        server.on(QStringLiteral("POST"), SessionRepository::kLoginUsernamePath,
                  Response::text(body, 200, "application/json"));
        server.on(QStringLiteral("GET"), SessionRepository::kMePath, Response::text(body, 200, "application/json"));
        server.on(QStringLiteral("POST"), SessionRepository::kLogoutPath, Response::json({{"ok", true}}));
    }

    // Called with a name at every screen reached (screenshots).
    std::function<void(const QString& screen)> atScreen;
    // The screens that were passed through their services.
    QStringList substituted;

    QWidget* currentPage() const { return m_navigator.currentPage(); }
    bool onHome() const { return currentPage() == &m_library; }
    bool isPlaceholder(QWidget* page) const { return page && page->objectName() == QLatin1String("placeholderPage"); }

    // The drawer's (or the rail's) "用户信息".
    void openUserInfo()
    {
        if (Drawer* drawer = m_library.drawer()) {
            drawer->setAnimationDuration(0);
            QTest::mouseClick(m_library.findChild<QToolButton*>(QStringLiteral("menuButton")), Qt::LeftButton);
            QTRY_VERIFY(drawer->isOpen());
            QTest::mouseClick(drawer->findChild<QAbstractButton*>(QStringLiteral("drawerEntry0")), Qt::LeftButton);
        } else {
            QVERIFY(m_library.rail());
            QTest::mouseClick(m_library.rail(), Qt::LeftButton, {}, m_library.rail()->destinationRect(0).center());
        }
        QTRY_VERIFY(!onHome());
    }

    // From the home screen, signed out, to the home screen signed in.
    void signIn()
    {
        QVERIFY(!m_session.state().isSignedIn());
        openUserInfo();
        if (QTest::currentTestFailed())
            return;
        // Signed out, the account page gives its place to the sign-in page.
        QTRY_VERIFY_WITH_TIMEOUT(routeIs(routes::login) || isPlaceholder(currentPage()), 5000);
        if (!routeIs(routes::login)) {
            note(routes::userInfo + QStringLiteral(" (signed out: on to /login)"));
            m_navigator.pop();
            spawn(QStringLiteral("AccountRoad"), m_navigator.pushNamed(routes::login));
            QTRY_VERIFY(routeIs(routes::login));
        }
        QWidget* login = currentPage();
        if (isPlaceholder(login)) {
            note(routes::login);
            awaitTask(m_session.login(QString::fromUtf8(kUser), QString::fromUtf8(kPassword)));
            m_navigator.pop(true);
        } else {
            QVERIFY(QTest::qWaitForWindowExposed(login->window()));
            typeInto(login, QStringLiteral("accountField"), kUser);
            typeInto(login, QStringLiteral("passwordField"), kPassword);
            if (auto* terms = login->findChild<QCheckBox*>(QStringLiteral("termsCheckBox"));
                terms && terms->isVisible())
                terms->setChecked(true);
            shot(QStringLiteral("login"));
            auto* submit = login->findChild<QPushButton*>(QStringLiteral("submitButton"));
            QVERIFY(submit);
            QTest::mouseClick(submit, Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_session.state().isSignedIn(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(onHome(), 5000);
    }

    // Signed in on the home screen: the switcher from the drawer's switch
    // button (portrait) or the app-bar avatar (landscape).
    CompactAlertDialog* openSwitcher()
    {
        if (Drawer* drawer = m_library.drawer()) {
            QTest::mouseClick(m_library.findChild<QToolButton*>(QStringLiteral("menuButton")), Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return drawer->isOpen(); }, 2000))
                return nullptr;
            if (!waitForAnimations(drawer)) // the slide ends
                return nullptr;
            auto* button = drawer->findChild<QToolButton*>(QStringLiteral("profileSwitchButton"));
            if (!button || !QTest::qWaitFor([&] { return button->isVisible(); }, 5000))
                return nullptr;
            shot(QStringLiteral("drawer"));
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            auto* avatar = m_library.findChild<QAbstractButton*>(QStringLiteral("appBarProfileAvatar"));
            if (!avatar || !QTest::qWaitFor([&] { return avatar->isVisible(); }, 5000))
                return nullptr;
            QTest::mouseClick(avatar, Qt::LeftButton);
        }
        CompactAlertDialog* dialog = nullptr;
        const auto opened = [&] {
            return (dialog = findShown<CompactAlertDialog>(QStringLiteral("profileSwitcherDialog")));
        };
        if (!QTest::qWaitFor(opened, 5000) || !waitForRest())
            return nullptr;
        shot(QStringLiteral("switcher"));
        return dialog;
    }

    // "新建" in the switcher, the name typed in the editor, "保存".
    void createProfile(const QString& name)
    {
        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        QTest::mouseClick(switcher->findChild<QPushButton*>(QStringLiteral("createProfileButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(routeIs(routes::profileEdit), 5000);
        QWidget* editor = currentPage();
        QVERIFY(!isPlaceholder(editor)); // the editor is part of the switcher's work
        QVERIFY(QTest::qWaitForWindowExposed(editor->window()));
        typeInto(editor, QStringLiteral("nameField"), name.toUtf8());
        shot(QStringLiteral("profile_edit"));
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(onHome(), 5000);
    }

    // The profile's tile in the switcher, then "切换".
    void switchTo(qint64 profileId)
    {
        CompactAlertDialog* switcher = openSwitcher();
        QVERIFY(switcher);
        QAbstractButton* tile = nullptr;
        for (QAbstractButton* candidate : switcher->findChildren<QAbstractButton*>(QStringLiteral("profileTile"))) {
            if (candidate->property("profileId").toLongLong() == profileId)
                tile = candidate;
        }
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QPushButton* select = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (select = findShown<QPushButton>(QStringLiteral("selectProfileEntry"))) && select->isEnabled(), 5000);
        QVERIFY(waitForRest());
        shot(QStringLiteral("profile_actions"));
        QTest::mouseClick(select, Qt::LeftButton);
        QTRY_VERIFY(!findShown<CompactAlertDialog>(QStringLiteral("profileSwitcherDialog")));
    }

    // "退出登录" on the account page, then back to the home screen.
    void signOut()
    {
        QVERIFY(m_session.state().isSignedIn());
        openUserInfo();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(routeIs(routes::userInfo), 5000);
        QWidget* account = currentPage();
        if (isPlaceholder(account)) {
            note(routes::userInfo + QStringLiteral(" (退出登录)"));
            // What its "退出登录" does: the session ends, no profile is current.
            awaitTask(m_session.logout());
            m_navigator.pop();
        } else {
            QVERIFY(QTest::qWaitForWindowExposed(account->window()));
            QPushButton* logout = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((logout = account->findChild<QPushButton*>(QStringLiteral("logoutButton")))
                                         && logout->isVisible(),
                                     5000);
            QVERIFY(waitForRest());
            shot(QStringLiteral("user_info"));
            QTest::mouseClick(logout, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!m_session.state().isSignedIn(), 5000);
            // Signed out, the account page gives its place to the sign-in
            // page; back from there is home.
            QTRY_VERIFY_WITH_TIMEOUT(currentPage() != account, 5000);
            for (int i = 0; i < 3 && !onHome(); ++i) {
                QVERIFY(waitForRest());
                QWidget* page = currentPage();
                auto* back = page ? page->findChild<QToolButton*>(QStringLiteral("backButton")) : nullptr;
                if (back && back->isVisible())
                    QTest::mouseClick(back, Qt::LeftButton);
                else
                    m_navigator.pop();
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(onHome(), 5000);
    }

private:
    bool routeIs(const QString& name) const
    {
        const std::optional<RouteInfo> route = m_navigator.currentRoute();
        return route && route->name == name;
    }

    // Types `text` into the line edit of the field named `field` of `page`.
    static void typeInto(QWidget* page, const QString& field, const QByteArray& text)
    {
        QWidget* holder = page->findChild<QWidget*>(field);
        QVERIFY2(holder, qPrintable(field));
        auto* edit = qobject_cast<QLineEdit*>(holder);
        if (!edit)
            edit = holder->findChild<QLineEdit*>();
        QVERIFY2(edit, qPrintable(field));
        edit->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(text));
        QCOMPARE(edit->text(), QString::fromUtf8(text));
    }

    // A screen that has not landed yet: said in the test's output.
    void note(const QString& screen)
    {
        substituted << screen;
        qWarning("account road: %s shows the placeholder page; this step went through its service", qPrintable(screen));
    }

    void shot(const QString& screen)
    {
        if (atScreen)
            atScreen(screen);
    }

    Navigator& m_navigator;
    VideoLibraryPage& m_library;
    SessionNotifier& m_session;
};

} // namespace parlowen::test
