// The byte ranges of the lock file: pinned offsets for both lock layouts,
// and the proof that the ranges the locks take are those offsets on disk.
#include "engine/storage/locks/LockRanges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/storage/files/EngineFile.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

struct TRangeCase {
  const char* Name;
  bool LargeFiles;
  TLockRange Range;
  TLockRange Expected;
};

}  // namespace

TEST(LockRanges, ArePinnedForBothLayouts) {
  const TLockLayout small = LockLayoutFor(false);
  const TLockLayout large = LockLayoutFor(true);
  const std::int64_t band = 65535;
  const TRangeCase cases[] = {
      {"directory band", false, DirectoryBand(small), {0xFFFF0000, band}},
      {"transaction byte 1", false, TransactionByte(small, 1), {0xFFFEFFFF, 1}},
      {"transaction byte 4096", false, TransactionByte(small, 4096), {0xFFFEF000, 1}},
      {"transaction region", false, TransactionRegion(small), {0xFFFEF000, 4096}},
      {"band of slot 1", false, TableBand(small, 1), {0xFFFDF001, band}},
      {"band of slot 2", false, TableBand(small, 2), {0xFFFCF002, band}},
      {"band of slot 4096", false, TableBand(small, 4096), {0xEFFF0000, band}},
      {"write region", false, WriteRegion(small), {0xEFFF0000, 268'431'360}},
      {"directory band", true, DirectoryBand(large), {0x7FFFFFFFFFFF0000, band}},
      {"transaction byte 1", true, TransactionByte(large, 1), {0x7FFFFFFFFFFEFFFF, 1}},
      {"transaction byte 4096", true, TransactionByte(large, 4096), {0x7FFFFFFFFFFEF000, 1}},
      {"transaction region", true, TransactionRegion(large), {0x7FFFFFFFFFFEF000, 4096}},
      {"band of slot 1", true, TableBand(large, 1), {0x7FFFFFFFFFFDF001, band}},
      {"band of slot 4096", true, TableBand(large, 4096), {0x7FFFFFFFEFFF0000, band}},
      {"write region", true, WriteRegion(large), {0x7FFFFFFFEFFF0000, 268'431'360}},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.LargeFiles ? ", large files" : ""));
    EXPECT_EQ(c.Range.Offset, c.Expected.Offset);
    EXPECT_EQ(c.Range.Length, c.Expected.Length);
  }
  // The bands and the transaction bytes tile their regions without a gap,
  // and the top byte of the range is never part of any lock.
  for (const TLockLayout& l : {small, large}) {
    EXPECT_EQ(TableBand(l, 1).Offset + band, TransactionRegion(l).Offset);
    EXPECT_EQ(TransactionByte(l, 1).Offset + 1, DirectoryBand(l).Offset);
    EXPECT_EQ(DirectoryBand(l).Offset + band, l.LockFileTop);
  }
  EXPECT_EQ(RandomByteOffset(0xFFFDF001, 1), 0xFFFDF001);
  EXPECT_EQ(RandomByteOffset(0xFFFDF001, 65534), 0xFFFDF001 + 65533) << "the band's last byte is never drawn";
}

// A writer's locks, seen by another process as raw bytes of the file.
TEST(LockRanges, AreTheBytesTheLocksTakeOnDisk) {
  for (const bool largeFiles : {false, true}) {
    SCOPED_TRACE(largeFiles ? "large files" : "small files");
    TTempFolder folder;
    TDataEngine engine;
    ActivateWithShortWaits(engine, 2, largeFiles);
    TFakeDirectory directory(folder.Path);
    TDataDirectoryLocks locks(engine, directory);
    locks.Open();
    locks.GetTableLocks("Box");
    locks.GetTableLocks("Folder").WriteLock(true);
    const TLockLayout layout = LockLayoutFor(largeFiles);

    // 1 when the child may lock the byte, 0 when it is taken.
    auto childLocks = [&](std::int64_t offset) {
      return InChildProcess([&] {
        TDataEngine own;
        TEngineFile f(own);
        f.SetFileName(folder / "cartavelo.lck");
        f.Open();
        return f.LockRange(true, offset, 1) ? 1 : 0;
      });
    };
    EXPECT_EQ(childLocks(layout.TransLockBase - 2), 0) << "slot 2's transaction byte";
    EXPECT_EQ(childLocks(layout.TransLockBase - 1), 1) << "slot 1's";
    EXPECT_EQ(childLocks(layout.TableWriteLockBase - 2 * 65535), 0) << "first byte of slot 2's band";
    EXPECT_EQ(childLocks(layout.TableWriteLockBase - 65535 - 1), 0) << "last byte of slot 2's band";
    EXPECT_EQ(childLocks(layout.TableWriteLockBase - 65535), 1) << "first byte of slot 1's band";
    EXPECT_EQ(childLocks(layout.TableWriteLockBase - 2 * 65535 - 1), 1) << "last byte of slot 3's band";
  }
}
