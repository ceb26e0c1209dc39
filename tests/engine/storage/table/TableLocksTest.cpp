// The open table's record, table and semaphore locks: how often a refused
// lock is tried, how another process and another session of this process
// are kept out, unlocks deferred to the end of a transaction, what closing
// the table gives back, and which byte of the data file each lock is.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFiles.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/engine/storage/table/TableLockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t FarRecord = 100000;  // beyond the record sets' first size

class OpenTableLocks : public ::testing::Test {
 protected:
  void SetUp() override { UseShortRecordLockWaits(Session); }

  TDataTable& OpenBox() { return Db.OpenTable("Box", "Box", {.CheckHeaders = true}); }

  // What a new process gets when it asks once for record recordNo of Box:
  // 0, or the error code.
  int ChildLocksRecord(std::int32_t recordNo) {
    return InChildProcess([&] {
      TDataTable& table = OpenBoxInNewProcess(Folder.Path);
      table.Directory().Session().SetLockRetryCount(0);
      return EngineErrorCode([&] { table.LockRecord(recordNo); });
    });
  }

  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
  bool Created = (CreateSampleTable(Db, "Box"), true);
  TDataTable& Box = OpenBox();
  TOsFaultGuard Faults;
};

// Everything another opener may take once this table holds nothing: two
// records, the table lock, a semaphore, and the write lock (the whole band
// and the transaction byte, so no read byte or writer is left either).
bool TakesEverything(TDataTable& table) {
  table.LockRecord(3);
  table.LockRecord(FarRecord);
  table.ReadUnlock();
  table.UnlockRecord(3);
  table.UnlockRecord(FarRecord);
  table.LockTable();
  table.UnlockTable();
  const bool semaphore = table.LockSemaphore(9);
  if (semaphore) table.UnlockSemaphore(9);
  table.WriteLock();
  table.WriteUnlock();
  return semaphore;
}

}  // namespace

// --- records

TEST_F(OpenTableLocks, ARecordHeldElsewhereIsTriedRetryCountPlusOneTimes) {
  struct TCase {
    std::uint8_t Retries;
    bool Strict;
    // Each try is one lock call on the record's byte, and one on a read
    // byte of the lock file before it (but the first under strict change
    // detection): the read lock is given back while waiting.
    int LockCalls;
  };
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    SCOPED_TRACE(OpenerName(opener));
    TOtherHolder holder(opener, Engine, Folder.Path, [](TDataTable& table) {
      table.LockRecord(3);
      table.ReadUnlock();
      return table.IsRecordLocked(3);
    });
    ASSERT_TRUE(holder.Holding());
    for (const TCase& c : {TCase{0, false, 2}, TCase{0, true, 1}, TCase{1, false, 4}, TCase{1, true, 3},
                           TCase{4, false, 10}, TCase{4, true, 9}}) {
      SCOPED_TRACE(::testing::Message() << "retries " << int{c.Retries} << (c.Strict ? ", strict" : ""));
      Session.SetLockRetryCount(c.Retries);
      Session.SetStrictChangeDetection(c.Strict);
      ExpectLockCalls(c.LockCalls,
                      [&] { EXPECT_EQ(EngineErrorCode([&] { Box.LockRecord(3); }), BRISEL_RECLOCKFAILED); });
      EXPECT_FALSE(Box.IsRecordLocked(3));
      EXPECT_EQ(Box.TableLocks()->Flags(), 0) << "the read lock is given back";
    }
    Session.SetStrictChangeDetection(false);
    Box.LockRecord(4);
    EXPECT_TRUE(Box.IsRecordLocked(4));
    EXPECT_EQ(Box.TableLocks()->Flags(), TableLockFlags::ReadLock) << "the read lock stays for the cursor";
    Box.ReadUnlock();
    Box.UnlockRecord(4);

    holder.Release();
    Box.LockRecord(3);
    Box.ReadUnlock();
    EXPECT_TRUE(Box.IsRecordLocked(3));
    Box.UnlockRecord(3);
    Session.SetLockRetryCount(2);
  }
}

