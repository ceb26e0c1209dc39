// The sources stage of a query: its source tables opened, refreshed and
// found by name or column, the questions the analysis asks of how they are
// joined and which tables an expression reads, and the positioning over the
// joined rows that the execution drives. The joins run as nested loops from
// the first source table (RowScanning.cpp).
//
//   TSourceRows rows(query);              // the query's own: query.Rows
//   for (bool found = rows.FirstRow(); found; found = rows.NextRow()) ...
//
// Reads the plan's scan condition and the run's row condition; writes the
// source tables' positions and the statement's locale when the first table
// gives it. Not safe for concurrent use (the query's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/StatementKinds.h"
#include "engine/sql/query/QueryStage.h"

namespace brisel {

class TSourceRows : TQueryStage {
 public:
  explicit TSourceRows(TDataQuery& query);

  // Gives each source table its join position and opens it with
  // RequestLive; the first table's locale becomes the statement's unless
  // LOCALE was given.
  void OpenSourceTables();
  void OpenFunctionTables();
  void RefreshSourceTables();
  void RefreshFunctionTables();
  void AllocRecordBuffers();
  // The source table of column columnName (of table tableName when that is
  // not empty) and the column's field number; nullptr when none.
  TSourceTable* FindSourceTable(std::string_view tableName, std::string_view columnName, std::int32_t& fieldNumber,
                                bool allowNoColumn) const;
  // A source table on the same database and table as table.
  bool HasSourceTable(const TSourceTable& table) const;
  // Positioning over the joined rows of all source tables, driven by the
  // first; each answers whether a row was found.
  bool FirstRow();
  bool LastRow();
  bool NextRow();
  bool PriorRow();
  bool FirstRowFromCurrent();
  // NextRow after the tables may have changed since the current row was
  // read (handed over): each table's current record is found again in
  // their state now, with its values now, and the joins bound to them
  // again. When a record is gone or no longer taken, the row after it comes
  // next (a plain NextRow would step past that one, where finding it again
  // leaves the cursor), its joined rows from their first; when it and
  // every one after it are gone, nothing after it is left. A joined row
  // that no longer joins is never given.
  bool NextRowAfterPause();
  // The nested loops behind them, over table and the tables joined to it.
  bool FirstJoined(TSourceTable& table);
  bool LastJoined(TSourceTable& table);
  // How expressions over the current source rows are evaluated: column
  // values from the source tables' record buffers, the statement's locale.
  TEvaluationContext SourceValues() const;
  // The source table with a join of joinType to table; nullptr when none.
  TSourceTable* FindJoiningTable(TJoinType joinType, const TSourceTable* table) const;
  bool IsInnerJoined(const TSourceTable* table) const;
  // table, or a table that inner-joins it up the chain, is the target of a
  // join of joinType.
  bool IsJoinedThrough(TJoinType joinType, const TSourceTable* table) const;
  // The top of table's join tree, following inner, then left, then right
  // joins (then bare links) upwards.
  TSourceTable* RootTable(TSourceTable* table) const;
  // Some join other than except, of a type other than None, leads to table.
  bool IsJoinTarget(const TSourceTable* table, const TJoin* except) const;
  TResultField* FindResultFieldByExpression(const TExpToken* token) const;
  // The correlation names of the tables that token's columns lie in,
  // joined by ";" (empty for none); True when token mixes tables in a way
  // that no one table set describes. Columns are bound on the way.
  bool TablesOf(TExpToken* token, std::string& tables);
  // An AND or OR tree with a comparison of columns of two different tables.
  bool HasCrossTableComparison(const TExpToken* token) const;

 private:
  // The steps of the nested loops.
  bool NextJoined(TSourceTable& table);
  bool PriorJoined(TSourceTable& table);
  bool NextInJoins(TSourceTable& table, std::size_t count);
  bool PriorInJoins(TSourceTable& table, std::size_t count);
  bool FirstFromCurrent(TSourceTable& table);

  // The steps of NextRowAfterPause. How a cursor's record read before the
  // pause (record, the table's buffer) is found again: the same record
  // (record takes its values now), the next one in the cursor's order in
  // its place, or neither.
  enum class TPlacedAgain : std::uint8_t { Same, Next, Gone };
  static TPlacedAgain PlaceAgain(TDataCursor& cursor, std::span<std::uint8_t> record);
  // Where a table and the tables joined to it stand after their rows were
  // found again: on the row handed over, on a row not handed over yet, or
  // past every row of theirs for the rows of the tables before them.
  enum class TResumed : std::uint8_t { Same, Candidate, None };
  TResumed ResumeRow(TSourceTable& table, TPlacedAgain placed);
  TResumed ResumeJoins(TSourceTable& table);
  TResumed ResumeJoin(TJoin& join);
  // The joins from of table on start from their first rows; False when
  // one finds none.
  bool StartJoinsFrom(TSourceTable& table, std::size_t from);

  // The statement's locale, which the first source table may give.
  TTableOptions& TableOptions;
};

}  // namespace brisel
