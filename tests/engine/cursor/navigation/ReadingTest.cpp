// Record reading: next and prior with the end answers returned, the current
// record, a copy for a new record, bookmarks, one cursor set on another's
// record, and the record blocks a server reads, against the order each
// index should show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/NavigationTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Orders[] = {0, 1, 2, TDataCursor::RecordOrder};

std::string OrderName(std::uint8_t index) {
  return index == TDataCursor::RecordOrder ? "record order" : "index " + std::to_string(index);
}

void Choose(TDataCursor& cursor, std::uint8_t index) {
  cursor.Keys().SelectIndex(index);
  cursor.Navigation().RecalcRangeAndFilters();
  cursor.SetToBegin();
}

// The IDs of a block's first count records.
std::vector<std::int32_t> BlockIds(TDataCursor& cursor, const TBytes& records, std::int32_t count) {
  const auto size = static_cast<std::size_t>(cursor.GetRecordSize());
  std::vector<std::int32_t> ids;
  for (std::int32_t n = 0; n < count; ++n)
    ids.push_back(
        IdOf(cursor, std::span<const std::uint8_t>(records).subspan(static_cast<std::size_t>(n) * size, size)));
  return ids;
}

std::vector<std::int32_t> Slice(const std::vector<std::int32_t>& order, std::int32_t from, std::int32_t count) {
  const auto first = order.begin() + std::clamp<std::int32_t>(from, 0, static_cast<std::int32_t>(order.size()));
  const auto last = order.begin() + std::clamp<std::int32_t>(from + count, 0, static_cast<std::int32_t>(order.size()));
  return {first, last};
}

// Adds a record with this ID (and its keys in every index) through the
// cursor's buffer access, under the table's write lock, and flushes.
void InsertThroughCursor(TDataCursor& writer, std::int32_t id) {
  TDataTable& shared = *writer.Table();
  shared.WriteLock();
  TRecord* added = nullptr;
  ASSERT_TRUE(writer.Buffers().AllocRecord(added));
  const std::span<std::uint8_t> bytes = RecordBytes(*added);
  writer.PutField(1, bytes, false, false, std::span<const std::uint8_t>(Int32Value(id)));
  writer.PutField(2, bytes, false, false, std::span<const std::uint8_t>(Int32Value(3)));
  writer.PutField(3, bytes, false, false, TextValue("new"));
  writer.SetRecordID(bytes, writer.Buffers().NextRecordID());
  added->MarkDirty();
  for (std::uint8_t n = 0; n < 4; ++n) {
    writer.Keys().SelectIndex(n);
    TKey key(writer.Keys().KeySize());
    writer.BuildKey(bytes.data(), key.data());
    writer.AddKey(key.data(), added->GetRecordNo());
  }
  writer.Buffers().ReleaseRecordBuffer(added);
  shared.IncRecordCount();
  shared.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
  shared.WriteUnlock();
}

class Reading : public ::testing::Test {
 protected:
  TPeopleModelTable Table{60, 6};
  TDataCursor& Cursor = Table.Cursor();
  TBytes Record = TBytes(static_cast<std::size_t>(Cursor.GetRecordSize()));
};

// Through writer, the record numbered id deleted (field 0) or its integer
// field set to value.
void ChangeRecordNo(TDataCursor& writer, std::int32_t id, std::uint16_t field, std::int32_t value = 0) {
  TBytes image(static_cast<std::size_t>(writer.GetRecordSize()));
  ASSERT_EQ(ReadRecordByNumber(writer, id, image), 0);
  if (field == 0) {
    writer.DeleteRecord(image, false);
    return;
  }
  ASSERT_EQ(writer.GetCurrentRecord(image, true), 0);
  writer.PutField(field, image, false, false, std::span<const std::uint8_t>(Int32Value(value)));
  writer.ModifyRecord(image, {.Unlock = true, .Reposition = false});
}

}  // namespace

TEST_F(Reading, NextAndPriorWalkTheOrderAndReturnTheEnds) {
  for (std::uint8_t index : Orders) {
    Choose(Cursor, index);
    const auto order = Table.Order(index);
    std::vector<std::int32_t> seen;
    while (Cursor.GetNextRecord(Record) == 0) seen.push_back(IdOf(Cursor, Record));
    EXPECT_EQ(seen, order) << OrderName(index);
    EXPECT_TRUE(Cursor.Navigation().AfterLast());
    EXPECT_EQ(Record, TBytes(Record.size(), 0)) << "cleared at the end";
    EXPECT_EQ(Cursor.GetNextRecord(Record), BRISEL_EOF) << "again at the end";
    EXPECT_EQ(Cursor.GetNextRecord({}), BRISEL_EOF) << "without a buffer";
    seen.clear();
    while (Cursor.GetPriorRecord(Record) == 0) seen.push_back(IdOf(Cursor, Record));
    EXPECT_EQ(seen, std::vector<std::int32_t>(order.rbegin(), order.rend())) << OrderName(index);
    EXPECT_TRUE(Cursor.Navigation().BeforeFirst());
    EXPECT_EQ(Cursor.GetPriorRecord(Record), BRISEL_BOF);
    EXPECT_EQ(Cursor.GetNextRecord(Record), 0);
    EXPECT_EQ(IdOf(Cursor, Record), order.front()) << "next from before the first is the first";
  }
}

