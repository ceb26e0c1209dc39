/*
 * Checks that values turned into fixed-size keys sort by plain byte comparison just as the values
 * themselves do. Small wrappers encode one value into an array, and the order tests compare pairs
 * of keys with memcmp and expect the sign that comparing the values gives. Numbers are checked
 * against C++ comparison, texts against LocaleCompareStr and CompareShortText. Other tests pin
 * exact bytes, which the order alone would not fix. The random generators have fixed seeds, so a
 * failure can be repeated.
 */
#include "engine/lib/KeyEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/LocaleText.h"
#include "tests/support/RandomData.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

template <std::size_t N>
using TKey = std::array<unsigned char, N>;

// N must be the number of bytes the encoder writes: a larger N leaves 0xAA at the end, a smaller
// one lets it write past the array.
template <std::size_t N, typename F>
TKey<N> KeyOf(F encode) {
  TKey<N> key;
  key.fill(0xAA);  // every byte must be written
  encode(key.data());
  return key;
}

TKey<4> IntKey(std::int32_t v) {
  return KeyOf<4>([&](void* d) { IntegerToKey(v, d); });
}
TKey<2> SmallKey(std::int16_t v) {
  return KeyOf<2>([&](void* d) { SmallIntToKey(v, d); });
}
TKey<2> WordKey(std::uint16_t v) {
  return KeyOf<2>([&](void* d) { WordToKey(v, d); });
}
// Int64ToKey and FloatToKey take the destination first, the shorter integer encoders take it last.
TKey<8> LargeKey(std::int64_t v) {
  return KeyOf<8>([&](void* d) { Int64ToKey(d, v); });
}
TKey<8> FloatKey(double v) {
  return KeyOf<8>([&](void* d) { FloatToKey(d, v); });
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before being tested
// for equality.
int Sign(int v) { return (v > 0) - (v < 0); }

template <std::size_t N>
int CompareKeys(const TKey<N>& a, const TKey<N>& b) {
  return Sign(std::memcmp(a.data(), b.data(), N));
}

// Gives 0 for -0.0 and 0.0, so their keys must be identical. A NaN would also give 0 against any
// number, so callers keep NaNs out.
template <typename T>
int CompareValues(T a, T b) {
  return (a > b) - (a < b);
}

// Random values of T with the extremes and the values around zero mixed in.
template <typename T>
std::vector<T> Sample(std::mt19937_64& rng, std::size_t count) {
  using L = std::numeric_limits<T>;
  std::vector<T> v = {L::min(), static_cast<T>(L::min() + 1), static_cast<T>(-1), 0, 1, static_cast<T>(L::max() - 1),
                      L::max()};
  if constexpr (!L::is_signed) v.erase(std::remove(v.begin(), v.end(), static_cast<T>(-1)), v.end());
  std::uniform_int_distribution<std::int64_t> small(-300, 300);
  while (v.size() < count) {
    // About a third of the draws lie within 300 of zero, so that close values and both signs meet;
    // for an unsigned T a negative draw wraps, -1 to 65535 in 16 bits.
    v.push_back(rng() % 3 == 0 ? static_cast<T>(small(rng)) : static_cast<T>(rng()));
  }
  return v;
}

template <typename T, typename KeyFn>
void ExpectOrderKept(const std::vector<T>& values, KeyFn key) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each value meets every seventh one, which for 400 values means 23200 pairs instead of
    // 160000.
    for (std::size_t j = 0; j < values.size(); j += 7) {
      ASSERT_EQ(CompareKeys(key(values[i]), key(values[j])), CompareValues(values[i], values[j]))
          << +values[i] << " vs " << +values[j];
    }
  }
}

}  // namespace

