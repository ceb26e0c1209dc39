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

TBcd TBcd::FromBytes(std::span<const std::uint8_t, BcdRecordSize> Source) {
  TBcd Bcd;
  std::copy(Source.begin(), Source.end(), Bcd.Bytes.begin());
  return Bcd;
}

void TBcd::ToBytes(std::span<std::uint8_t, BcdRecordSize> Dest) const {
  std::copy(Bytes.begin(), Bytes.end(), Dest.begin());
}

void TBcd::SetDigit(std::size_t Index, std::uint8_t Value) {
  std::uint8_t& Pair = Bytes[BcdDigitsOffset + Index / 2];
  Pair = Index % 2 == 0 ? static_cast<std::uint8_t>((Pair & 0x0F) | (Value << 4))
                        : static_cast<std::uint8_t>((Pair & 0xF0) | (Value & 0x0F));
}

bool TBcd::IsWellFormed() const {
  const std::uint8_t Digits = Precision();
  if (Digits == 0) return true;
  if (Digits > BcdMaxPrecision || Places() > Digits) return false;
  if ((Bytes[BcdSignPlacesOffset] & BcdSpecialBit) != 0) return false;
  // Whole digit pairs a byte at a time; an odd last digit on its own.
  const std::size_t Pairs = Digits / 2;
  for (std::size_t i = 0; i < Pairs; ++i) {
    const std::uint8_t Pair = Bytes[BcdDigitsOffset + i];
    if ((Pair >> 4) > 9 || (Pair & 0x0F) > 9) return false;
  }
  return Digits % 2 == 0 || Digit(Digits - 1) <= 9;
}

TBcdConversion CheckedBcdToCurrency(const TBcd& Bcd, Currency& Value) {
  if (!Bcd.IsWellFormed()) return TBcdConversion::Malformed;
  if (Bcd.Precision() == 0) {
    Value = 0;
    return TBcdConversion::Exact;
  }
  const std::size_t IntegerDigits = Bcd.Precision() - Bcd.Places();
  const std::size_t KeptDigits = IntegerDigits + CurrencyDecimals;
  // Ten-thousandths. Leading zeros add nothing; the next 18 digits cannot
  // overflow 64 bits; beyond them every digit is checked so the 128 bits
  // never wrap.
  const std::size_t Significant = std::min<std::size_t>(KeptDigits, Bcd.Precision());
  std::size_t i = 0;
  while (i + 1 < Significant && i % 2 == 0 && Bcd.Bytes[BcdDigitsOffset + i / 2] == 0) i += 2;
  while (i < Significant && Bcd.Digit(i) == 0) ++i;
  std::uint64_t Leading = 0;
  for (const std::size_t End = std::min(KeptDigits, i + 18); i < End; ++i)
    Leading = Leading * 10 + (i < Bcd.Precision() ? Bcd.Digit(i) : 0);
  UInt128 Units = Leading;
  for (; i < KeptDigits; ++i) {
    Units = Units * 10 + (i < Bcd.Precision() ? Bcd.Digit(i) : 0);
    if (Units > NegativeLimit) return TBcdConversion::OutOfRange;
  }
  bool Lost = false;
  for (std::size_t i = KeptDigits; i < Bcd.Precision(); ++i) Lost = Lost || Bcd.Digit(i) != 0;
  if (KeptDigits < Bcd.Precision() && Bcd.Digit(KeptDigits) >= 5) ++Units;
  if (Units > (Bcd.IsNegative() ? NegativeLimit : NegativeLimit - 1)) return TBcdConversion::OutOfRange;
  Value = Bcd.IsNegative() ? static_cast<Currency>(-static_cast<__int128>(Units)) : static_cast<Currency>(Units);
  return Lost ? TBcdConversion::Rounded : TBcdConversion::Exact;
}

bool BcdToCurrency(const TBcd& Bcd, Currency& Value) {
  const TBcdConversion Result = CheckedBcdToCurrency(Bcd, Value);
  return Result == TBcdConversion::Exact || Result == TBcdConversion::Rounded;
}

bool CurrencyToBcd(Currency Value, TBcd& Bcd, std::uint8_t Decimals) {
  Bcd = TBcd{};
  if (Decimals > BcdCurrencyPrecision) return false;
  std::uint64_t Units = Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
  // Units of 10^-KeptDecimals after rounding away what the places cannot hold.
  const int KeptDecimals = std::min<int>(Decimals, CurrencyDecimals);
  if (KeptDecimals < CurrencyDecimals) {
    std::uint64_t Step = 1;
    for (int i = KeptDecimals; i < CurrencyDecimals; ++i) Step *= 10;
    const std::uint64_t Remainder = Units % Step;
    Units = Units / Step + (Remainder * 2 >= Step ? 1 : 0);
  }
  char Text[24];
  const auto Written = std::to_chars(Text, Text + sizeof Text, Units);
  std::string_view Digits(Text, static_cast<std::size_t>(Written.ptr - Text));
  const std::size_t FractionLength = std::min<std::size_t>(Digits.size(), static_cast<std::size_t>(KeptDecimals));
  std::string_view IntegerPart = Digits.substr(0, Digits.size() - FractionLength);
  const std::string_view Fraction = Digits.substr(Digits.size() - FractionLength);
  IntegerPart.remove_prefix(std::min(IntegerPart.size(), IntegerPart.find_first_not_of('0')));
  const std::size_t IntegerDigits = BcdCurrencyPrecision - Decimals;
  if (IntegerPart.size() > IntegerDigits) return false;

  Bcd.Bytes[BcdPrecisionOffset] = BcdCurrencyPrecision;
  Bcd.Bytes[BcdSignPlacesOffset] = static_cast<std::uint8_t>(Decimals | (Value < 0 && Units != 0 ? BcdNegativeBit : 0));
  std::size_t Position = IntegerDigits - IntegerPart.size();
  for (char C : IntegerPart) Bcd.SetDigit(Position++, static_cast<std::uint8_t>(C - '0'));
  // A short fraction (0.05 written as "5") stands right-aligned in its places.
  Position = IntegerDigits + static_cast<std::size_t>(KeptDecimals) - Fraction.size();
  for (char C : Fraction) Bcd.SetDigit(Position++, static_cast<std::uint8_t>(C - '0'));
  return true;
}

bool BcdBytesToCurrency(std::span<const std::uint8_t, BcdRecordSize> Source, Currency& Value) {
  return BcdToCurrency(TBcd::FromBytes(Source), Value);
}

bool CurrencyToBcdBytes(Currency Value, std::span<std::uint8_t, BcdRecordSize> Dest, std::uint8_t Decimals) {
  TBcd Bcd;
  const bool Stored = CurrencyToBcd(Value, Bcd, Decimals);
  Bcd.ToBytes(Dest);
  return Stored;
}

}  // namespace brisel