// Each step of a walk over many leaves, forward and back, stands where
// positioning by number stands: the same record number, and a bookmark
// that leads back to the record the step read. Record blocks read the same
// way give the same records and bookmarks.
TEST(ReadingWalks, EveryStepAnswersItsNumberAndABookmarkOfItsRecord) {
  TPeopleModelTable Table{400, 30};
  TDataCursor& Cursor = Table.Cursor();
  TBytes Record(static_cast<std::size_t>(Cursor.GetRecordSize()));
  for (std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(OrderName(index) + (forward ? ", forward" : ", backward"));
      Choose(Cursor, index);
      auto order = Table.Order(index);
      const auto count = static_cast<std::int32_t>(order.size());
      if (!forward) {
        Cursor.SetToEnd();
        std::reverse(order.begin(), order.end());
      }
      std::vector<TBytes> bookmarks;
      std::int32_t at = 0;
      while ((forward ? Cursor.GetNextRecord(Record) : Cursor.GetPriorRecord(Record)) == 0) {
        ASSERT_LT(at, count);
        EXPECT_EQ(IdOf(Cursor, Record), order[static_cast<std::size_t>(at)]) << "step " << at;
        EXPECT_EQ(Cursor.GetRecNo(), forward ? at + 1 : count - at) << "step " << at;
        TBytes bookmark(static_cast<std::size_t>(Cursor.GetBookmarkSize()));
        Cursor.GetBookmark(bookmark);
        bookmarks.push_back(bookmark);
        ++at;
      }
      ASSERT_EQ(at, count);
      for (std::int32_t n = 0; n < count; n += 7) {
        ASSERT_TRUE(Cursor.SetToBookmark(bookmarks[static_cast<std::size_t>(n)], false, false)) << "bookmark " << n;
        ASSERT_EQ(Cursor.GetCurrentRecord(Record), 0) << "bookmark " << n;
        EXPECT_EQ(IdOf(Cursor, Record), order[static_cast<std::size_t>(n)]) << "bookmark " << n;
      }
      // Blocks of 9: forward from the first, backward from the last (a
      // backward block holds its records in order, the last one read first).
      constexpr std::int32_t Block = 9;
      const auto markSize = static_cast<std::size_t>(Cursor.GetBookmarkSize());
      TBytes records(static_cast<std::size_t>(Block * Cursor.GetRecordSize()));
      TBytes marks(static_cast<std::size_t>(Block) * markSize);
      std::vector<std::int32_t> blockIds;
      std::vector<TBytes> blockMarks;
      for (bool firstBlock = true;; firstBlock = false) {
        std::int32_t got = Block;
        const std::uint16_t code = forward ? (firstBlock ? Cursor.ReadFirstRecordBlock(got, records, marks)
                                                         : Cursor.ReadNextRecordBlock(got, records, marks))
                                           : (firstBlock ? Cursor.ReadLastRecordBlock(got, records, marks)
                                                         : Cursor.ReadPriorRecordBlock(got, records, marks));
        std::vector<std::int32_t> ids = BlockIds(Cursor, records, got);
        std::vector<TBytes> blockOwn;
        for (std::int32_t n = 0; n < got; ++n) {
          const auto from = marks.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * markSize);
          blockOwn.emplace_back(from, from + static_cast<std::ptrdiff_t>(markSize));
        }
        if (!forward) {
          std::reverse(ids.begin(), ids.end());
          std::reverse(blockOwn.begin(), blockOwn.end());
        }
        blockIds.insert(blockIds.end(), ids.begin(), ids.end());
        blockMarks.insert(blockMarks.end(), blockOwn.begin(), blockOwn.end());
        if (code != 0 || got < Block) break;
        ASSERT_LE(static_cast<std::int32_t>(blockIds.size()), count);
      }
      EXPECT_EQ(blockIds, order);
      EXPECT_EQ(blockMarks, bookmarks);
    }
  }
}

TEST_F(Reading, CurrentRecordAnswersByTheFlags) {
  Choose(Cursor, 2);
  const auto order = Table.Order(2);
  EXPECT_EQ(Cursor.GetCurrentRecord(Record), BRISEL_BOF);
  EXPECT_EQ(Record, TBytes(Record.size(), 0));
  ASSERT_TRUE(Cursor.SetToRecNo(5));
  EXPECT_EQ(Cursor.GetCurrentRecord(Record), 0);
  EXPECT_EQ(IdOf(Cursor, Record), order[4]);
  Cursor.SetToEnd();
  EXPECT_EQ(Cursor.GetCurrentRecord(Record), BRISEL_EOF);

  TPeopleModelTable empty(0, 0);
  empty.Cursor().SetToBegin();
  TBytes other(static_cast<std::size_t>(empty.Cursor().GetRecordSize()), 0xAB);
  EXPECT_EQ(empty.Cursor().GetCurrentRecord(other), BRISEL_NOCURRREC);
  EXPECT_EQ(other, TBytes(other.size(), 0));
  EXPECT_EQ(empty.Cursor().GetNextRecord(other), BRISEL_EOF);
  EXPECT_EQ(empty.Cursor().GetPriorRecord(other), BRISEL_BOF);
  EXPECT_EQ(empty.Cursor().CloneCurrentRecord(other), BRISEL_NOCURRREC);
}

