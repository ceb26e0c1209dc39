// Filters on a cursor: the filtered record set, its count, navigation over
// it in index and record order (with and without a range), the sorted key
// list of a small set, and the set's upkeep when the cursor itself writes
// and when another process changes the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/NavigationTestSupport.h"
#include "tests/engine/cursor/RemoteRunSupport.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

using TPredicate = std::function<bool(std::int32_t id, std::int32_t group)>;

// ---------------------------------------------------------------------------
// A table of 10,000 records shared by the navigation cases

constexpr std::int32_t TableSize = 10000;

// Fixture whose table is built once and read by every test of the suite. The tests may add
// filters, ranges and index choices, which TearDown undoes, but they must not change the records:
// Groups and Names are copied once and would no longer match the table.
class FilterNavigation : public ::testing::Test {
 protected:
  // Fills the model's copies by fetching each record by its physical number straight from the
  // buffers, not by walking the cursor. The copies therefore do not depend on the navigation that
  // the tests check against them. Both vectors have TableSize + 1 entries so that a record number
  // is its own subscript; entry 0 stays unused.
  static void SetUpTestSuite() {
    Table = new TPeopleModelTable(TableSize, 0);
    TDataCursor& cursor = Table->Cursor();
    Groups.assign(TableSize + 1, 0);
    Names.assign(TableSize + 1, "");
    for (std::int32_t n = 1; n <= TableSize; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(cursor.Buffers().GetRecordBuffer(n, false, 0, true, record));
      Groups[static_cast<std::size_t>(n)] = IntegerField(cursor, 2, RecordBytes(*record));
      // The characters begin one byte after the field's offset, and the string constructor reads
      // up to the first zero byte, so the stored text has to end in one.
      Names[static_cast<std::size_t>(n)] =
          std::string(reinterpret_cast<const char*>(record->Data()) + cursor.GetFieldDef(3).Offset + 1);
      // Every buffer fetched in this loop is handed back before the next one is asked for, so the
      // 10,000 fetches never hold more than one record at a time.
      cursor.Buffers().ReleaseRecordBuffer(record);
    }
  }
  static void TearDownTestSuite() {
    delete Table;
    Table = nullptr;
  }
  // Runs after an ASSERT has ended a test early too, so whatever filters, range or index that test
  // left behind do not reach the next one. The cursor's position is not restored: a test that
  // depends on a place has to set it first.
  void TearDown() override {
    TDataCursor& cursor = Table->Cursor();
    cursor.DropFilter(nullptr, false);
    cursor.ResetRange();
    cursor.Indexes().SetIndexNumber(0);
  }

  static TDataCursor& Cursor() { return Table->Cursor(); }

