// The check-out records of storage boxes: one row of BoxControl each time a
// box leaves the store, the same row completed when it comes back. A storage
// box loads its rows as its audit list and saves, deletes and restores them
// with itself; the check-out form edits one record directly.
//
//   TStorageBoxAuditRecClass audit(context);
//   audit.SetBoxID(boxID);
//   audit.SetCheckOutDate(brisel::LocalToday());
//   audit.SetCheckedOutTo("Ann");
//   audit.CheckedOutBy = context.State.CurrentUser;
//   audit.Save(context.State.CurrentUser);  // ControlID is the stored row's now
//
// A box counts as out while one of its rows has no check-in date. Save starts
// no transaction (a box's save holds one around it); Delete and Restore run
// in their own unless the caller's runs.
//
// Record objects belong to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/data/TSQLRec.h"
#include "engine/components/BriselTypes.h"

namespace cartavelo {

// A save met a key in use already.
class EDupStorageBoxAuditError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

// A check-out's fields but its key, as Clear leaves them.
struct TStorageBoxAuditValues {
  std::int32_t BoxID = 0;
  brisel::TDateTime CheckOutDate = 0;  // 0: none
  std::string CheckedOutTo;
  std::string CheckedOutBy;
  // When a check-out with a time of day was saved; written by Load and Save
  // only.
  brisel::TDateTime CheckedOutWhen = 0;
  brisel::TDateTime CheckInDate = 0;  // 0: still out
  std::string CheckedInBy;
  // When a check-in with a time of day was saved; written by Load and Save
  // only.
  brisel::TDateTime CheckedInWhen = 0;
  std::string Comments;
};

class TStorageBoxAuditRecClass : public TSQLRecClass, public TStorageBoxAuditValues {
 public:
  explicit TStorageBoxAuditRecClass(const TDataContext& context);

  std::int32_t ControlID = 0;  // 0: a record not stored yet

  // Every field but ControlID back to empty.
  void Clear() override;
  // Reads the row of ControlID (nothing more for 0); ERecNotFoundError when
  // it is gone. The row's lock holder is not read.
  void Load();
  // Writes a modified record: a new row for ControlID 0, else the row of
  // ControlID (one deleted meanwhile is re-created under a new ID when the
  // user says so). Either way the object takes the stored row's ControlID,
  // so that saving it again updates that row. A check-out or check-in date
  // of 0 stores nulls in its columns. Raises EDupStorageBoxAuditError on a
  // duplicate key.
  bool Save(std::string_view userName) override;
  // Moves the row to its twin, marked DeletedByMarker (unless noCopy); true
  // for a record never stored.
  bool Delete(std::string_view userName, bool noCopy) override;
  // Brings the twin's row of ControlID back.
  bool Restore(std::string_view userName) override;
  // The base lock on a stored row; a new record only notes the holder.
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

  void SetBoxID(std::int32_t value);
  void SetCheckOutDate(brisel::TDateTime value);
  void SetCheckedOutTo(std::string_view value);
  void SetCheckInDate(brisel::TDateTime value);
  void SetComments(std::string_view value);

 private:
  // Positions table (the check-outs' table or its twin) on the row of
  // ControlID.
  bool FindControl(brisel::TBriselTable& table) const;
  // A check-out or check-in date's setter: a changed date marks the record
  // modified and its stamp due.
  void SetStampedDate(brisel::TDateTime& field, bool& stampDue, brisel::TDateTime value);

  // A date set since the last load or save: its stamp is due when it
  // carries a time of day.
  bool CheckOutStampDue = false;
  bool CheckInStampDue = false;
};

}  // namespace cartavelo
