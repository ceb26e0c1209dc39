// The 34-byte packed-decimal record of BCD fields and its conversions to and
// from currency.
//
// Layout (offsets in bytes):
//   0      precision: number of digits, 1..64 (0 = an empty BCD)
//   1      sign and places: bit 7 negative, bit 6 special, bits 0-5 the
//          number of decimals (at most the precision)
//   2..33  digits, two per byte, high nibble first; the first
//          precision - places digits are the integer part
// The record is read and written byte by byte through TBcd; nothing overlays
// a structure on stored bytes.
//
// Currency holds exactly 4 decimals within the 64-bit range. A BCD beyond
// that range or with a malformed layout never converts silently: the
// conversions answer false, and CheckedBcdToCurrency also says whether
// decimals beyond the fourth had to be rounded away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/lib/Numeric.h"

namespace brisel {

inline constexpr std::size_t BcdRecordSize = 34;
inline constexpr std::size_t BcdPrecisionOffset = 0;
inline constexpr std::size_t BcdSignPlacesOffset = 1;
inline constexpr std::size_t BcdDigitsOffset = 2;
inline constexpr std::size_t BcdDigitBytes = 32;
inline constexpr std::uint8_t BcdNegativeBit = 0x80;
inline constexpr std::uint8_t BcdSpecialBit = 0x40;
inline constexpr std::uint8_t BcdPlacesMask = 0x3F;
inline constexpr std::uint8_t BcdMaxPrecision = 64;
// The precision that CurrencyToBcd writes.
inline constexpr std::uint8_t BcdCurrencyPrecision = 32;

// One BCD record as its stored bytes.
class TBcd {
 public:
  std::array<std::uint8_t, BcdRecordSize> Bytes{};

  static TBcd FromBytes(std::span<const std::uint8_t, BcdRecordSize> source);
  void ToBytes(std::span<std::uint8_t, BcdRecordSize> dest) const;

  std::uint8_t Precision() const { return Bytes[BcdPrecisionOffset]; }
  std::uint8_t Places() const { return Bytes[BcdSignPlacesOffset] & BcdPlacesMask; }
  bool IsNegative() const { return (Bytes[BcdSignPlacesOffset] & BcdNegativeBit) != 0; }
  // Digit index (0-based, from the first integer digit).
  std::uint8_t Digit(std::size_t index) const {
    const std::uint8_t pair = Bytes[BcdDigitsOffset + index / 2];
    return index % 2 == 0 ? pair >> 4 : pair & 0x0F;
  }
  void SetDigit(std::size_t index, std::uint8_t value);

  // Precision within 1..64 (or 0 for an empty record), places within the
  // precision, no special bit and every digit 0..9.
  bool IsWellFormed() const;

  friend bool operator==(const TBcd&, const TBcd&) = default;
};

enum class TBcdConversion {
  Exact,       // the value converted without loss
  Rounded,     // decimals beyond the fourth were rounded halves away from zero
  OutOfRange,  // beyond the currency range; no value
  Malformed,   // not a well-formed record; no value
};

// Converts and tells how; value is written only for Exact and Rounded. An
// empty record (precision 0) is Exact 0.
TBcdConversion CheckedBcdToCurrency(const TBcd& bcd, Currency& value);

// The value as currency, decimals beyond the fourth rounded halves away from
// zero; false (value untouched) when the record is malformed or beyond the
// currency range.
[[nodiscard]] bool BcdToCurrency(const TBcd& bcd, Currency& value);

// Clears the record and stores value with precision 32 and decimals places;
// fewer than 4 places round halves away from zero. False when decimals
// leaves too few integer digits for the value (more than 17 places); the
// record is then left cleared.
[[nodiscard]] bool CurrencyToBcd(Currency value, TBcd& bcd, std::uint8_t decimals);

// The same on a field's stored bytes.
[[nodiscard]] bool BcdBytesToCurrency(std::span<const std::uint8_t, BcdRecordSize> source, Currency& value);
[[nodiscard]] bool CurrencyToBcdBytes(Currency value, std::span<std::uint8_t, BcdRecordSize> dest,
                                      std::uint8_t decimals);

}  // namespace brisel
