// A table's read, write and transaction locks through its slot: which call
// takes what, and how they exclude the locks of another process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::uint8_t Read = TableLockFlags::ReadLock;
constexpr std::uint8_t Write = TableLockFlags::WriteLock;
constexpr std::uint8_t Trans = TableLockFlags::TransLock;

class TableLocks : public ::testing::Test {
 protected:
  void TearDown() override { OsClearFaults(); }

  // 1 when a new process may take slot "Box"'s transaction byte at once.
  int ChildTakesTransByte() {
    return InChildProcess([&] {
      return EngineErrorCode([&] { LocksOfNewProcess(Folder.Path, 0).GetTableLocks("Box").TransLock(); }) == 0 ? 1 : 0;
    });
  }

  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TFakeDirectory Directory{Folder.Path};
  TDataDirectoryLocks Locks{Engine, Directory};
  bool Opened = (Locks.Open(), true);
  TDataTableLocks& Box = Locks.GetTableLocks("Box");
};

}  // namespace

TEST_F(TableLocks, AReadLockIsNotTakenWhileTheSlotHoldsAnything) {
  EXPECT_TRUE(Box.ReadLock());
  EXPECT_EQ(Box.Flags(), Read);
  EXPECT_GE(Box.ReadByte(), 1);
  EXPECT_LE(Box.ReadByte(), 65534);
  EXPECT_FALSE(Box.ReadLock());
  Box.ReadUnlock();
  EXPECT_EQ(Box.Flags(), 0);
  Box.ReadUnlock();  // not held: nothing

  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "write lock held" : "transaction byte held");
    if (writing)
      Box.WriteLock(false);
    else
      Box.TransLock();
    const std::uint8_t held = Box.Flags();
    EXPECT_FALSE(Box.ReadLock());
    EXPECT_EQ(Box.Flags(), held) << "took nothing";
    Box.ReadUnlock();
    EXPECT_EQ(Box.Flags(), held) << "and gives nothing back";
    Box.WriteUnlock(true);
    EXPECT_EQ(Box.Flags(), 0);
  }
}

TEST_F(TableLocks, WriteLockTakesTheTransactionByteOnlyWhenAskedAndFree) {
  struct TCase {
    const char* Name;
    bool InTransaction;
    bool WithTransByte;
    bool Took;
    std::uint8_t Held;
  };
  for (const TCase& c : {TCase{"writer outside a transaction", false, true, true, Write | Trans},
                         TCase{"band only", false, false, false, Write},
                         TCase{"inside a transaction, asked", true, true, false, Write | Trans},
                         TCase{"inside a transaction", true, false, false, Write | Trans}}) {
    SCOPED_TRACE(c.Name);
    if (c.InTransaction) {
      EXPECT_TRUE(Box.TransLock());
    }
    EXPECT_EQ(Box.WriteLock(c.WithTransByte), c.Took);
    EXPECT_EQ(Box.Flags(), c.Held);
    EXPECT_FALSE(Box.WriteLock(c.WithTransByte)) << "held already";
    EXPECT_EQ(Box.Flags(), c.Held);
    Box.WriteUnlock(!c.InTransaction);
    EXPECT_EQ(Box.Flags(), c.InTransaction ? Trans : 0) << "a transaction keeps its byte";
    EXPECT_EQ(ChildTakesTransByte(), c.InTransaction ? 0 : 1);
    Box.TransUnlock();
    EXPECT_EQ(Box.Flags(), 0);
  }
  EXPECT_TRUE(Box.TransLock());
  EXPECT_FALSE(Box.TransLock());
  Box.TransUnlock();
  Box.TransUnlock();
  EXPECT_EQ(Box.Flags(), 0);
}

// Each refused try is one OS lock call: a retry count of n is n + 1 tries.
TEST_F(TableLocks, ARetryCountOfNIsNPlusOneTries) {
  for (const std::uint16_t retries : {0, 1, 4}) {
    SCOPED_TRACE(retries);
    TDataEngine engine;
    ActivateWithShortWaits(engine, retries);
    TDataDirectoryLocks locks(engine, Directory);
    locks.Open();
    TDataTableLocks& box = locks.GetTableLocks("Box");
    OsInjectFault(TOsCall::Lock, EAGAIN, 10);
    EXPECT_EQ(EngineErrorCode([&] { box.TransLock(); }), BRISEL_TRANSLOCK);
    EXPECT_EQ(OsPendingFaults(TOsCall::Lock), 10 - (retries + 1));
    OsClearFaults();
    EXPECT_EQ(box.Flags(), 0);

    // A reader that finds its byte taken draws another and goes on.
    OsInjectFault(TOsCall::Lock, EAGAIN, retries);
    EXPECT_TRUE(box.ReadLock());
    EXPECT_EQ(OsPendingFaults(TOsCall::Lock), 0);
    box.ReadUnlock();
  }
}

