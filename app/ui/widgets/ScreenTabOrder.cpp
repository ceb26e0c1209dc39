#include "app/ui/widgets/ScreenTabOrder.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>

namespace cartavelo {

namespace {

bool TakesTab(const QWidget& widget) {
  return (widget.focusPolicy() & Qt::TabFocus) != 0 && widget.focusProxy() == nullptr;
}

// Controls whose children are their own parts (an item view's viewport, a
// combo box's edit): Tab stops at the control, never inside it.
bool IsWholeControl(const QWidget& widget) {
  if (qobject_cast<const QScrollArea*>(&widget) != nullptr) return false;
  return qobject_cast<const QAbstractScrollArea*>(&widget) != nullptr ||
         qobject_cast<const QComboBox*>(&widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr;
}

bool HoldsStops(const QWidget& widget) {
  if (TakesTab(widget)) return true;
  if (IsWholeControl(widget)) return false;
  for (QObject* object : widget.children()) {
    const auto* child = qobject_cast<const QWidget*>(object);
    if (child != nullptr && !child->isWindow() && HoldsStops(*child)) return true;
  }
  return false;
}

// The children of parent in reading order: rows by their tops (a widget
// whose top lies beside the row's topmost widget joins that row), each row
// left to right; equal places keep the order of creation.
std::vector<QWidget*> InReadingOrder(const QWidget& parent) {
  // Only what Tab stops at takes part: a label or a frame drawn behind the
  // controls would otherwise make rows of its own.
  std::vector<QWidget*> children;
  for (QObject* object : parent.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (child != nullptr && !child->isWindow() && HoldsStops(*child)) children.push_back(child);
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
  std::vector<QWidget*> ordered;
  for (std::size_t first = 0; first < children.size();) {
    const QRect lead = children[first]->geometry();
    std::size_t end = first + 1;
    while (end < children.size() && children[end]->y() <= lead.bottom()) ++end;
    std::stable_sort(children.begin() + static_cast<std::ptrdiff_t>(first),
                     children.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    ordered.insert(ordered.end(), children.begin() + static_cast<std::ptrdiff_t>(first),
                   children.begin() + static_cast<std::ptrdiff_t>(end));
    first = end;
  }
  return ordered;
}

void CollectStops(const QWidget& parent, std::vector<QWidget*>& stops) {
  for (QWidget* child : InReadingOrder(parent)) {
    if (TakesTab(*child)) stops.push_back(child);
    if (!IsWholeControl(*child)) CollectStops(*child, stops);
  }
}

// A multi-line box passes Tab on to the next control, as a form's memo does
// (no tab character is typed into it), and so does a grid or list, whose
// cells the arrow keys move between.
void PassTabOn(QWidget& widget) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(&widget)) plain->setTabChangesFocus(true);
  if (auto* rich = qobject_cast<QTextEdit*>(&widget)) rich->setTabChangesFocus(true);
  if (auto* view = qobject_cast<QAbstractItemView*>(&widget)) view->setTabKeyNavigation(false);
}

}  // namespace

std::vector<QWidget*> ScreenTabStops(QWidget& window) {
  std::vector<QWidget*> stops;
  CollectStops(window, stops);
  return stops;
}

void OrderTabsByScreen(QWidget& window) {
  const std::vector<QWidget*> stops = ScreenTabStops(window);
  for (QWidget* stop : stops) PassTabOn(*stop);
  for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace cartavelo
