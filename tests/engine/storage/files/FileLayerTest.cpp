// The file objects below the engine files: handles and positions, memory
// blocks, the in-process lock list, and disk files over the OS layer.
#include "engine/storage/files/FileLayer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "tests/support/FileContents.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Takes ints so that a test can list plain literals without a cast for each; a value outside
// 0..255 is reduced modulo 256.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A memory file and a disk file of 100 bytes, each opened once, for the
// rules both kinds share.
class BothKinds : public ::testing::TestWithParam<bool> {
 protected:
  // Leaves the handle at position 100, behind the last byte, because the write moves it, so a test
  // that reads has to seek first. Tests call RandomBytes(100, 1) again to get the expected bytes,
  // so the arguments here and there must stay the same.
  void SetUp() override {
    if (GetParam()) {
      File = std::make_unique<TMemoryFile>();
    } else {
      // OpenFile on a disk file does not create it and a missing name is an error, so an empty
      // file has to be there first. The memory file needs no such step.
      WriteWholeFile(Folder / "f.dat", {});
      File = std::make_unique<TPhysicalFile>();
    }
    File->SetFileName(Folder / "f.dat");
    Handle = File->OpenFile();
    // Handles are positive and errors come back as negative codes in the same integer, so one
    // comparison covers both. A failure here keeps the test body from running.
    ASSERT_GT(Handle, 0);
    const auto data = RandomBytes(100, 1);
    ASSERT_EQ(File->Write(Handle, data.data(), 100), 100);
  }
  void TearDown() override {
    // Runs even after a failed SetUp. A test that closes Handle itself must put a live handle back
    // into it, or this would close one that is already gone.
    if (File) File->CloseFile(Handle);
  }

  // Declared before File, so File is destroyed first and the folder object outlives the file that
  // lies in it.
  TTempFolder Folder;
  std::unique_ptr<TBaseFile> File;
  std::int32_t Handle = 0;
};

}  // namespace

// --- rules of both kinds

TEST_P(BothKinds, SeekFromTheEnd) {
  EXPECT_EQ(File->GetSize(), 100);
  // Origin 2 counts from the end: 100 - 8 = 92. A read of 16 from there is cut to the 8 bytes that
  // are left.
  EXPECT_EQ(File->Seek(Handle, 2, -8), 92);
  std::uint8_t buffer[16];
  EXPECT_EQ(File->Read(Handle, buffer, 16), 8);
  // Origin 1 with a move of 0 changes nothing and returns the current position; the tests below
  // use it as their way to ask for the position.
  EXPECT_EQ(File->Seek(Handle, 1, 0), 100);
}

TEST_P(BothKinds, TwoHandlesKeepTheirOwnPositions) {
  const std::int32_t second = File->OpenFile();
  // Handle numbers go up by one with each open of the same object.
  ASSERT_EQ(second, Handle + 1);
  File->Seek(Handle, 0, 10);
  File->Seek(second, 0, 50);
  std::uint8_t a = 0, b = 0;
  ASSERT_EQ(File->Read(Handle, &a, 1), 1);
  ASSERT_EQ(File->Read(second, &b, 1), 1);
  const auto data = RandomBytes(100, 1);
  EXPECT_EQ(a, data[10]);
  EXPECT_EQ(b, data[50]);
  File->CloseFile(Handle);
  EXPECT_EQ(File->OpenCount(), 1);
  EXPECT_EQ(File->Seek(second, 1, 0), 51) << "the other handle stays usable";
  EXPECT_EQ(File->Read(second, &b, 1), 1);
  // TearDown closes Handle, and the first one is closed already.
  Handle = second;
}

