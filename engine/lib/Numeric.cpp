#include "engine/lib/Numeric.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace brisel {

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

constexpr Int128 CurrencyMin = std::numeric_limits<Currency>::min();
constexpr Int128 CurrencyMax = std::numeric_limits<Currency>::max();
// The magnitude of the most negative 64-bit value.
constexpr UInt128 NegativeLimit = UInt128{1} << 63;

constexpr std::uint64_t PowersOfTen[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL,
                                         10000000000000000000ULL};

bool FitsCurrency(Int128 value) { return value >= CurrencyMin && value <= CurrencyMax; }

bool StoreCurrency(Int128 value, Currency& result) {
  if (!FitsCurrency(value)) return false;
  result = static_cast<Currency>(value);
  return true;
}

// n / d rounded to the nearest integer, halves to even; d is not 0.
Int128 DivideRoundHalfEven(Int128 n, Int128 d) {
  Int128 quotient = n / d;
  const Int128 remainder = n % d;
  if (remainder == 0) return quotient;
  const Int128 twiceRemainder = (remainder < 0 ? -remainder : remainder) * 2;
  const Int128 divisor = d < 0 ? -d : d;
  if (twiceRemainder > divisor || (twiceRemainder == divisor && (quotient & 1) != 0))
    quotient += ((n < 0) != (d < 0)) ? -1 : 1;
  return quotient;
}

