// The column values that the SQL engine hands the expression evaluator:
// a source column from its source table's current row (FetchSourceColumn),
// and a column of a result row (FetchResultColumn). Each is a binding that
// an evaluation context names as its column source.
//
//   TFetchSourceColumn columns;
//   EvaluateExpression(*condition, nullptr, &columns, query.TableOptions.LocaleID);
//
// A binding is used by the thread that runs its statement.
#pragma once

#include <cstdint>
#include <span>

#include "engine/expr/ExpressionHost.h"

namespace brisel {

class TDataCursor;

// The node's binding (the source table it was bound to at verification)
// gives the table; the value comes from that table's record buffer. A node
// without binding, and a column of an outer-joined table that has no
// matching row, read as NULL.
class TFetchSourceColumn final : public TExpressionBinding {
 public:
  void GetColumnValue(const void* recordContext, TExpToken& column) override;
};

// Field FieldNumber of one row of a query's result cursor.
class TFetchResultColumn final : public TExpressionBinding {
 public:
  TFetchResultColumn(TDataCursor& cursor, std::span<const std::uint8_t> row) : Cursor(cursor), Row(row) {}
  void GetColumnValue(const void* recordContext, TExpToken& column) override;

 private:
  TDataCursor& Cursor;
  std::span<const std::uint8_t> Row;
};

}  // namespace brisel
