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

inline std::string HexText(const std::uint8_t* At, std::size_t Count) {
  std::string S = "x";
  char B[3];
  for (std::size_t i = 0; i < Count; ++i) {
    std::snprintf(B, sizeof B, "%02x", At[i]);
    S += B;
  }
  return S;
}

inline std::string ExactFloatText(double V) {
  char B[40];
  std::snprintf(B, sizeof B, "%.17g", V);
  return B;
}

// A raw value as readable text, by its type: dates, times and timestamps in
// the engine's text forms (a value outside the calendar with "#"), BCD as
// "C" value "/" places ("C?" for a record that is no currency value), raw
// bytes in hexadecimal.
inline std::string RenderRaw(TDataType Type, const std::uint8_t* At, std::size_t Size) {
  using DT = TDataType;
  switch (Type) {
    case DT::String: return std::string(reinterpret_cast<const char*>(At), strnlen(reinterpret_cast<const char*>(At), Size));
    case DT::Date: {
      const std::int32_t Day = LoadInt32(At);
      return Day >= MinDayNumber && Day <= MaxDayNumber ? "D" + DayNumberToEngineText(Day) : "D#" + std::to_string(Day);
    }
    case DT::Time: {
      const std::int32_t Ms = LoadInt32(At);
      return Ms >= 0 && Ms < MSecsPerDay ? "T" + MillisecondsToEngineText(true, Ms) : "T#" + std::to_string(Ms);
    }
    case DT::Timestamp: {
      TTimeStamp Stamp;
      const double Ms = LoadDouble(At);
      if (TryEngineTimestampToTimeStamp(Ms, Stamp) && Stamp.Date >= MinDayNumber) {
        return "TS" + TimeStampToEngineText(true, Stamp);
      }
      return "TS#" + ExactFloatText(Ms);
    }
    case DT::Boolean: return "B" + std::to_string(LoadUInt16(At));
    case DT::SmallInt: return std::to_string(LoadInt16(At));
    case DT::Word: return std::to_string(LoadUInt16(At));
    case DT::Integer: return std::to_string(LoadInt32(At));
    case DT::LargeInt: return std::to_string(LoadInt64(At));
    case DT::Float: return "F" + ExactFloatText(LoadDouble(At));
    case DT::Bcd: {
      const TBcd Bcd = TBcd::FromBytes(std::span<const std::uint8_t, BcdRecordSize>(At, BcdRecordSize));
      Currency Money = 0;
      if (!BcdToCurrency(Bcd, Money)) return "C?";
      return "C" + CurrencyToText(Money) + "/" + std::to_string(Bcd.Places());
    }
    default: return HexText(At, Size);
  }
}

// A node's value with its type: "NULL", "Integer 5", "String 'ab'",
// "Float 0.5", "BCD C1.5/2", "Date D2004-02-29" ...
inline std::string RenderNode(const TExpToken& T) {
  using DT = TDataType;
  if (T.IsNull) return "NULL";
  const auto Size = static_cast<std::size_t>(std::max(T.GetDataSize(), 0));
  const std::string Value = RenderRaw(T.DataType, T.GetValue(), Size);
  switch (T.DataType) {
    case DT::String: return "String '" + Value + "'";
    case DT::Blob: return "BLOB '" + std::string(ValueText(T)) + "'";
    case DT::Boolean: return Value == "B1" ? "TRUE" : Value == "B0" ? "FALSE" : "Boolean " + Value;
    case DT::SmallInt: return "SmallInt " + Value;
    case DT::Word: return "Word " + Value;
    case DT::Integer: return "Integer " + Value;
    case DT::LargeInt: return "LargeInt " + Value;
    case DT::Float: {
      char B[40];
      std::snprintf(B, sizeof B, "%.15g", T.GetFloat());
      return std::string("Float ") + B;
    }
    case DT::Bcd: return "BCD " + Value;
    case DT::Date: return "Date " + Value.substr(1);
    case DT::Time: return "Time " + Value.substr(1);
    case DT::Timestamp: return "Timestamp " + Value.substr(2);
    default: return "type " + std::to_string(DataTypeByte(T.DataType)) + " " + Value;
  }
}

// --- Value nodes (constants) -------------------------------------------------