  // The records (physical numbers, which are the IDs) of index n's order
  // that pass, as a model worked out without the cursor's navigation.
  static std::vector<std::int32_t> Expected(std::uint8_t n, const TPredicate& passes, std::int32_t lowGroup = INT32_MIN,
                                            std::int32_t highGroup = INT32_MAX) {
    std::vector<std::int32_t> kept;
    for (std::int32_t r : Table->Order(n)) {
      const std::int32_t group = Groups[static_cast<std::size_t>(r)];
      // Both bounds are inclusive and their defaults admit every group. With bounds 3 and 12, a
      // record of group 3 or 12 is kept and one of group 13 is not. Records are taken in the order
      // of index n, so the result can be compared with a walk element by element.
      if (group >= lowGroup && group <= highGroup && passes(r, group)) kept.push_back(r);
    }
    return kept;
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so references
  // from Cursor() hold for the length of any test.
  static TPeopleModelTable* Table;
  static std::vector<std::int32_t> Groups;
  static std::vector<std::string> Names;
};

TPeopleModelTable* FilterNavigation::Table = nullptr;
std::vector<std::int32_t> FilterNavigation::Groups;
std::vector<std::string> FilterNavigation::Names;

// A zeroed image of one whole record, used both as the target of reads and as the blank form in
// which key or range fields are set.
TImage EmptyRecord(TDataCursor& cursor) { return TImage(static_cast<std::size_t>(cursor.GetRecordSize()), 0); }

// Moves the cursor: it ends past the last record of the set. The loop allows TableSize + 1 reads,
// one more than the table holds, so a full walk still meets its end, while a walk that runs in
// circles stops at 10,001 IDs and fails the comparison instead of hanging.
std::vector<std::int32_t> ForwardIds(TDataCursor& cursor) {
  std::vector<std::int32_t> ids;
  TImage record = EmptyRecord(cursor);
  cursor.SetToBegin();
  for (std::int32_t i = 0; i <= TableSize && cursor.GetNextRecord(record) == 0; ++i)
    ids.push_back(IdOf(cursor, record));
  return ids;
}

// The same bounded walk from the other end. The result is reversed so that both directions can be
// compared with one expected list in forward order.
std::vector<std::int32_t> BackwardIds(TDataCursor& cursor) {
  std::vector<std::int32_t> ids;
  TImage record = EmptyRecord(cursor);
  cursor.SetToEnd();
  for (std::int32_t i = 0; i <= TableSize && cursor.GetPriorRecord(record) == 0; ++i)
    ids.push_back(IdOf(cursor, record));
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// Returns 0 when the cursor stands on no record. IDs in these tables start at 1, so 0 cannot be
// mistaken for a record.
std::int32_t CurrentId(TDataCursor& cursor) {
  TImage record = EmptyRecord(cursor);
  if (cursor.GetCurrentRecord(record) != 0) return 0;
  return IdOf(cursor, record);
}

// Count, both walks, numbers and bookmarks agree with expected; order is
// the whole index's order (empty for record order), whose positions are
// the record numbers a filtered cursor reports.
void ExpectNavigation(TDataCursor& cursor, const std::vector<std::int32_t>& expected,
                      const std::vector<std::int32_t>& order, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(ForwardIds(cursor), expected);
  EXPECT_EQ(BackwardIds(cursor), expected);
  // An empty set has been checked in full by the count and the two walks. Going on would compute
  // size() - 1 on an unsigned zero, which wraps to a huge subscript.
  if (expected.empty()) return;

  // Maps a record to its place, counted from 1, in the whole index and not in the filtered set. An
  // order of 7, 3, 9 gives 7 the number 1, 3 the number 2 and 9 the number 3, whichever of them
  // pass.
  std::map<std::int32_t, std::int32_t> ordinal;
  for (std::size_t i = 0; i < order.size(); ++i) ordinal[order[i]] = static_cast<std::int32_t>(i) + 1;
  // First, one third, middle and last member. For 100 records these are subscripts 0, 33, 50 and
  // 99; for a single record all four are 0 and the same checks simply repeat.
  const std::vector<std::size_t> samples = {0, expected.size() / 3, expected.size() / 2, expected.size() - 1};
  for (const std::size_t i : samples) {
    const std::int32_t wanted = expected[i];
    if (order.empty()) {
      // Record order: the n-th record of the set.
      cursor.SetToRecNo(static_cast<std::int32_t>(i) + 1);
      EXPECT_EQ(CurrentId(cursor), wanted) << "record " << i + 1;
    } else {
      // A filtered cursor in index order is addressed by places in the whole index. In the ById
      // order a set of records 20 and 40 has its second member at number 40, not 2, and GetRecNo
      // must report that same 40.
      EXPECT_TRUE(cursor.SetToRecNo(ordinal[wanted])) << "ordinal " << ordinal[wanted];
      EXPECT_EQ(CurrentId(cursor), wanted);
      EXPECT_EQ(cursor.GetRecNo(), ordinal[wanted]);
      // The entry just before a member that is not one itself: the cursor
      // goes on to that member; before the first member it stands before
      // the set.
      const std::int32_t before = ordinal[wanted] - 1;
      // The check applies only if the preceding index entry exists and is outside the set. With
      // members at places 10 and 20, place 19 is tried for the second one; with members at 10 and
      // 11, place 10 is itself a member and the check is skipped.
      if (before >= 1 && (i == 0 || ordinal[expected[i - 1]] != before)) {
        EXPECT_FALSE(cursor.SetToRecNo(before));
        if (i == 0) {
          TImage record = EmptyRecord(cursor);
          EXPECT_EQ(cursor.GetCurrentRecord(record), BRISEL_BOF);
          ASSERT_EQ(cursor.GetNextRecord(record), 0);
          EXPECT_EQ(IdOf(cursor, record), wanted);
        } else {
          EXPECT_EQ(CurrentId(cursor), wanted);
        }
      }
    }
    // A bookmark brings the cursor back, and the next record follows it.
    std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(cursor.GetBookmarkSize()));
    // The cursor is sent to the end between taking the bookmark and using it, so that the bookmark
    // has to move it; otherwise a call that did nothing would pass.
    cursor.GetBookmark(bookmark);
    cursor.SetToEnd();
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with its
    // next index or filter.
    ASSERT_TRUE(cursor.SetToBookmark(bookmark, false, false));
    EXPECT_EQ(CurrentId(cursor), wanted);
    TImage record = EmptyRecord(cursor);
    if (i + 1 < expected.size()) {
      ASSERT_EQ(cursor.GetNextRecord(record), 0);
      EXPECT_EQ(IdOf(cursor, record), expected[i + 1]);
    } else {
      EXPECT_EQ(cursor.GetNextRecord(record), BRISEL_EOF);
    }
  }
}

// Text and Passes must state the same condition: the cursor filters by Text, while the expected
// records come from Passes. Changing one without the other makes the tests fail with nothing wrong
// in the cursor.
struct TFilterCase {
  const char* Name;
  const char* Text;  // nullptr: a callback filter with Passes
  TPredicate Passes;
};

const std::vector<TFilterCase>& FilterCases() {
  static const std::vector<TFilterCase> cases = {
      {"group equal", "Grp = 5", [](std::int32_t, std::int32_t g) { return g == 5; }},
      {"two conditions", "(Grp < 10) AND (ID > 2000)",
       [](std::int32_t id, std::int32_t g) { return g < 10 && id > 2000; }},
      {"constant on the left", "7000 <= ID", [](std::int32_t id, std::int32_t) { return id >= 7000; }},
      {"callback", nullptr, [](std::int32_t id, std::int32_t g) { return g % 7 == 3 && id % 2 == 1; }},
      {"nothing passes", "Grp > 1000", [](std::int32_t, std::int32_t) { return false; }},
  };
  return cases;
}

// Adds the filter without activating it; the caller activates and drops it. The callback holds its
// own copy of Passes but only a reference to the cursor, so it may outlive the case it was made
// from but not the cursor.
TFilter& AddCase(TDataCursor& cursor, const TFilterCase& c) {
  if (c.Text != nullptr)
    return cursor.AddFilter(nullptr, c.Text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  return cursor.AddFilter(nullptr, nullptr,
                          [&cursor, passes = c.Passes](void*, std::uint16_t, const std::uint8_t* record, std::int32_t) {
                            // The callback gets a bare pointer without a length, so the cursor's
                            // record size supplies the extent of the span.
                            const std::span<const std::uint8_t> bytes(record,
                                                                      static_cast<std::size_t>(cursor.GetRecordSize()));
                            return passes(IdOf(cursor, bytes), IntegerField(cursor, 2, bytes));
                          },
                          nullptr, {.EstimateCosts = true, .Dependent = true});
}

TEST_F(FilterNavigation, FilteredSetsNavigateAsTheModelInEveryOrder) {
  TDataCursor& cursor = Cursor();
  for (const TFilterCase& c : FilterCases()) {
    TFilter& filter = AddCase(cursor, c);
    // The filter is activated once and stays active while the loop changes the index four times.
    // The same set therefore has to show up in each new order without being activated again.
    cursor.ActivateFilter(&filter);
    for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}, TDataCursor::RecordOrder}) {
      cursor.Indexes().SetIndexNumber(index);
      const bool recordOrder = index == TDataCursor::RecordOrder;
      ExpectNavigation(cursor, Expected(index, c.Passes),
                       recordOrder ? std::vector<std::int32_t>{} : Table->Order(index),
                       std::string(c.Name) + " on index " + std::to_string(index));
    }
    cursor.Indexes().SetIndexNumber(0);
    cursor.DropFilter(&filter, false);
    // Once the filter is dropped the whole table must be counted, which also shows that the next
    // case starts without leftovers.
    EXPECT_EQ(cursor.GetRecordCount(), TableSize);
  }
}

