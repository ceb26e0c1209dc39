// What preparing a query decides, for every execution of it to read: how
// the result is made (the source table's own cursor or a result table the
// execution fills), the index that gives the requested order, the aggregate
// shape of the result, the scan condition taken out of WHERE, and for the
// definition statements the table layer's definitions. Prepare fills it;
// execution reads it and never writes it, so a prepared statement runs the
// same plan however often it runs. What one execution learns (rows
// affected, installed filters, the row condition of this run, the result
// cursor's rows) lives in TQueryExecution.
//
//   query.Prepare();
//   if (query.Plan.LiveResult) ...        // the result is the table's cursor
//   query.Execute(cursor);                // reads query.Plan
//
// Not safe for concurrent use: it belongs to one query.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TSourceTable;

struct TQueryPlan {
  // The result: the first source table's cursor (LiveResult; the cursor
  // itself is the result when ResultIsSourceCursor), or a result table.
  bool LiveResult = false;
  bool ResultIsSourceCursor = false;
  // The result columns: a computed BLOB among them, columns that are not
  // aggregates, aggregates; a BLOB column is written (UpdatesBlob, also for
  // the assigned columns of UPDATE and INSERT).
  bool HasComputedBlob = false;
  bool HasNonAggregateColumns = false;
  bool HasAggregateColumns = false;
  bool UpdatesBlob = false;
  // ALTER TABLE: the table would differ from what it is.
  bool DefinitionChanged = false;
  // The ORDER BY order: given by index OrderByIndexNumber of the first
  // source table, or (OrderByComputed) over a computed column.
  bool OrderByIndexed = false;
  std::uint8_t OrderByIndexNumber = 0;
  bool OrderByComputed = false;
  // Aggregates only; the one aggregate answered by index
  // SingleAggregateIndexNumber or the record count.
  std::uint8_t AggregateOnly = 0;
  std::uint8_t SingleAggregateByIndex = 0;
  std::uint8_t SingleAggregateIndexNumber = 0;
  // The part of WHERE that no index or join answers, applied to every
  // candidate row.
  bool HasScanCondition = false;
  std::unique_ptr<TExpToken> ScanCondition;
  // The tables whose left outer join runs as an inner join, as WHERE
  // drops every row without them, in the order they were found.
  std::vector<const TSourceTable*> InnerJoinedTables;

  // What CREATE TABLE, ALTER TABLE and CREATE INDEX prepare for the table
  // layer: the field definitions in table order (at most MaxFieldCount),
  // the index definitions (slot 0 the primary index, then the secondary
  // ones; for CREATE INDEX the one new index) and the full-text index.
  std::vector<TFieldDefinition> FieldDefs;
  std::vector<TIndexDefinition> IndexDefs;
  TIndexDefinition TextIndexDef;
};

}  // namespace brisel
