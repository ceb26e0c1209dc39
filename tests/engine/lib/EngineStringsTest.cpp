/*
 * Tests the engine's text helpers: bit and character sets, cutting and copying text,
 * zero-terminated buffers, plan and type words, paths and the two pattern matchers. Lengths are
 * counted in bytes, but cuts fall between whole UTF-8 characters, and positions start at 1 with 0
 * for not found. Most tests run a table of inputs and expected results. The matchers are also
 * compared, on random texts and patterns, with a simple reference matcher at the end of the file:
 * the pattern is turned into tokens under the rules of the matcher in question, and ReferenceMatch
 * then decides over a table of partial matches.
 */
#include "engine/lib/EngineStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/RandomData.h"

using namespace brisel;
using namespace brisel::testing_support;

TEST(Bits, SetAndTestBits) {
  std::uint32_t flags = 0;
  SetBitState(flags, 0, true);
  SetBitState(flags, 31, true);
  EXPECT_EQ(flags, 0x80000001u);
  EXPECT_TRUE(IsBitSet(flags, 31));
  EXPECT_FALSE(IsBitSet(flags, 30));
  SetBitState(flags, 0, false);
  EXPECT_EQ(flags, 0x80000000u);
  SetBitState(flags, 40, true);  // no such bit: nothing changes
  EXPECT_EQ(flags, 0x80000000u);
  // Shifting a 32-bit value by 32 is undefined in C++, so the bit number has to be checked before
  // the shift.
  EXPECT_FALSE(IsBitSet(0xFFFFFFFFu, 32));
}

TEST(CharSets, RoundTripWithoutCharacterZero) {
  // The literal is split because "ba" are hex digits and would be read as part of \xFF. The length
  // 6 is given because the text contains a zero. The second a adds nothing, which leaves 5
  // characters in the set, and CharSetToString lists them in ascending order without the zero.
  const TCharSet set =
      StringToCharSet(std::string("c\0a\xFF"
                                  "ba",
                                  6));
  EXPECT_TRUE(set[0]);
  EXPECT_EQ(set.count(), 5u);
  EXPECT_EQ(CharSetToString(set), "abc\xFF");
  EXPECT_EQ(CharSetToString(TCharSet{}), "");
}

TEST(TextPieces, CutAndSplit) {
  std::string text = "a,b,c", piece;
  // Moves the text before the first delimiter into piece and drops the delimiter from text.
  // Without a delimiter the whole text moves and text ends up empty, which lets a caller loop
  // until nothing is left.
  CutFirstPiece(text, ",", piece);
  EXPECT_EQ(piece, "a");
  EXPECT_EQ(text, "b,c");
  text = "abc";
  CutFirstPiece(text, ",", piece);
  EXPECT_EQ(piece, "abc");
  EXPECT_EQ(text, "");
  text = "a::b";
  CutFirstPiece(text, "::", piece);
  EXPECT_EQ(piece, "a");
  EXPECT_EQ(text, "b");

  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // A delimiter ends a piece, and nothing is added once the rest is empty: "a," gives one piece,
  // not two, and "," gives a single empty one. An empty text gives no pieces.
  const Case cases[] = {
      {"a,b", {"a", "b"}}, {"a,", {"a"}}, {",a", {"", "a"}}, {"", {}}, {"a,,b", {"a", "", "b"}}, {",", {""}},
  };
  for (const Case& c : cases) {
    // The old entry shows that the list is cleared before it is filled.
    std::vector<std::string> list = {"stale"};
    SplitTextToList(c.text, ",", list);
    EXPECT_EQ(list, c.pieces) << c.text;
  }
  std::vector<std::string> list;
  SplitTextToList("a,b", "", list);  // an empty delimiter never occurs
  EXPECT_EQ(list, std::vector<std::string>{"a,b"});
}

