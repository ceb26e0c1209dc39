#include "app/ui/main/MainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "app/data/UiServices.h"

namespace cartavelo {

TfrmMain::TfrmMain(TAppDBDataMod& module, TDeletedDataMod& deleted, TUiServices& ui, QWidget* parent)
    : QMainWindow(parent), Module(module), Deleted(deleted), Ui(ui) {
  setObjectName("frmMain");
  setWindowTitle("Cartavelo");
  resize(900, 600);
  auto* body = new QWidget(this);
  body->setObjectName("pnlBody");
  setCentralWidget(body);
  const TApplicationState& state = Module.State;
  InterfacePreferences = std::make_unique<TPreferenceListClass>(Module.Context(&Deleted));
  LoadInterfacePreferences(*InterfacePreferences, Ui, Settings);
  statusBar()->showMessage(QString::fromStdString((state.SampleMode ? "Sample data: " : "Data: ") + state.DataFolder +
                                                  "    User: " + state.CurrentUser));
}

TfrmMain::~TfrmMain() = default;

std::string TfrmMain::StartupState() const {
  if (isMaximized()) return "0";
  const QRect client = geometry();
  return std::to_string(client.top()) + "," + std::to_string(client.left()) + "," + std::to_string(client.width()) +
         "," + std::to_string(client.height());
}

void TfrmMain::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (Shown) return;
  Shown = true;
  QTimer::singleShot(0, this, [this] {
    Splash.reset();
    if (OnFirstShown) OnFirstShown();
  });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!Closed) {
    Closed = true;
    SaveInterfacePreferences(*InterfacePreferences, Settings, StartupState(), Module.State.CurrentUser);
    ReleaseWorkstationSlot(Module);
    Module.CloseDatabase();
    Ui.SetBusyCursor(false);
  }
  event->accept();
}

}  // namespace cartavelo
