// The execution stage of a query: runs what prepare planned, as often as
// the statement is executed. Its nested queries run first; then a SELECT
// applies its WHERE conditions and builds its result rows (plain, distinct,
// grouped, one group, @@IDENTITY) and merges the operands of UNION,
// INTERSECT and EXCEPT; INSERT, UPDATE and DELETE write their rows; the
// table statements hand their work to the table layer; an IN sub-select
// answers its tests from its result.
//
//   TQueryRunner runner(query);           // the query's own: query.Runner
//   TDataCursor* result = nullptr;
//   runner.Execute(result);               // reads query.Plan, writes query.Run
//
// Reads the plan and never writes it; what a run leaves goes to the run.
// Not safe for concurrent use (the query's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/sql/query/QueryStage.h"

namespace brisel {

class TConstantList;
struct TFieldDefinition;
class TStatementReadHolds;

class TQueryRunner : TQueryStage {
 public:
  explicit TQueryRunner(TDataQuery& query);
  ~TQueryRunner();
  TQueryRunner(const TQueryRunner&) = delete;
  TQueryRunner& operator=(const TQueryRunner&) = delete;

  // Runs the prepared statement: its nested queries first, then its own
  // kind. cursor receives the result of a SELECT, nullptr for any other
  // kind. False when the query progress handler stopped a row loop of this
  // query or of a nested one; the rows built so far stay.
  bool Execute(TDataCursor*& cursor);
  // A read scope of a SELECT: the read locks of every table it and its
  // nested queries read, taken now and kept until the matching
  // EndReadScope, so that its executions meanwhile (a batch of lookups)
  // neither take the locks nor read the tables' headers again, and all see
  // one committed state: every writer of those tables, of this process
  // too, waits for the scope's end.
  // Scopes nest. Nothing for any other kind (its own read locks would keep
  // its writes out).
  void BeginReadScope();
  void EndReadScope() noexcept;
  bool HasReadScope() const { return ReadScopes > 0; }
  // Before a SELECT, INSERT, UPDATE or DELETE runs again: every join is
  // reset, every filter of the source cursors dropped (but those the WHERE
  // distribution keeps between runs, which its next first pass activates
  // again or drops), InFilter forgotten.
  void ResetJoinsAndFilters();
  // The IN (NOT IN) sub-select test of inNode on this sub-select's result:
  // an index-optimisable filter "column = value" on the result answers the
  // first test of a run, a hash set of the result's values (or, where that
  // cannot tell, the filter re-applied with the current outer values) every
  // later one. True when the result holds the value.
  bool ExecuteInSubQuery(TExpToken& inNode);
  // The distinct values of this sub-select's result column, as the
  // constants of an IN list; nullptr when the result holds a NULL, holds
  // more than limit values, or has values without an exact key (see
  // InSubSelects.cpp). Moves the result cursor.
  std::shared_ptr<const TConstantList> ResultKeyList(const TExpToken& inNode, std::size_t limit);
  // The result builders of a canned SELECT; each answers False when the
  // query progress handler asked to stop.
  bool BuildPlainRows();
  bool BuildDistinctRows();
  bool BuildGroupedRows();
  bool BuildSingleGroupRow();
  bool BuildIdentityRow();
  // A streamed result: the rows a plain SELECT builds, a window of at most
  // StreamWindowRows at a time in the result table. StreamRows fills the
  // next window (start: the first, from the first candidate row; else from
  // the row after the last one handed over, each window read whole in the
  // state its read locks show);
  // FetchStreamedRows, for the reader that has read a window to its end,
  // replaces it with the next one under the source tables' read locks and
  // positions the result before its first row. False when no row is left.
  static constexpr std::int32_t StreamWindowRows = 2048;
  // The BLOB bytes a window holds in memory on the result cursor in place
  // of the result table's BLOB file (within the result memory budget too);
  // a value past them is written into the file.
  static constexpr std::size_t StreamWindowHeldBytes = std::size_t{1} << 20;
  bool StreamsRows() const;
  void StreamRows(bool start);
  bool FetchStreamedRows();
  // Merges the results of the set-operation operands into this result.
  void MergeSetQueries();
  // Row helpers over result-table record buffers.
  void FillResultRow(std::span<std::uint8_t> row);
  void ComputeExpressionColumns(std::span<std::uint8_t> row);
  void ComputeAggregateExpressions(std::span<std::uint8_t> row);
  void FinishAverages(std::span<std::uint8_t> row);
  void StartRunningSums(std::span<const std::uint8_t> row, std::span<std::uint8_t> carry);
  void AddRunningSums(std::span<std::uint8_t> row, std::span<std::uint8_t> carry);
  bool RowLimitReached(std::int32_t count) const;
  void FreeSourceBlobs();
  // The conditions of the current candidate row (NULL counts as False).
  bool ScanConditionHolds();
  bool RowConditionHolds();
  bool EvaluateHaving(std::span<const std::uint8_t> row);
  // Hands percent done to the statement's query progress handler; True
  // when the handler asked to stop.
  bool ReportQueryProgress(std::int32_t percent);
  // The row writers. Each counts Run.RowsAffected and, unless the caller
  // has a transaction open, works in a transaction of its own on the target
  // table that it commits every CommitInterval() rows and always ends.
  void ExecuteInsertValues();
  void ExecuteInsertSelect();
  void ExecuteUpdate();
  void ExecuteDelete();
  // Cursors of this statement on the target table neither keep change
  // counters nor resynchronise while the statement changes that table.
  void SuppressTargetRefresh(bool on);
  // The rows between two commits of a writer's own transaction: COMMIT
  // INTERVAL when given, else what the engine's table data buffer holds
  // (never below 1).
  std::int32_t CommitInterval() const;
  // The plan's Scan Expression Execution section; UPDATE and DELETE write
  // it whether or not a plan was asked for.
  void WriteScanConditionSection();

