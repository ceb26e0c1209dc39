#include "engine/expr/OperatorEval.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTypes.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/DateTime.h"

namespace brisel {
namespace {

using DT = TDataType;
using Int128 = __int128;

constexpr bool IsText(TDataType T) { return T == DT::String || T == DT::Blob; }
constexpr bool IsInteger(TDataType T) {
  return T == DT::SmallInt || T == DT::Integer || T == DT::Word || T == DT::LargeInt;
}
constexpr bool IsNumber(TDataType T) { return IsInteger(T) || T == DT::Float || T == DT::Bcd; }
constexpr bool IsBytes(TDataType T) { return T == DT::Bytes || T == DT::VarBytes; }
constexpr bool IsDateTime(TDataType T) { return T == DT::Date || T == DT::Time || T == DT::Timestamp; }

// Fixed-width fields at the start of a value, read inline: these run for
// every operand of every row. A node without a buffer reads as 0.
inline const std::uint8_t* FixedBytes(const TExpToken& T) {
  static constexpr std::uint8_t Zero[8] = {};
  return T.GetBufferSize() >= 8 ? T.GetValue() : Zero;
}
inline std::uint16_t WordOf(const TExpToken& T) { return LoadUInt16(FixedBytes(T)); }
inline std::int32_t Int32Of(const TExpToken& T) { return LoadInt32(FixedBytes(T)); }
inline std::int64_t Int64Of(const TExpToken& T) { return LoadInt64(FixedBytes(T)); }
inline double DoubleOf(const TExpToken& T) { return LoadDouble(FixedBytes(T)); }

// Sizes a result for a fixed-width value of Width bytes and answers where
// to write it.
inline std::uint8_t* FixedResult(TExpToken& R, std::int32_t Width) {
  if (R.GetDataSize() != Width || R.GetBufferSize() < Width) R.SetDataSize(Width);
  return R.GetValue();
}

// The integer in a Boolean, integer, Date or Time value.
std::int64_t IntegerOf(const TExpToken& T) {
  switch (T.DataType) {
    case DT::Boolean:
    case DT::Word: return WordOf(T);
    case DT::SmallInt: return static_cast<std::int16_t>(WordOf(T));
    case DT::LargeInt: return Int64Of(T);
    default: return Int32Of(T);
  }
}

// A number as an 80-bit float: integers exactly, BCD as currency / 10,000.
Extended NumberOf(const TExpToken& T) {
  if (T.DataType == DT::Float) return DoubleOf(T);
  if (T.DataType == DT::Bcd) return ReadFloatValue(T);
  return static_cast<Extended>(IntegerOf(T));
}

// ---------------------------------------------------------------------------
// Comparisons

enum class TOrder : std::uint8_t { Less, Equal, Greater, Unordered, Incomparable };

template <typename T>
TOrder OrderOf(T A, T B) {
  if (A < B) return TOrder::Less;
  if (B < A) return TOrder::Greater;
  return A == B ? TOrder::Equal : TOrder::Unordered;
}

TOrder OrderOfSign(int Sign) { return Sign < 0 ? TOrder::Less : Sign > 0 ? TOrder::Greater : TOrder::Equal; }

bool Holds(TExpCode Code, TOrder Order) {
  switch (Order) {
    case TOrder::Less: return Code == TExpCode::NotEqual || Code == TExpCode::Less || Code == TExpCode::LessEqual;
    case TOrder::Equal: return Code == TExpCode::Equal || Code == TExpCode::GreaterEqual || Code == TExpCode::LessEqual;
    case TOrder::Greater:
      return Code == TExpCode::NotEqual || Code == TExpCode::Greater || Code == TExpCode::GreaterEqual;
    case TOrder::Unordered: return Code == TExpCode::NotEqual;  // NaN equals nothing
    case TOrder::Incomparable: return false;
  }
  return false;
}

// Integers compare exactly, a BCD through its currency value (the other side
// scaled by 10,000). A BCD against a Float compares as doubles, the BCD
// rounded once to the double nearest its decimal value, so that 0.10 equals
// the float literal 0.1 (scaling the float instead would carry its binary
// error into the comparison). A Float with anything else: 80-bit floats.
TOrder CompareNumbers(const TExpToken& L, const TExpToken& R) {
  if (IsInteger(L.DataType) && IsInteger(R.DataType)) return OrderOf(IntegerOf(L), IntegerOf(R));
  if (L.DataType == DT::Bcd || R.DataType == DT::Bcd) {
    const bool AnyFloat = L.DataType == DT::Float || R.DataType == DT::Float;
    Int128 Scaled[2] = {};
    Extended Floats[2] = {};
    const TExpToken* Sides[2] = {&L, &R};
    for (int i = 0; i < 2; ++i) {
      const TExpToken& T = *Sides[i];
      Currency Money = 0;
      if (T.DataType == DT::Bcd) {
        if (!ReadCurrencyValue(T, Money)) return TOrder::Incomparable;
        Scaled[i] = Money;
        Floats[i] = static_cast<double>(Money) / CurrencyScale;
      } else if (T.DataType == DT::Float) {
        Floats[i] = DoubleOf(T);
      } else {
        Scaled[i] = static_cast<Int128>(IntegerOf(T)) * CurrencyScale;
      }
    }
    return AnyFloat ? OrderOf(Floats[0], Floats[1]) : OrderOf(Scaled[0], Scaled[1]);
  }
  return OrderOf(NumberOf(L), NumberOf(R));
}

// A Date as an engine timestamp: that day at midnight in milliseconds.
Extended DateAsTimestamp(const TExpToken& T) {
  return T.DataType == DT::Date ? static_cast<Extended>(std::int64_t{Int32Of(T)} * MSecsPerDay)
                                : static_cast<Extended>(DoubleOf(T));
}

TOrder CompareNonNull(const TExpToken& L, const TExpToken& R, TLocaleId Locale) {
  const TDataType LT = L.DataType;
  const TDataType RT = R.DataType;
  if (IsText(LT) && IsText(RT)) return OrderOfSign(LocaleCompareStr(Locale, ValueText(L), ValueText(R), false, 0));
  if (IsNumber(LT) && IsNumber(RT)) return CompareNumbers(L, R);
  if ((LT == DT::Date && RT == DT::Date) || (LT == DT::Time && RT == DT::Time)) return OrderOf(Int32Of(L), Int32Of(R));
  if ((LT == DT::Date || LT == DT::Timestamp) && (RT == DT::Date || RT == DT::Timestamp)) {
    return OrderOf(DateAsTimestamp(L), DateAsTimestamp(R));
  }
  return TOrder::Incomparable;
}

// Bytes values compare as unsigned bytes, the shorter first when their
// common bytes tie; the longer one's rest holding only zeros makes them
// equal (fixed-size fields are zero-padded), so that the order agrees with
// equality.
TOrder CompareBytesValues(const TExpToken& L, const TExpToken& R) {
  const auto SizeOf = [](const TExpToken& T) {
    return static_cast<std::size_t>(std::clamp(T.GetDataSize(), 0, T.GetBufferSize()));
  };
  const std::size_t LSize = SizeOf(L);
  const std::size_t RSize = SizeOf(R);
  const std::size_t Common = std::min(LSize, RSize);
  if (Common > 0) {
    if (const int Sign = std::memcmp(L.GetValue(), R.GetValue(), Common); Sign != 0) return OrderOfSign(Sign);
  }
  const TExpToken& Longer = LSize > RSize ? L : R;
  const std::uint8_t* Rest = Longer.GetValue() + Common;
  if (std::all_of(Rest, Rest + (std::max(LSize, RSize) - Common), [](std::uint8_t B) { return B == 0; })) {
    return TOrder::Equal;
  }
  return LSize < RSize ? TOrder::Less : TOrder::Greater;
}

// ---------------------------------------------------------------------------
// Arithmetic

// Dest := Num / Den rounded to the nearest, halves to even (the processor's
// rounding of currency); False when it leaves the currency range.
bool RoundedQuotient(Int128 Num, Int128 Den, Currency& Dest) {
  Int128 Q = Num / Den;
  const Int128 Rem = Num % Den;
  const Int128 TwiceRem = Rem < 0 ? -2 * Rem : 2 * Rem;
  const Int128 AbsDen = Den < 0 ? -Den : Den;
  if (TwiceRem > AbsDen || (TwiceRem == AbsDen && (Q & 1) != 0)) Q += ((Num < 0) != (Den < 0)) ? -1 : 1;
  if (Q < std::numeric_limits<Currency>::min() || Q > std::numeric_limits<Currency>::max()) return false;
  Dest = static_cast<Currency>(Q);
  return true;
}

void JoinTexts(const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  std::string_view A = ValueText(L);
  std::string_view B = ValueText(R);
  constexpr std::size_t Limit = MaxComputedTextSize - 1;
  if (A.size() > Limit) A = A.substr(0, Utf8CutLength(A, Limit));
  if (B.size() > Limit - A.size()) B = B.substr(0, Utf8CutLength(B, Limit - A.size()));
  const std::size_t Length = A.size() + B.size();
  const std::int64_t Declared = std::int64_t{L.GetDataSize()} + R.GetDataSize() - 1;
  const auto Size = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(Declared, static_cast<std::int64_t>(Length) + 1, MaxComputedTextSize));
  if (L.DataType == DT::String && R.DataType == DT::String) {
    Result.DataType = DT::String;
  } else {
    Result.DataType = DT::Blob;
    Result.SubType = TSubType::Memo;
  }
  Result.Scale = 0;
  Result.SetDataSize(Size);
  std::uint8_t* Out = Result.GetValue();
  std::memcpy(Out, A.data(), A.size());
  std::memcpy(Out + A.size(), B.data(), B.size());
  std::fill(Out + Length, Out + Size, std::uint8_t{0});
  // An empty text is NULL, as the empty literal is.
  Result.IsNull = Length == 0;
}

// Date, Time and Timestamp arithmetic; False when no side is one of them.
bool DateTimeArithmetic(TExpCode Code, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const TDataType LT = L.DataType;
  const TDataType RT = R.DataType;
  if (!IsDateTime(LT) && !IsDateTime(RT)) return false;
  const bool Add = Code == TExpCode::Add;
  const bool Subtract = Code == TExpCode::Subtract;
  if (IsDateTime(LT) && IsInteger(RT) && (Add || Subtract)) {
    const std::int64_t N = IntegerOf(R);
    if (LT == DT::Timestamp) {
      SetFloatResult(Result, DT::Timestamp, Add ? Extended{DoubleOf(L)} + N : Extended{DoubleOf(L)} - N);
      return true;
    }
    // A day number or a time plus a 64-bit count: checked in 64 bits, then
    // held to 32.
    std::int64_t Sum = 0;
    const bool Overflow = Add ? __builtin_add_overflow(std::int64_t{Int32Of(L)}, N, &Sum)
                              : __builtin_sub_overflow(std::int64_t{Int32Of(L)}, N, &Sum);
    if (Overflow) {
      SetNullValue(Result);
    } else {
      SetInt32Result(Result, LT, Sum);
    }
    return true;
  }
  if (Add && IsInteger(LT) && IsDateTime(RT)) return DateTimeArithmetic(Code, R, L, Result);
  if (Subtract && LT == RT && LT != DT::Timestamp) {
    // Days between two dates, milliseconds between two times.
    SetInt32Result(Result, DT::Integer, std::int64_t{Int32Of(L)} - Int32Of(R));
    return true;
  }
  if (Subtract && LT == DT::Timestamp) {
    // A time of day taken from a timestamp leaves a timestamp; between two
    // moments (a Date counting from its midnight) lie milliseconds, a Float.
    switch (RT) {
      case DT::Date:
      case DT::Timestamp: SetFloatResult(Result, DT::Float, Extended{DoubleOf(L)} - DateAsTimestamp(R)); break;
      case DT::Time: SetFloatResult(Result, DT::Timestamp, Extended{DoubleOf(L)} - Int32Of(R)); break;
      default: SetNullValue(Result); break;
    }
    return true;
  }
  SetNullValue(Result);
  return true;
}

void IntegerArithmetic(TExpCode Code, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const std::int64_t A = IntegerOf(L);
  const std::int64_t B = IntegerOf(R);
  std::int64_t V = 0;
  bool Overflow = false;
  switch (Code) {
    case TExpCode::Add: Overflow = __builtin_add_overflow(A, B, &V); break;
    case TExpCode::Subtract: Overflow = __builtin_sub_overflow(A, B, &V); break;
    case TExpCode::Multiply: Overflow = __builtin_mul_overflow(A, B, &V); break;
    case TExpCode::Divide:
      if (B == 0) {
        SetNullValue(Result);
      } else {
        SetFloatResult(Result, DT::Float, static_cast<Extended>(A) / static_cast<Extended>(B));
      }
      return;
    case TExpCode::Mod:
      if (B == 0) {
        SetNullValue(Result);
        return;
      }
      // The remainder has the dividend's sign; -2^63 MOD -1 is 0, not a trap.
      V = B == -1 ? 0 : A % B;
      break;
    default: SetNullValue(Result); return;
  }
  if (Overflow) {
    SetNullValue(Result);
  } else if (L.DataType == DT::LargeInt || R.DataType == DT::LargeInt) {
    SetInt64Result(Result, V);
  } else {
    SetInt32Result(Result, DT::Integer, V);
  }
}

void FloatArithmetic(TExpCode Code, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const Extended A = NumberOf(L);
  const Extended B = NumberOf(R);
  switch (Code) {
    case TExpCode::Add: SetFloatResult(Result, DT::Float, A + B); return;
    case TExpCode::Subtract: SetFloatResult(Result, DT::Float, A - B); return;
    case TExpCode::Multiply: SetFloatResult(Result, DT::Float, A * B); return;
    case TExpCode::Divide:
      if (B == 0) {
        SetNullValue(Result);
      } else {
        SetFloatResult(Result, DT::Float, A / B);
      }
      return;
    default: SetNullValue(Result); return;
  }
}

// BCD with BCD or with an integer: exact currency arithmetic, rounded to the
// nearest 1/10,000.
void CurrencyArithmetic(TExpCode Code, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const bool LeftBcd = L.DataType == DT::Bcd;
  const bool RightBcd = R.DataType == DT::Bcd;
  Currency A = 0;
  Currency B = 0;
  if ((LeftBcd && !ReadCurrencyValue(L, A)) || (RightBcd && !ReadCurrencyValue(R, B))) {
    SetNullValue(Result);
    return;
  }
  Currency V = 0;
  bool Ok = false;
  if (LeftBcd && RightBcd) {
    switch (Code) {
      case TExpCode::Add: Ok = CurrencyAdd(A, B, V); break;
      case TExpCode::Subtract: Ok = CurrencySubtract(A, B, V); break;
      case TExpCode::Multiply: Ok = CurrencyMultiply(A, B, V); break;
      case TExpCode::Divide: Ok = B != 0 && CurrencyDivide(A, B, V); break;
      default: break;
    }
  } else {
    // One side is a whole number N; the other's currency value is M.
    const std::int64_t N = IntegerOf(LeftBcd ? R : L);
    const Currency M = LeftBcd ? A : B;
    Currency Units = 0;
    switch (Code) {
      case TExpCode::Add: Ok = Int64ToCurrency(N, Units) && CurrencyAdd(M, Units, V); break;
      case TExpCode::Subtract:
        Ok = Int64ToCurrency(N, Units) && (LeftBcd ? CurrencySubtract(M, Units, V) : CurrencySubtract(Units, M, V));
        break;
      case TExpCode::Multiply: Ok = RoundedQuotient(static_cast<Int128>(M) * N, 1, V); break;
      case TExpCode::Divide:
        if (LeftBcd) {
          Ok = N != 0 && RoundedQuotient(M, N, V);
        } else {
          Ok = M != 0 && RoundedQuotient(static_cast<Int128>(N) * CurrencyScale * CurrencyScale, M, V);
        }
        break;
      default: break;
    }
  }
  if (!Ok) {
    SetNullValue(Result);
    return;
  }
  // BCD with BCD keeps the larger scale, so that no operand loses places;
  // BCD with a whole number the BCD's.
  SetCurrencyResult(Result, V, LeftBcd && RightBcd ? std::max(L.Scale, R.Scale) : LeftBcd ? L.Scale : R.Scale);
}

void Arithmetic(TExpCode Code, const TExpToken& L, const TExpToken& R, TExpToken& Result) {
  const TDataType LT = L.DataType;
  const TDataType RT = R.DataType;
  if (Code == TExpCode::Add && (IsText(LT) || IsText(RT))) {
    // Texts join whatever their NULL flags say: a NULL text is empty.
    if (IsText(LT) && IsText(RT)) {
      JoinTexts(L, R, Result);
    } else {
      SetNullValue(Result);
    }
    return;
  }
  if (L.IsNull || R.IsNull) {
    SetNullValue(Result);
  } else if (DateTimeArithmetic(Code, L, R, Result)) {
    // done
  } else if (!IsNumber(LT) || !IsNumber(RT)) {
    SetNullValue(Result);
  } else if (LT == DT::Float || RT == DT::Float) {
    FloatArithmetic(Code, L, R, Result);
  } else if (LT == DT::Bcd || RT == DT::Bcd) {
    CurrencyArithmetic(Code, L, R, Result);
  } else {
    IntegerArithmetic(Code, L, R, Result);
  }
}

}  // namespace

