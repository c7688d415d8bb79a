#pragma once

#include <QString>

namespace parlowen::test {

// A private Xvfb with openbox running on it, for tests that need what only a
// window manager does: minimising, closing from the title bar or by its
// keys, reparenting. Call before QApplication exists; DISPLAY and the xcb
// platform then point at it. False (nothing left running) when either cannot
// be started; the tests then skip.
bool startXvfbWithWindowManager(int width = 1280, int height = 800);
// Stops openbox and the Xvfb started above.
void stopXvfbWithWindowManager();

// The X window id (as xdotool prints it) of the first mapped client window
// whose title is `title`, waiting up to `timeoutMs`; empty when none came.
QString findClientWindow(const QString& title, int timeoutMs = 15000);
// Runs xdotool with `arguments` on the display above; true when it exits 0.
bool xdotool(const QStringList& arguments);

} // namespace parlowen::test
