/*
 * Pins down the number helpers: rounding and cutting floats at a decimal place, fixed-point
 * Currency arithmetic, conversion between numbers and text, and some byte-buffer routines. Tables
 * hold hand-worked cases, while generated values are checked against a separate reference, such as
 * digit carrying on text or printf, or by converting there and back. The random seeds are fixed,
 * so a failing value comes up again. Operations that can fail answer false and must leave the
 * output alone, so tests preload it with a marker and read it afterwards.
 */
#include "engine/lib/Numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <string_view>

using namespace brisel;

namespace {

// A Currency counts ten-thousandths, so these limits stand for 922337203685477.5807 and
// -922337203685477.5808. The negative side reaches one unit further, which is why negating the
// minimum has no answer.
constexpr Currency MaxCurrency = std::numeric_limits<Currency>::max();
constexpr Currency MinCurrency = std::numeric_limits<Currency>::min();

// A numpunct that writes "," as decimal point and groups thousands, as a
// regional setting would.
struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The byte 3 asks for groups of three digits, so a stream using this facet writes 1234567 as
  // 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

// Holds the comma-writing locale as the global C++ locale for the lifetime of one object.
class RegionalLocale {
 public:
  // std::locale::global returns the locale it replaces, which is kept for the destructor. The new
  // locale owns the facet and deletes it, so the bare new needs no matching delete.
  RegionalLocale() : Saved(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct))) {}
  // Runs also when an ASSERT leaves the test early, so later tests do not inherit the comma.
  ~RegionalLocale() { std::locale::global(Saved); }

 private:
  std::locale Saved;
};

}  // namespace

TEST(FloatRounding, RoundsHalvesAwayFromZeroAndTruncatesTowardZero) {
  EXPECT_EQ(RoundToDecimals(0, 2.5L), 3.0L);
  EXPECT_EQ(RoundToDecimals(0, -2.5L), -3.0L);
  EXPECT_EQ(RoundToDecimals(0, 2.4999L), 2.0L);
  EXPECT_EQ(TruncToDecimals(1, -2.75L), Extended{-2.7});  // a double in, the double nearest out
  EXPECT_EQ(TruncToDecimals(0, -2.99L), -2.0L);
  EXPECT_NEAR(static_cast<double>(RoundToDecimals(2, 2.346L)), 2.35, 1e-15);
  EXPECT_NEAR(static_cast<double>(RoundToDecimals(2, -2.346L)), -2.35, 1e-15);
  EXPECT_EQ(RoundToDecimals(5, 0.0L), 0.0L);
  EXPECT_EQ(TruncToDecimals(5, 0.0L), 0.0L);
  // More than 20 decimals count as 20.
  EXPECT_EQ(TruncToDecimals(40, 1.0L / 3), TruncToDecimals(20, 1.0L / 3));
  // 255 is the largest count a byte argument can carry, so the cap at 20 holds up to the end of
  // its range.
  EXPECT_EQ(RoundToDecimals(255, 1.0L / 3), RoundToDecimals(20, 1.0L / 3));
  EXPECT_EQ(IntPart(-7.9L), -7.0L);
}

namespace {

// A decimal text rounded to decimals places, halves away from zero, by
// carrying through the digits: the reference that the float rounding must
// agree with. text is "[-]digits.digits" with more than decimals decimals.
std::string RoundDecimalText(const std::string& text, int decimals) {
  const bool negative = text[0] == '-';
  const std::string magnitude = negative ? text.substr(1) : text;
  const auto point = magnitude.find('.');
  std::string digits = magnitude.substr(0, point) + magnitude.substr(point + 1);
  // With the point taken out, this is the index of the first dropped digit. For "9.995" and 2
  // decimals the digits are "9995" and kept is 3, so the '5' there asks for rounding up and "999"
  // remains to be carried through.
  const std::size_t kept = point + static_cast<std::size_t>(decimals);
  const bool up = digits[kept] >= '5';
  digits.resize(kept);
  // The loop has no bound of its own: it ends at the first digit below 9, or at i == 0 by adding a
  // leading 1. "999" becomes "000" and then "1000".
  for (std::size_t i = digits.size(); up; --i) {
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      break;
    }
    if (digits[i - 1] != '9') {
      ++digits[i - 1];
      break;
    }
    digits[i - 1] = '0';
  }
  // The place is counted from the end because a carry may have added a digit in front: "1000" with
  // 2 decimals becomes "10.00".
  if (decimals > 0) digits.insert(digits.end() - decimals, '.');
  return (negative ? "-" : "") + digits;
}

// Gives the double nearest to the text. from_chars ignores the process locale, and the pointer
// check catches a text that was read only in part.
double ParseDouble(const std::string& text) {
  double value = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(read.ptr, text.data() + text.size()) << text;
  return value;
}

}  // namespace

