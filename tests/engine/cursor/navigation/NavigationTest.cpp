// Positioning and navigation: begin, end, skips, record numbers and keys
// against the order each index should show, in record order too, with and
// without the caches dropped in the middle of an operation; counts and the
// read-ahead the cursor asks the data file for.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/NavigationTestSupport.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t LiveRecords = 1000;
constexpr std::int32_t DeletedRecords = 30;

struct TOrderCase {
  std::uint8_t Index;
  // Drop the caches before every operation and report a change on this
  // many-th miss (0: never).
  std::int32_t ChangeOnMiss;
};

std::string CaseName(const ::testing::TestParamInfo<TOrderCase>& info) {
  const std::string order =
      info.param.Index == TDataCursor::RecordOrder ? "RecordOrder" : "Index" + std::to_string(info.param.Index);
  return order + (info.param.ChangeOnMiss == 0 ? "" : "ChangeOnMiss" + std::to_string(info.param.ChangeOnMiss));
}

// One table for every case of a suite: filling it takes longer than the
// checks.
std::unique_ptr<TPeopleModelTable> Shared;

TPeopleModelTable& SharedTable() {
  if (!Shared) Shared = std::make_unique<TPeopleModelTable>(LiveRecords, DeletedRecords);
  return *Shared;
}

class NavigationOrder : public ::testing::TestWithParam<TOrderCase> {
 public:
  static void TearDownTestSuite() { Shared.reset(); }

 protected:
  void SetUp() override {
    Table = &SharedTable();
    TDataCursor& cursor = Table->Cursor();
    cursor.Keys().SelectIndex(GetParam().Index);
    cursor.Navigation().RecalcRangeAndFilters();
    Order = Table->Order(GetParam().Index);
    ASSERT_EQ(Order.size(), static_cast<std::size_t>(LiveRecords));
    Records = LiveRecords;
  }

  bool RecordOrder() const { return GetParam().Index == TDataCursor::RecordOrder; }

  void TearDown() override {
    Table->Cursor().Navigation().SimulateTableChange(0);
    if (GetParam().ChangeOnMiss > 0 && Armed > 0) {
      EXPECT_GT(Taken, 0) << "no operation started again";
    }
  }

  // Arms the simulated change for the next operation.
  void Arm() {
    if (GetParam().ChangeOnMiss == 0) return;
    TCursorNavigation& navigation = Table->Cursor().Navigation();
    if (Armed > 0 && !navigation.SimulatedChangePending()) ++Taken;
    navigation.SimulateTableChange(GetParam().ChangeOnMiss);
    ++Armed;
  }

  // The cursor stands on the model's entry at (0-based) with these flags.
  void ExpectAt(std::int32_t at, bool beforeFirst, bool afterLast, const std::string& what) {
    TDataCursor& cursor = Table->Cursor();
    TCursorNavigation& navigation = cursor.Navigation();
    ASSERT_EQ(cursor.GetPhysicalRecNo(), Order[static_cast<std::size_t>(at)]) << what;
    EXPECT_EQ(IdOf(cursor, RecordBytes(cursor.CurrentRecord())), Order[static_cast<std::size_t>(at)]) << what;
    EXPECT_EQ(navigation.BeforeFirst(), beforeFirst) << what;
    EXPECT_EQ(navigation.AfterLast(), afterLast) << what;
    EXPECT_EQ(cursor.GetRecNo(), RecordOrder() ? 0 : at + 1) << what;
  }

  TPeopleModelTable* Table = nullptr;
  std::vector<std::int32_t> Order;
  std::int32_t Records = 0;
  std::int32_t Armed = 0;
  std::int32_t Taken = 0;
};

}  // namespace

TEST_P(NavigationOrder, BeginEndAndCounts) {
  TDataCursor& cursor = Table->Cursor();
  EXPECT_EQ(cursor.GetRecordCount(), LiveRecords);
  EXPECT_EQ(cursor.GetTotalRecordCount(), LiveRecords);
  Arm();
  cursor.SetToBegin();
  ExpectAt(0, true, false, "begin");
  Arm();
  cursor.SetToEnd();
  ExpectAt(Records - 1, false, true, "end");
}

