// The block cache: hits and replacement, write-back in runs, transactions,
// read-ahead, appends, change detection, short reads, failing transfers and
// the list of dirty buffers that flushes work from.
#include "engine/storage/files/BufferedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t BlockBytes = 16;
constexpr std::int64_t HeaderBytes = 512;

class TTestTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return Transaction; }
  bool TableWritten() const override { return Written; }
  void MarkTableWritten() override { Written = true; }
  bool ForceBufferFlush() const override { return false; }
  std::string TableName() const override { return "Box"; }
  std::string DatabaseName() const override { return "Archive"; }

  bool Transaction = false;
  bool Written = false;
};

class TTestClient : public TBufferClient {
 public:
  bool StrictChangeDetection() const override { return Strict; }
  bool CheckForChanges() override {
    ++Checks;
    return OnCheck ? OnCheck() : false;
  }
  std::int32_t ReadAheadCount(std::uint8_t) override { return ReadAhead; }
  std::int32_t BlobReadAheadCount() override { return ReadAhead; }
  void LogMessage(std::string_view) override {}

  bool Strict = false;
  int Checks = 0;
  std::int32_t ReadAhead = 1;
  std::function<bool()> OnCheck;
};

// A buffer whose load writes all of its size and keeps nothing else.
class TWholeLoadBuffer : public TBuffer {
 public:
  explicit TWholeLoadBuffer(TBufferedFile& owner) : TBuffer(owner) { LoadWritesAll = true; }
};

// A table file of 16-byte blocks behind a 512-byte header that holds the
// change counter (bytes 0-3) and the block count (bytes 4-7).
class TTestFile : public TBufferedFile {
 public:
  TTestFile(TDataEngine& engine, TTestTable& table) : TBufferedFile(engine, table) {}

  std::unique_ptr<TBuffer> NewBufferObject() override {
    if (WholeLoads) return std::make_unique<TWholeLoadBuffer>(*this);
    return std::make_unique<TBuffer>(*this);
  }
  void RaiseBuffersCorrupt() override { RaiseTableError(BRISEL_FILECORRUPT); }
  void BlockAppended() override { ++Blocks; }
  std::int32_t GetMaxBufferCount() override { return MaxBuffers; }
  std::int32_t GetMaxReadAhead() override { return std::max(1, BufferLimit() / 2); }
  std::int32_t GetBlockSize() override { return BlockBytes; }
  std::int32_t GetBufferSize() override { return BufferBytes; }
  std::int64_t GetFirstBlockOffset() override { return HeaderBytes; }
  std::int32_t GetBlockCount() override { return Blocks; }
  std::uint32_t GetChangeCount() override { return ChangeCount; }
  std::uint8_t GetCapacityGrowth() override { return 64; }
  std::int32_t GetReadAheadCount(TBufferClient* client, std::uint8_t direction) override {
    return client ? client->ReadAheadCount(direction) : 1;
  }
  void ReadHeader() override {
    std::uint8_t h[8];
    ReadAt(0, h, 8, false);
    std::memcpy(&ChangeCount, h, 4);
    std::memcpy(&Blocks, h + 4, 4);
  }
  bool WriteHeader(bool) override {
    ++ChangeCount;
    std::uint8_t h[8];
    std::memcpy(h, &ChangeCount, 4);
    std::memcpy(h + 4, &Blocks, 4);
    WriteAt(0, h, 8);
    return true;
  }
  void MarkHeaderModified() override { ++ChangeCount; }
  void CheckHeader() override {}
  bool VerifyRepair(TBufferClient*, bool) override { return true; }
  bool HeaderChanged() override {
    const std::uint32_t kept = ChangeCount;
    ReadHeader();
    return ChangeCount != kept;
  }
  // The block count is the header an undo puts back.
  void SaveChangeState(TUndoScope scope) override { BlocksAt[static_cast<std::size_t>(scope)] = Blocks; }
  void RestoreChangeState(TUndoScope scope) override { Blocks = BlocksAt[static_cast<std::size_t>(scope)]; }

  std::int32_t MaxBuffers = 3;
  // New buffers are of a kind whose load writes every byte it shows (a
  // record's).
  bool WholeLoads = false;
  // A damaged header's block size leaves buffers of 0 bytes.
  std::int32_t BufferBytes = BlockBytes;
  std::int32_t Blocks = 0;
  std::array<std::int32_t, 2> BlocksAt{};
  std::uint32_t ChangeCount = 0;
};

// The bytes of block n as the tests first write it, and a changed version.
std::vector<std::uint8_t> Original(std::int32_t n) {
  return std::vector<std::uint8_t>(BlockBytes, static_cast<std::uint8_t>(n));
}
std::vector<std::uint8_t> Changed(std::int32_t n) {
  return std::vector<std::uint8_t>(BlockBytes, static_cast<std::uint8_t>(0x80 + n));
}
std::vector<std::uint8_t> Contents(const TBuffer* b) {
  return std::vector<std::uint8_t>(b->Data(), b->Data() + b->Size());
}

class Cache : public ::testing::Test {
 protected:
  // Writes a table file of `count` blocks (block n filled with n), opens it
  // and fixes the cache for a limit of `maxBuffers`.
  void Make(std::int32_t count, std::int32_t maxBuffers = 3, bool exclusive = false) {
    Name = Folder / "Box.dat";
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(HeaderBytes), 0);
    std::memcpy(bytes.data() + 4, &count, 4);
    for (std::int32_t n = 1; n <= count; ++n) {
      const auto b = Original(n);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    WriteWholeFile(Name, bytes);
    File = std::make_unique<TTestFile>(Engine, Table);
    File->SetFileName(Name);
    File->SetExclusive(exclusive);
    File->Open();
    File->ReadHeader();
    File->MaxBuffers = maxBuffers;
    File->ResetCache();
  }
  // Gets and pins block n.
  TBuffer* Get(std::int32_t n, std::uint8_t direction = 0, bool readAhead = false) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(File->GetBuffer(&Client, -1, n, readAhead, direction, b));
    return b;
  }
  // Gets block n, gives it the changed bytes and releases it.
  void Change(std::int32_t n) {
    TBuffer* b = Get(n);
    b->PutData(Changed(n).data());
    File->ReleaseBuffer(b);
  }
  std::vector<std::uint8_t> OnDisk(std::int32_t n) {
    const auto all = ReadWholeFile(Name);
    const std::size_t at = static_cast<std::size_t>(HeaderBytes + (n - 1) * BlockBytes);
    if (all.size() < at + BlockBytes) return {};
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                     all.begin() + static_cast<std::ptrdiff_t>(at + BlockBytes));
  }
  // The dirty blocks as a walk over every cached block finds them.
  std::vector<std::int32_t> ScannedDirty() {
    std::vector<std::int32_t> out;
    for (std::int32_t n = 1; n <= File->Blocks + 8; ++n)
      if (const TBuffer* b = File->FindBuffer(n); b && b->Dirty()) out.push_back(n);
    return out;
  }
  void ExpectDirty(const std::vector<std::int32_t>& expected) {
    EXPECT_TRUE(File->DirtyListMatchesCache());
    EXPECT_EQ(File->DirtyBlocks(), expected);
    EXPECT_EQ(ScannedDirty(), expected) << "the walk over the cache";
  }
  std::vector<std::int32_t> ChainFromMostRecent() {
    std::vector<std::int32_t> out;
    for (TBuffer* b = File->MostRecent(); b; b = b->Next()) out.push_back(b->BlockNumber());
    return out;
  }

  TTempFolder Folder;
  TDataEngine Engine;
  TTestTable Table;
  TTestClient Client;
  std::string Name;
  std::unique_ptr<TTestFile> File;
  TOsFaultGuard Faults;
};

}  // namespace

TEST_F(Cache, ReplacementWritesTheDirtyRunThenReusesTheLeastRecent) {
  Make(10);
  for (std::int32_t n : {1, 2, 3}) Change(n);
  EXPECT_EQ(File->Stats().DiskReads, 3);
  EXPECT_EQ(File->Stats().DiskWrites, 0);
  TBuffer* first = File->FindBuffer(1);

  TBuffer* seven = Get(7);
  EXPECT_EQ(File->Stats().DiskWrites, 1) << "blocks 1-3 in one write";
  EXPECT_EQ(File->Stats().BlocksWritten, 3);
  EXPECT_EQ(seven, first) << "the buffer of block 1, least recently used and now clean, is reused";
  EXPECT_EQ(Contents(seven), Original(7));
  EXPECT_EQ(File->FindBuffer(1), nullptr);
  EXPECT_EQ(File->BufferCount(), 3);
  EXPECT_FALSE(File->FindBuffer(2)->Dirty());
  for (std::int32_t n : {1, 2, 3}) EXPECT_EQ(OnDisk(n), Changed(n));
  EXPECT_EQ(ChainFromMostRecent(), (std::vector<std::int32_t>{7, 3, 2}));
  EXPECT_TRUE(Table.Written);
  File->ReleaseBuffer(seven);
}

TEST_F(Cache, InATransactionNothingIsWrittenAndTheLimitGrows) {
  Make(10);
  Table.Transaction = true;
  for (std::int32_t n : {1, 2, 3}) Change(n);
  File->ReleaseBuffer(Get(7));
  EXPECT_EQ(File->Stats().DiskWrites, 0);
  EXPECT_EQ(File->BufferLimit(), 67);
  EXPECT_EQ(File->BufferCount(), 4);
  for (std::int32_t n : {1, 2, 3}) EXPECT_EQ(OnDisk(n), Original(n));

  // Commit: the table writes the buffers back, then trims.
  Table.Transaction = false;
  EXPECT_TRUE(File->WriteDirtyBuffers(false));
  EXPECT_EQ(File->Stats().DiskWrites, 1);
  File->TrimCache();
  EXPECT_EQ(File->BufferCount(), 3);
  EXPECT_EQ(File->BufferLimit(), 3);
  EXPECT_EQ(File->FindBuffer(1), nullptr) << "the least recently used goes first";
  for (std::int32_t n : {1, 2, 3}) EXPECT_EQ(OnDisk(n), Changed(n));
}

