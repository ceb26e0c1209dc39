// The B-trees of the indexes: the searches inside one page, pages taken
// from and given back to the free chain, inserts with splits and removals
// with merges, the consistency check, record sets from key runs, rebuilding
// the primary index of a table whose index file was lost, and a long run of
// random inserts and removals against a model for every key compression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "engine/cursor/keys/CursorBTree.h"
#include "engine/lib/RecordsBitmap.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Name takes four keys to a 1024-byte page, Big two (the largest key such a
// page allows).
constexpr std::uint16_t NameSize = 200;
// A string field takes two bytes more in a key than its declared size: RandomBigKey below writes a
// first byte and then a buffer of BigSize + 1. Taking 2 off the limit makes the whole key exactly
// as long as the page allows, and a larger size would go past it.
constexpr std::uint16_t BigSize = MaxKeySumForPage(1024) - 2;

std::vector<TFieldDefinition> TreeFields() {
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, NameSize),
                   MakeField("Big", TDataType::String, TSubType::None, BigSize)});
}

// These numbers follow the order of the list in TreeIndexes, counted from 1, because index 0 is
// the primary index. Reordering that list without these constants would make the tests select the
// wrong index.
constexpr std::uint8_t ById = 1;
constexpr std::uint8_t ByName = 2;
constexpr std::uint8_t ByBig = 3;

std::vector<TIndexDefinition> TreeIndexes() {
  const auto fields = TreeFields();
  return {IndexOn(fields, {1}, true, KeyCompression::None, {}, false, "ById"),
          IndexOn(fields, {2}, true, KeyCompression::None, {}, false, "ByName"),
          IndexOn(fields, {3}, true, KeyCompression::None, {}, false, "ByBig")};
}

// The six padded digits make the order of the texts the order of the numbers: n000009 sorts before
// n000010, while n9 would sort after n10. This holds for 0 to 999999; a negative number would put
// its sign among the digits and break the order.
TKey NameKey(std::int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "n%06d", n);
  return StringKey(text, NameSize);
}

// Padded like NameKey, so keys sort by number, but built for the longest field. The text itself is
// short; it is the declared size that limits a page to two of these keys.
TKey BigKey(std::int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "b%06d", n);
  return StringKey(text, BigSize);
}

// A tree of the keys for 1 .. count, added in the given order, each linked
// to record n.
template <class F>
std::vector<TKey> AddKeys(TDataCursor& cursor, const std::vector<std::int32_t>& order, F&& keyOf) {
  // Keys go in by the caller's order, since that order decides where pages split, into whichever
  // index is selected at the time. The returned list is sorted by number instead, which is the
  // tree's order only as long as keyOf grows with n.
  for (std::int32_t n : order) cursor.AddKey(keyOf(n).data(), n);
  std::vector<std::int32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<TKey> keys;
  for (std::int32_t n : sorted) keys.push_back(keyOf(n));
  return keys;
}

std::vector<std::int32_t> Ascending(std::int32_t count) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 1);
  return order;
}

