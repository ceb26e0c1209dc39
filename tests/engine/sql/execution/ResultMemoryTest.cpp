// GROUP BY and DISTINCT results built in memory against the same results
// built through the result table: every statement runs with the default
// memory budget, with none (the table's way from the first row) and with a
// budget that runs out after a few groups or rows (the table's way from
// there on), and must give the same rows, hidden columns and RecordIDs.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/execution/ResultMemory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/storage/files/FileLayer.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/sql/ItemTableSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/engine/storage/locks/LockTestSupport.h"

namespace brisel {
namespace {

using testing_support::Field;

using testing_support::TItem;

using TBudget = TResultMemoryBudgetScope;

// The budgets every statement runs with: the default, none, and one that
// holds two or three groups or rows of these tables.
constexpr std::array<std::size_t, 3> Budgets = {DefaultResultMemoryBudget, 0, 400};

// Item: ID, Grp, Name String(10), Price Float, with NULL groups, names in
// several letter cases and NULL names. Many: 300 rows over three groups.
class ResultMemoryTest : public testing_support::TDatabaseTest {
 protected:
  void SetUp() override {
    MakeItems("Item", {{1, 10, "pen", 2.5},
                       {2, 10, "Pen", 4.0},
                       {3, 20, "pad", 1.0},
                       {4, std::nullopt, "PEN", 2.5},
                       {5, 30, "cap", std::nullopt},
                       {6, 20, std::nullopt, 4.0},
                       {7, std::nullopt, "ink", 1.5},
                       {8, 10, "pen", 3.0},
                       {9, 20, "pad", 1.0},
                       {10, 10, std::nullopt, std::nullopt}});
    std::vector<TItem> many;
    for (int id = 1; id <= 300; ++id) many.push_back({id, id % 3, "n" + std::to_string(id), id * 0.5});
    MakeItems("Many", many);
  }

  void MakeItems(const std::string& name, const std::vector<TItem>& rows) {
    testing_support::MakeItemTable(Db, name, rows);
  }

  void RunSql(const std::string& text) {
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  }

  // The result's rows in its order, visible columns only.
  std::vector<std::string> Rows(const std::string& text) { return testing::SelectRows(Db, text); }
  // The rows of text, first unbounded, then under a session's memory budget
  // of one block: the same rows in the same order, and nothing left charged.
  void ExpectTheSameRowsUnderABudgetOfOneBlock(const std::string& text, std::size_t rows) {
    const std::vector<std::string> unbounded = Rows(text);
    ASSERT_EQ(unbounded.size(), rows);
    const auto budget = std::make_shared<TMemoryBudget>(nullptr, "the session", "one session", "test");
    budget->SetLimit(TMemoryFile::BlockSize);
    {
      const TMemoryBudgetScope charged(budget);
      EXPECT_EQ(Rows(text), unbounded);
    }
    EXPECT_EQ(budget->Used(), 0);
  }

  // Every row of the result with its RecordID and hidden columns, in
  // record order.
  std::vector<std::string> Stored(const std::string& text) {
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    std::vector<std::string> rows;
    if (cursor == nullptr) return rows;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetIndexNumber(TDataCursor::RecordOrder);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      std::string row = std::to_string(cursor->GetRecordID(record));
      for (std::int32_t i = 1; i <= cursor->GetFieldCount(); ++i) {
        row += " | " + testing::ResultValueText(*cursor, cursor->GetFieldDef(i), record);
      }
      rows.push_back(row);
    }
    return rows;
  }

  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };

  // Each case's rows under every budget, and the stored result the same
  // under every budget as with none.
  void ExpectSameUnderEveryBudget(std::span<const TCase> cases) {
    for (const TCase& c : cases) {
      try {
        ExpectSameUnderEveryBudget(c);
      } catch (const std::exception& error) {
        ADD_FAILURE() << c.Text << ": " << error.what();
      }
    }
  }

  void ExpectSameUnderEveryBudget(const TCase& c) {
    {
      std::vector<std::string> throughTable;
      {
        const TBudget none(0);
        throughTable = Stored(c.Text);
      }
      for (const std::size_t budget : Budgets) {
        const TBudget scope(budget);
        EXPECT_EQ(Rows(c.Text), c.Rows) << c.Text << " with a budget of " << budget;
        EXPECT_EQ(Stored(c.Text), throughTable) << c.Text << " with a budget of " << budget;
      }
    }
  }
};

