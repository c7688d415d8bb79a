#pragma once

// A screen under test on a Navigator of the test's own, as the application
// shows it: the routes the test gives (or a feature's route table) build
// their pages, every other route
// is a placeholder page naming its route (so pushes land somewhere), a log
// of the routes pushed, and on request a snack-bar overlay. The navigator and
// every window the case left shown close with the fixture.
//
//   m_host = std::make_unique<test::PageOnNavigator>(QSize(480, 800));
//   m_host->route(u"/host"_s, [this](const RouteSettings&) { return new Host; });
//   m_host->show(u"/host"_s);
//   QVERIFY(m_host->exposed());

#include "app/placeholder_page.h"
#include "shared/navigation/navigator.h"
#include "shared/navigation/route_table.h"
#include "shared/widgets/snack_bar_overlay.h"
#include "support/navigator_teardown.h"

#include <QHash>
#include <QTest>

#include <functional>
#include <memory>

namespace parlowen::test {

// The routes a navigator pushed, in order (dialogs and sheets included).
class RouteLog final : public RouteObserver {
public:
    void didPush(const RouteInfo& route, const RouteInfo*) override { pushed.append(route); }
    QStringList names() const
    {
        QStringList out;
        for (const RouteInfo& route : pushed)
            out << route.name;
        return out;
    }
    QList<RouteInfo> pushed;
};

class PageOnNavigator {
public:
    using MakePage = std::function<QWidget*(const RouteSettings&)>;
    using WatchRequest = std::function<void(const RouteSettings&)>;

    explicit PageOnNavigator(QSize size)
        : m_navigator(std::make_unique<Navigator>([this](const RouteSettings& settings) { return generate(settings); }))
    {
        m_navigator->addObserver(&m_routes);
        m_navigator->resize(size);
    }

    ~PageOnNavigator()
    {
        if (m_navigator)
            m_navigator->removeObserver(&m_routes);
        closeNavigatorAndWindows(m_navigator);
    }

    PageOnNavigator(const PageOnNavigator&) = delete;
    PageOnNavigator& operator=(const PageOnNavigator&) = delete;

    // `name` opens the page `make` builds from the route's settings.
    PageOnNavigator& route(const QString& name, MakePage make)
    {
        m_pages.insert(name, std::move(make));
        return *this;
    }

    // The routes `table` knows (a feature's registration) open its pages;
    // the table must outlive the fixture.
    PageOnNavigator& routesFrom(const RouteTable& table)
    {
        m_table = &table;
        return *this;
    }

    // `watch` sees every route asked for, before its page is built.
    PageOnNavigator& watchRequests(WatchRequest watch)
    {
        m_watch = std::move(watch);
        return *this;
    }

    // The navigator's snack-bar overlay, its bars running at `timeScale` of
    // their time.
    SnackBarOverlay* snackBars(qreal timeScale)
    {
        SnackBarOverlay* snacks = SnackBarOverlay::ensureFor(m_navigator.get());
        snacks->setTimeScale(timeScale);
        return snacks;
    }

    // Opens `first` as the navigator's only page and shows the window.
    void show(const QString& first)
    {
        m_navigator->setInitialRoute(first);
        m_navigator->show();
    }

    // Waits until the shown window is exposed.
    [[nodiscard]] bool exposed() const { return QTest::qWaitForWindowExposed(m_navigator.get()); }

    Navigator* navigator() const { return m_navigator.get(); }
    QWidget* currentPage() const { return m_navigator->currentPage(); }
    QString topRoute() const
    {
        const std::optional<RouteInfo> top = m_navigator->currentRoute();
        return top ? top->name : QString();
    }
    const RouteLog& routes() const { return m_routes; }

private:
    std::optional<Route> generate(const RouteSettings& settings) const
    {
        if (m_watch)
            m_watch(settings);
        if (const auto page = m_pages.constFind(settings.name); page != m_pages.constEnd())
            return Route{settings, [make = *page, settings] { return make(settings); }};
        if (m_table) {
            if (std::optional<Route> route = m_table->generate(settings))
                return route;
        }
        return Route{settings, [name = settings.name] { return new PlaceholderPage(name); }};
    }

    RouteLog m_routes;
    QHash<QString, MakePage> m_pages;
    WatchRequest m_watch;
    const RouteTable* m_table = nullptr;
    std::unique_ptr<Navigator> m_navigator;
};

// A case's cleanup: the fixture, when there is one, and every other window
// the case left shown close, and the closing finishes.
inline void closePageAndWindows(std::unique_ptr<PageOnNavigator>& shown)
{
    std::unique_ptr<Navigator> none;
    if (shown)
        shown.reset();
    else
        closeNavigatorAndWindows(none);
}

} // namespace parlowen::test