TEST(FloatRounding, DecimalTiesRoundAwayFromZero) {
  // The doubles nearest these texts lie below, on or above the tie; the
  // text decides.
  struct Case {
    int Decimals;
    const char* Value;
    const char* Rounded;
  };
  const Case cases[] = {
      {2, "0.125", "0.13"}, {2, "0.375", "0.38"},    {3, "0.0625", "0.063"}, {2, "2.675", "2.68"},
      {2, "1.005", "1.01"}, {1, "0.45", "0.5"},      {2, "8.345", "8.35"},   {4, "1.00005", "1.0001"},
      {0, "2.5", "3"},      {2, "0.124999", "0.12"}, {2, "9.995", "10"},     {3, "0.0005", "0.001"},
      {2, "0.0049", "0"},   {5, "0.125", "0.125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    // Both sides come from text, so results are compared exactly, without a tolerance. The double
    // nearest 2.675 is about 2.67499999999999982; rounding that exact value would give 2.67, while
    // the expected 2.68 follows from the decimal text.
    const double value = ParseDouble(c.Value), rounded = ParseDouble(c.Rounded);
    EXPECT_EQ(RoundToDecimals(static_cast<std::uint8_t>(c.Decimals), value), Extended{rounded});
    EXPECT_EQ(RoundToDecimals(static_cast<std::uint8_t>(c.Decimals), -value), -Extended{rounded});
  }
}

TEST(FloatRounding, GeneratedDecimalTiesAgreeWithTheTextReference) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    // At most 15 significant digits, so the double's shortest text is the
    // generated one.
    const int whole = static_cast<int>(random() % 5);
    // At most 4 whole digits, 8 decimals and the closing 5 make 13 significant digits, within the
    // 15 that a double carries faithfully.
    const int decimals = static_cast<int>(random() % 9);
    // The first whole digit is drawn from 1 to 9, so a longer whole part has no leading zero; the
    // loop below adds the remaining ones.
    std::string text = whole == 0 ? "0" : std::to_string(1 + random() % 9);
    for (int i = 1; i < whole; ++i) text += static_cast<char>('0' + random() % 10);
    text += '.';
    for (int i = 0; i < decimals; ++i) text += static_cast<char>('0' + random() % 10);
    // This digit stands just after the decimals that are kept, which makes the text a tie: 2
    // decimals might give "37.125", expected as 37.13.
    text += '5';
    SCOPED_TRACE(text + " to " + std::to_string(decimals));
    const double value = ParseDouble(text);
    const double expected = ParseDouble(RoundDecimalText(text, decimals));
    ASSERT_EQ(RoundToDecimals(static_cast<std::uint8_t>(decimals), value), Extended{expected});
    ASSERT_EQ(RoundToDecimals(static_cast<std::uint8_t>(decimals), -value), -Extended{expected});
  }
}

TEST(FloatRounding, ValuesBeyondTheInt64RangeStayDefined) {
  // value x 10^decimals beyond 2^63 has no fraction left to drop.
  for (const Extended value : {1e30L, -1e30L, 9.3e18L, -9.3e18L, 1e4000L, -1e4000L}) {
    // 9.3e18 is already above 2^63, about 9.223e18, before any scaling, so a path through a 64-bit
    // integer would overflow here. The value has to come back unchanged.
    EXPECT_EQ(TruncToDecimals(20, value), value);
    EXPECT_EQ(RoundToDecimals(20, value), value);
  }
  // 9.2e18 itself fits in 64 bits, but 9.2e18 x 10^4 does not. Dividing by the value makes the
  // tolerance relative; an absolute 1e-15 would mean nothing at this size.
  EXPECT_NEAR(static_cast<double>(TruncToDecimals(4, 9.2e18L) / 9.2e18L), 1.0, 1e-15);
  EXPECT_TRUE(std::isinf(TruncToDecimals(2, std::numeric_limits<Extended>::infinity())));
  EXPECT_TRUE(std::isnan(TruncToDecimals(2, std::numeric_limits<Extended>::quiet_NaN())));
}

TEST(FloatRounding, PowerOfByte) {
  // The exponent comes first and the base second. Exponent 0 gives 1 for any base tried here, zero
  // included.
  EXPECT_EQ(PowerOfByte(0, 5.0L), 1.0L);
  EXPECT_EQ(PowerOfByte(0, 0.0L), 1.0L);
  EXPECT_EQ(PowerOfByte(3, 0.0L), 0.0L);
  EXPECT_EQ(PowerOfByte(10, 2.0L), 1024.0L);
  // An odd power keeps the sign of the base: -1.5 x -1.5 x -1.5 is -3.375, which binary floating
  // point holds exactly.
  EXPECT_EQ(PowerOfByte(3, -1.5L), -3.375L);
}

TEST(CurrencyRounding, TableOfCases) {
  // Value, Rounded and Truncated are raw units of 1/10000. Keeping 2 decimals therefore means a
  // multiple of 100: 10050 lies halfway between 10000 and 10100, so it rounds to 10100 and
  // truncates to 10000.
  struct Case {
    std::uint8_t Decimals;
    Currency Value;
    Currency Rounded;
    Currency Truncated;
  };
  const Case cases[] = {
      {2, 10050, 10100, 10000},     // 1.005 -> 1.01 / 1.00
      {2, -10050, -10100, -10000},  // halves away from zero both ways
      {0, -19999, -20000, -10000},  // -1.9999
      {0, 5000, 10000, 0},          // 0.5
      {0, -5000, -10000, 0},        // -0.5
      {3, 12344, 12340, 12340},     // 1.2344
      {3, 12345, 12350, 12340},     // 1.2345
      {4, 12345, 12345, 12345},     // nothing to drop
      {9, 12345, 12345, 12345},     // more than 4 decimals count as 4
      {1, 0, 0, 0},
      {2, MinCurrency, MinCurrency + 8, MinCurrency + 8},  // ...5808 -> ...5800
  };
  for (const Case& c : cases) {
    Currency rounded = 0;
    ASSERT_TRUE(RoundCurrencyToDecimals(c.Decimals, c.Value, rounded)) << c.Value;
    EXPECT_EQ(rounded, c.Rounded) << c.Value << " to " << int(c.Decimals);
    EXPECT_EQ(TruncCurrencyToDecimals(c.Decimals, c.Value), c.Truncated) << c.Value;
  }
  // The fraction is dropped toward zero: -1.9999 becomes -1, not -2.
  EXPECT_EQ(IntPartCurrency(-19999), -10000);
  EXPECT_EQ(IntPartCurrency(MaxCurrency), MaxCurrency / 10000 * 10000);
}

