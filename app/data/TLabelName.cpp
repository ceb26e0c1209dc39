#include "app/data/TLabelName.h"

#include <optional>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/DeletionMarkers.h"
#include "app/data/EngineNames.h"
#include "app/data/TFolder.h"
#include "app/data/TFolderContent.h"
#include "app/data/TNextID.h"
#include "app/data/TReferenceList.h"
#include "app/data/UiServices.h"

namespace cartavelo {

namespace {

constexpr std::string_view NoCategoryText = "<No Label Name Category>";
constexpr std::string_view DuplicateNameText = "This Label Name has already been used.  Please try another one.";

TBriselTable& DeletedLabelNames(const TDataContext& context) { return *context.DeletedModule().tblLabelNameDelete; }

std::string IdText(std::int32_t id) { return std::to_string(id); }

constexpr std::string_view ExclusiveHeading = "Record delete needs exclusive access";
constexpr std::string_view ExclusiveText =
    "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a Label "
    "Name entry.\n\nPlease check with the other users and try again later.";

// The folders that hold the label, in FolderID order.
std::vector<std::int32_t> FolderIDsHolding(TAppDBDataMod& module, std::int32_t labelID) {
  std::vector<std::int32_t> folderIDs;
  TScratchQuery query(module, "select distinct FolderID from FolderContent where LabelID = :LabelID order by FolderID");
  query->ParamByName("LabelID")->SetAsInteger(labelID);
  query->Open();
  for (query->First(); !query->Eof(); query->Next()) folderIDs.push_back(query->FieldByName("FolderID")->AsInteger());
  return folderIDs;
}

// --- the workstation's slot

// Takes the lowest free slot of the module's label-name table, preferring
// the one given.
std::int32_t TakeFreeSlot(TAppDBDataMod& module, std::int32_t preferred) {
  TBriselTable& table = *module.tblLabelName;
  return WithoutLockRetries(*module.AppSession, [&]() -> std::int32_t {
    if (preferred > 0 && table.LockSemaphore(preferred)) return preferred;
    for (std::int32_t slot = 1; slot <= SemaphoreSlotCount; ++slot)
      if (table.LockSemaphore(slot)) return slot;
    return 0;
  });
}

// Closing the label-name table gives its semaphores up: when this
// workstation held its slot before, it takes one again at the end (its own
// number when still free), whichever way the holder's scope ends.
class TSlotRetake {
 public:
  explicit TSlotRetake(TAppDBDataMod& module) : Module(module), Slot(module.HeldSlot) {}
  ~TSlotRetake() {
    if (Slot == 0) return;
    try {
      Module.HeldSlot = Module.tblLabelName->Active() ? TakeFreeSlot(Module, Slot) : 0;
    } catch (...) {
      Module.HeldSlot = 0;
    }
  }
  TSlotRetake(const TSlotRetake&) = delete;
  TSlotRetake& operator=(const TSlotRetake&) = delete;

