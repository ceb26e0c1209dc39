#include "engine/expr/ValueConversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/TextValues.h"

namespace brisel {
namespace {

using DT = TDataType;

// The engine timestamp of the date-time zero, the value a text that is no
// timestamp converts to.
constexpr double ZeroDateTimestamp = static_cast<double>(std::int64_t{DateDelta} * MSecsPerDay);

constexpr bool IsIntegerType(TDataType Type) {
  return Type == DT::SmallInt || Type == DT::Integer || Type == DT::Word || Type == DT::LargeInt;
}
constexpr bool IsBytesType(TDataType Type) { return Type == DT::Bytes || Type == DT::VarBytes; }

struct TIntegerRange {
  std::int64_t Min;
  std::int64_t Max;
};

constexpr TIntegerRange IntegerRange(TDataType Type) {
  switch (Type) {
    case DT::SmallInt: return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case DT::Word: return {0, std::numeric_limits<std::uint16_t>::max()};
    case DT::Integer: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  }
}

// A value taken out of its raw layout, so that the buffer it came from can
// be overwritten.
struct TValue {
  enum class TClass : std::uint8_t { Integer, Float, Currency, Day, Milliseconds, Timestamp } Class = TClass::Integer;
  bool IsBoolean = false;  // an Integer of 0 or 1 that reads "True" or "False"
  std::int64_t Integer = 0;  // Integer, Day, Milliseconds
  double Float = 0;          // Float, Timestamp
  Currency Money = 0;
};

TValue IntegerValue(std::int64_t V) { return {.Class = TValue::TClass::Integer, .Integer = V}; }

// Reads a fixed-width raw value; False for a malformed BCD record and for
// types that are not fixed-width.
bool DecodeFixed(TDataType Type, const std::uint8_t* At, TValue& Value) {
  using C = TValue::TClass;
  switch (Type) {
    case DT::Boolean: Value = IntegerValue(LoadUInt16(At) != 0); Value.IsBoolean = true; return true;
    case DT::SmallInt: Value = IntegerValue(LoadInt16(At)); return true;
    case DT::Word: Value = IntegerValue(LoadUInt16(At)); return true;
    case DT::Integer: Value = IntegerValue(LoadInt32(At)); return true;
    case DT::LargeInt: Value = IntegerValue(LoadInt64(At)); return true;
    case DT::Float: Value = {.Class = C::Float, .Float = LoadDouble(At)}; return true;
    case DT::Bcd: Value = {.Class = C::Currency}; return LoadBcdValue(At, Value.Money);
    case DT::Date: Value = {.Class = C::Day, .Integer = LoadInt32(At)}; return true;
    case DT::Time: Value = {.Class = C::Milliseconds, .Integer = LoadInt32(At)}; return true;
    case DT::Timestamp: Value = {.Class = C::Timestamp, .Float = LoadDouble(At)}; return true;
    case DT::None: case DT::String: case DT::Blob: case DT::Bytes: case DT::VarBytes: return false;
  }
  return false;
}

// Parses Text as the destination type asks.
bool DecodeText(std::string_view Text, TDataType DestType, TValue& Value) {
  using C = TValue::TClass;
  switch (DestType) {
    case DT::Date: {
      std::int32_t Day = 0;
      if (!TryEngineTextToDayNumber(Text, Day)) return false;
      Value = {.Class = C::Day, .Integer = Day};
      return true;
    }
    case DT::Time: {
      std::int32_t MSecs = 0;
      if (!TryEngineTextToMilliseconds(Text, MSecs)) return false;
      Value = {.Class = C::Milliseconds, .Integer = MSecs};
      return true;
    }
    case DT::Timestamp: {
      TTimeStamp Stamp;
      if (!TryEngineTextToTimeStamp(Text, Stamp)) return false;
      Value = {.Class = C::Timestamp, .Float = TimeStampToEngineTimestamp(Stamp)};
      return true;
    }
    case DT::Boolean: {
      bool B = false;
      if (!TryStrToEngineBoolean(Text, B)) return false;
      Value = IntegerValue(B);
      return true;
    }
    case DT::SmallInt:
    case DT::Word:
    case DT::Integer: {
      std::int32_t I = 0;
      if (!TryTextToInt(Text, I)) return false;
      Value = IntegerValue(I);
      return true;
    }
    case DT::LargeInt: {
      std::int64_t I = 0;
      if (!TryTextToInt64(Text, I)) return false;
      Value = IntegerValue(I);
      return true;
    }
    case DT::Float: {
      double F = 0;
      if (!TryTextToFloat(Text, F)) return false;
      Value = {.Class = C::Float, .Float = F};
      return true;
    }
    case DT::Bcd: {
      Value = {.Class = C::Currency};
      return TryTextToCurrency(Text, Value.Money);
    }
    default:
      return false;
  }
}

// The pairs of different types that ConvertFieldValue converts, besides
// those with a BLOB, Bytes or VarBytes side (handled before).
bool IsConvertedPair(TDataType Source, TDataType Dest) {
  const bool Numeric = Dest == DT::Boolean || IsIntegerType(Dest) || Dest == DT::Float || Dest == DT::Bcd;
  switch (Source) {
    case DT::String:
      return Numeric || Dest == DT::Date || Dest == DT::Time || Dest == DT::Timestamp;
    case DT::Boolean:
    case DT::SmallInt:
    case DT::Integer:
    case DT::Word:
    case DT::LargeInt:
    case DT::Float:
    case DT::Bcd:
      return Numeric || Dest == DT::String;
    case DT::Date:
    case DT::Time:
      return Dest == DT::String || Dest == DT::Timestamp;
    case DT::Timestamp:
      return Dest == DT::String || Dest == DT::Date || Dest == DT::Time;
    case DT::None:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes:
      return false;
  }
  return false;
}

bool TimestampParts(double Milliseconds, TTimeStamp& Stamp) {
  return TryEngineTimestampToTimeStamp(Milliseconds, Stamp) && Stamp.Date >= MinDayNumber &&
         Stamp.Date <= MaxDayNumber;
}

bool TextOfValue(const TValue& V, std::string& Text) {
  using C = TValue::TClass;
  switch (V.Class) {
    case C::Integer: Text = V.IsBoolean ? BooleanToEngineText(V.Integer != 0) : Int64ToText(V.Integer); return true;
    case C::Float: Text = FloatToEngineText(V.Float); return true;
    case C::Currency: Text = CurrencyToEngineText(V.Money); return true;
    case C::Day:
      if (V.Integer < MinDayNumber || V.Integer > MaxDayNumber) return false;
      Text = DayNumberToEngineText(static_cast<std::int32_t>(V.Integer));
      return true;
    case C::Milliseconds:
      if (V.Integer < 0 || V.Integer >= MSecsPerDay) return false;
      Text = MillisecondsToEngineText(true, static_cast<std::int32_t>(V.Integer));
      return true;
    case C::Timestamp: {
      TTimeStamp Stamp;
      if (!TimestampParts(V.Float, Stamp)) return false;
      Text = TimeStampToEngineText(true, Stamp);
      return true;
    }
  }
  return false;
}

// The whole number in V, truncated toward zero.
bool IntegerOfValue(const TValue& V, std::int64_t& Out) {
  switch (V.Class) {
    case TValue::TClass::Integer: Out = V.Integer; return true;
    case TValue::TClass::Float: return TruncateToInt64(V.Float, Out);
    case TValue::TClass::Currency: Out = V.Money / CurrencyScale; return true;
    default: return false;
  }
}

bool CurrencyOfValue(const TValue& V, Currency& Out) {
  switch (V.Class) {
    case TValue::TClass::Integer: return Int64ToCurrency(V.Integer, Out);
    case TValue::TClass::Float: return FloatToCurrency(V.Float, Out);
    case TValue::TClass::Currency: Out = V.Money; return true;
    default: return false;
  }
}

// Writes V in DestType's layout at At, DestSize bytes already zero. False
// (nothing written) when V does not fit the destination.
bool EncodeValue(const TValue& V, TDataType DestType, std::uint8_t* At, std::uint16_t DestSize, std::uint8_t Scale) {
  using C = TValue::TClass;
  switch (DestType) {
    case DT::String: {
      std::string Text;
      if (!TextOfValue(V, Text) || Text.size() + 1 > DestSize) return false;
      std::memcpy(At, Text.data(), Text.size());
      return true;
    }
    case DT::Boolean: {
      const bool NonZero = V.Class == C::Float ? V.Float != 0.0 : V.Class == C::Currency ? V.Money != 0 : V.Integer != 0;
      StoreUInt16(At, NonZero ? 1 : 0);
      return true;
    }
    case DT::SmallInt:
    case DT::Word:
    case DT::Integer:
    case DT::LargeInt: {
      std::int64_t I = 0;
      const TIntegerRange Range = IntegerRange(DestType);
      if (!IntegerOfValue(V, I) || I < Range.Min || I > Range.Max) return false;
      StoreUIntN(At, static_cast<std::uint64_t>(I), static_cast<std::size_t>(FixedValueWidth(DestType)));
      return true;
    }
    case DT::Float: {
      const double F = V.Class == C::Float      ? V.Float
                       : V.Class == C::Currency ? static_cast<double>(CurrencyToFloat(V.Money))
                                                : static_cast<double>(V.Integer);
      StoreDouble(At, F);
      return true;
    }
    case DT::Bcd: {
      Currency Money = 0;
      return CurrencyOfValue(V, Money) && StoreBcdValue(Money, Scale, At);
    }
    case DT::Date:
    case DT::Time: {
      // The value of its own kind, or that part of a timestamp.
      const bool Day = DestType == DT::Date;
      TTimeStamp Stamp;
      if (V.Class == (Day ? C::Day : C::Milliseconds)) {
        StoreInt32(At, static_cast<std::int32_t>(V.Integer));
      } else if (V.Class == C::Timestamp && TryEngineTimestampToTimeStamp(V.Float, Stamp)) {
        StoreInt32(At, Day ? Stamp.Date : Stamp.Time);
      } else {
        return false;
      }
      return true;
    }
    case DT::Timestamp: {
      double Ms = 0;
      if (V.Class == C::Timestamp) {
        Ms = V.Float;
      } else if (V.Class == C::Day) {
        Ms = static_cast<double>(V.Integer * MSecsPerDay);
      } else if (V.Class == C::Milliseconds) {
        Ms = static_cast<double>(std::int64_t{DateTimeToEngineDate(LocalToday())} * MSecsPerDay + V.Integer);
      } else {
        return false;
      }
      StoreDouble(At, Ms);
      return true;
    }
    case DT::None:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes:
      return false;
  }
  return false;
}

// Cuts the text in a String field of SourceSize bytes to DestSize bytes
// with its terminator, at a character boundary, zeroing what follows.
void CutTextField(std::uint8_t* At, std::uint16_t SourceSize, std::uint16_t DestSize) {
  if (DestSize == 0) return;
  const auto* Chars = reinterpret_cast<const char*>(At);
  const std::string_view Text(Chars, strnlen(Chars, SourceSize));
  const std::size_t Keep = Utf8CutLength(Text, DestSize - 1u);
  std::fill(At + Keep, At + DestSize, std::uint8_t{0});
}

}  // namespace

bool TruncateToInt64(Extended Value, std::int64_t& Whole) {
  // -2^63 and 2^63 are exact in a long double; NaN fails both tests.
  if (!(Value >= -9223372036854775808.0L && Value < 9223372036854775808.0L)) return false;
  Whole = static_cast<std::int64_t>(std::trunc(Value));
  return true;
}

bool LoadBcdValue(const std::uint8_t* At, Currency& Money) {
  return BcdBytesToCurrency(std::span<const std::uint8_t, BcdRecordSize>(At, BcdRecordSize), Money);
}

bool StoreBcdValue(Currency Money, std::uint8_t Scale, std::uint8_t* At) {
  // A value that rounds beyond the currency range to fewer places would
  // make a record no reader takes back.
  Currency Rounded = 0;
  TBcd Bcd;
  if ((Scale < CurrencyDecimals && !RoundCurrencyToDecimals(Scale, Money, Rounded)) || !CurrencyToBcd(Money, Bcd, Scale)) {
    return false;
  }
  Bcd.ToBytes(std::span<std::uint8_t, BcdRecordSize>(At, BcdRecordSize));
  return true;
}

std::int32_t FixedValueWidth(TDataType DataType) {
  switch (DataType) {
    case DT::String:
    case DT::Blob:
    case DT::Bytes:
    case DT::VarBytes:
      return 0;
    case DT::None:
    case DT::Date:
    case DT::Boolean:
    case DT::SmallInt:
    case DT::Integer:
    case DT::Float:
    case DT::Bcd:
    case DT::Time:
    case DT::Timestamp:
    case DT::Word:
    case DT::LargeInt:
      return DataTypeValueSize(DataType, TSubType::None);
  }
  return 0;
}

bool ConvertFieldValue(TDataType SourceType, std::uint16_t SourceSize, std::span<std::uint8_t> Buffer,
                       std::uint8_t Scale, std::uint16_t DestSize, TDataType DestType) {
  const auto Needed = static_cast<std::size_t>(std::max<std::int32_t>(
      {SourceSize, DestSize, FixedValueWidth(SourceType), FixedValueWidth(DestType)}));
  if (Buffer.size() < Needed) return false;
  std::uint8_t* const At = Buffer.data();
  auto Fail = [&] {
    std::fill(At, At + DestSize, std::uint8_t{0});
    return false;
  };

  if (SourceType == DestType) {
    if (SourceType == DT::String && DestSize < SourceSize) CutTextField(At, SourceSize, DestSize);
    return true;
  }
  if (SourceType == DT::Blob) return true;
  if (IsBytesType(SourceType)) {
    if (DestType == DT::Blob) return Fail();
    if (DestSize < SourceSize && DestSize > 0) At[DestSize - 1] = 0;
    return true;
  }
  if (IsBytesType(DestType)) {
    // The source bytes stay where they are; the destination's further bytes
    // are zero rather than left-overs.
    if (DestSize > SourceSize) std::fill(At + SourceSize, At + DestSize, std::uint8_t{0});
    return true;
  }
  if (!IsConvertedPair(SourceType, DestType)) return Fail();

  TValue Value;
  if (SourceType == DT::String) {
    const auto* Chars = reinterpret_cast<const char*>(At);
    if (!DecodeText(std::string_view(Chars, strnlen(Chars, SourceSize)), DestType, Value)) {
      Fail();
      if (DestType == DT::Date) StoreInt32(At, DateDelta);
      if (DestType == DT::Timestamp) StoreDouble(At, ZeroDateTimestamp);
      return false;
    }
  } else if (!DecodeFixed(SourceType, At, Value)) {
    return Fail();
  }
  std::fill(At, At + std::max<std::int32_t>(DestSize, FixedValueWidth(DestType)), std::uint8_t{0});
  return EncodeValue(Value, DestType, At, DestSize, Scale);
}

// ---------------------------------------------------------------------------
// Constants folded to a column's type

namespace {

// V limited to Range; Lossy set when that changed it.
std::int64_t Clamp(std::int64_t V, const TIntegerRange& Range, bool& Lossy) {
  if (V < Range.Min || V > Range.Max) {
    Lossy = true;
    return V < Range.Min ? Range.Min : Range.Max;
  }
  return V;
}

// The whole number in V for an integer destination, truncated toward zero
// and limited to Range; False for NaN.
bool ClampedInteger(const TValue& V, const TIntegerRange& Range, bool& Lossy, std::int64_t& Out) {
  switch (V.Class) {
    case TValue::TClass::Integer:
      Out = Clamp(V.Integer, Range, Lossy);
      return true;
    case TValue::TClass::Currency:
      if (V.Money % CurrencyScale != 0) Lossy = true;
      Out = Clamp(V.Money / CurrencyScale, Range, Lossy);
      return true;
    case TValue::TClass::Float: {
      if (std::isnan(V.Float)) return false;
      const double Whole = std::trunc(V.Float);
      if (Whole != V.Float) Lossy = true;
      if (Whole < static_cast<double>(Range.Min)) {
        Lossy = true;
        Out = Range.Min;
      } else if (Whole >= static_cast<double>(Range.Max) + 1.0) {
        Lossy = true;
        Out = Range.Max;
      } else {
        std::int64_t I = 0;
        // Whole lies in the 64-bit range here, so the truncation succeeds.
        if (!TruncateToInt64(Whole, I)) return false;
        Out = Clamp(I, Range, Lossy);
      }
      return true;
    }
    default:
      return false;
  }
}

// The currency value of V limited to the currency range; False for NaN.
bool ClampedCurrency(const TValue& V, bool& Lossy, Currency& Out) {
  if (CurrencyOfValue(V, Out)) return true;
  if (V.Class == TValue::TClass::Float && std::isnan(V.Float)) return false;
  const bool Negative = V.Class == TValue::TClass::Float ? V.Float < 0 : V.Integer < 0;
  Out = Negative ? std::numeric_limits<Currency>::min() : std::numeric_limits<Currency>::max();
  Lossy = true;
  return true;
}

}  // namespace

bool ConvertConstantValue(TDataType SourceType, std::span<const std::uint8_t> Source, TDataType DestType,
                          bool& Lossy, std::span<std::uint8_t> Dest, std::uint8_t DestScale) {
  Lossy = false;
  const std::int32_t SourceWidth = FixedValueWidth(SourceType);
  const std::int32_t DestWidth = FixedValueWidth(DestType);
  if (SourceWidth == 0 || DestWidth == 0 || Source.size() < static_cast<std::size_t>(SourceWidth) ||
      Dest.size() < static_cast<std::size_t>(DestWidth)) {
    return false;
  }
  if (SourceType == DestType) {
    std::copy_n(Source.begin(), DestWidth, Dest.begin());
    return true;
  }
  TValue V;
  if (!DecodeFixed(SourceType, Source.data(), V)) return false;
  using C = TValue::TClass;
  const bool FromNumber = V.Class == C::Integer || V.Class == C::Float || V.Class == C::Currency;
  switch (DestType) {
    case DT::Date:
    case DT::Timestamp: {
      const bool Listed = (DestType == DT::Date && SourceType == DT::Timestamp) ||
                          (DestType == DT::Timestamp && SourceType == DT::Date);
      std::array<std::uint8_t, 8> Out{};
      if (!Listed || !EncodeValue(V, DestType, Out.data(), static_cast<std::uint16_t>(DestWidth), 0)) return false;
      std::copy_n(Out.begin(), DestWidth, Dest.begin());
      return true;
    }
    case DT::Boolean:
      if (!IsIntegerType(SourceType)) return false;
      StoreUInt16(Dest.data(), V.Integer != 0 ? 1 : 0);
      return true;
    case DT::SmallInt:
    case DT::Word:
    case DT::Integer:
    case DT::LargeInt: {
      std::int64_t I = 0;
      if (!FromNumber || !ClampedInteger(V, IntegerRange(DestType), Lossy, I)) return false;
      StoreUIntN(Dest.data(), static_cast<std::uint64_t>(I), static_cast<std::size_t>(DestWidth));
      return true;
    }
    case DT::Float:
      if (!IsIntegerType(SourceType) && SourceType != DT::Bcd) return false;
      StoreDouble(Dest.data(), V.Class == C::Currency ? static_cast<double>(CurrencyToFloat(V.Money))
                                                                : static_cast<double>(V.Integer));
      return true;
    case DT::Bcd: {
      Currency Money = 0;
      if (!(IsIntegerType(SourceType) || SourceType == DT::Float) || !ClampedCurrency(V, Lossy, Money)) return false;
      // Fewer places than the currency's four round the value; at the ends
      // of the range it is cut instead, so that it stays a currency value.
      Currency Scaled = Money;
      if (DestScale < CurrencyDecimals && !RoundCurrencyToDecimals(DestScale, Money, Scaled)) {
        Scaled = TruncCurrencyToDecimals(DestScale, Money);
      }
      if (Scaled != Money) Lossy = true;
      return StoreBcdValue(Scaled, DestScale, Dest.data());
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Values of expression nodes

std::string_view ValueText(const TExpToken& Token) {
  const auto Size = static_cast<std::size_t>(std::clamp(Token.GetDataSize(), 0, Token.GetBufferSize()));
  // The empty view still points somewhere, so that it can be copied from.
  if (Token.IsNull || Size == 0) return std::string_view("", 0);
  const auto* Chars = reinterpret_cast<const char*>(Token.GetValue());
  return {Chars, strnlen(Chars, Size)};
}

void SetNullValue(TExpToken& Token) {
  Token.IsNull = true;
  const auto Size = static_cast<std::size_t>(std::clamp(Token.GetDataSize(), 0, Token.GetBufferSize()));
  std::fill_n(Token.GetValue(), Size, std::uint8_t{0});
}

namespace {

// Text into a String node of fixed size: cut at a character boundary to
// leave room for the terminator, zero-padded to the node's size.
void PutFixedText(TExpToken& Target, std::string_view Text) {
  const auto Size = static_cast<std::size_t>(std::max(Target.GetDataSize(), 0));
  if (Size == 0) return;
  const std::size_t Keep = Utf8CutLength(Text, Size - 1);
  std::copy_n(Text.data(), Keep, Target.GetValue());
  std::fill(Target.GetValue() + Keep, Target.GetValue() + Size, std::uint8_t{0});
}

// The size a Target without one takes: its type's width, or for texts and
// bytes the larger of a field's and the source's.
std::int32_t TargetSize(const TExpToken& Target, const TExpToken& Source) {
  if (Target.GetDataSize() > 0) return Target.GetDataSize();
  const std::int32_t Width = FixedValueWidth(Target.DataType);
  return Width > 0 ? Width : std::max(Source.GetDataSize(), DataTypeValueSize(Target.DataType, Target.SubType));
}

}  // namespace

void AssignConvertedValue(TExpToken& Target, const TExpToken& Source) {
  if (&Target == &Source) return;
  if (Target.DataType == DT::None) {
    Target.CopyValue(Source);
    return;
  }
  if (Source.IsNull) {
    if (Target.DataType == DT::Blob) Target.SetDataSize(1);
    SetNullValue(Target);
  } else if (Target.DataType == DT::String && (Source.DataType == DT::String || Source.DataType == DT::Blob)) {
    Target.IsNull = false;
    Target.SetDataSize(TargetSize(Target, Source));
    PutFixedText(Target, ValueText(Source));
  } else if (Source.DataType == DT::Blob || Target.DataType == DT::Blob) {
    Target.IsNull = false;
    const std::int32_t Size = std::max(Source.GetDataSize(), 0);
    Target.SetDataSize(Size);
    std::copy_n(Source.GetValue(), Size, Target.GetValue());
  } else {
    // ConvertFieldValue works in place; the scratch holds the larger of the
    // two values (a small one on the stack, the common case).
    constexpr std::int32_t MaxFieldSize = std::numeric_limits<std::uint16_t>::max();
    const std::int32_t SourceSize = std::clamp(Source.GetDataSize(), 0, MaxFieldSize);
    const std::int32_t DestSize = std::min(TargetSize(Target, Source), MaxFieldSize);
    const auto ScratchSize = static_cast<std::size_t>(
        std::max({SourceSize, DestSize, FixedValueWidth(Source.DataType), FixedValueWidth(Target.DataType)}));
    std::array<std::uint8_t, 1024> Small{};
    std::vector<std::uint8_t> Large;
    std::span<std::uint8_t> Scratch(Small);
    if (ScratchSize > Small.size()) {
      Large.resize(ScratchSize);
      Scratch = Large;
    }
    std::copy_n(Source.GetValue(), std::min<std::size_t>(ScratchSize, static_cast<std::size_t>(Source.GetBufferSize())),
                Scratch.begin());
    if (Source.DataType == DT::String && SourceSize > 0) Scratch[static_cast<std::size_t>(SourceSize) - 1] = 0;
    Target.SetDataSize(DestSize);
    if (ConvertFieldValue(Source.DataType, static_cast<std::uint16_t>(SourceSize), Scratch, Target.Scale,
                          static_cast<std::uint16_t>(DestSize), Target.DataType)) {
      Target.IsNull = false;
      std::copy_n(Scratch.begin(), DestSize, Target.GetValue());
      if (Target.DataType == DT::String && DestSize > 0) Target.GetValue()[DestSize - 1] = 0;
    } else {
      SetNullValue(Target);
    }
  }
  if (Target.DataType == DT::Boolean) Target.SetWord(NormalizeBoolean(Target.GetWord()));
}

bool ReadCurrencyValue(const TExpToken& Token, Currency& Money) {
  return Token.GetBufferSize() >= static_cast<std::int32_t>(BcdRecordSize) && LoadBcdValue(Token.GetValue(), Money);
}

Extended ReadFloatValue(TDataType DataType, std::span<const std::uint8_t> Value) {
  TValue V;
  const std::int32_t Width = FixedValueWidth(DataType);
  if (Width == 0 || Value.size() < static_cast<std::size_t>(Width) || DataType == DT::Boolean ||
      !DecodeFixed(DataType, Value.data(), V)) {
    return 0;
  }
  switch (V.Class) {
    case TValue::TClass::Integer: return static_cast<Extended>(V.Integer);
    case TValue::TClass::Float: return V.Float;
    case TValue::TClass::Currency: return CurrencyToFloat(V.Money);
    default: return 0;
  }
}

Extended ReadFloatValue(const TExpToken& Token) {
  return ReadFloatValue(Token.DataType, {Token.GetValue(), static_cast<std::size_t>(Token.GetBufferSize())});
}

std::int32_t ReadIntegerValue(TDataType DataType, std::span<const std::uint8_t> Value) {
  if (!IsIntegerType(DataType) || Value.size() < static_cast<std::size_t>(FixedValueWidth(DataType))) return 0;
  TValue V;
  if (!DecodeFixed(DataType, Value.data(), V)) return 0;
  bool Lossy = false;
  return static_cast<std::int32_t>(Clamp(V.Integer, IntegerRange(DT::Integer), Lossy));
}

std::int32_t ReadIntegerValue(const TExpToken& Token) {
  return ReadIntegerValue(Token.DataType, {Token.GetValue(), static_cast<std::size_t>(Token.GetBufferSize())});
}

}  // namespace brisel