// Under a session's memory budget of one block, a sorted result and the
// index that sorts it go to disk as they grow, and the keys of its fill
// come in small batches: the same rows in the same order, and nothing
// left charged.
TEST_F(ResultMemoryTest, ASortedResultPastTheSessionsBudgetGoesToDiskWithTheSameRows) {
  const std::string text = "SELECT m.ID, i.Name, m.Name FROM Many m, Item i ORDER BY 3 DESC, 2, 1";
  ExpectTheSameRowsUnderABudgetOfOneBlock(text, 3000);
}

// A result that outgrew its data cache keeps its rows cached when its
// statement fills it again, but only as many as the session's memory
// budget holds beside what the session holds already.
TEST_F(ResultMemoryTest, AResultFilledAgainKeepsNoMoreCachedThanTheSessionsBudget) {
  constexpr std::int64_t Limit = 4 * TMemoryFile::BlockSize;
  const auto budget = std::make_shared<TMemoryBudget>(nullptr, "the session", "one session", "test");
  budget->SetLimit(Limit);
  const TMemoryBudgetScope charged(budget);
  TQueryStatement statement(Db);
  statement.Prepare("SELECT m.ID, i.Name, m.Name FROM Many m, Item i", 1, 1);
  std::string plan;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    TDataCursor* cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetRecordCount(), 3000);
    EXPECT_LE(budget->Used(), Limit);
  }
}

TEST_F(ResultMemoryTest, GroupedRowsAreTheSameInMemoryAndThroughTheTable) {
  const TCase cases[] = {
      // NULL groups stand first; a NULL value leaves COUNT(col) alone.
      {"SELECT Grp, COUNT(*), COUNT(Name), SUM(Price), MIN(Price), MAX(Price) FROM Item GROUP BY Grp",
       {"NULL | 2 | 2 | 4 | 1.5 | 2.5", "10 | 4 | 3 | 9.5 | 2.5 | 4", "20 | 3 | 2 | 6 | 1 | 4",
        "30 | 1 | 1 | NULL | NULL | NULL"}},
      // Text keys compare with their letter case.
      {"SELECT Name, COUNT(*), MIN(ID), MAX(ID) FROM Item GROUP BY Name",
       {"NULL | 2 | 6 | 10", "'PEN' | 1 | 4 | 4", "'Pen' | 1 | 2 | 2", "'cap' | 1 | 5 | 5", "'ink' | 1 | 7 | 7",
        "'pad' | 2 | 3 | 9", "'pen' | 2 | 1 | 8"}},
      // The same in a collation, whose key order is not the bytes'.
      {"SELECT Name, COUNT(*) FROM Item GROUP BY Name LOCALE [German (Germany)]",
       {"NULL | 2", "'cap' | 1", "'ink' | 1", "'pad' | 2", "'pen' | 2", "'Pen' | 1", "'PEN' | 1"}},
      // AVG of integers divides without remainder; STDDEV and MIN/MAX of
      // text.
      {"SELECT Grp, AVG(ID), STDDEV(Price), MIN(Name), MAX(Name) FROM Item GROUP BY Grp",
       {"NULL | 5 | 0.707106781187 | 'PEN' | 'ink'", "10 | 5 | 0.763762615826 | 'Pen' | 'pen'",
        "20 | 6 | 1.73205080757 | 'pad' | 'pad'", "30 | 5 | NULL | 'cap' | 'cap'"}},
      // LIST in the order the rows came; NULLs left out.
      {"SELECT Grp, LIST(Name), LIST(Name, '/') FROM Item GROUP BY Grp",
       {"NULL | 'PEN,ink' | 'PEN/ink'", "10 | 'pen,Pen,pen' | 'pen/Pen/pen'", "20 | 'pad,pad' | 'pad/pad'",
        "30 | 'cap' | 'cap'"}},
      // Two key columns, HAVING over the groups, running sums, an
      // expression over aggregates, ORDER BY an aggregate and TOP.
      {"SELECT Grp, Name, COUNT(*) FROM Item GROUP BY Grp, Name",
       {"NULL | 'PEN' | 1", "NULL | 'ink' | 1", "10 | NULL | 1", "10 | 'Pen' | 1", "10 | 'pen' | 2", "20 | NULL | 1",
        "20 | 'pad' | 2", "30 | 'cap' | 1"}},
      {"SELECT Grp, COUNT(*) FROM Item GROUP BY Grp HAVING COUNT(*) > 1 AND Grp > 0", {"10 | 4", "20 | 3"}},
      {"SELECT Grp, RUNSUM(ID), SUM(ID) * 2 FROM Item GROUP BY Grp",
       {"NULL | 11 | 22", "10 | 32 | 42", "20 | 50 | 36", "30 | 55 | 10"}},
      {"SELECT Grp, COUNT(*) FROM Item GROUP BY Grp ORDER BY 2 DESC, 1", {"10 | 4", "20 | 3", "NULL | 2", "30 | 1"}},
      {"SELECT Grp, COUNT(*) FROM Item GROUP BY Grp ORDER BY 2 TOP 2", {"30 | 1", "NULL | 2"}},
      {"SELECT Grp, SUM(ID) FROM Item WHERE ID > 3 GROUP BY Grp", {"NULL | 11", "10 | 18", "20 | 15", "30 | 5"}},
      {"SELECT Grp, COUNT(*) FROM Item WHERE ID > 100 GROUP BY Grp", {}},
  };
  ExpectSameUnderEveryBudget(cases);
}

