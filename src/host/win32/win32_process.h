#pragma once

// What the Windows entry point does to the process before any window: the
// debug console, the COM apartment and the command line as UTF-8.

#ifdef _WIN32

#include <string>
#include <vector>

namespace parlowen::win32 {

// Attaches to the console of the parent process (a program started from a
// console writes there); without one, opens a console of its own only under a
// debugger.
void prepareConsole();

// Opens a console and points the standard output and error at it.
void attachDebugConsole();

// The process's command line split with the shell's rules, without the
// program name, each word as UTF-8; empty when it cannot be split.
std::vector<std::string> commandLineArgumentsUtf8();

// "" for a null text and for text that is not valid UTF-16.
std::string wideToUtf8(const wchar_t* text);

// The UI thread's single-threaded COM apartment (the file dialogs, drag and
// drop and the shell need it).
bool initialiseComApartment();
void releaseComApartment();

} // namespace parlowen::win32

#endif // _WIN32
