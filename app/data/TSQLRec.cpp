/*
 * Carries out the record lock, the move of a row between the live table and its twin, and the
 * messages that go with them. Save, Delete, Lock and Unlock refresh the current row and read its
 * LockedBy through ReadHolder before deciding anything. The writes then go through WriteGuarded as
 * a pair of closures, one that writes and one that takes back a half-done write.
 * DeleteInTransactions and RestoreInTransactions wrap the plain Delete and Restore in transactions
 * on both databases. Modified, LockHolder and ReadOnly live only in the object: MarkModified and
 * Lock set them, and Clear resets them without touching the row.
 */
#include "app/data/TSQLRec.h"

#include <QString>
#include <algorithm>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/EngineNames.h"
#include "app/data/TextLength.h"
#include "app/data/UiServices.h"
#include "platform/dataset/Classes.h"

namespace cartavelo {

namespace {

constexpr std::string_view LockedByField = "LockedBy";
constexpr std::string_view DeletedByField = "DeletedBy";
// Save and Delete let a row with this holder through as if the user held it. Lock makes no such
// exception: there it is another user's lock, and the object becomes read-only.
constexpr std::string_view UnknownUser = "an Unknown User";
constexpr std::int32_t LockHelpContext = 8100;

constexpr std::string_view InternalErrorHeading = "Internal data error";
constexpr std::string_view NotInitializedText = "The DataSet name for this record was not initialized.";

// User names are one name whatever their letter case, so a lock written as
// "Tester" is the user "tester"'s own lock.
bool SameUser(std::string_view holder, std::string_view userName) {
  // The comparison goes through QString so that letters outside ASCII also match without regard to
  // case: "É" and "é" differ in their UTF-8 bytes but name the same user here. The sizes are
  // passed along because a string_view need not end in a null character.
  return QString::fromUtf8(holder.data(), static_cast<qsizetype>(holder.size()))
             .compare(QString::fromUtf8(userName.data(), static_cast<qsizetype>(userName.size())),
                      Qt::CaseInsensitive) == 0;
}

// The live table of the record, or none (after the message) when the record
// class did not name one that the data module has.
TBriselTable* LiveTable(const TDataContext& context, std::string_view componentName,
                        std::string_view notInitializedText) {
  // An empty component name is never looked up; it counts as a table that was not found and leads
  // to the same message.
  TBriselTable* table = componentName.empty() ? nullptr : context.Data.Table(componentName);
  if (table == nullptr) ShowOkMessage(context.Ui, InternalErrorHeading, notInitializedText, mkError, 0);
  return table;
}

// The twin is found by name alone, so "tblThing" leads to "tblThingDelete". A context without a
// deleted-records module ends in the same message as a twin that is not there, and callers only
// have to test for null.
TBriselTable* DeletedTable(const TDataContext& context, std::string_view componentName) {
  TBriselTable* table = nullptr;
  if (context.Deleted != nullptr) table = context.Deleted->Table(std::string(componentName) + "Delete");
  if (table == nullptr) ShowOkMessage(context.Ui, InternalErrorHeading, NotInitializedText, mkError, 0);
  return table;
}

// Re-reads the current row, so that another workstation's lock is seen, and
// answers its holder: empty for a null LockedBy; userName itself when the
// table keeps no locks.
std::string ReadHolder(TBriselTable& table, std::string_view userName) {
  table.Refresh();
  const TField* lockedBy = table.FindField(LockedByField);
  // Answering the caller's own name makes a table without a LockedBy column pass the holder tests
  // in Save, Delete and Lock with no special case there. Unlock has to look for the column itself
  // before it writes.
  if (lockedBy == nullptr) return std::string(userName);
  return lockedBy->AsString();
}

// Copies the current row of source into the pending row of dest, field by
// field by name, every field but skip; the value keeps its type and a null
// stays null.
void CopyRow(TDataSet& source, TDataSet& dest, std::string_view skip) {
  // dest must already be in an insert or edit, since this only assigns fields and leaves the
  // posting to the caller. Fields that are not fkData are passed over because they hold no stored
  // data of the row.
  const auto& fields = source.Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    const TField* from = fields[i];
    if (from->FieldKind() != brisel::TFieldKind::fkData || brisel::SameTextAscii(from->FieldName(), skip)) continue;
    dest.FieldByName(from->FieldName())->Assign(from);
  }
}

// Cancels a pending insert or edit, which a failed write leaves behind.
// Deletes the row a bookmark names: the half-done copy of a move between
// the live table and its twin whose second step failed.
void RemoveRow(TDataSet& table, const brisel::TBookmark& row) noexcept {
  try {
    table.GotoBookmark(row);
    table.Delete();
  } catch (...) {
    // The copy stays; the failure of the move is the one to report.
  }
}

// Whether the row a bookmark names is still in the table; true when that
// cannot be told.
bool RowRemains(TDataSet& table, const brisel::TBookmark& row) noexcept {
  // An empty bookmark means the live delete was never reached, so the row must still be there.
  if (row.empty()) return true;
  try {
    return table.BookmarkValid(row);
  } catch (...) {
    return true;
  }
}

}  // namespace

