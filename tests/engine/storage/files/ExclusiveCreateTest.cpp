// Creating a file only when no file of the name exists: the one step that
// lets two processes race to make the same file without one replacing the
// other's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class ExclusiveCreate : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<TEngineFile> FileOn(const std::string& name) {
    auto f = std::make_unique<TEngineFile>(Engine);
    f->SetFileName(name);
    f->SetInMemory(GetParam());
    return f;
  }

  TTempFolder Folder;
  TDataEngine Engine;
};

}  // namespace

TEST_P(ExclusiveCreate, MakesTheFileAndHoldsItExclusively) {
  auto maker = FileOn(Folder / "brisel.lck");
  maker->CreateNewFile();
  ASSERT_TRUE(maker->IsOpen());
  EXPECT_FALSE(maker->ReadOnly());
  const std::vector<std::uint8_t> bytes = RandomBytes(12, 3);
  maker->WriteAt(0, bytes.data(), 12);

  auto other = FileOn(Folder / "brisel.lck");
  EXPECT_EQ(EngineErrorCode([&] { other->Open(); }), BRISEL_OSEACCES) << "held exclusively while it is made";
  maker->Close();
  other->Open();
  std::vector<std::uint8_t> read(12);
  EXPECT_EQ(other->ReadAt(0, read.data(), 12, false), 12);
  EXPECT_EQ(read, bytes);
}

TEST_P(ExclusiveCreate, NeverReplacesAFileThatExists) {
  const std::vector<std::uint8_t> bytes = RandomBytes(20, 9);
  auto first = FileOn(Folder / "Brisel.LCK");
  first->CreateNewFile();
  first->WriteAt(0, bytes.data(), 20);
  first->Close();

  // Closed, open, and under a name that differs only in case: each keeps
  // its bytes.
  auto second = FileOn(Folder / "brisel.lck");
  EXPECT_EQ(EngineErrorCode([&] { second->CreateNewFile(); }), BRISEL_OSEACCES);
  EXPECT_FALSE(second->IsOpen());
  auto reader = FileOn(Folder / "brisel.lck");
  reader->Open();
  EXPECT_EQ(EngineErrorCode([&] { second->CreateNewFile(); }), BRISEL_OSEACCES);
  EXPECT_EQ(reader->GetSize(), 20);
  std::vector<std::uint8_t> read(20);
  reader->ReadAt(0, read.data(), 20, false);
  EXPECT_EQ(read, bytes);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, ExclusiveCreate, ::testing::Bool(),
                         [](const auto& paramInfo) { return paramInfo.param ? "InMemory" : "OnDisk"; });

// An open that the sharing rule refuses (another opener holds the file
// exclusively, as its maker does) fails; it must not come back open for
// reading only, which would pass for a file this user may not write.
TEST(OpenRefusedBySharing, FailsInsteadOfFallingBackToReading) {
  TTempFolder folder;
  TDataEngine engine;
  WriteWholeFile(folder / "brisel.lck", RandomBytes(8, 5));
  TEngineFile f(engine);
  f.SetFileName(folder / "brisel.lck");
  // Refused once: the maker let go between the two tries.
  OsInjectFault(TOsCall::Open, EBUSY, 1);
  EXPECT_EQ(EngineErrorCode([&] { f.Open(); }), BRISEL_OSEACCES);
  EXPECT_FALSE(f.IsOpen());
  f.Open();
  EXPECT_FALSE(f.ReadOnly());

  // Where writing is what is refused, reading is the fall-back.
  f.Close();
  OsInjectFault(TOsCall::Open, EACCES, 1);
  f.Open();
  EXPECT_TRUE(f.ReadOnly());
  OsClearFaults();
}