TEST_F(Reading, CloneCopiesFieldValuesButNoRecordID) {
  Choose(Cursor, 1);
  ASSERT_TRUE(Cursor.SetToRecNo(9));
  TBytes current(Record.size());
  ASSERT_EQ(Cursor.GetCurrentRecord(current), 0);
  TBytes copy(Record.size(), 0xEE);
  ASSERT_EQ(Cursor.CloneCurrentRecord(copy), 0);
  EXPECT_EQ(Cursor.GetRecordID(copy), 0);
  EXPECT_NE(Cursor.GetRecordID(current), 0);
  for (std::int32_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
    const TFieldDefinition& definition = Cursor.GetFieldDef(field);
    const auto at = static_cast<std::ptrdiff_t>(definition.Offset);
    const auto length = static_cast<std::ptrdiff_t>(definition.PhysicalSize) + 1;
    EXPECT_TRUE(std::equal(copy.begin() + at, copy.begin() + at + length, current.begin() + at)) << field;
  }
}

TEST(ReadingClone, AutoIncFieldsAreLeftForTheInsert) {
  const auto fields = Numbered({MakeField("No", TDataType::Integer, TSubType::AutoInc),
                                MakeField("Name", TDataType::String, TSubType::None, 8)});
  TKeyTable table(fields, {});
  TDataCursor& cursor = table.Cursor();
  table.Table().WriteLock();
  const std::int32_t r = table.AppendRecord([&](TRecord& record) {
    cursor.PutField(1, RecordBytes(record), false, true, std::span<const std::uint8_t>(Int32Value(41)));
    cursor.PutField(2, RecordBytes(record), false, false, TextValue("Ada"));
  });
  cursor.AddKey(IntegerKey(cursor.GetRecordID(RecordBytes(cursor.CurrentRecord())) + 1).data(), r);
  table.Table().WriteUnlock();
  table.Table().FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
  cursor.Navigation().RecalcRangeAndFilters();
  cursor.SetToBegin();
  TBytes copy(static_cast<std::size_t>(cursor.GetRecordSize()));
  ASSERT_EQ(cursor.CloneCurrentRecord(copy), 0);
  bool isNull = false;
  std::array<std::uint8_t, 4> number{};
  cursor.GetField(1, copy, isNull, number);
  EXPECT_TRUE(isNull) << "the autoinc value is given at insert";
  std::array<std::uint8_t, 9> name{};
  cursor.GetField(2, copy, isNull, name);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data())), "Ada");
}

TEST_F(Reading, BookmarksGoBackAndCompareInTheActiveOrder) {
  for (std::uint8_t index : Orders) {
    Choose(Cursor, index);
    const auto order = Table.Order(index);
    const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
    EXPECT_EQ(size, index == TDataCursor::RecordOrder ? 4u : Cursor.Keys().KeySize());
    std::vector<TBytes> marks;
    for (std::int32_t n : {3, 5, 7, 40}) {
      ASSERT_TRUE(Cursor.SetToRecNo(n));
      marks.emplace_back(size);
      Cursor.GetBookmark(marks.back());
    }
    EXPECT_EQ(Cursor.CompareBookmarks(marks[1], marks[2]), -1) << OrderName(index);
    EXPECT_EQ(Cursor.CompareBookmarks(marks[2], marks[1]), 1) << OrderName(index);
    EXPECT_EQ(Cursor.CompareBookmarks(marks[3], marks[3]), 0) << OrderName(index);
    const std::int32_t at[] = {2, 4, 6, 39};
    for (std::size_t i = 0; i < marks.size(); ++i) {
      Cursor.SetToEnd();
      EXPECT_TRUE(Cursor.SetToBookmark(marks[i], false, false)) << OrderName(index);
      EXPECT_EQ(Cursor.GetPhysicalRecNo(), order[static_cast<std::size_t>(at[i])]) << OrderName(index);
    }
    TBytes cleared(size, 0xCC);
    Cursor.ClearBookmark(cleared);
    EXPECT_EQ(cleared, TBytes(size, 0));
  }
  // In record order a bookmark is the physical number.
  Choose(Cursor, TDataCursor::RecordOrder);
  TBytes five(4);
  TBytes seven(4);
  StoreInt32(five.data(), 5);
  StoreInt32(seven.data(), 7);
  EXPECT_EQ(Cursor.CompareBookmarks(five, seven), -1);
}

TEST_F(Reading, ABookmarkOfARecordNoLongerThereIsFoundOnlyNearest) {
  Choose(Cursor, 2);
  const auto order = Table.Order(2);
  std::int32_t gone = 1;
  while (std::find(Table.Live.begin(), Table.Live.end(), gone) != Table.Live.end()) ++gone;
  const TKey& key = Table.KeyOf(2, gone);
  ASSERT_TRUE(Cursor.SetToRecNo(2));
  EXPECT_FALSE(Cursor.SetToBookmark(key, false, false));
  EXPECT_TRUE(Cursor.SetToBookmark(key, true, false));
  EXPECT_FALSE(Cursor.Navigation().BeforeFirst());
  EXPECT_NE(Cursor.GetPhysicalRecNo(), 0);

  // Record order: a deleted record's number moves on to the next record.
  Choose(Cursor, TDataCursor::RecordOrder);
  TBytes mark(4);
  StoreInt32(mark.data(), gone);
  EXPECT_FALSE(Cursor.SetToBookmark(mark, false, false));
  EXPECT_TRUE(Cursor.SetToBookmark(mark, true, false));
  EXPECT_EQ(Cursor.GetPhysicalRecNo(), *std::lower_bound(Table.Live.begin(), Table.Live.end(), gone));
}

