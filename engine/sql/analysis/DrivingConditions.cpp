// The driving table's own part of the scan condition, found at every
// execution once the join order is known.
//
// The scan condition holds what no single-table filter took: above all the
// IN (NOT IN) sub-select tests, which read a second query. A part that
// reads no column but the driving table's gives the same answer on every
// joined row of one driving row, so it is tested on the driving row before
// its joins: a driving row it rejects is never joined. (A left join's ON
// condition is no part of the scan condition, so no driving row that a left
// join must keep is lost.) A part "column IN (sub-select)" on a column of
// the driving table that an index serves goes further: the sub-select's
// result, read once, becomes the list of its distinct keys, and the list
// filters the driving cursor through that index, so that only the rows with
// those keys are read at all. The list answers exactly what the test would
// only where the two compare the same way: the column and the sub-select's
// column of one type, texts without a collation, no NULL among the keys,
// and every key served by the index; anything else is left to the test.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/analysis/ConditionTrees.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

constexpr std::size_t MaxDepth = MaxExpressionDepth;

bool IsSubSelectTest(const TExpToken& node) {
  return node.Kind == TExpKind::Extended &&
         (node.Code == TExpCode::InSubSelect || node.Code == TExpCode::NotInSubSelect);
}

// The source table of query that column reads; nullptr for none (or for a
// column of another query).
TSourceTable* TableOfColumn(TDataQuery& query, const TExpToken& column) {
  const auto* owner = dynamic_cast<const TDataQuery*>(column.Query);
  if (owner != nullptr && owner != &query) return nullptr;
  std::int32_t fieldNumber = 0;
  return FindColumnSourceTable(query, column.TableName, column.ColumnName, fieldNumber);
}

// Whether node reads no row but table's, and gives one answer for one row
// of it: an IN sub-select's result is made before this query reads a row,
// and RAND and CURRENT_GUID, which answer anew on every call, are left on
// the joined rows.
bool ReadsOnly(TDataQuery& query, const TExpToken* node, const TSourceTable* table, std::size_t depth = 0) {
  if (node == nullptr) return true;
  if (depth > MaxDepth) return false;
  switch (node->Kind) {
    case TExpKind::Column: return TableOfColumn(query, *node) == table;
    case TExpKind::Function:
      if (node->Code == TExpCode::Rand || node->Code == TExpCode::CurrentGuid) return false;
      break;
    case TExpKind::Extended:
      if (IsSubSelectTest(*node)) return ReadsOnly(query, node->GetArgument(0), table, depth + 1);
      break;
    default: break;
  }
  if (!ReadsOnly(query, node->Left.get(), table, depth + 1) || !ReadsOnly(query, node->Right.get(), table, depth + 1))
    return false;
  for (const auto& argument : node->Arguments) {
    if (!ReadsOnly(query, argument.get(), table, depth + 1)) return false;
  }
  return true;
}

std::string TableText(const TSourceTable& table) { return table.TableName + " table (" + table.CorrelationName + ")"; }

}  // namespace