TEST_F(ResultMemoryTest, DistinctRowsAreTheSameInMemoryAndThroughTheTable) {
  const TCase cases[] = {
      // In the order the rows came.
      {"SELECT DISTINCT Grp FROM Item", {"10", "20", "NULL", "30"}},
      {"SELECT DISTINCT Name FROM Item ORDER BY Name", {"NULL", "'PEN'", "'Pen'", "'cap'", "'ink'", "'pad'", "'pen'"}},
      {"SELECT DISTINCT Grp, Price FROM Item ORDER BY Grp, Price",
       {"NULL | 1.5", "NULL | 2.5", "10 | NULL", "10 | 2.5", "10 | 3", "10 | 4", "20 | 1", "20 | 4", "30 | NULL"}},
      {"SELECT DISTINCT Grp FROM Item ORDER BY Grp DESC TOP 2", {"30", "20"}},
      {"SELECT DISTINCT Price * 2 FROM Item ORDER BY 1", {"NULL", "2", "3", "5", "6", "8"}},
      {"SELECT DISTINCT Grp, COUNT(*) FROM Item GROUP BY Grp", {"NULL | 2", "10 | 4", "20 | 3", "30 | 1"}},
  };
  ExpectSameUnderEveryBudget(cases);
}

TEST_F(ResultMemoryTest, ListsOfMoreRowsThanOpenBlobsAreWhole) {
  // More BLOB values than a cursor may hold open at once: LIST values into
  // few groups, one group and a group per row, and plain rows.
  std::array<std::string, 3> lists;
  std::string all;
  std::vector<std::string> names;
  std::vector<std::string> single;
  for (int id = 1; id <= 300; ++id) {
    names.push_back("'n" + std::to_string(id) + "'");
    single.push_back(std::to_string(id) + " | 'n" + std::to_string(id) + "'");
    all += (id == 1 ? "n" : ",n") + std::to_string(id);
    std::string& list = lists[static_cast<std::size_t>(id % 3)];
    if (!list.empty()) list += ",";
    list += "n" + std::to_string(id);
  }
  const TCase cases[] = {
      {"SELECT Grp, COUNT(*), LIST(Name) FROM Many GROUP BY Grp",
       {"0 | 100 | '" + lists[0] + "'", "1 | 100 | '" + lists[1] + "'", "2 | 100 | '" + lists[2] + "'"}},
      {"SELECT LIST(Name) FROM Many", {"'" + all + "'"}},
      {"SELECT ID, LIST(Name) FROM Many GROUP BY ID", single},
      // Plain rows with a BLOB column, each written anew.
      {"SELECT ID, CAST(Name AS MEMO) FROM Many", single},
      {"SELECT ID, CAST(Name AS MEMO) FROM Many ORDER BY ID DESC TOP 2", {"300 | 'n300'", "299 | 'n299'"}},
      // Rows of set operands copied with their BLOBs.
      {"SELECT ID, CAST(Name AS MEMO) FROM Many WHERE ID <= 200 UNION ALL SELECT ID, CAST(Name AS MEMO) FROM Many "
       "WHERE ID > 200",
       single},
      {"SELECT ID, CAST(Name AS MEMO) FROM Many EXCEPT ALL SELECT ID, CAST(Name AS MEMO) FROM Many WHERE ID > 2",
       {"1 | 'n1'", "2 | 'n2'"}},
      // Every row new: the budget runs out early.
      {"SELECT DISTINCT Name FROM Many", names},
      {"SELECT DISTINCT Grp FROM Many", {"1", "2", "0"}},
  };
  ExpectSameUnderEveryBudget(cases);
}

