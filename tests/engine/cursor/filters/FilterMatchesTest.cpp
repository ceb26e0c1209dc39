// The list of an inactive filter's records: the same records, in record
// order, that navigating the cursor with the filter active shows, whether an
// index answers the filter by one key range, by several, or not at all; and
// the cursor's index choice and filtered state stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/NavigationTestSupport.h"
#include "tests/engine/cursor/WritingTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

std::vector<std::int32_t> FilteredIds(TDataCursor& cursor) {
  std::vector<std::int32_t> ids;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) ids.push_back(IdOf(cursor, record));
  return ids;
}

TEST(FilterMatchesTest, TheListHoldsTheRecordsTheActiveFilterShows) {
  // Deleted records among the live ones: neither a key range nor a record
  // scan may list them.
  TPeopleModelTable table(1500, 150);
  TDataCursor& cursor = table.Cursor();
  cursor.Indexes().SetIndexNumber(TDataCursor::RecordOrder);
  const char* const texts[] = {
      // One key range of the Grp index.
      "Grp = 5", "Grp < 3", "Grp <= 3", "Grp > 34", "Grp >= 34", "Grp = 99", "Grp > 36", "ID = 17",
      // Several ranges, NOT, and conditions no index answers.
      "Grp <> 5", "Grp = 5 OR Grp = 7", "Grp IN (1, 2)", "Grp BETWEEN 3 AND 4", "Grp = 5 AND ID > 700", "Name = 'aB'",
      "NOT (Grp = 5)"};
  TFilterMatches matches;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TFilter& filter = cursor.AddFilter(nullptr, text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    matches.Collect(filter, 0, nullptr);
    const std::span<const std::int32_t> listed = matches.RecordNumbers();
    const std::vector<std::int32_t> listedIds(listed.begin(), listed.end());
    EXPECT_FALSE(cursor.Filters().Filtered());
    EXPECT_EQ(cursor.Keys().ActiveIndex(), TDataCursor::RecordOrder);
    // Each listed record read by its number is that record (its ID is its
    // number in this table).
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    for (const std::int32_t recordNo : listed) {
      ASSERT_EQ(ReadRecordByNumber(cursor, recordNo, record), 0);
      EXPECT_EQ(IdOf(cursor, record), recordNo);
    }
    cursor.ActivateFilter(&filter);
    EXPECT_EQ(listedIds, FilteredIds(cursor));
    cursor.DropFilter(&filter, false);
  }
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  EXPECT_EQ(ReadRecordByNumber(cursor, 1650 + 1, record), BRISEL_EOF);
}