void TSQLRecClass::Clear() {
  // Only the object's memory is reset; a lock already written to the row stays until Unlock. With
  // ReadOnly false again, the next Lock reads the row afresh instead of refusing at once.
  Modified = false;
  LockHolder.clear();
  ReadOnly = false;
}

std::string TSQLRecClass::LockHolderText(std::string_view holder) {
  // The test for empty comes first because front() on an empty view is undefined.
  if (!holder.empty() && holder.front() == '*') return "another user";
  return std::string(holder);
}

void TSQLRecClass::CheckTextsFit(TColumnTexts texts) const {
  CheckTextsFit(Context.Data.Table(TableComponentName), texts);
}

void TSQLRecClass::CheckTextsFit(TBriselTable* table, TColumnTexts texts) const {
  // Without a table there are no sizes to check against, so the texts pass; Save reports the
  // missing table with its own message.
  if (table == nullptr) return;
  brisel::TFields& fields = table->Fields();
  for (const auto& [column, value] : texts) {
    const TField* field = PlacedField(fields, column);
    // Only string fields with a positive size set a limit. A column the table does not have, or
    // one of another type, is not checked.
    if (field == nullptr || field->DataType() != brisel::TFieldType::ftString || field->Size() <= 0) continue;
    // The limit is in bytes, not letters: in a column of size 30, a text of 29 letters of which
    // two are "é" takes 31 bytes and is refused.
    const auto size = static_cast<std::size_t>(field->Size());
    // No text of at most that many bytes is too long, whatever its
    // characters.
    if (value.size() <= size) continue;
    throw ETextTooLongError("The " + DisplayName +
                            " record was not saved: " + TooLongText(value, size, Caption(column)) + ".");
  }
}

TField* TSQLRecClass::PlacedField(brisel::TFields& fields, std::string_view column) const {
  auto place = std::find_if(TextFieldPlaces.begin(), TextFieldPlaces.end(),
                            [&](const auto& known) { return known.first == column; });
  // The remembered place is tried first, but it counts only if it is still within the list and the
  // field there bears the column's name. If 4 was remembered and the reopened table has the column
  // at 6, the name test fails, the loop below finds 6, and 6 replaces 4.
  if (place != TextFieldPlaces.end() && place->second < fields.Count()) {
    TField* field = fields[place->second];
    if (brisel::SameTextAscii(field->FieldName(), column)) return field;
  }
  for (int i = 0; i < fields.Count(); ++i) {
    if (!brisel::SameTextAscii(fields[i]->FieldName(), column)) continue;
    // emplace may move the vector's storage, which would leave the old iterator dangling, so place
    // takes the iterator it returns before it is used.
    if (place == TextFieldPlaces.end()) place = TextFieldPlaces.emplace(TextFieldPlaces.end(), column, i);
    place->second = i;
    return fields[i];
  }
  return nullptr;
}

