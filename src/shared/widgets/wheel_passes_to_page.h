#pragma once

class QWidget;

namespace parlowen {

// A drop-down, spin box or slider on a page that scrolls never takes the
// mouse wheel: the wheel goes on to the page, which scrolls, so a learner
// scrolling past the control does not change what it holds (and stores).
// The control no longer takes focus from the wheel either; a click, the
// keyboard and its own popup still change it.
void passWheelToPage(QWidget* control);

} // namespace parlowen