// Past its bound (the limit times SpillFactor) a transaction's cache moves
// its oldest changed blocks to the spill file: they read back as changed,
// an undone change leaves them as they were before it (whether it fetched
// them from the spill file or from memory while others spilled), the
// commit writes every one, in its latest content also when it was read
// back and changed again, and a rollback none.
TEST_F(Cache, ALongTransactionSpillsItsOldestChangesAndStillUndoesCommitsAndDropsThemWhole) {
  constexpr std::int32_t Count = 300;
  const auto twiceChanged = [](std::int32_t n) {
    return std::vector<std::uint8_t>(BlockBytes, static_cast<std::uint8_t>(0x40 + n % 64));
  };
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Make(Count, 1);
    Table.Transaction = true;
    for (std::int32_t n = 1; n <= Count; ++n) Change(n);
    const std::int32_t bound = File->MaxBuffers * TBufferedFile::SpillFactor();
    EXPECT_GE(File->SpilledBlockCount(), Count - bound);
    EXPECT_LE(File->BufferCount(), bound + 64);
    EXPECT_EQ(File->Stats().DiskWrites, 0);
    ASSERT_EQ(File->FindBuffer(1), nullptr) << "the oldest went first";

    // A change that takes block 1 back from the spill file and the most
    // recent block from memory, then makes every other block pass through
    // the cache (spilling all the while), is undone.
    File->BeginChange();
    for (std::int32_t n : {1, Count}) {
      TBuffer* b = Get(n);
      b->PutData(twiceChanged(n).data());
      File->ReleaseBuffer(b);
    }
    for (std::int32_t n = 2; n < Count; ++n) File->ReleaseBuffer(Get(n));
    File->UndoChange();
    // A change that stands.
    File->BeginChange();
    Change(2);
    File->EndChange();
    for (std::int32_t n = Count; n >= 1; --n) {
      TBuffer* b = Get(n);
      EXPECT_EQ(Contents(b), Changed(n)) << n;
      File->ReleaseBuffer(b);
    }
    EXPECT_GT(File->Stats().SpillReads, 0);
    // Block 1, spilled first and taken back since, changed once more: it
    // stays cached, newer than its spilled image, until the commit.
    constexpr std::int32_t again = 1;
    {
      TBuffer* b = Get(again);
      b->PutData(twiceChanged(again).data());
      File->ReleaseBuffer(b);
    }
    const auto committed = [&](std::int32_t n) { return n == again ? twiceChanged(n) : Changed(n); };
    std::vector<std::int32_t> every(Count);
    for (std::int32_t n = 1; n <= Count; ++n) every[static_cast<std::size_t>(n - 1)] = n;
    EXPECT_EQ(File->DirtyBlocks(), every);
    for (std::int32_t n = 1; n <= Count; ++n) EXPECT_EQ(OnDisk(n), Original(n)) << n;

    Table.Transaction = false;
    if (commit) {
      EXPECT_TRUE(File->WriteDirtyBuffers(false));
    } else {
      File->FreeAllBuffers();
      File->TrimCache();
    }
    EXPECT_EQ(File->SpilledBlockCount(), 0);
    EXPECT_TRUE(File->DirtyBlocks().empty());
    for (std::int32_t n = 1; n <= Count; ++n) {
      EXPECT_EQ(OnDisk(n), commit ? committed(n) : Original(n)) << n;
      TBuffer* b = Get(n);
      EXPECT_EQ(Contents(b), commit ? committed(n) : Original(n)) << n;
      File->ReleaseBuffer(b);
    }
    File->Close();
  }
}

// A commit of more changed blocks than one transfer carries writes them in
// several runs, the spilled ones from the spill file and the ones taken
// back and changed again from memory, each block at its own place: every
// block's bytes name it, so a run written one block or one transfer off
// shows.
TEST_F(Cache, ACommitOfManyTransfersPutsEveryBlockInItsPlace) {
  // Over two of the longest transfers of 16-byte blocks.
  constexpr std::int32_t Count = 40'000;
  const auto named = [](std::int32_t n, std::uint8_t tag) {
    std::vector<std::uint8_t> bytes(BlockBytes, tag);
    std::memcpy(bytes.data() + 1, &n, sizeof n);
    std::memcpy(bytes.data() + 8, &n, sizeof n);
    return bytes;
  };
  Make(Count, 4);
  Table.Transaction = true;
  const auto put = [&](std::int32_t n, std::uint8_t tag) {
    TBuffer* b = Get(n);
    b->PutData(named(n, tag).data());
    File->ReleaseBuffer(b);
  };
  for (std::int32_t n = 1; n <= Count; ++n) put(n, 1);
  // Taken back from the spill file and changed again, at the ends of runs
  // and in the middle of them.
  const std::vector<std::int32_t> again = {1, 2, 16'383, 16'384, 16'385, 32'768, 32'769, Count - 300};
  for (const std::int32_t n : again) put(n, 2);
  ASSERT_GT(File->SpilledBlockCount(), Count / 2);
  Table.Transaction = false;
  EXPECT_TRUE(File->WriteDirtyBuffers(false));
  EXPECT_GE(File->Stats().DiskWrites, 3);
  const auto all = ReadWholeFile(Name);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(HeaderBytes + std::int64_t{Count} * BlockBytes));
  std::int32_t wrong = 0;
  for (std::int32_t n = 1; n <= Count; ++n) {
    const auto expected = named(n, std::find(again.begin(), again.end(), n) != again.end() ? 2 : 1);
    const auto at = all.begin() + HeaderBytes + std::int64_t{n - 1} * BlockBytes;
    if (!std::equal(expected.begin(), expected.end(), at) && ++wrong <= 5) ADD_FAILURE() << "block " << n;
  }
  EXPECT_EQ(wrong, 0);
  File->Close();
}

// A savepoint in a long transaction puts every block back as it stood at
// the mark, whichever way the changes after it took the block: changed
// before the mark or not, spilled at the mark and taken back, spilled
// again after it, appended, in a change undone on its own, its copy kept
// in memory or in the savepoint's file. The transaction's earlier changes
// stay, and its commit writes exactly them; a released savepoint keeps the
// changes after it.
TEST_F(Cache, ASavepointPutsEveryBlockBackAsAtItsMark) {
  constexpr std::int32_t Count = 300;
  constexpr std::int32_t ChangedBefore = 200;
  const auto later = [](std::int32_t n) {
    return std::vector<std::uint8_t>(BlockBytes, static_cast<std::uint8_t>(0x40 + n % 64));
  };
  const auto put = [&](std::int32_t n, const std::vector<std::uint8_t>& bytes) {
    TBuffer* b = Get(n);
    b->PutData(bytes.data());
    File->ReleaseBuffer(b);
  };
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "rolled back");
    Make(Count, 1);
    Table.Transaction = true;
    for (std::int32_t n = 1; n <= ChangedBefore; ++n) Change(n);
    for (std::int32_t n = Count + 1; n <= Count + 5; ++n) put(n, Changed(n));
    ASSERT_GT(File->SpilledBlockCount(), 0);
    const auto atMark = [&](std::int32_t n) { return n <= ChangedBefore || n > Count ? Changed(n) : Original(n); };

    File->BeginSavepoint();
    EXPECT_THROW(File->BeginSavepoint(), std::logic_error);
    // Every block changed again, one change per ten blocks, and five
    // blocks appended; one change undone on its own.
    for (std::int32_t first = 1; first <= Count + 5; first += 10) {
      File->BeginChange();
      for (std::int32_t n = first; n < first + 10 && n <= Count + 5; ++n) put(n, later(n));
      if (first == 101) {
        File->UndoChange();
      } else {
        File->EndChange();
      }
    }
    File->BeginChange();
    for (std::int32_t n = Count + 6; n <= Count + 10; ++n) put(n, later(n));
    // Blocks the savepoint holds already, changed once more.
    for (std::int32_t n : {1, 150, 250}) put(n, Changed(n));
    File->EndChange();
    EXPECT_EQ(File->Blocks, Count + 10);
    EXPECT_GT(File->SavepointCopies(), 0);
    EXPECT_GT(File->SavepointCopiesInFile(), 0);
    const auto now = [&](std::int32_t n) {
      if (n >= 101 && n <= 110) return atMark(n);
      if (n == 1 || n == 150 || n == 250) return Changed(n);
      return later(n);
    };

    if (release) {
      File->ReleaseSavepoint();
    } else {
      File->RollBackToSavepoint();
    }
    EXPECT_FALSE(File->SavepointActive());
    const std::int32_t blocks = release ? Count + 10 : Count + 5;
    EXPECT_EQ(File->Blocks, blocks);
    const auto expected = [&](std::int32_t n) { return release ? now(n) : atMark(n); };
    for (std::int32_t n = blocks; n >= 1; --n) {
      TBuffer* b = Get(n);
      EXPECT_EQ(Contents(b), expected(n)) << n;
      File->ReleaseBuffer(b);
    }
    // Every block changed before the mark, and after it too when released.
    std::vector<std::int32_t> dirty;
    for (std::int32_t n = 1; n <= blocks; ++n)
      if (release || n <= ChangedBefore || n > Count) dirty.push_back(n);
    EXPECT_EQ(File->DirtyBlocks(), dirty);
    EXPECT_TRUE(File->DirtyListMatchesCache());

    Table.Transaction = false;
    EXPECT_TRUE(File->WriteDirtyBuffers(false));
    for (std::int32_t n = 1; n <= blocks; ++n) EXPECT_EQ(OnDisk(n), expected(n)) << n;
    File->Close();
  }
}

TEST_F(Cache, WriteBackSplitsRunsOfConsecutiveBlocks) {
  Make(10, 64);
  for (std::int32_t n : {6, 1, 5, 2, 4}) Change(n);
  EXPECT_TRUE(File->WriteDirtyBuffers(false));
  EXPECT_EQ(File->Stats().DiskWrites, 2) << "1-2 and 4-6";
  EXPECT_EQ(File->Stats().BlocksWritten, 5);
  EXPECT_FALSE(File->WriteDirtyBuffers(false)) << "nothing left";
  for (std::int32_t n : {1, 2, 4, 5, 6}) EXPECT_EQ(OnDisk(n), Changed(n));
  EXPECT_EQ(OnDisk(3), Original(3));
}

TEST_F(Cache, HitsMoveToTheRecentEnd) {
  Make(10, 8);
  for (std::int32_t n : {1, 2, 3, 4, 5, 6}) File->ReleaseBuffer(Get(n));
  File->ReleaseBuffer(Get(1));  // the least recent
  File->ReleaseBuffer(Get(5));  // among the most recent
  EXPECT_EQ(File->Stats().Hits, 2);
  EXPECT_EQ(File->Stats().DiskReads, 6);
  EXPECT_EQ(ChainFromMostRecent(), (std::vector<std::int32_t>{5, 1, 6, 4, 3, 2}));
}

TEST_F(Cache, ReadAheadIsClippedAtBothEndsOfTheFile) {
  struct TCase {
    std::int32_t Block;
    std::uint8_t Direction;
    std::int32_t Asked;
    std::vector<std::int32_t> Cached;  // most recent first
  };
  const TCase cases[] = {
      {10, 1, 8, {10, 11, 12}},                  // forward, three blocks left
      {2, 2, 8, {2, 1}},                         // backward, two blocks before
      {9, 2, 4, {9, 8, 7, 6}},                   // backward inside the file
      {5, 1, 100, {5, 6, 7, 8, 9, 10, 11, 12}},  // at most the file's end
      {5, 0, 8, {5}},                            // no direction: one block
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.Block) + " direction " + std::to_string(c.Direction));
    Make(12, 64);
    Client.ReadAhead = c.Asked;
    TBuffer* b = Get(c.Block, c.Direction, true);
    EXPECT_EQ(Contents(b), Original(c.Block));
    EXPECT_EQ(File->Stats().DiskReads, 1);
    EXPECT_EQ(ChainFromMostRecent(), c.Cached) << "the requested block ends most recent";
    for (std::int32_t n : c.Cached) EXPECT_EQ(Contents(File->FindBuffer(n)), Original(n));
    File->ReleaseBuffer(b);
  }
  Make(12, 8);
  Client.ReadAhead = 8;
  File->ReleaseBuffer(Get(1, 1, true));
  EXPECT_EQ(File->BufferCount(), 4) << "never beyond the maximum read-ahead, half the limit";
  File->ReleaseBuffer(Get(9, 1, false));
  EXPECT_EQ(File->BufferCount(), 5) << "read-ahead not allowed: one block";
}

