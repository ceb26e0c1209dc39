// A statement reads each of its tables in one committed state while other
// processes commit, and so does a cursor's read of a block of records:
// writer processes move amounts between rows and tables and save rows anew,
// keeping the totals and the row count (SavingWritersSupport.h), and the
// reader (this process) runs aggregate statements and block reads a fixed
// number of times. A total or count other than the invariant one is a state
// that never existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SavingWritersSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using testing::SelectRows;

constexpr int WriterCount = 3;
constexpr int Rounds = 15;
constexpr int BlockRounds = 8;

// The reader's database on a new folder with the writers' tables. Its cache
// is smaller than the table, as a table of some size has it: a scan reads
// from disk on its way, where it may meet another's commit.
class ConsistentReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.SetMaxTableDataBufferSize(8192);
    Engine.SetMaxTableDataBufferCount(16);
    ActivateWithShortWaits(Engine, SharedLockRetries);
    Db = &Engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    CreateSavingTables(*Db);
  }

  TTempFolder Folder;
  TDataEngine Engine;
  TDataDirectory* Db = nullptr;
};

TEST_F(ConsistentReadsTest, AggregatesNeverSeeHalfOfAnotherProcessCommit) {
  TDataDirectory& db = *Db;

  const std::string rows = std::to_string(PotRows);
  struct TCase {
    const char* Text;
    std::vector<std::string> Expected;
  } cases[] = {
      // One table scanned from end to end, the count beside it.
      {"SELECT SUM(N), COUNT(*) FROM Pot", {"0 | " + rows}},
      // A condition that no index answers: the count is a filter's scan.
      {"SELECT COUNT(*) FROM Pot WHERE N > -1000000000", {rows}},
      // Two tables whose totals only add up in the same state, each in a
      // query of its own.
      {"SELECT SUM(M) FROM Pot UNION ALL SELECT SUM(N) FROM Tally", {}},
      // A sub-select and its statement over one table.
      {"SELECT COUNT(*) FROM Pot WHERE K IN (SELECT K FROM Pot WHERE N > -1000000000)", {rows}},
  };

  TSavingWriters writers(Folder.Path, WriterCount);
  ASSERT_TRUE(writers.WaitForCommits(20000));
  const std::int64_t commitsBefore = writers.Commits();
  int wrong = 0;
  for (int round = 0; round < Rounds; ++round) {
    // Each round reads a state that commits made since the last one.
    writers.WaitForCommitsBeyond(writers.Commits(), 2000);
    for (const TCase& c : cases) {
      const std::vector<std::string> got = SelectRows(db, c.Text);
      if (!c.Expected.empty()) {
        if (got != c.Expected) {
          ++wrong;
          ADD_FAILURE() << c.Text << " gave " << ::testing::PrintToString(got) << " in round " << round;
        }
        continue;
      }
      // Both halves of the grand total, in either order.
      std::int64_t total = 0;
      for (const std::string& row : got) total += std::stoll(row);
      if (got.size() != 2 || total != 0) {
        ++wrong;
        ADD_FAILURE() << c.Text << " gave " << ::testing::PrintToString(got) << " in round " << round;
      }
    }
    if (wrong > 10) break;
  }
  const std::int64_t commitsDuring = writers.Commits() - commitsBefore;
  writers.Stop();
  // The reads crossed commits; a run without any would prove nothing.
  EXPECT_GT(commitsDuring, 0);
  RecordProperty("commits during the reads", static_cast<int>(commitsDuring));
  // The writers kept the totals, as a reader alone sees them at the end.
  EXPECT_EQ(SelectRows(db, "SELECT SUM(N), COUNT(*) FROM Pot"), std::vector<std::string>{"0 | " + rows});
}

