#include "app/ui/app/Application.h"

#include <QWidget>
#include <exception>
#include <string>

#include "app/data/UiServices.h"
#include "app/ui/widgets/ScreenTabOrder.h"

namespace cartavelo {

TCartaveloApplication::TCartaveloApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Cartavelo");
  setOrganizationName("Quillan");
  setApplicationDisplayName("Cartavelo");
}

void ShowEscapedException(TUiServices& ui) {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowOkMessage(ui, "", std::string("Error: ") + error.what(), mkError);
  } catch (...) {
    ShowOkMessage(ui, "", "Error: an unexpected failure", mkError);
  }
}

namespace {

constexpr const char* TabsOrdered = "cartaveloTabsOrdered";

// A window orders its Tab stops by the screen when it shows, its widgets
// placed by now; a part that appears in a shown window (a wizard's next
// page) has just been placed and orders the window again.
void OrderTabsOnShow(QObject* receiver) {
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (widget == nullptr) return;
  QWidget* window = widget->window();
  const Qt::WindowType type = window->windowType();
  if (type != Qt::Window && type != Qt::Dialog) return;
  if (widget == window) {
    window->setProperty(TabsOrdered, true);
  } else if (!window->property(TabsOrdered).toBool()) {
    return;
  }
  OrderTabsByScreen(*window);
}

}  // namespace

bool TCartaveloApplication::notify(QObject* receiver, QEvent* event) {
  try {
    if (event->type() == QEvent::Show) OrderTabsOnShow(receiver);
    return QApplication::notify(receiver, event);
  } catch (...) {
    ++CaughtExceptions;
    ShowEscapedException(Services != nullptr ? *Services : UiServices());
    return false;
  }
}

}  // namespace cartavelo