TEST_F(Cache, CachedBlocksInAReadAheadWindowKeepTheirNewerContent) {
  Make(16, 64);
  TBuffer* pinned = Get(11);
  std::memset(pinned->Data(), 0xA1, BlockBytes);  // a user's work in progress
  Change(12);                                     // dirty
  File->ReleaseBuffer(Get(13));                   // clean: refreshed
  // Someone changes block 13 on disk behind the cache.
  TEngineFile other(Engine);
  other.SetFileName(Name);
  other.Open();
  other.WriteAt(HeaderBytes + 12 * BlockBytes, Changed(13).data(), BlockBytes);

  Client.ReadAhead = 4;
  File->ReleaseBuffer(Get(10, 1, true));
  EXPECT_EQ(Contents(File->FindBuffer(11)), std::vector<std::uint8_t>(BlockBytes, 0xA1));
  EXPECT_EQ(Contents(File->FindBuffer(12)), Changed(12));
  EXPECT_TRUE(File->FindBuffer(12)->Dirty());
  EXPECT_EQ(Contents(File->FindBuffer(13)), Changed(13));
  File->ReleaseBuffer(pinned);
}

TEST_F(Cache, AWriteBackNeverCleansABlockTheReadWillCover) {
  Make(12, 4);  // read-ahead up to 2
  for (std::int32_t n : {5, 8, 9, 10}) Change(n);
  Client.ReadAhead = 2;
  TBuffer* four = Get(4, 1, true);  // reads 4-5; room must be made for 4
  EXPECT_EQ(Contents(four), Original(4));
  EXPECT_EQ(File->Stats().BlocksRead, 4 + 2);
  for (std::int32_t n : {8, 9, 10}) EXPECT_EQ(OnDisk(n), Changed(n));
  EXPECT_EQ(OnDisk(5), Original(5)) << "block 5 lies in the read: it stays dirty";
  ASSERT_NE(File->FindBuffer(5), nullptr);
  EXPECT_TRUE(File->FindBuffer(5)->Dirty());
  EXPECT_EQ(Contents(File->FindBuffer(5)), Changed(5));
  File->ReleaseBuffer(four);
}

TEST_F(Cache, AppendingAndBlockZero) {
  Make(4);
  TBuffer* b = Get(5);
  EXPECT_EQ(File->Blocks, 5);
  EXPECT_EQ(b->PinCount(), 1);
  EXPECT_FALSE(b->Dirty());
  EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(BlockBytes, 0));
  EXPECT_EQ(File->Stats().DiskReads, 0) << "an appended block is not read";
  EXPECT_EQ(File->Stats().Appends, 1);
  b->PutData(Changed(5).data());
  File->ReleaseBuffer(b);
  File->WriteDirtyBuffers(false);
  EXPECT_EQ(OnDisk(5), Changed(5));

  for (std::int32_t bad : {0, -1}) {
    SCOPED_TRACE(bad);
    TBuffer* none = nullptr;
    const EBriselEngineError e = RaisedEngineError([&] { File->GetBuffer(&Client, -1, bad, false, 0, none); });
    EXPECT_EQ(e.ErrorCode, BRISEL_FILECORRUPT);
    EXPECT_EQ(e.TableName, "Box");
    EXPECT_EQ(e.DatabaseName, "Archive");
    EXPECT_EQ(none, nullptr);
  }
}

// FreeAllBuffers keeps unpinned buffers aside and the cache takes them for
// its next blocks: a taken buffer shows only its new block (as on disk, or
// cleared when appended), at the file's buffer size now, never dirty; a
// buffer still pinned is not among them.
TEST_F(Cache, BuffersDroppedByFreeAllBuffersServeLaterBlocksWithNothingOfTheirOld) {
  Make(6, 8);
  for (std::int32_t n : {1, 2, 3}) Change(n);
  TBuffer* held = Get(4);
  std::vector<TBuffer*> before;
  for (std::int32_t n : {1, 2, 3}) before.push_back(File->FindBuffer(n));
  File->FreeAllBuffers();
  EXPECT_EQ(File->BufferCount(), 0);
  ExpectDirty({});

  std::vector<TBuffer*> after;
  for (std::int32_t n : {5, 6, 7}) {
    SCOPED_TRACE(n);
    TBuffer* b = Get(n);
    after.push_back(b);
    EXPECT_FALSE(b->Dirty());
    EXPECT_NE(b, held) << "a pinned buffer is not handed out again";
    EXPECT_EQ(b->Size(), BlockBytes);
  }
  EXPECT_EQ(Contents(after[0]), Original(5));
  EXPECT_EQ(Contents(after[1]), Original(6));
  EXPECT_EQ(Contents(after[2]), std::vector<std::uint8_t>(BlockBytes, 0)) << "an appended block starts cleared";
  for (TBuffer* b : after) EXPECT_NE(std::find(before.begin(), before.end(), b), before.end()) << "a kept buffer";
  for (TBuffer* b : after) File->ReleaseBuffer(b);
  ExpectDirty({});
  EXPECT_TRUE(File->ReusableChainMatchesCache());
  for (std::int32_t n : {1, 2, 3}) EXPECT_EQ(OnDisk(n), Original(n)) << "the dropped changes never reach the disk";

  // A buffer size that changed meanwhile holds for a kept buffer too.
  File->FreeAllBuffers();
  File->BufferBytes = BlockBytes / 2;
  TBuffer* half = Get(1);
  EXPECT_EQ(half->Size(), BlockBytes / 2);
  EXPECT_EQ(Contents(half), std::vector<std::uint8_t>(BlockBytes / 2, 1));
  File->ReleaseBuffer(half);
  held->PutData(Changed(4).data());
  File->ReleaseBuffer(held);
  ExpectDirty({});
  // And one that grew: nothing it showed at its smaller size is left.
  File->FreeAllBuffers();
  File->BufferBytes = BlockBytes;
  TBuffer* grown = Get(File->GetBlockCount() + 1);
  EXPECT_EQ(grown, half) << "the kept buffer";
  EXPECT_EQ(grown->Size(), BlockBytes);
  EXPECT_EQ(Contents(grown), std::vector<std::uint8_t>(BlockBytes, 0)) << "an appended block starts cleared";
  File->ReleaseBuffer(grown);

  // A trim keeps no more aside than its limit leaves room for.
  for (std::int32_t n : {1, 2, 3}) File->ReleaseBuffer(Get(n));
  std::vector<TBuffer*> kept;
  for (std::int32_t n : {1, 2, 3}) kept.push_back(File->FindBuffer(n));
  File->FreeAllBuffers();
  File->MaxBuffers = 1;
  File->TrimCache();
  // Held, so that none is taken again as a victim.
  std::vector<TBuffer*> pinned;
  for (std::int32_t n : {4, 5, 6}) pinned.push_back(Get(n));
  int reused = 0;
  for (TBuffer* b : pinned) {
    if (std::find(kept.begin(), kept.end(), b) != kept.end()) ++reused;
    EXPECT_EQ(Contents(b), Original(b->BlockNumber()));
    File->ReleaseBuffer(b);
  }
  EXPECT_LE(reused, 1);
}

