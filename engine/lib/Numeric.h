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
// Rounding and truncation. A zero value yields 0 at once.

// Truncation and rounding work on the value's shortest decimal text: for a
// value that a double holds, the double's text. The result is the double
// (or, for other values, the Extended) nearest the cut text.
//
// Truncates toward zero to Decimals places (at most 20): 0.29 keeps two
// decimals as 0.29, and 1.005 to two decimals is 1.
Extended TruncToDecimals(std::uint8_t decimals, Extended value);
// Rounds halves away from zero to Decimals places (at most 20): 0.125 and
// 2.675 are ties and round up.
Extended RoundToDecimals(std::uint8_t decimals, Extended value);
// The integer part, truncated toward zero, still a floating value.
Extended IntPart(Extended value);
// base to the power count by repeated multiplication; 1 for count 0.
Extended PowerOfByte(std::uint8_t count, Extended base);

// Truncates toward zero to decimals places (at most 4).
Currency TruncCurrencyToDecimals(std::uint8_t decimals, Currency value);
// Rounds halves away from zero to decimals places (at most 4); false when the
// rounded value leaves the currency range.
[[nodiscard]] bool RoundCurrencyToDecimals(std::uint8_t decimals, Currency value, Currency& result);
// Whole units, truncated toward zero.
Currency IntPartCurrency(Currency value);
// base to the power count, each product rounded to 4 decimals; 1 for count 0;
// false on overflow.
[[nodiscard]] bool CurrencyPower(std::uint8_t count, Currency base, Currency& result);

// ---------------------------------------------------------------------------
// Checked currency arithmetic. Products and quotients are formed exactly in
// 128 bits and rounded to the nearest ten-thousandth, halves to even (the
// processor's round-to-nearest). Each returns false when the result does not
// fit, and CurrencyDivide also for a zero divisor.

[[nodiscard]] bool CurrencyAdd(Currency a, Currency b, Currency& result);
[[nodiscard]] bool CurrencySubtract(Currency a, Currency b, Currency& result);
[[nodiscard]] bool CurrencyMultiply(Currency a, Currency b, Currency& result);
[[nodiscard]] bool CurrencyDivide(Currency a, Currency b, Currency& result);
[[nodiscard]] bool CurrencyNegate(Currency a, Currency& result);
// Whole units to currency (value x 10,000).
[[nodiscard]] bool Int64ToCurrency(std::int64_t value, Currency& result);
// A float to currency, rounded halves to even; false for NaN, infinities and
// values beyond the range.
[[nodiscard]] bool FloatToCurrency(Extended value, Currency& result);
Extended CurrencyToFloat(Currency value);

// A number written as decimal digits whose last digit is the count of
// decimals of the others (12342 is 12.34, 52 is 0.05, -12342 is -12.34).
// Decimals beyond the fourth are rounded halves away from zero; false when
// the value leaves the currency range.
[[nodiscard]] bool DigitScaledToCurrency(std::int64_t packed, Currency& result);

// ---------------------------------------------------------------------------
// Texts. Integer texts: optional leading blanks, an optional sign, then
// decimal digits or "$" / "0x" and hexadecimal digits (a hexadecimal text
// fills the bits of the type, so $FFFFFFFF is -1); nothing may follow.
// Number texts: optional blanks around, an optional sign, digits with an
// optional "." and an optional exponent ("E", optional sign, digits).

std::string IntToText(std::int32_t value);
std::string Int64ToText(std::int64_t value);
// The value of text; raises EConvertError "'%s' is not a valid integer value".
std::int32_t TextToInt(std::string_view text);
[[nodiscard]] bool TryTextToInt(std::string_view text, std::int32_t& value);
[[nodiscard]] bool TryTextToInt64(std::string_view text, std::int64_t& value);

// The general float text with 15 significant digits ("0.1", "1E15",
// "1.5E-5", "NAN", "INF", "-INF").
std::string FloatToText(Extended value);
// The shortest general float text that reads back to exactly value.
std::string FloatToRoundTripText(double value);
// A float text with "." as decimal point; "INF", "-INF" and "NAN" in any
// case are accepted. A value too small for the type reads as 0; false for a
// malformed text or one beyond the range.
[[nodiscard]] bool TryTextToFloat(std::string_view text, double& value);
[[nodiscard]] bool TryTextToExtended(std::string_view text, Extended& value);