TEST_P(BothKinds, PositionsOutsideTheFileAreRefusedNotUsed) {
  std::uint8_t buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  // Seek itself accepts a negative position and returns it; the refusal comes from the call that
  // then uses it. Read answers 0 and leaves the buffer alone, Write answers -1.
  EXPECT_EQ(File->Seek(Handle, 0, -5), -5) << "positions are not clamped";
  EXPECT_EQ(File->Read(Handle, buffer, 8), 0);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(File->Write(Handle, buffer, 8), -1);
  // A write of 0 bytes sets the file's end at the position, so at -5 it has to be refused before
  // it touches the size.
  EXPECT_EQ(File->Write(Handle, buffer, 0), -1) << "no truncation at a negative position";
  EXPECT_EQ(File->GetSize(), 100);

  File->Seek(Handle, 0, 500);
  EXPECT_EQ(File->Read(Handle, buffer, 8), 0);
  File->Seek(Handle, 0, 0);
  // A negative count gives -1 even at a valid position, which keeps it apart from the 0 that means
  // nothing was there to read.
  EXPECT_EQ(File->Read(Handle, buffer, -1), -1);
  EXPECT_EQ(File->Write(Handle, buffer, -1), -1);

  File->Seek(Handle, 0, 10);
  // 10 + INT64_MAX does not fit in 64 bits. Seek reports the old position, so a caller notices the
  // failure only by comparing the result with what it asked for.
  EXPECT_EQ(File->Seek(Handle, 1, INT64_MAX), 10) << "an overflowing move leaves the position";
  EXPECT_EQ(File->Seek(Handle, 7, 3), 10) << "an unknown origin leaves the position";

  // A handle that was never given out yields 0 from all three calls, unlike the -1 of a refused
  // write on a live handle.
  EXPECT_EQ(File->Read(Handle + 40, buffer, 8), 0) << "unknown handle";
  EXPECT_EQ(File->Write(Handle + 40, buffer, 8), 0);
  EXPECT_EQ(File->Seek(Handle + 40, 0, 3), 0);
  EXPECT_EQ(File->GetSize(), 100);
}

// Runs each case twice on the same file, through one handle by Seek and Read and through the other
// by ReadAt. The result, the bytes and the position left behind must all agree, refused cases
// included.
TEST_P(BothKinds, ReadAtIsASeekAndAReadInOne) {
  const std::int32_t other = File->OpenFile();
  ASSERT_GT(other, 0);
  struct TCase {
    std::int64_t Offset;
    std::int32_t Count;
  };
  // {90, 20} is cut to 10 bytes at the end of the file, {99, 1} takes exactly the last byte, and
  // {100, 4} starts right behind it.
  const TCase cases[] = {{0, 10}, {37, 20}, {90, 20}, {100, 4}, {500, 8}, {-5, 8}, {10, -1}, {10, 0}, {99, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + ", " + std::to_string(c.Count));
    // Both start as zeros and are longer than the largest count, so comparing them whole also
    // catches bytes changed in only one buffer beyond what was read.
    std::array<std::uint8_t, 32> expected{}, actual{};
    File->Seek(other, 0, c.Offset);
    const std::int32_t n = File->Read(other, expected.data(), c.Count);
    EXPECT_EQ(File->ReadAt(Handle, c.Offset, actual.data(), c.Count), n);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(File->Seek(Handle, 1, 0), File->Seek(other, 1, 0)) << "the position after";
  }
  std::uint8_t byte = 7;
  EXPECT_EQ(File->ReadAt(Handle + 40, 3, &byte, 1), 0) << "unknown handle";
  EXPECT_EQ(byte, 7);
  File->CloseFile(other);
}

