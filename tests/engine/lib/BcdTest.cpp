/*
 * Checks the conversions between Currency, a 64-bit count of ten-thousandths, and the packed
 * decimal record TBcd. A record starts with a precision byte and a byte holding sign and decimal
 * places, followed by the digits, two to a byte. The tests pin these bytes, then go through round
 * trips, rounding, range limits and damaged records. Records that CurrencyToBcd would not produce
 * are built digit by digit with MakeBcd. Output variables often start with a marker value, which
 * shows whether a refused conversion left them alone.
 */
#include "engine/lib/Bcd.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

using namespace brisel;

namespace {

// As decimals the two limits are 922337203685477.5807 and -922337203685477.5808, so either needs
// 15 integer digits.
constexpr Currency MaxCurrency = std::numeric_limits<Currency>::max();
constexpr Currency MinCurrency = std::numeric_limits<Currency>::min();

// A record from a decimal text such as "-1.234567", with the given precision
// and the text's own count of decimals.
TBcd MakeBcd(std::string_view text, std::uint8_t precision) {
  // Digits are right-aligned within the precision. For "-1.234567" at precision 10 there are 6
  // decimals and 1 integer digit, so writing starts at position 10 - 6 - 1 = 3.
  TBcd bcd;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  // A text without a point needs its own case: npos + 1 wraps to 0, and substr would return the
  // whole text as decimals.
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  bcd.Bytes[BcdPrecisionOffset] = precision;
  bcd.Bytes[BcdSignPlacesOffset] = static_cast<std::uint8_t>(fraction.size() | (negative ? BcdNegativeBit : 0));
  // The arithmetic is unsigned, so the precision must be no less than the number of digits in the
  // text, leading zeros included.
  std::size_t position = precision - fraction.size() - integer.size();
  for (char c : integer) bcd.SetDigit(position++, static_cast<std::uint8_t>(c - '0'));
  for (char c : fraction) bcd.SetDigit(position++, static_cast<std::uint8_t>(c - '0'));
  return bcd;
}

}  // namespace

TEST(BcdRecord, GoldenBytes) {
  TBcd bcd;
  ASSERT_TRUE(CurrencyToBcd(123400, bcd, 2));  // 12.34
  std::array<std::uint8_t, BcdRecordSize> expected{};
  expected[0] = 32;
  expected[1] = 2;
  expected[2 + 14] = 0x12;  // digits 28, 29: the last two of 30 integer digits
  expected[2 + 15] = 0x34;  // digits 30, 31: the two places
  EXPECT_EQ(bcd.Bytes, expected);

  // With 4 places the decimals are digits 28 to 31, here 0, 5, 0, 0: byte 14 of the digits is 0x05
  // and byte 15 stays zero.
  ASSERT_TRUE(CurrencyToBcd(-500, bcd, 4));  // -0.05
  expected = {};
  expected[0] = 32;
  expected[1] = 0x80 | 4;
  expected[2 + 14] = 0x05;
  EXPECT_EQ(bcd.Bytes, expected);

  // The functions working on plain bytes must agree with the record type in both directions.
  std::array<std::uint8_t, BcdRecordSize> stored{};
  ASSERT_TRUE(CurrencyToBcdBytes(-500, stored, 4));
  EXPECT_EQ(stored, expected);
  Currency value = 0;
  ASSERT_TRUE(BcdBytesToCurrency(stored, value));
  EXPECT_EQ(value, -500);
  EXPECT_EQ(TBcd::FromBytes(stored), bcd);
}

TEST(BcdRecord, EveryCurrencyValueRoundTripsAtFourOrMorePlaces) {
  // Four places hold any Currency without rounding. 17 is the most that works for the limits too:
  // 32 digits less 17 places leaves exactly the 15 integer digits they need.
  const Currency values[] = {0, 1, -1, 500, 123400, -123456789, 99990000, MaxCurrency, MinCurrency, MaxCurrency - 1};
  for (const std::uint8_t decimals : {4, 5, 8, 17}) {
    for (const Currency value : values) {
      TBcd bcd;
      ASSERT_TRUE(CurrencyToBcd(value, bcd, decimals)) << value;
      EXPECT_EQ(bcd.Places(), decimals);
      Currency back = 0;
      ASSERT_EQ(CheckedBcdToCurrency(bcd, back), TBcdConversion::Exact) << value << " at " << int(decimals);
      EXPECT_EQ(back, value);
    }
  }
}

TEST(BcdRecord, FewerPlacesRoundHalvesAwayFromZero) {
  struct Case {
    Currency Value;
    std::uint8_t Decimals;
    Currency Stored;
  };
  // In decimals, 1.005 at two places becomes 1.01 and 1.0049 becomes 1.00; 0.5 at no places
  // becomes 1, and -0.4999 becomes 0.
  const Case cases[] = {
      {10050, 2, 10100}, {-10050, 2, -10100}, {10049, 2, 10000}, {5000, 0, 10000}, {-4999, 0, 0},
  };
  for (const Case& c : cases) {
    TBcd bcd;
    ASSERT_TRUE(CurrencyToBcd(c.Value, bcd, c.Decimals));
    Currency back = 0;
    EXPECT_EQ(CheckedBcdToCurrency(bcd, back), TBcdConversion::Exact);
    EXPECT_EQ(back, c.Stored) << c.Value;
  }
  // 922337203685478 and -922337203685477.581 lie beyond the currency range:
  // the record holds them, the conversion back refuses them.
  for (const auto& [value, decimals] : {std::pair{MaxCurrency, 0}, std::pair{MinCurrency, 3}}) {
    TBcd bcd;
    ASSERT_TRUE(CurrencyToBcd(value, bcd, static_cast<std::uint8_t>(decimals)));
    Currency back = 0;
    EXPECT_EQ(CheckedBcdToCurrency(bcd, back), TBcdConversion::OutOfRange) << value;
  }
  TBcd zero;
  ASSERT_TRUE(CurrencyToBcd(-4999, zero, 0));
  EXPECT_FALSE(zero.IsNegative());  // no negative zero
}