// The view returned points either into the schema or at the caller's column text, so it must not
// be kept longer than that text. A table without a schema entry, or a column without a
// description, gives the column name back.
std::string_view TSQLRecClass::Caption(std::string_view column) const {
  std::string_view tableName = TableComponentName;
  // The schema knows tables without the component prefix: "tblThing" is looked up as "Thing".
  if (tableName.starts_with("tbl")) tableName.remove_prefix(3);
  std::string_view caption = column;
  if (const TTableSchema* schema = FindAppTable(tableName)) {
    for (const TColumnSchema& described : schema->Columns)
      if (brisel::SameTextAscii(described.Name, column) && !described.Description.empty())
        caption = described.Description;
  }
  return caption;
}

bool TSQLRecClass::Save(std::string_view userName) {
  TBriselTable* table = LiveTable(Context, TableComponentName, NotInitializedText);
  if (table == nullptr) return false;
  const std::string holder = ReadHolder(*table, userName);
  const std::string prefix = "An error occurred saving the " + DisplayName + " record.";
  // An empty holder is refused even though nobody else has the row. The user's lock is gone, so
  // others may have changed the row since it was loaded, and saving could overwrite their work.
  if (holder.empty()) {
    ShowMessage("Cartavelo data lock error",
                prefix + " The record has been" + " unlocked by another user. Please select the record again to" +
                    " enter your changes.",
                mkInformation, LockHelpContext);
    return false;
  }
  if (SameUser(holder, userName)) return true;
  if (LockHolderText(holder) == UnknownUser) return true;
  ShowMessage("Cartavelo data record locked",
              prefix + " The record is" + " locked by " + LockHolderText(holder) + ". Please try your changes again" +
                  " later.",
              mkInformation, LockHelpContext);
  return false;
}

// Runs the same holder test as Save but with its own messages, then copies the row into the twin
// and deletes the live one. The copy is posted first, so a failure in between leaves the row in
// both tables, which can be undone, and never in neither.
bool TSQLRecClass::Delete(std::string_view userName, bool noCopy) {
  TBriselTable* table = LiveTable(Context, TableComponentName, NotInitializedText);
  if (table == nullptr) return false;
  const std::string holder = ReadHolder(*table, userName);
  if (holder.empty()) {
    ShowMessage("Cartavelo data lock error",
                "An error occurred deleting the " + DisplayName + " record." + " The record has been" +
                    " unlocked by another user. Please select the record again to" + " enter your changes.",
                mkInformation, LockHelpContext);
    return false;
  }
  if (!SameUser(holder, userName) && LockHolderText(holder) != UnknownUser) {
    ShowMessage("Cartavelo record locked",
                "The record is locked by " + LockHolderText(holder) + ". Please try your delete again later.",
                mkInformation, LockHelpContext);
    return false;
  }

  TBriselTable* deleted = nullptr;
  // With noCopy, deleted stays null, and that one pointer switches off both the copying in move
  // and the clean-up in undoCopy.
  if (!noCopy) {
    deleted = DeletedTable(Context, TableComponentName);
    if (deleted == nullptr) return false;
  }
  // Where the copy stands once posted: when the live delete then fails, the
  // copy goes again, so that the row is in exactly one of the two tables.
  brisel::TBookmark copy;
  brisel::TBookmark live;
  const auto undoCopy = [&] {
    if (deleted == nullptr) return;
    CancelPending(*deleted);
    // A live delete whose error came after the row went (its flush failed)
    // keeps the copy: the row is then in the twin only, and can come back.
    if (!copy.empty() && RowRemains(*table, live)) RemoveRow(*deleted, copy);
  };
  const auto move = [&] {
    if (deleted != nullptr) {
      deleted->Append();
      // LockedBy is left out so that the lock held by the deleting user does not travel into the
      // twin and come back with a restore.
      CopyRow(*table, *deleted, LockedByField);
      deleted->FieldByName(DeletedByField)->SetAsString(DeletedByMarker);
      deleted->Post();
      // Until this line copy is empty, which tells undoCopy that nothing was posted and that
      // cancelling the pending append is enough.
      copy = deleted->GetBookmark();
    }
    // The bookmark has to be taken before the delete, as undoCopy uses it afterwards to find out
    // whether the row really went.
    live = table->GetBookmark();
    table->Delete();
  };
  return WriteGuarded(move, undoCopy, {"Cartavelo data delete error", "deleting", " The record has NOT been deleted."},
                      [] { throw ERecDeleteDuplicateError(); });
}