TEST_F(ResultMemoryTest, GroupsComeBackAfterManyLaterGroups) {
  // Each of 150 groups gets a row in every round of 150 rows: a group's
  // row is found and combined again after all the others were added.
  constexpr int GroupCount = 150;
  constexpr int Rounds = 4;
  std::vector<TItem> rows;
  for (int id = 1; id <= GroupCount * Rounds; ++id) {
    rows.push_back({id, id % GroupCount, "c" + std::to_string(id), id % 7 == 0 ? std::nullopt : std::optional(1.0)});
  }
  MakeItems("Cycle", rows);
  std::vector<std::string> expected;
  for (int group = 0; group < GroupCount; ++group) {
    std::string list;
    int prices = 0;
    int minID = 0;
    for (int id = group == 0 ? GroupCount : group; id <= GroupCount * Rounds; id += GroupCount) {
      list += (list.empty() ? "c" : ",c") + std::to_string(id);
      if (id % 7 != 0) ++prices;
      if (minID == 0) minID = id;
    }
    expected.push_back(std::to_string(group) + " | " + std::to_string(Rounds) + " | " + std::to_string(prices) + " | " +
                       std::to_string(minID) + " | '" + list + "'");
  }
  const TCase cases[] = {
      {"SELECT Grp, COUNT(*), COUNT(Price), MIN(ID), LIST(Name) FROM Cycle GROUP BY Grp", expected},
  };
  ExpectSameUnderEveryBudget(cases);
}

// Groups whose keys come in ascending order are written as each one ends;
// a key out of order then finds a group already written (or a new one)
// and the rest are gathered as ever: the same rows and RecordIDs as the
// table's way.
TEST_F(ResultMemoryTest, GroupsInOrderThenOutOfOrderAreTheSameAsThroughTheTable) {
  // Grp in the order the rows come: ascending with repeats, then back to
  // written groups, a new group past them, and a new group among them.
  const int groups[] = {1, 1, 2, 3, 3, 4, 5, 2, 7, 4, 7, 6, 1, 9, 8, 5};
  std::vector<TItem> rows;
  int id = 0;
  for (const int group : groups) {
    ++id;
    rows.push_back({id, group, "r" + std::to_string(id), id % 4 == 0 ? std::nullopt : std::optional(id * 1.0)});
  }
  MakeItems("Runs", rows);
  const TCase cases[] = {
      {"SELECT Grp, COUNT(*), COUNT(Price), SUM(ID), MIN(Name) FROM Runs GROUP BY Grp",
       {"1 | 3 | 3 | 16 | 'r1'", "2 | 2 | 1 | 11 | 'r3'", "3 | 2 | 1 | 9 | 'r4'", "4 | 2 | 2 | 16 | 'r10'",
        "5 | 2 | 1 | 23 | 'r16'", "6 | 1 | 0 | 12 | 'r12'", "7 | 2 | 2 | 20 | 'r11'", "8 | 1 | 1 | 15 | 'r15'",
        "9 | 1 | 1 | 14 | 'r14'"}},
      // Descending: every key after the first is out of order.
      {"SELECT ID, COUNT(*) FROM Runs WHERE ID > 12 GROUP BY ID ORDER BY ID DESC",
       {"16 | 1", "15 | 1", "14 | 1", "13 | 1"}},
      // A join without a match for the later rows; HAVING over the groups.
      {"SELECT r.Grp, COUNT(*), COUNT(i.ID), MAX(r.ID) FROM Runs r LEFT OUTER JOIN Item i ON r.ID = i.ID GROUP BY 1 "
       "HAVING COUNT(*) > 1",
       {"1 | 3 | 2 | 13", "2 | 2 | 2 | 8", "3 | 2 | 2 | 5", "4 | 2 | 2 | 10", "5 | 2 | 1 | 16", "7 | 2 | 1 | 11"}},
      // Two key columns whose pairs ascend (every Item row for each Runs
      // row), then a NULL group.
      {"SELECT r.ID, i.Grp, COUNT(*) FROM Runs r, Item i WHERE r.ID <= 2 GROUP BY r.ID, i.Grp",
       {"1 | NULL | 2", "1 | 10 | 4", "1 | 20 | 3", "1 | 30 | 1", "2 | NULL | 2", "2 | 10 | 4", "2 | 20 | 3",
        "2 | 30 | 1"}},
  };
  ExpectSameUnderEveryBudget(cases);
}

