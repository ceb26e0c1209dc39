// How an open table notices what another process, or another session of
// this process, wrote: the data header's change counter, which moves with
// every change of any of the three files, is compared when a lock is taken,
// and a moved counter drops the caches of all three files.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexPage.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/engine/storage/table/TableLockTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Appends a row as a writer does: under the write lock, written at once.
void WriteRow(TDataTable& table, std::int32_t id) {
  table.WriteLock();
  AppendRow(table, id);
  table.FlushBuffers();
  table.WriteUnlock();
}

// Index page 1 or BLOB block 1 of a table, and a mark in it that a change
// of that block alone can move: the page's next-page link, the block's last
// byte.
enum class TCachedBlock { IndexPage, BlobBlock };

std::int32_t MarkOf(TDataTable& table, TCachedBlock block) {
  TLogClient client;
  TBuffer* buffer = nullptr;
  if (block == TCachedBlock::IndexPage) {
    if (!table.GetIndexPage(&client, 0, buffer, 1)) return -1;
    const std::int32_t mark = static_cast<TPage&>(*buffer).GetNextPage();
    table.ReleaseIndexPage(buffer);
    return mark;
  }
  if (!table.GetBlobBlock(&client, 1, buffer, false, 0)) return -1;
  const std::int32_t mark = buffer->Data()[buffer->Size() - 1];
  table.ReleaseBlobBlock(buffer);
  return mark;
}

// Changes only that block's mark, under the write lock, and writes it.
void ChangeMarkOf(TDataTable& table, TCachedBlock block, std::uint8_t mark) {
  table.WriteLock();
  TLogClient client;
  TBuffer* buffer = nullptr;
  if (block == TCachedBlock::IndexPage) {
    ASSERT_TRUE(table.GetIndexPage(&client, 0, buffer, 1));
    static_cast<TPage&>(*buffer).SetNextPage(mark);
    buffer->MarkDirty();
    table.ReleaseIndexPage(buffer);
  } else {
    ASSERT_TRUE(table.GetBlobBlock(&client, 1, buffer, false, 0));
    buffer->Data()[buffer->Size() - 1] = mark;
    buffer->MarkDirty();
    table.ReleaseBlobBlock(buffer);
  }
  table.FlushBuffers();
  table.WriteUnlock();
}

class ChangeDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    UseShortRecordLockWaits(Session);
    WriteRow(Box, 1);
    FillCaches();
  }

  // Reads a block of each file, so that every cache holds one.
  void FillCaches() {
    RowIds(Box);
    MarkOf(Box, TCachedBlock::IndexPage);
    MarkOf(Box, TCachedBlock::BlobBlock);
    ASSERT_GT(Box.DataFile().BufferCount(), 0);
    ASSERT_GT(Box.IndexFile().BufferCount(), 0);
    ASSERT_GT(Box.BlobFile().BufferCount(), 0);
  }

  bool CachesDropped() {
    return Box.DataFile().BufferCount() == 0 && Box.IndexFile().BufferCount() == 0 && Box.BlobFile().BufferCount() == 0;
  }

  // The change counter in the data file's header on disk.
  std::uint32_t DataCounterOnDisk() const {
    return LoadUInt32(ReadWholeFile(Folder / "Box.dat").data() + TableHeaderOffsets::ChangeCount);
  }

  // Runs change on table Box of another opener, which then goes away.
  void ChangeElsewhere(TOtherOpener opener, const std::function<void(TDataTable&)>& change) {
    if (opener == TOtherOpener::Process) {
      EXPECT_EQ(InChildProcess([&] { change(OpenBoxInNewProcess(Folder.Path)); }), 0);
      return;
    }
    TDataTable& table = OpenBoxInNewSession(Engine, Folder.Path);
    change(table);
    TDataDirectory& directory = table.Directory();
    directory.CloseTable(table, {});
    directory.Session().CloseDirectory(directory, false);
  }

  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
  bool Created = (CreateSampleTable(Db, "Box"), true);
  TDataTable& Box = Db.OpenTable("Box", "Box", {.CheckHeaders = true});
};

}  // namespace

