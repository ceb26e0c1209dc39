// Byte-range locks between processes and between handles of one
// process, at the offsets the engine's lock layouts use (lock file, record and
// table locks).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/OsFiles.h"
#include "engine/lib/OsLayer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// The highest offset of the 32-bit layout, 2^32 - 1. The other 32-bit positions count down from
// it, so record n sits at Top32 - n, and record 1 at 4,294,967,294.
constexpr std::int64_t Top32 = 4294967295;               // LockFileTop without LargeFileSupport
constexpr std::int64_t Top64 = 9223372036854775807;      // with it
// A band of 65,535 bytes that starts here ends at 4,294,967,294, one byte short of Top32, so the
// top byte stays outside the band.
constexpr std::int64_t TransLockBase32 = Top32 - 65535;  // 4,294,901,760
constexpr std::int64_t TransLockBase64 = Top64 - 65535;
// The 4,096 bytes between this offset, 4,294,897,664, and TransLockBase32 hold the transaction
// bytes. Table bands are laid out downwards from here, the first at TableLockBase32 - 65535.
constexpr std::int64_t TableLockBase32 = TransLockBase32 - 4096;
// Length of the range that a table lock covers. It spans Top32 - 200,000,000 up to Top32 - 1, so
// it overlaps the byte of each record from 1 to 200,000,000.
constexpr std::int64_t MaxRecords32 = 200000000;
constexpr std::int64_t MaxRecords64 = 1000000000;

class OsLocks : public ::testing::Test {
 protected:
  // The file has to exist before Open is called, since opening does not create it. The creating
  // handle is closed at once because a created file is not shared, and Open would be refused while
  // it lives.
  void SetUp() override {
    const TOsHandle h = OsCreateFile(File);
    ASSERT_NE(h, InvalidOsHandle);
    OsCloseFile(h);
  }
  // Uses EXPECT and not ASSERT because a function that returns a value cannot contain a fatal
  // GoogleTest assertion. A failed open therefore hands InvalidOsHandle on to the test, which
  // continues with it.
  TOsHandle Open(bool readOnly = false) {
    const TOsHandle h = OsOpenFile(File, {.ReadOnly = readOnly});
    EXPECT_NE(h, InvalidOsHandle) << std::strerror(errno);
    return h;
  }

  // Must stay declared before File, whose initializer reads it; members are initialized in order
  // of declaration.
  TTempFolder Folder;
  const std::string File = Folder / "brisel.lck";
};

// The step of a held child process: opens the file and locks one range. The
// child keeps both until it is released, and its exit frees the lock.
std::function<bool()> LockStep(const std::string& file, std::int64_t offset, std::int64_t length) {
  // Captures by copy, because the returned function outlives this call and the string that the
  // reference parameter names may be a temporary. The handle is deliberately left open, as closing
  // it would give up the lock.
  return [=] {
    const TOsHandle h = OsOpenFile(file, {});
    return h != InvalidOsHandle && OsLockFile(h, offset, length);
  };
}

}  // namespace

TEST_F(OsLocks, LockOfAnotherProcessRefusesTheRangeUntilItExits) {
  const TOsHandle h = Open();
  {
    // The child holds bytes 1000 to 1009. The inner block bounds its life, so that the lock
    // attempt after the block meets a file whose holder is gone.
    THeldChild child(LockStep(File, 1000, 10));
    ASSERT_TRUE(child.Succeeded());
    EXPECT_FALSE(OsLockFile(h, 1000, 10));
    // The engine code is derived from the error of the latest failed call, so it is asked for
    // before any other call on the layer. 11013 is the answer to a range that someone else holds.
    EXPECT_EQ(OsErrorToEngineError(), 11013);
    EXPECT_FALSE(OsLockFile(h, 1009, 1)) << "any overlap";
    EXPECT_TRUE(OsLockFile(h, 1010, 1)) << "the byte after is free";
    EXPECT_TRUE(OsUnlockFile(h, 1010, 1));
    child.Release();  // exits holding the lock
  }
  EXPECT_TRUE(OsLockFile(h, 1000, 10)) << "free again when the holder has exited";

  // And the other way round: this process's lock keeps the child out.
  EXPECT_EQ(InChildProcess([&] {
              // The child opens a handle of its own. Each way to fail returns a different number,
              // so the value in a failed comparison tells which step went wrong: 10 for the open,
              // 1 for a lock wrongly granted, 2 for the wrong error, 3 for the free range refused.
              const TOsHandle c = OsOpenFile(File, {});
              if (c == InvalidOsHandle) return 10;
              if (OsLockFile(c, 1005, 1)) return 1;
              if (OsErrorToEngineError() != 11013) return 2;
              return OsLockFile(c, 1010, 5) ? 0 : 3;
            }),
            0);
  EXPECT_TRUE(OsUnlockFile(h, 1000, 10));
  // The same byte, 1005, that was refused a moment ago is now granted, which shows that the unlock
  // reached the other processes and not just this one's own bookkeeping.
  EXPECT_EQ(InChildProcess([&] {
              const TOsHandle c = OsOpenFile(File, {});
              return (c != InvalidOsHandle && OsLockFile(c, 1005, 1)) ? 0 : 1;
            }),
            0);
  OsCloseFile(h);
}

