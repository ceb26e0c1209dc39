// The program's way from its start to the main window: which data folder
// it opens (the settings, the opening screen, the sample data), in which
// order the windows show, and when the run ends early. The windows and the
// data modules are behind TStartupHost, so that tests drive every branch
// with fakes and the program hands in the real ones:
//
//   TProgramStartupHost host(module, ui);      // the opening screen, splash, modules
//   if (RunStartup(AppState(), ui, host, ProgramFolder())) { ... the main window, the loop ... }
//
// Settings are read and written through the settings facade
// (platform/registry) under "\Software\Quillan\Cartavelo". Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace cartavelo {

struct TApplicationState;
class TUiServices;

// What the opening screen answered.
enum class TOpeningChoice : std::uint8_t {
  SampleData = 0,  // also the answer of a screen closed in any other way
  Exit = 1,
  DataFolder = 2,  // the folder in Folder
};

struct TOpeningAnswer {
  TOpeningChoice Choice = TOpeningChoice::SampleData;
  std::string Folder;
};

class TStartupHost {
 public:
  virtual ~TStartupHost() = default;
  // The opening screen, modal.
  virtual TOpeningAnswer ShowOpeningScreen() = 0;
  // The splash, shown and painted at once; closed again when the start
  // fails (the main window closes it otherwise).
  virtual void ShowSplash() = 0;
  virtual void CloseSplash() = 0;
  // The data folder when the settings name none.
  virtual std::string DefaultDataFolder() = 0;
  // The data module's OpenDatabase: may change folder, may set the state's
  // ExitRequested.
  virtual void OpenDatabase(std::string& folder, bool createIfMissing) = 0;
  // Makes the deleted-records module; may set ExitRequested.
  virtual void CreateDeletedModule() = 0;
};

// Settings of the start-up (section "Initialization", "Folders").
inline constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";
inline constexpr const char* FoldersKey = "\\Software\\Quillan\\Cartavelo\\Folders";

// Whether the opening screen is to show: "ShowSampleScreen" missing, empty
// or "Y".
bool OpeningScreenWanted();

// The start-up from the settings to the deleted-records module. Clears
// SampleMode, DataChanged and ExitRequested, chooses and opens the data
// folder, shows the splash and stores the program's folder as "AppDir".
// True when the main window is to be made; false when the run ends (the
// splash closed again).
//
// When the opening screen shows, the database opens once, after its
// choice: a folder that does not hold a database yet would otherwise ask
// for one before the user could choose the sample data. A choice of the
// folder opened already (trailing "/" aside) does not reopen it.
bool RunStartup(TApplicationState& state, TUiServices& ui, TStartupHost& host, const std::string& programFolder);

}  // namespace cartavelo