TEST(CurrencyRounding, RoundingPastTheLimitsIsRefused) {
  Currency result = 42;
  // 922337203685477.5807 rounds up to a value the type cannot hold.
  EXPECT_FALSE(RoundCurrencyToDecimals(0, MaxCurrency, result));
  EXPECT_FALSE(RoundCurrencyToDecimals(1, MaxCurrency, result));
  // Three decimals would need ...5810, three units above the largest value ...5807, so even this
  // small step up has to be refused.
  EXPECT_FALSE(RoundCurrencyToDecimals(3, MaxCurrency, result));
  EXPECT_FALSE(RoundCurrencyToDecimals(0, MinCurrency, result));
  EXPECT_EQ(result, 42);
  // With two decimals the dropped part is 07, below half of 100, so the result goes down to
  // ...5800, seven units under the limit.
  ASSERT_TRUE(RoundCurrencyToDecimals(2, MaxCurrency, result));
  EXPECT_EQ(result, MaxCurrency - 7);
}

TEST(CurrencyArithmetic, ExactProductsAndQuotientsRoundHalfToEven) {
  struct Case {
    // In raw units a product is A x B / 10000 and a quotient is A x 10000 / B: 15000 x 25000 /
    // 10000 = 37500, and 15000 x 10000 / 25000 = 6000. Ties go to the even unit, unlike
    // RoundCurrencyToDecimals: 3 x 5000 / 10000 is 1.5 and gives 2, while 1 x 5000 / 10000 is 0.5
    // and gives 0.
    Currency A, B, Product, Quotient;
  };
  const Case cases[] = {
      {15000, 25000, 37500, 6000},  // 1.5 * 2.5, 1.5 / 2.5
      {1, 5000, 0, 2},              // 0.00005 -> 0 (even); 0.0001 / 0.5
      {3, 5000, 2, 6},              // 0.00015 -> 0.0002 (even)
      {-3, 5000, -2, -6},
      {10000, 30000, 30000, 3333},  // 1 / 3
      {20000, 30000, 60000, 6667},  // 2 / 3
      {MaxCurrency, 10000, MaxCurrency, MaxCurrency},
      {MinCurrency, 10000, MinCurrency, MinCurrency},
  };
  for (const Case& c : cases) {
    Currency product = 0, quotient = 0;
    ASSERT_TRUE(CurrencyMultiply(c.A, c.B, product)) << c.A << " * " << c.B;
    EXPECT_EQ(product, c.Product) << c.A << " * " << c.B;
    ASSERT_TRUE(CurrencyDivide(c.A, c.B, quotient)) << c.A << " / " << c.B;
    EXPECT_EQ(quotient, c.Quotient) << c.A << " / " << c.B;
  }
  // 922337203685477.5807 * 0.0001 needs more than 64 bits along the way.
  Currency product = 0;
  ASSERT_TRUE(CurrencyMultiply(MaxCurrency, 1, product));
  // 9223372036854775807 x 1 / 10000 is 922337203685477.5807 units, nearer to the next whole unit
  // than to the one below.
  EXPECT_EQ(product, 922337203685478);
}

TEST(CurrencyArithmetic, OverflowAnswersFalseAndLeavesTheResult) {
  Currency result = 7;
  EXPECT_FALSE(CurrencyAdd(MaxCurrency, 1, result));
  EXPECT_FALSE(CurrencySubtract(MinCurrency, 1, result));
  EXPECT_FALSE(CurrencyMultiply(MaxCurrency, 20000, result));
  // Multiplying or dividing the minimum by -1.0 would give ...5808, one unit more than the type
  // can hold.
  EXPECT_FALSE(CurrencyMultiply(MinCurrency, -10000, result));
  EXPECT_FALSE(CurrencyMultiply(MaxCurrency, MaxCurrency, result));
  EXPECT_FALSE(CurrencyDivide(MinCurrency, -10000, result));
  // A raw divisor of 1 is 0.0001, so this asks for the maximum times 10000.
  EXPECT_FALSE(CurrencyDivide(MaxCurrency, 1, result));
  EXPECT_FALSE(CurrencyDivide(10000, 0, result));
  EXPECT_FALSE(CurrencyNegate(MinCurrency, result));
  // The largest whole number that fits is 922337203685477. One more, times 10000, passes the
  // 64-bit limit.
  EXPECT_FALSE(Int64ToCurrency(922337203685478, result));
  EXPECT_EQ(result, 7);
  // Limits of opposite sign do not overflow when added: the minimum is one unit further from zero,
  // which leaves -1.
  ASSERT_TRUE(CurrencyAdd(MaxCurrency, MinCurrency, result));
  EXPECT_EQ(result, -1);
  ASSERT_TRUE(Int64ToCurrency(-922337203685477, result));
  EXPECT_EQ(result, -9223372036854770000);
}

TEST(CurrencyArithmetic, PowerRoundsEachProduct) {
  Currency result = 0;
  ASSERT_TRUE(CurrencyPower(0, 123456, result));
  EXPECT_EQ(result, 10000);
  ASSERT_TRUE(CurrencyPower(3, 15000, result));
  // 1.5 x 1.5 = 2.25 and 2.25 x 1.5 = 3.375, so both steps fit into four decimals and nothing is
  // lost.
  EXPECT_EQ(result, 33750);
  ASSERT_TRUE(CurrencyPower(2, 101, result));  // 0.0101^2 = 0.00010201
  // 0.00010201 is 1.0201 units, which rounds to 1.
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(CurrencyPower(5, -20000, result));
  EXPECT_EQ(result, -320000);
  // 100^20 is 10^40, far above the limit of about 9.2 x 10^14.
  EXPECT_FALSE(CurrencyPower(20, 1000000, result));  // 100^20
}

TEST(CurrencyArithmetic, FloatConversions) {
  Currency result = 0;
  ASSERT_TRUE(FloatToCurrency(1.23456L, result));
  // 1.23456 is 12345.6 units, which rounds to 12346.
  EXPECT_EQ(result, 12346);
  ASSERT_TRUE(FloatToCurrency(-922337203685477.0L, result));
  EXPECT_EQ(result, -9223372036854770000);
  EXPECT_FALSE(FloatToCurrency(922337203685478.0L, result));
  EXPECT_FALSE(FloatToCurrency(1e300L, result));
  EXPECT_FALSE(FloatToCurrency(std::numeric_limits<Extended>::quiet_NaN(), result));
  EXPECT_FALSE(FloatToCurrency(-std::numeric_limits<Extended>::infinity(), result));
  EXPECT_EQ(CurrencyToFloat(-25000), -2.5L);
}

