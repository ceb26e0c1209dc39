/*
 * Checks how a text is split into index words: which bytes enter a word, what ends it, how long it
 * may get and which number is stored with it. The helpers run the splitter into a
 * TLocaleStringList, where an entry's Object is the byte offset of the word or, in count mode, its
 * number of occurrences. The later tests go through an engine, whose handlers can veto single
 * words or replace a text before it is indexed. A handler that throws is treated as if it had not
 * acted, and handlers can be set only while the engine is inactive.
 */
#include "engine/storage/locales/TextIndexWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/storage/engine/DataEngine.h"

using namespace brisel;

namespace {

using TWords = std::vector<std::pair<std::string, std::int64_t>>;

// The list's words with their numbers, in the order of the text.
TWords InTextOrder(const TLocaleStringList& list) {
  TWords words;
  for (const auto& e : list) words.emplace_back(e.Text, e.Object);
  // The list has an order of its own; sorting by offset brings back that of the text.
  std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return words;
}

// Every occurrence with its offset, under the default sets.
TWords Positions(std::string_view text, bool allowWildcards = false) {
  TLocaleStringList list;
  // Lets a repeated word be listed once per occurrence, as "to be or not to be" needs.
  list.SetDuplicates(TLocaleStringList::TDuplicates::Accept);
  // The first flag chooses between counts and offsets; false asks for offsets.
  SplitTextIndexWords(text, TDataEngine::GetDefaultSpaceChars(), TDataEngine::GetDefaultIncludeChars(), false,
                      allowWildcards, list);
  return InTextOrder(list);
}

// Each distinct word with its count, in the list's order.
TWords Counts(std::string_view text) {
  TLocaleStringList list;
  // Duplicates stay at the list's default here: in count mode a repeated word raises the number of
  // the entry already there.
  SplitTextIndexWords(text, TDataEngine::GetDefaultSpaceChars(), TDataEngine::GetDefaultIncludeChars(), true, false,
                      list);
  TWords words;
  for (const auto& e : list) words.emplace_back(e.Text, e.Object);
  return words;
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

}  // namespace

TEST(TextIndexWords, SplitsAtSpaceCharactersAndSkipsOthers) {
  struct TCase {
    // A std::string, because one text holds code 0 and needs its length given. The literal with
    // \xFF is written in two pieces, since the hex escape would otherwise take "cd" as further
    // digits.
    std::string Text;
    TWords Words;
  };
  // Offsets worked out in bytes: "Größe" takes 7, as ö and ß have two each, so after the blank
  // "Straße" starts at 8. Three Japanese characters take 9, so the next word starts at 10.
  const TCase cases[] = {
      // The hyphen ends a word; the apostrophe is in neither set.
      {"e-mail O'Brien", {{"e", 0}, {"mail", 2}, {"OBrien", 7}}},
      {"  ab cd", {{"ab", 2}, {"cd", 5}}},
      {"", {}},
      {" \t\r\n*+,-./:;<=>\\`", {}},
      // Code 0 and 255 are in neither set: skipped inside a word.
      {std::string("ab\0cd", 5), {{"abcd", 0}}},
      {"ab\xFF"
       "cd",
       {{"abcd", 0}}},
      // A word's position is that of its first kept character.
      {"(x) 'y'", {{"x", 1}, {"y", 5}}},
      {"x2_y z", {{"x2_y", 0}, {"z", 5}}},
      // Repeated words are all listed in position mode.
      {"to be or not to be", {{"to", 0}, {"be", 3}, {"or", 6}, {"not", 9}, {"to", 13}, {"be", 16}}},
      // UTF-8 characters stay whole; offsets count bytes.
      {"Größe Straße", {{"Größe", 0}, {"Straße", 8}}},
      {"x €uro", {{"x", 0}, {"€uro", 2}}},
      {"日本語 テキスト", {{"日本語", 0}, {"テキスト", 10}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Positions(c.Text), c.Words);
  }
}

TEST(TextIndexWords, StarBelongsToWordsOnlyWithWildcards) {
  EXPECT_EQ(Positions("data*"), (TWords{{"data", 0}}));
  EXPECT_EQ(Positions("data*", true), (TWords{{"data*", 0}}));
  // Without wildcards the star at offset 2 separates "da" from "ta" at 3. With them it is part of
  // the word, so the last word starts at its star, 6, and not at 7.
  EXPECT_EQ(Positions("da*ta *x", false), (TWords{{"da", 0}, {"ta", 3}, {"x", 7}}));
  EXPECT_EQ(Positions("da*ta *x", true), (TWords{{"da*ta", 0}, {"*x", 6}}));
  EXPECT_EQ(Positions("*", true), (TWords{{"*", 0}}));
}

TEST(TextIndexWords, LongWordsKeepTheirFirst61Bytes) {
  const std::string word70 = Repeat("w", 70);
  const std::string word61 = Repeat("w", 61);
  EXPECT_EQ(Positions(word70), (TWords{{word61, 0}}));
  // The nine bytes beyond the cap are passed over without starting a second word, and offsets
  // still follow the text: 2 + 70 + 1 puts "b" at 73.
  EXPECT_EQ(Positions("a " + word70 + " b"), (TWords{{"a", 0}, {word61, 2}, {"b", 73}}));
  EXPECT_EQ(Positions(word61), (TWords{{word61, 0}}));
}

TEST(TextIndexWords, CapNeverSplitsAUtf8Character) {
  struct TCase {
    std::string Text;
    std::string Word;
  };
  // Sizes against the cap of 61 bytes: 59 + 2, 58 + 3 and 57 + 4 just fit, while 60 + 2 does not.
  // In the "éb" case "b" alone would still fit but is left out, so a word gets no gaps. Of forty
  // "ä" thirty stay, 60 bytes, as the next would need 62.
  const TCase cases[] = {
      // The character ends exactly at the cap: kept.
      {Repeat("a", 59) + "é", Repeat("a", 59) + "é"},
      {Repeat("a", 58) + "€", Repeat("a", 58) + "€"},
      {Repeat("a", 57) + "𝄞", Repeat("a", 57) + "𝄞"},
      // The character would cross the cap: dropped whole, and so is the rest.
      {Repeat("a", 60) + "é", Repeat("a", 60)},
      {Repeat("a", 60) + "éb", Repeat("a", 60)},
      {Repeat("a", 59) + "€xyz", Repeat("a", 59)},
      {Repeat("a", 60) + "€", Repeat("a", 60)},
      {Repeat("a", 58) + "𝄞", Repeat("a", 58)},
      {Repeat("ä", 40), Repeat("ä", 30)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TWords words = Positions(c.Text);
    // Exactly one word: what was cut off must not come back as another.
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].first, c.Word);
    EXPECT_LE(words[0].first.size(), MaxTextIndexWordLength);
  }
}

TEST(TextIndexWords, CountModeCountsEachDistinctWord) {
  EXPECT_EQ(Counts("a b a"), (TWords{{"a", 2}, {"b", 1}}));
  // The list compares without letter case, so the counts merge too.
  EXPECT_EQ(Counts("Box box BOX"), (TWords{{"Box", 3}}));
  EXPECT_EQ(Counts(""), TWords{});
  // The count stops at 65535, the largest 16-bit value; wrapping round would give 4464.
  EXPECT_EQ(Counts(Repeat("w ", 70'000)), (TWords{{"w", 65535}}));
}

TEST(TextIndexWords, CallersSetsDecideWhatEndsAndWhatEntersAWord) {
  TCharSet space, include;
  space[';'] = true;
  for (char c : std::string("abc-")) include[static_cast<unsigned char>(c)] = true;
  include[';'] = true;  // in both sets: it ends words
  TLocaleStringList list;
  list.SetDuplicates(TLocaleStringList::TDuplicates::Accept);
  // The blank is in neither set, so it joins "a" and "b".
  SplitTextIndexWords("a b;c-x;", space, include, false, false, list);
  // The semicolon at offset 3 ends "ab" although it may also enter words. The hyphen is kept here
  // because the caller's set has it, and "x" is skipped because neither set does.
  EXPECT_EQ(InTextOrder(list), (TWords{{"ab", 0}, {"c-", 4}}));
}

TEST(TextIndexWords, DefaultParameters) {
  TLocaleStringList stopWords;
  TCharSet space, include;
  TDataEngine::GetDefaultTextIndexParams(stopWords, space, include);
  // Equal sizes show that no stop word was lost as a duplicate when the list was filled.
  ASSERT_EQ(stopWords.Count(), DefaultTextIndexStopWords.size());
  for (std::string_view w : {"A", "AN", "THE", "WHICH", "WILL", "the", "Will"}) EXPECT_GE(stopWords.IndexOf(w), 0) << w;
  EXPECT_LT(stopWords.IndexOf("BOX"), 0);

  EXPECT_EQ(space, TDataEngine::GetDefaultSpaceChars());
  EXPECT_EQ(include, TDataEngine::GetDefaultIncludeChars());
  const std::string spaceChars = "*+,-./:;<=>\\`";
  // The counter is wider than a byte, since an 8-bit one could not reach 256 and the loop would
  // not end.
  for (unsigned c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Code 0 is no space character: the range starts at 1, and the string above ends before its
    // terminator.
    const bool isSpace = (c >= 1 && c <= 32) || spaceChars.find(static_cast<char>(c)) != std::string::npos;
    // Codes from 128 cover the bytes of multi-byte UTF-8 characters, which keeps those characters
    // whole; 255 does not occur in UTF-8.
    const bool isInclude = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           (c >= 128 && c <= 254);
    EXPECT_EQ(space[c], isSpace);
    EXPECT_EQ(include[c], isInclude);
  }
}

// --- the engine's handlers

class TextIndexHandlers : public ::testing::Test {
 protected:
  // Goes through the engine's own method, which passes the table and field names on to the token
  // filter.
  TWords Split(std::string_view text) {
    TLocaleStringList list;
    list.SetDuplicates(TLocaleStringList::TDuplicates::Accept);
    Engine.SplitTextIndexWords("Box", "Notes", text, list, TDataEngine::GetDefaultSpaceChars(),
                               TDataEngine::GetDefaultIncludeChars(), false, false);
    return InTextOrder(list);
  }

  TDataEngine Engine;
};

TEST_F(TextIndexHandlers, WithoutHandlersEveryWordAndTheTextStay) {
  EXPECT_EQ(Split("keep all"), (TWords{{"keep", 0}, {"all", 5}}));
  EXPECT_TRUE(Engine.DoTextIndexTokenFilter("Box", "Notes", "any"));
  // No value means that the text stays as it is, which differs from a replacement by an empty
  // text.
  EXPECT_FALSE(Engine.DoTextIndexFilter("Box", "Notes", "text").has_value());
}

TEST_F(TextIndexHandlers, TokenFilterCanVetoWords) {
  std::vector<std::string> seen;
  Engine.SetTextIndexTokenFilterHandler(
      [&](std::string_view table, std::string_view field, std::string_view token, bool& include) {
        // The flag starts as true for each word; a veto of "secret" must not carry over to "word".
        EXPECT_TRUE(include);
        seen.push_back(std::string(table) + "." + std::string(field) + ":" + std::string(token));
        if (token == "secret") include = false;
      });
  // A vetoed word leaves the offsets of later ones alone: "word" stays at 9.
  EXPECT_EQ(Split("a secret word"), (TWords{{"a", 0}, {"word", 9}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"Box.Notes:a", "Box.Notes:secret", "Box.Notes:word"}));
}

TEST_F(TextIndexHandlers, FailingTokenFilterLetsEveryWordIn) {
  Engine.SetTextIndexTokenFilterHandler([](std::string_view, std::string_view, std::string_view, bool& include) {
    // Set before the throw, to show that the answer of a failing handler is dropped and its
    // exception does not reach the caller.
    include = false;
    throw std::runtime_error("filter failed");
  });
  EXPECT_EQ(Split("x y"), (TWords{{"x", 0}, {"y", 2}}));
}

TEST_F(TextIndexHandlers, TextFilterRewritesTheText) {
  Engine.SetTextIndexFilterHandler([](std::string_view table, std::string_view field, std::string& text) {
    text = std::string(table) + "/" + std::string(field) + ": " + text + " and more";
  });
  EXPECT_EQ(Engine.DoTextIndexFilter("Box", "Notes", "old"), "Box/Notes: old and more");
  // An empty text is handed to the filter too, hence the two blanks.
  EXPECT_EQ(Engine.DoTextIndexFilter("Box", "Notes", ""), "Box/Notes:  and more");
}

TEST_F(TextIndexHandlers, FailingTextFilterLeavesTheTextAsItIs) {
  Engine.SetTextIndexFilterHandler([](std::string_view, std::string_view, std::string& text) {
    // The change made before the throw must be lost, not returned half done.
    text = "half-changed";
    throw std::runtime_error("filter failed");
  });
  EXPECT_FALSE(Engine.DoTextIndexFilter("Box", "Notes", "text").has_value());
}

TEST_F(TextIndexHandlers, HandlersChangeOnlyWhileTheEngineIsInactive) {
  Engine.Activate("words.lck");
  // Even an empty handler, which would just remove the current one, is refused while the engine is
  // active.
  EXPECT_THROW(Engine.SetTextIndexFilterHandler({}), EDatabaseError);
  EXPECT_THROW(Engine.SetTextIndexTokenFilterHandler({}), EDatabaseError);
  Engine.Deactivate();
  // Accepted again after deactivation; an exception here would fail the test.
  Engine.SetTextIndexTokenFilterHandler({});
}
