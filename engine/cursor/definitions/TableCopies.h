// Copies of an open table's own files for work that changes them in place
// (an index added, dropped or rebuilt; a repair), so that the work is all
// or nothing whatever happens to it: a failure, a killed process, a power
// cut.
//
//   TDataTable& table = *cursor.Table();
//   TTableCopies copies(cursor.Directory(), table);
//   try {
//     table.FlushBuffers();
//     copies.Make("i");      // the files the work may change
//     ... the work, its changes written ...
//     copies.Keep();
//   } catch (...) {
//     copies.Restore();
//     throw;
//   }
//
// The table's restore marker (TDataDirectory::MarkTableCopies) is made
// before the first copy and names them all; the copies go straight into
// their names (no work file beside them) and are on disk before the marker
// says they are whole. From then until Keep, a process killed at any point
// leaves the marker, and the next opener of the table puts the copies back;
// before that, and after Keep has the work on disk, it only deletes them.
// Restore puts the files back itself, with the table's caches read again;
// one that fails leaves the marker to the next opener. In the in-memory
// database, whose files die with the process, there is no marker.
//
// Not safe for concurrent use; the table must be used exclusively.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

class TDataTable;
class TEngineFile;

class TTableCopies {
 public:
  TTableCopies(TDataDirectory& directory, TDataTable& table) : Directory(directory), Table(table) {}
  // Copies neither kept nor put back are put back.
  ~TTableCopies() { Restore(); }
  TTableCopies(const TTableCopies&) = delete;
  TTableCopies& operator=(const TTableCopies&) = delete;

  // Marks the table and copies its files of kinds ('d', 'i', 'b'; the BLOB
  // file only when in use), which must hold the table as it is (its cached
  // changes written).
  void Make(std::string_view kinds);
  // The work is whole and its changes written: they are put on disk, then
  // the marker goes with the copies, except those of backupKinds, which
  // become the table's backups ("People.ibk"; none in memory). A failure
  // while the marker may still have the copies put back leaves them to
  // Restore; one after that is no failure of the work.
  void Keep(std::string_view backupKinds = {});
  // Puts the files back from whole copies (dropping what the table had
  // cached), then the marker and the copies go. False when the files could
  // not be put back: the marker is left for the next opener of the table.
  // Nothing when there are no copies.
  bool Restore() noexcept;

 private:
  TEngineFile& FileOf(char kind) const;
  bool EveryCopyExists() const noexcept;
  void DeleteCopies() noexcept;

  TDataDirectory& Directory;
  TDataTable& Table;
  std::vector<TDataDirectory::TRestoreCopy> Copies;
  std::unique_ptr<TEngineFile> Marker;
  // A marker was made (it may have gone since).
  bool Marked = false;
  // The copies are the table as it was, to be put back on a failure.
  bool Whole = false;
};

}  // namespace brisel
