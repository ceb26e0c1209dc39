// The list of an inactive filter's records: the same records, in record
// order, that navigating the cursor with the filter active shows, whether an
// index answers the filter by one key range, by several, or not at all; and
// the cursor's index choice and filtered state stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/cursor/NavigationTestSupport.h"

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
    TFilter& filter = cursor.AddFilter(nullptr, text, false, false, true, false, {}, true, nullptr);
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
    TFilter& filter = cursor.AddFilter(nullptr, c.Text, false, false, true, false, {}, true, nullptr);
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
      TFilter& other = cursor.AddFilter(nullptr, "Name = 'aB'", false, false, true, false, {}, true, nullptr);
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

}  // namespace
}  // namespace brisel