TEST_F(Reading, RestorePositionMovesOncePerRequest) {
  Choose(Cursor, 1);
  const auto order = Table.Order(1);
  ASSERT_TRUE(Cursor.SetToRecNo(10));
  TBytes mark(static_cast<std::size_t>(Cursor.GetBookmarkSize()));
  Cursor.GetBookmark(mark);
  ASSERT_TRUE(Cursor.SetToRecNo(30));
  Cursor.RestorePosition(mark, false, false);
  EXPECT_EQ(Cursor.GetPhysicalRecNo(), order[29]) << "already restored for this request";
  Cursor.SetPositionRestored(false);
  Cursor.RestorePosition(mark, false, false);
  EXPECT_EQ(Cursor.GetPhysicalRecNo(), order[9]);
  EXPECT_TRUE(Cursor.GetPositionRestored());
}

TEST(ReadingCursors, SetToCursorFindsTheOtherCursorsRecordInItsOwnOrder) {
  TPeopleModelTable table(60, 6);
  const auto byName = table.Order(2);
  table.Close();
  TDataCursor first(*table.Db, false);
  TDataCursor second(*table.Db, false);
  for (TDataCursor* cursor : {&first, &second}) {
    cursor->SetTableName("Tree");
    cursor->OpenCursor(false, false);
  }
  Choose(first, 2);
  for (std::uint8_t index : Orders) {
    Choose(second, index);
    for (std::int32_t n : {1, 17, 60}) {
      ASSERT_TRUE(first.SetToRecNo(n));
      second.SetToCursor(first);
      EXPECT_EQ(second.GetPhysicalRecNo(), byName[static_cast<std::size_t>(n - 1)]) << OrderName(index);
    }
  }
  // A record whose key is not in the other cursor's index is not found.
  Choose(second, 1);
  ASSERT_TRUE(first.SetToRecNo(4));
  first.PutField(2, first.Buffers().GetCurrentRecordData(), false, false,
                 std::span<const std::uint8_t>(Int32Value(9999)));
  EXPECT_EQ(EngineErrorCode([&] { second.SetToCursor(first); }), BRISEL_RECNOTFOUND);
}

TEST_F(Reading, BlocksReadForwardAndBackward) {
  constexpr std::int32_t Block = 8;
  for (std::uint8_t index : Orders) {
    Choose(Cursor, index);
    const auto order = Table.Order(index);
    const auto total = static_cast<std::int32_t>(order.size());
    TBytes records(static_cast<std::size_t>(Block * Cursor.GetRecordSize()));
    TBytes marks(static_cast<std::size_t>(Block * Cursor.GetBookmarkSize()));
    std::int32_t count = Block;
    ASSERT_EQ(Cursor.ReadFirstRecordBlock(count, records, marks), 0);
    EXPECT_EQ(BlockIds(Cursor, records, count), Slice(order, 0, Block)) << OrderName(index);
    count = Block;
    ASSERT_EQ(Cursor.ReadNextRecordBlock(count, records, marks), 0);
    EXPECT_EQ(BlockIds(Cursor, records, count), Slice(order, Block, Block)) << OrderName(index);
    // The block's bookmarks lead back to its records.
    const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
    ASSERT_TRUE(Cursor.SetToBookmark(std::span<const std::uint8_t>(marks).subspan(3 * size, size), false, false));
    EXPECT_EQ(Cursor.GetPhysicalRecNo(), order[Block + 3]);

    count = Block;
    ASSERT_EQ(Cursor.ReadLastRecordBlock(count, records, marks), 0);
    EXPECT_EQ(BlockIds(Cursor, records, count), Slice(order, total - Block, Block)) << OrderName(index);
    count = Block;
    ASSERT_EQ(Cursor.ReadPriorRecordBlock(count, records, marks), 0);
    EXPECT_EQ(BlockIds(Cursor, records, count), Slice(order, total - 2 * Block, Block)) << OrderName(index);

    // Blocks larger than what is left: the ends are returned, a short
    // backward block moved to the front.
    TBytes big(static_cast<std::size_t>(100 * Cursor.GetRecordSize()));
    TBytes bigMarks(static_cast<std::size_t>(100 * Cursor.GetBookmarkSize()));
    count = 100;
    EXPECT_EQ(Cursor.ReadFirstRecordBlock(count, big, bigMarks), BRISEL_EOF);
    EXPECT_EQ(BlockIds(Cursor, big, count), order) << OrderName(index);
    count = 100;
    EXPECT_EQ(Cursor.ReadLastRecordBlock(count, big, bigMarks), BRISEL_BOF);
    EXPECT_EQ(BlockIds(Cursor, big, count), order) << OrderName(index);
  }
}

