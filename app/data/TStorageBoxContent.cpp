/*
 * Lets a box treat a folder as one of its items by passing each operation to FolderRec, after
 * handing it the ID, box or marker it needs. Save and Delete raise the shared DataChanged flag
 * once they succeed. Save and Lock turn exceptions into false, while Load, Delete and Restore let
 * them through.
 */
#include "app/data/TStorageBoxContent.h"

#include "app/data/AppState.h"

namespace cartavelo {

TStorageBoxContentRecClass::TStorageBoxContentRecClass(const TDataContext& context) : FolderRec(context) {
  Clear();
  DisplayName = "StorageBox Content";
}

void TStorageBoxContentRecClass::Clear() {
  Removed = false;
  FolderRec.Clear();
}

std::string TStorageBoxContentRecClass::GetDescription() {
  return FolderRec.GetDisplayName() + " - " + FolderRec.GetPeriodDesc() + " " + FolderRec.GetDocTypeDesc();
}

void TStorageBoxContentRecClass::Load() {
  // Clear touches neither FolderID nor BoxID, so the ID to load is still there for the next line.
  Clear();
  FolderRec.FolderID = FolderID;
  FolderRec.Load();
}

bool TStorageBoxContentRecClass::Save(std::string_view userName) {
  try {
    FolderRec.SetBoxID(Removed ? 0 : BoxID);
    // The chain stops at the first refusal: a folder that cannot be locked is not saved.
    if (!FolderRec.Lock(userName) || !FolderRec.Save(userName) || !FolderRec.Unlock(userName)) return false;
  } catch (...) {
    // The box's save rolls back and reports the failure as a whole.
    return false;
  }
  FolderRec.Context.State.DataChanged = true;
  return true;
}

bool TStorageBoxContentRecClass::Delete(std::string_view userName) {
  FolderRec.DeletedByMarker = DeletedByMarker;
  if (!FolderRec.Delete(userName, true)) return false;
  FolderRec.Context.State.DataChanged = true;
  return true;
}

bool TStorageBoxContentRecClass::Restore(std::string_view userName) {
  FolderRec.FolderID = FolderID;
  return FolderRec.Restore(userName);
}

bool TStorageBoxContentRecClass::Lock(std::string_view userName) {
  try {
    return FolderRec.Lock(userName);
  } catch (...) {
    return false;
  }
}

}  // namespace cartavelo