TEST_F(Cache, TheMostRecentBufferNeverAnswersForABlockThatLeftTheCache) {
  // A fetch asks the most recent buffer first. Each case makes block 2 the
  // most recent, takes it out of the cache one way (or gives its buffer to
  // another block), changes block 2 on disk behind the cache, and fetches
  // it again: the fetch must go to disk and find the new bytes, and the
  // chain, the index and the reusable chain must still agree.
  struct TCase {
    const char* Way;
    std::function<void()> Remove;
  };
  const TCase cases[] = {
      {"replaced by another block",
       [this] {
         for (std::int32_t n : {3, 4, 5}) File->ReleaseBuffer(Get(n));
       }},
      {"all buffers freed", [this] { File->FreeAllBuffers(); }},
      {"trimmed",
       [this] {
         File->MaxBuffers = 1;
         File->ReleaseBuffer(Get(3));
         File->TrimCache();
         File->MaxBuffers = 3;
         File->ResetCache();
       }},
      {"dropped by an undone change",
       [this] {
         File->FreeAllBuffers();
         File->BeginChange();
         File->ReleaseBuffer(Get(2));
         File->UndoChange();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Way);
    Make(6);
    File->ReleaseBuffer(Get(1));
    File->ReleaseBuffer(Get(2));
    ASSERT_EQ(File->MostRecent()->BlockNumber(), 2);
    c.Remove();
    ASSERT_EQ(File->FindBuffer(2), nullptr);
    File->WriteAt(HeaderBytes + BlockBytes, Changed(2).data(), BlockBytes);
    const std::int64_t reads = File->Stats().DiskReads;
    TBuffer* b = Get(2);
    EXPECT_EQ(File->Stats().DiskReads, reads + 1);
    EXPECT_EQ(Contents(b), Changed(2));
    EXPECT_EQ(File->MostRecent(), b);
    EXPECT_EQ(File->FindBuffer(2), b);
    File->ReleaseBuffer(b);
    EXPECT_TRUE(File->DirtyListMatchesCache());
    EXPECT_TRUE(File->ReusableChainMatchesCache());
  }
}

TEST_F(Cache, AFullTableCannotGrow) {
  Make(2);
  Engine.SetLargeFileSupport(false);
  File->Blocks = 250'000'000;  // 4 GB of 16-byte blocks: past the limit
  TBuffer* b = nullptr;
  EXPECT_EQ(EngineErrorCode([&] { File->GetBuffer(&Client, -1, 250'000'001, false, 0, b); }), BRISEL_TABLEFULL);
  EXPECT_EQ(File->BufferCount(), 0);
}

TEST_F(Cache, AChangeByAnotherProcessEmptiesTheCacheOnAMiss) {
  Make(6, 8);
  Client.OnCheck = [&] {
    if (!File->HeaderChanged()) return false;
    File->FreeAllBuffers();
    return true;
  };
  TBuffer* held = Get(1);  // pinned across the restart
  File->ReleaseBuffer(Get(2));
  EXPECT_EQ(Client.Checks, 2);

  // Another process (its own engine and registry) rewrites block 3 and
  // stamps the header.
  TDataEngine otherEngine;
  TTestTable otherTable;
  TTestFile other(otherEngine, otherTable);
  other.SetFileName(Name);
  other.Open();
  other.ReadHeader();
  other.WriteAt(HeaderBytes + 2 * BlockBytes, Changed(3).data(), BlockBytes);
  other.WriteHeader(true);

  TBuffer* b = held;
  EXPECT_FALSE(File->GetBuffer(&Client, -1, 3, false, 0, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(File->BufferCount(), 0);
  File->ReleaseBuffer(held);  // still safe: freed now, not before
  ASSERT_TRUE(File->GetBuffer(&Client, -1, 3, false, 0, b)) << "the operation starts again";
  EXPECT_EQ(Contents(b), Changed(3));
  File->ReleaseBuffer(b);

  // With strict change detection the cursor has compared already.
  Client.Strict = true;
  const int checks = Client.Checks;
  File->ReleaseBuffer(Get(4));
  EXPECT_EQ(Client.Checks, checks);
}

TEST_F(Cache, ShortReadsOnlyWhereThisProcessAppended) {
  struct TCase {
    bool Exclusive, Transaction, Written, Allowed;
  };
  const TCase cases[] = {
      {false, false, false, false}, {false, false, true, false}, {true, false, false, false},
      {true, false, true, true},    {false, true, true, true},   {false, true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exclusive " << c.Exclusive << " transaction " << c.Transaction << " written "
                                      << c.Written);
    Make(10, 64, c.Exclusive);
    File->Blocks = 12;  // two appended blocks not on disk yet
    Table.Transaction = c.Transaction;
    Table.Written = c.Written;
    Client.ReadAhead = 3;
    TBuffer* b = nullptr;
    const int code = EngineErrorCode([&] { File->GetBuffer(&Client, -1, 10, true, 1, b); });
    if (c.Allowed) {
      ASSERT_EQ(code, 0);
      EXPECT_EQ(Contents(b), Original(10));
      EXPECT_EQ(File->BufferCount(), 1) << "only whole blocks read count";
      File->ReleaseBuffer(b);
    } else {
      EXPECT_EQ(code, BRISEL_READERR);
      EXPECT_EQ(File->BufferCount(), 0);
    }
    File.reset();
  }
}

TEST_F(Cache, FailedWriteBackLeavesTheBuffersDirty) {
  Make(10);
  for (std::int32_t n : {1, 2, 3}) Change(n);
  OsInjectFault(TOsCall::Write, EIO);
  EXPECT_EQ(EngineErrorCode([&] { File->WriteDirtyBuffers(false); }), BRISEL_WRITEERR);
  for (std::int32_t n : {1, 2, 3}) {
    EXPECT_TRUE(File->FindBuffer(n)->Dirty());
    EXPECT_EQ(OnDisk(n), Original(n));
  }
  // Making room fails the same way, and the request leaves no trace.
  OsInjectFault(TOsCall::Write, ENOSPC);
  TBuffer* b = nullptr;
  EXPECT_EQ(EngineErrorCode([&] { File->GetBuffer(&Client, -1, 7, false, 0, b); }), BRISEL_WRITEERR);
  EXPECT_EQ(File->FindBuffer(7), nullptr);
  EXPECT_EQ(File->BufferCount(), 3);

  OsClearFaults();
  for (std::int32_t n : {1, 2, 3}) {
    TBuffer* again = Get(n);
    EXPECT_EQ(Contents(again), Changed(n)) << "the cache still has the data";
    File->ReleaseBuffer(again);
  }
  TBuffer* seven = Get(7);
  EXPECT_EQ(Contents(seven), Original(7));
  File->ReleaseBuffer(seven);
  for (std::int32_t n : {1, 2, 3}) EXPECT_EQ(OnDisk(n), Changed(n));
}

TEST_F(Cache, FailedReadLeavesTheCacheAsItWas) {
  Make(10, 8);
  File->ReleaseBuffer(Get(1));
  Client.ReadAhead = 4;
  OsInjectFault(TOsCall::Read, EIO);
  TBuffer* b = nullptr;
  EXPECT_EQ(EngineErrorCode([&] { File->GetBuffer(&Client, -1, 5, true, 1, b); }), BRISEL_READERR);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(File->BufferCount(), 1);
  EXPECT_EQ(File->FindBuffer(5), nullptr);
  OsClearFaults();
  ASSERT_TRUE(File->GetBuffer(&Client, -1, 5, true, 1, b));
  EXPECT_EQ(Contents(b), Original(5));
  EXPECT_EQ(Contents(File->FindBuffer(8)), Original(8));
  File->ReleaseBuffer(b);
}

TEST_F(Cache, APinnedDirtyBufferAtAFlushIsCorruption) {
  Make(4);
  TBuffer* b = Get(2);
  b->MarkDirty();
  EXPECT_EQ(EngineErrorCode([&] { File->WriteDirtyBuffers(false); }), BRISEL_FILECORRUPT);
  EXPECT_FALSE(File->WriteDirtyBuffers(true)) << "making room passes it by";
  File->ReleaseBuffer(b);
  EXPECT_TRUE(File->WriteDirtyBuffers(false));
}

TEST_F(Cache, CloseDropsEveryBuffer) {
  Make(4);
  Change(1);
  TBuffer* held = Get(2);
  File->Close();
  EXPECT_EQ(File->BufferCount(), 0);
  EXPECT_EQ(OnDisk(1), Original(1)) << "dirty buffers are dropped, not written";
  File->ReleaseBuffer(held);
}

// A reset keeps what is cached and only moves the limits; afterwards the
// cache serves each block's own bytes whether its index grows well past
// what it held at the reset (many blocks under a large limit) or replaces
// under a small one.
TEST_F(Cache, AfterAResetEveryBlockComesBackWithItsOwnBytes) {
  struct TCase {
    std::int32_t LimitBefore, LimitAfter;
  };
  // 120 blocks: their original bytes (n) and changed bytes (0x80 + n) are
  // all distinct, so a block served in another's place shows.
  constexpr std::int32_t blockCount = 120;
  const TCase cases[] = {{3, 200}, {200, 3}, {64, 64}, {200, 200}, {1, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.LimitBefore << " -> " << c.LimitAfter);
    Make(blockCount, c.LimitBefore);
    const std::int32_t firstPass = std::min(c.LimitBefore, blockCount);
    std::vector<std::vector<std::uint8_t>> model(1);
    for (std::int32_t n = 1; n <= blockCount; ++n) model.push_back(Original(n));
    for (std::int32_t n = 1; n <= firstPass; ++n) {
      if (n % 3 == 0) {
        Change(n);
        model[static_cast<std::size_t>(n)] = Changed(n);
      } else {
        File->ReleaseBuffer(Get(n));
      }
    }
    const std::vector<std::int32_t> dirtyBefore = File->DirtyBlocks();
    const std::int32_t countBefore = File->BufferCount();

    File->MaxBuffers = c.LimitAfter;
    File->ResetCache();
    EXPECT_EQ(File->BufferLimit(), c.LimitAfter);
    EXPECT_EQ(File->BufferCount(), countBefore) << "a reset drops nothing";
    EXPECT_EQ(File->DirtyBlocks(), dirtyBefore);
    for (std::int32_t n = 1; n <= firstPass; ++n) ASSERT_NE(File->FindBuffer(n), nullptr) << n;

    // Every block twice, in a scattered order.
    const std::int64_t hitsBefore = File->Stats().Hits;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int32_t k = 0; k < blockCount; ++k) {
        const std::int32_t n = 1 + (k * 37 + pass * 11) % blockCount;
        TBuffer* b = Get(n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->BlockNumber(), n);
        EXPECT_EQ(Contents(b), model[static_cast<std::size_t>(n)]) << n;
        File->ReleaseBuffer(b);
      }
    }
    if (c.LimitAfter >= blockCount) {
      EXPECT_EQ(File->Stats().Hits - hitsBefore, firstPass + blockCount) << "what the reset kept, then everything";
      EXPECT_EQ(File->BufferCount(), blockCount);
    } else {
      // A lower limit trims nothing by itself; misses then replace.
      EXPECT_LE(File->BufferCount(), std::max(countBefore, c.LimitAfter));
    }
    ExpectDirty(ScannedDirty());
    File->WriteDirtyBuffers(false);
    for (std::int32_t n = 1; n <= blockCount; ++n) EXPECT_EQ(OnDisk(n), model[static_cast<std::size_t>(n)]) << n;
    File->Close();
    if (HasFailure()) return;
  }
}

// Emptying leaves the file ending at its header, however the file was
// written or cut since it was last emptied, shared or exclusive, and the
// header's bytes stay.
TEST_F(Cache, EmptyingCutsBackToTheHeaderWhateverHappenedSince) {
  const std::vector<std::uint8_t> block(BlockBytes, 0x5A);
  struct TCase {
    const char* Name;
    std::function<void()> Steps;
  };
  const TCase cases[] = {
      {"nothing", [] {}},
      {"a block appended and written back",
       [&] {
         TBuffer* b = Get(File->Blocks + 1);
         b->PutData(block.data());
         File->ReleaseBuffer(b);
         EXPECT_TRUE(File->WriteDirtyBuffers(false));
       }},
      {"the header written", [&] { File->WriteHeader(true); }},
      {"the header written, then bytes past it",
       [&] {
         File->WriteHeader(true);
         File->WriteAt(HeaderBytes, block.data(), BlockBytes);
       }},
      {"bytes straddling the end of the header", [&] { File->WriteAt(HeaderBytes - 4, block.data(), BlockBytes); }},
      {"bytes far past the end", [&] { File->WriteAt(HeaderBytes + 1000, block.data(), BlockBytes); }},
      {"cut inside the header", [&] { File->WriteAt(100, nullptr, 0); }},
      {"closed, grown by another hand, opened",
       [&] {
         File->Close();
         auto bytes = ReadWholeFile(Name);
         bytes.insert(bytes.end(), block.begin(), block.end());
         WriteWholeFile(Name, bytes);
         File->Open();
       }},
      {"rebuilt from an image of a longer file",
       [&] {
         const std::string source = Folder / "Longer.dat";
         WriteWholeFile(source, std::vector<std::uint8_t>(HeaderBytes + 3 * BlockBytes, 7));
         TEngineFile longer(Engine);
         longer.SetFileName(source);
         longer.Open();
         longer.CompressToFile(Folder / "Longer.img", 1);
         longer.Close();
         File->DecompressFromFile(Folder / "Longer.img");
       }},
  };
  for (const bool exclusive : {false, true}) {
    Make(4, 8, exclusive);
    File->EmptyFile();
    File->FreeAllBuffers();
    File->Blocks = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.Name << (exclusive ? ", exclusive" : ", shared"));
      c.Steps();
      const auto before = ReadWholeFile(Name);
      File->EmptyFile();
      File->FreeAllBuffers();
      File->Blocks = 0;
      const auto after = ReadWholeFile(Name);
      ASSERT_EQ(after.size(), static_cast<std::size_t>(HeaderBytes));
      const std::size_t kept = std::min<std::size_t>(before.size(), HeaderBytes);
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(kept), before.begin()))
          << "the header's bytes stay";
    }
    File->Close();
  }
}

// A file filled by appends, emptied (its buffers dropped, its count back to
// zero) and filled again, as a result table is at every run: each fill
// serves every block of its own, appended cleared and then written, and
// nothing past its end; what reaches the disk is the last fill's bytes.
// The refills are the same size, smaller, larger, and after the cache was
// emptied twice in a row.
TEST_F(Cache, AFileEmptiedAndFilledAgainServesEveryBlockOfTheNewFill) {
  Make(0, 20'000, true);
  auto fill = [&](std::int32_t count, std::uint8_t tag) {
    for (std::int32_t n = 1; n <= count; ++n) {
      TBuffer* b = Get(n);
      ASSERT_EQ(b->BlockNumber(), n);
      ASSERT_EQ(Contents(b), std::vector<std::uint8_t>(BlockBytes, 0)) << "block " << n << " appended cleared";
      std::vector<std::uint8_t> bytes(BlockBytes, tag);
      std::memcpy(bytes.data(), &n, sizeof n);
      b->PutData(bytes.data());
      File->ReleaseBuffer(b);
    }
    ASSERT_EQ(File->Blocks, count);
    for (std::int32_t n = 1; n <= count; ++n) {
      const TBuffer* b = File->FindBuffer(n);
      ASSERT_NE(b, nullptr) << "block " << n;
      std::int32_t stored = 0;
      std::memcpy(&stored, b->Data(), sizeof stored);
      ASSERT_EQ(stored, n);
      ASSERT_EQ(b->Data()[BlockBytes - 1], tag);
    }
    for (std::int32_t n = count + 1; n <= count + 70; ++n) ASSERT_EQ(File->FindBuffer(n), nullptr) << "block " << n;
    EXPECT_EQ(File->BufferCount(), count);
    EXPECT_TRUE(File->DirtyListMatchesCache());
    EXPECT_TRUE(File->ReusableChainMatchesCache());
  };
  auto empty = [&] {
    File->FreeAllBuffers();
    File->EmptyFile();
    File->Blocks = 0;
  };
  struct TStep {
    std::int32_t Count;
    bool EmptiedTwice;
  };
  const TStep steps[] = {{10'000, false}, {10'000, false}, {300, false}, {12'500, false}, {12'500, true}, {64, false}};
  std::uint8_t tag = 0x10;
  for (const TStep& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.Count << " blocks" << (step.EmptiedTwice ? ", emptied twice" : ""));
    empty();
    if (step.EmptiedTwice) empty();
    EXPECT_EQ(File->FindBuffer(1), nullptr);
    fill(step.Count, ++tag);
  }
  File->WriteDirtyBuffers(false);
  for (std::int32_t n : {1, 33, 64}) {
    auto bytes = OnDisk(n);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(BlockBytes));
    std::int32_t stored = 0;
    std::memcpy(&stored, bytes.data(), sizeof stored);
    EXPECT_EQ(stored, n);
    EXPECT_EQ(bytes[BlockBytes - 1], tag);
  }
  EXPECT_TRUE(OnDisk(65).empty());
}

