/*
 * Implements a value whose type tag, VType, decides which member counts: Int for ordinals, Boolean
 * and currency, Float for single, double and date, Text for both string types, and a vector for
 * each array type. The factories set tag and member together, and the conversions switch on the
 * tag before they read. Unassigned converts to an empty or zero value, while Null raises
 * EVariantError, so callers that accept Null must test for it first. Text is trimmed of blanks
 * before it is parsed as a number, Boolean or date.
 */
#include "platform/dataset/Variant.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/dataset/Classes.h"

namespace brisel {

namespace {

// Never returns, which lets the conversions end with this call instead of a return value.
[[noreturn]] void RaiseConversion(TVarType from, std::string_view to) {
  throw EVariantError("Could not convert variant of type (" + std::string(VarTypeName(from)) + ") into type (" +
                      std::string(to) + ")");
}

// The platform rounds half to even when a float becomes an integer.
bool RoundToInt64(double value, std::int64_t& result) {
  if (!std::isfinite(value)) return false;
  // Rounds to even in the default floating-point mode: 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // The limits are -2^63, which still fits, and 2^63, which doesn't, hence < on one side and >= on
  // the other. The largest int64 has no exact double, and casting a value out of range would be
  // undefined.
  if (rounded < -9.2233720368547758e18 || rounded >= 9.2233720368547758e18) return false;
  result = static_cast<std::int64_t>(rounded);
  return true;
}

// Rounds half to even in integers alone, so no digits are lost in a double. Division truncates
// toward zero and the remainder keeps the sign: -3.5 splits into -3 and a negative half, and as -3
// is odd it goes to -4, while -2.5 stays -2.
std::int64_t RoundCurrencyToInt64(Currency value) {
  std::int64_t whole = value / CurrencyScale;
  const std::int64_t rest = value % CurrencyScale;
  const std::int64_t twice = 2 * (rest < 0 ? -rest : rest);
  if (twice > CurrencyScale || (twice == CurrencyScale && whole % 2 != 0)) whole += rest < 0 ? -1 : 1;
  return whole;
}

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.VType = TVarType::varNull;
  return v;
}

// Each of these types is widened into Int, so the tag alone remembers the original width and sign.
// Currency is stored in its scaled form, not in whole units.
#define BRISEL_VARIANT_ORDINAL(Name, Type, Code) \
  Variant Variant::Name(Type value) {            \
    Variant v;                                   \
    v.VType = TVarType::Code;                    \
    v.Int = value;                               \
    return v;                                    \
  }
BRISEL_VARIANT_ORDINAL(FromSmallint, std::int16_t, varSmallint)
BRISEL_VARIANT_ORDINAL(FromShortInt, std::int8_t, varShortInt)
BRISEL_VARIANT_ORDINAL(FromByte, std::uint8_t, varByte)
BRISEL_VARIANT_ORDINAL(FromWord, std::uint16_t, varWord)
BRISEL_VARIANT_ORDINAL(FromInteger, std::int32_t, varInteger)
BRISEL_VARIANT_ORDINAL(FromLongWord, std::uint32_t, varLongWord)
BRISEL_VARIANT_ORDINAL(FromInt64, std::int64_t, varInt64)
BRISEL_VARIANT_ORDINAL(FromCurrency, Currency, varCurrency)
#undef BRISEL_VARIANT_ORDINAL

Variant Variant::FromSingle(float value) {
  Variant v;
  v.VType = TVarType::varSingle;
  // Widening to double is exact; the varSingle tag is what makes AsString print fewer digits
  // later.
  v.Float = value;
  return v;
}

Variant Variant::FromDouble(double value) { return Variant(value); }

Variant Variant::FromDate(TDateTime value) {
  Variant v;
  v.VType = TVarType::varDate;
  v.Float = value;
  return v;
}

// Built as an ordinary string and then retagged; the text is held the same way, but the differing
// tag makes the two unequal under ==.
Variant Variant::FromOleStr(std::string value) {
  Variant v(std::move(value));
  v.VType = TVarType::varOleStr;
  return v;
}

Variant Variant::FromBytes(std::vector<std::uint8_t> bytes) {
  Variant v;
  v.VType = TVarType::varByteArray;
  v.ByteItems = std::move(bytes);
  return v;
}

Variant Variant::FromArray(std::vector<Variant> items) {
  Variant v;
  v.VType = TVarType::varVariantArray;
  v.ArrayItems = std::move(items);
  return v;
}

// Boolean and currency are left out although they also live in Int: their raw number is not their
// value, as currency is scaled and True converts to -1.
bool Variant::IsOrdinal() const {
  switch (VType) {
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varShortInt:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64: return true;
    default: return false;
  }
}

std::string Variant::AsString() const {
  if (IsOrdinal()) return Int64ToText(Int);
  switch (VType) {
    case TVarType::varEmpty: return {};
    case TVarType::varBoolean: return Int != 0 ? "True" : "False";
    case TVarType::varSingle: {
      // A single shows the digits it holds, not those of its double widening.
      char digits[32];
      // The single 0.1 widens to 0.10000000149...; seven digits give "0.1", and reading that back
      // yields the double that FloatToText prints as the short form. If the digits can't be read
      // back, the widened value is used.
      std::snprintf(digits, sizeof digits, "%.7g", Float);
      double shortest = 0;
      return FloatToText(TryTextToFloat(digits, shortest) ? shortest : Float);
    }
    case TVarType::varDouble: return FloatToText(Float);
    case TVarType::varCurrency: return CurrencyToText(Int);
    case TVarType::varDate: return FormatDateTime("", Float, DefaultFormatSettings());
    case TVarType::varString:
    case TVarType::varOleStr: return Text;
    default: RaiseConversion(VType, "String");
  }
}

std::int64_t Variant::AsInt64() const {
  if (IsOrdinal()) return Int;
  std::int64_t result = 0;
  switch (VType) {
    case TVarType::varEmpty: return 0;
    // True becomes -1, not 1, and AsFloat and AsCurrency give the same.
    case TVarType::varBoolean: return Int != 0 ? -1 : 0;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate:
      if (RoundToInt64(Float, result)) return result;
      break;
    case TVarType::varCurrency: return RoundCurrencyToInt64(Int);
    case TVarType::varString:
    case TVarType::varOleStr: {
      const std::string_view text = TrimValueBlanks(Text);
      // Integers are tried first because a double can't hold each int64: 9007199254740993 would
      // lose its last digit. Text such as "2.5" fails here and is rounded below, to 2.
      if (TryTextToInt64(text, result)) return result;
      double number = 0;
      if (TryTextToFloat(text, number) && RoundToInt64(number, result)) return result;
      break;
    }
    default: break;
  }
  // Reached by Null, arrays, unreadable text, and floats that are not finite or don't fit.
  RaiseConversion(VType, "Int64");
}

// Goes through AsInt64, so rounding and text rules are the same, then checks the range: 3000000000
// raises instead of wrapping around.
std::int32_t Variant::AsInteger() const {
  const std::int64_t value = AsInt64();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw EVariantError("Overflow while converting variant of type (" + std::string(VarTypeName(VType)) +
                        ") into type (Integer)");
  }
  return static_cast<std::int32_t>(value);
}

