// A statement reads each of its tables in one committed state while other
// processes commit: writer processes move amounts between rows and tables
// and save rows anew, keeping the totals and the row count, and the reader
// (this process) runs aggregate statements a fixed number of times. A total
// or count other than the invariant one is a state that never existed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/SavingWritersSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using testing::SelectRows;

constexpr int WriterCount = 3;
constexpr int Rounds = 15;

TEST(ConsistentReadsTest, AggregatesNeverSeeHalfOfAnotherProcessCommit) {
  TTempFolder folder;
  TDataEngine engine;
  ActivateWithShortWaits(engine, SharedLockRetries);
  TDataSession& session = engine.CreateSession();
  TDataDirectory& db = session.OpenDirectory("Archive", folder.Path, false);
  CreateSavingTables(db);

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

  TSavingWriters writers(folder.Path, WriterCount);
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

}  // namespace
}  // namespace brisel