TEST(DigitScaledToCurrency, LastDigitCountsTheDecimals) {
  struct Case {
    // The last decimal digit says how many of the digits before it are decimals. 12342 splits into
    // 1234 and 2, which is 12.34 or 123400 units; 1230 splits into 123 and 0, which is plain 123.
    // The sign belongs to the whole number.
    std::int64_t Packed;
    Currency Value;
  };
  const Case cases[] = {
      {52, 500},          // 0.05
      {12342, 123400},    // 12.34
      {-12342, -123400},  // -12.34
      {1230, 1230000},    // 123
      {0, 0},
      {1234565, 12346},  // 1.23456 rounds to 1.2346
      {-1234565, -12346},
      {9223372036854770, 9223372036854770000},  // 15 digits, none after the point
      // Eight decimals: 9223372036.85477580 rounds to 9223372036.8548.
      {std::numeric_limits<std::int64_t>::min(), -92233720368548},
  };
  for (const Case& c : cases) {
    Currency value = 0;
    ASSERT_TRUE(DigitScaledToCurrency(c.Packed, value)) << c.Packed;
    EXPECT_EQ(value, c.Value) << c.Packed;
  }
  Currency value = 3;
  // The last digit is 0, so the remaining 922337203685477580 has no decimals, and turning it into
  // units would multiply it by 10000.
  EXPECT_FALSE(DigitScaledToCurrency(9223372036854775800, value));  // 922337203685477580 units
  EXPECT_FALSE(DigitScaledToCurrency(-9223372036854775800, value));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(DigitScaledToCurrency(52, value));
  EXPECT_EQ(value, 500);
}