// Plain POSIX record locks belong to the process, so two descriptors of one process would never
// conflict. These expectations hold only if the layer compares ranges between its own handles as
// well.
TEST_F(OsLocks, TwoHandlesOfOneProcessConflictAsOnWindows) {
  const TOsHandle a = Open();
  const TOsHandle b = Open();
  // The file layer's lock sequence, held through handle a and tried through b.
  EXPECT_TRUE(OsLockFile(a, 100, 10));
  EXPECT_FALSE(OsLockFile(b, 100, 10));
  EXPECT_EQ(OsErrorToEngineError(), 11013);
  EXPECT_FALSE(OsLockFile(b, 105, 1));
  // Handle a holds 100 to 109, so 110 to 114 and 90 to 99 touch it on both sides without sharing a
  // byte. Adjacent ranges must not count as overlapping.
  EXPECT_TRUE(OsLockFile(b, 110, 5));
  EXPECT_TRUE(OsLockFile(b, 90, 10));
  EXPECT_FALSE(OsLockFile(b, 89, 2)) << "overlaps b's own range at 90";
  // Bytes 95 to 105 cross b's 90 to 99 and also a's own 100 to 109. A refusal must leave no part
  // of the range locked.
  EXPECT_FALSE(OsLockFile(a, 95, 11)) << "overlaps ranges of both handles";

  // The same handle may not lock an overlapping range twice either.
  EXPECT_FALSE(OsLockFile(a, 100, 10));
  EXPECT_FALSE(OsLockFile(a, 109, 1));
  EXPECT_EQ(OsErrorToEngineError(), 11013);

  // An unlock must name exactly a range this handle locked.
  EXPECT_FALSE(OsUnlockFile(a, 100, 999));
  // Bytes 101 to 109 lie wholly inside the locked range, yet a partial unlock is refused. Ranges
  // are neither split nor merged; offset and length must both match.
  EXPECT_FALSE(OsUnlockFile(a, 101, 9));
  EXPECT_FALSE(OsUnlockFile(b, 100, 10)) << "a's range, not b's";
  EXPECT_FALSE(OsUnlockFile(a, 500, 1));
  // An unlock that matches no range gets 11047, not the 11013 of a conflict, so callers can tell a
  // bookkeeping error from a busy range.
  EXPECT_EQ(OsErrorToEngineError(), 11047);
  EXPECT_TRUE(OsUnlockFile(a, 100, 10));
  EXPECT_FALSE(OsUnlockFile(a, 100, 10)) << "already released";
  EXPECT_TRUE(OsLockFile(b, 100, 10));

  // Closing a handle releases what it holds, and nothing of the other's.
  EXPECT_TRUE(OsLockFile(a, 200, 1));
  // At this point b holds 90 to 99, 100 to 109 and 110 to 114. The next two locks through a
  // succeed only if the close dropped them, while byte 200 must stay with a, as handle c then
  // finds.
  OsCloseFile(b);
  EXPECT_TRUE(OsLockFile(a, 100, 10));
  EXPECT_TRUE(OsLockFile(a, 110, 5));
  const TOsHandle c = Open();
  EXPECT_FALSE(OsLockFile(c, 200, 1));
  EXPECT_FALSE(OsLockFile(c, 100, 1));
  EXPECT_TRUE(OsLockFile(c, 300, 1));
  OsCloseFile(a);
  OsCloseFile(c);
}

