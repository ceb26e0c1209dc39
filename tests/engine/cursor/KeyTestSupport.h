// Helpers of the key and B-tree tests: a table made with the fields,
// indexes, page size and locale a test asks for and opened exclusively by a
// cursor; records put straight into the data file's cache; keys written in
// key form; and the shape of the active index's tree read back page by page.
//
//   TKeyTable t(Numbered({MakeField("ID", TDataType::Integer)}), {IndexOn(fields, {1}, true)}, 1024);
//   t.Cursor().Keys().SelectIndex(1);
//   t.Cursor().AddKey(IntegerKey(7).data(), t.AppendBlankRecords(1));
//   ExpectSoundTree(t.Cursor(), {IntegerKey(7)});
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/KeyEncoding.h"
#include "tests/engine/cursor/RemoteRunSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing_support {

using TKey = std::vector<std::uint8_t>;

// An index over the given field numbers (1-based positions of fields, -1
// RecordID) with its key size worked out as table creation expects.
inline TIndexDefinition IndexOn(const std::vector<TFieldDefinition>& fields, const std::vector<std::int16_t>& keyFields,
                                bool unique, std::uint8_t compression = KeyCompression::None,
                                const std::vector<bool>& descending = {}, bool caseInsensitive = false,
                                const std::string& name = "ByKey") {
  TIndexDefinition index;
  index.IndexName = name;
  index.Unique = unique;
  index.Compression = compression;
  index.CaseInsensitive = caseInsensitive;
  index.KeyFieldCount = static_cast<std::uint8_t>(keyFields.size());
  std::int32_t size = 0;
  for (std::size_t i = 0; i < keyFields.size(); ++i) {
    index.KeyFields[i] = keyFields[i];
    index.DescFields[i] = i < descending.size() && descending[i];
    size += keyFields[i] == RecordIDFieldNo ? RecordIDKeyBytes
                                            : FieldKeySize(fields[static_cast<std::size_t>(keyFields[i] - 1)]) + 1;
  }
  index.KeySize = static_cast<std::uint16_t>(size + (unique ? 0 : KeySuffixSize));
  return index;
}

// A table "Tree" with these fields, the default primary index and these
// secondary indexes, opened exclusively by a cursor on the primary index.
// The index cache holds every page the tests make, so that trees of large
// keys do not spend their time writing pages back.
class TKeyTable {
 public:
  TKeyTable(std::vector<TFieldDefinition> fields, std::vector<TIndexDefinition> secondaries,
            std::int32_t indexPageSize = 1024, TLocaleId locale = 0) {
    Engine.SetMaxTableIndexBufferSize(64 * 1024 * 1024);
    Engine.SetMaxTableIndexBufferCount(65536);
    ActivateWithShortWaits(Engine);
    TDataSession& session = Engine.CreateSession();
    Db = &session.OpenDirectory("Archive", Folder.Path, false);
    TTableCreateParams params;
    params.Fields = std::move(fields);
    params.PrimaryIndex = DefaultPrimaryIndexDefinition();
    params.SecondaryIndexes = std::move(secondaries);
    params.IndexPageSize = indexPageSize;
    params.Locale = locale;
    TDataTable& table = Db->CreateTable("Tree", false, params);
    Db->CloseTable(table, {});
    Open();
  }

  // The cursor on the local database until UseCursorDatabase, then on
  // the database the cursors of the test open.
  void Open() {
    Current = std::make_unique<TDataCursor>(Served ? Switch.Open(Engine, *Db, Folder.Path) : *Db, false);
    Current->SetTableName("Tree");
    Current->SetExclusive(true);
    Current->OpenCursor(false, false);
  }
  void Close() { Current.reset(); }