TEST(IntegerText, ParsesDecimalAndHexadecimal) {
  struct Case {
    const char* Text;
    std::int32_t Value;
  };
  // Blanks are accepted in front, and a sign may precede the hexadecimal mark. Hexadecimal digits
  // fill the 32-bit pattern, so $ffffffff is -1, whereas the decimal 2147483648 is out of range.
  const Case good[] = {{"123", 123},
                       {"  -45", -45},
                       {"+7", 7},
                       {"$FF", 255},
                       {"$ffffffff", -1},
                       {"0x10", 16},
                       {"-$10", -16},
                       {"2147483647", 2147483647},
                       {"-2147483648", std::numeric_limits<std::int32_t>::min()},
                       {"000", 0}};
  for (const Case& c : good) EXPECT_EQ(TextToInt(c.Text), c.Value) << c.Text;
  for (const char* bad :
       {"", " ", "abc", "12 ", "1.5", "2147483648", "-2147483649", "$", "$100000000", "0x", "--1", "1e3", "$-1"}) {
    // 99 must survive a refused text. The list covers trailing blanks, a lone prefix, a doubled
    // sign and a hexadecimal number of 33 bits.
    std::int32_t value = 99;
    EXPECT_FALSE(TryTextToInt(bad, value)) << bad;
    EXPECT_EQ(value, 99);
  }
  try {
    TextToInt("abc");
    // Reached only if no exception was thrown; without it a call that quietly returned a value
    // would pass.
    FAIL() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  std::int64_t wide = 0;
  // The magnitude 9223372036854775808 does not fit a signed 64-bit integer, so the sign has to
  // count before the range is checked.
  ASSERT_TRUE(TryTextToInt64("-9223372036854775808", wide));
  EXPECT_EQ(wide, std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(TryTextToInt64("$FFFFFFFFFFFFFFFF", wide));
  EXPECT_EQ(wide, -1);
  EXPECT_FALSE(TryTextToInt64("9223372036854775808", wide));
  EXPECT_FALSE(TryTextToInt64("99999999999999999999999999", wide));
  EXPECT_EQ(IntToText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(Int64ToText(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

TEST(ValueTextTests, IntegerRanges) {
  EXPECT_TRUE(IsWordText("65535"));
  EXPECT_FALSE(IsWordText("65536"));
  EXPECT_FALSE(IsWordText("-1"));
  EXPECT_TRUE(IsSmallIntText("-32768"));
  EXPECT_FALSE(IsSmallIntText("32768"));
  // $FFFF is read as 65535, not as the 16-bit pattern of -1, and so lies above 32767.
  EXPECT_FALSE(IsSmallIntText("$FFFF"));
  EXPECT_TRUE(IsIntegerText("-2147483648"));
  EXPECT_FALSE(IsIntegerText("abc"));
  EXPECT_TRUE(IsLargeIntText("9223372036854775807"));
  EXPECT_FALSE(IsLargeIntText("9223372036854775808"));
  EXPECT_TRUE(IsFloatText("1.5E-3"));
  EXPECT_FALSE(IsFloatText("1,5"));
  EXPECT_TRUE(IsCurrencyText("-922337203685477.5808"));
  EXPECT_FALSE(IsCurrencyText("922337203685477.5808"));
}

TEST(FloatText, GeneralFormatWithFifteenDigits) {
  // Numbers from 0.0001 up to below 1E15 are written plainly, others with an exponent. The upper
  // limit applies after rounding to fifteen digits: 999999999999999.9 carries to 1E15 and so takes
  // the exponent form.
  struct Case {
    Extended Value;
    const char* Text;
  };
  const Case cases[] = {
      {0.1L, "0.1"},
      {-2.5L, "-2.5"},
      {100.0L, "100"},
      {0.0L, "0"},
      {1e15L, "1E15"},
      {123456789012345.0L, "123456789012345"},
      {150000000000000.0L, "150000000000000"},
      {0.0001L, "0.0001"},
      {0.00001L, "1E-5"},
      {-1.5e-7L, "-1.5E-7"},
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {999999999999999.9L, "1E15"},
      {1.5e300L, "1.5E300"},
      {std::numeric_limits<Extended>::quiet_NaN(), "NAN"},
      {std::numeric_limits<Extended>::infinity(), "INF"},
      {-std::numeric_limits<Extended>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.Value), c.Text);
}

// Values a double holds exactly, the field values' case: ties at the
// fifteenth digit round to even, and carries reach the exponent.
TEST(FloatText, DoubleValuesRoundLikeTheirLongDoubleForm) {
  // 123456789012345.5 and 123456789012344.5 are held exactly and are true ties at the fifteenth
  // digit. The odd 5 goes up to 6 and the even 4 stays.
  struct Case {
    double Value;
    const char* Text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0 / 3, "0.666666666666667"},
      {0.30000000000000004, "0.3"},
      {123456789012345.5, "123456789012346"},
      {123456789012344.5, "123456789012344"},
      {-123456789012344.5, "-123456789012344"},
      {99999999999999.95, "100000000000000"},
      {6.25, "6.25"},
      {-1.5e-7, "-1.5E-7"},
      {1e300, "1E300"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.Value), c.Text) << c.Text;
}

// Doubles with more significant digits than the text keeps, shorter ones,
// both signs and the ends of the exponent range: the fifteen-digit text
// is the value rounded, whatever its shortest round-trip form would be.
TEST(FloatText, DoubleValuesKeepFifteenRoundedDigits) {
  // 0.1 + 0.7 is slightly below 0.8 in binary, and fifteen digits hide that. A subnormal such as
  // 1e-310 has fewer mantissa bits, so its stored value really reads 9.99999999999997E-311.
  // Negative zero loses its sign.
  struct Case {
    double Value;
    const char* Text;
  };
  const Case cases[] = {
      {0.1 + 0.7, "0.8"},
      {1.0 / 3, "0.333333333333333"},
      {-2.0 / 3, "-0.666666666666667"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.000123456789012345, "0.000123456789012345"},
      {-0.00001234, "-1.234E-5"},
      {4.35, "4.35"},
      {299792458.0, "299792458"},
      {6.02214076e23, "6.02214076E23"},
      {1.602176634e-19, "1.602176634E-19"},
      {1e23, "1E23"},
      {999999999999999.9, "1E15"},
      {99999999999999.99, "100000000000000"},
      {100000000000000.5, "100000000000000"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {-1.7976931348623157e308, "-1.79769313486232E308"},
      {2.2250738585072014e-308, "2.2250738585072E-308"},
      {1e-310, "9.99999999999997E-311"},
      {-2.5e-320, "-2.49997216795671E-320"},
      {-0.0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.Value), c.Text) << c.Text;
}

// The fifteen digits are written as two halves of seven and eight: values
// whose last significant digit falls in either half or on the edge between
// them, integers stored as doubles of every width up to the fifteen digits
// and past them, and each layout (integer, fraction, leading zeros,
// exponent) with few and with many digits.
TEST(FloatText, EverySignificantDigitAndLayoutIsWrittenOnce) {
  // Zeros that appear through rounding are trimmed as well: 4503599627370496 has sixteen digits,
  // rounds to 4.50359962737050E15 and is written as 4.5035996273705E15.
  struct Case {
    double Value;
    const char* Text;
  };
  const Case cases[] = {
      {1234567.0, "1234567"},
      {12345678.0, "12345678"},
      {99999999.0, "99999999"},
      {100000000.0, "100000000"},
      {100000001.0, "100000001"},
      {123456789012345.0, "123456789012345"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {9007199254740992.0, "9.00719925474099E15"},
      {4503599627370496.0, "4.5035996273705E15"},
      {1234567.25, "1234567.25"},
      {-98765432.125, "-98765432.125"},
      {10000000.5, "10000000.5"},
      {1.00000000000001, "1.00000000000001"},
      {12345678.000000002, "12345678"},
      {3.0000000000000004, "3"},
      {0.12345678901234566, "0.123456789012346"},
      {-0.00012345678, "-0.00012345678"},
      {0.0001, "0.0001"},
      {0.00009999, "9.999E-5"},
      {5e-5, "5E-5"},
      {123.456e-10, "1.23456E-8"},
      {1e-8, "1E-8"},
      {2.5e-9, "2.5E-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.Value), c.Text) << c.Text;
}

namespace {

// The sign, significant digits (no trailing zeros) and decimal exponent of
// a float text, written either in the general layout or by printf's %e.
struct FloatDigits {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
  bool operator==(const FloatDigits&) const = default;
};

// Brings both notations to one form. "0.00012" has its first digit place at 0, four leading zeros
// lower it to -4, and the digits are "12". "1.20000000000000e-04" starts at place 0, adds the
// exponent -4 and loses its trailing zeros, which gives the same result.
FloatDigits DigitsOf(std::string_view text) {
  FloatDigits result;
  if (!text.empty() && text[0] == '-') {
    result.Negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find_first_of("eE");
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view power = text.substr(e + 1);
    // from_chars does not accept a leading plus, which printf writes as in "e+15"; left in place,
    // it would keep the exponent at 0.
    if (!power.empty() && power[0] == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    text = text.substr(0, e);
  }
  // The digits before the point shift the exponent; leading zeros do not
  // count as digits.
  const std::size_t point = std::min(text.find('.'), text.size());
  // The power of ten of the first written digit: 3 for "1234.5", 0 for "1.5". A text without a
  // point counts as having it at the end.
  int leadPlace = static_cast<int>(point) - 1;
  for (const char c : text) {
    if (c == '.') continue;
    if (c == '0' && result.Digits.empty()) {
      --leadPlace;
      continue;
    }
    result.Digits.push_back(c);
  }
  while (!result.Digits.empty() && result.Digits.back() == '0') result.Digits.pop_back();
  result.Exponent = exponent + leadPlace;
  return result;
}

}  // namespace

TEST(FloatText, DoubleTextsAgreeWithPrintfRounding) {
  std::mt19937_64 random(20261215);
  std::uniform_int_distribution<int> places(0, 18);
  std::uniform_int_distribution<std::int64_t> units(-99'999'999, 99'999'999);
  // The value built from this is a 53-bit whole number times 2^(power - 53), so it lies below
  // 2^power while its mantissa bits are random.
  std::uniform_int_distribution<int> powers(-40, 135);
  // The upper bound stays under 2^52, about 4.5036 x 10^15, where neighbouring doubles are at most
  // 0.5 apart. Adding 0.5 is therefore exact and yields a real tie.
  std::uniform_int_distribution<std::int64_t> wholes(100'000'000'000'000, 4'500'000'000'000'000);
  for (int i = 0; i < 60000; ++i) {
    double value = 0;
    switch (i % 4) {
      // Any bit pattern: every exponent, subnormals too.
      case 0: value = std::bit_cast<double>(random()); break;
      // Short decimals such as a user types.
      case 1: value = static_cast<double>(units(random)) / std::pow(10.0, places(random)); break;
      // Any mantissa at a binary exponent around the values of 10^-9 to
      // 10^40.
      case 2: value = std::ldexp(static_cast<double>(random() >> 11), powers(random) - 53); break;
      // Halves and whole numbers of fifteen and sixteen digits: ties at
      // the fifteenth digit, and carries into a new digit.
      default: value = static_cast<double>(wholes(random)) + (random() % 2 == 0 ? 0.5 : 0.0); break;
    }
    // Infinity and NaN have no digits to compare. Zero is left out because DigitsOf derives the
    // exponent from the number of zeros written: "0" would give -1 and "0.00000000000000e+00"
    // would give -15.
    if (!std::isfinite(value) || value == 0) continue;
    char expected[64];
    // One digit before the point and fourteen after make the fifteen significant digits that
    // FloatToText keeps.
    std::snprintf(expected, sizeof expected, "%.14e", value);
    const std::string text = FloatToText(value);
    ASSERT_EQ(DigitsOf(text), DigitsOf(expected)) << text << " against " << expected;
  }
}

TEST(FloatText, RoundTripTextReadsBackEveryDouble) {
  // Unlike FloatToText, which cuts this sum to 0.3, the round-trip text uses as many digits as
  // reading back needs, here seventeen.
  EXPECT_EQ(FloatToRoundTripText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FloatToRoundTripText(0.1), "0.1");
  EXPECT_EQ(FloatToRoundTripText(1e21), "1E21");
  EXPECT_EQ(FloatToRoundTripText(5e-324), "5E-324");
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    double back = 0;
    ASSERT_TRUE(TryTextToFloat(FloatToRoundTripText(value), back)) << FloatToRoundTripText(value);
    // Bits are compared because == would accept a zero of the wrong sign. A zero of either sign is
    // expected back as positive zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value))
        << FloatToRoundTripText(value);
  }
}

TEST(FloatText, ParsingAcceptsTheEngineSyntaxOnly) {
  struct Case {
    const char* Text;
    double Value;
  };
  // Blanks are allowed on both sides, and digits may be missing on one side of the point but not
  // on both. A number too small for a double reads as 0, while one too large, 1e400 below, is
  // refused.
  const Case good[] = {{" 1.5 ", 1.5}, {"1e3", 1000}, {".5", 0.5},      {"5.", 5},    {"-1E-2", -0.01},
                       {"+2", 2},      {"1e-400", 0}, {"000.25", 0.25}, {"1E+2", 100}};
  for (const Case& c : good) {
    double value = -1;
    ASSERT_TRUE(TryTextToFloat(c.Text, value)) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
  }
  for (const char* bad : {"", ".", "e5", "1e", "1,5", "0x10", "1e400", "1.2.3", "- 1", "1 2", "abc", "1e+"}) {
    double value = -1;
    EXPECT_FALSE(TryTextToFloat(bad, value)) << bad;
    EXPECT_EQ(value, -1) << bad;
  }
  double value = 0;
  ASSERT_TRUE(TryTextToFloat("-inf", value));
  EXPECT_TRUE(std::isinf(value) && value < 0);
  ASSERT_TRUE(TryTextToFloat("NaN", value));
  EXPECT_TRUE(std::isnan(value));
  Extended wide = 0;
  ASSERT_TRUE(TryTextToExtended("1e4000", wide));  // beyond a double, within 80 bits
  EXPECT_GT(wide, 1e300L);
}

TEST(CurrencyText, ExactTextBothWays) {
  struct Case {
    const char* Text;
    Currency Value;
  };
  // Excess decimals round half away from zero, unlike the products above: 0.00005 is half a unit
  // and gives 1. The range is checked after rounding, so 922337203685477.58074999 still fits,
  // while .58075 would round to .5808 and is refused. A zero with a huge exponent remains zero.
  const Case good[] = {
      {"12.34", 123400},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"0.00004", 0},
      {"1.5e-4", 2},
      {"1e3", 10000000},
      {" -7 ", -70000},
      {"0e1000000", 0},
      {"922337203685477.5807", MaxCurrency},
      {"-922337203685477.5808", MinCurrency},
      {"922337203685477.58074999", MaxCurrency},
      {"0.000000000000000000000000000001", 0},
  };
  for (const Case& c : good) {
    Currency value = 1;
    ASSERT_TRUE(TryTextToCurrency(c.Text, value)) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
  }
  for (const char* bad : {"922337203685477.5808", "922337203685477.58075", "-922337203685477.58085", "1e1000000",
                          "1e16", "abc", "", "1,5", "INF"}) {
    Currency value = 1;
    EXPECT_FALSE(TryTextToCurrency(bad, value)) << bad;
    EXPECT_EQ(value, 1) << bad;
  }
  EXPECT_EQ(CurrencyToText(MinCurrency), "-922337203685477.5808");
  EXPECT_EQ(CurrencyToText(500), "0.05");
  EXPECT_EQ(CurrencyToText(10000), "1");
  EXPECT_EQ(CurrencyToText(-1), "-0.0001");
  EXPECT_EQ(CurrencyToText(0), "0");
  std::mt19937_64 random(7);
  for (int i = 0; i < 5000; ++i) {
    // Any 64-bit pattern is a valid amount, so the draws cover both signs and the full range. A
    // conversion by way of a double would fail here, since it holds 53 significant bits.
    const auto value = static_cast<Currency>(random());
    Currency back = 0;
    ASSERT_TRUE(TryTextToCurrency(CurrencyToText(value), back));
    EXPECT_EQ(back, value);
  }
}

TEST(NumberText, NeverDependsOnTheProcessLocale) {
  // Must live until the end of the test. While it does, a new stream would write 1234567 as
  // 1.234.567, so the expected texts show that the helpers take no notice of the global locale.
  RegionalLocale regional;
  EXPECT_EQ(FloatToText(1234567.5L), "1234567.5");
  EXPECT_EQ(FloatToRoundTripText(-0.25), "-0.25");
  EXPECT_EQ(CurrencyToText(12345678), "1234.5678");
  EXPECT_EQ(IntToText(1234567), "1234567");
  double value = 0;
  ASSERT_TRUE(TryTextToFloat("1234.5", value));
  EXPECT_EQ(value, 1234.5);
  // The comma stays invalid even though the global locale now names it as the decimal point.
  EXPECT_FALSE(TryTextToFloat("1234,5", value));
}

TEST(MinMax, ComparesInEachType) {
  // These values would compare the other way round in a wrong type: 65535 is -1 as a signed 16-bit
  // number, and 200 is -56 as a signed byte.
  EXPECT_EQ(MaxOfWords(65535, 1), 65535);
  EXPECT_EQ(MinOfSmallInts(-32768, 32767), -32768);
  EXPECT_EQ(MaxOfInt64(std::numeric_limits<std::int64_t>::min(), -1), -1);
  EXPECT_EQ(MaxOfBytes(200, 100), 200);
  EXPECT_EQ(MinOfCurrency(MinCurrency, 0), MinCurrency);
  EXPECT_EQ(MaxOfExtended(-0.5L, -1.5L), -0.5L);
  EXPECT_EQ(MinOfIntegers(3, -3), -3);
}

TEST(BufferHelpers, PrefixAndTrailingZerosAreCappedAt254) {
  std::array<std::uint8_t, 300> a{}, b{};
  a.fill(7);
  b.fill(7);
  // The 300 bytes are equal, yet the count stops at 254; a shorter length, as in the next line,
  // limits it first.
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 20), 20);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 0), 0);
  b[10] = 8;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 10);

  std::array<std::uint8_t, 300> zeros{};
  // The pointer names the last byte and the count runs backward from it, with the second argument
  // as the number of bytes that may be read.
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 300), 254);
  EXPECT_EQ(TrailingZeroCount(&zeros.back(), 12), 12);
  const std::uint8_t tail[] = {'a', 'b', 0, 0, 0};
  EXPECT_EQ(TrailingZeroCount(&tail[4], 5), 3);
  EXPECT_EQ(TrailingZeroCount(&tail[1], 2), 0);

  ZeroBytes(a.data() + 1, 3);
  // a[0] and a[4] border the cleared range a[1] to a[3] and must keep their 7.
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[1] | a[2] | a[3], 0);
  EXPECT_EQ(a[4], 7);
}

// The counts compare whole words where they can: every length around a word
// boundary, with the first difference (or the last non-zero byte) at every
// place, and at an odd address, agree with a byte-by-byte count.
TEST(BufferHelpers, PrefixAndTrailingZerosAgreeWithAByteCount) {
  std::array<std::uint8_t, 40> a{}, b{};
  // Distinct values let a comparison of shifted positions show up, which a constant fill would
  // hide. Forty bytes are enough for the largest case, offset 3 plus 33 bytes.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0x30 + i);
  for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
    for (std::uint16_t count = 0; count <= 33; ++count) {
      // differs equal to count stands for no difference at all, and the expected result is then
      // the full length.
      for (std::int32_t differs = 0; differs <= count; ++differs) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset << " count " << count << " at " << differs);
        b = a;
        if (differs < count) b[offset + static_cast<std::size_t>(differs)] ^= 0x80;
        EXPECT_EQ(CommonPrefixLength(a.data() + offset, b.data() + offset, count), differs);

        // Zeros from the end back to the byte at count - 1 - differs.
        std::array<std::uint8_t, 40> z{};
        z.fill(0);
        // With count 10 and differs 3 the last non-zero byte is at 6, so bytes 7 to 9 are the
        // three trailing zeros. When differs equals count this is -1 and the whole range stays
        // zero.
        const std::int32_t last = count - 1 - differs;
        if (last >= 0) z[offset + static_cast<std::size_t>(last)] = 0x01;
        // A second non-zero byte further forward must not change the answer, because the count
        // stops at the first one met from the end.
        if (last > 0) z[offset] = 0xFF;
        // An empty range has no last byte to point at; with offset 0 the index would wrap below
        // zero.
        if (count > 0) {
          EXPECT_EQ(TrailingZeroCount(&z[offset + count - 1], count), differs);
        }
      }
    }
  }
}

