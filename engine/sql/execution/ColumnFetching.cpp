/*
 * Column reads during expression evaluation go either through the node's own binding to a source
 * table's record buffer, or to one row of a result cursor.
 */
#include "engine/sql/execution/ColumnFetching.h"

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/sql/items/SourceTable.h"

namespace brisel {

void TFetchSourceColumn::GetColumnValue(const void* recordContext, TExpToken& column) {
  TExpressionBinding* binding = column.Binding;
  if (binding == nullptr) {
    SetNullValue(column);
    return;
  }
  TSourceTable* table = TSourceTable::Of(binding);
  // A binding that is no source table supplies the value itself, so the row checks below do not
  // apply.
  if (table == nullptr) {
    binding->GetColumnValue(recordContext, column);
    return;
  }
  if (table->AtEnd || table->RecordBuffer.empty()) {
    SetNullValue(column);
    return;
  }
  table->GetColumnValue(recordContext, column);
}

void TFetchResultColumn::GetColumnValue(const void* /*recordContext*/, TExpToken& column) {
  // Row is a non-owning view: the caller's row buffer must outlive this binding.
  Cursor.Fields().GetCalcFieldValue(Row, column);
}

}  // namespace brisel
