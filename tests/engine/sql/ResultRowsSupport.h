// The rows of a SELECT's result as text, for tests that compare results
// rather than cursors: every visible column of a row as one value text,
// the values joined by " | ". Numbers of every type are written alike (an
// Integer 3 and a Float 3.0 both read "3"), so results compare by value;
// dates, times and timestamps read as the engine writes them as text.
//
//   std::vector<std::string> rows = ResultRows(*cursor);     // in cursor order
//   std::vector<std::string> rows = SelectRows(db, "SELECT ...");
//
// Header-only; a test program that includes it links engine_sql.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/sql/QueryStatement.h"

namespace brisel::testing {

// A number as the comparison writes it: integral values without a point,
// others with 12 significant digits, so that rounding in the last places of
// a double does not count.
inline std::string NumberText(double value) {
  if (value == 0) value = 0;  // no "-0"
  char text[48];
  if (std::nearbyint(value) == value && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.12g", value);
  }
  return text;
}

inline std::string ResultValueText(TDataCursor& cursor, const TFieldDefinition& field,
                                   std::span<const std::uint8_t> record) {
  TExpToken node;
  node.FieldNumber = static_cast<std::uint16_t>(field.FieldNo);
  cursor.Fields().GetCalcFieldValue(record, node);
  if (node.IsNull) return "NULL";
  switch (field.DataType) {
    case TDataType::String:
    case TDataType::Blob: return "'" + node.GetString() + "'";
    case TDataType::Boolean: return node.GetWord() != 0 ? "TRUE" : "FALSE";
    case TDataType::SmallInt:
    case TDataType::Word:
    case TDataType::Integer:
      return NumberText(static_cast<double>(ReadIntegerValue(field.DataType, node.ValueBytes())));
    case TDataType::LargeInt: return NumberText(static_cast<double>(node.GetInt64()));
    case TDataType::Date:
    case TDataType::Time:
    case TDataType::Timestamp: {
      // As the engine writes them in text, so that two dates differ.
      std::vector<std::uint8_t> text(64, 0);
      const std::span<const std::uint8_t> value = node.ValueBytes();
      std::copy(value.begin(), value.end(), text.begin());
      if (!ConvertFieldValue(field.DataType, static_cast<std::uint16_t>(value.size()), text, 0,
                             static_cast<std::uint16_t>(text.size()), TDataType::String)) {
        return "?";
      }
      return std::string(reinterpret_cast<const char*>(text.data()));
    }
    default: return NumberText(static_cast<double>(ReadFloatValue(field.DataType, node.ValueBytes())));
  }
}

// The rows of cursor from its first, hidden columns left out.
inline std::vector<std::string> ResultRows(TDataCursor& cursor) {
  std::vector<std::string> rows;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    std::string row;
    // The cursor's columns: a live result's are not its table's.
    for (std::int32_t i = 1; i <= cursor.Fields().FieldCount(); ++i) {
      const TFieldDefinition& field = cursor.GetFieldDefByPosition(i);
      if (field.HiddenColumn) continue;
      if (!row.empty()) row += " | ";
      row += ResultValueText(cursor, field, record);
    }
    rows.push_back(row);
  }
  return rows;
}

// The rows of text's result, prepared and run as a statement of database.
// An engine error passes to the caller.
inline std::vector<std::string> SelectRows(TDataDirectory& database, std::string_view text) {
  TQueryStatement statement(database);
  statement.Prepare(text, 1, 1);
  std::string plan;
  TDataCursor* cursor = statement.Execute({}, false, plan);
  if (cursor == nullptr) return {};
  return ResultRows(*cursor);
}

}  // namespace brisel::testing