TEST_F(OpenTableLocks, ARecordNumberThatCannotBeLockedFailsAtOnce) {
  Box.LockRecord(3);
  Box.ReadUnlock();
  // Also when a second cursor asks: the session's cursors share the table.
  ASSERT_EQ(&OpenBox(), &Box);
  for (const std::int32_t recordNo : {3, 0, -1}) {
    SCOPED_TRACE(recordNo);
    ExpectLockCalls(0, [&] { EXPECT_EQ(EngineErrorCode([&] { Box.LockRecord(recordNo); }), BRISEL_RECLOCKFAILED); });
  }
  EXPECT_TRUE(Box.IsRecordLocked(3));
  // Beyond the table's largest record number lie the semaphores.
  const std::int32_t beyond = LockLayoutFor(false).MaxRecordCount + 1;
  EXPECT_EQ(EngineErrorCode([&] { Box.LockRecord(beyond); }), BRISEL_RECLOCKFAILED);
  EXPECT_FALSE(Box.IsRecordLocked(beyond));

  for (const std::int32_t recordNo : {4, 0, -1}) {
    SCOPED_TRACE(recordNo);
    EXPECT_EQ(EngineErrorCode([&] { Box.UnlockRecord(recordNo); }), BRISEL_UNLOCKFAILED);
  }
  Box.UnlockRecord(3);
  EXPECT_EQ(EngineErrorCode([&] { Box.UnlockRecord(3); }), BRISEL_UNLOCKFAILED);
}

TEST_F(OpenTableLocks, RecordsFarBeyondTheFirstSetSizeAreKept) {
  Box.LockRecord(FarRecord);
  Box.ReadUnlock();
  EXPECT_TRUE(Box.IsRecordLocked(FarRecord));
  EXPECT_EQ(ChildLocksRecord(FarRecord), BRISEL_RECLOCKFAILED);
  EXPECT_EQ(EngineErrorCode([&] { Box.LockRecord(FarRecord); }), BRISEL_RECLOCKFAILED);
  Box.UnlockRecord(FarRecord);
  EXPECT_FALSE(Box.IsRecordLocked(FarRecord));
  EXPECT_EQ(ChildLocksRecord(FarRecord), 0);
}

// --- what another opener's locks keep out

TEST_F(OpenTableLocks, SemaphoresRunFromOneToTheLayoutsLast) {
  // The set of held semaphores is made at the first lock: numbers outside
  // the layout's range are refused before and after, and both ends of the
  // range lock, show as held and unlock.
  const auto last = static_cast<std::int32_t>(LockLayoutFor(Engine.Settings().LargeFileSupport).MaxSemaphores);
  ASSERT_GT(last, 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before any lock" : "after locks");
    for (const std::int32_t outside : {0, -1, last + 1}) {
      EXPECT_FALSE(Box.LockSemaphore(outside)) << outside;
      EXPECT_FALSE(Box.IsSemaphoreLocked(outside)) << outside;
      EXPECT_FALSE(Box.UnlockSemaphore(outside)) << outside;
    }
    EXPECT_FALSE(Box.UnlockSemaphore(2)) << "never locked";
    for (const std::int32_t end : {1, last}) {
      EXPECT_FALSE(Box.IsSemaphoreLocked(end)) << end;
      EXPECT_TRUE(Box.LockSemaphore(end)) << end;
      EXPECT_TRUE(Box.IsSemaphoreLocked(end)) << end;
    }
    for (const std::int32_t end : {1, last}) EXPECT_TRUE(Box.UnlockSemaphore(end)) << end;
  }
}