bool TSQLRecClass::Restore(std::string_view) {
  TBriselTable* table = LiveTable(Context, TableComponentName, NotInitializedText);
  if (table == nullptr) return false;
  TBriselTable* deleted = DeletedTable(Context, TableComponentName);
  if (deleted == nullptr) return false;
  // Where the restored row stands once posted: when the twin's delete then
  // fails, it goes again, so that the row is in exactly one of the two tables.
  brisel::TBookmark restored;
  const auto undoRestore = [&] {
    CancelPending(*table);
    if (!restored.empty()) RemoveRow(*table, restored);
  };
  // The mirror image of the delete: the live row is posted before the twin's row goes. DeletedBy
  // is left out because it belongs to the twin. A key violation from the Post reaches the caller
  // as ERecRestoreDuplicateError, after undoRestore has cancelled the append.
  const auto move = [&] {
    table->Append();
    CopyRow(*deleted, *table, DeletedByField);
    table->Post();
    restored = table->GetBookmark();
    deleted->Delete();
  };
  return WriteGuarded(move, undoRestore,
                      {"Cartavelo data restore error", "restoring", " The record has NOT been restored."},
                      [] { throw ERecRestoreDuplicateError(); });
}

bool TSQLRecClass::Lock(std::string_view userName) {
  TBriselTable* table =
      LiveTable(Context, TableComponentName,
                "The DataSet name for this record was not initialized. The record has not been locked.");
  if (table == nullptr) return false;
  // Once refused, the object stays a viewer: further calls answer false without reading the row or
  // showing the message again, even if the other user has unlocked it meanwhile.
  if (ReadOnly) return false;
  const std::string holder = ReadHolder(*table, userName);
  if (SameUser(holder, userName)) {
    // The user's own lock (left by a run that ended before it unlocked, or
    // taken by another record object): the record holds it too, so that its
    // form opens for editing.
    LockHolder = std::string(userName);
    return true;
  }
  if (holder.empty() || holder == "(null)") {
    const auto write = [&] {
      table->Edit();
      table->FieldByName(LockedByField)->SetAsString(userName);
      table->Post();
    };
    // The message has no space before its last sentence.
    if (!WriteGuarded(write, [&] { CancelPending(*table); },
                      {"Cartavelo data lock error", "locking", "The record was NOT locked."}))
      return false;
    // Noted only after the write succeeded, so that LockHolder does not claim a lock the row does
    // not carry.
    LockHolder = std::string(userName);
    return true;
  }
  ShowMessage("Cartavelo data record locked",
              "The " + DisplayName + " record is already locked by " + LockHolderText(holder) + ". You" +
                  " may view the information but may not save any changes." + " Please try your update again later.",
              mkInformation, LockHelpContext);
  ReadOnly = true;
  return false;
}

bool TSQLRecClass::Unlock(std::string_view userName) {
  TBriselTable* table =
      LiveTable(Context, TableComponentName,
                "The DataSet name for this record was not initialized. The record has not been unlocked.");
  if (table == nullptr) return false;
  const std::string holder = ReadHolder(*table, userName);
  if (!SameUser(holder, userName)) return true;
  // For a table that keeps no locks ReadHolder answered userName, so the test above let it
  // through; there is no column to empty.
  if (table->FindField(LockedByField) == nullptr) return true;
  const auto write = [&] {
    table->Edit();
    table->FieldByName(LockedByField)->Clear();
    table->Post();
  };
  if (!WriteGuarded(write, [&] { CancelPending(*table); },
                    {"Cartavelo data unlock error", "unlocking", " The record was NOT unlocked."}))
    return false;
  LockHolder.clear();
  return true;
}

