/*
 * Turns packed-decimal records into currency, a 64-bit count of ten-thousandths, and back, using
 * integers and decimal text with no floating point in between. Reading validates the record before
 * any digit is used, and BcdToCurrency folds the four possible answers into a bool. Writing clears
 * the record first and sets digits only once the value is known to fit. The byte-span versions run
 * the same two paths through a local TBcd.
 */
#include "engine/lib/Bcd.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace brisel {

namespace {

using UInt128 = unsigned __int128;

// The magnitude of the most negative currency value.
constexpr UInt128 NegativeLimit = UInt128{1} << 63;

}  // namespace

TBcd TBcd::FromBytes(std::span<const std::uint8_t, BcdRecordSize> source) {
  TBcd bcd;
  std::copy(source.begin(), source.end(), bcd.Bytes.begin());
  return bcd;
}

void TBcd::ToBytes(std::span<std::uint8_t, BcdRecordSize> dest) const {
  std::copy(Bytes.begin(), Bytes.end(), dest.begin());
}

// Replaces one nibble and keeps its neighbour, so digits can be written in any order.
void TBcd::SetDigit(std::size_t index, std::uint8_t value) {
  std::uint8_t& pair = Bytes[BcdDigitsOffset + index / 2];
  pair = index % 2 == 0 ? static_cast<std::uint8_t>((pair & 0x0F) | (value << 4))
                        : static_cast<std::uint8_t>((pair & 0xF0) | (value & 0x0F));
}

bool TBcd::IsWellFormed() const {
  const std::uint8_t digits = Precision();
  // An empty record passes without a look at its sign byte or digits.
  if (digits == 0) return true;
  if (digits > BcdMaxPrecision || Places() > digits) return false;
  if ((Bytes[BcdSignPlacesOffset] & BcdSpecialBit) != 0) return false;
  // Whole digit pairs a byte at a time; an odd last digit on its own.
  const std::size_t pairs = digits / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t pair = Bytes[BcdDigitsOffset + i];
    if ((pair >> 4) > 9 || (pair & 0x0F) > 9) return false;
  }
  // With an odd precision the low nibble of the last byte is padding and is not checked.
  return digits % 2 == 0 || Digit(digits - 1) <= 9;
}

TBcdConversion CheckedBcdToCurrency(const TBcd& bcd, Currency& value) {
  if (!bcd.IsWellFormed()) return TBcdConversion::Malformed;
  if (bcd.Precision() == 0) {
    value = 0;
    return TBcdConversion::Exact;
  }
  // Cannot wrap below zero, because IsWellFormed has refused places above the precision.
  const std::size_t integerDigits = bcd.Precision() - bcd.Places();
  const std::size_t keptDigits = integerDigits + CurrencyDecimals;
  // Ten-thousandths. Leading zeros add nothing; the next 18 digits cannot
  // overflow 64 bits; beyond them every digit is checked so the 128 bits
  // never wrap.
  const std::size_t significant = std::min<std::size_t>(keptDigits, bcd.Precision());
  std::size_t i = 0;
  while (i + 1 < significant && i % 2 == 0 && bcd.Bytes[BcdDigitsOffset + i / 2] == 0) i += 2;
  while (i < significant && bcd.Digit(i) == 0) ++i;
  std::uint64_t leading = 0;
  for (const std::size_t end = std::min(keptDigits, i + 18); i < end; ++i)
    leading = leading * 10 + (i < bcd.Precision() ? bcd.Digit(i) : 0);
  UInt128 units = leading;
  for (; i < keptDigits; ++i) {
    // Positions past the stored digits count as zeros, which scales short fractions: a lone digit
    // 5 without decimals becomes 50000.
    units = units * 10 + (i < bcd.Precision() ? bcd.Digit(i) : 0);
    if (units > NegativeLimit) return TBcdConversion::OutOfRange;
  }
  bool lost = false;
  for (std::size_t digit = keptDigits; digit < bcd.Precision(); ++digit) lost = lost || bcd.Digit(digit) != 0;
  // The first dropped digit alone decides the rounding: 1.23456 gives 12345 units, then the 6
  // makes it 12346.
  if (keptDigits < bcd.Precision() && bcd.Digit(keptDigits) >= 5) ++units;
  // Tested after rounding, since the added unit may be the one that passes the limit.
  if (units > (bcd.IsNegative() ? NegativeLimit : NegativeLimit - 1)) return TBcdConversion::OutOfRange;
  // Negating in 128 bits lets a magnitude of 2^63 become the lowest currency value without
  // overflow.
  value = bcd.IsNegative() ? static_cast<Currency>(-static_cast<__int128>(units)) : static_cast<Currency>(units);
  return lost ? TBcdConversion::Rounded : TBcdConversion::Exact;
}

