// The label name record class: a name under which papers are filed (a
// customer, a vendor, an employee), in a label name category, kept in table
// LabelName. Folders hold one or more label names; deleting a label name
// carries it out of every folder that holds it (a folder whose only label it
// was goes with it) and restoring it brings all of that back.
//
//   TLabelNameRecClass label(context);
//   label.LabelID = id;
//   label.Load();                          // ERecNotFoundError when gone
//   label.SetLabelName("Acme");            // the first change locks the row
//   label.Save(context.State.CurrentUser); // EDupLabelNameError for a used name
//
// The unit also fills the label-name lists and grid and the list of deleted
// label names, as rows (FillerRows.h) with raw texts, and keeps this
// workstation's semaphore slot on the label-name table, by which every
// running copy makes itself known to the others.
//
// A record object, and the slot, belong to the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataErrors.h"
#include "app/data/FillerRows.h"
#include "app/data/TSQLRec.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

class TAppDBDataMod;
class TFolderRecClass;

// A save met a label name in use already (names compare without case).
class EDupLabelNameError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TLabelNameRecClass : public TSQLRecClass {
 public:
  explicit TLabelNameRecClass(const TDataContext& context);

  std::int32_t LabelID = 0;          // 0: not stored yet
  std::int32_t LabelCategoryID = 0;  // 0: none
  std::string LabelName;
  bool ActiveFlag = true;
  // The ID a save of a new row gives it, taken from NextID by the caller
  // (an import takes them in blocks); 0: the save takes the next one.
  std::int32_t IDForNewRow = 0;
  // Where a save of a new row appends it in a run of many (an import), so
  // that the table is not moved onto each; none: through the table.
  brisel::TBriselTable::TRecordAppender* Appender = nullptr;

  // The base's reset, an empty name, no category, active. LabelID stays.
  void Clear() override;
  // Reads the row of LabelID (after Clear); nothing more for LabelID 0.
  // Raises ERecNotFoundError when the row is gone.
  void Load();

  // Writes a changed object: edits its row (after the lock re-check), asks
  // before re-creating a row that went meanwhile, or appends a new row under
  // a new ID. The row's lock is released by the write. Raises
  // EDupLabelNameError for a name in use; a failed save leaves LabelID as
  // it was.
  bool Save(std::string_view userName) override;
  // Needs the label-name table to itself: refused with a message while any
  // other copy or session has it open. Moves the row into its twin, carries
  // the label out of every folder that holds it (a folder with no other
  // label is deleted whole) and marks its contents deleted earlier; all or
  // nothing. The table is held exclusive from the check to the end, and
  // this workstation's slot is taken again afterwards. Raises
  // ERecDeleteFailedError when the row is gone; noCopy is not consulted.
  bool Delete(std::string_view userName, bool noCopy) override;
  // Brings the deleted label name back with the folder contents and the
  // folders its delete carried along, and takes its mark off contents that
  // stay deleted for another reason. Raises ERecRestoreFailedError when the
  // twin has no row of LabelID.
  bool Restore(std::string_view userName) override;
  // The base's lock of the row; a row not stored only records the holder.
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

  // The first change of an unchanged object locks its row for the current
  // user (whatever that answers), then marks it.
  void SetModified(bool value) { MarkModified(value); }
  bool GetModified() const { return Modified; }
  void SetLabelName(std::string_view value);
  void SetLabelCategoryID(std::int32_t value);
  void SetActiveFlag(bool value);
  // The category's description; "<No Label Name Category>" for none or a
  // category that is gone.
  std::string GetCategoryDesc();

 private:
  // The delete's cascade over the folders that hold the label, and the
  // restore's way back; false after a message.
  using TFolderList = std::vector<std::unique_ptr<TFolderRecClass>>;
  bool CarryOutOfFolders(std::string_view userName, const TFolderList& folders);
  bool BringBackFromFolders(std::string_view userName);
};

// The label names in name order, each with its LabelID and its active mark;
// "<New Label Name>" (ID 0, no active mark) first when withNewItem; only
// active names when activeOnly; only those of the category when
// labelCategoryID is above 0.
std::vector<TListRow> FillLabelNameList(const TDataContext& context, bool withNewItem, bool activeOnly,
                                        std::int32_t labelCategoryID);

// The label-name grid: name, category ("<No Label Name Category>" for
// none), "Yes"/"No" for active, and the LabelID; HasDeleted when the twin
// holds deleted label names.
TGridFill FillLabelNameGrid(const TDataContext& context);

// The deleted label names in name order, each with its LabelID.
std::vector<TListRow> ListDeletedLabelNames(const TDataContext& context);

// --- this workstation's semaphore slot on tblLabelName

inline constexpr std::int32_t SemaphoreSlotCount = 1024;

// Takes the lowest free slot (1 to 1024) of the module's label-name table's
// semaphores, trying each once, without waiting, and keeps it until the
// table closes; the module notes it (HeldSlot). Answers the slot, 0 when
// every slot is busy. A slot held already is kept and answered.
std::int32_t TakeWorkstationSlot(TAppDBDataMod& module);
// The slot this workstation holds on the module's table, 0 for none.
std::int32_t WorkstationSlot(const TAppDBDataMod& module);
// Gives the slot back (when the table is still open) and forgets it.
void ReleaseWorkstationSlot(TAppDBDataMod& module);

}  // namespace cartavelo
