// One folder filed in a storage box, as the box holds it: the folder's
// record object and what the box is to do with it at its next save (file it
// in the box, or take it out). The box (TStorageBox.h) owns its contents and
// saves, deletes and restores them with itself; the storage box form adds
// them and shows them by GetDescription.
//
//   auto content = std::make_unique<TStorageBoxContentRecClass>(context);
//   content->FolderID = folderID;
//   content->Load();                      // ERecNotFoundError when gone
//   box.AddContent(std::move(content));   // filed by the box's Save
//
// Objects of the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/data/DataErrors.h"
#include "app/data/TFolder.h"

namespace cartavelo {

// Declared for the box's save, which passes it on after rolling back;
// nothing in the data layer raises it.
class EDupStorageBoxContentError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TStorageBoxContentRecClass {
 public:
  explicit TStorageBoxContentRecClass(const TDataContext& context);
  TStorageBoxContentRecClass(const TStorageBoxContentRecClass&) = delete;
  TStorageBoxContentRecClass& operator=(const TStorageBoxContentRecClass&) = delete;

  // The box the folder is to be filed in.
  std::int32_t BoxID = 0;
  std::int32_t FolderID = 0;
  // The folder is to be taken out of the box at the next save.
  bool Removed = false;
  // The folder, made with the box's data context.
  TFolderRecClass FolderRec;
  std::string DisplayName;
  // Handed to the folder when the box is deleted with its folders.
  std::string DeletedByMarker;

  void Clear();
  // The folder's name, period and document type, as the box form lists it.
  std::string GetDescription();
  // Reads the folder of FolderID; its ERecNotFoundError passes on.
  void Load();
  // A folder in no box (or in a deleted one) that is not being taken out.
  bool IsNew() const { return FolderRec.BoxID <= 0 && !Removed; }

  // Files the folder in BoxID (in no box when Removed): locks, saves and
  // unlocks it as userName. Any failure, also an exception, gives false.
  bool Save(std::string_view userName);
  // Deletes the folder with its contents, marked DeletedByMarker.
  bool Delete(std::string_view userName);
  // Restores the folder of FolderID from the deleted-records twins.
  bool Restore(std::string_view userName);
  // Locks the folder; any failure, also an exception, gives false.
  bool Lock(std::string_view userName);
};

}  // namespace cartavelo