// A caller that places the cursor itself (SetToBegin, SetToEnd) right after
// activating a filter may leave the old place unsettled: from wherever the
// cursor stood, inside the set or outside it, both ends read the set.
TEST_F(FilterNavigation, AFilterActivatedForTheCallerToPlaceReadsTheSetFromEitherEnd) {
  TDataCursor& cursor = Cursor();
  for (const TFilterCase& c : FilterCases()) {
    TFilter& filter = AddCase(cursor, c);
    for (const std::uint8_t index : {std::uint8_t{1}, std::uint8_t{3}, TDataCursor::RecordOrder}) {
      cursor.Indexes().SetIndexNumber(index);
      const std::vector<std::int32_t> expected = Expected(index, c.Passes);
      // The places are given as positions in the whole table. For the condition ID >= 7000 in ById
      // order, places 1 and 5,000 lie outside the set and place 10,000 inside it.
      for (const std::int32_t place : {1, TableSize / 2, TableSize}) {
        SCOPED_TRACE(std::string(c.Name) + " on index " + std::to_string(index) + " from " + std::to_string(place));
        for (const bool forward : {true, false}) {
          // Each direction starts again from the same place, and this is done while no filter is
          // active, so that any place can be reached. The deactivation at the end of the loop body
          // keeps that true for the next round.
          ASSERT_TRUE(cursor.SetToRecNo(place));
          // SetByCaller puts a duty on the caller: the cursor's place is not to be relied on until
          // SetToBegin or SetToEnd has run. ForwardIds and BackwardIds each start with one of
          // them, and nothing before them reads a current record.
          cursor.Filters().ActivateFilter(&filter, TFilterPlace::SetByCaller);
          EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
          EXPECT_EQ(forward ? ForwardIds(cursor) : BackwardIds(cursor), expected);
          cursor.DeactivateFilter(&filter);
        }
      }
    }
    cursor.Indexes().SetIndexNumber(0);
    cursor.DropFilter(&filter, false);
  }
}

TEST_F(FilterNavigation, FilterAndRangeTogetherShowTheRecordsInBoth) {
  TDataCursor& cursor = Cursor();
  cursor.Indexes().SetIndexNumber(1);  // ByGroup
  TImage low = EmptyRecord(cursor);
  TImage high = EmptyRecord(cursor);
  // The bounds are whole record images in which just the group field is filled in. Both ends
  // belong to the range, so the model is asked for groups 3 to 12 inclusive.
  PutInteger(cursor, 2, low, 3);
  PutInteger(cursor, 2, high, 12);
  cursor.SetRange(false, low.data(), 1, high.data(), 1);
  const auto inRange = Expected(
      1, [](std::int32_t, std::int32_t) { return true; }, 3, 12);
  // The range is checked alone before any filter joins it, so a later failure in the loop points
  // to the combination of the two.
  ASSERT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(inRange.size()));

  for (const TFilterCase& c : FilterCases()) {
    TFilter& filter = AddCase(cursor, c);
    cursor.ActivateFilter(&filter);
    const auto expected = Expected(1, c.Passes, 3, 12);
    ExpectNavigation(cursor, expected, Table->Order(1), c.Name);
    // A range's set is never listed by keys.
    EXPECT_EQ(cursor.Filters().KeyListCount(), 0);
    // The filter is deactivated but still attached when the count is taken, which shows that a
    // filter merely added does not narrow the range.
    cursor.DeactivateFilter(&filter);
    // Without a filter the range alone counts again.
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(inRange.size())) << c.Name;
    cursor.DropFilter(&filter, false);
  }
}