bool TWhereAnalysis::FilterByInKeys(TExpToken& part, TSourceTable& table) {
  if (part.Kind != TExpKind::Extended || part.Code != TExpCode::InSubSelect) return false;
  const TExpToken* tested = part.GetArgument(0);
  const TExpToken* resultColumn = part.GetArgument(1);
  if (tested == nullptr || resultColumn == nullptr || tested->Kind != TExpKind::Column) return false;
  if (TableOfColumn(Query, *tested) != &table) return false;
  auto* sub = dynamic_cast<TDataQuery*>(resultColumn->Query);
  if (sub == nullptr || sub == &Query) return false;
  TDataCursor& cursor = *table.Cursor;
  std::int32_t fieldNumber = 0;
  FindColumnSourceTable(Query, tested->TableName, tested->ColumnName, fieldNumber);
  const TFieldDefinition& field = cursor.GetPhysicalFieldDef(fieldNumber);
  // The test converts the tested value to the result column's type; the
  // list compares with the driving column: one type, or not at all.
  if (field.DataType != resultColumn->DataType) return false;
  if (field.DataType == TDataType::String &&
      (Query.TableOptions.LocaleID != DefaultLocale || cursor.Fields().Locale() != DefaultLocale)) {
    return false;
  }
  // Only an index that the column leads can serve the list: without one
  // the sub-select's result is not walked for it (the IN tests read it once
  // anyway).
  const std::array<std::int16_t, 1> keyField{static_cast<std::int16_t>(fieldNumber)};
  std::uint8_t indexNo = 0;
  if (!cursor.FindIndexForFields(1, keyField, indexNo, false, false) &&
      !cursor.FindIndexForFields(1, keyField, indexNo, false, true)) {
    return false;
  }
  // A list of more keys than the table has rows reads no fewer rows than
  // the scan.
  const std::int32_t records = cursor.GetRecordCount();
  const std::shared_ptr<const TConstantList> keys =
      sub->Runner.ResultKeyList(part, static_cast<std::size_t>(std::max(records, 1)));
  if (keys == nullptr || keys->Empty()) return false;
  auto list = std::make_unique<TExpToken>();
  list->Kind = TExpKind::Extended;
  list->Code = TExpCode::In;
  list->DataType = TDataType::Boolean;
  list->Text = "IN";
  list->Arguments.push_back(CloneExpression(tested));
  list->Arguments.front()->Parent = list.get();
  list->ListConstants = keys;
  ReleaseColumns(list.get(), &table);
  list->Arguments.front()->Binding = nullptr;
  const TOptimizeLevel level = cursor.OptimizeExpression(*list, false);
  if (level != TOptimizeLevel::Full) return false;
  TFilter& filter = cursor.Filters().AddPlannedFilter(list.release(), false, level);
  cursor.ActivateFilter(&filter);
  Run.KeyCounts.push_back(keys->Size());
  return true;
}

void TWhereAnalysis::ApplyDrivingConditions() {
  Run.ScanSplit = false;
  Run.DrivingTable = nullptr;
  Run.DrivingConditions.clear();
  Run.KeyedConditions.clear();
  Run.JoinedConditions.clear();
  Run.KeyCounts.clear();
  if (!Plan.HasScanCondition || Plan.ScanCondition == nullptr) return;
  TSourceTable* driver = Query.FirstSourceTable();
  if (driver == nullptr || driver->Cursor == nullptr) return;
  std::vector<TExpToken*> parts;
  CollectParts(Plan.ScanCondition.get(), parts);
  const bool joined = !driver->Joins.empty();
  for (TExpToken* part : parts) {
    if (!ReadsOnly(Query, part, driver)) {
      Run.JoinedConditions.push_back(part);
    } else if (FilterByInKeys(*part, *driver)) {
      Run.KeyedConditions.push_back(part);
    } else if (joined && ExpressionHasColumn(part)) {
      Run.DrivingConditions.push_back(part);
    } else {
      Run.JoinedConditions.push_back(part);
    }
  }
  if (Run.DrivingConditions.empty() && Run.KeyedConditions.empty()) {
    Run.JoinedConditions.clear();
    return;
  }
  Run.ScanSplit = true;
  Run.DrivingTable = driver;
}

void TWhereAnalysis::WriteDrivingConditionLines() {
  if (!Run.ScanSplit || Run.DrivingTable == nullptr) return;
  const auto expressionLines = [this](const TExpToken* part) {
    Query.AddPlanLine("The expression:");
    Query.AddPlanLine();
    Query.AddPlanLine(ExpressionToText(part));
    Query.AddPlanLine();
  };
  const std::string table = TableText(*Run.DrivingTable);
  for (std::size_t i = 0; i < Run.KeyedConditions.size(); ++i) {
    expressionLines(Run.KeyedConditions[i]);
    Query.AddPlanLine("is OPTIMIZED by an index list of the " + std::to_string(Run.KeyCounts[i]) +
                      " distinct keys of the sub-query result, and will be applied to the " + table +
                      " before any joins");
    Query.AddPlanLine();
  }
  for (const TExpToken* part : Run.DrivingConditions) {
    expressionLines(part);
    Query.AddPlanLine("is UN-OPTIMIZED and will be applied to each row of the " + table + " before its joins");
    Query.AddPlanLine();
  }
  for (const TExpToken* part : Run.JoinedConditions) {
    expressionLines(part);
    Query.AddPlanLine(
        "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set "
        "is generated");
    Query.AddPlanLine();
  }
}

}  // namespace brisel
