#include "engine/lib/Bcd.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

using namespace brisel;

namespace {

constexpr Currency MaxCurrency = std::numeric_limits<Currency>::max();
constexpr Currency MinCurrency = std::numeric_limits<Currency>::min();

// A record from a decimal text such as "-1.234567", with the given precision
// and the text's own count of decimals.
TBcd MakeBcd(std::string_view Text, std::uint8_t Precision) {
  TBcd Bcd;
  bool Negative = false;
  if (!Text.empty() && Text[0] == '-') {
    Negative = true;
    Text.remove_prefix(1);
  }
  const std::size_t Point = Text.find('.');
  const std::string_view Integer = Text.substr(0, Point);
  const std::string_view Fraction = Point == std::string_view::npos ? std::string_view() : Text.substr(Point + 1);
  Bcd.Bytes[BcdPrecisionOffset] = Precision;
  Bcd.Bytes[BcdSignPlacesOffset] = static_cast<std::uint8_t>(Fraction.size() | (Negative ? BcdNegativeBit : 0));
  std::size_t Position = Precision - Fraction.size() - Integer.size();
  for (char C : Integer) Bcd.SetDigit(Position++, static_cast<std::uint8_t>(C - '0'));
  for (char C : Fraction) Bcd.SetDigit(Position++, static_cast<std::uint8_t>(C - '0'));
  return Bcd;
}

}  // namespace

TEST(BcdRecord, GoldenBytes) {
  TBcd Bcd;
  ASSERT_TRUE(CurrencyToBcd(123400, Bcd, 2));  // 12.34
  std::array<std::uint8_t, BcdRecordSize> Expected{};
  Expected[0] = 32;
  Expected[1] = 2;
  Expected[2 + 14] = 0x12;  // digits 28, 29: the last two of 30 integer digits
  Expected[2 + 15] = 0x34;  // digits 30, 31: the two places
  EXPECT_EQ(Bcd.Bytes, Expected);

  ASSERT_TRUE(CurrencyToBcd(-500, Bcd, 4));  // -0.05
  Expected = {};
  Expected[0] = 32;
  Expected[1] = 0x80 | 4;
  Expected[2 + 14] = 0x05;
  EXPECT_EQ(Bcd.Bytes, Expected);

  std::array<std::uint8_t, BcdRecordSize> Stored{};
  ASSERT_TRUE(CurrencyToBcdBytes(-500, Stored, 4));
  EXPECT_EQ(Stored, Expected);
  Currency Value = 0;
  ASSERT_TRUE(BcdBytesToCurrency(Stored, Value));
  EXPECT_EQ(Value, -500);
  EXPECT_EQ(TBcd::FromBytes(Stored), Bcd);
}

TEST(BcdRecord, EveryCurrencyValueRoundTripsAtFourOrMorePlaces) {
  const Currency Values[] = {0, 1, -1, 500, 123400, -123456789, 99990000, MaxCurrency, MinCurrency, MaxCurrency - 1};
  for (const std::uint8_t Decimals : {4, 5, 8, 17}) {
    for (const Currency Value : Values) {
      TBcd Bcd;
      ASSERT_TRUE(CurrencyToBcd(Value, Bcd, Decimals)) << Value;
      EXPECT_EQ(Bcd.Places(), Decimals);
      Currency Back = 0;
      ASSERT_EQ(CheckedBcdToCurrency(Bcd, Back), TBcdConversion::Exact) << Value << " at " << int(Decimals);
      EXPECT_EQ(Back, Value);
    }
  }
}