// The magnitude of a 64-bit value without overflow for the most negative one.
std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// A signed value from a sign and a magnitude; false when it does not fit.
bool SignedFromMagnitude(bool negative, UInt128 value, std::int64_t& result) {
  if (negative) {
    if (value > NegativeLimit) return false;
    result = static_cast<std::int64_t>(-static_cast<Int128>(value));
  } else {
    if (value >= NegativeLimit) return false;
    result = static_cast<std::int64_t>(value);
  }
  return true;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses an integer text into a value of `bits` bits (32 or 64).
bool ParseIntegerText(std::string_view text, int bits, std::int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const UInt128 typeLimit = UInt128{1} << bits;
  UInt128 magnitude = 0;
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  const std::size_t firstDigit = i;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigitValue(text[i]) : (IsDecimalDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    if (magnitude >= typeLimit) return false;
  }
  if (i == firstDigit) return false;
  Int128 signedValue = static_cast<Int128>(magnitude);
  // A hexadecimal text spells the bits of the type: the top bit is the sign.
  if (hex && magnitude >= (typeLimit >> 1)) signedValue -= static_cast<Int128>(typeLimit);
  if (negative) signedValue = -signedValue;
  const Int128 low = -static_cast<Int128>(typeLimit >> 1);
  const Int128 high = static_cast<Int128>(typeLimit >> 1) - 1;
  if (signedValue < low || signedValue > high) return false;
  value = static_cast<std::int64_t>(signedValue);
  return true;
}

// The parts of a number text: sign, all mantissa digits in order, how many of
// them stand after the decimal point, and the exponent.
struct TNumberText {
  bool Negative = false;
  std::string Digits;
  std::int64_t FractionDigits = 0;
  std::int64_t Exponent = 0;
};

bool ScanNumberText(std::string_view text, TNumberText& number) {
  text = TrimValueBlanks(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.Negative = text[i++] == '-';
  bool point = false;
  for (; i < text.size(); ++i) {
    if (IsDecimalDigit(text[i])) {
      number.Digits.push_back(text[i]);
      if (point) ++number.FractionDigits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (number.Digits.empty()) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    const std::size_t firstDigit = i;
    // Saturates far beyond any finite double so the value still reads as an
    // overflow or an underflow.
    for (; i < text.size() && IsDecimalDigit(text[i]); ++i)
      number.Exponent = std::min<std::int64_t>(number.Exponent * 10 + (text[i] - '0'), 1000000);
    if (i == firstDigit) return false;
    if (negativeExponent) number.Exponent = -number.Exponent;
  }
  return i == text.size();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char ca = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    if (ca != b[i]) return false;
  }
  return true;
}

bool ScanSpecialFloat(std::string_view text, double& value) {
  text = TrimValueBlanks(text);
  if (EqualsNoCase(text, "NAN")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!EqualsNoCase(text, "INF")) return false;
  value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return true;
}

template <typename T>
bool ParseFloatText(std::string_view text, T& value) {
  TNumberText number;
  if (!ScanNumberText(text, number)) return false;
  // from_chars takes no leading "+" and no blanks: hand it the bare number.
  std::string bare;
  bare.reserve(number.Digits.size() + 24);
  const std::size_t integerDigits = number.Digits.size() - static_cast<std::size_t>(number.FractionDigits);
  bare.append(number.Digits, 0, integerDigits);
  if (integerDigits == 0) bare.push_back('0');
  if (number.FractionDigits > 0) {
    bare.push_back('.');
    bare.append(number.Digits, integerDigits);
  }
  bare += 'e';
  bare += std::to_string(number.Exponent);
  T parsed{};
  const auto [end, error] = std::from_chars(bare.data(), bare.data() + bare.size(), parsed);
  if (error == std::errc::result_out_of_range) {
    // Too small for the type reads as zero; too large is refused.
    const std::size_t firstSignificant = number.Digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) {
      parsed = 0;
    } else {
      const std::int64_t magnitude =
          static_cast<std::int64_t>(integerDigits) - static_cast<std::int64_t>(firstSignificant) + number.Exponent;
      if (magnitude > 0) return false;
      parsed = 0;
    }
  } else if (error != std::errc() || end != bare.data() + bare.size()) {
    return false;
  }
  value = number.Negative ? -parsed : parsed;
  return true;
}

// Lays out a float given by its significant digits (no trailing zeros, the
// first not 0; at most 20) and decimal exponent in the platform's general
// format: fixed notation for exponents from -4 to 14, otherwise d.dddE[-]n.
std::string LayoutGeneralFloat(bool negative, std::string_view digits, int exponent) {
  // The longest text: a sign, "0.000" and the digits, or a sign, the digits
  // with their point and an exponent of a few digits.
  char text[48];
  char* at = text;
  if (negative) *at++ = '-';
  if (exponent >= 15 || exponent < -4) {
    *at++ = digits[0];
    if (digits.size() > 1) {
      *at++ = '.';
      at = std::copy(digits.begin() + 1, digits.end(), at);
    }
    *at++ = 'E';
    at = std::to_chars(at, text + sizeof text, exponent).ptr;
  } else if (exponent >= 0) {
    const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      at = std::copy(digits.begin(), digits.end(), at);
      at = std::fill_n(at, integerDigits - digits.size(), '0');
    } else {
      at = std::copy_n(digits.begin(), integerDigits, at);
      *at++ = '.';
      at = std::copy(digits.begin() + static_cast<std::ptrdiff_t>(integerDigits), digits.end(), at);
    }
  } else {
    *at++ = '0';
    *at++ = '.';
    at = std::fill_n(at, -exponent - 1, '0');
    at = std::copy(digits.begin(), digits.end(), at);
  }
  return std::string(text, at);
}

