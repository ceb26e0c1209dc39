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

constexpr bool IsText(TDataType t) { return t == DT::String || t == DT::Blob; }
constexpr bool IsNumber(TDataType t) { return IsIntegerType(t) || t == DT::Float || t == DT::Bcd; }
constexpr bool IsBytes(TDataType t) { return t == DT::Bytes || t == DT::VarBytes; }
constexpr bool IsDateTime(TDataType t) { return t == DT::Date || t == DT::Time || t == DT::Timestamp; }

// Fixed-width fields at the start of a value, read inline: these run for
// every operand of every row. A node without a buffer reads as 0.
inline const std::uint8_t* FixedBytes(const TExpToken& t) {
  static constexpr std::uint8_t zero[8] = {};
  return t.GetBufferSize() >= 8 ? t.GetValue() : zero;
}
inline std::uint16_t WordOf(const TExpToken& t) { return LoadUInt16(FixedBytes(t)); }
inline std::int32_t Int32Of(const TExpToken& t) { return LoadInt32(FixedBytes(t)); }
inline std::int64_t Int64Of(const TExpToken& t) { return LoadInt64(FixedBytes(t)); }
inline double DoubleOf(const TExpToken& t) { return LoadDouble(FixedBytes(t)); }

// Sizes a result for a fixed-width value of width bytes and answers where
// to write it.
inline std::uint8_t* FixedResult(TExpToken& r, std::int32_t width) {
  if (r.GetDataSize() != width || r.GetBufferSize() < width) r.SetDataSize(width);
  return r.GetValue();
}

// The integer in a Boolean, integer, Date or Time value.
std::int64_t IntegerOf(const TExpToken& t) {
  switch (t.DataType) {
    case DT::Boolean:
    case DT::Word: return WordOf(t);
    case DT::SmallInt: return static_cast<std::int16_t>(WordOf(t));
    case DT::LargeInt: return Int64Of(t);
    default: return Int32Of(t);
  }
}

// A number as an 80-bit float: integers exactly, BCD as currency / 10,000.
Extended NumberOf(const TExpToken& t) {
  if (t.DataType == DT::Float) return DoubleOf(t);
  if (t.DataType == DT::Bcd) return ReadFloatValue(t);
  return static_cast<Extended>(IntegerOf(t));
}

// ---------------------------------------------------------------------------
// Comparisons

enum class TOrder : std::uint8_t { Less, Equal, Greater, Unordered, Incomparable };

template <typename T>
TOrder OrderOf(T a, T b) {
  if (a < b) return TOrder::Less;
  if (b < a) return TOrder::Greater;
  return a == b ? TOrder::Equal : TOrder::Unordered;
}

TOrder OrderOfSign(int sign) { return sign < 0 ? TOrder::Less : sign > 0 ? TOrder::Greater : TOrder::Equal; }

bool Holds(TExpCode code, TOrder order) {
  switch (order) {
    case TOrder::Less: return code == TExpCode::NotEqual || code == TExpCode::Less || code == TExpCode::LessEqual;
    case TOrder::Equal: return code == TExpCode::Equal || code == TExpCode::GreaterEqual || code == TExpCode::LessEqual;
    case TOrder::Greater:
      return code == TExpCode::NotEqual || code == TExpCode::Greater || code == TExpCode::GreaterEqual;
    case TOrder::Unordered: return code == TExpCode::NotEqual;  // NaN equals nothing
    case TOrder::Incomparable: return false;
  }
  return false;
}

