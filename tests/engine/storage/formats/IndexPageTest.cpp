// Index pages: the stored form in every compression mode, encode and decode
// agreeing (a seeded property test), the incrementally kept used size, the
// split rules, and pages whose counts are impossible.
#include "engine/storage/formats/IndexPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/storage/formats/IndexFile.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"
#include "tests/support/TableFixtures.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class IndexPages : public ::testing::Test {
 protected:
  void SetUp() override { Data.SetIndexPageSize(PageSize); }

  // A page of index 1 laid out as asked.
  std::unique_ptr<TPage> NewPage(std::uint16_t keySize, bool unique, std::uint8_t compression,
                                 std::uint8_t type = PageTypes::RootLeaf, bool noStatistics = false) {
    TIndexDefinition d;
    d.IndexName = "ByKey";
    d.KeySize = keySize;
    d.Unique = unique;
    d.Compression = compression;
    d.NoKeyStatistics = noStatistics;
    Index.RedefineIndex(1, d);
    auto page = std::make_unique<TPage>(Index);
    page->Clear(1);
    page->SetPageType(type);
    return page;
  }
  // Appends key with link the way the B-tree does.
  static void Append(TPage& page, const TBytes& key, std::int32_t link) {
    std::int32_t position = page.GetKeyCount();
    page.InsertKey(key.data(), position);
    page.SetEntryLink(position, link);
    page.SetEntryKeyCount(position, 0);
    page.UpdateEntryCompression(position, true);
  }
  TBytes Image(TPage& page) {
    TBytes image(static_cast<std::size_t>(PageSize));
    page.StoreImage(image);
    return image;
  }
  // A page of the same layout loaded from image.
  std::unique_ptr<TPage> Load(const TBytes& image) {
    auto page = std::make_unique<TPage>(Index);
    page->Clear(1);
    page->LoadImage(image);
    return page;
  }

  std::int32_t PageSize = 1024;
  TDataEngine Engine;
  TTestTableFiles Table{Engine};
  TDataFile Data{Engine, Table};
  TIndexFile Index{Engine, Table, Data};
};

TBytes Payload(const TBytes& image, std::size_t count) {
  return TBytes(image.begin() + PageHeaderSize, image.begin() + PageHeaderSize + static_cast<std::ptrdiff_t>(count));
}

const TBytes KeyA = {1, 0, 0, 0, 5, 0, 0, 0, 0};
const TBytes KeyB = {1, 0, 0, 0, 6, 0, 0, 0, 0};

}  // namespace