void SetBooleanResult(TExpToken& R, bool V) {
  R.DataType = DT::Boolean;
  StoreUInt16(FixedResult(R, 2), V ? 1 : 0);
}

void SetInt32Result(TExpToken& R, TDataType Type, std::int64_t V) {
  if (V < std::numeric_limits<std::int32_t>::min() || V > std::numeric_limits<std::int32_t>::max()) {
    SetNullValue(R);
    return;
  }
  R.DataType = Type;
  StoreInt32(FixedResult(R, 4), static_cast<std::int32_t>(V));
}

void SetInt64Result(TExpToken& R, std::int64_t V) {
  R.DataType = DT::LargeInt;
  StoreInt64(FixedResult(R, 8), V);
}

void SetFloatResult(TExpToken& R, TDataType Type, long double V) {
  const auto D = static_cast<double>(V);
  if (!std::isfinite(D)) {
    SetNullValue(R);
    return;
  }
  R.DataType = Type;
  StoreDouble(FixedResult(R, 8), D);
}

void SetCurrencyResult(TExpToken& R, std::int64_t Money, std::uint8_t Scale) {
  R.DataType = DT::Bcd;
  R.SetDataSize(FixedValueWidth(DT::Bcd));
  if (!StoreBcdValue(Money, Scale, R.GetValue())) {
    SetNullValue(R);
    return;
  }
  R.Scale = Scale;
}

