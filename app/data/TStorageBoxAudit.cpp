#include "app/data/TStorageBoxAudit.h"

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/TNextID.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/components/BriselTypes.h"
#include "util/Dates.h"

namespace cartavelo {

using brisel::EBriselEngineError;
using brisel::TBriselTable;
using brisel::TDateTime;
using brisel::Variant;

namespace {

TBriselTable& Controls() { return *AppDBDataMod->tblBoxControl; }
TBriselTable& ControlTwins() { return *DeletedDataMod->tblBoxControlDelete; }

brisel::TBriselDatabase& DeletedDatabase() { return TwinDatabase(ControlTwins()); }

// Positions the table on the record's row. The lookup first takes in what
// other workstations changed, so that a row one of them deleted is missing
// here too.
bool FindRow(TBriselTable& table, std::int32_t controlID) {
  table.SetIndexName("");
  table.Refresh();
  return table.FindKeyValues({Variant(controlID)});
}

// A date as the program shows dates: its own date format once start-up set
// it, else the user's short date format.
std::string ShortDateText(TDateTime date) {
  std::string format = AppState().ProgramDateFormat;
  if (format.empty()) format = qsutil::DateFormat();
  // The format's separators stand as written.
  brisel::TFormatSettings settings = brisel::DefaultFormatSettings();
  settings.DateSeparator = "/";
  return brisel::FormatDateTime(format, date, settings);
}

// How the not-found messages name a check-out.
std::string KeyText(std::int32_t boxID, TDateTime checkOutDate) {
  return "StorageBoxID " + std::to_string(boxID) + " and CheckOutDate " + ShortDateText(checkOutDate);
}

TDateTime DateOrZero(const brisel::TField& field) { return field.IsNull() ? 0 : field.AsDateTime(); }

bool HasTimeOfDay(TDateTime value) { return brisel::DateOf(value) != value; }

}  // namespace

TStorageBoxAuditRecClass::TStorageBoxAuditRecClass() {
  TStorageBoxAuditRecClass::Clear();
  ControlID = 0;
  DisplayName = "Storage Box Check Out/In";
  TableComponentName = "tblBoxControl";
}

void TStorageBoxAuditRecClass::Clear() {
  TSQLRecClass::Clear();
  BoxID = 0;
  CheckOutDate = 0;
  CheckedOutTo.clear();
  CheckedOutBy.clear();
  CheckedOutWhen = 0;
  CheckInDate = 0;
  CheckedInBy.clear();
  CheckedInWhen = 0;
  Comments.clear();
  CheckOutStampDue = false;
  CheckInStampDue = false;
}

void TStorageBoxAuditRecClass::SetBoxID(std::int32_t value) { SetField(BoxID, value); }

void TStorageBoxAuditRecClass::SetCheckOutDate(TDateTime value) {
  if (value != CheckOutDate) {
    Modified = true;
    CheckOutStampDue = true;
  }
  CheckOutDate = value;
}

void TStorageBoxAuditRecClass::SetCheckedOutTo(std::string_view value) { SetField(CheckedOutTo, value); }

void TStorageBoxAuditRecClass::SetCheckInDate(TDateTime value) {
  if (value != CheckInDate) {
    Modified = true;
    CheckInStampDue = true;
  }
  CheckInDate = value;
}

void TStorageBoxAuditRecClass::SetComments(std::string_view value) { SetField(Comments, value); }

void TStorageBoxAuditRecClass::Load() {
  // The not-found message names the check-out the caller asked for.
  const std::int32_t boxID = BoxID;
  const TDateTime checkOutDate = CheckOutDate;
  Clear();
  if (ControlID == 0) return;
  TBriselTable& table = Controls();
  if (!FindRow(table, ControlID)) {
    throw ERecNotFoundError("Could not locate the " + DisplayName + " record for " + KeyText(boxID, checkOutDate));
  }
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
  if (!Modified) return true;
  TBriselTable& table = Controls();
  std::int32_t storedID = ControlID;
  TDateTime outStamp = CheckedOutWhen;
  TDateTime inStamp = CheckedInWhen;
  try {
    if (ControlID != 0 && FindRow(table, ControlID)) {
      if (!TSQLRecClass::Save(userName)) return false;
      table.Edit();
    } else {
      if (ControlID != 0) {
        if (!AskYesNo("Box Control record is missing",
                      "The " + DisplayName +
                          " record no longer exists in the database.  Do you want to re-create the record?")) {
          return false;
        }
      }
      table.Append();
      storedID = GetNextID("BoxControl");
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
      for (const char* column : {"CheckOutDate", "CheckedOutWhen", "CheckedOutTo", "CheckedOutBy"})
        table.FieldByName(column)->Clear();
      outStamp = 0;
    }
    if (CheckInDate > 0) {
      table.FieldByName("CheckInDate")->SetAsDateTime(CheckInDate);
      table.FieldByName("CheckedInBy")->SetAsString(CheckedInBy);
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
    const auto* engineError = dynamic_cast<const EBriselEngineError*>(&error);
    if (engineError != nullptr && engineError->ErrorCode == brisel::BRISEL_KEYVIOL) {
      throw EDupStorageBoxAuditError(
          "This Storage Box has already been Checked Out.  Please make sure this is the box you want.");
    }
    ShowOkMessage("Storage Box Control save error", "The following error occurred saving the " + DisplayName +
                                                        " record: " + "\n\n" + error.what() + "\n\n" +
                                                        "The record was NOT saved.");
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
  TBriselTable& table = Controls();
  if (!FindRow(table, ControlID)) {
    if (ControlID == 0) return true;
    throw ERecDeleteFailedError("Could not locate " + DisplayName + " record for " + KeyText(BoxID, CheckOutDate));
  }
  TTransactionScope live(*AppDBDataMod->CartaveloDB);
  TTransactionScope deleted(DeletedDatabase());
  try {
    if (!TSQLRecClass::Delete(userName, noCopy)) return false;
    live.Commit();
    deleted.Commit();
  } catch (const EBriselEngineError& error) {
    ShowOkMessage("Storage Box Control delete error", "The following error occurred deleting the " + DisplayName +
                                                          " record: " + "\n\n" + EngineErrorText(error) + ".");
    return false;
  }
  Clear();
  ControlID = 0;
  return true;
}

bool TStorageBoxAuditRecClass::Restore(std::string_view userName) {
  TBriselTable& twin = ControlTwins();
  if (!FindRow(twin, ControlID)) {
    throw ERecRestoreFailedError("Could not locate " + DisplayName + " record for " + KeyText(BoxID, CheckOutDate));
  }
  {
    TTransactionScope live(*AppDBDataMod->CartaveloDB);
    TTransactionScope deleted(DeletedDatabase());
    try {
      if (!TSQLRecClass::Restore(userName)) return false;
      live.Commit();
      deleted.Commit();
    } catch (const ERecRestoreDuplicateError&) {
      CancelPending(twin);
      ShowOkMessage("Storage Box Control record already exists", "The " + DisplayName +
                                                                     " record has already been re-created for this" +
                                                                     " StorageBox.  This record can not be restored.");
      UiServices().SetBusyCursor(true);
      return false;
    } catch (const EBriselEngineError& error) {
      ShowOkMessage("Storage Box Control restore error", "The following error occurred restoring the " + DisplayName +
                                                             " record: " + "\n\n" + error.what() + ".");
      UiServices().SetBusyCursor(true);
      return false;
    }
  }
  Clear();
  ControlID = 0;
  return true;
}

bool TStorageBoxAuditRecClass::Lock(std::string_view userName) {
  return LockFound(FindRow(Controls(), ControlID), userName);
}

bool TStorageBoxAuditRecClass::Unlock(std::string_view userName) {
  return UnlockFound(FindRow(Controls(), ControlID), userName);
}

}  // namespace cartavelo
