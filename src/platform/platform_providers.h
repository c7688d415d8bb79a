#pragma once

#include "core/di/providers.h"

namespace parlowen {

class FileDialogs;
class ScreenSaverInhibitor;
class TextToSpeech;
class UrlLauncher;
class WindowManager;

// The platform services screens and services use.
// Opens web pages outside the application. There is no default in this
// layer: the UI layer installs the desktop's (overrideWith), tests a recorder.
extern const Provider<UrlLauncher> urlLauncherProvider;
// The file pickers of the screens. There is no default in this layer: without
// one (a read throws) screens open the desktop's dialogs; tests install
// scripted ones.
extern const Provider<FileDialogs> fileDialogsProvider;
// The platform's speech synthesis: QtTextToSpeech, whose engine starts on the
// first call (never at start-up). Tests install a recorder.
extern const Provider<TextToSpeech> textToSpeechProvider;
// Keeps the display awake while a video plays: the desktop's
// org.freedesktop.ScreenSaver over the session bus, SetThreadExecutionState
// on Windows. Tests install a recorder or run on a private bus.
extern const Provider<ScreenSaverInhibitor> screenSaverInhibitorProvider;
// The desktop window's manager. It belongs to the host's window; StartUp
// lends it out (overrideWithValue). Without it a read throws, and screens
// treat the service as missing.
extern const Provider<WindowManager> windowManagerProvider;

} // namespace parlowen