// Reformats the scientific text of to_chars ("-d.ddde+XX") in the general
// layout.
std::string GeneralFromScientific(std::string_view scientific) {
  bool negative = false;
  if (!scientific.empty() && scientific[0] == '-') {
    negative = true;
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  char digits[32];
  std::size_t count = 0;
  for (const char c : scientific.substr(0, e))
    if (c != '.' && count < sizeof digits) digits[count++] = c;
  while (count > 1 && digits[count - 1] == '0') --count;
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  if (!exponentText.empty() && exponentText[0] == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  return LayoutGeneralFloat(negative, std::string_view(digits, count), exponent);
}

// A finite, normal double's value rounded to fifteen significant digits,
// halves to even as the conversions to a precision do: digits is the
// fifteen-digit integer and exponent the decimal exponent of its first
// digit. The double is mantissa x 2^power exactly, so the digits come from
// one exact quotient in 128 bits; false, nothing written, for a value too
// small or too large for that (below 10^-8 or from about 10^37 on).
bool RoundToFifteenDigits(double value, std::uint64_t& digits, int& exponent) {
  constexpr std::uint64_t lowest = 100'000'000'000'000ULL;  // 10^14
  constexpr std::uint64_t limit = 10 * lowest;              // 10^15
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return false;
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int power = biased - 1075;
  // 2^(power + 52) <= |value| < 2^(power + 53): the decimal exponent is
  // floor(log10 2^(power + 52)) or one more (78913 / 2^18 is log10 2 to
  // well past the exponents taken here).
  int decimal = ((power + 52) * 78913) >> 18;
  for (int attempt = 0; attempt < 2; ++attempt, ++decimal) {
    // The value x 10^(14 - decimal) = numerator / denominator, each a
    // whole number; as 10^22 < 2^74, the numerator keeps below 2^127 and
    // the denominator, doubled, below 2^128. Scaled up, the value's power
    // of two is the denominator, and the quotient a shift.
    const int scale = 14 - decimal;
    if (scale > 22 || scale < -22 || power > (scale >= 0 ? 0 : 73) || -power > (scale >= 0 ? 120 : 50)) return false;
    const UInt128 ten = static_cast<UInt128>(PowersOfTen[std::min(std::abs(scale), 19)]) *
                        PowersOfTen[std::max(std::abs(scale) - 19, 0)];
    UInt128 quotient = 0;
    UInt128 remainder = 0;
    UInt128 denominator = 0;
    if (scale >= 0) {
      const UInt128 numerator = mantissa * ten;
      quotient = numerator >> -power;
      remainder = numerator - (quotient << -power);
      denominator = UInt128{1} << -power;
    } else {
      const UInt128 numerator = static_cast<UInt128>(mantissa) << std::max(power, 0);
      denominator = ten << std::max(-power, 0);
      quotient = numerator / denominator;
      remainder = numerator % denominator;
    }
    if (quotient >= limit) continue;
    if (quotient < lowest) return false;
    const UInt128 twice = remainder * 2;
    if (twice > denominator || (twice == denominator && (quotient & 1) != 0)) ++quotient;
    if (quotient == limit) {
      quotient = lowest;
      ++decimal;
    }
    digits = static_cast<std::uint64_t>(quotient);
    exponent = decimal;
    return true;
  }
  return false;
}

template <typename T>
bool NonFiniteText(T value, std::string& text) {
  if (std::isnan(value)) {
    text = "NAN";
    return true;
  }
  if (std::isinf(value)) {
    text = value > 0 ? "INF" : "-INF";
    return true;
  }
  if (value == 0) {
    text = "0";
    return true;
  }
  return false;
}

// From 2^63 on a long double (64-bit mantissa) holds whole numbers only, so
// rounding has nothing to drop; scaling such a value could only overflow.
bool HasNoFraction(Extended value) { return !(std::fabs(value) < 9223372036854775808.0L); }

// How a value is cut to a number of decimals.
enum class TDecimalCut { RoundHalfAway, TowardZero };

// Cuts value to places decimals on its shortest decimal text, and reads the
// result back as the nearest T. Scaling by a power of ten instead would see
// 0.125 as 12.4999... hundredths and 0.29 as 28.999... hundredths, as no
// binary fraction holds 0.01 exactly.
template <typename T>
Extended CutShortestText(T value, int places, TDecimalCut cut) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  // "[-]d.ddde[+-]x": the significant digits, the first of them at 10^x.
  std::string_view rest(text, static_cast<std::size_t>(written.ptr - text));
  const bool negative = rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  const auto e = rest.find('e');
  std::string digits;
  for (const char c : rest.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponentText = rest.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  // The digits from 10^x down to 10^-places stay.
  const int kept = exponent + places + 1;
  if (kept >= static_cast<int>(digits.size())) return value;
  std::string result = kept > 0 ? digits.substr(0, static_cast<std::size_t>(kept)) : std::string();
  if (cut == TDecimalCut::RoundHalfAway && kept >= 0 && digits[static_cast<std::size_t>(kept)] >= '5') {
    auto it = result.rbegin();
    for (; it != result.rend() && *it == '9'; ++it) *it = '0';
    if (it == result.rend())
      result.insert(result.begin(), '1');
    else
      ++*it;
  }
  if (result.empty()) return negative ? -0.0L : 0.0L;
  result = (negative ? "-" : "") + result + "e-" + std::to_string(places);
  T cutValue = 0;
  std::from_chars(result.data(), result.data() + result.size(), cutValue);
  return cutValue;
}

Extended CutToDecimals(std::uint8_t decimals, Extended value, TDecimalCut cut) {
  if (value == 0) return 0;
  if (HasNoFraction(value)) return value;
  const int places = std::min<int>(decimals, 20);
  // A value that came from a double (a Float field) is cut as its own
  // shortest text, so 0.125 and 2.675 are the ties, and 0.29 the two
  // decimals, that their texts show.
  const auto narrow = static_cast<double>(value);
  if (static_cast<Extended>(narrow) == value) return CutShortestText(narrow, places, cut);
  return CutShortestText(value, places, cut);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rounding and truncation

Extended TruncToDecimals(std::uint8_t decimals, Extended value) {
  return CutToDecimals(decimals, value, TDecimalCut::TowardZero);
}

Extended RoundToDecimals(std::uint8_t decimals, Extended value) {
  return CutToDecimals(decimals, value, TDecimalCut::RoundHalfAway);
}

Extended IntPart(Extended value) { return std::trunc(value); }

Extended PowerOfByte(std::uint8_t count, Extended base) {
  Extended result = 1;
  for (std::uint8_t i = 0; i < count; ++i) result *= base;
  return result;
}

Currency TruncCurrencyToDecimals(std::uint8_t decimals, Currency value) {
  const auto step = static_cast<Currency>(PowersOfTen[CurrencyDecimals - std::min<int>(decimals, CurrencyDecimals)]);
  return value / step * step;
}

bool RoundCurrencyToDecimals(std::uint8_t decimals, Currency value, Currency& result) {
  const auto step = static_cast<Int128>(PowersOfTen[CurrencyDecimals - std::min<int>(decimals, CurrencyDecimals)]);
  Int128 units = value / step;
  const Int128 remainder = value % step;
  if ((remainder < 0 ? -remainder : remainder) * 2 >= step) units += value < 0 ? -1 : 1;
  return StoreCurrency(units * step, result);
}

Currency IntPartCurrency(Currency value) { return value / CurrencyScale * CurrencyScale; }

bool CurrencyPower(std::uint8_t count, Currency base, Currency& result) {
  Currency power = CurrencyScale;
  for (std::uint8_t i = 0; i < count; ++i)
    if (!CurrencyMultiply(power, base, power)) return false;
  result = power;
  return true;
}

// ---------------------------------------------------------------------------
// Checked currency arithmetic

bool CurrencyAdd(Currency a, Currency b, Currency& result) { return StoreCurrency(static_cast<Int128>(a) + b, result); }

bool CurrencySubtract(Currency a, Currency b, Currency& result) {
  return StoreCurrency(static_cast<Int128>(a) - b, result);
}

bool CurrencyMultiply(Currency a, Currency b, Currency& result) {
  return StoreCurrency(DivideRoundHalfEven(static_cast<Int128>(a) * b, CurrencyScale), result);
}

bool CurrencyDivide(Currency a, Currency b, Currency& result) {
  if (b == 0) return false;
  return StoreCurrency(DivideRoundHalfEven(static_cast<Int128>(a) * CurrencyScale, b), result);
}

bool CurrencyNegate(Currency a, Currency& result) { return StoreCurrency(-static_cast<Int128>(a), result); }

bool Int64ToCurrency(std::int64_t value, Currency& result) {
  return StoreCurrency(static_cast<Int128>(value) * CurrencyScale, result);
}

bool FloatToCurrency(Extended value, Currency& result) {
  const Extended scaled = std::nearbyint(value * CurrencyScale);
  // -2^63 and 2^63 are exact in a long double; NaN fails both tests.
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) return false;
  result = static_cast<Currency>(scaled);
  return true;
}

Extended CurrencyToFloat(Currency value) { return static_cast<Extended>(value) / CurrencyScale; }

bool DigitScaledToCurrency(std::int64_t packed, Currency& result) {
  const std::uint64_t packet = Magnitude(packed);
  const int places = static_cast<int>(packet % 10);
  const std::uint64_t digits = packet / 10;
  UInt128 scaled;
  if (places <= CurrencyDecimals) {
    scaled = static_cast<UInt128>(digits) * PowersOfTen[CurrencyDecimals - places];
  } else {
    const std::uint64_t step = PowersOfTen[places - CurrencyDecimals];
    scaled = digits / step;
    if (digits % step * 2 >= step) ++scaled;
  }
  return SignedFromMagnitude(packed < 0, scaled, result);
}

// ---------------------------------------------------------------------------
// Texts

std::string IntToText(std::int32_t value) { return std::to_string(value); }

std::string Int64ToText(std::int64_t value) {
  // The digits go straight into the string's room, without a text made
  // first and written over.
  char digits[std::numeric_limits<std::int64_t>::digits10 + 2];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

bool TryTextToInt(std::string_view text, std::int32_t& value) {
  std::int64_t wide = 0;
  if (!ParseIntegerText(text, 32, wide)) return false;
  value = static_cast<std::int32_t>(wide);
  return true;
}

bool TryTextToInt64(std::string_view text, std::int64_t& value) { return ParseIntegerText(text, 64, value); }

std::int32_t TextToInt(std::string_view text) {
  std::int32_t value = 0;
  if (!TryTextToInt(text, value)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

std::string FloatToText(Extended value) {
  std::string text;
  if (NonFiniteText(value, text)) return text;
  const auto narrow = static_cast<double>(value);
  // A value a double holds exactly gives the same correctly rounded digits
  // as a double, which are far cheaper than the long double ones.
  std::uint64_t rounded = 0;
  int exponent = 0;
  if (static_cast<Extended>(narrow) == value && RoundToFifteenDigits(narrow, rounded, exponent)) {
    // The trailing zeros go before the digits are written, four at a time
    // first: most values keep few of their fifteen digits. The first digit
    // is never 0.
    while (rounded % 10'000 == 0) rounded /= 10'000;
    while (rounded % 10 == 0) rounded /= 10;
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, rounded);
    return LayoutGeneralFloat(narrow < 0, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)),
                              exponent);
  }
  char buffer[64];
  const auto written = static_cast<Extended>(narrow) == value
                           ? std::to_chars(buffer, buffer + sizeof buffer, narrow, std::chars_format::scientific, 14)
                           : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  return GeneralFromScientific(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

std::string FloatToRoundTripText(double value) {
  std::string text;
  if (NonFiniteText(value, text)) return text;
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return GeneralFromScientific(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

bool TryTextToFloat(std::string_view text, double& value) {
  return ScanSpecialFloat(text, value) || ParseFloatText(text, value);
}

bool TryTextToExtended(std::string_view text, Extended& value) {
  double special = 0;
  if (ScanSpecialFloat(text, special)) {
    value = special;
    return true;
  }
  return ParseFloatText(text, value);
}

std::string CurrencyToText(Currency value) {
  const std::uint64_t units = Magnitude(value);
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(units / CurrencyScale);
  if (const std::uint64_t fraction = units % CurrencyScale; fraction != 0) {
    char digits[5] = {};
    std::uint64_t rest = fraction;
    for (int i = 3; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
    std::string_view decimals(digits, 4);
    text.push_back('.');
    text.append(decimals.substr(0, decimals.find_last_not_of('0') + 1));
  }
  return text;
}

bool TryTextToCurrency(std::string_view text, Currency& value) {
  TNumberText number;
  if (!ScanNumberText(text, number)) return false;
  std::string_view digits = number.Digits;
  digits.remove_prefix(std::min(digits.size(), digits.find_first_not_of('0')));
  // value = digits x 10^shift ten-thousandths.
  const std::int64_t shift = number.Exponent - number.FractionDigits + CurrencyDecimals;
  std::size_t kept = digits.size();
  bool roundUp = false;
  if (shift < 0) {
    const auto dropped = static_cast<std::uint64_t>(-shift);
    if (dropped > digits.size()) {
      kept = 0;
    } else {
      kept = digits.size() - static_cast<std::size_t>(dropped);
      roundUp = digits[kept] >= '5';
    }
  }
  UInt128 units = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    units = units * 10 + static_cast<unsigned>(digits[i] - '0');
    if (units > NegativeLimit) return false;
  }
  for (std::int64_t i = 0; i < shift && units != 0; ++i) {
    units *= 10;
    if (units > NegativeLimit) return false;
  }
  if (roundUp) ++units;
  return SignedFromMagnitude(number.Negative, units, value);
}

std::string_view TrimValueBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool TryDigitsToInt(std::string_view text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  int result = 0;
  for (char c : text) {
    if (!IsDecimalDigit(c)) return false;
    result = result * 10 + (c - '0');
  }
  value = result;
  return true;
}

// ---------------------------------------------------------------------------
// Value-text tests (the date and Boolean ones live with the text values)

bool IsWordText(std::string_view text) {
  std::int32_t value = 0;
  return TryTextToInt(text, value) && value >= 0 && value <= 65535;
}

bool IsIntegerText(std::string_view text) {
  std::int32_t value = 0;
  return TryTextToInt(text, value);
}

bool IsSmallIntText(std::string_view text) {
  std::int32_t value = 0;
  return TryTextToInt(text, value) && value >= -32768 && value <= 32767;
}

bool IsLargeIntText(std::string_view text) {
  std::int64_t value = 0;
  return TryTextToInt64(text, value);
}

bool IsFloatText(std::string_view text) {
  double value = 0;
  return TryTextToFloat(text, value);
}

bool IsCurrencyText(std::string_view text) {
  Currency value = 0;
  return TryTextToCurrency(text, value);
}

// ---------------------------------------------------------------------------
// Buffers and lists

// Both compare eight bytes at a time: an index page's encoder counts every
// entry of every page it writes. In a word loaded from memory the byte at the
// lowest address is the least significant on a little-endian machine and the
// most significant on a big-endian one.
namespace {

std::uint64_t LoadWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Equal bytes at the low-address end of two words that differ.
std::int32_t LeadingEqualBytes(std::uint64_t difference) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(difference) / 8;
  else
    return std::countl_zero(difference) / 8;
}

// Zero bytes at the high-address end of a word that is not zero.
std::int32_t EndZeroBytes(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countl_zero(word) / 8;
  else
    return std::countr_zero(word) / 8;
}

}  // namespace

std::int32_t CommonPrefixLength(const void* a, const void* b, std::uint16_t count) {
  const auto* left = static_cast<const std::uint8_t*>(a);
  const auto* right = static_cast<const std::uint8_t*>(b);
  const std::int32_t limit = std::min<std::int32_t>(count, MaxCompressedRun);
  std::int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const std::uint64_t difference = LoadWord(left + n) ^ LoadWord(right + n);
    if (difference != 0) return n + LeadingEqualBytes(difference);
  }
  while (n < limit && left[n] == right[n]) ++n;
  return n;
}

std::int32_t TrailingZeroCount(const void* last, std::uint16_t count) {
  // One past last: the n-th word back covers end - 8 (n + 1) .. end - 8 n - 1.
  const auto* end = static_cast<const std::uint8_t*>(last) + 1;
  const std::int32_t limit = std::min<std::int32_t>(count, MaxCompressedRun);
  std::int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const std::uint64_t word = LoadWord(end - n - 8);
    if (word != 0) return n + EndZeroBytes(word);
  }
  while (n < limit && end[-n - 1] == 0) ++n;
  return n;
}

void ZeroBytes(void* p, std::uint8_t count) {
  if (count != 0) std::memset(p, 0, count);
}

void CopyPointerList(const std::vector<void*>& source, std::vector<void*>& dest) {
  if (&source == &dest) return;
  dest.clear();
  dest.reserve(source.capacity());
  dest.assign(source.begin(), source.end());
}

void ScrambleBytes(void* buffer, std::int32_t length, std::uint8_t seed1, std::uint8_t seed2) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::int32_t i = 0; i < length; ++i) {
    const auto up = static_cast<std::uint8_t>(seed1 + static_cast<std::uint32_t>(i));
    const auto down = static_cast<std::uint8_t>(seed2 - static_cast<std::uint32_t>(i));
    p[i] = static_cast<std::uint8_t>(p[i] ^ up ^ down);
  }
}

}  // namespace brisel
