// What prepare, the WHERE analysis and execution learn about a query and
// keep between runs, apart from what parsing found: the result layout, the
// result cursor and the database it lies in, the conditions the analysis
// builds and the filters an execution installs. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TDataCursor;
class TDataDirectory;
class TFilter;
class TInSubSelectValues;
class TSourceTable;
struct TWhereReuse;

struct TQueryExecution {
  bool Executed = false;  // a SELECT that has produced its result is not parsed again
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;
  // Result layout and plan.
  bool LiveResult = false;
  bool ResultIsSourceCursor = false;
  bool HasComputedBlob = false;
  bool HasNonAggregateColumns = false;
  bool HasAggregateColumns = false;
  bool UpdatesBlob = false;
  bool DefinitionChanged = false;
  bool OrderByIndexed = false;
  std::uint8_t OrderByIndexNumber = 0;
  bool OrderByComputed = false;
  std::uint8_t AggregateOnly = 0;
  std::uint8_t SingleAggregateByIndex = 0;
  std::uint8_t SingleAggregateIndexNumber = 0;
  // The WHERE analysis.
  bool HasScanCondition = false;
  bool HasRowCondition = false;
  std::unique_ptr<TExpToken> ScanCondition;
  std::unique_ptr<TExpToken> RowCondition;
  // Per execution: whether filters were installed on source tables, and the
  // sum of their estimated costs.
  bool FiltersApplied = false;
  std::uint64_t AppliedFilterCost = 0;
  // Source tables already tried as driver by one join-order optimisation.
  std::vector<TSourceTable*> Tried;
  // The filter on the result that answers an IN test of this sub-select;
  // nullptr until the first test.
  TFilter* InFilter = nullptr;

  // The result of a SELECT, or the target table of the other kinds: owned
  // here, except that a live result is the first source table's cursor.
  TDataCursor* ResultCursor = nullptr;
  std::unique_ptr<TDataCursor> OwnedResultCursor;
  // The database of the owned result cursor; one reference.
  TDataDirectory* TargetDirectory = nullptr;

  // Two limits the execution keeps; -1 until it sets them.
  std::int32_t FirstLimit = -1;
  std::int32_t SecondLimit = -1;

  // What CREATE TABLE, ALTER TABLE and CREATE INDEX prepare for the table
  // layer: the field definitions in table order (at most MaxFieldCount),
  // the index definitions (slot 0 the primary index, then the secondary
  // ones; for CREATE INDEX the one new index) and the full-text index.
  std::vector<TFieldDefinition> FieldDefs;
  std::vector<TIndexDefinition> IndexDefs;
  TIndexDefinition TextIndexDef;

  // What the WHERE distribution keeps of its own work between its passes
  // and between runs (analysis/WhereReuse.h); prepare drops it. Shared
  // only so that its type may stay incomplete here.
  std::shared_ptr<TWhereReuse> WhereReuse;

  // The values of this sub-select's result column that answer its IN tests
  // after the first, made together with InFilter (and so made anew when
  // InFilter is forgotten); nullptr when InFilter answers every test.
  std::shared_ptr<TInSubSelectValues> InValues;
};

}  // namespace brisel