TEST_P(BothKinds, WriteAtIsASeekAndAWriteInOne) {
  // A twin of the same kind and bytes, written by Seek and Write; every
  // step must leave both with the same answer, position, size and bytes.
  std::unique_ptr<TBaseFile> twin;
  if (GetParam()) {
    twin = std::make_unique<TMemoryFile>();
  } else {
    WriteWholeFile(Folder / "twin.dat", {});
    twin = std::make_unique<TPhysicalFile>();
  }
  twin->SetFileName(Folder / "twin.dat");
  const std::int32_t twinHandle = twin->OpenFile();
  ASSERT_GT(twinHandle, 0);
  const auto data = RandomBytes(100, 1);
  ASSERT_EQ(twin->Write(twinHandle, data.data(), 100), 100);
  // Reads the whole file by ReadAt, which moves the handle, so the position is saved first and put
  // back; comparing contents then does not disturb the handle under test.
  const auto contents = [](TBaseFile& file, std::int32_t handle) {
    const std::int64_t size = file.GetSize();
    // A negative size would become a huge size_t; as an empty vector it lets the check below
    // report the mismatch instead.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    const std::int64_t position = file.Seek(handle, 1, 0);
    EXPECT_EQ(file.ReadAt(handle, 0, bytes.data(), static_cast<std::int32_t>(bytes.size())), size);
    file.Seek(handle, 0, position);
    return bytes;
  };

  struct TCase {
    std::int64_t Offset;
    std::int32_t Count;
  };
  // The cases build on each other, so their order matters. The size goes from 100 to 110 with {90,
  // 20}, to 158 with {150, 8} over a hole at 110..149, back to 110, up to 300, and stays there for
  // {200, 4} and the three refused cases. {40, 0} cuts it to 40.
  const TCase cases[] = {{0, 10},  {37, 20}, {90, 20}, {150, 8}, {110, 0}, {300, 0},
                         {200, 4}, {-5, 8},  {10, -1}, {-5, 0},  {40, 0}};
  const auto source = RandomBytes(32, 2);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + ", " + std::to_string(c.Count));
    twin->Seek(twinHandle, 0, c.Offset);
    const std::int32_t n = twin->Write(twinHandle, source.data(), c.Count);
    EXPECT_EQ(File->WriteAt(Handle, c.Offset, source.data(), c.Count), n);
    EXPECT_EQ(File->Seek(Handle, 1, 0), twin->Seek(twinHandle, 1, 0)) << "the position after";
    EXPECT_EQ(File->GetSize(), twin->GetSize());
    EXPECT_EQ(contents(*File, Handle), contents(*twin, twinHandle));
  }
  const std::int64_t size = File->GetSize();
  std::uint8_t byte = 7;
  // WriteAt compares the result of its seek with the offset. The seek gives 0 for an unknown
  // handle, so offset 0 passes and the write's own 0 comes back, while offset 3 stops with -1.
  // ReadAt differs: it answered 0 at offset 3 too.
  EXPECT_EQ(File->WriteAt(Handle + 40, 0, &byte, 0), 0) << "unknown handle: the seek's 0 is the offset";
  EXPECT_EQ(File->WriteAt(Handle + 40, 3, &byte, 1), -1) << "unknown handle: the seek's 0 is not the offset";
  // The call at offset 0 with no bytes would have emptied the file on a live handle.
  EXPECT_EQ(File->GetSize(), size);
  twin->CloseFile(twinHandle);
}

TEST_P(BothKinds, WriteOfNothingSetsTheEnd) {
  File->Seek(Handle, 0, 40);
  // With a count of 0 the buffer is not needed, so null is allowed.
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);
  EXPECT_EQ(File->GetSize(), 40);
  File->Seek(Handle, 0, 300);
  EXPECT_EQ(File->Write(Handle, nullptr, 0), 0);
  EXPECT_EQ(File->GetSize(), 300);
  // Covers 40..299: the first 60 bytes held data before the cut, the other 200 were never written.
  // The 0xFF filling ensures that the zeros come from the read.
  std::vector<std::uint8_t> tail(260, 0xFF);
  File->Seek(Handle, 0, 40);
  ASSERT_EQ(File->Read(Handle, tail.data(), 260), 260);
  EXPECT_EQ(tail, std::vector<std::uint8_t>(260, 0)) << "cut-off bytes come back as zeros";
}

TEST_P(BothKinds, LocksEndWithTheLastHandle) {
  const std::int32_t second = File->OpenFile();
  ASSERT_GT(second, 0);
  ASSERT_TRUE(File->LockRange(100, 10));
  File->CloseFile(Handle);
  // Asking for the same range again is the probe: a refusal shows that the first lock is still
  // held, as the object conflicts even with itself.
  EXPECT_FALSE(File->LockRange(100, 10)) << "another handle is open: the lock stays";
  File->CloseFile(second);

  // Renews Handle for TearDown and reopens the same object, so a lock left over in it would still
  // be found.
  Handle = File->OpenFile();
  ASSERT_GT(Handle, 0);
  EXPECT_TRUE(File->LockRange(100, 10)) << "a lock does not outlive the file's last close";
  EXPECT_TRUE(File->UnlockRange(100, 10));
}

// true must mean the memory file here, in SetUp and in the twin of the WriteAt test alike, or the
// printed names would mislead.
INSTANTIATE_TEST_SUITE_P(FileLayer, BothKinds, ::testing::Values(true, false),
                         [](const auto& paramInfo) { return paramInfo.param ? "Memory" : "Disk"; });

// --- memory files