TEST_F(IndexPages, StoredFormOfEachCompressionMode) {
  struct TCase {
    std::uint8_t Compression;
    TBytes Entries;
  };
  const TCase cases[] = {
      {KeyCompression::None, {1, 0, 0, 0, 5, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 8, 0, 0, 0}},
      // The second key shares four bytes: 10 bytes instead of 13.
      {KeyCompression::DuplicateByte, {0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 7, 0, 0, 0, 4, 6, 0, 0, 0, 0, 8, 0, 0, 0}},
      {KeyCompression::TrailingByte, {4, 1, 0, 0, 0, 5, 7, 0, 0, 0, 4, 1, 0, 0, 0, 6, 8, 0, 0, 0}},
      {KeyCompression::Full, {0, 4, 1, 0, 0, 0, 5, 7, 0, 0, 0, 4, 4, 6, 8, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Compression));
    auto page = NewPage(9, true, c.Compression);
    page->SetPriorPage(3);
    page->SetNextPage(0x0102);
    Append(*page, KeyA, 7);
    Append(*page, KeyB, 8);
    const TBytes image = Image(*page);
    const std::uint16_t used = c.Compression == KeyCompression::None ? 0 : static_cast<std::uint16_t>(c.Entries.size());
    EXPECT_EQ(TBytes(image.begin(), image.begin() + PageHeaderSize),
              (TBytes{PageTypes::RootLeaf, 2, 0, 3, 0, 0, 0, 2, 1, 0, 0, static_cast<std::uint8_t>(used), 0}));
    EXPECT_EQ(Payload(image, c.Entries.size()), c.Entries);
    EXPECT_TRUE(std::all_of(image.begin() + PageHeaderSize + static_cast<std::ptrdiff_t>(c.Entries.size()), image.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(page->GetUsedSize(), used);

    auto back = Load(image);
    EXPECT_EQ(back->GetKeyCount(), 2);
    EXPECT_EQ(TBytes(back->GetKeyPtr(2), back->GetKeyPtr(2) + 9), KeyB);
    EXPECT_EQ(back->GetEntryLink(1), 7);
    EXPECT_EQ(back->GetPriorPage(), 3);
    EXPECT_EQ(back->GetUsedSize(), used);
  }
}

TEST_F(IndexPages, NonUniqueKeysKeepTheirSuffixWhole) {
  // Key fields 03 00 00 00 00, then the RecordID suffix 00 00 00 07.
  const TBytes key = {3, 0, 0, 0, 0, 0, 0, 0, 7};
  auto page = NewPage(9, false, KeyCompression::TrailingByte);
  Append(*page, key, 1);
  EXPECT_EQ(page->GetTrailingCount(1), 4) << "only the zeros before the suffix count";
  EXPECT_EQ(Payload(Image(*page), 10), (TBytes{4, 3, 0, 0, 0, 7, 1, 0, 0, 0}));
  const auto back = Load(Image(*page));
  EXPECT_EQ(TBytes(back->GetKeyPtr(1), back->GetKeyPtr(1) + 9), key);

  // A unique key of 300 zero bytes counts at most 254 of them.
  auto zeros = NewPage(300, true, KeyCompression::TrailingByte);
  Append(*zeros, TBytes(300, 0), 1);
  EXPECT_EQ(zeros->GetTrailingCount(1), 254);
}

TEST_F(IndexPages, BranchesCarryKeyCountsUnlessTheIndexHasNoStatistics) {
  for (const bool noStatistics : {false, true}) {
    SCOPED_TRACE(noStatistics);
    auto page = NewPage(9, true, KeyCompression::Full, PageTypes::Branch, noStatistics);
    Append(*page, KeyA, 11);
    Append(*page, KeyB, 12);
    page->SetEntryKeyCount(1, 40);
    page->SetEntryKeyCount(2, 2);
    page->IncEntryKeyCount(2);
    EXPECT_EQ(page->GetUsedSize(), 0) << "branches are never compressed";
    const TBytes image = Image(*page);
    TBytes expect = KeyA;
    expect.insert(expect.end(), {11, 0, 0, 0});
    if (!noStatistics) expect.insert(expect.end(), {40, 0, 0, 0});
    EXPECT_EQ(Payload(image, expect.size()), expect);
    auto back = Load(image);
    EXPECT_EQ(back->GetTotalKeyCount(), noStatistics ? 0 : 43);
    EXPECT_EQ(back->CountKeysBefore(2), noStatistics ? 0 : 40);
    EXPECT_EQ(back->GetEntryLink(2), 12);
  }
  auto leaf = NewPage(9, true, KeyCompression::None);
  Append(*leaf, KeyA, 1);
  Append(*leaf, KeyB, 2);
  leaf->SetEntryKeyCount(1, 99);
  EXPECT_EQ(leaf->GetEntryKeyCount(1), 1);
  EXPECT_EQ(leaf->GetTotalKeyCount(), 2);
  EXPECT_EQ(leaf->CountKeysBefore(2), 1);
}

// Random inserts and removals in every mode: the used size kept step by step
// equals a recount and the encoded length, and every page decodes to what
// was encoded.
TEST_F(IndexPages, EncodeDecodeAndUsedSizeAgreeInEveryMode) {
  std::mt19937 rng(20240506);
  for (std::uint8_t compression = 0; compression <= 3; ++compression) {
    for (const bool unique : {true, false}) {
      for (const std::uint16_t keySize : {std::uint16_t{5}, std::uint16_t{9}, std::uint16_t{40}, std::uint16_t{300}}) {
        SCOPED_TRACE(::testing::Message() << int(compression) << (unique ? " unique " : " ") << keySize);
        auto page = NewPage(keySize, unique, compression);
        // Keys built from a few prefixes and zero tails, so that every
        // compression finds something to leave out.
        auto randomKey = [&] {
          TBytes key(keySize, 0);
          const std::size_t shared = rng() % (keySize + 1u);
          for (std::size_t i = 0; i < shared; ++i) key[i] = static_cast<std::uint8_t>(i % 3);
          const std::size_t tail = shared + rng() % (keySize - shared + 1u);
          for (std::size_t i = shared; i < tail; ++i) key[i] = static_cast<std::uint8_t>(rng() % 4);
          if (!unique && rng() % 2) key[keySize - 1] = static_cast<std::uint8_t>(rng());
          return key;
        };
        for (int step = 0; step < 400; ++step) {
          const bool insert = page->GetKeyCount() == 0 || (rng() % 3 != 0 && !page->NeedsSplit());
          if (insert) {
            std::int32_t position = static_cast<std::int32_t>(rng() % (page->GetKeyCount() + 1u));
            const TBytes key = randomKey();
            page->InsertKey(key.data(), position);
            page->SetEntryLink(position, step);
            page->UpdateEntryCompression(position, true);
          } else {
            std::int32_t n = 1 + static_cast<std::int32_t>(rng() % page->GetKeyCount());
            page->UpdateEntryCompression(n, false);
            page->DeleteKey(n);
          }
          const std::int32_t kept = page->GetUsedSize();
          page->RecalcUsedSize();
          ASSERT_EQ(kept, page->GetUsedSize()) << "step " << step;
          if (page->NeedsSplit()) continue;

          const TBytes image = Image(*page);
          ASSERT_EQ(page->GetUsedSize(), kept) << "encoding recounts the same";
          auto back = Load(image);
          ASSERT_EQ(back->GetKeyCount(), page->GetKeyCount());
          ASSERT_EQ(back->GetUsedSize(), kept);
          for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) {
            ASSERT_TRUE(std::equal(page->GetKeyPtr(n), page->GetKeyPtr(n) + keySize, back->GetKeyPtr(n))) << n;
            ASSERT_EQ(back->GetEntryLink(n), page->GetEntryLink(n));
          }
          if (compression != KeyCompression::None) {
            const auto end = std::find_if(image.rbegin(), image.rend(), [](std::uint8_t b) { return b != 0; });
            ASSERT_LE(image.rend() - end - PageHeaderSize, kept) << "nothing written past the used size";
          }
        }
      }
    }
  }
}

// Uncompressed pages filled to the last entry they hold, of keys of every
// size from one byte to past the one whose key and link the decoding
// copies as one block, leaves and branches with and without key
// statistics: each entry loads with its key, link and key count, and with
// no prefix or trailing count.
TEST_F(IndexPages, FullUncompressedPagesOfShortKeysLoadEveryEntry) {
  for (const std::uint8_t type : {PageTypes::Leaf, PageTypes::Branch}) {
    for (const bool noStatistics : {false, true}) {
      for (std::uint16_t keySize = 1; keySize <= 14; ++keySize) {
        SCOPED_TRACE(::testing::Message() << int(type) << (noStatistics ? " no statistics " : " ") << keySize);
        auto page = NewPage(keySize, true, KeyCompression::None, type, noStatistics);
        TBytes key(keySize, 0);
        for (std::int32_t n = 1; !page->NeedsSplit(); ++n) {
          for (std::size_t i = 0; i < keySize; ++i) key[i] = static_cast<std::uint8_t>(n * 7 + i * 13 + 1);
          Append(*page, key, 1000 + n);
          page->SetEntryKeyCount(n, 3 * n);
        }
        std::int32_t last = page->GetKeyCount();
        page->DeleteKey(last);
        auto back = Load(Image(*page));
        ASSERT_EQ(back->GetKeyCount(), page->GetKeyCount());
        ASSERT_GT(back->GetKeyCount(), 10);
        for (std::int32_t n = 1; n <= back->GetKeyCount(); ++n) {
          ASSERT_TRUE(std::equal(page->GetKeyPtr(n), page->GetKeyPtr(n) + keySize, back->GetKeyPtr(n))) << n;
          ASSERT_EQ(back->GetEntryLink(n), 1000 + n) << n;
          ASSERT_EQ(back->GetEntryKeyCount(n), type == PageTypes::Leaf ? 1 : noStatistics ? 0 : 3 * n) << n;
          ASSERT_EQ(back->GetPrefixCount(n), 0) << n;
          ASSERT_EQ(back->GetTrailingCount(n), 0) << n;
        }
      }
    }
  }
}

// AppendEntries leaves a page as the four steps each entry stands for
// (InsertKey at the key count, the link, the key count, the compression
// counts) leave it, stopping where the steps would split the page: the
// same entries in memory, used size, split answer and stored image, on
// leaves and branches, with and without key statistics, in every
// compression mode, whether the keys come in one call or in runs of a few.
TEST_F(IndexPages, AppendingEntriesIsTheFourStepsEachStandsFor) {
  std::mt19937 rng(20261215);
  for (std::uint8_t compression = 0; compression <= 3; ++compression) {
    for (const bool unique : {true, false}) {
      for (const std::uint8_t type : {PageTypes::RootLeaf, PageTypes::Leaf, PageTypes::Branch}) {
        for (const bool noStatistics : {false, true}) {
          for (const std::uint16_t keySize : {std::uint16_t{5}, std::uint16_t{9}, std::uint16_t{40}}) {
            for (const std::size_t run : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
              SCOPED_TRACE(::testing::Message()
                           << int(compression) << (unique ? " unique " : " ") << int(type)
                           << (noStatistics ? " no statistics " : " ") << keySize << " run " << run);
              auto stepped = NewPage(keySize, unique, compression, type, noStatistics);
              auto appended = NewPage(keySize, unique, compression, type, noStatistics);
              // Keys in order with shared heads and zero tails, until the
              // steps overflow the page; the overflowing one is taken out
              // again.
              TBytes keys;
              std::vector<std::int32_t> links;
              std::vector<std::int32_t> below;
              TBytes key(keySize, 0);
              for (int n = 1; !stepped->NeedsSplit(); ++n) {
                const std::size_t at = rng() % keySize;
                if (key[at] < 200) ++key[at];
                std::fill(key.begin() + static_cast<std::ptrdiff_t>(at) + 1, key.end(), std::uint8_t{0});
                keys.insert(keys.end(), key.begin(), key.end());
                links.push_back(1000 + n);
                below.push_back(3 * n);
                std::int32_t position = stepped->GetKeyCount();
                stepped->InsertKey(key.data(), position);
                stepped->SetEntryLink(position, links.back());
                stepped->SetEntryKeyCount(position, below.back());
                stepped->UpdateEntryCompression(position, true);
              }
              std::int32_t last = stepped->GetKeyCount();
              stepped->UpdateEntryCompression(last, false);
              stepped->DeleteKey(last);
              // A few keys more than fit, so that the page must stop.
              for (int extra = 0; extra < 3; ++extra) {
                keys.insert(keys.end(), key.begin(), key.end());
                links.push_back(0);
                below.push_back(0);
              }
              const std::size_t count = links.size();
              std::size_t taken = 0;
              while (taken < count) {
                const std::size_t ask = run == 0 ? count - taken : std::min(run, count - taken);
                const std::size_t took = appended->AppendEntries(
                    &keys[taken * keySize], &links[taken], type == PageTypes::Branch ? &below[taken] : nullptr, ask);
                taken += took;
                ASSERT_EQ(appended->GetKeyCount(), taken);
                if (took < ask) break;
              }
              ASSERT_EQ(taken, static_cast<std::size_t>(stepped->GetKeyCount()));
              EXPECT_EQ(appended->AppendEntries(&keys[taken * keySize], &links[taken], &below[taken], count - taken),
                        0u)
                  << "a full page takes nothing more";
              EXPECT_TRUE(appended->Dirty());
              EXPECT_FALSE(appended->NeedsSplit());
              EXPECT_EQ(appended->GetUsedSize(), stepped->GetUsedSize());
              EXPECT_EQ(appended->GetTotalKeyCount(), stepped->GetTotalKeyCount());
              ASSERT_EQ(appended->Size(), stepped->Size());
              EXPECT_TRUE(std::equal(appended->Data(), appended->Data() + appended->Size(), stepped->Data()));
              EXPECT_EQ(Image(*appended), Image(*stepped));
            }
          }
        }
      }
    }
  }
}

// A page is cleared twice when the cache hands it out (by the cache, then by
// its user); the second clear skips the zeroing only while nothing wrote the
// page. A page loaded from disk was written by its decoder.
TEST_F(IndexPages, AClearedPageLoadedAndClearedAgainHoldsOnlyZeros) {
  for (const std::uint8_t compression : {KeyCompression::None, KeyCompression::Full}) {
    SCOPED_TRACE(int(compression));
    auto page = NewPage(9, true, compression);
    Append(*page, KeyA, 7);
    Append(*page, KeyB, 8);
    const TBytes image = Image(*page);
    auto reused = NewPage(9, true, compression);
    reused->Clear(1);
    reused->LoadImage(image);
    ASSERT_EQ(reused->GetKeyCount(), 2);
    reused->Clear(1);
    reused->SetBufferSize(reused->Capacity());
    const std::uint8_t* data = std::as_const(*reused).Data();
    EXPECT_TRUE(std::all_of(data, data + reused->Size(), [](std::uint8_t v) { return v == 0; }));
  }
}

// Keys inserted one at a time, in order, against it, all equal or at
// random places, until the page must split: the page holds them in key
// order, its image loads back the same, and its memory moves a few times at
// most (not with every entry, which took a new block of memory and a copy
// of the page each time), also for a compressed leaf whose keys first
// compress well and then do not.
TEST_F(IndexPages, InsertsInAnyOrderFillThePageWithFewGrowths) {
  enum class TOrder { Ascending, Descending, Equal, Random };
  for (const std::uint8_t compression : {KeyCompression::None, KeyCompression::Full}) {
    for (const TOrder order : {TOrder::Ascending, TOrder::Descending, TOrder::Equal, TOrder::Random}) {
      SCOPED_TRACE(::testing::Message() << int(compression) << " order " << int(order));
      auto page = NewPage(9, false, compression);
      std::mt19937 random(7);
      std::vector<TBytes> model;
      std::int32_t growths = 0;
      for (std::int32_t i = 0; i < 4000 && !page->NeedsSplit(); ++i) {
        TBytes key(9, 0);
        const std::int32_t value = order == TOrder::Descending ? 4000 - i : order == TOrder::Equal ? 1 : i;
        key[0] = static_cast<std::uint8_t>(value >> 8);
        key[1] = static_cast<std::uint8_t>(value);
        // Random keys: the later half shares nothing with its neighbours.
        if (order == TOrder::Random)
          for (std::size_t b = 0; b < (i < 40 ? 2U : 5U); ++b) key[b] = static_cast<std::uint8_t>(random());
        // The record number suffix keeps equal keys apart.
        key[5] = static_cast<std::uint8_t>(i >> 8);
        key[6] = static_cast<std::uint8_t>(i);
        auto at = std::upper_bound(model.begin(), model.end(), key);
        std::int32_t position = static_cast<std::int32_t>(at - model.begin());
        model.insert(at, key);
        const std::uint8_t* memory = page->GetKeyCount() > 0 ? page->GetKeyPtr(1) : nullptr;
        page->InsertKey(key.data(), position);
        page->SetEntryLink(position, i);
        page->UpdateEntryCompression(position, true);
        if (memory != nullptr && page->GetKeyPtr(1) != memory) ++growths;
      }
      ASSERT_EQ(page->GetKeyCount(), static_cast<std::int32_t>(model.size()));
      ASSERT_GT(model.size(), 40U);
      EXPECT_LE(growths, 4);
      std::vector<TBytes> held;
      for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n)
        held.emplace_back(page->GetKeyPtr(n), page->GetKeyPtr(n) + 9);
      EXPECT_EQ(held, model);
      // One entry fewer fits the page's image.
      std::int32_t last = page->GetKeyCount();
      page->UpdateEntryCompression(last, false);
      page->DeleteKey(last);
      model.pop_back();
      const auto loaded = Load(Image(*page));
      ASSERT_EQ(loaded->GetKeyCount(), static_cast<std::int32_t>(model.size()));
      for (std::int32_t n = 1; n <= loaded->GetKeyCount(); ++n)
        EXPECT_EQ(TBytes(loaded->GetKeyPtr(n), loaded->GetKeyPtr(n) + 9), model[static_cast<std::size_t>(n - 1)]) << n;
    }
  }
}

