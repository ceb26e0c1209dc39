// A prepared lookup over a non-unique index, the rest of its condition
// tested record by record, run again and again: with keys that find no
// folder, one and several, and after another process inserted, deleted and
// changed folders between two executions, each execution answers what the
// table holds now, in the same order as the same statement prepared anew.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SqlTableFixture.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using TRows = std::vector<std::string>;

// One Integer parameter (NULL when absent): a presence byte, then the value.
struct TIntegerParam {
  explicit TIntegerParam(std::optional<std::int32_t> value) {
    Descs[0].DataType = TDataType::Integer;
    Descs[0].PhysicalSize = 4;
    Descs[0].Offset = 0;
    Data[0] = value ? 1 : 0;
    StoreInt32(Data.data() + 1, value.value_or(0));
  }
  TStatementParams Params() const { return {Descs, Data}; }
  std::array<TFieldDefinition, 1> Descs{};
  std::array<std::uint8_t, 5> Data{};
};

class PreparedLookupTest : public ::testing::Test {
 protected:
  TRows Run(TQueryStatement& statement, std::optional<std::int32_t> box) {
    std::string plan;
    TDataCursor* cursor = statement.Execute(TIntegerParam(box).Params(), false, plan);
    return cursor != nullptr ? testing::ResultRows(*cursor) : TRows{"no result"};
  }

  // The same lookup prepared anew for this one execution.
  TRows Fresh(const std::string& text, std::optional<std::int32_t> box) {
    TQueryStatement statement(*Tables.Db);
    statement.Prepare(text, 1, 1);
    return Run(statement, box);
  }

  // Runs statements in another process: 1 when all ran.
  int InOtherProcess(const std::vector<std::string>& statements) {
    const std::string folder = Tables.Folder.Path;
    return testing_support::InChildProcess([&] {
      try {
        TDataDirectory& db = testing_support::DirectoryOfNewProcess(folder);
        for (const std::string& text : statements) {
          TQueryStatement theirs(db);
          theirs.Prepare(text, 1, 1);
          std::string plan;
          theirs.Execute({}, false, plan);
        }
        return 1;
      } catch (const EBriselEngineError&) {
        return 0;
      }
    });
  }

  testing::TSqlTables Tables;
};

TEST_F(PreparedLookupTest, EachRunAnswersWhatTheTableHoldsNow) {
  // Folder's ByBox index serves BoxID alone: a key range of equal keys.
  const std::string texts[] = {
      "SELECT ID, Title FROM Folder WHERE BoxID = ?",
      "SELECT ID, Title FROM Folder WHERE BoxID = ? AND Title <> 'Car'",
      "SELECT ID, Title FROM Folder WHERE BoxID = ? AND ID + 0 >= 12",
      "SELECT ID, Title FROM Folder WHERE BoxID = ? AND Title IS NOT NULL AND ID <> 16",
  };
  const std::optional<std::int32_t> boxes[] = {2, 7, 3, 1, std::nullopt, 9, 2};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TQueryStatement lookup(*Tables.Db);
    lookup.Prepare(text, 1, 1);
    for (const auto box : boxes) EXPECT_EQ(Run(lookup, box), Fresh(text, box)) << "box " << box.value_or(-1);
  }
  EXPECT_EQ(Fresh(texts[0], 2), (TRows{"12 | 'Home'", "13 | 'Car'", "14 | 'Bills'"}));
  EXPECT_EQ(Fresh(texts[1], 2), (TRows{"12 | 'Home'", "14 | 'Bills'"}));
  EXPECT_EQ(Fresh(texts[0], 7), TRows{});
  EXPECT_EQ(Fresh(texts[2], 1), TRows{});

  // The lookups stay prepared while another process changes box 2's
  // folders and moves one into box 7, which had none.
  TQueryStatement all(*Tables.Db);
  all.Prepare(texts[0], 1, 1);
  TQueryStatement notCar(*Tables.Db);
  notCar.Prepare(texts[1], 1, 1);
  EXPECT_EQ(Run(all, 2).size(), 3U);
  EXPECT_EQ(Run(notCar, 2).size(), 2U);
  EXPECT_EQ(Run(all, 7), TRows{});
  ASSERT_EQ(
      InOtherProcess({"INSERT INTO Folder (ID, BoxID, Title) VALUES (18, 2, 'New')", "DELETE FROM Folder WHERE ID = 12",
                      "UPDATE Folder SET Title = 'Car' WHERE ID = 14", "UPDATE Folder SET BoxID = 7 WHERE ID = 15"}),
      1);
  EXPECT_EQ(Run(all, 2), (TRows{"13 | 'Car'", "14 | 'Car'", "18 | 'New'"}));
  EXPECT_EQ(Run(notCar, 2), (TRows{"18 | 'New'"}));
  EXPECT_EQ(Run(all, 7), (TRows{"15 | 'Misc'"}));
  EXPECT_EQ(Run(notCar, 3), TRows{});
  for (const std::string& text : texts) {
    TQueryStatement lookup(*Tables.Db);
    lookup.Prepare(text, 1, 1);
    for (const auto box : boxes) EXPECT_EQ(Run(lookup, box), Fresh(text, box)) << text << ", box " << box.value_or(-1);
  }
}

