#pragma once

// The sign-in and registration screens as the application shows them: the
// accounts feature's own routes (its registration, the real session on a
// loopback server) on a navigator above a home page, a snack-bar overlay that
// records its texts, and a log of the routes pushed. Other route names show
// a label with the name. AccountPageFixture holds what the two pages' test
// classes share.

#include "core/async/task.h"
#include "core/config/build_identity_service.h"
#include "core/navigation/route_names.h"
#include "features/accounts/accounts_feature.h"
#include "features/accounts/presentation/account_text_field.h"
#include "features/accounts/presentation/account_form_page.h"
#include "features/auth/data/session_repository.h"
#include "features/study/study_feature.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/route_table.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/animations.h"
#include "support/library_page_harness.h"
#include "support/library_test_env.h"
#include "support/navigator_teardown.h"
#include "support/scoped_env.h"
#include "support/visual_audit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <memory>

namespace parlowen::test {

// A session-bearing answer with `token`.
inline Response sessionAnswer(const char* token, int status = 200)
{
    return Response::json({{"token", token}, {"user", {{"id", 7}, {"username", "ann"}}}, {"has_password", true}},
                          status);
}

// A refusal with the server's text under "error".
inline Response refusal(const char* text, int status = 400)
{
    return Response::json({{"error", text}, {"error_code", "refused"}}, status);
}

// After a refused submission by Return in `edit`: the form shows the error,
// gives `edit` the focus back, and Return sends once more, once per press
// (nothing while that request runs). Callers check
// QTest::currentTestFailed() afterwards.
template <typename Page>
void returnSendsAgainAfterARefusal(Page* page, QLineEdit* edit, FakeServer& server)
{
    QTRY_VERIFY(page->errorLabel()->isVisible() && page->submitButton()->isEnabled());
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(server.waitForRequests(2));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : edit, Qt::Key_Return);
    QTRY_VERIFY(page->errorLabel()->isVisible() && page->submitButton()->isEnabled());
}

class AccountPagesHarness {
public:
    static inline const QString kHome = QStringLiteral("/home");

    explicit AccountPagesHarness(const QByteArray& flavor = "official")
        : legalHost("PARLOWEN_LEGAL_HOST", env.server->baseUrl().toUtf8())
        , buildFlavor("PARLOWEN_BUILD_FLAVOR", flavor)
    {
        BuildIdentityService::resetForTests();
        FeatureRegistration registration{*env.providers, table};
        registerAccountsFeature(registration, AccountsFeatureLinks{anonymousMergePromptFrom(*env.providers)});
        navigator = std::make_unique<Navigator>([this](const RouteSettings& settings) -> std::optional<Route> {
            if (std::optional<Route> route = table.generate(settings))
                return route;
            return Route{settings, [name = settings.name]() -> QWidget* {
                             auto* label = new QLabel(name);
                             label->setObjectName(name);
                             label->setAutoFillBackground(true);
                             return label;
                         }};
        });
        navigator->addObserver(&routes);
        navigator->resize(800, 900);
        snacks = new SnackBarOverlay(navigator.get());
        snacks->setTimeScale(0.001);
        QObject::connect(snacks, &SnackBarOverlay::snackBarShown, snacks,
                         [this](const QString& text) { snackTexts << text; });
        navigator->setInitialRoute(kHome);
        navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
    }

    ~AccountPagesHarness()
    {
        if (navigator)
            navigator->removeObserver(&routes);
        closeNavigatorAndWindows(navigator);
        BuildIdentityService::resetForTests();
    }

    // Pushes `name` above the home page; its result lands in `result`.
    template <typename Page>
    Page* open(const QString& name)
    {
        done = false;
        result = QVariant();
        spawnPush(name);
        auto* page = qobject_cast<Page*>(navigator->currentPage());
        if (page)
            (void)waitForRest(page->window()); // the page settles on top (back arrow, first layout)
        return page;
    }

    QStringList routeNames() const { return routes.names(); }
    QString topRoute() const
    {
        const std::optional<RouteInfo> top = navigator->currentRoute();
        return top ? top->name : QString();
    }

    SessionNotifier& session() { return env.session(); }
    FakeServer& server() { return *env.server; }

    LibraryTestEnv env;
    ScopedEnv legalHost;
    ScopedEnv buildFlavor;
    RouteTable table;
    std::unique_ptr<Navigator> navigator;
    RouteLog routes;
    SnackBarOverlay* snacks = nullptr;
    QStringList snackTexts;
    bool done = false;
    QVariant result;

private:
    void spawnPush(const QString& name)
    {
        [](AccountPagesHarness* self, QCoro::Task<QVariant> push) -> QCoro::Task<> {
            const QVariant value = co_await std::move(push);
            self->result = value;
            self->done = true;
        }(this, navigator->pushNamed(name));
    }
};