TEST(BufferHelpers, CopyPointerListKeepsCapacityAndCount) {
  int x = 0, y = 0;
  std::vector<void*> source{&x, &y};
  // The capacity is set well above the two entries, since an ordinary vector assignment need not
  // carry it over. dest starts with an entry of its own, which has to be replaced rather than
  // added to.
  source.reserve(40);
  std::vector<void*> dest{&y};
  CopyPointerList(source, dest);
  EXPECT_EQ(dest, source);
  EXPECT_GE(dest.capacity(), 40u);
}

TEST(ScrambleBytes, XorsTwoRunningCountersAndUndoesItself) {
  std::array<std::uint8_t, 300> buffer{};
  ScrambleBytes(buffer.data(), 300, 1, 2);
  EXPECT_EQ(buffer[0], 1 ^ 2);
  EXPECT_EQ(buffer[1], 2 ^ 1);
  // The first counter rises and the second falls, both as single bytes: 1, 2, 3, 4 against 2, 1,
  // 0, 255. Byte 3 of the zeroed buffer therefore becomes 4 ^ 255.
  EXPECT_EQ(buffer[3], 4 ^ 255);
  EXPECT_EQ(buffer[256], (1 ^ 2));  // both counters wrap after 256 bytes

  std::mt19937 random(3);
  std::array<std::uint8_t, 1000> data{};
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const auto original = data;
  ScrambleBytes(data.data(), static_cast<std::int32_t>(data.size()), 0xA5, 0x3C);
  EXPECT_NE(data, original);
  // The same starting values produce the same counters, and XOR with the same byte twice restores
  // it. Another pair of values would not bring the data back.
  ScrambleBytes(data.data(), static_cast<std::int32_t>(data.size()), 0xA5, 0x3C);
  EXPECT_EQ(data, original);
  ScrambleBytes(data.data(), 0, 1, 2);
  // A length of zero or less must leave the buffer as it is.
  ScrambleBytes(data.data(), -5, 1, 2);
  EXPECT_EQ(data, original);
}

