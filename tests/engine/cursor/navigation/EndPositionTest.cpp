// The last record of an index whose tree has several levels: its record
// number is the count of records, and the end and the step back from it,
// taken again after another cursor of the table appended, deleted or moved
// keys (or after none did), stand on the last record as it is now.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "tests/engine/cursor/WritingTestSupport.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t Records = 400;

void Delete(TDataCursor& cursor, std::int32_t id) {
  cursor.SetIndexName("ById");
  TImage key = TPeopleTable::Person(cursor, id, 0, "");
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  ASSERT_TRUE(cursor.FindKey(false, key.data(), record, 1, false, 0));
  cursor.DeleteRecord(record, true);
}

TEST(EndPosition, AStepBackFromTheEndFindsTheLastRecordAsItIsNow) {
  struct TCase {
    const char* What;
    // Changes the table through the other cursor and the model of its IDs.
    std::function<void(TDataCursor&, std::set<std::int32_t>&)> Change;
  };
  const TCase cases[] = {
      {"nothing changed", [](TDataCursor&, std::set<std::int32_t>&) {}},
      {"a record appended after the last",
       [](TDataCursor& other, std::set<std::int32_t>& ids) {
         TPeopleTable::Insert(other, Records + 1, 1, "after");
         ids.insert(Records + 1);
       }},
      {"the last record deleted",
       [](TDataCursor& other, std::set<std::int32_t>& ids) {
         Delete(other, Records);
         ids.erase(Records);
       }},
      {"an earlier record deleted",
       [](TDataCursor& other, std::set<std::int32_t>& ids) {
         Delete(other, 7);
         ids.erase(7);
       }},
      {"records inserted before the last",
       [](TDataCursor& other, std::set<std::int32_t>& ids) {
         for (std::int32_t id = -20; id < 0; ++id) {
           TPeopleTable::Insert(other, id, 2, "before");
           ids.insert(id);
         }
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TPeopleTable t;
    TDataCursor& other = t.NewCursor();
    std::set<std::int32_t> ids;
    for (std::int32_t id = 1; id <= Records; ++id) {
      TPeopleTable::Insert(other, id, id % 7, "P" + std::to_string(id));
      ids.insert(id);
    }
    TDataCursor& reader = t.NewCursor();
    reader.SetIndexName("ById");
    TImage record(static_cast<std::size_t>(reader.GetRecordSize()), 0);
    // Twice at the end, the second time where the first left it.
    for (int round = 0; round < 2; ++round) {
      reader.SetToEnd();
      ASSERT_EQ(reader.GetPriorRecord(record), 0);
      EXPECT_EQ(IntegerField(reader, 1, record), Records);
      EXPECT_EQ(reader.GetRecNo(), Records);
    }
    reader.SetToEnd();
    c.Change(other, ids);
    const std::int32_t count = static_cast<std::int32_t>(ids.size());
    reader.SetToEnd();
    ASSERT_EQ(reader.GetPriorRecord(record), 0);
    EXPECT_EQ(IntegerField(reader, 1, record), *ids.rbegin());
    EXPECT_EQ(reader.GetRecNo(), count);
    ASSERT_EQ(reader.GetPriorRecord(record), 0);
    EXPECT_EQ(IntegerField(reader, 1, record), *std::next(ids.rbegin()));
    EXPECT_EQ(reader.GetRecNo(), count - 1);
    reader.SetToEnd();
    ASSERT_EQ(reader.GetPriorRecord(record), 0);
    EXPECT_EQ(IntegerField(reader, 1, record), *ids.rbegin());
    EXPECT_EQ(reader.GetRecNo(), count);
    EXPECT_EQ(reader.GetRecordCount(), count);
  }
}

// A cursor standing at an end stays there when another cursor changes the
// table: its next step finds the first or last record as the table holds
// them now, not the neighbour of the record it stood beside.
TEST(EndPosition, AnEndStaysAnEndWhenAnotherCursorChangesTheTable) {
  struct TCase {
    const char* What;
    bool AtEnd;          // SetToEnd and steps back, else SetToBegin and forward
    std::int32_t NewId;  // inserted by the other cursor
    std::int32_t First;  // the two records the steps find
    std::int32_t Second;
  };
  const TCase cases[] = {
      {"end, a record appended after the last", true, Records + 1, Records + 1, Records},
      {"end, a record inserted before the first", true, -1, Records, Records - 1},
      {"beginning, a record inserted before the first", false, -1, -1, 1},
      {"beginning, a record appended after the last", false, Records + 1, 1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TPeopleTable t;
    TDataCursor& other = t.NewCursor();
    for (std::int32_t id = 1; id <= Records; ++id) TPeopleTable::Insert(other, id, id % 7, "P" + std::to_string(id));
    TDataCursor& reader = t.NewCursor();
    reader.SetIndexName("ById");
    TImage record(static_cast<std::size_t>(reader.GetRecordSize()), 0);
    if (c.AtEnd)
      reader.SetToEnd();
    else
      reader.SetToBegin();
    TPeopleTable::Insert(other, c.NewId, 1, "new");
    const auto step = [&] { return c.AtEnd ? reader.GetPriorRecord(record) : reader.GetNextRecord(record); };
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(IntegerField(reader, 1, record), c.First);
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(IntegerField(reader, 1, record), c.Second);
  }
}

}  // namespace