TEST(BcdRecord, TooManyPlacesForTheValueIsRefused) {
  TBcd bcd;
  // Filled with junk so that the comparison below proves a refusal clears the record.
  bcd.Bytes.fill(0xEE);
  // 32 digits with 18 places leave 14 integer digits; the value needs 15.
  EXPECT_FALSE(CurrencyToBcd(MaxCurrency, bcd, 18));
  EXPECT_EQ(bcd, TBcd{});
  // 99999999999999 has 14 digits, the most that fit beside 18 places.
  EXPECT_TRUE(CurrencyToBcd(99999999999999 * 10000, bcd, 18));
  // 33 places exceed the 32 digits of the record, however small the value.
  EXPECT_FALSE(CurrencyToBcd(1, bcd, 33));
}

TEST(BcdRecord, CheckedConversionReportsLossRangeAndDamage) {
  struct Case {
    const char* Text;
    std::uint8_t Precision;
    TBcdConversion Result;
    Currency Value;
  };
  // Only a lost nonzero digit counts as Rounded: 1.230000 is Exact although it has six places.
  // 0.00005 is half of the smallest unit and rounds up to 1.
  const Case cases[] = {
      {"1.234567", 10, TBcdConversion::Rounded, 12346},
      {"-1.234549", 10, TBcdConversion::Rounded, -12345},
      {"1.230000", 10, TBcdConversion::Exact, 12300},
      {"0.00005", 6, TBcdConversion::Rounded, 1},
      {"922337203685477.5807", 19, TBcdConversion::Exact, MaxCurrency},
      {"-922337203685477.5808", 19, TBcdConversion::Exact, MinCurrency},
      {"922337203685477.5808", 19, TBcdConversion::OutOfRange, 0},
      {"922337203685477.58075", 20, TBcdConversion::OutOfRange, 0},  // rounds past the limit
      {"922337203685477.58074", 20, TBcdConversion::Rounded, MaxCurrency},
      {"100000000000000000000", 40, TBcdConversion::OutOfRange, 0},
      {"1234567890123456789012345678901234567890123456789012345678901234", 64, TBcdConversion::OutOfRange, 0},
      {"0000000000000000000000000000000000000000000000000000000000000007", 64, TBcdConversion::Exact, 70000},
  };
  for (const Case& c : cases) {
    // The marker must survive an OutOfRange result. BcdToCurrency reports only success or failure,
    // so Exact and Rounded both come back as true.
    Currency value = -42;
    EXPECT_EQ(CheckedBcdToCurrency(MakeBcd(c.Text, c.Precision), value), c.Result) << c.Text;
    if (c.Result == TBcdConversion::OutOfRange) {
      EXPECT_EQ(value, -42) << c.Text;
      EXPECT_FALSE(BcdToCurrency(MakeBcd(c.Text, c.Precision), value));
    } else {
      EXPECT_EQ(value, c.Value) << c.Text;
      EXPECT_TRUE(BcdToCurrency(MakeBcd(c.Text, c.Precision), value));
    }
  }
}

TEST(BcdRecord, MalformedRecordsNeverConvert) {
  // At precision 8 the digits 1, 2 and 5 sit at positions 5 to 7, so the first damage below hits
  // the 2.
  const TBcd good = MakeBcd("12.5", 8);
  auto damaged = [&](auto change) {
    TBcd bcd = good;
    change(bcd);
    return bcd;
  };
  const TBcd bad[] = {
      damaged([](TBcd& b) { b.SetDigit(6, 0xA); }),                // a nibble above 9
      damaged([](TBcd& b) { b.Bytes[BcdSignPlacesOffset] = 9; }),  // places above the precision
      damaged([](TBcd& b) { b.Bytes[BcdPrecisionOffset] = 65; }),  // beyond 32 bytes of digits
      damaged([](TBcd& b) { b.Bytes[BcdSignPlacesOffset] |= BcdSpecialBit; }),
  };
  for (const TBcd& bcd : bad) {
    Currency value = 9;
    EXPECT_FALSE(bcd.IsWellFormed());
    EXPECT_EQ(CheckedBcdToCurrency(bcd, value), TBcdConversion::Malformed);
    EXPECT_FALSE(BcdToCurrency(bcd, value));
    EXPECT_EQ(value, 9);
  }
  // Nibbles beyond the precision are not digits of the value.
  TBcd tail = good;
  tail.SetDigit(40, 0xF);
  Currency value = 0;
  ASSERT_TRUE(BcdToCurrency(tail, value));
  EXPECT_EQ(value, 125000);
}

TEST(BcdRecord, EmptyRecordIsZero) {
  TBcd empty;
  // With precision 0 the record is zero whatever the other bytes hold, including a sign and places
  // byte that would otherwise be malformed.
  empty.Bytes.fill(0x99);
  empty.Bytes[BcdPrecisionOffset] = 0;
  Currency value = 5;
  EXPECT_EQ(CheckedBcdToCurrency(empty, value), TBcdConversion::Exact);
  EXPECT_EQ(value, 0);
}