// Integers compare exactly, a BCD through its currency value (the other side
// scaled by 10,000). A BCD against a Float compares as doubles, the BCD
// rounded once to the double nearest its decimal value, so that 0.10 equals
// the float literal 0.1 (scaling the float instead would carry its binary
// error into the comparison). A Float with anything else: 80-bit floats.
TOrder CompareNumbers(const TExpToken& l, const TExpToken& r) {
  if (IsIntegerType(l.DataType) && IsIntegerType(r.DataType)) return OrderOf(IntegerOf(l), IntegerOf(r));
  if (l.DataType == DT::Bcd || r.DataType == DT::Bcd) {
    const bool anyFloat = l.DataType == DT::Float || r.DataType == DT::Float;
    Int128 scaled[2] = {};
    Extended floats[2] = {};
    const TExpToken* sides[2] = {&l, &r};
    for (int i = 0; i < 2; ++i) {
      const TExpToken& t = *sides[i];
      Currency money = 0;
      if (t.DataType == DT::Bcd) {
        if (!ReadCurrencyValue(t, money)) return TOrder::Incomparable;
        scaled[i] = money;
        floats[i] = static_cast<double>(money) / CurrencyScale;
      } else if (t.DataType == DT::Float) {
        floats[i] = DoubleOf(t);
      } else {
        scaled[i] = static_cast<Int128>(IntegerOf(t)) * CurrencyScale;
      }
    }
    return anyFloat ? OrderOf(floats[0], floats[1]) : OrderOf(scaled[0], scaled[1]);
  }
  return OrderOf(NumberOf(l), NumberOf(r));
}

// A Date as an engine timestamp: that day at midnight in milliseconds.
Extended DateAsTimestamp(const TExpToken& t) {
  return t.DataType == DT::Date ? static_cast<Extended>(std::int64_t{Int32Of(t)} * MSecsPerDay)
                                : static_cast<Extended>(DoubleOf(t));
}

TOrder CompareNonNull(const TExpToken& l, const TExpToken& r, TLocaleId locale) {
  const TDataType lt = l.DataType;
  const TDataType rt = r.DataType;
  if (IsText(lt) && IsText(rt)) return OrderOfSign(LocaleCompareStr(locale, ValueText(l), ValueText(r), false, 0));
  if (IsNumber(lt) && IsNumber(rt)) return CompareNumbers(l, r);
  if ((lt == DT::Date && rt == DT::Date) || (lt == DT::Time && rt == DT::Time)) return OrderOf(Int32Of(l), Int32Of(r));
  if ((lt == DT::Date || lt == DT::Timestamp) && (rt == DT::Date || rt == DT::Timestamp)) {
    return OrderOf(DateAsTimestamp(l), DateAsTimestamp(r));
  }
  return TOrder::Incomparable;
}

// Bytes values compare as unsigned bytes, the shorter first when their
// common bytes tie; the longer one's rest holding only zeros makes them
// equal (fixed-size fields are zero-padded), so that the order agrees with
// equality.
TOrder CompareBytesValues(const TExpToken& l, const TExpToken& r) {
  const auto sizeOf = [](const TExpToken& t) {
    return static_cast<std::size_t>(std::clamp(t.GetDataSize(), 0, t.GetBufferSize()));
  };
  const std::size_t lSize = sizeOf(l);
  const std::size_t rSize = sizeOf(r);
  const std::size_t common = std::min(lSize, rSize);
  if (common > 0) {
    if (const int sign = std::memcmp(l.GetValue(), r.GetValue(), common); sign != 0) return OrderOfSign(sign);
  }
  const TExpToken& longer = lSize > rSize ? l : r;
  const std::uint8_t* rest = longer.GetValue() + common;
  if (std::all_of(rest, rest + (std::max(lSize, rSize) - common), [](std::uint8_t b) { return b == 0; })) {
    return TOrder::Equal;
  }
  return lSize < rSize ? TOrder::Less : TOrder::Greater;
}

// ---------------------------------------------------------------------------
// Arithmetic

// dest := num / den rounded to the nearest, halves to even (the processor's
// rounding of currency); False when it leaves the currency range.
bool RoundedQuotient(Int128 num, Int128 den, Currency& dest) {
  Int128 q = num / den;
  const Int128 rem = num % den;
  const Int128 twiceRem = rem < 0 ? -2 * rem : 2 * rem;
  const Int128 absDen = den < 0 ? -den : den;
  if (twiceRem > absDen || (twiceRem == absDen && (q & 1) != 0)) q += ((num < 0) != (den < 0)) ? -1 : 1;
  if (q < std::numeric_limits<Currency>::min() || q > std::numeric_limits<Currency>::max()) return false;
  dest = static_cast<Currency>(q);
  return true;
}