TEST_F(OpenTableLocks, AnotherOpenersLocksKeepThisTableOut) {
  struct TCase {
    const char* Held;
    std::function<bool(TDataTable&)> Take;
    int Record3;  // error of LockRecord(3)
    int Record4;
    int Table;  // error of LockTable
    bool Semaphore5;
  };
  const std::vector<TCase> cases = {
      {"record 3",
       [](TDataTable& t) {
         t.LockRecord(3);
         t.ReadUnlock();
         return true;
       },
       BRISEL_RECLOCKFAILED, 0, BRISEL_LOCKED, true},
      {"the table lock",
       [](TDataTable& t) {
         t.LockTable();
         return true;
       },
       BRISEL_RECLOCKFAILED, BRISEL_RECLOCKFAILED, BRISEL_LOCKED, true},
      {"semaphore 5", [](TDataTable& t) { return t.LockSemaphore(5); }, 0, 0, 0, false},
  };
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << OpenerName(opener) << " holds " << c.Held);
      TOtherHolder holder(opener, Engine, Folder.Path, c.Take);
      ASSERT_TRUE(holder.Holding());
      for (const std::int32_t recordNo : {3, 4}) {
        const int code = EngineErrorCode([&] { Box.LockRecord(recordNo); });
        EXPECT_EQ(code, recordNo == 3 ? c.Record3 : c.Record4) << "record " << recordNo;
        Box.ReadUnlock();
        if (code == 0) Box.UnlockRecord(recordNo);
      }
      // The table range is tried retry count + 1 times, without read locks.
      if (c.Table != 0) {
        ExpectLockCalls(3, [&] { EXPECT_EQ(EngineErrorCode([&] { Box.LockTable(); }), c.Table); });
        EXPECT_FALSE(Box.TableLocked());
      } else {
        Box.LockTable();
        Box.UnlockTable();
      }
      EXPECT_EQ(Box.LockSemaphore(5), c.Semaphore5);
      if (c.Semaphore5) {
        EXPECT_TRUE(Box.UnlockSemaphore(5));
      }
      EXPECT_TRUE(Box.LockSemaphore(6));
      EXPECT_TRUE(Box.UnlockSemaphore(6));
      // Nothing of the other opener's can be given back through this table.
      EXPECT_FALSE(Box.UnlockSemaphore(5));
      EXPECT_EQ(EngineErrorCode([&] { Box.UnlockRecord(3); }), BRISEL_UNLOCKFAILED);
      EXPECT_EQ(EngineErrorCode([&] { Box.UnlockTable(); }), BRISEL_UNLOCKFAILED);
      EXPECT_EQ(ChildLocksRecord(3), c.Record3) << "still held";

      holder.Release();
      EXPECT_TRUE(TakesEverything(Box));
    }
  }
}

// --- unlocks the system refuses

TEST_F(OpenTableLocks, AnUnlockTheSystemRefusesKeepsTheLock) {
  Box.LockRecord(3);
  Box.ReadUnlock();
  Faults.Inject(TOsCall::Unlock, EACCES);
  EXPECT_EQ(EngineErrorCode([&] { Box.UnlockRecord(3); }), BRISEL_UNLOCKFAILED);
  EXPECT_TRUE(Box.IsRecordLocked(3)) << "so that it can be given back later";
  EXPECT_EQ(ChildLocksRecord(3), BRISEL_RECLOCKFAILED);
  Box.UnlockRecord(3);
  EXPECT_EQ(ChildLocksRecord(3), 0);

  Box.LockTable();
  Faults.Inject(TOsCall::Unlock, EACCES);
  EXPECT_EQ(EngineErrorCode([&] { Box.UnlockTable(); }), BRISEL_UNLOCKFAILED);
  EXPECT_TRUE(Box.TableLocked());
  Box.UnlockTable();
  EXPECT_FALSE(Box.TableLocked());

  EXPECT_TRUE(Box.LockSemaphore(2));
  Faults.Inject(TOsCall::Unlock, EACCES);
  EXPECT_FALSE(Box.UnlockSemaphore(2));
  EXPECT_TRUE(Box.IsSemaphoreLocked(2));
  EXPECT_TRUE(Box.UnlockSemaphore(2));
}

// --- the table lock

TEST_F(OpenTableLocks, TheTableLockWaitsForThisProcessesRecordLocks) {
  Box.LockRecord(3);
  Box.ReadUnlock();
  ExpectLockCalls(0, [&] { EXPECT_EQ(EngineErrorCode([&] { Box.LockTable(); }), BRISEL_LOCKED); });
  EXPECT_FALSE(Box.TableLocked());
  Box.UnlockRecord(3);
  Box.LockTable();
  EXPECT_TRUE(Box.TableLocked());
  ExpectLockCalls(0, [&] { EXPECT_EQ(EngineErrorCode([&] { Box.LockTable(); }), BRISEL_LOCKED); });
  Box.UnlockTable();
  EXPECT_FALSE(Box.TableLocked());
  EXPECT_EQ(EngineErrorCode([&] { Box.UnlockTable(); }), BRISEL_UNLOCKFAILED);
}

