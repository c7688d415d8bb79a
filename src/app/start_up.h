#pragma once

#include "host_api/host_interface.h"

#include <memory>

namespace parlowen {

class AnalyticsRouteObserver;
class ParlowenApp;
class Providers;
class QtWindowManager;
class UrlLauncher;

// The entry point's work: bring the process-wide services up in their fixed
// order, prepare the window, SQLite and the media engine, then start the root
// view inside the host's window. Any step that throws ends the start-up.
class StartUp {
public:
    explicit StartUp(HostInterface& host);
    ~StartUp();

    // Returns kAppStarted, or kAppStartFailed after reporting the error.
    int run();

    ParlowenApp* rootView() const { return m_root; }
    Providers* providers() const { return m_providers.get(); }

private:
    void initializeWindow();
    void registerPlatformServices();
    void startRootView();

    HostInterface& m_host;
    std::unique_ptr<Providers> m_providers;
    std::unique_ptr<AnalyticsRouteObserver> m_analyticsObserver;
    QtWindowManager* m_windowManager = nullptr;
    UrlLauncher* m_urlLauncher = nullptr;
    ParlowenApp* m_root = nullptr;
};

} // namespace parlowen
