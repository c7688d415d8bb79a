/*
 * Prepares the Windows process before any window opens. It chooses between the parent's console
 * and a console of its own, turns the wide command line into UTF-8 arguments, and starts and ends
 * the calling thread's single-threaded COM apartment. The functions share no state. The apartment
 * pair belongs to one thread, with releaseComApartment following a successful
 * initialiseComApartment.
 */
#ifdef _WIN32

#include "host/win32/win32_process.h"

#include "host/win32/host_rules.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <string_view>

namespace parlowen::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");

void prepareConsole()
{
    // AttachConsole succeeds only when the parent process has a console, so a program started
    // without one gets false here.
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (wantsOwnDebugConsole(attached, IsDebuggerPresent() != 0))
        attachDebugConsole();
}

void attachDebugConsole()
{
    if (!AllocConsole())
        return;
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // The C++ streams follow the reopened C streams; Qt writes its messages
    // through the C streams, so it needs nothing more.
    std::ios::sync_with_stdio();
    std::cout.clear();
    std::cerr.clear();
}

std::vector<std::string> commandLineArgumentsUtf8()
{
    int count = 0;
    // The shell splits the whole command line, program name included. The array is a single
    // LocalFree block, so every word is copied into an owned string before the block is freed.
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return {};
    std::vector<std::u16string> utf16;
    utf16.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        utf16.emplace_back(reinterpret_cast<const char16_t*>(words[i]));
    LocalFree(words);
    return argumentsAfterProgramName(utf16);
}

std::string wideToUtf8(const wchar_t* text)
{
    if (!text)
        return {};
    // The cast rests on the static_assert above: wchar_t and char16_t have the same width, so the
    // buffer reads as UTF-16 as it is.
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

bool initialiseComApartment()
{
    // SUCCEEDED also accepts S_FALSE, which the call returns when the thread already has this
    // apartment; either result still needs a matching CoUninitialize.
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void releaseComApartment()
{
    CoUninitialize();
}

} // namespace parlowen::win32

#endif // _WIN32