// undo runs before anything else in both handlers, so no half-done write is pending while a
// message box waits for the user or an exception travels on. What onKeyViolation throws leaves the
// function directly, since the second handler does not catch what the first one throws; undo
// therefore runs once.
bool TSQLRecClass::WriteGuarded(const std::function<void()>& write, const std::function<void()>& undo,
                                const TWriteTexts& texts, const std::function<void()>& onKeyViolation) {
  try {
    write();
    return true;
  } catch (const EBriselEngineError& error) {
    undo();
    if (onKeyViolation && error.ErrorCode == brisel::BRISEL_KEYVIOL) onKeyViolation();
    ShowMessage(texts.Heading,
                "The following error occurred " + std::string(texts.Doing) + " the " + DisplayName +
                    " record: " + EngineErrorText(error) + std::string(texts.Ending),
                mkWarning, 0);
    return false;
  } catch (...) {
    undo();
    throw;
  }
}

bool TSQLRecClass::FindRow(TBriselTable& table, std::initializer_list<Variant> key, bool refresh) {
  // Set before the search so that the key is looked up by the primary index, whatever index the
  // table was last used with.
  table.SetIndexName("");
  if (refresh) table.Refresh();
  return table.FindKeyValues(key);
}

void TSQLRecClass::MarkModified(bool value) {
  // Lock is called while Modified is still false, and its answer is ignored: after a refusal the
  // record is marked modified and ReadOnly is set as well. Later calls with true do not lock again
  // until the mark has been cleared.
  if (value && !Modified) Lock(Context.State.CurrentUser);
  Modified = value;
}

bool TSQLRecClass::EditOrRecreate(TBriselTable& table, bool found, std::string_view userName, std::string_view heading,
                                  std::string_view question) {
  if (found) {
    // The qualified name calls the base's check, not a record class's override. An override of
    // Save that uses this method would otherwise call itself without end.
    if (!TSQLRecClass::Save(userName)) return false;
    table.Edit();
    return true;
  }
  if (!AskYesNo(Context.Ui, heading, question)) return false;
  table.Append();
  return true;
}

// Both transactions are open before move runs, and the twin is looked up first because its
// database is reached through it. Leaving early, by a false answer or an exception, skips both
// commits, so neither table keeps its part of the move.
bool TSQLRecClass::InTwinTransactions(const std::function<bool()>& move) {
  TTransactionScope live(*Context.Data.CartaveloDB);
  TBriselTable* twin = DeletedTable(Context, TableComponentName);
  if (twin == nullptr) return false;
  TTransactionScope deleted(TwinDatabase(*twin));
  if (!move()) return false;
  live.Commit();
  deleted.Commit();
  return true;
}

bool TSQLRecClass::DeleteInTransactions(std::string_view userName, bool noCopy, std::string_view errorHeading) {
  try {
    // Delete is named with its class so that an override may call this method without recursion.
    // Engine errors from the move's own writes were already shown by WriteGuarded and come back as
    // false; the handler below is for those raised outside it, such as by a commit or by the
    // refresh in ReadHolder.
    return InTwinTransactions([&] { return TSQLRecClass::Delete(userName, noCopy); });
  } catch (const EBriselEngineError& error) {
    ShowMessage(errorHeading, FailureText("deleting") + EngineErrorText(error) + ".");
    return false;
  }
}

