/*
 * Registers the platform services under their names. The text-to-speech and screen-saver providers
 * build default implementations. The screen-saver factory picks the Windows or D-Bus inhibitor at
 * compile time. The URL launcher, file dialogs and window manager get an empty factory here.
 */
#include "platform/platform_providers.h"

#include "platform/file_dialogs.h"
#include "platform/qt_text_to_speech.h"
#ifdef _WIN32
#include "platform/windows_screen_saver_inhibitor.h"
#else
#include "platform/dbus_screen_saver_inhibitor.h"
#endif
#include "platform/url_launcher.h"
#include "platform/window_manager.h"

namespace parlowen {

const Provider<UrlLauncher> urlLauncherProvider{"urlLauncherProvider", {}};

const Provider<FileDialogs> fileDialogsProvider{"fileDialogsProvider", {}};

const Provider<TextToSpeech> textToSpeechProvider{
    "textToSpeechProvider",
    [](Providers&) { return std::make_shared<QtTextToSpeech>(); },
};

// The declared return type makes both compile-time branches return the base-class pointer the
// provider holds.
const Provider<ScreenSaverInhibitor> screenSaverInhibitorProvider{
    "screenSaverInhibitorProvider",
    [](Providers&) -> std::shared_ptr<ScreenSaverInhibitor> {
#ifdef _WIN32
        return std::make_shared<WindowsScreenSaverInhibitor>();
#else
        // The name the desktop shows beside the reason.
        return std::make_shared<DBusScreenSaverInhibitor>(QStringLiteral("禾风听"));
#endif
    },
};

const Provider<WindowManager> windowManagerProvider{"windowManagerProvider", {}};

} // namespace parlowen