TEST(TextPieces, RepeatPadAndCopies) {
  EXPECT_EQ(RepeatText("ab", 3, 100), "ababab");
  EXPECT_EQ(RepeatText("ab", 0, 100), "");
  EXPECT_EQ(RepeatText("ab", -5, 100), "");
  // Only whole copies are made: 7 / 2 = 3 copies, 6 characters. The full length, 4000000000, would
  // not fit a signed 32-bit number, so the limit must be applied before multiplying.
  EXPECT_EQ(RepeatText("ab", 2000000000, 7), "ababab");  // bounded by MaxLength
  EXPECT_EQ(PadLeft("42", 5, '0'), "00042");
  EXPECT_EQ(PadLeft("123456", 5, '0'), "123456");

  EXPECT_EQ(CopyLeftChars("Orders", 3), "Ord");
  EXPECT_EQ(CopyLeftChars("Ord", 60), "Ord");
  EXPECT_EQ(CopyLeftChars("Ord", -1), "");
  EXPECT_EQ(CopyLeftChars("a\xC3\xA9", 2), "a");  // é is not cut in half
  EXPECT_EQ(CopyLastChars("Orders", 3), "ers");
  // The last two bytes would start in the middle of é, so the start moves forward and only z is
  // left. Copies from the left move their end back instead.
  EXPECT_EQ(CopyLastChars("\xC3\xA9z", 2), "z");
  EXPECT_EQ(CopyLastChars("abc", 9), "abc");
  EXPECT_EQ(CopyMidChars("Orders", 2, 3), "rde");
  // A start of 0 is treated like 1.
  EXPECT_EQ(CopyMidChars("Orders", 0, 2), "Or");
  // Start 7 lies just past the six characters and gives an empty text, not an error.
  EXPECT_EQ(CopyMidChars("Orders", 7, 2), "");
  EXPECT_EQ(CopyMidChars("Orders", 5, 99), "rs");
}

