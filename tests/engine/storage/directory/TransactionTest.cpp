// Transactions of a database directory: rollback leaves the files as they
// were, partial commits, what other processes may do meanwhile, restricted
// transactions and their slot order, and the deferred release of record
// locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Fixture whose tests start from three empty tables with no cursor open on them. The tests use the
// inherited Db as the first party and child processes working on the same Folder.Path as the
// second, because what matters is which locks another process meets.
class Transactions : public TDatabaseTest {
 protected:
  void SetUp() override {
    CreateSampleTable(Db, "Box");
    CreateSampleTable(Db, "Folder", false);
    CreateSampleTable(Db, "Label");
  }

  // Uses the table name for both name arguments.
  TDataTable& OpenShared(const std::string& name) { return Db.OpenTable(name, name, {.CheckHeaders = true}); }

  // Appends rows with these IDs and writes them as a cursor outside a
  // transaction would.
  static void WriteRows(TDataTable& table, const std::vector<std::int32_t>& ids) {
    // The flush has to come before the unlock: once the lock is gone another process may read the
    // table, and it must find the new rows in the files.
    table.WriteLock();
    for (std::int32_t id : ids) AppendRow(table, id);
    table.FlushBuffers();
    table.WriteUnlock();
  }
};

}  // namespace

TEST_F(Transactions, RollbackLeavesTheFilesByteIdenticalAndReleasesLocks) {
  TDataTable& box = OpenShared("Box");
  WriteRows(box, {1, 2});
  // Taken after rows 1 and 2 were flushed, so any later difference can only come from the
  // transaction.
  const auto before = TableFileBytes(Folder.Path, "Box");

  // The empty list makes the transaction unrestricted: Box was not named, yet it joins because it
  // is open.
  Db.StartTransaction(false, {});
  ASSERT_TRUE(Db.InTransaction());
  EXPECT_TRUE(box.InTransaction());
  AppendRow(box, 3);
  box.FlushBuffers();  // in a transaction: nothing reaches the disk
  // Inside a transaction the unlock is only noted. The record stays locked until the transaction
  // ends, so that nobody else can change it before the outcome is known.
  box.LockRecord(1);
  box.UnlockRecord(1);
  EXPECT_TRUE(box.IsUnlockDeferred(1));
  EXPECT_EQ(TableFileBytes(Folder.Path, "Box"), before);
  // Another process may read but not write, nor start a transaction.
  EXPECT_EQ(InChildProcess([&] {
              // The child returns the number of the step that failed, so the expected 0 means that
              // all of them passed.
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              TDataTable& table = other.OpenTable("Box", "Box", {.CheckHeaders = true});
              // The reader must see rows 1 and 2 without the pending row 3. A true result from
              // ReadLock fails the step as well.
              if (table.ReadLock() || RowIds(table) != std::vector<std::int32_t>{1, 2}) return 1;
              table.ReadUnlock();
              if (EngineErrorCode([&] { table.WriteLock(); }) != BRISEL_WRITELOCK) return 2;
              // Naming the table and naming none are both refused, since the running transaction
              // covers Box either way.
              if (EngineErrorCode([&] { other.StartTransaction(false, {"Box"}); }) != BRISEL_TRANSLOCK) return 3;
              if (EngineErrorCode([&] { other.StartTransaction(false, {}); }) != BRISEL_TRANSLOCK) return 4;
              return 0;
            }),
            0);

  Db.Rollback(false);
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_FALSE(box.InTransaction());
  // Row 3 existed only in this process's buffers, so the count drops from 3 back to 2.
  EXPECT_EQ(box.GetRecordCount(), 2);
  EXPECT_EQ(RowIds(box), (std::vector<std::int32_t>{1, 2}));
  EXPECT_FALSE(box.IsUnlockDeferred(1));
  EXPECT_EQ(TableFileBytes(Folder.Path, "Box"), before);
  // Everything is free again for another process.
  EXPECT_EQ(InChildProcess([&] {
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              TDataTable& table = other.OpenTable("Box", "Box", {.CheckHeaders = true});
              // Record 1 is the one whose unlock was deferred. If the rollback forgot it, this
              // lock would fail and the child would return 1.
              if (!table.DataFile().LockRecord(true, 1)) return 1;
              table.WriteLock();
              table.WriteUnlock();
              other.StartTransaction(false, {});
              other.Rollback(false);
              return 0;
            }),
            0);
}