TEST_P(NavigationOrder, StepsOneByOneThroughTheWholeOrderBothWays) {
  TDataCursor& cursor = Table->Cursor();
  cursor.Navigation().GoFirst();
  cursor.Navigation().ReadCurrentRecord(1);
  ExpectAt(0, false, false, "first");
  for (std::int32_t i = 1; i < Records; ++i) {
    if (i % 97 == 0) Arm();
    cursor.Navigation().Skip(1);
    cursor.Navigation().ReadCurrentRecord(1);
    ASSERT_EQ(cursor.GetPhysicalRecNo(), Order[static_cast<std::size_t>(i)]) << "forward step " << i;
  }
  cursor.Navigation().Skip(1);
  cursor.Navigation().ReadCurrentRecord(1);
  ExpectAt(Records - 1, false, true, "past the last");
  for (std::int32_t i = Records - 2; i >= 0; --i) {
    if (i % 89 == 0) Arm();
    cursor.Navigation().Skip(-1);
    cursor.Navigation().ReadCurrentRecord(2);
    ASSERT_EQ(cursor.GetPhysicalRecNo(), Order[static_cast<std::size_t>(i)]) << "backward step " << i;
  }
  cursor.Navigation().Skip(-1);
  cursor.Navigation().ReadCurrentRecord(2);
  ExpectAt(0, true, false, "before the first");
}

TEST_P(NavigationOrder, LongSkipsFromRandomPlaces) {
  TDataCursor& cursor = Table->Cursor();
  std::mt19937 rng(7u + GetParam().Index);
  for (int probe = 0; probe < 300; ++probe) {
    const std::int32_t from = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(Records));
    const std::int32_t by = static_cast<std::int32_t>(rng() % 241) - 120;
    ASSERT_TRUE(cursor.SetToRecNo(from + 1));
    Arm();
    cursor.Navigation().Skip(by);
    cursor.Navigation().ReadCurrentRecord(0);
    const std::int32_t target = from + by;
    const std::string what = "skip " + std::to_string(by) + " from " + std::to_string(from);
    if (target < 0)
      // Index order stops at the first record; record order stays put.
      ExpectAt(RecordOrder() ? from : 0, true, false, what);
    else if (target >= Records)
      ExpectAt(RecordOrder() ? from : Records - 1, false, true, what);
    else
      ExpectAt(target, false, false, what);
  }
}

TEST_P(NavigationOrder, SetToRecNoAnswersWhetherItReachedTheRecord) {
  TDataCursor& cursor = Table->Cursor();
  struct TCase {
    std::int32_t N;
    bool Reached;
    std::int32_t At;
    bool BeforeFirst;
    bool AfterLast;
  };
  const TCase cases[] = {
      {0, false, 0, true, false},
      {-5, false, 0, true, false},
      {1, true, 0, false, false},
      {2, true, 1, false, false},
      {Records / 2, true, Records / 2 - 1, false, false},
      {Records - 1, true, Records - 2, false, false},
      {Records, true, Records - 1, false, false},
      {Records + 1, false, Records - 1, false, true},
  };
  for (const TCase& c : cases) {
    Arm();
    EXPECT_EQ(cursor.SetToRecNo(c.N), c.Reached) << "record " << c.N;
    ExpectAt(c.At, c.BeforeFirst, c.AfterLast, "record " + std::to_string(c.N));
  }
  std::mt19937 rng(11u);
  for (int probe = 0; probe < 200; ++probe) {
    const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(Records));
    Arm();
    ASSERT_TRUE(cursor.SetToRecNo(n)) << "record " << n;
    ExpectAt(n - 1, false, false, "record " + std::to_string(n));
  }
}

// Record order has no keys.
class NavigationKeys : public NavigationOrder {};

