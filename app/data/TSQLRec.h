// The base of every record class (storage box, folder, label name, the
// reference lists, users, preferences): the record kind's display name, the
// name of the table component that holds its rows, the modified mark, the
// pessimistic record lock a user takes by writing his name into the row's
// LockedBy column, the re-check of that lock before a change is written, and
// the delete of a row into its in-memory deleted-records twin and the restore
// from it; and the steps every record class takes around them: finding its
// row, the save's edit or re-creation, the move into the twin and back as
// one change of both databases, and the not-found and duplicate messages.
//
// A record object works on the data context it was made with (DataContext.h):
// the base's operations on whatever row the live table (the data module's
// component named TableComponentName) or its twin (the deleted-records
// module's component named TableComponentName + "Delete") stands on, so a
// record class positions the table on its row first. Failures are shown
// through the context's message box and answered with false; duplicates and
// missing rows travel as the exceptions of DataErrors.h. A lock holder is
// compared with the user name without regard to letter case, as user names
// are.
//
//   class TThingRecClass : public TSQLRecClass {
//    public:
//     explicit TThingRecClass(const TDataContext& context) : TSQLRecClass(context, "Thing", "tblThing") {}
//   };
//
// A record object belongs to the main thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/DataContext.h"
#include "app/data/DataErrors.h"
#include "app/data/FillerRows.h"
#include "app/data/UiServices.h"

namespace brisel {
class EBriselEngineError;
class TBriselTable;
class TDataSet;
class TField;
class TFields;
class Variant;
}  // namespace brisel

namespace cartavelo {

class TSQLRecClass {
 public:
  explicit TSQLRecClass(const TDataContext& context) : Context(context) {}
  // A record kind shown as displayName whose rows the table component
  // tableComponentName holds.
  TSQLRecClass(const TDataContext& context, std::string_view displayName, std::string_view tableComponentName)
      : Context(context), DisplayName(displayName), TableComponentName(tableComponentName) {}
  virtual ~TSQLRecClass() = default;
  TSQLRecClass(const TSQLRecClass&) = delete;
  TSQLRecClass& operator=(const TSQLRecClass&) = delete;

  // What the record works on; a record it makes in turn gets the same.
  const TDataContext Context;

  bool Modified = false;
  std::string LockHolder;
  std::string DisplayName;
  std::string TableComponentName;
  bool ReadOnly = false;
  std::string DeletedByMarker;

  // Modified, LockHolder and ReadOnly back to their start; a record class's
  // override calls it and resets its own fields.
  virtual void Clear();
  // A setter's work: stores value in field and marks the record modified
  // when it differs (exact comparison).
  template <class T, class V>
  void SetField(T& field, const V& value) {
    if (field != value) Modified = true;
    field = value;
  }
  // Lock and Unlock of a record that may not be stored yet: with its row
  // found (the table positioned on it) the row's own lock, else only the
  // holder noted or forgotten.
  bool LockFound(bool found, std::string_view userName) {
    if (found) return TSQLRecClass::Lock(userName);
    LockHolder = std::string(userName);
    return true;
  }
  bool UnlockFound(bool found, std::string_view userName) {
    if (found) return TSQLRecClass::Unlock(userName);
    LockHolder.clear();
    return true;
  }
  // The lock re-check of an existing row before an edit is written: true
  // when the row is still locked by userName (or by "an Unknown User"). A
  // record class's save overrides it and calls it first for an existing row.
  virtual bool Save(std::string_view userName);
  // Copies the row into the twin (unless noCopy), with DeletedBy :=
  // DeletedByMarker, then deletes it; the row ends in exactly one of the two
  // tables. Raises ERecDeleteDuplicateError when the twin holds the key.
  virtual bool Delete(std::string_view userName, bool noCopy);
  // Copies the twin's current row back into the live table and deletes it
  // from the twin; takes and checks no lock. Raises
  // ERecRestoreDuplicateError when the live table holds the key again.
  virtual bool Restore(std::string_view userName);
  // Writes userName into a free row's LockedBy. Another user's lock makes
  // the object a viewer (ReadOnly) until Clear.
  virtual bool Lock(std::string_view userName);
  // Empties LockedBy when userName holds the row; true, writing nothing,
  // for anyone else's lock.
  virtual bool Unlock(std::string_view userName);

  // "another user" for a holder that begins with "*", else the holder.
  static std::string LockHolderText(std::string_view holder);

 protected:
  // Positions table on the row of key by its primary index. refresh first
  // takes in what other workstations changed, so that a row one of them
  // deleted is missing here too.
  static bool FindRow(brisel::TBriselTable& table, std::initializer_list<brisel::Variant> key, bool refresh = false);

  // Refuses (ETextTooLongError, TextLength.h), before anything is written,
  // the first of texts (column, value) that is longer than its column of
  // the record's table: a column's size counts the bytes of its UTF-8, and
  // a value is never cut to fit. The size is the open table's own (an older
  // folder's columns may have other sizes than a new one's, and another
  // program may change them while the table is closed); a record class that
  // holds its table hands it over, else it is found by TableComponentName.
  using TColumnTexts = std::initializer_list<std::pair<std::string_view, std::string_view>>;
  void CheckTextsFit(TColumnTexts texts) const;
  void CheckTextsFit(brisel::TBriselTable* table, TColumnTexts texts) const;

  // A modified mark set by the user's edits: the first one locks the row
  // for the current user (whatever that answers).
  void MarkModified(bool value);

