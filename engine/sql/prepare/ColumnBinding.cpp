#include "engine/sql/prepare/ColumnBinding.h"

#include "engine/cursor/DataCursor.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

TDataQuery& QueryOf(TDataQuery& owner, const TExpToken& node) {
  auto* query = dynamic_cast<TDataQuery*>(node.Query);
  return query != nullptr ? *query : owner;
}

}  // namespace

bool BindSourceColumn(TDataQuery& owner, TExpToken& node) {
  TDataQuery& query = QueryOf(owner, node);
  std::int32_t fieldNumber = 0;
  TSourceTable* table = query.FindSourceTable(node.TableName, node.ColumnName, fieldNumber, false);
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

bool BindConditionColumn(TDataQuery& owner, TExpToken& node) { return BindSourceColumn(owner, node); }

}  // namespace brisel
