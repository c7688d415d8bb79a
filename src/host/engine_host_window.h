#pragma once

// The Windows host's top-level window: a native Win32 window whose client
// area holds the application's view. The view controller plays the part of
// the UI engine: it loads the application library from the project and
// starts it on a HostWindow embedded as the native window's child.

#ifdef _WIN32

#include "host/host_window.h"
#include "host/win32/host_rules.h"
#include "host/win32/win32_window.h"
#include "host_api/host_interface.h"

#include <QLibrary>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

namespace parlowen {

class AppViewController {
public:
    // Loads the application library named by `project` (relative to the
    // program's folder) and makes a `width` x `height` view for it inside
    // `parent`; without the library or its entry point there is no view.
    AppViewController(HWND parent, int width, int height, const win32::EngineProject& project);
    ~AppViewController();

    HostWindow* view() const { return m_view; }
    HWND viewHandle() const;
    // Runs the library's entry point with `host`; false when it fails.
    bool start(HostInterface& host);
    // The view's look at a top-level message first; a result means handled.
    std::optional<LRESULT> handleTopLevelMessage(UINT message);
    void reloadSystemFonts();
    void onNextFrame(std::function<void()> callback);
    void forceRedraw();

private:
    win32::EngineProject m_project;
    QLibrary m_library;
    ParlowenAppEntry m_entry = nullptr;
    // Qt's stand-in for the native window, the parent of the view's window.
    std::unique_ptr<QWindow> m_container;
    QPointer<HostWindow> m_view;
    HWND m_parent = nullptr;
};

class EngineHostWindow : public win32::Win32Window {
public:
    explicit EngineHostWindow(const win32::EngineProject& project);
    ~EngineHostWindow() override;

protected:
    LRESULT handleWindowMessage(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onWindowCreated() override;
    void onWindowDestroyed() override;

private:
    void registerAllPlugins();
    void handleViewMethodCall(const MethodCall& call, const MethodReply& reply);

    win32::EngineProject m_project;
    // The host's channel registry, where "parlowen/windows_view" is served,
    // and the platform services the library registers: the library's scope
    // borrows both, so they outlive the view.
    PlatformServiceRegistry m_platformServices;
    std::unique_ptr<MethodChannelRegistry> m_channels;
    HostInterface m_host;
    std::unique_ptr<AppViewController> m_controller;
};

} // namespace parlowen

#endif // _WIN32