TEST_F(FilterNavigation, TheKeyListExistsUpToTheThresholdShare) {
  TDataCursor& cursor = Cursor();
  // The default threshold is 1 percent: 100 of 10,000 records is exactly
  // that share, 101 is above it.
  struct TCase {
    const char* Text;
    std::int32_t Passing;
    bool Listed;
  };
  const std::vector<TCase> cases = {{"ID <= 100", 100, true}, {"ID <= 101", 101, false}, {"ID = 4321", 1, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter& filter = cursor.AddFilter(nullptr, c.Text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    cursor.ActivateFilter(&filter);
    // The index changes while the filter is active, so a listed set has to be sorted anew for the
    // second index; FilterKeyIndex then has to name that index.
    for (const std::uint8_t index : {std::uint8_t{2}, std::uint8_t{3}}) {
      cursor.Indexes().SetIndexNumber(index);
      EXPECT_EQ(cursor.GetRecordCount(), c.Passing);
      const TCursorFilters& filters = cursor.Filters();
      // Above the threshold the list is empty while the record count stays right, so an empty key
      // list does not mean an empty set.
      ASSERT_EQ(filters.KeyListCount(), c.Listed ? c.Passing : 0) << "index " << int{index};
      if (c.Listed) {
        EXPECT_EQ(filters.FilterKeyIndex(), index);
        EXPECT_TRUE(filters.KeyListUsable());
        // Sorted in the index's order, one entry per passing record.
        std::vector<std::int32_t> listed;
        for (std::int32_t n = 0; n < filters.KeyListCount(); ++n) listed.push_back(filters.KeyListRecordNo(n));
        const std::int32_t passing = c.Passing;
        // Passing is a count. For the two conditions with <= it is also the highest ID, since IDs
        // run from 1 without gaps, but for the single record 4321 the count is 1 and says nothing
        // about the ID, so that case is told apart by its text.
        const auto expected = Expected(index, [passing, &c](std::int32_t id, std::int32_t) {
          return std::string(c.Text) == "ID = 4321" ? id == 4321 : id <= passing;
        });
        EXPECT_EQ(listed, expected);
        ExpectNavigation(cursor, expected, Table->Order(index), "through the key list");
      }
    }
    cursor.Indexes().SetIndexNumber(0);
    cursor.DropFilter(&filter, false);
  }
}

TEST_F(FilterNavigation, DependentFiltersFollowAndAreAskedOnlyAboutPassingRecords) {
  TDataCursor& cursor = Cursor();
  std::int32_t asked = 0;
  bool askedAboutFailing = false;
  // The callback filter is added first, as dependent; the expression filter
  // added after it still comes first in the list.
  TFilter& callback = cursor.AddFilter(nullptr, nullptr,
                                       [&](void*, std::uint16_t, const std::uint8_t* record, std::int32_t recordNo) {
                                         ++asked;
                                         const std::span<const std::uint8_t> bytes(
                                             record, static_cast<std::size_t>(cursor.GetRecordSize()));
                                         // Group 5 is what the expression filter demands. A record
                                         // of another group arriving here would mean that the
                                         // callback was asked before the expression had ruled it
                                         // out.
                                         if (IntegerField(cursor, 2, bytes) != 5) askedAboutFailing = true;
                                         // Record numbers equal IDs in this table, so the model
                                         // further down can state the same test as id % 2 == 0.
                                         return recordNo % 2 == 0;
                                       },
                                       nullptr, {.EstimateCosts = true, .Dependent = true});
  TFilter& expression =
      cursor.AddFilter(nullptr, "Grp = 5", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  ASSERT_EQ(cursor.Filters().FilterCount(), 2u);
  EXPECT_EQ(&cursor.Filters().FilterAt(0), &expression);
  EXPECT_EQ(&cursor.Filters().FilterAt(1), &callback);
  // Both filters are added but not yet active, so the callback does not count here; it does after
  // the activation below.
  EXPECT_FALSE(cursor.Filters().HasActiveCallbackFilter());

  // A null pointer stands for all the cursor's filters, here and in the deactivation below, so
  // both become active in one call.
  cursor.ActivateFilter(nullptr);
  EXPECT_TRUE(cursor.Filters().HasActiveCallbackFilter());
  const auto expected = Expected(3, [](std::int32_t id, std::int32_t g) { return g == 5 && id % 2 == 0; });
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
  EXPECT_FALSE(askedAboutFailing);
  // Without this check a callback that was never called would also leave askedAboutFailing false
  // and the test would prove nothing.
  EXPECT_GT(asked, 0);

  // Deactivating both: the whole table again.
  cursor.DeactivateFilter(nullptr);
  EXPECT_FALSE(cursor.Filters().Filtered());
  EXPECT_EQ(cursor.GetRecordCount(), TableSize);
}

TEST_F(FilterNavigation, ARecordThatNoLongerPassesIsSteppedOverAndLeavesTheCount) {
  TDataCursor& cursor = Cursor();
  cursor.Indexes().SetIndexNumber(3);  // ById: record n is the n-th
  // The callback's answer changes without any change to the table.
  std::vector<bool> passes(TableSize + 1, false);
  // Six records pass: 10, 20, 30, 40, 50 and 60. That is 0.06 percent of the table, below the
  // default threshold of 1 percent, so the set gets a key list.
  for (std::int32_t id = 10; id <= 60; id += 10) passes[static_cast<std::size_t>(id)] = true;
  TFilter& filter = cursor.AddFilter(nullptr, nullptr,
                                     [&passes](void*, std::uint16_t, const std::uint8_t*, std::int32_t recordNo) {
                                       return passes[static_cast<std::size_t>(recordNo)];
                                     },
                                     nullptr, {.EstimateCosts = true});
  cursor.ActivateFilter(&filter);
  ASSERT_EQ(cursor.GetRecordCount(), 6);
  ASSERT_TRUE(cursor.Filters().KeyListUsable());
  TImage record = EmptyRecord(cursor);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(cursor, record), 10);

  // 20 and 30 are refused now: the next record read is 40, the count and
  // the key list lose them, and reading backwards finds 10 again.
  passes[20] = false;
  passes[30] = false;
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(cursor, record), 40);
  // Six records less the refused 20 and 30 leave four, and the key list has to shrink together
  // with the count.
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  EXPECT_EQ(cursor.Filters().KeyListCount(), 4);
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(IdOf(cursor, record), 10);
  // The last of the set refused: the walk ends on 50.
  passes[60] = false;
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(cursor, record), 40);
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(IdOf(cursor, record), 50);
  EXPECT_EQ(cursor.GetNextRecord(record), BRISEL_EOF);
  // Record 60 was met and refused while the cursor looked for a successor to 50. That read reports
  // the end of the set and takes 60 out of the count, leaving 10, 40 and 50.
  EXPECT_EQ(cursor.GetRecordCount(), 3);
}

TEST_F(FilterNavigation, RefusedFiltersNameTheirFault) {
  TDataCursor& cursor = Cursor();
  struct TCase {
    const char* Name;
    std::function<void()> Act;
    std::uint16_t Code;
  };
  // A filter that was never added to this cursor.
  TFilter stray(cursor, {}, nullptr, nullptr, "", {});
  TFilter* foreign = &stray;
  const std::vector<TCase> cases = {
      {"not a condition",
       [&] { cursor.AddFilter(nullptr, "Grp + 1", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}); },
       BRISEL_INVALIDFILTER},
      {"unknown column",
       [&] { cursor.AddFilter(nullptr, "Colour = 1", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}); },
       BRISEL_INVALIDFILTER},
      {"text left over",
       [&] { cursor.AddFilter(nullptr, "Grp = 1 2", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}); },
       BRISEL_INVALIDFILTER},
      {"nothing to filter by",
       [&] { cursor.AddFilter(nullptr, nullptr, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}); },
       BRISEL_INVALIDFILTER},
      {"another cursor's filter", [&] { cursor.ActivateFilter(foreign); }, BRISEL_NOSUCHFILTER},
      {"drop of another cursor's filter", [&] { cursor.DropFilter(foreign, false); }, BRISEL_NOSUCHFILTER},
  };
  // A refused call must leave no trace: after each case the cursor has no filter, added or active.
  // The cases share one cursor, so a leftover would also show up in those that follow.
  for (const TCase& c : cases) {
    EXPECT_EQ(EngineErrorCode(c.Act), c.Code) << c.Name;
    EXPECT_EQ(cursor.Filters().FilterCount(), 0u) << c.Name;
    EXPECT_FALSE(cursor.Filters().Filtered()) << c.Name;
  }
  // EngineErrorCode hands back the number alone, so the wording is checked by catching the
  // exception here. The test looks for the sentence inside the message, which leaves room for
  // other text around it.
  try {
    cursor.AddFilter(nullptr, "Grp + 1", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    ADD_FAILURE() << "a sum was taken as a condition";
  } catch (const EBriselEngineError& error) {
    EXPECT_NE(std::string(error.what()).find("filter expression must be a boolean expression"), std::string::npos)
        << error.what();
  }
}