TEST_F(Reading, AbsoluteAndBookmarkBlocksStartWhereAsked) {
  constexpr std::int32_t Block = 5;
  Choose(Cursor, 2);
  const auto order = Table.Order(2);
  const auto total = static_cast<std::int32_t>(order.size());
  TBytes records(static_cast<std::size_t>(Block * Cursor.GetRecordSize()));
  TBytes marks(static_cast<std::size_t>(Block * Cursor.GetBookmarkSize()));
  struct TCase {
    std::int32_t Sequence;
    std::uint16_t Result;
  };
  for (const TCase& c : {TCase{1, 0}, TCase{2, 0}, TCase{total / 2, 0}, TCase{total - 4, 0},
                         TCase{total - 1, BRISEL_EOF}, TCase{total + 3, BRISEL_EOF}}) {
    std::int32_t count = Block;
    EXPECT_EQ(Cursor.ReadAbsoluteRecordBlock(c.Sequence, count, records, marks), c.Result) << c.Sequence;
    EXPECT_EQ(BlockIds(Cursor, records, count), Slice(order, c.Sequence - 1, Block)) << c.Sequence;
  }

  ASSERT_TRUE(Cursor.SetToRecNo(20));
  TBytes mark(static_cast<std::size_t>(Cursor.GetBookmarkSize()));
  Cursor.GetBookmark(mark);
  for (std::int32_t skip : {0, 1, 3}) {
    for (bool keep : {false, true}) {
      std::int32_t count = Block;
      ASSERT_EQ(Cursor.ReadBookmarkRecordBlock(skip, mark, records, marks, count, keep), 0);
      EXPECT_EQ(BlockIds(Cursor, records, count), Slice(order, 19 + skip, Block)) << skip;
      EXPECT_EQ(Cursor.GetPhysicalRecNo() == order[19], keep) << "skip " << skip << ", keep " << keep;
    }
  }
  std::int32_t gone = 1;
  while (std::find(Table.Live.begin(), Table.Live.end(), gone) != Table.Live.end()) ++gone;
  std::int32_t count = Block;
  EXPECT_EQ(Cursor.ReadBookmarkRecordBlock(0, Table.KeyOf(2, gone), records, marks, count, false), BRISEL_EOF);
  EXPECT_EQ(count, 0);
}

// A live query result walks to the asked record instead of using ordinals;
// its block starts at the same record as any other cursor's.
TEST(ReadingLiveResult, AbsoluteBlockStartsAtTheAskedRecord) {
  TPeopleModelTable table(40, 4);
  table.Close();
  TDataCursor plain(*table.Db, false);
  TDataCursor live(*table.Db, false);
  live.SetResultSet(true);
  live.SetSqlSource(true);
  for (TDataCursor* cursor : {&plain, &live}) {
    cursor->SetTableName("Tree");
    cursor->OpenCursor(false, false);
    Choose(*cursor, TDataCursor::RecordOrder);
  }
  constexpr std::int32_t Block = 3;
  for (std::int32_t sequence : {1, 2, 10, 21, 30, 38, 40, 41}) {
    std::vector<std::int32_t> first[2];
    std::int32_t i = 0;
    for (TDataCursor* cursor : {&plain, &live}) {
      TBytes records(static_cast<std::size_t>(Block * cursor->GetRecordSize()));
      TBytes marks(static_cast<std::size_t>(Block * cursor->GetBookmarkSize()));
      std::int32_t count = Block;
      cursor->ReadAbsoluteRecordBlock(sequence, count, records, marks);
      first[i++] = BlockIds(*cursor, records, count);
    }
    EXPECT_EQ(first[0], Slice(table.Live, sequence - 1, Block)) << sequence;
    EXPECT_EQ(first[1], first[0]) << "live result, record " << sequence;
  }
}

TEST_F(Reading, RefreshRereadsEveryEntryAndMarksTheGoneOnes) {
  Choose(Cursor, 1);
  const auto order = Table.Order(1);
  constexpr std::int32_t Block = 4;
  const auto recordSize = static_cast<std::size_t>(Cursor.GetRecordSize());
  const auto markSize = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  TBytes records(Block * recordSize);
  TBytes marks(Block * markSize);
  std::int32_t count = Block;
  ASSERT_EQ(Cursor.ReadFirstRecordBlock(count, records, marks), 0);
  std::int32_t gone = 1;
  while (std::find(Table.Live.begin(), Table.Live.end(), gone) != Table.Live.end()) ++gone;
  const TKey& key = Table.KeyOf(1, gone);
  std::copy(key.begin(), key.end(), marks.begin() + static_cast<std::ptrdiff_t>(2 * markSize));
  std::fill(records.begin(), records.end(), std::uint8_t{0x5A});
  Cursor.RefreshRecordBlock(Block, records, marks);
  for (std::int32_t n = 0; n < Block; ++n) {
    const std::span<const std::uint8_t> entry =
        std::span<const std::uint8_t>(records).subspan(n * recordSize, recordSize);
    if (n == 2) {
      EXPECT_EQ(entry[0], 1);
      EXPECT_EQ(LoadInt32(entry.data() + 1), BRISEL_KEYORRECDELETED);
    } else {
      EXPECT_EQ(entry[0], 0) << n;
      EXPECT_EQ(IdOf(Cursor, entry), order[static_cast<std::size_t>(n)]) << n;
    }
  }
}

// Two cursors on one 20-record "Tree" table of this process: one reads
// while the other writes.
struct TReaderAndWriter {
  TPeopleModelTable Table{20, 0};
  TDataCursor Reader{(Table.Close(), *Table.Db), false};
  TDataCursor Writer{*Table.Db, false};
  TReaderAndWriter() {
    for (TDataCursor* cursor : {&Reader, &Writer}) {
      cursor->SetTableName("Tree");
      cursor->OpenCursor(false, false);
    }
  }
};

// Another cursor adds a record with the lowest ID: the reader notices the
// change at its next read, finds its record again and counts the new one.
TEST(ReadingChanges, AnotherCursorsInsertIsSeenAtTheNextRead) {
  TReaderAndWriter cursors;
  TDataCursor& reader = cursors.Reader;
  TDataCursor& writer = cursors.Writer;
  Choose(reader, 3);
  ASSERT_TRUE(reader.SetToRecNo(5));
  TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));

  InsertThroughCursor(writer, 0);

  ASSERT_EQ(reader.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(reader, record), 6);
  EXPECT_EQ(reader.GetRecNo(), 7) << "one record more before it";
  EXPECT_EQ(reader.GetRecordCount(), 21);
  reader.SetToBegin();
  ASSERT_EQ(reader.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(reader, record), 0);
}

