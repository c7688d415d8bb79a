// The legal document page without its browser plugin: a missing plugin file,
// or a file that is no library, shows the page's own error view (no retry,
// nothing crashes), in both themes. This program links no QtWebEngine.

#include "core/di/providers.h"
#include "core/navigation/route_names.h"
#include "features/compliance/compliance_feature.h"
#include "features/compliance/presentation/legal_document_page.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/push_route.h"
#include "shared/navigation/route_table.h"
#include "support/legal_document_page_harness.h"
#include "support/navigator_teardown.h"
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
        test::applyAppTheme(dark);

        LegalDocumentPage* page = open(u"隐私政策"_s, QUrl(u"http://127.0.0.1:9/l/privacy_zh/"_s));
        QVERIFY(page);
        QVERIFY(!page->webView());
        QVERIFY(page->isShowingError());
        QCOMPARE(page->errorMessage()->text(), LegalDocumentPage::kUnavailableText);
        QVERIFY(!page->retryButton()->isVisible());

        QTest::qWait(50);
        const test::VisualAuditReport report = test::auditWindow(m_navigator.get());
        report.keep(u"legal_document_unavailable_"_s + (dark ? u"dark"_s : u"light"_s));
        test::applyAppTheme(false);
        QVERIFY2(report.passed(), qPrintable(report.describe()));

        // The back arrow still closes the page.
        page->backButton()->click();
        QCOMPARE(m_navigator->routeNames(), QStringList{routes::videoLibrary});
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
};

QTEST_MAIN(TestLegalDocumentPageWithoutPlugin)
#include "tst_legal_document_page.moc"
