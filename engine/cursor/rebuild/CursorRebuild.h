// Operations that write every record of a table into a freshly made table:
// optimizing a table in place (packing out deleted record slots, free index
// pages and free BLOB blocks, records in the order of one index) and
// copying it under another name or into another database.
//
//   cursor.SetTableName("Box");
//   cursor.SetExclusive(true);
//   const std::int32_t written = cursor.OptimizeTable("ByNumber", false, false);
//
//   other.OpenCursor(false, false);
//   other.CopyTable("Memory", "BoxCopy", true, false);
//
// The shared steps (the definition and attributes of the open table, a new
// table made from them under a temporary name, one record copied field by
// field with its RecordID and hash, progress by steps, putting the new files
// in the table's place) serve every rebuild of a table.
//
// The table's own files are replaced only after every record was written
// and both cursors closed; a failure before leaves them as they were and
// removes the new table. Emptying a table is the same rebuild with no
// record written, the cursor kept open on the new files.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/lib/CharClasses.h"
#include "engine/lib/LocaleStringList.h"

namespace brisel {

class TDataCursor;
class TDataDirectory;

// What a rebuilt table is made of: the open table's fields, indexes and
// attributes, and its full-text parameters.
struct TTableImage {
  TTableDefinition Definition;
  TTableAttributes Attributes;
  TLocaleStringList StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

// Progress events of a pass over count records: the percentage reached,
// whenever it grew by at least the session's progress step, and 100 at the
// end when the last event was lower.
class TRebuildProgress {
 public:
  TRebuildProgress(TDataCursor& cursor, std::int32_t count);
  // One more record done.
  void Step();
  void Finish();

 private:
  TDataCursor& Cursor;
  std::int32_t Count = 0;
  std::int32_t Done = 0;
  std::int32_t Reported = 0;
  std::int32_t StepPercent = 1;
};

// Closes a cursor on every path out of an operation; a close that fails
// while another error is on its way is not the one to report.
class TCursorCloser {
 public:
  explicit TCursorCloser(TDataCursor& cursor) : Cursor(cursor) {}
  ~TCursorCloser();
  TCursorCloser(const TCursorCloser&) = delete;
  TCursorCloser& operator=(const TCursorCloser&) = delete;

 private:
  TDataCursor& Cursor;
};

class TCursorRebuild {
 public:
  explicit TCursorRebuild(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorRebuild(const TCursorRebuild&) = delete;
  TCursorRebuild& operator=(const TCursorRebuild&) = delete;

  // The closed, exclusive, writable cursor's table rewritten in the order
  // of index indexName (empty: the primary index); the old files deleted
  // with noBackup, else kept under the backup extensions. The number of
  // records written.
  std::int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted);
  // The open cursor's records (in its active index's order, deleted ones
  // left out, calculated fields stored as values) into table tableName of
  // database databaseName (empty: the cursor's own, "Memory": the in-memory
  // one, else a folder path), replacing a table of that name. Hidden fields
  // are left out; with copyIndexes every index whose key fields all exist
  // in the copy goes with it.
  void CopyTable(std::string_view databaseName, std::string_view tableName, bool copyIndexes, bool progressWanted);
  // The open, exclusive, writable cursor's table emptied as a whole: an
  // empty table of the same definitions and attributes (the counters from
  // the start) is made beside it and put in its place, so that a process
  // killed at any point leaves the old rows or none, and a failure before
  // the replacement is decided leaves the table as it was. The cursor
  // stays open on the empty table, at its start; a failure after the
  // decision closes it (the next opener completes the replacement).
  // Temporary tables and those of the in-memory database, which no other
  // process sees and which die with this one, are emptied in place.
  void EmptyTable();

  // --- the shared steps

  // The open table's definition and attributes.
  TTableImage ImageOfOpenTable();
  // Makes table name in directory from image (overwriting one of that name)
  // and opens target on it, exclusively, in record order, keeping the
  // RecordIDs it is given and firing no triggers.
  void CreateAndOpen(TDataCursor& target, const TTableImage& image);
  // Appends to target the record this cursor holds in record: each field
  // of fieldNumbers (the table's field numbers when physical, else
  // positions in the cursor's field list) into target's fields 1, 2, ...
  // in that order, BLOBs byte for byte, with the RecordID and hash.
  void CopyRecord(std::span<std::uint8_t> record, TDataCursor& target, std::span<const std::int16_t> fieldNumbers,
                  bool physical);
  // The table's counters of the last autoinc value and RecordID taken over
  // by target.
  void TakeOverCounters(TDataCursor& target);
  // After a rebuild of tableName into tempName failed: the half-made table
  // goes, unless the replacement is already decided (the next opener then
  // completes it), and with it the build's marker when the caller still
  // holds it. Never raises; the caller rethrows its own error.
  static void DiscardUnfinishedTable(TDataDirectory& directory, std::string_view tableName, std::string_view tempName,
                                     std::unique_ptr<TEngineFile> build) noexcept;

 private:
  TDataCursor& Cursor;
};

}  // namespace brisel
