// The Windows host's window class on a real Win32 implementation (wine under
// Xvfb, tests/win32/run-wine-check): the size for the monitor's DPI, the
// title-bar setting, message forwarding, the embedded child, the quit on
// close and the window class's lifetime; and the command line as UTF-8.
// Prints one line per failed check; exit code 0 when all held.
#include "host/win32/host_rules.h"
#include "host/win32/win32_process.h"
#include "host/win32/win32_window.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace parlowen::win32;

namespace {

// Counters shared by every check; wmain prints them in the summary and derives the exit code from
// g_failures.
int g_failures = 0;
int g_checks = 0;

// Counts each check and prints its description only when it failed, so a run with no failures
// prints only the DPI line and the summary.
void check(bool held, const char* what)
{
    ++g_checks;
    if (!held) {
        ++g_failures;
        std::printf("FAILED: %s\n", what);
    }
}

// Test subclass that counts creations and teardowns and records every message passed to
// handleWindowMessage. It forwards each message to the base class, so the behaviour under test is
// unchanged.
class RecordingWindow : public Win32Window {
public:
    bool refuseCreation = false;
    int created = 0;
    int destroyed = 0;
    std::vector<UINT> seen;

protected:
    LRESULT handleWindowMessage(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        seen.push_back(message);
        return Win32Window::handleWindowMessage(handle, message, wparam, lparam);
    }
    bool onWindowCreated() override
    {
        ++created;
        // When refuseCreation is true, the short-circuit skips the base onWindowCreated, and the
        // false result must make createTopLevel fail.
        return !refuseCreation && Win32Window::onWindowCreated();
    }
    // Only counts teardowns and does not call the base hook.
    void onWindowDestroyed() override { ++destroyed; }
};

// Linear search over every recorded message; order and repeat counts are ignored.
bool sawMessage(const RecordingWindow& window, UINT message)
{
    for (UINT m : window.seen)
        if (m == message)
            return true;
    return false;
}

// Registry key under HKEY_CURRENT_USER whose AppsUseLightTheme value the title-bar checks write
// and delete.
constexpr const wchar_t* kPersonalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void setLightThemeValue(DWORD value)
{
    // Stores the value as a REG_DWORD of four bytes; RegSetKeyValueW creates the key if it is
    // missing.
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", REG_DWORD, &value, sizeof(value));
}

void checkCommandLine()
{
    // run-wine-check passes: plain "two words" 禾风听 ""
    const std::vector<std::string> args = commandLineArgumentsUtf8();
    // The expected list mirrors the four arguments run-wine-check passes, in order, including the
    // trailing empty one. The third entry is written as raw UTF-8 bytes.
    const std::vector<std::string> expected{"plain", "two words", "\xE7\xA6\xBE\xE9\xA3\x8E\xE5\x90\xAC", ""};
    check(args == expected, "the arguments after the program name reach the library in order, as UTF-8");
    check(wideToUtf8(nullptr).empty(), "a null text converts to an empty one");
    // 0xD800 is a high surrogate with no low surrogate after it. The conversion is expected to
    // give an empty result rather than a partial one.
    const wchar_t unpaired[] = {L'a', wchar_t(0xD800), L'b', 0};
    check(wideToUtf8(unpaired).empty(), "text with an unpaired surrogate converts to an empty one");
}

void checkCreationAndDpi()
{
    RecordingWindow window;
    check(window.createTopLevel(L"parlowen", {10, 10}, {1280, 720}), "the top-level window is created");
    check(window.created == 1, "onWindowCreated runs once");
    check(IsWindow(window.nativeHandle()) != 0, "the native handle is a window");
    check(Win32Window::windowClassRegistered(), "the window class is registered");
    check(!IsWindowVisible(window.nativeHandle()), "the window stays hidden until shown");

    // The DPI is looked up at the same point the window was requested at, so the expected
    // rectangle is scaled the same way the window should be.
    const unsigned dpi = monitorDpiAt(POINT{10, 10});
    const PixelRect expected = scaledWindowRect(10, 10, 1280, 720, dpiScale(dpi));
    RECT rect{};
    GetWindowRect(window.nativeHandle(), &rect);
    // RECT holds right and bottom edges, so they are turned into width and height to compare with
    // PixelRect.
    const PixelRect actual{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    std::printf("monitor DPI %u: window at %d,%d size %dx%d\n", dpi, actual.x, actual.y, actual.width, actual.height);
    check(actual == expected, "the window's position and size are scaled for the monitor's DPI");
    // This check runs only when the environment variable is set; otherwise any monitor DPI is
    // accepted.
    if (const char* wanted = std::getenv("PARLOWEN_EXPECTED_DPI"))
        check(dpi == static_cast<unsigned>(std::atoi(wanted)), "the monitor DPI is the one the display was set to");

    window.showNormal();
    check(IsWindowVisible(window.nativeHandle()) != 0, "showNormal shows the window");

    // The first handle is kept so the next check can prove that recreating the window destroyed
    // it.
    HWND first = window.nativeHandle();
    check(window.createTopLevel(L"parlowen", {10, 10}, {640, 480}), "a second creation succeeds");
    check(!IsWindow(first), "a second creation replaces the earlier native window");
    check(window.destroyed >= 1, "the replaced window's teardown ran onWindowDestroyed");
}

void checkRefusedCreation()
{
    RecordingWindow window;
    window.refuseCreation = true;
    check(!window.createTopLevel(L"parlowen", {10, 10}, {320, 240}), "a refused onWindowCreated fails the creation");
}

void checkTitleBarSetting()
{
    // Covers the value 0, the value 1 and an absent value in turn. The value is deleted at the end
    // of the function so later checks start without it.
    setLightThemeValue(0);
    check(readAppsUseLightTheme() == std::optional<std::uint32_t>(0), "AppsUseLightTheme 0 is read");
    check(darkTitleBarFor(readAppsUseLightTheme()) == std::optional<bool>(true), "a light-theme value 0 is dark");
    setLightThemeValue(1);
    check(darkTitleBarFor(readAppsUseLightTheme()) == std::optional<bool>(false), "a light-theme value 1 is light");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme");
    check(!readAppsUseLightTheme().has_value(), "a missing value reads as none");

    RecordingWindow window;
    window.createTopLevel(L"parlowen", {0, 0}, {320, 240});
    setLightThemeValue(0);
    // SendMessageW runs the window procedure before it returns, so seen already holds the message
    // when the check reads it.
    const LRESULT result = SendMessageW(window.nativeHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    check(result == 0 && sawMessage(window, WM_DWMCOLORIZATIONCOLORCHANGED),
          "a colour-setting change reaches the window and is answered");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme");
}

void checkChildAndMessages()
{
    RecordingWindow window;
    window.createTopLevel(L"parlowen", {0, 0}, {400, 300});
    // A plain STATIC control is created as the window's child, then handed to embedChildWindow,
    // which is expected to keep it sized to the client area.
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, window.nativeHandle(), nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    window.embedChildWindow(child);
    check(GetParent(child) == window.nativeHandle(), "the embedded child belongs to the window");
    auto fills = [&] {
        RECT client = window.clientArea();
        RECT childRect{};
        GetClientRect(child, &childRect);
        // Only right and bottom are compared, because GetClientRect always reports a top-left of
        // 0,0.
        return childRect.right == client.right && childRect.bottom == client.bottom;
    };
    check(fills(), "the embedded child fills the client area");
    SetWindowPos(window.nativeHandle(), nullptr, 0, 0, 600, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    check(sawMessage(window, WM_SIZE) && fills(), "after a resize the child still fills the client area");

    // The suggested rectangle starts at 20,30 and is 700 by 520, so the expected edges are right
    // 720 and bottom 550. Both halves of the wparam carry 144 DPI.
    RECT suggested{20, 30, 20 + 700, 30 + 520};
    check(SendMessageW(window.nativeHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested))
              == 0,
          "a DPI change is answered");
    RECT rect{};
    GetWindowRect(window.nativeHandle(), &rect);
    check(rect.left == 20 && rect.top == 30 && rect.right == 720 && rect.bottom == 550,
          "a DPI change moves the window to the suggested rectangle");
    // An arbitrary private message nothing handles; the default procedure answers it with 0.
    check(SendMessageW(window.nativeHandle(), WM_USER + 7, 0, 0) == 0, "other messages go to the default procedure");
}

void checkQuitOnClose()
{
    RecordingWindow window;
    window.createTopLevel(L"parlowen", {0, 0}, {320, 240});
    window.setQuitWhenClosed(true);
    window.showNormal();
    // The close is posted rather than sent, so it is handled inside the message loop below.
    PostMessageW(window.nativeHandle(), WM_CLOSE, 0, 0);
    MSG message{};
    int rounds = 0;
    BOOL got = 0;
    // GetMessageW returns 0 on WM_QUIT and -1 on error. The round cap of 100000 stops the loop if
    // no quit ever arrives, and on WM_QUIT message.wParam holds the exit code.
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0 && ++rounds < 100000) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    check(got == 0 && message.wParam == 0, "closing the window ends the message loop with code 0");
    check(window.nativeHandle() == nullptr, "the closed window forgets its native handle");
    check(window.destroyed >= 1, "closing runs onWindowDestroyed");
    // window is still in scope here, so the class must remain registered.
    check(Win32Window::windowClassRegistered(), "the class stays while a window object is alive");
}

void checkClassLifetime()
{
    {
        // The windows are allocated on the heap so the test controls the order in which they are
        // destroyed.
        auto* first = new RecordingWindow;
        auto* second = new RecordingWindow;
        first->createTopLevel(L"parlowen", {0, 0}, {200, 200});
        second->createTopLevel(L"parlowen", {0, 0}, {200, 200});
        delete first;
        check(Win32Window::windowClassRegistered(), "the class outlives the first of two window objects");
        delete second;
    }
    WNDCLASSEXW info{};
    // GetClassInfoExW requires cbSize to be set before the call.
    info.cbSize = sizeof(info);
    check(Win32Window::liveWindowCount() == 0, "no window object is alive");
    // Checks both the library's own flag and the system's view that the class is gone.
    check(!Win32Window::windowClassRegistered() && !GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info),
          "the last window object unregisters the class");
}

} // namespace

int wmain()
{
    checkCommandLine();
    checkCreationAndDpi();
    checkRefusedCreation();
    checkTitleBarSetting();
    checkChildAndMessages();
    checkQuitOnClose();
    // Runs last because it expects no window object alive, which holds once every earlier
    // function's local RecordingWindow has been destroyed.
    checkClassLifetime();
    std::printf("win32 window check: %d of %d checks held\n", g_checks - g_failures, g_checks);
    // The exit code is 0 only when no check failed.
    return g_failures == 0 ? 0 : 1;
}