TEST_F(IndexPages, SplitRules) {
  // Page size 1024, key size 9: 59 branch entries with statistics, 77
  // without, 77 leaf entries.
  EXPECT_EQ(NewPage(9, true, KeyCompression::None, PageTypes::Branch)->GetMaxKeyCount(), 59);
  EXPECT_EQ(NewPage(9, true, KeyCompression::None, PageTypes::Branch, true)->GetMaxKeyCount(), 77);
  EXPECT_EQ(NewPage(9, true, KeyCompression::None)->GetMaxKeyCount(), 77);

  auto plain = NewPage(9, true, KeyCompression::None);
  for (int n = 0; n < 77; ++n) Append(*plain, KeyA, n);
  EXPECT_FALSE(plain->NeedsSplit());
  Append(*plain, KeyA, 77);
  EXPECT_TRUE(plain->NeedsSplit()) << "an uncompressed leaf splits by count";

  // Keys without anything to share take 2 bytes more compressed than
  // plain: six keys of 164 bytes fit by count (1011 / 168) but not by size.
  auto full = NewPage(164, true, KeyCompression::Full);
  TBytes key(164, 0xEE);
  int n = 0;
  while (!full->NeedsSplit()) {
    key[0] = static_cast<std::uint8_t>(n);
    Append(*full, key, n++);
  }
  EXPECT_GT(full->GetUsedSize(), 1024 - PageHeaderSize);
  EXPECT_EQ(full->GetKeyCount(), 6);
  EXPECT_EQ(full->GetMaxKeyCount(), 6) << "an uncompressed leaf would not split yet";
  EXPECT_EQ(EngineErrorCode([&] { Image(*full); }), BRISEL_INDEXCORRUPT) << "an overfull page is never written";

  // Long keys that compress to almost nothing: the page's memory is the
  // limit, not its used size.
  PageSize = 16384;
  Data.SetIndexPageSize(PageSize);
  auto dense = NewPage(600, true, KeyCompression::Full);
  const TBytes same(600, 0);
  while (!dense->NeedsSplit()) Append(*dense, same, 1);
  EXPECT_EQ(dense->GetKeyCount(), TPage::MaxEntriesInMemory(600));
  EXPECT_LE(dense->GetUsedSize(), PageSize - PageHeaderSize);
  EXPECT_EQ(Load(Image(*dense))->GetKeyCount(), dense->GetKeyCount());
}

