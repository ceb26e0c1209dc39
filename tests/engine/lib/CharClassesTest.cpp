/*
 * Checks the character class functions for all 256 byte values against rules written out here by
 * hand, then checks the two default full-text sets by samples, by size and by having no character
 * in common.
 */
#include "engine/lib/CharClasses.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace brisel;

TEST(CharClasses, EveryByteIsInTheRightClasses) {
  const char* const separators = "*+,-./:;<=>\\`";
  for (unsigned b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
    const bool digit = b >= '0' && b <= '9';
    // strchr also finds the terminating zero of the list, so without the test for 0 that byte
    // would count as a separator.
    const bool separator = b != 0 && std::strchr(separators, static_cast<int>(b)) != nullptr;
    EXPECT_EQ(IsIdentStartChar(c), letter) << b;
    EXPECT_EQ(IsDigitChar(c), digit) << b;
    EXPECT_EQ(IsIdentChar(c), letter || digit) << b;
    EXPECT_EQ(IsNameSpecialChar(c), b == '!' || b == '$' || b == '@') << b;
    EXPECT_EQ(IsWordSeparatorChar(c), separator) << b;
  }
  EXPECT_FALSE(IsIdentChar(255) || IsWordSeparatorChar(255) || IsNameSpecialChar(255));
}

TEST(CharClasses, DefaultFullTextSets) {
  const TCharSet separators = DefaultWordSeparatorSet();
  const TCharSet words = DefaultWordCharSet();
  EXPECT_FALSE(separators[0]);
  EXPECT_TRUE(separators[1] && separators[' '] && separators['\t'] && separators['-'] && separators['`']);
  EXPECT_FALSE(separators['a'] || separators['!'] || separators[200]);
  // Codes 1 to 32, plus the 13 punctuation characters listed in the test above.
  EXPECT_EQ(separators.count(), 32u + 13u);
  EXPECT_TRUE(words['a'] && words['Z'] && words['0'] && words['_'] && words[128] && words[254]);
  EXPECT_FALSE(words[' '] || words['-'] || words[255] || words[0]);
  // Bytes 128 to 254 make up the 127; 255 belongs to no class.
  EXPECT_EQ(words.count(), 26u + 26u + 10u + 1u + 127u);
  EXPECT_TRUE((separators & words).none());
}
