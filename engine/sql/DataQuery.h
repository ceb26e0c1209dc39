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
  TTransferClauses Transfer;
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
  // The nested loops behind them, over table and the tables joined to it.
  bool FirstJoined(TSourceTable& table);
  bool LastJoined(TSourceTable& table);
  bool NextJoined(TSourceTable& table);
  bool PriorJoined(TSourceTable& table);
  bool NextInJoins(TSourceTable& table, std::size_t count);
  bool PriorInJoins(TSourceTable& table, std::size_t count);
  bool FirstFromCurrent(TSourceTable& table);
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

  // --- WHERE and join analysis (analysis/)

  void ChainSourceTables();
  void AttachJoinExpressions(bool allowUntyped);
  void ResolveRightJoins();
  void VerifyWhereConditions(bool allowUntyped);
  void ExtractJoinConditions();
  // HAVING must be Boolean. Without resultColumns only aggregate arguments
  // are bound (to source columns); with it every column is a result column.
  void VerifyHaving(bool resultColumns);
  // Every aggregate call of HAVING becomes the result column that computes
  // it; verify before (VerifyHaving(false)) and after (VerifyHaving(true)).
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
  // The join description of the plan's Join Ordering section.
  void DescribeJoins(std::string& text) const;

  void VerifyJoinExpression(TExpToken* expression, bool allowUntyped);
  void AddRowCondition(std::unique_ptr<TExpToken> condition);
  void ApplyConditionNode(bool firstPass, TExpToken* node);
  void ApplyTableCondition(bool firstPass, TExpToken& condition, TSourceTable& table);
  // True when the node in slot left the WHERE tree (slot is then empty).
  bool ExtractJoinCondition(std::unique_ptr<TExpToken>& slot, TExpToken* parent);
  TSourceTable* FindJoinSource(TExpToken& condition, const TSourceTable* joined);
  bool ColumnsAvailable(TExpToken* node, std::uint16_t position);
  void RerootJoins(TJoinType joinType, TSourceTable* table);
  void MoveSourceTable(TSourceTable* before, TSourceTable* table, bool insert);
  bool HasSmallerDriver();
  TSourceTable* PromoteSmallerDriver();
  void PromoteDriver(TSourceTable* table);
  bool JoinConditionsResolvable();
  std::uint8_t JoinOptimizeLevel();
  void RewriteHavingNode(std::unique_ptr<TExpToken>& slot);

  // --- prepare: result columns, SELECT, the result and target tables (prepare/)

  // Prepares the nested queries (sub-selects and operands, depth first),
  // then this statement by its kind: a SELECT opens its tables and lays out
  // its result; the table statements open their target cursor.
  void Prepare();
  // The cursor of the statement's target table, not opened: the INTO table
  // or, without one, a new temporary table in the session's private folder;
  // for the table statements the table they name.
  void OpenTarget();
  // Copies the result of the last SELECT to tableName in databaseName
  // ("Memory", a folder path or a database name), with its indexes when
  // copyIndexes; progress, when a handler is given, goes to it.
  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes,
                  const std::function<void(std::int32_t percent)>& progress = {});
  // Closes and frees the result cursor (only forgets it when it is a source
  // table's) and drops the reference to its database. A temporary result
  // table goes with it.
  void ReleaseResult();

  // The SELECT: source tables, result columns, the checks of its clauses,
  // the choice of a live or canned result and the result's layout.
  void PrepareSelect();
  // Types, numbers and names every result column (a "*" becomes the columns
  // it stands for) and checks the column rules of the SELECT. The hidden
  // aggregate columns move from Select.AggregateFields to the end of
  // Select.ResultFields, which owns them from then on; each keeps its own
  // copy of its call, and the expressions over aggregates read them as
  // result columns.
  void ValidateResultColumns();
  void CheckOrderBy();
  void CheckGroupBy();
  void CheckDistinct();
  // Whether the result can be the first source table's own cursor.
  bool CanBeLive() const;
  // The result columns are aggregates only.
  bool IsAggregateOnly() const;
  // Whether the one aggregate of the result is answered by an index or the
  // record count; the index's number goes to Run.SingleAggregateIndexNumber.
  bool SingleAggregateByIndex();
  // Whether an index of the first source table gives the ORDER BY order.
  void FindOrderIndex();
  // The field list of a live result: the result columns over the source
  // table's record.
  void SetLiveFieldDefs();
  // The result column a GROUP BY or ORDER BY item names (by table and
  // column, or by column or result name); number receives its result
  // field number. nullptr when none.
  TResultField* FindResultField(bool includeAggregates, std::string_view columnName, std::uint16_t& number,
                                std::string_view tableName) const;
  // Inserts the columns of table (hidden ones left out) as result columns
  // from position + 1 on; position ends at the last one inserted. line and
  // column place their nodes where the "*" stood.
  void ExpandStar(TSourceTable& table, std::size_t& position, std::int32_t line, std::int32_t column);
  // Lays out and creates the result table of a canned SELECT through
  // ResultCursor, which stays open on it.
  void CreateResultTable();
  // The result columns a caller sees: the hidden aggregate columns of
  // expressions over aggregates left out.
  std::size_t VisibleColumnCount() const;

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
  // The IN (NOT IN) sub-select test of inNode on this sub-select's result:
  // an index-optimisable filter "column = value" on the result answers the
  // first test of a run, a hash set of the result's values (or, where that
  // cannot tell, the filter re-applied with the current outer values) every
  // later one. True when the result holds the value.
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

  // --- INSERT, UPDATE and DELETE (prepare/DataChangePrepare.cpp, execution/DataChangeExecution.cpp)

  // Prepare of the three statements; the target is always source table 1.
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  // Binds each assigned column to the target table; "*" (allowed for
  // INSERT only) becomes the target's visible columns. Columns and values
  // must match in number.
  void CheckUpdateFields(bool allowStar);
  // Type-checks each value against its column. The execution calls it
  // again once the parameters carry their values.
  void VerifyUpdateValues(bool paramsBound);
  // The values of INSERT ... SELECT: one per visible result column of the
  // source SELECT.
  void BuildValuesFromSubQuery();
  // One assigned column per visible field of table, inserted from position
  // on; line and column place their nodes where the "*" stood.
  void ExpandUpdateStar(TSourceTable& table, std::size_t position, std::int32_t line, std::int32_t column);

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
  // Value evaluation of the writers: without columns (VALUES), over a row
  // of query's result (INSERT ... SELECT), over the current source rows
  // (UPDATE).
  void EvaluateValue(TExpToken& token);
  void EvaluateValueFromRow(TDataQuery& query, std::span<const std::uint8_t> row, TExpToken& token);
  void EvaluateValueFromSources(TExpToken& token);
  // Called after every commit a writer makes, intermediate or final, with
  // the rows written so far; for tests that watch the chunking.
  std::function<void(std::int32_t rowsWritten)> OnWriterCommit;

  // --- table and index definitions, table maintenance (prepare/DefinitionPrepare.cpp,
  //     execution/TableMaintenance.cpp)

  // Forget the definitions an earlier prepare built (Run.FieldDefs;
  // Run.IndexDefs and Run.TextIndexDef).
  void ClearFieldDefs();
  void ClearIndexDefs();
  // Turn the column and index items into the table layer's definitions.
  // CREATE TABLE builds them from the items alone; CREATE INDEX and ALTER
  // TABLE open the target table exclusively for its current definitions and
  // close it again. ALTER TABLE sets Run.DefinitionChanged when the table
  // would differ. More fields or indexes than a table holds are refused
  // (9492, 9487) before anything is built past the limit.
  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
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
};

}  // namespace brisel