TEST_F(OpenTableLocks, TheTableLockCoversEveryRecordAndTheLockFileLocks) {
  Box.LockTable();
  // A record lock here asks for nothing and records nothing; its unlock
  // gives back nothing.
  ExpectLockCalls(0, [&] { EXPECT_FALSE(Box.LockRecord(3)); });
  EXPECT_FALSE(Box.IsRecordLocked(3));
  EXPECT_NO_THROW(Box.UnlockRecord(3));
  EXPECT_NO_THROW(Box.UnlockRecord(0));
  // The holder of the table lock writes without the lock file's locks.
  ExpectLockCalls(0, [&] {
    EXPECT_FALSE(Box.ReadLock());
    EXPECT_FALSE(Box.WriteLock());
  });
  EXPECT_EQ(Box.TableLocks()->Flags(), 0);
  for (const std::int32_t recordNo : {1, 3, FarRecord}) EXPECT_EQ(ChildLocksRecord(recordNo), BRISEL_RECLOCKFAILED);

  Box.UnlockTable();
  EXPECT_EQ(ChildLocksRecord(3), 0);
}

// --- inside a transaction

TEST_F(OpenTableLocks, RecordUnlocksInsideATransactionWaitForItsEnd) {
  for (const bool restricted : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (restricted ? "restricted" : "unrestricted") << ", "
                                        << (commit ? "commit" : "rollback"));
      Db.StartTransaction(false, restricted ? std::vector<std::string>{"Box"} : std::vector<std::string>{});
      ASSERT_TRUE(Box.InTransaction());
      Box.LockRecord(3);
      Box.LockRecord(4);
      Box.UnlockRecord(3);
      EXPECT_FALSE(Box.IsRecordLocked(3));
      EXPECT_TRUE(Box.IsUnlockDeferred(3));
      EXPECT_EQ(ChildLocksRecord(3), BRISEL_RECLOCKFAILED) << "the byte stays locked";

      // Locked again, it takes back the byte it still holds.
      ExpectLockCalls(0, [&] { EXPECT_FALSE(Box.LockRecord(3)); });
      EXPECT_TRUE(Box.IsRecordLocked(3));
      EXPECT_FALSE(Box.IsUnlockDeferred(3));
      Box.UnlockRecord(3);
      Box.UnlockRecord(4);
      EXPECT_TRUE(Box.IsUnlockDeferred(4));
      EXPECT_EQ(EngineErrorCode([&] { Box.LockTable(); }), BRISEL_LOCKED) << "deferred records count";

      if (commit)
        Db.Commit({});
      else
        Db.Rollback(false);
      for (const std::int32_t recordNo : {3, 4}) {
        EXPECT_FALSE(Box.IsRecordLocked(recordNo));
        EXPECT_FALSE(Box.IsUnlockDeferred(recordNo));
        EXPECT_EQ(ChildLocksRecord(recordNo), 0);
      }
      Box.ReadUnlock();
    }
  }
}

TEST_F(OpenTableLocks, TheTableUnlockInsideATransactionWaitsForItsEnd) {
  for (const bool lockedAgain : {false, true}) {
    SCOPED_TRACE(lockedAgain ? "locked again before the end" : "unlocked");
    Db.StartTransaction(false, {"Box"});
    Box.LockTable();
    Box.UnlockTable();
    EXPECT_FALSE(Box.TableLocked());
    EXPECT_TRUE(Box.TableUnlockDeferred());
    EXPECT_EQ(ChildLocksRecord(3), BRISEL_RECLOCKFAILED);
    ExpectLockCalls(0, [&] { EXPECT_FALSE(Box.LockRecord(3)); });
    EXPECT_FALSE(Box.IsRecordLocked(3));
    if (lockedAgain) {
      ExpectLockCalls(0, [&] { EXPECT_FALSE(Box.LockTable()); });
      EXPECT_TRUE(Box.TableLocked());
    }
    Db.Rollback(false);
    EXPECT_FALSE(Box.TableUnlockDeferred());
    // A table lock taken again is held on: the end gives back only the
    // release asked for before it.
    EXPECT_EQ(Box.TableLocked(), lockedAgain);
    EXPECT_EQ(ChildLocksRecord(3), lockedAgain ? BRISEL_RECLOCKFAILED : 0);
    if (lockedAgain) {
      Box.UnlockTable();
      EXPECT_EQ(ChildLocksRecord(3), 0);
    }
  }
}

