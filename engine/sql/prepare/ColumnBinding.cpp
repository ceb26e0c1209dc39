#include "engine/sql/prepare/ColumnBinding.h"

#include "engine/cursor/DataCursor.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

// Nearly every node is the owner's own: only the others are looked at more
// closely.
TDataQuery& QueryOf(TDataQuery& owner, const TExpToken& node) {
  if (node.Query == &owner || node.Query == nullptr) return owner;
  auto* query = dynamic_cast<TDataQuery*>(node.Query);
  return query != nullptr ? *query : owner;
}

bool IsAggregateCall(const TExpToken* node) {
  return node != nullptr && node->Kind == TExpKind::Function && IsAggregateCode(node->Code);
}

// A column anywhere in an aggregate's argument, SUM(ID * 2) as much as
// SUM(ID): the HAVING rewrite finds the result column by comparing the
// whole call, types included, so every column of the argument must be
// typed as it is in the result column.
bool InsideAggregateCall(const TExpToken& node) {
  for (const TExpToken* above = node.Parent; above != nullptr; above = above->Parent) {
    if (IsAggregateCall(above)) return true;
  }
  return false;
}

// The first column a caller of the sub-select sees.
const TResultField* FirstVisibleColumn(const TDataQuery& query) {
  for (const auto& field : query.Select.ResultFields) {
    if (!field->Hidden) return field.get();
  }
  return nullptr;
}

// The source column node names in query, the node's own.
bool BindInQuery(TDataQuery& query, TExpToken& node) {
  std::int32_t fieldNumber = 0;
  TSourceTable* table = FindColumnSourceTable(query, node.TableName, node.ColumnName, fieldNumber);
  if (table == nullptr) return false;
  const TFieldDefinition& field = table->Cursor->GetPhysicalFieldDef(fieldNumber);
  node.Binding = table;
  node.FieldNumber = static_cast<std::uint16_t>(fieldNumber);
  node.TableName = table->CorrelationName;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.SetDataSize(field.DataType == TDataType::String ? field.Size + 1 : field.PhysicalSize);
  node.Scale = field.Scale;
  return true;
}

}  // namespace

TSourceTable* FindNamedSourceTable(const TDataQuery& query, std::string_view tableName) {
  if (tableName.empty()) return query.FirstSourceTable();
  for (const auto& table : query.Sources.SourceTables) {
    const std::string& name = table->CorrelationName;
    // Case mapping keeps byte lengths: names of other lengths differ. The
    // same bytes are the same name; the first table that matches either
    // way is the one the lookup by name gives.
    if (name.size() == tableName.size() && (name == tableName || CompareShortText(name, tableName) == 0))
      return table.get();
  }
  return nullptr;
}

TSourceTable* FindColumnSourceTable(const TDataQuery& query, std::string_view tableName, std::string_view columnName,
                                    std::int32_t& fieldNumber) {
  if (tableName.empty() || columnName == "*") return query.FindSourceTable(tableName, columnName, fieldNumber, false);
  TSourceTable* table = FindNamedSourceTable(query, tableName);
  if (table == nullptr) return nullptr;
  fieldNumber = table->FindFieldNumber(columnName);
  return fieldNumber > 0 ? table : nullptr;
}

bool BindSourceColumn(TDataQuery& owner, TExpToken& node) { return BindInQuery(QueryOf(owner, node), node); }

bool BindConditionColumn(TDataQuery& owner, TExpToken& node) {
  TDataQuery& query = QueryOf(owner, node);
  if (&query == &owner || query.QueryRole != TQueryRole::SubSelect) return BindInQuery(query, node);
  const TResultField* first = FirstVisibleColumn(query);
  if (query.Plan.LiveResult) {
    // The sub-select's result is its table's own cursor: the node reads the
    // source column behind the sub-select's one result column.
    if (first != nullptr) node.ColumnName = first->ColumnName;
    return BindInQuery(query, node);
  }
  if (first == nullptr) return false;
  // A canned result: the column of the result table.
  node.TableName = first->TableName;
  node.FieldNumber = first->ResultFieldNumber;
  node.ColumnName = first->ResultName;
  node.DataType = first->DataType;
  node.SubType = first->SubType;
  node.SetDataSize(first->Size);
  node.Scale = first->Scale;
  return true;
}

bool BindAggregateArgument(TDataQuery& owner, TExpToken& node) {
  if (!InsideAggregateCall(node)) return true;
  return BindSourceColumn(owner, node);
}

bool BindResultColumn(TDataQuery& owner, TExpToken& node) {
  std::uint16_t number = 0;
  const TResultField* field = owner.FindResultField(true, node.ColumnName, number, node.TableName);
  if (field == nullptr) return false;
  node.FieldNumber = number;
  node.TableName = field->TableName;
  node.DataType = field->ResultDataType;
  node.SubType = field->ResultSubType;
  node.SetDataSize(field->ResultSize);
  node.Scale = field->ResultScale;
  return true;
}

}  // namespace brisel