void SetTextResult(TExpToken& R, std::string_view Text) {
  if (R.DataType != DT::String && R.DataType != DT::Blob) R.DataType = DT::String;
  R.SetDataSize(static_cast<std::int32_t>(Text.size() + 1));
  std::uint8_t* Out = R.GetValue();
  if (!Text.empty()) std::memcpy(Out, Text.data(), Text.size());
  Out[Text.size()] = 0;
  R.IsNull = Text.empty();
}

bool IsTrueValue(const TExpToken& T) {
  if (T.IsNull) return false;
  switch (T.DataType) {
    case DT::Integer:
    case DT::Date:
    case DT::Time: return Int32Of(T) != 0;
    case DT::LargeInt: return Int64Of(T) != 0;
    case DT::Float:
    case DT::Timestamp: return DoubleOf(T) != 0.0;
    case DT::Bcd: {
      Currency Money = 0;
      return ReadCurrencyValue(T, Money) && Money != 0;
    }
    default: return WordOf(T) != 0;
  }
}

bool CompareValues(TExpCode Code, const TExpToken& L, const TExpToken& R, TLocaleId Locale) {
  if (!IsComparisonCode(Code)) return false;
  const TDataType LT = L.DataType;
  const TDataType RT = R.DataType;
  const bool Ordering = Code >= TExpCode::Greater;
  // The order of texts ignores the NULL flags: a NULL text, and an untyped
  // NULL against a text, read as the empty text.
  if (Ordering && (IsText(LT) || IsText(RT)) && (IsText(LT) || LT == DT::None) && (IsText(RT) || RT == DT::None)) {
    return Holds(Code, OrderOfSign(LocaleCompareStr(Locale, ValueText(L), ValueText(R), false, 0)));
  }
  if (L.IsNull || R.IsNull) {
    const bool Both = L.IsNull && R.IsNull;
    switch (Code) {
      case TExpCode::Equal: return Both;
      case TExpCode::NotEqual: return !Both;
      case TExpCode::GreaterEqual:
      case TExpCode::LessEqual: return Both;
      default: return false;
    }
  }
  // Booleans compare for equality only.
  const bool BooleanPair = (LT == DT::Boolean && (RT == DT::Boolean || IsInteger(RT))) ||
                           (RT == DT::Boolean && IsInteger(LT));
  if (BooleanPair) {
    if (Ordering) return false;
    return (Code == TExpCode::Equal) == ((IntegerOf(L) != 0) == (IntegerOf(R) != 0));
  }
  if (IsBytes(LT) && IsBytes(RT)) return Holds(Code, CompareBytesValues(L, R));
  return Holds(Code, CompareNonNull(L, R, Locale));
}

