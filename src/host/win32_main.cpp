// The parlowen executable on Windows: prepares the process (console, COM),
// opens the native top-level window, which loads the application library
// from the "data" folder beside the program, and runs the message loop until
// that window is closed. (main.cpp is the host of the other systems.)

#ifdef _WIN32

#include "host/engine_host_window.h"
#include "host/win32/host_rules.h"
#include "host/win32/win32_process.h"

#include <QApplication>

#include <clocale>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    using namespace parlowen;
    win32::prepareConsole();
    // Qt's own OLE use (drag and drop, the clipboard) needs this apartment.
    win32::initialiseComApartment();

    win32::EngineProject project = win32::engineProjectFromFolder("data");
    project.entrypointArguments = win32::commandLineArgumentsUtf8();

    // The library's widgets need the application object; on Windows Qt reads
    // its own arguments from the process's command line.
    char programName[] = "parlowen";
    char* argv[] = {programName, nullptr};
    int argc = 1;
    QApplication application(argc, argv);
    // The native window's close ends the program, not the view's.
    QApplication::setQuitOnLastWindowClosed(false);
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");

    EngineHostWindow window(project);
    if (!window.createTopLevel(L"parlowen", {10, 10}, {1280, 720}))
        return 1;
    window.setQuitWhenClosed(true);

    // Qt's event loop is the Win32 message loop (get, translate, dispatch);
    // the quit message the closed window posts ends it.
    QApplication::exec();
    win32::releaseComApartment();
    return 0;
}

#endif // _WIN32
