// The storage box record class: a box is the carton that holds file folders.
// TStorageBoxRecClass loads a box with its folders and its check-out records,
// saves the box together with its folder assignments and check-outs in one
// transaction, deletes a box with or without its folders (its check-outs
// always go along) into the deleted-records twins, restores exactly what its
// delete took away, and locks and unlocks the box row. The fillers of the
// same unit hand the user interface the box grid, the box lists, the deleted
// boxes, the boxes due for destruction and those holding a document type, as
// rows (FillerRows.h); UpdateBoxDestroyDates recomputes destroy dates after a
// document type's retention changed.
//
//   TStorageBoxRecClass box(context);     // BoxID 0: a new box
//   box.Lock(context.State.CurrentUser);
//   box.SetBoxNum("A-12");
//   box.AddContent(std::move(content));   // a folder to file in it
//   box.Save(context.State.CurrentUser);  // box and folders, or nothing
//   box.Unlock(context.State.CurrentUser);
//
// Objects and fillers of the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataErrors.h"
#include "app/data/FillerRows.h"
#include "app/data/TSQLRec.h"
#include "app/data/TStorageBoxAudit.h"
#include "app/data/TStorageBoxContent.h"
#include "engine/components/BriselTypes.h"

namespace cartavelo {

// A save met a box number in use already (in any letter case).
class EDupStorageBoxError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

// A box's fields but its key, as Clear leaves them.
struct TStorageBoxValues {
  std::int32_t LocationID = 0;
  std::string BoxNum;
  std::string BoxDesc;
  brisel::TDateTime CreateDate = 0;
  // The destroy date: CreateDate plus the largest retention of its folders.
  brisel::TDateTime ShreadDate = 0;
  std::string CreatedBy;
  std::string ShreadedBy;
  // 0: not destroyed.
  brisel::TDateTime DateShreaded = 0;
  std::string Comments;
  // Who last saved the box while it was destroyed, and when; written by
  // Save only.
  std::string UpdatedBy;
  brisel::TDateTime UpdatedWhen = 0;
};

class TStorageBoxRecClass : public TSQLRecClass, public TStorageBoxValues {
 public:
  explicit TStorageBoxRecClass(const TDataContext& context);
  ~TStorageBoxRecClass() override;

  std::int32_t BoxID = 0;
  std::vector<std::unique_ptr<TStorageBoxContentRecClass>> Contents;
  // The box's check-out records.
  std::vector<std::unique_ptr<TStorageBoxAuditRecClass>> Audits;

  // Every field but BoxID reset; the contents and check-outs freed.
  void Clear() override;
  // The box, its folders and its check-outs in one transaction (unless the
  // caller's runs); nothing is written for an unchanged box. Raises
  // EDupStorageBoxError for a box number in use and passes on
  // EDupStorageBoxAuditError, each after rolling back.
  bool Save(std::string_view userName) override;
  // The box into its deleted-records twin (the second argument of the
  // base's delete means deleteFolders here), its check-outs along, marked
  // "B" + BoxID: with deleteFolders its folders and their contents go along
  // with the same mark; else they stay, taken out of the box by negating
  // their BoxID. The folders and check-outs are those stored at the time.
  bool Delete(std::string_view userName, bool deleteFolders) override;
  // The box of BoxID back, with what its delete took along: its
  // check-outs, and the folders it deleted (not those deleted on their own
  // before) with their contents, or the folders it took out of the box.
  bool Restore(std::string_view userName) override;
  // Each in a short transaction of its own (unless the caller's runs); a
  // box not stored yet only notes the holder.
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

  void SetLocationID(std::int32_t value);
  void SetBoxNum(std::string_view value);
  void SetCreateDate(brisel::TDateTime value);
  void SetShreadDate(brisel::TDateTime value);
  void SetCreatedBy(std::string_view value);
  void SetDateShreaded(brisel::TDateTime value);
  void SetShreadedBy(std::string_view value);
  void SetBoxDesc(std::string_view value);
  void SetComments(std::string_view value);

