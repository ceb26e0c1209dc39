// An UPDATE of every row of a table of several megabytes in one transaction
// is all or nothing whatever file write, sync or cut of its commit the
// writer dies at: the next process finds the table whole, every row as
// before the transaction or every row as after it (after it whenever the
// writer saw its commit done), and, as before, every byte of its files as
// they were. The table is larger than the journal gathers in one transfer,
// so its before-image reaches the journal in several, and larger than the
// cache holds, so its changed blocks go through the spill file first.
//
// The writer is a child killed at its n-th call of one kind within the
// commit, for every n up to 8 and every fourth n after (a round costs a
// second under the sanitizers, and the commit writes in many transfers),
// until a child gets through; the folder is put back between rounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/lib/OsFaultInjection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

// 2^10 rows of about 4,500 bytes: a data file of about 4.6 MB in one run
// of changed blocks.
constexpr int Doublings = 10;
constexpr std::int32_t RowCount = 1 << Doublings;
// Far more calls than one commit makes: a child still killed there means
// the commit never ends.
constexpr int MaxCalls = 200;

void RunSql(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
}

class KilledLargeUpdate : public ::testing::TestWithParam<TOsCall> {
 protected:
  void SetUp() override {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    RunSql(db,
           "CREATE TABLE Item (ID INTEGER, N INTEGER, P1 CHAR(500), P2 CHAR(500), P3 CHAR(500), P4 CHAR(500), "
           "P5 CHAR(500), P6 CHAR(500), P7 CHAR(500), P8 CHAR(500), P9 CHAR(500))");
    RunSql(db, "CREATE UNIQUE INDEX ById ON Item (ID)");
    RunSql(db, "START TRANSACTION");
    RunSql(db, "INSERT INTO Item VALUES (1, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i')");
    for (int d = 0; d < Doublings; ++d)
      RunSql(db, "INSERT INTO Item SELECT ID + " + std::to_string(1 << d) +
                     ", 0, P1, P2, P3, P4, P5, P6, P7, P8, P9 FROM Item");
    RunSql(db, "COMMIT");
  }

  // 0 when every row is as before the transaction, 1 when every row is as
  // after it; the table checked whole either way, and its files byte for
  // byte as before when the transaction left nothing.
  int Outcome(const std::map<std::string, TBytes>& before) {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    {
      TDataTable& table = db.OpenTable("Item", "Item", {.CheckHeaders = true});
      EXPECT_TRUE(TableVerifiesClean(table));
      db.CloseTable(table, {});
    }
    const auto rows = testing::SelectRows(db, "SELECT COUNT(*), SUM(N), MIN(N), MAX(N) FROM Item");
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return -1;
    const std::string count = std::to_string(RowCount);
    if (rows[0] == count + " | 0 | 0 | 0") {
      for (const auto& [name, bytes] : before)
        if (name.ends_with(".dat") || name.ends_with(".idx"))
          EXPECT_TRUE(FolderBytes(Folder.Path)[name] == bytes) << name;
      return 0;
    }
    if (rows[0] == count + " | " + count + " | 1 | 1") return 1;
    ADD_FAILURE() << "neither the rows before nor those after the commit: " << rows[0];
    return -1;
  }

  TTempFolder Folder;
};

TEST_P(KilledLargeUpdate, LeavesEveryRowAsBeforeOrEveryRowAsAfter) {
  const TOsCall call = GetParam();
  const auto before = FolderBytes(Folder.Path);
  // More than the journal gathers in one transfer.
  ASSERT_GT(before.at("Item.dat").size(), std::size_t{4} << 20);
  int outcomes[2] = {0, 0};
  TChildEnd end = TChildEnd::Killed;
  for (int at = 0; end == TChildEnd::Killed && at < MaxCalls; at += at < 8 ? 1 : 4) {
    SCOPED_TRACE("killed at call " + std::to_string(at));
    end = RunKillableChild([&] {
      TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
      RunSql(db, "START TRANSACTION");
      RunSql(db, "UPDATE Item SET N = N + 1");
      OsInjectFault(call, OsFaultKillsProcess, 1, at);
      RunSql(db, "COMMIT");
    });
    ASSERT_NE(end, TChildEnd::Failed);
    const int outcome = Outcome(before);
    ASSERT_GE(outcome, 0);
    if (end == TChildEnd::Finished) {
      EXPECT_EQ(outcome, 1) << "a commit reported done stands";
    }
    ++outcomes[outcome];
    RestoreFolder(Folder.Path, before);
  }
  EXPECT_EQ(end, TChildEnd::Finished) << "the commit makes fewer calls than " << MaxCalls;
  // The kills reached both sides of the commit's point of no return (the
  // journal's cuts all lie past it).
  if (call != TOsCall::Truncate) {
    EXPECT_GT(outcomes[0], 0);
  }
  EXPECT_GT(outcomes[1], 0);
}

INSTANTIATE_TEST_SUITE_P(EachCallOfTheCommit, KilledLargeUpdate,
                         ::testing::Values(TOsCall::Write, TOsCall::Flush, TOsCall::Truncate), [](const auto& info) {
                           switch (info.param) {
                             case TOsCall::Write: return "Write";
                             case TOsCall::Flush: return "Flush";
                             default: return "Truncate";
                           }
                         });

}  // namespace
}  // namespace brisel