// None of these filters is ever activated, so the limit applies to filters added, not to filters
// in use. The refused one must not be counted, and dropping a single filter must make room for
// another.
TEST_F(FilterNavigation, SixtyFourFiltersAtMost) {
  TDataCursor& cursor = Cursor();
  std::vector<TFilter*> added;
  for (std::size_t i = 0; i < TCursorFilters::MaxFilters; ++i)
    added.push_back(
        &cursor.AddFilter(nullptr, "Grp >= 0", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}));
  EXPECT_EQ(EngineErrorCode([&] {
              cursor.AddFilter(nullptr, "Grp = 1", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
            }),
            BRISEL_INTERNALLIMIT);
  EXPECT_EQ(cursor.Filters().FilterCount(), TCursorFilters::MaxFilters);
  cursor.DropFilter(added.back(), false);
  EXPECT_NO_THROW(cursor.AddFilter(nullptr, "Grp = 1", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}));
}

TEST_F(FilterNavigation, ACallbackThatRaisesLeavesTheIndexAsItWas) {
  TDataCursor& cursor = Cursor();
  cursor.Indexes().SetIndexNumber(2);
  TFilter& filter = cursor.AddFilter(nullptr, nullptr,
                                     [](void*, std::uint16_t, const std::uint8_t*, std::int32_t recordNo) -> bool {
                                       // One record out of 10,000 raises, so activation fails
                                       // partway through asking the callback. The exception has to
                                       // reach the caller with its own type, not turned into an
                                       // engine error.
                                       if (recordNo == 77) throw std::runtime_error("refused");
                                       return true;
                                     },
                                     nullptr, {.EstimateCosts = true});
  EXPECT_THROW(cursor.ActivateFilter(&filter), std::runtime_error);
  // The cursor must stand on index 2 again although activation never finished. The count and the
  // walk below, made after the filter is dropped, confirm that this index still delivers the full
  // order.
  EXPECT_EQ(cursor.Keys().ActiveIndex(), 2);
  cursor.DropFilter(&filter, false);
  EXPECT_EQ(cursor.GetRecordCount(), TableSize);
  EXPECT_EQ(ForwardIds(cursor), Table->Order(2));
}

TEST_F(FilterNavigation, LocateWithoutALeadingIndexFindsTheFirstMatchInTheActiveOrder) {
  TDataCursor& cursor = Cursor();
  // No index starts with Grp and Name together: the search filters.
  const std::array<std::int16_t, 2> fields = {2, 3};
  // Taking the pair from an existing record guarantees a match for the unfiltered exact search.
  // With ID > 5000 active, record 4321 itself is hidden, so the search must find another record
  // with the same pair or none, as the model decides.
  const std::string someName = Names[4321];
  const std::int32_t someGroup = Groups[4321];
  struct TCase {
    const char* Name;
    std::int32_t Group;
    std::string Text;
    std::uint16_t Partial;
    bool CaseInsensitive;
    const char* UserFilter;  // active on the cursor meanwhile, or nullptr
    std::function<bool(std::int32_t id)> Matches;
  };
  // The model's own comparison of the first length characters; substr copes with shorter names.
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  const auto sameText = [](const std::string& a, const std::string& b, std::size_t length, bool folded) {
    std::string x = a.substr(0, length);
    std::string y = b.substr(0, length);
    if (folded) {
      for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      for (char& ch : y) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return x == y;
  };
  const std::vector<TCase> cases = {
      {"exact pair", someGroup, someName, 0, false, nullptr,
       [&](std::int32_t id) { return Groups[id] == someGroup && Names[id] == someName; }},
      {"name prefix without case", someGroup, "A", 1, true, nullptr,
       [&](std::int32_t id) { return Groups[id] == someGroup && sameText(Names[id], "a", 1, true); }},
      {"only among the filtered records", someGroup, someName, 0, false, "ID > 5000",
       [&](std::int32_t id) { return id > 5000 && Groups[id] == someGroup && Names[id] == someName; }},
      {"no such pair", 1000, "a", 0, false, nullptr, [](std::int32_t) { return false; }},
  };
  for (const std::uint8_t index : {std::uint8_t{3}, std::uint8_t{2}, TDataCursor::RecordOrder}) {
    cursor.Indexes().SetIndexNumber(index);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " on index " + std::to_string(index));
      TFilter* user = nullptr;
      if (c.UserFilter != nullptr) {
        user = &cursor.AddFilter(nullptr, c.UserFilter, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
        cursor.ActivateFilter(user);
      }
      // Collected in the order of the active index, so the front element is the one record that
      // Locate may return. With several matches, another index can make a different one the first.
      std::vector<std::int32_t> matching;
      for (std::int32_t r : Table->Order(index))
        if (c.Matches(r)) matching.push_back(r);
      // Start on some record, to see where a miss leaves the cursor.
      cursor.SetToEnd();
      TImage start = EmptyRecord(cursor);
      // Reading backwards from the end puts the cursor on the last record it can see, with the
      // user's filter taken into account. A search that misses must bring it back to exactly this
      // record.
      ASSERT_EQ(cursor.GetPriorRecord(start), 0);
      const std::int32_t startId = IdOf(cursor, start);

      TImage values = EmptyRecord(cursor);
      PutInteger(cursor, 2, values, c.Group);
      PutText(cursor, 3, values, c.Text);
      TImage found = EmptyRecord(cursor);
      const bool located = cursor.Locate(2, fields, found, c.Partial, c.CaseInsensitive, values.data());
      EXPECT_EQ(located, !matching.empty());
      if (located) {
        EXPECT_EQ(IdOf(cursor, found), matching.front());
        EXPECT_EQ(CurrentId(cursor), matching.front());
      } else {
        EXPECT_EQ(CurrentId(cursor), startId);
      }
      // The search's own filter is gone again.
      EXPECT_EQ(cursor.Filters().FilterCount(), user != nullptr ? 1u : 0u);
      if (user != nullptr) cursor.DropFilter(user, false);
      EXPECT_EQ(cursor.GetRecordCount(), TableSize);
    }
  }
}

