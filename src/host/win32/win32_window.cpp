/*
 * Implements the program's top-level window over the raw Win32 API. createTopLevel registers the
 * one window class on first use and turns the logical origin and size into pixels for the monitor
 * under the origin. It then passes this object as the creation parameter. staticWindowProc stores
 * that pointer in the window's user data during WM_NCCREATE, and from then on routes messages to
 * the virtual handleWindowMessage. A file-wide count of live objects decides when the class is
 * unregistered. The dark title bar is re-read from the user's registry setting at creation and on
 * each colorisation change.
 */
#ifdef _WIN32

#include "host/win32/win32_window.h"

#include "host/win32/host_rules.h"

#include <dwmapi.h>

namespace parlowen::win32 {

namespace {

// The icon group of the executable's resources (host/win32/parlowen.rc).
constexpr int kIconResourceId = 101;
// The desktop window manager's "immersive dark mode" attribute.
constexpr DWORD kDarkModeAttribute = 20;
constexpr const wchar_t* kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Number of Win32Window objects constructed and not yet destroyed; shared by all windows and read
// by endNativeWindow.
int g_liveWindows = 0;

// A function-local static, so the flag exists before any window object is built.
bool& classRegistered()
{
    static bool registered = false;
    return registered;
}

void registerWindowClass()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = staticWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kIconResourceId));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassExW(&windowClass);
    // Set even when the registration failed: creation then fails and says so.
    classRegistered() = true;
}

void unregisterWindowClass()
{
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    classRegistered() = false;
}

// Non-client areas (title bar, borders) follow the monitor's DPI on the
// systems that have the call; older ones scale only the client area.
void enableNonClientDpiScaling(HWND handle)
{
    // Looked up at run time so that the program still starts where User32 lacks the export. The
    // call only takes effect while the window handles WM_NCCREATE, which is why staticWindowProc
    // makes it there.
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using Function = BOOL(WINAPI*)(HWND);
    auto function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (function)
        function(handle);
    FreeLibrary(user32);
}

void fillClientArea(HWND parent, HWND child)
{
    // Client coordinates start at 0,0, so the child covers the parent's whole client area; TRUE
    // repaints it at the new size.
    RECT area{};
    GetClientRect(parent, &area);
    MoveWindow(child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

} // namespace

Win32Window::Win32Window()
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    // Decremented before teardown so that, for the last object, endNativeWindow sees zero and
    // unregisters the class.
    --g_liveWindows;
    teardown();
}

int Win32Window::liveWindowCount()
{
    return g_liveWindows;
}

bool Win32Window::windowClassRegistered()
{
    return classRegistered();
}

bool Win32Window::createTopLevel(const wchar_t* title, LogicalPoint origin, LogicalSize size)
{
    // A second call first ends the earlier native window, so one object holds at most one handle.
    teardown();
    if (!classRegistered())
        registerWindowClass();

    // The DPI of the monitor under the logical origin sets the scale, so the window opens at its
    // intended size on that monitor.
    const double scale = dpiScale(monitorDpiAt(POINT{origin.x, origin.y}));
    const PixelRect rect = scaledWindowRect(origin.x, origin.y, size.width, size.height, scale);
    // Passing this as the creation parameter lets staticWindowProc bind the object during
    // WM_NCCREATE, so m_handle is already set when CreateWindowExW returns.
    HWND handle = CreateWindowExW(0, kWindowClassName, title, WS_OVERLAPPEDWINDOW, rect.x, rect.y, rect.width,
                                  rect.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!handle)
        return false;
    applyTitleBarTheme(handle);
    // When onWindowCreated refuses, the native window still exists; the next createTopLevel,
    // teardown or the destructor ends it.
    return onWindowCreated();
}

