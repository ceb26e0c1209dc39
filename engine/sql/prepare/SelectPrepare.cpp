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

namespace brisel {

namespace {

// ORDER BY, GROUP BY and DISTINCT name at most this many columns.
constexpr std::size_t MaxClauseColumns = 1024;
constexpr std::int32_t MaxOriginLength = 100;

bool SameName(std::string_view a, std::string_view b) { return CompareShortText(a, b) == 0; }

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

void TDataQuery::PrepareSelect() {
  TExpressionVerifier& verifier = Statement.Verifier;
  if (Select.SelectIdentity) {
    OpenTarget();
    CreateResultTable();
    return;
  }
  if (Select.Distinct && Select.HasGroupBy) Select.Distinct = false;
  OpenSourceTables();
  ValidateResultColumns();
  if (!Select.HasGroupBy) {
    if (Select.HasHaving) {
      verifier.RaiseErrorAt(*Select.HavingTree, "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    Run.AggregateOnly = IsAggregateOnly() ? 1 : 0;
    // The whole result is one group.
    if (Run.AggregateOnly != 0) Select.HasGroupBy = true;
    Run.SingleAggregateByIndex = SingleAggregateByIndex() ? 1 : 0;
  }
  if (Select.HasOrderBy) CheckOrderBy();
  FindOrderIndex();

  if (CanBeLive()) {
    Run.ResultIsSourceCursor = true;
    Run.LiveResult = true;
    if (Select.HasWhere) {
      VerifyWhereConditions(true);
      ExtractJoinConditions();
    }
    TSourceTable& first = *FirstSourceTable();
    TDataCursor& cursor = *first.Cursor;
    if (IsTopQuery() && SetOperation == TSetOperation::None) {
      cursor.SetResultSet(true);
      cursor.Table()->IncUseCount();
    }
    OpenFunctionTables();
    SetLiveFieldDefs();
    Run.ResultCursor = &cursor;
    const bool recordOrder = QueryRole == TQueryRole::SubSelect || SetOperation != TSetOperation::None;
    cursor.SetIndexNumber(recordOrder ? TDataCursor::RecordOrder : Run.OrderByIndexNumber);
    return;
  }

  Run.LiveResult = false;
  Run.ResultIsSourceCursor = false;
  AllocRecordBuffers();
  ChainSourceTables();
  AttachJoinExpressions(true);
  ResolveRightJoins();
  // Rows arrive in index order only where TOP needs it; otherwise the
  // result table's primary index orders them.
  if (Select.TopCount == -1) {
    Run.OrderByIndexed = false;
  } else {
    FindOrderIndex();
  }
  if (Select.HasWhere) {
    VerifyWhereConditions(true);
    ExtractJoinConditions();
  }
  if (Select.HasHaving && Select.HavingTree) {
    VerifyHaving(false);
    RewriteHaving();
    VerifyHaving(true);
  }
  SortSourceTables();
  NumberSourceTables();
  CheckJoinTargets();
  if (Select.HasGroupBy && Run.AggregateOnly == 0) {
    CheckGroupBy();
  } else if (Select.Distinct) {
    CheckDistinct();
  }
  if (Run.HasScanCondition) VerifyScanCondition(true);
  if (Select.HasJoins) {
    VerifyJoinConditions(true);
    FinishJoins();
    if (Select.HasWhere) ExtractJoinConditions();
  }
  OpenTarget();
  CreateResultTable();
  OpenFunctionTables();
}

void TDataQuery::CheckOrderBy() { CheckClauseItems(*this, Select.OrderByFields, "ORDER BY"); }

void TDataQuery::CheckGroupBy() { CheckClauseItems(*this, Select.GroupByFields, "GROUP BY"); }

void TDataQuery::CheckDistinct() {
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

bool TDataQuery::CanBeLive() const {
  if (!RequestLive) return false;
  if (!Names.TargetTable.empty() || Select.Distinct || Select.HasJoins || Sources.SourceTables.size() != 1 ||
      !Sources.JoinExpressions.empty() || Select.HasGroupBy || Run.AggregateOnly != 0 || Select.HasHaving) {
    return false;
  }
  if (Select.HasOrderBy && (!Run.OrderByIndexed || Run.OrderByComputed)) return false;
  if (Run.HasComputedBlob || Select.TopCount != -1 || !SetQueries.empty() || !SubQueries.empty()) return false;
  switch (QueryRole) {
    // The merge reads a live operand's columns from its table's own fields,
    // which hold no computed column.
    case TQueryRole::Statement: return SetOperation == TSetOperation::None || !Select.HasComputedColumns;
    case TQueryRole::SubSelect: return !Select.HasComputedColumns;
    case TQueryRole::InsertSource: {
      // Rows the INSERT adds must not reach the cursor it reads from.
      const TSourceTable* target = OuterQuery != nullptr ? OuterQuery->FirstSourceTable() : nullptr;
      return target == nullptr || !HasSourceTable(*target);
    }
  }
  return false;
}

bool TDataQuery::IsAggregateOnly() const { return Run.HasAggregateColumns && !Run.HasNonAggregateColumns; }

bool TDataQuery::SingleAggregateByIndex() {
  Run.SingleAggregateIndexNumber = 0;
  if (!SubQueries.empty() || Sources.SourceTables.size() != 1 || Select.ResultFields.size() != 1) return false;
  const TResultField& column = *Select.ResultFields.front();
  if (column.AggregateKind == TAggregateKind::Count && column.CountStar) return true;
  if (column.Computed) return false;
  if (column.AggregateKind != TAggregateKind::Min && column.AggregateKind != TAggregateKind::Max) return false;
  const std::array<std::int16_t, 1> key = {static_cast<std::int16_t>(column.FieldNumber)};
  std::uint8_t index = 0;
  if (!FirstSourceTable()->Cursor->FindIndexForFields(1, key, index, false, false)) return false;
  Run.SingleAggregateIndexNumber = index;
  return true;
}

void TDataQuery::FindOrderIndex() {
  Run.OrderByComputed = false;
  Run.OrderByIndexed = false;
  Run.OrderByIndexNumber = 0;
  const auto& items = Select.OrderByFields;
  if (items.empty()) return;
  const TSourceTable* first = FirstSourceTable();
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
      Run.OrderByComputed = true;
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
  if (!SetQueries.empty() || Run.OrderByComputed || !describable) return;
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
      Run.OrderByIndexed = true;
      Run.OrderByIndexNumber = static_cast<std::uint8_t>(n);
      return;
    }
  }
}

void TDataQuery::SetLiveFieldDefs() {
  TDataCursor& cursor = *FirstSourceTable()->Cursor;
  std::vector<TFieldDefinition> definitions;
  definitions.reserve(Select.ResultFields.size());
  for (const auto& entry : Select.ResultFields) {
    const TResultField& field = *entry;
    TFieldDefinition definition;
    if (field.Computed) {
      definition.DataType = field.ResultDataType;
      definition.SubType = field.ResultSubType;
      if (field.ResultDataType == TDataType::String) {
        definition.Size = static_cast<std::uint16_t>(field.ResultSize > 0 ? field.ResultSize - 1 : 0);
      } else if (field.ResultDataType == TDataType::Bytes || field.ResultDataType == TDataType::VarBytes) {
        definition.Size = field.ResultSize;
      }
      if (field.ResultDataType == TDataType::Bcd) definition.Scale = field.ResultScale;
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

TResultField* TDataQuery::FindResultField(bool includeAggregates, std::string_view columnName, std::uint16_t& number,
                                          std::string_view tableName) const {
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
