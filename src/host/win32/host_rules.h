#pragma once

// The decisions of the Windows host that need no Windows: the DPI arithmetic
// of the first window, the title-bar theme from the system setting, when to
// open a console, the UTF-16 to UTF-8 conversion of the arguments and what
// the application library is started with. Portable, so they are tested on
// every system; the Win32 code calls them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::win32 {

// Windows' reference DPI: a scale of 1.0.
inline constexpr unsigned kBaseDpi = 96;

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The monitor's DPI over 96, as a real number.
double dpiScale(unsigned dpi);

// Logical origin and size times `scale`, each truncated toward zero.
PixelRect scaledWindowRect(int x, int y, int width, int height, double scale);

// The title bar from the "AppsUseLightTheme" value: none when the value could
// not be read (the system draws it), dark when it is 0, light otherwise.
std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme);

// A console of its own only for a program that found no console to attach
// to and runs under a debugger.
bool wantsOwnDebugConsole(bool attachedToParentConsole, bool debuggerPresent);

// Strict UTF-16 to UTF-8: text with an unpaired surrogate converts to "".
std::string utf16ToUtf8(std::u16string_view text);

// The command-line words after the program name, each as UTF-8 (a word that
// does not convert becomes "").
std::vector<std::string> argumentsAfterProgramName(const std::vector<std::u16string>& words);

// What the host starts the application library with. The paths are relative
// to the program's own folder, written the Windows way.
struct EngineProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string applicationLibraryPath;
    std::string entrypointName; // empty: the library's default entry point
    std::vector<std::string> entrypointArguments;
    int engineOption1 = 0;
    int engineOption2 = 0;
};

// The library's asset folder name inside the project folder.
inline constexpr std::string_view kAssetsFolderName = "app_assets";

EngineProject engineProjectFromFolder(std::string_view folder);

} // namespace parlowen::win32