void JoinTexts(const TExpToken& l, const TExpToken& r, TExpToken& result) {
  std::string_view a = ValueText(l);
  std::string_view b = ValueText(r);
  constexpr std::size_t limit = MaxComputedTextSize - 1;
  if (a.size() > limit) a = a.substr(0, Utf8CutLength(a, limit));
  if (b.size() > limit - a.size()) b = b.substr(0, Utf8CutLength(b, limit - a.size()));
  const std::size_t length = a.size() + b.size();
  const std::int64_t declared = std::int64_t{l.GetDataSize()} + r.GetDataSize() - 1;
  const auto size = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(declared, static_cast<std::int64_t>(length) + 1, MaxComputedTextSize));
  if (l.DataType == DT::String && r.DataType == DT::String) {
    result.DataType = DT::String;
  } else {
    result.DataType = DT::Blob;
    result.SubType = TSubType::Memo;
  }
  result.Scale = 0;
  result.SetDataSize(size);
  std::uint8_t* out = result.GetValue();
  std::memcpy(out, a.data(), a.size());
  std::memcpy(out + a.size(), b.data(), b.size());
  std::fill(out + length, out + size, std::uint8_t{0});
  // An empty text is NULL, as the empty literal is.
  result.IsNull = length == 0;
}

// Date, Time and Timestamp arithmetic; False when no side is one of them.
bool DateTimeArithmetic(TExpCode code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const TDataType lt = l.DataType;
  const TDataType rt = r.DataType;
  if (!IsDateTime(lt) && !IsDateTime(rt)) return false;
  const bool add = code == TExpCode::Add;
  const bool subtract = code == TExpCode::Subtract;
  if (IsDateTime(lt) && IsIntegerType(rt) && (add || subtract)) {
    const std::int64_t n = IntegerOf(r);
    if (lt == DT::Timestamp) {
      SetFloatResult(result, DT::Timestamp, add ? Extended{DoubleOf(l)} + n : Extended{DoubleOf(l)} - n);
      return true;
    }
    // A day number or a time plus a 64-bit count: checked in 64 bits, then
    // held to 32.
    std::int64_t sum = 0;
    const bool overflow = add ? __builtin_add_overflow(std::int64_t{Int32Of(l)}, n, &sum)
                              : __builtin_sub_overflow(std::int64_t{Int32Of(l)}, n, &sum);
    if (overflow) {
      SetNullValue(result);
    } else {
      SetInt32Result(result, lt, sum);
    }
    return true;
  }
  if (add && IsIntegerType(lt) && IsDateTime(rt)) return DateTimeArithmetic(code, r, l, result);
  if (subtract && lt == rt && lt != DT::Timestamp) {
    // Days between two dates, milliseconds between two times.
    SetInt32Result(result, DT::Integer, std::int64_t{Int32Of(l)} - Int32Of(r));
    return true;
  }
  if (subtract && lt == DT::Timestamp) {
    // A time of day taken from a timestamp leaves a timestamp; between two
    // moments (a Date counting from its midnight) lie milliseconds, a Float.
    switch (rt) {
      case DT::Date:
      case DT::Timestamp: SetFloatResult(result, DT::Float, Extended{DoubleOf(l)} - DateAsTimestamp(r)); break;
      case DT::Time: SetFloatResult(result, DT::Timestamp, Extended{DoubleOf(l)} - Int32Of(r)); break;
      default: SetNullValue(result); break;
    }
    return true;
  }
  SetNullValue(result);
  return true;
}