bool TSQLRecClass::RestoreInTransactions(std::string_view userName, const TRestoreTexts& texts) {
  try {
    return InTwinTransactions([&] { return TSQLRecClass::Restore(userName); });
  } catch (const ERecRestoreDuplicateError&) {
    // The handlers stand outside InTwinTransactions, so its transaction scopes have ended before
    // any message is shown. Here the twin is also freed of a pending change before the user is
    // told of the duplicate.
    if (TBriselTable* twin = DeletedTable(Context, TableComponentName)) CancelPending(*twin);
    ShowMessage(texts.DuplicateHeading, texts.DuplicateText);
  } catch (const EBriselEngineError& error) {
    ShowMessage(texts.ErrorHeading,
                FailureText("restoring") + (texts.ErrorWithCode ? EngineErrorText(error) : error.what()) + ".");
  }
  // Reached only after one of the handlers above; a move that simply answered false has returned
  // already and leaves the cursor as it is.
  if (texts.BusyAfterMessage) Context.Ui.SetBusyCursor(true);
  return false;
}

void TSQLRecClass::RaiseLoadNotFound(std::string_view key) const {
  throw ERecNotFoundError("Could not locate the " + DisplayName + " record for " + std::string(key));
}

void TSQLRecClass::RaiseDeleteNotFound(std::string_view key) const {
  throw ERecDeleteFailedError("Could not locate " + DisplayName + " record for " + std::string(key));
}

void TSQLRecClass::RaiseRestoreNotFound(std::string_view key) const {
  throw ERecRestoreFailedError("Could not locate " + DisplayName + " record for " + std::string(key));
}

std::string TSQLRecClass::FailureText(std::string_view doing) const {
  return "The following error occurred " + std::string(doing) + " the " + DisplayName + " record: \n\n";
}

void TSQLRecClass::ShowMessage(std::string_view heading, std::string_view text, TMessageKind kind,
                               std::int32_t helpContext) const {
  ShowOkMessage(Context.Ui, heading, text, kind, helpContext);
}

void TSQLRecClass::ShowDeleteDuplicate(std::string_view heading, std::string_view shownAs) const {
  ShowMessage(heading, "You have already deleted a " + DisplayName + " record for " + std::string(shownAs) +
                           ".  This record cannot be deleted.");
}

void TSQLRecClass::ShowRestoreDuplicate(std::string_view heading, std::string_view shownAs) const {
  ShowMessage(heading, "The " + std::string(shownAs) + " " + DisplayName +
                           " record has already been re-created.  This record can not be restored.");
}

void TSQLRecClass::ShowCarriedRowMissing(TBriselTable& table, std::string_view heading, std::string_view doing,
                                         const std::exception& error) const {
  // Cancelled first, so that the table is not left in an edit while the message box is open.
  CancelPending(table);
  ShowMessage(heading, FailureText(doing) + error.what());
  Context.Ui.SetBusyCursor(true);
}

std::string EngineErrorText(const EBriselEngineError& error) {
  return std::to_string(error.ErrorCode) + " - " + error.what();
}

void AddGridRows(TGridFill& fill, TDataSet& rows, std::string_view idColumn, const TGridCells& cells) {
  // The loop leaves rows at its end, so a caller that needs a certain row afterwards must position
  // the dataset again.
  for (; !rows.Eof(); rows.Next()) {
    TGridRow row;
    row.ID = rows.FieldByName(idColumn)->AsInteger();
    row.Cells = cells(rows, row.ID);
    fill.Rows.push_back(std::move(row));
  }
}

bool TwinHasRows(TBriselTable& twin) {
  twin.Refresh();
  return !twin.IsEmpty();
}

std::vector<TListRow> TwinListRows(TDataSet& twin, std::string_view textColumn, std::string_view idColumn) {
  std::vector<TListRow> rows;
  // The twin stands at its end afterwards. Restore works on the twin's current row, so the row
  // chosen from this list has to be found again by its ID first.
  for (; !twin.Eof(); twin.Next())
    rows.push_back({twin.FieldByName(textColumn)->AsString(), twin.FieldByName(idColumn)->AsInteger(), true});
  return rows;
}

}  // namespace cartavelo