TEST_F(IndexPages, EntryOperations) {
  auto page = NewPage(9, true, KeyCompression::DuplicateByte);
  Append(*page, KeyA, 1);
  Append(*page, KeyB, 2);
  std::int32_t position = 0;
  page->InsertKey(KeyB.data(), position);
  EXPECT_EQ(position, 1);
  page->SetEntryLink(1, 9);
  page->UpdateEntryCompression(1, true);
  EXPECT_EQ(page->GetEntryLink(2), 1) << "entries after the position moved up";
  EXPECT_EQ(page->GetSharedPrefix(1, 2), 4);
  EXPECT_EQ(page->GetSharedPrefix(0, 2), 0);
  std::int32_t last = 3;
  page->UpdateEntryCompression(last, false);
  page->DeleteKey(last);
  EXPECT_EQ(last, 2) << "the position stays within the new count";
  EXPECT_EQ(page->GetKeyCount(), 2);
  EXPECT_THROW(page->GetKeyPtr(3), std::out_of_range);

  auto empty = NewPage(9, true, KeyCompression::None);
  EXPECT_EQ(empty->GetEntryLink(1), 0);
  empty->SetEntryLink(1, 5);
  EXPECT_EQ(empty->GetEntryKeyCount(1), 1);

  auto params = NewPage(9, true, KeyCompression::None, PageTypes::TextParameters);
  params->SizeToPage();
  EXPECT_EQ(params->Size(), 1024 - PageHeaderSize);
  params->Data()[5] = 42;
  params->MarkDirty();
  EXPECT_EQ(Load(Image(*params))->Data()[5], 42);
}