TEST(MemoryFile, WriteFarOutAllocatesWholeBlocksOfZeros) {
  TMemoryFile f;
  const std::int32_t h = f.CreateFile();
  ASSERT_EQ(h, 1);
  // Position 70000 lies in the second block of 65536 bytes, so the first block is allocated
  // without being written; 70010 bytes round up to 2 * 65536 = 131072.
  f.Seek(h, 0, 70000);
  const auto ten = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(f.Write(h, ten.data(), 10), 10);
  EXPECT_EQ(f.GetSize(), 70010);
  EXPECT_EQ(f.AllocatedSize(), 131072);
  std::vector<std::uint8_t> all(70010, 0xEE);
  f.Seek(h, 0, 0);
  ASSERT_EQ(f.Read(h, all.data(), 80000), 70010);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin(), all.begin() + 70000), std::vector<std::uint8_t>(70000, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 70000, all.end()), ten);
}

TEST(MemoryFile, WriteAcrossABlockBoundaryReadsBack) {
  TMemoryFile f;
  const std::int32_t h = f.CreateFile();
  const auto data = RandomBytes(200000, 2);
  // The write covers 65500..265499 and so touches five blocks: 36 bytes in the first, three whole
  // blocks, and 3356 bytes in the last.
  f.Seek(h, 0, 65500);
  ASSERT_EQ(f.Write(h, data.data(), 200000), 200000);
  std::vector<std::uint8_t> back(200000);
  f.Seek(h, 0, 65500);
  ASSERT_EQ(f.Read(h, back.data(), 200000), 200000);
  EXPECT_EQ(back, data);
}

TEST(MemoryFile, TruncationFreesBlocksOnlyAtZero) {
  TMemoryFile f;
  const std::int32_t h = f.CreateFile();
  const auto data = RandomBytes(150000, 3);
  ASSERT_EQ(f.Write(h, data.data(), 150000), 150000);
  EXPECT_EQ(f.AllocatedSize(), 196608);

  f.Seek(h, 0, 100);
  ASSERT_EQ(f.Write(h, nullptr, 0), 0);
  EXPECT_EQ(f.GetSize(), 100);
  EXPECT_EQ(f.AllocatedSize(), 196608) << "truncating to 100 keeps the blocks";

  // Growing again over the cut bytes must not bring the old data back.
  f.Seek(h, 0, 140000);
  // The file is now 140001 bytes long, and 100..139999 lies over kept blocks that still held the
  // first data, so those bytes must be cleared by the time they are read.
  ASSERT_EQ(f.Write(h, data.data(), 1), 1);
  std::vector<std::uint8_t> middle(1000, 0xAA);
  f.Seek(h, 0, 100);
  ASSERT_EQ(f.Read(h, middle.data(), 1000), 1000);
  EXPECT_EQ(middle, std::vector<std::uint8_t>(1000, 0));

  f.Seek(h, 0, 0);
  ASSERT_EQ(f.Write(h, nullptr, 0), 0);
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.AllocatedSize(), 0) << "truncating to 0 frees every block";
}

// Blocks once written hold old bytes: whatever the file grows over without
// writing it reads back as zeros, however the end moves there.
TEST(MemoryFile, GrowingOverOldBytesReadsZeros) {
  struct TCase {
    const char* Name;
    std::int64_t Cut;    // the size the file is truncated to
    std::int64_t At;     // where the file then grows to (written or not)
    std::int32_t Count;  // bytes written at At; 0 sets the end there
  };
  // A gap may end inside its block, run through the whole second block into the third (140000), or
  // stop exactly at a block's end (65536). With cut and growth both at 70000 there is no gap.
  // Every end stays below the 150000 old bytes, so each gap lies over written data.
  const TCase cases[] = {
      {"a write in the same block", 100, 5000, 10},         {"a write two blocks on", 100, 140000, 10},
      {"the end set by an empty write", 100, 140000, 0},    {"the end set within the first block", 3, 65536, 0},
      {"a write straight after the cut", 70000, 70000, 10}, {"a write after a cut to nothing", 0, 1000, 10},
  };
  const auto old = RandomBytes(150000, 5);
  const auto fresh = RandomBytes(10, 6);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryFile f;
    const std::int32_t h = f.CreateFile();
    ASSERT_EQ(f.Write(h, old.data(), 150000), 150000);
    f.Seek(h, 0, c.Cut);
    ASSERT_EQ(f.Write(h, nullptr, 0), 0);
    f.Seek(h, 0, c.At);
    ASSERT_EQ(f.Write(h, fresh.data(), c.Count), c.Count);
    ASSERT_EQ(f.GetSize(), c.At + c.Count);
    // The 0xAA filling keeps bytes the read failed to deliver from passing as zeros.
    std::vector<std::uint8_t> all(static_cast<std::size_t>(c.At + c.Count), 0xAA);
    f.Seek(h, 0, 0);
    ASSERT_EQ(f.Read(h, all.data(), static_cast<std::int32_t>(all.size())), static_cast<std::int32_t>(all.size()));
    const auto cut = static_cast<std::ptrdiff_t>(c.Cut);
    const auto at = static_cast<std::ptrdiff_t>(c.At);
    // Three stretches make up the file: old bytes up to cut, zeros up to at, fresh bytes to the
    // end. The last is empty when Count is 0, and the comparison then holds trivially.
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + cut, old.begin())) << "the kept bytes";
    EXPECT_EQ(std::count(all.begin() + cut, all.begin() + at, 0), at - cut) << "the bytes grown over";
    EXPECT_TRUE(std::equal(all.begin() + at, all.end(), fresh.begin())) << "the bytes written";
  }
}

