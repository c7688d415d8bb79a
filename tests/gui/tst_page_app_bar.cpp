// The app bar of pushed pages: where its back arrow shows and what it does,
// its two surfaces and where its title and actions sit, in both themes.

#include "core/async/task.h"
#include "shared/navigation/navigator.h"
#include "shared/theme/material_colors.h"
#include "shared/widgets/app_icons.h"
#include "shared/widgets/page_app_bar.h"
#include "support/navigator_teardown.h"
#include "support/temp_home.h"
#include "support/visual_audit.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace parlowen;
using namespace Qt::StringLiterals;

// Exercises PageAppBar inside a fresh Navigator per test: showPages pushes the requested number of
// pages, page() builds each one with a bar made from m_look, m_backAction and m_withAction, and
// topBar finds the bar on the current page. Because page() reads those three fields only when a
// page is built, each test sets them before calling showPages. The tests check when the back arrow
// shows and what a click does, that a page's own back action replaces the pop, and the bar's
// height, colours and the positions of arrow, title and action in both themes. The two metatype
// declarations let QTest data columns carry the bar's enums.
Q_DECLARE_METATYPE(PageAppBar::Back)
Q_DECLARE_METATYPE(PageAppBar::Surface)

class TestPageAppBar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test function and every data row runs under a new temporary home, which cleanup drops
    // again.
    void init() { m_home = std::make_unique<test::TempHome>(); }

    void cleanup()
    {
        // The navigator and its windows close before the temporary home is removed, so no page
        // outlives the home it was built under.
        test::closeNavigatorAndWindows(m_navigator);
        // m_backAction is cleared because pageActionsReplaceTheArrow captures a local counter by
        // reference, and that counter is gone once the test returns.
        m_backAction = {};
        // Returns to the light theme so a dark row of looks does not carry into the next test.
        test::applyAppTheme(false);
        m_home.reset();
    }

    void backArrowFollowsTheStack_data()
    {
        // The rows cross the two Back modes with depths 1 and 2, and only WhenPoppable on the
        // first page hides the arrow.
        QTest::addColumn<PageAppBar::Back>("back");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("shown");
        QTest::addRow("always, first page") << PageAppBar::Back::Always << 1 << true;
        QTest::addRow("always, pushed page") << PageAppBar::Back::Always << 2 << true;
        QTest::addRow("when poppable, first page") << PageAppBar::Back::WhenPoppable << 1 << false;
        QTest::addRow("when poppable, pushed page") << PageAppBar::Back::WhenPoppable << 2 << true;
    }

    void backArrowFollowsTheStack()
    {
        QFETCH(PageAppBar::Back, back);
        QFETCH(int, depth);
        QFETCH(bool, shown);
        // The designated initialiser leaves the look's other fields at their defaults, and it has
        // to be set before showPages because page() reads m_look when each page is built.
        m_look = {.back = back};
        showPages(depth);
        PageAppBar* bar = topBar();
        // Visibility is polled because the pushed page and its bar are shown through the event
        // loop.
        QTRY_COMPARE(bar->backButton()->isVisible(), shown);
        QCOMPARE(bar->backButton()->objectName(), u"backButton"_s);
        QCOMPARE(bar->backButton()->toolTip(), u"返回"_s);
        QCOMPARE(bar->backButton()->accessibleName(), u"返回"_s);
        if (!shown)
            return;
        // Without an action of the page's own, the arrow pops its page (not
        // past the first one).
        QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        // Both shown rows end at depth 1: at depth 2 the click pops one page, and at depth 1 with
        // Always the arrow stays and the single page remains.
        QTRY_COMPARE(m_navigator->depth(), 1);
    }

    void pageActionsReplaceTheArrow()
    {
        int leaves = 0;
        // The counter is captured by reference, so it has to outlive the pages, and cleanup clears
        // the action for that reason.
        m_backAction = [&leaves] { ++leaves; };
        showPages(2);
        PageAppBar* bar = topBar();
        // setBackLook renames the button, relabels it and swaps its icon, but the click still goes
        // to the page's back action.
        bar->setBackLook(u"closeButton"_s, u"退出"_s,
                         [](const QColor& color) { return appIcon(AppIcon::Delete, color); });
        QCOMPARE(bar->backButton()->objectName(), u"closeButton"_s);
        QCOMPARE(bar->backButton()->accessibleName(), u"退出"_s);
        QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        QCOMPARE(leaves, 1);
        QCOMPARE(m_navigator->depth(), 2); // the page decides when it goes
    }

    void looks_data()
    {
        // Eight rows: each theme crossed with both surfaces, with and without an extra action.
        QTest::addColumn<PageAppBar::Surface>("surface");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("%s, primary", theme) << PageAppBar::Surface::Primary << false << dark;
            QTest::addRow("%s, primary with an action", theme) << PageAppBar::Surface::Primary << true << dark;
            QTest::addRow("%s, on the page", theme) << PageAppBar::Surface::Page << false << dark;
            QTest::addRow("%s, on the page with an action", theme) << PageAppBar::Surface::Page << true << dark;
        }
    }

    void looks()
    {
        QFETCH(PageAppBar::Surface, surface);
        QFETCH(bool, withAction);
        QFETCH(bool, dark);
        // The theme is applied before showPages, so the bars are built under it.
        test::applyAppTheme(dark);
        m_look = {.surface = surface};
        m_withAction = withAction;
        showPages(2);
        PageAppBar* bar = topBar();
        QTRY_VERIFY(bar->backButton()->isVisible());

        const bool primary = surface == PageAppBar::Surface::Primary;
        QCOMPARE(bar->objectName(), u"appBar"_s);
        // A primary bar is 56 px high and a page-surface bar 48 px. The 40 px back button is
        // centred vertically at x 4, which puts its top at y 8 or y 4.
        QCOMPARE(bar->height(), primary ? 56 : 48);
        QCOMPARE(bar->property("surfaceRole").toString(), primary ? u"primary"_s : QString());
        // The icons take onPrimary from the bar palette's colour scheme on the primary surface,
        // and the app's plain icon colour otherwise.
        const QColor icons = primary ? colorSchemeFor(bar->palette()).onPrimary : appIconColor(bar->palette());
        QCOMPARE(bar->iconColor(), icons);
        QCOMPARE(bar->backButton()->geometry(), QRect(4, (bar->height() - 40) / 2, 40, 40));

        QLabel* title = bar->titleLabel();
        QCOMPARE(title->objectName(), u"titleLabel"_s);
        QCOMPARE(title->font().pixelSize(), 20);
        QCOMPARE(title->font().weight(), QFont::Medium);
        // The title text starts at x 56, which is 12 px past the 4 px inset and the 40 px button.
        QCOMPARE(title->contentsRect().left() + title->x(), 56);
        // The row ends 16 px from the right for a bare title and 8 px when an action button closes
        // it, so a 480 px bar ends at 464 or 472.
        const int end = bar->width() - (withAction ? 8 : 16);
        if (withAction) {
            auto* action = bar->findChild<QToolButton*>(u"extraAction"_s);
            QVERIFY(action && action->isVisible());
            QCOMPARE(action->geometry().right() + 1, end);
        } else {
            QCOMPARE(title->geometry().right() + 1, end);
        }

        // The visual audit runs over the whole navigator window as the last check.
        const test::VisualAuditReport report = test::auditWindow(m_navigator.get());
        QVERIFY2(report.passed(), qPrintable(report.describe()));
    }