TEST_F(FilterNavigation, AppliedAgainAFilterTakesItsOuterValuesAnew) {
  TDataCursor& cursor = Cursor();
  // Grp = c, where c stands for an outer query's expression (here a
  // constant the test owns and changes).
  TExpToken outer;
  outer.Kind = TExpKind::Constant;
  outer.DataType = TDataType::Integer;
  outer.SetDataSize(4);
  outer.SetInt32(5);
  auto column = std::make_unique<TExpToken>();
  column->Kind = TExpKind::Column;
  column->ColumnName = "Grp";
  column->FieldNumber = 2;
  column->DataType = TDataType::Integer;
  column->SetDataSize(4);
  auto constant = std::make_unique<TExpToken>();
  constant->Kind = TExpKind::Constant;
  constant->DataType = TDataType::Integer;
  constant->SetDataSize(4);
  constant->SetInt32(5);
  // The link that makes the constant variable: its own value stays the 5 set above unless applying
  // the filter fetches the current value from outer. Without that, groups 11 and 36 would select
  // the records of group 5.
  constant->SourceExpression = &outer;
  auto tree = std::make_unique<TExpToken>();
  tree->Kind = TExpKind::Binary;
  tree->Code = TExpCode::Equal;
  tree->DataType = TDataType::Boolean;
  tree->SetDataSize(2);
  // The parent links are set while column and constant still own their tokens; after the moves
  // below both pointers are null and could no longer be used.
  column->Parent = tree.get();
  constant->Parent = tree.get();
  tree->Left = std::move(column);
  tree->Right = std::move(constant);

  // release() hands the tree to the filter, which OwnsExpression makes responsible for it. Keeping
  // the unique_ptr as owner would have the tree deleted twice.
  TFilter& filter =
      cursor.AddFilter(nullptr, nullptr, {}, tree.release(), {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&filter);
  for (const std::int32_t group : {5, 11, 36}) {
    outer.SetInt32(group);
    cursor.ApplyFilter(filter, 0, nullptr);
    const auto expected = Expected(0, [group](std::int32_t, std::int32_t g) { return g == group; });
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size())) << group;
    EXPECT_EQ(ForwardIds(cursor), expected) << group;
  }
}

// A filter built again and again (deactivated, then activated in another
// order) selects what it did the first time: the work sets and the saved
// index choice it keeps from one build to the next start afresh each time,
// at every nesting depth (deeper than it keeps too), and the cursor keeps
// the index it had.
TEST_F(FilterNavigation, AFilterBuiltAgainSelectsWhatItDidAndKeepsTheCursorsIndex) {
  TDataCursor& cursor = Cursor();
  const TFilterCase cases[] = {
      {"one key", "ID = 4321", [](std::int32_t id, std::int32_t) { return id == 4321; }},
      {"a few keys and a wide condition", "(ID BETWEEN 100 AND 140) AND (Grp < 20)",
       [](std::int32_t id, std::int32_t g) { return id >= 100 && id <= 140 && g < 20; }},
      {"two small sets far apart", "ID < 40 OR ID > 9960",
       [](std::int32_t id, std::int32_t) { return id < 40 || id > 9960; }},
      {"the complement of most", "NOT (Grp < 30)", [](std::int32_t, std::int32_t g) { return g >= 30; }},
      {"nested seven deep",
       "((((((ID < 9000 AND Grp > 2) OR ID = 9500) AND Grp <> 7) OR (ID > 9990 AND Grp < 30)) AND NOT (Grp = 11))"
       " OR ID IN (3, 30, 300)) AND (ID > 1 OR Grp = 0)",
       [](std::int32_t id, std::int32_t g) {
         // Follows the nesting of the filter text and must be changed along with it. Record 9500
         // passes unless its group is 7 or 11, and record 3 passes with any group. Record 1 can
         // never pass: the inner part needs a group above 2, the last condition needs group 0.
         const bool inner = ((((id < 9000 && g > 2) || id == 9500) && g != 7) || (id > 9990 && g < 30)) && g != 11;
         return (inner || id == 3 || id == 30 || id == 300) && (id > 1 || g == 0);
       }},
  };
  for (const TFilterCase& c : cases) {
    TFilter& filter = AddCase(cursor, c);
    // Five builds of one filter, with index 2 both first and last, so the final build repeats the
    // first after three others have used the same kept state.
    for (const std::uint8_t index :
         {std::uint8_t{2}, std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{1}, std::uint8_t{2}}) {
      SCOPED_TRACE(std::string(c.Name) + " on index " + std::to_string(index));
      cursor.Indexes().SetIndexNumber(index);
      cursor.ActivateFilter(&filter);
      EXPECT_EQ(cursor.Keys().ActiveIndex(), index);
      const std::vector<std::int32_t> expected = Expected(index, c.Passes);
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
      EXPECT_EQ(ForwardIds(cursor), expected);
      cursor.DeactivateFilter(&filter);
      EXPECT_EQ(cursor.GetRecordCount(), TableSize);
    }
    cursor.Indexes().SetIndexNumber(0);
    cursor.DropFilter(&filter, false);
  }
}

// ---------------------------------------------------------------------------
// Upkeep: the cursor's own writes, and another process's

