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
//   Plan         what prepare decides, for every execution to read (plan/QueryPlan.h)
//   Run          what an execution leaves and keeps  (query/QueryExecution.h)
// Parsing writes only the parse-time parts; Plan and Run are never written
// by a parser, and execution reads Plan without writing it.
//
// Its work is done by stages, each a class in a folder of its own that
// reaches the parts through the references it takes from the query:
//   grammar/QueryGrammar.h        TQueryGrammar      parsing, by statement family
//   sources/SourceRows.h          TSourceRows        Rows: source tables, joins, row scanning
//   analysis/WhereAnalysis.h      TWhereAnalysis     Analysis: WHERE, HAVING and join analysis
//   prepare/QueryPreparation.h    TQueryPreparation  Preparation: fills Plan, opens the result
//   execution/QueryRunner.h       TQueryRunner       Runner: runs Plan, writes Run
// The members below are one-line forwards to them; their contracts are
// written in the stages' headers. A prepared query keeps its plan, so it
// runs again without preparing again.
//
//   TStatementContext statement;
//   TDataQuery query(statement);
//   query.ParseStatement(text, 1, 1);   // kind, items and trees, or engine error 11949
//   query.Prepare();                    // source tables, result cursor, Plan
//   TDataCursor* result = nullptr;
//   query.Execute(result);              // as often as wanted
//
// Not safe for concurrent use: one thread parses and runs a statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/sql/StatementContext.h"
#include "engine/sql/StatementKinds.h"
#include "engine/sql/analysis/WhereAnalysis.h"
#include "engine/sql/execution/QueryRunner.h"
#include "engine/sql/grammar/QueryGrammar.h"
#include "engine/sql/plan/QueryPlan.h"
#include "engine/sql/prepare/QueryPreparation.h"
#include "engine/sql/query/DefinitionItems.h"
#include "engine/sql/query/QueryExecution.h"
#include "engine/sql/query/QuerySources.h"
#include "engine/sql/query/SelectClauses.h"
#include "engine/sql/query/StatementOptions.h"
#include "engine/sql/sources/SourceRows.h"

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
  // The caller reads the result once, forward, and asks for no count: a
  // canned result whose rows come in the order they are built may then
  // hold one window of them at a time (TQueryRunner::FetchStreamedRows).
  bool ForwardOnly = false;
  std::int32_t MaxRowCount = -1;
  // The statement's own text, from its first keyword to its last token.
  std::string StatementText;

  // --- Parts
  TSelectClauses Select;
  TQuerySources Sources;
  TStatementNames Names;
  TTransferClauses Transfer;
  TTableOptions TableOptions;
  TDefinitionItems Definitions;
  TQueryPlan Plan;
  TQueryExecution Run;

  // --- Stages (the grammar holds no state and is made per call)
  TSourceRows Rows;
  TWhereAnalysis Analysis;
  TQueryPreparation Preparation;
  TQueryRunner Runner;

  // --- parsing (grammar/QueryGrammar.h)

  void ParseStatement(std::string_view text, std::int32_t line = 1, std::int32_t column = 1) {
    TQueryGrammar(*this).ParseStatement(text, line, column);
  }
  void Parse(TDataQuery* outer) { TQueryGrammar(*this).Parse(outer); }
  TDataQuery& ParseInsertSource() { return TQueryGrammar(*this).ParseInsertSource(); }
  // TExpressionQuery: sub-selects inside this query's expressions.
  TExpressionQuery* CreateSubSelect() override { return TQueryGrammar(*this).CreateSubSelect(); }
  void ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer) override {
    TQueryGrammar(*this).ParseSubSelect(parser, outer);
  }
  // The nested queries this one owns: sub-selects and the source SELECT of
  // an INSERT, and the operands of set operations.
  TDataQuery& AddSubQuery(std::unique_ptr<TDataQuery> query);
  TDataQuery& AddSetQuery(std::unique_ptr<TDataQuery> query);

  // The plan text of the statement.
  bool GeneratePlan() const { return Statement.GeneratePlan; }
  void AddPlanLine(std::string_view text = {}) { Statement.PlanText.AddLine(text); }

  TSourceTable* FirstSourceTable() const { return Sources.FirstSourceTable(); }
  bool IsTopQuery() const { return OuterQuery == nullptr; }
  // Raises engine error 11950 with message (an execution error).
  [[noreturn]] void RaiseError(std::string_view message) const { Statement.RaiseExecutionError(message); }

  // --- source tables, joins and row scanning (sources/SourceRows.h)

  void OpenSourceTables() { Rows.OpenSourceTables(); }
  void OpenFunctionTables() { Rows.OpenFunctionTables(); }
  void RefreshSourceTables() { Rows.RefreshSourceTables(); }
  void RefreshFunctionTables() { Rows.RefreshFunctionTables(); }
  void AllocRecordBuffers() { Rows.AllocRecordBuffers(); }
  TSourceTable* FindSourceTable(std::string_view tableName, std::string_view columnName, std::int32_t& fieldNumber,
                                bool allowNoColumn) const {
    return Rows.FindSourceTable(tableName, columnName, fieldNumber, allowNoColumn);
  }
  bool HasSourceTable(const TSourceTable& table) const { return Rows.HasSourceTable(table); }
  bool FirstRow() { return Rows.FirstRow(); }
  bool LastRow() { return Rows.LastRow(); }
  bool NextRow() { return Rows.NextRow(); }
  bool PriorRow() { return Rows.PriorRow(); }
  bool FirstRowFromCurrent() { return Rows.FirstRowFromCurrent(); }
  bool NextRowAfterPause() { return Rows.NextRowAfterPause(); }
  TEvaluationContext SourceValues() const { return Rows.SourceValues(); }
  TSourceTable* FindJoiningTable(TJoinType joinType, const TSourceTable* table) const {
    return Rows.FindJoiningTable(joinType, table);
  }
  bool IsInnerJoined(const TSourceTable* table) const { return Rows.IsInnerJoined(table); }
  bool IsJoinedThrough(TJoinType joinType, const TSourceTable* table) const {
    return Rows.IsJoinedThrough(joinType, table);
  }
  TSourceTable* RootTable(TSourceTable* table) const { return Rows.RootTable(table); }
  bool IsJoinTarget(const TSourceTable* table, const TJoin* except) const { return Rows.IsJoinTarget(table, except); }
  TResultField* FindResultFieldByExpression(const TExpToken* token) const {
    return Rows.FindResultFieldByExpression(token);
  }
  bool TablesOf(TExpToken* token, std::string& tables) { return Rows.TablesOf(token, tables); }
  bool HasCrossTableComparison(const TExpToken* token) const { return Rows.HasCrossTableComparison(token); }

  // --- WHERE, HAVING and join analysis (analysis/WhereAnalysis.h)

  void ChainSourceTables() { Analysis.ChainSourceTables(); }
  void AttachJoinExpressions(bool allowUntyped) { Analysis.AttachJoinExpressions(allowUntyped); }
  void ResolveRightJoins() { Analysis.ResolveRightJoins(); }
  void VerifyWhereConditions(bool allowUntyped) { Analysis.VerifyWhereConditions(allowUntyped); }
  void ExtractJoinConditions() { Analysis.ExtractJoinConditions(); }
  void VerifyHaving(bool resultColumns) { Analysis.VerifyHaving(resultColumns); }
  void RewriteHaving() { Analysis.RewriteHaving(); }
  void SortSourceTables() { Analysis.SortSourceTables(); }
  void NumberSourceTables() { Analysis.NumberSourceTables(); }
  void CheckJoinTargets() { Analysis.CheckJoinTargets(); }
  void VerifyScanCondition(bool allowUntyped) { Analysis.VerifyScanCondition(allowUntyped); }
  void VerifyJoinConditions(bool allowUntyped) { Analysis.VerifyJoinConditions(allowUntyped); }
  void FinishJoins() { Analysis.FinishJoins(); }
  void WriteWherePlanHeader() { Analysis.WriteWherePlanHeader(); }
  void ApplyWhereConditions(bool firstPass) { Analysis.ApplyWhereConditions(firstPass); }
  void OptimizeJoinOrder() { Analysis.OptimizeJoinOrder(); }
  void ApplyDrivingConditions() { Analysis.ApplyDrivingConditions(); }
  void DescribeJoins(std::string& text) const { Analysis.DescribeJoins(text); }
  void VerifyJoinExpression(TExpToken* expression, bool allowUntyped) {
    Analysis.VerifyJoinExpression(expression, allowUntyped);
  }

  // --- prepare: SELECT, result columns and table, INSERT, UPDATE and DELETE,
  //     definitions, the target table (prepare/QueryPreparation.h)

  void Prepare() { Preparation.Prepare(); }
  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes,
                  const std::function<void(std::int32_t percent)>& progress = {}) {
    Preparation.SaveResult(tableName, databaseName, copyIndexes, progress);
  }
  void ReleaseResult() { Preparation.ReleaseResult(); }
  bool IsAggregateOnly() const { return Preparation.IsAggregateOnly(); }
  TResultField* FindResultField(bool includeAggregates, std::string_view columnName, std::uint16_t& number,
                                std::string_view tableName) const {
    return Preparation.FindResultField(includeAggregates, columnName, number, tableName);
  }
  std::size_t VisibleColumnCount() const { return Preparation.VisibleColumnCount(); }
  void VerifyUpdateValues(bool paramsBound) { Preparation.VerifyUpdateValues(paramsBound); }
  void ClearFieldDefs() { Preparation.ClearFieldDefs(); }

  // --- execution (execution/QueryRunner.h)

  bool Execute(TDataCursor*& cursor) { return Runner.Execute(cursor); }
  void FillResultRow(std::span<std::uint8_t> row) { Runner.FillResultRow(row); }
  bool ExecuteInSubQuery(TExpToken& inNode) override { return Runner.ExecuteInSubQuery(inNode); }

  // Called after every commit a writer makes, intermediate or final, with
  // the rows written so far; for tests that watch the chunking.
  std::function<void(std::int32_t rowsWritten)> OnWriterCommit;
};

}  // namespace brisel