void EvaluateUnaryOperator(TExpCode Code, const TExpToken& Operand, TExpToken& Result) {
  if (Code == TExpCode::Not) {
    SetBooleanResult(Result, !IsTrueValue(Operand));
    return;
  }
  if (Operand.IsNull || (Code != TExpCode::Negate && Code != TExpCode::Plus)) {
    SetNullValue(Result);
    return;
  }
  if (Code == TExpCode::Plus) {
    Result.CopyValue(Operand);
    return;
  }
  const TDataType Type = Operand.DataType;
  switch (Type) {
    case DT::Date:
    case DT::Time:
    case DT::Integer: SetInt32Result(Result, Type, -std::int64_t{Int32Of(Operand)}); return;
    case DT::SmallInt: {
      // -(-32768) and the negative of a Word other than 0 do not exist in
      // their 16 bits.
      const std::int64_t V = -IntegerOf(Operand);
      if (V > std::numeric_limits<std::int16_t>::max()) break;
      Result.DataType = Type;
      Result.SetWord(static_cast<std::uint16_t>(V));
      return;
    }
    case DT::Word:
      if (WordOf(Operand) != 0) break;
      Result.DataType = Type;
      Result.SetWord(0);
      return;
    case DT::Float:
    case DT::Timestamp: SetFloatResult(Result, Type, -Extended{DoubleOf(Operand)}); return;
    case DT::LargeInt:
      if (Int64Of(Operand) == std::numeric_limits<std::int64_t>::min()) break;
      SetInt64Result(Result, -Int64Of(Operand));
      return;
    case DT::Bcd: {
      Currency Money = 0;
      if (!ReadCurrencyValue(Operand, Money) || !CurrencyNegate(Money, Money)) break;
      SetCurrencyResult(Result, Money, Operand.Scale);
      return;
    }
    default: break;
  }
  SetNullValue(Result);
}

