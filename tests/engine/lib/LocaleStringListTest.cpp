/*
 * Checks a string list that keeps its entries sorted and tells equal strings apart by the current
 * locale's comparison, which ignores case. The tests fill a list through Add or AddObject, then
 * read it back by iteration, by index or through the finders. Under locale 0 upper-cased bytes
 * decide the order; a language locale also ignores accents.
 */
#include "engine/lib/LocaleStringList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace brisel;

namespace {

// Keeps the list's own order, so one vector comparison checks content and sorting together.
std::vector<std::string> Texts(const TLocaleStringList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Text);
  return out;
}

}  // namespace

TEST(LocaleStringList, KeepsEachStringOnceInOrder) {
  TLocaleStringList list;
  EXPECT_EQ(list.GetLocale(), 0u);
  EXPECT_EQ(list.Add("pear"), 0u);
  EXPECT_EQ(list.Add("Apple"), 0u);
  EXPECT_EQ(list.Add("apple"), 0u);  // the equal entry's index; nothing added
  // "banana" falls between "Apple" and "pear", so it is inserted at 1 and "pear" moves to 2.
  EXPECT_EQ(list.Add("banana"), 1u);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"Apple", "banana", "pear"}));
  EXPECT_EQ(list.IndexOf("PEAR"), 2);
  EXPECT_EQ(list.IndexOf("plum"), -1);

  // 99 is no valid position here, so reading 1 afterwards shows that Find wrote the index.
  std::size_t index = 99;
  EXPECT_TRUE(list.Find("BANANA", index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(list.Find("cherry", index));
  EXPECT_EQ(index, 2u);  // where it would go
  list.Delete(0);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"banana", "pear"}));
}

TEST(LocaleStringList, EmptyListFindsNothing) {
  TLocaleStringList list;
  std::size_t index = 7;
  EXPECT_FALSE(list.Find("x", index));
  EXPECT_EQ(index, 0u);
}

TEST(LocaleStringList, ObjectsCountWords) {
  TLocaleStringList list;
  for (const char* word : {"the", "cat", "THE", "The", "dog"}) {
    // For a word already present AddObject must return the old entry with its object untouched;
    // storing the passed 0 would restart the count, and "the" would end at 1 instead of 3.
    const std::size_t i = list.AddObject(word, 0);
    list.PutObject(i, list.GetObject(i) + 1);
  }
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.GetObject(static_cast<std::size_t>(list.IndexOf("the"))), 3);
  EXPECT_EQ(list.GetObject(static_cast<std::size_t>(list.IndexOf("cat"))), 1);
}

TEST(LocaleStringList, PrefixEntriesMatchLongerWords) {
  TLocaleStringList list;
  list.Add("the");
  list.Add("wor*");
  std::size_t index = 0;
  EXPECT_TRUE(list.FindPrefix("world", index));
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(list.FindPrefix("WORDS", index));
  // "wo" is shorter than the three characters before the star, so the entry does not cover it.
  EXPECT_FALSE(list.FindPrefix("wo", index));
  EXPECT_TRUE(list.FindPrefix("the", index));
  EXPECT_FALSE(list.Find("world", index));
  EXPECT_FALSE(list.Find("words", index));

  TLocaleStringList any;
  any.Add("*");
  EXPECT_TRUE(any.FindPrefix("anything", index));
}

TEST(LocaleStringList, FindFromComparesLeadingCharacters) {
  TLocaleStringList list;
  list.Add("ABCxyz");
  list.Add("abd");
  std::size_t index = 0;
  EXPECT_TRUE(list.FindFrom("abcdef", index, 3));
  EXPECT_EQ(index, 0u);
  index = 1;
  EXPECT_FALSE(list.FindFrom("abcdef", index, 3));  // searching starts at the incoming index
  EXPECT_EQ(index, 1u);
  index = 0;
  EXPECT_FALSE(list.FindFrom("abcdef", index, 0));
}

TEST(LocaleStringList, LocaleOrderAndDuplicates) {
  TLocaleStringList list;
  list.SetLocale(0x0409);
  for (const char* w : {"zebra", "\xC3\xA9t\xC3\xA9", "apple", "Eta"}) list.Add(w);
  // été sorts with e, not after z; and equals "ete" in this locale.
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple", "Eta", "\xC3\xA9t\xC3\xA9", "zebra"}));
  EXPECT_EQ(list.Add("ETE"), 2u);
  EXPECT_EQ(list.Count(), 4u);

  // A new locale does not re-sort until asked.
  list.SetLocale(0);
  // Byte order would put this entry last, since 0xC3 is above 'z'; it stays at 2 until Sort runs.
  EXPECT_EQ(list.Strings(2), "\xC3\xA9t\xC3\xA9");
  list.Sort();
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"apple", "Eta", "zebra", "\xC3\xA9t\xC3\xA9"}));

  TLocaleStringList dups;
  dups.SetDuplicates(TLocaleStringList::TDuplicates::Accept);
  dups.Add("a");
  dups.Add("b");
  // An accepted duplicate goes in front of its equals, giving A, a, b.
  EXPECT_EQ(dups.Add("A"), 0u);
  EXPECT_EQ(dups.Count(), 3u);
  std::size_t index = 9;
  EXPECT_TRUE(dups.Find("a", index));
  EXPECT_EQ(index, 0u);  // the first of the equal entries
  dups.SetDuplicates(TLocaleStringList::TDuplicates::Error);
  // "B" equals the stored "b", and the Error setting applies to a list filled earlier.
  EXPECT_THROW(dups.Add("B"), std::invalid_argument);
}

TEST(LocaleStringList, CompareLists) {
  TLocaleStringList a, b;
  for (const char* w : {"and", "the"}) a.Add(w);
  for (const char* w : {"AND", "The"}) b.Add(w);
  EXPECT_TRUE(CompareLocaleStringLists(0, &a, &b));
  EXPECT_TRUE(CompareLocaleStringLists(0x0409, &a, &b));
  EXPECT_TRUE(CompareLocaleStringLists(0, nullptr, nullptr));
  EXPECT_FALSE(CompareLocaleStringLists(0, &a, nullptr));
  EXPECT_FALSE(CompareLocaleStringLists(0, nullptr, &b));
  b.Add("of");
  EXPECT_FALSE(CompareLocaleStringLists(0, &a, &b));
}
