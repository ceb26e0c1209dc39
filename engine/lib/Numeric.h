// Numeric helpers of the engine: rounding and truncation of floating-point
// and currency values, checked currency arithmetic, integer, float and
// currency texts, value-text tests, minimum and maximum per type, and a few
// buffer helpers (common prefixes, trailing zeros, byte scrambling).
//
// Currency is the engine's exact decimal: a 64-bit count of ten-thousandths.
// Every currency operation that can leave the 64-bit range is checked and
// reports it by returning false (the out value is then left untouched);
// nothing in this unit wraps silently or raises on overflow.
//
// Texts written and read here use "." as the decimal point whatever the
// process locale says: the engine's text forms never depend on regional
// settings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

struct TFormatSettings;

// The working precision of the floating-point helpers (80-bit on x86-64).
using Extended = long double;

// A 64-bit signed count of ten-thousandths (value x 10,000).
using Currency = std::int64_t;
inline constexpr Currency CurrencyScale = 10000;
inline constexpr int CurrencyDecimals = 4;

// The platform's conversion error: a text that does not convert.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Rounding and truncation. A zero Value yields 0 at once.

// Truncation and rounding work on the value's shortest decimal text: for a
// value that a double holds, the double's text. The result is the double
// (or, for other values, the Extended) nearest the cut text.
//
// Truncates toward zero to Decimals places (at most 20): 0.29 keeps two
// decimals as 0.29, and 1.005 to two decimals is 1.
Extended TruncToDecimals(std::uint8_t Decimals, Extended Value);
// Rounds halves away from zero to Decimals places (at most 20): 0.125 and
// 2.675 are ties and round up.
Extended RoundToDecimals(std::uint8_t Decimals, Extended Value);
// The integer part, truncated toward zero, still a floating value.
Extended IntPart(Extended Value);
// Base to the power Count by repeated multiplication; 1 for Count 0.
Extended PowerOfByte(std::uint8_t Count, Extended Base);

// Truncates toward zero to Decimals places (at most 4).
Currency TruncCurrencyToDecimals(std::uint8_t Decimals, Currency Value);
// Rounds halves away from zero to Decimals places (at most 4); false when the
// rounded value leaves the currency range.
[[nodiscard]] bool RoundCurrencyToDecimals(std::uint8_t Decimals, Currency Value, Currency& Result);
// Whole units, truncated toward zero.
Currency IntPartCurrency(Currency Value);
// Base to the power Count, each product rounded to 4 decimals; 1 for Count 0;
// false on overflow.
[[nodiscard]] bool CurrencyPower(std::uint8_t Count, Currency Base, Currency& Result);

// ---------------------------------------------------------------------------
// Checked currency arithmetic. Products and quotients are formed exactly in
// 128 bits and rounded to the nearest ten-thousandth, halves to even (the
// processor's round-to-nearest). Each returns false when the result does not
// fit, and CurrencyDivide also for a zero divisor.

[[nodiscard]] bool CurrencyAdd(Currency A, Currency B, Currency& Result);
[[nodiscard]] bool CurrencySubtract(Currency A, Currency B, Currency& Result);
[[nodiscard]] bool CurrencyMultiply(Currency A, Currency B, Currency& Result);
[[nodiscard]] bool CurrencyDivide(Currency A, Currency B, Currency& Result);
[[nodiscard]] bool CurrencyNegate(Currency A, Currency& Result);
// Whole units to currency (Value x 10,000).
[[nodiscard]] bool Int64ToCurrency(std::int64_t Value, Currency& Result);
// A float to currency, rounded halves to even; false for NaN, infinities and
// values beyond the range.
[[nodiscard]] bool FloatToCurrency(Extended Value, Currency& Result);
Extended CurrencyToFloat(Currency Value);

// A number written as decimal digits whose last digit is the count of
// decimals of the others (12342 is 12.34, 52 is 0.05, -12342 is -12.34).
// Decimals beyond the fourth are rounded halves away from zero; false when
// the value leaves the currency range.
[[nodiscard]] bool DigitScaledToCurrency(std::int64_t Packed, Currency& Result);

// ---------------------------------------------------------------------------
// Texts. Integer texts: optional leading blanks, an optional sign, then
// decimal digits or "$" / "0x" and hexadecimal digits (a hexadecimal text
// fills the bits of the type, so $FFFFFFFF is -1); nothing may follow.
// Number texts: optional blanks around, an optional sign, digits with an
// optional "." and an optional exponent ("E", optional sign, digits).

std::string IntToText(std::int32_t Value);
std::string Int64ToText(std::int64_t Value);
// The value of Text; raises EConvertError "'%s' is not a valid integer value".
std::int32_t TextToInt(std::string_view Text);
[[nodiscard]] bool TryTextToInt(std::string_view Text, std::int32_t& Value);
[[nodiscard]] bool TryTextToInt64(std::string_view Text, std::int64_t& Value);