  // The table is filled (through the cursor's parts where it must be):
  // from here on the test works through the public cursor, which in a
  // remote run is a remote cursor on the table the server now holds
  // (RemoteRunSupport.h). Nothing of the local cursor may be used after.
  void UseCursorDatabase() {
    if (!CursorRemoteRun() || Served) return;
    Table().FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = true});
    Close();
    Served = true;
    Open();
  }

  TDataCursor& Cursor() { return *Current; }
  TDataTable& Table() { return *Current->Table(); }

  // Appends a live record with the next RecordID, filled by fill; returns
  // its number.
  std::int32_t AppendRecord(const std::function<void(TRecord&)>& fill = {}) {
    TDataTable& table = Table();
    TLogClient client;
    TBuffer* buffer = nullptr;
    const std::int32_t number = table.GetPhysicalRecordCount() + 1;
    EXPECT_TRUE(table.GetRecordBuffer(&client, number, buffer, false, 0));
    auto& record = static_cast<TRecord&>(*buffer);
    record.SetStatus(RecordStatus::Live);
    record.SetRecordNo(number);
    record.SetRecordID(table.NextRecordID());
    if (fill) fill(record);
    record.MarkDirty();
    table.ReleaseRecordBuffer(buffer);
    table.IncRecordCount();
    return number;
  }
  // count records without values; the number of the first.
  std::int32_t AppendBlankRecords(std::int32_t count) {
    const std::int32_t first = Table().GetPhysicalRecordCount() + 1;
    for (std::int32_t i = 0; i < count; ++i) AppendRecord();
    return first;
  }

  TTempFolder Folder;
  TDataEngine Engine;
  TDataDirectory* Db = nullptr;

 private:
  // A remote run's server and session; the cursor goes first.
  TCursorDatabase Switch;
  bool Served = false;
  std::unique_ptr<TDataCursor> Current;
};

// The stored bytes of an Integer field's value, as PutField takes them.
inline std::array<std::uint8_t, 4> Int32Value(std::int32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  StoreInt32(bytes.data(), value);
  return bytes;
}

// The key of an Integer field (or RecordID): presence byte and value.
inline TKey IntegerKey(std::int32_t value, bool present = true) {
  TKey key(1 + IntegerKeySize, 0);
  key[0] = present ? 1 : 0;
  if (present) IntegerToKey(value, key.data() + 1);
  return key;
}

// The value of an Integer key (its first segment).
inline std::int32_t IntegerOfKey(const TKey& key) {
  const std::uint32_t bits = (std::uint32_t{key[1]} << 24) | (std::uint32_t{key[2]} << 16) |
                             (std::uint32_t{key[3]} << 8) | std::uint32_t{key[4]};
  return static_cast<std::int32_t>(bits ^ 0x80000000u);
}

// The key segment of a String field of size characters.
inline TKey StringKey(std::string_view text, std::uint16_t size, bool present = true) {
  TKey key(static_cast<std::size_t>(size) + 2, 0);
  key[0] = present ? 1 : 0;
  if (present) StringToKey(key.data() + 1, key.size() - 1, text, false);
  return key;
}

// Segments joined, then the RecordID suffix of a non-unique index when
// given.
inline TKey JoinKey(std::initializer_list<TKey> segments, const std::int32_t* recordID = nullptr) {
  TKey key;
  for (const TKey& segment : segments) key.insert(key.end(), segment.begin(), segment.end());
  if (recordID != nullptr) {
    std::uint8_t suffix[KeySuffixSize];
    IntegerToKey(*recordID, suffix);
    key.insert(key.end(), suffix, suffix + KeySuffixSize);
  }
  return key;
}

// A page of the active index, released at the end of the scope.
class TPageRef {
 public:
  TPageRef(TDataCursor& cursor, std::int32_t pageNo) : Cursor(cursor) {
    EXPECT_TRUE(cursor.BTree().GetIndexPage(pageNo, Page)) << "page " << pageNo;
  }
  ~TPageRef() { Cursor.BTree().ReleasePage(Page); }
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;
  TPage* operator->() const { return Page; }
  TPage& operator*() const { return *Page; }

 private:
  TDataCursor& Cursor;
  TPage* Page = nullptr;
};

inline TKey KeyAt(const TPage& page, std::int32_t n) {
  const std::uint8_t* key = page.GetKeyPtr(n);
  return TKey(key, key + page.Layout().KeySize);
}

// A compressed leaf's stored prefix and trailing counts are those its keys
// give, and its used size is the length of its entries encoded with them.
inline void ExpectCompressionCounts(const TPage& page) {
  const std::uint8_t mode = page.Layout().Compression;
  if (!page.IsLeaf() || mode == KeyCompression::None) return;
  std::int32_t used = 0;
  for (std::int32_t n = 1; n <= page.GetKeyCount(); ++n) {
    const std::int32_t prefix = mode == KeyCompression::TrailingByte ? 0 : page.GetSharedPrefix(n - 1, n);
    const std::int32_t trailing = mode == KeyCompression::DuplicateByte ? 0 : page.GetTrailingZeros(n, prefix);
    EXPECT_EQ(page.GetPrefixCount(n), prefix) << "page " << page.BlockNumber() << ", entry " << n;
    EXPECT_EQ(page.GetTrailingCount(n), trailing) << "page " << page.BlockNumber() << ", entry " << n;
    used += page.EncodedEntryLength(n);
  }
  EXPECT_EQ(page.GetUsedSize(), used) << "page " << page.BlockNumber();
}

