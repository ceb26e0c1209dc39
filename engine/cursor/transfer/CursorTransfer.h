// Moving a table's records in and out: delimited text files (export of the
// cursor's current set, import appending one record per line) and table
// streams (one memory block in the self-describing binary layout of
// TableStream.h, saved from the cursor's current set and loaded into a
// table by field name).
//
//   TTransferOptions options;
//   options.FileName = "/data/people.txt";
//   options.Fields = {cursor.GetFieldDef(1), cursor.GetFieldDef(3)};
//   std::int32_t written = cursor.ExportTable(options);
//   std::vector<std::uint8_t> block = cursor.SaveToStream(false, TStreamMode::Plain);
//   other.LoadFromStream(block, false, false, TStreamMode::Plain);
//
// Records appended before an import or load fails stay in the table; the
// operation stops at its first error.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/transfer/ServerCallback.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

class TDataCursor;

// What an import or export reads or writes.
struct TTransferOptions {
  // The text file; "\" is taken as a path delimiter.
  std::string FileName;
  char Delimiter = ',';
  // The first line holds the field names. An import with it takes its
  // columns from that line and ignores Fields.
  bool HeaderLine = false;
  // Decimal separator of Float and BCD values.
  char DecimalChar = '.';
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:nn:ss.zzz";
  // The columns in order, found in the cursor by name; an entry without a
  // name is a column an import skips.
  std::vector<TFieldDefinition> Fields;
  // Only a server's client handles progress differently; unused locally.
  bool ProgressWanted = false;
};

// Record mode adds to each record its record number, RecordID, hash and
// status, so that a copy keeps them. Server mode carries a client's changes
// with the same prefix: saved, the records of nonzero status in physical
// order; loaded, each record is inserted (record number 0), deletes its
// record (status 1) or replaces it under the record's lock. The prefix's
// hash is the one the client read the record with: a record changed since
// is not deleted or replaced (8708), so that no one's change is lost
// unseen. The walk runs in record order with the filters off; the active
// index and filters come back afterwards (a range does not: it belonged to
// the index).
enum class TStreamMode : std::uint8_t { Plain = 0, Records = 1, Server = 2 };

class TCursorTransfer {
 public:
  explicit TCursorTransfer(TDataCursor& cursor);
  TCursorTransfer(const TCursorTransfer&) = delete;
  TCursorTransfer& operator=(const TCursorTransfer&) = delete;

  // Appends one record per non-empty line of the file; the number appended.
  // Errors of the text are 11309 with the line and column (from the start
  // of the file) of the token at fault.
  std::int32_t ImportTable(const TTransferOptions& options);
  // Writes the records of the cursor's current set (index order, range,
  // filters) to the file, replacing it; the number written. 11310 for an
  // empty field list or a value without a text.
  std::int32_t ExportTable(const TTransferOptions& options);

  // The cursor's current set as a stream block, owned by the caller.
  std::vector<std::uint8_t> SaveToStream(bool progressWanted, TStreamMode mode);
  // Appends the block's records to the table. The header is checked whole
  // before any record is appended; every length in the block is checked
  // against what remains of it (11312 otherwise). further: only a server
  // uses it.
  void LoadFromStream(std::span<const std::uint8_t> block, bool further, bool progressWanted, TStreamMode mode);
  // The handler of failed server-mode records (ServerCallback.h); without
  // one, the first failure is raised. A record the handler has answered is
  // never left locked.
  void SetServerCallback(TServerCallback callback) { ServerCallback = std::move(callback); }
  const TServerCallback& GetServerCallback() const { return ServerCallback; }

 private:
  TDataCursor& Cursor;
  TServerCallback ServerCallback;
};

}  // namespace brisel
