#pragma once

class QWidget;

namespace parlowen {

// Qt drops the window manager's close request (the title bar's close button)
// for a window that a modal dialog blocks: the button does nothing. A modal
// dialog that stands for its whole window, such as a page shown as a
// dialog, sets this property to true; while such a dialog is the active
// modal one, the request for `window` reaches it as `window->close()`, so
// its usual close handling (and the dialog's watch on it) runs.
inline constexpr char kTakesWindowCloseProperty[] = "takesWindowClose";

// Forwards the blocked close requests of `window` from now on, for as long
// as it exists. The window manager's close key (Alt+F4) is one of them while
// a pop-up of the window is open: the pop-up holds the keyboard, so the key
// reaches it instead; it then closes the pop-ups and the window. Only the
// X11 platform drops them this way; elsewhere this does nothing.
void forwardBlockedCloseRequests(QWidget* window);

} // namespace parlowen