TEST_F(ChangeDetection, ARowWrittenElsewhereIsSeenAtTheNextRead) {
  std::vector<std::int32_t> ids = {1};
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    SCOPED_TRACE(OpenerName(opener));
    const std::uint32_t before = Box.GetDataChangeCount();
    const std::int32_t id = static_cast<std::int32_t>(ids.size()) + 1;
    ChangeElsewhere(opener, [id](TDataTable& table) { WriteRow(table, id); });
    EXPECT_EQ(RowIds(Box), ids) << "the cached header knows nothing of it";

    EXPECT_TRUE(Box.ReadLock());
    EXPECT_TRUE(CachesDropped());
    EXPECT_NE(Box.GetDataChangeCount(), before);
    EXPECT_EQ(Box.GetDataChangeCount(), DataCounterOnDisk());
    ids.push_back(id);
    EXPECT_EQ(RowIds(Box), ids);
    // The index and BLOB headers were read again as well.
    EXPECT_EQ(Box.GetIndexPageCount(), id);
    EXPECT_EQ(Box.GetBlobBlockCount(), id);
    Box.ReadUnlock();

    FillCaches();
    EXPECT_FALSE(Box.ReadLock()) << "nothing changed since";
    Box.ReadUnlock();
    EXPECT_FALSE(CachesDropped());
  }
}

TEST_F(ChangeDetection, AChangeOfTheIndexOrBlobFileAloneMovesTheDataCounter) {
  std::uint8_t mark = 0xA0;
  for (const TOtherOpener opener : {TOtherOpener::Process, TOtherOpener::Session}) {
    for (const TCachedBlock block : {TCachedBlock::IndexPage, TCachedBlock::BlobBlock}) {
      SCOPED_TRACE(::testing::Message() << OpenerName(opener) << " changes "
                                        << (block == TCachedBlock::IndexPage ? "an index page" : "a BLOB block"));
      ++mark;
      const std::uint32_t before = DataCounterOnDisk();
      ChangeElsewhere(opener, [&](TDataTable& table) { ChangeMarkOf(table, block, mark); });
      EXPECT_NE(DataCounterOnDisk(), before);
      EXPECT_NE(MarkOf(Box, block), mark) << "still cached";

      EXPECT_TRUE(Box.ReadLock());
      EXPECT_TRUE(CachesDropped());
      EXPECT_EQ(MarkOf(Box, block), mark);
      Box.ReadUnlock();
      FillCaches();
    }
  }
}

TEST_F(ChangeDetection, TakingALockChecksWhenAChangeCanHaveBeenMissed) {
  struct TCase {
    const char* Lock;
    bool Strict;
    std::function<bool()> Take;
    std::function<void()> GiveBack;
    bool Reports;
  };
  const std::vector<TCase> cases = {
      {"read lock", false, [&] { return Box.ReadLock(); }, [&] { Box.ReadUnlock(); }, true},
      {"write lock", false, [&] { return Box.WriteLock(); }, [&] { Box.WriteUnlock(); }, true},
      {"record lock", false, [&] { return Box.LockRecord(1); },
       [&] {
         Box.ReadUnlock();
         Box.UnlockRecord(1);
       },
       true},
      // The cursor checks on its own then: the lock asks nothing.
      {"record lock, strict change detection", true, [&] { return Box.LockRecord(1); }, [&] { Box.UnlockRecord(1); },
       false},
      {"table lock", false, [&] { return Box.LockTable(); }, [&] { Box.UnlockTable(); }, true},
  };
  std::int32_t id = 1;
  for (const bool changedElsewhere : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.Lock << (changedElsewhere ? " after a change elsewhere" : ""));
      Session.SetStrictChangeDetection(c.Strict);
      if (changedElsewhere) {
        ++id;
        ChangeElsewhere(TOtherOpener::Process, [id](TDataTable& table) { WriteRow(table, id); });
      }
      const bool reported = c.Take();
      c.GiveBack();
      EXPECT_EQ(reported, changedElsewhere && c.Reports);
      EXPECT_EQ(CachesDropped(), reported);

      Session.SetStrictChangeDetection(false);
      Box.ReadLock();
      Box.ReadUnlock();
      EXPECT_EQ(RowIds(Box).size(), static_cast<std::size_t>(id));
      FillCaches();
    }
  }
}
