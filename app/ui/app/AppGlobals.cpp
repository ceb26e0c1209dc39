#include "app/ui/app/AppGlobals.h"

#include <filesystem>
#include <stdexcept>

#include "app/data/TPrefer.h"
#include "app/data/UiServices.h"
#include "app/ui/app/ProgramInfo.h"
#include "platform/registry/Registry.h"

namespace cartavelo {
namespace {

constexpr std::string_view StateKey = "\\Software\\Quillan\\Cartavelo\\State";

}  // namespace

void LoadInterfacePreferences(TPreferenceListClass& preferences, TUiServices& ui, TInterfaceSettings& settings) {
  preferences.Load();
  settings.ButtonBorders = preferences.GetValue("ShowButtonBorder") == "0";
  const std::string toolBar = preferences.GetValue("ToolBar");
  settings.ToolBarStyle = toolBar == "0"   ? tbSmallIcons
                          : toolBar == "1" ? tbSmallIconsWithText
                          : toolBar == "2" ? tbLargeIcons
                                           : tbLargeIconsWithText;
  const std::string backup = preferences.GetValue("DataBackupSetting");
  settings.BackupPromptSetting = backup == "0" ? bpAlways : backup == "1" ? bpWhenDataChanged : bpNever;

  const TPrinterFacts printer = ui.PrinterFacts();
  settings.PrinterMissing = printer.Missing;
  settings.CurrentPrinterName = printer.Missing ? std::string() : printer.Name;
  settings.Landscape = preferences.GetValue("Printer") != "0";

  int fontSettings = 0;
  try {
    fontSettings = std::stoi(preferences.GetValue("FontSettings"));
  } catch (const std::exception&) {
    fontSettings = 0;
  }
  if (fontSettings != ScreenDPI()) {
    brisel::TRegistry registry;
    if (registry.KeyExists(StateKey) && !registry.DeleteKey(StateKey))
      ShowOkMessage(ui, "", "Failed to Delete State Key", mkNone);
  }
}

bool SaveInterfacePreferences(TPreferenceListClass& preferences, const TInterfaceSettings& settings,
                              std::string_view startupState, std::string_view userName) {
  preferences.SetValue("ShowButtonBorder", settings.ButtonBorders ? "0" : "1");
  preferences.SetValue("ToolBar", std::to_string(settings.ToolBarStyle));
  preferences.SetValue("DataBackupSetting", std::to_string(settings.BackupPromptSetting));
  if (!settings.PrinterMissing) preferences.SetValue("Printer", settings.Landscape ? "1" : "0");
  preferences.SetValue("StartupState", startupState);
  preferences.SetValue("FontSettings", std::to_string(ScreenDPI()));
  if (!preferences.LockAll(userName)) return false;
  const bool saved = preferences.SaveChanged();
  preferences.UnlockAll(userName);
  return saved;
}

bool ConfirmExportFolder(TUiServices& ui, std::string_view file) {
  const std::filesystem::path folder = std::filesystem::path(std::string(file)).parent_path();
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return true;
  if (ui.ShowMessageDialog("Create folder ?",
                           "The folder you selected for your export file does not exist.  Would you like to create "
                           "this folder?",
                           mkConfirmation, mbYes | mbNo, 0) != mrYes)
    return false;
  std::filesystem::create_directories(folder, error);
  return !error && std::filesystem::is_directory(folder, error);
}

}  // namespace cartavelo