TEST(KeyEncoding, PinnedBytes) {
  EXPECT_EQ(IntKey(-1), (TKey<4>{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(IntKey(0), (TKey<4>{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(IntKey(1), (TKey<4>{0x80, 0x00, 0x00, 0x01}));
  // The high byte comes first and the sign bit is flipped, 0x12 becoming 0x92, so negative numbers
  // sort below zero. Unsigned words keep their bits.
  EXPECT_EQ(IntKey(0x12345678), (TKey<4>{0x92, 0x34, 0x56, 0x78}));
  EXPECT_EQ(SmallKey(-32768), (TKey<2>{0x00, 0x00}));
  EXPECT_EQ(SmallKey(32767), (TKey<2>{0xFF, 0xFF}));
  EXPECT_EQ(WordKey(1), (TKey<2>{0x00, 0x01}));
  EXPECT_EQ(WordKey(0xABCD), (TKey<2>{0xAB, 0xCD}));
  EXPECT_EQ(LargeKey(-1), (TKey<8>{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(LargeKey(0x0102030405060708), (TKey<8>{0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  EXPECT_EQ(FloatKey(0.0), (TKey<8>{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FloatKey(-0.0), (TKey<8>{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FloatKey(1.0), (TKey<8>{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // A negative double has all its bits inverted: -1.0 is BF F0 00 and so on, which gives 40 0F FF.
  // Flipping the sign bit alone would sort -1.0 below -2.0.
  EXPECT_EQ(FloatKey(-1.0), (TKey<8>{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_LT(CompareKeys(FloatKey(-2.0), FloatKey(-1.0)), 0);
}

TEST(KeyEncoding, LargeIntHalvesGiveTheSameBytes) {
  std::mt19937_64 rng(7);
  for (std::int64_t v : Sample<std::int64_t>(rng, 200)) {
    const auto u = static_cast<std::uint64_t>(v);
    // Going through the unsigned type keeps the low half free of sign; the high half carries it.
    // For -2 the halves are 0xFFFFFFFE and -1.
    const TKey<8> halves = KeyOf<8>([&](void* d) {
      Int64ToKey(d, static_cast<std::uint32_t>(u), static_cast<std::int32_t>(static_cast<std::uint32_t>(u >> 32)));
    });
    ASSERT_EQ(halves, LargeKey(v)) << v;
  }
}

TEST(KeyEncoding, IntegerKeysKeepTheOrder) {
  std::mt19937_64 rng(20240611);
  ExpectOrderKept(Sample<std::int32_t>(rng, 400), IntKey);
  ExpectOrderKept(Sample<std::int16_t>(rng, 400), SmallKey);
  ExpectOrderKept(Sample<std::uint16_t>(rng, 400), WordKey);
  ExpectOrderKept(Sample<std::int64_t>(rng, 400), LargeKey);
}

TEST(KeyEncoding, FloatKeysKeepTheOrder) {
  using L = std::numeric_limits<double>;
  // -0.0 stands at index 7, so the step of 7 in ExpectOrderKept compares each value with it,
  // including 0.0 and the smallest subnormals.
  std::vector<double> values = {
      -L::infinity(),  L::lowest(), -1e300, -2.0, -1.0, -L::min(), -L::denorm_min(), -0.0,         0.0,
      L::denorm_min(), L::min(),    0.1,    1.0,  2.0,  1e300,     L::max(),         L::infinity()};
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> uniform(-1e6, 1e6);
  for (int i = 0; i < 200; ++i) values.push_back(uniform(rng));
  for (int i = 0; i < 200; ++i) {
    // Any bit pattern that is a number: subnormals and huge exponents too.
    const double d = std::bit_cast<double>(rng());
    if (!std::isnan(d)) values.push_back(d);
  }
  ExpectOrderKept(values, FloatKey);
}

TEST(KeyEncoding, NaNsSortTogetherAfterInfinity) {
  const double nans[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                         std::bit_cast<double>(0x7FF0000000000001ull), std::bit_cast<double>(0xFFFFFFFFFFFFFFFFull)};
  for (double nan : nans) {
    // All NaNs share the key of 7FF8 with its sign bit flipped, just above infinity's FFF0.
    // Encoded like other negative numbers, a negative NaN would start with 0007 and sort below
    // minus infinity.
    EXPECT_EQ(FloatKey(nan), (TKey<8>{0xFF, 0xF8, 0, 0, 0, 0, 0, 0}));
    EXPECT_GT(CompareKeys(FloatKey(nan), FloatKey(std::numeric_limits<double>::infinity())), 0);
  }
}

TEST(KeyEncoding, StringKeysKeepTheOrderOfTheirTexts) {
  static const std::vector<std::string> alphabet = {"a",
                                                    "A",
                                                    "b",
                                                    "Z",
                                                    "z",
                                                    "0",
                                                    " ",
                                                    "~",
                                                    "\xC3\xA9",
                                                    "\xC3\x89",
                                                    "\xC3\x9F",
                                                    "\xCF\x83",
                                                    "\xCE\xA3",
                                                    "\xD0\xB4",
                                                    "\xD0\x94",
                                                    "\xEF\xBD\x81",
                                                    "\xEF\xBC\xA1",
                                                    "\xF0\x90\x90\xA8",
                                                    "\xF0\x90\x90\x80"};
  constexpr std::size_t keySize = 24;  // a field of up to 23 bytes and its terminator
  std::mt19937 rng(31337);
  std::vector<std::string> texts = {""};
  while (texts.size() < 300) texts.push_back(RandomText(rng, alphabet, 5));
  const auto key = [&](const std::string& text, bool noCase) {
    std::array<unsigned char, keySize> k;
    k.fill(0xAA);
    // The bytes after the text must be zeroed: left at 0xAA, they would sort "a" after "ab",
    // because 0xAA is greater than 'b'.
    StringToKey(k.data(), keySize, text, noCase);
    return k;
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const int keysCase = Sign(std::memcmp(key(a, false).data(), key(b, false).data(), keySize));
      // The comparison functions must return exactly -1, 0 or 1 here, not just the right sign.
      ASSERT_EQ(keysCase, LocaleCompareStr(0, a, b, false, 0)) << a << " / " << b;
      const int keysNoCase = Sign(std::memcmp(key(a, true).data(), key(b, true).data(), keySize));
      ASSERT_EQ(keysNoCase, LocaleCompareStr(0, a, b, true, 0)) << a << " / " << b;
      ASSERT_EQ(keysNoCase, CompareShortText(a, b)) << a << " / " << b;
    }
  }
}

TEST(KeyEncoding, StringKeyIsPaddedAndCut) {
  unsigned char key[6];
  std::memset(key, 0xAA, sizeof key);
  StringToKey(key, sizeof key, "d\xC3\xA9j", true);
  // The explicit length 6 keeps the two padding zeros in the expected string, which would
  // otherwise end at the first of them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), sizeof key), std::string("D\xC3\x89J\0\0", 6));
  // A character cut by the key's end keeps the first bytes of its upper case.
  StringToKey(key, 2, "\xD1\x80", true);  // р -> Р = D0 A0
  EXPECT_EQ(key[0], 0xD0);
  EXPECT_EQ(key[1], 0xA0);
  // The lower case begins with D1, so finding D0 in a one-byte key shows that the upper case is
  // formed before the cut.
  StringToKey(key, 1, "\xD1\x80", true);
  EXPECT_EQ(key[0], 0xD0);
}

TEST(KeyEncoding, CounterAndNegation) {
  static_assert(NextCounterValue(2147483647) == 1);
  static_assert(NextCounterValue(0) == 1);
  static_assert(NextCounterValue(41) == 42);
  static_assert(NegateInteger(5) == -5);
  static_assert(NegateInteger(-5) == 5);
  static_assert(NegateInteger(0) == 0);
  // The positive counterpart does not fit in 32 bits, so the value stays as it is. Signed overflow
  // is not allowed in a constant expression, so the assertion also requires a negation without it.
  static_assert(NegateInteger(INT32_MIN) == INT32_MIN);
  std::int32_t v = 1;
  for (int i = 0; i < 1000; ++i) {
    v = NextCounterValue(v);
    ASSERT_GT(v, 0);
  }
}
