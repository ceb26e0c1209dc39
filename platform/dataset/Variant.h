// Variant: the platform's dynamically typed value, as datasets, fields and
// parameters pass it around.
//
// A Variant carries one of the platform's variant type codes (VarType) and a
// value. Unassigned (varEmpty) and Null are distinct: Unassigned is "never
// given", Null is "given as no value"; parameters and fields tell them apart.
// Integers keep their width as a type code (small integer, byte, word,
// integer, long word, 64-bit), so that code choosing a field type from a
// variant (parameters) sees what the caller wrote. Currency is the engine's
// Currency (ten-thousandths) and a date is a TDateTime.
//
//   Variant v = Variant::FromInteger(42);       // varInteger
//   v.AsString();                               // "42"
//   VarArrayOf({Variant(1), Variant("x")});     // the array Locate takes
//
// Conversions follow the platform: a Boolean reads as -1 or 0 as a number and
// "True" or "False" as text; text reads as a number through "." as decimal
// point and as a date through the engine's default format settings; a float
// becomes an integer rounded half to even. A conversion that cannot be made
// (Null to a number, "abc" to an integer) raises EVariantError.
// A Variant is a value type; it is safe to use from one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/DateTime.h"
#include "engine/lib/Numeric.h"

namespace brisel {

// The platform's variant type codes; fixed values.
enum class TVarType : std::uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varString = 0x0100,
  varArray = 0x2000,
  // An array of variants and an array of bytes, the two arrays in use.
  varVariantArray = 0x200C,
  varByteArray = 0x2011,
};

class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Variant {
 public:
  // Unassigned.
  Variant() = default;
  Variant(std::int32_t value) : VType(TVarType::varInteger), Int(value) {}
  Variant(std::int64_t value) : VType(TVarType::varInt64), Int(value) {}
  Variant(double value) : VType(TVarType::varDouble), Float(value) {}
  Variant(bool value) : VType(TVarType::varBoolean), Int(value ? 1 : 0) {}
  Variant(std::string value) : VType(TVarType::varString), Text(std::move(value)) {}
  Variant(const char* value) : Variant(std::string(value)) {}
  Variant(std::string_view value) : Variant(std::string(value)) {}

  static Variant Null();
  static Variant FromSmallint(std::int16_t value);
  static Variant FromShortInt(std::int8_t value);
  static Variant FromByte(std::uint8_t value);
  static Variant FromWord(std::uint16_t value);
  static Variant FromInteger(std::int32_t value);
  static Variant FromLongWord(std::uint32_t value);
  static Variant FromInt64(std::int64_t value);
  static Variant FromSingle(float value);
  static Variant FromDouble(double value);
  static Variant FromCurrency(Currency value);
  static Variant FromDate(TDateTime value);
  static Variant FromOleStr(std::string value);
  static Variant FromBytes(std::vector<std::uint8_t> bytes);
  static Variant FromArray(std::vector<Variant> items);

  TVarType VarType() const { return VType; }
  bool IsEmpty() const { return VType == TVarType::varEmpty; }
  bool IsNull() const { return VType == TVarType::varNull; }
  bool IsArray() const { return (static_cast<std::uint16_t>(VType) & 0x2000) != 0; }
  // Small integer, short int, byte, word, integer, long word or 64-bit.
  bool IsOrdinal() const;
  bool IsFloat() const { return VType == TVarType::varSingle || VType == TVarType::varDouble; }
  bool IsText() const { return VType == TVarType::varString || VType == TVarType::varOleStr; }

  // Conversions (see the header comment). Unassigned converts to 0, False and
  // "" as the platform does; Null raises.
  std::string AsString() const;
  std::int64_t AsInt64() const;
  // Raises when the value leaves 32 bits.
  std::int32_t AsInteger() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Array access: the items of a variant array, the bytes of a byte array.
  const std::vector<Variant>& Items() const { return ArrayItems; }
  const std::vector<std::uint8_t>& Bytes() const { return ByteItems; }
  // Items of a variant array; raises for any other value.
  const Variant& operator[](std::size_t index) const;
  std::size_t ArrayLength() const;

  // Same type code and same value (arrays item by item).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  TVarType VType = TVarType::varEmpty;
  std::int64_t Int = 0;  // ordinals, Booleans (0 or 1) and currency
  double Float = 0;      // floats and dates
  std::string Text;
  std::vector<Variant> ArrayItems;
  std::vector<std::uint8_t> ByteItems;
};

// Unassigned and Null as values, the platform's spelling.
inline Variant Unassigned() { return Variant(); }
inline Variant Null() { return Variant::Null(); }
inline bool VarIsNull(const Variant& value) { return value.IsNull(); }
inline bool VarIsEmpty(const Variant& value) { return value.IsEmpty(); }
inline bool VarIsArray(const Variant& value) { return value.IsArray(); }
// Unassigned or Null.
inline bool VarIsClear(const Variant& value) { return value.IsEmpty() || value.IsNull(); }
inline TVarType VarType(const Variant& value) { return value.VarType(); }
// The text of value; "" for Unassigned and Null.
std::string VarToStr(const Variant& value);
Variant VarArrayOf(std::initializer_list<Variant> items);
// The name of a type code for messages ("Integer", "Null", ...).
std::string_view VarTypeName(TVarType type);

}  // namespace brisel