// The same from another process: with strict change detection the reader's
// read lock reports the change, the caches are dropped and the position is
// found again.
TEST(ReadingChanges, AnotherProcesssInsertIsSeenAtTheNextRead) {
  TPeopleModelTable table(20, 0);
  table.Close();
  TDataCursor reader(*table.Db, false);
  reader.SetTableName("Tree");
  reader.OpenCursor(false, false);
  reader.GetSession().SetStrictChangeDetection(true);
  Choose(reader, 3);
  ASSERT_TRUE(reader.SetToRecNo(5));
  ASSERT_EQ(InChildProcess([&] {
              TDataDirectory& other = DirectoryOfNewProcess(table.Folder.Path);
              TDataCursor writer(other, false);
              writer.SetTableName("Tree");
              writer.OpenCursor(false, false);
              InsertThroughCursor(writer, 0);
              writer.CloseCursor(0);
            }),
            0);
  TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
  ASSERT_EQ(reader.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(reader, record), 6);
  EXPECT_EQ(reader.GetRecNo(), 7);
  EXPECT_EQ(reader.GetRecordCount(), 21);
  ASSERT_EQ(reader.GetPriorRecord(record), 0);
  ASSERT_EQ(reader.GetPriorRecord(record), 0);
  EXPECT_EQ(IdOf(reader, record), 4);
  reader.SetToBegin();
  ASSERT_EQ(reader.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(reader, record), 0);
}

// A reader reading records by number in file order, so that the records
// after them are read ahead, while a writer (another cursor of this
// process, or another process) changes records inside what was read ahead
// and one already read, between the reads: every read answers the record
// as it is now.
TEST(ReadingChanges, ReadsByNumberSeeChangesInsideWhatWasReadAhead) {
  const auto groupOf = [](TDataCursor& cursor, std::span<const std::uint8_t> record) {
    bool isNull = true;
    std::array<std::uint8_t, 4> value{};
    cursor.GetField(2, record, isNull, value);
    return isNull ? -1 : LoadInt32(value.data());
  };
  // Gives record id the group 1000 + id.
  const auto regroup = [&](TDataCursor& writer, std::int32_t id) { ChangeRecordNo(writer, id, 2, 1000 + id); };
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "another process" : "another cursor");
    TPeopleModelTable table(300, 0);
    table.Table().FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = true});
    table.Close();
    TDataCursor reader(*table.Db, false);
    reader.SetTableName("Tree");
    reader.OpenCursor(false, false);
    reader.GetSession().SetStrictChangeDetection(true);
    TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
    std::vector<std::int32_t> groups(301);
    for (std::int32_t id = 1; id <= 10; ++id) {
      ASSERT_EQ(ReadRecordByNumber(reader, id, record), 0);
      groups[static_cast<std::size_t>(id)] = groupOf(reader, record);
    }
    ASSERT_GT(reader.Navigation().ReadAheadSum(), reader.Navigation().ReadAheadRequests()) << "records read ahead";
    const std::vector<std::int32_t> changed = {5, 11, 13};
    const auto change = [&](TDataCursor& writer) {
      for (const std::int32_t id : changed) regroup(writer, id);
    };
    if (otherProcess) {
      ASSERT_EQ(InChildProcess([&] {
                  TDataDirectory& other = DirectoryOfNewProcess(table.Folder.Path);
                  TDataCursor writer(other, false);
                  writer.SetTableName("Tree");
                  writer.OpenCursor(false, false);
                  change(writer);
                  writer.CloseCursor(0);
                }),
                0);
    } else {
      TDataCursor writer(*table.Db, false);
      writer.SetTableName("Tree");
      writer.OpenCursor(false, false);
      change(writer);
      writer.CloseCursor(0);
    }
    for (const std::int32_t id : {11, 12, 13, 14, 5, 6}) {
      ASSERT_EQ(ReadRecordByNumber(reader, id, record), 0);
      EXPECT_EQ(IdOf(reader, record), id);
      const bool isChanged = std::find(changed.begin(), changed.end(), id) != changed.end();
      const std::int32_t group = groupOf(reader, record);
      if (isChanged) {
        EXPECT_EQ(group, 1000 + id) << id;
      } else {
        EXPECT_LT(group, 1000) << id;
        if (id <= 10) {
          EXPECT_EQ(group, groups[static_cast<std::size_t>(id)]) << id;
        }
      }
    }
    reader.CloseCursor(0);
  }
}

// A reader walking one leaf while another cursor inserts into that same leaf
// between its steps, in front of it, just behind it and past its end: each
// step must read from the leaf as it is now, never from the copy it took of
// the leaf at the step before.
TEST(ReadingChanges, StepsAlongALeafThatAnotherCursorChangesBetweenThem) {
  struct TInsertCase {
    const char* Where;
    std::int32_t (*IdAt)(std::int32_t step);  // the ID inserted before the step
    std::int32_t RecNoGain;                   // by how much each step moves the number
  };
  const TInsertCase cases[] = {
      {"in front", [](std::int32_t step) { return -step; }, 2},
      {"behind the reader", [](std::int32_t step) { return 40 + step; }, 1},
      {"far behind", [](std::int32_t step) { return 1000 - step; }, 1},
  };
  for (const TInsertCase& c : cases) {
    SCOPED_TRACE(c.Where);
    TReaderAndWriter cursors;
    TDataCursor& reader = cursors.Reader;
    TDataCursor& writer = cursors.Writer;
    Choose(reader, 3);
    ASSERT_TRUE(reader.SetToRecNo(1));
    TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
    for (std::int32_t step = 1; step < 20; ++step) {
      const std::int32_t before = reader.GetRecNo();
      InsertThroughCursor(writer, c.IdAt(step));
      ASSERT_EQ(reader.GetNextRecord(record), 0) << "step " << step;
      EXPECT_EQ(IdOf(reader, record), step + 1) << "step " << step;
      EXPECT_EQ(reader.GetRecNo(), before + c.RecNoGain) << "step " << step;
    }
  }
}

