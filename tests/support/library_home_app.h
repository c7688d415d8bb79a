#pragma once

// For Xvfb tests of the whole application from its home screen: the root
// view over the scope of a LibraryTestEnv, shown with the library page
// loaded, and its drawer opened by the menu button as a person does.

#include "app/app_router.h"
#include "app/parlowen_app.h"
#include "app/root_dependencies.h"
#include "features/library/presentation/video_library_page.h"
#include "shared/navigation/navigator.h"
#include "shared/widgets/drawer.h"
#include "support/animations.h"
#include "support/event_loop.h"
#include "support/library_test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace parlowen::test {

class LibraryHomeApp {
public:
    ~LibraryHomeApp() { close(); }

    // The library page once shown at `size` and loaded; null when a step did
    // not happen. `routeLog` sees every route from the initial one on.
    VideoLibraryPage* open(LibraryTestEnv& env, QSize size, RouteObserver* routeLog = nullptr)
    {
        AppRouter::setProviders(env.providers.get());
        m_app = std::make_unique<ParlowenApp>(rootViewDependencies(*env.providers, routeLog));
        m_app->resize(size);
        m_app->show();
        if (!QTest::qWaitForWindowExposed(m_app.get()))
            return nullptr;
        Navigator* navigator = m_app->navigator();
        if (!QTest::qWaitFor([&] { return (m_library = qobject_cast<VideoLibraryPage*>(navigator->currentPage())); },
                             5000))
            return nullptr;
        if (!QTest::qWaitFor([&] { return m_library->isFirstLoadDone(); }, 5000))
            return nullptr;
        return m_library;
    }

    ParlowenApp* app() const { return m_app.get(); }
    Navigator* navigator() const { return m_app->navigator(); }

    // The drawer, opened by a click on the menu button and slid in; null
    // when it did not open.
    Drawer* openDrawer()
    {
        auto* menu = m_library ? m_library->findChild<QToolButton*>(QStringLiteral("menuButton")) : nullptr;
        if (!menu)
            return nullptr;
        QTest::mouseClick(menu, Qt::LeftButton);
        Drawer* drawer = m_library->drawer();
        if (!drawer || !QTest::qWaitFor([&] { return drawer->isOpen(); }, 5000))
            return nullptr;
        if (!waitForAnimations(drawer)) // the slide ends
            return nullptr;
        return drawer;
    }

    // Entry `index` of `drawer` when it shows; null otherwise.
    static QAbstractButton* drawerEntry(Drawer* drawer, int index)
    {
        auto* entry = drawer->findChild<QAbstractButton*>(QStringLiteral("drawerEntry%1").arg(index));
        return entry && entry->isVisible() ? entry : nullptr;
    }

    // Closes what is still open over the window (dialogs are windows of
    // their own under a window manager), then the window.
    void close()
    {
        if (!m_app)
            return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != m_app.get())
                top->close();
        }
        m_app.reset();
        AppRouter::setProviders(nullptr);
        // The players close with their pages; what they still owe their
        // waiters comes from the event loop, before the world goes.
        (void)drainEventLoop();
    }

private:
    std::unique_ptr<ParlowenApp> m_app;
    QPointer<VideoLibraryPage> m_library;
};

} // namespace parlowen::test
