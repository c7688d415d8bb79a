#pragma once

#include "host_api/host_interface.h"

#include <memory>

namespace parlowen {

class AnalyticsRouteObserver;
class ParlowenApp;
class QtWindowManager;
class ThemeModeNotifier;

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

private:
    void initializeWindow();
    void registerPlatformServices();
    void startRootView();

    HostInterface& m_host;
    std::unique_ptr<ThemeModeNotifier> m_themeMode;
    std::unique_ptr<AnalyticsRouteObserver> m_analyticsObserver;
    QtWindowManager* m_windowManager = nullptr;
    ParlowenApp* m_root = nullptr;
};

} // namespace parlowen
