// Verifying and repairing a table: its three file headers, every physical
// record (RecordID, hash, BLOB references and chains, the free-record
// chain), the indexes against the records, the full-text parameters and
// the data header's counters.
//
//   cursor.SetTableName("Box");
//   cursor.SetExclusive(true);
//   cursor.SetLogEvent([](std::string_view line) { ... });
//   bool sound = cursor.RepairTable({.VerifyOnly = true});   // verify
//   sound = cursor.RepairTable({});                           // repair
//
// The cursor is closed before and after. One log line per finding goes
// through the cursor's log event, the steps through its step-progress
// event.
//
// Verify writes nothing: whatever it would change (a RecordID, a cleared
// BLOB reference) it changes in copies of the records, never in the
// table's cached buffers. Both walk the records by the field definitions
// as a repair leaves them (a verification's in memory only), so that a
// damaged offset or size is one finding, not a wrong checksum in every
// record. The open takes index and BLOB files that no other open would
// (another version or signature, too many indexes, cut short); repair
// rewrites their headers, and builds the indexes again from the data file
// whenever the index file or the data header's index page size is
// damaged. Repair first copies the three files aside; when
// anything fails that the record walk does not take as a finding (a file
// that cannot be read or written, above all), the files come back from the
// copies, so the table is left either as it was or repaired, never half
// way. A marker beside the table (TTableCopies), made before the first
// copy, says so for as long as the repair runs: should the process die,
// whoever next opens the table puts the copies back first once they were
// whole, and in any case deletes them.
//
// Not safe for concurrent use (the cursor's); the table is used
// exclusively for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorFlags.h"

namespace brisel {

class TDataCursor;
class TRecord;

class TCursorRepair {
 public:
  explicit TCursorRepair(TDataCursor& cursor);
  ~TCursorRepair();
  TCursorRepair(const TCursorRepair&) = delete;
  TCursorRepair& operator=(const TCursorRepair&) = delete;

  // True when the table was found sound. Closed cursor, exclusive use;
  // repair also needs a writable cursor.
  bool RepairTable(const TRepairFlags& flags);

  // Checks the BLOB chain that starts at firstBlock of one field of record
  // recordNo; repair cuts it after its last good block (firstBlock may
  // become 0). False with every finding logged.
  bool VerifyBlobChain(bool verifyOnly, std::int32_t& firstBlock, bool fixBlobVersions, std::int32_t recordID,
                       std::int32_t recordNo, std::int32_t blobVersion);

  // The header checks of the data, index and BLOB files (the BLOB file's
  // is sound without BLOB fields); repairs unless verifyOnly.
  void VerifyFiles(bool verifyOnly, bool& blobHeaderSound, bool& indexHeaderSound, bool& dataHeaderSound);

 private:
  struct TRun;

  void Walk(TRun& run);
  // The physical records the data file holds.
  std::int32_t RecordsInFile() const;
  // The checks of step one record; findings logged.
  void CheckRecord(TRun& run, std::int32_t recordNo);
  // Adds the keys of the records the walk has queued to the run's tallies,
  // index by index, and empties the queue.
  void TallyPendingKeys(TRun& run);
  // live: a record not deleted, whose chains own their blocks.
  void CheckBlobFields(TRun& run, TRecord& record, std::int32_t recordNo, std::int32_t recordID, bool live);
  // A data header whose index page size is no valid one (no page of the
  // index file can be read): reported; repair gives it one, and the
  // indexes are built again.
  void CheckIndexPageSize(TRun& run);
  void CheckIndexStructure(TRun& run);
  void RebuildIndexes(TRun& run);
  void CheckCounters(TRun& run);
  void CheckTextIndexParams(TRun& run);
  // Frees the BLOB chains of a record about to be deleted.
  void FreeRecordBlobs(TRecord& record);

  // The text that ends every message about one record.
  std::string RecordSuffix(std::int32_t recordNo, std::int32_t recordID, bool repairing) const;
  void Step(TRun& run, std::string_view text, std::int32_t percent, bool force);

  TDataCursor& Cursor;
  // The BLOB blocks met in the chain being walked, and those of the live
  // records' chains walked before in this run: a chain that runs into one
  // of those is cut before it.
  std::set<std::int32_t> SeenBlocks;
  std::set<std::int32_t> ClaimedBlocks;
  // The chain being walked is a live record's.
  bool LiveChain = false;
};

}  // namespace brisel