// POSIX grants an exclusive record lock only on a descriptor open for writing, so a read-only
// handle is the special case here. Its lock must still exclude handles of this process and
// read-only handles of another.
TEST_F(OsLocks, HandlesOpenedReadOnlyLockExclusively) {
  const TOsHandle ro = Open(true);
  const TOsHandle rw = Open();
  EXPECT_TRUE(OsLockFile(ro, 50, 5));
  EXPECT_FALSE(OsLockFile(rw, 52, 1));
  EXPECT_EQ(InChildProcess([&] {
              const TOsHandle c = OsOpenFile(File, {.ReadOnly = true});
              if (c == InvalidOsHandle) return 10;
              return OsLockFile(c, 54, 1) ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(OsUnlockFile(ro, 50, 5));
  EXPECT_TRUE(OsLockFile(rw, 52, 1));
  OsCloseFile(ro);
  OsCloseFile(rw);
}

TEST_F(OsLocks, LocksNear2To32) {
  // The lock file: directory band, transaction bytes, a table's band.
  const TOsHandle a = Open();
  const TOsHandle b = Open();
  EXPECT_EQ(TransLockBase32, 4294901760);
  // Takes 4,294,901,760 to 4,294,967,294. The next lines probe its last byte, the byte just below
  // it and Top32 just above it.
  EXPECT_TRUE(OsLockFile(a, TransLockBase32, 65535));
  EXPECT_FALSE(OsLockFile(b, TransLockBase32 + 65534, 1)) << "the band's last byte";
  EXPECT_TRUE(OsLockFile(b, TransLockBase32 - 1, 1)) << "transaction byte of slot 1";
  EXPECT_TRUE(OsLockFile(a, TableLockBase32 - 65535, 65535)) << "band of slot 1";
  // The band of slot 1 runs from 4,294,832,129 to 4,294,897,663, so the byte at TableLockBase32 -
  // 100, which is 4,294,897,564, falls inside it.
  EXPECT_FALSE(OsLockFile(b, TableLockBase32 - 100, 1));
  EXPECT_TRUE(OsLockFile(b, Top32, 1)) << "the top byte itself can be locked too";
  {
    THeldChild child(LockStep(File, Top32 - 5, 1));
    EXPECT_FALSE(child.Succeeded()) << "inside a's directory band";
  }
  EXPECT_TRUE(OsUnlockFile(a, TransLockBase32, 65535));
  {
    // The same byte that was refused to the previous child is granted once a has unlocked the
    // band, so the refusal came from that lock alone.
    THeldChild child(LockStep(File, Top32 - 5, 1));
    EXPECT_TRUE(child.Succeeded());
  }
  OsCloseFile(a);
  OsCloseFile(b);

  // A data file: record bytes, the table lock and the semaphores below it.
  const std::string dataFile = Folder / "Orders.dat";
  const TOsHandle created = OsCreateFile(dataFile);
  ASSERT_NE(created, InvalidOsHandle);
  OsCloseFile(created);
  // Two handles on the data file stand for two users of one table: d1 takes record locks and d2
  // takes the table lock.
  const TOsHandle d1 = OsOpenFile(dataFile, {});
  const TOsHandle d2 = OsOpenFile(dataFile, {});
  ASSERT_NE(d1, InvalidOsHandle);
  ASSERT_NE(d2, InvalidOsHandle);
  EXPECT_TRUE(OsLockFile(d1, Top32 - 1, 1)) << "record 1";
  // The range is 4,094,967,295 to 4,294,967,294. One locked record at its upper end is enough to
  // refuse the whole table, which is how a table lock waits for record locks.
  EXPECT_FALSE(OsLockFile(d2, Top32 - MaxRecords32, MaxRecords32)) << "the table lock covers record 1";
  // Semaphore k lies at Top32 - MaxRecords32 - k, directly under the table range, so it can be
  // taken while records are locked and while the table is.
  EXPECT_TRUE(OsLockFile(d2, Top32 - MaxRecords32 - 1, 1)) << "semaphore 1, byte 4,094,967,294";
  EXPECT_TRUE(OsUnlockFile(d1, Top32 - 1, 1));
  EXPECT_TRUE(OsLockFile(d2, Top32 - MaxRecords32, MaxRecords32));
  EXPECT_FALSE(OsLockFile(d1, Top32 - 2, 1)) << "record 2 under the table lock";
  {
    THeldChild child(LockStep(dataFile, Top32 - 5, 1));
    EXPECT_FALSE(child.Succeeded()) << "record 5 under the table lock";
  }
  {
    THeldChild child(LockStep(dataFile, Top32 - MaxRecords32 - 1024, 1));
    EXPECT_TRUE(child.Succeeded()) << "semaphore 1024 is free";
  }
  OsCloseFile(d1);
  OsCloseFile(d2);
}

// Repeats the layout at the upper end of the signed 64-bit range, where offset plus length can
// overflow. The range check therefore has to work without adding past 2^63 - 1.
TEST_F(OsLocks, LocksNear2To63) {
  const TOsHandle a = Open();
  const TOsHandle b = Open();
  EXPECT_TRUE(OsLockFile(a, TransLockBase64, 65535)) << "directory band: ends at 2^63 - 2";
  EXPECT_FALSE(OsLockFile(b, Top64 - 1, 1));
  EXPECT_TRUE(OsLockFile(b, TransLockBase64 - 4096, 4096)) << "transaction region";
  // This range ends at TransLockBase64 - 4098. The single byte at TransLockBase64 - 4097, between
  // it and the transaction region, stays free, and the child process further down takes it.
  EXPECT_TRUE(OsLockFile(a, Top64 - MaxRecords64, MaxRecords64 - 65535 - 4097)) << "up to a byte below the region";
  EXPECT_FALSE(OsLockFile(b, Top64 - MaxRecords64, MaxRecords64));

  // Ranges that reach the reserved top byte, or overflow, are refused.
  EXPECT_FALSE(OsLockFile(b, Top64, 1));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(OsLockFile(b, Top64 - 10, 20));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(OsLockFile(b, Top64 - 1, Top64));
  EXPECT_EQ(errno, EINVAL);
  // A negative offset, a zero length and a negative length are refused as well. For POSIX a length
  // of 0 would mean "to the end of the file", so it must not be passed through.
  EXPECT_FALSE(OsLockFile(b, -1, 1));
  EXPECT_FALSE(OsLockFile(b, 10, 0));
  EXPECT_FALSE(OsLockFile(b, 10, -5));
  EXPECT_EQ(errno, EINVAL);

  {
    THeldChild child(LockStep(File, Top64 - 2, 1));
    EXPECT_FALSE(child.Succeeded()) << "in a's directory band";
  }
  {
    THeldChild child(LockStep(File, TransLockBase64 - 4097, 1));
    // Asserted, because the refusal on the next line would mean nothing if the child did not hold
    // the byte.
    ASSERT_TRUE(child.Succeeded());
    EXPECT_FALSE(OsLockFile(b, TransLockBase64 - 4097, 1));
  }
  EXPECT_TRUE(OsLockFile(b, TransLockBase64 - 4097, 1));
  EXPECT_TRUE(OsUnlockFile(a, TransLockBase64, 65535));
  EXPECT_TRUE(OsLockFile(b, Top64 - 2, 1));
  OsCloseFile(a);
  OsCloseFile(b);
}

TEST_F(OsLocks, ExclusiveOpenAndLocksAreIndependent) {
  // The sharing lock on the reserved byte does not disturb range locks.
  const TOsHandle a = OsOpenFile(File, {.Exclusive = true});
  ASSERT_NE(a, InvalidOsHandle);
  // Locks 2^63 - 2, the highest byte a range may use and the direct neighbour of the reserved one.
  // Were the ranges off by one, the unlock would release the sharing lock too.
  EXPECT_TRUE(OsLockFile(a, Top64 - 1, 1));
  EXPECT_TRUE(OsUnlockFile(a, Top64 - 1, 1));
  EXPECT_EQ(InChildProcess([&] { return OsOpenFile(File, {.ReadOnly = true}) == InvalidOsHandle ? 0 : 1; }), 0)
      << "still exclusive after unlocking next to the reserved byte";
  OsCloseFile(a);
}

TEST_F(OsLocks, LockCallsOnUnknownHandles) {
  // No handle 12345 was opened here. The layer must answer 11014 for it, and not the 11013 of a
  // conflict, which a caller might retry.
  EXPECT_FALSE(OsLockFile(12345, 0, 1));
  EXPECT_EQ(OsErrorToEngineError(), 11014);
  EXPECT_FALSE(OsUnlockFile(12345, 0, 1));
  EXPECT_EQ(OsErrorToEngineError(), 11014);
}

// Eight threads share two handles, four on each, so threads compete through the same handle as
// well as across handles. The layer's record of held ranges has to stay consistent under both.
TEST_F(OsLocks, ManyThreadsLockingOneFile) {
  const TOsHandle a = Open();
  const TOsHandle b = Open();
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const TOsHandle h = (t % 2) ? a : b;
      for (int i = 0; i < 200; ++i) {
        // Cycles through the 50 bytes from Top32 - 1 down to Top32 - 50, few enough for the
        // threads to collide.
        const std::int64_t offset = Top32 - 1 - (i % 50);
        if (OsLockFile(h, offset, 1)) {
          wins.fetch_add(1);
          // A granted range belongs to one thread alone, since even the same handle cannot lock it
          // twice. The unlock must therefore succeed whatever the other threads do.
          EXPECT_TRUE(OsUnlockFile(h, offset, 1));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // How many of the 1,600 attempts win depends on scheduling, so no exact count is expected.
  EXPECT_GT(wins.load(), 0);
  // Everything was released: the whole range is free for a third handle.
  const TOsHandle c = Open();
  // One lock over exactly the 50 bytes used above. A single byte left behind by any thread would
  // refuse it, and a and b are still open, so no close has cleaned up for them.
  EXPECT_TRUE(OsLockFile(c, Top32 - 50, 50));
  OsCloseFile(a);
  OsCloseFile(b);
  OsCloseFile(c);
}
