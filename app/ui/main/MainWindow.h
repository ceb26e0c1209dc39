// The main window: for now the frame that the storage-box grid and the
// commands will fill. It loads the interface settings when it is made,
// closes the splash once it shows, comes to the front when another start
// asks, and on closing saves the interface settings (with its place on the
// screen) and closes the database (which gives up this workstation's slot).
//
//   TfrmMain window(module, deleted, ui);
//   window.Splash = std::move(splash);
//   window.show();
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/app/AppGlobals.h"

class QLabel;

namespace cartavelo {

class TAppDBDataMod;
class TDeletedDataMod;
class TPreferenceListClass;
class TUiServices;

class TfrmMain : public QMainWindow {
 public:
  TfrmMain(TAppDBDataMod& module, TDeletedDataMod& deleted, TUiServices& ui, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Restores, raises and activates the window.
  void BringToFront();
  // The splash of the start-up, closed when this window first shows.
  std::unique_ptr<QWidget> Splash;
  // Runs once, after the window first showed.
  std::function<void()> OnFirstShown;

  TInterfaceSettings Settings;
  // "0" when maximised, else top, left, client width and height.
  std::string StartupState() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TAppDBDataMod& Module;
  TDeletedDataMod& Deleted;
  TUiServices& Ui;
  std::unique_ptr<TPreferenceListClass> InterfacePreferences;
  bool Shown = false;
  bool Closed = false;
};

}  // namespace cartavelo