bool BcdToCurrency(const TBcd& bcd, Currency& value) {
  const TBcdConversion result = CheckedBcdToCurrency(bcd, value);
  return result == TBcdConversion::Exact || result == TBcdConversion::Rounded;
}

bool CurrencyToBcd(Currency value, TBcd& bcd, std::uint8_t decimals) {
  bcd = TBcd{};
  if (decimals > BcdCurrencyPrecision) return false;
  // Unsigned negation also gives the right magnitude for the lowest currency value, which has no
  // positive signed counterpart.
  std::uint64_t units = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Units of 10^-keptDecimals after rounding away what the places cannot hold.
  const int keptDecimals = std::min<int>(decimals, CurrencyDecimals);
  // Example: 1234.5678 with 2 decimals is 12345678 units; step is 100, the remainder 78 rounds up,
  // and 123457 splits into "1234" and "57".
  if (keptDecimals < CurrencyDecimals) {
    std::uint64_t step = 1;
    for (int i = keptDecimals; i < CurrencyDecimals; ++i) step *= 10;
    const std::uint64_t remainder = units % step;
    units = units / step + (remainder * 2 >= step ? 1 : 0);
  }
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, units);
  std::string_view digits(text, static_cast<std::size_t>(written.ptr - text));
  const std::size_t fractionLength = std::min<std::size_t>(digits.size(), static_cast<std::size_t>(keptDecimals));
  std::string_view integerPart = digits.substr(0, digits.size() - fractionLength);
  const std::string_view fraction = digits.substr(digits.size() - fractionLength);
  // For an all-zero part the search returns npos, so min removes the whole part and zero takes up
  // no integer digits.
  integerPart.remove_prefix(std::min(integerPart.size(), integerPart.find_first_not_of('0')));
  const std::size_t integerDigits = BcdCurrencyPrecision - decimals;
  if (integerPart.size() > integerDigits) return false;

  bcd.Bytes[BcdPrecisionOffset] = BcdCurrencyPrecision;
  // A negative value that rounds to zero is stored without the sign: -0.0049 with 2 decimals
  // becomes plain 0.
  bcd.Bytes[BcdSignPlacesOffset] = static_cast<std::uint8_t>(decimals | (value < 0 && units != 0 ? BcdNegativeBit : 0));
  // Right-aligns the integer part; the positions skipped are already zero from the clearing above.
  std::size_t position = integerDigits - integerPart.size();
  for (char c : integerPart) bcd.SetDigit(position++, static_cast<std::uint8_t>(c - '0'));
  // A short fraction (0.05 written as "5") stands right-aligned in its places.
  position = integerDigits + static_cast<std::size_t>(keptDecimals) - fraction.size();
  for (char c : fraction) bcd.SetDigit(position++, static_cast<std::uint8_t>(c - '0'));
  return true;
}

bool BcdBytesToCurrency(std::span<const std::uint8_t, BcdRecordSize> source, Currency& value) {
  return BcdToCurrency(TBcd::FromBytes(source), value);
}

bool CurrencyToBcdBytes(Currency value, std::span<std::uint8_t, BcdRecordSize> dest, std::uint8_t decimals) {
  TBcd bcd;
  const bool stored = CurrencyToBcd(value, bcd, decimals);
  // Runs on failure too, so dest is then overwritten with the cleared record rather than left as
  // it was.
  bcd.ToBytes(dest);
  return stored;
}

}  // namespace brisel
