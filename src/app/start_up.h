#pragma once

#include "core/async/life_guard.h"
#include "host_api/host_interface.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>

class QObject;
class QWidget;

namespace parlowen {

class AnalyticsRouteObserver;
class AnalyticsService;
class ParlowenApp;
class Providers;
class QtWindowManager;
class UrlLauncher;

// The entry point's work: bring the process-wide services up in their fixed
// order, prepare the window, SQLite and the media engine, then start the root
// view inside the host's window. Any stage that throws ends the start-up.
class StartUp {
public:
    explicit StartUp(HostInterface& host);
    ~StartUp();

    // Returns kAppStarted, or kAppStartFailed after reporting the error.
    int run();

    ParlowenApp* rootView() const;
    Providers* providers() const { return m_providers.get(); }

private:
    void initializeWindow();
    void prepareVideoSurface();
    void registerPlatformServices();
    void startRootView();
    void traceLibraryShown();
    // Closing the window: the pages go first and their last writes are
    // awaited, then the services are disposed, then the window closes.
    QCoro::Task<void> shutDown();
    void disposeNow();
    void deleteRootView();

    HostInterface& m_host;
    // Started before the providers exist; they share it.
    std::shared_ptr<AnalyticsService> m_analytics;
    std::unique_ptr<Providers> m_providers;
    std::unique_ptr<AnalyticsRouteObserver> m_analyticsObserver;
    QtWindowManager* m_windowManager = nullptr;
    UrlLauncher* m_urlLauncher = nullptr;
    QPointer<QWidget> m_root; // the ParlowenApp
    QPointer<QObject> m_closeWatch;
    QMetaObject::Connection m_windowGone;
    bool m_shuttingDown = false;
    bool m_disposed = false;
    LifeGuard m_life;
};

} // namespace parlowen
