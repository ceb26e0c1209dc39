// What other processes meet while a transaction changes rows of a table:
// an UPDATE of every row (more rows than a transaction locks one by one
// before it holds them all at once) keeps every other process from each
// row's record lock and from the table lock until the transaction ends,
// one of a few rows keeps them from those rows only, and a writer killed
// inside its transaction leaves neither a lock nor a change behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
using TRows = std::vector<std::string>;

// Past the count of records a transaction locks one by one.
constexpr std::int32_t RowCount = TDataTable::RecordCoverThreshold + 200;

std::int32_t RunSql(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// What another process meets on table Item, asking once for each lock.
struct TOtherProcessView {
  int FirstRecord = 0;  // the error code of LockRecord(1), 0 when granted
  int LastRecord = 0;   // LockRecord(RowCount)
  int TenthRecord = 0;  // LockRecord(10)
  int Table = 0;        // LockTable
  int Change = 0;       // 1 when refused a transaction that changes row 10
  bool operator==(const TOtherProcessView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOtherProcessView& v) {
  return out << "records 1, " << RowCount << ", 10: " << v.FirstRecord << ", " << v.LastRecord << ", " << v.TenthRecord
             << "; table " << v.Table << "; change " << v.Change;
}

// Each lock taken is given back at once. The answer is packed into the
// child's number: one bit for each refusal, checked against the codes
// expected of it.
TOtherProcessView OtherProcessView(const std::string& folder) {
  const int bits = InChildProcess([&] {
    TDataDirectory& theirs = DirectoryOfNewProcess(folder);
    theirs.Session().SetLockRetryCount(0);
    TDataTable& item = theirs.OpenTable("Item", "Item", {.CheckHeaders = true});
    int refused = 0;
    const std::int32_t records[] = {1, RowCount, 10};
    for (int i = 0; i < 3; ++i) {
      const int code = EngineErrorCode([&] { item.LockRecord(records[i]); });
      item.ReadUnlock();
      if (code == 0) item.UnlockRecord(records[i]);
      EXPECT_TRUE(code == 0 || code == BRISEL_RECLOCKFAILED) << code;
      if (code != 0) refused |= 1 << i;
    }
    const int table = EngineErrorCode([&] { item.LockTable(); });
    if (table == 0) item.UnlockTable();
    EXPECT_TRUE(table == 0 || table == BRISEL_LOCKED) << table;
    if (table != 0) refused |= 1 << 3;
    theirs.CloseTable(item, {});
    // Their change is taken back, so that the rows stay this process's.
    const int change = EngineErrorCode([&] {
      RunSql(theirs, "START TRANSACTION WITH Item");
      RunSql(theirs, "UPDATE Item SET N = 7 WHERE ID = 10");
      RunSql(theirs, "ROLLBACK");
    });
    if (change != 0) refused |= 1 << 4;
    return refused;
  });
  EXPECT_GE(bits, 0);
  auto code = [&](int bit, int refusal) { return (bits & (1 << bit)) != 0 ? refusal : 0; };
  return {code(0, BRISEL_RECLOCKFAILED), code(1, BRISEL_RECLOCKFAILED), code(2, BRISEL_RECLOCKFAILED),
          code(3, BRISEL_LOCKED), code(4, 1)};
}

constexpr TOtherProcessView Free{};

class TransactionRecordLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.SetLockRetryCount(2);
    Session.SetLockWaitTime(1);
    RunSql(Db, "CREATE TABLE Item (ID INTEGER, N INTEGER)");
    RunSql(Db, "START TRANSACTION");
    for (std::int32_t id = 1; id <= RowCount; ++id)
      RunSql(Db, "INSERT INTO Item VALUES (" + std::to_string(id) + ", 0)");
    RunSql(Db, "COMMIT");
  }

  // The sum of N over the rows, as this process reads it.
  std::string Total() { return testing::SelectRows(Db, "SELECT SUM(N) FROM Item").at(0); }

  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
};

TEST_F(TransactionRecordLocks, AnUpdateOfEveryRowKeepsOtherProcessesFromEveryRowUntilItsEnd) {
  std::int32_t expected = 0;
  for (const char* start : {"START TRANSACTION", "START TRANSACTION WITH Item"}) {
    for (const char* end : {"ROLLBACK", "COMMIT"}) {
      SCOPED_TRACE(::testing::Message() << start << " ... " << end);
      RunSql(Db, start);
      EXPECT_EQ(RunSql(Db, "UPDATE Item SET N = N + 1"), RowCount);
      const TOtherProcessView during = OtherProcessView(Folder.Path);
      EXPECT_EQ(during, (TOtherProcessView{BRISEL_RECLOCKFAILED, BRISEL_RECLOCKFAILED, BRISEL_RECLOCKFAILED,
                                           BRISEL_LOCKED, 1}));
      RunSql(Db, end);
      if (std::string(end) == "COMMIT") expected += RowCount;
      EXPECT_EQ(OtherProcessView(Folder.Path), Free);
      EXPECT_EQ(Total(), std::to_string(expected));
    }
  }
}

TEST_F(TransactionRecordLocks, AnUpdateOfAFewRowsKeepsOtherProcessesFromThoseRowsOnly) {
  RunSql(Db, "START TRANSACTION WITH Item");
  EXPECT_EQ(RunSql(Db, "UPDATE Item SET N = N + 1 WHERE ID <= 3 OR ID = " + std::to_string(RowCount)), 4);
  // Row 10 is theirs to lock; to change it they wait for the transaction,
  // which holds the table's right to change.
  EXPECT_EQ(OtherProcessView(Folder.Path),
            (TOtherProcessView{BRISEL_RECLOCKFAILED, BRISEL_RECLOCKFAILED, 0, BRISEL_LOCKED, 1}));
  RunSql(Db, "ROLLBACK");
  EXPECT_EQ(OtherProcessView(Folder.Path), Free);
}

TEST_F(TransactionRecordLocks, AWriterKilledInsideItsTransactionLeavesNoLockAndNoChange) {
  for (const char* start : {"START TRANSACTION", "START TRANSACTION WITH Item"}) {
    SCOPED_TRACE(start);
    const TChildEnd end = RunKillableChild([&] {
      TDataDirectory& theirs = DirectoryOfNewProcess(Folder.Path);
      RunSql(theirs, start);
      if (RunSql(theirs, "UPDATE Item SET N = N + 1") == RowCount) ::kill(::getpid(), SIGKILL);
    });
    ASSERT_EQ(end, TChildEnd::Killed);
    EXPECT_EQ(OtherProcessView(Folder.Path), Free);
    EXPECT_EQ(Total(), "0");
    // This process takes the table lock and changes every row itself.
    TDataTable& item = Db.OpenTable("Item", "Item", {.CheckHeaders = true});
    item.LockTable();
    item.UnlockTable();
    Db.CloseTable(item, {});
    RunSql(Db, "START TRANSACTION");
    EXPECT_EQ(RunSql(Db, "UPDATE Item SET N = N + 1"), RowCount);
    RunSql(Db, "ROLLBACK");
  }
}

}  // namespace
}  // namespace brisel