  // The box's own fields, any content new or to be taken out, or any
  // check-out changed.
  bool GetModified() const;
  // BoxNum + " (" + BoxDesc + ")".
  std::string GetDisplayName() const { return BoxNum + " (" + BoxDesc + ")"; }
  // "<Unknown Location>" when the location is gone.
  std::string GetLocationDesc() const;
  std::int32_t GetContentCount() const { return static_cast<std::int32_t>(Contents.size()); }
  TStorageBoxContentRecClass* GetContent(std::int32_t index) const {
    return Contents.at(static_cast<std::size_t>(index)).get();
  }
  // The last content of the folder, or none.
  TStorageBoxContentRecClass* FindContent(std::int32_t folderID) const;
  std::int32_t GetAuditCount() const { return static_cast<std::int32_t>(Audits.size()); }
  TStorageBoxAuditRecClass* GetAudit(std::int32_t index) const {
    return Audits.at(static_cast<std::size_t>(index)).get();
  }
  // The last check-out without a check-in date (the box is out), or none.
  TStorageBoxAuditRecClass* GetOpenCheckOut() const;
  // The largest retention in months of the folders staying in the box; 0
  // without any. A folder without a document type counts 12.
  std::int32_t GetMaxRetentionMonths();
  // The box takes the content.
  bool AddContent(std::unique_ptr<TStorageBoxContentRecClass> content);

  // Reads the box row only; ERecNotFoundError when it is gone.
  void LoadRow();
  // Reads the box row, its folders and its check-outs. A folder or
  // check-out that cannot be read leaves its list empty; the box's own
  // fields stay read.
  void Load();

 private:
  // Positions table (the boxes' table or its twin) on the row of BoxID.
  bool FindBox(brisel::TBriselTable& table) const;
  bool SaveContents(std::string_view userName, bool restoring);
};

// The box grid: box number, description, location ("<Unknown Location>"
// for none), create and destroy dates in the program's date format, the
// state ("Destroyed", else "Checked Out" while a check-out is open, else
// empty), the destroyed mark "Y"/"N" and the BoxID; the two dates also as
// sort values of columns 3 and 4 (none for an empty date). One query for all
// boxes.
// HasDeleted: a box deleted directly can be restored.
TGridFill FillStorageBoxGrid(const TDataContext& context);

// Which control a box list is for: a combo box lists "<New Storage Box>"
// (ID 0) first when asked and BoxNum + " (" + BoxDesc + ")"; a list box the
// same without the new item; a string list BoxDesc + " (" + BoxNum + ")".
enum class TBoxListTarget : std::uint8_t { ComboBox, ListBox, StringList };
// The boxes in box-number order, only those of the location when
// locationID is above 0.
std::vector<TListRow> FillStorageBoxList(const TDataContext& context, TBoxListTarget target, std::int32_t locationID,
                                         bool withNewItem);

// The boxes deleted directly: BoxNum + "|" + BoxDesc and the BoxID.
std::vector<TListRow> ListDeletedBoxes(const TDataContext& context);

// The boxes whose destroy date lies between the two dates (both included),
// loaded with their folders, in description order.
std::vector<std::unique_ptr<TStorageBoxRecClass>> ListBoxesByDestroyDate(const TDataContext& context,
                                                                         brisel::TDateTime fromDate,
                                                                         brisel::TDateTime toDate);

// The boxes, not destroyed, that hold a folder of the document type.
std::vector<std::int32_t> ListBoxesWithDocType(const TDataContext& context, std::int32_t docTypeID);

// Recomputes each box's destroy date from its create date and the largest
// retention of its folders, and saves the boxes whose date changed as the
// current user.
void UpdateBoxDestroyDates(const TDataContext& context, const std::vector<std::int32_t>& boxIDs);

}  // namespace cartavelo
