/*
 * Gives the start-up sequence its windows and data modules, and lets a request to end the run
 * override the opening screen at any point. Ending is never reset, so once EndRun has run each
 * later call of ShowOpeningScreen answers Exit.
 */
#include "app/ui/app/ProgramStartup.h"

#include <QCoreApplication>

#include "app/data/AppDataMod.h"
#include "app/data/DataFolder.h"
#include "app/data/DelDataMod.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/OpeningScreen.h"
#include "app/ui/app/Splash.h"

namespace cartavelo {

TProgramStartupHost::TProgramStartupHost(TAppDBDataMod& module, TUiServices& ui) : Module(module), Ui(ui) {}

// Defined here because deleting what the unique pointers hold needs the complete classes.
TProgramStartupHost::~TProgramStartupHost() = default;

TOpeningAnswer TProgramStartupHost::ShowOpeningScreen() {
  if (Ending) return {TOpeningChoice::Exit, {}};
  TfrmOpeningScreen screen(Ui, DefaultDataFolder());
  Screen = &screen;
  Ui.SetBusyCursor(false);
  screen.exec();
  Screen = nullptr;
  // EndRun may have been called while exec ran its event loop, so the flag is tested again before
  // the screen's answer is used.
  if (Ending) return {TOpeningChoice::Exit, {}};
  return {screen.Choice, screen.ChosenFolder};
}

void TProgramStartupHost::EndRun() {
  Ending = true;
  if (Screen != nullptr) Screen->EndRun();
}

void TProgramStartupHost::ShowSplash() {
  Splash = std::make_unique<TfrmSplash>(Ui);
  Splash->BuildFlag = false;
  Splash->show();
  CentreOnWorkArea(*Splash);
  Splash->repaint();
  QCoreApplication::processEvents();
}

void TProgramStartupHost::CloseSplash() { Splash.reset(); }

std::string TProgramStartupHost::DefaultDataFolder() {
  std::string folder;
  GetAppDataDir(Ui, folder);
  return folder;
}

void TProgramStartupHost::OpenDatabase(std::string& folder, bool createIfMissing) {
  Module.OpenDatabase(folder, createIfMissing);
}

void TProgramStartupHost::CreateDeletedModule() { Deleted = std::make_unique<TDeletedDataMod>(Module.State, Ui); }

}  // namespace cartavelo