// A reader stepping along one leaf, each way, while another cursor takes
// the entry the step goes to out of its place (deletes its record, or
// gives it a key far away) between the steps: each step must come to the
// entry after it, never to the gone one that the reader's copy of the
// leaf from the step before still holds.
TEST(ReadingChanges, StepsAlongALeafWhoseNextEntryAnotherCursorTakesAway) {
  enum class TChange { Delete, Move, DropKey };
  struct TCase {
    const char* What;
    bool Forward;
    // Move: the ID goes far past the others. DropKey: the ID index's entry
    // leaves the leaf in the cache alone, with no count of the table's
    // moved, as in the middle of a writer's change (only ahead of the
    // reader: behind it the removal shifts the reader's own entry, which
    // only the table's change check finds again).
    TChange Change;
  };
  const TCase cases[] = {
      {"forward, deleted", true, TChange::Delete},      {"forward, moved", true, TChange::Move},
      {"forward, key dropped", true, TChange::DropKey}, {"backward, deleted", false, TChange::Delete},
      {"backward, moved", false, TChange::Move},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TReaderAndWriter cursors;
    TDataCursor& reader = cursors.Reader;
    TDataCursor& writer = cursors.Writer;
    Choose(reader, 3);
    TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
    const auto step = [&] { return c.Forward ? reader.GetNextRecord(record) : reader.GetPriorRecord(record); };
    const auto takeAway = [&](std::int32_t id) {
      if (c.Change == TChange::DropKey) {
        TDataTable& shared = *writer.Table();
        shared.WriteLock();
        writer.Keys().SelectIndex(3);
        writer.BTree().RemoveKey(cursors.Table.KeyOf(3, id).data());
        shared.WriteUnlock();
        return;
      }
      // IDs are physical numbers.
      ChangeRecordNo(writer, id, c.Change == TChange::Delete ? 0 : 1, id + 1000);
    };
    // IDs 1 .. 20, so 0 .. 19 in the ID order's: from 1 up, or from 18 down.
    ASSERT_TRUE(reader.SetToRecNo(c.Forward ? 1 : 18));
    ASSERT_EQ(reader.GetCurrentRecord(record, false), 0);
    std::int32_t id = IdOf(reader, record);
    ASSERT_EQ(id, c.Forward ? 1 : 18);
    const std::int32_t way = c.Forward ? 1 : -1;
    for (int n = 0; n < 7; ++n) {
      takeAway(id + way);
      ASSERT_EQ(step(), 0) << "from " << id;
      EXPECT_EQ(IdOf(reader, record), id + 2 * way) << "from " << id;
      id = IdOf(reader, record);
    }
  }
}

// A record that another cursor marked deleted in its buffer while its key
// still stands in the leaf (the middle of that cursor's delete, no count of
// the table moved yet): a step that comes to its entry passes over it to
// the next live record, each way, and numbers the record it reads by its
// place in the order.
TEST(ReadingChanges, AStepPassesOverARecordMarkedDeletedUnderItsKey) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    TReaderAndWriter cursors;
    TDataCursor& reader = cursors.Reader;
    TDataCursor& writer = cursors.Writer;
    Choose(reader, 3);
    TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
    // IDs 1 .. 20 are physical numbers and 1 .. 20 in the ID order.
    ASSERT_TRUE(reader.SetToRecNo(forward ? 2 : 19));
    const std::int32_t way = forward ? 1 : -1;
    for (std::int32_t id = forward ? 2 : 19, n = 0; n < 4; ++n, id += 3 * way) {
      TDataTable& shared = *writer.Table();
      shared.WriteLock();
      TRecord* marked = nullptr;
      ASSERT_TRUE(writer.Buffers().GetRecordBuffer(id + way, false, 0, true, marked));
      TCursorBuffers::SetRecordStatus(RecordBytes(*marked), RecordStatus::Deleted);
      marked->MarkDirty();
      writer.Buffers().ReleaseRecordBuffer(marked);
      shared.WriteUnlock();
      ASSERT_EQ(forward ? reader.GetNextRecord(record) : reader.GetPriorRecord(record), 0) << "from " << id;
      EXPECT_EQ(IdOf(reader, record), id + 2 * way) << "from " << id;
      EXPECT_EQ(reader.GetRecNo(), id + 2 * way) << "from " << id;
      // And on, one step at a time, to the next entry after that.
      ASSERT_EQ(forward ? reader.GetNextRecord(record) : reader.GetPriorRecord(record), 0) << "from " << id;
      EXPECT_EQ(IdOf(reader, record), id + 3 * way) << "from " << id;
    }
  }
}