TEST_F(IndexPages, ImpossibleCountsAreCorruptAndNeverReadOutside) {
  auto page = NewPage(9, true, KeyCompression::Full);
  Append(*page, KeyA, 1);
  Append(*page, KeyB, 2);
  const TBytes sound = Image(*page);
  struct TCase {
    std::size_t Offset;
    std::uint8_t Value;
  };
  // Offsets in the image: header 13 bytes; entry 1 at 13 (P, T), entry 2 at 24.
  const TCase cases[] = {
      {PageHeaderSize + 11, 10},  // second prefix above the key size
      {PageHeaderSize + 12, 10},  // second trailing count above the key size
      {PageHeaderSize + 12, 6},   // prefix 4 + trailing 6 above the key size
      {PageHeaderSize + 1, 200},  // trailing count above the key size
      {1, 0xFF},                  // key count beyond the payload
      {2, 0xFF},                  // key count beyond any page's memory
      {0, 9},                     // no such page type
  };
  for (const TCase& c : cases) {
    TBytes image = sound;
    image[c.Offset] = c.Value;
    EXPECT_EQ(EngineErrorCode([&] { Load(image); }), BRISEL_INDEXCORRUPT) << c.Offset;
  }

  // A trailing count reaching into a non-unique key's suffix.
  auto suffixed = NewPage(9, false, KeyCompression::TrailingByte);
  Append(*suffixed, {3, 0, 0, 0, 0, 0, 0, 0, 7}, 1);
  TBytes image = Image(*suffixed);
  image[PageHeaderSize] = 6;
  EXPECT_EQ(EngineErrorCode([&] { Load(image); }), BRISEL_INDEXCORRUPT);

  // A page of an index without keys.
  auto none = std::make_unique<TPage>(Index);
  none->Clear(-1);
  EXPECT_EQ(EngineErrorCode([&] { none->LoadImage(sound); }), BRISEL_INDEXCORRUPT);

  // Hostile bytes never crash; whatever loads encodes again.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    TBytes noise = RandomBytes(static_cast<std::size_t>(PageSize), static_cast<unsigned>(rng()));
    noise[0] = static_cast<std::uint8_t>(rng() % 5);
    noise[2] = 0;
    noise[1] = static_cast<std::uint8_t>(rng() % 90);
    try {
      auto loaded = Load(noise);
      if (!loaded->NeedsSplit()) Image(*loaded);
    } catch (const EBriselEngineError& e) {
      ASSERT_EQ(e.ErrorCode, BRISEL_INDEXCORRUPT);
    }
  }
}

