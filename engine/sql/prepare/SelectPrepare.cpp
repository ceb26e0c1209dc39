// Preparing a SELECT: the checks of ORDER BY, GROUP BY and DISTINCT, the
// choice between a live result (the source table's own cursor, filtered)
// and a canned one (a result table the execution fills), and the index
// that already gives the requested order.
#include <array>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/prepare/ColumnBinding.h"
#include "engine/sql/prepare/ResultColumns.h"

namespace brisel {

namespace {

// ORDER BY, GROUP BY and DISTINCT name at most this many columns.
constexpr std::size_t MaxClauseColumns = 1024;
constexpr std::int32_t MaxOriginLength = 100;

// Case mapping keeps byte lengths: names of other lengths differ.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareShortText(a, b) == 0; }

// "Expected what but instead found <the item's text>", as the verifier
// words a missing item.
[[noreturn]] void RaiseExpectedItem(TExpressionVerifier& verifier, const TExpToken& node, std::string_view what) {
  verifier.RaiseErrorAt(node, "Expected " + std::string(what) + " but instead found " + FoundText(node));
}

// ORDER BY and GROUP BY items alike: each names a result column by number
// or by name; the name becomes the number.
template <class TItem>
void CheckClauseItems(TDataQuery& query, std::vector<std::unique_ptr<TItem>>& items, std::string_view clause) {
  TExpressionVerifier& verifier = query.Statement.Verifier;
  const std::string clauseText(clause);
  if (items.size() > MaxClauseColumns) {
    verifier.RaiseErrorAt(*items[MaxClauseColumns]->Expression, "Maximum number of " + clauseText + " columns (" +
                                                                    std::to_string(MaxClauseColumns) + ") exceeded");
  }
  const std::size_t visible = query.VisibleColumnCount();
  const auto& fields = query.Select.ResultFields;
  for (const auto& entry : items) {
    TItem& item = *entry;
    const TExpToken& node = *item.Expression;
    if (item.ColumnName.empty()) {
      if (item.ColumnNumber == 0 || item.ColumnNumber > visible) RaiseExpectedItem(verifier, node, "column number");
      if (fields[item.ColumnNumber - 1u]->ResultDataType == TDataType::Blob) {
        verifier.RaiseErrorAt(node, "Invalid " + clauseText + " BLOB column number");
      }
      continue;
    }
    std::uint16_t number = 0;
    const TResultField* field = query.FindResultField(false, item.ColumnName, number, item.TableName);
    if (field == nullptr) RaiseExpectedItem(verifier, node, "column name");
    item.ColumnNumber = number;
    if (field->ResultDataType == TDataType::Blob) {
      verifier.RaiseErrorAt(node, "Invalid " + clauseText + " BLOB column name");
    }
  }
}

// A copy of the tree for a live result's calculated field, which the
// cursor evaluates over its own record.
std::unique_ptr<TExpToken> CalculatedCopy(const TExpToken& expression) { return CloneExpression(&expression); }

}  // namespace

void TQueryPreparation::PrepareSelect() {
  TExpressionVerifier& verifier = Statement.Verifier;
  if (Select.SelectIdentity) {
    OpenTarget();
    CreateResultTable();
    return;
  }
  if (Select.Distinct && Select.HasGroupBy) Select.Distinct = false;
  Query.OpenSourceTables();
  ValidateResultColumns();
  if (!Select.HasGroupBy) {
    if (Select.HasHaving) {
      verifier.RaiseErrorAt(*Select.HavingTree, "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    Plan.AggregateOnly = IsAggregateOnly() ? 1 : 0;
    // The whole result is one group.
    if (Plan.AggregateOnly != 0) Select.HasGroupBy = true;
    Plan.SingleAggregateByIndex = SingleAggregateByIndex() ? 1 : 0;
  }
  if (Select.HasOrderBy) CheckOrderBy();
  FindOrderIndex();

  if (CanBeLive()) {
    Plan.ResultIsSourceCursor = true;
    Plan.LiveResult = true;
    if (Select.HasWhere) {
      Query.VerifyWhereConditions(true);
      Query.ExtractJoinConditions();
    }
    TSourceTable& first = *Query.FirstSourceTable();
    TDataCursor& cursor = *first.Cursor;
    if (Query.IsTopQuery() && Query.SetOperation == TSetOperation::None) {
      cursor.SetResultSet(true);
      cursor.Table()->IncUseCount();
    }
    Query.OpenFunctionTables();
    SetLiveFieldDefs();
    Run.ResultCursor = &cursor;
    const bool recordOrder = Query.QueryRole == TQueryRole::SubSelect || Query.SetOperation != TSetOperation::None;
    cursor.SetIndexNumber(recordOrder ? TDataCursor::RecordOrder : Plan.OrderByIndexNumber);
    return;
  }

  Plan.LiveResult = false;
  Plan.ResultIsSourceCursor = false;
  Query.AllocRecordBuffers();
  Query.ChainSourceTables();
  Query.AttachJoinExpressions(true);
  Query.ResolveRightJoins();
  // Rows arrive in index order only where TOP needs it; otherwise the
  // result table's primary index orders them.
  if (Select.TopCount == -1) {
    Plan.OrderByIndexed = false;
  } else {
    FindOrderIndex();
  }
  if (Select.HasWhere) {
    Query.VerifyWhereConditions(true);
    Query.Analysis.InnerJoinRequiredTables();
    Query.ExtractJoinConditions();
  }
  if (Select.HasHaving && Select.HavingTree) {
    Query.VerifyHaving(false);
    Query.RewriteHaving();
    Query.VerifyHaving(true);
  }
  Query.SortSourceTables();
  Query.NumberSourceTables();
  Query.CheckJoinTargets();
  if (Select.HasGroupBy && Plan.AggregateOnly == 0) {
    CheckGroupBy();
  } else if (Select.Distinct) {
    CheckDistinct();
  }
  if (Plan.HasScanCondition) Query.VerifyScanCondition(true);
  if (Select.HasJoins) {
    Query.VerifyJoinConditions(true);
    Query.FinishJoins();
    if (Select.HasWhere) Query.ExtractJoinConditions();
  }
  OpenTarget();
  CreateResultTable();
  Query.OpenFunctionTables();
}

void TQueryPreparation::CheckOrderBy() { CheckClauseItems(Query, Select.OrderByFields, "ORDER BY"); }

void TQueryPreparation::CheckGroupBy() { CheckClauseItems(Query, Select.GroupByFields, "GROUP BY"); }

void TQueryPreparation::CheckDistinct() {
  TExpressionVerifier& verifier = Statement.Verifier;
  const auto& fields = Select.ResultFields;
  if (fields.size() > MaxClauseColumns) {
    verifier.RaiseErrorAt(*fields[MaxClauseColumns]->Expression(),
                          "Maximum number of DISTINCT columns (" + std::to_string(MaxClauseColumns) + ") exceeded");
  }
  for (const auto& field : fields) {
    if (field->ResultDataType == TDataType::Blob) {
      verifier.RaiseErrorAt(*field->Expression(), "Invalid DISTINCT BLOB column");
    }
  }
}

bool TQueryPreparation::CanBeLive() const {
  if (!Query.RequestLive) return false;
  if (!Query.Names.TargetTable.empty() || Select.Distinct || Select.HasJoins || Sources.SourceTables.size() != 1 ||
      !Sources.JoinExpressions.empty() || Select.HasGroupBy || Plan.AggregateOnly != 0 || Select.HasHaving) {
    return false;
  }
  if (Select.HasOrderBy && (!Plan.OrderByIndexed || Plan.OrderByComputed)) return false;
  if (Plan.HasComputedBlob || Select.TopCount != -1 || !Query.SetQueries.empty() || !Query.SubQueries.empty())
    return false;
  switch (Query.QueryRole) {
    // The merge reads a live operand's columns from its table's own fields,
    // which hold no computed column.
    case TQueryRole::Statement: return Query.SetOperation == TSetOperation::None || !Select.HasComputedColumns;
    case TQueryRole::SubSelect: return !Select.HasComputedColumns;
    case TQueryRole::InsertSource: {
      // Rows the INSERT adds must not reach the cursor it reads from.
      const TSourceTable* target = Query.OuterQuery != nullptr ? Query.OuterQuery->FirstSourceTable() : nullptr;
      return target == nullptr || !Query.HasSourceTable(*target);
    }
  }
  return false;
}

bool TQueryPreparation::IsAggregateOnly() const { return Plan.HasAggregateColumns && !Plan.HasNonAggregateColumns; }

bool TQueryPreparation::SingleAggregateByIndex() {
  Plan.SingleAggregateIndexNumber = 0;
  if (!Query.SubQueries.empty() || Sources.SourceTables.size() != 1 || Select.ResultFields.size() != 1) return false;
  const TResultField& column = *Select.ResultFields.front();
  if (column.AggregateKind == TAggregateKind::Count && column.CountStar) return true;
  if (column.Computed) return false;
  if (column.AggregateKind != TAggregateKind::Min && column.AggregateKind != TAggregateKind::Max) return false;
  const std::array<std::int16_t, 1> key = {static_cast<std::int16_t>(column.FieldNumber)};
  std::uint8_t index = 0;
  if (!Query.FirstSourceTable()->Cursor->FindIndexForFields(1, key, index, false, false)) return false;
  Plan.SingleAggregateIndexNumber = index;
  return true;
}

void TQueryPreparation::FindOrderIndex() {
  Plan.OrderByComputed = false;
  Plan.OrderByIndexed = false;
  Plan.OrderByIndexNumber = 0;
  const auto& items = Select.OrderByFields;
  if (items.empty()) return;
  const TSourceTable* first = Query.FirstSourceTable();
  const auto& fields = Select.ResultFields;
  // The description holds at most as many key fields as an index can: an
  // order of more columns is one no index gives.
  TIndexDefinition wanted;
  bool describable = first != nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TOrderByField& item = *items[i];
    if (item.ColumnNumber == 0 || item.ColumnNumber > fields.size()) {
      describable = false;
      continue;
    }
    const TResultField& column = *fields[item.ColumnNumber - 1u];
    if (column.Computed) {
      Plan.OrderByComputed = true;
      break;
    }
    // Only a plain column of the table that drives the scan can be served
    // by that table's index.
    if (i >= static_cast<std::size_t>(MaxKeyFields) || column.SourceTable != first ||
        column.AggregateKind != TAggregateKind::None) {
      describable = false;
      continue;
    }
    wanted.KeyFields[i] = static_cast<std::int16_t>(column.FieldNumber);
    wanted.DescFields[i] = item.Descending;
    ++wanted.KeyFieldCount;
  }
  wanted.CaseInsensitive = Select.OrderByNoCase;
  if (!Query.SetQueries.empty() || Plan.OrderByComputed || !describable) return;
  const TDataCursor& cursor = *first->Cursor;
  const std::int32_t last = cursor.GetSecondaryIndexCount();
  for (std::int32_t n = 0; n <= last; ++n) {
    const TIndexDefinition& index = cursor.GetIndexDef(n);
    // The order comes from the key fields and their directions; the
    // implicit first-column order of a sub-select takes any letter case.
    TIndexDefinition candidate = wanted;
    candidate.Descending = index.Descending;
    if (Select.ImplicitOrderBy) candidate.CaseInsensitive = index.CaseInsensitive;
    if (cursor.IndexDefsMatch(candidate, index, true, true)) {
      Plan.OrderByIndexed = true;
      Plan.OrderByIndexNumber = static_cast<std::uint8_t>(n);
      return;
    }
  }
}

void TQueryPreparation::SetLiveFieldDefs() {
  TDataCursor& cursor = *Query.FirstSourceTable()->Cursor;
  std::vector<TFieldDefinition> definitions;
  definitions.reserve(Select.ResultFields.size());
  for (const auto& entry : Select.ResultFields) {
    const TResultField& field = *entry;
    TFieldDefinition definition;
    if (field.Computed) {
      SetComputedFieldType(field, definition);
      definition.Calculated = true;
      definition.FieldNo = static_cast<std::int16_t>(field.ResultFieldNumber);
    } else {
      const TSourceTable& source = *field.SourceTable;
      definition = source.Cursor->GetPhysicalFieldDef(field.FieldNumber);
      definition.Origin = CopyLeftChars(source.TableName + "." + field.ColumnName, MaxOriginLength);
      definition.SourceFieldNo = static_cast<std::int16_t>(field.FieldNumber);
      definition.SourceDatabase = CopyLeftChars(source.Directory->GetPath(), MaxOriginLength);
      definition.FieldNo = static_cast<std::int16_t>(field.ResultFieldNumber);
    }
    definition.FieldName = CopyLeftChars(field.ResultName, static_cast<std::int32_t>(MaxNameLength));
    definitions.push_back(std::move(definition));
  }
  cursor.SetFieldDefs(definitions);
  for (const auto& entry : Select.ResultFields) {
    const TResultField& field = *entry;
    if (field.Computed && field.Expression() != nullptr) {
      cursor.Fields().SetCalculatedExpression(field.ResultFieldNumber, CalculatedCopy(*field.Expression()));
    }
  }
}

TResultField* TQueryPreparation::FindResultField(bool includeAggregates, std::string_view columnName,
                                                 std::uint16_t& number, std::string_view tableName) const {
  for (const auto& entry : Select.ResultFields) {
    TResultField& field = *entry;
    const bool candidate = includeAggregates || field.AggregateKind == TAggregateKind::None;
    bool found = false;
    if (!tableName.empty()) {
      found = candidate && SameName(field.TableName, tableName) && SameName(field.ColumnName, columnName);
    } else {
      found = (candidate && SameName(field.ColumnName, columnName)) || SameName(field.ResultName, columnName);
    }
    if (found) {
      number = field.ResultFieldNumber;
      return &field;
    }
  }
  return nullptr;
}

}  // namespace brisel