// A JSON value as compact text, for comparing request bodies.
inline QString jsonText(const nlohmann::ordered_json& value)
{
    return QString::fromStdString(value.dump());
}

// The session's error as the page shows it ("" while hidden).
inline QString shownSessionError(const AccountFormPage* page)
{
    return page->errorLabel()->isVisible() ? page->errorLabel()->text() : QString();
}

// Where the page's two buttons are in its window.
inline QList<QRect> buttonPlaces(const AccountFormPage* page)
{
    QList<QRect> places;
    const QList<const QWidget*> buttons{page->submitButton(), page->secondaryButton()};
    for (const QWidget* button : buttons)
        places << QRect(button->mapTo(button->window(), QPoint(0, 0)), button->size());
    return places;
}

// From a filled form whose submission the server refuses with an error of
// one line (`oneLine`) or of several: the error appears, the next
// submission (its answer held back) takes it away, its refusal brings it
// back. The buttons keep their places throughout when the error takes one
// line; a longer one shows whole above them, and the buttons are back in
// their places while no error shows. Callers check QTest::currentTestFailed().
inline void buttonsHoldStillThroughAnError(AccountFormPage* page, FakeServer& server, bool oneLine)
{
    QWidget* window = page->window();
    QLabel* error = page->errorLabel();
    QVERIFY(waitUntilSettled(window));
    QVERIFY(!error->isVisible());
    const QList<QRect> before = buttonPlaces(page);
    const int sent = server.requestCount();

    const auto checkShown = [&] {
        QTRY_VERIFY(error->isVisible() && page->submitButton()->isEnabled());
        QVERIFY(waitUntilSettled(window));
        if (oneLine) {
            QCOMPARE(buttonPlaces(page), before);
            return;
        }
        QVERIFY2(error->height() >= error->heightForWidth(error->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(error->height()).arg(error->heightForWidth(error->width()))));
        QVERIFY(error->height() > error->fontMetrics().lineSpacing() * 3 / 2); // it did wrap
        const QRect shown(error->mapTo(window, QPoint(0, 0)), error->size());
        QVERIFY(shown.bottom() < buttonPlaces(page).first().top());
    };

    page->submitButton()->click();
    checkShown();
    if (QTest::currentTestFailed())
        return;

    server.holdAnswers();
    page->submitButton()->click();
    QVERIFY(server.waitForRequests(sent + 2));
    QTRY_VERIFY(!error->isVisible());
    QVERIFY(waitUntilSettled(window));
    QCOMPARE(buttonPlaces(page), before);

    server.releaseAnswers();
    checkShown();
}

// Types `text` into `field` as a person would (each character a key press,
// also those the test keyboard has no key for).
inline void typeInto(AccountTextField* field, const QString& text)
{
    QLineEdit* edit = field->lineEdit();
    edit->clear();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &press);
    }
}

// What the test classes of the two pages share: a fresh harness with one
// page open on it. A test class derives from QObject first, then from this.
template <typename Page>
class AccountPageFixture {
protected:
    std::unique_ptr<AccountPagesHarness> m_app;
    // A page that signs in closes itself; the pointer then reads null.
    QPointer<Page> m_page;

    FakeServer& server() { return m_app->server(); }

    // `route` above the home page of a new harness of `flavor`.
    void openPage(const QString& route, const QByteArray& flavor)
    {
        m_app = std::make_unique<AccountPagesHarness>(flavor);
        m_page = m_app->template open<Page>(route);
        QVERIFY(m_page);
    }

    // The page and its harness go; the light theme is back.
    void closePage()
    {
        m_page = nullptr;
        m_app.reset();
        applyAppTheme(false);
    }

    void showEmailTab()
    {
        m_page->tabBar()->setCurrentIndex(1);
        QCOMPARE(m_page->forms()->currentIndex(), 1);
        QVERIFY(m_page->isEmailTab());
    }

    // The e-mail tab with a code sent to `email`, the server answering at once.
    void sendCodeTo(const QString& email)
    {
        showEmailTab();
        server().on(QStringLiteral("POST"), SessionRepository::kSendEmailVerificationPath,
                    Response::json({{"detail", "sent"}}));
        typeInto(m_page->emailField(), email);
        m_page->codeField()->sendButton()->click();
        QTRY_COMPARE(m_app->snackTexts, QStringList{QStringLiteral("验证码已发送")});
    }

    // The window as it is now through the visual audit; a failed audit leaves
    // its pictures in the temporary folder, named `prefix` and the data tag.
    VisualAuditReport auditWindowNow(const QString& prefix)
    {
        VisualAuditReport report = auditWindow(m_app->navigator.get());
        if (!report.passed()) {
            QString name = QString::fromUtf8(QTest::currentDataTag());
            name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
            report.save(QDir::tempPath(), prefix + name);
        }
        return report;
    }
};

} // namespace parlowen::test

// Answers in Qt Test data tables.
Q_DECLARE_METATYPE(parlowen::test::Response)