// Appending through a small cache outside a transaction: each new block
// past the limit first writes the dirty run back and takes the least
// recently used buffer, so every appended block reaches the disk with its
// own bytes, and a block read again after leaving the cache comes back
// from the disk. The same appends after a drop of the whole cache (dirty
// blocks lost, as a rollback of the appends leaves it) go on from the
// count the file has.
TEST_F(Cache, AppendingPastTheLimitWritesBackAndReusesTheLeastRecent) {
  Make(0, 3);
  for (std::int32_t n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    Change(n);
    EXPECT_LE(File->BufferCount(), 3);
    if (n > 3) {
      EXPECT_EQ(ChainFromMostRecent(), (std::vector<std::int32_t>{n, n - 1, n - 2}));
      EXPECT_EQ(OnDisk(n - 3), Changed(n - 3)) << "written back before its buffer was taken";
    }
    ASSERT_TRUE(File->DirtyListMatchesCache());
    ASSERT_TRUE(File->ReusableChainMatchesCache());
  }
  EXPECT_EQ(File->Stats().Appends, 10);
  File->WriteDirtyBuffers(false);
  for (std::int32_t n = 1; n <= 10; ++n) EXPECT_EQ(OnDisk(n), Changed(n)) << n;
  TBuffer* again = Get(2);
  EXPECT_EQ(Contents(again), Changed(2));
  File->ReleaseBuffer(again);

  // Appends in a transaction stay dirty (the limit grows instead), then
  // the whole cache is dropped and the count set back; appending again
  // serves cleared blocks, never the dropped bytes.
  Table.Transaction = true;
  for (std::int32_t n = 11; n <= 16; ++n) Change(n);
  EXPECT_EQ(File->DirtyBlocks(), (std::vector<std::int32_t>{11, 12, 13, 14, 15, 16}));
  File->FreeAllBuffers();
  File->Blocks = 10;
  Table.Transaction = false;
  for (std::int32_t n = 11; n <= 16; ++n) {
    SCOPED_TRACE(n);
    TBuffer* b = Get(n);
    EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(BlockBytes, 0));
    b->PutData(Original(n).data());
    File->ReleaseBuffer(b);
    ASSERT_TRUE(File->DirtyListMatchesCache());
    ASSERT_TRUE(File->ReusableChainMatchesCache());
  }
  File->WriteDirtyBuffers(false);
  for (std::int32_t n = 11; n <= 16; ++n) EXPECT_EQ(OnDisk(n), Original(n)) << n;
}