// The IDs that pass, in ById order, worked out from the records on disk
// by a cursor without filters.
std::vector<std::int32_t> ModelIds(TPeopleTable& t, const TPredicate& passes) {
  // A new cursor for each call, so it reads the records as they are now and carries no filter from
  // the cursor under test.
  TDataCursor& plain = t.NewCursor();
  plain.SetIndexName("ById");
  std::vector<std::int32_t> kept;
  TImage record = EmptyRecord(plain);
  plain.SetToBegin();
  while (plain.GetNextRecord(record) == 0) {
    // IDs are read from the field and not taken from record numbers: in these tables inserts, key
    // changes and deletions soon make the two differ.
    const std::int32_t id = IntegerField(plain, 1, record);
    if (passes(id, IntegerField(plain, 2, record))) kept.push_back(id);
  }
  plain.CloseCursor(1);
  return kept;
}

// The cursor's count, its walk in ById order and its key list agree with
// the records on disk.
void ExpectUpToDate(TPeopleTable& t, TDataCursor& cursor, const TPredicate& passes, const std::string& what) {
  SCOPED_TRACE(what);
  // The model is in ById order, so the cursor must be on that index when this is called; on
  // another one a correct set would still fail the comparison.
  const auto expected = ModelIds(t, passes);
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
  std::vector<std::int32_t> walked;
  TImage record = EmptyRecord(cursor);
  cursor.SetToBegin();
  // The tables here hold far fewer than 1,000 records, so the bound only ends a walk that would
  // otherwise never stop.
  for (int i = 0; i < 1000 && cursor.GetNextRecord(record) == 0; ++i) walked.push_back(IntegerField(cursor, 1, record));
  EXPECT_EQ(walked, expected);
  // The key list holds one entry per passing record, in ById order; a
  // remote cursor's list is its server's.
  if (CursorRemoteRun()) return;
  const TCursorFilters& filters = cursor.Filters();
  std::vector<std::int32_t> listed;
  // The list stores record numbers, which are turned into IDs by fetching each record from the
  // buffers without moving the cursor. Each buffer is released before the next is fetched.
  for (std::int32_t n = 0; n < filters.KeyListCount(); ++n) {
    TRecord* held = nullptr;
    ASSERT_TRUE(cursor.Buffers().GetRecordBuffer(filters.KeyListRecordNo(n), false, 0, true, held));
    listed.push_back(IntegerField(cursor, 1, RecordBytes(*held)));
    cursor.Buffers().ReleaseRecordBuffer(held);
  }
  EXPECT_EQ(listed, expected);
}

// Finds the record with this ID (among those the cursor sees), sets field
// fieldNo to value and posts it: 0 or the error's code.
std::int32_t EditField(TDataCursor& cursor, std::int32_t id, std::int32_t fieldNo, std::int32_t value) {
  return EngineErrorCode([&] {
    TImage record = EmptyRecord(cursor);
    // FindKey searches the active index, so ById has to be chosen first. It stays chosen
    // afterwards, a side effect the caller sees.
    cursor.SetIndexName("ById");
    TImage key = TPeopleTable::Person(cursor, id, 0, "");
    if (!cursor.FindKey(false, key.data(), record, 1, false, 0)) throw std::runtime_error("no record");
    if (cursor.GetCurrentRecord(record, true) != 0) throw std::runtime_error("no current record");
    // Only this one field changes in the image just read, so the others are written back as they
    // were. Field 2 moves a record into or out of a group, field 1 changes its key and with it its
    // place in the ById order.
    PutInteger(cursor, fieldNo, record, value);
    cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  });
}

// Searches the same way as EditField, returns 0 or the error's code and also leaves the cursor on
// ById. A record hidden by the cursor's filter is not found.
std::int32_t DeleteId(TDataCursor& cursor, std::int32_t id) {
  return EngineErrorCode([&] {
    TImage record = EmptyRecord(cursor);
    cursor.SetIndexName("ById");
    TImage key = TPeopleTable::Person(cursor, id, 0, "");
    if (!cursor.FindKey(false, key.data(), record, 1, false, 0)) throw std::runtime_error("no record");
    cursor.DeleteRecord(record, true);
  });
}

// A table where every set is small enough for a key list.
std::unique_ptr<TPeopleTable> ListedPeople(std::int32_t count) {
  // A threshold of 100 percent lets a set of any share be listed. At the default of 1 percent, the
  // 10 records of group 2 among 40 would be far too many.
  auto t = std::make_unique<TPeopleTable>(PeopleTableParams(),
                                          [](TDataEngine& engine) { engine.SetTableFilterIndexThreshhold(100); });
  TDataCursor& writer = t->NewCursor();
  // Groups repeat 0 to 3 with the ID, so among 40 records group 2 holds 2, 6, 10 and so on up to
  // 38.
  for (std::int32_t id = 1; id <= count; ++id) TPeopleTable::Insert(writer, id, id % 4, "p" + std::to_string(id));
  writer.CloseCursor(1);
  return t;
}

TEST(FilterUpkeep, TheCursorsOwnWritesKeepTheSetTheCountAndTheKeyList) {
  auto t = ListedPeople(40);
  TDataCursor& cursor = t->NewCursor();
  cursor.SetIndexName("ById");
  const TPredicate passes = [](std::int32_t, std::int32_t g) { return g == 2; };
  TFilter& filter = cursor.AddFilter(nullptr, "Grp = 2", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&filter);
  ExpectUpToDate(*t, cursor, passes, "activated");
  if (!CursorRemoteRun()) {
    ASSERT_TRUE(cursor.Filters().KeyListUsable());
  }

  struct TStep {
    const char* Name;
    std::function<void()> Act;
  };
  // The steps build on each other, so their order matters. The set starts with 10 records, stays
  // at 10 after the failing insert, grows to 11 with record 101, and falls back to 10 when 6
  // leaves. The next two edits keep it at 10, the deletion makes it 9 and the last insert 10.
  const std::vector<TStep> steps = {
      {"insert that fails", [&] { TPeopleTable::Insert(cursor, 100, 1, "no"); }},
      {"insert that passes", [&] { TPeopleTable::Insert(cursor, 101, 2, "yes"); }},
      {"modify a passing record so that it fails", [&] { EXPECT_EQ(EditField(cursor, 6, 2, 3), 0); }},
      {"modify a passing record's name", [&] { EXPECT_EQ(EditField(cursor, 10, 2, 2), 0); }},
      // Its key moves from the front of the list to the end.
      {"modify a passing record's key", [&] { EXPECT_EQ(EditField(cursor, 2, 1, 500), 0); }},
      {"delete a passing record", [&] { EXPECT_EQ(DeleteId(cursor, 14), 0); }},
      {"insert that passes into a deleted slot", [&] { TPeopleTable::Insert(cursor, 102, 2, "again"); }},
  };
  for (const TStep& step : steps) {
    step.Act();
    // The check compares with a model in ById order, so the index is chosen again after every
    // step, whatever the step did to the cursor.
    cursor.SetIndexName("ById");
    ExpectUpToDate(*t, cursor, passes, step.Name);
  }
}

