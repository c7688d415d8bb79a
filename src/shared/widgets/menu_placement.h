#pragma once

class QMenu;
class QToolButton;

namespace parlowen {

// Makes `button` open `menu` (instantly, as its own menu) below it with the
// two right edges aligned, kept inside the button's window: an app bar's
// buttons sit at the window's right edge, where a menu hung from the
// button's left edge would reach past the window.
void openMenuAlignedToEnd(QToolButton* button, QMenu* menu);

} // namespace parlowen