// --- many records in one transaction

// A transaction that has locked many records of the table (an UPDATE of
// every row) holds every record byte of the table at once, as long as no
// one else holds one: other openers are kept from every record and from the
// table lock, and the records it locks from then on take no byte of their
// own. Its end gives everything back.
class ManyRecordLocks : public OpenTableLocks {
 protected:
  static constexpr std::int32_t Many = TDataTable::RecordCoverThreshold;

  // Locks and (as an UPDATE does after each row) unlocks the next count
  // records; inside a transaction the unlocks wait for its end.
  void LockNext(std::int32_t count) {
    for (const std::int32_t last = Next + count; Next < last; ++Next) {
      Box.LockRecord(Next);
      Box.UnlockRecord(Next);
    }
  }

  // The lock calls of one more record's lock.
  void ExpectNextRecordLockCalls(int expected) {
    ExpectLockCalls(expected, [&] { LockNext(1); });
  }

  std::int32_t Next = 1;
};

// Whether another opener is refused records 1 and record, and the table lock.
bool RefusedRecordsAndTable(TDataTable& table, std::int32_t record) {
  table.Directory().Session().SetLockRetryCount(0);
  bool refused = true;
  for (const std::int32_t recordNo : {1, record}) {
    refused = EngineErrorCode([&] { table.LockRecord(recordNo); }) == BRISEL_RECLOCKFAILED && refused;
    table.ReadUnlock();
  }
  return EngineErrorCode([&] { table.LockTable(); }) == BRISEL_LOCKED && refused;
}

TEST_F(ManyRecordLocks, KeepOtherOpenersFromEveryRecordWithoutAByteEachUntilTheEnd) {
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(::testing::Message() << OpenerName(opener) << (commit ? ", commit" : ", rollback"));
      Next = 1;
      Db.StartTransaction(false, {"Box"});
      // (Record 1, the next one the empty table would append, takes no
      // byte in a transaction.)
      LockNext(Many + 1);
      // Past them, nothing more is asked of the system per record.
      ExpectNextRecordLockCalls(0);
      LockNext(10);
      // Numbers beyond the layout's records are refused as ever.
      const std::int32_t beyond = LockLayoutFor(false).MaxRecordCount + 1;
      EXPECT_EQ(EngineErrorCode([&] { Box.LockRecord(beyond); }), BRISEL_RECLOCKFAILED);
      EXPECT_FALSE(Box.IsRecordLocked(beyond));
      // Also records never locked here (the next ones an UPDATE reaches).
      TOtherHolder other(opener, Engine, Folder.Path,
                         [](TDataTable& t) { return RefusedRecordsAndTable(t, FarRecord); });
      EXPECT_TRUE(other.Holding());
      other.Release();
      EXPECT_EQ(EngineErrorCode([&] { Box.LockTable(); }), BRISEL_LOCKED);

      if (commit)
        Db.Commit({});
      else
        Db.Rollback(false);
      EXPECT_FALSE(Box.IsUnlockDeferred(3));
      EXPECT_EQ(InChildProcess([&] { return TakesEverything(OpenBoxInNewProcess(Folder.Path)) ? 1 : 0; }), 1);
      TOtherHolder after(opener, Engine, Folder.Path, TakesEverything);
      EXPECT_TRUE(after.Holding());
      after.Release();
      // And this table locks record by record again.
      Box.ReadLock();
      ExpectLockCalls(1, [&] {
        Box.LockRecord(3);
        Box.UnlockRecord(3);
      });
      Box.ReadUnlock();
    }
  }
}

