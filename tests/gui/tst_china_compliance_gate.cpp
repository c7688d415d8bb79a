// The consent gate of "china" builds around a real navigator (real
// preferences file in a fresh home): nothing routed can be seen or used until
// the learner agrees, the agreement is remembered, the legal documents open
// over the content, "退出" leaves; the official flavor shows the content at
// once. Also the support mail entry of the settings page, and the gate's look
// in both themes.

#include "platform/platform_providers.h"
#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "core/preferences/preferences_store.h"
#include "features/compliance/application/china_compliance_service.h"
#include "features/compliance/compliance_feature.h"
#include "features/compliance/domain/support_mail.h"
#include "features/compliance/presentation/china_compliance_gate.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/root_navigator_key.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/event_loop.h"
#include "support/animations.h"
#include "support/await_task.h"
#include "support/library_test_env.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"
#include "support/theme_rows.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

namespace {

// Builds a real Navigator wrapped by the compliance gate inside a window, backed by a preferences
// store on a file in a fresh temporary home, and checks what the learner can see and reach before
// and after consent. The private open() helper creates service, window, navigator and gate in that
// order and waits for exposure, so each test starts from a shown gate, while init() and cleanup()
// create and tear down the home and store around every test. Pages come from simpleRoutes as
// labels naming their route, so assertions compare text directly. The legal host below is handed
// to the gate and reappears in the expected legal page text.
const QString kLegalHost = u"http://127.0.0.1:9"_s;

// Pages that say which route they are; "/legal-document" shows its title.
std::optional<Route> simpleRoutes(const RouteSettings& settings)
{
    // A legal document push must carry LegalDocumentPageArgs; with any other argument type this
    // yields std::nullopt instead of a page.
    if (settings.name == routes::legalDocument) {
        if (settings.arguments.metaType() != QMetaType::fromType<LegalDocumentPageArgs>())
            return std::nullopt;
        const auto args = settings.arguments.value<LegalDocumentPageArgs>();
        return Route{settings, [args]() -> QWidget* {
                         // The text is title, a space, then the full URL, which
                         // legalDocumentsOpenOverTheContent rebuilds as title + " " + kLegalHost +
                         // path.
                         auto* page = new QLabel(args.title + u" "_s + args.url.toString());
                         page->setObjectName(u"legalPage"_s);
                         return page;
                     }};
    }
    // The name is captured by value, so the page factory no longer depends on settings once
    // simpleRoutes has returned.
    return Route{settings, [name = settings.name]() -> QWidget* { return new QLabel(name); }};
}

} // namespace

class TestChinaComplianceGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Light is the baseline theme; visualAudit switches to its row's theme and puts light back
    // before asserting.
    void initTestCase() { test::applyAppTheme(false); }

    void init()
    {
        // A fresh home for each test means the prefs file starts absent, so no agreement carries
        // over from an earlier test.
        m_home = std::make_unique<test::TempHome>();
        m_prefsFile = m_home->root() + u"/prefs.json"_s;
        m_prefs = std::make_unique<PreferencesStore>(m_prefsFile);
    }

    void cleanup()
    {
        // Closes any other visible top-level window a test left behind; the test window itself is
        // released just below.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != m_window.get())
                top->close();
        }
        // The window, which holds navigator and gate, goes before the service the gate's
        // dependencies point to, and the store that service wraps goes last; draining then runs
        // deferred deletions before the home directory is removed.
        m_window.reset();
        m_service.reset();
        m_prefs.reset();
        QVERIFY(test::drainEventLoop());
        m_home.reset();
    }

    void officialFlavorShowsTheContentAtOnce()
    {
        ChinaComplianceGate* gate = open(u"official"_s);
        QVERIFY(gate->isEvaluated());
        QVERIFY(!gate->isGateNeeded());
        QVERIFY(!gate->isBlocking());
        QVERIFY(!gate->splash());
        QVERIFY(m_navigator->isVisible());
        QVERIFY(m_navigator->currentPage()->isVisible());
        // The consent key was never touched.
        QVERIFY(!m_prefs->contains(ChinaComplianceService::kAcceptedKey));
    }

    // With no dependencies, the factory still returns a gate that wraps the navigator as its child
    // and is evaluated and non-blocking at once.
    void withoutServicesTheChildShowsUnchanged()
    {
        m_window = std::make_unique<QWidget>();
        auto* navigator = new Navigator(&simpleRoutes);
        auto* gate = qobject_cast<ChinaComplianceGate*>(createComplianceGate(navigator));
        QVERIFY(gate);
        QCOMPARE(gate->child(), navigator);
        QVERIFY(gate->isEvaluated());
        QVERIFY(!gate->isBlocking());
    }

    void everyRouteIsBlockedUntilAgreed_data()
    {
        QTest::addColumn<QString>("route");
        for (const QString& name : {routes::videoLibrary, routes::settings, routes::favorites, routes::login,
                                    routes::userInfo, routes::lanShareReceiver})
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyRouteIsBlockedUntilAgreed()
    {
        QFETCH(QString, route);
        ChinaComplianceGate* gate = open(u"china"_s);
        QSignalSpy passed(gate, &ChinaComplianceGate::passed);
        QVERIFY(gate->isEvaluated());
        QVERIFY(gate->isBlocking());
        QVERIFY(gate->splash()->isVisible());
        QVERIFY(gate->consentCard()->isVisible());
        QCOMPARE(gate->consentCard()->findChild<QLabel*>(u"consentTitle"_s)->text(), u"欢迎使用 禾风听"_s);
        QVERIFY(gate->consentText()->text().contains(u"服务条款"_s));
        QVERIFY(gate->consentText()->text().contains(u"隐私政策"_s));

        // A route pushed behind the question stays out of sight and out of reach.
        pushRouteFrom(m_navigator, route);
        // The push itself succeeds and the stack grows; the gate only keeps the page hidden and
        // out of focus.
        QCOMPARE(m_navigator->routeNames().last(), route);
        QVERIFY(!m_navigator->isVisible());
        QVERIFY(!m_navigator->currentPage()->isVisible());
        QVERIFY(!m_navigator->currentPage()->isAncestorOf(QApplication::focusWidget()));
        // A click on the content's place lands on the cover, not on the page.
        const QPoint corner = m_window->mapToGlobal(QPoint(5, 5));
        QWidget* under = QApplication::widgetAt(corner);
        QVERIFY(!under || !m_navigator->isAncestorOf(under));
        QCOMPARE(passed.count(), 0);

        gate->agreeButton()->click();
        // QTRY because blocking ends only once the agreement has been handled, which the click
        // does not wait for.
        QTRY_VERIFY(!gate->isBlocking());
        QCOMPARE(passed.count(), 1);
        QVERIFY(m_navigator->isVisible());
        QVERIFY(m_navigator->currentPage()->isVisible());
        QCOMPARE(m_prefs->getBool(ChinaComplianceService::kAcceptedKey), std::optional<bool>(true));
        // The splash goes away even later than the blocking state, so it is polled separately
        // until it becomes null.
        QTRY_VERIFY(!gate->splash());
    }

    void theAgreementIsRemembered()
    {
        {
            ChinaComplianceGate* gate = open(u"china"_s);
            QVERIFY(gate->isBlocking());
            // Awaiting agree() directly ensures the consent is written before the store is
            // replaced below.
            test::awaitTask(gate->agree());
            QVERIFY(!gate->isBlocking());
        }
        // A restart: a new store on the same file, a new gate.
        m_window.reset();
        m_service.reset();
        m_prefs = std::make_unique<PreferencesStore>(m_prefsFile);
        ChinaComplianceGate* gate = open(u"china"_s);
        QVERIFY(gate->isEvaluated());
        QVERIFY(!gate->isBlocking());
        QVERIFY(m_navigator->isVisible());

        // A factory reset clears the preference: asked again.
        m_window.reset();
        m_service.reset();
        // Clearing the live store stands in for the reset; the next gate finds no key and blocks
        // again.
        m_prefs->clear();
        gate = open(u"china"_s);
        QVERIFY(gate->isBlocking());
    }

    // Once agreed, the next start drops the cover while the theme is still
    // being applied: the palette change must not reach the dropped cover.
    void aThemeChangeRightAfterAnEarlierAgreementIsHarmless()
    {
        // Consent is written through a throwaway service before any gate exists, so the gate below
        // is built already passed.
        test::awaitTask(ChinaComplianceService(*m_prefs, u"china"_s).markAccepted());
        m_service = std::make_unique<ChinaComplianceService>(*m_prefs, u"china"_s);
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        m_navigator = new Navigator(&simpleRoutes);
        m_navigator->setInitialRoute(routes::videoLibrary);
        ChinaComplianceGateDependencies deps;
        deps.service = m_service.get();
        deps.registrationNumber = u"京ICP备00000000号-1"_s;
        auto* gate = qobject_cast<ChinaComplianceGate*>(createComplianceGate(m_navigator, std::move(deps)));
        layout->addWidget(gate);
        QVERIFY(!gate->isBlocking());
        // No events in between: the old cover still waits for its deletion.
        test::applyAppTheme(true);
        test::applyAppTheme(false);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(m_navigator->isVisible());
    }

    void legalDocumentsOpenOverTheContent_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::newRow("terms") << ChinaComplianceGate::kTermsLink << u"服务条款"_s << u"/l/agreement_zh/"_s;
        QTest::newRow("privacy") << ChinaComplianceGate::kPrivacyLink << u"隐私政策"_s << u"/l/privacy_zh/"_s;
    }

    void legalDocumentsOpenOverTheContent()
    {
        QFETCH(QString, link);
        QFETCH(QString, title);
        QFETCH(QString, path);
        ChinaComplianceGate* gate = open(u"china"_s);
        QVERIFY(gate->isBlocking());

        // Emitting linkActivated directly simulates clicking the link in the consent text without
        // needing its on-screen position.
        Q_EMIT gate->consentText()->linkActivated(link);
        QTRY_VERIFY(gate->isDocumentOpen());
        // The document is pushed onto the same navigator above the initial route, and the
        // navigator becomes visible while the splash hides.
        QCOMPARE(m_navigator->routeNames(), QStringList({routes::videoLibrary, routes::legalDocument}));
        QVERIFY(m_navigator->isVisible());
        QVERIFY(!gate->splash()->isVisible());
        auto* page = qobject_cast<QLabel*>(m_navigator->currentPage());
        QVERIFY(page);
        QVERIFY(page->isVisible());
        QCOMPARE(page->text(), title + u" "_s + kLegalHost + path);

        // Closing the document brings the question back.
        QVERIFY(m_navigator->pop());
        QTRY_VERIFY(!gate->isDocumentOpen());
        QVERIFY(gate->isBlocking());
        QVERIFY(!m_navigator->isVisible());
        QVERIFY(gate->consentCard()->isVisible());
        // Opening and closing a document never counts as consent.
        QCOMPARE(m_prefs->contains(ChinaComplianceService::kAcceptedKey), false);
    }

    void exitLeavesTheApplication()
    {
        int quits = 0;
        // The counter replaces a real quit; exiting calls it once and leaves the gate blocking
        // with no consent stored.
        ChinaComplianceGate* gate = open(u"china"_s, [&quits] { ++quits; });
        QCOMPARE(gate->exitButton()->text(), u"退出"_s);
        gate->exitButton()->click();
        QCOMPARE(quits, 1);
        QVERIFY(gate->isBlocking());
        QVERIFY(!m_prefs->contains(ChinaComplianceService::kAcceptedKey));
    }

    void registrationNumberOpensTheRecordSite()
    {
        ChinaComplianceGate* gate = open(u"china"_s);
        QVERIFY(gate->registrationButton());
        QVERIFY(gate->registrationButton()->isVisible());
        gate->registrationButton()->click();
        // The openExternal hook set up in open() appends each URL it receives to m_opened.
        QCOMPARE(m_opened, QList<QUrl>({QUrl(u"https://beian.miit.gov.cn/"_s)}));
        // Bottom right, 16 from both edges.
        const QRect button = gate->registrationButton()->geometry();
        // geometry().right() is inclusive, hence the extra 1: a width of 800 and a right edge of
        // 783 give 800 - 783 - 1 = 16.
        QCOMPARE(gate->width() - button.right() - 1, 16);
        QCOMPARE(gate->height() - button.bottom() - 1, 16);
    }

    void supportMailFromTheSettingsEntry_data()
    {
        QTest::addColumn<bool>("mailProgram");
        QTest::newRow("opened") << true;
        QTest::newRow("no mail program") << false;
    }

    void supportMailFromTheSettingsEntry()
    {
        QFETCH(bool, mailProgram);
        // A recording launcher overrides the provider; its accept flag decides whether opening the
        // mail URL succeeds.
        Providers providers;
        auto launcher = std::make_shared<test::RecordingUrlLauncher>();
        launcher->accept = mailProgram;
        providers.overrideWithValue(urlLauncherProvider, std::shared_ptr<UrlLauncher>(launcher));
        auto mail = supportMailFrom(providers);

        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 360);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        SessionState amy;
        amy.token = u"t"_s;
        amy.user = Json{{"username", "amy"}};
        test::awaitTask(mail(m_window.get(), amy));
        QCOMPARE(launcher->urls.size(), 1);
        // The expected URL comes from supportMailUrlFor with the same session, so the test only
        // checks that the entry passes the session through.
        QCOMPARE(launcher->urls.first(), supportMailUrlFor(u"support@parlowen.example"_s, amy));
        SnackBarOverlay* snacks = SnackBarOverlay::of(m_window.get());
        // A snack bar appears only when the launcher refuses the URL.
        QCOMPARE(snacks && snacks->isShowing(), !mailProgram);
        if (!mailProgram)
            QCOMPARE(snacks->currentText(), u"无法打开邮件客户端"_s);

        // A screen no longer shown gets no snack bar.
        launcher->accept = false;
        // A widget that was never shown still gets the launch attempt, but no overlay is created
        // for it.
        QWidget hidden;
        test::awaitTask(mail(&hidden, SessionState{}));
        QCOMPARE(launcher->urls.size(), 2);
        QVERIFY(!SnackBarOverlay::of(&hidden));
    }

    // addThemeRows supplies the dark column fetched in visualAudit.
    void visualAudit_data() { test::addThemeRows(); }

    void visualAudit()
    {
        QFETCH(bool, dark);
        test::applyAppTheme(dark);
        open(u"china"_s);
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_window.get());
        // The report is kept under a per-theme name, and the light theme is restored before
        // QVERIFY2 so a failed audit does not leave the dark theme active for later tests.
        report.keep(u"consent_gate_"_s + (dark ? u"dark"_s : u"light"_s));
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