TEST(BcdRecord, FewerPlacesRoundHalvesAwayFromZero) {
  struct Case {
    Currency Value;
    std::uint8_t Decimals;
    Currency Stored;
  };
  const Case Cases[] = {
      {10050, 2, 10100},  {-10050, 2, -10100}, {10049, 2, 10000}, {5000, 0, 10000},
      {-4999, 0, 0},
  };
  for (const Case& c : Cases) {
    TBcd Bcd;
    ASSERT_TRUE(CurrencyToBcd(c.Value, Bcd, c.Decimals));
    Currency Back = 0;
    EXPECT_EQ(CheckedBcdToCurrency(Bcd, Back), TBcdConversion::Exact);
    EXPECT_EQ(Back, c.Stored) << c.Value;
  }
  // 922337203685478 and -922337203685477.581 lie beyond the currency range:
  // the record holds them, the conversion back refuses them.
  for (const auto& [Value, Decimals] : {std::pair{MaxCurrency, 0}, std::pair{MinCurrency, 3}}) {
    TBcd Bcd;
    ASSERT_TRUE(CurrencyToBcd(Value, Bcd, static_cast<std::uint8_t>(Decimals)));
    Currency Back = 0;
    EXPECT_EQ(CheckedBcdToCurrency(Bcd, Back), TBcdConversion::OutOfRange) << Value;
  }
  TBcd Zero;
  ASSERT_TRUE(CurrencyToBcd(-4999, Zero, 0));
  EXPECT_FALSE(Zero.IsNegative());  // no negative zero
}

TEST(BcdRecord, TooManyPlacesForTheValueIsRefused) {
  TBcd Bcd;
  Bcd.Bytes.fill(0xEE);
  // 32 digits with 18 places leave 14 integer digits; the value needs 15.
  EXPECT_FALSE(CurrencyToBcd(MaxCurrency, Bcd, 18));
  EXPECT_EQ(Bcd, TBcd{});
  EXPECT_TRUE(CurrencyToBcd(99999999999999 * 10000, Bcd, 18));
  EXPECT_FALSE(CurrencyToBcd(1, Bcd, 33));
}

TEST(BcdRecord, CheckedConversionReportsLossRangeAndDamage) {
  struct Case {
    const char* Text;
    std::uint8_t Precision;
    TBcdConversion Result;
    Currency Value;
  };
  const Case Cases[] = {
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
  for (const Case& c : Cases) {
    Currency Value = -42;
    EXPECT_EQ(CheckedBcdToCurrency(MakeBcd(c.Text, c.Precision), Value), c.Result) << c.Text;
    if (c.Result == TBcdConversion::OutOfRange) {
      EXPECT_EQ(Value, -42) << c.Text;
      EXPECT_FALSE(BcdToCurrency(MakeBcd(c.Text, c.Precision), Value));
    } else {
      EXPECT_EQ(Value, c.Value) << c.Text;
      EXPECT_TRUE(BcdToCurrency(MakeBcd(c.Text, c.Precision), Value));
    }
  }
}

TEST(BcdRecord, MalformedRecordsNeverConvert) {
  const TBcd Good = MakeBcd("12.5", 8);
  auto Damaged = [&](auto Change) {
    TBcd Bcd = Good;
    Change(Bcd);
    return Bcd;
  };
  const TBcd Bad[] = {
      Damaged([](TBcd& b) { b.SetDigit(6, 0xA); }),                        // a nibble above 9
      Damaged([](TBcd& b) { b.Bytes[BcdSignPlacesOffset] = 9; }),          // places above the precision
      Damaged([](TBcd& b) { b.Bytes[BcdPrecisionOffset] = 65; }),          // beyond 32 bytes of digits
      Damaged([](TBcd& b) { b.Bytes[BcdSignPlacesOffset] |= BcdSpecialBit; }),
  };
  for (const TBcd& Bcd : Bad) {
    Currency Value = 9;
    EXPECT_FALSE(Bcd.IsWellFormed());
    EXPECT_EQ(CheckedBcdToCurrency(Bcd, Value), TBcdConversion::Malformed);
    EXPECT_FALSE(BcdToCurrency(Bcd, Value));
    EXPECT_EQ(Value, 9);
  }
  // Nibbles beyond the precision are not digits of the value.
  TBcd Tail = Good;
  Tail.SetDigit(40, 0xF);
  Currency Value = 0;
  ASSERT_TRUE(BcdToCurrency(Tail, Value));
  EXPECT_EQ(Value, 125000);
}

TEST(BcdRecord, EmptyRecordIsZero) {
  TBcd Empty;
  Empty.Bytes.fill(0x99);
  Empty.Bytes[BcdPrecisionOffset] = 0;
  Currency Value = 5;
  EXPECT_EQ(CheckedBcdToCurrency(Empty, Value), TBcdConversion::Exact);
  EXPECT_EQ(Value, 0);
}
