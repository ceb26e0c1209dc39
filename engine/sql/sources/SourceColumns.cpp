/*
 * Routes a column node's evaluation to the table it is bound to, and packs that routing with the
 * statement's locale and functions into one context.
 */
#include "engine/sql/sources/SourceColumns.h"

#include "engine/expr/ExpToken.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

class TSourceColumnValues final : public TExpressionBinding {
 public:
  void GetColumnValue(const void* recordContext, TExpToken& column) override {
    // A node bound to this object would otherwise call itself without end.
    if (column.Binding == nullptr || column.Binding == this) {
      column.IsNull = true;
      return;
    }
    column.Binding->GetColumnValue(recordContext, column);
  }
};

}  // namespace

TExpressionBinding& FetchSourceColumn() {
  static TSourceColumnValues values;
  return values;
}

TEvaluationContext TSourceRows::SourceValues() const {
  return TEvaluationContext{
      .Columns = &FetchSourceColumn(), .Locale = TableOptions.LocaleID, .CustomFunctions = &Statement.Functions};
}

}  // namespace brisel
