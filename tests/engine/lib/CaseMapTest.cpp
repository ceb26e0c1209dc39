/*
 * Checks the case mapping of UTF-8 text and the functions that find character boundaries and
 * compare without regard to case. The rule behind all of it is that a mapped character keeps its
 * length in bytes, which allows conversion in place and lets a byte limit mean the same before and
 * after mapping. One group of tests uses chosen texts, another walks through the code points up to
 * U+10FFFF, and the last compares random texts with a simple reference. Malformed bytes appear
 * throughout and must pass through unchanged, one at a time.
 */
#include "engine/lib/CaseMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/RandomData.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Encodes one code point, giving the tests a measure of length that does not depend on the
// functions they check. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
// Surrogates are not refused, so the caller has to leave them out.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Letters whose cases differ in interesting ways, plus bytes that form no
// character.
const std::vector<std::string> CaseAlphabet = {"a",
                                               "A",
                                               "b",
                                               "B",
                                               "z",
                                               "0",
                                               " ",
                                               "\xC3\xA9" /* é */,
                                               "\xC3\x89" /* É */,
                                               "\xC3\x9F" /* ß */,
                                               "\xCF\x83" /* σ */,
                                               "\xCF\x82" /* ς */,
                                               "\xCE\xA3" /* Σ */,
                                               "\xD0\xB4" /* д */,
                                               "\xD0\x94" /* Д */,
                                               "\xD1\x80" /* р */,
                                               "\xD0\xA0" /* Р */,
                                               "\xEF\xBD\x81" /* fullwidth a */,
                                               "\xEF\xBC\xA1" /* fullwidth A */,
                                               "\xF0\x90\x90\xA8" /* Deseret small */,
                                               "\xF0\x90\x90\x80" /* Deseret capital */,
                                               "\xFF",
                                               "\x80",
                                               "\xC3"};

// std::string::compare promises only the sign of its result, while CompareTextNoCase is expected
// to return exactly -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(CaseMap, MapsWholeCharactersKeepingTheirLength) {
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  };
  // Some literals are split because a hex escape takes in all the hex digits that follow: "\x9F"
  // directly before an e would be read as one longer escape.
  const Case cases[] = {
      {"Orders 42", "ORDERS 42", "orders 42"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                       // été
      {"\xC3\xBF", "\xC5\xB8", "\xC3\xBF"},                                                  // ÿ -> Ÿ
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},                          // σς -> ΣΣ
      {"\xD0\x94\xD0\xB4", "\xD0\x94\xD0\x94", "\xD0\xB4\xD0\xB4"},                          // Дд
      {"\xEF\xBD\x81\xEF\xBC\xA1", "\xEF\xBC\xA1\xEF\xBC\xA1", "\xEF\xBD\x81\xEF\xBD\x81"},  // fullwidth aA
      {"\xF0\x90\x90\xA8\xF0\x90\x90\x80", "\xF0\x90\x90\x80\xF0\x90\x90\x80",
       "\xF0\x90\x90\xA8\xF0\x90\x90\xA8"},  // Deseret
      // Other case of another byte length: left as it is.
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                             // ß (ẞ is 3 bytes)
      {"\xC4\xB1", "\xC4\xB1", "\xC4\xB1"},              // dotless ı (I is 1)
      {"\xC4\xB0", "\xC4\xB0", "\xC4\xB0"},              // İ (i is 1)
      {"\xE2\x84\xAA", "\xE2\x84\xAA", "\xE2\x84\xAA"},  // Kelvin sign (k is 1)
      {"\xC5\xBF", "\xC5\xBF", "\xC5\xBF"},              // long s
      // Bytes that form no character are never touched.
      {"\xFF"
       "a\x80"
       "b",
       "\xFF"
       "A\x80"
       "B",
       "\xFF"
       "a\x80"
       "b"},
      {"\xC3"
       "a",
       "\xC3"
       "A",
       "\xC3"
       "a"},  // cut-off sequence
      {"\xC0\xAF"
       "x",
       "\xC0\xAF"
       "X",
       "\xC0\xAF"
       "x"},  // overlong
      {"\xED\xA0\x80"
       "x",
       "\xED\xA0\x80"
       "X",
       "\xED\xA0\x80"
       "x"},  // surrogate
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8UpperCase(c.text), c.upper);
    EXPECT_EQ(Utf8LowerCase(c.text), c.lower);
    // The overload on a raw buffer cannot grow or shrink the text, so this works only because
    // lengths are kept.
    std::string inPlace = c.text;
    Utf8UpperCase(inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, c.upper);
  }
}

TEST(CaseMap, EveryCodePointKeepsItsLengthAndMapsStably) {
  // ASSERT rather than EXPECT stops at the first bad code point, instead of reporting up to a
  // million of them.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are no characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char32_t u = UpperCaseOf(c), l = LowerCaseOf(c);
    ASSERT_EQ(Utf8Of(u).size(), Utf8Of(c).size()) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(Utf8Of(l).size(), Utf8Of(c).size()) << std::hex << static_cast<std::uint32_t>(c);
    // A key that is already upper-cased must stay the same when it is upper-cased again.
    ASSERT_EQ(UpperCaseOf(u), u) << std::hex << static_cast<std::uint32_t>(c);  // upper-casing twice changes nothing
  }
}