 private:
  TAppDBDataMod& Module;
  std::int32_t Slot;
};

}  // namespace

std::int32_t TakeWorkstationSlot(TAppDBDataMod& module) {
  if (module.HeldSlot != 0) return module.HeldSlot;
  TBriselTable& table = *module.tblLabelName;
  if (!table.Active()) table.Open();
  module.HeldSlot = TakeFreeSlot(module, 0);
  return module.HeldSlot;
}

std::int32_t WorkstationSlot(const TAppDBDataMod& module) { return module.HeldSlot; }

void ReleaseWorkstationSlot(TAppDBDataMod& module) {
  if (module.HeldSlot != 0 && module.tblLabelName->Active()) module.tblLabelName->UnlockSemaphore(module.HeldSlot);
  module.HeldSlot = 0;
}

// --- the record

TLabelNameRecClass::TLabelNameRecClass(const TDataContext& context)
    : TSQLRecClass(context, "Label Name", "tblLabelName") {
  Clear();
  LabelID = 0;
}

void TLabelNameRecClass::Clear() {
  TSQLRecClass::Clear();
  LabelName.clear();
  LabelCategoryID = 0;
  ActiveFlag = true;
}

void TLabelNameRecClass::SetLabelName(std::string_view value) {
  if (LabelName == value) return;
  LabelName = std::string(value);
  SetModified(true);
}

void TLabelNameRecClass::SetLabelCategoryID(std::int32_t value) {
  if (LabelCategoryID == value) return;
  LabelCategoryID = value;
  SetModified(true);
}

void TLabelNameRecClass::SetActiveFlag(bool value) {
  if (ActiveFlag == value) return;
  ActiveFlag = value;
  SetModified(true);
}

std::string TLabelNameRecClass::GetCategoryDesc() {
  if (LabelCategoryID == 0) return std::string(NoCategoryText);
  return ReferenceDescription(Context, LabelCategoryList, LabelCategoryID).value_or(std::string(NoCategoryText));
}

void TLabelNameRecClass::Load() {
  Clear();
  if (LabelID == 0) return;
  TBriselTable& table = *Context.Data.tblLabelName;
  if (!FindRow(table, {Variant(LabelID)})) RaiseLoadNotFound("LabelID " + IdText(LabelID) + ".");
  LabelName = table.FieldByName("LabelName")->AsString();
  LabelCategoryID = table.FieldByName("LabelCategoryID")->AsInteger();
  ActiveFlag = table.FieldByName("ActiveFlag")->AsString() == "Y";
  LockHolder = table.FieldByName("LockedBy")->AsString();
}

// A label not saved yet (ID 0) has no row to look for: each new name of
// an import would otherwise cost a look-up.
bool TLabelNameRecClass::Lock(std::string_view userName) {
  return LockFound(LabelID != 0 && FindRow(*Context.Data.tblLabelName, {Variant(LabelID)}), userName);
}

bool TLabelNameRecClass::Unlock(std::string_view userName) {
  return UnlockFound(LabelID != 0 && FindRow(*Context.Data.tblLabelName, {Variant(LabelID)}), userName);
}

bool TLabelNameRecClass::Save(std::string_view userName) {
  if (!Modified) return true;
  TBriselTable& table = *Context.Data.tblLabelName;
  CheckTextsFit(&table, {{"LabelName", LabelName}});
  // A new row's ID goes back to 0 when its write fails, so that saving the
  // object again (a name corrected after a duplicate) appends anew rather
  // than look for a row that was never written.
  const std::int32_t oldID = LabelID;
  try {
    if (LabelID != 0) {
      const bool found = FindRow(table, {Variant(LabelID)});
      if (!EditOrRecreate(table, found, userName, "Label Name record is missing",
                          "The " + DisplayName +
                              " record no longer exists in the database. Do you want to re-create "
                              "the record?"))
        return false;
      if (!found) table.FieldByName("LabelID")->SetAsInteger(LabelID);
    } else if (Appender != nullptr) {
      LabelID = IDForNewRow != 0 ? IDForNewRow : GetNextID(Context.Data, "LabelName");
      Appender->SetInteger("LabelID", LabelID);
      Appender->SetString("LabelName", LabelName);
      Appender->SetInteger("LabelCategoryID", LabelCategoryID);
      Appender->SetString("ActiveFlag", ActiveFlag ? "Y" : "N");
      Appender->SetNull("LockedBy");
      Appender->Post();
      Modified = false;
      Context.State.DataChanged = true;
      return true;
    } else {
      LabelID = IDForNewRow != 0 ? IDForNewRow : GetNextID(Context.Data, "LabelName");
      table.Append();
      table.FieldByName("LabelID")->SetAsInteger(LabelID);
    }
    table.FieldByName("LabelName")->SetAsString(LabelName);
    table.FieldByName("LabelCategoryID")->SetAsInteger(LabelCategoryID);
    table.FieldByName("ActiveFlag")->SetAsString(ActiveFlag ? "Y" : "N");
    table.FieldByName("LockedBy")->Clear();
    table.Post();
    LabelID = table.FieldByName("LabelID")->AsInteger();
  } catch (const EBriselEngineError& error) {
    CancelPending(table);
    LabelID = oldID;
    if (error.ErrorCode == brisel::BRISEL_KEYVIOL) throw EDupLabelNameError(std::string(DuplicateNameText));
    ShowMessage("Label Name save error", "The following error occurred saving the record: " + EngineErrorText(error) +
                                             "\n\n" + "The record was NOT saved.");
    return false;
  } catch (...) {
    CancelPending(table);
    LabelID = oldID;
    throw;
  }
  Modified = false;
  Context.State.DataChanged = true;
  return true;
}

bool TLabelNameRecClass::Delete(std::string_view userName, bool) {
  TBriselTable& table = *Context.Data.tblLabelName;
  // Declared first, so that it ends last: after the exclusive hold has put
  // the table back to shared use.
  TSlotRetake slot(Context.Data);
  // The folders are loaded first: loading them reads the label-name table
  // through queries of its own, which the exclusive hold would refuse.
  TFolderList folders;
  for (const std::int32_t folderID : FolderIDsHolding(Context.Data, LabelID)) {
    folders.push_back(std::make_unique<TFolderRecClass>(Context));
    folders.back()->FolderID = folderID;
    folders.back()->Load();
    folders.back()->DeletedByMarker = DeletionMarker('L', LabelID);
  }
  // Another running copy keeps the table open; holding it exclusive from the
  // check to the end keeps a copy that starts meanwhile out until the
  // delete is done.
  std::optional<TExclusiveReopen> exclusive;
  try {
    exclusive.emplace(Context.Data, table);
  } catch (const EBriselEngineError&) {
    ShowMessage(ExclusiveHeading, ExclusiveText);
    return false;
  }
  if (!FindRow(table, {Variant(LabelID)})) RaiseDeleteNotFound("LabelID " + IdText(LabelID) + ".");

  // The folders' and contents' deletes mark the data changed; a delete
  // rolled back changed nothing, also when an exception ends it.
  struct TChangedMark {
    TApplicationState& State;
    bool Before = State.DataChanged;
    bool Done = false;
    ~TChangedMark() {
      if (!Done) State.DataChanged = Before;
    }
  } changedMark{Context.State};
  TTransactionScope liveTransaction(*Context.Data.CartaveloDB);
  TTransactionScope twinTransaction(*DeletedLabelNames(Context).Database());
  try {
    if (!TSQLRecClass::Delete(userName, false)) return false;
    if (!CarryOutOfFolders(userName, folders)) return false;
    liveTransaction.Commit();
    twinTransaction.Commit();
    changedMark.Done = true;
  } catch (const ERecDeleteDuplicateError&) {
    CancelPending(table);
    std::string name = LabelName;
    try {
      name = table.FieldByName("LabelName")->AsString();
    } catch (...) {
      // The object's name stands in for the row's.
    }
    ShowDeleteDuplicate("Label Name duplicate delete", name);
    Context.Ui.SetBusyCursor(true);
    return false;
  } catch (const ERecDeleteFailedError& error) {
    ShowCarriedRowMissing(table, "Label Name delete error", "deleting", error);
    return false;
  } catch (const EBriselEngineError& error) {
    ShowMessage("Label Name delete error", FailureText("deleting") + EngineErrorText(error) + ".");
    Context.Ui.SetBusyCursor(true);
    return false;
  }
  Clear();
  LabelID = 0;
  Context.State.DataChanged = true;
  return true;
}

bool TLabelNameRecClass::CarryOutOfFolders(std::string_view userName, const TFolderList& folders) {
  const std::string marker = DeletionMarker('L', LabelID);
  // The label's contents deleted earlier (with their folder) carry this
  // delete's mark as well, so that its restore leaves them where they are.
  TBriselTable& contentTwin = *Context.DeletedModule().tblFolderContentDelete;
  contentTwin.SetIndexName("");
  contentTwin.Refresh();
  std::vector<std::int32_t> earlier;
  for (contentTwin.First(); !contentTwin.Eof(); contentTwin.Next())
    if (contentTwin.FieldByName("LabelID")->AsInteger() == LabelID)
      earlier.push_back(contentTwin.FieldByName("FolderID")->AsInteger());
  for (const std::int32_t folderID : earlier) {
    if (!contentTwin.FindKeyValues({Variant(folderID), Variant(LabelID)})) continue;
    contentTwin.Edit();
    brisel::TField* deletedBy = contentTwin.FieldByName("DeletedBy");
    try {
      deletedBy->SetAsString(AppendMarker(deletedBy->AsString(), marker));
      contentTwin.Post();
    } catch (...) {
      CancelPending(contentTwin);
      throw;
    }
  }

  // The folders may have changed only if another copy worked between their
  // load and the exclusive hold: the delete is then refused as for one
  // that works now.
  std::vector<std::int32_t> loadedIDs;
  for (const auto& folder : folders) loadedIDs.push_back(folder->FolderID);
  if (FolderIDsHolding(Context.Data, LabelID) != loadedIDs) {
    ShowMessage(ExclusiveHeading, ExclusiveText);
    return false;
  }

  try {
    for (const auto& each : folders) {
      TFolderRecClass& folder = *each;
      // A folder its user holds open keeps his lock; one that only this
      // delete locked is unlocked again once it has lost the label.
      const bool heldBefore = !folder.LockHolder.empty();
      if (!folder.Lock(userName)) return false;
      if (folder.Contents.GetCount() < 2) {
        if (!folder.Delete(userName, false)) return false;
        continue;
      }
      TFolderContentRecClass* content = folder.Contents.FindByLabelID(LabelID);
      if (content == nullptr) continue;
      content->DeletedByMarker = folder.DeletedByMarker;
      if (!content->Delete(userName, false)) return false;
      if (!heldBefore && !folder.Unlock(userName)) return false;
    }
  } catch (const ERecDeleteFailedError& error) {
    ShowMessage("Label Name delete error", error.what());
    return false;
  }
  return true;
}

bool TLabelNameRecClass::Restore(std::string_view userName) {
  TBriselTable& twin = DeletedLabelNames(Context);
  if (!FindRow(twin, {Variant(LabelID)})) RaiseRestoreNotFound("LabelID " + IdText(LabelID) + ".");

  bool restored = false;
  {
    // The transactions end, committed or rolled back, before the twin is
    // read again.
    TTransactionScope liveTransaction(*Context.Data.CartaveloDB);
    TTransactionScope twinTransaction(*twin.Database());
    try {
      if (TSQLRecClass::Restore(userName) && BringBackFromFolders(userName)) {
        liveTransaction.Commit();
        twinTransaction.Commit();
        restored = true;
      }
    } catch (const EBriselEngineError& error) {
      ShowMessage("Label Name restore error", FailureText("restoring") + EngineErrorText(error) + ".");
      Context.Ui.SetBusyCursor(true);
    } catch (const ERecRestoreDuplicateError&) {
      CancelPending(twin);
      std::string name = LabelName;
      try {
        name = twin.FieldByName("LabelName")->AsString();
      } catch (...) {
        // The object's name stands in for the row's.
      }
      ShowRestoreDuplicate("Label Name already exists", name);
      Context.Ui.SetBusyCursor(true);
    } catch (const ERecRestoreFailedError& error) {
      ShowCarriedRowMissing(twin, "Label Name restore error", "restoring", error);
    }
  }
  twin.Refresh();
  if (!restored) return false;
  Clear();
  LabelID = 0;
  return true;
}

bool TLabelNameRecClass::BringBackFromFolders(std::string_view userName) {
  const std::string marker = DeletionMarker('L', LabelID);
  TBriselTable& contentTwin = *Context.DeletedModule().tblFolderContentDelete;
  contentTwin.SetIndexName("");
  contentTwin.Refresh();
  struct TMarked {
    std::int32_t FolderID;
    std::int32_t LabelID;
    std::string DeletedBy;
  };
  std::vector<TMarked> marked;
  for (contentTwin.First(); !contentTwin.Eof(); contentTwin.Next()) {
    std::string deletedBy = contentTwin.FieldByName("DeletedBy")->AsString();
    if (!HasMarker(deletedBy, marker)) continue;
    marked.push_back({contentTwin.FieldByName("FolderID")->AsInteger(), contentTwin.FieldByName("LabelID")->AsInteger(),
                      std::move(deletedBy)});
  }

  // Contents that stay deleted for another reason lose only this mark; the
  // label's own contents that this delete alone carried away come back.
  std::vector<std::int32_t> folderIDs;
  for (const TMarked& row : marked) {
    if (IsOnlyMarker(row.DeletedBy, marker)) {
      if (row.LabelID == LabelID) folderIDs.push_back(row.FolderID);
      continue;
    }
    if (!contentTwin.FindKeyValues({Variant(row.FolderID), Variant(row.LabelID)})) continue;
    contentTwin.Edit();
    contentTwin.FieldByName("DeletedBy")->SetAsString(RemoveMarker(row.DeletedBy, marker));
    contentTwin.Post();
  }
  for (const std::int32_t folderID : folderIDs) {
    TFolderContentRecClass content(Context);
    content.FolderID = folderID;
    content.LabelID = LabelID;
    if (!content.Restore(userName)) return false;
  }

  // The folders whose only label this was come back with it; one that
  // cannot stays deleted while the label name returns.
  TBriselTable& folderTwin = *Context.DeletedModule().tblFolderDelete;
  folderTwin.SetIndexName("");
  for (const std::int32_t folderID : folderIDs) {
    folderTwin.Refresh();
    if (!folderTwin.FindKeyValues({Variant(folderID)})) continue;
    if (!HasMarker(folderTwin.FieldByName("DeletedBy")->AsString(), marker)) continue;
    TFolderRecClass folder(Context);
    folder.FolderID = folderID;
    folder.Restore(userName);
  }
  return true;
}

// --- fillers

std::vector<TListRow> FillLabelNameList(const TDataContext& context, bool withNewItem, bool activeOnly,
                                        std::int32_t labelCategoryID) {
  std::vector<TListRow> rows;
  if (withNewItem) rows.push_back({"<New Label Name>", 0, false});
  TBriselTable& table = *context.Data.tblLabelName;
  for (TIndexWalk walk(table, "Names"); !table.Eof(); table.Next()) {
    const bool active = table.FieldByName("ActiveFlag")->AsString() == "Y";
    if (activeOnly && !active) continue;
    if (labelCategoryID > 0 && table.FieldByName("LabelCategoryID")->AsInteger() != labelCategoryID) continue;
    rows.push_back({table.FieldByName("LabelName")->AsString(), table.FieldByName("LabelID")->AsInteger(), active});
  }
  return rows;
}

TGridFill FillLabelNameGrid(const TDataContext& context) {
  TGridFill fill;
  TScratchQuery scratch(
      context.Data,
      "select C.CategoryDesc, N.ActiveFlag, N.LabelID, N.LabelName   from LabelName N LEFT OUTER JOIN LabelCategory C"
      "        on N.LabelCategoryID = C.LabelCategoryID");
  TBriselQuery& query = *scratch;
  query.PrepareStatement();
  query.Open();
  query.First();
  AddGridRows(fill, query, "LabelID", [](const TDataSet& label, std::int32_t id) {
    const brisel::TField* category = label.FieldByName("CategoryDesc");
    return std::vector<std::string>{label.FieldByName("LabelName")->AsString(),
                                    category->IsNull() ? std::string(NoCategoryText) : category->AsString(),
                                    label.FieldByName("ActiveFlag")->AsString() == "Y" ? "Yes" : "No", IdText(id)};
  });
  fill.HasDeleted = TwinHasRows(DeletedLabelNames(context));
  return fill;
}

std::vector<TListRow> ListDeletedLabelNames(const TDataContext& context) {
  TBriselTable& twin = DeletedLabelNames(context);
  twin.SetIndexName("Names");
  twin.Refresh();
  twin.First();
  return TwinListRows(twin, "LabelName", "LabelID");
}

}  // namespace cartavelo