// None of the records is one the transaction would append, so every one
// waits under the cover for the end, and the end frees each of them.
TEST_F(ManyRecordLocks, TheEndFreesEveryRecordWhenNoneWaitsForAnAppend) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Next = 2;
    Db.StartTransaction(false, {"Box"});
    LockNext(Many + 10);
    ExpectNextRecordLockCalls(0);
    if (commit)
      Db.Commit({});
    else
      Db.Rollback(false);
    std::int32_t held = 0;
    for (std::int32_t recordNo = 2; recordNo < Next; ++recordNo)
      if (Box.IsUnlockDeferred(recordNo) || Box.IsRecordLocked(recordNo)) ++held;
    EXPECT_EQ(held, 0);
    EXPECT_EQ(InChildProcess([&] { return TakesEverything(OpenBoxInNewProcess(Folder.Path)) ? 1 : 0; }), 1);
    Box.ReadLock();
    ExpectLockCalls(1, [&] {
      Box.LockRecord(3);
      Box.UnlockRecord(3);
    });
    Box.ReadUnlock();
  }
}

TEST_F(ManyRecordLocks, ARecordAnotherOpenerHoldsKeepsThemRecordByRecordUntilItIsFree) {
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    SCOPED_TRACE(OpenerName(opener));
    Next = 1;
    TOtherHolder holder(opener, Engine, Folder.Path, [](TDataTable& t) {
      t.LockRecord(FarRecord);
      t.ReadUnlock();
      return t.IsRecordLocked(FarRecord);
    });
    ASSERT_TRUE(holder.Holding());
    Db.StartTransaction(false, {"Box"});
    LockNext(Many + 5);
    // Each record still takes its byte, and records no one locked stay
    // free for others.
    ExpectNextRecordLockCalls(1);
    EXPECT_EQ(ChildLocksRecord(FarRecord + 1), 0);
    EXPECT_EQ(ChildLocksRecord(Many), BRISEL_RECLOCKFAILED);
    EXPECT_EQ(EngineErrorCode([&] { Box.LockRecord(FarRecord); }), BRISEL_RECLOCKFAILED);
    Box.ReadUnlock();

    // Once it is free, a later try (after twice as many records) covers the
    // table.
    holder.Release();
    LockNext(Many);
    ExpectNextRecordLockCalls(0);
    EXPECT_EQ(ChildLocksRecord(FarRecord + 1), BRISEL_RECLOCKFAILED);
    Db.Rollback(false);
    for (const std::int32_t recordNo : {1, Many, FarRecord, FarRecord + 1}) EXPECT_EQ(ChildLocksRecord(recordNo), 0);
  }
}

TEST_F(ManyRecordLocks, ARecordStillLockedAtTheEndStaysLockedUntilItsUnlock) {
  // One record locked before the transaction, one inside it and never
  // unlocked (an edit still open at its end). Until the last is unlocked
  // the records may stay covered all together; after it nothing is held.
  const std::int32_t before = FarRecord;
  const std::int32_t inside = FarRecord + 1;
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Next = 1;
    Box.LockRecord(before);
    Box.ReadUnlock();
    Db.StartTransaction(false, {"Box"});
    LockNext(Many + 5);
    Box.LockRecord(inside);
    if (commit)
      Db.Commit({});
    else
      Db.Rollback(false);
    Box.ReadUnlock();
    for (const std::int32_t recordNo : {before, inside}) {
      EXPECT_TRUE(Box.IsRecordLocked(recordNo)) << recordNo;
      EXPECT_EQ(ChildLocksRecord(recordNo), BRISEL_RECLOCKFAILED) << recordNo;
    }
    Box.UnlockRecord(inside);
    EXPECT_EQ(ChildLocksRecord(before), BRISEL_RECLOCKFAILED);
    Box.UnlockRecord(before);
    EXPECT_EQ(InChildProcess([&] { return TakesEverything(OpenBoxInNewProcess(Folder.Path)) ? 1 : 0; }), 1);
  }
}

// --- semaphores

