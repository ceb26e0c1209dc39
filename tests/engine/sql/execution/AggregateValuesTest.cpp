/*
 * Checks the arithmetic behind SQL aggregates one function at a time: preparing a row's value,
 * combining it into a running target, finishing an average, computing a standard deviation and
 * adding to a running sum. Values travel as zero-filled 64-byte buffers whose meaning depends on
 * the data type passed with them. The functions work in place, so a test builds a buffer, passes
 * it in and reads the same buffer back, at times in a wider or different type than it was stored
 * in. The tests share no state.
 */
#include "engine/sql/execution/AggregateValues.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {
namespace {

using TValue = std::array<std::uint8_t, 64>;

// Stores only the bit pattern, so the same helper serves SmallInt and Word: 0xFFFF is -1 for the
// one and 65535 for the other.
TValue Int16Value(std::int16_t v) {
  TValue value{};
  StoreUInt16(value.data(), static_cast<std::uint16_t>(v));
  return value;
}
TValue Int32Value(std::int32_t v) {
  TValue value{};
  StoreInt32(value.data(), v);
  return value;
}
TValue Int64Value(std::int64_t v) {
  TValue value{};
  StoreInt64(value.data(), v);
  return value;
}
TValue FloatValue(double v) {
  TValue value{};
  StoreDouble(value.data(), v);
  return value;
}
// Currency counts ten-thousandths, while scale is the number of decimals the stored BCD keeps:
// 15000 at scale 2 is 1.50.
TValue BcdValue(Currency money, std::uint8_t scale) {
  TValue value{};
  EXPECT_TRUE(StoreBcdValue(money, scale, value.data()));
  return value;
}
// The text must stay under 64 bytes: the copy has no bound of its own, and the zero after the text
// is what ends the string.
TValue StringValue(const std::string& text) {
  TValue value{};
  std::memcpy(value.data(), text.data(), text.size());
  return value;
}
Currency MoneyOf(const TValue& value) {
  Currency money = 0;
  EXPECT_TRUE(LoadBcdValue(value.data(), money));
  return money;
}

TEST(PrepareAggregateValueTest, WidensSumsSquaresConvertsAndCounts) {
  TValue small = Int16Value(-5);
  // The sum of a SmallInt is held in four bytes, so preparing must extend the sign over the zeros
  // behind the two stored bytes.
  PrepareAggregateValue(AggregateStepSum, TDataType::SmallInt, small);
  EXPECT_EQ(LoadInt32(small.data()), -5);

  // A Word widens without a sign: the same bits taken as a SmallInt would give -1.
  TValue word = Int16Value(static_cast<std::int16_t>(0xFFFF));
  PrepareAggregateValue(AggregateStepAvg, TDataType::Word, word);
  EXPECT_EQ(LoadInt32(word.data()), 65535);

  TValue integer = Int32Value(-7);
  PrepareAggregateValue(AggregateStepRunSum, TDataType::Integer, integer);
  EXPECT_EQ(LoadInt64(integer.data()), -7);

  TValue large = Int64Value(1LL << 40);
  PrepareAggregateValue(AggregateStepSum, TDataType::LargeInt, large);
  EXPECT_EQ(LoadInt64(large.data()), 1LL << 40);

  TValue square = FloatValue(-1.5);
  PrepareAggregateValue(AggregateStepSquare, TDataType::Float, square);
  EXPECT_DOUBLE_EQ(LoadDouble(square.data()), 2.25);

  TValue toFloat = Int32Value(12);
  PrepareAggregateValue(AggregateStepToFloat, TDataType::Integer, toFloat);
  EXPECT_DOUBLE_EQ(LoadDouble(toFloat.data()), 12.0);

  TValue money = BcdValue(123400, 2);  // 12.34
  // Read before the next call, which overwrites the BCD bytes with a double.
  const double expected = static_cast<double>(MoneyOf(money)) / 10000.0;
  PrepareAggregateValue(AggregateStepToFloat, TDataType::Bcd, money);
  EXPECT_DOUBLE_EQ(LoadDouble(money.data()), expected);

  TValue counted = StringValue("anything");
  // Counting discards the value and its type: the buffer becomes the Integer 1.
  PrepareAggregateValue(AggregateStepCount, TDataType::String, counted);
  EXPECT_EQ(LoadInt32(counted.data()), 1);

  TValue untouched = Int32Value(9);
  PrepareAggregateValue(AggregateStepMin, TDataType::Integer, untouched);
  EXPECT_EQ(LoadInt32(untouched.data()), 9);
}

TEST(CombineAggregateValueTest, SumsKeepTheirWidthAndCurrencyItsScale) {
  TValue integer = Int32Value(40);
  CombineAggregateValue(AggregateStepSum, TDataType::Integer, false, integer, Int32Value(2), 0, 0);
  EXPECT_EQ(LoadInt32(integer.data()), 42);

  // Two operands of 3,000,000,000 each exceed the signed 32-bit range already, so a four-byte
  // addition could not pass.
  TValue large = Int64Value(3'000'000'000LL);
  CombineAggregateValue(AggregateStepAvg, TDataType::LargeInt, false, large, Int64Value(3'000'000'000LL), 0, 0);
  EXPECT_EQ(LoadInt64(large.data()), 6'000'000'000LL);

  TValue real = FloatValue(0.5);
  CombineAggregateValue(AggregateStepRunSum, TDataType::Float, false, real, FloatValue(0.25), 0, 0);
  EXPECT_DOUBLE_EQ(LoadDouble(real.data()), 0.75);

  TValue money = BcdValue(15000, 2);  // 1.50
  CombineAggregateValue(AggregateStepSum, TDataType::Bcd, false, money, BcdValue(2500, 2), 2, 0);
  EXPECT_EQ(MoneyOf(money), 17500);

  TValue squares = FloatValue(4);
  // Combining only adds, because the source was squared when it was prepared: 4 + 9 is 13, where
  // squaring again would give 85.
  CombineAggregateValue(AggregateStepSquare, TDataType::Float, false, squares, FloatValue(9), 0, 0);
  EXPECT_DOUBLE_EQ(LoadDouble(squares.data()), 13);

  TValue count = Int32Value(4);
  // The count grows by one whatever the source holds; its bytes are not read as a number.
  CombineAggregateValue(AggregateStepCount, TDataType::String, false, count, StringValue("x"), 0, 0);
  EXPECT_EQ(LoadInt32(count.data()), 5);
  // The hidden count of AVG and STDDEV is counted without a value.
  CombineAggregateValue(AggregateStepCount, TDataType::Integer, false, count, {}, 0, 0);
  EXPECT_EQ(LoadInt32(count.data()), 6);
}

TEST(CombineAggregateValueTest, MinAndMaxKeepTheExtremeOfEachType) {
  struct TCase {
    std::uint8_t Kind;
    TDataType Type;
    TValue Target;
    TValue Source;
    // Whether the target must end up equal to Source. Target and Source differ in each case,
    // otherwise equality would prove nothing.
    bool Replaced;
  };
  // The pairs pin down how each type compares. The bits 0xFFFF are below 1 as SmallInt but above
  // it as Word. Strings compare by character before length, so "b" stays the maximum against
  // "abc", and with regard to case, so "a" beats "B". A Boolean target keeps its 0 even against 1.
  const TCase cases[] = {
      {AggregateStepMin, TDataType::Integer, Int32Value(-3), Int32Value(-5), true},
      {AggregateStepMax, TDataType::Integer, Int32Value(-5), Int32Value(-3), true},
      {AggregateStepMax, TDataType::Integer, Int32Value(-3), Int32Value(-5), false},
      {AggregateStepMin, TDataType::SmallInt, Int16Value(1), Int16Value(-1), true},
      {AggregateStepMin, TDataType::Word, Int16Value(1), Int16Value(static_cast<std::int16_t>(0xFFFF)), false},
      {AggregateStepMax, TDataType::Float, FloatValue(1.5), FloatValue(1.25), false},
      {AggregateStepMin, TDataType::Timestamp, FloatValue(1.5), FloatValue(1.25), true},
      {AggregateStepMax, TDataType::LargeInt, Int64Value(1LL << 33), Int64Value(1LL << 34), true},
      {AggregateStepMin, TDataType::Bcd, BcdValue(100, 2), BcdValue(-100, 2), true},
      {AggregateStepMin, TDataType::String, StringValue("b"), StringValue("a"), true},
      {AggregateStepMax, TDataType::String, StringValue("b"), StringValue("abc"), false},
      {AggregateStepMax, TDataType::String, StringValue("B"), StringValue("a"), true},
      {AggregateStepMax, TDataType::Boolean, Int16Value(0), Int16Value(1), false},
  };
  for (const TCase& c : cases) {
    TValue target = c.Target;
    CombineAggregateValue(c.Kind, c.Type, false, target, c.Source, 2, 0);
    // Compares all 64 bytes, which works because the helpers zero whatever the value does not use.
    // Kind is cast since a uint8_t would print as a character.
    EXPECT_EQ(target == c.Source, c.Replaced) << int(c.Kind) << " of type " << int(c.Type);
  }
}

// The third argument marks the target as null, so its bytes must not take part. The maximum shows
// it: compared normally, 0 would beat -3 and "zz" would beat "a".
TEST(CombineAggregateValueTest, MinAndMaxOfANullTargetTakeTheSource) {
  for (const std::uint8_t kind : {AggregateStepMin, AggregateStepMax}) {
    TValue target = Int32Value(0);
    CombineAggregateValue(kind, TDataType::Integer, true, target, Int32Value(-3), 0, 0);
    EXPECT_EQ(LoadInt32(target.data()), -3);
    TValue text = StringValue("zz");
    CombineAggregateValue(kind, TDataType::String, true, text, StringValue("a"), 0, 0);
    // Reads up to the first zero, so the copy must bring the terminator along; otherwise the old
    // text would show through as "az".
    EXPECT_STREQ(reinterpret_cast<const char*>(text.data()), "a");
  }
}

// Integer types divide toward zero: 3 / 2 gives 1 and -7 / 2 gives -3, not -4. A count of zero
// yields 0 instead of a division.
TEST(FinishAverageValueTest, DividesByTheCountInTheColumnsType) {
  TValue integer = Int32Value(3);
  FinishAverageValue(TDataType::Integer, integer, 2, 0);
  EXPECT_EQ(LoadInt32(integer.data()), 1);

  TValue large = Int64Value(-7);
  FinishAverageValue(TDataType::LargeInt, large, 2, 0);
  EXPECT_EQ(LoadInt64(large.data()), -3);

  TValue real = FloatValue(3);
  FinishAverageValue(TDataType::Float, real, 2, 0);
  EXPECT_DOUBLE_EQ(LoadDouble(real.data()), 1.5);

  TValue money = BcdValue(100000, 4);  // 10.0000 / 3 = 3.3333
  FinishAverageValue(TDataType::Bcd, money, 3, 4);
  EXPECT_EQ(MoneyOf(money), 33333);

  TValue none = Int32Value(5);
  FinishAverageValue(TDataType::Integer, none, 0, 0);
  EXPECT_EQ(LoadInt32(none.data()), 0);
}

// The arguments are the sum, the sum of squares and the count. The variance is (232 - 40 * 40 / 8)
// / (8 - 1) = 32 / 7. With one value or none the divisor n - 1 is not positive, and the result is
// 0.
TEST(StandardDeviationTest, SampleDeviationAndItsEdges) {
  // 2, 4, 4, 4, 5, 5, 7, 9: sum 40, squares 232, sample deviation sqrt(32 / 7).
  EXPECT_DOUBLE_EQ(StandardDeviation(40, 232, 8), std::sqrt(32.0 / 7.0));
  EXPECT_EQ(StandardDeviation(5, 25, 1), 0);
  EXPECT_EQ(StandardDeviation(0, 0, 0), 0);
}

TEST(StandardDeviationTest, EqualValuesGiveZeroEvenWhenRoundingMakesTheVarianceNegative) {
  // Summed as the builders sum them, three times 0.1 leaves a variance of
  // about -3.5e-18, whose square root would be NaN.
  for (const double x : {0.1, 0.2, 0.7, 3.3}) {
    for (const int n : {3, 5, 7}) {
      // Added up step by step, since n * x rounds differently and might not leave the same error.
      double sum = 0;
      double squares = 0;
      for (int i = 0; i < n; ++i) {
        sum += x;
        squares += x * x;
      }
      const double deviation = StandardDeviation(sum, squares, n);
      EXPECT_FALSE(std::isnan(deviation)) << x << " times " << n;
      // An exact comparison, so a tiny positive variance would fail as well: the root of 1e-18 is
      // still 1e-9.
      EXPECT_EQ(deviation, 0) << x << " times " << n;
    }
  }
}

// The second argument is the carry and receives the result; the addend must already have the
// carry's type. The last argument is the BCD scale, so 12300 + 100 at scale 2 is 1.23 + 0.01 =
// 1.24.
TEST(AddRunningSumValueTest, AddsIntoTheCarryByType) {
  TValue integer = Int32Value(1);
  AddRunningSumValue(TDataType::Integer, integer, Int32Value(2), 0);
  EXPECT_EQ(LoadInt32(integer.data()), 3);
  TValue large = Int64Value(1);
  AddRunningSumValue(TDataType::LargeInt, large, Int64Value(1LL << 40), 0);
  EXPECT_EQ(LoadInt64(large.data()), (1LL << 40) + 1);
  TValue real = FloatValue(1.5);
  AddRunningSumValue(TDataType::Float, real, FloatValue(1.5), 0);
  EXPECT_DOUBLE_EQ(LoadDouble(real.data()), 3);
  TValue money = BcdValue(12300, 2);
  AddRunningSumValue(TDataType::Bcd, money, BcdValue(100, 2), 2);
  EXPECT_EQ(MoneyOf(money), 12400);
}

}  // namespace
}  // namespace brisel