TEST_F(TableLocks, AFailedWriteLockGivesBackTheTransactionByteItTook) {
  // The transaction byte is granted, every try of the band refused, and
  // after each the mark of the wait (two lock calls a try).
  OsInjectFault(TOsCall::Lock, EAGAIN, 6, 1);
  EXPECT_EQ(EngineErrorCode([&] { Box.WriteLock(true); }), BRISEL_WRITELOCK);
  EXPECT_EQ(OsPendingFaults(TOsCall::Lock), 0);
  EXPECT_EQ(Box.Flags(), 0);
  EXPECT_EQ(ChildTakesTransByte(), 1);

  // A byte it did not take stays.
  Box.TransLock();
  OsInjectFault(TOsCall::Lock, EAGAIN, 6);
  EXPECT_EQ(EngineErrorCode([&] { Box.WriteLock(true); }), BRISEL_WRITELOCK);
  EXPECT_EQ(Box.Flags(), Trans);
  EXPECT_EQ(ChildTakesTransByte(), 0);
}

TEST_F(TableLocks, AWaitingWriterGoesBeforeAReaderThatWouldKeepTheTable) {
  THoldingChild reader([&] { return LocksOfNewProcess(Folder.Path).GetTableLocks("Box").ReadLock(); });
  ASSERT_TRUE(reader.Holding());
  // A writer that waits for the band (long enough for the test) and says
  // whether it got it. It tries once a second: between two tries it lifts
  // and sets its mark again, and on a loaded machine that moment can last,
  // so the checks below must fall well inside one wait.
  THeldChild writer([&] {
    TDataTableLocks& box = LocksOfNewProcess(Folder.Path, 300, false, 1000).GetTableLocks("Box");
    box.WriteLock(true);
    return true;
  });
  const TLockRange waiting = WaitingWriterByte(Engine.LockLayout(), Box.SlotNumber());
  auto marked = [&] {
    if (!Locks.LockRange(0, 0, waiting.Offset, waiting.Length)) return true;
    Locks.UnlockRange(waiting.Offset, waiting.Length);
    return false;
  };
  // Looked for by count: the writer's first refused try marks its wait.
  bool seen = false;
  for (int look = 0; look < 5000 && !seen; ++look) {
    seen = marked();
    if (!seen) ::usleep(1000);
  }
  ASSERT_TRUE(seen);
  // A reader about to keep the table lets the writer go first; a read of a
  // moment does not wait (the writer waits for it in any case).
  EXPECT_EQ(EngineErrorCode([&] { Box.ReadLock(true); }), BRISEL_READLOCK);
  EXPECT_EQ(Box.Flags(), 0);
  EXPECT_TRUE(Box.ReadLock());
  Box.ReadUnlock();

  reader.Release();
  EXPECT_TRUE(writer.Succeeded());
  writer.Release();
  // The writer is gone, and with it its band and its mark.
  EXPECT_FALSE(marked());
  EXPECT_TRUE(Box.ReadLock(true));
  Box.ReadUnlock();
}

TEST_F(TableLocks, ErrorsNameTheTableAndTheDatabase) {
  OsInjectFault(TOsCall::Lock, EAGAIN, 3);
  try {
    Box.ReadLock();
    FAIL() << "no error";
  } catch (const EBriselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, BRISEL_READLOCK);
    EXPECT_EQ(e.TableName, "Box");
    EXPECT_EQ(e.DatabaseName, "Archive");
  }
  Box.TransLock();
  OsInjectFault(TOsCall::Unlock, EACCES, 1);
  EXPECT_EQ(EngineErrorCode([&] { Box.TransUnlock(); }), BRISEL_TRANSUNLOCK);
  EXPECT_EQ(Box.Flags(), Trans) << "still held when the unlock was refused";
  Box.TransUnlock();
  EXPECT_EQ(Box.Flags(), 0);
}

// --- against another process

TEST_F(TableLocks, AWriterInAnotherProcessKeepsReadersAndWritersOut) {
  THoldingChild writer([&] { return LocksOfNewProcess(Folder.Path).GetTableLocks("Box").WriteLock(true); });
  ASSERT_TRUE(writer.Holding());
  EXPECT_EQ(EngineErrorCode([&] { Box.ReadLock(); }), BRISEL_READLOCK);
  EXPECT_EQ(EngineErrorCode([&] { Box.WriteLock(false); }), BRISEL_WRITELOCK);
  EXPECT_EQ(EngineErrorCode([&] { Box.TransLock(); }), BRISEL_TRANSLOCK);
  EXPECT_EQ(Box.Flags(), 0);
  EXPECT_TRUE(Locks.GetTableLocks("Folder").WriteLock(true)) << "another table is free";
  writer.Release();
  EXPECT_TRUE(Box.ReadLock());
}