namespace {

// A decimal text truncated toward zero to Decimals places by dropping the
// digits after them: the reference that the float truncation must agree
// with. Text is "[-]digits.digits".
std::string TruncDecimalText(const std::string& text, int decimals) {
  const auto point = text.find('.');
  // Keeps the whole part, the point and the wanted decimals: "0.29" to 1 keeps 1 + 1 + 1
  // characters, "0.2". With 0 decimals "0." is left, and the next line removes the point. A text
  // with fewer decimals than asked for stays whole.
  std::string kept = text.substr(0, std::min(text.size(), point + 1 + static_cast<std::size_t>(decimals)));
  if (kept.back() == '.') kept.pop_back();
  return kept;
}

}  // namespace

TEST(FloatTruncation, CutsTheValuesShortestDecimalText) {
  // Scaled by a power of ten, most of these land just below a whole number
  // (0.29 x 100 is 28.999...), which a truncation of the product would cut.
  struct Case {
    int Decimals;
    const char* Value;
    const char* Truncated;
  };
  // The value 1e-9 has an exponent in its shortest text, so the cut has to take that into account:
  // nine decimals keep the number and eight leave 0.
  const Case cases[] = {
      {2, "0.29", "0.29"},
      {1, "0.29", "0.2"},
      {3, "1.005", "1.005"},
      {2, "1.005", "1"},
      {2, "0.57", "0.57"},
      {2, "4.35", "4.35"},
      {2, "1.15", "1.15"},
      {1, "2.75", "2.7"},
      {9, "1e-9", "1e-9"},
      {8, "1e-9", "0"},
      {20, "1e-9", "1e-9"},
      {2, "123456789012.34", "123456789012.34"},
      {1, "123456789012.34", "123456789012.3"},
      {0, "4503599627370495.5", "4503599627370495"},
      {3, "9007199254740.993", "9007199254740.993"},
      {0, "0.29", "0"},
      {0, "2.99", "2"},
      {0, "99.5", "99"},
      {12, "3.14159265358979", "3.141592653589"},
      {15, "0.1", "0.1"},
      {20, "0.3", "0.3"},
      {20, "2.675", "2.675"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Value) + " to " + std::to_string(c.Decimals));
    const double value = ParseDouble(c.Value), truncated = ParseDouble(c.Truncated);
    const auto decimals = static_cast<std::uint8_t>(c.Decimals);
    EXPECT_EQ(TruncToDecimals(decimals, value), Extended{truncated});
    EXPECT_EQ(TruncToDecimals(decimals, -value), -Extended{truncated}) << "toward zero";
  }
  // A value that no double holds is cut on its own (longer) text and read
  // back at the full precision.
  EXPECT_EQ(TruncToDecimals(5, 1.0L / 3), 0.33333L);
  // Eighteen sixes are more than a double can hold, and the last one stays a 6 because the digits
  // after it are dropped without rounding.
  EXPECT_EQ(TruncToDecimals(18, 2.0L / 3), 0.666666666666666666L);
  EXPECT_EQ(TruncToDecimals(3, -2.0L / 3), -0.666L);
}