 private:
  // A copy of token in which the IN node became that comparison.
  std::unique_ptr<TExpToken> BuildInFilter(const TExpToken& token);
  void AccumulateAggregates(std::span<const std::uint8_t> row, std::span<std::uint8_t> groupRow);
  void InsertTopRow(std::span<std::uint8_t> row, std::span<std::uint8_t> spare);
  // Value evaluation of the writers: without columns (VALUES), over a row
  // of query's result (INSERT ... SELECT), over the current source rows
  // (UPDATE).
  void EvaluateValue(TExpToken& token);
  void EvaluateValueFromRow(TDataQuery& query, std::span<const std::uint8_t> row, TExpToken& token);
  void EvaluateValueFromSources(TExpToken& token);
  // The table statements, run on the closed target cursor: each tests its
  // IF [NOT] EXISTS, hands the work to the table layer (whose errors pass
  // unchanged) with the statement's handlers relayed, and leaves the cursor
  // closed. EMPTY, OPTIMIZE, EXPORT and IMPORT set Run.RowsAffected.
  void ExecuteCreateTable();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteVerifyTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteCreateIndex();
  void ExecuteDropIndex();

  // How FillResultRow takes each column from its source row, worked out
  // once per execution (the result table and the source cursors keep their
  // layouts while it runs): a plain column whose result field is its
  // source field's twin goes over as its bytes, any other by value.
  struct TColumnCopy {
    const TResultField* Field = nullptr;
    const TFieldDefinition* Source = nullptr;
    const TFieldDefinition* Target = nullptr;
    bool Direct = false;
  };
  void PlanColumnCopies();
  // When every column is a byte copy from one source table and the result
  // fields lie one after another as their source fields do (one run of
  // bytes, at one distance apart), FillResultRow moves the run in one copy
  // and then settles each column's presence byte and text; Source is
  // nullptr otherwise.
  struct TRowCopy {
    const TSourceTable* Source = nullptr;
    std::size_t SourceFrom = 0;
    std::size_t TargetFrom = 0;
    std::size_t Length = 0;
  };
  TRowCopy RowCopy;
  void PlanRowCopy();
  // One column of FillResultRow; asBytes: a byte copy may serve.
  void FillColumn(const TColumnCopy& copy, std::span<std::uint8_t> row, bool asBytes);

  std::unique_ptr<TStatementReadHolds> ReadScope;
  std::int32_t ReadScopes = 0;
  std::vector<TColumnCopy> ColumnCopies;
  const TDataCursor* ColumnCopiesFor = nullptr;
  // StreamRows is filling a window: FillColumn may hold a BLOB value on
  // the result cursor (StreamWindowHeldBytes) instead of writing it.
  bool HoldsWindowBlobs = false;
};

}  // namespace brisel