TEST_F(OpenTableLocks, SemaphoresAreNumberedFrom1To1024AndNeverRaise) {
  for (const std::int32_t semaphore : {0, -1, 1025}) {
    SCOPED_TRACE(semaphore);
    ExpectLockCalls(0, [&] { EXPECT_FALSE(Box.LockSemaphore(semaphore)); });
    EXPECT_FALSE(Box.UnlockSemaphore(semaphore));
  }
  for (const std::int32_t semaphore : {1, 1024}) {
    SCOPED_TRACE(semaphore);
    EXPECT_TRUE(Box.LockSemaphore(semaphore));
    EXPECT_TRUE(Box.IsSemaphoreLocked(semaphore));
    EXPECT_TRUE(Box.UnlockSemaphore(semaphore));
    EXPECT_FALSE(Box.IsSemaphoreLocked(semaphore));
    EXPECT_FALSE(Box.UnlockSemaphore(semaphore)) << "not held";
  }
  // Semaphores are apart from the records and the table lock.
  EXPECT_TRUE(Box.LockSemaphore(1));
  Box.LockTable();
  Box.UnlockTable();
  EXPECT_TRUE(Box.UnlockSemaphore(1));
}

TEST_F(OpenTableLocks, ASemaphoreHeldElsewhereIsTriedRetryCountPlusOneTimes) {
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    SCOPED_TRACE(OpenerName(opener));
    TOtherHolder holder(opener, Engine, Folder.Path, [](TDataTable& table) { return table.LockSemaphore(7); });
    ASSERT_TRUE(holder.Holding());
    for (const std::uint8_t retries : {0, 3}) {
      SCOPED_TRACE(::testing::Message() << "retries " << int{retries});
      Session.SetLockRetryCount(retries);
      ExpectLockCalls(retries + 1, [&] { EXPECT_FALSE(Box.LockSemaphore(7)); });
      EXPECT_FALSE(Box.IsSemaphoreLocked(7));
    }
    holder.Release();
    EXPECT_TRUE(Box.LockSemaphore(7));
    EXPECT_TRUE(Box.UnlockSemaphore(7));
  }
}

// --- read holds

TEST_F(OpenTableLocks, AReadHoldKeepsOtherWritersOutFromItsStartToItsEnd) {
  // 0 when another process may write the table now, else its error.
  auto otherWrites = [&] {
    return InChildProcess([&] {
      TDataTable& table = OpenBoxInNewProcess(Folder.Path);
      return EngineErrorCode([&] {
        table.WriteLock();
        table.WriteUnlock();
      });
    });
  };
  Box.BeginReadHold();
  EXPECT_TRUE(Box.ReadHeld());
  // What the reads inside do with the lock leaves it held.
  Box.ReadLock();
  Box.ReadUnlock();
  Box.BeginReadHold();
  Box.EndReadHold();
  EXPECT_EQ(otherWrites(), BRISEL_WRITELOCK);
  Box.EndReadHold();
  EXPECT_FALSE(Box.ReadHeld());
  EXPECT_EQ(otherWrites(), 0);

  // A lock held before the hold stays with whoever took it.
  Box.ReadLock();
  Box.BeginReadHold();
  Box.EndReadHold();
  EXPECT_EQ(otherWrites(), BRISEL_WRITELOCK);
  Box.ReadUnlock();
  EXPECT_EQ(otherWrites(), 0);

  // Closing the table ends a hold with its locks.
  Box.BeginReadHold();
  Db.CloseTable(Box, {});
  EXPECT_EQ(otherWrites(), 0);
  TDataTable& again = OpenBox();
  EXPECT_FALSE(again.ReadHeld());
  again.ReadLock();
  again.ReadUnlock();
  EXPECT_EQ(otherWrites(), 0);
}

// --- closing