void Win32Window::endNativeWindow()
{
    // The hook runs first, while m_handle still names the window, except on the WM_DESTROY path,
    // which has cleared it.
    onWindowDestroyed();
    if (m_handle) {
        HWND handle = m_handle;
        // Cleared before DestroyWindow, which sends WM_DESTROY synchronously; the nested pass
        // through endNativeWindow then finds no handle and destroys nothing again.
        m_handle = nullptr;
        DestroyWindow(handle);
    }
    // While any object is alive the count is at least one, so only the destructor of the last
    // object reaches zero here.
    if (g_liveWindows == 0)
        unregisterWindowClass();
}

void Win32Window::teardown()
{
    endNativeWindow();
}

bool Win32Window::showNormal()
{
    return ShowWindow(m_handle, SW_SHOWNORMAL) != 0;
}

void Win32Window::embedChildWindow(HWND child)
{
    m_child = child;
    // The child is reparented first, so that fillClientArea sizes it in this window's client
    // coordinates.
    SetParent(child, m_handle);
    fillClientArea(m_handle, child);
    SetFocus(child);
}

RECT Win32Window::clientArea() const
{
    RECT area{};
    GetClientRect(m_handle, &area);
    return area;
}

LRESULT Win32Window::handleWindowMessage(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The native window is going: forget it before the teardown, which
        // would otherwise destroy it a second time.
        m_handle = nullptr;
        endNativeWindow();
        if (m_quitWhenClosed)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // lparam points to the rectangle the system proposes for the new DPI; applying it rescales
        // the window when it moves between monitors.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        // Keeps the embedded child filling the client area after every resize.
        if (m_child)
            fillClientArea(handle, m_child);
        return 0;
    case WM_ACTIVATE:
        // Handing focus back to the child on activation keeps keyboard input going to the embedded
        // view.
        if (m_child)
            SetFocus(m_child);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        // Re-reads the user's setting and reapplies it on each colorisation change.
        applyTitleBarTheme(handle);
        return 0;
    default:
        return DefWindowProcW(handle, message, wparam, lparam);
    }
}

bool Win32Window::onWindowCreated()
{
    return true;
}

void Win32Window::onWindowDestroyed() {}

std::optional<std::uint32_t> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_REG_DWORD accepts only a DWORD value. A missing key, a missing value or another type
    // gives a non-success status, and so no value.
    const LONG status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                                     nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void applyTitleBarTheme(HWND handle)
{
    // darkTitleBarFor maps the setting to on, off or nothing; with nothing the attribute is left
    // as the system set it.
    const std::optional<bool> dark = darkTitleBarFor(readAppsUseLightTheme());
    if (!dark)
        return;
    const BOOL enable = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(handle, kDarkModeAttribute, &enable, sizeof(enable));
}

unsigned monitorDpiAt(POINT point)
{
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    // GetDpiForMonitor lives in Shcore.dll from Windows 8.1 on; looked up at
    // run time so that the program still starts where it is missing.
    if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
        using Function = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
        auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT x = 0;
        UINT y = 0;
        // The effective DPI along x is used; a missing function, a failed call or a zero answer
        // falls through to the device-context query.
        const bool answered = function && SUCCEEDED(function(monitor, 0 /* effective DPI */, &x, &y)) && x > 0;
        FreeLibrary(shcore);
        if (answered)
            return x;
    }
    // Fallback: the screen's logical DPI, and kBaseDpi when even that is unavailable.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : kBaseDpi;
}

LRESULT CALLBACK staticWindowProc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    // WM_NCCREATE carries the creation parameters, so the object pointer is stored here. Messages
    // that arrive before it find no user data and get default handling.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* owner = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        enableNonClientDpiScaling(handle);
        // Setting m_handle here makes it valid for every later creation message, before
        // CreateWindowExW returns.
        owner->m_handle = handle;
        return DefWindowProcW(handle, message, wparam, lparam);
    }
    if (auto* owner = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA)))
        return owner->handleWindowMessage(handle, message, wparam, lparam);
    return DefWindowProcW(handle, message, wparam, lparam);
}

} // namespace parlowen::win32

#endif // _WIN32
