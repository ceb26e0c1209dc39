// The Tab order of a window as its user reads the screen: top to bottom and,
// along a row, left to right; a group box or frame is gone through whole
// before the next one. The application applies it to every window as it
// shows, and again when a part of a shown window appears (a wizard's page),
// so that forms set no Tab order of their own; a form that opens with the
// focus elsewhere than in its first field says so in its showEvent.
//
//   OrderTabsByScreen(dialog);  // after the layout has placed the widgets
//
// Main thread only.
#pragma once

#include <vector>

class QWidget;

namespace cartavelo {

// The widgets of window that Tab stops at, in screen order.
std::vector<QWidget*> ScreenTabStops(QWidget& window);
// Links those widgets into the window's Tab chain in that order; a
// multi-line box or an item view among them passes Tab on (no tab character
// is typed into the box; the arrow keys move between the view's cells).
void OrderTabsByScreen(QWidget& window);

}  // namespace cartavelo