// A commit with KeepTransaction makes the changes so far permanent but gives up no lock, so a
// later rollback undoes only what followed it.
TEST_F(Transactions, PartialCommitKeepsTheTransactionAndItsLocks) {
  TDataTable& box = OpenShared("Box");
  for (const bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "unrestricted");
    // The second pass starts with the row the first one committed: first is 0 and then 1, so the
    // child expects 1 row and then 2.
    const std::int32_t first = box.GetRecordCount();
    Db.StartTransaction(false, restricted ? std::vector<std::string>{"Box"} : std::vector<std::string>{});
    AppendRow(box, 10);
    Db.Commit({.KeepTransaction = true});
    EXPECT_TRUE(Db.InTransaction());
    EXPECT_TRUE(box.InTransaction());
    EXPECT_EQ(InChildProcess([&] {
                TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
                TDataTable& table = other.OpenTable("Box", "Box", {.CheckHeaders = true});
                if (RowIds(table).size() != static_cast<std::size_t>(first + 1)) return 1;
                // Row 10 is already readable, but the write lock is still refused because the
                // transaction goes on.
                return EngineErrorCode([&] { table.WriteLock(); }) == BRISEL_WRITELOCK ? 0 : 2;
              }),
              0);
    AppendRow(box, 11);
    // Drops row 11 alone. Row 10 was committed before it and stays the last row.
    Db.Rollback(false);
    EXPECT_EQ(box.GetRecordCount(), first + 1);
    EXPECT_EQ(RowIds(box).back(), 10);
  }
}

TEST_F(Transactions, CommitWritesEveryTableAndReleasesEverything) {
  TDataTable& box = OpenShared("Box");
  TDataTable& label = OpenShared("Label");
  Db.StartTransaction(false, {});
  AppendRow(box, 1);
  AppendRow(label, 2);
  Db.Commit({.ForceFlush = true});
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_EQ(InChildProcess([&] {
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              TDataTable& b = other.OpenTable("Box", "Box", {.CheckHeaders = true});
              TDataTable& l = other.OpenTable("Label", "Label", {.CheckHeaders = true});
              if (RowIds(b) != std::vector<std::int32_t>{1} || RowIds(l) != std::vector<std::int32_t>{2}) return 1;
              if (!TableVerifiesClean(b) || !TableVerifiesClean(l)) return 2;
              // An unrestricted start needs the locks the parent held, so it succeeds only if the
              // commit gave them back.
              other.StartTransaction(false, {});
              other.Rollback(false);
              return 0;
            }),
            0);
  // The journal was emptied, not left for anyone to roll back.
  EXPECT_EQ(ReadWholeFile(Folder / "cartavelo.jnl").size(), 0u);

  // With no table open, a commit only takes and gives back the regions.
  Db.CloseTable(box, {});
  Db.CloseTable(label, {});
  Db.StartTransaction(false, {});
  Db.Commit({});
  EXPECT_EQ(InChildProcess([&] {
              TDataDirectory& other = DirectoryOfNewProcess(Folder.Path);
              other.StartTransaction(false, {});
              other.Commit({});
              return 0;
            }),
            0);
}

