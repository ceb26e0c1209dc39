#include "engine/lib/LocaleText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace brisel;

namespace {

constexpr TLocaleId EnglishUS = 0x0409;
constexpr TLocaleId German = 0x0407;
constexpr TLocaleId GermanPhoneBook = 0x10407;
constexpr TLocaleId Swedish = 0x041D;

}  // namespace

TEST(LocaleIds, BuildAndTakeApartIdentifiers) {
  static_assert(MakeLanguageId(0x07, 0x01) == 0x0407);
  static_assert(MakeLanguageId(0x09, 0x02) == 0x0809);
  static_assert(MakeLocaleId(0x0407, 1) == 0x10407);
  static_assert(PrimaryLanguageId(0x0407) == 0x07 && SubLanguageId(0x0407) == 0x01);
  static_assert(PrimaryLanguageId(0x0C0A) == 0x0A && SubLanguageId(0x0C0A) == 0x03);
  static_assert(PrimaryLanguageId(0x10407) == 0x07 && SubLanguageId(0x10407) == 0x01);
}

TEST(LocaleIds, InstalledLocalesAreThoseTheCollatorServes) {
  EXPECT_TRUE(IsLocaleInstalled(0));
  EXPECT_TRUE(IsLocaleInstalled(EnglishUS));
  EXPECT_TRUE(IsLocaleInstalled(GermanPhoneBook));
  EXPECT_FALSE(IsLocaleInstalled(0x9999));
  EXPECT_EQ(LocaleName(GermanPhoneBook), "de_DE@collation=phonebook");
  EXPECT_EQ(LocaleName(0), "");
}

TEST(LocaleText, ShortTextComparisonIgnoresCaseOfWholeCharacters) {
  EXPECT_EQ(CompareShortText("orders", "ORDERS"), 0);
  EXPECT_EQ(CompareShortText("\xC3\x84pfel", "\xC3\xA4PFEL"), 0);  // Äpfel
  EXPECT_EQ(CompareShortText("a", "B"), -1);
  EXPECT_EQ(CompareShortText("Orders", "ord"), 1);
  EXPECT_EQ(CompareShortText(".DAT", ".dat"), 0);
}

// Look-ups of names rule out a name of another length before they compare
// it: names CompareShortText finds equal have the same length, letters of
// one case whose other case is longer or shorter, stray and cut-off bytes
// among them.
TEST(LocaleText, NamesOfDifferentLengthsAreNeverEqual) {
  const std::string names[] = {
      "",
      "ID",
      "id",
      "Id ",
      "RecordID",
      "RECORDID",
      "\xC3\x84pfel",  // Äpfel
      "\xC3\xA4PFEL",  // äPFEL
      "Stra\xC3\x9F"
      "e",  // Straße: ß has no one-character upper case of its length
      "STRASSE",
      "STRA\xE1\xBA\x9E"
      "E",  // STRAẞE: the capital sharp s is three bytes
      "\xC4\xB1"
      "d",  // ıd: dotless i, whose upper case is the one-byte I
      "Id",
      "\xE2\x84\xAA"
      "ey",  // Key with the Kelvin sign, whose lower case is the one-byte k
      "Key",
      "\xFF"
      "ID",
      "\xC3",
      "\xC3\x84",
  };
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      if (CompareShortText(a, b) == 0) {
        EXPECT_EQ(a.size(), b.size()) << '"' << a << "\" / \"" << b << '"';
      }
    }
  }
}

TEST(LocaleText, LocaleZeroComparesBytes) {
  struct Case {
    const char* s1;
    const char* s2;
    bool ignoreCase;
    std::uint32_t maxLength;
    int result;
  };
  const Case cases[] = {
      {"B", "a", false, 0, -1},  // byte order: upper case first
      {"B", "a", true, 0, 1},
      {"abc", "abc", false, 0, 0},
      {"ab", "abc", false, 0, -1},
      {"abcdef", "abcxyz", false, 3, 0},
      {"abcdef", "ABCxyz", true, 3, 0},
      {"abc", "abc", false, 10, 0},  // the length never reaches past the texts
      {"ab", "abc", false, 10, -1},
      {"\xC3\xA9", "\xC3\x89", true, 0, 0},  // é É
      {"\xD1\x80", "\xD0\xA0", true, 1, 0},  // р Р: the first upper-cased bytes agree
      {"\xD1\x80", "\xD0\xA0", false, 1, 1},
      {"\xC3\xA9", "\x7A", false, 0, 1},  // é after z: unsigned bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s1) + " / " + c.s2);
    EXPECT_EQ(LocaleCompareStr(0, c.s1, c.s2, c.ignoreCase, c.maxLength), c.result);
    EXPECT_EQ(LocaleCompareStr(0, c.s2, c.s1, c.ignoreCase, c.maxLength), -c.result);
  }
}

