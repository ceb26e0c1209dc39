#include "app/ui/app/Application.h"

#include <exception>
#include <string>

#include "app/data/UiServices.h"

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

bool TCartaveloApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ++CaughtExceptions;
    ShowEscapedException(Services != nullptr ? *Services : UiServices());
    return false;
  }
}

}  // namespace cartavelo
