#pragma once

// The top-level window of the Windows host, on the plain Win32 API: one
// window class for the program, the size scaled for the monitor's DPI, the
// title bar following the system's dark setting, and window messages handed
// to virtual operations. The window that hosts the application's view
// derives from it (host/engine_host_window.h).

#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <optional>

namespace parlowen::win32 {

struct LogicalPoint {
    int x = 0;
    int y = 0;
};

struct LogicalSize {
    int width = 0;
    int height = 0;
};

class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the native window (replacing an earlier one) at `origin` with
    // `size`, both in logical pixels; false when it cannot be created or
    // onWindowCreated() refuses.
    bool createTopLevel(const wchar_t* title, LogicalPoint origin, LogicalSize size);
    // Ends the native window; the last window object alive also unregisters
    // the window class.
    void teardown();
    bool showNormal();
    // Makes `child` fill the client area and gives it the keyboard focus.
    void embedChildWindow(HWND child);
    HWND nativeHandle() const { return m_handle; }
    RECT clientArea() const;
    // Closing the window then ends the message loop.
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }

    // How many window objects are alive, and whether the class is registered.
    static int liveWindowCount();
    static bool windowClassRegistered();

protected:
    virtual LRESULT handleWindowMessage(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onWindowCreated();
    virtual void onWindowDestroyed();

private:
    friend LRESULT CALLBACK staticWindowProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);
    void endNativeWindow();

    bool m_quitWhenClosed = false;
    HWND m_handle = nullptr;
    HWND m_child = nullptr;
};

// The fixed class name of every window of the program.
inline constexpr const wchar_t* kWindowClassName = L"PARLOWEN_HOST_WINDOW";

// The "AppsUseLightTheme" value of the current user; none when unreadable.
std::optional<std::uint32_t> readAppsUseLightTheme();
// Sets the window's dark title bar from that value (unreadable: untouched).
void applyTitleBarTheme(HWND handle);
// The DPI of the monitor nearest `point` (96 when the system cannot tell).
unsigned monitorDpiAt(POINT point);

LRESULT CALLBACK staticWindowProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam);

} // namespace parlowen::win32

#endif // _WIN32