// Blocks freed by one file are handed to the next files made: none of
// them may show the old bytes, whether it writes past a hole, sets its end
// or fills a block.
TEST(MemoryFile, BlocksOfAFreedFileShowNothingOfItInTheNext) {
  const auto old = RandomBytes(4 * TMemoryFile::BlockSize, 7);
  {
    // The inner scope destroys the four files before the cases run, which gives back 16 blocks
    // full of random bytes.
    std::array<TMemoryFile, 4> freed;
    for (TMemoryFile& f : freed) {
      const std::int32_t h = f.CreateFile();
      ASSERT_EQ(f.Write(h, old.data(), static_cast<std::int32_t>(old.size())), static_cast<std::int32_t>(old.size()));
    }
  }
  struct TCase {
    const char* Name;
    std::int64_t At;     // where the new file is written
    std::int32_t Count;  // bytes written there; 0 sets the end there
  };
  // The first case stays inside one block, with a hole at 0..25087. The third leaves the whole
  // first block and 100 bytes of the second unwritten.
  const TCase cases[] = {
      {"a write past a hole", 25088, 512},
      {"the end set two blocks on", 2 * TMemoryFile::BlockSize + 10, 0},
      {"a write into the second block", TMemoryFile::BlockSize + 100, 20},
  };
  const auto fresh = RandomBytes(512, 8);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryFile f;
    const std::int32_t h = f.CreateFile();
    f.Seek(h, 0, c.At);
    ASSERT_EQ(f.Write(h, fresh.data(), c.Count), c.Count);
    std::vector<std::uint8_t> all(static_cast<std::size_t>(c.At + c.Count), 0xAA);
    f.Seek(h, 0, 0);
    ASSERT_EQ(f.Read(h, all.data(), static_cast<std::int32_t>(all.size())), static_cast<std::int32_t>(all.size()));
    const auto at = static_cast<std::ptrdiff_t>(c.At);
    EXPECT_EQ(std::count(all.begin(), all.begin() + at, 0), at) << "the bytes grown over";
    EXPECT_TRUE(std::equal(all.begin() + at, all.end(), fresh.begin())) << "the bytes written";
  }
}

TEST(MemoryFile, RefusesToOutgrowItsLimit) {
  TMemoryFile f;
  const std::int32_t h = f.CreateFile();
  std::uint8_t b[2] = {1, 2};
  // Two bytes from here would end one byte past the limit. The zero AllocatedSize shows that the
  // refusal comes before any block is kept.
  f.Seek(h, 0, TMemoryFile::MaxSize - 1);
  EXPECT_EQ(f.Write(h, b, 2), -1);
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.AllocatedSize(), 0);
  // Here position plus count overflows 64 bits, so a limit check that simply adds them would go
  // wrong.
  f.Seek(h, 0, INT64_MAX - 1);
  EXPECT_EQ(f.Write(h, b, 2), -1);
  EXPECT_EQ(f.Write(h, nullptr, 0), -1) << "nor by setting the end";
  EXPECT_EQ(f.GetSize(), 0);
}

TEST(MemoryFile, CreateEmptiesAnExistingFile) {
  TMemoryFile f;
  std::int32_t h = f.CreateFile();
  const auto data = RandomBytes(1000, 4);
  f.Write(h, data.data(), 1000);
  f.CloseFile(h);
  h = f.CreateFile();
  EXPECT_EQ(h, 2) << "handle numbers are never reused";
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.AllocatedSize(), 0);
}