// The generator is seeded by the caller, so a failing order can be run again from its seed. Two
// calls with different seeds give unrelated orders of the same numbers 1 to count.
std::vector<std::int32_t> Shuffled(std::int32_t count, unsigned seed) {
  std::vector<std::int32_t> order = Ascending(count);
  std::mt19937 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// The framework builds a new fixture for each test, so each starts with its own table whose
// indexes hold no keys. Tests select an index before they touch the tree, because the calls on the
// tree work on the cursor's active index.
class BTree : public ::testing::Test {
 protected:
  // Adding 399 to the number of the first of 400 new records gives the number of the last, for
  // instance 1 + 399 = 400. Tests use it as the highest link a key may have. The blank records
  // leave the indexes empty, which the test of the free chain relies on.
  void SetUp() override { Records = Table.AppendBlankRecords(400) + 399; }

  TDataCursor& Cursor() { return Table.Cursor(); }

  TKeyTable Table{TreeFields(), TreeIndexes()};
  std::int32_t Records = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Searches inside one page

TEST_F(BTree, SearchesInALeaf) {
  Cursor().Keys().SelectIndex(ById);
  // Gaps of ten leave room for keys that fall between entries. The four keys fit one leaf, so the
  // root is that leaf and the positions below are 1 for 10, 2 for 20, 3 for 30 and 4 for 40.
  AddKeys(Cursor(), {10, 20, 30, 40}, [](std::int32_t n) { return IntegerKey(n); });
  TPageRef leaf(Cursor(), Cursor().BTree().GetRootPage());
  ASSERT_EQ(leaf->GetPageType(), PageTypes::RootLeaf);

  struct TCase {
    std::int32_t Key;
    bool Found;
    std::int32_t Exact;    // also the counting search without nearest
    std::int32_t Nearest;  // the counting search with nearest
    // Low is the first entry not below the key and High the last entry not above it, each held
    // inside the page. Key 25 therefore gives Low 3 and High 2, while 45 has no entry above it and
    // gives 4 for both.
    std::int32_t Low;
    std::int32_t High;
  };
  // Key 25 tells the searches apart: without nearest the answer is the entry below (20, position
  // 2), with nearest the one above (30, position 3). Keys 5 and 45 lie outside the entries, and a
  // position then stays at 1 or 4 instead of leaving the page.
  const TCase cases[] = {
      {5, false, 1, 1, 1, 1}, {10, true, 1, 1, 1, 1}, {25, false, 2, 3, 3, 2},
      {30, true, 3, 3, 3, 3}, {40, true, 4, 4, 4, 4}, {45, false, 4, 4, 4, 4},
  };
  for (const TCase& c : cases) {
    const TKey key = IntegerKey(c.Key);
    std::int32_t position = 0;
    // The 5 is the length in bytes of an integer key. The position is set even when the key is not
    // found, and callers get the neighbouring entry from it.
    EXPECT_EQ(Cursor().BTree().FindExactKeyInPage(*leaf, key.data(), 5, position), c.Found) << c.Key;
    EXPECT_EQ(position, c.Exact) << c.Key;
    for (const bool nearest : {false, true}) {
      std::int32_t ordinal = 1;
      EXPECT_EQ(Cursor().BTree().FindKeyInPageCounting(*leaf, key.data(), nearest, ordinal, position), c.Found)
          << c.Key;
      const std::int32_t expected = nearest ? c.Nearest : c.Exact;
      EXPECT_EQ(position, expected) << c.Key << " nearest " << nearest;
      // The ordinal starts at 1 and grows by one for each leaf entry passed, so here it equals the
      // position. On a branch it grows by the key counts of whole subtrees instead.
      EXPECT_EQ(ordinal, expected) << c.Key << " nearest " << nearest;
    }
    Cursor().BTree().FindLowKeyInPage(*leaf, key.data(), position);
    EXPECT_EQ(position, c.Low) << c.Key;
    Cursor().BTree().FindHighKeyInPage(*leaf, key.data(), position);
    EXPECT_EQ(position, c.High) << c.Key;
    // Starting at 10 shows that the search adds to the ordinal it is given and does not set it.
    // For key 25 one entry is passed before position 2, so 10 becomes 11.
    std::int32_t ordinal = 10;
    Cursor().BTree().FindHighKeyInPageCounting(*leaf, key.data(), ordinal, position);
    EXPECT_EQ(ordinal, 10 + c.High - 1) << c.Key;
  }

  // The walk under a range stops at the range's high key.
  struct TRangeCase {
    std::int32_t Key;
    std::int32_t High;
    bool Nearest;
    bool Found;
    std::int32_t Position;
  };
  // The row for 35 up to 30 shows the limit at work: nearest alone would go on to 40 at position
  // 4, but the walk stops at 3, the entry of the high key. With a high key of 5, below every
  // entry, it stays at position 1.
  const TRangeCase ranges[] = {
      {5, 50, true, false, 1},  {25, 50, true, false, 3}, {25, 50, false, false, 2}, {30, 50, false, true, 3},
      {35, 30, true, false, 3}, {45, 50, true, false, 4}, {45, 5, true, false, 1},
  };
  for (const TRangeCase& c : ranges) {
    std::int32_t ordinal = 1;
    std::int32_t position = 0;
    EXPECT_EQ(Cursor().BTree().FindKeyInPageInRange(*leaf, IntegerKey(c.Key).data(), c.Nearest,
                                                    IntegerKey(c.High).data(), ordinal, position),
              c.Found)
        << c.Key << " up to " << c.High;
    EXPECT_EQ(position, c.Position) << c.Key << " up to " << c.High;
    EXPECT_EQ(ordinal, c.Position) << c.Key << " up to " << c.High;
  }

  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  EXPECT_TRUE(Cursor().BTree().FindOrdinalInPage(*leaf, 3, ordinal, position));
  EXPECT_EQ(position, 3);
  // The ordinal is both input and output, so it must go back to 1 before the next walk. From 1,
  // passing three entries to reach the last gives 4; a value left by the search before would be
  // counted in.
  ordinal = 1;
  Cursor().BTree().FindLastKeyInPage(*leaf, ordinal, position);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(ordinal, 4);
}

// The search that starts from a nearby entry answers what the search of
// the whole leaf answers, for keys below, between, on and above the
// entries, from every start (those outside the leaf included).
TEST_F(BTree, ALeafSearchFromANearbyEntryFindsWhatTheWholeSearchFinds) {
  Cursor().Keys().SelectIndex(ById);
  std::vector<std::int32_t> values;
  // Forty keys from 10 to 400 still make a single leaf, which the check of the page type confirms.
  // The longer leaf gives starting points both close to the answer and far from it.
  for (std::int32_t n = 1; n <= 40; ++n) values.push_back(10 * n);
  AddKeys(Cursor(), values, [](std::int32_t n) { return IntegerKey(n); });
  TPageRef leaf(Cursor(), Cursor().BTree().GetRootPage());
  ASSERT_EQ(leaf->GetPageType(), PageTypes::RootLeaf);
  const std::int32_t count = leaf->GetKeyCount();
  for (std::int32_t value = 0; value <= 415; value += 5) {
    const TKey key = IntegerKey(value);
    std::int32_t whole = 0;
    Cursor().BTree().FindLowKeyInPage(*leaf, key.data(), whole);
    // Starts run from -2 to 43 for 40 entries, so a remembered position that no longer lies in the
    // leaf must still lead to the right answer. The start may only change how the entry is
    // reached, not which one it is.
    for (std::int32_t near = -2; near <= count + 3; ++near) {
      EXPECT_EQ(Cursor().BTree().FindLowKeyInLeafNear(*leaf, key.data(), near), whole)
          << "key " << value << " from " << near;
    }
  }
}

TEST_F(BTree, SearchesInABranch) {
  Cursor().Keys().SelectIndex(ById);
  AddKeys(Cursor(), Ascending(300), [](std::int32_t n) { return IntegerKey(n); });
  TPageRef root(Cursor(), Cursor().BTree().GetRootPage());
  ASSERT_EQ(root->GetPageType(), PageTypes::RootBranch);
  ASSERT_GE(root->GetKeyCount(), 2);
  const std::int32_t second = IntegerOfKey(KeyAt(*root, 2));
  const std::int32_t keysInFirst = root->GetEntryKeyCount(1);
  // The keys are the numbers from 1 without gaps, so if the first child holds k keys the second
  // must begin with k + 1. This checks the entry's key count against the entry's key before the
  // cases below build on both.
  ASSERT_EQ(second, keysInFirst + 1);

  struct TCase {
    std::int32_t Key;
    std::int32_t Position;  // every search of a branch: an equal entry, else the last one below
    std::int32_t Low;
  };
  // A branch entry carries the first key of its child, so a key between two entries belongs to the
  // left one: second - 1 is still in child 1. That is why the low search answers 1 here, where on
  // a leaf it would move up. Key 0 is below everything and still goes to entry 1, since a descent
  // needs some child.
  const TCase cases[] = {{0, 1, 1}, {1, 1, 1}, {second - 1, 1, 1}, {second, 2, 2}, {second + 1, 2, 2}};
  for (const TCase& c : cases) {
    const TKey key = IntegerKey(c.Key);
    std::int32_t position = 0;
    EXPECT_FALSE(Cursor().BTree().FindExactKeyInPage(*root, key.data(), 5, position)) << "found only counts on a leaf";
    EXPECT_EQ(position, c.Position) << c.Key;
    std::int32_t ordinal = 1;
    EXPECT_FALSE(Cursor().BTree().FindKeyInPageCounting(*root, key.data(), true, ordinal, position));
    EXPECT_EQ(position, c.Position) << c.Key;
    // Moving to entry 2 passes the whole first subtree, so the ordinal becomes 1 + keysInFirst,
    // the ordinal of the first key under entry 2. A descent carries this number on into the child.
    EXPECT_EQ(ordinal, 1 + (c.Position == 2 ? keysInFirst : 0)) << c.Key;
    Cursor().BTree().FindLowKeyInPage(*root, key.data(), position);
    EXPECT_EQ(position, c.Low) << c.Key;
    Cursor().BTree().FindHighKeyInPage(*root, key.data(), position);
    EXPECT_EQ(position, c.Position) << c.Key;
  }

  // The ordinal walk stops at the entry whose subtree holds the ordinal.
  for (const std::int32_t wanted : {1, keysInFirst, keysInFirst + 1}) {
    std::int32_t ordinal = 1;
    std::int32_t position = 0;
    EXPECT_FALSE(Cursor().BTree().FindOrdinalInPage(*root, wanted, ordinal, position));
    EXPECT_EQ(position, wanted <= keysInFirst ? 1 : 2) << wanted;
    EXPECT_EQ(ordinal, wanted <= keysInFirst ? 1 : keysInFirst + 1) << wanted;
  }
}

TEST_F(BTree, EverySearchRefusesAPageWithoutEntries) {
  Cursor().Keys().SelectIndex(ById);
  // The page is made by hand because the tree gives up a page when its last key goes, so an index
  // built through keys would not offer an empty leaf.
  TPage* empty = Cursor().BTree().AllocIndexPage();
  empty->SetPageType(PageTypes::Leaf);
  const TKey key = IntegerKey(1);
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  const std::function<void()> searches[] = {
      [&] { Cursor().BTree().FindExactKeyInPage(*empty, key.data(), 5, position); },
      [&] { Cursor().BTree().FindKeyInPageCounting(*empty, key.data(), true, ordinal, position); },
      [&] { Cursor().BTree().FindKeyInPageInRange(*empty, key.data(), true, key.data(), ordinal, position); },
      [&] { Cursor().BTree().FindOrdinalInPage(*empty, 1, ordinal, position); },
      [&] { Cursor().BTree().FindFirstKeyInPage(*empty, ordinal, position); },
      [&] { Cursor().BTree().FindLastKeyInPage(*empty, ordinal, position); },
      [&] { Cursor().BTree().FindLowKeyInPageCounting(*empty, key.data(), ordinal, position); },
      [&] { Cursor().BTree().FindHighKeyInPageCounting(*empty, key.data(), ordinal, position); },
  };
  // Without entries there is no position to answer, so these searches must raise the corruption
  // error rather than return an index into nothing. Each runs by itself, so one that fails to
  // raise does not hide the others.
  for (const auto& search : searches) EXPECT_EQ(EngineErrorCode(search), BRISEL_INDEXCORRUPT);
  Cursor().BTree().ReleasePage(empty);
}

// ---------------------------------------------------------------------------
// Pages

TEST_F(BTree, FreedPagesComeBackLastInFirstOut) {
  Cursor().Keys().SelectIndex(ById);
  TPage* root = nullptr;
  // Set to true so that the check below proves the call itself cleared it. An index without a root
  // is an ordinary answer, false with a null page, and not a reason to start over.
  bool restart = true;
  EXPECT_FALSE(Cursor().BTree().FetchRootPage(root, restart)) << "an empty index has no root";
  EXPECT_FALSE(restart);
  EXPECT_EQ(root, nullptr);

  const std::int32_t pages = Table.Table().GetIndexPageCount();
  EXPECT_EQ(Cursor().BTree().GetNextFreeIndexPage(), pages + 1) << "an empty chain answers the page after the last";
  // Takes a page, checks that it comes empty and with the layout of the active index, and gives up
  // the hold on it. ReleasePage does not put the page in the free chain: the second call still
  // gets a new page, pages + 2.
  auto alloc = [&] {
    TPage* page = Cursor().BTree().AllocIndexPage();
    const std::int32_t number = page->BlockNumber();
    EXPECT_EQ(page->GetKeyCount(), 0);
    EXPECT_EQ(page->Layout(), Table.Table().IndexFile().PageLayout(ById));
    Cursor().BTree().ReleasePage(page);
    return number;
  };
  // Unlike ReleasePage, FreeIndexPage puts the page at the head of the free chain. The page is
  // taken by its number again, because the hold from the allocation has ended.
  auto release = [&](std::int32_t number) {
    TPageRef page(Cursor(), number);
    Cursor().BTree().FreeIndexPage(*page);
  };
  const std::int32_t a = alloc();
  const std::int32_t b = alloc();
  EXPECT_EQ(a, pages + 1) << "appended";
  EXPECT_EQ(b, pages + 2);
  EXPECT_EQ(Cursor().BTree().GetNextFreeIndexPage(), pages + 3) << "the chain stays empty";
  // Freeing a and then b leaves the chain b, a. The next allocations take b, then a, and only when
  // the chain is empty does the file grow again, by page pages + 3.
  release(a);
  release(b);
  EXPECT_EQ(Cursor().BTree().GetNextFreeIndexPage(), b);
  EXPECT_EQ(alloc(), b);
  EXPECT_EQ(alloc(), a);
  EXPECT_EQ(alloc(), pages + 3);
}

TEST_F(BTree, RootsOfTheWrongKindAreDamage) {
  Cursor().Keys().SelectIndex(ById);
  AddKeys(Cursor(), Ascending(300), [](std::int32_t n) { return IntegerKey(n); });
  const std::int32_t root = Cursor().BTree().GetRootPage();
  std::int32_t leaf = 0;
  {
    TPageRef page(Cursor(), root);
    // A child of the root is a plain leaf. A leaf may be the root only with the type RootLeaf, so
    // this page number as the root must be refused even though the page itself is sound.
    leaf = page->GetEntryLink(1);
  }
  TPage* text = Cursor().BTree().AllocTextPage();
  EXPECT_EQ(text->Layout(), Table.Table().IndexFile().PageLayout(TextIndexNumber));
  // The type and the size make this an acceptable parameter page, so the first case can pass. The
  // page has to be allocated as a text page, which has another layout than the index's own pages.
  text->SetPageType(PageTypes::TextParameters);
  text->SizeToPage();
  const std::int32_t textPage = text->BlockNumber();
  Cursor().BTree().ReleasePage(text);

  struct TCase {
    const char* What;
    std::int32_t Root;
    std::int32_t TextRoot;
    int Code;
  };
  const TCase cases[] = {
      {"a root branch and a parameter page", root, textPage, 0},
      {"a leaf as the root", leaf, textPage, BRISEL_INDEXCORRUPT},
      {"a branch as the parameter page", root, root, BRISEL_INDEXCORRUPT},
  };
  for (const TCase& c : cases) {
    Cursor().BTree().SetRootPage(c.Root);
    Cursor().BTree().SetTextDataRoot(c.TextRoot);
    // The root is fetched before the parameter page, and an error ends the function at once. In
    // the second case it comes from the root, in the third from the parameter page after the root
    // was fetched and released, so no page stays held there.
    EXPECT_EQ(EngineErrorCode([&] {
                TPage* page = nullptr;
                bool restart = false;
                EXPECT_TRUE(Cursor().BTree().FetchRootPage(page, restart));
                Cursor().BTree().ReleasePage(page);
                EXPECT_TRUE(Cursor().BTree().FetchTextDataRoot(page));
                EXPECT_EQ(page->GetPageType(), PageTypes::TextParameters);
                Cursor().BTree().ReleasePage(page);
              }),
              c.Code)
        << c.What;
  }
  // The real root goes back in place after the cases changed it. A text root of 0 means there is
  // none, which gives false and a null page like an index without a root.
  Cursor().BTree().SetRootPage(root);
  Cursor().BTree().SetTextDataRoot(0);
  TPage* none = nullptr;
  EXPECT_FALSE(Cursor().BTree().FetchTextDataRoot(none));
  EXPECT_EQ(none, nullptr);
}

TEST_F(BTree, TheScratchPageFollowsTheActiveIndex) {
  TIndexFile& file = Table.Table().IndexFile();
  for (const std::uint8_t index : {ById, ByBig, std::uint8_t{0}}) {
    Cursor().Keys().SelectIndex(index);
    EXPECT_EQ(Cursor().BTree().ScratchPage()->Layout(), file.PageLayout(index)) << int{index};
  }
  // In record order no index is active, so the scratch page has the default layout with no key
  // description at all.
  Cursor().Keys().SelectIndex(TDataCursor::RecordOrder);
  EXPECT_EQ(Cursor().BTree().ScratchPage()->Layout(), TPageKeyLayout{});

  // The current key is the scratch page's entry at the leaf position.
  Cursor().Keys().SelectIndex(ById);
  AddKeys(Cursor(), {10, 20, 30}, [](std::int32_t n) { return IntegerKey(n); });
  {
    TPageRef leaf(Cursor(), Cursor().BTree().GetRootPage());
    Cursor().BTree().ScratchPage()->Assign(*leaf);
  }
  // Positions count from 1 and the copied leaf has three entries. Position 2 gives the key 20;
  // position 4 is past the end and gives null, so a caller must test the result before reading a
  // key from it.
  Cursor().BTree().SetLeafPosition(2);
  ASSERT_NE(Cursor().BTree().GetCurrentKey(), nullptr);
  EXPECT_EQ(TKey(Cursor().BTree().GetCurrentKey(), Cursor().BTree().GetCurrentKey() + 5), IntegerKey(20));
  Cursor().BTree().SetLeafPosition(4);
  EXPECT_EQ(Cursor().BTree().GetCurrentKey(), nullptr);
}

TEST_F(BTree, AnIndexChoiceKeptOverAnEmptyScratchPageLeavesItEmpty) {
  // An empty scratch page is not copied when the choice is kept: whatever
  // the operation did to the page, it comes back empty, at the index and
  // layout it had, with the leaf and sequence numbers it had.
  Cursor().Keys().SelectIndex(ById);
  AddKeys(Cursor(), {10, 20, 30}, [](std::int32_t n) { return IntegerKey(n); });
  constexpr std::uint8_t InRecordOrder = TDataCursor::RecordOrder;
  struct TCase {
    const char* What;
    std::uint8_t Kept;
    std::uint8_t Inside;
    bool CopiesALeaf;
  };
  // Only ById holds keys, so the rows that copy a leaf choose it inside the scope. The last row is
  // the hardest: the scratch page then takes another index's layout as well as its entries, and
  // both must go.
  const TCase cases[] = {
      {"record order, nothing done", InRecordOrder, InRecordOrder, false},
      {"record order, a leaf of an index copied", InRecordOrder, ById, true},
      {"an index, nothing done", ById, ById, false},
      {"an index, a leaf of it copied", ById, ById, true},
      {"an index, another index chosen", ById, ByName, false},
      {"an index, a leaf of another index copied", ByName, ById, true},
  };
  TCursorBTree& tree = Cursor().BTree();
  const TIndexFile& file = Table.Table().IndexFile();
  Cursor().Keys().SelectIndex(InRecordOrder);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Cursor().Keys().SelectIndex(c.Kept);
    ASSERT_EQ(tree.ScratchPage()->Size(), 0);
    ASSERT_EQ(tree.ScratchPage()->BlockNumber(), 0);
    // 3 and 7 are values that the block below overwrites with 1 and 0. Reading them again
    // afterwards proves that the scope put them back and that they were not simply left alone.
    tree.SetLeafPosition(3);
    tree.SetSequenceNo(7);
    {
      // The scope notes the active index, the position and the sequence number here and restores
      // them when the block ends. Everything that disturbs the scratch page has to happen inside
      // the block, and the page reference taken there ends before the restoring starts.
      TIndexChoiceScope keep(Cursor().Keys(), tree);
      Cursor().Keys().SelectIndex(c.Inside);
      if (c.CopiesALeaf) {
        TPageRef leaf(Cursor(), tree.GetRootPage());
        tree.CopyLeafToScratch(*leaf);
        ASSERT_EQ(tree.ScratchPage()->GetKeyCount(), 3);
      }
      tree.SetLeafPosition(1);
      tree.SetSequenceNo(0);
    }
    const TPage& scratch = *tree.ScratchPage();
    EXPECT_EQ(Cursor().Keys().ActiveIndex(), c.Kept);
    EXPECT_EQ(scratch.Size(), 0);
    EXPECT_EQ(scratch.GetKeyCount(), 0);
    EXPECT_EQ(scratch.BlockNumber(), 0);
    EXPECT_EQ(scratch.GetPageType(), 0);
    EXPECT_FALSE(scratch.Dirty());
    EXPECT_EQ(scratch.Layout(), file.PageLayout(static_cast<std::int8_t>(c.Kept)));
    EXPECT_EQ(tree.LeafPosition(), 3);
    EXPECT_EQ(tree.SequenceNo(), 7);
    // The position is back at 3, but the page has no entries, so there is no current key. A kept
    // position alone must not give a pointer into old page contents.
    EXPECT_EQ(tree.GetCurrentKey(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Insert and remove

TEST_F(BTree, OneKeyMakesARootLeafAndItsRemovalEmptiesTheIndex) {
  Cursor().Keys().SelectIndex(ById);
  Cursor().AddKey(IntegerKey(7).data(), 3);
  const std::int32_t root = Cursor().BTree().GetRootPage();
  ASSERT_NE(root, 0);
  {
    TPageRef page(Cursor(), root);
    EXPECT_EQ(page->GetPageType(), PageTypes::RootLeaf);
    EXPECT_EQ(page->GetEntryLink(1), 3);
  }
  EXPECT_TRUE(Cursor().BTree().KeyPointsToRecord(IntegerKey(7).data(), 3));
  EXPECT_FALSE(Cursor().BTree().KeyPointsToRecord(IntegerKey(7).data(), 4));
  // Removing the last key also gives the root page back, so the index returns to root 0, the state
  // before its first key. The page then heads the free chain, and the next allocation would take
  // it.
  Cursor().BTree().RemoveKey(IntegerKey(7).data());
  EXPECT_EQ(Cursor().BTree().GetRootPage(), 0);
  EXPECT_EQ(Cursor().BTree().GetNextFreeIndexPage(), root) << "the page went back to the free chain";
  EXPECT_FALSE(Cursor().FindExactKey(IntegerKey(7).data()));
  // Removing or replacing a key that the tree does not hold raises the corruption error: whoever
  // calls has taken the key from a record, so its absence means that table and index disagree. A
  // search for the same key just answers false.
  EXPECT_EQ(EngineErrorCode([&] { Cursor().BTree().RemoveKey(IntegerKey(7).data()); }), BRISEL_INDEXCORRUPT);
  EXPECT_EQ(EngineErrorCode([&] { Cursor().BTree().ReplaceKey(IntegerKey(7).data(), IntegerKey(8).data(), 3); }),
            BRISEL_INDEXCORRUPT);
}

TEST_F(BTree, ARootOfFiveEntriesSplitsThreeAndTwo) {
  Cursor().Keys().SelectIndex(ByName);
  // Four of these keys fit a page, so the fifth forces the split of the root leaf. The old half
  // keeps the larger part, 3 of 5, and the new root has one entry for each half. The second entry
  // carries the fourth key, keys[3], the first of the new leaf.
  const auto keys = AddKeys(Cursor(), Ascending(5), NameKey);
  TPageRef root(Cursor(), Cursor().BTree().GetRootPage());
  ASSERT_EQ(root->GetPageType(), PageTypes::RootBranch);
  ASSERT_EQ(root->GetKeyCount(), 2);
  EXPECT_EQ(root->GetEntryKeyCount(1), 3);
  EXPECT_EQ(root->GetEntryKeyCount(2), 2);
  EXPECT_EQ(KeyAt(*root, 2), keys[3]);
  ExpectSoundTree(Cursor(), keys);
}

TEST_F(BTree, ASmallestKeyBecomesTheFirstKeyOfEveryAncestor) {
  Cursor().Keys().SelectIndex(ByName);
  auto keys = AddKeys(Cursor(), Shuffled(60, 3), [](std::int32_t n) { return NameKey(n * 10); });
  // Sixty keys at four to a page need at least 15 leaves and these at least 4 branches, so there
  // is a level between root and leaves. Without it the test would not show that a new first key
  // climbs further than one parent.
  ASSERT_GE(WalkTree(Cursor()).Depth, 3);
  Cursor().AddKey(NameKey(1).data(), 61);
  keys.insert(keys.begin(), NameKey(1));
  // Follows the first entry from the root to the leftmost leaf. Each page on this path must begin
  // with the new key 1, which is below the former smallest key 10; an ancestor that kept 10 would
  // no longer name its child's first key.
  for (std::int32_t pageNo = Cursor().BTree().GetRootPage();;) {
    TPageRef page(Cursor(), pageNo);
    EXPECT_EQ(KeyAt(*page, 1), NameKey(1)) << "page " << pageNo;
    if (page->IsLeaf()) break;
    pageNo = page->GetEntryLink(1);
  }
  ExpectSoundTree(Cursor(), keys);
}

TEST_F(BTree, InsertsAndRemovalsInAnyOrderKeepTheTreeSound) {
  // Four keys a page: branches merge and share entries on the way down.
  Cursor().Keys().SelectIndex(ByName);
  for (const unsigned seed : {1u, 2u, 3u}) {
    const auto order = Shuffled(150, seed);
    std::vector<TKey> keys;
    std::set<std::int32_t> present;
    for (std::size_t i = 0; i < order.size(); ++i) {
      Cursor().AddKey(NameKey(order[i]).data(), order[i]);
      present.insert(order[i]);
      // Checking walks the whole tree, so while inserting it is done after every 25 keys, six
      // times for each seed. While removing it is done after every key, because merging and
      // sharing happen there and the first bad step should be the one reported.
      if (i % 25 == 24) {
        keys.clear();
        for (std::int32_t n : present) keys.push_back(NameKey(n));
        ExpectSoundTree(Cursor(), keys);
      }
    }
    // Another seed makes the removals follow an order unrelated to the inserts. Each round ends
    // with an empty tree, so the next seed starts on pages taken from the free chain.
    for (const std::int32_t n : Shuffled(150, seed + 10)) {
      Cursor().BTree().RemoveKey(NameKey(n).data());
      present.erase(n);
      keys.clear();
      for (std::int32_t k : present) keys.push_back(NameKey(k));
      ExpectSoundTree(Cursor(), keys);
      if (HasFailure()) return;
    }
  }
}

TEST_F(BTree, BranchesMergeOrShareTheirEntries) {
  Cursor().Keys().SelectIndex(ByName);
  // Two branch pages of consecutive keys; the first count keys go to the
  // left page.
  auto makePages = [&](std::int32_t left, std::int32_t right) {
    std::pair<TPage*, TPage*> pages{Cursor().BTree().AllocIndexPage(), Cursor().BTree().AllocIndexPage()};
    std::int32_t n = 0;
    for (TPage* page : {pages.first, pages.second}) {
      page->SetPageType(PageTypes::Branch);
      for (std::int32_t i = 0, count = page == pages.first ? left : right; i < count; ++i) {
        // InsertKey puts the key after the given position and moves the position to the new entry:
        // 0 on an empty page becomes 1. Passing the key count therefore appends, and the link and
        // count set next belong to the key just added.
        std::int32_t position = page->GetKeyCount();
        page->InsertKey(NameKey(++n).data(), position);
        // Link 1000 + n and count n are different for each key, so an entry moved with another
        // one's link or count shows up in the checks below.
        page->SetEntryLink(position, 1000 + n);
        page->SetEntryKeyCount(position, n);
      }
    }
    return pages;
  };
  struct TCase {
    const char* What;
    std::int32_t Left;
    std::int32_t Right;
    // The arguments are always tree, left page, right page. The steps themselves take the page
    // being emptied or filled first and its neighbour second, so the lambdas turn the order around
    // for a step towards the prior page.
    std::function<void(TCursorBTree&, TPage&, TPage&)> Step;
    std::int32_t LeftAfter;
  };
  // Sharing divides the total t = 5 between both pages. With the prior page, that one keeps 5 - 2
  // = 3 and the other gets 2; with the next page, this one gets 2 and the next keeps 3. A merge
  // moves every entry and leaves the source page at 0.
  const TCase cases[] = {
      {"merge into the prior page", 2, 1, [](TCursorBTree& t, TPage& l, TPage& r) { t.MergeIntoPrior(r, l); }, 3},
      {"merge into the next page", 1, 2, [](TCursorBTree& t, TPage& l, TPage& r) { t.MergeIntoNext(l, r); }, 0},
      {"share with the prior page: it keeps t - t div 2", 4, 1,
       [](TCursorBTree& t, TPage& l, TPage& r) { t.BalanceWithPrior(r, l); }, 3},
      {"share with the next page: this one keeps t div 2", 1, 4,
       [](TCursorBTree& t, TPage& l, TPage& r) { t.BalanceWithNext(l, r); }, 2},
  };
  for (const TCase& c : cases) {
    auto [left, right] = makePages(c.Left, c.Right);
    c.Step(Cursor().BTree(), *left, *right);
    const std::int32_t total = c.Left + c.Right;
    EXPECT_EQ(left->GetKeyCount(), c.LeftAfter) << c.What;
    EXPECT_EQ(right->GetKeyCount(), total - c.LeftAfter) << c.What;
    for (std::int32_t n = 1; n <= total; ++n) {
      TPage* page = n <= c.LeftAfter ? left : right;
      const std::int32_t at = n <= c.LeftAfter ? n : n - c.LeftAfter;
      EXPECT_EQ(KeyAt(*page, at), NameKey(n)) << c.What << ", key " << n;
      EXPECT_EQ(page->GetEntryLink(at), 1000 + n) << c.What;
      EXPECT_EQ(page->GetEntryKeyCount(at), n) << c.What;
    }
    // A step changes both pages, the one that gives entries as much as the one that gets them. If
    // either were not marked, its old contents would stay in the file and entries would be lost or
    // doubled after a reload.
    EXPECT_TRUE(left->Dirty() && right->Dirty()) << c.What;
    Cursor().BTree().ReleasePage(left);
    Cursor().BTree().ReleasePage(right);
  }
}

TEST(BTreeSplit, ACompressedLeafSplitsByItsBytes) {
  const auto fields = TreeFields();
  TKeyTable table(fields, {IndexOn(fields, {3}, true, KeyCompression::Full, {}, false, "Packed")});
  TDataCursor& cursor = table.Cursor();
  cursor.Keys().SelectIndex(1);
  // Keys that share 200 or more bytes with the one before them encode
  // short; keys that share none take a whole third of the page. By count
  // the halves would not fit.
  auto shared = [](char c) { return StringKey(std::string(200, 'a') + c, BigSize); };
  // These keys differ from their neighbour in the first character, so nothing is shared and each
  // is stored at nearly full length.
  auto alone = [](char c) { return StringKey(std::string(BigSize - 1, c), BigSize); };
  // Begins like lone('d') and differs only at its very end, so behind that key or behind one
  // another these encode short although they are long. The first of them on a page has nothing
  // before it to share with and would need its full length.
  auto behind = [](char c) { return StringKey(std::string(1, 'd') + std::string(BigSize - 2, 'x') + c, BigSize); };
  auto lone = [](char c) { return StringKey(c + std::string(BigSize - 2, 'x'), BigSize); };
  struct TCase {
    const char* What;
    std::vector<TKey> Keys;
    std::int32_t OldCount;
  };
  // Halving seven keys by count would give 4 and 3. In the first case x, y and z together are too
  // long for the new page, so x joins the four short keys: 5 and 2. In the second case b, c and d
  // are too long for the old page, so d moves forward, and the keys behind it still share its
  // bytes: 2 and 5.
  const TCase cases[] = {
      {"the new page's first long key moves back",
       {shared('a'), shared('b'), shared('c'), shared('d'), alone('x'), alone('y'), alone('z')},
       5},
      {"the old page's last keys move forward",
       {lone('b'), lone('c'), lone('d'), behind('a'), behind('b'), behind('c'), behind('d')},
       2},
  };
  const std::int32_t payload = cursor.Buffers().GetIndexPageDataSize();
  for (const TCase& c : cases) {
    TPage* full = cursor.BTree().AllocIndexPage();
    full->SetPageType(PageTypes::Leaf);
    for (const TKey& key : c.Keys) {
      std::int32_t position = full->GetKeyCount();
      full->InsertKey(key.data(), position);
      full->SetEntryLink(position, position);
      // An entry's encoded length depends on the key before it, so it is brought up to date after
      // each insert. NeedsSplit and the used size are only right when these counts are.
      full->UpdateEntryCompression(position, true);
    }
    // A page in memory may hold more than its block takes; it is only marked as needing a split,
    // and SplitPage must bring both halves back under the limit.
    ASSERT_TRUE(full->NeedsSplit()) << c.What;
    TPage* added = cursor.BTree().AllocIndexPage();
    cursor.BTree().SplitPage(*full, *added);
    EXPECT_LE(full->GetUsedSize(), payload) << c.What;
    EXPECT_LE(added->GetUsedSize(), payload) << c.What;
    // The first key of the new page has lost the key it shared bytes with, so its counts must have
    // been worked out again. Old counts would decode to a wrong key.
    ExpectCompressionCounts(*full);
    ExpectCompressionCounts(*added);
    EXPECT_EQ(full->GetKeyCount(), c.OldCount) << c.What;
    EXPECT_EQ(added->GetKeyCount(), 7 - c.OldCount) << c.What;
    EXPECT_EQ(full->GetNextPage(), added->BlockNumber());
    EXPECT_EQ(added->GetPriorPage(), full->BlockNumber());
    for (std::int32_t n = 1; n <= 7; ++n) {
      TPage* page = n <= c.OldCount ? full : added;
      const std::int32_t at = n <= c.OldCount ? n : n - c.OldCount;
      EXPECT_EQ(KeyAt(*page, at), c.Keys[static_cast<std::size_t>(n - 1)]) << c.What << ", key " << n;
      EXPECT_EQ(page->GetEntryLink(at), n) << c.What << ", key " << n;
    }
    cursor.BTree().ReleasePage(full);
    cursor.BTree().ReleasePage(added);
  }
}

// A leaf filled to exactly its block, of short keys and of the longest a
// page takes, then given one key more at its front, in its middle or at
// its end: the tree splits it and holds every key in order. The new half
// took at once the memory it is filled toward: the keys that go on
// filling it up to its own split never move it.
TEST(BTreeSplit, TheNewHalfOfALeafFullToItsBlockIsFilledWithoutMoving) {
  // Where the extra key goes decides which half receives it, so each place is tried with each
  // length of key.
  enum class TAt { Front, Middle, End };
  struct TCase {
    const char* What;
    std::uint8_t Index;
    TKey (*KeyOf)(std::int32_t);
  };
  const TCase cases[] = {{"integers", ById, [](std::int32_t n) { return IntegerKey(n); }},
                         {"names", ByName, [](std::int32_t n) { return NameKey(n); }},
                         {"longest keys", ByBig, [](std::int32_t n) { return BigKey(n); }}};
  for (const TCase& c : cases) {
    for (const TAt at : {TAt::Front, TAt::Middle, TAt::End}) {
      SCOPED_TRACE(::testing::Message() << c.What << ", one more key at " << int(at));
      TKeyTable table{TreeFields(), TreeIndexes()};
      const std::int32_t records = table.AppendBlankRecords(400) + 399;
      TDataCursor& cursor = table.Cursor();
      cursor.Keys().SelectIndex(c.Index);
      std::vector<TKey> keys;
      std::int32_t link = 0;
      auto add = [&](std::int32_t n) {
        // The links run from 1 to the last record and then start over, because a leaf of integers
        // may hold more keys than the table has records. Links are not unique here, only keys are.
        cursor.AddKey(c.KeyOf(n).data(), link++ % records + 1);
        keys.push_back(c.KeyOf(n));
      };
      std::int32_t full = 0;
      {
        // One key has to be there first, since only an existing root page can say how many keys
        // its leaf takes at most.
        add(10);
        TPageRef root(cursor, cursor.BTree().GetRootPage());
        full = root->GetMaxKeyCount();
      }
      for (std::int32_t n = 2; n <= full; ++n) add(n * 10);
      {
        TPageRef root(cursor, cursor.BTree().GetRootPage());
        ASSERT_EQ(root->GetPageType(), PageTypes::RootLeaf);
        ASSERT_EQ(root->GetKeyCount(), full);
        ASSERT_FALSE(root->NeedsSplit()) << "a leaf holding exactly its block";
      }
      // The keys 10, 20 up to full * 10 leave gaps for the extra one. With full = 4 it is 5 at the
      // front, 4 / 2 * 10 + 5 = 25 in the middle, between 20 and 30, or 50 at the end.
      add(at == TAt::Front ? 5 : at == TAt::Middle ? full / 2 * 10 + 5 : full * 10 + 10);
      std::sort(keys.begin(), keys.end());
      ExpectSoundTree(cursor, keys);
      std::int32_t newHalf = 0;
      {
        TPageRef root(cursor, cursor.BTree().GetRootPage());
        ASSERT_EQ(root->GetKeyCount(), 2);
        newHalf = root->GetEntryLink(2);
      }
      const std::uint8_t* memory = nullptr;
      // Starting at full + 2 passes over the key that the end case has already added: with full =
      // 4 the next key is 60, not 50. These keys are above all others, so they go to the last
      // leaf, the new half.
      for (std::int32_t n = full + 2;; ++n) {
        {
          TPageRef half(cursor, newHalf);
          ASSERT_EQ(half->GetNextPage(), 0);
          // The address of the first key stands for the page's memory. It is taken on the first
          // pass, after the split, and must be the same each time until the half holds full keys;
          // one more would split it and end what this test can observe.
          if (memory == nullptr) memory = half->GetKeyPtr(1);
          ASSERT_EQ(half->GetKeyPtr(1), memory) << "the new half moved at " << half->GetKeyCount() << " keys";
          if (half->GetKeyCount() == full) break;
        }
        add(n * 10);
      }
      std::sort(keys.begin(), keys.end());
      ExpectSoundTree(cursor, keys);
    }
  }
}

// ---------------------------------------------------------------------------
// Faults of large keys and damaged trees

TEST_F(BTree, ARootOfOneEntryWhoseChildEmptiesLeavesAnEmptyIndex) {
  // Two keys a page: a root branch of one entry is not below half of what
  // its page holds, so it stands until its only child empties.
  Cursor().Keys().SelectIndex(ByBig);
  AddKeys(Cursor(), Ascending(3), BigKey);
  // After each removal the tree still has a root until the last one. The order leaves a root with
  // a single entry on the way, and the removal that empties its child must take the root along.
  for (const std::int32_t n : {3, 1, 2}) Cursor().BTree().RemoveKey(BigKey(n).data());
  EXPECT_EQ(Cursor().BTree().GetRootPage(), 0);
  EXPECT_FALSE(Cursor().FindExactKey(BigKey(1).data()));
  // The emptied index must accept keys again: this one makes a new root leaf, as the first key of
  // a new index does.
  Cursor().AddKey(BigKey(9).data(), 9);
  ExpectSoundTree(Cursor(), {BigKey(9)});
}

TEST_F(BTree, AnEmptiedBranchThatIsAnOnlyChildLeavesTheTree) {
  // Keys 1..5 make a root over two branches; after these removals the left
  // branch is its parent's only entry when its last leaf goes. The page
  // before it on its level (none here) is no sibling of it.
  Cursor().Keys().SelectIndex(ByBig);
  AddKeys(Cursor(), Ascending(5), BigKey);
  std::set<std::int32_t> present = {1, 2, 3, 4, 5};
  // This order is what brings about the only-child branch, so it must not be changed lightly. The
  // tree is checked after each removal, the last time against an empty list of keys.
  for (const std::int32_t n : {3, 5, 4, 1, 2}) {
    Cursor().BTree().RemoveKey(BigKey(n).data());
    present.erase(n);
    std::vector<TKey> keys;
    for (std::int32_t k : present) keys.push_back(BigKey(k));
    ExpectSoundTree(Cursor(), keys);
  }
}

TEST_F(BTree, AnEmptiedBranchSharingWithItsNextPageTakesItsFirstKey) {
  // After these removals a branch that is its parent's first entry empties
  // and takes an entry of the next page: its first key is new, for the
  // parents too.
  Cursor().Keys().SelectIndex(ByBig);
  AddKeys(Cursor(), Ascending(7), BigKey);
  std::set<std::int32_t> present = {1, 2, 3, 4, 5, 6, 7};
  // Key 4 goes first and then the keys at the front, which empties the leftmost branch while its
  // neighbour still has entries to give. A parent that kept the old first key would fail the check
  // of the whole tree.
  for (const std::int32_t n : {4, 1, 2, 3}) {
    Cursor().BTree().RemoveKey(BigKey(n).data());
    present.erase(n);
    std::vector<TKey> keys;
    for (std::int32_t k : present) keys.push_back(BigKey(k));
    ExpectSoundTree(Cursor(), keys);
  }
}

TEST_F(BTree, LargeKeysKeepTheirSiblingsInsideTheParent) {
  // With two keys a page, a branch that is the only child of its parent
  // empties; the page beside it on its level belongs to another parent.
  Cursor().Keys().SelectIndex(ByBig);
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::set<std::int32_t> present;
    for (std::int32_t n : Shuffled(64, seed)) {
      Cursor().AddKey(BigKey(n).data(), n);
      present.insert(n);
    }
    // The seed for removing is far from those for inserting, so no round removes in the order
    // another inserted. All 64 keys go, and the next round grows a new tree from an empty index.
    for (const std::int32_t n : Shuffled(64, seed + 100)) {
      Cursor().BTree().RemoveKey(BigKey(n).data());
      present.erase(n);
      std::vector<TKey> keys;
      for (std::int32_t k : present) keys.push_back(BigKey(k));
      ExpectSoundTree(Cursor(), keys);
      if (HasFailure()) return;
    }
  }
}

// With two keys a page, every split leaves one half full. Keys that keep
// coming in where the full half stands split it again, its parent and every
// page up to a new root: the tree grew a level for every key and refused
// the key that would make it deeper than a path may be.
TEST_F(BTree, TheLargestKeysInAnyOrderKeepTheTreeShallow) {
  constexpr std::int32_t Count = 300;
  std::vector<std::int32_t> descending = Ascending(Count);
  std::reverse(descending.begin(), descending.end());
  // Keys between the ones already there, closing in on one of them.
  std::vector<std::int32_t> towardFirst = descending;
  // Keys 0 and 301 go in first, then 300 down to 1: each new key lands between 0 and the one
  // before it. The other list does the same towards 301, so the inserts keep hitting one spot
  // inside the tree and not its edge.
  towardFirst.insert(towardFirst.begin(), {0, Count + 1});
  std::vector<std::int32_t> towardLast = Ascending(Count);
  towardLast.insert(towardLast.begin(), {0, Count + 1});
  std::vector<std::int32_t> bothEnds;
  // Alternates between the ends and meets in the middle: 1, 300, 2, 299 and so on, up to 150 and
  // 151 as the last two.
  for (std::int32_t i = 0; i < Count; ++i) bothEnds.push_back(i % 2 == 0 ? 1 + i / 2 : Count - i / 2);
  const struct {
    const char* Name;
    std::vector<std::int32_t> Order;
  } cases[] = {{"ascending", Ascending(Count)},
               {"descending", descending},
               {"descending between two keys", towardFirst},
               {"ascending between two keys", towardLast},
               {"from both ends", bothEnds},
               {"shuffled", Shuffled(Count, 7)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKeyTable table(TreeFields(), TreeIndexes());
    TDataCursor& cursor = table.Cursor();
    // Two cases use the keys 0 to 301, and key n is linked to record n + 1. The links reach 302,
    // which is Count + 2.
    table.AppendBlankRecords(Count + 2);
    cursor.Keys().SelectIndex(ByBig);
    std::vector<TKey> keys;
    for (const std::int32_t n : c.Order) {
      ASSERT_EQ(EngineErrorCode([&] { cursor.AddKey(BigKey(n).data(), n + 1); }), 0)
          << "key " << keys.size() + 1 << ", the tree " << WalkTree(cursor).Depth << " levels deep";
      keys.push_back(BigKey(n));
    }
    // Sorted by the cursor's own comparison, so the expected order is the one the tree uses and
    // not simply that of the bytes.
    std::sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
      return cursor.CompareKeys(a.data(), b.data(), cursor.Keys().KeySize()) < 0;
    });
    ExpectSoundTree(cursor, keys);
    // Pages of one or two entries: twice the levels of a binary tree at most.
    EXPECT_LE(WalkTree(cursor).Depth, 2 * 9);
  }
}

TEST_F(BTree, ARootSplitBelowTheTopIsCorruptionNotAFullTable) {
  Cursor().Keys().SelectIndex(ById);
  AddKeys(Cursor(), Ascending(200), [](std::int32_t n) { return IntegerKey(n); });
  std::int32_t leftLeaf = 0;
  {
    TPageRef root(Cursor(), Cursor().BTree().GetRootPage());
    ASSERT_EQ(root->GetPageType(), PageTypes::RootBranch);
    leftLeaf = root->GetEntryLink(1);
  }
  {
    TPageRef leaf(Cursor(), leftLeaf);
    // Marks a leaf below the root branch as a root. Nothing notices until that page has to split,
    // when a root would be given a new page above it although it is not at the top of the path.
    leaf->SetPageType(PageTypes::RootLeaf);
  }
  std::int32_t code = 0;
  // Keys 0, -1, -2 and so on are below the existing ones, so they go into the leftmost leaf, the
  // marked one, until it is full. The loop ends at the first error or after 200 keys, which would
  // leave the code at 0 and fail the check.
  for (std::int32_t n = 0; n > -200 && code == 0; --n)
    code = EngineErrorCode([&] { Cursor().AddKey(IntegerKey(n).data(), 1); });
  EXPECT_EQ(code, BRISEL_INDEXCORRUPT);
}

TEST_F(BTree, ABranchThatLinksBackToItselfIsCorruptionNotAnEndlessDescent) {
  Cursor().Keys().SelectIndex(ById);
  AddKeys(Cursor(), Ascending(200), [](std::int32_t n) { return IntegerKey(n); });
  const std::int32_t root = Cursor().BTree().GetRootPage();
  {
    TPageRef page(Cursor(), root);
    ASSERT_EQ(page->GetPageType(), PageTypes::RootBranch);
    // With every entry pointing at the root, the descent comes back to the same branch whatever
    // the key is. It can end only through a limit on the depth or a check of the path.
    for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) page->SetEntryLink(n, root);
  }
  // The two lookups go down with different amounts of checking, so both must notice the loop by
  // themselves. Their answers are dropped because only the raised error matters.
  for (const bool firstKeys : {false, true}) {
    SCOPED_TRACE(firstKeys ? "checking first keys" : "finding");
    EXPECT_EQ(EngineErrorCode([&] {
                static_cast<void>(firstKeys ? Cursor().BTree().KeyPointsToRecord(IntegerKey(7).data(), 7)
                                            : Cursor().FindExactKey(IntegerKey(7).data()));
              }),
              BRISEL_INDEXCORRUPT);
  }
}

TEST_F(BTree, VerificationFindsDamage) {
  Cursor().Keys().SelectIndex(ById);
  const auto keys = AddKeys(Cursor(), Ascending(300), [](std::int32_t n) { return IntegerKey(n); });
  const std::int32_t root = Cursor().BTree().GetRootPage();
  // Shows that the tree passes before it is damaged; otherwise the failures below would prove
  // nothing. A null first key means that none is expected, and 300 is the number of keys the index
  // should hold.
  ASSERT_TRUE(Cursor().BTree().VerifyIndexPage(root, nullptr, 300));
  std::int32_t child = 0;
  {
    TPageRef page(Cursor(), root);
    // The second child is used because its first key decides between two root entries. A wrong key
    // in the root can then send a search to the wrong child.
    child = page->GetEntryLink(2);
  }
  struct TCase {
    const char* What;
    std::function<void(TPage& root, TPage& child)> Damage;
    std::function<void(TPage& root, TPage& child)> Repair;
    // A lookup reads only one path, so damage beside it stays hidden: a wrong count or a wrong
    // link at entry 3 does not disturb the child's first key. When the root carries the child's
    // second key instead, the first one seems to belong to entry 1, and the lookup fails.
    bool StillFindsKey;  // KeyPointsToRecord for the child's first key
  };
  const TCase cases[] = {
      {"a key count one too high", [](TPage& r, TPage&) { r.IncEntryKeyCount(2); },
       [](TPage& r, TPage&) { r.DecEntryKeyCount(2); }, true},
      {"a record number beyond the data file", [&](TPage&, TPage& c) { c.SetEntryLink(3, Records + 1); },
       [](TPage&, TPage& c) { c.SetEntryLink(3, IntegerOfKey(KeyAt(c, 3))); }, true},
      {"a record number 0", [&](TPage&, TPage& c) { c.SetEntryLink(3, 0); },
       [](TPage&, TPage& c) { c.SetEntryLink(3, IntegerOfKey(KeyAt(c, 3))); }, true},
      {"a branch key that is not its child's first key", [](TPage& r, TPage& c) { r.SetKey(KeyAt(c, 2).data(), 2); },
       [](TPage& r, TPage& c) { r.SetKey(KeyAt(c, 1).data(), 2); }, false},
  };
  for (const TCase& c : cases) {
    TKey first;
    {
      TPageRef r(Cursor(), root);
      TPageRef ch(Cursor(), child);
      // Read before the damage is done, and kept as a copy for the lookup after both page
      // references have ended.
      first = KeyAt(*ch, 1);
      c.Damage(*r, *ch);
    }
    EXPECT_FALSE(Cursor().BTree().VerifyIndexPage(root, nullptr, 300)) << c.What;
    const std::int32_t record = IntegerOfKey(first);
    EXPECT_EQ(Cursor().BTree().KeyPointsToRecord(first.data(), record), c.StillFindsKey) << c.What;
    {
      TPageRef r(Cursor(), root);
      TPageRef ch(Cursor(), child);
      c.Repair(*r, *ch);
    }
    EXPECT_TRUE(Cursor().BTree().VerifyIndexPage(root, nullptr, 300)) << c.What << ", repaired";
  }
  EXPECT_FALSE(Cursor().BTree().VerifyIndexPage(root, nullptr, 299)) << "the index's key count";
  // The tree begins with key 1, so expecting 2 must fail although the pages are sound. This is the
  // same comparison that holds a branch entry against its child's first key.
  EXPECT_FALSE(Cursor().BTree().VerifyIndexPage(root, IntegerKey(2).data(), 300)) << "the expected first key";
  EXPECT_FALSE(Cursor().BTree().VerifyIndexPage(0, nullptr, 300));
  ExpectSoundTree(Cursor(), keys);
}

// ---------------------------------------------------------------------------
// Duplicates, record sets

TEST_F(BTree, DuplicatesAreNamedByTheirIndex) {
  EXPECT_TRUE(Cursor().BTree().IsUniqueIndex(0));
  Cursor().Keys().SelectIndex(ById);
  Cursor().AddKey(IntegerKey(1).data(), 1);
  EXPECT_TRUE(Cursor().BTree().KeyExists(IntegerKey(1).data()));
  EXPECT_FALSE(Cursor().BTree().KeyExists(IntegerKey(2).data()));
  // The error takes the index name from the active index, so selecting another one is enough to
  // change it. No duplicate has to exist, because RaiseDuplicateKey raises without looking for
  // one.
  for (const auto& [index, name] : {std::pair<std::uint8_t, std::string>{0, "Primary"}, {ById, "ById"}}) {
    Cursor().Keys().SelectIndex(index);
    const EBriselEngineError error = RaisedEngineError([&] { Cursor().BTree().RaiseDuplicateKey(); });
    EXPECT_EQ(error.ErrorCode, BRISEL_KEYVIOL);
    EXPECT_EQ(error.IndexName, name);
    EXPECT_EQ(error.TableName, "Tree");
  }
}

TEST_F(BTree, KeyRunsBecomeRecordSets) {
  Cursor().Keys().SelectIndex(ById);
  // Keys 2, 4, ... 600 over several leaves, key n linked to record n / 2.
  for (std::int32_t n = 2; n <= 600; n += 2) Cursor().AddKey(IntegerKey(n).data(), n / 2);
  // The list covers a high key below the starting entry (1, 2, 3), between two keys (251), on a
  // key (400), on the last key (600) and beyond it (1000). For the first three the run is empty
  // and no record may be set.
  for (const std::int32_t high : {1, 2, 3, 251, 400, 600, 1000}) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(Records);
    // From the first leaf, position 2 (key 4).
    TPage* page = nullptr;
    // Goes down along the first entries to the leftmost leaf, giving up each branch before taking
    // its child. The leaf stays held, since the run starts from it.
    std::int32_t pageNo = Cursor().BTree().GetRootPage();
    for (;;) {
      ASSERT_TRUE(Cursor().BTree().GetIndexPage(pageNo, page));
      if (page->IsLeaf()) break;
      pageNo = page->GetEntryLink(1);
      Cursor().BTree().ReleasePage(page);
    }
    // Starting at position 2 leaves out key 2, so record 1 must stay clear. This shows that the
    // run begins where it is told and not at the start of the leaf.
    std::int32_t position = 2;
    bool restart = true;
    Cursor().BTree().AddKeysToBitmap(page, bitmap, restart, position, IntegerKey(high).data());
    EXPECT_FALSE(restart);
    Cursor().BTree().ReleasePage(page);
    // Key n belongs to record n / 2, so the last record is half the high key, at most 300. For 251
    // it is 125, and the records 2 to 125 make 124; for a high key of 1 it is 0, and the count is
    // held at 0 instead of -1.
    const std::int32_t last = std::min(high, 600) / 2;
    EXPECT_EQ(bitmap.CountSet(), std::max(0, last - 1)) << high;
    for (std::int32_t record = 1; record <= Records; ++record)
      EXPECT_EQ(bitmap.IsRecordSet(record), record >= 2 && record <= last) << high << ", record " << record;
  }
}

// ---------------------------------------------------------------------------
// A lost index file

TEST(IndexRebuild, ALostIndexFileGetsItsPrimaryIndexBack) {
  TKeyTable table(Numbered({MakeField("ID", TDataType::Integer)}), {});
  std::vector<std::int32_t> live;
  std::vector<std::int32_t> gone;
  for (std::int32_t n = 1; n <= 250; ++n) {
    // Every fourth of the 250 records is deleted, 62 in all, and 188 stay. The rebuilt index must
    // pass over the deleted ones, which are still there in the data file.
    const bool deleted = n % 4 == 0;
    std::int32_t recordID = 0;
    table.AppendRecord([&](TRecord& record) {
      if (deleted) record.SetStatus(RecordStatus::Deleted);
      recordID = record.GetRecordID();
    });
    (deleted ? gone : live).push_back(recordID);
  }
  // The headers are forced out with the pages, so the data file on disk is complete by itself.
  // After this only the index file is missing, not part of the data.
  table.Table().FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
  table.Close();
  ASSERT_EQ(std::remove((table.Folder / "Tree.idx").c_str()), 0);

  table.Open();
  TDataCursor& cursor = table.Cursor();
  ASSERT_TRUE(cursor.Table()->IndexRecreated());
  EXPECT_EQ(cursor.Table()->GetIndexDef(0), DefaultPrimaryIndexDefinition());
  EXPECT_EQ(cursor.Table()->GetIndexDef(TextIndexNumber), EmptyTextIndexDefinition());
  // The count must match the live records only, so it has to be found again along with the index;
  // the 62 deleted ones may not be in it.
  EXPECT_EQ(cursor.Table()->GetRecordCount(), static_cast<std::int32_t>(live.size()));
  EXPECT_EQ(cursor.Keys().ActiveIndex(), 0);
  std::vector<TKey> keys;
  for (const std::int32_t id : live) keys.push_back(IntegerKey(id));
  ExpectSoundTree(cursor, keys);
  // The records were appended one after another to an empty table, so a record's ID is also its
  // number. That is why the same value serves as key and as link.
  for (std::size_t i = 0; i < live.size(); ++i)
    EXPECT_TRUE(cursor.BTree().KeyPointsToRecord(IntegerKey(live[i]).data(), live[i])) << live[i];
  for (const std::int32_t id : gone) EXPECT_FALSE(cursor.FindExactKey(IntegerKey(id).data())) << id;

  // The rebuilt index was written: it is there for the next open.
  table.Close();
  // A second opening tells a rebuilt index on disk from one that was only in memory: this time the
  // file is found, nothing is recreated, and the keys are the same.
  table.Open();
  EXPECT_FALSE(table.Cursor().Table()->IndexRecreated());
  ExpectSoundTree(table.Cursor(), keys);
}

// ---------------------------------------------------------------------------
// Random inserts and removals against a model

namespace {

constexpr std::int32_t StressOperations = 20000;
constexpr std::int32_t CheckEvery = 1000;

// One row for each way an index can store its keys. The name becomes part of the test's name, and
// the other two fields choose the index and also the random seed.
struct TStressConfig {
  const char* Name;
  bool Unique;
  std::uint8_t Compression;
};

const TStressConfig StressConfigs[] = {
    {"UniqueNotCompressed", true, KeyCompression::None},
    {"UniqueDuplicateBytes", true, KeyCompression::DuplicateByte},
    {"UniqueTrailingBytes", true, KeyCompression::TrailingByte},
    {"UniqueFullyCompressed", true, KeyCompression::Full},
    {"NotUniqueNotCompressed", false, KeyCompression::None},
    {"NotUniqueDuplicateBytes", false, KeyCompression::DuplicateByte},
    {"NotUniqueTrailingBytes", false, KeyCompression::TrailingByte},
    {"NotUniqueFullyCompressed", false, KeyCompression::Full},
};

// The largest keys a 1024-byte page allows: mostly short texts from a few
// letters (long runs of zeros behind them, prefixes shared with their
// neighbours), some long ones, a few nulls; an index that is not unique
// gets the suffix.
TKey RandomBigKey(std::mt19937& rng, bool unique, std::int32_t suffix) {
  static const std::vector<std::string> alphabet = {"a", "b", "c", "ab"};
  // The key starts as zeros, and a null keeps them: in one of 64 cases the first byte stays 0 and
  // no text is written. An index that is not unique has extra bytes at the end for the suffix.
  TKey key(static_cast<std::size_t>(BigSize) + 2 + (unique ? 0 : KeySuffixSize), 0);
  if (rng() % 64 != 0) {
    std::string text = RandomText(rng, alphabet, 10);
    if (rng() % 3 == 0) text = std::string(rng() % 330, 'm') + text;
    // Cut to the field's size, since the run of up to 329 letters and the random text together
    // could be longer than the field and its buffer in the key.
    text.resize(std::min<std::size_t>(text.size(), BigSize));
    key[0] = 1;
    StringToKey(key.data() + 1, static_cast<std::size_t>(BigSize) + 1, text, false);
  }
  // The suffix takes the last bytes of the key, also behind a null. A number that grows with each
  // call makes equal texts, and nulls, into different keys, as an index that allows duplicates
  // needs.
  if (!unique) IntegerToKey(suffix, key.data() + key.size() - KeySuffixSize);
  return key;
}

}  // namespace

// Holds no state of its own: each test builds a table with a single index for the configuration it
// is given, so the configurations do not affect one another.
class BTreeStress : public ::testing::TestWithParam<TStressConfig> {};

TEST_P(BTreeStress, RandomInsertsAndRemovalsMatchAModel) {
  const TStressConfig& config = GetParam();
  const auto fields = TreeFields();
  TKeyTable table(fields, {IndexOn(fields, {3}, config.Unique, config.Compression, {}, false, "Stressed")});
  TDataCursor& cursor = table.Cursor();
  const std::int32_t records = table.AppendBlankRecords(997) + 996;
  cursor.Keys().SelectIndex(1);
  const std::int32_t size = cursor.Keys().KeySize();
  // The model sorts with the cursor's comparison over the full key. The walk of the tree can then
  // be compared with it one by one, and a difference in order counts as much as a missing key.
  auto before = [&](const TKey& a, const TKey& b) { return cursor.CompareKeys(a.data(), b.data(), size) < 0; };
  std::multiset<TKey, decltype(before)> model(before);
  std::vector<TKey> pool;  // the model's keys, for picking one at random
  // Each configuration has its own fixed seed, so the eight runs use different sequences and a
  // failure comes back on the next run.
  std::mt19937 rng(20240611u + config.Compression + (config.Unique ? 0u : 100u));
  std::int32_t suffix = 0;
  std::int32_t checks = 0;

  // The whole tree against the model; the ordinals of a sample of keys, or
  // of all of them. Now and then every page goes through the disk: encoded,
  // written, read and decoded.
  auto check = [&](bool allOrdinals) {
    const std::vector<TKey> expected(model.begin(), model.end());
    const TTreeShape shape = WalkTree(cursor);
    ASSERT_TRUE(shape.Keys == expected) << "the tree holds " << shape.Keys.size() << " keys, the model "
                                        << expected.size();
    // An empty index has no root page, and verifying page 0 answers false, so the check must stop
    // here.
    if (expected.empty()) {
      ASSERT_EQ(cursor.BTree().GetRootPage(), 0);
      return;
    }
    ASSERT_TRUE(cursor.BTree().VerifyIndexPage(cursor.BTree().GetRootPage(), nullptr,
                                               static_cast<std::int64_t>(expected.size())));
    // Looking up an ordinal goes down the tree once for each key, so about 32 are sampled: with
    // 640 keys the step is 20. Fewer than 64 keys give a step of 1 and are all checked.
    const std::size_t step = allOrdinals ? 1 : std::max<std::size_t>(1, expected.size() / 32);
    for (std::size_t i = 0; i < expected.size(); i += step)
      ASSERT_EQ(OrdinalOf(cursor, expected[i]), static_cast<std::int32_t>(i + 1)) << "key " << i;
    if (++checks % 4 == 0) {
      // The changes must be written before the buffers are dropped, or they would be lost. The
      // operations that follow then work on pages decoded from the file, which tests the
      // compressed form as well.
      table.Table().FlushBuffers();
      table.Table().DiscardBuffers({.ReloadHeaders = true, .ReloadIndexDefinitions = true});
    }
  };
  // Makes a key and answers whether it is new, so callers add no duplicates. It also compares
  // KeyExists with the model each time, which covers keys that are present and keys that are not.
  auto newKey = [&](TKey& key) {
    key = RandomBigKey(rng, config.Unique, ++suffix);
    const bool known = model.count(key) > 0;
    EXPECT_EQ(cursor.BTree().KeyExists(key.data()), known);
    return !known;
  };
  auto link = [&] { return static_cast<std::int32_t>(rng() % static_cast<unsigned>(records)) + 1; };

  for (std::int32_t op = 1; op <= StressOperations; ++op) {
    const unsigned choice = rng() % 100;
    TKey key;
    // Of 100 draws 55 insert, 35 remove and 10 replace, so the tree grows by about one key in five
    // operations. An empty pool always leads to an insert, since there is nothing to pick.
    if (choice < 55 || pool.empty()) {
      if (newKey(key)) {
        cursor.AddKey(key.data(), link());
        model.insert(key);
        pool.push_back(key);
      }
    } else {
      const std::size_t at = rng() % pool.size();
      if (choice < 90) {
        cursor.BTree().RemoveKey(pool[at].data());
        // Erasing through find takes out a single entry; erasing by value would remove all equal
        // ones. This has to come before the pool entry is overwritten, because the key is read
        // from there.
        model.erase(model.find(pool[at]));
        // The last key fills the gap, so removing costs the same wherever it happens. The order of
        // the pool does not matter, as keys are picked from it at random.
        pool[at] = pool.back();
        pool.pop_back();
      } else if (newKey(key)) {
        cursor.BTree().ReplaceKey(pool[at].data(), key.data(), link());
        model.erase(model.find(pool[at]));
        model.insert(key);
        pool[at] = key;
      }
    }
    if (op % CheckEvery == 0) {
      // A fatal check inside the lambda ends only the lambda. This wrapper passes the failure on
      // and ends the test, which would otherwise run on with a damaged tree.
      ASSERT_NO_FATAL_FAILURE(check(op == StressOperations)) << "after " << op;
    }
  }
  // Makes sure that the removals below start from a tree of real size; a sequence that stayed
  // small would pass without testing much.
  ASSERT_GT(pool.size(), 1000u);

  std::shuffle(pool.begin(), pool.end(), rng);
  for (std::size_t i = 0; i < pool.size(); ++i) {
    cursor.BTree().RemoveKey(pool[i].data());
    model.erase(model.find(pool[i]));
    // Checks at the first removal, after each further thousand, and once more when the last key
    // has gone, which is the case without a root.
    if (i % CheckEvery == 0 || model.empty()) {
      ASSERT_NO_FATAL_FAILURE(check(false)) << "removing, " << i;
    }
  }
  EXPECT_EQ(cursor.BTree().GetRootPage(), 0);
}

// An empty index built at once from keys in order (as a temporary result's
// index is at the end of its fill) is the tree those keys make: for a
// single key, a page's worth and several levels, it holds the keys in
// their order with each one's record and ordinal, passes the consistency
// check before and after its pages go through the disk, and takes further
// inserts and removals like any other tree.
TEST_P(BTreeStress, KeysLoadedInOrderMakeASoundTree) {
  const TStressConfig& config = GetParam();
  const auto fields = TreeFields();
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{40}, std::size_t{2500}}) {
    SCOPED_TRACE(std::to_string(count) + " keys");
    TKeyTable table(fields, {IndexOn(fields, {3}, config.Unique, config.Compression, {}, false, "Loaded")});
    TDataCursor& cursor = table.Cursor();
    const std::int32_t records = table.AppendBlankRecords(997) + 996;
    cursor.Keys().SelectIndex(1);
    const std::int32_t size = cursor.Keys().KeySize();
    auto before = [&](const TKey& a, const TKey& b) { return cursor.CompareKeys(a.data(), b.data(), size) < 0; };
    std::mt19937 rng(20261214u + config.Compression + (config.Unique ? 0u : 100u));
    // The set sorts the keys and drops repeated ones, which a unique index meets with nulls and
    // short texts. The loop therefore counts the keys kept and not the keys made.
    std::set<TKey, decltype(before)> distinct(before);
    std::int32_t suffix = 0;
    while (distinct.size() < count) distinct.insert(RandomBigKey(rng, config.Unique, ++suffix));
    std::vector<TKey> expected(distinct.begin(), distinct.end());
    std::vector<std::uint8_t> keys;
    std::vector<std::int32_t> links;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The keys lie end to end in one buffer, each as long as the index's key, and links[i]
      // belongs to the i-th of them. Both lists must have the same length and follow the tree's
      // order.
      keys.insert(keys.end(), expected[i].begin(), expected[i].end());
      links.push_back(static_cast<std::int32_t>(i % static_cast<std::size_t>(records)) + 1);
    }
    cursor.BTree().LoadSortedKeys(keys.data(), links.data(), expected.size());

    // Takes the expected keys by reference, so it can be used again after the list is replaced
    // below. Ordinals are sampled: 2500 keys give a step of 39, fewer than 128 a step of 1.
    const auto check = [&] {
      ASSERT_TRUE(WalkTree(cursor).Keys == expected);
      ASSERT_TRUE(cursor.BTree().VerifyIndexPage(cursor.BTree().GetRootPage(), nullptr,
                                                 static_cast<std::int64_t>(expected.size())));
      for (std::size_t i = 0; i < expected.size(); i += std::max<std::size_t>(1, expected.size() / 64)) {
        ASSERT_EQ(OrdinalOf(cursor, expected[i]), static_cast<std::int32_t>(i + 1)) << "key " << i;
      }
    };
    ASSERT_NO_FATAL_FAILURE(check());
    // The links can be compared only here, as long as expected[i] and links[i] still belong
    // together. The later changes replace the list of keys but not the list of links.
    for (std::size_t i = 0; i < expected.size(); i += std::max<std::size_t>(1, expected.size() / 16)) {
      EXPECT_TRUE(cursor.BTree().KeyPointsToRecord(expected[i].data(), links[i])) << "key " << i;
    }
    table.Table().FlushBuffers();
    table.Table().DiscardBuffers({.ReloadHeaders = true, .ReloadIndexDefinitions = true});
    ASSERT_NO_FATAL_FAILURE(check()) << "read back";

    // Further changes: a few new keys and the removal of every third one.
    for (int added = 0; added < 50; ++added) {
      const TKey key = RandomBigKey(rng, config.Unique, ++suffix);
      if (distinct.count(key) > 0) continue;
      cursor.AddKey(key.data(), 1);
      distinct.insert(key);
    }
    std::size_t n = 0;
    for (auto it = distinct.begin(); it != distinct.end();) {
      // Counting from 0, the keys 0, 3, 6 and so on are removed and the others stay. The smallest
      // key is always among them, so the first keys in the branches have to change as well.
      if (n++ % 3 != 0) {
        ++it;
        continue;
      }
      // The tree's removal comes first because it reads the key out of the set's element; erasing
      // that element before would leave the pointer dangling. Erase then gives the next element to
      // go on with.
      cursor.BTree().RemoveKey(it->data());
      it = distinct.erase(it);
    }
    expected.assign(distinct.begin(), distinct.end());
    if (expected.empty()) continue;
    ASSERT_NO_FATAL_FAILURE(check()) << "changed";
  }
}