TEST_F(TableLocks, ReadersShareTheBandButKeepAWriterOut) {
  THoldingChild reader([&] { return LocksOfNewProcess(Folder.Path).GetTableLocks("Box").ReadLock(); });
  ASSERT_TRUE(reader.Holding());
  EXPECT_TRUE(Box.ReadLock()) << "two readers";
  Box.ReadUnlock();
  EXPECT_EQ(EngineErrorCode([&] { Box.WriteLock(true); }), BRISEL_WRITELOCK);
  EXPECT_EQ(Box.Flags(), 0);
  EXPECT_TRUE(Box.TransLock()) << "a transaction does not wait for readers";
  Box.TransUnlock();
  reader.Release();
  EXPECT_TRUE(Box.WriteLock(true));
}

TEST_F(TableLocks, ATransactionInAnotherProcessLetsReadersInButNotWriters) {
  THoldingChild transaction([&] { return LocksOfNewProcess(Folder.Path).GetTableLocks("Box").TransLock(); });
  ASSERT_TRUE(transaction.Holding());
  EXPECT_TRUE(Box.ReadLock());
  Box.ReadUnlock();
  EXPECT_EQ(EngineErrorCode([&] { Box.WriteLock(true); }), BRISEL_WRITELOCK);
  EXPECT_EQ(EngineErrorCode([&] { Box.TransLock(); }), BRISEL_TRANSLOCK);
  EXPECT_EQ(EngineErrorCode([&] { Locks.TransLockAll(); }), BRISEL_TRANSLOCK);
  EXPECT_EQ(Box.Flags(), 0);
  transaction.Release();
  EXPECT_TRUE(Box.WriteLock(true));
}

TEST_F(TableLocks, TheDatabaseLocksCoverEverySlot) {
  Locks.GetTableLocks("Folder");
  {
    THoldingChild transaction([&] {
      TDataDirectoryLocks& locks = LocksOfNewProcess(Folder.Path);
      locks.TransLockAll();
      return locks.GetTableLocks("Folder").Flags() == Trans;
    });
    ASSERT_TRUE(transaction.Holding());
    EXPECT_EQ(EngineErrorCode([&] { Box.TransLock(); }), BRISEL_TRANSLOCK);
    EXPECT_EQ(EngineErrorCode([&] { Locks.Slot(2).WriteLock(true); }), BRISEL_WRITELOCK);
    EXPECT_TRUE(Box.ReadLock());
    Box.ReadUnlock();
  }
  {
    THoldingChild commit([&] {
      TDataDirectoryLocks& locks = LocksOfNewProcess(Folder.Path);
      locks.WriteLockAll();
      return locks.GetTableLocks("Box").Flags() == Write;
    });
    ASSERT_TRUE(commit.Holding());
    EXPECT_EQ(EngineErrorCode([&] { Box.ReadLock(); }), BRISEL_READLOCK);
    EXPECT_EQ(EngineErrorCode([&] { Locks.WriteLockAll(); }), BRISEL_TRANSLOCK);
    EXPECT_TRUE(Box.TransLock());
  }
  Box.TransUnlock();
  Locks.TransLockAll();
  Locks.WriteLockAll();
  EXPECT_EQ(Box.Flags(), Trans | Write);
  EXPECT_EQ(Locks.Slot(2).Flags(), Trans | Write);
  TDataTableLocks& label = Locks.GetTableLocks("Label");
  EXPECT_EQ(label.Flags(), Trans | Write) << "a slot made meanwhile is covered as well";
  EXPECT_FALSE(label.ReadLock());
  EXPECT_EQ(ChildTakesTransByte(), 0);
  Locks.WriteUnlockAll();
  Locks.TransUnlockAll();
  EXPECT_EQ(Box.Flags(), 0);
  EXPECT_EQ(label.Flags(), 0);
  EXPECT_EQ(ChildTakesTransByte(), 1);
}

TEST_F(TableLocks, FreeingTheLockFileGivesBackWhatItHeld) {
  {
    TDataDirectoryLocks other(Engine, Directory);
    other.Open();
    other.GetTableLocks("Box").TransLock();
    other.GetTableLocks("Folder").WriteLock(true);
    EXPECT_EQ(ChildTakesTransByte(), 0);
  }
  // This process still has the file open through Locks: the OS alone
  // would keep the ranges.
  EXPECT_EQ(ChildTakesTransByte(), 1);
  EXPECT_TRUE(Locks.GetTableLocks("Folder").WriteLock(true));
}