double Variant::AsFloat() const {
  // Beyond 2^53 a 64-bit integer may be rounded to the nearest double.
  if (IsOrdinal()) return static_cast<double>(Int);
  switch (VType) {
    case TVarType::varEmpty: return 0;
    case TVarType::varBoolean: return Int != 0 ? -1 : 0;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate: return Float;
    case TVarType::varCurrency: return static_cast<double>(CurrencyToFloat(Int));
    case TVarType::varString:
    case TVarType::varOleStr: {
      double number = 0;
      if (TryTextToFloat(TrimValueBlanks(Text), number)) return number;
      break;
    }
    default: break;
  }
  RaiseConversion(VType, "Double");
}

Currency Variant::AsCurrency() const {
  Currency result = 0;
  switch (VType) {
    case TVarType::varEmpty: return 0;
    case TVarType::varCurrency: return Int;
    case TVarType::varString:
    case TVarType::varOleStr:
      // Parsed straight into currency, without a detour through double.
      if (TryTextToCurrency(TrimValueBlanks(Text), result)) return result;
      break;
    // Null has to leave before the default branch, which would go on to read Float.
    case TVarType::varNull: break;
    default:
      if (IsOrdinal() || VType == TVarType::varBoolean) {
        const std::int64_t whole = AsInt64();
        // The limits are divided rather than whole multiplied, so the test itself can't overflow;
        // past it, the product below fits.
        if (whole > std::numeric_limits<Currency>::max() / CurrencyScale ||
            whole < std::numeric_limits<Currency>::min() / CurrencyScale) {
          break;
        }
        return whole * CurrencyScale;
      }
      if (FloatToCurrency(Float, result)) return result;
      break;
  }
  RaiseConversion(VType, "Currency");
}