// What a walk of the whole tree of the active index finds.
struct TTreeShape {
  std::int32_t Depth = 0;
  std::int32_t Pages = 0;
  // The leaves' keys and record numbers, left to right.
  std::vector<TKey> Keys;
  std::vector<std::int32_t> Records;
};

// Walks the active index level by level: every level is one chain of pages
// linked both ways, holding exactly the children of the level above in
// order; page types fit their level; a compressed leaf's counts are right
// and its entries fit its page. Failures are reported as test failures.
inline TTreeShape WalkTree(TDataCursor& cursor) {
  TTreeShape shape;
  const std::int32_t root = cursor.BTree().GetRootPage();
  if (root == 0) return shape;
  std::vector<std::int32_t> level = {root};
  const std::int32_t payload = cursor.Buffers().GetIndexPageDataSize();
  for (;;) {
    ++shape.Depth;
    shape.Pages += static_cast<std::int32_t>(level.size());
    std::vector<std::int32_t> below;
    bool leaves = false;
    for (std::size_t i = 0; i < level.size(); ++i) {
      TPageRef page(cursor, level[i]);
      const std::uint8_t type = page->GetPageType();
      const bool top = shape.Depth == 1;
      EXPECT_GT(page->GetKeyCount(), 0) << "page " << level[i];
      EXPECT_EQ(page->GetPriorPage(), i == 0 ? 0 : level[i - 1]) << "page " << level[i];
      EXPECT_EQ(page->GetNextPage(), i + 1 == level.size() ? 0 : level[i + 1]) << "page " << level[i];
      if (page->IsLeaf()) {
        EXPECT_EQ(type, top ? PageTypes::RootLeaf : PageTypes::Leaf) << "page " << level[i];
        leaves = true;
        ExpectCompressionCounts(*page);
        EXPECT_LE(page->GetUsedSize(), payload);
        for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) {
          shape.Keys.push_back(KeyAt(*page, n));
          shape.Records.push_back(page->GetEntryLink(n));
        }
      } else {
        EXPECT_EQ(type, top ? PageTypes::RootBranch : PageTypes::Branch) << "page " << level[i];
        EXPECT_FALSE(leaves) << "leaves and branches on one level";
        for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) below.push_back(page->GetEntryLink(n));
      }
    }
    if (below.empty() || shape.Depth > TCursorBTree::MaxDepth) return shape;
    level = std::move(below);
  }
}

// The ordinal of key in the active index by a counting descent; 0 when the
// key is not there.
inline std::int32_t OrdinalOf(TDataCursor& cursor, const TKey& key) {
  std::int32_t pageNo = cursor.BTree().GetRootPage();
  if (pageNo == 0) return 0;
  std::int32_t ordinal = 1;
  for (;;) {
    TPageRef page(cursor, pageNo);
    std::int32_t position = 0;
    const bool found = cursor.BTree().FindKeyInPageCounting(*page, key.data(), false, ordinal, position);
    if (page->IsLeaf()) return found ? ordinal : 0;
    pageNo = page->GetEntryLink(position);
  }
}

// The active index holds exactly keys (in index order), verifies from its
// root with their count, and every key has its ordinal.
inline void ExpectSoundTree(TDataCursor& cursor, const std::vector<TKey>& keys) {
  const TTreeShape shape = WalkTree(cursor);
  EXPECT_TRUE(shape.Keys == keys) << "the leaves hold " << shape.Keys.size() << " keys, expected " << keys.size();
  if (keys.empty()) {
    EXPECT_EQ(cursor.BTree().GetRootPage(), 0);
    return;
  }
  EXPECT_TRUE(
      cursor.BTree().VerifyIndexPage(cursor.BTree().GetRootPage(), nullptr, static_cast<std::int64_t>(keys.size())));
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(OrdinalOf(cursor, keys[i]), static_cast<std::int32_t>(i + 1)) << "key " << i;
}

}  // namespace brisel::testing_support
