// The program's application object: its names, and the last net under
// every event handler. An exception that a slot or event handler lets go
// never travels into Qt's event loop: notify() catches it and shows its
// message through the user-interface services, and the program goes on.
// Handlers are still written to catch what they expect (RunGuarded); this
// is for what they did not. Every window's Tab order follows its screen
// (OrderTabsByScreen, set as it shows).
//
//   TCartaveloApplication application(argc, argv);
//   application.Services = &ui;
#pragma once

#include <QApplication>

namespace cartavelo {

class TUiServices;

class TCartaveloApplication : public QApplication {
 public:
  TCartaveloApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Where caught exceptions are shown; the installed services when none.
  TUiServices* Services = nullptr;
  // How many exceptions the net caught in this run.
  int CaughtExceptions = 0;
};

// The net itself, for applications made elsewhere (the tests'): shows the
// message of the exception being handled as "Error: " + its message.
void ShowEscapedException(TUiServices& ui);

}  // namespace cartavelo