TEST(LocaleText, LocalesCollateIgnoringAccentsAndKeepingCase) {
  // Linguistic order, not byte order.
  EXPECT_EQ(LocaleCompareStr(EnglishUS, "apple", "Banana", false, 0), -1);
  EXPECT_EQ(LocaleCompareStr(0, "apple", "Banana", false, 0), 1);
  // Non-spacing marks ignored; case kept unless ignored.
  EXPECT_EQ(LocaleCompareStr(EnglishUS, "resume", "r\xC3\xA9sum\xC3\xA9", false, 0), 0);
  EXPECT_NE(LocaleCompareStr(EnglishUS, "Resume", "resume", false, 0), 0);
  EXPECT_EQ(LocaleCompareStr(EnglishUS, "Resume", "r\xC3\xA9sum\xC3\xA9", true, 0), 0);
  // String sort: punctuation counts.
  EXPECT_NE(LocaleCompareStr(EnglishUS, "co-op", "coop", true, 0), 0);
  // MaxLength counts characters.
  EXPECT_EQ(LocaleCompareStr(EnglishUS,
                             "\xC3\xA9"
                             "abc",
                             "Eaxy", true, 2),
            0);
  EXPECT_NE(LocaleCompareStr(EnglishUS,
                             "\xC3\xA9"
                             "abc",
                             "Eaxy", true, 3),
            0);
  // The locale's own tailoring: in Swedish, å sorts after z.
  EXPECT_EQ(LocaleCompareStr(Swedish, "\xC3\xA5", "z", false, 0), 1);
  EXPECT_EQ(LocaleCompareStr(EnglishUS, "\xC3\xA5", "z", false, 0), -1);
  // Phone-book German reads ü as ue.
  EXPECT_EQ(LocaleCompareStr(GermanPhoneBook, "M\xC3\xBCller", "Mueller", true, 0), 0);
  EXPECT_NE(LocaleCompareStr(German, "M\xC3\xBCller", "Mueller", true, 0), 0);
}

TEST(LocaleText, CollatorsAreSharedSafelyBetweenThreads) {
  const TLocaleId locales[] = {EnglishUS, German, GermanPhoneBook, Swedish, 0x040C, 0x0410};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const TLocaleId locale = locales[(t + i) % std::size(locales)];
        if (LocaleCompareStr(locale, "resume", "R\xC3\xA9sum\xC3\xA9", true, 0) != 0) ++wrong;
        if (LocaleCompareStr(locale, "abc", "abd", (i & 1) != 0, 0) != -1) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(LocaleText, UpperAndLowerCaseInPlace) {
  char text[] =
      "stra\xC3\x9F"
      "e \xC3\xA9t\xC3\xA9";
  LocaleUpperCase(German, text);
  EXPECT_STREQ(text,
               "STRA\xC3\x9F"
               "E \xC3\x89T\xC3\x89");
  LocaleLowerCase(0, text);
  EXPECT_STREQ(text,
               "stra\xC3\x9F"
               "e \xC3\xA9t\xC3\xA9");
  std::string s = "Orders";
  LocaleUpperCase(0, s);
  EXPECT_EQ(s, "ORDERS");
  // Turkish linguistic casing would change the byte length; the text stays.
  char turkish[] = "i\xC4\xB1";
  LocaleUpperCase(0x041F, turkish);
  EXPECT_STREQ(turkish, "I\xC4\xB1");
}

TEST(ByteComparison, CompareBytes) {
  const unsigned char a[] = {1, 2, 3, 0x80};
  const unsigned char b[] = {1, 2, 4, 0x7F};
  const unsigned char c[] = {1, 2, 3, 0x7F};
  EXPECT_EQ(CompareBytes(a, a, 4, false), 0);
  EXPECT_EQ(CompareBytes(a, a, 4, true), 0);
  EXPECT_EQ(CompareBytes(a, b, 4, false), -1);
  EXPECT_EQ(CompareBytes(a, b, 4, true), 1);
  EXPECT_EQ(CompareBytes(a, b, 2, false), 0);
  EXPECT_EQ(CompareBytes(a, c, 4, false), 1);  // unsigned: 0x80 above 0x7F
  EXPECT_EQ(CompareBytes(a, c, 0, false), 0);
  EXPECT_EQ(CompareBytes(nullptr, a, 4, false), 1);
  EXPECT_EQ(CompareBytes(a, nullptr, 4, false), -1);
}

TEST(CharComparison, CompareWholeCharacters) {
  EXPECT_EQ(CompareLocaleChars(0, 'a', 'b'), -1);
  EXPECT_EQ(CompareLocaleChars(0, '\xE9', 'a'), 1);  // unsigned
  EXPECT_EQ(CompareLocaleChars(0, "a", "a"), 0);
  EXPECT_EQ(CompareLocaleChars(EnglishUS, "a", "\xC3\xA1"), 0);  // á: mark ignored
  EXPECT_NE(CompareLocaleChars(EnglishUS, "a", "A"), 0);         // case kept

  EXPECT_EQ(CompareCharsAt(EnglishUS, "\xC3\xA9tude", "ez"), 0);
  EXPECT_NE(CompareCharsAt(0, "\xC3\xA9tude", "ez"), 0);
  EXPECT_EQ(CompareCharsAt(0, "", "a"), -1);
  EXPECT_EQ(CompareCharsAt(EnglishUS, "a", ""), 1);
  EXPECT_EQ(CompareCharsAt(0, "", ""), 0);
}

TEST(CharComparison, NextCharStepsOverWholeSequences) {
  const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xE2\x82";
  const char* p = text;
  const std::ptrdiff_t steps[] = {1, 3, 6, 10, 11, 12, 13, 13};
  for (std::ptrdiff_t expected : steps) {
    NextChar(EnglishUS, p);
    EXPECT_EQ(p - text, expected);
  }
  char writable[] = "\xC3\xA9";
  char* q = writable;
  NextChar(0, q);
  EXPECT_EQ(q - writable, 2);
}