// A damaged index definition may name a compression this engine does not
// know: its leaves can be neither decoded nor encoded, and encoding must not
// write past the page.
TEST_F(IndexPages, UnknownCompressionOfALeafIsCorrupt) {
  auto sound = NewPage(9, true, KeyCompression::Full);
  Append(*sound, KeyA, 1);
  const TBytes image = Image(*sound);

  auto page = NewPage(9, true, 7);
  EXPECT_EQ(EngineErrorCode([&] { Load(image); }), BRISEL_INDEXCORRUPT);
  // Keys with nothing to leave out fill the page as far as it counts.
  TBytes key(9, 0xEE);
  for (int n = 0; !page->NeedsSplit() && n < 77; ++n) {
    key[0] = static_cast<std::uint8_t>(n);
    Append(*page, key, n);
  }
  EXPECT_EQ(EngineErrorCode([&] { Image(*page); }), BRISEL_INDEXCORRUPT);

  // Branches are never compressed, whatever the definition says.
  auto branch = NewPage(9, true, 7, PageTypes::Branch);
  Append(*branch, KeyA, 1);
  EXPECT_EQ(Load(Image(*branch))->GetEntryLink(1), 1);
}

// The longest key fields a non-unique index may have, plus the RecordID
// suffix: its pages load again.
TEST_F(IndexPages, LongestNonUniqueKeysLoadAgain) {
  PageSize = 16384;
  Data.SetIndexPageSize(PageSize);
  const auto keySize = static_cast<std::uint16_t>(MaxKeySumForPage(PageSize) + KeySuffixSize);
  ASSERT_EQ(keySize, MaxKeyLength + KeySuffixSize);
  for (const std::uint8_t compression : {KeyCompression::None, KeyCompression::Full}) {
    SCOPED_TRACE(int(compression));
    auto page = NewPage(keySize, false, compression);
    TBytes key(keySize, 0x41);
    Append(*page, key, 1);
    key[keySize - 1] = 2;
    Append(*page, key, 2);
    auto back = Load(Image(*page));
    ASSERT_EQ(back->GetKeyCount(), 2);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), back->GetKeyPtr(2)));
    EXPECT_EQ(back->GetEntryLink(2), 2);
  }
}

