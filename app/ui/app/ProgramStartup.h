// The start-up's windows and data modules as the program has them (the
// TStartupHost of Startup.h): the opening screen and the splash on Qt, the
// data module the program made, and the deleted-records module made here.
#pragma once

#include <memory>
#include <string>

#include "app/ui/app/Startup.h"

namespace cartavelo {

class TAppDBDataMod;
class TDeletedDataMod;
class TUiServices;
class TfrmSplash;
class TfrmOpeningScreen;

class TProgramStartupHost : public TStartupHost {
 public:
  TProgramStartupHost(TAppDBDataMod& module, TUiServices& ui);
  ~TProgramStartupHost() override;

  TOpeningAnswer ShowOpeningScreen() override;
  void ShowSplash() override;
  void CloseSplash() override;
  std::string DefaultDataFolder() override;
  void OpenDatabase(std::string& folder, bool createIfMissing) override;
  void CreateDeletedModule() override;

  // The run is to end: the opening screen, shown or about to show, answers
  // Exit (EndRun).
  void EndRun();

  std::unique_ptr<TfrmSplash> Splash;
  std::unique_ptr<TDeletedDataMod> Deleted;

 private:
  TAppDBDataMod& Module;
  TUiServices& Ui;
  TfrmOpeningScreen* Screen = nullptr;
  bool Ending = false;
};

}  // namespace cartavelo
