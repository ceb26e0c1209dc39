#include "engine/lib/Numeric.h"

#include <charconv>
#include <cmath>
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

bool FitsCurrency(Int128 Value) { return Value >= CurrencyMin && Value <= CurrencyMax; }

bool StoreCurrency(Int128 Value, Currency& Result) {
  if (!FitsCurrency(Value)) return false;
  Result = static_cast<Currency>(Value);
  return true;
}

// N / D rounded to the nearest integer, halves to even; D is not 0.
Int128 DivideRoundHalfEven(Int128 N, Int128 D) {
  Int128 Quotient = N / D;
  const Int128 Remainder = N % D;
  if (Remainder == 0) return Quotient;
  const Int128 TwiceRemainder = (Remainder < 0 ? -Remainder : Remainder) * 2;
  const Int128 Divisor = D < 0 ? -D : D;
  if (TwiceRemainder > Divisor || (TwiceRemainder == Divisor && (Quotient & 1) != 0))
    Quotient += ((N < 0) != (D < 0)) ? -1 : 1;
  return Quotient;
}

// The magnitude of a 64-bit value without overflow for the most negative one.
std::uint64_t Magnitude(std::int64_t Value) {
  return Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
}

// A signed value from a sign and a magnitude; false when it does not fit.
bool SignedFromMagnitude(bool Negative, UInt128 Value, std::int64_t& Result) {
  if (Negative) {
    if (Value > NegativeLimit) return false;
    Result = static_cast<std::int64_t>(-static_cast<Int128>(Value));
  } else {
    if (Value >= NegativeLimit) return false;
    Result = static_cast<std::int64_t>(Value);
  }
  return true;
}

bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Parses an integer text into a value of Bits bits (32 or 64).
bool ParseIntegerText(std::string_view Text, int Bits, std::int64_t& Value) {
  std::size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  bool Negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) Negative = Text[i++] == '-';
  const UInt128 TypeLimit = UInt128{1} << Bits;
  UInt128 Magnitude = 0;
  bool Hex = false;
  if (i < Text.size() && Text[i] == '$') {
    Hex = true;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    Hex = true;
    i += 2;
  }
  const std::size_t FirstDigit = i;
  for (; i < Text.size(); ++i) {
    const int Digit = Hex ? HexDigitValue(Text[i]) : (IsDecimalDigit(Text[i]) ? Text[i] - '0' : -1);
    if (Digit < 0) return false;
    Magnitude = Magnitude * (Hex ? 16 : 10) + static_cast<unsigned>(Digit);
    if (Magnitude >= TypeLimit) return false;
  }
  if (i == FirstDigit) return false;
  Int128 Signed = static_cast<Int128>(Magnitude);
  // A hexadecimal text spells the bits of the type: the top bit is the sign.
  if (Hex && Magnitude >= (TypeLimit >> 1)) Signed -= static_cast<Int128>(TypeLimit);
  if (Negative) Signed = -Signed;
  const Int128 Low = -static_cast<Int128>(TypeLimit >> 1);
  const Int128 High = static_cast<Int128>(TypeLimit >> 1) - 1;
  if (Signed < Low || Signed > High) return false;
  Value = static_cast<std::int64_t>(Signed);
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

bool ScanNumberText(std::string_view Text, TNumberText& Number) {
  Text = TrimValueBlanks(Text);
  std::size_t i = 0;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) Number.Negative = Text[i++] == '-';
  bool Point = false;
  for (; i < Text.size(); ++i) {
    if (IsDecimalDigit(Text[i])) {
      Number.Digits.push_back(Text[i]);
      if (Point) ++Number.FractionDigits;
    } else if (Text[i] == '.' && !Point) {
      Point = true;
    } else {
      break;
    }
  }
  if (Number.Digits.empty()) return false;
  if (i < Text.size() && (Text[i] == 'e' || Text[i] == 'E')) {
    ++i;
    bool NegativeExponent = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) NegativeExponent = Text[i++] == '-';
    const std::size_t FirstDigit = i;
    // Saturates far beyond any finite double so the value still reads as an
    // overflow or an underflow.
    for (; i < Text.size() && IsDecimalDigit(Text[i]); ++i)
      Number.Exponent = std::min<std::int64_t>(Number.Exponent * 10 + (Text[i] - '0'), 1000000);
    if (i == FirstDigit) return false;
    if (NegativeExponent) Number.Exponent = -Number.Exponent;
  }
  return i == Text.size();
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    const char Ca = (A[i] >= 'a' && A[i] <= 'z') ? static_cast<char>(A[i] - 32) : A[i];
    if (Ca != B[i]) return false;
  }
  return true;
}