TEST_P(NavigationKeys, SetToKeyExactAndNearest) {
  TDataCursor& cursor = Table->Cursor();
  const std::uint8_t index = GetParam().Index;
  const std::int32_t size = cursor.Keys().KeySize();
  std::vector<std::int32_t> position(static_cast<std::size_t>(LiveRecords + DeletedRecords) + 1, -1);
  for (std::size_t i = 0; i < Order.size(); ++i)
    position[static_cast<std::size_t>(Order[i])] = static_cast<std::int32_t>(i);

  // Every live record's own key finds it.
  for (std::int32_t i = 0; i < Records; i += 7) {
    Arm();
    const std::int32_t r = Order[static_cast<std::size_t>(i)];
    ASSERT_TRUE(cursor.Navigation().SetToKey(Table->KeyOf(index, r).data(), false, false)) << "record " << r;
    cursor.Navigation().ReadCurrentRecord(0);
    ExpectAt(i, false, false, "key of record " + std::to_string(r));
  }
  // The keys of the deleted records are in no index: nearest goes to the
  // first key above, exact leaves the position where it was.
  for (std::int32_t r = 1; r <= LiveRecords + DeletedRecords; ++r) {
    if (position[static_cast<std::size_t>(r)] >= 0) continue;
    const TKey& key = Table->KeyOf(index, r);
    std::int32_t above = 0;
    while (above < Records &&
           cursor.CompareKeys(Table->KeyOf(index, Order[static_cast<std::size_t>(above)]).data(), key.data(), size) < 0)
      ++above;
    ASSERT_TRUE(cursor.SetToRecNo(3));
    Arm();
    EXPECT_FALSE(cursor.Navigation().SetToKey(key.data(), false, false));
    cursor.Navigation().ReadCurrentRecord(0);
    ExpectAt(2, false, false, "exact search for deleted record " + std::to_string(r));
    Arm();
    EXPECT_FALSE(cursor.Navigation().SetToKey(key.data(), true, false));
    cursor.Navigation().ReadCurrentRecord(0);
    if (above == Records)
      ExpectAt(Records - 1, false, true, "nearest above every key");
    else
      ExpectAt(above, false, false, "nearest for deleted record " + std::to_string(r));
  }
  // Keys below and above every key.
  TKey low(static_cast<std::size_t>(size), 0x00);
  TKey high(static_cast<std::size_t>(size), 0xFF);
  if (cursor.CompareKeys(low.data(), high.data(), size) > 0) std::swap(low, high);
  Arm();
  EXPECT_FALSE(cursor.Navigation().SetToKey(low.data(), true, false));
  cursor.Navigation().ReadCurrentRecord(0);
  ExpectAt(0, false, false, "below every key");
  Arm();
  EXPECT_FALSE(cursor.Navigation().SetToKey(high.data(), true, false));
  cursor.Navigation().ReadCurrentRecord(0);
  ExpectAt(Records - 1, false, true, "above every key");
}

TEST_P(NavigationKeys, KeepEndsKeepsAFlagOnlyWhileTheRecordIsStillAtThatEnd) {
  TDataCursor& cursor = Table->Cursor();
  const std::uint8_t index = GetParam().Index;
  struct TCase {
    bool FromBegin;
    std::int32_t At;
    bool BeforeFirst;
    bool AfterLast;
  };
  const TCase cases[] = {
      {true, 0, true, false},             // still the first record
      {true, 1, false, false},            // a record before it
      {false, Records - 1, false, true},  // still the last record
      {false, Records - 2, false, false},
  };
  for (const TCase& c : cases) {
    if (c.FromBegin)
      cursor.SetToBegin();
    else
      cursor.SetToEnd();
    Arm();
    EXPECT_TRUE(
        cursor.Navigation().SetToKey(Table->KeyOf(index, Order[static_cast<std::size_t>(c.At)]).data(), true, true));
    cursor.Navigation().ReadCurrentRecord(0);
    ExpectAt(c.At, c.BeforeFirst, c.AfterLast,
             (c.FromBegin ? "from begin to " : "from end to ") + std::to_string(c.At));
  }
}

