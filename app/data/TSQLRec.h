// The base of every record class (storage box, folder, label name, the
// reference lists, users, preferences): the record kind's display name, the
// name of the table component that holds its rows, the modified mark, the
// pessimistic record lock a user takes by writing his name into the row's
// LockedBy column, the re-check of that lock before a change is written, and
// the delete of a row into its in-memory deleted-records twin and the restore
// from it.
//
// The base works on whatever row the live table (AppDBDataMod's component
// named TableComponentName) or its twin (DeletedDataMod's component named
// TableComponentName + "Delete") stands on: a record class positions the
// table on its row first. Failures are shown through the message box and
// answered with false; duplicates and missing rows travel as the exceptions
// of DataErrors.h. A lock holder is compared with the user name without
// regard to letter case, as user names are.
//
// A record object belongs to the main thread.
#pragma once

#include <string>
#include <string_view>

#include "app/data/DataErrors.h"

namespace brisel {
class EBriselEngineError;
}

namespace cartavelo {

class TSQLRecClass {
 public:
  TSQLRecClass() = default;
  virtual ~TSQLRecClass() = default;
  TSQLRecClass(const TSQLRecClass&) = delete;
  TSQLRecClass& operator=(const TSQLRecClass&) = delete;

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
};

// "<code> - <message>", as the record classes' messages show an engine error.
std::string EngineErrorText(const brisel::EBriselEngineError& error);

}  // namespace cartavelo