inline std::unique_ptr<TExpToken> ValueNode(TDataType Type) {
  auto T = std::make_unique<TExpToken>();
  T->Kind = TExpKind::Constant;
  T->DataType = Type;
  return T;
}
inline std::unique_ptr<TExpToken> IntNode(std::int32_t V) {
  auto T = ValueNode(TDataType::Integer);
  T->SetInt32(V);
  return T;
}
inline std::unique_ptr<TExpToken> SmallNode(std::int16_t V) {
  auto T = ValueNode(TDataType::SmallInt);
  T->SetWord(static_cast<std::uint16_t>(V));
  return T;
}
inline std::unique_ptr<TExpToken> WordNode(std::uint16_t V) {
  auto T = ValueNode(TDataType::Word);
  T->SetWord(V);
  return T;
}
inline std::unique_ptr<TExpToken> LargeNode(std::int64_t V) {
  auto T = ValueNode(TDataType::LargeInt);
  T->SetInt64(V);
  return T;
}
inline std::unique_ptr<TExpToken> FloatNode(double V) {
  auto T = ValueNode(TDataType::Float);
  T->SetFloat(V);
  return T;
}
inline std::unique_ptr<TExpToken> BoolNode(bool V) {
  auto T = ValueNode(TDataType::Boolean);
  T->SetWord(V ? 1 : 0);
  return T;
}
// A BCD of Money ten-thousandths with Scale places.
inline std::unique_ptr<TExpToken> BcdNode(Currency Money, std::uint8_t Scale) {
  auto T = ValueNode(TDataType::Bcd);
  T->Scale = Scale;
  T->SetDataSize(static_cast<std::int32_t>(BcdRecordSize));
  if (!StoreBcdValue(Money, Scale, T->GetValue())) ADD_FAILURE() << "BCD value does not fit";
  return T;
}
// A String; the empty text is NULL, as the empty literal is.
inline std::unique_ptr<TExpToken> TextNode(std::string_view S) {
  auto T = ValueNode(TDataType::String);
  T->SetString(S);
  T->IsNull = S.empty();
  return T;
}
inline std::unique_ptr<TExpToken> MemoNode(std::string_view S) {
  auto T = TextNode(S);
  T->DataType = TDataType::Blob;
  T->SubType = TSubType::Memo;
  return T;
}
// The untyped NULL of the NULL keyword.
inline std::unique_ptr<TExpToken> NullNode() {
  auto T = ValueNode(TDataType::None);
  T->IsNull = true;
  return T;
}
// A NULL of a type.
inline std::unique_ptr<TExpToken> NullOf(std::unique_ptr<TExpToken> T) {
  SetNullValue(*T);
  return T;
}
inline std::int32_t DayNumber(int Y, int M, int D) {
  std::int32_t N = 0;
  if (!TryEncodeDayNumber(Y, M, D, N)) ADD_FAILURE() << "no such date";
  return N;
}
inline std::unique_ptr<TExpToken> DateNode(int Y, int M, int D) {
  auto T = ValueNode(TDataType::Date);
  T->SetInt32(DayNumber(Y, M, D));
  return T;
}
inline std::unique_ptr<TExpToken> TimeNode(int H, int Mi, int S = 0, int Ms = 0) {
  auto T = ValueNode(TDataType::Time);
  T->SetInt32(((H * 60 + Mi) * 60 + S) * 1000 + Ms);
  return T;
}
inline std::unique_ptr<TExpToken> StampNode(int Y, int M, int D, int H = 0, int Mi = 0, int S = 0) {
  auto T = ValueNode(TDataType::Timestamp);
  T->SetFloat(static_cast<double>(std::int64_t{DayNumber(Y, M, D)} * MSecsPerDay + ((H * 60 + Mi) * 60 + S) * 1000));
  return T;
}
inline std::unique_ptr<TExpToken> BytesNode(std::string_view S, TDataType Type = TDataType::Bytes) {
  auto T = ValueNode(Type);
  T->SetDataSize(static_cast<std::int32_t>(S.size()));
  std::memcpy(T->GetValue(), S.data(), S.size());
  return T;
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
    const std::size_t Row = Rows.AddRow();
    Rows.SetText(Row, 0, "Box");
    Rows.SetInteger(Row, 1, 12);
    Rows.SetCurrency(Row, 2, 45000);
    Rows.SetInteger(Row, 3, DayNumber(2004, 2, 29));
    Rows.SetFloat(Row, 4, static_cast<double>(std::int64_t{DayNumber(2004, 2, 29)} * MSecsPerDay + 37815000));
    Rows.SetInteger(Row, 5, 1);
    Rows.SetFloat(Row, 6, 0.25);
    Rows.SetInteger(Row, 7, std::int64_t{1} << 40);
    Rows.SetText(Row, 8, "xy");
  }

  TEvaluationContext Context() { return {.RecordContext = Rows.Record(0), .Columns = &Rows}; }

  // Text parsed as an SQL expression and evaluated against the row.
  std::unique_ptr<TExpToken> Evaluated(const std::string& Text) {
    auto Tree = ParseText(Text, SqlFlags);
    EvaluateExpression(*Tree, Context());
    return Tree;
  }
  std::string Value(const std::string& Text) { return RenderNode(*Evaluated(Text)); }

  TMemoryRowSource Rows;
};

}  // namespace brisel::testing