void IntegerArithmetic(TExpCode code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const std::int64_t a = IntegerOf(l);
  const std::int64_t b = IntegerOf(r);
  std::int64_t v = 0;
  bool overflow = false;
  switch (code) {
    case TExpCode::Add: overflow = __builtin_add_overflow(a, b, &v); break;
    case TExpCode::Subtract: overflow = __builtin_sub_overflow(a, b, &v); break;
    case TExpCode::Multiply: overflow = __builtin_mul_overflow(a, b, &v); break;
    case TExpCode::Divide:
      if (b == 0) {
        SetNullValue(result);
      } else {
        SetFloatResult(result, DT::Float, static_cast<Extended>(a) / static_cast<Extended>(b));
      }
      return;
    case TExpCode::Mod:
      if (b == 0) {
        SetNullValue(result);
        return;
      }
      // The remainder has the dividend's sign; -2^63 MOD -1 is 0, not a trap.
      v = b == -1 ? 0 : a % b;
      break;
    default: SetNullValue(result); return;
  }
  if (overflow) {
    SetNullValue(result);
  } else if (l.DataType == DT::LargeInt || r.DataType == DT::LargeInt) {
    SetInt64Result(result, v);
  } else {
    SetInt32Result(result, DT::Integer, v);
  }
}

void FloatArithmetic(TExpCode code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const Extended a = NumberOf(l);
  const Extended b = NumberOf(r);
  switch (code) {
    case TExpCode::Add: SetFloatResult(result, DT::Float, a + b); return;
    case TExpCode::Subtract: SetFloatResult(result, DT::Float, a - b); return;
    case TExpCode::Multiply: SetFloatResult(result, DT::Float, a * b); return;
    case TExpCode::Divide:
      if (b == 0) {
        SetNullValue(result);
      } else {
        SetFloatResult(result, DT::Float, a / b);
      }
      return;
    default: SetNullValue(result); return;
  }
}

// BCD with BCD or with an integer: exact currency arithmetic, rounded to the
// nearest 1/10,000.
void CurrencyArithmetic(TExpCode code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const bool leftBcd = l.DataType == DT::Bcd;
  const bool rightBcd = r.DataType == DT::Bcd;
  Currency a = 0;
  Currency b = 0;
  if ((leftBcd && !ReadCurrencyValue(l, a)) || (rightBcd && !ReadCurrencyValue(r, b))) {
    SetNullValue(result);
    return;
  }
  Currency v = 0;
  bool ok = false;
  if (leftBcd && rightBcd) {
    switch (code) {
      case TExpCode::Add: ok = CurrencyAdd(a, b, v); break;
      case TExpCode::Subtract: ok = CurrencySubtract(a, b, v); break;
      case TExpCode::Multiply: ok = CurrencyMultiply(a, b, v); break;
      case TExpCode::Divide: ok = b != 0 && CurrencyDivide(a, b, v); break;
      default: break;
    }
  } else {
    // One side is a whole number n; the other's currency value is m.
    const std::int64_t n = IntegerOf(leftBcd ? r : l);
    const Currency m = leftBcd ? a : b;
    Currency units = 0;
    switch (code) {
      case TExpCode::Add: ok = Int64ToCurrency(n, units) && CurrencyAdd(m, units, v); break;
      case TExpCode::Subtract:
        ok = Int64ToCurrency(n, units) && (leftBcd ? CurrencySubtract(m, units, v) : CurrencySubtract(units, m, v));
        break;
      case TExpCode::Multiply: ok = RoundedQuotient(static_cast<Int128>(m) * n, 1, v); break;
      case TExpCode::Divide:
        if (leftBcd) {
          ok = n != 0 && RoundedQuotient(m, n, v);
        } else {
          ok = m != 0 && RoundedQuotient(static_cast<Int128>(n) * CurrencyScale * CurrencyScale, m, v);
        }
        break;
      default: break;
    }
  }
  if (!ok) {
    SetNullValue(result);
    return;
  }
  // BCD with BCD keeps the larger scale, so that no operand loses places;
  // BCD with a whole number the BCD's.
  SetCurrencyResult(result, v, leftBcd && rightBcd ? std::max(l.Scale, r.Scale) : leftBcd ? l.Scale : r.Scale);
}