bool ScanSpecialFloat(std::string_view Text, double& Value) {
  Text = TrimValueBlanks(Text);
  if (EqualsNoCase(Text, "NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool Negative = false;
  if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
    Negative = Text[0] == '-';
    Text.remove_prefix(1);
  }
  if (!EqualsNoCase(Text, "INF")) return false;
  Value = Negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return true;
}

template <typename T>
bool ParseFloatText(std::string_view Text, T& Value) {
  TNumberText Number;
  if (!ScanNumberText(Text, Number)) return false;
  // from_chars takes no leading "+" and no blanks: hand it the bare number.
  std::string Bare;
  Bare.reserve(Number.Digits.size() + 24);
  const std::size_t IntegerDigits = Number.Digits.size() - static_cast<std::size_t>(Number.FractionDigits);
  Bare.append(Number.Digits, 0, IntegerDigits);
  if (IntegerDigits == 0) Bare.push_back('0');
  if (Number.FractionDigits > 0) {
    Bare.push_back('.');
    Bare.append(Number.Digits, IntegerDigits);
  }
  Bare += 'e';
  Bare += std::to_string(Number.Exponent);
  T Parsed{};
  const auto [End, Error] = std::from_chars(Bare.data(), Bare.data() + Bare.size(), Parsed);
  if (Error == std::errc::result_out_of_range) {
    // Too small for the type reads as zero; too large is refused.
    const std::size_t FirstSignificant = Number.Digits.find_first_not_of('0');
    if (FirstSignificant == std::string::npos) {
      Parsed = 0;
    } else {
      const std::int64_t Magnitude =
          static_cast<std::int64_t>(IntegerDigits) - static_cast<std::int64_t>(FirstSignificant) + Number.Exponent;
      if (Magnitude > 0) return false;
      Parsed = 0;
    }
  } else if (Error != std::errc() || End != Bare.data() + Bare.size()) {
    return false;
  }
  Value = Number.Negative ? -Parsed : Parsed;
  return true;
}

// Lays out a float given by its significant digits (no trailing zeros, the
// first not 0) and decimal exponent in the platform's general format: fixed
// notation for exponents from -4 to 14, otherwise d.dddE[-]n.
std::string LayoutGeneralFloat(bool Negative, std::string_view Digits, int Exponent) {
  std::string Out;
  if (Negative) Out.push_back('-');
  if (Exponent >= 15 || Exponent < -4) {
    Out.push_back(Digits[0]);
    if (Digits.size() > 1) {
      Out.push_back('.');
      Out.append(Digits.substr(1));
    }
    Out.push_back('E');
    Out += std::to_string(Exponent);
  } else if (Exponent >= 0) {
    const std::size_t IntegerDigits = static_cast<std::size_t>(Exponent) + 1;
    if (Digits.size() <= IntegerDigits) {
      Out.append(Digits);
      Out.append(IntegerDigits - Digits.size(), '0');
    } else {
      Out.append(Digits.substr(0, IntegerDigits));
      Out.push_back('.');
      Out.append(Digits.substr(IntegerDigits));
    }
  } else {
    Out += "0.";
    Out.append(static_cast<std::size_t>(-Exponent - 1), '0');
    Out.append(Digits);
  }
  return Out;
}

// Reformats the scientific text of to_chars ("-d.ddde+XX") in the general
// layout.
std::string GeneralFromScientific(std::string_view Scientific) {
  bool Negative = false;
  if (!Scientific.empty() && Scientific[0] == '-') {
    Negative = true;
    Scientific.remove_prefix(1);
  }
  const std::size_t E = Scientific.find('e');
  std::string Digits;
  for (char C : Scientific.substr(0, E))
    if (C != '.') Digits.push_back(C);
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
  int Exponent = 0;
  std::string_view ExponentText = Scientific.substr(E + 1);
  if (!ExponentText.empty() && ExponentText[0] == '+') ExponentText.remove_prefix(1);
  std::from_chars(ExponentText.data(), ExponentText.data() + ExponentText.size(), Exponent);
  return LayoutGeneralFloat(Negative, Digits, Exponent);
}

template <typename T>
bool NonFiniteText(T Value, std::string& Text) {
  if (std::isnan(Value)) {
    Text = "NAN";
    return true;
  }
  if (std::isinf(Value)) {
    Text = Value > 0 ? "INF" : "-INF";
    return true;
  }
  if (Value == 0) {
    Text = "0";
    return true;
  }
  return false;
}

// From 2^63 on a long double (64-bit mantissa) holds whole numbers only, so
// rounding has nothing to drop; scaling such a value could only overflow.
bool HasNoFraction(Extended Value) { return !(std::fabs(Value) < 9223372036854775808.0L); }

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

Extended TruncToDecimals(std::uint8_t Decimals, Extended Value) {
  return CutToDecimals(Decimals, Value, TDecimalCut::TowardZero);
}

Extended RoundToDecimals(std::uint8_t Decimals, Extended Value) {
  return CutToDecimals(Decimals, Value, TDecimalCut::RoundHalfAway);
}

Extended IntPart(Extended Value) { return std::trunc(Value); }

Extended PowerOfByte(std::uint8_t Count, Extended Base) {
  Extended Result = 1;
  for (std::uint8_t i = 0; i < Count; ++i) Result *= Base;
  return Result;
}

Currency TruncCurrencyToDecimals(std::uint8_t Decimals, Currency Value) {
  const auto Step = static_cast<Currency>(PowersOfTen[CurrencyDecimals - std::min<int>(Decimals, CurrencyDecimals)]);
  return Value / Step * Step;
}

bool RoundCurrencyToDecimals(std::uint8_t Decimals, Currency Value, Currency& Result) {
  const auto Step = static_cast<Int128>(PowersOfTen[CurrencyDecimals - std::min<int>(Decimals, CurrencyDecimals)]);
  Int128 Units = Value / Step;
  const Int128 Remainder = Value % Step;
  if ((Remainder < 0 ? -Remainder : Remainder) * 2 >= Step) Units += Value < 0 ? -1 : 1;
  return StoreCurrency(Units * Step, Result);
}

Currency IntPartCurrency(Currency Value) { return Value / CurrencyScale * CurrencyScale; }

bool CurrencyPower(std::uint8_t Count, Currency Base, Currency& Result) {
  Currency Power = CurrencyScale;
  for (std::uint8_t i = 0; i < Count; ++i)
    if (!CurrencyMultiply(Power, Base, Power)) return false;
  Result = Power;
  return true;
}

// ---------------------------------------------------------------------------
// Checked currency arithmetic

bool CurrencyAdd(Currency A, Currency B, Currency& Result) {
  return StoreCurrency(static_cast<Int128>(A) + B, Result);
}

bool CurrencySubtract(Currency A, Currency B, Currency& Result) {
  return StoreCurrency(static_cast<Int128>(A) - B, Result);
}

bool CurrencyMultiply(Currency A, Currency B, Currency& Result) {
  return StoreCurrency(DivideRoundHalfEven(static_cast<Int128>(A) * B, CurrencyScale), Result);
}

bool CurrencyDivide(Currency A, Currency B, Currency& Result) {
  if (B == 0) return false;
  return StoreCurrency(DivideRoundHalfEven(static_cast<Int128>(A) * CurrencyScale, B), Result);
}

bool CurrencyNegate(Currency A, Currency& Result) { return StoreCurrency(-static_cast<Int128>(A), Result); }

bool Int64ToCurrency(std::int64_t Value, Currency& Result) {
  return StoreCurrency(static_cast<Int128>(Value) * CurrencyScale, Result);
}

bool FloatToCurrency(Extended Value, Currency& Result) {
  const Extended Scaled = std::nearbyint(Value * CurrencyScale);
  // -2^63 and 2^63 are exact in a long double; NaN fails both tests.
  if (!(Scaled >= -9223372036854775808.0L && Scaled < 9223372036854775808.0L)) return false;
  Result = static_cast<Currency>(Scaled);
  return true;
}

Extended CurrencyToFloat(Currency Value) { return static_cast<Extended>(Value) / CurrencyScale; }

bool DigitScaledToCurrency(std::int64_t Packed, Currency& Result) {
  const std::uint64_t Packet = Magnitude(Packed);
  const int Places = static_cast<int>(Packet % 10);
  const std::uint64_t Digits = Packet / 10;
  UInt128 Scaled;
  if (Places <= CurrencyDecimals) {
    Scaled = static_cast<UInt128>(Digits) * PowersOfTen[CurrencyDecimals - Places];
  } else {
    const std::uint64_t Step = PowersOfTen[Places - CurrencyDecimals];
    Scaled = Digits / Step;
    if (Digits % Step * 2 >= Step) ++Scaled;
  }
  return SignedFromMagnitude(Packed < 0, Scaled, Result);
}

// ---------------------------------------------------------------------------
// Texts

std::string IntToText(std::int32_t Value) { return std::to_string(Value); }

std::string Int64ToText(std::int64_t Value) { return std::to_string(Value); }

bool TryTextToInt(std::string_view Text, std::int32_t& Value) {
  std::int64_t Wide = 0;
  if (!ParseIntegerText(Text, 32, Wide)) return false;
  Value = static_cast<std::int32_t>(Wide);
  return true;
}

bool TryTextToInt64(std::string_view Text, std::int64_t& Value) { return ParseIntegerText(Text, 64, Value); }

std::int32_t TextToInt(std::string_view Text) {
  std::int32_t Value = 0;
  if (!TryTextToInt(Text, Value)) throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
  return Value;
}

std::string FloatToText(Extended Value) {
  std::string Text;
  if (NonFiniteText(Value, Text)) return Text;
  char Buffer[64];
  const auto Written = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific, 14);
  return GeneralFromScientific(std::string_view(Buffer, static_cast<std::size_t>(Written.ptr - Buffer)));
}