void EvaluateBinaryOperator(TExpCode Code, const TExpToken& Left, const TExpToken& Right, TLocaleId Locale,
                            TExpToken& Result) {
  switch (Code) {
    case TExpCode::Equal:
    case TExpCode::NotEqual:
    case TExpCode::Greater:
    case TExpCode::Less:
    case TExpCode::GreaterEqual:
    case TExpCode::LessEqual: SetBooleanResult(Result, CompareValues(Code, Left, Right, Locale)); return;
    case TExpCode::And: SetBooleanResult(Result, IsTrueValue(Left) && IsTrueValue(Right)); return;
    case TExpCode::Or: SetBooleanResult(Result, IsTrueValue(Left) || IsTrueValue(Right)); return;
    default: Arithmetic(Code, Left, Right, Result); return;
  }
}

void EvaluatePartialComparison(TExpCode Code, const TExpToken& Left, const TExpToken& Right,
                               std::int32_t CompareLength, bool CaseInsensitive, TLocaleId Locale, TExpToken& Result) {
  bool Outcome;
  if (Left.IsNull || Right.IsNull) {
    const bool Both = Left.IsNull && Right.IsNull;
    Outcome = Code == TExpCode::Equal ? Both : !Both;
  } else if (IsText(Left.DataType) && IsText(Right.DataType)) {
    const auto Length = static_cast<std::uint32_t>(std::max(CompareLength, 0));
    const bool Same = LocaleCompareStr(Locale, ValueText(Left), ValueText(Right), CaseInsensitive, Length) == 0;
    Outcome = Code == TExpCode::Equal ? Same : !Same;
  } else {
    Outcome = CompareValues(Code, Left, Right, Locale);
  }
  SetBooleanResult(Result, Outcome);
}

}  // namespace brisel
