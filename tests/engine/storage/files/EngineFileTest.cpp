// The engine file: errors that name the file, lookups without case,
// positioned transfers, and byte-range locks between engine handles of one
// process and between processes.
#include "engine/storage/files/EngineFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/FileLayer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Fixture whose tests open several handles on one Engine, so handles in a test meet in the same
// registry, while each test gets a fresh folder and engine.
class EngineFiles : public ::testing::Test {
 protected:
  // Returns a handle that is set up but still closed. The name and the exclusive flag are set
  // before any Open or CreateFile, and the caller picks which of the two to use.
  std::unique_ptr<TEngineFile> FileOn(const std::string& name, bool exclusive = false) {
    auto f = std::make_unique<TEngineFile>(Engine);
    f->SetFileName(name);
    f->SetExclusive(exclusive);
    return f;
  }

  // Members are destroyed in reverse order: the fault guard first, then the engine, and the folder
  // last. Handles are locals of the test body, so they are gone before the engine they were built
  // on.
  TTempFolder Folder;
  TDataEngine Engine;
  TOsFaultGuard Faults;
};

}  // namespace

TEST_F(EngineFiles, MissingFileRaisesNamingItAndStaysClosed) {
  auto f = FileOn(Folder / "Box.dat");
  const EBriselEngineError e = RaisedEngineError([&] { f->Open(); });
  EXPECT_EQ(e.ErrorCode, BRISEL_OSENOENT);
  EXPECT_EQ(e.TableName, Folder / "Box.dat");
  EXPECT_NE(std::string(e.what()).find("'" + Folder / "Box.dat" + "' does not exist"), std::string::npos) << e.what();
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(f->Handle(), 0);
  EXPECT_EQ(f->FileObject(), nullptr);

  // The failed Open left the handle closed, so the same object can be switched to memory and tried
  // again. A missing memory file gives the same code as a missing disk file.
  f->SetInMemory(true);
  EXPECT_EQ(EngineErrorCode([&] { f->Open(); }), BRISEL_OSENOENT);
}

TEST_F(EngineFiles, ExclusiveHoldKeepsOtherHandlesOut) {
  auto owner = FileOn(Folder / "Box.dat", true);
  // CreateFile also leaves the file open, with the exclusive flag applied, so the hold is in place
  // without a separate Open.
  owner->CreateFile();
  auto other = FileOn(Folder / "Box.dat");
  EXPECT_EQ(EngineErrorCode([&] { other->Open(); }), BRISEL_OSEACCES);
  EXPECT_FALSE(other->IsOpen());
  owner->Close();
  other->Open();
  EXPECT_TRUE(other->IsOpen());
  // The refusal works in the other direction too: other holds a plain open, and that alone is
  // enough to turn away an exclusive one.
  auto third = FileOn(Folder / "Box.dat", true);
  EXPECT_EQ(EngineErrorCode([&] { third->Open(); }), BRISEL_OSEACCES) << "no exclusive open of an open file";
}

TEST_F(EngineFiles, NamesAreLookedUpWithoutCase) {
  WriteWholeFile(Folder / "Box.DAT", RandomBytes(8, 1));
  auto f = FileOn(Folder / "box.dat");
  EXPECT_TRUE(f->Exists());
  f->Open();
  EXPECT_EQ(f->GetSize(), 8);
  auto g = FileOn(Folder / "BOX.Dat");
  g->Open();
  EXPECT_EQ(g->FileObject(), f->FileObject()) << "one file object per file";
  EXPECT_NE(g->Handle(), f->Handle());
}

TEST_F(EngineFiles, ShortReadsRaiseUnlessAllowed) {
  WriteWholeFile(Folder / "h.dat", RandomBytes(100, 2));
  auto f = FileOn(Folder / "h.dat");
  f->Open();
  std::vector<std::uint8_t> buffer(512);
  // The file has 100 bytes and 512 are asked for. With the last argument false the shortfall
  // raises; with true the call returns the 100 bytes it found.
  EXPECT_EQ(EngineErrorCode([&] { f->ReadAt(0, buffer.data(), 512, false); }), BRISEL_READERR);
  EXPECT_EQ(f->ReadAt(0, buffer.data(), 512, true), 100);

  // Ten bytes from offset 0 lie well inside the 100-byte file, and short reads are allowed here,
  // so only the injected error can make this call raise.
  OsInjectFault(TOsCall::Read, EIO);
  EXPECT_EQ(EngineErrorCode([&] { f->ReadAt(0, buffer.data(), 10, true); }), BRISEL_READERR)
      << "a failed read is never a short one";
  EXPECT_EQ(EngineErrors().Context().OSErrorCode, BRISEL_OSUNKNOWN) << "the OS error travels with it";
  f->Close();
  EXPECT_EQ(EngineErrorCode([&] { f->Read(buffer.data(), 1, true); }), BRISEL_READERR) << "closed";
  EXPECT_EQ(EngineErrorCode([&] { f->Write(buffer.data(), 1); }), BRISEL_WRITEERR);
}

