/*
 * Keeps storage boxes: loads, saves, deletes, restores and locks a box together with its folders
 * and check-outs, and fills the grids and lists that show boxes. A box object is given its BoxID
 * and then loaded; Save writes the box row first and its folders and check-outs after it, in one
 * transaction. Delete and Restore span two databases, the live one and the one of deleted rows,
 * and tell by deletion markers which rows went with the box. The free functions at the end read
 * boxes for display, or go through the box object to move destroy dates.
 */
#include "app/data/TStorageBox.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/DeletionMarkers.h"
#include "app/data/EngineNames.h"
#include "app/data/ShownDates.h"
#include "app/data/TDocType.h"
#include "app/data/TNextID.h"
#include "app/data/TextsByID.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselReadBatch.h"

namespace cartavelo {

namespace {

constexpr std::string_view UnknownLocation = "<Unknown Location>";
// Save turns an engine error with this code into EDupStorageBoxError; other engine errors are
// shown to the user and make Save return false.
constexpr std::int32_t DuplicateKeyError = 9729;
// Boxes with more folders than this show the progress of their save.
constexpr std::int32_t QuietContentCount = 20;
// Destroy-date batches of at least this many boxes show their progress.
constexpr std::size_t ShownBatchSize = 21;

// Set while a destroy-date batch shows its progress: the box saves of the
// batch then show none of their own.
bool BatchProgressShown = false;

// The database that holds the deleted rows. Delete and Restore open a second transaction on it
// beside the live one.
brisel::TBriselDatabase& DeletedDatabase(const TDataContext& context) {
  return TwinDatabase(*context.DeletedModule().tblBoxDelete);
}

std::string BoxKeyText(std::int32_t boxID) { return "StorageBoxID " + std::to_string(boxID); }

// An empty column becomes 0, which the record uses for "no date": GetOpenCheckOut and Save test
// for 0 in the same way.
TDateTime DateOf(const brisel::TField* field) { return field->IsNull() ? 0 : field->AsDateTime(); }

// A date column of the current row, read once; none when it is empty.
std::optional<TDateTime> DateValue(const brisel::TField* field) {
  TDateTime value = 0;
  if (!field->GetData(&value, false)) return std::nullopt;
  return value;
}

// A date as the program shows dates; an empty column shows nothing.
std::string DisplayDate(const TShownDates& dates, const std::optional<TDateTime>& date) {
  return date ? dates(*date) : std::string();
}

void WriteDate(brisel::TField* field, TDateTime value) { field->SetAsDateTime(value); }

// marker replaced by replacement in deletedBy, as whole markers.
std::string ReplaceMarker(std::string_view deletedBy, std::string_view marker, std::string_view replacement) {
  // The wanted marker goes through the same split and join as the list, so both sides of the
  // comparison have the same form. Markers that do not match are kept, in their order.
  std::string replaced;
  const std::string wanted = JoinMarkers(SplitMarkers(marker));
  for (const std::string& each : SplitMarkers(deletedBy)) replaced += each == wanted ? std::string(replacement) : each;
  return AppendMarker("", replaced);
}

}  // namespace

// --- the record

TStorageBoxRecClass::TStorageBoxRecClass(const TDataContext& context) : TSQLRecClass(context, "StorageBox", "tblBox") {
  // The qualified name calls this class's own Clear, whatever a derived class may define. BoxID is
  // set separately because Clear does not touch it.
  TStorageBoxRecClass::Clear();
  BoxID = 0;
}

TStorageBoxRecClass::~TStorageBoxRecClass() = default;

// Must leave BoxID alone: LoadRow clears first and then finds the row by that ID. Pointers handed
// out by FindContent or GetOpenCheckOut are dangling after this, since the lists own the objects.
void TStorageBoxRecClass::Clear() {
  TSQLRecClass::Clear();
  Contents.clear();
  Audits.clear();
  // Assigns only the TStorageBoxValues part of the object, putting its column values back to their
  // defaults.
  static_cast<TStorageBoxValues&>(*this) = {};
}

void TStorageBoxRecClass::SetLocationID(std::int32_t value) { SetField(LocationID, value); }
void TStorageBoxRecClass::SetBoxNum(std::string_view value) { SetField(BoxNum, value); }
void TStorageBoxRecClass::SetCreateDate(TDateTime value) { SetField(CreateDate, value); }
void TStorageBoxRecClass::SetShreadDate(TDateTime value) { SetField(ShreadDate, value); }
void TStorageBoxRecClass::SetCreatedBy(std::string_view value) { SetField(CreatedBy, value); }
void TStorageBoxRecClass::SetDateShreaded(TDateTime value) { SetField(DateShreaded, value); }
void TStorageBoxRecClass::SetShreadedBy(std::string_view value) { SetField(ShreadedBy, value); }
void TStorageBoxRecClass::SetBoxDesc(std::string_view value) { SetField(BoxDesc, value); }
void TStorageBoxRecClass::SetComments(std::string_view value) { SetField(Comments, value); }

// Decides whether Save does anything. A folder counts when it was added or marked as removed, a
// check-out when it was modified itself; other edits to a folder in the box do not make the box
// modified.
bool TStorageBoxRecClass::GetModified() const {
  if (Modified) return true;
  if (std::any_of(Contents.begin(), Contents.end(),
                  [](const auto& content) { return content->IsNew() || content->Removed; }))
    return true;
  return std::any_of(Audits.begin(), Audits.end(), [](const auto& audit) { return audit->Modified; });
}

std::string TStorageBoxRecClass::GetLocationDesc() const {
  return ReferenceDesc(Context, BoxLocationList, LocationID, UnknownLocation);
}

// Searches from the back, so with two entries for the same folder the one added last is found.
// Removed entries are found too; the caller has to look at Removed. Contents keeps ownership of
// the result.
TStorageBoxContentRecClass* TStorageBoxRecClass::FindContent(std::int32_t folderID) const {
  for (auto it = Contents.rbegin(); it != Contents.rend(); ++it)
    if ((*it)->FolderID == folderID) return it->get();
  return nullptr;
}

// Load adds the check-outs in ControlID order, so the search from the back yields the open one
// with the highest ControlID, or null when each has been checked in.
TStorageBoxAuditRecClass* TStorageBoxRecClass::GetOpenCheckOut() const {
  for (auto it = Audits.rbegin(); it != Audits.rend(); ++it)
    if ((*it)->CheckInDate == 0) return it->get();
  return nullptr;
}

// The longest retention among the folders still in the box decides. With folders of 12 and 84
// months and a removed one of 120, the result is 84; a box without folders gives 0.
std::int32_t TStorageBoxRecClass::GetMaxRetentionMonths() {
  std::int32_t months = 0;
  for (const auto& content : Contents)
    if (!content->Removed) months = std::max(months, content->FolderRec.GetRetentionMonths());
  return months;
}

// Takes ownership and does not look for duplicates. The entry reaches the database with the next
// Save.
bool TStorageBoxRecClass::AddContent(std::unique_ptr<TStorageBoxContentRecClass> content) {
  Contents.push_back(std::move(content));
  return true;
}

void TStorageBoxRecClass::LoadRow() {
  Clear();
  // An ID of 0 means a box that is not stored yet: it stays cleared and no row is looked for.
  if (BoxID == 0) return;
  TBriselTable& table = *Context.Data.tblBox;
  if (!FindBox(table)) RaiseLoadNotFound(BoxKeyText(BoxID) + ".");
  LocationID = table.FieldByName("LocationID")->AsInteger();
  BoxNum = table.FieldByName("BoxNum")->AsString();
  BoxDesc = table.FieldByName("BoxDesc")->AsString();
  CreateDate = DateOf(table.FieldByName("CreateDate"));
  ShreadDate = DateOf(table.FieldByName("ShreadDate"));
  CreatedBy = table.FieldByName("CreatedBy")->AsString();
  DateShreaded = DateOf(table.FieldByName("DateShreaded"));
  ShreadedBy = table.FieldByName("ShreadedBy")->AsString();
  UpdatedBy = table.FieldByName("UpdatedBy")->AsString();
  UpdatedWhen = DateOf(table.FieldByName("UpdatedWhen"));
  Comments = table.FieldByName("Comments")->AsString();
  LockHolder = table.FieldByName("LockedBy")->AsString();
}

void TStorageBoxRecClass::Load() {
  LoadRow();
  if (BoxID == 0) return;
  // The IDs first: loading a folder runs queries of its own.
  std::vector<std::int32_t> folderIDs;
  TBriselQuery& query = *Context.Data.qryBoxContent;
  // The query object is shared through Context.Data, so it is closed before its parameter changes,
  // in case an earlier use left it open.
  query.Close();
  query.Params().Item(0)->SetAsInteger(BoxID);
  query.Open();
  for (; !query.Eof(); query.Next()) folderIDs.push_back(query.FieldByName("FolderID")->AsInteger());
  query.Close();
  try {
    for (const std::int32_t folderID : folderIDs) {
      auto content = std::make_unique<TStorageBoxContentRecClass>(Context);
      content->FolderID = folderID;
      content->Load();
      // Set after the folder's Load, so that the entry ends up pointing to this box whatever that
      // load put there.
      content->BoxID = BoxID;
      Contents.push_back(std::move(content));
    }
  } catch (const ERecNotFoundError&) {
    // One folder row that can't be found empties the whole list, also of the folders already
    // loaded, and the box still counts as loaded.
    Contents.clear();
  }

  // The order matters: GetOpenCheckOut relies on later check-outs standing further back. As with
  // the folders, the IDs are gathered before any check-out is loaded.
  auto audits = Context.Data.NewQuery("select ControlID from BoxControl where BoxID = :BoxID order by ControlID");
  audits->ParamByName("BoxID")->SetAsInteger(BoxID);
  audits->Open();
  std::vector<std::int32_t> controlIDs;
  for (; !audits->Eof(); audits->Next()) controlIDs.push_back(audits->FieldByName("ControlID")->AsInteger());
  audits->Close();
  try {
    for (const std::int32_t controlID : controlIDs) {
      auto audit = std::make_unique<TStorageBoxAuditRecClass>(Context);
      audit->ControlID = controlID;
      audit->Load();
      Audits.push_back(std::move(audit));
    }
  } catch (const ERecNotFoundError&) {
    Audits.clear();
  }
}

bool TStorageBoxRecClass::Save(std::string_view userName) {
  // An unmodified box counts as saved, without a transaction and without setting DataChanged.
  // Callers that change fields directly must therefore set Modified.
  if (!GetModified()) return true;
  CheckTextsFit({{"BoxNum", BoxNum}, {"BoxDesc", BoxDesc}});
  // A new box gets its ID in the middle of the save, so the old value, 0 in that case, is kept for
  // putBack.
  const std::int32_t oldID = BoxID;
  const bool changedBefore = Context.State.DataChanged;
  // What a rolled-back save changed in the folder objects, to put back.
  struct TContentState {
    std::int32_t BoxID, FolderBoxID;
    bool Shreaded, Modified;
  };
  // One entry per folder in the order of Contents; putBack pairs them up by index, so the list
  // must not be reordered during the save.
  std::vector<TContentState> contentsBefore;
  for (const auto& content : Contents)
    contentsBefore.push_back(
        {content->BoxID, content->FolderRec.BoxID, content->FolderRec.ShreadedFlag, content->FolderRec.Modified});
  struct TAuditState {
    std::int32_t ControlID, BoxID;
    bool Modified;
  };
  std::vector<TAuditState> auditsBefore;
  for (const auto& audit : Audits) auditsBefore.push_back({audit->ControlID, audit->BoxID, audit->Modified});
  TBriselTable& table = *Context.Data.tblBox;
  TTransactionScope transaction(*Context.Data.CartaveloDB);
  // Brings the objects in memory back in line with the database after a failure. It does nothing
  // when the transaction was begun further out, since this call does not decide the outcome of
  // that one. It may run twice for one failure, which is harmless because it writes the same saved
  // values again.
  const auto putBack = [&] {
    if (!transaction.StartedHere()) return;
    BoxID = oldID;
    Context.State.DataChanged = changedBefore;
    for (std::size_t i = 0; i < contentsBefore.size() && i < Contents.size(); ++i) {
      TStorageBoxContentRecClass& content = *Contents[i];
      content.BoxID = contentsBefore[i].BoxID;
      content.FolderRec.BoxID = contentsBefore[i].FolderBoxID;
      content.FolderRec.ShreadedFlag = contentsBefore[i].Shreaded;
      content.FolderRec.Modified = contentsBefore[i].Modified;
    }
    for (std::size_t i = 0; i < auditsBefore.size() && i < Audits.size(); ++i) {
      Audits[i]->ControlID = auditsBefore[i].ControlID;
      Audits[i]->BoxID = auditsBefore[i].BoxID;
      Audits[i]->Modified = auditsBefore[i].Modified;
    }
  };
  try {
    bool restoring = false;
    if (BoxID != 0) {
      const bool found = FindBox(table);
      // With the row missing, the user is asked whether to create it again. False means that the
      // save does not go ahead, which ends it without an error.
      if (!EditOrRecreate(table, found, userName, "Storage Box record is missing",
                          "The " + DisplayName +
                              " record no longer exists in the database.  Do you want to re-create the record?")) {
        putBack();
        return false;
      }
      if (found) {
        // The stored row still has a destroy date. If the object no longer has one, this save
        // brings the box back from being destroyed, which changes the text of the progress window.
        restoring = DateOf(table.FieldByName("DateShreaded")) > 0;
      } else {
        // A re-created row keeps its former ID, so folders and check-outs that refer to the box
        // still match.
        table.FieldByName("BoxID")->SetAsInteger(BoxID);
      }
    } else {
      table.Append();
      BoxID = GetNextID(Context.Data, "StorageBox");
      table.FieldByName("BoxID")->SetAsInteger(BoxID);
    }
    // Failures from here on are sorted by type, the particular ones before the general. Whatever
    // is thrown again, the duplicate number included, also passes through the outer handler.
    try {
      table.FieldByName("LocationID")->SetAsInteger(LocationID);
      table.FieldByName("BoxNum")->SetAsString(BoxNum);
      table.FieldByName("BoxDesc")->SetAsString(BoxDesc);
      WriteDate(table.FieldByName("CreateDate"), CreateDate);
      WriteDate(table.FieldByName("ShreadDate"), ShreadDate);
      table.FieldByName("CreatedBy")->SetAsString(CreatedBy);
      // UpdatedBy and UpdatedWhen are filled for a destroyed box alone. Otherwise all three
      // columns are emptied, so a box brought back loses its earlier stamp.
      if (DateShreaded != 0) {
        WriteDate(table.FieldByName("DateShreaded"), DateShreaded);
        table.FieldByName("UpdatedBy")->SetAsString(userName);
        table.FieldByName("UpdatedWhen")->SetAsDateTime(brisel::LocalNow());
        restoring = false;
      } else {
        table.FieldByName("DateShreaded")->Clear();
        table.FieldByName("UpdatedBy")->Clear();
        table.FieldByName("UpdatedWhen")->Clear();
      }
      table.FieldByName("ShreadedBy")->SetAsString(ShreadedBy);
      table.FieldByName("Comments")->SetAsString(Comments);
      // The box row is posted before its folders and check-outs, so a duplicate box number is met
      // before any of them is written.
      table.Post();
      // The ID and the stamp are read back from the row, so that the object holds what was stored.
      BoxID = table.FieldByName("BoxID")->AsInteger();
      UpdatedBy = table.FieldByName("UpdatedBy")->AsString();
      UpdatedWhen = DateOf(table.FieldByName("UpdatedWhen"));

      // Returning here without a commit drops the box row just posted as well; the box is saved
      // with its folders and check-outs or not at all.
      if (!SaveContents(userName, restoring)) {
        putBack();
        return false;
      }
      for (const auto& audit : Audits) {
        // Needed for a new box, whose check-outs could not know its ID before now.
        audit->SetBoxID(BoxID);
        if (!audit->Save(userName)) {
          putBack();
          return false;
        }
      }
      transaction.Commit();
    } catch (const EDupStorageBoxContentError&) {
      CancelPending(table);
      putBack();
      throw;
    } catch (const EDupStorageBoxAuditError&) {
      CancelPending(table);
      putBack();
      throw;
    } catch (const EBriselEngineError& error) {
      CancelPending(table);
      putBack();
      // A duplicate key is left for the caller to handle, with a text fit to show. It is thrown
      // inside the outer try, whose handler runs before the error leaves Save.
      if (error.ErrorCode == DuplicateKeyError)
        throw EDupStorageBoxError("A Storage Box already exists with this number.  Please try another one.");
      ShowMessage("Storage Box save error",
                  FailureText("saving") + error.what() + "\n\n" + "The record was NOT saved.");
      return false;
    } catch (const std::exception& error) {
      CancelPending(table);
      ShowMessage("Storage Box save error",
                  FailureText("saving") + error.what() + "." + "\n\n" + "The record was NOT saved.");
      putBack();
      return false;
    }
  } catch (...) {
    // Reached by errors from finding or appending the row as well as by those thrown again above,
    // so the table is not left in the middle of an edit.
    CancelPending(table);
    putBack();
    throw;
  }
  // Cleared after the commit, so a failed save leaves the box modified and can be tried again.
  Modified = false;
  Context.State.DataChanged = true;
  return true;
}

// Hands the box's ID and destroyed state down to each folder and saves it. Stops at the first
// folder that refuses; Save then gives up the whole transaction.
bool TStorageBoxRecClass::SaveContents(std::string_view userName, bool restoring) {
  std::unique_ptr<TProgressWindow> progress;
  // A window appears from 21 folders on, unless a batch already shows its own progress.
  if (!BatchProgressShown && GetContentCount() > QuietContentCount) {
    const char* message = DateShreaded > 0 ? "Destroying File Folders in Storage Box..."
                          : restoring      ? "Restoring File Folders assigned to Storage Box..."
                                           : "Saving File Folders in Storage Box...";
    progress = Context.Ui.ShowProgress(message, GetContentCount());
  }
  for (const auto& content : Contents) {
    content->BoxID = BoxID;
    // The folder's flag follows the box: a destroyed box marks its folders as destroyed, and one
    // brought back clears the flag.
    content->FolderRec.SetShreadedFlag(DateShreaded > 0);
    if (!content->Save(userName)) return false;
    if (progress) progress->Step();
  }
  return true;
}

// Moves the box out of the live database. With deleteFolders its folders go too; without it they
// stay and are only detached. Returns false, with nothing committed, when any part refuses; a box
// row that is missing at the start is reported through RaiseDeleteNotFound.
bool TStorageBoxRecClass::Delete(std::string_view userName, bool deleteFolders) {
  TBriselTable& table = *Context.Data.tblBox;
  if (!FindBox(table)) RaiseDeleteNotFound(BoxKeyText(BoxID) + ".");
  // Read now because the message about a duplicate needs it after the table has moved on.
  const std::string shownDesc = table.FieldByName("BoxDesc")->AsString();
  const std::string marker = DeletionMarker('B', BoxID);
  const bool changedBefore = Context.State.DataChanged;
  bool done = false;
  {
    // Both transactions are committed together at the end. If the block is left earlier, neither
    // keeps its changes.
    TTransactionScope live(*Context.Data.CartaveloDB);
    TTransactionScope deleted(DeletedDatabase(Context));
    try {
      bool carried = true;
      // The folders and check-outs as stored now: every one of the box goes
      // with it, also one this object has not loaded. A refused delete
      // leaves this object as it was.
      TStorageBoxRecClass stored(Context);
      stored.BoxID = BoxID;
      stored.Load();
      auto& contents = stored.Contents;
      auto& audits = stored.Audits;
      if (deleteFolders) {
        // The folders are all locked before the first is deleted, so one held by someone else
        // stops the delete early.
        for (const auto& content : contents) {
          if (!content->Lock(userName)) {
            carried = false;
            break;
          }
        }
        for (std::size_t i = 0; carried && i < contents.size(); ++i) {
          // The marker ties the folder to this box's delete. Restore looks for it to tell these
          // folders from those deleted on their own.
          contents[i]->DeletedByMarker = marker;
          carried = contents[i]->Delete(userName);
        }
      } else {
        // The negated ID remembers the box: folders of box 12 are stored with BoxID -12, which no
        // box query matches, and Restore turns -12 back into 12.
        auto detach = Context.Data.NewQuery("update Folder set BoxID = -BoxID where BoxID = :BoxID");
        detach->ParamByName("BoxID")->SetAsInteger(BoxID);
        detach->ExecuteStatement();
        detach->UnprepareStatement();
      }
      for (std::size_t i = 0; carried && i < audits.size(); ++i) {
        try {
          carried = audits[i]->Lock(userName);
        } catch (...) {
          // A check-out that cannot be locked is deleted without it; its
          // delete then says why it cannot go.
        }
      }
      for (std::size_t i = 0; carried && i < audits.size(); ++i) {
        audits[i]->DeletedByMarker = marker;
        carried = audits[i]->Delete(userName, false);
      }
      if (carried) {
        // The box itself is deleted in its own right, so it carries no marker. The lists of
        // deleted boxes pick out rows with an empty DeletedBy.
        DeletedByMarker.clear();
        // The row is looked up again because loading the stored copy used this same table, and the
        // base class's delete needs the box as the current row.
        if (FindBox(table) && TSQLRecClass::Delete(userName, false)) {
          live.Commit();
          deleted.Commit();
          done = true;
        }
      }
    } catch (const ERecDeleteDuplicateError&) {
      CancelPending(table);
      ShowDeleteDuplicate("Storage Box duplicate delete", shownDesc);
      Context.Ui.SetBusyCursor(true);
    } catch (const ERecDeleteFailedError& error) {
      ShowCarriedRowMissing(table, "Storage Box delete error", "deleting", error);
    } catch (const EBriselEngineError& error) {
      CancelPending(table);
      ShowMessage("Storage Box delete error", FailureText("deleting") + error.what() + ".");
    } catch (...) {
      // Deleting folders and check-outs may have set DataChanged; since their work is undone, the
      // flag goes back too.
      Context.State.DataChanged = changedBefore;
      throw;
    }
  }
  if (!done) {
    Context.State.DataChanged = changedBefore;
    return false;
  }
  // The object is emptied after success, so it can't be saved again under the deleted ID.
  Clear();
  BoxID = 0;
  Context.State.DataChanged = true;
  return true;
}

// The reverse of Delete: attaches detached folders, then brings back the folders, the check-outs
// and last the box row. This object's lists serve as work lists on the way and are empty
// afterwards, whatever the result. After success the BoxID is 0, so a caller that wants to go on
// with the box must keep the ID and load it.
bool TStorageBoxRecClass::Restore(std::string_view userName) {
  TBriselTable& twin = *Context.DeletedModule().tblBoxDelete;
  if (!FindRow(twin, {Variant(BoxID)})) RaiseRestoreNotFound(BoxKeyText(BoxID) + ".");
  const std::string twinNum = twin.FieldByName("BoxNum")->AsString();
  const std::string marker = DeletionMarker('B', BoxID);
  bool done = false;
  {
    TTransactionScope live(*Context.Data.CartaveloDB);
    TTransactionScope deleted(DeletedDatabase(Context));
    try {
      // Folders that the delete took out of the box come back into it.
      auto attach = Context.Data.NewQuery("update Folder set BoxID = -BoxID where BoxID = :Detached");
      // For box 12 the parameter is -12, and the statement writes 12. When the folders were
      // deleted with the box, there is nothing to match and this changes no row.
      attach->ParamByName("Detached")->SetAsInteger(-BoxID);
      attach->ExecuteStatement();
      attach->UnprepareStatement();

      // The folders this box's delete carried away, and no other: a folder
      // deleted on its own while in the box keeps its own mark.
      TBriselTable& folderTwin = *Context.DeletedModule().tblFolderDelete;
      folderTwin.SetIndexName("");
      folderTwin.Refresh();
      // IDs are collected during the walk and restored later, since restoring works on the deleted
      // rows the walk is reading.
      std::vector<std::int32_t> folderIDs;
      for (folderTwin.First(); !folderTwin.Eof(); folderTwin.Next()) {
        if (folderTwin.FieldByName("BoxID")->AsInteger() != BoxID) continue;
        // The marker of this box has to stand alone. A folder that also carries another mark is
        // left where it is.
        if (!IsOnlyMarker(folderTwin.FieldByName("DeletedBy")->AsString(), marker)) continue;
        folderIDs.push_back(folderTwin.FieldByName("FolderID")->AsInteger());
      }

      // A folder's restore brings back the contents marked with the
      // folder's own mark; those the box's delete marked take that mark
      // first, so that they come back with their folder.
      TBriselTable& contentTwin = *Context.DeletedModule().tblFolderContentDelete;
      contentTwin.SetIndexName("");
      contentTwin.Refresh();
      struct TMarked {
        std::int32_t FolderID, LabelID;
        std::string DeletedBy;
      };
      // Collected first and edited in a second pass, so that the walk does not step through rows
      // while they are being changed.
      std::vector<TMarked> marked;
      for (contentTwin.First(); !contentTwin.Eof(); contentTwin.Next()) {
        const std::int32_t folderID = contentTwin.FieldByName("FolderID")->AsInteger();
        std::string by = contentTwin.FieldByName("DeletedBy")->AsString();
        if (std::find(folderIDs.begin(), folderIDs.end(), folderID) == folderIDs.end()) continue;
        // Here it is enough that the box's marker is among others, unlike the test for folders;
        // the others are kept by ReplaceMarker.
        if (!HasMarker(by, marker)) continue;
        marked.push_back({folderID, contentTwin.FieldByName("LabelID")->AsInteger(), std::move(by)});
      }
      for (const TMarked& row : marked) {
        // Folder and label together identify a content row; one that is no longer found is passed
        // over.
        if (!contentTwin.FindKeyValues({Variant(row.FolderID), Variant(row.LabelID)})) continue;
        contentTwin.Edit();
        try {
          contentTwin.FieldByName("DeletedBy")
              ->SetAsString(ReplaceMarker(row.DeletedBy, marker, DeletionMarker('F', row.FolderID)));
          contentTwin.Post();
        } catch (...) {
          CancelPending(contentTwin);
          throw;
        }
      }

      Contents.clear();
      for (const std::int32_t folderID : folderIDs) {
        // Not loaded: the live row does not exist yet, and the entry needs just its IDs to be
        // restored.
        auto content = std::make_unique<TStorageBoxContentRecClass>(Context);
        content->BoxID = BoxID;
        content->FolderID = folderID;
        Contents.push_back(std::move(content));
      }
      // Likewise the check-outs this box's delete carried away.
      TBriselTable& auditTwin = *Context.DeletedModule().tblBoxControlDelete;
      auditTwin.SetIndexName("");
      auditTwin.Refresh();
      Audits.clear();
      for (auditTwin.First(); !auditTwin.Eof(); auditTwin.Next()) {
        if (auditTwin.FieldByName("BoxID")->AsInteger() != BoxID) continue;
        if (!IsOnlyMarker(auditTwin.FieldByName("DeletedBy")->AsString(), marker)) continue;
        auto audit = std::make_unique<TStorageBoxAuditRecClass>(Context);
        audit->ControlID = auditTwin.FieldByName("ControlID")->AsInteger();
        Audits.push_back(std::move(audit));
      }

      bool restored = true;
      // The first refusal ends the work; the check-outs and the box are then not tried, and both
      // transactions lapse.
      for (const auto& content : Contents) {
        if (!content->Restore(userName)) {
          restored = false;
          break;
        }
      }
      for (std::size_t i = 0; restored && i < Audits.size(); ++i) restored = Audits[i]->Restore(userName);
      if (restored) {
        // The box is found again in the deleted table, as the steps before may have moved it, and
        // the base class restores the current row.
        if (FindRow(twin, {Variant(BoxID)}) && TSQLRecClass::Restore(userName)) {
          live.Commit();
          deleted.Commit();
          done = true;
        }
      }
    } catch (const ERecRestoreDuplicateError&) {
      CancelPending(twin);
      ShowMessage("Storage Box already exists", "The " + DisplayName + " record for Box Number " + twinNum +
                                                    " has already been re-created.  " +
                                                    "This record can not be restored.");
      Context.Ui.SetBusyCursor(true);
    } catch (const ERecRestoreFailedError& error) {
      ShowCarriedRowMissing(twin, "Storage Box restore error", "restoring", error);
    } catch (const EBriselEngineError& error) {
      ShowMessage("Storage Box restore error", FailureText("restoring") + error.what() + ".");
      Context.Ui.SetBusyCursor(true);
    } catch (...) {
      // An error passed on to the caller must not leave the half-built work lists behind as if
      // they were the box's contents.
      Contents.clear();
      Audits.clear();
      throw;
    }
  }
  Contents.clear();
  Audits.clear();
  if (!done) return false;
  Clear();
  BoxID = 0;
  return true;
}

bool TStorageBoxRecClass::Lock(std::string_view userName) {
  TTransactionScope transaction(*Context.Data.CartaveloDB);
  if (!LockFound(FindBox(*Context.Data.tblBox), userName)) return false;
  // Without the commit the lock just written would be lost at the end of the scope.
  transaction.Commit();
  return true;
}

bool TStorageBoxRecClass::Unlock(std::string_view userName) {
  TTransactionScope transaction(*Context.Data.CartaveloDB);
  if (!UnlockFound(FindBox(*Context.Data.tblBox), userName)) return false;
  transaction.Commit();
  return true;
}

// The box's row is looked for with what other workstations changed taken
// in, so that a row one of them deleted is missing here too.
bool TStorageBoxRecClass::FindBox(TBriselTable& table) const { return FindRow(table, {Variant(BoxID)}, true); }

// --- fillers

TGridFill FillStorageBoxGrid(const TDataContext& context) {
  // The rows are those of the grouped query of the boxes joined to their
  // location and their open check-outs, made without it: the locations are
  // looked up in memory, the open check-outs (few at any time) counted by
  // one small query, and the boxes read once, as a stream, in BoxID order.
  // The grouped query built its whole result before the first row.
  const TTextsByID locations(context, "Location", "LocationID", "LocationDesc");
  // Number of open check-outs by BoxID. A box without any has no entry, so a failed lookup means
  // it is not checked out.
  std::unordered_map<std::int32_t, std::int32_t> openCheckOuts;
  {
    auto open = context.Data.NewQuery(
        "select BoxID, Count(ControlID) as OpenCheckOuts from BoxControl where CheckInDate is null group by 1");
    open->Open();
    const brisel::TField* boxID = open->FieldByName("BoxID");
    const brisel::TField* count = open->FieldByName("OpenCheckOuts");
    for (; !open->Eof(); open->Next())
      if (!boxID->IsNull()) openCheckOuts.emplace(boxID->AsInteger(), count->AsInteger());
    open->Close();
  }
  auto query = context.Data.NewQuery(
      "select BoxID, BoxNum, BoxDesc, LocationID, CreateDate, ShreadDate, DateShreaded from Box order by BoxID");
  // Read through the primary index as the table stands, not a copy of it.
  query->SetRequestLive(true);
  query->Open();
  TGridFill fill;
  // Guards against a negative record count, which would turn into a huge size in the cast.
  fill.Rows.reserve(static_cast<std::size_t>(std::max(0, query->RecordCount())));
  // The field objects are looked up once, before the loop, and not by name for each row.
  const brisel::TField* boxID = query->FieldByName("BoxID");
  const brisel::TField* boxNum = query->FieldByName("BoxNum");
  const brisel::TField* boxDesc = query->FieldByName("BoxDesc");
  const brisel::TField* locationID = query->FieldByName("LocationID");
  const brisel::TField* created = query->FieldByName("CreateDate");
  const brisel::TField* shreadDate = query->FieldByName("ShreadDate");
  const brisel::TField* shreaded = query->FieldByName("DateShreaded");
  const TShownDates dates(context.State);
  // One hold of the table's read lock a stretch of rows, not one a cache
  // miss.
  brisel::TBriselReadBatch batch({query.get()});
  for (; !query->Eof(); query->Next()) {
    batch.Step();
    TGridRow row;
    row.ID = boxID->AsInteger();
    // Destroyed comes before Checked Out: a destroyed box whose check-out is still open shows as
    // Destroyed.
    const bool destroyed = !shreaded->IsNull();
    std::string state;
    if (destroyed) {
      state = "Destroyed";
    } else if (const auto open = openCheckOuts.find(row.ID); open != openCheckOuts.end() && open->second > 0) {
      state = "Checked Out";
    }
    // Null both for an empty LocationID and for one without a location; either way the cell shows
    // the text for an unknown location.
    const std::string* where = locationID->IsNull() ? nullptr : locations.Find(locationID->AsInteger());
    const std::optional<TDateTime> createDate = DateValue(created);
    const std::optional<TDateTime> destroyDate = DateValue(shreadDate);
    // The cells are found by position, so their order must stay: number, description, location,
    // created, destroy date, state, destroyed Y or N, and the ID.
    row.Cells.reserve(8);
    row.Cells.push_back(boxNum->AsString());
    row.Cells.push_back(boxDesc->AsString());
    row.Cells.emplace_back(where != nullptr ? std::string_view(*where) : UnknownLocation);
    row.Cells.push_back(DisplayDate(dates, createDate));
    row.Cells.push_back(DisplayDate(dates, destroyDate));
    row.Cells.push_back(std::move(state));
    row.Cells.emplace_back(destroyed ? "Y" : "N");
    row.Cells.push_back(std::to_string(row.ID));
    // Dates as shown would sort as text, so the real values go along under the indexes of their
    // cells, 3 for the create date and 4 for the destroy date. Rows without a date get no sort
    // value.
    if (createDate) row.SortValues[3] = *createDate;
    if (destroyDate) row.SortValues[4] = *destroyDate;
    fill.Rows.push_back(std::move(row));
  }
  // The batch holds on to the query, so it is released before the query closes.
  batch.Release();
  query->Close();

  // Counts the boxes that ListDeletedBoxes would list, by the same condition.
  auto deleted = context.DeletedModule().NewQuery(
      "select count(*) as RecCount from DeletedBox where DeletedBy is null or DeletedBy = ''");
  deleted->Open();
  fill.HasDeleted = deleted->FieldByName("RecCount")->AsInteger() > 0;
  deleted->Close();
  return fill;
}

std::vector<TListRow> FillStorageBoxList(const TDataContext& context, TBoxListTarget target, std::int32_t locationID,
                                         bool withNewItem) {
  std::vector<TListRow> rows;
  // The item for a new box carries ID 0, the same value the record uses for a box not yet stored.
  // Targets other than the combo box do not get it, even when asked.
  if (withNewItem && target == TBoxListTarget::ComboBox) rows.push_back({"<New Storage Box>", 0, true});
  TBriselTable& table = *context.Data.tblBox;
  table.SetFilteredValue(false);
  // The walk object lives as long as the loop and steps through the boxes in the order of the
  // index "Boxes".
  for (TIndexWalk walk(table, "Boxes"); !table.Eof(); table.Next()) {
    // A locationID of 0 or less means boxes of every location.
    if (locationID > 0 && table.FieldByName("LocationID")->AsInteger() != locationID) continue;
    const std::string number = table.FieldByName("BoxNum")->AsString();
    const std::string desc = table.FieldByName("BoxDesc")->AsString();
    const std::int32_t id = table.FieldByName("BoxID")->AsInteger();
    // Box 104 described as Invoices reads "Invoices (104)" in a string list and "104 (Invoices)"
    // elsewhere.
    rows.push_back(
        {target == TBoxListTarget::StringList ? desc + " (" + number + ")" : number + " (" + desc + ")", id, true});
  }
  return rows;
}

std::vector<TListRow> ListDeletedBoxes(const TDataContext& context) {
  auto query = context.DeletedModule().NewQuery(
      "select BoxID, BoxNum, BoxDesc from DeletedBox where DeletedBy is null or DeletedBy = ''");
  query->Open();
  std::vector<TListRow> rows;
  for (; !query->Eof(); query->Next()) {
    // Number and description share one text, parted by a bar; whoever reads the list has to split
    // it there.
    rows.push_back({query->FieldByName("BoxNum")->AsString() + "|" + query->FieldByName("BoxDesc")->AsString(),
                    query->FieldByName("BoxID")->AsInteger(), true});
  }
  query->Close();
  return rows;
}

std::vector<std::unique_ptr<TStorageBoxRecClass>> ListBoxesByDestroyDate(const TDataContext& context,
                                                                         TDateTime fromDate, TDateTime toDate) {
  // Both end dates belong to the range. Boxes already destroyed are listed too, as DateShreaded is
  // not tested.
  auto query = context.Data.NewQuery(
      "select BoxID, BoxDesc from Box where ShreadDate between :FromDate and :ToDate order by BoxDesc");
  query->ParamByName("FromDate")->SetAsDate(fromDate);
  query->ParamByName("ToDate")->SetAsDate(toDate);
  query->Open();
  // The IDs are read to the end before any box loads, because a load runs queries of its own; the
  // order by description is kept.
  std::vector<std::int32_t> boxIDs;
  for (; !query->Eof(); query->Next()) boxIDs.push_back(query->FieldByName("BoxID")->AsInteger());
  query->Close();
  std::vector<std::unique_ptr<TStorageBoxRecClass>> boxes;
  for (const std::int32_t boxID : boxIDs) {
    auto box = std::make_unique<TStorageBoxRecClass>(context);
    box->BoxID = boxID;
    box->Load();
    boxes.push_back(std::move(box));
  }
  return boxes;
}

std::vector<std::int32_t> ListBoxesWithDocType(const TDataContext& context, std::int32_t docTypeID) {
  // The test for BoxID above 0 leaves out folders in no box and those detached by a delete, whose
  // BoxID is negative. A box with several such folders appears once.
  auto query = context.Data.NewQuery(
      "select distinct F.BoxID, B.ShreadDate   from Folder F LEFT OUTER JOIN Box B        on F.BoxID = B.BoxID  "
      "where F.DocTypeID = :DocTypeID    and F.BoxID > 0    and B.DateShreaded is null");
  query->ParamByName("DocTypeID")->SetAsInteger(docTypeID);
  query->Open();
  std::vector<std::int32_t> boxIDs;
  for (; !query->Eof(); query->Next()) boxIDs.push_back(query->FieldByName("BoxID")->AsInteger());
  query->Close();
  return boxIDs;
}

// Works out each box's destroy date anew from its create date and its longest folder retention,
// and saves those that changed. Each box is saved in its own right, so an error halfway leaves the
// earlier ones updated, unless the caller holds a transaction around the batch.
void UpdateBoxDestroyDates(const TDataContext& context, const std::vector<std::int32_t>& boxIDs) {
  std::unique_ptr<TProgressWindow> progress;
  if (boxIDs.size() >= ShownBatchSize)
    progress =
        context.Ui.ShowProgress("Updating Storage Box destroy dates...", static_cast<std::int32_t>(boxIDs.size()));
  // Was takes the old value before the constructor body changes the flag, and the destructor puts
  // it back, also when a box throws. A batch without a window leaves the flag as it finds it.
  struct TShownFlag {
    bool Was = BatchProgressShown;
    explicit TShownFlag(bool shown) { BatchProgressShown = BatchProgressShown || shown; }
    ~TShownFlag() { BatchProgressShown = Was; }
  } shown(progress != nullptr);
  // One object serves the whole batch; each Load clears what the box before it left.
  TStorageBoxRecClass box(context);
  const std::string user = context.State.CurrentUser;
  for (const std::int32_t boxID : boxIDs) {
    box.BoxID = boxID;
    box.Load();
    const TDateTime newDate = RetentionEndDate(box.CreateDate, box.GetMaxRetentionMonths());
    // A box whose date stays the same is neither locked nor written.
    if (newDate != box.ShreadDate) {
      box.SetShreadDate(newDate);
      box.Modified = true;
      box.Lock(user);
      box.Save(user);
      box.Unlock(user);
    }
    // Counts unchanged boxes as well, so the window reaches its end with the last box.
    if (progress) progress->Step();
  }
}

}  // namespace cartavelo
