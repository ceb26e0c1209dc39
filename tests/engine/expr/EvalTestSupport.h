// Helpers of the conversion, operator and evaluator tests: value nodes of
// every type made in one call, and values shown as text with their type, so
// that tables of cases can state results plainly.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ExprTestSupport.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/MemoryRowSource.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/TextValues.h"

namespace brisel::testing {

inline std::string HexText(const std::uint8_t* at, std::size_t count) {
  std::string s = "x";
  char b[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, "%02x", at[i]);
    s += b;
  }
  return s;
}

inline std::string ExactFloatText(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// A raw value as readable text, by its type: dates, times and timestamps in
// the engine's text forms (a value outside the calendar with "#"), BCD as
// "C" value "/" places ("C?" for a record that is no currency value), raw
// bytes in hexadecimal.
inline std::string RenderRaw(TDataType type, const std::uint8_t* at, std::size_t size) {
  using DT = TDataType;
  switch (type) {
    case DT::String:
      return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), size));
    case DT::Date: {
      const std::int32_t day = LoadInt32(at);
      return day >= MinDayNumber && day <= MaxDayNumber ? "D" + DayNumberToEngineText(day) : "D#" + std::to_string(day);
    }
    case DT::Time: {
      const std::int32_t ms = LoadInt32(at);
      return ms >= 0 && ms < MSecsPerDay ? "T" + MillisecondsToEngineText(true, ms) : "T#" + std::to_string(ms);
    }
    case DT::Timestamp: {
      TTimeStamp stamp;
      const double ms = LoadDouble(at);
      if (TryEngineTimestampToTimeStamp(ms, stamp) && stamp.Date >= MinDayNumber) {
        return "TS" + TimeStampToEngineText(true, stamp);
      }
      return "TS#" + ExactFloatText(ms);
    }
    case DT::Boolean: return "B" + std::to_string(LoadUInt16(at));
    case DT::SmallInt: return std::to_string(LoadInt16(at));
    case DT::Word: return std::to_string(LoadUInt16(at));
    case DT::Integer: return std::to_string(LoadInt32(at));
    case DT::LargeInt: return std::to_string(LoadInt64(at));
    case DT::Float: return "F" + ExactFloatText(LoadDouble(at));
    case DT::Bcd: {
      const TBcd bcd = TBcd::FromBytes(std::span<const std::uint8_t, BcdRecordSize>(at, BcdRecordSize));
      Currency money = 0;
      if (!BcdToCurrency(bcd, money)) return "C?";
      return "C" + CurrencyToText(money) + "/" + std::to_string(bcd.Places());
    }
    default: return HexText(at, size);
  }
}

// A node's value with its type: "NULL", "Integer 5", "String 'ab'",
// "Float 0.5", "BCD C1.5/2", "Date D2004-02-29" ...
inline std::string RenderNode(const TExpToken& t) {
  using DT = TDataType;
  if (t.IsNull) return "NULL";
  const auto size = static_cast<std::size_t>(std::max(t.GetDataSize(), 0));
  const std::string value = RenderRaw(t.DataType, t.GetValue(), size);
  switch (t.DataType) {
    case DT::String: return "String '" + value + "'";
    case DT::Blob: return "BLOB '" + std::string(ValueText(t)) + "'";
    case DT::Boolean: return value == "B1" ? "TRUE" : value == "B0" ? "FALSE" : "Boolean " + value;
    case DT::SmallInt: return "SmallInt " + value;
    case DT::Word: return "Word " + value;
    case DT::Integer: return "Integer " + value;
    case DT::LargeInt: return "LargeInt " + value;
    case DT::Float: {
      char b[40];
      std::snprintf(b, sizeof b, "%.15g", t.GetFloat());
      return std::string("Float ") + b;
    }
    case DT::Bcd: return "BCD " + value;
    case DT::Date: return "Date " + value.substr(1);
    case DT::Time: return "Time " + value.substr(1);
    case DT::Timestamp: return "Timestamp " + value.substr(2);
    default: return "type " + std::to_string(DataTypeByte(t.DataType)) + " " + value;
  }
}

// --- Value nodes (constants) -------------------------------------------------

