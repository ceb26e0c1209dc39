#include "engine/sql/execution/ColumnFetching.h"

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/sql/items/SourceTable.h"

namespace brisel {

void TFetchSourceColumn::GetColumnValue(const void* recordContext, TExpToken& column) {
  auto* table = dynamic_cast<TSourceTable*>(column.Binding);
  if (table == nullptr) {
    if (column.Binding != nullptr) {
      column.Binding->GetColumnValue(recordContext, column);
      return;
    }
    SetNullValue(column);
    return;
  }
  if (table->AtEnd || table->RecordBuffer.empty()) {
    SetNullValue(column);
    return;
  }
  table->GetColumnValue(recordContext, column);
}

void TFetchResultColumn::GetColumnValue(const void* /*recordContext*/, TExpToken& column) {
  Cursor.Fields().GetCalcFieldValue(Row, column);
}

}  // namespace brisel