// A write-back cleans its buffers in block order, and each finds its place
// in the reusable chain from its neighbours in the recency chain, whichever
// end of the cache the lowest block lies at: blocks appended (or changed)
// in ascending order past the limit, so that the oldest is the lowest, and
// changed in descending order, so that it is the highest. The chain is
// never walked whole to be put in order again, and replacement still takes
// the least recently used clean buffer, whose block was written first.
TEST_F(Cache, AWriteBackInBlockOrderPlacesEveryCleanedBufferWithoutRebuildingTheReusableChain) {
  struct TCase {
    const char* Name;
    std::int32_t FileBlocks;
    bool Descending;
  };
  const TCase cases[] = {{"appended past the limit", 0, false},
                         {"changed in ascending order", 300, false},
                         {"changed in descending order", 300, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(c.FileBlocks, 40);
    for (std::int32_t k = 0; k < 250; ++k) {
      const std::int32_t n = c.FileBlocks == 0 ? k + 1 : c.Descending ? c.FileBlocks - k : k + 1;
      Change(n);
      ASSERT_TRUE(File->DirtyListMatchesCache());
      if (k % 7 == 0) {
        ASSERT_TRUE(File->ReusableChainMatchesCache()) << k;
      }
    }
    EXPECT_GE(File->Stats().BlocksWritten, 200) << "the cache was written back many times";
    EXPECT_EQ(File->Stats().ReusableRebuilds, 0);
    // A last write-back of everything still dirty, then replacement takes
    // the clean buffers from the least recently used on.
    File->WriteDirtyBuffers(false);
    EXPECT_EQ(File->Stats().ReusableRebuilds, 0);
    ASSERT_TRUE(File->ReusableChainMatchesCache());
    const std::vector<std::int32_t> chain = ChainFromMostRecent();
    ASSERT_EQ(chain.size(), 40u);
    for (std::size_t i = 0; i < 5; ++i) {
      TBuffer* victim = File->NextVictim();
      ASSERT_NE(victim, nullptr);
      EXPECT_EQ(victim->BlockNumber(), chain[chain.size() - 1 - i]);
      Change(c.FileBlocks == 0 ? 251 + static_cast<std::int32_t>(i)
             : c.Descending    ? 1 + static_cast<std::int32_t>(i)
                               : 300 - static_cast<std::int32_t>(i));
    }
    for (std::int32_t n = 1; n <= 250; ++n) {
      const std::int32_t block = c.FileBlocks == 0 ? n : c.Descending ? c.FileBlocks + 1 - n : n;
      ASSERT_EQ(OnDisk(block), Changed(block)) << block;
    }
    File.reset();
  }
}

// A floor above the file's own limit (a private result's budget) holds
// that many blocks before any is written back or replaced, through resets
// and trims, while the read-ahead stays the file's own; a floor of 0, or
// the file's closing, gives the cache its own limit back.
TEST_F(Cache, AFloorAboveTheLimitHoldsThatManyBlocksThroughResetsAndTrims) {
  Make(0, 3);
  File->SetLimitFloor(6);
  EXPECT_EQ(File->BufferLimit(), 6);
  for (std::int32_t n = 1; n <= 6; ++n) Change(n);
  EXPECT_EQ(File->Stats().DiskWrites, 0) << "six appended blocks fit";
  EXPECT_EQ(File->DirtyBlocks(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  File->ResetCache();
  File->TrimCache();
  EXPECT_EQ(File->BufferLimit(), 6);
  EXPECT_EQ(File->MaxReadAhead(), 1) << "half the file's own limit";
  Change(7);
  EXPECT_EQ(File->Stats().BlocksWritten, 6) << "past the floor the run is written back";
  EXPECT_EQ(File->BufferCount(), 6);
  EXPECT_EQ(File->FindBuffer(1), nullptr);

  File->SetLimitFloor(2);
  EXPECT_EQ(File->BufferLimit(), 6) << "no lower than the buffers cached";
  File->WriteDirtyBuffers(false);
  File->TrimCache();
  EXPECT_EQ(File->BufferLimit(), 3) << "a floor below the own limit is no floor";
  EXPECT_EQ(File->BufferCount(), 3);
  for (std::int32_t n = 1; n <= 7; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(Contents(b), Changed(n)) << n;
    File->ReleaseBuffer(b);
  }

  File->SetLimitFloor(6);
  File->Close();
  File->Open();
  File->ResetCache();
  EXPECT_EQ(File->LimitFloor(), 0);
  EXPECT_EQ(File->BufferLimit(), 3);
}

// Blocks left cached past an end that moved back (a header reset without a
// drop): appending there again replaces each stale buffer with a cleared
// one, for blocks at, below and above the highest cached.
TEST_F(Cache, AppendingOverBlocksLeftCachedPastTheEndStartsThemCleared) {
  Make(0, 100);
  for (std::int32_t n = 1; n <= 5; ++n) Change(n);
  File->WriteDirtyBuffers(false);
  File->Blocks = 2;
  for (std::int32_t n = 3; n <= 7; ++n) {
    SCOPED_TRACE(n);
    TBuffer* b = Get(n);
    EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(BlockBytes, 0));
    EXPECT_EQ(File->FindBuffer(n), b);
    File->ReleaseBuffer(b);
  }
  EXPECT_EQ(File->BufferCount(), 7);
  EXPECT_EQ(Contents(File->FindBuffer(2)), Changed(2)) << "a block below the end keeps its bytes";
  EXPECT_TRUE(File->DirtyListMatchesCache());
  EXPECT_TRUE(File->ReusableChainMatchesCache());
}

// AppendBuffer serves a caller that writes the whole buffer: a buffer of a
// kind whose load writes all it shows may come as it was, but one that
// showed bytes past its size now (kept from a larger size) comes cleared,
// and so does every buffer of another kind; so once written, a size grown
// again shows zeros past the written bytes. The block comes pinned,
// appended and out of the reusable chain, and reaches the disk as written.
TEST_F(Cache, AnAppendForAWholeWriteLeavesNothingOldPastWhatItWrites) {
  struct TCase {
    const char* Name;
    bool WholeLoads;
    // The buffer size while the earlier buffers held their blocks, and
    // at the append.
    std::int32_t HeldSize;
    std::int32_t AppendSize;
    // A victim of a full cache rather than a buffer kept by an emptying.
    bool Victim;
  };
  const TCase cases[] = {
      {"a whole-load buffer kept at the same size", true, BlockBytes, BlockBytes, false},
      {"a whole-load buffer kept from a larger size", true, BlockBytes, BlockBytes / 2, false},
      {"a plain buffer kept at the same size", false, BlockBytes, BlockBytes, false},
      {"a plain buffer kept from a larger size", false, BlockBytes, BlockBytes / 2, false},
      {"a whole-load victim at the same size", true, BlockBytes, BlockBytes, true},
      {"a whole-load victim from a larger size", true, BlockBytes, BlockBytes / 2, true},
      {"a plain victim", false, BlockBytes, BlockBytes / 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(0, 3, true);
    File->WholeLoads = c.WholeLoads;
    File->BufferBytes = c.HeldSize;
    for (std::int32_t n = 1; n <= 3; ++n) Change(n);
    File->WriteDirtyBuffers(false);
    if (c.Victim) {
      // Cached, clean and now at the append's size: the least recent
      // (block 1) is the victim.
      for (std::int32_t n = 1; n <= 3; ++n) {
        TBuffer* held = Get(n);
        held->SetBufferSize(c.AppendSize);
        File->ReleaseBuffer(held);
      }
    } else {
      File->FreeAllBuffers();
    }
    File->BufferBytes = c.AppendSize;
    const std::int64_t appends = File->Stats().Appends;

    TBuffer* b = File->AppendBuffer(-1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->BlockNumber(), 4);
    EXPECT_EQ(File->Blocks, 4);
    EXPECT_EQ(File->Stats().Appends, appends + 1);
    EXPECT_EQ(File->FindBuffer(4), b);
    EXPECT_EQ(File->MostRecent(), b);
    EXPECT_EQ(b->PinCount(), 1);
    EXPECT_FALSE(b->Dirty());
    EXPECT_EQ(b->Size(), c.AppendSize);
    EXPECT_TRUE(File->ReusableChainMatchesCache());
    EXPECT_NE(File->NextVictim(), b) << "a pinned buffer is never a victim";
    if (!c.WholeLoads) {
      EXPECT_EQ(Contents(b), std::vector<std::uint8_t>(c.AppendSize, 0)) << "cleared";
    }

    std::vector<std::uint8_t> written(static_cast<std::size_t>(c.AppendSize), 0x5A);
    b->PutData(written.data());
    b->SetBufferSize(BlockBytes);
    written.resize(BlockBytes, 0);
    EXPECT_EQ(Contents(b), written) << "nothing of the buffer's old bytes past those written";
    File->ReleaseBuffer(b);
    ExpectDirty({4});
    EXPECT_TRUE(File->ReusableChainMatchesCache());
    File->WriteDirtyBuffers(false);
    EXPECT_EQ(OnDisk(4), written);
    EXPECT_TRUE(File->ReusableChainMatchesCache());
    File->Close();
  }
}

// The list of dirty buffers against a walk over every block: after each way
// a buffer turns dirty, turns clean or leaves the cache, the two agree, and
// a flush writes exactly the listed blocks with the cached bytes.
TEST_F(Cache, TheDirtyListFollowsEveryWayABufferTurnsDirtyOrLeaves) {
  struct TCase {
    const char* Name;
    std::function<void()> Steps;
    std::vector<std::int32_t> Dirty;
  };
  std::vector<TBuffer*> held;  // released after the flush
  const TCase cases[] = {
      {"marked dirty three times",
       [&] {
         TBuffer* b = Get(2);
         b->MarkDirty();
         b->MarkDirty();
         b->PutData(Changed(2).data());
         File->ReleaseBuffer(b);
       },
       {2}},
      {"written back, then dirtied again",
       [&] {
         Change(2);
         Change(5);
         EXPECT_TRUE(File->WriteDirtyBuffers(false));
         ExpectDirty({});
         TBuffer* b = Get(2);
         b->Data()[0] = 0x11;
         b->MarkDirty();
         File->ReleaseBuffer(b);
       },
       {2}},
      {"dropped by FreeAllBuffers",
       [&] {
         Change(1);
         Change(2);
         File->FreeAllBuffers();
       },
       {}},
      {"orphaned while pinned, then written by its holder",
       [&] {
         held.push_back(Get(3));
         Change(1);
         File->FreeAllBuffers();
         held.back()->PutData(Changed(3).data());
         Change(4);
       },
       {4}},
      {"fetched again after FreeAllBuffers",
       [&] {
         Change(4);
         File->FreeAllBuffers();
         Change(4);
       },
       {4}},
      {"a clean buffer reused for another block",
       [&] {
         Change(1);
         File->WriteDirtyBuffers(false);
         File->ReleaseBuffer(Get(2));
         File->ReleaseBuffer(Get(3));
         TBuffer* first = File->FindBuffer(1);
         TBuffer* four = Get(4);
         EXPECT_EQ(four, first);
         four->PutData(Changed(4).data());
         File->ReleaseBuffer(four);
       },
       {4}},
      {"cleared and reloaded in place",
       [&] {
         Change(1);
         Change(2);
         Change(3);
         File->FindBuffer(1)->Clear(-1);
         File->FindBuffer(2)->LoadImage(Original(2));
       },
       {3}},
      {"copies and stray buffers of the file are never listed",
       [&] {
         Change(1);
         TBuffer copy(*File);
         copy.Assign(*File->FindBuffer(1));
         copy.MarkDirty();
         TBuffer stray(*File);
         stray.SetBlockNumber(2);
         stray.PutData(Changed(2).data());
         ExpectDirty({1});
         // Assigned onto cached buffers, the copy's flag counts.
         File->ReleaseBuffer(Get(3));
         TBuffer* three = File->FindBuffer(3);
         stray.SetBlockNumber(3);
         three->Assign(stray);
         TBuffer clean(*File);
         clean.SetBlockNumber(1);
         File->FindBuffer(1)->Assign(clean);
       },
       {3}},
      {"a failed write-back keeps them listed",
       [&] {
         for (std::int32_t n : {1, 2, 3}) Change(n);
         Faults.Inject(TOsCall::Write, EIO, 1, 0);
         EXPECT_EQ(EngineErrorCode([&] { File->WriteDirtyBuffers(false); }), BRISEL_WRITEERR);
         Faults.Clear();
       },
       {1, 2, 3}},
      {"making room passes a pinned one by",
       [&] {
         held.push_back(Get(1));
         held.back()->PutData(Changed(1).data());
         Change(2);
         Change(3);
         File->ReleaseBuffer(Get(4));
         ExpectDirty({1});
         File->ReleaseBuffer(held.back());
         held.pop_back();
       },
       {1}},
      {"an undone change restores the dirty and drops the rest",
       [&] {
         Change(1);
         File->BeginChange();
         TBuffer* b = Get(1);
         b->Data()[0] = 0x22;
         b->MarkDirty();
         File->ReleaseBuffer(b);
         Change(2);
         held.push_back(Get(3));
         held.back()->PutData(Changed(3).data());
         File->UndoChange();
         EXPECT_EQ(Contents(File->FindBuffer(1)), Changed(1));
       },
       {1}},
      {"an undone change whose blocks were flushed",
       [&] {
         Change(1);
         File->BeginChange();
         Change(2);
         File->NoteUnfetchedDirtyBlocks();
         EXPECT_TRUE(File->WriteDirtyBuffers(false));
         ExpectDirty({});
         File->UndoChange();
       },
       {1}},
      {"undone while its block was dropped and fetched again",
       [&] {
         Change(1);
         File->BeginChange();
         Change(1);
         File->FreeAllBuffers();
         File->ReleaseBuffer(Get(1));
         File->UndoChange();
       },
       {1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(10);
    c.Steps();
    ExpectDirty(c.Dirty);
    std::vector<std::vector<std::uint8_t>> cached;
    for (std::int32_t n : c.Dirty) cached.push_back(Contents(File->FindBuffer(n)));
    const std::int64_t written = File->Stats().BlocksWritten;
    File->WriteDirtyBuffers(false);
    EXPECT_EQ(File->Stats().BlocksWritten - written, static_cast<std::int64_t>(c.Dirty.size()));
    for (std::size_t i = 0; i < c.Dirty.size(); ++i) EXPECT_EQ(OnDisk(c.Dirty[i]), cached[i]) << c.Dirty[i];
    ExpectDirty({});
    for (TBuffer* b : held) File->ReleaseBuffer(b);
    held.clear();
    File.reset();
  }
}

// Random work on a small cache against a model of each block's content:
// the list always agrees with a walk over the cache, reads return the
// model's bytes and a flush puts the model on disk.
TEST_F(Cache, TheDirtyListAgreesWithTheCacheUnderRandomWork) {
  std::mt19937 rng(20261213);
  // Exclusive and written: read-ahead may run past the disk's end into
  // blocks appended in the cache only.
  Make(12, 4, true);
  Table.Written = true;
  Client.ReadAhead = 3;
  std::vector<std::vector<std::uint8_t>> model(1);  // index 0 unused
  for (std::int32_t n = 1; n <= 12; ++n) model.push_back(Original(n));
  auto pick = [&] { return static_cast<std::int32_t>(1 + rng() % (model.size() - 1)); };
  auto write = [&](std::int32_t n) {
    TBuffer* b = Get(n);
    ASSERT_NE(b, nullptr);
    b->Data()[rng() % BlockBytes] = static_cast<std::uint8_t>(rng());
    b->MarkDirty();
    if (rng() % 2) b->MarkDirty();
    model[static_cast<std::size_t>(n)] = Contents(b);
    File->ReleaseBuffer(b);
  };
  auto diskAsModel = [&] {
    for (std::size_t n = 1; n < model.size(); ++n) model[n] = OnDisk(static_cast<std::int32_t>(n));
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2: write(pick()); break;
      case 3: {
        const std::int32_t n = pick();
        TBuffer* b = Get(n, static_cast<std::uint8_t>(rng() % 3), true);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Contents(b), model[static_cast<std::size_t>(n)]);
        File->ReleaseBuffer(b);
        break;
      }
      case 4:
        File->WriteDirtyBuffers(false);
        for (std::size_t n = 1; n < model.size(); ++n) ASSERT_EQ(OnDisk(static_cast<std::int32_t>(n)), model[n]) << n;
        break;
      case 5:
        if (rng() % 4 == 0) {
          // Appended blocks never written are gone with the cache, as a
          // table's header read again would say.
          File->FreeAllBuffers();
          File->Blocks = static_cast<std::int32_t>((ReadWholeFile(Name).size() - HeaderBytes) / BlockBytes);
          model.resize(static_cast<std::size_t>(File->Blocks) + 1);
          diskAsModel();
        } else {
          File->TrimCache();
        }
        break;
      case 6:
        if (model.size() < 40) {
          TBuffer* b = Get(static_cast<std::int32_t>(model.size()));
          b->PutData(Changed(static_cast<std::int32_t>(model.size())).data());
          model.push_back(Contents(b));
          File->ReleaseBuffer(b);
        }
        break;
      default: {
        // A change of a few blocks, kept or undone.
        const auto before = model;
        File->BeginChange();
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) write(pick());
        if (rng() % 2) {
          File->EndChange();
        } else {
          File->UndoChange();
          model = before;
        }
        break;
      }
    }
    ExpectDirty(ScannedDirty());
    if (HasFailure()) return;
  }
}

// Replacement takes the least recently used clean, unpinned buffer. The
// cache keeps those buffers in a chain of their own; under random work with
// pins held across steps, transactions that leave everything dirty, undone
// changes, write-backs, trims and appends, the chain's victim is always the
// one a walk from the least recent end finds, and a miss past the limit
// reuses exactly that buffer.
TEST_F(Cache, ReplacementTakesTheLeastRecentCleanUnpinnedBufferUnderRandomWork) {
  std::mt19937 rng(20261214);
  Make(60, 6, true);
  Table.Written = true;
  Client.ReadAhead = 2;
  auto walkedVictim = [&]() -> TBuffer* {
    for (TBuffer* b = File->LeastRecent(); b; b = b->Prior())
      if (!b->Dirty() && b->PinCount() == 0) return b;
    return nullptr;
  };
  std::vector<TBuffer*> held;
  auto pick = [&] { return static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(File->Blocks)); };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // A read; past the limit a miss must reuse the walk's victim.
        const std::int32_t n = pick();
        const bool readAhead = rng() % 2 == 0;
        TBuffer* expected = !readAhead && File->FindBuffer(n) == nullptr && File->BufferCount() >= File->BufferLimit()
                                ? walkedVictim()
                                : nullptr;
        const std::int32_t expectedBlock = expected ? expected->BlockNumber() : 0;
        TBuffer* b = Get(n, static_cast<std::uint8_t>(rng() % 3), readAhead);
        ASSERT_NE(b, nullptr);
        if (expected) {
          EXPECT_EQ(b, expected) << "the victim's buffer serves the miss";
          EXPECT_EQ(File->FindBuffer(expectedBlock), nullptr) << expectedBlock;
        }
        if (rng() % 4 == 0)
          held.push_back(b);
        else
          File->ReleaseBuffer(b);
        break;
      }
      case 4:
      case 5: {
        TBuffer* b = Get(pick());
        ASSERT_NE(b, nullptr);
        b->Data()[0] = static_cast<std::uint8_t>(rng());
        b->MarkDirty();
        File->ReleaseBuffer(b);
        break;
      }
      case 6:
        if (!held.empty()) {
          const std::size_t at = rng() % held.size();
          File->ReleaseBuffer(held[at]);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 7:
        if (!Table.Transaction && !File->ChangeActive() && held.empty()) {
          File->WriteDirtyBuffers(false);
          if (rng() % 2) File->TrimCache();
        }
        break;
      case 8:
        if (!File->ChangeActive()) Table.Transaction = !Table.Transaction;
        break;
      case 9:
        if (File->ChangeActive()) {
          if (rng() % 2)
            File->EndChange();
          else
            File->UndoChange();
        } else if (held.empty()) {
          File->BeginChange();
        }
        break;
      case 10:
        if (File->Blocks < 200 && !File->ChangeActive()) {
          TBuffer* b = Get(File->Blocks + 1);
          ASSERT_NE(b, nullptr);
          b->PutData(Changed(File->Blocks).data());
          File->ReleaseBuffer(b);
        }
        break;
      default:
        // Many blocks at once: a scan that fills the cache.
        for (int k = 0; k < 20; ++k) File->ReleaseBuffer(Get(pick()));
        break;
    }
    ASSERT_TRUE(File->ReusableChainMatchesCache());
    ASSERT_EQ(File->NextVictim(), walkedVictim());
  }
  for (TBuffer* b : held) File->ReleaseBuffer(b);
  EXPECT_TRUE(File->ReusableChainMatchesCache());
  EXPECT_EQ(File->NextVictim(), walkedVictim());
}