TEST_F(EngineFiles, WriteAndFlushFailuresRaise) {
  auto f = FileOn(Folder / "w.dat");
  f->CreateFile();
  const auto data = RandomBytes(64, 3);
  OsInjectFault(TOsCall::Write, ENOSPC);
  EXPECT_EQ(EngineErrorCode([&] { f->WriteAt(0, data.data(), 64); }), BRISEL_WRITEERR);
  OsInjectFault(TOsCall::Flush, EIO);
  EXPECT_EQ(EngineErrorCode([&] { f->Flush(); }), BRISEL_WRITEERR);
  // Nothing clears the faults before this retry. Each injected fault was used up by the call it
  // failed, so the same write and flush now go through.
  f->WriteAt(0, data.data(), 64);
  f->Flush();
  EXPECT_EQ(ReadWholeFile(Folder / "w.dat"), data);

  // Seek with origin 0 counts from the start of the file. The empty write then cuts at the current
  // position, taking the file from 64 bytes to 10.
  f->Seek(0, 10);
  f->Write(nullptr, 0);
  EXPECT_EQ(f->GetSize(), 10) << "a write of nothing cuts the file";
}

TEST_F(EngineFiles, AFailedCloseOfAWrittenFileRaisesOnceTheHandleIsGone) {
  const std::string name = Folder / "c.dat";
  auto f = FileOn(name);
  f->CreateFile();
  const auto data = RandomBytes(64, 5);
  f->Write(data.data(), 64);
  // A network file system may report a lost write only here.
  OsInjectFault(TOsCall::Close, EIO);
  const EBriselEngineError e = RaisedEngineError([&] { f->Close(); });
  EXPECT_EQ(e.ErrorCode, BRISEL_WRITEERR);
  EXPECT_EQ(e.TableName, name);
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(f->FileObject(), nullptr);
  EXPECT_EQ(Engine.RegisteredFileCount(false), 0u) << "no handle is left behind";
  // An exclusive open is refused while another handle has the file open, so success here shows
  // that the failed Close really gave up its hold.
  f->SetExclusive(true);
  f->Open();
  f->Close();

  f->SetExclusive(false);
  f->Open();
  std::vector<std::uint8_t> back(64);
  f->ReadAt(0, back.data(), 64, false);
  OsInjectFault(TOsCall::Close, EIO);
  EXPECT_EQ(EngineErrorCode([&] { f->Close(); }), 0) << "a file only read loses nothing";
  // EngineErrorCode gives 0 when nothing is raised, which would also happen if the fault had never
  // been reached. No pending fault means Close did hit it and kept quiet.
  EXPECT_EQ(OsPendingFaults(TOsCall::Close), 0);
}

TEST_F(EngineFiles, AFailedCloseOfANewImageRaises) {
  auto f = FileOn(Folder / "source.dat");
  f->CreateFile();
  const auto data = RandomBytes(1000, 6);
  f->Write(data.data(), 1000);
  // Armed after the source has been written, so the close that fails falls inside CompressToFile,
  // and its error must come out of that call.
  OsInjectFault(TOsCall::Close, EIO);
  EXPECT_EQ(EngineErrorCode([&] { f->CompressToFile(Folder / "source.cmp", 6); }), BRISEL_WRITEERR);
  EXPECT_EQ(OsPendingFaults(TOsCall::Close), 0);
}

TEST_F(EngineFiles, GetSizeLeavesThePosition) {
  auto f = FileOn(Folder / "s.dat");
  f->CreateFile();
  const auto data = RandomBytes(300, 4);
  f->Write(data.data(), 300);
  f->Seek(0, 123);
  EXPECT_EQ(f->GetSize(), 300);
  // Origin 1 with offset 0 moves nowhere and returns the current position. The seek to 123 matters
  // because the write had left the position at 300, equal to the size.
  EXPECT_EQ(f->Seek(1, 0), 123);
}

TEST_F(EngineFiles, ClosingTwiceOrNeverOpenedDoesNothing) {
  auto never = FileOn(Folder / "n.dat");
  never->Close();
  never->Close();
  // On a handle that was never opened these calls answer false or 0 without raising, unlike Read
  // and Write, which raise on a closed file.
  EXPECT_FALSE(never->LockRange(true, 10, 1));
  EXPECT_EQ(never->Seek(0, 10), 0);
  EXPECT_EQ(never->GetSize(), 0);
  never->BeginFileAccess();
  never->EndFileAccess();

  auto f = FileOn(Folder / "c.dat");
  f->CreateFile();
  f->Close();
  f->Close();
  EXPECT_FALSE(f->IsOpen());
}