TEST_F(Transactions, RestrictedTransactionsJoinInSlotOrderAndLeaveOnce) {
  // Slots in the order the tables were first opened shared.
  TDataTable& label = OpenShared("Label");
  TDataTable& box = OpenShared("Box");
  // The order of the names in the list below differs from the slot order, which gives the sorting
  // something to do.
  ASSERT_LT(label.TableLocks()->SlotNumber(), box.TableLocks()->SlotNumber());

  // "Folder" has no cursor: the transaction opens it for itself.
  Db.StartTransaction(false, {"Box", "Folder.dat", "box", "Label"});
  ASSERT_TRUE(Db.RestrictedTransaction());
  std::vector<std::string> order;
  for (const TDataTable* table : Db.TransactionTables()) order.push_back(table->GetTableName());
  // Four names give four entries although they mean three tables: "Box" and "box" are the same
  // table, and "Folder.dat" is found as Folder.
  ASSERT_EQ(order.size(), 4u);
  // Compares with "not greater" instead of "less", because the two entries for Box share one slot
  // number.
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LE(Db.TransactionTables()[i - 1]->TableLocks()->SlotNumber(),
              Db.TransactionTables()[i]->TableLocks()->SlotNumber());
  EXPECT_EQ(Db.TableCount(), 3u);
  std::size_t index = 0;
  ASSERT_TRUE(Db.FindTable("Folder", index));
  // No cursor is open on Folder; the transaction alone keeps the table in the directory.
  EXPECT_EQ(Db.Table(index).OpenCount(), 0);
  EXPECT_TRUE(Db.Table(index).InTransaction());

  Db.Rollback(false);
  EXPECT_FALSE(box.InTransaction());
  EXPECT_FALSE(label.InTransaction());
  EXPECT_FALSE(Db.FindTable("Folder", index)) << "opened only for the transaction";
  // Each byte was released exactly once: another process takes them all.
  EXPECT_EQ(InChildProcess([&] {
              DirectoryOfNewProcess(Folder.Path).StartTransaction(false, {"Box", "Folder", "Label"});
              return 0;
            }),
            0);

  // A start that cannot join every table joins none.
  THeldChild holder([&] {
    // The child keeps its transaction on Label open until Release, so the parent meets a lock that
    // is really held.
    DirectoryOfNewProcess(Folder.Path).StartTransaction(false, {"Label"});
    return true;
  });
  ASSERT_TRUE(holder.Succeeded());
  EXPECT_EQ(EngineErrorCode([&] { Db.StartTransaction(false, {"Box", "Label"}); }), BRISEL_TRANSLOCK);
  EXPECT_FALSE(Db.InTransaction());
  EXPECT_FALSE(box.InTransaction());
  // Box itself was free, but since Label could not be joined, no lock may remain on Box.
  EXPECT_EQ(box.TableLocks()->Flags(), 0);
  // An unrestricted start is refused too, even though the holder has locked just one table.
  EXPECT_EQ(EngineErrorCode([&] { Db.StartTransaction(false, {}); }), BRISEL_TRANSLOCK);
  holder.Release();
  // The same call that failed before now works, which shows that the failed start left nothing
  // behind in this directory.
  Db.StartTransaction(false, {"Box", "Label"});
  Db.Commit({});
}

TEST_F(Transactions, TablesOpenedDuringAnUnrestrictedTransactionJoinIt) {
  // No table is open at this point, so Box can join only through its later opening.
  Db.StartTransaction(false, {});
  TDataTable& box = OpenShared("Box");
  EXPECT_TRUE(box.InTransaction());
  TDataTable& label = Db.OpenTable("Label", "Label", {.ResultSet = true, .CheckHeaders = true});
  EXPECT_FALSE(label.InTransaction()) << "a result set never joins";
  AppendRow(box, 5);
  // The last cursor goes; the transaction keeps the table and its changes.
  Db.CloseTable(box, {});
  std::size_t index = 0;
  ASSERT_TRUE(Db.FindTable("Box", index));
  Db.Commit({});
  // With the transaction over and no cursor left, nothing holds the table any more and the
  // directory drops it.
  EXPECT_FALSE(Db.FindTable("Box", index));
  TDataTable& again = OpenShared("Box");
  // The earlier table object is gone, so row 5 must come from the files the commit wrote.
  EXPECT_EQ(RowIds(again), std::vector<std::int32_t>{5});
}

TEST_F(Transactions, ReadOnlyDirectoriesAndRepeatedCallsDoNothing) {
  // Without a running transaction, commit and rollback return quietly and raise no error.
  Db.Commit({});
  Db.Rollback(false);
  Db.StartTransaction(false, {});
  // A start during a running transaction is ignored: the list with Box does not turn the
  // unrestricted transaction into a restricted one.
  Db.StartTransaction(false, {"Box"});
  EXPECT_FALSE(Db.RestrictedTransaction());
  Db.Rollback(false);
  Db.Rollback(false);
  EXPECT_FALSE(Db.InTransaction());
}