TEST(BufferLimits, BytesOverBufferAndObjectSize) {
  struct TCase {
    std::int32_t Bytes, Count, BufferSize, ObjectSize, Limit;
  };
  const TCase cases[] = {
      {32768, 8192, 100, 28, 256}, {32768, 100, 10, 6, 100}, {32768, 8192, 40000, 28, 1},
      {32768, 8192, 0, 28, 8192},  {32768, 0, 0, 28, 1},     {65536, 8192, 4083, 56, 15},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TBufferedFile::BufferLimitFor(c.Bytes, c.Count, c.BufferSize, c.ObjectSize), c.Limit)
        << c.Bytes << " " << c.Count << " " << c.BufferSize << " " << c.ObjectSize;
  }
}

TEST(Buffers, SizesCopiesAndComparisons) {
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  TBuffer a(file), b(file);
  EXPECT_EQ(a.Size(), BlockBytes);
  const auto bytes = Changed(3);
  a.PutData(bytes.data());
  a.SetBlockNumber(3);
  EXPECT_TRUE(a.Dirty());
  EXPECT_TRUE(a.SameData(bytes.data()));
  EXPECT_FALSE(a.SameAs(b));
  b.Assign(a);
  EXPECT_TRUE(b.SameAs(a));
  EXPECT_EQ(b.BlockNumber(), 3);
  EXPECT_TRUE(b.Dirty());
  b.SetBufferSize(8);
  EXPECT_EQ(b.Capacity(), BlockBytes) << "the capacity never shrinks";
  EXPECT_FALSE(a.SameAs(b)) << "a shorter buffer is not the same";
  EXPECT_TRUE(b.SameAs(a));
  b.SetBufferSize(40);
  EXPECT_EQ(b.Capacity(), 40);
  EXPECT_EQ(b.Data()[39], 0);
  EXPECT_THROW(b.SetBufferSize(65536), std::length_error);
  b.Clear(-1);
  EXPECT_FALSE(b.Dirty());
  EXPECT_EQ(b.Data()[0], 0);
}

TEST(Buffers, AClearZeroesEveryByteASizeSinceTheLastClearExposed) {
  // A clear writes only the bytes a size exposed since the last one: each
  // case writes ones at the sizes given, then clears at the last size and
  // grows the buffer again; no byte of the old contents may show.
  struct TCase {
    std::vector<std::int32_t> Sizes;
  };
  const std::vector<TCase> cases = {
      {{40}}, {{40, 8}}, {{8, 40, 0}}, {{40, 0, 16}}, {{0}},
  };
  for (const TCase& c : cases) {
    TDataEngine engine;
    TTestTable table;
    TTestFile file(engine, table);
    file.BufferBytes = 0;
    TBuffer buffer(file);
    for (int round = 0; round < 2; ++round) {
      for (const std::int32_t size : c.Sizes) {
        buffer.SetBufferSize(size);
        std::fill_n(buffer.Data(), size, std::uint8_t{0xFF});
      }
      buffer.Clear(-1);
      buffer.SetBufferSize(buffer.Capacity());
      for (std::int32_t i = 0; i < buffer.Capacity(); ++i)
        ASSERT_EQ(buffer.Data()[i], 0) << "byte " << i << ", round " << round << ", sizes from " << c.Sizes.front();
    }
  }
}

TEST(Buffers, AClearZeroesEveryWayOfWritingANewOrJustClearedBuffer) {
  // A clear may skip the zeroing while nothing was written or handed out
  // writable since the buffer was made or last cleared. Every way of
  // writing must still be undone, in a new buffer and right after a clear;
  // a pointer taken before a clear and written through after it counts too.
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  TBuffer source(file);
  const auto bytes = Changed(9);
  source.PutData(bytes.data());
  const std::vector<std::uint8_t> image(static_cast<std::size_t>(BlockBytes), 0x3C);
  struct TCase {
    const char* Way;
    std::function<void(TBuffer&)> Write;
  };
  const TCase cases[] = {
      {"Data", [](TBuffer& b) { b.Data()[BlockBytes - 1] = 1; }},
      {"a pointer kept across a clear",
       [](TBuffer& b) {
         std::uint8_t* kept = b.Data();
         b.Clear(-1);
         kept[BlockBytes / 2] = 1;
       }},
      {"PutData", [&](TBuffer& b) { b.PutData(bytes.data()); }},
      {"Assign", [&](TBuffer& b) { b.Assign(source); }},
      {"LoadImage", [&](TBuffer& b) { b.LoadImage(image); }},
  };
  for (const bool clearedFirst : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Way) + (clearedFirst ? ", after two clears" : ", new buffer"));
      TBuffer buffer(file);
      if (clearedFirst) {
        buffer.Clear(-1);
        buffer.Clear(-1);
      }
      c.Write(buffer);
      buffer.Clear(-1);
      const std::uint8_t* data = std::as_const(buffer).Data();
      EXPECT_TRUE(std::all_of(data, data + buffer.Size(), [](std::uint8_t v) { return v == 0; }));
    }
  }
}

TEST(Buffers, BytesNothingWroteReadAsZeroHoweverTheSizesWent) {
  // A buffer takes its memory when a byte is first asked for, and a copy
  // into a buffer without memory zeroes only what it does not copy. Each
  // case runs its steps on a buffer made at 40 bytes, then reads the whole
  // capacity one way: every byte is what the last write or copy left
  // there, or zero.
  enum class TStep { Size, Write, Copy, Clear, Trim };
  struct TAction {
    TStep Step;
    std::int32_t Size = 0;  // Size: the new size; Copy: the source's size
    std::uint8_t Value = 0;
  };
  struct TCase {
    const char* What;
    std::vector<TAction> Actions;
  };
  const std::vector<TCase> cases = {
      {"never used", {}},
      {"written small, grown", {{TStep::Size, 8}, {TStep::Write, 0, 0xFF}, {TStep::Size, 40}}},
      {"shrunk, copied into", {{TStep::Size, 8}, {TStep::Copy, 40, 0x11}, {TStep::Size, 40}}},
      {"copied from a shorter source", {{TStep::Copy, 16, 0x11}}},
      {"written, shrunk, copied over the front", {{TStep::Write, 0, 0xFF}, {TStep::Size, 8}, {TStep::Copy, 40, 0x11}}},
      {"grown past its making, cleared",
       {{TStep::Size, 60}, {TStep::Write, 0, 0x22}, {TStep::Size, 10}, {TStep::Clear}}},
      {"grown before any memory, copied", {{TStep::Size, 60}, {TStep::Copy, 24, 0x33}}},
      {"empty, copied nothing", {{TStep::Size, 0}, {TStep::Copy, 40, 0x44}, {TStep::Size, 40}}},
      {"trimmed before any memory, copied, grown",
       {{TStep::Size, 0}, {TStep::Trim}, {TStep::Size, 24}, {TStep::Copy, 24, 0x55}, {TStep::Size, 60}}},
      {"trimmed after a write, cleared, grown",
       {{TStep::Write, 0, 0x66}, {TStep::Size, 8}, {TStep::Trim}, {TStep::Clear}, {TStep::Size, 40}}},
  };
  using TRead = std::function<std::vector<std::uint8_t>(TBuffer&)>;
  const std::pair<const char*, TRead> reads[] = {
      {"Data",
       [](TBuffer& b) {
         const std::uint8_t* data = std::as_const(b).Data();
         return std::vector<std::uint8_t>(data, data + b.Size());
       }},
      {"GetData",
       [](TBuffer& b) {
         std::vector<std::uint8_t> out(static_cast<std::size_t>(b.Size()), 0x5A);
         b.GetData(out.data());
         return out;
       }},
      {"StoreImage",
       [](TBuffer& b) {
         std::vector<std::uint8_t> out(static_cast<std::size_t>(b.Size()), 0x5A);
         b.StoreImage(out);
         return out;
       }},
  };
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  for (const TCase& c : cases) {
    for (const auto& [way, read] : reads) {
      SCOPED_TRACE(std::string(c.What) + ", read by " + way);
      file.BufferBytes = 40;
      TBuffer buffer(file);
      std::vector<std::uint8_t> model(64, 0);
      std::int32_t size = 40;
      for (const TAction& a : c.Actions) {
        switch (a.Step) {
          case TStep::Size:
            buffer.SetBufferSize(a.Size);
            size = a.Size;
            break;
          case TStep::Write:
            std::fill_n(buffer.Data(), size, a.Value);
            std::fill_n(model.begin(), size, a.Value);
            break;
          case TStep::Copy: {
            TBuffer source(file);
            source.SetBufferSize(a.Size);
            std::fill_n(source.Data(), a.Size, a.Value);
            buffer.Assign(source);
            std::fill_n(model.begin(), std::min(size, a.Size), a.Value);
            break;
          }
          case TStep::Clear:
            buffer.Clear(-1);
            std::fill(model.begin(), model.end(), std::uint8_t{0});
            break;
          case TStep::Trim: buffer.TrimCapacity(); break;
        }
      }
      buffer.SetBufferSize(buffer.Capacity());
      const std::vector<std::uint8_t> expected(model.begin(), model.begin() + buffer.Capacity());
      EXPECT_EQ(read(buffer), expected);
      EXPECT_TRUE(buffer.SameData(expected.data()));
    }
  }
}