void Arithmetic(TExpCode code, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const TDataType lt = l.DataType;
  const TDataType rt = r.DataType;
  if (code == TExpCode::Add && (IsText(lt) || IsText(rt))) {
    // Texts join whatever their NULL flags say: a NULL text is empty.
    if (IsText(lt) && IsText(rt)) {
      JoinTexts(l, r, result);
    } else {
      SetNullValue(result);
    }
    return;
  }
  if (l.IsNull || r.IsNull) {
    SetNullValue(result);
  } else if (DateTimeArithmetic(code, l, r, result)) {
    // done
  } else if (!IsNumber(lt) || !IsNumber(rt)) {
    SetNullValue(result);
  } else if (lt == DT::Float || rt == DT::Float) {
    FloatArithmetic(code, l, r, result);
  } else if (lt == DT::Bcd || rt == DT::Bcd) {
    CurrencyArithmetic(code, l, r, result);
  } else {
    IntegerArithmetic(code, l, r, result);
  }
}

}  // namespace

void SetBooleanResult(TExpToken& r, bool v) {
  r.DataType = DT::Boolean;
  StoreUInt16(FixedResult(r, 2), v ? 1 : 0);
}

void SetInt32Result(TExpToken& r, TDataType type, std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    SetNullValue(r);
    return;
  }
  r.DataType = type;
  StoreInt32(FixedResult(r, 4), static_cast<std::int32_t>(v));
}

void SetInt64Result(TExpToken& r, std::int64_t v) {
  r.DataType = DT::LargeInt;
  StoreInt64(FixedResult(r, 8), v);
}

void SetFloatResult(TExpToken& r, TDataType type, long double v) {
  const auto d = static_cast<double>(v);
  if (!std::isfinite(d)) {
    SetNullValue(r);
    return;
  }
  r.DataType = type;
  StoreDouble(FixedResult(r, 8), d);
}

void SetCurrencyResult(TExpToken& r, std::int64_t money, std::uint8_t scale) {
  r.DataType = DT::Bcd;
  r.SetDataSize(FixedValueWidth(DT::Bcd));
  if (!StoreBcdValue(money, scale, r.GetValue())) {
    SetNullValue(r);
    return;
  }
  r.Scale = scale;
}

void SetTextResult(TExpToken& r, std::string_view text) {
  if (r.DataType != DT::String && r.DataType != DT::Blob) r.DataType = DT::String;
  r.SetDataSize(static_cast<std::int32_t>(text.size() + 1));
  std::uint8_t* out = r.GetValue();
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  r.IsNull = text.empty();
}

bool IsTrueValue(const TExpToken& t) {
  if (t.IsNull) return false;
  switch (t.DataType) {
    case DT::Integer:
    case DT::Date:
    case DT::Time: return Int32Of(t) != 0;
    case DT::LargeInt: return Int64Of(t) != 0;
    case DT::Float:
    case DT::Timestamp: return DoubleOf(t) != 0.0;
    case DT::Bcd: {
      Currency money = 0;
      return ReadCurrencyValue(t, money) && money != 0;
    }
    default: return WordOf(t) != 0;
  }
}

bool CompareValues(TExpCode code, const TExpToken& l, const TExpToken& r, TLocaleId locale) {
  if (!IsComparisonCode(code)) return false;
  const TDataType lt = l.DataType;
  const TDataType rt = r.DataType;
  const bool ordering = code >= TExpCode::Greater;
  // The order of texts ignores the NULL flags: a NULL text, and an untyped
  // NULL against a text, read as the empty text.
  if (ordering && (IsText(lt) || IsText(rt)) && (IsText(lt) || lt == DT::None) && (IsText(rt) || rt == DT::None)) {
    return Holds(code, OrderOfSign(LocaleCompareStr(locale, ValueText(l), ValueText(r), false, 0)));
  }
  if (l.IsNull || r.IsNull) {
    const bool both = l.IsNull && r.IsNull;
    switch (code) {
      case TExpCode::Equal: return both;
      case TExpCode::NotEqual: return !both;
      case TExpCode::GreaterEqual:
      case TExpCode::LessEqual: return both;
      default: return false;
    }
  }
  // Booleans compare for equality only.
  const bool booleanPair =
      (lt == DT::Boolean && (rt == DT::Boolean || IsIntegerType(rt))) || (rt == DT::Boolean && IsIntegerType(lt));
  if (booleanPair) {
    if (ordering) return false;
    return (code == TExpCode::Equal) == ((IntegerOf(l) != 0) == (IntegerOf(r) != 0));
  }
  if (IsBytes(lt) && IsBytes(rt)) return Holds(code, CompareBytesValues(l, r));
  return Holds(code, CompareNonNull(l, r, locale));
}