inline std::unique_ptr<TExpToken> ValueNode(TDataType type) {
  auto t = std::make_unique<TExpToken>();
  t->Kind = TExpKind::Constant;
  t->DataType = type;
  return t;
}
inline std::unique_ptr<TExpToken> IntNode(std::int32_t v) {
  auto t = ValueNode(TDataType::Integer);
  t->SetInt32(v);
  return t;
}
inline std::unique_ptr<TExpToken> SmallNode(std::int16_t v) {
  auto t = ValueNode(TDataType::SmallInt);
  t->SetWord(static_cast<std::uint16_t>(v));
  return t;
}
inline std::unique_ptr<TExpToken> WordNode(std::uint16_t v) {
  auto t = ValueNode(TDataType::Word);
  t->SetWord(v);
  return t;
}
inline std::unique_ptr<TExpToken> LargeNode(std::int64_t v) {
  auto t = ValueNode(TDataType::LargeInt);
  t->SetInt64(v);
  return t;
}
inline std::unique_ptr<TExpToken> FloatNode(double v) {
  auto t = ValueNode(TDataType::Float);
  t->SetFloat(v);
  return t;
}
inline std::unique_ptr<TExpToken> BoolNode(bool v) {
  auto t = ValueNode(TDataType::Boolean);
  t->SetWord(v ? 1 : 0);
  return t;
}
// A BCD of money ten-thousandths with scale places.
inline std::unique_ptr<TExpToken> BcdNode(Currency money, std::uint8_t scale) {
  auto t = ValueNode(TDataType::Bcd);
  t->Scale = scale;
  t->SetDataSize(static_cast<std::int32_t>(BcdRecordSize));
  if (!StoreBcdValue(money, scale, t->GetValue())) ADD_FAILURE() << "BCD value does not fit";
  return t;
}
// A String; the empty text is NULL, as the empty literal is.
inline std::unique_ptr<TExpToken> TextNode(std::string_view s) {
  auto t = ValueNode(TDataType::String);
  t->SetString(s);
  t->IsNull = s.empty();
  return t;
}
inline std::unique_ptr<TExpToken> MemoNode(std::string_view s) {
  auto t = TextNode(s);
  t->DataType = TDataType::Blob;
  t->SubType = TSubType::Memo;
  return t;
}
// The untyped NULL of the NULL keyword.
inline std::unique_ptr<TExpToken> NullNode() {
  auto t = ValueNode(TDataType::None);
  t->IsNull = true;
  return t;
}
// A NULL of a type.
inline std::unique_ptr<TExpToken> NullOf(std::unique_ptr<TExpToken> t) {
  SetNullValue(*t);
  return t;
}
inline std::int32_t DayNumber(int y, int m, int d) {
  std::int32_t n = 0;
  if (!TryEncodeDayNumber(y, m, d, n)) ADD_FAILURE() << "no such date";
  return n;
}
inline std::unique_ptr<TExpToken> DateNode(int y, int m, int d) {
  auto t = ValueNode(TDataType::Date);
  t->SetInt32(DayNumber(y, m, d));
  return t;
}
inline std::unique_ptr<TExpToken> TimeNode(int h, int mi, int s = 0, int ms = 0) {
  auto t = ValueNode(TDataType::Time);
  t->SetInt32(((h * 60 + mi) * 60 + s) * 1000 + ms);
  return t;
}
inline std::unique_ptr<TExpToken> StampNode(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  auto t = ValueNode(TDataType::Timestamp);
  t->SetFloat(static_cast<double>(std::int64_t{DayNumber(y, m, d)} * MSecsPerDay + ((h * 60 + mi) * 60 + s) * 1000));
  return t;
}
inline std::unique_ptr<TExpToken> BytesNode(std::string_view s, TDataType type = TDataType::Bytes) {
  auto t = ValueNode(type);
  t->SetDataSize(static_cast<std::int32_t>(s.size()));
  std::memcpy(t->GetValue(), s.data(), s.size());
  return t;
}

// --- One row to evaluate expressions against ---------------------------------

// The table "Items" with one row: Name 'Box', Qty 12, Price 4.50 (BCD, 2
// places), Born 2004-02-29, At 2004-02-29 10:30:15, Flag TRUE, Ratio 0.25,
// Big 2^40, Code 'xy' (fixed CHAR(5)), and Nothing (a String) and NoNum (an
// Integer), both NULL.
class TItemsRow {
 public:
  TItemsRow()
      : Rows("Items", {{"Name", TDataType::String, TSubType::None, 31},
                       {"Qty", TDataType::Integer},
                       {"Price", TDataType::Bcd, TSubType::None, 0, 2},
                       {"Born", TDataType::Date},
                       {"At", TDataType::Timestamp},
                       {"Flag", TDataType::Boolean},
                       {"Ratio", TDataType::Float},
                       {"Big", TDataType::LargeInt},
                       {"Code", TDataType::String, TSubType::FixedChar, 6},
                       {"Nothing", TDataType::String, TSubType::None, 31},
                       {"NoNum", TDataType::Integer}}) {
    const std::size_t row = Rows.AddRow();
    Rows.SetText(row, 0, "Box");
    Rows.SetInteger(row, 1, 12);
    Rows.SetCurrency(row, 2, 45000);
    Rows.SetInteger(row, 3, DayNumber(2004, 2, 29));
    Rows.SetFloat(row, 4, static_cast<double>(std::int64_t{DayNumber(2004, 2, 29)} * MSecsPerDay + 37815000));
    Rows.SetInteger(row, 5, 1);
    Rows.SetFloat(row, 6, 0.25);
    Rows.SetInteger(row, 7, std::int64_t{1} << 40);
    Rows.SetText(row, 8, "xy");
  }

  TEvaluationContext Context() { return {.RecordContext = Rows.Record(0), .Columns = &Rows}; }

  // text parsed as an SQL expression and evaluated against the row.
  std::unique_ptr<TExpToken> Evaluated(const std::string& text) {
    auto tree = ParseText(text, SqlFlags);
    EvaluateExpression(*tree, Context());
    return tree;
  }
  std::string Value(const std::string& text) { return RenderNode(*Evaluated(text)); }

  TMemoryRowSource Rows;
};

}  // namespace brisel::testing