TEST_F(EngineFiles, DeleteAndRenameRefuseOpenFiles) {
  auto f = FileOn(Folder / "r.dat");
  f->CreateFile();
  EXPECT_EQ(EngineErrorCode([&] { f->DeleteFile(); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { f->RenameFile(Folder / "q.dat"); }), BRISEL_OSEACCES);
  f->Close();
  // Renaming also updates the handle's own name, so the Open and DeleteFile that follow act on
  // q.dat.
  f->RenameFile(Folder / "q.dat");
  EXPECT_EQ(f->FileName(), Folder / "q.dat");
  f->Open();
  f->Close();
  f->DeleteFile();
  EXPECT_FALSE(f->Exists());
  EXPECT_EQ(EngineErrorCode([&] { f->DeleteFile(); }), BRISEL_OSENOENT);
}

TEST_F(EngineFiles, ReadOnlyFallbackIsReported) {
  const std::string name = Folder / "ro.dat";
  WriteWholeFile(name, RandomBytes(4, 5));
  // Mode 0444 takes write permission from the owner too, so an ordinary user can open the file
  // only for reading. Open still succeeds, and the error waits until the first write.
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  auto f = FileOn(name);
  f->Open();
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_TRUE(f->ReadOnlyByAttribute());
  EXPECT_EQ(EngineErrorCode([&] { f->WriteAt(0, "x", 1); }), BRISEL_WRITEERR);
}

TEST_F(EngineFiles, EngineFilesInMemory) {
  auto f = std::make_unique<TEngineFile>(Engine);
  f->SetInMemory(true);
  f->SetFileName("Memory/Box.dat");
  f->CreateFile();
  const auto data = RandomBytes(1000, 6);
  // Writing at 500 in an empty file leaves a gap before the data, so the size becomes 500 + 1000 =
  // 1500. The contents must outlast the Close that follows.
  f->WriteAt(500, data.data(), 1000);
  f->Close();
  f->Open();
  std::vector<std::uint8_t> back(1000);
  f->ReadAt(500, back.data(), 1000, false);
  EXPECT_EQ(back, data);
  EXPECT_EQ(f->GetSize(), 1500);
}

// --- byte-range locks

TEST_F(EngineFiles, TwoEngineHandlesOfOneProcessConflict) {
  WriteWholeFile(Folder / "brisel.lck", {});
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto a = FileOn(inMemory ? "Memory/brisel.lck" : Folder / "brisel.lck");
    a->SetInMemory(inMemory);
    if (inMemory) {
      // Open does not create a missing file, so the memory file is made first, then closed so that
      // both handles start from a plain Open as on disk.
      a->CreateFile();
      a->Close();
    }
    auto b = FileOn(a->FileName());
    b->SetInMemory(inMemory);
    a->Open();
    b->Open();
    // top is 4294901760, so the band covers 4294901760 to 4294967294. The file is empty: a range
    // can be locked where no data exists.
    const std::int64_t top = 4294967295LL - 65535;  // a lock-file band, far beyond the data
    ASSERT_TRUE(a->LockRange(true, top, 65535));
    EXPECT_FALSE(b->LockRange(true, top + 100, 1));
    EXPECT_FALSE(a->LockRange(true, top, 1)) << "the same handle conflicts with itself";
    // top - 1 is the last byte below the band, so it is free. After a releases its range with the
    // same offset and length, b gets the byte it was refused before.
    EXPECT_TRUE(b->LockRange(true, top - 1, 1));
    EXPECT_TRUE(a->LockRange(false, top, 65535));
    EXPECT_TRUE(b->LockRange(true, top + 100, 1));
  }
}

TEST_F(EngineFiles, LocksConflictBetweenProcesses) {
  WriteWholeFile(Folder / "brisel.lck", {});
  auto f = FileOn(Folder / "brisel.lck");
  f->Open();
  ASSERT_TRUE(f->LockRange(true, 4000000000LL, 10));
  // 0: the child's lock was refused; 1: granted.
  auto childTries = [&](std::int64_t offset) {
    return InChildProcess([&] {
      // A new engine knows none of the parent's handles, so a refusal has to come through
      // something both processes can see. The name in other case must still reach the same file.
      TDataEngine engine;  // the child's own registry
      TEngineFile g(engine);
      g.SetFileName(Folder / "BRISEL.LCK");
      g.Open();
      return g.LockRange(true, offset, 1) ? 1 : 0;
    });
  };
  // The parent holds bytes 4000000000 to 4000000009. Offset 4000000005 is inside that range, and
  // 4000000010 is the first byte past it.
  EXPECT_EQ(childTries(4000000005LL), 0);
  EXPECT_EQ(childTries(4000000010LL), 1);
  ASSERT_TRUE(f->LockRange(false, 4000000000LL, 10));
  EXPECT_EQ(childTries(4000000005LL), 1);
}

TEST_F(EngineFiles, AnExclusiveOpenKeepsAnotherProcessOut) {
  WriteWholeFile(Folder / "Box.dat", RandomBytes(10, 7));
  auto f = FileOn(Folder / "Box.dat", true);
  f->Open();
  auto childOpens = [&] {
    return InChildProcess([&] {
      TDataEngine engine;
      TEngineFile g(engine);
      g.SetFileName(Folder / "box.dat");
      // 0 means the open was refused with exactly this code; any other outcome, a successful open
      // included, gives 1.
      return EngineErrorCode([&] { g.Open(); }) == BRISEL_OSEACCES ? 0 : 1;
    });
  };
  EXPECT_EQ(childOpens(), 0);
  f->Close();
  EXPECT_EQ(childOpens(), 1);
}