TEST(Buffers, EmptyBuffersCopyAndCompareNothing) {
  // Buffers made at size 0 may hold no memory at all: copying and
  // comparing them must not hand its null pointer on.
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  file.BufferBytes = 0;
  TBuffer a(file), b(file);
  a.SetBlockNumber(2);
  a.MarkDirty();
  b.Assign(a);
  EXPECT_EQ(b.BlockNumber(), 2);
  EXPECT_TRUE(b.Dirty());
  EXPECT_TRUE(b.SameAs(a));
  EXPECT_TRUE(b.SameData(nullptr));
  b.PutData(nullptr);
  b.GetData(nullptr);
  std::array<std::uint8_t, 4> image{9, 9, 9, 9};
  b.LoadImage(image);
  b.StoreImage(image);
  EXPECT_EQ(image, (std::array<std::uint8_t, 4>{}));
}

TEST(BufferIndex, AgreesWithAnOrderedMapUnderRandomInsertsAndRemovals) {
  // Removals shift the rest of a probe run back; runs that wrap past the
  // end of the table, long runs of neighbouring blocks and a table that
  // grows, empties and refills are the cases where a look-up could lose an
  // entry. Each round draws block
  // numbers from a range narrow enough that runs form (and sometimes
  // multiples of a large power of two, which a poor hash would pile up),
  // and every step is checked against the map.
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  TBufferIndex index;
  std::map<std::int32_t, TBuffer*> expected;
  std::mt19937 random(1234);
  auto check = [&](const char* step) {
    ASSERT_EQ(index.Size(), static_cast<std::int32_t>(expected.size())) << step;
    for (const auto& [block, buffer] : expected) ASSERT_EQ(index.Find(block), buffer) << step << " block " << block;
    std::size_t visited = 0;
    index.ForEach([&](const TBuffer& b) {
      ++visited;
      EXPECT_EQ(expected.at(b.BlockNumber()), &b) << step;
    });
    ASSERT_EQ(visited, expected.size()) << step;
  };
  for (int round = 0; round < 8; ++round) {
    const std::int32_t range = round % 2 == 0 ? 64 : 4000;
    for (int step = 0; step < 3000; ++step) {
      std::int32_t block = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(range));
      if (round >= 4 && round < 6 && step % 3 == 0) block = (block % 200 + 1) * 65536;
      // Two dense windows of neighbours far apart, as a scan of two parts
      // of a large file leaves them: long runs of slots.
      if (round >= 6 && step % 2 == 0) block += 1'000'000;
      const bool add = random() % 3 != 0;
      if (add && !expected.contains(block)) {
        auto buffer = std::make_unique<TBuffer>(file);
        buffer->SetBlockNumber(block);
        expected[block] = buffer.get();
        index.Insert(std::move(buffer));
      } else if (!add) {
        std::unique_ptr<TBuffer> taken = index.Extract(block);
        const auto it = expected.find(block);
        ASSERT_EQ(taken.get(), it == expected.end() ? nullptr : it->second) << "block " << block;
        if (it != expected.end()) expected.erase(it);
      }
      ASSERT_EQ(index.Find(block), expected.contains(block) ? expected[block] : nullptr) << "block " << block;
    }
    check("after the round");
    if (round % 2 == 1) {
      // Emptying hands every buffer over once, keeping what the taker moves away.
      std::vector<std::unique_ptr<TBuffer>> kept;
      std::size_t offered = 0;
      index.Clear([&](std::unique_ptr<TBuffer>& b) {
        ++offered;
        if (b->BlockNumber() % 2 == 0) kept.push_back(std::move(b));
      });
      EXPECT_EQ(offered, expected.size());
      for (const auto& b : kept) EXPECT_EQ(expected.at(b->BlockNumber()), b.get());
      expected.clear();
      check("after emptying");
      EXPECT_EQ(index.Find(1), nullptr);
    }
  }
}

// A cache at its limit that scans or appends holds a window of neighbouring
// blocks, each new one taking the oldest one's place; a read ahead of half
// the limit puts its blocks in from the last one down. Such a window lies
// at its homes, whatever its size against the table's: no look-up or
// removal passes another entry (where a run of slots formed, each insert
// and removal moved dozens of entries).
TEST(BufferIndex, AWindowOfNeighbouringBlocksLiesAtItsHomes) {
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  struct TCase {
    std::int32_t Limit;
    std::int32_t Batch;  // blocks read at once (1: appending)
    std::int32_t First;
  };
  // Limits that fill their tables to different degrees; the last starts
  // in a later span of blocks.
  const TCase cases[] = {{12, 1, 1},      {177, 88, 1},  {186, 1, 1},       {190, 95, 1},
                         {1'000, 500, 3}, {8'192, 1, 1}, {8'192, 4'096, 1}, {186, 93, 3 * 65'536 + 5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.Limit << ", batch " << c.Batch << ", from " << c.First);
    TBufferIndex index;
    std::deque<std::int32_t> held;
    const std::int32_t last = c.First + 4 * c.Limit + 500;
    for (std::int32_t from = c.First; from <= last; from += c.Batch) {
      for (std::int32_t block = from + c.Batch - 1; block >= from; --block) {
        if (static_cast<std::int32_t>(held.size()) == c.Limit) {
          ASSERT_NE(index.Extract(held.front()), nullptr);
          held.pop_front();
        }
        auto buffer = std::make_unique<TBuffer>(file);
        buffer->SetBlockNumber(block);
        index.Insert(std::move(buffer));
        held.push_back(block);
      }
      for (const std::int32_t block : held) {
        ASSERT_NE(index.Find(block), nullptr) << "block " << block;
        ASSERT_EQ(index.DistanceFromHome(block), 0U) << "block " << block << " after the batch from " << from;
      }
    }
  }
}

// A cache that cannot let its blocks go (a long transaction's changed
// pages) holds stretches of neighbouring blocks all over a large file.
// Stretches a multiple of the table's size apart share their homes; each
// block still lies within a few slots of its home, so that an insert moves
// a few entries and not a whole stretch, and the table stays within a
// bound of its entries. Each case inserts its stretches one after the
// other, or their blocks in turn.
TEST(BufferIndex, StretchesOfBlocksThatShareTheirHomesLieNearThem) {
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  struct TCase {
    std::int32_t Length;  // blocks of each stretch
    std::int32_t Apart;   // from the start of one stretch to the next
    std::int32_t Stretches;
    bool InTurn;
  };
  const TCase cases[] = {{3'000, 16'384, 2, false},
                         {3'000, 16'384, 4, true},
                         {1'000, 4'096, 12, true},
                         {20'000, 65'536, 3, false},
                         {20'000, 131'072, 3, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Stretches << " stretches of " << c.Length << ", " << c.Apart << " apart"
                                      << (c.InTurn ? ", in turn" : ""));
    TBufferIndex index;
    std::vector<std::int32_t> blocks;
    for (std::int32_t n = 0; n < c.Length * c.Stretches; ++n) {
      const std::int32_t stretch = c.InTurn ? n % c.Stretches : n / c.Length;
      const std::int32_t offset = c.InTurn ? n / c.Stretches : n % c.Length;
      blocks.push_back(1 + stretch * c.Apart + offset);
    }
    for (const std::int32_t block : blocks) {
      auto buffer = std::make_unique<TBuffer>(file);
      buffer->SetBlockNumber(block);
      index.Insert(std::move(buffer));
    }
    std::uint32_t farthest = 0;
    for (const std::int32_t block : blocks) {
      ASSERT_NE(index.Find(block), nullptr) << "block " << block;
      farthest = std::max(farthest, index.DistanceFromHome(block));
    }
    EXPECT_LE(farthest, 32U);
    EXPECT_LE(index.Room(), 16 * blocks.size());
  }
}

// Emptying keeps the room the emptied entries needed, so that the same fill
// again does not grow the table, and no more: a table once large shrinks
// to what its last entries needed, within a fixed bound, and an index
// emptied without keeping room gives all back. Whatever the room, the new
// fill is found, nothing of the old one is, and a block twice is refused.
TEST(BufferIndex, AnEmptiedIndexKeepsTheRoomItsEntriesNeededWithinABound) {
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  TBufferIndex index;
  std::int32_t filled = 0;
  auto fill = [&](std::int32_t count, std::int32_t first) {
    for (std::int32_t n = first; n < first + count; ++n) {
      auto buffer = std::make_unique<TBuffer>(file);
      buffer->SetBlockNumber(n);
      index.Insert(std::move(buffer));
    }
    filled = count;
  };
  auto empty = [&](bool keepRoom) {
    std::int32_t offered = 0;
    index.Clear([&](std::unique_ptr<TBuffer>&) { ++offered; }, keepRoom);
    EXPECT_EQ(offered, filled);
    EXPECT_EQ(index.Size(), 0);
    filled = 0;
  };
  struct TCase {
    std::int32_t Count;
    std::int32_t First;
    std::size_t RoomFilled;
    std::size_t RoomEmptied;
  };
  // 10,000 entries need 32,768 slots (at most half full).
  const TCase cases[] = {
      {10'000, 1, 32'768, 32'768},
      {10'000, 1, 32'768, 32'768},  // refilled without growing
      {9'000, 50'001, 32'768, 32'768},
      {100, 1, 32'768, 256},  // a small fill gives the rest back
      {0, 1, 256, 256},       // emptying an empty index keeps its room
      {60'000, 7, 131'072, TBufferIndex::MaxRetainedSlots},
      {70, 1'000'000, TBufferIndex::MaxRetainedSlots, 256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Count << " from " << c.First);
    fill(c.Count, c.First);
    EXPECT_EQ(index.Room(), c.RoomFilled);
    for (std::int32_t n : {c.First, c.First + c.Count / 2, c.First + c.Count - 1}) {
      if (c.Count == 0) break;
      const TBuffer* found = index.Find(n);
      ASSERT_NE(found, nullptr) << "block " << n;
      EXPECT_EQ(found->BlockNumber(), n);
    }
    EXPECT_EQ(index.Find(c.First + c.Count), nullptr);
    EXPECT_EQ(index.Find(c.First - 1), nullptr);
    if (c.Count > 0) {
      auto again = std::make_unique<TBuffer>(file);
      again->SetBlockNumber(c.First);
      EXPECT_THROW(index.Insert(std::move(again)), std::logic_error);
    }
    empty(true);
    EXPECT_EQ(index.Room(), c.RoomEmptied);
    EXPECT_EQ(index.Find(c.First), nullptr);
  }
  fill(3, 1);
  empty(false);
  EXPECT_EQ(index.Room(), 0U);
  EXPECT_EQ(index.Find(1), nullptr);
  fill(3, 1);
  ASSERT_NE(index.Find(2), nullptr);
  EXPECT_EQ(index.Find(2)->BlockNumber(), 2);
}

TEST(BufferIndex, RefusesABlockTwiceAndBlockNumbersBelowOne) {
  TDataEngine engine;
  TTestTable table;
  TTestFile file(engine, table);
  TBufferIndex index;
  auto make = [&](std::int32_t block) {
    auto buffer = std::make_unique<TBuffer>(file);
    buffer->SetBlockNumber(block);
    return buffer;
  };
  index.Insert(make(7));
  EXPECT_THROW(index.Insert(make(7)), std::logic_error);
  EXPECT_THROW(index.Insert(make(0)), std::logic_error);
  EXPECT_THROW(index.Insert(make(-3)), std::logic_error);
  EXPECT_EQ(index.Size(), 1);
  EXPECT_EQ(index.Extract(8), nullptr);
  EXPECT_NE(index.Extract(7), nullptr);
  EXPECT_EQ(index.Find(7), nullptr);
  EXPECT_EQ(index.Extract(7), nullptr);
}
