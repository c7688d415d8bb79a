// The legal document page without its browser plugin: a missing plugin file,
// or a file that is no library, shows the page's own error view (no retry,
// nothing crashes), in both themes; as root, where the browser's sandbox
// cannot start, the page never starts the engine and offers the desktop's
// browser. This program links no QtWebEngine.

#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/compliance/compliance_feature.h"
#include "features/compliance/presentation/legal_document_page.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/route_table.h"
#include "support/animations.h"
#include "support/legal_document_page_harness.h"
#include "support/navigator_teardown.h"
#include "support/recording_url_launcher.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

class TestLegalDocumentPageWithoutPlugin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<test::TempHome>();
        FeatureRegistration registration{m_providers, m_routes};
        registerComplianceFeature(registration);
    }

    void cleanup()
    {
        test::closeNavigatorAndWindows(m_navigator);
        qunsetenv("PARLOWEN_WEBVIEW_PLUGIN");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        m_home.reset();
    }

    void showsItsOwnErrorView_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            QTest::addRow("%s, missing file", dark ? "dark" : "light") << u"missing"_s << dark;
            QTest::addRow("%s, not a library", dark ? "dark" : "light") << u"garbage"_s << dark;
        }
    }

    void showsItsOwnErrorView()
    {
        QFETCH(QString, plugin);
        QFETCH(bool, dark);
        const QString path = QDir(m_home->root()).filePath(u"libparlowen_webview.so"_s);
        if (plugin == u"garbage"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\x7f"
                       "ELF but nothing after it");
        }
        qputenv("PARLOWEN_WEBVIEW_PLUGIN", QFile::encodeName(path));
        // Whoever runs the test: the engine may start.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        test::applyAppTheme(dark);

        LegalDocumentPage* page = open(u"隐私政策"_s, QUrl(u"http://127.0.0.1:9/l/privacy_zh/"_s));
        QVERIFY(page);
        QVERIFY(!page->webView());
        QVERIFY(page->isShowingError());
        QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kUnavailableText);
        QVERIFY(!page->retryButton()->isVisible());

        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_navigator.get());
        report.keep(u"legal_document_unavailable_"_s + (dark ? u"dark"_s : u"light"_s));
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // The back arrow still closes the page.
        page->backButton()->click();
        QCOMPARE(m_navigator->routeNames(), QStringList{routes::videoLibrary});
    }

    void asRootTheEngineStaysOff_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("disableSandbox");
        QTest::addColumn<bool>("dark");
        QTest::newRow("root, light") << true << QByteArray() << false;
        QTest::newRow("root, dark") << true << QByteArray() << true;
        QTest::newRow("root, sandbox turned off") << true << QByteArray("1") << false;
        QTest::newRow("not root") << false << QByteArray() << false;
    }

    // The engine ends the whole process when it cannot start its sandbox
    // (as root). The page then never starts it: it says why and opens the
    // document in the desktop's browser. Elsewhere it starts the engine (here
    // a missing plugin, so the page says that one is missing).
    void asRootTheEngineStaysOff()
    {
        QFETCH(bool, root);
        QFETCH(QByteArray, disableSandbox);
        QFETCH(bool, dark);
        qputenv("PARLOWEN_WEBVIEW_PLUGIN", QFile::encodeName(QDir(m_home->root()).filePath(u"missing.so"_s)));
        if (disableSandbox.isEmpty())
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        else
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", disableSandbox);
        test::applyAppTheme(dark);
        m_launcher = std::make_unique<test::RecordingUrlLauncher>();
        m_ownRoutes = std::make_unique<RouteTable>();
        test::RecordingUrlLauncher* launcher = m_launcher.get();
        m_ownRoutes->add(
            routes::legalDocument, [launcher, root](const RouteSettings& settings) -> std::optional<Route> {
                const auto args = settings.arguments.value<LegalDocumentPageArgs>();
                LegalDocumentPageDependencies deps;
                deps.openExternally = [launcher](const QUrl& url) { return launcher->launchExternal(url); };
                deps.runningAsRoot = [root] { return root; };
                return Route{settings, [args, deps]() -> QWidget* { return new LegalDocumentPage(args, deps); }};
            });
        const QUrl url(u"http://127.0.0.1:9/l/terms_zh/"_s);
        LegalDocumentPage* page = test::openLegalDocumentPage(m_navigator, *m_ownRoutes, u"用户协议"_s, url);
        QVERIFY(page);
        QVERIFY(!page->webView());
        QVERIFY(page->isShowingError());
        QVERIFY(!page->retryButton()->isVisible());
        if (!root || !disableSandbox.isEmpty()) {
            QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kUnavailableText);
            QVERIFY(!page->openInBrowserButton()->isVisible());
            test::applyAppTheme(false);
            return;
        }
        QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kRootText);
        QCOMPARE(page->findChild<QLabel*>(u"errorHint"_s)->text(), LegalDocumentPage::kRootHint);
        QVERIFY(page->openInBrowserButton()->isVisible());
        QCOMPARE(page->openInBrowserButton()->text(), LegalDocumentPage::kOpenInBrowserText);
        QVERIFY(test::waitForAnimations());
        const test::VisualAuditReport report = test::auditWindow(m_navigator.get());
        report.keep(u"legal_document_as_root_"_s + (dark ? u"dark"_s : u"light"_s));
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        QTest::mouseClick(page->openInBrowserButton(), Qt::LeftButton);
        QCOMPARE(launcher->urls, QList<QUrl>{url});
        // Trying again does not start the engine either.
        page->retry();
        QVERIFY(!page->webView());
        QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kRootText);
    }

private:
    LegalDocumentPage* open(const QString& title, const QUrl& url)
    {
        return test::openLegalDocumentPage(m_navigator, m_routes, title, url);
    }

    Providers m_providers;
    RouteTable m_routes;
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<test::RecordingUrlLauncher> m_launcher;
    std::unique_ptr<RouteTable> m_ownRoutes;
};

QTEST_MAIN(TestLegalDocumentPageWithoutPlugin)
#include "tst_legal_document_page.moc"
