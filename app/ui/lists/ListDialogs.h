// Opens the list windows: the seven reference lists and the folder list,
// each modal over the factory's data; and the reference record forms.
//
//   if (OpenReferenceList(dialogs, TReferenceListKind::DocTypes)) ...   // rebuild the box grid
//
// Main thread only.
#pragma once

#include <cstdint>

#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

// The reference record form of the record's kind, on a loaded and locked
// record (TFormDialogs::ReferenceRecord).
TModalResult OpenReferenceRecordForm(TFormDialogs& dialogs, TSQLRecClass& record, TReferenceFormFlags& flags);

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
bool OpenReferenceList(TFormDialogs& dialogs, TReferenceListKind kind);
void OpenFolderList(TFormDialogs& dialogs);

}  // namespace cartavelo