// A temporary file whose blocks the memory budget will not hold goes on in
// a disk file, its bytes, holes and size as they were, and its budget's
// share given back; emptied, it is in memory again and the disk file gone.
// A file that is not temporary, or has nowhere to go, stays in memory.
TEST(MemoryFile, ATemporaryFilePastTheBudgetGoesToDiskAndBack) {
  TTempFolder folder;
  int made = 0;
  // Numbers each name anew, so a second move to disk does not meet the first one's file. It refers
  // to folder and made, which must outlive the files that hold it.
  const TMemoryFile::TDiskName diskName = [&] { return folder / ("spill" + std::to_string(++made) + ".mem"); };
  const auto diskFiles = [&] {
    std::error_code error;
    // A folder that cannot be opened gives the end iterator, hence a count of 0.
    return std::distance(std::filesystem::directory_iterator(folder.Path, error), {});
  };
  const auto budget = std::make_shared<TMemoryBudget>(nullptr, "the session", "one session", "test");
  // Room for three blocks: the first write of two fits, and the second brings the file to five.
  budget->SetLimit(3 * TMemoryFile::BlockSize);
  // Stands before the first write, so that the blocks taken below are charged to this budget.
  const TMemoryBudgetScope charged(budget);
  const auto data = RandomBytes(5 * TMemoryFile::BlockSize, 9);
  const auto half = static_cast<std::int32_t>(2 * TMemoryFile::BlockSize);

  TMemoryFile f(diskName);
  f.SetTemporary(true);
  std::int32_t h = f.CreateFile();
  ASSERT_EQ(f.Write(h, data.data(), half), half);
  EXPECT_FALSE(f.OnDisk());
  EXPECT_EQ(budget->Used(), half);
  const auto rest = static_cast<std::int32_t>(data.size()) - half;
  // The whole file moves, not just the part that did not fit: no block stays allocated and nothing
  // stays charged. The handle remains valid and keeps its position across the move.
  ASSERT_EQ(f.Write(h, data.data() + half, rest), rest);
  EXPECT_TRUE(f.OnDisk());
  EXPECT_EQ(f.AllocatedSize(), 0);
  EXPECT_EQ(budget->Used(), 0);
  EXPECT_EQ(diskFiles(), 1);
  std::vector<std::uint8_t> back(data.size());
  ASSERT_EQ(f.ReadAt(h, 0, back.data(), static_cast<std::int32_t>(back.size())),
            static_cast<std::int32_t>(back.size()));
  EXPECT_EQ(back, data);
  // Cut, then grown over: the cut bytes read as zeros on disk too.
  f.Seek(h, 0, 100);
  ASSERT_EQ(f.Write(h, nullptr, 0), 0);
  ASSERT_EQ(f.WriteAt(h, 140000, data.data(), 10), 10);
  ASSERT_EQ(f.GetSize(), 140010);
  std::vector<std::uint8_t> grown(140010, 0xAA);
  ASSERT_EQ(f.ReadAt(h, 0, grown.data(), 140010), 140010);
  EXPECT_TRUE(std::equal(grown.begin(), grown.begin() + 100, data.begin()));
  EXPECT_EQ(std::count(grown.begin() + 100, grown.begin() + 140000, 0), 140000 - 100);
  EXPECT_TRUE(std::equal(grown.begin() + 140000, grown.end(), data.begin()));

  f.CloseFile(h);
  h = f.CreateFile();
  EXPECT_FALSE(f.OnDisk());
  EXPECT_EQ(diskFiles(), 0);
  ASSERT_EQ(f.Write(h, data.data(), 1000), 1000);
  // The charge is by whole blocks, so 1000 bytes cost 65536.
  EXPECT_EQ(budget->Used(), TMemoryFile::BlockSize);
  // Starts at position 1000 and ends at 328680, which takes six blocks against a limit of three,
  // so the file goes to disk a second time.
  ASSERT_EQ(f.Write(h, data.data(), static_cast<std::int32_t>(data.size())), static_cast<std::int32_t>(data.size()));
  EXPECT_TRUE(f.OnDisk());
  f.CloseFile(h);
  EXPECT_EQ(f.DeleteFile(), 0);
  EXPECT_EQ(diskFiles(), 0) << "deleted with the file";

  struct TCase {
    const char* Name;
    bool Temporary;
    bool WithDiskName;
  };
  for (const TCase& c : {TCase{"not temporary", false, true}, TCase{"with nowhere to go", true, false}}) {
    SCOPED_TRACE(c.Name);
    TMemoryFile kept(c.WithDiskName ? diskName : TMemoryFile::TDiskName{});
    kept.SetTemporary(c.Temporary);
    const std::int32_t handle = kept.CreateFile();
    // Five blocks exceed the limit, yet the write succeeds and Used() goes past it. The exact
    // figure in the second round also shows that the first file gave its blocks back.
    ASSERT_EQ(kept.Write(handle, data.data(), static_cast<std::int32_t>(data.size())),
              static_cast<std::int32_t>(data.size()));
    EXPECT_FALSE(kept.OnDisk());
    EXPECT_EQ(budget->Used(), static_cast<std::int64_t>(data.size()));
  }
  EXPECT_EQ(diskFiles(), 0);
}