// Groups written as they end under a session's memory budget of one
// block go to disk as the result grows: the same rows, nothing left
// charged.
TEST_F(ResultMemoryTest, GroupsInOrderPastTheSessionsBudgetGoToDiskWithTheSameRows) {
  const std::string text = "SELECT m.ID, i.ID, MIN(m.Name), COUNT(*) FROM Many m, Item i GROUP BY m.ID, i.ID";
  ExpectTheSameRowsUnderABudgetOfOneBlock(text, 3000);
}

// A result with a memo column past a session's memory budget goes to disk
// as one without does, whatever the budget: every row comes, whole or read
// forward only, and an INSERT ... SELECT copies every memo; nothing stays
// charged. The session's engine is made under its budget, as a server's
// session serves its requests under its own.
TEST_F(ResultMemoryTest, AResultWithMemosPastTheSessionsBudgetGoesToDiskWithEveryRow) {
  const std::string memo(5000, 'm');
  RunSql("CREATE TABLE Notes (ID INTEGER, K INTEGER, S VARCHAR(20), F FLOAT, M MEMO)");
  RunSql("INSERT INTO Notes (ID, K, S, F, M) VALUES (1, 1, 'one', 1.5, '" + memo + "')");
  const std::string text = "SELECT ID, K, S, F, M FROM Notes";
  for (const std::size_t rows : {2u, 256u}) {
    for (std::size_t have = Rows("SELECT ID FROM Notes").size(); have < rows; have *= 2)
      RunSql("INSERT INTO Notes (ID, K, S, F, M) SELECT ID + " + std::to_string(have) + ", K, S, F, M FROM Notes");
    const std::vector<std::string> unbounded = Rows(text);
    ASSERT_EQ(unbounded.size(), rows);
    for (const std::int64_t kilobytes : {25, 50, 200}) {
      const std::string what = std::to_string(rows) + " rows, " + std::to_string(kilobytes) + " KB";
      RunSql("CREATE TABLE Copied (ID INTEGER, M MEMO)");
      const auto budget = std::make_shared<TMemoryBudget>(nullptr, "the session", "one session", "test");
      budget->SetLimit(kilobytes * 1024);
      {
        // The session's engine, as a server's session: what it holds of
        // its database (the in-memory database's lock file among it) is
        // charged to its budget.
        const TMemoryBudgetScope charged(budget);
        TDataEngine engine;
        testing_support::ActivateWithShortWaits(engine);
        TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
        try {
          EXPECT_EQ(testing::SelectRows(db, text), unbounded) << what;
          TQueryStatement statement(db);
          statement.ForwardOnly = true;
          statement.Prepare(text, 1, 1);
          std::string plan;
          TDataCursor* cursor = statement.Execute({}, false, plan);
          ASSERT_NE(cursor, nullptr);
          std::vector<std::string> streamed;
          do {
            const std::vector<std::string> window = testing::ResultRows(*cursor);
            streamed.insert(streamed.end(), window.begin(), window.end());
          } while (statement.FetchRows());
          EXPECT_EQ(streamed, unbounded) << what;
          TQueryStatement copy(db);
          copy.Prepare("INSERT INTO Copied (ID, M) SELECT ID, M FROM Notes", 1, 1);
          copy.Execute({}, false, plan);
        } catch (const EBriselEngineError& error) {
          ADD_FAILURE() << what << ": " << error.Detail;
        }
      }
      // Beside 64 KB the session holds that cannot go to disk (an
      // in-memory table's block), which takes the smallest budgets past
      // their limit, the result still goes to disk and the copy is made;
      // the rows are read after the request.
      {
        TQueryStatement statement(Db);
        statement.Prepare(text, 1, 1);
        std::string plan;
        TDataCursor* cursor = nullptr;
        {
          const TMemoryBudgetScope charged(budget);
          TMemoryCharge elsewhere;
          elsewhere.Set(TMemoryFile::BlockSize);
          try {
            cursor = statement.Execute({}, false, plan);
            RunSql("INSERT INTO Copied (ID, M) SELECT ID, M FROM Notes");
          } catch (const EBriselEngineError& error) {
            ADD_FAILURE() << what << " beside 64 KB: " << error.Detail;
          }
        }
        if (cursor != nullptr) {
          EXPECT_EQ(testing::ResultRows(*cursor), unbounded) << what << " beside 64 KB";
        }
      }
      EXPECT_EQ(budget->Used(), 0) << what;
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM Copied WHERE M IS NOT NULL"),
                std::vector<std::string>{std::to_string(2 * rows)})
          << what;
      RunSql("DROP TABLE Copied");
    }
  }
}