private:
    // Replaces window, service and navigator, and returns the gate once the window is exposed;
    // quitApp defaults to an empty function.
    ChinaComplianceGate* open(const QString& flavor, std::function<void()> quitApp = {})
    {
        m_service = std::make_unique<ChinaComplianceService>(*m_prefs, flavor);
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_navigator = new Navigator(&simpleRoutes);
        m_navigator->setInitialRoute(routes::videoLibrary);
        ChinaComplianceGateDependencies deps;
        deps.service = m_service.get();
        deps.quitApp = std::move(quitApp);
        deps.openExternal = [this](const QUrl& url) { m_opened.append(url); };
        deps.registrationNumber = u"京ICP备00000000号-1"_s;
        deps.legalHost = kLegalHost;
        auto* gate = qobject_cast<ChinaComplianceGate*>(createComplianceGate(m_navigator, std::move(deps)));
        layout->addWidget(gate);
        m_window->show();
        // If the window never gets exposed, the gate is returned without draining, and the
        // caller's visibility checks fail instead.
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return gate;
        (void)test::drainEventLoop();
        return gate;
    }

    std::unique_ptr<test::TempHome> m_home;
    QString m_prefsFile;
    std::unique_ptr<PreferencesStore> m_prefs;
    std::unique_ptr<ChinaComplianceService> m_service;
    std::unique_ptr<QWidget> m_window;
    // Raw pointer that open() sets when it builds each navigator; it is never deleted here.
    Navigator* m_navigator = nullptr;
    QList<QUrl> m_opened;
};

QTEST_MAIN(TestChinaComplianceGate)
#include "tst_china_compliance_gate.moc"
