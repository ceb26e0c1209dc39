// Running a prepared statement: nested queries first, then the dispatch by
// kind, the transaction statements, the live and canned SELECT paths, and
// the plan text around them (the IN sub-select test is in InSubSelects.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/KeptVector.h"
#include "engine/lib/OsLayer.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/analysis/WhereReuse.h"
#include "engine/sql/execution/ColumnFetching.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

// The read locks of the tables a statement reads, held while it reads them,
// so that it reads each in one committed state however often other
// processes commit meanwhile (a scan that let a commit in halfway would add
// up a state that never existed). They are taken in the order in which a
// commit takes its tables' bands, lock file by lock file in ascending slot
// order, so that the statement never waits for a committer that waits for
// it.
class TStatementReadHolds {
 public:
  // The tables held are listed in held, which the caller may keep from one
  // statement to the next so that taking the holds allocates nothing;
  // without one, or while held is still in use, in a list of the object's
  // own.
  TStatementReadHolds() : Held(OwnHeld) {}
  explicit TStatementReadHolds(std::vector<TDataTable*>& held) : Held(held.empty() ? held : OwnHeld) {}
  ~TStatementReadHolds() { Release(); }
  TStatementReadHolds(const TStatementReadHolds&) = delete;
  TStatementReadHolds& operator=(const TStatementReadHolds&) = delete;

  // Takes the holds of tables, which it sorts and from which it removes
  // those without a lock.
  void Take(std::vector<TDataTable*>& tables) {
    // A table without a slot (exclusive, read-only media) has no lock to hold.
    std::erase_if(tables, [](const TDataTable* table) { return table->TableLocks() == nullptr; });
    auto order = [](const TDataTable* table) {
      const TDataTableLocks& slot = *table->TableLocks();
      return std::pair<const std::string&, std::int32_t>(slot.DirectoryLocks().LockFileName(), slot.SlotNumber());
    };
    if (tables.size() > 1) {
      std::sort(tables.begin(), tables.end(),
                [&](const TDataTable* a, const TDataTable* b) { return order(a) < order(b); });
    }
    for (int attempt = 0;; ++attempt) {
      try {
        for (TDataTable* table : tables) {
          table->BeginReadHold();
          Held.push_back(table);
        }
        return;
      } catch (const EBriselEngineError&) {
        // A commit whose process died after the first locks were taken is
        // put back only under the database write lock, which the locks held
        // here keep out: they go, and the next attempt finds it put back.
        const bool retry = attempt == 0 && !Held.empty();
        Release();
        if (!retry) throw;
      }
    }
  }

  // Whether every table of tables that has a lock is held here: holds
  // taken again would only be counted up and down.
  bool Covers(const std::vector<TDataTable*>& tables) const {
    return std::all_of(tables.begin(), tables.end(), [this](const TDataTable* table) {
      return table->TableLocks() == nullptr || std::find(Held.begin(), Held.end(), table) != Held.end();
    });
  }

  void Release() noexcept {
    while (!Held.empty()) {
      TDataTable* table = Held.back();
      Held.pop_back();
      try {
        table->EndReadHold();
      } catch (const EBriselEngineError&) {
        // The statement's own outcome is what the caller sees; the lock
        // ends with the table's files at the latest.
      }
    }
  }

 private:
  std::vector<TDataTable*> OwnHeld;
  std::vector<TDataTable*>& Held;
};

// A private result table as emptying it left it (its headers), and the
// buffer state counts of its files when its run ended with it still empty.
// While all of them stay so, nothing wrote to the table since it was
// emptied: emptying it again would leave it as it is.
struct TEmptyResultMark {
  // The table marked; nullptr while no mark stands (from the start of a
  // run until it ends with the table empty).
  const TDataTable* Table = nullptr;
  // The table this run emptied or found untouched, whose headers are taken.
  const TDataTable* Emptied = nullptr;
  TTableHeader Data{};
  TTableHeader Index{};
  TTableHeader Blob{};
  bool BlobInUse = false;
  std::uint64_t DataState = 0;
  std::uint64_t IndexState = 0;
  std::uint64_t BlobState = 0;
};

