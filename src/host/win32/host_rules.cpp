/*
 * Computations the Win32 host calls without needing Windows: the DPI scale and scaled window
 * rectangle, the title-bar theme, the console choice, a strict UTF-16 to UTF-8 encoder for the
 * command-line words, and the project paths built under one folder.
 */
#include "host/win32/host_rules.h"

namespace parlowen::win32 {

double dpiScale(unsigned dpi)
{
    // For example, 144 DPI gives 1.5 and 96 gives 1.0.
    return static_cast<double>(dpi) / static_cast<double>(kBaseDpi);
}

PixelRect scaledWindowRect(int x, int y, int width, int height, double scale)
{
    // A cast to int truncates toward zero, as the window's creation wants.
    return {static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(width * scale),
            static_cast<int>(height * scale)};
}

std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    // Only 0 means dark; any other value read, such as 1, means light.
    return *appsUseLightTheme == 0;
}

bool wantsOwnDebugConsole(bool attachedToParentConsole, bool debuggerPresent)
{
    return !attachedToParentConsole && debuggerPresent;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // Three bytes per UTF-16 unit covers the worst case: a unit below 0x10000 encodes in at most
    // three bytes, and a surrogate pair's two units in four.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both
            // units are consumed.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate with no high one before it also turns the whole text into "".
            return {};
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> argumentsAfterProgramName(const std::vector<std::u16string>& words)
{
    std::vector<std::string> out;
    // Index 0 is the program name, so zero or one word gives an empty result.
    for (std::size_t i = 1; i < words.size(); ++i)
        out.push_back(utf16ToUtf8(words[i]));
    return out;
}

EngineProject engineProjectFromFolder(std::string_view folder)
{
    EngineProject project;
    const std::string base(folder);
    // Each path is the folder joined with a backslash, so a folder ending in one gets a doubled
    // separator.
    project.assetsPath = base + "\\" + std::string(kAssetsFolderName);
    project.icuDataPath = base + "\\icudtl.dat";
    project.applicationLibraryPath = base + "\\app.dll";
    return project;
}

} // namespace parlowen::win32
