// The switches of a cursor's record writes, buffer flushes, filters, BLOB
// openings, table repairs and alterations, named, so that a call says what it asks for:
//
//   cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
//   cursor.ModifyRecord(record, {.Unlock = true});
//   cursor.RepairTable({.VerifyOnly = true});
//   cursor.AlterTable(attributes, definition, {.NoBackup = true});
//   cursor.FlushBuffers({.EvenExclusive = true, .ForceHeaders = {.Index = true}});
//   cursor.AddFilter(nullptr, "Grp = 3", {}, nullptr, {.EstimateCosts = true});
//
// Every switch is off unless the call names it.
#pragma once

#include "engine/storage/table/TableFlags.h"

namespace brisel {

// A new record's write (AppendRecord).
struct TInsertFlags {
  // The cursor moves onto the new record.
  bool Reposition = false;
  // The record keeps the record number its buffer carries.
  bool KeepRecordNumber = false;
  // The record keeps the auto-increment values its buffer carries.
  bool KeepAutoInc = false;
  bool SkipUniqueCheck = false;
  // The record's hash is computed and stored with it.
  bool ComputeHash = false;
  // The record reaches the file as it would when read right after its
  // store (a read gives the record in the cache its own number), for a
  // caller that does not read it back.
  bool NumberStored = false;
};

// An edited record's write over the current record (ModifyRecord).
struct TModifyFlags {
  // A pessimistic edit's record lock is released.
  bool Unlock = false;
  bool SkipUniqueCheck = false;
  // The cursor follows the record to its new place in the index.
  bool Reposition = false;
};

// A write of the table's changed buffers (FlushBuffers). The members stand
// in the order a server's client sends them.
struct TFlushFlags {
  // An exclusive cursor writes too; without it, it only marks the headers
  // modified.
  bool EvenExclusive = false;
  // Each file's cache is trimmed to its limit after the write.
  bool Trim = false;
  // The headers written whether or not they changed.
  TTableHeaders ForceHeaders{};
};

// A new filter (AddFilter).
struct TFilterFlags {
  // An asterisk in a text's string is itself, not the mark of a partial
  // comparison.
  bool NoPartialCompare = false;
  // A text's string comparisons ignore case.
  bool CaseInsensitive = false;
  // The filter's plan weighs the cost of each condition from the indexes.
  bool EstimateCosts = false;
  // Asked only about the records every independent filter lets through.
  bool Dependent = false;
  // The cursor frees the tree it is handed.
  bool OwnsExpression = false;
};

// An opening of a BLOB field (OpenBlob).
struct TBlobOpenFlags {
  // Opened here even by a remote cursor: its server is not asked.
  bool LocalOnly = false;
  // An opening of the engine's own, not the caller's.
  bool Internal = false;
  // The field number counts among the table's fields, not the cursor's.
  bool Physical = false;
};

// A verify or repair of a table (RepairTable).
struct TRepairFlags {
  // Nothing is written: the findings are only reported.
  bool VerifyOnly = false;
  // A BLOB whose first block carries another version stamp than its record
  // takes the record's stamp instead of being reported (the upgrade of
  // older tables).
  bool FixBlobVersions = false;
  // A server's client handles the step-progress and the log events.
  bool StepProgressWanted = false;
  bool LogWanted = false;
  // Every index is built again from the records whatever the checks find.
  bool ForceIndexRebuild = false;
};

// A new definition of a table (AlterTable).
struct TAlterFlags {
  // A rebuilt table's old files go instead of staying beside it under the
  // backup extensions.
  bool NoBackup = false;
  // A server's client handles the progress and the data-lost events.
  bool ProgressWanted = false;
  bool DataLostWanted = false;
};

}  // namespace brisel