TEST(TextPieces, LastPosLineBreaksAndQuotes) {
  EXPECT_EQ(LastPos("ab", "abcab"), 4u);
  EXPECT_EQ(LastPos("x", "abc"), 0u);
  EXPECT_EQ(LastPos("", "abc"), 0u);
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");

  struct Case {
    char quote;
    const char* text;
    const char* result;
  };
  // Pairs are reduced from left to right without looking at the result again: in three quotes the
  // first two become one and the third stays, which makes two. A blank as the quote character
  // means that both kinds are reduced.
  const Case cases[] = {
      {'\'', "it''s", "it's"},     {'\'', "''''", "''"},         {'\'', "'''", "''"}, {'\'', "a\"\"b", "a\"\"b"},
      {'"', "a\"\"b''", "a\"b''"}, {' ', "a\"\"b''c", "a\"b'c"}, {' ', "'\"", "'\""}, {'\'', "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReduceDoubledQuotes(c.quote, c.text), c.result) << c.text;
}

TEST(ZeroTerminated, TrimInPlace) {
  char s[] = "xxabcxx";
  StrTrimLeftChar(s, 'x');
  EXPECT_STREQ(s, "abcxx");
  StrTrimRightChar(s, 'x');
  EXPECT_STREQ(s, "abc");
  char t[] = "  a b  ";
  StrTrimChar(t, ' ');
  EXPECT_STREQ(t, "a b");
  char all[] = "xxxx";
  StrTrimChar(all, 'x');
  EXPECT_STREQ(all, "");
  // The literal is split because the a after \xA9 would be taken as another hex digit. The trimmed
  // text is one character of two bytes and has to be removed as a unit.
  char accents[] =
      "\xC3\xA9"
      "a\xC3\xA9\xC3\xA9";
  StrTrimChar(accents, "\xC3\xA9");
  EXPECT_STREQ(accents, "a");
  char unchanged[] = "abc";
  // The zero is the terminator and cannot occur inside the text, so trimming it changes nothing.
  StrTrimChar(unchanged, '\0');
  EXPECT_STREQ(unchanged, "abc");
}

TEST(ZeroTerminated, CopiesAndRepeatStayInsideTheBuffer) {
  // Room for 7 bytes and the terminator. The size passed in always includes the terminator; the
  // returned length does not.
  char dest[8];
  EXPECT_EQ(StrLeftCopy("Orders", 3, dest, sizeof dest), 3u);
  EXPECT_STREQ(dest, "Ord");
  EXPECT_EQ(StrLeftCopy("Orders", 99, dest, sizeof dest), 6u);
  EXPECT_STREQ(dest, "Orders");
  EXPECT_EQ(StrLeftCopy("Orders", 0, dest, sizeof dest), 0u);
  EXPECT_STREQ(dest, "");
  // Two bytes would end inside é, so only the a is copied and 1 is returned.
  EXPECT_EQ(StrLeftCopy("a\xC3\xA9z", 2, dest, sizeof dest), 1u);
  EXPECT_EQ(StrRightCopy("Orders", 3, dest, sizeof dest), 3u);
  EXPECT_STREQ(dest, "ers");
  EXPECT_EQ(StrRightCopy("a\xC3\xA9z", 2, dest, sizeof dest), 1u);
  EXPECT_STREQ(dest, "z");
  EXPECT_EQ(StrRightCopy("0123456789", 10, dest, sizeof dest), 7u);  // cut to the buffer
  // When the buffer is too small for the wanted tail, the front of that tail is kept and its end
  // is lost.
  EXPECT_STREQ(dest, "0123456");

  EXPECT_EQ(StrRepeat("ab", 3, dest, sizeof dest), 6u);
  EXPECT_STREQ(dest, "ababab");
  EXPECT_EQ(StrRepeat("ab", 0, dest, sizeof dest), 2u);  // at least one copy
  EXPECT_STREQ(dest, "ab");
  // Three copies take 6 bytes; a fourth would need 8 and leave no room for the terminator.
  EXPECT_EQ(StrRepeat("ab", 2000000000, dest, sizeof dest), 6u);  // whole copies that fit
  EXPECT_STREQ(dest, "ababab");
  // Here not even one copy fits, as the source has 8 bytes. Seven would cut the fourth é in half,
  // so it stops at 6.
  EXPECT_EQ(StrRepeat("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, dest, sizeof dest), 6u);  // one copy, cut
  EXPECT_STREQ(dest, "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(StrRepeat("", 5, dest, sizeof dest), 0u);
  EXPECT_STREQ(dest, "");

  // Source and target are the same buffer. The source length must be known before writing, because
  // the second copy overwrites the terminator that marks the end of the first.
  char same[16] = "abc";
  EXPECT_EQ(StrRepeat(same, 3, same, sizeof same), 9u);
  EXPECT_STREQ(same, "abcabcabc");
  EXPECT_EQ(StrLeftCopy(same, 2, same, sizeof same), 2u);
  EXPECT_STREQ(same, "ab");

  char none[1] = {'x'};
  // With size 0 there is no room even for a terminator, so nothing may be written; with size 1
  // only the terminator is.
  EXPECT_EQ(StrRepeat("ab", 3, none, 0), 0u);
  EXPECT_EQ(none[0], 'x');
  EXPECT_EQ(StrLeftCopy("ab", 3, none, 1), 0u);
  EXPECT_EQ(none[0], '\0');
}

TEST(ZeroTerminated, PositionCountAndReplace) {
  EXPECT_EQ(StrPosition("de", "Orders"), 3u);
  EXPECT_EQ(StrPosition("x", "Orders"), 0u);
  EXPECT_EQ(StrPosition("", "Orders"), 0u);
  // Matches do not overlap: after two pairs a single a is left over, although "aa" starts at four
  // places.
  EXPECT_EQ(StrCountOccurrences("aa", "aaaaa"), 2u);
  EXPECT_EQ(StrCountOccurrences("", "abc"), 0u);  // returns at once
  EXPECT_EQ(StrCountOccurrences("x", ""), 0u);

  struct Case {
    const char* oldText;
    const char* newText;
    const char* source;
    const char* result;
  };
  // The replacement is not searched again, and the search goes on behind the match. That is why
  // "ab" replaced by "ab" comes to an end and "aaaaa" becomes "bba".
  const Case cases[] = {
      {"aa", "b", "aaaaa", "bba"},
      {"a", "xyz", "banana", "bxyznxyznxyz"},
      {"na", "", "banana", "ba"},
      {"", "x", "abc", "abc"},  // an empty search text leaves the text as it is
      {"ab", "ab", "abab", "abab"},
      {"q", "z", "abc", "abc"},
      {"\xC3\xA9", "e", "\xC3\xA9t\xC3\xA9", "ete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    char dest[64];
    // StrReplacedLength gives the size a caller needs before allocating, so it must agree with
    // what StrReplaceAll writes when the buffer is large enough.
    EXPECT_EQ(StrReplacedLength(c.oldText, c.newText, c.source), std::strlen(c.result));
    EXPECT_EQ(StrReplaceAll(c.oldText, c.newText, c.source, dest, sizeof dest), std::strlen(c.result));
    EXPECT_STREQ(dest, c.result);
  }
  // A result longer than the buffer is cut at a character boundary.
  char small[6];
  // Of the 5 usable bytes two replacements take 4; a third would be split, so one byte stays
  // unused.
  EXPECT_EQ(StrReplaceAll("a", "\xC3\xA9", "aaaa", small, sizeof small), 4u);
  EXPECT_STREQ(small, "\xC3\xA9\xC3\xA9");
  char tiny[4];
  // The full result would be "axyxyxyxy"; 3 bytes hold the a and one whole replacement.
  EXPECT_EQ(StrReplaceAll("b", "xy", "abbbb", tiny, sizeof tiny), 3u);
  EXPECT_STREQ(tiny, "axy");
}

TEST(PlanWords, FixedTexts) {
  EXPECT_EQ(OptimizationLevelText(0), "UN-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(1), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizationLevelText(2), "OPTIMIZED");
  // Numbers outside the known range give an empty text instead of reading past a table; the same
  // holds for the join kinds and set operations below.
  EXPECT_EQ(OptimizationLevelText(3), "");
  EXPECT_EQ(JoinKindText(0), "CARTESIAN JOIN");
  EXPECT_EQ(JoinKindText(1), "INNER JOIN");
  EXPECT_EQ(JoinKindText(2), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinKindText(-1), "");
  const char* const sets[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL", ""};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SetOperationText(i), sets[i]) << i;
}

TEST(PlanWords, SqlTypeText) {
  struct Case {
    int type, subType, size, scale;
    const char* text;
  };
  // The size of a character column is one more than its declared length, so size 21 prints as
  // VARCHAR(20). Byte columns print their size unchanged. The subtype decides between types that
  // share a number, such as INTEGER and AUTOINC.
  const Case cases[] = {
      {1, 0, 21, 0, "VARCHAR(20)"},
      {1, 31, 11, 0, "CHAR(10)"},
      {1, 32, 6, 0, "WIDECHAR(5)"},
      {1, 50, 39, 0, "GUID"},
      {2, 0, 4, 0, "DATE"},
      {3, 22, 0, 0, "MEMO"},
      {3, 26, 0, 0, "GRAPHIC"},
      {3, 0, 0, 0, "BLOB"},
      {4, 0, 2, 0, "BOOLEAN"},
      {5, 0, 2, 0, "SMALLINT"},
      {6, 29, 4, 0, "AUTOINC"},
      {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 0, "MONEY"},
      {7, 0, 8, 0, "FLOAT"},
      {8, 0, 34, 2, "DECIMAL(0,2)"},
      {9, 0, 16, 0, "BYTES(16)"},
      {10, 0, 4, 0, "TIME"},
      {11, 0, 8, 0, "TIMESTAMP"},
      {12, 0, 2, 0, "WORD"},
      {15, 0, 30, 0, "VARBYTES(30)"},
      {18, 0, 8, 0, "LARGEINT"},
      {13, 0, 0, 0, ""},
      {99, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // The casts let the table pass type numbers such as 99, which have to give an empty text.
    EXPECT_EQ(SqlTypeText(static_cast<TDataType>(c.type), static_cast<TSubType>(c.subType), c.size, c.scale), c.text)
        << c.type;
  }
}

TEST(Paths, DelimitersAreNormalisedToSlash) {
  EXPECT_EQ(NormalizePathDelimiters("C:\\data\\x/y"), "C:/data/x/y");
  EXPECT_EQ(AddTrailingPathDelimiter(" /data "), "/data/");
  EXPECT_EQ(AddTrailingPathDelimiter("C:\\data\\"), "C:/data/");
  // A text of blanks is empty after trimming and must stay so; adding a delimiter would turn it
  // into the root directory.
  EXPECT_EQ(AddTrailingPathDelimiter("  "), "");
  // The singular form removes one delimiter and the plural form all of them. Blanks are trimmed
  // first, otherwise the last character here would not be a slash.
  EXPECT_EQ(RemoveTrailingPathDelimiter("/data// "), "/data/");
  EXPECT_EQ(RemoveTrailingPathDelimiters("/data//"), "/data");
  EXPECT_EQ(RemoveTrailingPathDelimiter("/"), "/");  // the root stays the root
  EXPECT_EQ(RemoveTrailingPathDelimiters("//"), "/");
  EXPECT_EQ(RemoveLeadingPathDelimiter("\\\\Box"), "/Box");
  EXPECT_EQ(RemoveLeadingPathDelimiters("\\/Box"), "Box");
  EXPECT_EQ(RemoveOuterPathDelimiters("\\memory\\"), "memory");
  // Unlike the trailing forms, this one does not keep the root: a lone slash becomes empty.
  EXPECT_EQ(RemoveOuterPathDelimiters("/"), "");
}

TEST(Paths, ExtensionsAndNames) {
  // The dot belongs to the directory and not to the file name, so nothing is removed, though the
  // path still comes back with slashes.
  EXPECT_EQ(StripFileExt("C:\\data.dir\\table", ""), "C:/data.dir/table");
  EXPECT_EQ(StripFileExt("Table.DAT", ".dat"), "Table");
  // A given extension is removed only if it matches, ignoring case; an empty one stands for
  // whatever extension is there, and then only the last is cut.
  EXPECT_EQ(StripFileExt("Table.idx", ".dat"), "Table.idx");
  EXPECT_EQ(StripFileExt("Table.idx", ""), "Table");
  EXPECT_EQ(StripFileExt("/a.b/c.d.e", ""), "/a.b/c.d");
  EXPECT_EQ(ForceFileExt("  orders.txt ", ".txt", ".dat"), "orders.dat");
  EXPECT_EQ(ForceFileExt("orders", ".txt", ".dat"), "orders.dat");
  // Only the expected old extension is replaced. A different one counts as part of the name, and
  // the new extension is added behind it.
  EXPECT_EQ(ForceFileExt("orders.csv", ".txt", ".dat"), "orders.csv.dat");
  EXPECT_EQ(ForceFileExt("Orders.TXT", ".txt", ".dat"), "Orders.dat");
  EXPECT_EQ(ExtractFileNameNoExt("C:\\data\\Orders.dat", ".dat"), "Orders");
  EXPECT_EQ(ExtractFileNameNoExt("/data/Orders.idx", ".dat"), "Orders.idx");
  // The colon of a drive also ends the directory part, even with no slash after it.
  EXPECT_EQ(ExtractFileNameNoExt("C:Orders.dat", ""), "Orders");
  EXPECT_EQ(ExtractFileNameNoExt("Memory\\Box", ""), "Box");
  EXPECT_EQ(ExtractFileNameNoExt("/a.b/c", ""), "c");
  EXPECT_EQ(ExtractFileNameNoExt("Orders.Old.DAT", ".dat"), "Orders.Old");
  EXPECT_EQ(ExtractFileNameNoExt("x.", ""), "x");
  EXPECT_EQ(ExtractFileNameNoExt("dir/", ".dat"), "");
  EXPECT_EQ(ExtractFileNameNoExt("Box", ".dat"), "Box");

  // Outer delimiters of either kind and letter case do not matter, but the rest must be the whole
  // word.
  EXPECT_TRUE(IsMemoryDirectory("\\memory\\"));
  EXPECT_TRUE(IsMemoryDirectory("MEMORY"));
  EXPECT_TRUE(IsMemoryDirectory("/Memory/"));
  EXPECT_FALSE(IsMemoryDirectory("Memory2"));
  // A plain word is a name; a delimiter or a drive colon makes it a path.
  EXPECT_FALSE(IsPathName("Memory"));
  EXPECT_TRUE(IsPathName("C:"));
  EXPECT_TRUE(IsPathName("/data"));
  EXPECT_TRUE(IsPathName("data\\x"));
}

TEST(Paths, TableNamesThatReachOutsideAreRefused) {
  // A single dot is allowed anywhere and a colon too, while two dots in a row are refused even
  // inside a name such as "a..b".
  const char* const good[] = {"Orders", "Box Contents", "R\xC3\xA9sum\xC3\xA9", "a.b", ".hidden", "x:y"};
  for (const char* name : good) EXPECT_TRUE(IsValidTableName(name)) << name;
  // These are std::string and not char pointers, because the entry with a zero inside would
  // otherwise end after its first letter.
  const std::string bad[] = {"",
                             "../Orders",
                             "a/b",
                             "a\\b",
                             "..",
                             "a..b",
                             std::string("a\0b", 3),
                             "a\tb",
                             "a\nb",
                             "a\x7F"
                             "b"};
  for (const std::string& name : bad) EXPECT_FALSE(IsValidTableName(name)) << name;
}

TEST(Patterns, LikeMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    char escape;
    bool match;
  };
  // An escape of 0 means there is none. The pattern must cover the text to its end: in
  // "mississippi" the pattern "%iss%ppi" takes m, iss, issi and ppi, whereas "%iss%pp" fails
  // because the last i is left over.
  const Case cases[] = {
      {"abc", "abc", 0, true},
      {"abc", "abc%", 0, true},
      {"abc", "abc%%", 0, true},  // a trailing run of % matches the empty rest
      {"abcd", "abc%%", 0, true},
      {"abc", "%", 0, true},
      {"", "%", 0, true},
      {"", "%%", 0, true},
      {"", "", 0, true},
      {"a", "", 0, false},
      {"", "_", 0, false},
      {"abc", "a_c", 0, true},
      {"ac", "a_c", 0, false},
      {"abc", "_bc", 0, true},
      {"abc", "ab_", 0, true},
      {"abc", "ab__", 0, false},
      {"abc", "%c", 0, true},
      {"abc", "%b", 0, false},
      {"abcabc", "%b%c", 0, true},
      {"aXbXc", "a%b%c", 0, true},
      {"mississippi", "%iss%ppi", 0, true},
      {"mississippi", "%iss%pp", 0, false},
      {"abc", "ABC", 0, false},  // case kept
      {"10%", "10\\%", '\\', true},
      {"100", "10\\%", '\\', false},
      {"a_b", "a\\_b", '\\', true},
      {"axb", "a\\_b", '\\', false},
      {"a\\b", "a\\\\b", '\\', true},
      {"a\\", "a\\", '\\', false},  // an escape with nothing after it matches nothing
      {"a%", "a!%", '!', true},
      {"abc%", "%!%", '!', true},
      {"abc", "%!%", '!', false},
      {"a%", "a%", '%', true},   // the rest is exactly "%"
      {"a%", "a%%", '%', true},  // escaped "%"
      {"ab", "a%%", '%', false},
      // Non-ASCII: "_" is one whole character.
      {"\xC3\xA9t\xC3\xA9", "_t_", 0, true},
      {"\xC3\xA9t\xC3\xA9", "__t__", 0, false},
      {"\xE2\x82\xAC"
       "5",
       "_5", 0, true},
      {"\xF0\x9F\x98\x80", "_", 0, true},
      {"na\xC3\xAFve", "na%ve", 0, true},
      {"na\xC3\xAFve", "na\xC3\xAF%", 0, true},
      {"\xC3\xA9", "e", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeMatch(0, c.text, c.pattern, c.escape), c.match) << c.text << " LIKE " << c.pattern;
  }
}

TEST(Patterns, LikeMatchByLocale) {
  // With a locale, marks are ignored and case kept.
  EXPECT_TRUE(LikeMatch(0x0409, "\xC3\xA9t\xC3\xA9", "ete", 0));
  EXPECT_TRUE(LikeMatch(0x0409, "r\xC3\xA9sum\xC3\xA9", "res%", 0));
  EXPECT_FALSE(LikeMatch(0x0409, "Resume", "res%", 0));
  // Locale 0 compares the characters as they are, so the accent that the locale above ignored now
  // counts.
  EXPECT_FALSE(LikeMatch(0, "\xC3\xA9t\xC3\xA9", "ete", 0));
}

TEST(Patterns, LikeMatchIsBoundedOnHardPatterns) {
  // Trying every way to place the eight a of the pattern in 2000 would take more than 10^21
  // attempts before failing for lack of a b. The test ends only if the matcher avoids that.
  const std::string text(2000, 'a');
  EXPECT_FALSE(LikeMatch(0, text, "%a%a%a%a%a%a%a%a%b", 0));
  EXPECT_TRUE(LikeMatch(0, text + "b", "%a%a%a%a%a%a%a%a%b", 0));
}

// The sql flag selects the wildcards: "%" and "_" when set, only "*" when not, and the characters
// of the other mode are then ordinary. The escape is a text and may be longer than one character;
// an empty one means none. At the end of the pattern it stands for itself, while in LikeMatch it
// normally matches nothing.
TEST(Patterns, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool sql;
    const char* escape;
    bool caseSensitive;
    bool match;
  };
  const Case cases[] = {
      {"Orders", "ord*", false, "", false, true},
      {"Orders", "ord*", false, "", true, false},
      {"Orders", "Ord*", false, "", true, true},
      {"Orders", "*", false, "", true, true},
      {"", "*", false, "", true, true},
      {"", "**", false, "", true, true},  // a trailing run of wildcards matches the empty rest
      {"Ord", "Ord**", false, "", true, true},
      {"", "", false, "", true, true},
      {"a", "", false, "", true, false},
      {"", "a", false, "", true, false},
      {"Orders", "*der*", false, "", true, true},
      {"Orders", "*dr*", false, "", true, false},
      {"Orders", "O_ders", false, "", true, false},  // no single-character wildcard in "*" mode
      {"O_ders", "O_ders", false, "", true, true},
      {"Orders", "Ord%", false, "", true, false},
      {"Orders", "Ord%", true, "", true, true},
      {"Orders", "O_ders", true, "", true, true},
      {"Orders", "Ord*", true, "", true, false},
      {"a%b", "a\\%b", true, "\\", true, true},
      {"axb", "a\\%b", true, "\\", true, false},
      {"a_b", "a\\_b", true, "\\", true, true},
      {"a*b", "a\\*b", false, "\\", true, true},
      {"aXb", "a\\*b", false, "\\", true, false},
      {"a\\", "a\\", true, "\\", true, true},  // an escape at the end is an ordinary character
      {"a%b", "a!!%b", true, "!!", true, true},
      // Non-ASCII, case folded by the engine's mapping.
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false, "", false, true},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false, "", true, false},
      {"\xC3\xA9t\xC3\xA9", "_t_", true, "", true, true},
      {"\xD0\x94\xD0\xBE\xD0\xBC", "\xD0\xB4*", false, "", false, true},  // Дом / д*
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern, c.sql, c.escape, c.caseSensitive), c.match)
        << c.text << " ~ " << c.pattern << (c.sql ? " sql" : "") << (c.caseSensitive ? " cs" : "");
  }
}

namespace {

// A plain dynamic-programming matcher over whole characters, the reference
// for the backtracking matchers. Tokens: any run of characters, one
// character, or one literal character.
struct TToken {
  enum { Any, One, Literal } Kind;
  // Set only for Literal and empty for the other kinds; it holds one whole character, which can be
  // two bytes.
  std::string Char;
};

// Splits into characters of one or two bytes, taking any byte from 0xC0 up as the first of two.
// That is enough for the alphabets of the random tests; a character of three bytes would be split
// wrongly, so none may be added there without changing this.
std::vector<std::string> Chars(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = (static_cast<unsigned char>(s[i]) >= 0xC0 && i + 1 < s.size()) ? 2 : 1;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool ReferenceMatch(const std::vector<std::string>& text, const std::vector<TToken>& pattern) {
  // can[i][j]: text from i matches pattern from j.
  std::vector<std::vector<char>> can(text.size() + 1, std::vector<char>(pattern.size() + 1, 0));
  // An empty rest of the text matches an empty rest of the pattern; every other entry is derived
  // from this one.
  can[text.size()][pattern.size()] = 1;
  // Both loops run backwards because an entry needs its neighbours at i + 1 and j + 1. The
  // counters are unsigned, so the test comes before the decrement and the body still sees 0
  // without wrapping.
  for (std::size_t i = text.size() + 1; i-- > 0;) {
    for (std::size_t j = pattern.size(); j-- > 0;) {
      const TToken& tok = pattern[j];
      if (tok.Kind == TToken::Any) {
        // The wildcard either matches nothing and the pattern moves on, or takes one character and
        // stays in place. For "ab" and "%b" it first takes the a, then nothing, and the b matches
        // the literal. At the end of the text only the first choice is left.
        can[i][j] = can[i][j + 1] || (i < text.size() && can[i + 1][j]);
      } else if (i < text.size()) {
        can[i][j] = (tok.Kind == TToken::One || tok.Char == text[i]) && can[i + 1][j + 1];
      }
    }
  }
  return can[0][0];
}

// LIKE tokens; nullopt for a pattern ending in a lone escape, which matches
// nothing unless it is "%" and so the whole rest is exactly "%".
std::optional<std::vector<TToken>> LikeTokens(std::string_view pattern, char escape) {
  std::vector<TToken> out;
  const std::vector<std::string> chars = Chars(pattern);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // The escape is tested before the wildcards, because it may itself be "%". With that escape
    // "a%%" becomes a and a literal percent sign.
    if (escape && chars[i] == std::string(1, escape)) {
      if (i + 1 == chars.size()) {
        if (escape != '%') return std::nullopt;
        out.push_back({TToken::Any, ""});
        continue;
      }
      out.push_back({TToken::Literal, chars[++i]});
    } else if (chars[i] == "%") {
      out.push_back({TToken::Any, ""});
    } else if (chars[i] == "_") {
      out.push_back({TToken::One, ""});
    } else {
      out.push_back({TToken::Literal, chars[i]});
    }
  }
  return out;
}

}  // namespace

TEST(Patterns, LikeMatchAgreesWithAReferenceMatcher) {
  // The fixed seed gives the same random sequence in each run, so a failure can be repeated.
  std::mt19937 rng(4242);
  const std::vector<std::string> textChars = {"a", "b", "%", "_", "!", "\xC3\xA9"};
  const std::vector<std::string> patternChars = {"a", "b", "%", "%", "_", "!", "\xC3\xA9"};
  for (int i = 0; i < 30000; ++i) {
    const std::string text = RandomText(rng, textChars, 7);
    const std::string pattern = RandomText(rng, patternChars, 6);
    // The rounds take turns between "!", "%" and no escape.
    const char escape = (i % 3 == 0) ? '!' : (i % 3 == 1) ? '%' : 0;
    const auto tokens = LikeTokens(pattern, escape);
    // When there are no tokens the pattern matches nothing, and the left side keeps the empty
    // optional from being read.
    const bool expected = tokens && ReferenceMatch(Chars(text), *tokens);
    ASSERT_EQ(LikeMatch(0, text, pattern, escape), expected)
        << "'" << text << "' LIKE '" << pattern << "' ESCAPE '" << (escape ? escape : ' ') << "'";
  }
}

TEST(Patterns, WildcardMatchAgreesWithAReferenceMatcher) {
  std::mt19937 rng(777);
  const std::vector<std::string> textChars = {"a", "B", "*", "%", "_", "\xC3\xA9", "\xC3\x89"};
  const std::vector<std::string> patternChars = {"a", "A", "b", "*", "%", "_", "\\", "\xC3\xA9"};
  for (int i = 0; i < 30000; ++i) {
    const std::string text = RandomText(rng, textChars, 6);
    const std::string pattern = RandomText(rng, patternChars, 6);
    // The lowest three bits of the counter run through all eight combinations: round 5 is SQL
    // mode, ignoring case, with an escape.
    const bool sql = (i & 1) != 0, caseSensitive = (i & 2) != 0;
    const std::string escape = (i & 4) ? "\\" : "";
    std::vector<TToken> tokens;
    const std::vector<std::string> chars = Chars(pattern);
    for (std::size_t k = 0; k < chars.size(); ++k) {
      // An escape in last place fails this test and ends up as a literal below, or as a wildcard
      // if it were one.
      if (!escape.empty() && chars[k] == escape && k + 1 < chars.size()) {
        tokens.push_back({TToken::Literal, chars[++k]});
      } else if (chars[k] == (sql ? "%" : "*")) {
        tokens.push_back({TToken::Any, ""});
      } else if (sql && chars[k] == "_") {
        tokens.push_back({TToken::One, ""});
      } else {
        tokens.push_back({TToken::Literal, chars[k]});
      }
    }
    std::vector<std::string> textList = Chars(text);
    if (!caseSensitive) {
      // Text and tokens are both folded to upper case after splitting, so the reference can
      // compare exactly. Only a, b and é occur in lower case here; another letter in the alphabets
      // needs an entry in both loops. Wildcard tokens have an empty Char and are not affected.
      for (auto& c : textList) c = c == "a" ? "A" : c == "b" ? "B" : c == "\xC3\xA9" ? "\xC3\x89" : c;
      for (auto& t : tokens)
        t.Char = t.Char == "a" ? "A" : t.Char == "b" ? "B" : t.Char == "\xC3\xA9" ? "\xC3\x89" : t.Char;
    }
    ASSERT_EQ(WildcardMatch(text, pattern, sql, escape, caseSensitive), ReferenceMatch(textList, tokens))
        << "'" << text << "' ~ '" << pattern << "'" << (sql ? " sql" : "") << (caseSensitive ? " cs" : "")
        << (escape.empty() ? "" : " esc");
  }
}