// A page filled key by key until it must split, from three starts: a new
// page, a page loaded from an image (its memory sized to the entries it
// holds) and a page that held a full page of other keys and was cleared.
// The keys go in at the front, the end and the middle in turn, and are
// the shortest and the longest a 1024-byte page takes, plain and
// compressed. The page holds what a model holds at every step; an
// uncompressed page holds exactly its block's worth without a split and
// its image loads back the same; the memory moves at most once, when the
// page grows past what it came with, and never once it took its room; a
// cleared page's room shows zeros, not the keys it held before.
TEST_F(IndexPages, APageFilledToItsBlockKeepsItsEntriesAndTakesItsMemoryOnce) {
  enum class TStart { New, Loaded, Cleared };
  struct TLayout {
    std::uint16_t KeySize;
    bool Unique;
    std::uint8_t Compression;
  };
  const std::uint16_t longest = MaxKeySumForPage(1024);
  const TLayout layouts[] = {{9, true, KeyCompression::None},
                             {9, false, KeyCompression::Full},
                             {longest, true, KeyCompression::None},
                             {static_cast<std::uint16_t>(longest + KeySuffixSize), false, KeyCompression::None},
                             {longest, true, KeyCompression::Full}};
  for (const TLayout& layout : layouts) {
    for (const TStart start : {TStart::New, TStart::Loaded, TStart::Cleared}) {
      SCOPED_TRACE(::testing::Message() << "key " << layout.KeySize << (layout.Unique ? " unique" : "") << " mode "
                                        << int(layout.Compression) << " start " << int(start));
      const std::size_t k = layout.KeySize;
      std::int32_t serial = 0;
      // Distinct keys whose order is their value's; a long key's tail is
      // zeros for the trailing-byte compression to leave out.
      auto keyOf = [&](std::int32_t value, std::uint8_t fill) {
        TBytes key(k, 0);
        key[0] = static_cast<std::uint8_t>(value >> 16);
        key[1] = static_cast<std::uint8_t>(value >> 8);
        key[2] = static_cast<std::uint8_t>(value);
        for (std::size_t b = 3; b < std::min<std::size_t>(k, 24); ++b) key[b] = fill;
        if (!layout.Unique) key[k - 1] = static_cast<std::uint8_t>(++serial);
        return key;
      };
      // Where each key goes: the front, the end and the middle in turn of
      // the keys held then; its value is its place among all of them.
      constexpr std::int32_t MaxInserts = 2000;
      // Two keys, as many as a page of the longest keys holds.
      const std::int32_t loaded = start == TStart::Loaded ? 2 : 0;
      std::vector<std::int32_t> order;
      for (std::int32_t id = 0; id < loaded; ++id) order.push_back(id);
      std::vector<std::size_t> places;
      for (std::int32_t i = 0; i < MaxInserts; ++i) {
        const std::size_t count = order.size();
        const std::size_t at = i % 3 == 0 ? 0 : i % 3 == 1 ? count : count / 2;
        places.push_back(at);
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), loaded + i);
      }
      std::vector<std::int32_t> valueOf(order.size());
      for (std::size_t rank = 0; rank < order.size(); ++rank)
        valueOf[static_cast<std::size_t>(order[rank])] = static_cast<std::int32_t>(rank + 1) * 4;
      auto page = NewPage(layout.KeySize, layout.Unique, layout.Compression);
      std::vector<TBytes> model;
      if (start == TStart::Loaded) {
        for (std::int32_t id = 0; id < loaded; ++id)
          model.push_back(keyOf(valueOf[static_cast<std::size_t>(id)], 0x11));
        for (std::size_t i = 0; i < model.size(); ++i) Append(*page, model[i], static_cast<std::int32_t>(i));
        page = Load(Image(*page));
      } else if (start == TStart::Cleared) {
        for (std::int32_t v = 1; !page->NeedsSplit(); ++v) Append(*page, keyOf(v, 0xAB), v);
        page->Clear(1);
        page->SetPageType(PageTypes::RootLeaf);
      }
      const std::int32_t payload = PageSize - PageHeaderSize;
      const std::uint8_t* memory = page->GetKeyCount() > 0 ? page->GetKeyPtr(1) : nullptr;
      std::int32_t moves = 0;
      bool tookRoom = false;
      for (std::int32_t i = 0; i < MaxInserts && !page->NeedsSplit(); ++i) {
        const std::size_t at = places[static_cast<std::size_t>(i)];
        const TBytes key = keyOf(valueOf[static_cast<std::size_t>(loaded + i)], 0x22);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), key);
        std::int32_t position = static_cast<std::int32_t>(at);
        page->InsertKey(key.data(), position);
        page->SetEntryLink(position, 100000 + i);
        page->UpdateEntryCompression(position, true);
        ASSERT_EQ(position, static_cast<std::int32_t>(at) + 1);
        if (memory != nullptr && page->GetKeyPtr(1) != memory) {
          ++moves;
          ASSERT_FALSE(tookRoom) << "the page moved after it took its room, at " << page->GetKeyCount();
        }
        if (memory != page->GetKeyPtr(1) && page->Room() > payload) tookRoom = true;
        memory = page->GetKeyPtr(1);
        // An uncompressed page holding exactly its block's worth: the
        // image takes every byte of the payload the entries need, and the
        // next key splits it.
        if (layout.Compression == KeyCompression::None && page->GetKeyCount() == page->GetMaxKeyCount()) {
          ASSERT_FALSE(page->NeedsSplit());
          const auto back = Load(Image(*page));
          ASSERT_EQ(back->GetKeyCount(), page->GetKeyCount());
          for (std::int32_t n = 1; n <= back->GetKeyCount(); ++n)
            ASSERT_TRUE(std::equal(back->GetKeyPtr(n), back->GetKeyPtr(n) + k, page->GetKeyPtr(n))) << n;
        }
      }
      ASSERT_TRUE(page->NeedsSplit());
      EXPECT_LE(moves, start == TStart::Cleared ? 0 : 1);
      ASSERT_EQ(page->GetKeyCount(), static_cast<std::int32_t>(model.size()));
      for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) {
        ASSERT_EQ(TBytes(page->GetKeyPtr(n), page->GetKeyPtr(n) + k), model[static_cast<std::size_t>(n - 1)]) << n;
        const std::int32_t link = page->GetEntryLink(n);
        ASSERT_TRUE(link >= 100000 || start == TStart::Loaded) << n;
      }
    }
  }
}

// The memory a page takes at once reads as zeros until it is written,
// whether the page had none, held entries of its own, or held a full page
// of other keys and was cleared: a split fills its new half from entries
// it copies over those zeros, and the entries it held stay.
TEST_F(IndexPages, TheRoomAPageTakesShowsZerosAndKeepsItsEntries) {
  const TBytes full(9, 0xAB);
  for (const int held : {0, 2, -1}) {
    SCOPED_TRACE(held);
    auto page = NewPage(9, true, KeyCompression::None);
    if (held < 0) {
      for (std::int32_t n = 0; !page->NeedsSplit(); ++n) Append(*page, full, n);
      page->Clear(1);
    }
    for (std::int32_t n = 0; n < std::max(held, 0); ++n) Append(*page, n == 0 ? KeyA : KeyB, n + 1);
    const std::int32_t entries = page->EntriesBeforeSplit();
    ASSERT_GT(entries, page->GetMaxKeyCount());
    page->TakeRoom(entries);
    EXPECT_GE(page->Room(), entries * (9 + PageEntryOverhead));
    const std::uint8_t* memory = std::as_const(*page).Data();
    const std::int32_t kept = page->GetKeyCount();
    page->SetKeyCount(static_cast<std::uint16_t>(entries - 1));
    EXPECT_EQ(std::as_const(*page).Data(), memory) << "the room was taken at once";
    if (kept == 2) {
      EXPECT_EQ(TBytes(page->GetKeyPtr(1), page->GetKeyPtr(1) + 9), KeyA);
      EXPECT_EQ(TBytes(page->GetKeyPtr(2), page->GetKeyPtr(2) + 9), KeyB);
      EXPECT_EQ(page->GetEntryLink(2), 2);
    }
    const std::uint8_t* from = page->GetKeyPtr(kept + 1);
    const std::uint8_t* end = std::as_const(*page).Data() + page->Size();
    EXPECT_TRUE(std::all_of(from, end, [](std::uint8_t v) { return v == 0; })) << "past the entries held";
  }
}