std::string FloatToRoundTripText(double Value) {
  std::string Text;
  if (NonFiniteText(Value, Text)) return Text;
  char Buffer[64];
  const auto Written = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific);
  return GeneralFromScientific(std::string_view(Buffer, static_cast<std::size_t>(Written.ptr - Buffer)));
}

bool TryTextToFloat(std::string_view Text, double& Value) {
  return ScanSpecialFloat(Text, Value) || ParseFloatText(Text, Value);
}

bool TryTextToExtended(std::string_view Text, Extended& Value) {
  double Special = 0;
  if (ScanSpecialFloat(Text, Special)) {
    Value = Special;
    return true;
  }
  return ParseFloatText(Text, Value);
}

std::string CurrencyToText(Currency Value) {
  const std::uint64_t Units = Magnitude(Value);
  std::string Text = Value < 0 ? "-" : "";
  Text += std::to_string(Units / CurrencyScale);
  if (const std::uint64_t Fraction = Units % CurrencyScale; Fraction != 0) {
    char Digits[5] = {};
    std::uint64_t Rest = Fraction;
    for (int i = 3; i >= 0; --i, Rest /= 10) Digits[i] = static_cast<char>('0' + Rest % 10);
    std::string_view Decimals(Digits, 4);
    Text.push_back('.');
    Text.append(Decimals.substr(0, Decimals.find_last_not_of('0') + 1));
  }
  return Text;
}