// --- the in-process lock list (memory files)

TEST(MemoryFileLocks, RangesConflictByOverlap) {
  struct TCase {
    std::int64_t Offset, Length;
    bool Granted;
  };
  // With 100..109 held.
  const TCase cases[] = {
      {105, 1, false}, {110, 5, true},  {90, 10, true}, {90, 11, false}, {100, 1, false},
      {99, 1, true},   {109, 1, false}, {0, 100, true}, {0, 101, false},
  };
  for (const TCase& c : cases) {
    // A new file for each case, so that a range granted in one cannot refuse the next. A memory
    // file takes locks without an open handle.
    TMemoryFile f;
    ASSERT_TRUE(f.LockRange(100, 10));
    EXPECT_EQ(f.LockRange(c.Offset, c.Length), c.Granted) << c.Offset << "+" << c.Length;
  }
}

TEST(MemoryFileLocks, UnlockByStartAndLocksBelongToTheObject) {
  TMemoryFile f;
  const std::int32_t h1 = f.OpenFile();
  const std::int32_t h2 = f.OpenFile();
  ASSERT_GT(h2, h1);
  ASSERT_TRUE(f.LockRange(100, 10));
  EXPECT_FALSE(f.LockRange(100, 10)) << "a second handle of the process conflicts too";
  // An unlock must name the exact start; 101 lies inside the lock but does not release it.
  EXPECT_FALSE(f.UnlockRange(101, 10));
  EXPECT_TRUE(f.UnlockRange(100, 999)) << "the length of an unlock is not compared";
  EXPECT_EQ(f.LockCount(), 0u);
  EXPECT_TRUE(f.LockRange(100, 10));
}

TEST(MemoryFileLocks, InvalidRangesAreRefused) {
  TMemoryFile f;
  // One held lock lets the count below show that refused ranges neither add nor remove anything.
  ASSERT_TRUE(f.LockRange(1000, 1));
  // {INT64_MAX - 10, 12} is one byte too long: a length of 11 would end exactly at INT64_MAX.
  const std::pair<std::int64_t, std::int64_t> invalid[] = {
      {-1, 1}, {-100, 50}, {5, 0}, {5, -3}, {INT64_MAX, 2}, {INT64_MAX - 10, 12}, {INT64_MIN, 1},
  };
  for (const auto& [offset, length] : invalid) EXPECT_FALSE(f.LockRange(offset, length)) << offset << "+" << length;
  EXPECT_EQ(f.LockCount(), 1u);
  // Offset plus length overflows here although the last byte, offset + length - 1, still fits, so
  // the check has to allow for that.
  EXPECT_TRUE(f.LockRange(INT64_MAX, 1)) << "the very last byte is a valid range";
  // Covers 0..999, right up to the lock at 1000; a range wrongly kept at 5 would refuse it.
  EXPECT_TRUE(f.LockRange(0, 1000));
}

// --- disk files

TEST(PhysicalFile, MissingFileIsNotFound) {
  TTempFolder folder;
  TPhysicalFile f;
  f.SetFileName(folder / "none.dat");
  EXPECT_EQ(f.OpenFile(), -BRISEL_OSENOENT);
  EXPECT_EQ(f.OpenCount(), 0);
}

TEST(PhysicalFile, ReadOnlyAttributeOpensForReading) {
  TTempFolder folder;
  const std::string name = folder / "ro.dat";
  WriteWholeFile(name, RandomBytes(10, 5));
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TPhysicalFile f;
  f.SetFileName(name);
  const std::int32_t h = f.OpenFile();
  ASSERT_GT(h, 0);
  // The open succeeds without SetReadOnly being called; the file's mode alone makes it read-only,
  // and the write below is refused with -1.
  EXPECT_TRUE(f.ReadOnly());
  EXPECT_TRUE(f.ReadOnlyByAttribute());
  std::uint8_t b = 0;
  EXPECT_EQ(f.Read(h, &b, 1), 1);
  EXPECT_EQ(f.Write(h, &b, 1), -1);
  f.CloseFile(h);
}

