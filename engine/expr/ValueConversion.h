// Conversion of raw values between the engine's data types, and the small
// readers that take a number out of a value.
//
// Every value is held in the raw layout of its type (DataTypes.h): 16-bit
// Boolean, SmallInt and Word; 32-bit Integer, Date (day number) and Time
// (milliseconds); 64-bit LargeInt, Float and Timestamp (milliseconds as a
// double); the 34-byte BCD record; zero-terminated Strings; raw bytes for
// Bytes, VarBytes and BLOBs. All fixed-width fields are little-endian.
//
// Three conversions serve three callers:
// - ConvertFieldValue converts in place in a field buffer (import, export,
//   copy and load of records; SQL result and target columns). A value that
//   does not fit its destination is a failure, never silently narrowed.
// - ConvertConstantValue converts a folded constant to the type of the
//   column it is compared with, clamping to the destination's range and
//   reporting through Lossy that the value changed.
// - AssignConvertedValue gives an expression node whose type the verifier
//   fixed the value of another node (CAST, IF, IFNULL, COALESCE, CASE).
// None of them raises: a failure shows only in the result.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/lib/DataTypes.h"
#include "engine/lib/Numeric.h"

namespace brisel {

class TExpToken;

// SmallInt, Word, Integer and LargeInt: the types held as whole numbers.
constexpr bool IsIntegerType(TDataType type) {
  return type == TDataType::SmallInt || type == TDataType::Integer || type == TDataType::Word ||
         type == TDataType::LargeInt;
}

// The width of a fixed-width type's value (Date 4, Boolean 2, Float 8, BCD
// 34 ...); 0 for String, BLOB, Bytes, VarBytes and None.
std::int32_t FixedValueWidth(TDataType dataType);

// value truncated toward zero; False for NaN and values beyond the 64-bit
// range (converting those would be undefined).
[[nodiscard]] bool TruncateToInt64(Extended value, std::int64_t& whole);

// A BCD value as currency; False for a malformed record or one beyond the
// currency range. `at` holds the 34-byte record.
[[nodiscard]] bool LoadBcdValue(const std::uint8_t* at, Currency& money);
// Writes money as a BCD record of scale decimals at `at` (34 bytes). False,
// with nothing written, when the value does not fit that many decimals or
// rounds to fewer of them beyond the currency range.
[[nodiscard]] bool StoreBcdValue(Currency money, std::uint8_t scale, std::uint8_t* at);

// Converts the value in buffer, read as sourceType of sourceSize bytes, into
// destType, writing destSize bytes back into buffer. scale is the BCD
// destination's number of decimals. buffer must hold the larger of the two
// sizes and the fixed width of each type; when it does not, nothing is
// written and the answer is False.
//
// False when the value does not convert; buffer then holds the failure
// value: destSize zero bytes, except that a text that is no date, time or
// timestamp leaves the value of the date-time zero (1899-12-30). A String
// cut to a smaller String is not a failure (cut at a character boundary);
// every other value that does not fit its destination is: a number beyond
// the destination's range, a text longer than destSize - 1 bytes, a currency
// overflow.
[[nodiscard]] bool ConvertFieldValue(TDataType sourceType, std::uint16_t sourceSize, std::span<std::uint8_t> buffer,
                                     std::uint8_t scale, std::uint16_t destSize, TDataType destType);

// value when it is 0 or 1, else 1. Every Boolean the evaluator writes passes
// through it.
constexpr std::uint16_t NormalizeBoolean(std::uint16_t value) { return value == 0 ? 0 : 1; }

// 1, -1 or 0 by the sign of value.
constexpr std::int32_t CompareSign(std::int32_t value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

// Writes source (a value of sourceType) converted to destType into dest,
// limiting it to the destination's range. lossy is cleared first and set
// when the value changed on the way: it had to be limited, a fraction was
// cut off a number made integer, or decimals were rounded to the BCD scale. Answers whether dest received a value:
// False for the pairs the folding of constants does not convert (Time to
// Date, say), for a NaN made integer and for spans too short for their
// types; dest is then untouched.
[[nodiscard]] bool ConvertConstantValue(TDataType sourceType, std::span<const std::uint8_t> source, TDataType destType,
                                        bool& lossy, std::span<std::uint8_t> dest, std::uint8_t destScale);

// Gives target, whose DataType, SubType, DataSize and Scale the verifier
// fixed, the value of source: NULL stays NULL, BLOBs are taken as bytes,
// every other pair goes through ConvertFieldValue; a value that does not
// convert makes target NULL. A target without a type takes source's value
// and type as they stand.
void AssignConvertedValue(TExpToken& target, const TExpToken& source);

// The currency value of a BCD node; False for a malformed record, one
// beyond the currency range, or a node without the record's bytes.
[[nodiscard]] bool ReadCurrencyValue(const TExpToken& token, Currency& money);

// The number in a value: SmallInt, Integer, Word and LargeInt as they are,
// Float unchanged, BCD as its currency value / 10,000; 0 for any other type
// and for a malformed BCD. value must hold the type's fixed width.
Extended ReadFloatValue(TDataType dataType, std::span<const std::uint8_t> value);
Extended ReadFloatValue(const TExpToken& token);

// Makes token NULL with its DataSize value bytes zero, as every operation
// that produces NULL leaves it.
void SetNullValue(TExpToken& token);

// The text of a String or BLOB value: its bytes up to the first zero, at
// most DataSize of them. A NULL value reads as the empty text.
std::string_view ValueText(const TExpToken& token);

// The integer in a value: SmallInt sign-extended, Word zero-extended,
// Integer unchanged; a LargeInt limited to the 32-bit range (so that a huge
// count stays huge instead of wrapping to a small or negative one); 0 for
// any other type.
std::int32_t ReadIntegerValue(TDataType dataType, std::span<const std::uint8_t> value);
std::int32_t ReadIntegerValue(const TExpToken& token);

}  // namespace brisel