TEST(FilterUpkeep, AnotherProcesssChangesAreSeenAtTheNextRead) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict change detection" : "change counters");
    auto t = ListedPeople(30);
    t->Session->SetStrictChangeDetection(strict);
    TDataCursor& cursor = t->NewCursor();
    cursor.SetIndexName("ById");
    // Among 30 records this passes the eight of group 1: 1, 5, 9, 13, 17, 21, 25 and 29. No ID is
    // above 200 until the other process inserts one.
    const TPredicate passes = [](std::int32_t id, std::int32_t g) { return g == 1 || id > 200; };
    TFilter& filter = cursor.AddFilter(nullptr, "(Grp = 1) OR (ID > 200)", {}, nullptr,
                                       {.EstimateCosts = true, .OwnsExpression = true});
    cursor.ActivateFilter(&filter);
    ExpectUpToDate(*t, cursor, passes, "activated");

    EXPECT_EQ(InChildProcess([&] {
                // The child opens the folder through a directory of its own and not through the
                // session it inherited, so its writes reach the parent's cursor as those of a
                // separate process.
                TDataDirectory& directory = DirectoryOfNewProcess(t->Folder.Path);
                auto* other = new TDataCursor(directory, false);
                other->SetTableName("People");
                other->OpenCursor(false, false);
                // Record 201 enters by its ID and 31 stays out; 2 enters group 1, 5 leaves it and
                // 9 is deleted. The set becomes 1, 2, 13, 17, 21, 25, 29 and 201: again eight
                // records, so the walk and the list reveal a stale set where the count alone would
                // not.
                TPeopleTable::Insert(*other, 201, 0, "new");
                TPeopleTable::Insert(*other, 31, 0, "out");
                // The return value becomes the child's result, so a failure in the parent's
                // comparison tells which of the three edits went wrong.
                if (EditField(*other, 2, 2, 1) != 0) return 1;
                if (EditField(*other, 5, 2, 0) != 0) return 2;
                if (DeleteId(*other, 9) != 0) return 3;
                return 0;
              }),
              0);
    // With change counters alone the cursor is told to look again; under strict detection it must
    // notice the other process's writes by itself at the next read.
    if (!strict) cursor.Refresh();
    ExpectUpToDate(*t, cursor, passes, "after the other process");
  }
}

// A join's filter of a few records beside a filter that passes most of the
// table (its table condition), applied again for each outer value: the
// cursor counts and walks what both pass, the few records' set taken first
// whichever filter came first, also after another process's writes.
TEST(FilterUpkeep, AFewRecordsFilterBesideAWideOneShowsWhatBothPass) {
  auto t = ListedPeople(60);
  TDataCursor& cursor = t->NewCursor();
  cursor.SetIndexName("ById");
  TFilter& wide = cursor.AddFilter(nullptr, "Grp <> 3", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&wide);
  TFilter& few = cursor.AddFilter(nullptr, "(ID = 7) OR (ID BETWEEN 40 AND 44) OR (ID > 200)", {}, nullptr,
                                  {.EstimateCosts = true, .OwnsExpression = true});
  cursor.ActivateFilter(&few);
  // Both conditions joined. At the start records 7 and 43 belong to group 3 and are held back by
  // the wide filter, so 40, 41, 42 and 44 pass.
  const TPredicate passes = [](std::int32_t id, std::int32_t g) {
    return g != 3 && (id == 7 || (id >= 40 && id <= 44) || id > 200);
  };
  ExpectUpToDate(*t, cursor, passes, "activated");
  // Applying a filter again is the local join's call; a served cursor's
  // joins run in the server.
  if (!CursorRemoteRun()) {
    cursor.ApplyFilter(few, 0, nullptr);
    ExpectUpToDate(*t, cursor, passes, "applied again");
  }
  EXPECT_EQ(InChildProcess([&] {
              TDataDirectory& directory = DirectoryOfNewProcess(t->Folder.Path);
              auto* other = new TDataCursor(directory, false);
              other->SetTableName("People");
              other->OpenCursor(false, false);
              // After these writes 201 passes both filters and 202 only the narrow one. Record 41
              // leaves by moving to group 3, 7 enters by moving out of it and 42 is gone. The
              // result is 7, 40, 44 and 201, four records as before, so once more the count alone
              // would not show a stale set.
              TPeopleTable::Insert(*other, 201, 0, "passes both");
              TPeopleTable::Insert(*other, 202, 3, "passes the few only");
              if (EditField(*other, 41, 2, 3) != 0) return 1;
              if (EditField(*other, 7, 2, 1) != 0) return 2;
              if (DeleteId(*other, 42) != 0) return 3;
              return 0;
            }),
            0);
  cursor.Refresh();
  ExpectUpToDate(*t, cursor, passes, "after the other process");
  // Another filter that came first takes the few records' place, then
  // leaves again.
  cursor.DeactivateFilter(&few);
  ExpectUpToDate(
      *t, cursor, [](std::int32_t, std::int32_t g) { return g != 3; }, "the wide one alone");
  // The narrow filter was inactive for a while and comes back after the other process's writes, so
  // its set has to reflect the records as they now stand, with 201 in it and 42 gone.
  cursor.ActivateFilter(&few);
  ExpectUpToDate(*t, cursor, passes, "both again");
}

}  // namespace
}  // namespace brisel
