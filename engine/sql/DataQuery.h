// TDataQuery: one parsed SQL statement. The top statement of a prepared
// statement is one, and so is the SELECT that feeds an INSERT, every
// sub-select inside an expression and every operand of UNION, INTERSECT and
// EXCEPT; the nested ones belong to the query that holds them.
//
// The class keeps the names its callers use in front and holds its state in
// parts, each a small unit of its own:
//   Select       the SELECT clauses and items       (query/SelectClauses.h)
//   Sources      source tables and joins            (query/QuerySources.h)
//   Names        target table, files, IF [NOT] EXISTS (query/StatementOptions.h)
//   Transfer     EXPORT and IMPORT options          (query/StatementOptions.h)
//   TableOptions attributes of tables and results   (query/StatementOptions.h)
//   Definitions  assigned values, column and index definitions (query/DefinitionItems.h)
//   Run          what prepare and execution learn   (query/QueryExecution.h)
// Parsing writes only the parse-time parts; Run is never written by a parser.
// Each statement family has its own grammar unit under grammar/, which the
// dispatch in Parse calls by kind.
//
//   TStatementContext statement;
//   TDataQuery query(statement);
//   query.ParseStatement(text, 1, 1);   // kind, items and trees, or engine error 11949
//
// Prepare opens the source tables and the result or target cursor; the
// execution runs the statement over them. Each stage keeps its operations
// in a folder of its own: sources/ (source tables, joins and row scanning),
// analysis/ (the WHERE and join analysis), prepare/ (result columns, SELECT
// prepare, the result table, the target table), execution/ (running a
// statement, building SELECT results, plan text).
//
// Not safe for concurrent use: one thread parses and runs a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpressionHost.h"
#include "engine/sql/StatementContext.h"
#include "engine/sql/StatementKinds.h"
#include "engine/sql/query/DefinitionItems.h"
#include "engine/sql/query/QueryExecution.h"
#include "engine/sql/query/QuerySources.h"
#include "engine/sql/query/SelectClauses.h"
#include "engine/sql/query/StatementOptions.h"

namespace brisel {

class TDataQuery final : public TExpressionQuery {
 public:
  explicit TDataQuery(TStatementContext& statement);
  ~TDataQuery() override;
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // --- Owner and nesting
  TStatementContext& Statement;
  TDataQuery* OuterQuery = nullptr;  // nullptr for the top statement
  // Sub-selects of expressions and the source SELECT of an INSERT.
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;
  // The operands after UNION, INTERSECT and EXCEPT.
  std::vector<std::unique_ptr<TDataQuery>> SetQueries;

  // --- What the statement is
  TStatementKind StatementKind = TStatementKind::None;
  bool IndexNoCase = false;
  bool IndexUnique = false;
  bool Parenthesised = false;
  TQueryRole QueryRole = TQueryRole::Statement;
  TSetOperation SetOperation = TSetOperation::None;
  bool RequestLive = false;
  std::int32_t MaxRowCount = -1;
  // The statement's own text, from its first keyword to its last token.
  std::string StatementText;

  // --- Parts
  TSelectClauses Select;
  TQuerySources Sources;
  TStatementNames Names;
  TTransferOptions Transfer;
  TTableOptions TableOptions;
  TDefinitionItems Definitions;
  TQueryExecution Run;

  // Makes text the statement's text (Statement.Begin, naming no database)
  // and parses it as the top statement.
  void ParseStatement(std::string_view text, std::int32_t line = 1, std::int32_t column = 1);
  // Parses the statement at the parser's current token, nested in outer
  // (nullptr for the top statement): its kind, then its family's grammar.
  // A query already executed is not parsed again.
  void Parse(TDataQuery* outer);

  TDataQuery& AddSubQuery(std::unique_ptr<TDataQuery> query);
  // The SELECT that feeds an INSERT, at the parser's current token: a new
  // sub-query of this one that returns at the first token after it (COMMIT
  // included, which no correlation name may take).
  TDataQuery& ParseInsertSource();
  TDataQuery& AddSetQuery(std::unique_ptr<TDataQuery> query);

  // The grammar's entry points (grammar/SelectGrammar.cpp), entered at the
  // token after the keyword SELECT, and at WHERE, for the other families.
  void ParseSelect();
  void ParseWhere();