TEST_P(NavigationOrder, ResyncFindsTheCurrentRecordAgain) {
  TDataCursor& cursor = Table->Cursor();
  for (std::int32_t n : {1, 2, Records / 3, Records}) {
    ASSERT_TRUE(cursor.SetToRecNo(n));
    Arm();
    cursor.Navigation().ResyncPosition();
    ExpectAt(n - 1, false, false, "resync at " + std::to_string(n));
  }
  cursor.SetToBegin();
  cursor.Navigation().ResyncPosition();
  ExpectAt(0, true, false, "resync at the beginning");
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, NavigationOrder,
                         ::testing::Values(TOrderCase{0, 0}, TOrderCase{1, 0}, TOrderCase{2, 0}, TOrderCase{3, 0},
                                           TOrderCase{TDataCursor::RecordOrder, 0}, TOrderCase{0, 1}, TOrderCase{1, 2},
                                           TOrderCase{2, 3}, TOrderCase{3, 1}, TOrderCase{TDataCursor::RecordOrder, 1}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(EveryIndex, NavigationKeys,
                         ::testing::Values(TOrderCase{0, 0}, TOrderCase{1, 0}, TOrderCase{2, 0}, TOrderCase{3, 0},
                                           TOrderCase{0, 1}, TOrderCase{1, 2}, TOrderCase{2, 3}, TOrderCase{3, 1}),
                         CaseName);

// The simulated change really makes operations start again: every armed
// positioning consumes it.
TEST(NavigationRestart, ArmedChangesAreTakenByTheOperations) {
  TPeopleModelTable table(LiveRecords, 0);
  TDataCursor& cursor = table.Cursor();
  cursor.Keys().SelectIndex(1);
  cursor.Navigation().RecalcRangeAndFilters();
  const auto order = table.Order(1);
  for (std::int32_t miss = 1; miss <= 3; ++miss) {
    cursor.Navigation().SimulateTableChange(miss);
    ASSERT_TRUE(cursor.SetToRecNo(500));
    EXPECT_FALSE(cursor.Navigation().SimulatedChangePending()) << "miss " << miss;
    EXPECT_EQ(cursor.GetPhysicalRecNo(), order[499]) << "miss " << miss;
  }
}

TEST(NavigationEmpty, AnEmptyTableHasBothFlagsAndNoRecord) {
  TPeopleModelTable table(0, 0);
  TDataCursor& cursor = table.Cursor();
  for (std::uint8_t index : {std::uint8_t{0}, std::uint8_t{2}, TDataCursor::RecordOrder}) {
    cursor.Keys().SelectIndex(index);
    cursor.Navigation().RecalcRangeAndFilters();
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Navigation().BeforeFirst());
    EXPECT_TRUE(cursor.Navigation().AfterLast());
    EXPECT_EQ(cursor.GetPhysicalRecNo(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    EXPECT_FALSE(cursor.SetToRecNo(1));
    cursor.SetToEnd();
    EXPECT_TRUE(cursor.Navigation().BeforeFirst() && cursor.Navigation().AfterLast());
  }
}

// In record order the cursor has no ordinals; SetToRecNo still says
// whether it reached the n-th record.
TEST(NavigationRecordOrder, SetToRecNoReportsReachingTheRecord) {
  TPeopleModelTable table(20, 5);
  TDataCursor& cursor = table.Cursor();
  cursor.Keys().SelectIndex(TDataCursor::RecordOrder);
  cursor.Navigation().RecalcRangeAndFilters();
  for (std::int32_t n = 1; n <= 20; ++n) {
    EXPECT_TRUE(cursor.SetToRecNo(n)) << n;
    EXPECT_EQ(cursor.GetPhysicalRecNo(), table.Live[static_cast<std::size_t>(n - 1)]) << n;
  }
  EXPECT_FALSE(cursor.SetToRecNo(21));
  EXPECT_TRUE(cursor.Navigation().AfterLast());
}

TEST(NavigationRecordOrder, PhysicalNumbersSkipDeletedRecords) {
  TPeopleModelTable table(20, 5);
  TDataCursor& cursor = table.Cursor();
  cursor.Keys().SelectIndex(TDataCursor::RecordOrder);
  cursor.Navigation().RecalcRangeAndFilters();
  std::vector<std::int32_t> deleted;
  for (std::int32_t r = 1; r <= 25; ++r)
    if (std::find(table.Live.begin(), table.Live.end(), r) == table.Live.end()) deleted.push_back(r);
  ASSERT_EQ(deleted.size(), 5u);
  for (std::int32_t r : deleted) {
    cursor.Navigation().SetToPhysicalRecNo(r);
    // The next live record, or the last one at the end of the file.
    const auto next = std::lower_bound(table.Live.begin(), table.Live.end(), r);
    EXPECT_EQ(cursor.GetPhysicalRecNo(), next != table.Live.end() ? *next : table.Live.back()) << r;
  }
  cursor.Navigation().SetToPhysicalRecNo(1000);
  EXPECT_EQ(cursor.GetPhysicalRecNo(), table.Live.back());
}

TEST(NavigationReadAhead, FollowsRecordNumbersInTheLeafAndGapsInRecordOrder) {
  TPeopleModelTable table(200, 0);
  TDataCursor& cursor = table.Cursor();
  // The primary index keeps the records in file order: read-ahead runs to
  // the leaf's end or the limit.
  cursor.SetToBegin();
  const TPage& leaf = *cursor.BTree().ScratchPage();
  EXPECT_EQ(cursor.GetReadAheadCount(8, 1), std::min<std::int32_t>(8, leaf.GetKeyCount()));
  EXPECT_EQ(cursor.GetReadAheadCount(8, 2), 1) << "nothing before the first record";
  // By name the record numbers jump about.
  cursor.Keys().SelectIndex(2);
  cursor.Navigation().RecalcRangeAndFilters();
  ASSERT_TRUE(cursor.SetToRecNo(10));
  const std::int32_t position = cursor.BTree().LeafPosition();
  const TPage& names = *cursor.BTree().ScratchPage();
  std::int32_t expected = 1;
  while (expected < 8 && position + expected <= names.GetKeyCount() &&
         names.GetEntryLink(position + expected) == names.GetEntryLink(position) + expected)
    ++expected;
  EXPECT_EQ(cursor.GetReadAheadCount(8, 1), expected);
  // Record order reads through short gaps.
  cursor.Keys().SelectIndex(TDataCursor::RecordOrder);
  cursor.Navigation().RecalcRangeAndFilters();
  ASSERT_TRUE(cursor.SetToRecNo(1));
  EXPECT_EQ(cursor.GetReadAheadCount(16, 1), 16);
  const std::int64_t requests = cursor.Navigation().ReadAheadRequests();
  cursor.GetReadAheadCount(4, 1);
  EXPECT_EQ(cursor.Navigation().ReadAheadRequests(), requests + 1);
}

// Records read by their numbers in file order on a cursor that stands on
// an index (as an SQL join's lookups leave it) read ahead in file order as
// record order does, not by the index leaf, whose place means nothing to
// such a read.
TEST(NavigationReadAhead, ReadsByNumberInFileOrderReadAheadOnAnyIndex) {
  TPeopleModelTable table(200, 0);
  table.Table().FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = true});
  table.Close();
  table.Open();
  TDataCursor& cursor = table.Cursor();
  cursor.Keys().SelectIndex(2);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_EQ(ReadRecordByNumber(cursor, 99, record), 0);
  const std::int64_t requests = cursor.Navigation().ReadAheadRequests();
  const std::int64_t sum = cursor.Navigation().ReadAheadSum();
  ASSERT_EQ(ReadRecordByNumber(cursor, 100, record), 0);
  ASSERT_GT(cursor.Navigation().ReadAheadRequests(), requests) << "the record was read from the file";
  EXPECT_GT(cursor.Navigation().ReadAheadSum() - sum, cursor.Navigation().ReadAheadRequests() - requests);
  EXPECT_EQ(IdOf(cursor, record), 100);
}

// Reads by number from a cold file in several patterns: each read answers
// the record asked for, and only reads that go on in file order (straight
// on, over short gaps, or about inside what was read ahead) read ahead; a
// read that jumps away or goes back loads its record alone.
TEST(NavigationReadAhead, ReadsByNumberReadAheadOnlyInFileOrder) {
  constexpr std::int32_t Records = 1200;
  enum class TAhead { Yes, No, Either };
  struct TPattern {
    const char* Name;
    // The record numbers to read, given the most the data file reads ahead.
    std::vector<std::int32_t> (*Numbers)(std::int32_t window);
    TAhead Ahead;
  };
  const TPattern patterns[] = {
      {"in order",
       [](std::int32_t) {
         std::vector<std::int32_t> numbers(Records);
         std::iota(numbers.begin(), numbers.end(), 1);
         return numbers;
       },
       TAhead::Yes},
      {"in order over short gaps",
       [](std::int32_t) {
         std::vector<std::int32_t> numbers;
         for (std::int32_t n = 1; n <= Records; n += 2) numbers.push_back(n);
         return numbers;
       },
       TAhead::Yes},
      {"backwards",
       [](std::int32_t) {
         std::vector<std::int32_t> numbers(Records);
         std::iota(numbers.rbegin(), numbers.rend(), 1);
         return numbers;
       },
       TAhead::No},
      {"random",
       [](std::int32_t) {
         std::vector<std::int32_t> numbers(Records);
         std::iota(numbers.begin(), numbers.end(), 1);
         std::shuffle(numbers.begin(), numbers.end(), std::mt19937(20261215u));
         return numbers;
       },
       TAhead::Either},
      {"jumps inside the window",
       [](std::int32_t window) {
         // Two in order start a window; the rest of it is read out of order.
         std::vector<std::int32_t> numbers;
         for (std::int32_t base = 1; base + window <= Records; base += window) {
           numbers.insert(numbers.end(), {base, base + 1, base + window - 1, base + window / 2, base + 2});
         }
         return numbers;
       },
       TAhead::Yes},
      {"jumps past the window",
       [](std::int32_t window) {
         // Forward, each further than a window and its gap.
         std::vector<std::int32_t> numbers;
         for (std::int32_t start = 1; start <= 3; ++start)
           for (std::int32_t n = start; n <= Records; n += 3 * window) numbers.push_back(n);
         return numbers;
       },
       TAhead::No},
      {"short runs far apart",
       [](std::int32_t window) {
         std::vector<std::int32_t> numbers;
         for (std::int32_t base : {Records - 20, 7, Records / 2, 3 * window, 1})
           for (std::int32_t n = base; n < base + 8; ++n) numbers.push_back(n);
         return numbers;
       },
       TAhead::Yes},
  };
  TPeopleModelTable table(Records, 0);
  table.Table().FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = true});
  for (const TPattern& pattern : patterns) {
    SCOPED_TRACE(pattern.Name);
    table.Close();
    table.Open();
    TDataCursor& cursor = table.Cursor();
    // Cold: nothing left of the pattern before.
    cursor.Table()->DiscardBuffers();
    cursor.Keys().SelectIndex(2);
    const std::int32_t window = table.Table().DataFile().MaxReadAhead();
    ASSERT_GE(window, 8) << "too small a cache for the patterns";
    ASSERT_LT(3 * window, Records - 20);
    const std::vector<std::int32_t> numbers = pattern.Numbers(window);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    const std::int64_t requests = cursor.Navigation().ReadAheadRequests();
    const std::int64_t sum = cursor.Navigation().ReadAheadSum();
    for (const std::int32_t n : numbers) {
      ASSERT_EQ(ReadRecordByNumber(cursor, n, record), 0) << n;
      ASSERT_EQ(IdOf(cursor, record), n) << n;
    }
    const std::int64_t loads = cursor.Navigation().ReadAheadRequests() - requests;
    const std::int64_t loaded = cursor.Navigation().ReadAheadSum() - sum;
    ASSERT_GT(loads, 0) << "the file was read";
    SCOPED_TRACE("reads " + std::to_string(numbers.size()) + ", loads " + std::to_string(loads) + " of " +
                 std::to_string(loaded) + " records, window " + std::to_string(window));
    switch (pattern.Ahead) {
      case TAhead::Yes:
        EXPECT_GT(loaded, loads);
        EXPECT_LT(loads * 2, static_cast<std::int64_t>(numbers.size()));
        break;
      case TAhead::No:
        EXPECT_EQ(loaded, loads) << "one record per load";
        EXPECT_EQ(loads, static_cast<std::int64_t>(numbers.size()));
        break;
      case TAhead::Either:
        // A random read lands just after the last one by chance only
        // (about a window's quarter in the table's records): most loads
        // are single.
        EXPECT_LT(loaded, loads * 4);
        break;
    }
  }
}

