// Positioning before the first record: SetToBegin sets the state the
// general way (first record, settle forward, a step back, the record read
// again, settle backward) leaves, in every order, ranged, filtered (a key
// list, a callback, nothing passing), on empty, one-record and leading-
// deleted tables; the steps after it go where they went; and after another
// process appended or deleted records it stands on the new first record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/storage/formats/IndexPage.h"
#include "tests/engine/cursor/NavigationTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using TBytes = std::vector<std::uint8_t>;

// Everything a positioning leaves that a later move or read depends on.
struct TBeginState {
  bool BeforeFirst = false;
  bool AfterLast = false;
  std::int32_t PhysicalRecNo = 0;
  std::int32_t RecordNo = 0;
  std::int32_t RecNo = 0;
  std::int32_t Sequence = 0;
  std::int32_t Leaf = 0;
  std::int32_t ScratchBlock = 0;
  std::int32_t ScratchKeys = 0;
  std::int32_t Count = 0;
  TBytes Current;
  // The IDs that Next answers from there to the end, then what Prior
  // answers from the start again (0 once it reports the end).
  std::vector<std::int32_t> Forward;
  std::int32_t PriorAnswer = 0;

  friend bool operator==(const TBeginState&, const TBeginState&) = default;
};

std::string Describe(const TBeginState& s) {
  std::string text = "bof " + std::to_string(s.BeforeFirst) + " eof " + std::to_string(s.AfterLast) + " phys " +
                     std::to_string(s.PhysicalRecNo) + " recordNo " + std::to_string(s.RecordNo) + " recNo " +
                     std::to_string(s.RecNo) + " seq " + std::to_string(s.Sequence) + " leaf " +
                     std::to_string(s.Leaf) + " block " + std::to_string(s.ScratchBlock) + " keys " +
                     std::to_string(s.ScratchKeys) + " count " + std::to_string(s.Count) + " next";
  for (const std::int32_t id : s.Forward) text += " " + std::to_string(id);
  return text + " prior " + std::to_string(s.PriorAnswer);
}

TBeginState Capture(TDataCursor& cursor) {
  TCursorNavigation& navigation = cursor.Navigation();
  TCursorBTree& tree = cursor.BTree();
  TBeginState s;
  s.BeforeFirst = navigation.BeforeFirst();
  s.AfterLast = navigation.AfterLast();
  s.PhysicalRecNo = cursor.GetPhysicalRecNo();
  s.RecordNo = navigation.PhysicalRecordNo();
  s.RecNo = cursor.GetRecNo();
  s.Sequence = tree.SequenceNo();
  s.Leaf = tree.LeafPosition();
  if (const TPage* scratch = tree.ScratchPage()) {
    s.ScratchBlock = scratch->BlockNumber();
    s.ScratchKeys = scratch->GetKeyCount();
  }
  s.Count = cursor.GetRecordCount();
  const std::span<const std::uint8_t> current = RecordBytes(cursor.CurrentRecord());
  s.Current.assign(current.begin(), current.end());
  return s;
}

// The walk after the positioning: every Next to the end, then back to the
// start the same way and one Prior.
void Walk(TDataCursor& cursor, TBeginState& s, const std::function<void()>& begin) {
  TBytes record(static_cast<std::size_t>(cursor.GetRecordSize()));
  while (cursor.GetNextRecord(record) == 0 && s.Forward.size() <= 2000) s.Forward.push_back(IdOf(cursor, record));
  begin();
  s.PriorAnswer = cursor.GetPriorRecord(record) == 0 ? IdOf(cursor, record) : 0;
}

// The general way, step by step.
void GeneralBegin(TDataCursor& cursor) {
  TReadBracket bracket(cursor);
  TCursorNavigation& navigation = cursor.Navigation();
  navigation.GoFirst();
  navigation.ReadCurrentRecord(1);
  navigation.SettleOnVisibleRecord(1);
  navigation.Skip(-1);
  navigation.ReadCurrentRecord(2);
  navigation.SettleOnVisibleRecord(2);
}

struct TTableShape {
  const char* Name;
  std::int32_t Live;
  std::int32_t Deleted;
};

struct TSetup {
  const char* Name;
  std::uint8_t Index;
  // Range on ById (index 3) over IDs low .. high (0: none).
  std::int32_t Low = 0;
  std::int32_t High = 0;
  const char* Filter = nullptr;
  bool Callback = false;
};