// The exact decimal text of a currency value, without trailing zeros
// ("12.34", "-0.0001", "5").
std::string CurrencyToText(Currency value);
// A number text to currency, exactly; digits beyond the fourth decimal are
// rounded halves away from zero; false for a malformed text or overflow.
[[nodiscard]] bool TryTextToCurrency(std::string_view text, Currency& value);

// text without the leading and trailing blanks (spaces) that value texts may
// carry.
std::string_view TrimValueBlanks(std::string_view text);
// A run of 1 to 9 decimal digits and nothing else (no sign, no blanks): the
// numbers inside date and time texts.
[[nodiscard]] bool TryDigitsToInt(std::string_view text, int& value);

// ---------------------------------------------------------------------------
// Value-text tests; none raises.

bool IsWordText(std::string_view text);      // 0 .. 65535
bool IsIntegerText(std::string_view text);   // 32-bit signed
bool IsSmallIntText(std::string_view text);  // -32768 .. 32767
bool IsLargeIntText(std::string_view text);  // 64-bit signed
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text);
bool IsCurrencyText(std::string_view text);
bool IsEngineDateText(std::string_view text);
bool IsEngineTimeText(std::string_view text);
bool IsEngineDateTimeText(std::string_view text);
// The conversions of the user's date and time formats given by settings.
bool IsLocalDateText(std::string_view text, const TFormatSettings& settings);
bool IsLocalTimeText(std::string_view text, const TFormatSettings& settings);
bool IsLocalDateTimeText(std::string_view text, const TFormatSettings& settings);

// ---------------------------------------------------------------------------
// Minimum and maximum per type.

constexpr std::int32_t MaxOfIntegers(std::int32_t a, std::int32_t b) { return std::max(a, b); }
constexpr std::int32_t MinOfIntegers(std::int32_t a, std::int32_t b) { return std::min(a, b); }
constexpr std::int64_t MaxOfInt64(std::int64_t a, std::int64_t b) { return std::max(a, b); }
constexpr std::int64_t MinOfInt64(std::int64_t a, std::int64_t b) { return std::min(a, b); }
constexpr std::uint16_t MaxOfWords(std::uint16_t a, std::uint16_t b) { return std::max(a, b); }
constexpr std::uint16_t MinOfWords(std::uint16_t a, std::uint16_t b) { return std::min(a, b); }
constexpr std::int16_t MaxOfSmallInts(std::int16_t a, std::int16_t b) { return std::max(a, b); }
constexpr std::int16_t MinOfSmallInts(std::int16_t a, std::int16_t b) { return std::min(a, b); }
constexpr std::uint8_t MaxOfBytes(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }
constexpr Currency MaxOfCurrency(Currency a, Currency b) { return std::max(a, b); }
constexpr Currency MinOfCurrency(Currency a, Currency b) { return std::min(a, b); }
constexpr Extended MaxOfExtended(Extended a, Extended b) { return std::max(a, b); }
constexpr Extended MinOfExtended(Extended a, Extended b) { return std::min(a, b); }

// ---------------------------------------------------------------------------
// Buffers and lists.

// The index-page prefix compression stores prefix and suffix lengths in one
// byte each, so neither count ever exceeds this.
inline constexpr std::int32_t MaxCompressedRun = 254;

// Leading bytes in which a and b agree, at most count and at most 254.
std::int32_t CommonPrefixLength(const void* a, const void* b, std::uint16_t count);
// Zero bytes counted backwards from last (inclusive), at most count and at
// most 254.
std::int32_t TrailingZeroCount(const void* last, std::uint16_t count);
void ZeroBytes(void* p, std::uint8_t count);
// dest becomes a copy of source with the same capacity and count.
void CopyPointerList(const std::vector<void*>& source, std::vector<void*>& dest);

// XORs byte i with (seed1 + i) mod 256 and with (seed2 - i) mod 256. Applying
// it again with the same seeds restores the data; a length of 0 or less does
// nothing. The seeds are part of each caller's stored format.
void ScrambleBytes(void* buffer, std::int32_t length, std::uint8_t seed1, std::uint8_t seed2);

}  // namespace brisel
