// The lock file's slot list: what a new file holds, byte for byte, how
// slots are found and added, what other processes see of them, and the
// in-memory database's lock file.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "tests/engine/storage/locks/LockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// These tests check the lock file's slot list against its exact bytes. The fixture gives each test
// a temporary folder, an activated engine and a directory object, and the locks are opened on
// those. A test first settles the starting state, either by filling Directory.Tables or by writing
// a ready-made lock file, and only then opens. After that it looks names up and compares slot
// numbers, change stamp and file bytes.
class SlotList : public ::testing::Test {
 protected:
  void SetUp() override { ActivateWithShortWaits(Engine); }

  // Each call makes a new object on the same engine and directory, so a second call in a test
  // meets the file the first one left behind.
  std::unique_ptr<TDataDirectoryLocks> OpenLocks() {
    auto locks = std::make_unique<TDataDirectoryLocks>(Engine, Directory);
    locks->Open();
    return locks;
  }
  std::vector<std::uint8_t> LockFileBytes() const { return ReadWholeFile(Folder / "cartavelo.lck"); }

  TTempFolder Folder;
  TDataEngine Engine;
  // Must stay below Folder: members are built in declaration order, and this initializer reads
  // Folder.Path.
  TFakeDirectory Directory{Folder.Path};
};

}  // namespace

TEST_F(SlotList, ANewFileOfAnEmptyFolderHoldsStampOneAndNoEntries) {
  auto locks = OpenLocks();
  EXPECT_FALSE(locks->LocksDisabled());
  EXPECT_EQ(locks->SlotCount(), 0);
  EXPECT_EQ(locks->ChangeStamp(), 1);
  EXPECT_EQ(locks->LockFileName(), Folder / "cartavelo.lck");
  // Two little-endian 32-bit numbers: the stamp, then the count of bytes after the stamp. That
  // count includes its own four bytes, so an empty list says 4.
  EXPECT_EQ(LockFileBytes(), (std::vector<std::uint8_t>{1, 0, 0, 0, 4, 0, 0, 0}));
}

TEST_F(SlotList, ANewFileListsTheFoldersTablesAndGrowsByNewNames) {
  // Four names make two slots: "BOX" repeats "Box" in another case, and the empty name gets no
  // slot.
  Directory.Tables = {"Box", "Folder", "BOX", ""};
  auto locks = OpenLocks();
  ASSERT_EQ(locks->SlotCount(), 2) << "one slot per name, found without case";
  // Each entry is a length byte and the name. The count 0x0F is 15: 4 for itself, 1 + 3 for Box, 1
  // + 6 for Folder.
  EXPECT_EQ(LockFileBytes(), (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,  //
                                                        0x03, 'B', 'o', 'x',                             //
                                                        0x06, 'F', 'o', 'l', 'd', 'e', 'r'}));

  TDataTableLocks& label = locks->GetTableLocks("Label");
  EXPECT_EQ(label.SlotNumber(), 3);
  EXPECT_EQ(label.TableName(), "Label");
  EXPECT_EQ(label.Flags(), 0);
  EXPECT_EQ(&label.DirectoryLocks(), locks.get());
  // Label adds 1 + 5 bytes, so the count goes from 15 to 21 (0x15), and the stamp moves from 1 to
  // 2.
  EXPECT_EQ(LockFileBytes(), (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00,  //
                                                        0x03, 'B',  'o',  'x',                           //
                                                        0x06, 'F',  'o',  'l',  'd',  'e',  'r',         //
                                                        0x05, 'L',  'a',  'b',  'e',  'l'}));

  EXPECT_EQ(&locks->GetTableLocks("FOLDER"), &locks->Slot(2)) << "names are found without case";
  EXPECT_EQ(&locks->GetTableLocks("label"), &label);
  EXPECT_EQ(locks->ChangeStamp(), 2) << "finding writes nothing";
  EXPECT_EQ(locks->SlotCount(), 3);
  EXPECT_THROW(locks->GetTableLocks(""), std::invalid_argument);

  locks.reset();
  // The directory's names seed a new file only: "Other" must not show up in the list read back.
  Directory.Tables = {"Other"};
  auto reopened = OpenLocks();
  ASSERT_EQ(reopened->SlotCount(), 3) << "an existing file keeps its list";
  EXPECT_EQ(reopened->Slot(3).TableName(), "Label");
  EXPECT_EQ(reopened->ChangeStamp(), 2);
}