void Apply(TDataCursor& cursor, const TSetup& setup) {
  cursor.SetIndexNumber(setup.Index);
  if (setup.Low != 0) {
    const auto low = Int32Value(setup.Low);
    const auto high = Int32Value(setup.High);
    TBytes lowRecord(static_cast<std::size_t>(cursor.GetRecordSize()));
    TBytes highRecord(lowRecord.size());
    cursor.PutField(1, lowRecord, false, false, std::span<const std::uint8_t>(low));
    cursor.PutField(1, highRecord, false, false, std::span<const std::uint8_t>(high));
    cursor.SetRange(false, lowRecord.data(), 1, highRecord.data(), 1);
  }
  if (setup.Filter != nullptr) {
    TFilter& filter =
        cursor.AddFilter(nullptr, setup.Filter, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    cursor.ActivateFilter(&filter);
  }
  if (setup.Callback) {
    TFilter& filter = cursor.AddFilter(nullptr, nullptr,
                                       [&cursor](void*, std::uint16_t, const std::uint8_t* record, std::int32_t) {
                                         const std::span<const std::uint8_t> bytes(
                                             record, static_cast<std::size_t>(cursor.GetRecordSize()));
                                         return IdOf(cursor, bytes) % 3 == 2;
                                       },
                                       nullptr, {.EstimateCosts = true, .Dependent = true});
    cursor.ActivateFilter(&filter);
  }
}

}  // namespace

// Every setup on every table shape, from two starting places: the end and
// a record in the middle. SetToBegin and the general way leave the same
// state, and the same moves follow from it.
TEST(BeginPosition, SetsTheStateTheGeneralWayLeaves) {
  const TTableShape shapes[] = {
      {"empty", 0, 0},
      {"one record", 1, 0},
      {"first records deleted", 2, 3},
      {"many", 400, 25},
  };
  const TSetup setups[] = {
      {"record order", TDataCursor::RecordOrder},
      {"primary", 0},
      {"by group", 1},
      {"by name down", 2},
      {"by id", 3},
      {"range from the first id", 3, 1, 40},
      {"range in the middle", 3, 117, 139},
      {"range holding nothing", 3, 5000, 6000},
      {"filtered by group", 1, 0, 0, "Grp = 5"},
      {"filtered to a few, by group", 1, 0, 0, "ID < 4"},
      {"filtered to a few, by name", 2, 0, 0, "ID < 4"},
      {"filtered on the primary", 0, 0, 0, "ID > 200"},
      {"filtered, nothing passes", 3, 0, 0, "Grp > 1000"},
      {"filtered record order", TDataCursor::RecordOrder, 0, 0, "Grp = 7"},
      {"filtered in a range", 3, 100, 300, "Grp < 9"},
      {"callback", 2, 0, 0, nullptr, true},
      {"callback in record order", TDataCursor::RecordOrder, 0, 0, nullptr, true},
  };
  for (const TTableShape& shape : shapes) {
    for (const TSetup& setup : setups) {
      SCOPED_TRACE(std::string(shape.Name) + ", " + setup.Name);
      TPeopleModelTable table(shape.Live, shape.Deleted);
      TDataCursor& cursor = table.Cursor();
      Apply(cursor, setup);
      // The small filtered set is walked by its key list, the large one by
      // the tree: both ways are met.
      if (shape.Live >= 400 && setup.Filter != nullptr && setup.Index != TDataCursor::RecordOrder && setup.Low == 0) {
        EXPECT_EQ(cursor.Filters().KeyListUsable(), std::string(setup.Filter) == "ID < 4");
      }
      for (const bool fromMiddle : {false, true}) {
        SCOPED_TRACE(fromMiddle ? "from the middle" : "from the end");
        const auto start = [&] {
          cursor.SetToEnd();
          if (fromMiddle) cursor.SetToRecNo(cursor.GetRecordCount() / 2);
        };
        start();
        cursor.SetToBegin();
        TBeginState fast = Capture(cursor);
        Walk(cursor, fast, [&] { cursor.SetToBegin(); });
        start();
        GeneralBegin(cursor);
        TBeginState general = Capture(cursor);
        Walk(cursor, general, [&] { GeneralBegin(cursor); });
        EXPECT_EQ(fast, general) << "SetToBegin: " << Describe(fast) << "\ngeneral:    " << Describe(general);
        // Standing before the first record: Prior reports the end.
        EXPECT_EQ(fast.PriorAnswer, 0);
        if (shape.Live > 0 && setup.Filter == nullptr && !setup.Callback && setup.Low == 0) {
          EXPECT_EQ(fast.Forward.size(), static_cast<std::size_t>(shape.Live));
          EXPECT_TRUE(fast.BeforeFirst && !fast.AfterLast);
        }
      }
    }
  }
}