void EvaluateUnaryOperator(TExpCode code, const TExpToken& operand, TExpToken& result) {
  if (code == TExpCode::Not) {
    SetBooleanResult(result, !IsTrueValue(operand));
    return;
  }
  if (operand.IsNull || (code != TExpCode::Negate && code != TExpCode::Plus)) {
    SetNullValue(result);
    return;
  }
  if (code == TExpCode::Plus) {
    result.CopyValue(operand);
    return;
  }
  const TDataType type = operand.DataType;
  switch (type) {
    case DT::Date:
    case DT::Time:
    case DT::Integer: SetInt32Result(result, type, -std::int64_t{Int32Of(operand)}); return;
    case DT::SmallInt: {
      // -(-32768) and the negative of a Word other than 0 do not exist in
      // their 16 bits.
      const std::int64_t v = -IntegerOf(operand);
      if (v > std::numeric_limits<std::int16_t>::max()) break;
      result.DataType = type;
      result.SetWord(static_cast<std::uint16_t>(v));
      return;
    }
    case DT::Word:
      if (WordOf(operand) != 0) break;
      result.DataType = type;
      result.SetWord(0);
      return;
    case DT::Float:
    case DT::Timestamp: SetFloatResult(result, type, -Extended{DoubleOf(operand)}); return;
    case DT::LargeInt:
      if (Int64Of(operand) == std::numeric_limits<std::int64_t>::min()) break;
      SetInt64Result(result, -Int64Of(operand));
      return;
    case DT::Bcd: {
      Currency money = 0;
      if (!ReadCurrencyValue(operand, money) || !CurrencyNegate(money, money)) break;
      SetCurrencyResult(result, money, operand.Scale);
      return;
    }
    default: break;
  }
  SetNullValue(result);
}

void EvaluateBinaryOperator(TExpCode code, const TExpToken& left, const TExpToken& right, TLocaleId locale,
                            TExpToken& result) {
  switch (code) {
    case TExpCode::Equal:
    case TExpCode::NotEqual:
    case TExpCode::Greater:
    case TExpCode::Less:
    case TExpCode::GreaterEqual:
    case TExpCode::LessEqual: SetBooleanResult(result, CompareValues(code, left, right, locale)); return;
    case TExpCode::And: SetBooleanResult(result, IsTrueValue(left) && IsTrueValue(right)); return;
    case TExpCode::Or: SetBooleanResult(result, IsTrueValue(left) || IsTrueValue(right)); return;
    default: Arithmetic(code, left, right, result); return;
  }
}

void EvaluatePartialComparison(TExpCode code, const TExpToken& left, const TExpToken& right, std::int32_t compareLength,
                               bool caseInsensitive, TLocaleId locale, TExpToken& result) {
  bool outcome;
  if (left.IsNull || right.IsNull) {
    const bool both = left.IsNull && right.IsNull;
    outcome = code == TExpCode::Equal ? both : !both;
  } else if (IsText(left.DataType) && IsText(right.DataType)) {
    const auto length = static_cast<std::uint32_t>(std::max(compareLength, 0));
    const bool same = LocaleCompareStr(locale, ValueText(left), ValueText(right), caseInsensitive, length) == 0;
    outcome = code == TExpCode::Equal ? same : !same;
  } else {
    outcome = CompareValues(code, left, right, locale);
  }
  SetBooleanResult(result, outcome);
}

}  // namespace brisel
