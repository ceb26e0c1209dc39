/*
 * Loads, saves, deletes, restores and lists rows of five lookup tables through one record class,
 * with the differences between the tables held in constant descriptors. A delete goes through the
 * base class and DetachRows, a restore through the base class and ReattachRows, and in both cases
 * the row and the keys pointing to it change within the same live transaction. The sign of a key
 * carries the state: positive points to a live row, negative to a deleted one. Record methods and
 * fillers share the data module's table components, so a call can move a table's position or index
 * under another user of it.
 */
#include "app/data/TReferenceList.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <utility>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/EngineNames.h"
#include "app/data/TNextID.h"
#include "app/data/UiServices.h"

namespace cartavelo {

namespace {

// One statement serves both directions, because the sign of :ID chooses the rows. Deleting
// category 4 passes 4 and turns keys of 4 into -4; restoring it passes -4 and turns them back into
// 4.
constexpr TDetachStatement LabelCategoryDetach[] = {
    {"update LabelName set LabelCategoryID = -LabelCategoryID where LabelCategoryID = :ID"},
};
constexpr TInUseTest LabelCategoryInUse[] = {{"HasLabelNames", "tblLabelName", "LabelCategoryID"}};

// Document types point to a category as well, so their own rows are negated here along with
// folders and contents. A live type can therefore hold a negative category key, which DetachRows
// and ReattachRows allow for.
constexpr TDetachStatement DocCategoryDetach[] = {
    {"update DocType set DocCategoryID = -DocCategoryID where DocCategoryID = :ID"},
    {"update Folder set DocCategoryID = -DocCategoryID where DocCategoryID = :ID"},
    {"update FolderContent set DocCategoryID = -DocCategoryID where DocCategoryID = :ID"},
};
// A member class asks for these tests by name through InUse, so the names must stay as its calls
// spell them.
constexpr TInUseTest DocCategoryInUse[] = {{"HasFolderContents", "tblFolderContent", "DocCategoryID"},
                                           {"HasDocTypes", "tblDocType", "DocCategoryID"}};

// Order matters: the category statements find their rows by DocTypeID = :ID, so each must run
// before the statement that negates DocTypeID in the same table. With type 7 and category 3, a
// folder (3, 7) becomes (-3, 7) and then (-3, -7); the other way round the category statement
// would match nothing.
constexpr TDetachStatement DocTypeDetach[] = {
    {"update Folder set DocCategoryID = -DocCategoryID where DocTypeID = :ID and DocCategoryID = :C", true},
    {"update Folder set DocTypeID = -DocTypeID where DocTypeID = :ID"},
    {"update FolderContent set DocCategoryID = -DocCategoryID where DocTypeID = :ID and DocCategoryID = :C", true},
    {"update FolderContent set DocTypeID = -DocTypeID where DocTypeID = :ID"},
};
constexpr TInUseTest DocTypeInUse[] = {{"HasFolderContents", "tblFolderContent", "DocTypeID"}};

constexpr TDetachStatement PeriodDetach[] = {
    {"update Folder set PeriodID = -PeriodID where PeriodID = :ID"},
    {"update FolderContent set PeriodID = -PeriodID where PeriodID = :ID"},
};
constexpr TInUseTest PeriodInUse[] = {{"HasFolderContents", "tblFolderContent", "PeriodID"}};

constexpr TDetachStatement BoxLocationDetach[] = {
    {"update Box set LocationID = -LocationID where LocationID = :ID"},
};
constexpr TInUseTest BoxLocationInUse[] = {{"HasBoxes", "tblBox", "LocationID"}};

// ---- running statements on the data module's scratch query

// Runs one statement with integer parameters on the module's qryBlank.
void RunStatement(TAppDBDataMod& module, std::string_view sql,
                  std::initializer_list<std::pair<std::string_view, std::int32_t>> params) {
  // The scratch query is shared by the whole module, so its uses must not overlap. CategoryIsLive
  // lets go of it on return, before ReattachRows runs its first statement.
  TScratchQuery query(module, sql);
  for (const auto& [name, value] : params) query->ParamByName(name)->SetAsInteger(value);
  query->PrepareStatement();
  query->ExecuteStatement();
}

// Whether the list's category table holds the key.
bool CategoryIsLive(TAppDBDataMod& module, const TReferenceList& list, std::int32_t key) {
  // Table and column names cannot be SQL parameters, so they are joined in from the constant
  // descriptor; just the key is bound.
  TScratchQuery query(module, "select " + std::string(list.CategoryColumn) + " from " +
                                  std::string(list.CategoryTable) + " where " + std::string(list.CategoryColumn) +
                                  " = :C");
  query->ParamByName("C")->SetAsInteger(key);
  query->Open();
  return !query->IsEmpty();
}

// Delete: the list row id (with the category key category where the list
// has one) is gone; negates every key that points to it.
void DetachRows(TAppDBDataMod& module, const TReferenceList& list, std::int32_t id, std::int32_t category) {
  // Runs in descriptor order, which the document type statements depend on.
  for (const TDetachStatement& statement : list.Detach) {
    if (!statement.ByCategory) {
      RunStatement(module, statement.Sql, {{"ID", id}});
    } else if (category > 0) {
      // A negative key means the category is gone already and its delete
      // negated the folders' keys: negating them again would turn them back.
      RunStatement(module, statement.Sql, {{"ID", id}, {"C", category}});
    }
  }
}

// Restore: the list row id is back; turns back the keys its delete negated.
// A type's folders get their category back only while that category is
// live; the category's restore turns them back later otherwise.
void ReattachRows(const TDataContext& context, const TReferenceList& list, std::int32_t id, std::int32_t category) {
  TAppDBDataMod& module = context.Data;
  // The twin may have kept the category key with either sign: 3 when the category was live at the
  // time of the delete, -3 when it had been deleted before. The absolute value is the category's
  // ID in both cases.
  const std::int32_t key = std::abs(category);
  const bool categoryLive = key != 0 && !list.CategoryColumn.empty() && CategoryIsLive(module, list, key);
  for (const TDetachStatement& statement : list.Detach) {
    if (!statement.ByCategory) {
      // Passing -id selects the rows the delete negated. For id 7, a key of -7 becomes 7, while
      // rows that never pointed to 7 do not match.
      RunStatement(module, statement.Sql, {{"ID", -id}});
    } else if (categoryLive) {
      // Both parameters are negative because the delete left both keys negated: for type 7 in
      // category 3 this matches (-3, -7) and gives (3, -7), and the next statement on that table
      // gives (3, 7).
      RunStatement(module, statement.Sql, {{"ID", -id}, {"C", -key}});
    }
  }
  if (key != 0 && !list.CategoryColumn.empty()) {
    // The row came back with the key its twin kept; it points at the
    // category only while the category is live.
    const std::int32_t wanted = categoryLive ? key : -key;
    // A twin key of -3 with category 3 live again is written as 3. A twin key of 3 with category 3
    // deleted is written as -3, so that the category's own restore finds the row and turns it
    // back.
    if (category != wanted) {
      RunStatement(module,
                   "update " + std::string(list.TableName) + " set " + std::string(list.CategoryColumn) +
                       " = :C where " + std::string(list.IDColumn) + " = :ID",
                   {{"C", wanted}, {"ID", id}});
    }
  }
  // The loop above gave the category key back to each folder holding it negated, including folders
  // of types that are still deleted. This part negates those again, so it has to come after that
  // loop.
  if (list.DetachingChild != nullptr) {
    // Children still deleted keep their folders detached from this row.
    const TReferenceList& child = *list.DetachingChild;
    TBriselTable* twin = context.DeletedModule().Table(std::string(child.ComponentName) + "Delete");
    std::vector<std::int32_t> deletedChildren;
    twin->Refresh();
    for (twin->First(); !twin->Eof(); twin->Next()) {
      // Compares without the sign, since a type deleted after its category was stored with the
      // negated key.
      if (std::abs(twin->FieldByName(child.CategoryColumn)->AsInteger()) == id) {
        deletedChildren.push_back(twin->FieldByName(child.IDColumn)->AsInteger());
      }
    }
    for (const std::int32_t childID : deletedChildren) {
      for (const TDetachStatement& statement : child.Detach) {
        // The type's key is still negated but its folders' category key has just become positive,
        // hence the mixed signs. With category 3 restored and type 7 still deleted, (3, -7) goes
        // back to (-3, -7) until type 7 is restored.
        if (statement.ByCategory) RunStatement(module, statement.Sql, {{"ID", -childID}, {"C", id}});
      }
    }
  }
}

// ---- small helpers

void FilteringOff(TDataSet& table) noexcept {
  // Called while another failure is being handled, and declared noexcept, so an exception leaving
  // here would end the program.
  try {
    table.SetFilteredValue(false);
  } catch (...) {
    // The failure that led here is the one to report.
  }
}

TBriselTable& LiveTable(const TDataContext& context, const TReferenceList& list) {
  return *context.Data.Table(list.ComponentName);
}
// The twin's component name is built from the live one, such as tblPeriodDelete for tblPeriod, so
// the two must be renamed together.
TBriselTable& TwinTable(const TDataContext& context, const TReferenceList& list) {
  return *context.DeletedModule().Table(std::string(list.ComponentName) + "Delete");
}

// The index is set first because the key search works on the table's current index. The table is
// left on that index and, when the search succeeds, on the row found.
bool FindListRow(TBriselTable& table, std::int32_t id) {
  table.SetIndexName("");
  return table.FindKeyValues({Variant(id)});
}

}  // namespace

// The values fill TReferenceList by position, and the inner braces fill TReferenceTexts the same
// way, so a field added in the middle of either struct shifts the values of all five lists.
// DescIndex has to exist on the twin too, because the deleted list is walked by it.
const TReferenceList LabelCategoryList = {
    "LabelCategory",
    "tblLabelCategory",
    "Label Name Category",
    "LabelCategoryID",
    "CategoryDesc",
    "Categories",
    "LabelCategory",
    "<New Label Name Category>",
    {"This Category Description has already been used.  Please try another one.",
     "Label Name Category record is missing", "Label Name Category save error",
     "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a Label "
     "Name Category entry.\n\nPlease check with the other users and try again later.",
     "Label Name Category duplicate delete", "Label Name Category delete error", "Label Name Category restore error",
     "Label Name Category already exists", "Label Name Cateogry restore error"},
    LabelCategoryDetach,
    LabelCategoryInUse,
};

// The address of DocTypeList is taken before its definition below, which works because the header
// declares it and its contents are not read here.
const TReferenceList DocCategoryList = {
    "DocCategory",
    "tblDocCategory",
    "Document Category",
    "DocCategoryID",
    "CategoryDesc",
    "Categories",
    "DocCategory",
    "<New Document Category>",
    {"This Document Category Description has already been used.  Please try another one.",
     "Document Category record is missing", "Document Category record save error",
     "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a "
     "Document Category entry.\n\nPlease check with the other users and try again later.",
     "Document Category duplicate delete", "Document Category delete error", "Document Category restore error",
     "Document Category record already exists", "Document Category restore error"},
    DocCategoryDetach,
    DocCategoryInUse,
    "",
    "",
    &DocTypeList,
};

// This list sets the tenth text, replacing the default RestoreErrorPrefix, and it names the
// category column and table that switch on the category handling in Delete, Restore and
// FillReferenceList.
const TReferenceList DocTypeList = {
    "DocType",
    "tblDocType",
    "Document Type",
    "DocTypeID",
    "TypeDesc",
    "Docs",
    "DocType",
    "<New Document Type>",
    {"This Document Type has already been used.  Please try another one.", "Document Type record is missing",
     "Document Type save error",
     "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a "
     "Document Type entry.\n\nPlease check with the other users and try again later.",
     "Document Type duplicate delete", "Document Type delete error", "Document Type restore error",
     "Document Type already exists", "Document Type restore error", "The following error  occurred restoring the "},
    DocTypeDetach,
    DocTypeInUse,
    "DocCategoryID",
    "DocCategory",
};

const TReferenceList PeriodList = {
    "Period",
    "tblPeriod",
    "Period",
    "PeriodID",
    "PeriodDesc",
    "Periods",
    "Period",
    "<New Period>",
    {"This Period Description has already been used.  Please try another one.", "Period record is missing",
     "Period record save error",
     "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a "
     "Period entry.\n\nPlease check with the other users and try again later.",
     "Period duplicate delete", "Period delete error", "Period restore error", "Period already exists",
     "Period restore error"},
    PeriodDetach,
    PeriodInUse,
};

const TReferenceList BoxLocationList = {
    "Location",
    "tblLocation",
    "Box Location",
    "LocationID",
    "LocationDesc",
    "Locations",
    "Location",
    "<New Box Location>",
    {"This Box Location has already been used.  Please try another one.", "Box Location record is missing",
     "Box Location save error",
     "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a Box "
     "Location.\n\nPlease check with the other users and try again later.",
     "Box Location duplicate delete", "Box Location delete error", "Box Location restore error",
     "Box Location already exists", "Box Location restore error"},
    BoxLocationDetach,
    BoxLocationInUse,
};

// The array is static, so the returned span stays valid after the call.
std::span<const TReferenceList* const> ReferenceLists() {
  static const TReferenceList* const lists[] = {&LabelCategoryList, &DocCategoryList, &DocTypeList, &PeriodList,
                                                &BoxLocationList};
  return lists;
}

// ---- the record class

TReferenceRecClass::TReferenceRecClass(const TDataContext& context, const TReferenceList& list)
    : TSQLRecClass(context, list.DisplayName, list.ComponentName), Descriptor(list) {
  // While the base part is being constructed, the ClearOwn call inside reaches this class's empty
  // version and not a derived one. A derived class has to give its own fields their starting
  // values itself.
  TReferenceRecClass::Clear();
}

// ID is left alone, which lets Load clear the record and still look up its row. Delete and Restore
// set ID to 0 themselves.
void TReferenceRecClass::Clear() {
  TSQLRecClass::Clear();
  Description.clear();
  Active = true;
  ClearOwn();
}

// An override must throw and not return, as the function is declared noreturn and Save has no path
// prepared for a return.
void TReferenceRecClass::RaiseDuplicate() const { throw EDupRecordError(std::string(Descriptor.Texts.Duplicate)); }

// The record is cleared before the lookup, so when the row is gone the exception leaves blank
// fields with ID kept. ReadOwn must run while the table still stands on the row found.
void TReferenceRecClass::Load() {
  Clear();
  if (ID == 0) return;
  TBriselTable& table = LiveTable(Context, Descriptor);
  if (!FindRow(table, {Variant(ID)})) RaiseLoadNotFound(KeyText());
  Description = table.FieldByName(Descriptor.DescColumn)->AsString();
  ReadOwn(table);
  // Any value other than "Y", a blank one included, reads as inactive.
  Active = table.FieldByName("ActiveFlag")->AsString() == "Y";
  LockHolder = table.FieldByName("LockedBy")->AsString();
}

// The record is marked before the value changes, so if marking raises, the old description stays.
// Setting an equal value neither marks nor locks.
void TReferenceRecClass::SetDescription(std::string_view value) {
  if (value != Description) SetModified(true);
  Description = std::string(value);
}

void TReferenceRecClass::SetActiveFlag(bool value) {
  if (value != Active) SetModified(true);
  Active = value;
}

// An unmodified record returns true without touching the table. Otherwise there are three ways to
// a pending row: append with a fresh ID, append again under the old ID when the row is gone, or
// edit the row after the base save agrees. All three then share the same field writes and Post.
bool TReferenceRecClass::Save(std::string_view userName) {
  if (!Modified) return true;
  CheckTextsFit({{Descriptor.DescColumn, Description}});
  TBriselTable& table = LiveTable(Context, Descriptor);
  const bool isNew = ID == 0;
  try {
    if (isNew) {
      table.Append();
      table.FieldByName(Descriptor.IDColumn)->SetAsInteger(GetNextID(Context.Data, Descriptor.NextIDKey));
    } else if (!FindRow(table, {Variant(ID)})) {
      Context.Ui.SetBusyCursor(false);
      const TModalResult answer = Context.Ui.ShowMessageDialog(
          Descriptor.Texts.MissingHeading,
          "The " + DisplayName + " record no longer exists in the database. Do you want to re-create the record?",
          mkConfirmation, mbYes | mbNo, 0);
      // Nothing is pending yet and Modified stays set, so the caller keeps the edits and can save
      // again.
      if (answer != mrYes) return false;
      table.Append();
      table.FieldByName(Descriptor.IDColumn)->SetAsInteger(ID);
    } else {
      if (!TSQLRecClass::Save(userName)) return false;
      table.Edit();
    }
    table.FieldByName(Descriptor.DescColumn)->SetAsString(Description);
    table.FieldByName("ActiveFlag")->SetAsString(Active ? "Y" : "N");
    // The lock is released by the same Post that stores the data, so a failed Post does not
    // release it.
    table.FieldByName("LockedBy")->Clear();
    WriteOwn(table);
    table.Post();
  } catch (const EBriselEngineError& error) {
    CancelPending(table);
    // CancelPending has to come first, since the append or edit is still open. The exception
    // thrown here is not caught by the handler below, which belongs to the same try, and goes
    // straight to the caller.
    if (error.ErrorCode == brisel::BRISEL_KEYVIOL) RaiseDuplicate();
    ShowMessage(Descriptor.Texts.SaveErrorHeading, "The following error occurred saving the record: " +
                                                       EngineErrorText(error) + "\n\nThe record was NOT saved.");
    return false;
  } catch (...) {
    CancelPending(table);
    throw;
  }
  // ID is taken over after the Post has succeeded. A failed insert leaves it 0, so the next
  // attempt is again treated as a new record and draws another ID.
  if (isNew) ID = table.FieldByName(Descriptor.IDColumn)->AsInteger();
  Modified = false;
  Context.State.DataChanged = true;
  return true;
}

bool TReferenceRecClass::Delete(std::string_view userName, bool) {
  TBriselTable& table = LiveTable(Context, Descriptor);
  // Held in an optional so that the try covers just the attempt to get the table alone, while the
  // hold itself lasts through the rest of the delete.
  std::optional<TExclusiveReopen> exclusive;
  try {
    exclusive.emplace(Context.Data, table);
  } catch (const EBriselEngineError&) {
    ShowMessage("Record delete needs exclusive access", Descriptor.Texts.DeleteRefused);
    return false;
  }
  if (!FindRow(table, {Variant(ID)})) RaiseDeleteNotFound(KeyText());
  // Category and description are read while the row still exists; DetachRows and the duplicate
  // message need them after the base delete.
  const std::int32_t category =
      Descriptor.CategoryColumn.empty() ? 0 : table.FieldByName(Descriptor.CategoryColumn)->AsInteger();
  const std::string description = table.FieldByName(Descriptor.DescColumn)->AsString();
  TBriselTable& twin = TwinTable(Context, Descriptor);
  // The row leaves one database and its copy enters another, so each gets its own transaction.
  // Both scopes are declared after the exclusive hold and therefore end before it on the early
  // returns.
  TTransactionScope liveTransaction(*Context.Data.CartaveloDB);
  TTransactionScope twinTransaction(TwinDatabase(twin));
  const std::string errorPrefix = FailureText("deleting");
  try {
    DeletedByMarker.clear();
    if (!TSQLRecClass::Delete(userName, false)) return false;
    // Runs before the live commit, so the row's removal and the negated keys are committed
    // together.
    DetachRows(Context.Data, Descriptor, ID, category);
    liveTransaction.Commit();
    twinTransaction.Commit();
  } catch (const ERecDeleteDuplicateError&) {
    CancelPending(table);
    ShowDeleteDuplicate(Descriptor.Texts.DuplicateDeleteHeading, description);
    return false;
  } catch (const ERecDeleteFailedError& error) {
    CancelPending(table);
    ShowMessage(Descriptor.Texts.DeleteErrorHeading, errorPrefix + error.what());
    return false;
  } catch (const EBriselEngineError& error) {
    ShowMessage(Descriptor.Texts.DeleteErrorHeading, errorPrefix + EngineErrorText(error) + ".");
    return false;
  }
  Clear();
  ID = 0;
  // Gives up the exclusive hold before the data is announced as changed, not at the end of the
  // function.
  exclusive.reset();
  Context.State.DataChanged = true;
  return true;
}

bool TReferenceRecClass::Restore(std::string_view userName) {
  TBriselTable& twin = TwinTable(Context, Descriptor);
  if (!FindRow(twin, {Variant(ID)})) RaiseRestoreNotFound(KeyText());
  // Read from the twin before the base restore takes the row out of it; the sign is kept, because
  // ReattachRows compares it with the key the row should have.
  const std::int32_t category =
      Descriptor.CategoryColumn.empty() ? 0 : twin.FieldByName(Descriptor.CategoryColumn)->AsInteger();
  const std::string description = twin.FieldByName(Descriptor.DescColumn)->AsString();
  const std::string errorPrefix = std::string(Descriptor.Texts.RestoreErrorPrefix) + DisplayName + " record: \n\n";
  bool restored = false;
  // Tells an error already shown to the user from a base restore that merely returned false. Both
  // return false, but just the error path switches the twin's filter off and skips the refresh.
  bool failed = false;
  {
    TTransactionScope liveTransaction(*Context.Data.CartaveloDB);
    TTransactionScope twinTransaction(TwinDatabase(twin));
    try {
      restored = TSQLRecClass::Restore(userName);
      if (restored) {
        // Must follow the base restore, as it may also update the category key of the row that has
        // just come back.
        ReattachRows(Context, Descriptor, ID, category);
        liveTransaction.Commit();
        twinTransaction.Commit();
      }
    } catch (const EBriselEngineError& error) {
      ShowMessage(Descriptor.Texts.RestoreErrorHeading, errorPrefix + EngineErrorText(error) + ".");
      failed = true;
    } catch (const ERecRestoreDuplicateError&) {
      CancelPending(twin);
      ShowRestoreDuplicate(Descriptor.Texts.RestoreDuplicateHeading, description);
      failed = true;
    } catch (const ERecRestoreFailedError& error) {
      CancelPending(twin);
      ShowMessage(Descriptor.Texts.RestoreFailedHeading, errorPrefix + error.what());
      failed = true;
    }
  }
  // The block above has closed both transaction scopes by now, so the twin is cleaned up or
  // refreshed outside them.
  if (failed) {
    FilteringOff(twin);
    return false;
  }
  if (restored) {
    Clear();
    ID = 0;
  }
  twin.Refresh();
  return restored;
}

bool TReferenceRecClass::Lock(std::string_view userName) {
  // FindRow places the table on the record's row, and LockFound is told whether there was one.
  return LockFound(FindRow(LiveTable(Context, Descriptor), {Variant(ID)}), userName);
}

bool TReferenceRecClass::Unlock(std::string_view userName) {
  return UnlockFound(FindRow(LiveTable(Context, Descriptor), {Variant(ID)}), userName);
}

// Gives for example "PeriodID 12." with the full stop included, as it ends the message.
std::string TReferenceRecClass::KeyText() const {
  return std::string(Descriptor.IDColumn) + " " + std::to_string(ID) + ".";
}

// Counts rows under a filter such as "LocationID = 4". Detached rows hold -4 and are not counted.
// The table component is shared, so the filter has to be switched off on the error path too, or
// later readers would see just the filtered rows.
bool TReferenceRecClass::InUse(const TInUseTest& test) {
  TBriselTable& table = *Context.Data.Table(test.ComponentName);
  table.SetFilter(std::string(test.Column) + " = " + std::to_string(ID));
  table.SetFilteredValue(true);
  std::int32_t count = 0;
  try {
    count = table.RecordCount();
  } catch (...) {
    FilteringOff(table);
    throw;
  }
  table.SetFilteredValue(false);
  return count > 0;
}

bool TReferenceRecClass::InUse(std::string_view testName) {
  for (const TInUseTest& test : Descriptor.InUse) {
    if (test.Name == testName) return InUse(test);
  }
  // A name the list has no test for gives the same answer as a row not in use, so the spelling
  // must match the descriptor exactly, letter case included.
  return false;
}

// ---- fillers

std::optional<std::string> ReferenceDescription(const TDataContext& context, const TReferenceList& list,
                                                std::int32_t id) {
  if (id == 0) return std::nullopt;
  // Reads straight from the shared table without a record object, so the table's index and
  // position change for whoever uses it next.
  TBriselTable& table = LiveTable(context, list);
  if (!FindListRow(table, id)) return std::nullopt;
  return table.FieldByName(list.DescColumn)->AsString();
}

std::vector<TListRow> FillReferenceList(const TDataContext& context, const TReferenceList& list, bool addNew,
                                        bool activeOnly, std::int32_t currentID, std::int32_t categoryID) {
  std::vector<TListRow> rows;
  if (addNew) rows.push_back({std::string(list.NewItemText), 0, true});
  TBriselTable& table = LiveTable(context, list);
  // The loop has no First of its own and relies on the walk to start it at the first row in
  // description order.
  TIndexWalk walk(table, list.DescIndex);
  for (; !table.Eof(); table.Next()) {
    const std::int32_t id = table.FieldByName(list.IDColumn)->AsInteger();
    const bool active = table.FieldByName("ActiveFlag")->AsString() == "Y";
    // With activeOnly and currentID 5, inactive row 5 is still listed while other inactive rows
    // are dropped, so a record that already points to 5 can still show it.
    if (activeOnly && !active && id != currentID) continue;
    // Types of a deleted category hold a negated key, so asking for category 3 does not list a
    // type whose key is -3.
    if (!list.CategoryColumn.empty() && categoryID != -1 &&
        table.FieldByName(list.CategoryColumn)->AsInteger() != categoryID) {
      continue;
    }
    rows.push_back({table.FieldByName(list.DescColumn)->AsString(), id, active});
  }
  return rows;
}

TGridFill FillReferenceGrid(const TDataContext& context, const TReferenceList& list) {
  TGridFill fill;
  TBriselTable& table = LiveTable(context, list);
  {
    // The inner block ends the walk before the twin is checked for rows.
    TIndexWalk walk(table, list.DescIndex);
    AddGridRows(fill, table, list.IDColumn, [&](const TDataSet& row, std::int32_t id) {
      return std::vector<std::string>{row.FieldByName(list.DescColumn)->AsString(),
                                      row.FieldByName("ActiveFlag")->AsString() == "Y" ? "Yes" : "No",
                                      std::to_string(id)};
    });
  }
  fill.HasDeleted = TwinHasRows(TwinTable(context, list));
  return fill;
}

std::string ReferenceDesc(const TDataContext& context, const TReferenceList& list, std::int32_t id,
                          std::string_view fallback) {
  if (id == 0) return std::string(fallback);
  // A plain TReferenceRecClass is enough here, because its ReadOwn does nothing and just the
  // shared description is wanted. Errors other than a missing row pass through to the caller.
  TReferenceRecClass record(context, list);
  record.ID = id;
  try {
    record.Load();
  } catch (const ERecNotFoundError&) {
    return std::string(fallback);
  }
  return record.Description;
}

std::vector<TListRow> FillDeletedReferenceList(const TDataContext& context, const TReferenceList& list) {
  TBriselTable& twin = TwinTable(context, list);
  // The walk has to stay alive while TwinListRows reads the rows, since it holds the twin in
  // description order.
  TIndexWalk walk(twin, list.DescIndex);
  return TwinListRows(twin, list.DescColumn, list.IDColumn);
}

}  // namespace cartavelo