// An empty position's scratch page is cleared once; emptied again with
// nothing in between it is left as it is, and a position taken after still
// reads the leaf anew.
TEST(BeginPosition, EmptyingTwiceKeepsTheScratchPageClearAndUsable) {
  TPeopleModelTable table(50, 0);
  TDataCursor& cursor = table.Cursor();
  TCursorNavigation& navigation = cursor.Navigation();
  // Another index in between: the page takes that index's layout.
  for (const std::uint8_t index : {std::uint8_t{3}, std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(index));
    cursor.SetIndexNumber(index);
    for (int round = 0; round < 2; ++round) {
      navigation.SetEmpty();
      navigation.SetEmpty();
      const TPage& scratch = *cursor.BTree().ScratchPage();
      EXPECT_EQ(scratch.GetKeyCount(), 0);
      EXPECT_EQ(scratch.BlockNumber(), 0);
      EXPECT_EQ(scratch.Size(), 0);
      EXPECT_FALSE(scratch.Dirty());
      EXPECT_EQ(scratch.Layout(), table.Table().IndexFile().PageLayout(index));
      EXPECT_TRUE(navigation.BeforeFirst() && navigation.AfterLast());
      EXPECT_EQ(cursor.GetPhysicalRecNo(), 0);
      cursor.SetToBegin();
      TBytes record(static_cast<std::size_t>(cursor.GetRecordSize()));
      ASSERT_EQ(cursor.GetNextRecord(record), 0);
      EXPECT_EQ(IdOf(cursor, record), table.Order(index).front());
      ASSERT_EQ(cursor.GetNextRecord(record), 0);
      EXPECT_EQ(IdOf(cursor, record), table.Order(index)[1]);
    }
  }
}

// Another process appends a record that sorts first and deletes the one
// that was first: a reader that stood before the first record finds, at its
// next SetToBegin, the new first record in every order, and the moves from
// there follow the table as it is now.
TEST(BeginPosition, FollowsAnotherProcesssAppendsAndDeletes) {
  struct TOrderCase {
    std::uint8_t Index;
    const char* Filter;
  };
  const TOrderCase cases[] = {{TDataCursor::RecordOrder, nullptr}, {3, nullptr}, {1, nullptr}, {3, "Grp < 40"}};
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + (c.Filter != nullptr ? " filtered" : ""));
    TPeopleModelTable table(20, 0);
    table.Close();
    TDataCursor reader(*table.Db, false);
    reader.SetTableName("Tree");
    reader.OpenCursor(false, false);
    reader.GetSession().SetStrictChangeDetection(true);
    reader.SetIndexNumber(c.Index);
    if (c.Filter != nullptr) {
      TFilter& filter =
          reader.AddFilter(nullptr, c.Filter, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
      reader.ActivateFilter(&filter);
    }
    reader.SetToBegin();
    TBytes record(static_cast<std::size_t>(reader.GetRecordSize()));
    ASSERT_EQ(reader.GetNextRecord(record), 0);
    const std::int32_t firstBefore = IdOf(reader, record);
    reader.SetToBegin();
    ASSERT_EQ(InChildProcess([&] {
                TDataDirectory& other = DirectoryOfNewProcess(table.Folder.Path);
                TDataCursor writer(other, false);
                writer.SetTableName("Tree");
                writer.OpenCursor(false, false);
                writer.SetIndexNumber(3);
                TBytes image(static_cast<std::size_t>(writer.GetRecordSize()));
                writer.InitRecordDefaults(image);
                writer.PutField(1, image, false, false, std::span<const std::uint8_t>(Int32Value(0)));
                writer.PutField(2, image, false, false, std::span<const std::uint8_t>(Int32Value(-1)));
                writer.PutField(3, image, false, false, TextValue("zz"));
                writer.AppendRecord(image, {});
                writer.CloseCursor(0);
                // The first record in the reader's order goes.
                TDataCursor deleter(other, false);
                deleter.SetTableName("Tree");
                deleter.OpenCursor(false, false);
                deleter.SetIndexNumber(TDataCursor::RecordOrder);
                deleter.SetToBegin();
                while (deleter.GetNextRecord(image) == 0 && IdOf(deleter, image) != firstBefore) {}
                ASSERT_EQ(IdOf(deleter, image), firstBefore);
                ASSERT_EQ(deleter.GetCurrentRecord(image, false), 0);
                deleter.DeleteRecord(image, false);
                deleter.CloseCursor(0);
              }),
              0);
    reader.SetToBegin();
    EXPECT_TRUE(reader.Navigation().BeforeFirst());
    EXPECT_FALSE(reader.Navigation().AfterLast());
    EXPECT_EQ(reader.GetRecordCount(), 20);
    std::vector<std::int32_t> ids;
    while (reader.GetNextRecord(record) == 0) ids.push_back(IdOf(reader, record));
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), firstBefore), 0) << "the deleted record is gone";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 1) << "the appended record is there";
    // Record order: the appended record comes last; by ID (0) and by group
    // (-1) it comes first.
    if (c.Index == TDataCursor::RecordOrder)
      EXPECT_EQ(ids.back(), 0);
    else
      EXPECT_EQ(ids.front(), 0);
    reader.SetToBegin();
    EXPECT_NE(reader.GetPriorRecord(record), 0) << "nothing before the first record";
    ASSERT_EQ(reader.GetNextRecord(record), 0);
    EXPECT_EQ(IdOf(reader, record), ids.front());
    reader.CloseCursor(0);
  }
}