TEST(PhysicalFile, LaterHandlesOfAReadOnlyOpenAreReadOnly) {
  TTempFolder folder;
  const std::string name = folder / "a.dat";
  WriteWholeFile(name, RandomBytes(10, 6));
  TPhysicalFile f;
  f.SetFileName(name);
  f.SetReadOnly(true);
  const std::int32_t h1 = f.OpenFile();
  // Changing the flag has no effect on the OS handle that is already open, and the second open
  // shares that one.
  f.SetReadOnly(false);
  const std::int32_t h2 = f.OpenFile();
  ASSERT_GT(h2, h1);
  EXPECT_TRUE(f.ReadOnly()) << "the shared OS handle cannot write";
  f.CloseFile(h1);
  f.CloseFile(h2);
}

TEST(PhysicalFile, TemporaryFilesAreNewAndPrivate) {
  TTempFolder folder;
  const std::string name = folder / "t.tmp";
  TPhysicalFile f;
  f.SetFileName(name);
  f.SetTemporary(true);
  const std::int32_t h = f.CreateFile();
  ASSERT_GT(h, 0);
  EXPECT_EQ(PathMode(name), 0600);
  f.CloseFile(h);

  const auto before = RandomBytes(50, 7);
  WriteWholeFile(name, before);
  TPhysicalFile again;
  again.SetFileName(name);
  again.SetTemporary(true);
  // Compared with the bytes below, this shows that the refusal comes before the existing file is
  // emptied.
  EXPECT_EQ(again.CreateFile(), -BRISEL_OSEACCES) << "an existing file is never taken over";
  EXPECT_EQ(ReadWholeFile(name), before);
}

TEST(PhysicalFile, CloseOfTheLastHandleClosesTheFile) {
  TTempFolder folder;
  const std::string name = folder / "c.dat";
  TPhysicalFile f;
  f.SetFileName(name);
  const std::int32_t h = f.CreateFile();
  ASSERT_GT(h, 0);
  // POSIX lets an open file be unlinked, so the refusal has to come from the object's own check.
  EXPECT_EQ(f.DeleteFile(), -BRISEL_OSEACCES) << "an open file cannot be deleted";
  f.CloseFile(h);
  EXPECT_EQ(f.DeleteFile(), 0);
  EXPECT_FALSE(PathExists(name));
}

TEST(PhysicalFile, RenameMovesAndKeepsTheNewName) {
  TTempFolder folder;
  WriteWholeFile(folder / "old.dat", RandomBytes(3, 8));
  WriteWholeFile(folder / "taken.dat", {});
  TPhysicalFile f;
  f.SetFileName(folder / "old.dat");
  // A plain POSIX rename would replace an existing target without notice, and on a case-sensitive
  // file system would not even see this one. The refusal leaves old.dat in place for the next
  // rename.
  EXPECT_EQ(f.RenameFile(folder / "TAKEN.dat"), -BRISEL_OSEACCES) << "no rename over a file, in any case";
  EXPECT_EQ(f.RenameFile(folder / "new.dat"), 0);
  EXPECT_EQ(f.FileName(), folder / "new.dat");
  EXPECT_TRUE(PathExists(folder / "new.dat"));
  EXPECT_FALSE(PathExists(folder / "old.dat"));
}

TEST(PhysicalFile, DiscardClosesEverything) {
  TTempFolder folder;
  TPhysicalFile f;
  f.SetFileName(folder / "d.dat");
  const std::int32_t h = f.CreateFile();
  ASSERT_TRUE(f.LockRange(10, 1));
  // Drops handles and lock without any CloseFile. Afterwards h counts as unknown, so the write
  // gives 0 rather than -1.
  f.Discard();
  EXPECT_EQ(f.OpenCount(), 0);
  std::uint8_t b = 0;
  EXPECT_EQ(f.Write(h, &b, 1), 0);
  // Asks for byte 20, not the byte 10 locked before, so the refusal is due to the closed file and
  // not to an old lock.
  EXPECT_FALSE(f.LockRange(20, 1));
  EXPECT_EQ(f.DeleteFile(), 0) << "the OS handle is closed";
}
