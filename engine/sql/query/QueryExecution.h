// What running a query leaves and keeps between runs, apart from what
// parsing found and what prepare decided (TQueryPlan, plan/QueryPlan.h):
// the result cursor and the database it lies in, the rows affected, the row
// condition and the filters an execution installs, and what the WHERE
// distribution keeps of its work. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace brisel {

class TDataCursor;
class TDataDirectory;
class TFilter;
class TInSubSelectValues;
class TSourceTable;
struct TEmptyResultMark;
struct TWhereReuse;

// What verification reads of a bound "?" parameter: its kind and type,
// whether it is NULL, not its value.
struct TBoundParamType {
  TExpKind Kind = TExpKind::None;
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  std::uint8_t Scale = 0;
  bool IsNull = false;
  std::int32_t DataSize = 0;

  explicit TBoundParamType(const TExpToken& node)
      : Kind(node.Kind),
        DataType(node.DataType),
        SubType(node.SubType),
        Scale(node.Scale),
        IsNull(node.IsNull),
        DataSize(node.GetDataSize()) {}
  friend bool operator==(const TBoundParamType&, const TBoundParamType&) = default;
};

struct TQueryExecution {
  bool Executed = false;  // a SELECT that has produced its result is not parsed again
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;
  // The row condition of this run: what the WHERE distribution leaves to
  // be tested on every joined row (rebuilt at each execution).
  bool HasRowCondition = false;
  std::unique_ptr<TExpToken> RowCondition;
  // This run's split of the plan's scan condition, made once the driving
  // table is known (analysis/DrivingConditions.cpp). ScanSplit False: the
  // whole scan condition is tested on every joined row. Otherwise the
  // parts of its top AND chain are in three lists: those that read the
  // driving table alone, tested on each of its rows before its joins;
  // those that an index list of an IN sub-select's keys answers as a filter
  // on the driving cursor, not tested again; and the rest, tested on every
  // joined row.
  bool ScanSplit = false;
  TSourceTable* DrivingTable = nullptr;
  std::vector<TExpToken*> DrivingConditions;
  std::vector<TExpToken*> KeyedConditions;
  std::vector<TExpToken*> JoinedConditions;
  // The number of keys in the list of each of KeyedConditions (the plan
  // writes it).
  std::vector<std::size_t> KeyCounts;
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

  // What the WHERE distribution keeps of its own work between its passes
  // and between runs (analysis/WhereReuse.h); prepare drops it. Shared
  // only so that its type may stay incomplete here.
  std::shared_ptr<TWhereReuse> WhereReuse;

  // The statement's parameter types with which this query's condition
  // trees were last verified, kept only while verifying them again with
  // parameters of the same types could not change them
  // (TWhereAnalysis::VerifyConditionsForParams); empty otherwise.
  std::vector<TBoundParamType> VerifiedParamTypes;
  // How often the WHERE tree was verified (TWhereAnalysis::
  // VerifyWhereConditions), the one step of a run that changes its nodes
  // other than the parameters' values: an equal count tells that nothing
  // else of the tree changed since.
  std::uint64_t WhereVerifications = 0;

  // The values of this sub-select's result column that answer its IN tests
  // after the first, made by the first test or already by the list of the
  // result's keys, and forgotten with InFilter; nullptr when InFilter
  // answers every test.
  std::shared_ptr<TInSubSelectValues> InValues;

  // How the last run left its private result table when it left it empty,
  // so that the next run need not empty it again (StatementExecution.cpp);
  // nullptr, or a mark of no table, otherwise. Shared only so that its type
  // may stay incomplete here.
  std::shared_ptr<TEmptyResultMark> EmptyResult;

  // A streamed result (ForwardOnly): the result table holds the window of
  // rows read last. Streaming while more may follow; StreamRowPending while
  // the source cursors stand on a candidate row not yet taken (else, while
  // Streaming, on the row handed over last); StreamedRows counts the rows
  // of this run so far (for the row limit).
  bool Streaming = false;
  bool StreamRowPending = false;
  std::int32_t StreamedRows = 0;
};

}  // namespace brisel