// Index keys of case-insensitive indexes are upper-cased text: a change of
// the table would make existing index files unreadable. The checksum below
// pins every entry.
TEST(CaseMap, TableIsFrozen) {
  std::uint64_t hash = 1469598103934665603ull;
  std::size_t upperPairs = 0, lowerPairs = 0;
  // The order of the walk is part of the checksum, since each step multiplies what came before.
  // Only code points that change are mixed in, the source first and then its target.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const char32_t u = UpperCaseOf(c), l = LowerCaseOf(c);
    if (u != c) {
      ++upperPairs;
      hash = (hash ^ c) * 1099511628211ull;
      hash = (hash ^ u) * 1099511628211ull;
    }
    if (l != c) {
      ++lowerPairs;
      // No code point reaches the top bit, so setting it marks the pair as a lower-case one and
      // keeps it distinct from an upper-case pair with the same source.
      hash = (hash ^ (c | 0x80000000u)) * 1099511628211ull;
      hash = (hash ^ l) * 1099511628211ull;
    }
  }
  // The counts help to read a failure: if they still match but the hash does not, a mapping was
  // changed rather than simply added or removed.
  EXPECT_EQ(upperPairs, 1419u);
  EXPECT_EQ(lowerPairs, 1408u);
  EXPECT_EQ(hash, 0x956C9918A94B394Eull);
}

TEST(CaseMap, Utf8CharLengthAcceptsOnlyWellFormedSequences) {
  struct Case {
    const char* bytes;
    std::size_t available;
    std::size_t length;
  };
  // A sequence that is malformed or cut off by the available bytes counts as length 1, never 0, so
  // a loop advancing by the result always moves on. The euro sign shows it: 3 with all its bytes
  // available, 1 with only two.
  const Case cases[] = {
      {"a", 1, 1},
      {"\xC3\xA9", 2, 2},
      {"\xC3\xA9", 1, 1},
      {"\xE2\x82\xAC", 3, 3},
      {"\xE2\x82\xAC", 2, 1},
      {"\xF0\x9F\x98\x80", 4, 4},
      {"\xF4\x8F\xBF\xBF", 4, 4},
      {"\xF4\x90\x80\x80", 4, 1},  // above U+10FFFF
      {"\xC1\xBF", 2, 1},          // overlong
      {"\xE0\x9F\xBF", 3, 1},      // overlong
      {"\xF0\x8F\xBF\xBF", 4, 1},  // overlong
      {"\xED\xA0\x80", 3, 1},      // surrogate
      {"\x80", 1, 1},
      {"\xFF", 1, 1},
      {"\xC3"
       "a",
       2, 1},
      {"\xE2\x82"
       "a",
       3, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8CharLength(c.bytes, c.available), c.length) << c.bytes;
}

TEST(CaseMap, CutAndBoundaryNeverSplitASequence) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: boundaries 0 1 3 6 10 11
  // Indexed by byte position: cut goes back to the nearest boundary and next goes forward.
  // Position 4 lies inside the euro sign, bytes 3 to 5, and gives 3 and 6. The text has 11 bytes,
  // so position 12 checks that both stop at its end.
  const std::size_t cut[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11, 11};
  const std::size_t next[] = {0, 1, 3, 3, 6, 6, 6, 10, 10, 10, 10, 11, 11};
  for (std::size_t i = 0; i <= 12; ++i) {
    EXPECT_EQ(Utf8CutLength(text, i), cut[i]) << i;
    EXPECT_EQ(Utf8NextBoundary(text, i), next[i]) << i;
  }
  // Stray continuation bytes are characters of their own.
  EXPECT_EQ(Utf8CutLength("\x80\x80\x80\x80\x80", 3), 3u);
  EXPECT_EQ(Utf8NextBoundary("\x80\x80\x80", 1), 1u);
}

TEST(CaseMap, NoCaseComparisonEqualsComparingUpperCasedBytes) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string a = RandomText(rng, CaseAlphabet, 6), b = RandomText(rng, CaseAlphabet, 6);
    // The reference converts both texts in full and compares their bytes, which is the order that
    // upper-cased index keys have.
    const std::string ua = Utf8UpperCase(a), ub = Utf8UpperCase(b);
    ASSERT_EQ(CompareTextNoCase(a, b), Sign(ua.compare(ub))) << a << " / " << b;
    // Limits from 0 to 7 count bytes and may fall inside a character. The result must still equal
    // comparing the cut upper-cased texts, so a character's bytes before the limit count even when
    // the rest lie beyond it.
    const std::size_t limit = rng() % 8;
    ASSERT_EQ(CompareTextNoCase(a, b, limit), Sign(ua.substr(0, limit).compare(ub.substr(0, limit))))
        << a << " / " << b << " / " << limit;
  }
  // A shortcut that decides on the first differing byte would fail here: D1 80 maps to D0 A0 as a
  // whole.
  EXPECT_EQ(CompareTextNoCase("\xD1\x80", "\xD0\xA0"), 0);  // р and Р differ in the first byte
  // A text that is a prefix of the other sorts first.
  EXPECT_EQ(CompareTextNoCase("abc", "ABCD"), -1);
  EXPECT_EQ(CompareTextNoCase("", ""), 0);
}