// In record order a step finds the next live record by fetching it, and the
// read that follows takes the record from that fetch. Between the two the
// record may change in its buffer, or the file's buffers may all be
// dropped: the read must show the record as it is then, from no freed
// buffer.
TEST(ReadingChanges, ARecordChangedBetweenTheStepAndTheReadIsReadAsItIsThen) {
  struct TChangeCase {
    const char* What;
    bool Renumber;     // the other cursor gives the record another ID
    bool DropBuffers;  // every buffer of the data file is dropped
  };
  const TChangeCase cases[] = {
      {"nothing", false, false},
      {"changed in its buffer", true, false},
      {"buffers dropped", false, true},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.What);
    TReaderAndWriter cursors;
    TDataCursor& reader = cursors.Reader;
    TDataCursor& writer = cursors.Writer;
    Choose(reader, TDataCursor::RecordOrder);
    for (std::int32_t n = 1; n <= 20; ++n) {
      // The steps a read takes, without the read.
      if (n == 1)
        reader.Navigation().GoFirst();
      else
        reader.Navigation().Skip(1);
      ASSERT_EQ(reader.GetPhysicalRecNo(), n);
      std::int32_t expected = n;
      if (c.Renumber) {
        expected = 100 + n;
        TDataTable& shared = *writer.Table();
        shared.WriteLock();
        TRecord* record = nullptr;
        ASSERT_TRUE(writer.Buffers().GetRecordBuffer(n, false, 0, true, record));
        writer.PutField(1, RecordBytes(*record), false, false, std::span<const std::uint8_t>(Int32Value(expected)));
        record->MarkDirty();
        writer.Buffers().ReleaseRecordBuffer(record);
        shared.WriteUnlock();
      }
      if (c.DropBuffers) writer.Table()->DataFile().FreeAllBuffers();
      reader.Navigation().ReadCurrentRecord(1);
      const TRecord& current = reader.CurrentRecord();
      EXPECT_EQ(IdOf(reader, std::span<const std::uint8_t>(current.Data(), static_cast<std::size_t>(current.Size()))),
                expected)
          << "record " << n;
    }
  }
}

// In record order over a set the cursor knows (a filter's, or the live
// records once read), a step fetches the set's next record straight. Each
// way, between the steps, another cursor takes the record the step goes to
// out of the set (deletes it, or changes it so that the filter refuses it)
// or only marks it deleted in its buffer, with no count of the table moved,
// as in the middle of its delete. A record taken out is passed over; a
// record only marked is still in the set the cursor knows and is read as it
// is, its status deleted, as a step by Skip and a read finds it, and the
// step after it goes on to the next.
TEST(ReadingChanges, StepsInAKnownRecordSetFollowAnotherCursorsChanges) {
  enum class TChange { None, Delete, LeaveFilter, MarkDeleted };
  struct TCase {
    const char* What;
    bool Filtered;  // else the live records, read once
    TChange Change;
  };
  const TCase cases[] = {
      {"filtered, unchanged", true, TChange::None},
      {"filtered, deleted", true, TChange::Delete},
      {"filtered, refused by the filter", true, TChange::LeaveFilter},
      {"filtered, marked deleted", true, TChange::MarkDeleted},
      {"live records, unchanged", false, TChange::None},
      {"live records, marked deleted", false, TChange::MarkDeleted},
  };
  for (const TCase& c : cases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(c.What) + (forward ? ", forward" : ", backward"));
      TReaderAndWriter cursors;
      TDataCursor& reader = cursors.Reader;
      TDataCursor& writer = cursors.Writer;
      Choose(reader, TDataCursor::RecordOrder);
      if (c.Filtered) {
        reader.ActivateFilter(
            &reader.AddFilter(nullptr, "ID < 1000", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}));
      } else {
        // A skip of two reads the live records.
        reader.Navigation().Skip(2);
      }
      TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
      const auto change = [&](std::int32_t id) {
        // IDs are physical numbers.
        if (c.Change == TChange::MarkDeleted) {
          TDataTable& shared = *writer.Table();
          shared.WriteLock();
          TRecord* marked = nullptr;
          ASSERT_TRUE(writer.Buffers().GetRecordBuffer(id, false, 0, true, marked));
          TCursorBuffers::SetRecordStatus(RecordBytes(*marked), RecordStatus::Deleted);
          marked->MarkDirty();
          writer.Buffers().ReleaseRecordBuffer(marked);
          shared.WriteUnlock();
          return;
        }
        ChangeRecordNo(writer, id, c.Change == TChange::Delete ? 0 : 1, id + 1000);
      };
      const auto step = [&] { return forward ? reader.GetNextRecord(record) : reader.GetPriorRecord(record); };
      const std::int32_t way = forward ? 1 : -1;
      std::int32_t id = forward ? 1 : 20;
      ASSERT_EQ(ReadRecordByNumber(reader, id, record), 0);
      for (int n = 0; n < 6; ++n) {
        if (c.Change != TChange::None) change(id + way);
        ASSERT_EQ(step(), 0) << "from " << id;
        if (c.Change == TChange::MarkDeleted) {
          EXPECT_EQ(IdOf(reader, record), id + way) << "from " << id;
          EXPECT_EQ(TCursorBuffers::GetRecordStatus(record), RecordStatus::Deleted) << "from " << id;
          ASSERT_EQ(step(), 0) << "from " << id + way;
          EXPECT_EQ(IdOf(reader, record), id + 2 * way) << "from " << id + way;
        } else {
          EXPECT_EQ(IdOf(reader, record), id + (c.Change == TChange::None ? 1 : 2) * way) << "from " << id;
        }
        EXPECT_EQ(TCursorBuffers::GetRecordStatus(record), RecordStatus::Live) << "from " << id;
        EXPECT_EQ(reader.GetPhysicalRecNo(), IdOf(reader, record));
        id = IdOf(reader, record);
      }
    }
  }
}