private:
    // Shows `depth` pages, each under a bar of the look asked for.
    void showPages(int depth)
    {
        // The route factory accepts every name and builds the page lazily from the settings' name.
        m_navigator = std::make_unique<Navigator>([this](const RouteSettings& settings) -> std::optional<Route> {
            return Route{settings, [this, settings] { return page(settings.name); }};
        });
        m_navigator->resize(480, 320);
        m_navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_navigator.get()));
        // spawn runs each push task detached, so the depth is awaited once after all pushes rather
        // than after each one.
        for (int i = 0; i < depth; ++i)
            spawn(u"test"_s, m_navigator->pushNamed(u"/page%1"_s.arg(i)));
        QTRY_COMPARE(m_navigator->depth(), depth);
    }

    QWidget* page(const QString& name)
    {
        // Each page is a column with the bar first, titled with the route name, and a label that
        // takes the remaining space.
        auto* page = new QWidget;
        page->setObjectName(name);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new PageAppBar(u"标题 "_s + name, page, m_look, m_backAction);
        if (m_withAction)
            bar->addIconAction(u"extraAction"_s, u"更多"_s,
                               [](const QColor& color) { return appIcon(AppIcon::MoreVert, color); });
        column->addWidget(bar);
        column->addWidget(new QLabel(u"内容"_s, page), 1);
        return page;
    }

    PageAppBar* topBar() const
    {
        // Returns null when no page is current.
        QWidget* top = m_navigator->currentPage();
        return top ? top->findChild<PageAppBar*>() : nullptr;
    }

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<Navigator> m_navigator;
    // Read by page() at build time, and set by each test before showPages.
    PageAppBar::Look m_look;
    // The pages' back action (none: the arrow pops).
    std::function<void()> m_backAction;
    bool m_withAction = false;
};

QTEST_MAIN(TestPageAppBar)
#include "tst_page_app_bar.moc"