bool TryTextToCurrency(std::string_view Text, Currency& Value) {
  TNumberText Number;
  if (!ScanNumberText(Text, Number)) return false;
  std::string_view Digits = Number.Digits;
  Digits.remove_prefix(std::min(Digits.size(), Digits.find_first_not_of('0')));
  // Value = Digits x 10^Shift ten-thousandths.
  const std::int64_t Shift = Number.Exponent - Number.FractionDigits + CurrencyDecimals;
  std::size_t Kept = Digits.size();
  bool RoundUp = false;
  if (Shift < 0) {
    const auto Dropped = static_cast<std::uint64_t>(-Shift);
    if (Dropped > Digits.size()) {
      Kept = 0;
    } else {
      Kept = Digits.size() - static_cast<std::size_t>(Dropped);
      RoundUp = Digits[Kept] >= '5';
    }
  }
  UInt128 Units = 0;
  for (std::size_t i = 0; i < Kept; ++i) {
    Units = Units * 10 + static_cast<unsigned>(Digits[i] - '0');
    if (Units > NegativeLimit) return false;
  }
  for (std::int64_t i = 0; i < Shift && Units != 0; ++i) {
    Units *= 10;
    if (Units > NegativeLimit) return false;
  }
  if (RoundUp) ++Units;
  return SignedFromMagnitude(Number.Negative, Units, Value);
}