// The key map on its own: byte-equal keys, keys equal in an order, and
// the budget.
TEST(ResultKeyMap, FindsEveryKeyAddedAndNoOther) {
  const TBudget budget(DefaultResultMemoryBudget);
  struct TMapCase {
    const char* Name;
    TResultKeyMap::TKeyOrder Order;
  };
  // Equal when their first bytes are: other bytes may differ.
  const TMapCase cases[] = {
      {"bytes", nullptr},
      {"order", [](const std::uint8_t* a, const std::uint8_t* b) { return (a[0] > b[0]) - (a[0] < b[0]); }},
  };
  for (const TMapCase& c : cases) {
    TResultKeyMap map(3, c.Order);
    // Keys that share bytes and hash places; enough of them to grow the
    // table several times.
    for (int n = 0; n < 200; ++n) {
      const std::array<std::uint8_t, 3> key = {static_cast<std::uint8_t>(n), 7, 0};
      ASSERT_EQ(map.Find(key), -1) << c.Name << " " << n;
      ASSERT_TRUE(map.Add(key, 0)) << c.Name;
    }
    EXPECT_EQ(map.Count(), 200u) << c.Name;
    for (int n = 0; n < 200; ++n) {
      const std::array<std::uint8_t, 3> key = {static_cast<std::uint8_t>(n), 7, 0};
      EXPECT_EQ(map.Find(key), n) << c.Name;
      const std::array<std::uint8_t, 3> other = {static_cast<std::uint8_t>(n), 8, 0};
      EXPECT_EQ(map.Find(other), c.Order ? n : -1) << c.Name;
    }
    const std::array<std::uint8_t, 3> absent = {250, 7, 0};
    EXPECT_EQ(map.Find(absent), -1) << c.Name;
    // A shorter key reads as zero-filled.
    const std::array<std::uint8_t, 2> shorter = {5, 7};
    EXPECT_EQ(map.Find(shorter), 5) << c.Name;
  }
}

TEST(ResultKeyMap, RefusesWhatWouldGoOverTheBudget) {
  {
    // A reservation past the budget counts nothing: the map still takes
    // what fits after it.
    const TBudget budget(1000);
    TResultKeyMap map(4, nullptr);
    EXPECT_TRUE(map.Reserve(600));
    EXPECT_FALSE(map.Reserve(600));
    EXPECT_TRUE(map.Reserve(400));
    EXPECT_FALSE(map.Reserve(1));
  }
  const TBudget budget(1000);
  TResultKeyMap map(4, nullptr);
  std::int32_t added = 0;
  for (std::uint8_t n = 0; n < 100; ++n) {
    const std::array<std::uint8_t, 4> key = {n, 0, 0, 0};
    if (!map.Add(key, 100)) break;
    ++added;
  }
  // Each key costs its bytes, the caller's and the map's own: a few fit.
  EXPECT_GT(added, 0);
  EXPECT_LT(added, 10);
  EXPECT_EQ(map.Count(), static_cast<std::size_t>(added));
  const std::array<std::uint8_t, 4> refused = {static_cast<std::uint8_t>(added), 0, 0, 0};
  EXPECT_EQ(map.Find(refused), -1);
  EXPECT_FALSE(map.Grow(1000));
  const TBudget none(0);
  TResultKeyMap empty(4, nullptr);
  EXPECT_FALSE(empty.Add(refused, 0));
}

}  // namespace
}  // namespace brisel