// A run whose result came out empty leaves it to its holder, who may
// write to it before the next run: every run answers its own rows alone,
// however the runs before it came out and whatever was done to their
// result.
TEST_F(PreparedLookupTest, EachRunAnswersItsOwnRowsWhateverWasDoneToTheResultBefore) {
  enum class TTouch { Nothing, Append, AppendAndDelete };
  const struct TCase {
    const char* What;
    TTouch Touch;
  } cases[] = {{"left alone", TTouch::Nothing},
               {"a row appended", TTouch::Append},
               {"a row appended and deleted", TTouch::AppendAndDelete}};
  const std::string text = "SELECT ID, Title FROM Folder WHERE BoxID = ? AND Title <> 'Car'";
  // Empty results in a row, around a NULL key and around results with rows.
  const std::optional<std::int32_t> boxes[] = {7, 7, std::nullopt, 4, 2, 4, 4, 1, 5, 9, 8};
  for (const TCase& c : cases) {
    TQueryStatement lookup(*Tables.Db);
    lookup.Prepare(text, 1, 1);
    for (const auto box : boxes) {
      std::string plan;
      TDataCursor* cursor = lookup.Execute(TIntegerParam(box).Params(), false, plan);
      ASSERT_NE(cursor, nullptr);
      const TRows rows = testing::ResultRows(*cursor);
      EXPECT_EQ(rows, Fresh(text, box)) << c.What << ", box " << box.value_or(-1);
      EXPECT_EQ(lookup.RowsAffected, static_cast<std::int32_t>(rows.size())) << c.What << ", box " << box.value_or(-1);
      if (c.Touch == TTouch::Nothing) continue;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()));
      cursor->InitRecordDefaults(record);
      std::array<std::uint8_t, 4> id{};
      StoreInt32(id.data(), 99);
      cursor->PutField(1, record, false, false, std::span<const std::uint8_t>(id));
      cursor->AppendRecord(record, {.Reposition = true});
      ASSERT_EQ(testing::ResultRows(*cursor).size(), rows.size() + 1) << c.What;
      if (c.Touch == TTouch::AppendAndDelete) {
        cursor->SetToEnd();
        ASSERT_EQ(cursor->GetPriorRecord(record), 0) << c.What;
        cursor->DeleteRecord(record, false);
        ASSERT_EQ(testing::ResultRows(*cursor), rows) << c.What;
      }
    }
  }
  EXPECT_EQ(Fresh(text, 2), (TRows{"12 | 'Home'", "14 | 'Bills'"}));
  EXPECT_EQ(Fresh(text, 7), TRows{});
}