  // The plan text of the statement.
  bool GeneratePlan() const { return Statement.GeneratePlan; }
  void AddPlanLine(std::string_view text = {}) { Statement.PlanText.AddLine(text); }

  TSourceTable* FirstSourceTable() const { return Sources.FirstSourceTable(); }
  bool IsTopQuery() const { return OuterQuery == nullptr; }
  // Raises engine error 11950 with message (an execution error).
  [[noreturn]] void RaiseError(std::string_view message) const { Statement.RaiseExecutionError(message); }

  // --- source tables and row scanning (sources/)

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

  // --- WHERE and join analysis (analysis/)

  void ChainSourceTables();
  void AttachJoinExpressions(bool allowUntyped);
  void ResolveRightJoins();
  void VerifyWhereConditions(bool allowUntyped);
  void ExtractJoinConditions();
  void VerifyHaving(bool resultColumns);
  void RewriteHaving();
  void SortSourceTables();
  void NumberSourceTables();
  void CheckJoinTargets();
  void VerifyScanCondition(bool allowUntyped);
  void VerifyJoinConditions(bool allowUntyped);
  void FinishJoins();
  void WriteWherePlanHeader();
  void ApplyWhereConditions(bool firstPass);
  void OptimizeJoinOrder();

  // --- prepare: result columns, SELECT, the result and target tables (prepare/)

  // Closes and frees the result cursor (only forgets it when it is a source
  // table's) and drops the reference to its database.
  void ReleaseResult();

  // --- execution and result building (execution/)

  // TExpressionQuery: sub-selects inside this query's expressions.
  TExpressionQuery* CreateSubSelect() override;
  void ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer) override;

  // Runs the prepared statement: its nested queries first, then its own
  // kind. cursor receives the result of a SELECT, nullptr for any other
  // kind. False when the query progress handler stopped a row loop of this
  // query or of a nested one; the rows built so far stay.
  bool Execute(TDataCursor*& cursor);
  // Before a SELECT, INSERT, UPDATE or DELETE runs again: every join is
  // reset, every filter of the source cursors dropped, InFilter forgotten.
  void ResetJoinsAndFilters();
  // The join description of the Join Ordering plan section.
  void DescribeJoins(std::string& text) const;
  // The IN (NOT IN) sub-select test of inNode on this sub-select's result:
  // an index-optimisable filter "column = value" on the result, built on the
  // first test and re-applied with the current outer values on every later
  // one. True when the filtered result holds a row.
  bool ExecuteInSubQuery(TExpToken& inNode) override;
  // A copy of token in which the IN node became that comparison.
  std::unique_ptr<TExpToken> BuildInFilter(const TExpToken& token);

  // The result builders of a canned SELECT; each answers False when the
  // query progress handler asked to stop.
  bool BuildPlainRows();
  bool BuildDistinctRows();
  bool BuildGroupedRows();
  bool BuildSingleGroupRow();
  bool BuildIdentityRow();
  // Merges the results of the set-operation operands into this result.
  void MergeSetQueries();

  // Row helpers over result-table record buffers.
  void FillResultRow(std::span<std::uint8_t> row);
  void ComputeExpressionColumns(std::span<std::uint8_t> row);
  void ComputeAggregateExpressions(std::span<std::uint8_t> row);
  void AccumulateAggregates(std::span<const std::uint8_t> row, std::span<std::uint8_t> groupRow);
  void FinishAverages(std::span<std::uint8_t> row);
  void StartRunningSums(std::span<const std::uint8_t> row, std::span<std::uint8_t> carry);
  void AddRunningSums(std::span<std::uint8_t> row, std::span<std::uint8_t> carry);
  bool RowLimitReached(std::int32_t count) const;
  void InsertTopRow(std::span<std::uint8_t> row, std::span<std::uint8_t> spare);
  void FreeSourceBlobs();
  // The conditions of the current candidate row (NULL counts as False).
  bool ScanConditionHolds();
  bool RowConditionHolds();
  bool EvaluateHaving(std::span<const std::uint8_t> row);
  // Hands percent done to the statement's query progress handler; True
  // when the handler asked to stop.
  bool ReportQueryProgress(std::int32_t percent);
};

}  // namespace brisel