TEST_F(OpenTableLocks, ClosingTheTableGivesBackEveryLock) {
  // A second session keeps the data file open, so that the OS would keep
  // any lock that closing left behind, as it keeps the lock file's.
  TDataTable& other = OpenBoxInNewSession(Engine, Folder.Path);
  Db.CloseTable(Box, {});
  ASSERT_EQ(Db.TableCount(), 0u);

  struct TCase {
    const char* Held;
    std::function<void(TDataTable&)> Take;
  };
  const std::vector<TCase> cases = {
      {"records, a semaphore and the read lock",
       [](TDataTable& t) {
         t.LockRecord(3);
         t.LockRecord(FarRecord);
         t.LockSemaphore(9);
       }},
      {"the table lock and a semaphore",
       [](TDataTable& t) {
         t.LockTable();
         t.LockSemaphore(9);
       }},
      {"the write lock and a record",
       [](TDataTable& t) {
         t.LockRecord(3);
         t.ReadUnlock();
         t.WriteLock();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Held);
    TDataTable& table = OpenBox();
    c.Take(table);
    Db.CloseTable(table, {});
    ASSERT_EQ(Db.TableCount(), 0u);
    EXPECT_EQ(InChildProcess([&] { return TakesEverything(OpenBoxInNewProcess(Folder.Path)) ? 1 : 0; }), 1);
    EXPECT_TRUE(TakesEverything(other));
  }
}

// --- where the locks lie

TEST(OpenTableLockBytes, EachLockIsItsByteBelowTheTopOfTheDataFile) {
  struct TCase {
    const char* Lock;
    std::function<void(TDataTable&)> Take;
    std::vector<std::int64_t> Locked;
    std::vector<std::int64_t> Free;
  };
  auto record = [](std::int32_t n) {
    return [n](TDataTable& t) {
      t.LockRecord(n);
      t.ReadUnlock();
    };
  };
  auto table = [](TDataTable& t) { t.LockTable(); };
  auto semaphore = [](std::int32_t n) { return [n](TDataTable& t) { ASSERT_TRUE(t.LockSemaphore(n)); }; };
  const std::vector<TCase> normal = {
      {"record 1", record(1), {4'294'967'294}, {4'294'967'293, 4'294'967'295}},
      {"record 1000", record(1000), {4'294'966'295}, {4'294'966'294, 4'294'966'296}},
      {"table", table, {4'094'967'295, 4'194'967'295, 4'294'967'294}, {4'094'967'294, 4'294'967'295}},
      {"semaphore 1", semaphore(1), {4'094'967'294}, {4'094'967'293, 4'094'967'295}},
      {"semaphore 1024", semaphore(1024), {4'094'966'271}, {4'094'966'270, 4'094'966'272}},
  };
  // The top byte itself is the OS layer's own and cannot be probed here.
  const std::vector<TCase> large = {
      {"record 1", record(1), {9'223'372'036'854'775'806}, {9'223'372'036'854'775'805}},
      {"record 1000",
       record(1000),
       {9'223'372'036'854'774'807},
       {9'223'372'036'854'774'806, 9'223'372'036'854'774'808}},
      {"table", table, {9'223'372'035'854'775'807, 9'223'372'036'854'775'806}, {9'223'372'035'854'775'806}},
      {"semaphore 1",
       semaphore(1),
       {9'223'372'035'854'775'806},
       {9'223'372'035'854'775'805, 9'223'372'035'854'775'807}},
      {"semaphore 1024",
       semaphore(1024),
       {9'223'372'035'854'774'783},
       {9'223'372'035'854'774'782, 9'223'372'035'854'774'784}},
  };
  for (const bool largeFiles : {false, true}) {
    TTempFolder folder;
    TDataEngine engine;
    ActivateWithShortWaits(engine, 2, largeFiles);
    TDataSession& session = engine.CreateSession();
    UseShortRecordLockWaits(session);
    TDataDirectory& db = session.OpenDirectory("Archive", folder.Path, false);
    CreateSampleTable(db, "Box");
    TDataTable& box = db.OpenTable("Box", "Box", {.CheckHeaders = true});
    for (const TCase& c : largeFiles ? large : normal) {
      SCOPED_TRACE(::testing::Message() << (largeFiles ? "large files, " : "") << c.Lock);
      c.Take(box);
      // Each offset the child finds locked is one bit, in Locked then Free
      // order.
      std::vector<std::int64_t> probes = c.Locked;
      probes.insert(probes.end(), c.Free.begin(), c.Free.end());
      const int found = InChildProcess([&] {
        const TOsHandle handle = OsOpenFile(folder / "Box.dat", {});
        EXPECT_NE(handle, InvalidOsHandle);
        int locked = 0;
        for (std::size_t i = 0; i < probes.size(); ++i)
          if (!OsLockFile(handle, probes[i], 1)) locked |= 1 << i;
        return locked;
      });
      EXPECT_EQ(found, (1 << c.Locked.size()) - 1);
      box.UnlockAll(false);
      box.UnlockAllSemaphores();
    }
    db.CloseTable(box, {});
  }
}