// Keys in order fill each page at its end, and a split then hands the
// page's memory to its new half; in reverse order they fill pages at their
// front, from both ends in turn on both sides. In every order the tree
// holds its keys in order with their ordinals, also where a change that
// added keys (and split pages) was undone, and reads back the same after
// its pages went through the disk.
TEST_P(BTreeStress, KeysInAnyOrderAndUndoneChangesKeepTheTreeSound) {
  enum class TOrder { Ascending, Descending, BothEnds };
  const TStressConfig& config = GetParam();
  const auto fields = TreeFields();
  for (const TOrder order : {TOrder::Ascending, TOrder::Descending, TOrder::BothEnds}) {
    SCOPED_TRACE(::testing::Message() << "order " << int(order));
    // Names of up to 200 bytes, four to a page uncompressed: the largest
    // keys, two to a page, make a tree as deep as its keys are many when
    // they come in reverse order.
    TKeyTable table(fields, {IndexOn(fields, {2}, config.Unique, config.Compression, {}, false, "Ordered")});
    TDataCursor& cursor = table.Cursor();
    const std::int32_t records = table.AppendBlankRecords(997) + 996;
    cursor.Keys().SelectIndex(1);
    const std::int32_t size = cursor.Keys().KeySize();
    auto before = [&](const TKey& a, const TKey& b) { return cursor.CompareKeys(a.data(), b.data(), size) < 0; };
    std::mt19937 rng(20261218u + config.Compression + (config.Unique ? 0u : 100u));
    std::set<TKey, decltype(before)> distinct(before);
    std::int32_t suffix = 0;
    constexpr std::size_t Count = 900;
    static const std::vector<std::string> alphabet = {"a", "b", "c", "ab"};
    while (distinct.size() < Count) {
      TKey key(static_cast<std::size_t>(size), 0);
      key[0] = 1;
      std::string text = RandomText(rng, alphabet, 12);
      if (rng() % 4 == 0) text = std::string(rng() % 150, 'm') + text;
      text.resize(std::min<std::size_t>(text.size(), NameSize));
      StringToKey(key.data() + 1, static_cast<std::size_t>(NameSize) + 1, text, false);
      // Only here does the suffix grow, and it makes each key different. In a unique index equal
      // texts are dropped by the set instead, and the loop goes on until 900 keys are there.
      if (!config.Unique) IntegerToKey(++suffix, key.data() + key.size() - KeySuffixSize);
      distinct.insert(key);
    }
    const std::vector<TKey> sorted(distinct.begin(), distinct.end());
    std::vector<std::size_t> sequence;
    for (std::size_t i = 0; i < Count; ++i) {
      switch (order) {
        case TOrder::Ascending: sequence.push_back(i); break;
        case TOrder::Descending: sequence.push_back(Count - 1 - i); break;
        // Takes indexes from both ends in turn: 0, 899, 1, 898 and so on, ending with 449 and 450.
        // Each index comes up exactly once.
        case TOrder::BothEnds: sequence.push_back(i % 2 == 0 ? i / 2 : Count - 1 - i / 2); break;
      }
    }
    std::set<TKey, decltype(before)> model(before);
    const auto check = [&] {
      const std::vector<TKey> expected(model.begin(), model.end());
      ASSERT_TRUE(WalkTree(cursor).Keys == expected) << "the tree holds other keys than the " << expected.size();
      ASSERT_TRUE(cursor.BTree().VerifyIndexPage(cursor.BTree().GetRootPage(), nullptr,
                                                 static_cast<std::int64_t>(expected.size())));
      for (std::size_t i = 0; i < expected.size(); i += std::max<std::size_t>(1, expected.size() / 64)) {
        ASSERT_EQ(OrdinalOf(cursor, expected[i]), static_cast<std::int32_t>(i + 1)) << "key " << i;
      }
    };
    // Runs of three keys; every fourth run is added in a change that is
    // then undone.
    constexpr std::size_t Run = 3;
    for (std::size_t at = 0; at < Count; at += Run) {
      // Runs are counted from 0, so the fourth, at key 9, is the first to be undone. Of the 300
      // runs 75 are undone and 675 keys stay. The very last run is one of them, so the final check
      // follows directly on an undone change.
      const bool undone = at / Run % 4 == 3;
      if (undone) {
        // The write lock is taken before the change begins and given up only after it was undone,
        // so the lock covers the whole change.
        table.Table().WriteLock();
        table.Table().BeginChange();
      }
      for (std::size_t i = at; i < std::min(at + Run, Count); ++i) {
        const TKey& key = sorted[sequence[i]];
        cursor.AddKey(key.data(), static_cast<std::int32_t>(i % static_cast<std::size_t>(records)) + 1);
        // Keys of an undone run never enter the model. Splits they caused must vanish with them,
        // or the walk of the tree would find more keys than expected.
        if (!undone) model.insert(key);
      }
      if (undone) {
        table.Table().UndoChange();
        table.Table().WriteUnlock();
      }
      if (at % 150 == 0) ASSERT_NO_FATAL_FAILURE(check()) << "after " << at;
    }
    ASSERT_NO_FATAL_FAILURE(check());
    table.Table().FlushBuffers();
    table.Table().DiscardBuffers({.ReloadHeaders = true, .ReloadIndexDefinitions = true});
    ASSERT_NO_FATAL_FAILURE(check()) << "read back";
  }
}

// Runs each of the three tests with each of the eight configurations. The framework allows only
// letters, digits and underscores in these names and wants them unique, so a new row needs a name
// of that form.
INSTANTIATE_TEST_SUITE_P(EveryCompression, BTreeStress, ::testing::ValuesIn(StressConfigs),
                         [](const ::testing::TestParamInfo<TStressConfig>& param) {
                           return std::string(param.param.Name);
                         });
