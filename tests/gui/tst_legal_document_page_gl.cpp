// The legal document page on its real route with the real embedded browser
// (QtWebEngine, loaded from its plugin as the application does): a document from a loopback FakeServer, the app bar's title
// and back arrow, addresses that are not web addresses refused (as the
// page's address, from a link or script inside the document, and as a
// redirect), the page's own error view with a retry on a closed port, and
// its look in both themes.
//
// The browser needs a real display, so this test starts an Xvfb of its own
// (never a real display) and skips where none starts. Running as root (a
// container), Chromium's sandbox cannot start: the test turns it off with
// QTWEBENGINE_DISABLE_SANDBOX for its own process only.

#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/compliance/compliance_feature.h"
#include "features/compliance/presentation/legal_document_page.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/route_table.h"
#include "support/animations.h"
#include "support/closed_port.h"
#include "support/fake_server.h"
#include "support/legal_document_page_harness.h"
#include "support/navigator_teardown.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"
#include "support/xvfb_display.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;
using test::FakeServer;
using test::Response;

namespace {

const QByteArray kDocument = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Privacy</title></head>"
                             "<body><h1>隐私政策</h1><p>We keep nothing.</p>"
                             "<a id=\"local\" href=\"file:///etc/hostname\">local</a></body></html>";

Response html(const QByteArray& body)
{
    return Response::text(body, 200, "text/html; charset=utf-8");
}

// Runs `script` in the shown document and waits for it to finish.
void runScript(QWebEnginePage* page, const QString& script)
{
    bool done = false;
    page->runJavaScript(script, [&done](const QVariant&) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
}

} // namespace

class TestLegalDocumentPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X server (Xvfb) here");
        test::applyAppTheme(false);
    }

    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        m_homes << m_home->root();
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->start());
        m_server->on(u"GET"_s, u"/l/privacy_zh/"_s, html(kDocument));
        FeatureRegistration registration{m_providers, m_routes};
        registerComplianceFeature(registration);
    }

    void cleanup()
    {
        test::closeNavigatorAndWindows(m_navigator);
        m_server.reset();
        m_home.reset();
    }

    // Nothing a later case does (compiled shaders, settings) makes an
    // earlier case's removed home again.
    void cleanupTestCase()
    {
        for (const QString& root : std::as_const(m_homes))
            QVERIFY2(!QFileInfo::exists(root), qPrintable(root));
    }

    void loadsTheDocumentFromTheServer()
    {
        LegalDocumentPage* page = open(u"隐私政策"_s, m_server->url(u"/l/privacy_zh/"_s));
        QVERIFY(page);
        QCOMPARE(page->titleText(), u"隐私政策"_s);
        // The view came from the plugin.
        QVERIFY(page->webView());
        QCOMPARE(page->webView()->metaObject()->className(), "parlowen::LegalWebView");
        QSignalSpy loaded(page, &LegalDocumentPage::documentLoaded);
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(!page->isShowingError());
        QCOMPARE(webEngineView(page)->title(), u"Privacy"_s);
        QCOMPARE(m_server->requests(u"GET"_s, u"/l/privacy_zh/"_s).size(), 1);

        // Nothing of the engine leaves this process's server: every request
        // it made went there.
        for (const auto& request : m_server->requests())
            QVERIFY2(request.path.startsWith(u"/l/"_s) || request.path == u"/favicon.ico"_s, qPrintable(request.path));
        const QString flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
        const QStringList quietFlags = page->webView()->property("quietEngineFlags").toStringList();
        QVERIFY(!quietFlags.isEmpty());
        for (const QString& flag : quietFlags)
            QVERIFY2(flags.contains(flag), qPrintable(flag));

        // The back arrow closes the page.
        page->backButton()->click();
        QCOMPARE(m_navigator->routeNames(), QStringList{routes::videoLibrary});
    }

    void refusesAddressesThatAreNotWebAddresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl(u"file:///etc/hostname"_s);
        QTest::newRow("data") << QUrl(u"data:text/html,<h1>x</h1>"_s);
        QTest::newRow("javascript") << QUrl(u"javascript:alert(1)"_s);
        QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1/x"_s);
        QTest::newRow("empty") << QUrl();
    }

    void refusesAddressesThatAreNotWebAddresses()
    {
        QFETCH(QUrl, url);
        LegalDocumentPage* page = open(u"服务条款"_s, url);
        QVERIFY(page);
        QVERIFY(page->isShowingError());
        QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kRefusedText);
        // No browser was started for it.
        QVERIFY(!page->webView());
        QCOMPARE(m_server->requestCount(), 0);
    }

    void linksAndScriptsCannotLeaveTheWeb_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QUrl>("target");
        // From the document: a link, scripts. The engine stops some of these
        // itself; either way the document stays.
        QTest::newRow("file link") << u"document.getElementById('local').click()"_s << QUrl();
        QTest::newRow("file by script") << u"location.href = 'file:///etc/passwd'"_s << QUrl();
        QTest::newRow("data by script") << u"location.href = 'data:text/html,<h1>x</h1>'"_s << QUrl();
        QTest::newRow("javascript by script") << u"location.href = 'javascript:void(0)'"_s << QUrl();
        // Loads the engine would allow, which the page refuses.
        QTest::newRow("file by the view") << QString() << QUrl(u"file:///etc/hostname"_s);
        QTest::newRow("data by the view") << QString() << QUrl(u"data:text/html,<h1>x</h1>"_s);
    }

    void linksAndScriptsCannotLeaveTheWeb()
    {
        QFETCH(QString, script);
        QFETCH(QUrl, target);
        const QUrl address = m_server->url(u"/l/privacy_zh/"_s);
        LegalDocumentPage* page = open(u"隐私政策"_s, address);
        QSignalSpy loaded(page, &LegalDocumentPage::documentLoaded);
        QVERIFY(loaded.wait(30000));
        QSignalSpy refused(page->webView(), SIGNAL(navigationRefused(QUrl)));
        QWebEnginePage* web = webEngineView(page)->page();
        if (!script.isEmpty()) {
            runScript(web, script);
        } else {
            web->load(target);
            QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 10000);
            QCOMPARE(refused.first().first().toUrl(), target);
        }
        // The engine runs in a process of its own and marks no navigation that
        // does not come: a bounded wait for one.
        QTest::qWait(300);
        QCOMPARE(page->webView()->property("url").toUrl(), address);
        QVERIFY(!page->isShowingError());
        // The document is still the one shown.
        bool done = false;
        QString heading;
        web->runJavaScript(u"document.querySelector('h1').textContent"_s, [&](const QVariant& v) {
            heading = v.toString();
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(heading, u"隐私政策"_s);
        QCOMPARE(m_server->requests(u"GET"_s, u"/l/privacy_zh/"_s).size(), 1);
    }

    void aRedirectAwayFromTheWebIsRefused()
    {
        m_server->on(u"GET"_s, u"/l/agreement_zh/"_s,
                     Response{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
        LegalDocumentPage* page = open(u"服务条款"_s, m_server->url(u"/l/agreement_zh/"_s));
        QSignalSpy loaded(page, &LegalDocumentPage::documentLoaded);
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(page->isShowingError());
        QCOMPARE(m_server->requests(u"GET"_s, u"/l/agreement_zh/"_s).size(), 1);
    }

    void aClosedPortShowsTheErrorViewWithRetry()
    {
        const quint16 port = test::closedPort();
        QVERIFY(port != 0);
        LegalDocumentPage* page = open(u"隐私政策"_s, QUrl(u"http://127.0.0.1:%1/l/privacy_zh/"_s.arg(port)));
        QSignalSpy loaded(page, &LegalDocumentPage::documentLoaded);
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.first().first().toBool(), false);
        QVERIFY(page->isShowingError());
        QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kLoadFailedText);
        QVERIFY(page->retryButton()->isVisible());

        // Trying again tries the address again.
        page->retryButton()->click();
        QVERIFY(!page->isShowingError());
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.size(), 2);
        QVERIFY(page->isShowingError());
    }

    void visualAudit_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("failed");
        for (bool dark : {false, true}) {
            QTest::addRow("%s, document", dark ? "dark" : "light") << dark << false;
            QTest::addRow("%s, error", dark ? "dark" : "light") << dark << true;
        }
    }

    void visualAudit()
    {
        QFETCH(bool, dark);
        QFETCH(bool, failed);
        test::applyAppTheme(dark);
        const QUrl url = failed ? QUrl(u"http://127.0.0.1:%1/"_s.arg(test::closedPort()))
                                : m_server->url(u"/l/privacy_zh/"_s);
        LegalDocumentPage* page = open(u"隐私政策"_s, url);
        QSignalSpy loaded(page, &LegalDocumentPage::documentLoaded);
        QVERIFY(loaded.wait(30000));
        QCOMPARE(page->isShowingError(), failed);
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_navigator.get());
        report.keep(u"legal_document_"_s + (dark ? u"dark"_s : u"light"_s) + (failed ? u"_error"_s : u""_s));
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

private:
    static bool isWebAddress(const QUrl& url) { return url.scheme() == u"http"_s || url.scheme() == u"https"_s; }

    // The engine's own view inside the plugin's widget (the plugin's class
    // itself stays inside the plugin).
    static QWebEngineView* webEngineView(LegalDocumentPage* page)
    {
        return page->webView() ? page->webView()->findChild<QWebEngineView*>() : nullptr;
    }

    LegalDocumentPage* open(const QString& title, const QUrl& url)
    {
        return test::openLegalDocumentPage(m_navigator, m_routes, title, url);
    }

    Providers m_providers;
    RouteTable m_routes;
    std::unique_ptr<test::TempHome> m_home;
    QStringList m_homes;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<Navigator> m_navigator;
};

int main(int argc, char** argv)
{
    // Chromium refuses to start its sandbox as root; containers run tests so.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    parlowen::test::startPrivateXvfb();
    int result = 0;
    {
        QApplication app(argc, argv);
        TestLegalDocumentPage test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    parlowen::test::stopPrivateXvfb();
    return result;
}

#include "tst_legal_document_page_gl.moc"