TEST_F(SlotList, TheChangeStampWrapsToOne) {
  // The stamp starts at the largest value it can hold, so the next added name must restart it at 1
  // instead of overflowing.
  WriteWholeFile(Folder / "cartavelo.lck", SlotListBytes(INT32_MAX, {"Box"}));
  auto locks = OpenLocks();
  EXPECT_EQ(locks->ChangeStamp(), INT32_MAX);
  locks->GetTableLocks("Folder");
  EXPECT_EQ(LockFileBytes(), SlotListBytes(1, {"Box", "Folder"}));
}

TEST_F(SlotList, The4097thTableNameFindsTheDatabaseFull) {
  std::vector<std::string> names;
  // T1 lands in slot 1 and T4096 in slot 4096, so the number in a name tells which slot a look-up
  // must return.
  for (int i = 1; i <= 4096; ++i) names.push_back("T" + std::to_string(i));
  const std::vector<std::uint8_t> full = SlotListBytes(7, names);
  WriteWholeFile(Folder / "cartavelo.lck", full);
  auto locks = OpenLocks();
  ASSERT_EQ(locks->SlotCount(), 4096);

  try {
    locks->GetTableLocks("T4097");
    FAIL() << "no error";
  } catch (const EBriselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, BRISEL_DATABASEFULL);
    EXPECT_EQ(e.DatabaseName, "Archive");
  }
  EXPECT_EQ(LockFileBytes(), full) << "nothing written";
  EXPECT_EQ(locks->SlotCount(), 4096);
  EXPECT_EQ(locks->GetTableLocks("t17").SlotNumber(), 17);
  EXPECT_EQ(locks->GetTableLocks("T4096").SlotNumber(), 4096);
  EXPECT_EQ(locks->GetTableLocks("T1").SlotNumber(), 1);
  // The directory band was given back after the failure.
  EXPECT_EQ(locks->GetTableLocks("T2").SlotNumber(), 2);
}

TEST_F(SlotList, AnotherProcessesNewTableIsLearntAtTheNextLookUp) {
  auto locks = OpenLocks();
  EXPECT_EQ(locks->GetTableLocks("Box").SlotNumber(), 1);
  const int childSlot =
      InChildProcess([&] { return LocksOfNewProcess(Folder.Path).GetTableLocks("Folder").SlotNumber(); });
  EXPECT_EQ(childSlot, 2);
  EXPECT_EQ(locks->SlotCount(), 1) << "not known before the next look-up";

  // Label is unknown here, so the look-up has to take in the child's Folder first. Without that,
  // Label would get slot 2, which is already in use.
  EXPECT_EQ(locks->GetTableLocks("Label").SlotNumber(), 3);
  ASSERT_EQ(locks->SlotCount(), 3);
  EXPECT_EQ(locks->Slot(2).TableName(), "Folder");
  EXPECT_EQ(locks->GetTableLocks("folder").SlotNumber(), 2);
  // The stamp counts the writes: 1 for the empty file, then 2, 3 and 4 for Box, Folder and Label.
  EXPECT_EQ(LockFileBytes(), SlotListBytes(4, {"Box", "Folder", "Label"}));
}

// The memory database's lock file is an in-memory file that works the
// same way; two directory objects of one process exclude each other like
// two processes.
TEST_F(SlotList, TwoDirectoryObjectsOfOneProcessShareTheListAndExcludeEachOther) {
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory database" : "disk");
    TFakeDirectory directory(memory ? "" : Folder.Path, memory);
    TDataDirectoryLocks first(Engine, directory);
    first.Open();
    TDataDirectoryLocks second(Engine, directory);
    second.Open();
    EXPECT_FALSE(second.LocksDisabled());
    EXPECT_EQ(first.LockFileName(), memory ? "cartavelo.lck" : Folder / "cartavelo.lck");

    TDataTableLocks& box = first.GetTableLocks("Box");
    TDataTableLocks& secondBox = second.GetTableLocks("Box");
    // Box was added through the first object and Folder is added through the second, so the list
    // is shared in both directions.
    EXPECT_EQ(second.GetTableLocks("Folder").SlotNumber(), 2);
    EXPECT_EQ(first.GetTableLocks("Folder").SlotNumber(), 2);

    // With true the writer takes the transaction byte as well as the band. The band refuses the
    // ReadLock below, and the byte refuses the TransLock.
    EXPECT_TRUE(box.WriteLock(true));
    EXPECT_EQ(EngineErrorCode([&] { secondBox.ReadLock(); }), BRISEL_READLOCK);
    EXPECT_EQ(EngineErrorCode([&] { secondBox.TransLock(); }), BRISEL_TRANSLOCK);
    box.WriteUnlock(true);
    EXPECT_TRUE(secondBox.ReadLock());
    secondBox.ReadUnlock();
    Engine.ClearMemoryFiles();
  }
}
