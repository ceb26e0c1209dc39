/*
 * Takes the start-up from stored settings to an open database and answers whether the main window
 * may be made. RunStartup finds the data folder, opens it at once or after the opening screen's
 * answer, then makes the deleted-records module. Host steps report a wish to end through
 * state.ExitRequested, which is therefore checked after each step that may set it.
 */
#include "app/ui/app/Startup.h"

#include "app/data/AppState.h"
#include "app/data/UiServices.h"
#include "platform/registry/Registry.h"

namespace cartavelo {
namespace {

std::string ReadSetting(const char* key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key)) return {};
  return settings.ReadString(name);
}

void WriteSetting(const char* key, const char* name, const std::string& value) {
  brisel::TRegistry settings;
  if (settings.OpenKey(key, true)) settings.WriteString(name, value);
}

std::string WithoutTrailingDelimiter(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The size check keeps the root folder: "/data//" becomes "/data", but "/" stays "/".
  return folder;
}

bool SameFolder(const std::string& a, const std::string& b) {
  return WithoutTrailingDelimiter(a) == WithoutTrailingDelimiter(b);
}

}  // namespace

bool OpeningScreenWanted() {
  const std::string value = ReadSetting(InitializationKey, "ShowSampleScreen");
  return value.empty() || value == "Y";
}

bool RunStartup(TApplicationState& state, TUiServices& ui, TStartupHost& host, const std::string& programFolder) {
  state.SampleMode = false;
  state.DataChanged = false;
  ui.SetBusyCursor(true);
  const bool showScreen = OpeningScreenWanted();
  state.ExitRequested = false;

  state.DataFolder = ReadSetting(FoldersKey, "AppDataDir");
  if (state.DataFolder.empty()) state.DataFolder = host.DefaultDataFolder();
  bool opened = false;
  if (!showScreen) {
    host.OpenDatabase(state.DataFolder, false);
    if (state.ExitRequested) {
      ui.SetBusyCursor(false);
      return false;
    }
    opened = true;
  }

  // Copied after the early open, which may have changed DataFolder, so without an opening screen
  // the comparison below finds the same folder and skips a second open.
  std::string chosen = state.DataFolder;
  if (showScreen) {
    const TOpeningAnswer answer = host.ShowOpeningScreen();
    ui.SetBusyCursor(true);
    switch (answer.Choice) {
      case TOpeningChoice::SampleData:
        chosen = ReadSetting(FoldersKey, "SampleDataDir");
        if (chosen.empty()) chosen = ui.DocumentsFolder() + "/Cartavelo/SampleData";
        state.SampleMode = true;
        break;
      case TOpeningChoice::Exit:
        state.ExitRequested = true;
        ui.SetBusyCursor(false);
        return false;
      case TOpeningChoice::DataFolder:
        WriteSetting(FoldersKey, "AppDataDir", answer.Folder);
        chosen = answer.Folder;
        break;
    }
  }

  host.ShowSplash();
  if (!opened || !SameFolder(chosen, state.DataFolder)) {
    // Must be worked out before DataFolder is overwritten, or the two would always match. Only a
    // folder other than the configured one may be created.
    const bool createIfMissing = !SameFolder(chosen, state.DataFolder);
    state.DataFolder = chosen;
    host.OpenDatabase(state.DataFolder, createIfMissing);
  }
  if (!state.ExitRequested) host.CreateDeletedModule();
  if (state.ExitRequested) {
    host.CloseSplash();
    ui.SetBusyCursor(false);
    return false;
  }
  WriteSetting(FoldersKey, "AppDir", WithoutTrailingDelimiter(programFolder));
  // The busy cursor stays on here; the caller ends it once the main window shows.
  return true;
}

}  // namespace cartavelo
