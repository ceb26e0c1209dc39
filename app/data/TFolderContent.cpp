/*
 * Keeps the label entries of a folder as rows keyed by FolderID and LabelID, one record object per
 * row, and a list that loads, saves, deletes and restores a folder's entries as a group. The list
 * owns its records and hands them its own folder, period, type and category values while saving.
 * Single-record work goes through the shared table cursor, which a lookup must position before
 * fields are read or changed. The group operations return -1 when done, otherwise the index of the
 * entry that stopped them, and use transactions or an in-memory snapshot to keep rows and objects
 * in step.
 */
#include "app/data/TFolderContent.h"

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/EngineNames.h"
#include "app/data/UiServices.h"

namespace cartavelo {

namespace {

// The key of the content's row as the messages name it.
std::string KeyText(const TFolderContentRecClass& content) {
  return "FolderID " + std::to_string(content.FolderID) + " and LabelID " + std::to_string(content.LabelID);
}

}  // namespace

// An empty optional means that no row has this ID; a row with a blank name still gives a string,
// so callers can tell the two apart.
std::optional<std::string> ReadLabelName(const TAppDBDataMod& module, std::int32_t labelID) {
  auto owned = module.NewQuery("select LabelName from LabelName where LabelID = :LabelID");
  TBriselQuery& query = *owned;
  query.ParamByName("LabelID")->SetAsInteger(labelID);
  query.Open();
  std::optional<std::string> name;
  if (!query.Eof()) name = query.FieldByName("LabelName")->AsString();
  query.Close();
  return name;
}

TFolderContentRecClass::TFolderContentRecClass(const TDataContext& context)
    : TSQLRecClass(context, "Folder Content", "tblFolderContent") {
  TFolderContentRecClass::Clear();
  // No stored row belongs to the object yet. Load and a successful Save put the real keys here.
  OrigFolderID = -1;
  OrigLabelID = -1;
}

TFolderContentRecClass::~TFolderContentRecClass() = default;

// FolderID and LabelID are left alone here, because Load clears first and then searches by them.
// Delete and Restore zero both keys themselves.
void TFolderContentRecClass::Clear() {
  TSQLRecClass::Clear();
  PeriodID = 0;
  DocTypeID = 0;
  DocCategoryID = 0;
  Removed = false;
}

void TFolderContentRecClass::SetLabelID(std::int32_t value) { SetField(LabelID, value); }
void TFolderContentRecClass::SetPeriodID(std::int32_t value) { SetField(PeriodID, value); }
void TFolderContentRecClass::SetFolderID(std::int32_t value) { SetField(FolderID, value); }
void TFolderContentRecClass::SetDocTypeID(std::int32_t value) { SetField(DocTypeID, value); }
void TFolderContentRecClass::SetDocCategoryID(std::int32_t value) { SetField(DocCategoryID, value); }

// Runs a query on every call, so it costs a database read each time. A missing row and a failed
// read give the same placeholder.
std::string TFolderContentRecClass::GetLabelName() const {
  try {
    if (std::optional<std::string> name = ReadLabelName(Context.Data, LabelID)) return *name;
  } catch (...) {
    // Any failure shows as the missing name.
  }
  return "<No Label Name>";
}

void TFolderContentRecClass::Load() {
  Clear();
  TBriselTable& table = *Context.Data.tblFolderContent;
  // FindRow also leaves the cursor on the row it found, and the field reads below depend on that
  // position.
  if (!FindRow(table, {Variant(FolderID), Variant(LabelID)})) RaiseLoadNotFound(KeyText(*this));
  OrigFolderID = FolderID;
  OrigLabelID = LabelID;
  PeriodID = table.FieldByName("PeriodID")->AsInteger();
  DocTypeID = table.FieldByName("DocTypeID")->AsInteger();
  DocCategoryID = table.FieldByName("DocCategoryID")->AsInteger();
}

bool TFolderContentRecClass::Save(std::string_view userName) {
  if (!Modified) return true;
  TBriselTable& table = *Context.Data.tblFolderContent;
  try {
    // A new record is not looked up, so a row that already holds its key shows only when Post
    // reports a key violation. A loaded record is searched by the keys it was read with.
    const bool found = !IsNew() && FindRow(table, {Variant(OrigFolderID), Variant(OrigLabelID)});
    if (IsNew()) {
      table.Append();
    } else if (!EditOrRecreate(table, found, userName, "Folder Contents no longer exists",
                               "The " + DisplayName +
                                   " record no longer exists in the database.  Do you want to re-create the record?")) {
      return false;
    }
    if (!found) {
      table.FieldByName("FolderID")->SetAsInteger(FolderID);
      table.FieldByName("LabelID")->SetAsInteger(LabelID);
    }
    table.FieldByName("PeriodID")->SetAsInteger(PeriodID);
    table.FieldByName("DocTypeID")->SetAsInteger(DocTypeID);
    table.FieldByName("DocCategoryID")->SetAsInteger(DocCategoryID);
    table.Post();
  } catch (const EBriselEngineError& error) {
    CancelPending(table);
    // A duplicate leaves by exception instead of a false result, so SaveAll meets it in its catch
    // block and passes it on to its caller.
    if (error.ErrorCode == brisel::BRISEL_KEYVIOL)
      throw EDupFolderContentError("The Label Name - " + GetLabelName() + " - has" +
                                   " already been used with this Document Type and Folder" +
                                   " Period.  Please try another one.");
    ShowMessage("Folder Contents save error", FailureText("saving") + error.what() + "\n\nThe record was NOT saved.");
    return false;
  } catch (const brisel::EDatabaseError& error) {
    ShowMessage("Folder Contents save error", FailureText("saving") + error.what() + "\n\nThe record was NOT saved.");
    return false;
  }
  // The stored row is this object's from now on: a second save edits it.
  OrigFolderID = FolderID;
  OrigLabelID = LabelID;
  Modified = false;
  Context.State.DataChanged = true;
  return true;
}

// The row must exist, or the not-found error is raised before any transaction work starts. After
// success the keys are zeroed, so the object no longer names the deleted row; after a false result
// they are still set.
bool TFolderContentRecClass::Delete(std::string_view userName, bool noCopy) {
  if (!FindRow(*Context.Data.tblFolderContent, {Variant(FolderID), Variant(LabelID)}))
    RaiseDeleteNotFound(KeyText(*this) + ".");
  if (!DeleteInTransactions(userName, noCopy, "Folder Contents delete error")) return false;
  Clear();
  FolderID = 0;
  LabelID = 0;
  Context.State.DataChanged = true;
  return true;
}

// The row is looked for in the deleted-records table, so FolderID and LabelID must be set
// beforehand.
bool TFolderContentRecClass::Restore(std::string_view userName) {
  if (!FindRow(*Context.DeletedModule().tblFolderContentDelete, {Variant(FolderID), Variant(LabelID)}))
    RaiseRestoreNotFound(KeyText(*this) + ".");
  const TRestoreTexts texts{.ErrorHeading = "Folder Contents restore error",
                            .ErrorWithCode = false,
                            .DuplicateHeading = "Folder Contents already exists",
                            .DuplicateText = "The " + DisplayName +
                                             " record has already been re-created for this Folder and Name Label.  "
                                             "This record can not be restored.",
                            .BusyAfterMessage = true};
  if (!RestoreInTransactions(userName, texts)) return false;
  Clear();
  FolderID = 0;
  LabelID = 0;
  return true;
}

// --- the list

bool TFolderContentListClass::Add(std::unique_ptr<TFolderContentRecClass> content) {
  // Takes ownership without checking for a label already in the list. FolderID may still be 0, as
  // SaveAll fills it in.
  Items.push_back(std::move(content));
  return true;
}

// The index must lie between 0 and the count less one. This drops just the object; to delete the
// stored row, the content is marked Removed and left for SaveAll.
bool TFolderContentListClass::DeleteAt(std::int32_t index) {
  Items.erase(Items.begin() + index);
  return true;
}

// Searches from the end, so the last of several equal labels wins: with labels 4, 7, 4 a search
// for 4 gives the third. Contents marked Removed are found too. The list keeps ownership of the
// result, which is null when nothing matches.
TFolderContentRecClass* TFolderContentListClass::FindByLabelID(std::int32_t labelID) const {
  for (auto it = Items.rbegin(); it != Items.rend(); ++it)
    if ((*it)->LabelID == labelID) return it->get();
  return nullptr;
}

// Reads one name from the database for each content tested. The comparison is exact, including
// case, and contents without a readable name match the placeholder text.
TFolderContentRecClass* TFolderContentListClass::FindByLabelName(std::string_view name) const {
  for (auto it = Items.rbegin(); it != Items.rend(); ++it)
    if ((*it)->GetLabelName() == name) return it->get();
  return nullptr;
}

bool TFolderContentListClass::IsModified() const {
  for (const auto& content : Items)
    if (content->Modified || content->Removed) return true;
  return false;
}

// Removed marks stay, so IsModified can still answer true after this is called with false.
void TFolderContentListClass::SetModified(bool value) {
  for (const auto& content : Items) content->Modified = value;
}

// The query supplies just the label IDs in name order; each content then reads its own row. The
// outer join keeps contents whose label has no name row.
bool TFolderContentListClass::Load() {
  Clear();
  auto owned = Context.Data.NewQuery(
      "select F.LabelID, N.LabelName   from FolderContent F LEFT OUTER JOIN LabelName N        on F.LabelID = "
      "N.LabelID  where F.FolderID = :FolderID  order by LabelName");
  TBriselQuery& query = *owned;
  query.ParamByName("FolderID")->SetAsInteger(FolderID);
  query.Open();
  for (; !query.Eof(); query.Next()) {
    auto content = std::make_unique<TFolderContentRecClass>(Context);
    content->FolderID = FolderID;
    content->LabelID = query.FieldByName("LabelID")->AsInteger();
    content->Load();
    Items.push_back(std::move(content));
  }
  query.Close();
  return true;
}

std::vector<TFolderContentListClass::TItemState> TFolderContentListClass::SaveState() const {
  std::vector<TItemState> state;
  for (const auto& c : Items) state.push_back({*c, c->Modified});
  return state;
}

void TFolderContentListClass::RestoreState(const std::vector<TItemState>& state) {
  // States are matched to contents by position, so a list of another length is left untouched.
  if (state.size() != Items.size()) return;
  for (std::size_t i = 0; i < state.size(); ++i) {
    TFolderContentRecClass& c = *Items[i];
    const TItemState& s = state[i];
    static_cast<TFolderContentValues&>(c) = s.Values;
    c.Modified = s.Modified;
  }
}

// With three contents of which the second answers false, the result is 1 and nothing is committed
// here. Inside a caller's transaction the objects are not put back, since undoing the work is then
// the caller's part.
std::int32_t TFolderContentListClass::SaveAll(std::string_view userName) {
  TTransactionScope transaction(*Context.Data.CartaveloDB);
  // A list whose own transaction rolls back is put back as it was, so that
  // saving it again repeats the whole save.
  const std::vector<TItemState> before = SaveState();
  const auto rollBack = [&] {
    if (transaction.StartedHere()) RestoreState(before);
  };
  try {
    for (std::int32_t i = 0; i < GetCount(); ++i) {
      TFolderContentRecClass& content = *Items[static_cast<std::size_t>(i)];
      if (content.FolderID == 0) content.SetFolderID(FolderID);
      content.SetPeriodID(PeriodID);
      content.SetDocTypeID(DocTypeID);
      content.SetDocCategoryID(DocCategoryID);
      // A removed content that was never stored has no row to delete and counts as done. A stored
      // one is deleted without a copy in the deleted-records table.
      const bool done = content.Removed ? (content.IsNew() || content.Delete(userName, true)) : content.Save(userName);
      if (!done) {
        rollBack();
        return i;
      }
    }
  } catch (...) {
    rollBack();
    throw;
  }
  // A removed content is gone from the table; it leaves the list too, so
  // that a later save does not look for its row again.
  std::vector<std::unique_ptr<TFolderContentRecClass>> kept;
  // The snapshot is asked, not the content, because a successful Delete calls Clear, which resets
  // Removed to false.
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (!before[i].Values.Removed) kept.push_back(std::move(Items[i]));
  Items = std::move(kept);
  transaction.Commit();
  return -1;
}

// Each content moves from the live database to the deleted-records one, so a transaction is held
// on both and neither is committed until the last content has succeeded.
std::int32_t TFolderContentListClass::DeleteAll(std::string_view userName) {
  TTransactionScope live(*Context.Data.CartaveloDB);
  TTransactionScope deleted(TwinDatabase(*Context.DeletedModule().tblFolderContentDelete));
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    TFolderContentRecClass& content = *Items[static_cast<std::size_t>(i)];
    content.DeletedByMarker = DeletedByMarker;
    if (!content.Delete(userName, false)) return i;
  }
  live.Commit();
  deleted.Commit();
  return -1;
}

// Unlike SaveAll and DeleteAll, this opens no transaction around the loop; contents restored
// before a failure are not undone here.
std::int32_t TFolderContentListClass::RestoreAll(std::string_view userName) {
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (!Items[static_cast<std::size_t>(i)]->Restore(userName)) return i;
  return -1;
}

}  // namespace cartavelo
