#include "engine/sql/execution/ColumnFetching.h"

#include <typeinfo>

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
  // A source table's class has no subclasses: its type alone tells it from
  // other bindings, which costs a comparison instead of a cast's search
  // (this runs for every column of every row).
  if (typeid(*binding) != typeid(TSourceTable)) {
    binding->GetColumnValue(recordContext, column);
    return;
  }
  auto* table = static_cast<TSourceTable*>(binding);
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