// Results of every shape (distinct rows, groups, an ordering, a single
// aggregate row) come out empty and with rows in turn, empty several times
// in a row too: each run answers as the statement prepared anew.
TEST_F(PreparedLookupTest, EveryShapeOfResultAnswersAloneWhenRunsComeOutEmptyInTurn) {
  const std::string texts[] = {
      "SELECT DISTINCT Title FROM Folder WHERE BoxID = ?",
      "SELECT BoxID, COUNT(*) FROM Folder WHERE BoxID = ? GROUP BY BoxID",
      "SELECT ID, Title FROM Folder WHERE BoxID = ? ORDER BY Title DESC",
      "SELECT COUNT(*), MAX(ID) FROM Folder WHERE BoxID = ?",
      "SELECT f.Title, b.Name FROM Folder f, Box b WHERE b.ID = f.BoxID AND f.BoxID = ?",
  };
  const std::optional<std::int32_t> boxes[] = {7, 7, 2, 4, 4, 4, 1, std::nullopt, std::nullopt, 9, 5, 2};
  for (const std::string& text : texts) {
    TQueryStatement lookup(*Tables.Db);
    lookup.Prepare(text, 1, 1);
    for (const auto box : boxes) EXPECT_EQ(Run(lookup, box), Fresh(text, box)) << text << ", box " << box.value_or(-1);
  }
  EXPECT_EQ(Fresh(texts[2], 2), (TRows{"12 | 'Home'", "13 | 'Car'", "14 | 'Bills'"}));
  EXPECT_EQ(Fresh(texts[1], 4), TRows{});
}

// A single MIN or MAX that an index answers keeps its driver on that index
// from one run to the next: each run, around another process's inserts and
// deletes and a table left empty, answers what the table holds then, as the
// statement prepared anew does.
TEST_F(PreparedLookupTest, AnIndexedMinOrMaxRunAgainAnswersWhatTheTableHoldsNow) {
  const std::string texts[] = {
      "SELECT MAX(BoxID) FROM Folder",
      "SELECT MIN(BoxID) FROM Folder",
      "SELECT MAX(BoxID) AS Most FROM Folder WHERE Title <> 'Lost'",
      "SELECT MAX(ID) FROM Box",
  };
  const auto runAll = [&](std::vector<TQueryStatement*>& statements) {
    std::vector<TRows> answers;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      std::string plan;
      TDataCursor* cursor = statements[i]->Execute({}, false, plan);
      answers.push_back(cursor != nullptr ? testing::ResultRows(*cursor) : TRows{"no result"});
      TQueryStatement fresh(*Tables.Db);
      fresh.Prepare(texts[i], 1, 1);
      cursor = fresh.Execute({}, false, plan);
      EXPECT_EQ(answers.back(), cursor != nullptr ? testing::ResultRows(*cursor) : TRows{"no result"}) << texts[i];
    }
    return answers;
  };
  std::vector<std::unique_ptr<TQueryStatement>> owned;
  std::vector<TQueryStatement*> statements;
  for (const std::string& text : texts) {
    owned.push_back(std::make_unique<TQueryStatement>(*Tables.Db));
    owned.back()->Prepare(text, 1, 1);
    statements.push_back(owned.back().get());
  }
  EXPECT_EQ(runAll(statements), (std::vector<TRows>{{"9"}, {"1"}, {"9"}, {"5"}}));
  EXPECT_EQ(runAll(statements), (std::vector<TRows>{{"9"}, {"1"}, {"9"}, {"5"}}));
  ASSERT_EQ(InOtherProcess({"INSERT INTO Folder (ID, BoxID, Title) VALUES (18, 12, 'New')",
                            "INSERT INTO Folder (ID, BoxID, Title) VALUES (19, 0, 'Zero')",
                            "INSERT INTO Box (ID, Name, Shelf) VALUES (8, 'White', 4)"}),
            1);
  EXPECT_EQ(runAll(statements), (std::vector<TRows>{{"12"}, {"0"}, {"12"}, {"8"}}));
  ASSERT_EQ(
      InOtherProcess({"DELETE FROM Folder WHERE BoxID = 12 OR BoxID = 0 OR BoxID = 2", "DELETE FROM Box WHERE ID > 4"}),
      1);
  EXPECT_EQ(runAll(statements), (std::vector<TRows>{{"9"}, {"1"}, {"9"}, {"4"}}));
  ASSERT_EQ(InOtherProcess({"DELETE FROM Folder WHERE BoxID = 9 AND Title = 'Found'"}), 1);
  EXPECT_EQ(runAll(statements), (std::vector<TRows>{{"9"}, {"1"}, {"3"}, {"4"}}));
  ASSERT_EQ(InOtherProcess({"DELETE FROM Folder", "DELETE FROM Box"}), 1);
  EXPECT_EQ(runAll(statements), (std::vector<TRows>{{"NULL"}, {"NULL"}, {"NULL"}, {"NULL"}}));
}

}  // namespace
}  // namespace brisel