  // The save's step on the record's row: with the row found, the lock
  // re-check (Save above) and the edit; with the row gone, the question
  // whether to re-create it and a new row, whose key the caller fills in.
  // False, with nothing pending, when the re-check fails or the user says
  // no.
  bool EditOrRecreate(brisel::TBriselTable& table, bool found, std::string_view userName, std::string_view heading,
                      std::string_view question);

  // A move of the positioned row into the twin (Delete above) or back
  // (Restore above) as one change of the program's database and the twins':
  // inside the caller's transactions when they run, else in transactions
  // of its own that commit only when the move succeeded. An engine error is
  // shown and answered with false; a key the twin holds already (delete)
  // and any other exception pass on after the rollback.
  bool DeleteInTransactions(std::string_view userName, bool noCopy, std::string_view errorHeading);
  // What a restore shows: an engine error under ErrorHeading (with its code
  // or its message alone), and the message of a key that the live table
  // holds again; BusyAfterMessage: the hourglass again after either, as the
  // caller's work goes on.
  struct TRestoreTexts {
    std::string_view ErrorHeading;
    bool ErrorWithCode = false;
    std::string_view DuplicateHeading;
    std::string DuplicateText;
    bool BusyAfterMessage = false;
  };
  bool RestoreInTransactions(std::string_view userName, const TRestoreTexts& texts);
  // Runs move inside the transactions DeleteInTransactions and
  // RestoreInTransactions take; they commit when move answers true.
  bool InTwinTransactions(const std::function<bool()>& move);

  // A row that is not there: the load's ERecNotFoundError ("Could not locate
  // the <name> record for <key>"), the delete's ERecDeleteFailedError and
  // the restore's ERecRestoreFailedError ("Could not locate <name> record
  // for <key>"). key as the record class words it, with its full stop where
  // it has one.
  [[noreturn]] void RaiseLoadNotFound(std::string_view key) const;
  [[noreturn]] void RaiseDeleteNotFound(std::string_view key) const;
  [[noreturn]] void RaiseRestoreNotFound(std::string_view key) const;

  // "The following error occurred <doing> the <name> record: \n\n", the
  // start of the record classes' error messages.
  std::string FailureText(std::string_view doing) const;
  // A message with OK through the context's services.
  void ShowMessage(std::string_view heading, std::string_view text, TMessageKind kind = mkWarning,
                   std::int32_t helpContext = 0) const;
  // A delete whose twin holds the key already: "You have already deleted a
  // <name> record for <shownAs>.  This record cannot be deleted."
  void ShowDeleteDuplicate(std::string_view heading, std::string_view shownAs) const;
  // A restore whose key the live table holds again: "The <shownAs> <name>
  // record has already been re-created.  This record can not be restored."
  void ShowRestoreDuplicate(std::string_view heading, std::string_view shownAs) const;
  // A delete or restore carrying other records along that met a row gone
  // (ERecDeleteFailedError, ERecRestoreFailedError): table's pending change
  // cancelled, FailureText(doing) + the error's text shown under heading,
  // and the hourglass again, as the caller's work goes on.
  void ShowCarriedRowMissing(brisel::TBriselTable& table, std::string_view heading, std::string_view doing,
                             const std::exception& error) const;

 private:
  // A failed write shows "The following error occurred <Doing> the <name>
  // record: <engine error><Ending>" under Heading.
  struct TWriteTexts {
    std::string_view Heading;
    std::string_view Doing;
    std::string_view Ending;
  };
  // Runs write on the live table or the twin. An engine error is undone by
  // undo and shown (texts), answered with false; onKeyViolation, when given,
  // raises instead for a key the written table holds already. Any other
  // exception is undone too and passes on.
  bool WriteGuarded(const std::function<void()>& write, const std::function<void()>& undo, const TWriteTexts& texts,
                    const std::function<void()>& onKeyViolation = {});

  // The field of column in fields, found through TextFieldPlaces.
  brisel::TField* PlacedField(brisel::TFields& fields, std::string_view column) const;
  // The caption a refusal names column by: its description in the
  // program's schema, else its name.
  std::string_view Caption(std::string_view column) const;

  // Where CheckTextsFit found each column in the table's field list (a
  // record object saved many times, as an import's, looks each up once):
  // only a guess, taken when the field there has the column's name, since
  // a table opened again has fields of its own, sizes and places as its
  // definition then says.
  mutable std::vector<std::pair<std::string, int>> TextFieldPlaces;
};

// "<code> - <message>", as the record classes' messages show an engine error.
std::string EngineErrorText(const brisel::EBriselEngineError& error);

// The record classes' grid fillers: a grid row for each row of rows from
// where it stands to its end, its ID read from idColumn and its cells made
// by cells from the row and that ID.
using TGridCells = std::function<std::vector<std::string>(const brisel::TDataSet& row, std::int32_t id)>;
void AddGridRows(TGridFill& fill, brisel::TDataSet& rows, std::string_view idColumn, const TGridCells& cells);
// Whether twin holds rows that can be restored, with what other
// workstations changed taken in.
bool TwinHasRows(brisel::TBriselTable& twin);
// The restore lists: an entry for each row of twin from where it stands to
// its end, its text from textColumn and its ID from idColumn.
std::vector<TListRow> TwinListRows(brisel::TDataSet& twin, std::string_view textColumn, std::string_view idColumn);

}  // namespace cartavelo