// A split moves the upper half of a full page into an empty one. Handed
// the page's memory (keys that came in order), the new half holds its
// entries where the page held them and the old half keeps its own in
// memory of their size; copied, the new half takes room of its own. Both
// ways store the same two pages, and both halves then take entries at
// either end and store what a page given the same keys one by one stores.
TEST_F(IndexPages, ASplitHandingOverItsMemoryStoresWhatACopyingSplitStores) {
  struct TLayout {
    std::uint16_t KeySize;
    bool Unique;
    std::uint8_t Compression;
    std::uint8_t Type;
  };
  const TLayout layouts[] = {{9, true, KeyCompression::None, PageTypes::Leaf},
                             {9, false, KeyCompression::Full, PageTypes::Leaf},
                             {40, true, KeyCompression::Full, PageTypes::Leaf},
                             {40, true, KeyCompression::TrailingByte, PageTypes::Leaf},
                             {40, false, KeyCompression::DuplicateByte, PageTypes::Leaf},
                             {9, true, KeyCompression::None, PageTypes::Branch},
                             {40, true, KeyCompression::Full, PageTypes::Branch}};
  for (const TLayout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << "key " << layout.KeySize << (layout.Unique ? " unique" : "") << " mode "
                                      << int(layout.Compression) << " type " << int(layout.Type));
    const std::size_t k = layout.KeySize;
    // Keys ordered by value, with shared heads and zeros at their ends.
    auto keyOf = [&](std::int32_t value) {
      TBytes key(k, 0);
      key[0] = 1;
      key[1] = static_cast<std::uint8_t>(value >> 8);
      key[2] = static_cast<std::uint8_t>(value);
      key[3] = static_cast<std::uint8_t>('a' + value % 7);
      if (!layout.Unique) key[k - 1] = static_cast<std::uint8_t>(value * 3);
      return key;
    };
    auto insert = [](TPage& page, const TBytes& key, std::int32_t at, std::int32_t value) {
      std::int32_t position = at;
      page.InsertKey(key.data(), position);
      page.SetEntryLink(position, value);
      page.SetEntryKeyCount(position, value * 5);
      page.UpdateEntryCompression(position, true);
    };
    auto fill = [&] {
      auto page = NewPage(layout.KeySize, layout.Unique, layout.Compression, layout.Type);
      for (std::int32_t v = 4; !page->NeedsSplit(); v += 4) insert(*page, keyOf(v), page->GetKeyCount(), v);
      return page;
    };
    auto copying = fill();
    auto handing = fill();
    auto copied = NewPage(layout.KeySize, layout.Unique, layout.Compression, layout.Type);
    auto handed = NewPage(layout.KeySize, layout.Unique, layout.Compression, layout.Type);
    const std::int32_t count = handing->GetKeyCount();
    const std::int32_t keeping = count - count / 2;
    const std::uint8_t* memory = handing->GetKeyPtr(1);
    copying->SplitEntries(*copied, keeping, false);
    handing->SplitEntries(*handed, keeping, true);
    EXPECT_EQ(handed->GetKeyPtr(1), memory) << "the new half holds its entries in the page's memory";
    const auto kept = static_cast<std::int32_t>(keeping * (k + PageEntryOverhead));
    EXPECT_LE(handing->Room(), std::max(kept, PageSize - PageHeaderSize)) << "the old half's memory is its size";
    ASSERT_EQ(handing->GetKeyCount(), keeping);
    ASSERT_EQ(handed->GetKeyCount(), count / 2);
    for (TPage* page : {copied.get(), handed.get()}) {
      page->UpdateEntryCompression(1, true);
      page->RecalcUsedSize();
    }
    for (TPage* page : {copying.get(), handing.get()}) page->RecalcUsedSize();
    EXPECT_TRUE(Image(*copying) == Image(*handing)) << "old halves";
    EXPECT_TRUE(Image(*copied) == Image(*handed)) << "new halves";

    // Three keys at each end of each half, within its range of keys.
    const std::int32_t low = 4 * (keeping + 1);
    for (std::int32_t i = 1; i <= 3; ++i) {
      for (TPage* page : {copying.get(), handing.get()}) {
        insert(*page, keyOf(4 - i), 0, 4 - i);
        insert(*page, keyOf(4 * keeping + i), page->GetKeyCount(), 4 * keeping + i);
      }
      for (TPage* page : {copied.get(), handed.get()}) {
        insert(*page, keyOf(low - i), 0, low - i);
        insert(*page, keyOf(4 * count + i), page->GetKeyCount(), 4 * count + i);
      }
    }
    // The pages the same keys make when given one by one in order.
    auto built = [&](std::int32_t from, std::int32_t to) {
      auto page = NewPage(layout.KeySize, layout.Unique, layout.Compression, layout.Type);
      for (std::int32_t v = from; v <= to; ++v) {
        if (v % 4 == 0 || v < 4 || v > 4 * count || (v > 4 * keeping && v < low))
          insert(*page, keyOf(v), page->GetKeyCount(), v);
      }
      return page;
    };
    auto lower = built(1, 4 * keeping + 3);
    auto upper = built(low - 3, 4 * count + 3);
    EXPECT_TRUE(Image(*copying) == Image(*lower)) << "old half, copied";
    EXPECT_TRUE(Image(*handing) == Image(*lower)) << "old half, handed over";
    EXPECT_TRUE(Image(*copied) == Image(*upper)) << "new half, copied";
    EXPECT_TRUE(Image(*handed) == Image(*upper)) << "new half, handed over";
  }
}
