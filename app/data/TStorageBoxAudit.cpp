/*
 * Carries a check-out record between the object and its BoxControl row. The date setters raise
 * Modified and a stamp flag; Save reads these to decide whether to write at all and whether to put
 * the present moment into the two When columns, and resets them once the row is posted.
 * FindControl looks up the row of ControlID in the live table or, for Restore, in its twin, before
 * the base class locks, deletes or restores it. ControlID therefore has to be set before Load or
 * Restore; 0 stands for a record without a row.
 */
#include "app/data/TStorageBoxAudit.h"

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/EngineNames.h"
#include "app/data/ShownDates.h"
#include "app/data/TNextID.h"
#include "app/data/UiServices.h"

namespace cartavelo {

namespace {

// How the not-found messages name a check-out.
std::string KeyText(const TApplicationState& state, std::int32_t boxID, TDateTime checkOutDate) {
  return "StorageBoxID " + std::to_string(boxID) + " and CheckOutDate " + ShownDate(state, checkOutDate);
}

// A null date becomes 0, the object's value for no date. Save goes the other way and clears the
// columns of a date of 0, so an empty date survives a load and a save.
TDateTime DateOrZero(const brisel::TField& field) { return field.IsNull() ? 0 : field.AsDateTime(); }

// True when cutting the value down to its day changes it. A moment at exactly midnight cannot be
// told from a plain day and so gets no stamp.
bool HasTimeOfDay(TDateTime value) { return brisel::DateOf(value) != value; }

}  // namespace

TStorageBoxAuditRecClass::TStorageBoxAuditRecClass(const TDataContext& context)
    : TSQLRecClass(context, "Storage Box Check Out/In", "tblBoxControl") {
  TStorageBoxAuditRecClass::Clear();
  // Clear leaves the key alone, so it is set apart here.
  ControlID = 0;
}

void TStorageBoxAuditRecClass::Clear() {
  TSQLRecClass::Clear();
  // Assigning an empty value struct to the base part resets its fields in one go, and a field
  // added to that struct later is covered too. ControlID is declared outside it and survives,
  // which Load relies on.
  static_cast<TStorageBoxAuditValues&>(*this) = {};
  CheckOutStampDue = false;
  CheckInStampDue = false;
}

void TStorageBoxAuditRecClass::SetBoxID(std::int32_t value) { SetField(BoxID, value); }

// The whole value is compared, time included: moving a check-out from 9:00 to 10:00 of the same
// day makes its stamp due again. Setting the old value back does not lower the flags; that is left
// to Clear and a successful Save.
void TStorageBoxAuditRecClass::SetStampedDate(TDateTime& field, bool& stampDue, TDateTime value) {
  if (value != field) {
    Modified = true;
    stampDue = true;
  }
  field = value;
}

void TStorageBoxAuditRecClass::SetCheckOutDate(TDateTime value) {
  SetStampedDate(CheckOutDate, CheckOutStampDue, value);
}

void TStorageBoxAuditRecClass::SetCheckedOutTo(std::string_view value) { SetField(CheckedOutTo, value); }

void TStorageBoxAuditRecClass::SetCheckInDate(TDateTime value) { SetStampedDate(CheckInDate, CheckInStampDue, value); }

void TStorageBoxAuditRecClass::SetComments(std::string_view value) { SetField(Comments, value); }

void TStorageBoxAuditRecClass::Load() {
  // The not-found message names the check-out the caller asked for.
  const std::int32_t boxID = BoxID;
  const TDateTime checkOutDate = CheckOutDate;
  // Clearing comes before the lookup, so a failed load leaves an empty record that still has its
  // ControlID, not a mix of old and new fields.
  Clear();
  if (ControlID == 0) return;
  TBriselTable& table = *Context.Data.tblBoxControl;
  if (!FindControl(table)) RaiseLoadNotFound(KeyText(Context.State, boxID, checkOutDate));
  BoxID = table.FieldByName("BoxID")->AsInteger();
  CheckOutDate = DateOrZero(*table.FieldByName("CheckOutDate"));
  CheckedOutTo = table.FieldByName("CheckedOutTo")->AsString();
  CheckedOutBy = table.FieldByName("CheckedOutBy")->AsString();
  CheckedOutWhen = DateOrZero(*table.FieldByName("CheckedOutWhen"));
  CheckInDate = DateOrZero(*table.FieldByName("CheckInDate"));
  CheckedInBy = table.FieldByName("CheckedInBy")->AsString();
  CheckedInWhen = DateOrZero(*table.FieldByName("CheckedInWhen"));
  Comments = table.FieldByName("Comments")->AsString();
}

bool TStorageBoxAuditRecClass::Save(std::string_view userName) {
  // CheckedOutBy and CheckedInBy are plain fields: assigning one does not raise Modified, so a
  // change to them alone is not written. Set a date or another field through its setter as well.
  if (!Modified) return true;
  // Checked before the try block and before the table is touched, so a text that is too long
  // leaves no pending row to cancel.
  CheckTextsFit({{"CheckedOutTo", CheckedOutTo}});
  TBriselTable& table = *Context.Data.tblBoxControl;
  // The new ID and stamps wait in locals until the post has succeeded. A failed save thus leaves
  // the object with its old key and its flags still up, ready to be tried again.
  std::int32_t storedID = ControlID;
  TDateTime outStamp = CheckedOutWhen;
  TDateTime inStamp = CheckedInWhen;
  try {
    // found stays false both for a new record and for one whose row has gone. Both cases need a
    // fresh ID below, while a row that was found keeps its own.
    const bool found = ControlID != 0 && FindControl(table);
    if (ControlID == 0) {
      table.Append();
    } else if (!EditOrRecreate(table, found, userName, "Box Control record is missing",
                               "The " + DisplayName +
                                   " record no longer exists in the database.  Do you want to re-create the record?")) {
      return false;
    }
    if (!found) {
      // A new row, also for a record whose row went meanwhile.
      storedID = GetNextID(Context.Data, "BoxControl");
      table.FieldByName("ControlID")->SetAsInteger(storedID);
    }
    table.FieldByName("BoxID")->SetAsInteger(BoxID);
    table.FieldByName("Comments")->SetAsString(Comments);
    if (CheckOutDate > 0) {
      table.FieldByName("CheckOutDate")->SetAsDateTime(CheckOutDate);
      table.FieldByName("CheckedOutTo")->SetAsString(CheckedOutTo);
      table.FieldByName("CheckedOutBy")->SetAsString(CheckedOutBy);
      // The date column keeps the day only; the moment goes to the stamp.
      if (CheckOutStampDue && HasTimeOfDay(CheckOutDate)) {
        outStamp = brisel::LocalNow();
        table.FieldByName("CheckedOutWhen")->SetAsDateTime(outStamp);
      }
    } else {
      // The four columns are emptied together, so that no name or stamp outlives the date it
      // belongs to.
      for (const char* column : {"CheckOutDate", "CheckedOutWhen", "CheckedOutTo", "CheckedOutBy"})
        table.FieldByName(column)->Clear();
      outStamp = 0;
    }
    if (CheckInDate > 0) {
      table.FieldByName("CheckInDate")->SetAsDateTime(CheckInDate);
      table.FieldByName("CheckedInBy")->SetAsString(CheckedInBy);
      // With a plain day, or a date not set since the last load or save, the CheckedInWhen of an
      // existing row is left as it stands.
      if (CheckInStampDue && HasTimeOfDay(CheckInDate)) {
        inStamp = brisel::LocalNow();
        table.FieldByName("CheckedInWhen")->SetAsDateTime(inStamp);
      }
    } else {
      for (const char* column : {"CheckInDate", "CheckedInWhen", "CheckedInBy"}) table.FieldByName(column)->Clear();
      inStamp = 0;
    }
    table.Post();
  } catch (const brisel::EDatabaseError& error) {
    // Also after a platform error: a half-made row left pending would be
    // written by the table's next post.
    CancelPending(table);
    // The cast gives null for a database error that carries no engine code; such an error takes
    // the message path below. A key violation is thrown on instead, so that a box's save can roll
    // back and pass it on. Thrown from inside this handler, it does not reach the catch-all that
    // follows.
    const auto* engineError = dynamic_cast<const EBriselEngineError*>(&error);
    if (engineError != nullptr && engineError->ErrorCode == brisel::BRISEL_KEYVIOL) {
      throw EDupStorageBoxAuditError(
          "This Storage Box has already been Checked Out.  Please make sure this is the box you want.");
    }
    ShowMessage("Storage Box Control save error",
                FailureText("saving") + error.what() + "\n\n" + "The record was NOT saved.");
    return false;
  } catch (...) {
    CancelPending(table);
    throw;
  }
  // Saving the object again updates this row instead of adding another.
  ControlID = storedID;
  CheckedOutWhen = outStamp;
  CheckedInWhen = inStamp;
  CheckOutStampDue = false;
  CheckInStampDue = false;
  Modified = false;
  return true;
}

bool TStorageBoxAuditRecClass::Delete(std::string_view userName, bool noCopy) {
  // The lookup also places the table on the row to be deleted. A record never stored has no row to
  // find and counts as deleted; a stored one whose row is missing raises an error.
  if (!FindControl(*Context.Data.tblBoxControl)) {
    if (ControlID == 0) return true;
    RaiseDeleteNotFound(KeyText(Context.State, BoxID, CheckOutDate));
  }
  if (!DeleteInTransactions(userName, noCopy, "Storage Box Control delete error")) return false;
  // Only after success is the object emptied and its key dropped, so a later save cannot aim at
  // the deleted row. After a failure it keeps its fields.
  Clear();
  ControlID = 0;
  return true;
}

bool TStorageBoxAuditRecClass::Restore(std::string_view userName) {
  // The row is sought in the twin, by ControlID alone. BoxID and CheckOutDate serve just for the
  // wording of the error, as the caller set them.
  if (!FindControl(*Context.DeletedModule().tblBoxControlDelete))
    RaiseRestoreNotFound(KeyText(Context.State, BoxID, CheckOutDate));
  const TRestoreTexts texts{.ErrorHeading = "Storage Box Control restore error",
                            .ErrorWithCode = false,
                            .DuplicateHeading = "Storage Box Control record already exists",
                            .DuplicateText = "The " + DisplayName +
                                             " record has already been re-created for this StorageBox.  This record "
                                             "can not be restored.",
                            .BusyAfterMessage = true};
  if (!RestoreInTransactions(userName, texts)) return false;
  // The restored row is not read into the object, which ends up empty with ControlID 0. To see the
  // record, set its ControlID again and call Load.
  Clear();
  ControlID = 0;
  return true;
}

// The check-out's row is looked for with what other workstations changed
// taken in, so that a row one of them deleted is missing here too.
bool TStorageBoxAuditRecClass::FindControl(TBriselTable& table) const {
  return FindRow(table, {Variant(ControlID)}, true);
}

bool TStorageBoxAuditRecClass::Lock(std::string_view userName) {
  // The lookup runs first, as the argument, so the table already stands on the row when the base
  // takes its lock.
  return LockFound(FindControl(*Context.Data.tblBoxControl), userName);
}

bool TStorageBoxAuditRecClass::Unlock(std::string_view userName) {
  return UnlockFound(FindControl(*Context.Data.tblBoxControl), userName);
}

}  // namespace cartavelo