std::string_view TrimValueBlanks(std::string_view Text) {
  const std::size_t First = Text.find_first_not_of(' ');
  if (First == std::string_view::npos) return {};
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

bool TryDigitsToInt(std::string_view Text, int& Value) {
  if (Text.empty() || Text.size() > 9) return false;
  int Result = 0;
  for (char C : Text) {
    if (!IsDecimalDigit(C)) return false;
    Result = Result * 10 + (C - '0');
  }
  Value = Result;
  return true;
}

// ---------------------------------------------------------------------------
// Value-text tests (the date and Boolean ones live with the text values)

bool IsWordText(std::string_view Text) {
  std::int32_t Value = 0;
  return TryTextToInt(Text, Value) && Value >= 0 && Value <= 65535;
}

bool IsIntegerText(std::string_view Text) {
  std::int32_t Value = 0;
  return TryTextToInt(Text, Value);
}

bool IsSmallIntText(std::string_view Text) {
  std::int32_t Value = 0;
  return TryTextToInt(Text, Value) && Value >= -32768 && Value <= 32767;
}

bool IsLargeIntText(std::string_view Text) {
  std::int64_t Value = 0;
  return TryTextToInt64(Text, Value);
}

bool IsFloatText(std::string_view Text) {
  double Value = 0;
  return TryTextToFloat(Text, Value);
}

bool IsCurrencyText(std::string_view Text) {
  Currency Value = 0;
  return TryTextToCurrency(Text, Value);
}

// ---------------------------------------------------------------------------
// Buffers and lists

std::int32_t CommonPrefixLength(const void* A, const void* B, std::uint16_t Count) {
  const auto* Left = static_cast<const std::uint8_t*>(A);
  const auto* Right = static_cast<const std::uint8_t*>(B);
  const std::int32_t Limit = std::min<std::int32_t>(Count, MaxCompressedRun);
  std::int32_t n = 0;
  while (n < Limit && Left[n] == Right[n]) ++n;
  return n;
}

std::int32_t TrailingZeroCount(const void* Last, std::uint16_t Count) {
  const auto* P = static_cast<const std::uint8_t*>(Last);
  const std::int32_t Limit = std::min<std::int32_t>(Count, MaxCompressedRun);
  std::int32_t n = 0;
  while (n < Limit && *(P - n) == 0) ++n;
  return n;
}

void ZeroBytes(void* P, std::uint8_t Count) {
  if (Count != 0) std::memset(P, 0, Count);
}

void CopyPointerList(const std::vector<void*>& Source, std::vector<void*>& Dest) {
  if (&Source == &Dest) return;
  Dest.clear();
  Dest.reserve(Source.capacity());
  Dest.assign(Source.begin(), Source.end());
}

void ScrambleBytes(void* Buffer, std::int32_t Length, std::uint8_t Seed1, std::uint8_t Seed2) {
  auto* P = static_cast<std::uint8_t*>(Buffer);
  for (std::int32_t i = 0; i < Length; ++i) {
    const auto Up = static_cast<std::uint8_t>(Seed1 + static_cast<std::uint32_t>(i));
    const auto Down = static_cast<std::uint8_t>(Seed2 - static_cast<std::uint32_t>(i));
    P[i] = static_cast<std::uint8_t>(P[i] ^ Up ^ Down);
  }
}

}  // namespace brisel