// The general float text with 15 significant digits ("0.1", "1E15",
// "1.5E-5", "NAN", "INF", "-INF").
std::string FloatToText(Extended Value);
// The shortest general float text that reads back to exactly Value.
std::string FloatToRoundTripText(double Value);
// A float text with "." as decimal point; "INF", "-INF" and "NAN" in any
// case are accepted. A value too small for the type reads as 0; false for a
// malformed text or one beyond the range.
[[nodiscard]] bool TryTextToFloat(std::string_view Text, double& Value);
[[nodiscard]] bool TryTextToExtended(std::string_view Text, Extended& Value);

// The exact decimal text of a currency value, without trailing zeros
// ("12.34", "-0.0001", "5").
std::string CurrencyToText(Currency Value);
// A number text to currency, exactly; digits beyond the fourth decimal are
// rounded halves away from zero; false for a malformed text or overflow.
[[nodiscard]] bool TryTextToCurrency(std::string_view Text, Currency& Value);

// Text without the leading and trailing blanks (spaces) that value texts may
// carry.
std::string_view TrimValueBlanks(std::string_view Text);
// A run of 1 to 9 decimal digits and nothing else (no sign, no blanks): the
// numbers inside date and time texts.
[[nodiscard]] bool TryDigitsToInt(std::string_view Text, int& Value);

// ---------------------------------------------------------------------------
// Value-text tests; none raises.

bool IsWordText(std::string_view Text);      // 0 .. 65535
bool IsIntegerText(std::string_view Text);   // 32-bit signed
bool IsSmallIntText(std::string_view Text);  // -32768 .. 32767
bool IsLargeIntText(std::string_view Text);  // 64-bit signed
bool IsBooleanText(std::string_view Text);
bool IsFloatText(std::string_view Text);
bool IsCurrencyText(std::string_view Text);
bool IsEngineDateText(std::string_view Text);
bool IsEngineTimeText(std::string_view Text);
bool IsEngineDateTimeText(std::string_view Text);
// The conversions of the user's date and time formats given by Settings.
bool IsLocalDateText(std::string_view Text, const TFormatSettings& Settings);
bool IsLocalTimeText(std::string_view Text, const TFormatSettings& Settings);
bool IsLocalDateTimeText(std::string_view Text, const TFormatSettings& Settings);

// ---------------------------------------------------------------------------
// Minimum and maximum per type.

constexpr std::int32_t MaxOfIntegers(std::int32_t A, std::int32_t B) { return std::max(A, B); }
constexpr std::int32_t MinOfIntegers(std::int32_t A, std::int32_t B) { return std::min(A, B); }
constexpr std::int64_t MaxOfInt64(std::int64_t A, std::int64_t B) { return std::max(A, B); }
constexpr std::int64_t MinOfInt64(std::int64_t A, std::int64_t B) { return std::min(A, B); }
constexpr std::uint16_t MaxOfWords(std::uint16_t A, std::uint16_t B) { return std::max(A, B); }
constexpr std::uint16_t MinOfWords(std::uint16_t A, std::uint16_t B) { return std::min(A, B); }
constexpr std::int16_t MaxOfSmallInts(std::int16_t A, std::int16_t B) { return std::max(A, B); }
constexpr std::int16_t MinOfSmallInts(std::int16_t A, std::int16_t B) { return std::min(A, B); }
constexpr std::uint8_t MaxOfBytes(std::uint8_t A, std::uint8_t B) { return std::max(A, B); }
constexpr Currency MaxOfCurrency(Currency A, Currency B) { return std::max(A, B); }
constexpr Currency MinOfCurrency(Currency A, Currency B) { return std::min(A, B); }
constexpr Extended MaxOfExtended(Extended A, Extended B) { return std::max(A, B); }
constexpr Extended MinOfExtended(Extended A, Extended B) { return std::min(A, B); }

// ---------------------------------------------------------------------------
// Buffers and lists.

// The index-page prefix compression stores prefix and suffix lengths in one
// byte each, so neither count ever exceeds this.
inline constexpr std::int32_t MaxCompressedRun = 254;

// Leading bytes in which A and B agree, at most Count and at most 254.
std::int32_t CommonPrefixLength(const void* A, const void* B, std::uint16_t Count);
// Zero bytes counted backwards from Last (inclusive), at most Count and at
// most 254.
std::int32_t TrailingZeroCount(const void* Last, std::uint16_t Count);
void ZeroBytes(void* P, std::uint8_t Count);
// Dest becomes a copy of Source with the same capacity and count.
void CopyPointerList(const std::vector<void*>& Source, std::vector<void*>& Dest);

// XORs byte i with (Seed1 + i) mod 256 and with (Seed2 - i) mod 256. Applying
// it again with the same seeds restores the data; a Length of 0 or less does
// nothing. The seeds are part of each caller's stored format.
void ScrambleBytes(void* Buffer, std::int32_t Length, std::uint8_t Seed1, std::uint8_t Seed2);

}  // namespace brisel
