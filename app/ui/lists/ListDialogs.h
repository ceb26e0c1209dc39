// Opens the list windows: the seven reference lists and the folder list,
// each modal over the factory's data.
//
//   if (OpenReferenceList(dialogs, TReferenceListKind::DocTypes)) ...   // rebuild the box grid
//
// Main thread only.
#pragma once

#include <cstdint>

namespace cartavelo {

class TMainDialogs;

enum class TReferenceListKind : std::uint8_t {
  LabelCategories,
  DocTypes,
  DocCategories,
  BoxLocations,
  LabelNames,
  Periods,
  Users
};

// Answers whether the main window's box grid must be rebuilt (storage
// boxes' destroy dates changed).
bool OpenReferenceList(TMainDialogs& dialogs, TReferenceListKind kind);
void OpenFolderList(TMainDialogs& dialogs);

}  // namespace cartavelo