namespace {

bool SameHeader(const TTableFile& file, const TTableHeader& taken) {
  return std::memcmp(file.Header().data(), taken.data(), taken.size()) == 0;
}

// Whether table still shows the headers mark took.
bool SameHeaders(TDataTable& table, const TEmptyResultMark& mark) {
  if (!SameHeader(table.DataFile(), mark.Data) || !SameHeader(table.IndexFile(), mark.Index)) return false;
  if (table.BlobFileInUse() != mark.BlobInUse) return false;
  return !mark.BlobInUse || SameHeader(table.BlobFile(), mark.Blob);
}

bool SameStates(TDataTable& table, const TEmptyResultMark& mark) {
  return table.DataFile().BufferStateCount() == mark.DataState &&
         table.IndexFile().BufferStateCount() == mark.IndexState &&
         (!mark.BlobInUse || table.BlobFile().BufferStateCount() == mark.BlobState);
}

// The table of query's result, when the run fills it privately (no INTO
// table, which others may read and write).
TDataTable* PrivateResultTable(TDataQuery& query) {
  if (!query.Names.TargetTable.empty()) return nullptr;
  return query.Run.ResultCursor->Table();
}

// Before a fill: empties the result table, unless the last run left it
// empty and nothing touched it since. The mark is taken (or kept) for the
// end of this run, which keeps it only if the table is still empty then.
void EmptyResultTable(TDataQuery& query) {
  TQueryExecution& run = query.Run;
  TDataCursor& result = *run.ResultCursor;
  TDataTable* table = PrivateResultTable(query);
  if (table == nullptr) {
    run.EmptyResult.reset();
    result.EmptyTable();
    return;
  }
  // A result that outgrew its data cache, filled again, keeps its rows in
  // memory within the engine's budget for a private result: the buffers
  // this fill makes serve the runs after it.
  if (table->GetPhysicalRecordCount() > table->DataFile().BufferLimit())
    table->KeepResultCached(table->Directory().Engine().Settings().MaxResultBufferSize);
  // A first run takes no mark: most statements run once, and for them the
  // mark (the table's headers) would be taken for nothing. The runs after
  // it take one.
  if (!run.Executed) {
    run.EmptyResult.reset();
    result.EmptyTable();
    return;
  }
  if (!run.EmptyResult) run.EmptyResult = std::make_shared<TEmptyResultMark>();
  TEmptyResultMark& mark = *run.EmptyResult;
  const bool untouched = mark.Table == table && table->GetPhysicalRecordCount() == 0 && SameStates(*table, mark) &&
                         SameHeaders(*table, mark);
  // Until the run ends with the table empty, no mark stands.
  mark.Table = nullptr;
  mark.Emptied = nullptr;
  if (untouched) {
    mark.Emptied = table;
    return;
  }
  result.EmptyTable();
  mark.BlobInUse = table->BlobFileInUse();
  mark.Data = table->DataFile().Header();
  mark.Index = table->IndexFile().Header();
  if (mark.BlobInUse) mark.Blob = table->BlobFile().Header();
  mark.Emptied = table;
}

// After the result is positioned: the mark stays when the run left the
// table as it was emptied, with the buffer state counts of now.
void MarkEmptyResult(TDataQuery& query) {
  TEmptyResultMark* mark = query.Run.EmptyResult.get();
  if (mark == nullptr || mark->Emptied == nullptr) return;
  TDataTable* table = PrivateResultTable(query);
  const bool empty = table == mark->Emptied && table->GetPhysicalRecordCount() == 0 && SameHeaders(*table, *mark);
  mark->Emptied = nullptr;
  if (!empty) return;
  mark->Table = table;
  mark->DataState = table->DataFile().BufferStateCount();
  mark->IndexState = table->IndexFile().BufferStateCount();
  if (mark->BlobInUse) mark->BlobState = table->BlobFile().BufferStateCount();
}

constexpr std::string_view EngineVersionText = "4.29 Build 2";

// A section title, its rule of "-" as long as the title, and a blank line.
void AddSectionTitle(TDataQuery& query, std::string_view title) {
  query.AddPlanLine(title);
  query.AddPlanLine(std::string(title.size(), '-'));
  query.AddPlanLine();
}

// text without its trailing blanks and control characters.
std::string_view TrimTrailing(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool IsTopStatement(const TDataQuery& query) {
  return query.QueryRole == TQueryRole::Statement && query.SetOperation == TSetOperation::None;
}

void WritePlanHeader(TDataQuery& query) {
  if (IsTopStatement(query)) {
    query.AddPlanLine(PlanRule('='));
    query.AddPlanLine("SQL statement (Executed with " + std::string(EngineVersionText) + ")");
    query.AddPlanLine(PlanRule('='));
    query.AddPlanLine();
    query.AddPlanLine(TrimTrailing(query.Statement.Parser.GetText()));
    query.AddPlanLine();
    return;
  }
  query.AddPlanLine(PlanRule('-'));
  if (query.QueryRole != TQueryRole::Statement) {
    query.AddPlanLine("Sub-query");
  } else {
    query.AddPlanLine(std::string(SetOperationName(query.SetOperation)) + " query");
  }
  query.AddPlanLine(PlanRule('-'));
  query.AddPlanLine();
  query.AddPlanLine(TrimTrailing(query.StatementText));
  query.AddPlanLine();
}

void WritePlanFooter(TDataQuery& query) {
  if (!IsTopStatement(query)) {
    query.AddPlanLine(PlanRule('-'));
    query.AddPlanLine();
    return;
  }
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.15g", query.Run.ExecutionTime);
  query.AddPlanLine(PlanRule('='));
  query.AddPlanLine(">>>>> " + std::to_string(query.Run.RowsAffected) + " rows affected in " + seconds + " seconds");
  query.AddPlanLine(PlanRule('='));
}

// The lists of the tables a top statement reads and of those whose read
// holds it takes, kept by the thread for its next statement.
thread_local std::vector<TDataTable*> KeptReadTables;
thread_local std::vector<TDataTable*> KeptHeldTables;

// The tables that query and the queries it runs first read, each once.
void AddSourceTables(const TDataQuery& query, bool withOwn, std::vector<TDataTable*>& tables, std::size_t depth) {
  // Nesting is bounded by the parser; the bound only keeps a faulty tree
  // from recursing without end.
  if (depth > 4096) return;
  auto add = [&](const std::vector<std::unique_ptr<TSourceTable>>& sources) {
    for (const auto& source : sources) {
      TDataTable* table = source->Cursor != nullptr ? source->Cursor->Table() : nullptr;
      if (table != nullptr && std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
    }
  };
  if (withOwn) {
    add(query.Sources.SourceTables);
    add(query.Sources.FunctionTables);
  }
  for (const auto& sub : query.SubQueries) AddSourceTables(*sub, true, tables, depth + 1);
  for (const auto& set : query.SetQueries) AddSourceTables(*set, true, tables, depth + 1);
}

void ExecuteTransactionStatement(TDataQuery& query) {
  TDataDirectory& directory = query.Statement.GetDirectory();
  const std::string database = directory.GetDisplayName();
  switch (query.StatementKind) {
    case TStatementKind::StartTransaction: {
      if (directory.InTransaction()) query.RaiseError("Transaction already in progress for " + database + " database");
      const auto& tables = query.TableOptions.TransactionTables;
      directory.StartTransaction(false, tables.has_value() ? *tables : std::vector<std::string>{});
      break;
    }
    case TStatementKind::Rollback:
      if (!directory.InTransaction()) query.RaiseError("No transaction in progress for " + database + " database");
      directory.Rollback(false);
      break;
    case TStatementKind::Commit:
      if (!directory.InTransaction()) query.RaiseError("No transaction in progress for " + database + " database");
      directory.Commit({.ForceFlush = query.TableOptions.Flush});
      break;
    default: break;
  }
}

// Preparation A: what the last execution left of filters, joins and row
// conditions is undone.
void ResetForExecution(TDataQuery& query) {
  query.Run.FiltersApplied = false;
  query.Run.AppliedFilterCost = 0;
  query.Runner.ResetJoinsAndFilters();
  query.Run.HasRowCondition = false;
  query.Run.RowCondition.reset();
  query.Run.ScanSplit = false;
  query.Run.DrivingTable = nullptr;
}

// Preparation B: with parameters bound, the condition trees are verified
// again, so that their types follow the values (not where the parameters'
// types are those of the last run and nothing else could verify otherwise).
void VerifyConditionsAgain(TDataQuery& query) { query.Analysis.VerifyConditionsForParams(true); }

std::string FieldName(const TDataCursor& cursor, std::int32_t fieldNo) {
  const TFieldDefinition* field = cursor.FindPhysicalFieldDefByNumber(fieldNo);
  return field != nullptr ? field->FieldName : std::string();
}

// The line that says which index of the driver orders a result.
std::string IndexOrderLine(const TDataQuery& query, bool physicalAllowed) {
  const TDataCursor& driver = *query.FirstSourceTable()->Cursor;
  const std::string& table = driver.TableName();
  const std::uint8_t n = query.Plan.OrderByIndexNumber;
  if (n == TDataCursor::RecordOrder && physicalAllowed) {
    return "Result set will be in physical record order for the table " + table;
  }
  if (n == 0 || n == TDataCursor::RecordOrder)
    return "Result set will be ordered by the primary index for the table " + table;
  return "Result set will be ordered by the secondary index " + driver.GetIndexDef(n).IndexName + " for the table " +
         table;
}

void WriteLiveResultLines(TDataQuery& query) {
  AddSectionTitle(query, "Result Set Generation");
  query.AddPlanLine("Result set will be live");
  query.AddPlanLine();
  query.AddPlanLine("Result set will consist of one or more rows");
  query.AddPlanLine();
  if (query.FirstSourceTable() != nullptr) {
    query.AddPlanLine(IndexOrderLine(query, true));
    query.AddPlanLine();
  }
}

void WriteCannedResultLines(TDataQuery& query) {
  const TSelectClauses& select = query.Select;
  const TDataCursor& result = *query.Run.ResultCursor;
  AddSectionTitle(query, "Result Set Generation");
  query.AddPlanLine("Result set will be canned");
  query.AddPlanLine();
  const bool aggregateOnly = query.Plan.AggregateOnly != 0;
  if (select.HasGroupBy && aggregateOnly) {
    query.AddPlanLine("Result set will consist of one grouped row");
    query.AddPlanLine();
  } else if (select.HasGroupBy) {
    query.AddPlanLine("Result set will consist of one or more grouped rows");
    query.AddPlanLine();
    query.AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    query.AddPlanLine();
    const TIndexDefinition& groupBy = result.GetIndexDef(1);
    for (std::size_t i = 0; i < groupBy.KeyFieldCount; ++i) query.AddPlanLine(FieldName(result, groupBy.KeyFields[i]));
    query.AddPlanLine();
    if (select.HavingGiven && select.HavingTree != nullptr) {
      query.AddPlanLine("The expression:");
      query.AddPlanLine();
      query.AddPlanLine(ExpressionToText(select.HavingTree.get()));
      query.AddPlanLine();
      query.AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
      query.AddPlanLine();
    }
  } else if (select.Distinct) {
    query.AddPlanLine("Result set will consist of one or more distinct rows");
    query.AddPlanLine();
    query.AddPlanLine(
        "Duplicate result set rows will be removed using a temporary index on all of the result set "
        "columns");
    query.AddPlanLine();
  } else {
    query.AddPlanLine("Result set will consist of one or more rows");
    query.AddPlanLine();
  }
  if (select.HasOrderBy && query.Plan.OrderByIndexed && query.FirstSourceTable() != nullptr) {
    query.AddPlanLine(IndexOrderLine(query, false));
    query.AddPlanLine();
  } else if (select.HasOrderBy) {
    query.AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                      (select.OrderByNoCase ? "case-insensitive" : "case-sensitive") + " temporary index:");
    query.AddPlanLine();
    const TIndexDefinition& primary = result.GetIndexDef(0);
    for (std::size_t i = 0; i < primary.KeyFieldCount; ++i) {
      const std::int16_t fieldNo = primary.KeyFields[i];
      if (fieldNo < 0) continue;
      query.AddPlanLine(FieldName(result, fieldNo) + (primary.DescFields[i] ? " DESC" : " ASC"));
    }
    query.AddPlanLine();
  } else if (select.HasGroupBy && !aggregateOnly) {
    query.AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    query.AddPlanLine();
  }
  if (!query.SetQueries.empty()) {
    query.AddPlanLine(
        "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
        "operations, and any distinct merging will use a temporary index");
    query.AddPlanLine();
  }
}

void WriteScanAndJoinSections(TDataQuery& query) {
  query.Runner.WriteScanConditionSection();
  if (query.Select.HasJoins) {
    AddSectionTitle(query, "Join Execution");
    if (query.Select.JoinOptimizeCosts) {
      query.AddPlanLine("Costs ARE being taken into account when executing this join");
      query.AddPlanLine(
          "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
          "stop considering costs when optimizing this join");
    } else {
      query.AddPlanLine("Costs ARE NOT being taken into account when executing this join");
      query.AddPlanLine(
          "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
          "consider costs when optimizing this join");
    }
    query.AddPlanLine();
  }
}

// The index of the result table that the builder fills through.
void ChooseBuildIndex(TDataQuery& query) {
  TDataCursor& result = *query.Run.ResultCursor;
  const TSelectClauses& select = query.Select;
  const bool aggregateOnly = query.Plan.AggregateOnly != 0;
  if (select.Distinct) {
    result.SetIndexName("Distinct");
  } else if (select.HasGroupBy && !aggregateOnly) {
    result.SetIndexName("GroupBy");
  } else if (aggregateOnly) {
    result.SetIndexNumber(0);
  } else if (query.QueryRole == TQueryRole::SubSelect || query.SetOperation != TSetOperation::None) {
    result.SetIndexNumber(TDataCursor::RecordOrder);
  } else {
    result.SetIndexNumber(0);
  }
}

// While a temporary result is filled, its changes keep no before-images:
// nobody else sees the table, and a fill that fails empties it instead.
class TResultFill {
 public:
  explicit TResultFill(TDataQuery& query)
      : Result(*query.Run.ResultCursor), Private(query.Names.TargetTable.empty() && Result.Table() != nullptr) {
    if (Private) Result.Table()->SetChangesUndone(false);
  }
  ~TResultFill() {
    if (!Private) return;
    if (Result.Table() != nullptr) Result.Table()->SetChangesUndone(true);
    if (Filled) return;
    try {
      Result.EmptyTable();
    } catch (...) {
      // The fill's own error is the one to report.
    }
  }
  TResultFill(const TResultFill&) = delete;
  TResultFill& operator=(const TResultFill&) = delete;

  // The fill ended without an error: its rows stay.
  void Done() { Filled = true; }

 private:
  TDataCursor& Result;
  bool Private;
  bool Filled = false;
};

bool BuildRows(TDataQuery& query) {
  const TSelectClauses& select = query.Select;
  if (select.HasGroupBy && query.Plan.AggregateOnly != 0) return query.Runner.BuildSingleGroupRow();
  if (select.HasGroupBy) return query.Runner.BuildGroupedRows();
  if (select.Distinct) return query.Runner.BuildDistinctRows();
  if (select.SelectIdentity) return query.Runner.BuildIdentityRow();
  return query.Runner.BuildPlainRows();
}

// After a fill: the result cursor before the first row, on the primary
// index.
void PositionFilledResult(TDataCursor& resultCursor) {
  if (resultCursor.Table() != nullptr && resultCursor.Keys().ActiveIndex() == 0 && !resultCursor.Filters().Filtered()) {
    // The fill moved the table's counters and count under the cursor:
    // they are taken again. Already on the primary index and unfiltered,
    // the cursor is positioned anew right below: finding its current
    // record again first would only be undone.
    resultCursor.SaveChangeCounters();
    resultCursor.Navigation().RecalcRangeAndFilters();
  } else {
    resultCursor.Resynchronize();
    resultCursor.SetIndexNumber(0);
  }
  resultCursor.SetToBegin();
}

bool ExecuteSelect(TDataQuery& query, TDataCursor*& cursor) {
  TQueryExecution& run = query.Run;
  if (run.ResultCursor == nullptr) query.RaiseError("The statement has not been prepared");
  const bool plan = query.GeneratePlan();
  bool result = true;
  run.Streaming = false;
  run.StreamRowPending = false;
  if (!query.Select.SelectIdentity) {
    ResetForExecution(query);
    VerifyConditionsAgain(query);
    query.RefreshSourceTables();
    query.RefreshFunctionTables();
  }
  if (query.Plan.LiveResult) {
    if (plan) WriteLiveResultLines(query);
    if (query.Select.HasWhere) {
      if (plan) query.WriteWherePlanHeader();
      query.ApplyWhereConditions(false);
    }
  } else {
    TDataCursor& resultCursor = *run.ResultCursor;
    if (plan) WriteCannedResultLines(query);
    resultCursor.DropFilter(nullptr, false);
    run.InFilter = nullptr;
    run.InValues.reset();
    EmptyResultTable(query);
    ChooseBuildIndex(query);
    if (query.Select.HasWhere) {
      if (plan) query.WriteWherePlanHeader();
      query.ApplyWhereConditions(true);
    }
    if (query.Select.HasJoins && !(query.Select.HasOrderBy && query.Plan.OrderByIndexed)) query.OptimizeJoinOrder();
    if (query.Select.HasWhere) query.ApplyWhereConditions(false);
    query.ApplyDrivingConditions();
    if (plan) WriteScanAndJoinSections(query);
    {
      TResultFill fill(query);
      if (query.Runner.StreamsRows()) {
        query.Runner.StreamRows(true);
      } else {
        result = BuildRows(query);
        query.Runner.MergeSetQueries();
      }
      fill.Done();
    }
    PositionFilledResult(resultCursor);
    MarkEmptyResult(query);
  }
  run.RowsAffected = run.ResultCursor->GetRecordCount();
  cursor = run.ResultCursor;
  run.Executed = true;
  return result;
}

// INSERT, UPDATE and DELETE: the state of the last run undone, the values
// and conditions verified again with the parameters' values, then the row
// writer.
void ExecuteDataChange(TDataQuery& query) {
  if (query.FirstSourceTable() == nullptr || query.FirstSourceTable()->Cursor == nullptr) {
    query.RaiseError("The statement has not been prepared");
  }
  ResetForExecution(query);
  const bool hasParams = !query.Statement.Params.empty();
  if (query.StatementKind != TStatementKind::Delete && hasParams) query.VerifyUpdateValues(true);
  if (query.StatementKind == TStatementKind::Insert && query.SubQueries.empty()) {
    query.Runner.ExecuteInsertValues();
    return;
  }
  if (query.StatementKind != TStatementKind::Insert) VerifyConditionsAgain(query);
  query.RefreshSourceTables();
  query.RefreshFunctionTables();
  switch (query.StatementKind) {
    case TStatementKind::Insert: query.Runner.ExecuteInsertSelect(); break;
    case TStatementKind::Update: query.Runner.ExecuteUpdate(); break;
    default: query.Runner.ExecuteDelete(); break;
  }
}

}  // namespace

TQueryRunner::TQueryRunner(TDataQuery& query) : TQueryStage(query) {}

TQueryRunner::~TQueryRunner() = default;

void TQueryRunner::BeginReadScope() {
  if (ReadScopes > 0) {
    ++ReadScopes;
    return;
  }
  if (Query.StatementKind != TStatementKind::Select || !IsTopStatement(Query)) return;
  std::vector<TDataTable*> tables;
  AddSourceTables(Query, true, tables, 0);
  auto holds = std::make_unique<TStatementReadHolds>();
  holds->Take(tables);
  ReadScope = std::move(holds);
  ReadScopes = 1;
}

void TQueryRunner::EndReadScope() noexcept {
  if (ReadScopes == 0 || --ReadScopes > 0) return;
  ReadScope.reset();
}

bool TQueryRunner::StreamsRows() const {
  const TSelectClauses& select = Query.Select;
  // A sub-query runs once, at the execution: tested against rows that later
  // windows read in a later state, it would mix two states in one result.
  if (!Query.ForwardOnly || !IsTopStatement(Query) || !Query.SetQueries.empty() || !Query.Names.TargetTable.empty() ||
      !Query.SubQueries.empty())
    return false;
  if (select.HasOrderBy || select.HasGroupBy || select.Distinct || select.SelectIdentity || select.HasRunSum ||
      select.HasAggregateExpression || Plan.HasAggregateColumns || Plan.AggregateOnly != 0 || select.TopCount != -1)
    return false;
  const TSourceTable* driver = Query.FirstSourceTable();
  if (driver == nullptr) return false;
  // The result table orders its rows by RecordID, the order they come in,
  // after the key columns it holds of the first table's primary key. The
  // stream gives the order they come in: the same when there are no such
  // columns, or when they are the leading fields of the primary key of the
  // driving table and it is read by that key.
  const TIndexDefinition& order = Run.ResultCursor->GetIndexDef(0);
  if (order.KeyFieldCount <= 1) return true;
  if (driver->Cursor->Keys().ActiveIndex() != 0) return false;
  const TIndexDefinition& source = driver->Cursor->GetIndexDef(0);
  if (order.KeyFieldCount - 1 > source.KeyFieldCount || order.CaseInsensitive != source.CaseInsensitive) return false;
  for (std::size_t k = 0; k + 1 < order.KeyFieldCount; ++k) {
    const auto column = std::find_if(select.ResultFields.begin(), select.ResultFields.end(),
                                     [&](const auto& field) { return field->ResultFieldNumber == order.KeyFields[k]; });
    if (column == select.ResultFields.end()) return false;
    const TResultField& field = **column;
    if (field.SourceTable != driver || field.Computed || field.FieldNumber != source.KeyFields[k] ||
        order.DescFields[k] != source.DescFields[k])
      return false;
  }
  return true;
}

bool TQueryRunner::FetchStreamedRows() {
  if (!Run.Streaming || Run.ResultCursor == nullptr) return false;
  TStatementReadHolds holds;
  {
    std::vector<TDataTable*> tables;
    AddSourceTables(Query, true, tables, 0);
    if (ReadScope == nullptr || !ReadScope->Covers(tables)) holds.Take(tables);
  }
  TDataCursor& result = *Run.ResultCursor;
  Run.EmptyResult.reset();
  result.EmptyTable();
  {
    TResultFill fill(Query);
    StreamRows(false);
    fill.Done();
  }
  PositionFilledResult(result);
  return result.GetRecordCount() > 0;
}

bool TQueryRunner::Execute(TDataCursor*& cursor) {
  const std::uint32_t start = OsTickCount();
  // The result table and the source cursors may be new since the last run.
  ColumnCopiesFor = nullptr;
  const bool plan = Query.GeneratePlan();
  if (plan) WritePlanHeader(Query);
  // The statement's reading, its nested queries first, sees one committed
  // state of every table it reads. An INSERT, UPDATE or DELETE reads in its
  // nested queries only and lets the locks go before it writes: its own
  // read byte would keep its write lock out.
  TKeptVector<TDataTable*> held(KeptHeldTables);
  TStatementReadHolds holds(held.Items);
  const bool select = Query.StatementKind == TStatementKind::Select;
  if (IsTopStatement(Query) && (select || !Query.SubQueries.empty() || !Query.SetQueries.empty())) {
    TKeptVector<TDataTable*> read(KeptReadTables);
    std::vector<TDataTable*>& tables = read.Items;
    AddSourceTables(Query, select, tables, 0);
    // Inside a read scope that holds them all (its lookups), they are not
    // taken again.
    if (ReadScope == nullptr || !ReadScope->Covers(tables)) holds.Take(tables);
  }
  for (const auto& query : Query.SubQueries) {
    if (!query->Execute(cursor)) {
      cursor = nullptr;
      return false;
    }
  }
  for (const auto& query : Query.SetQueries) {
    if (!query->Execute(cursor)) {
      cursor = nullptr;
      return false;
    }
  }
  if (!select) holds.Release();
  cursor = nullptr;
  bool result = true;
  switch (Query.StatementKind) {
    case TStatementKind::Select: result = ExecuteSelect(Query, cursor); break;
    case TStatementKind::Insert:
    case TStatementKind::Update:
    case TStatementKind::Delete: ExecuteDataChange(Query); break;

    case TStatementKind::CreateTable: ExecuteCreateTable(); break;
    case TStatementKind::AlterTable: ExecuteAlterTable(); break;
    case TStatementKind::EmptyTable: ExecuteEmptyTable(); break;
    case TStatementKind::OptimizeTable: ExecuteOptimizeTable(); break;
    case TStatementKind::ExportTable: ExecuteExportTable(); break;
    case TStatementKind::ImportTable: ExecuteImportTable(); break;
    case TStatementKind::VerifyTable: ExecuteVerifyTable(); break;
    case TStatementKind::RepairTable: ExecuteRepairTable(); break;
    case TStatementKind::UpgradeTable: ExecuteUpgradeTable(); break;
    case TStatementKind::DropTable: ExecuteDropTable(); break;
    case TStatementKind::RenameTable: ExecuteRenameTable(); break;
    case TStatementKind::CreateIndex: ExecuteCreateIndex(); break;
    case TStatementKind::DropIndex: ExecuteDropIndex(); break;
    case TStatementKind::StartTransaction:
    case TStatementKind::Rollback:
    case TStatementKind::Commit: ExecuteTransactionStatement(Query); break;
    case TStatementKind::None: break;
    default:
      Query.RaiseError(std::string(StatementKindName(Query.StatementKind)) + " statements cannot be executed yet");
  }
  const std::uint32_t now = OsTickCount();
  Run.ExecutionTime = now > start ? ElapsedTicks(start, now) / 1000.0 : 0;
  if (plan) WritePlanFooter(Query);
  return result;
}

void TQueryRunner::WriteScanConditionSection() {
  if (!Plan.HasScanCondition || Plan.ScanCondition == nullptr) return;
  AddSectionTitle(Query, "Scan Expression Execution");
  if (Run.ScanSplit) {
    Query.Analysis.WriteDrivingConditionLines();
    return;
  }
  Query.AddPlanLine("The expression:");
  Query.AddPlanLine();
  Query.AddPlanLine(ExpressionToText(Plan.ScanCondition.get()));
  Query.AddPlanLine();
  Query.AddPlanLine(
      "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set "
      "is generated");
  Query.AddPlanLine();
}

void TQueryRunner::ResetJoinsAndFilters() {
  for (const auto& table : Sources.SourceTables) {
    for (const auto& join : table->Joins) join->Reset();
  }
  // The filters the WHERE distribution keeps for this run wait, inactive,
  // to be taken again with the new values; every other filter goes.
  TWhereReuse* reuse = Run.WhereReuse.get();
  for (const auto& table : Sources.SourceTables) {
    TDataCursor* cursor = table->Cursor.get();
    if (cursor != nullptr && cursor->IsOpen() && (reuse == nullptr || !reuse->SetAsideFilters(*cursor))) {
      cursor->DropFilter(nullptr, false);
    }
    table->AtEnd = false;
  }
  Run.InFilter = nullptr;
  Run.InValues.reset();
}

bool TQueryRunner::ReportQueryProgress(std::int32_t percent) {
  bool abort = false;
  if (Statement.Owner != nullptr) Statement.Owner->DoQueryProgress(percent, abort);
  return abort;
}

}  // namespace brisel