// A list that keeps its index, given a new constant as for each driving
// row of a join: the same records as the lists made with the cursor in
// record order, each read by its number while the walked index stays
// active; then RestoreIndex puts the cursor back in record order, where it
// navigates as before. A filter no one key range answers lists its records
// the same way in between.
TEST(FilterMatchesTest, AKeptIndexListsTheSameRecordsAndIsPutBack) {
  TPeopleModelTable table(1500, 150);
  TDataCursor& cursor = table.Cursor();
  cursor.Indexes().SetIndexNumber(TDataCursor::RecordOrder);
  const std::vector<std::int32_t> all = FilteredIds(cursor);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  struct TCase {
    const char* Text;
    std::vector<std::int32_t> Values;
  };
  const TCase cases[] = {
      {"Grp = 5", {5, 0, 36, 99, 5, 5}},
      {"Grp >= 30", {30, 36, 0, 37}},
      {"ID < 20", {20, 1, 1700, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter& filter = cursor.AddFilter(nullptr, c.Text, {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
    TExpToken* constant = filter.Expression != nullptr ? filter.Expression->Right.get() : nullptr;
    ASSERT_TRUE(constant != nullptr && constant->Kind == TExpKind::Constant);
    TFilterMatches plain;
    std::vector<std::vector<std::int32_t>> expected;
    for (const std::int32_t value : c.Values) {
      constant->SetInt32(value);
      plain.Collect(filter, 0, nullptr);
      expected.emplace_back(plain.RecordNumbers().begin(), plain.RecordNumbers().end());
    }
    TFilterMatches kept;
    kept.KeepIndex();
    for (std::size_t i = 0; i < c.Values.size(); ++i) {
      SCOPED_TRACE(c.Values[i]);
      constant->SetInt32(c.Values[i]);
      kept.Collect(filter, 0, nullptr);
      EXPECT_EQ(std::vector<std::int32_t>(kept.RecordNumbers().begin(), kept.RecordNumbers().end()), expected[i]);
      EXPECT_NE(cursor.Keys().ActiveIndex(), TDataCursor::RecordOrder);
      for (const std::int32_t recordNo : kept.RecordNumbers()) {
        ASSERT_EQ(ReadRecordByNumber(cursor, recordNo, record), 0);
        EXPECT_EQ(IdOf(cursor, record), recordNo);
      }
      // Another filter's list in between, from a record scan.
      TFilter& other =
          cursor.AddFilter(nullptr, "Name = 'aB'", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
      TFilterMatches scanned;
      scanned.Collect(other, 0, nullptr);
      cursor.DropFilter(&other, false);
    }
    kept.RestoreIndex();
    EXPECT_EQ(cursor.Keys().ActiveIndex(), TDataCursor::RecordOrder);
    EXPECT_FALSE(cursor.Filters().Filtered());
    EXPECT_EQ(FilteredIds(cursor), all);
    kept.RestoreIndex();
    EXPECT_EQ(cursor.Keys().ActiveIndex(), TDataCursor::RecordOrder);
    cursor.DropFilter(&filter, false);
  }
}

// A kept list made again for each new value, as for the driving rows of a
// join, while another cursor changes the table in between: the value
// repeats (the last list may stand only while nothing changed), comes next
// to the last one in the same leaf (a walk may begin in the last one's leaf
// only while it is unchanged) or far from it, and the change adds, moves or
// removes a key in the very range the last list covered, or splits the
// leaf it began in. Every list holds the records a model of the table says.
TEST(FilterMatchesTest, AKeptListFollowsChangesMadeBetweenValues) {
  TPeopleTable t;
  TDataCursor& writer = t.NewCursor();
  constexpr std::int32_t Groups = 40;
  // The group of record n (n from 1), -1 for none. Small index pages:
  // each group's keys span leaves.
  std::vector<std::int32_t> model{-1};
  std::int32_t nextId = 1;
  const auto insert = [&](std::int32_t group) {
    const auto recordNo = static_cast<std::size_t>(TPeopleTable::Insert(writer, nextId++, group, "P"));
    if (recordNo >= model.size()) model.resize(recordNo + 1, -1);
    model[recordNo] = group;
  };
  for (std::int32_t n = 1; n <= 1200; ++n) insert(n % Groups);
  TImage image(static_cast<std::size_t>(writer.GetRecordSize()), 0);
  const auto move = [&](std::int32_t recordNo, std::int32_t group) {
    ASSERT_EQ(ReadRecordByNumber(writer, recordNo, image), 0);
    ASSERT_EQ(writer.GetCurrentRecord(image, true), 0);
    PutInteger(writer, 2, image, group);
    writer.ModifyRecord(image, {.Unlock = true, .Reposition = false});
    model[static_cast<std::size_t>(recordNo)] = group;
  };
  const auto remove = [&](std::int32_t recordNo) {
    ASSERT_EQ(ReadRecordByNumber(writer, recordNo, image), 0);
    writer.DeleteRecord(image, false);
    model[static_cast<std::size_t>(recordNo)] = -1;
  };

  TDataCursor& joined = t.NewCursor();
  joined.SetIndexNumber(TDataCursor::RecordOrder);
  TFilter& filter = joined.AddFilter(nullptr, "Grp = 5", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true});
  TExpToken* constant = filter.Expression != nullptr ? filter.Expression->Right.get() : nullptr;
  ASSERT_TRUE(constant != nullptr && constant->Kind == TExpKind::Constant);
  struct TStep {
    std::int32_t Value;
    const char* Change;
    std::function<void()> Apply;
  };
  const std::vector<TStep> steps = {
      {5, "", {}},
      {5, "", {}},
      {5, "a key moved into the range", [&] { move(7, 5); }},
      {5, "a key of the range removed", [&] { remove(45); }},
      {5, "a key moved out of the range", [&] { move(85, 6); }},
      {6, "", {}},
      {7, "", {}},
      {7, "keys added to the range",
       [&] {
         for (int i = 0; i < 60; ++i) insert(7);
       }},
      {8, "", {}},
      {6, "", {}},
      {39, "", {}},
      {0, "", {}},
      {0, "the range emptied",
       [&] {
         for (std::int32_t n = 40; n <= 1200; n += Groups) move(n, 41);
       }},
      {1, "", {}},
      {41, "", {}},
      {41, "keys added to the range, others removed",
       [&] {
         insert(41);
         remove(80);
       }},
      {40, "", {}},
      {-3, "", {}},
      {41, "", {}},
  };
  TFilterMatches kept;
  kept.KeepIndex();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(joined.GetRecordSize()), 0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(step.Value) + " after " + step.Change);
    if (step.Apply) step.Apply();
    constant->SetInt32(step.Value);
    kept.Collect(filter, 0, nullptr);
    std::vector<std::int32_t> expected;
    for (std::size_t n = 1; n < model.size(); ++n) {
      if (model[n] == step.Value) expected.push_back(static_cast<std::int32_t>(n));
    }
    const std::vector<std::int32_t> listed(kept.RecordNumbers().begin(), kept.RecordNumbers().end());
    EXPECT_EQ(listed, expected);
    for (const std::int32_t recordNo : listed) {
      ASSERT_EQ(ReadRecordByNumber(joined, recordNo, record), 0);
      EXPECT_EQ(IntegerField(joined, 2, record), step.Value);
    }
  }
  kept.RestoreIndex();
  joined.DropFilter(&filter, false);
}

}  // namespace
}  // namespace brisel