TEST(NavigationErrors, RaiseFieldErrorNamesTheFieldAndNothingForZero) {
  TPeopleModelTable table(3, 0);
  TDataCursor& cursor = table.Cursor();
  EXPECT_NO_THROW(cursor.RaiseFieldError(0, "Name"));
  EXPECT_EQ(EngineErrorCode([&] { cursor.RaiseFieldError(BRISEL_EOF, "Name"); }), BRISEL_EOF);
  EXPECT_FALSE(cursor.InTransaction());
}

// A cursor opened in record order, or switched back to it, fetches the
// records it shows, not every record of the file; moves that need the set
// of live records read it then, and still pass over the deleted ones.
TEST(NavigationRecordOrder, OpeningAndSwitchingFetchOnlyTheRecordsShown) {
  // Every 26th record deleted: the file's last record among them.
  TPeopleModelTable table(1000, 40);
  ASSERT_EQ(table.Freed.back(), 1040);
  TDataCursor& cursor = table.Cursor();
  auto fetched = [&cursor, before = cursor.Buffers().RecordFetchCount()]() mutable {
    const std::int64_t now = cursor.Buffers().RecordFetchCount();
    return now - std::exchange(before, now);
  };
  cursor.CloseCursor(0);
  cursor.SetSqlSource(true);
  cursor.OpenCursor(false, false);
  ASSERT_EQ(cursor.Keys().ActiveIndex(), TDataCursor::RecordOrder);
  EXPECT_LE(fetched(), 8) << "opening";
  EXPECT_EQ(cursor.GetPhysicalRecNo(), table.Live.front());
  cursor.SetToEnd();
  EXPECT_LE(fetched(), 8) << "the end, over a deleted record";
  EXPECT_EQ(cursor.GetPhysicalRecNo(), table.Live.back());
  cursor.SetIndexNumber(0);
  cursor.SetIndexNumber(TDataCursor::RecordOrder);
  EXPECT_LE(fetched(), 8) << "an index switch and back";
  EXPECT_EQ(cursor.GetPhysicalRecNo(), table.Live.back());
  EXPECT_EQ(cursor.GetRecordCount(), 1000) << "the count comes from the header";
  EXPECT_LE(fetched(), 0) << "counting";

  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  std::vector<std::int32_t> seen;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) seen.push_back(IdOf(cursor, record));
  EXPECT_EQ(seen, table.Live);
  std::vector<std::int32_t> back;
  cursor.SetToEnd();
  while (cursor.GetPriorRecord(record) == 0) back.push_back(IdOf(cursor, record));
  EXPECT_TRUE(std::equal(back.rbegin(), back.rend(), table.Live.begin(), table.Live.end()));
}

// A record this cursor deletes or adds while the set of live records is
// not read yet, and after it was: record order follows either way.
TEST(NavigationRecordOrder, ChangesBeforeAndAfterTheSetIsReadAreFollowed) {
  TPeopleModelTable table(30, 0);
  TDataCursor& cursor = table.Cursor();
  cursor.SetIndexNumber(TDataCursor::RecordOrder);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  const auto walk = [&] {
    std::vector<std::int32_t> seen;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) seen.push_back(IdOf(cursor, record));
    return seen;
  };
  std::vector<std::int32_t> live = table.Live;
  for (const std::int32_t victim : {1, 17, 30, 2}) {
    // First before any walk (the set unread), then after walks.
    cursor.Navigation().SetToPhysicalRecNo(victim);
    ASSERT_EQ(cursor.GetPhysicalRecNo(), victim);
    cursor.Navigation().ReadCurrentRecord(0);
    std::vector<std::uint8_t> current(cursor.CurrentRecord().Data(), cursor.CurrentRecord().Data() + record.size());
    cursor.DeleteRecord(current, true);
    std::erase(live, victim);
    EXPECT_EQ(walk(), live) << "after deleting " << victim;
  }
}
