// TMemoryRowSource: a table of rows held in memory that supplies column
// values to the evaluator through the column-value interface, as a cursor
// does for its filters. Each row is one record buffer laid out as the
// engine's records are (a presence byte, then the value in its type's raw
// layout, per column), and the record is what the evaluation passes as its
// RecordContext:
//
//   TMemoryRowSource Rows("Items", {{"Name", TDataType::String, 0, 31}, {"Qty", TDataType::Integer}});
//   const std::size_t Row = Rows.AddRow();
//   Rows.SetText(Row, 0, "Box");
//   Rows.SetInteger(Row, 1, 12);
//   TEvaluationContext Context{.RecordContext = Rows.Record(Row), .Columns = &Rows};
//   EvaluateCondition(*Filter, Context);
//
// Columns bind by name without regard to case, on their first evaluation.
// Tests and benchmarks use it; it also shows what a cursor's column-value
// call has to do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpressionHost.h"

namespace brisel {

struct TMemoryColumn {
  std::string Name;
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  // Bytes of a value: a String's or memo's longest text + 1, the length of
  // Bytes and VarBytes; 0 takes the width of a fixed-width type.
  std::int32_t Size = 0;
  std::uint8_t Scale = 0;  // BCD decimals
};

class TMemoryRowSource : public TExpressionBinding {
 public:
  // columns of types without a size (binary BLOBs) are refused with the
  // engine's invalid-field-type error.
  TMemoryRowSource(std::string tableName, std::vector<TMemoryColumn> columns);

  std::size_t ColumnCount() const { return Columns.size(); }
  std::size_t RowCount() const { return Rows; }
  const TMemoryColumn& Column(std::size_t field) const { return Columns.at(field); }

  // Appends a row whose values are all NULL and answers its number.
  std::size_t AddRow();
  void Reserve(std::size_t rowCount);

  // Setters by row and 0-based field number; each makes the value present.
  // A text longer than the column is cut at a character boundary.
  void SetNull(std::size_t row, std::size_t field);
  void SetText(std::size_t row, std::size_t field, std::string_view text);
  // Boolean, SmallInt, Word, Integer, LargeInt, Date (day number) and Time
  // (milliseconds).
  void SetInteger(std::size_t row, std::size_t field, std::int64_t value);
  // Float and Timestamp (engine milliseconds).
  void SetFloat(std::size_t row, std::size_t field, double value);
  // BCD, from a currency value (ten-thousandths) in the column's scale.
  void SetCurrency(std::size_t row, std::size_t field, std::int64_t money);
  // The raw value, at most the column's size.
  void SetRaw(std::size_t row, std::size_t field, std::span<const std::uint8_t> bytes);

  // The record of row, to evaluate it with.
  const std::uint8_t* Record(std::size_t row) const;

  // Binds column to this source by its name: Binding, FieldNumber (1-based),
  // DataType, SubType, DataSize and Scale. False when there is no such
  // column (or column names another table).
  bool BindColumn(TExpToken& column);

  // Binds an unbound column on first use; a column this source does not
  // have raises the engine's invalid-field-name error, and a missing record
  // the no-current-record error.
  void GetColumnValue(const void* recordContext, TExpToken& column) override;
  std::string BoundTableName() const override { return TableName; }

 private:
  // The presence byte of a value; ValueAt also marks the value present.
  std::uint8_t* PresenceAt(std::size_t row, std::size_t field);
  std::uint8_t* ValueAt(std::size_t row, std::size_t field);

  std::string TableName;
  std::vector<TMemoryColumn> Columns;
  std::vector<std::size_t> Offsets;  // of each column's presence byte
  std::size_t RecordSize = 0;
  std::size_t Rows = 0;
  std::vector<std::uint8_t> Data;
};

}  // namespace brisel