TEST_F(ConsistentReadsTest, ABlockOfRecordsIsOneCommittedState) {
  TDataCursor pot(*Db, false);
  pot.SetTableName("Pot");
  pot.OpenCursor(false, false);
  const auto recordSize = static_cast<std::size_t>(pot.GetRecordSize());
  const auto bookmarkSize = static_cast<std::size_t>(pot.GetBookmarkSize());
  // Room for every row and a few more.
  const std::int32_t room = PotRows + 16;
  std::vector<std::uint8_t> records(recordSize * room);
  std::vector<std::uint8_t> bookmarks(bookmarkSize * room);

  TSavingWriters writers(Folder.Path, WriterCount);
  ASSERT_TRUE(writers.WaitForCommits(20000));
  const std::int64_t commitsBefore = writers.Commits();
  int wrong = 0;
  auto read = [&](bool fromEnd, std::int32_t count) {
    if (fromEnd)
      pot.ReadLastRecordBlock(count, records, bookmarks);
    else
      pot.ReadFirstRecordBlock(count, records, bookmarks);
    return count;
  };
  for (int round = 0; round < BlockRounds && wrong <= 10; ++round) {
    // A short block first, as a grid shows its last rows; then, once others
    // have committed, the whole table in one block from the same end, which
    // begins with the records the short one left in the cache. Then the
    // whole table from the other end.
    read(true, 40);
    writers.WaitForCommitsBeyond(writers.Commits() + 12, 5000);
    for (const bool fromEnd : {true, false}) {
      const std::int32_t count = read(fromEnd, room);
      std::int64_t total = 0;
      for (std::int32_t i = 0; i < count; ++i)
        total += IntegerField(pot, 3, std::span<const std::uint8_t>(records).subspan(i * recordSize, recordSize));
      if (count != PotRows || total != 0) {
        ++wrong;
        ADD_FAILURE() << (fromEnd ? "the last" : "the first") << " block held " << count << " records that add up to "
                      << total << " in round " << round;
      }
    }
  }
  const std::int64_t commitsDuring = writers.Commits() - commitsBefore;
  writers.Stop();
  EXPECT_GT(commitsDuring, 0);
}

// What a statement writes itself is not kept out by the locks it holds on
// what it reads: a result table of the same database, the table an
// INSERT, UPDATE or DELETE writes after its nested queries read it, and
// inside a transaction the tables the transaction writes.
TEST(ConsistentReadsAlone, AStatementWritesWhatItMayWhileItHoldsItsSources) {
  TTempFolder folder;
  TDataEngine engine;
  ActivateWithShortWaits(engine, 20);
  TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", folder.Path, false);
  CreateSavingTables(db);
  RunStatement(db, "SELECT K, N + M AS T INTO Copy FROM Pot WHERE K <= 10");
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*), SUM(T) FROM Copy"), std::vector<std::string>{"10 | 0"});
  // Read inside a transaction of its own tables and beside one of others.
  db.StartTransaction(false, {"Tally"});
  std::vector<std::string> counts =
      testing::SelectRows(db, "SELECT COUNT(*) FROM Pot UNION ALL SELECT COUNT(*) FROM Tally");
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{std::to_string(PotRows), std::to_string(TallyRows)}));
  RunStatement(db, "UPDATE Tally SET N = N + 1 WHERE ID IN (SELECT ID FROM Tally WHERE ID = 1)");
  db.Commit({.ForceFlush = true});
  // Outside one, the nested query's locks go before the table is written.
  RunStatement(db, "UPDATE Tally SET N = N + 1 WHERE ID IN (SELECT ID FROM Tally WHERE ID = 2)");
  RunStatement(db, "INSERT INTO Pot (ID, K, N, M) SELECT ID + 1000, K + 1000, N, M FROM Pot WHERE K <= 5");
  EXPECT_EQ(testing::SelectRows(db, "SELECT SUM(N), COUNT(*) FROM Tally"),
            std::vector<std::string>{"2 | " + std::to_string(TallyRows)});
  EXPECT_EQ(testing::SelectRows(db, "SELECT COUNT(*) FROM Pot"), std::vector<std::string>{std::to_string(PotRows + 5)});
}

}  // namespace
}  // namespace brisel