bool Variant::AsBoolean() const {
  // Currency is tested in its scaled form, so a fraction below one half is true here although
  // AsInteger rounds it to 0.
  if (IsOrdinal() || VType == TVarType::varBoolean || VType == TVarType::varCurrency) return Int != 0;
  switch (VType) {
    case TVarType::varEmpty: return false;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate: return Float != 0;
    case TVarType::varString:
    case TVarType::varOleStr: {
      const std::string_view text = TrimValueBlanks(Text);
      // The words are matched in any ASCII case, then the text is tried as a number: "0" is false,
      // "2" is true, and "abc" raises.
      if (SameTextAscii(text, "True")) return true;
      if (SameTextAscii(text, "False")) return false;
      double number = 0;
      if (TryTextToFloat(text, number)) return number != 0;
      break;
    }
    default: break;
  }
  RaiseConversion(VType, "Boolean");
}

TDateTime Variant::AsDateTime() const {
  switch (VType) {
    case TVarType::varString:
    case TVarType::varOleStr: {
      TDateTime value = 0;
      if (TryStrToDateTime(TrimValueBlanks(Text), DefaultFormatSettings(), value)) return value;
      RaiseConversion(VType, "Date");
    }
    // Raised here so that the message names Date; AsFloat would also raise, but name Double.
    case TVarType::varNull: RaiseConversion(VType, "Date");
    // Dates are held as floats, so numbers pass unchanged as date values and Unassigned gives 0.
    default: return AsFloat();
  }
}

// Only variant arrays can be indexed; a byte array raises although ArrayLength reports its size.
// The reference points into this variant and must not outlive it.
const Variant& Variant::operator[](std::size_t index) const {
  if (VType != TVarType::varVariantArray) throw EVariantError("Variant is not an array");
  if (index >= ArrayItems.size()) throw EVariantError("Variant or safe array index out of bounds");
  return ArrayItems[index];
}

std::size_t Variant::ArrayLength() const {
  if (VType == TVarType::varVariantArray) return ArrayItems.size();
  if (VType == TVarType::varByteArray) return ByteItems.size();
  return 0;
}

// Compares without converting: Integer 1 differs from Smallint 1. Null equals Null, unlike in SQL,
// and variant arrays compare item by item under the same rule.
bool operator==(const Variant& a, const Variant& b) {
  if (a.VType != b.VType) return false;
  if (a.IsOrdinal() || a.VType == TVarType::varBoolean || a.VType == TVarType::varCurrency) return a.Int == b.Int;
  if (a.IsFloat() || a.VType == TVarType::varDate) return a.Float == b.Float;
  if (a.IsText()) return a.Text == b.Text;
  if (a.VType == TVarType::varVariantArray) return a.ArrayItems == b.ArrayItems;
  if (a.VType == TVarType::varByteArray) return a.ByteItems == b.ByteItems;
  return true;  // Unassigned, Null
}

// Null is caught here because AsString raises on it.
std::string VarToStr(const Variant& value) { return value.IsNull() ? std::string() : value.AsString(); }

Variant VarArrayOf(std::initializer_list<Variant> items) { return Variant::FromArray(std::vector<Variant>(items)); }

// These names go into the conversion errors, as in "Could not convert variant of type (Null) into
// type (String)".
std::string_view VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::varEmpty: return "Empty";
    case TVarType::varNull: return "Null";
    case TVarType::varSmallint: return "Smallint";
    case TVarType::varInteger: return "Integer";
    case TVarType::varSingle: return "Single";
    case TVarType::varDouble: return "Double";
    case TVarType::varCurrency: return "Currency";
    case TVarType::varDate: return "Date";
    case TVarType::varOleStr: return "OleStr";
    case TVarType::varBoolean: return "Boolean";
    case TVarType::varVariant: return "Variant";
    case TVarType::varShortInt: return "ShortInt";
    case TVarType::varByte: return "Byte";
    case TVarType::varWord: return "Word";
    case TVarType::varLongWord: return "LongWord";
    case TVarType::varInt64: return "Int64";
    case TVarType::varString: return "String";
    case TVarType::varArray: return "Array";
    case TVarType::varVariantArray: return "Array Variant";
    case TVarType::varByteArray: return "Array Byte";
  }
  return "Unknown";
}

}  // namespace brisel