TEST(FloatTruncation, GeneratedValuesAgreeWithTheTextReference) {
  std::mt19937 random(20240612);
  for (int round = 0; round < 4000; ++round) {
    // At most 15 significant digits, so the double's shortest text is the
    // generated one (less any trailing zeros, which truncation ignores).
    const int whole = static_cast<int>(random() % 6);
    const int fraction = 1 + static_cast<int>(random() % 9);
    // Up to 10 decimals against at most 9 in the text, so some rounds ask for more places than
    // there are and must return the value unchanged.
    const int decimals = static_cast<int>(random() % 11);
    std::string text = whole == 0 ? "0" : std::to_string(1 + random() % 9);
    for (int i = 1; i < whole; ++i) text += static_cast<char>('0' + random() % 10);
    text += '.';
    for (int i = 0; i < fraction; ++i) text += static_cast<char>('0' + random() % 10);
    SCOPED_TRACE(text + " to " + std::to_string(decimals));
    const double value = ParseDouble(text);
    const double expected = ParseDouble(TruncDecimalText(text, decimals));
    ASSERT_EQ(TruncToDecimals(static_cast<std::uint8_t>(decimals), value), Extended{expected});
    ASSERT_EQ(TruncToDecimals(static_cast<std::uint8_t>(decimals), -value), -Extended{expected});
  }
}
