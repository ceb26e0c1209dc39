// The program's state for one run, which the start-up, the main window, the
// forms and the record classes share: who works, on which data folder, with
// which rights, and whether data changed or the run is to end. The data
// layer reaches it through the data context it is handed (DataContext.h);
// the process's one instance (AppState()) is for the start-up that builds
// that context. Used on the main thread only; Reset() begins again from the
// start-up values.
#pragma once

#include <cstdint>
#include <string>

namespace cartavelo {

// Values of TApplicationState::AccessRights.
inline constexpr std::int32_t UpdateAccessRights = 8191;
inline constexpr std::int32_t ReadOnlyAccessRights = 1;
inline constexpr std::int32_t NoAccessRights = 0;

struct TApplicationState {
  std::string CurrentUser;        // the user in effect; record locks carry it
  std::string ProgramDateFormat;  // the date format of all dates shown and typed
  std::string DataFolder;         // the folder of the open database
  bool SampleMode = false;        // the sample database is open
  bool DataChanged = false;       // data changed since the start or the last backup
  std::int32_t AccessRights = NoAccessRights;
  bool ExitRequested = false;  // the run is to end (start-up aborted or exit chosen)

  void Reset() { *this = TApplicationState(); }
};

// The run's state, for the program's start-up to build its data context over.
TApplicationState& AppState();

}  // namespace cartavelo
