// An undone change of a table (a record written with its index pages, BLOB
// blocks and headers) leaves the caches and the files as they were:
// outside and inside a transaction, on an exclusive table that keeps
// earlier changes cached, when a write of the change's flush fails, and
// when the cache overflows in the middle of the change.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/IndexPage.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr std::int32_t RowCount = 40;

// A table as its caches show it: each file's header, every block (its
// bytes with a page's and a BLOB block's decoded header fields, and the
// image it would be written as), and which blocks wait to be written.
struct TTableView {
  std::vector<TTableHeader> Headers;
  std::vector<std::vector<TBytes>> Blocks;
  std::vector<std::vector<TBytes>> Images;
  std::vector<std::vector<std::int32_t>> Dirty;

  friend bool operator==(const TTableView&, const TTableView&) = default;
};

void AppendInt(TBytes& bytes, std::int32_t value) {
  std::uint8_t raw[4];
  StoreInt32(raw, value);
  bytes.insert(bytes.end(), raw, raw + 4);
}

// The block as it would be written, from a copy, so the cached one stays
// dirty.
TBytes ImageOf(TBufferedFile& file, const TBuffer& buffer) {
  std::unique_ptr<TBuffer> copy = file.NewBufferObject();
  copy->Assign(buffer);
  TBytes image(static_cast<std::size_t>(file.GetBlockSize()));
  copy->StoreImage(image);
  return image;
}

TTableView ViewThroughCache(TDataTable& table) {
  TLogClient client;
  TTableView view;
  view.Headers.resize(3);
  table.GetDataHeader(view.Headers[0]);
  table.GetIndexHeader(view.Headers[1]);
  table.GetBlobHeader(view.Headers[2]);
  view.Dirty = {table.DataFile().DirtyBlocks(), table.IndexFile().DirtyBlocks(), table.BlobFile().DirtyBlocks()};
  view.Blocks.resize(3);
  view.Images.resize(3);
  TBuffer* buffer = nullptr;
  for (std::int32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
    if (!table.GetRecordBuffer(&client, n, buffer, false, 0)) {
      ADD_FAILURE() << "record " << n;
      return view;
    }
    view.Blocks[0].emplace_back(buffer->Data(), buffer->Data() + buffer->Size());
    view.Images[0].push_back(ImageOf(table.DataFile(), *buffer));
    table.ReleaseRecordBuffer(buffer);
  }
  for (std::int32_t n = 1; n <= table.GetIndexPageCount(); ++n) {
    if (!table.GetIndexPage(&client, 0, buffer, n)) {
      ADD_FAILURE() << "page " << n;
      return view;
    }
    const auto& page = static_cast<const TPage&>(*buffer);
    TBytes bytes(page.Data(), page.Data() + page.Size());
    for (std::int32_t field :
         {std::int32_t{page.GetPageType()}, std::int32_t{page.GetKeyCount()}, page.GetPriorPage(), page.GetNextPage()})
      AppendInt(bytes, field);
    view.Blocks[1].push_back(std::move(bytes));
    view.Images[1].push_back(ImageOf(table.IndexFile(), *buffer));
    table.ReleaseIndexPage(buffer);
  }
  for (std::int32_t n = 1; n <= table.GetBlobBlockCount(); ++n) {
    if (!table.GetBlobBlock(&client, n, buffer, false, 0)) {
      ADD_FAILURE() << "BLOB block " << n;
      return view;
    }
    const auto& block = static_cast<const TBlock&>(*buffer);
    TBytes bytes(block.Data(), block.Data() + block.Size());
    for (std::int32_t field : {block.GetDataSize(), block.GetBlobSize(), block.GetBlobVersion(), block.GetPriorBlock(),
                               block.GetNextBlock()})
      AppendInt(bytes, field);
    view.Blocks[2].push_back(std::move(bytes));
    view.Images[2].push_back(ImageOf(table.BlobFile(), *buffer));
    table.ReleaseBlobBlock(buffer);
  }
  return view;
}

// What a cursor's write of one record does to the caches: a record, an
// index page and a BLOB block changed in place, a record appended with a
// page and a block, and header setters (counts, IDs, a root page). Pages
// change only in their header fields, which every page has room for.
void ChangeTable(TDataTable& table, std::int32_t record, std::int32_t id) {
  TLogClient client;
  TBuffer* buffer = nullptr;
  const std::uint8_t mark = static_cast<std::uint8_t>(id);
  ASSERT_TRUE(table.GetRecordBuffer(&client, record, buffer, false, 0));
  StoreInt32(static_cast<TRecord&>(*buffer).FieldBytes(table.GetFieldDef(1)).data() + 1, id);
  buffer->MarkDirty();
  table.ReleaseRecordBuffer(buffer);
  ASSERT_TRUE(table.GetIndexPage(&client, 0, buffer, record));
  static_cast<TPage&>(*buffer).SetNextPage(id);
  table.ReleaseIndexPage(buffer);
  ASSERT_TRUE(table.GetBlobBlock(&client, record, buffer, false, 0));
  static_cast<TBlock&>(*buffer).WriteData(0, 1, &mark);
  table.ReleaseBlobBlock(buffer);

  ASSERT_TRUE(table.GetRecordBuffer(&client, table.GetPhysicalRecordCount() + 1, buffer, false, 0));
  auto& appended = static_cast<TRecord&>(*buffer);
  appended.SetStatus(RecordStatus::Live);
  appended.SetRecordID(table.NextRecordID());
  auto idBytes = appended.FieldBytes(table.GetFieldDef(1));
  idBytes[0] = 1;
  StoreInt32(idBytes.data() + 1, id);
  appended.MarkDirty();
  table.ReleaseRecordBuffer(buffer);
  table.IncRecordCount();
  ASSERT_TRUE(table.GetIndexPage(&client, 0, buffer, table.GetIndexPageCount() + 1));
  static_cast<TPage&>(*buffer).SetPriorPage(id);
  buffer->MarkDirty();
  table.ReleaseIndexPage(buffer);
  ASSERT_TRUE(table.GetBlobBlock(&client, table.GetBlobBlockCount() + 1, buffer, false, 0));
  static_cast<TBlock&>(*buffer).WriteData(0, 1, &mark);
  buffer->MarkDirty();
  table.ReleaseBlobBlock(buffer);
  table.SetIndexRootPage(0, table.GetIndexPageCount());
  table.SetLastAutoIncValue(id);
}

// The blocks on disk equal those in the cache: dropped and read again,
// every block reads as it was cached.
void ExpectDiskHoldsCache(TDataTable& table) {
  const TTableView cached = ViewThroughCache(table);
  table.DiscardBuffers({.ReloadHeaders = true});
  const TTableView reread = ViewThroughCache(table);
  EXPECT_TRUE(reread.Images == cached.Images) << "the disk does not hold what the cache held";
  EXPECT_EQ(reread.Headers[0][DataHeaderOffsets::RecordCount], cached.Headers[0][DataHeaderOffsets::RecordCount]);
}

class TableChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataTable& box = Open(false);
    box.WriteLock();
    for (std::int32_t id = 1; id <= RowCount; ++id) AppendRow(box, id);
    box.FlushBuffers();
    box.WriteUnlock();
    Db.CloseTable(box, {});
  }

  TDataTable& Open(bool exclusive) {
    return Db.OpenTable("Box", "Box", {.Exclusive = exclusive, .CheckHeaders = true});
  }

  std::map<std::string, TBytes> Files() const { return TableFileBytes(Folder.Path, "Box"); }

  // Caches small enough that the rows overflow the data file's.
  static void UseSmallCaches(TDataEngine& engine) {
    engine.SetMaxTableDataBufferSize(8192);
    engine.SetMaxTableDataBufferCount(16);
  }

  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (UseSmallCaches(Engine), ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
  bool Created = (CreateSampleTable(Db, "Box"), true);
  TOsFaultGuard Faults;
};

}  // namespace

TEST_F(TableChanges, UndoLeavesCachesAndFilesAsBeforeAndKeepsEarlierChanges) {
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool InTransaction;
    // An earlier change, not yet written, is in the cache.
    bool EarlierChange;
    // The change's flushes (each after more changes) went through;
    // something after them failed.
    int Flushes;
    // A block the change appended is still pinned at the undo.
    bool Pinned;
    // The earlier change also changed field and index definitions.
    bool Definitions = false;
  };
  const TCase cases[] = {
      {"shared, before its flush", false, false, false, 0, false},
      {"shared, after its flush", false, false, false, 1, false},
      {"shared, after two flushes", false, false, false, 2, false},
      {"shared, an appended record still pinned", false, false, false, 0, true},
      {"exclusive with an earlier change, before its flush", true, false, true, 0, false},
      {"exclusive with an earlier change, after its flush", true, false, true, 1, false},
      {"exclusive with earlier definition changes, after its flush", true, false, true, 1, false, true},
      {"transaction, first change", false, true, false, 1, false},
      {"transaction with an earlier change", false, true, true, 1, false},
      {"transaction with an earlier change, pinned", false, true, true, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::map<std::string, TBytes> filesAtStart = Files();
    TDataTable& box = Open(c.Exclusive);
    if (c.InTransaction) Db.StartTransaction(false, {});
    const bool locked = !c.Exclusive && !c.InTransaction;
    if (locked) box.WriteLock();
    if (c.EarlierChange) ChangeTable(box, 2, 200);
    if (c.Definitions) {
      TFieldDefinition field = box.GetFieldDef(2);
      field.Description = "Label text";
      box.DataFile().UpdateFieldDefinition(2, field);
      TIndexDefinition primary = box.GetIndexDef(0);
      primary.DescFields[0] = true;
      box.UpdateIndexDef(0, primary);
    }
    const std::map<std::string, TBytes> filesBefore = Files();
    const TTableView before = ViewThroughCache(box);
    ASSERT_EQ(before.Dirty[0].empty(), !c.EarlierChange);

    box.BeginChange();
    EXPECT_TRUE(box.ChangeActive());
    ChangeTable(box, 1, 100);
    TBuffer* pinned = nullptr;
    TLogClient client;
    if (c.Pinned) {
      ASSERT_TRUE(box.GetRecordBuffer(&client, box.GetPhysicalRecordCount(), pinned, false, 0));
    }
    for (int flush = 0; flush < c.Flushes; ++flush) {
      if (flush > 0) ChangeTable(box, 3, 300 + flush);
      box.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    }
    if (c.Flushes > 0 && !c.InTransaction) {
      EXPECT_FALSE(Files() == filesBefore) << "the flush wrote nothing";
    }
    box.UndoChange();
    EXPECT_FALSE(box.ChangeActive());
    box.ReleaseRecordBuffer(pinned);

    EXPECT_TRUE(Files() == filesBefore) << "the files are not as before the change";
    EXPECT_TRUE(ViewThroughCache(box) == before) << "the caches are not as before the change";
    if (locked) {
      EXPECT_FALSE(box.ReloadIfChanged()) << "the undone change looks like another process's";
    }

    // What is written now is the earlier change alone.
    if (c.InTransaction)
      Db.Commit({});
    else
      box.FlushBuffers();
    if (locked) box.WriteUnlock();
    if (!c.EarlierChange) {
      EXPECT_TRUE(Files() == filesAtStart);
    }
    box.DiscardBuffers({.ReloadHeaders = true});
    const TTableView written = ViewThroughCache(box);
    EXPECT_TRUE(written.Images == before.Images) << "the disk does not hold the earlier change alone";
    if (c.Definitions) {
      box.DataFile().ReadDefinitions();
      box.DiscardBuffers({.ReloadIndexDefinitions = true});
      EXPECT_EQ(box.GetFieldDef(2).Description, "Label text");
      EXPECT_TRUE(box.GetIndexDef(0).DescFields[0]);
    }
    EXPECT_TRUE(TableVerifiesClean(box));
    Db.CloseTable(box, {});
    if (HasFailure()) return;
  }
}

TEST_F(TableChanges, AFlushFailingAtAnyWriteLeavesTheTableAsBefore) {
  struct TCase {
    const char* Name;
    TOsCall Call;
    bool OsFlush;
    // Putting the bytes back fails as well; the undo then does it.
    bool RestoreFails;
  };
  const TCase cases[] = {
      {"a write fails", TOsCall::Write, false, false},
      {"a write fails, and so does putting the bytes back", TOsCall::Write, false, true},
      {"a flush to the device fails", TOsCall::Flush, true, false},
  };
  TDataTable& box = Open(false);
  std::int32_t id = 1000;
  std::int32_t rows = RowCount;
  for (const TCase& c : cases) {
    int failures = 0;
    bool succeeded = false;
    for (int skip = 0; !succeeded && skip < 100; ++skip) {
      SCOPED_TRACE(std::string(c.Name) + ", after " + std::to_string(skip) + " calls");
      ++id;
      box.WriteLock();
      const std::map<std::string, TBytes> filesBefore = Files();
      const TTableView before = ViewThroughCache(box);
      const std::int32_t count = c.RestoreFails ? 1000 : 1;

      box.BeginChange();
      ChangeTable(box, 1, id);
      Faults.Inject(c.Call, EIO, count, skip);
      const int code = EngineErrorCode([&] {
        box.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = c.OsFlush});
      });
      succeeded = Faults.Pending(c.Call) == count;
      Faults.Clear();
      if (succeeded) {
        EXPECT_EQ(code, 0);
        box.EndChange();
        box.WriteUnlock();
        EXPECT_EQ(box.GetRecordCount(), ++rows);
        break;
      }
      ++failures;
      // The write's own error, whatever putting the bytes back met.
      if (c.Call == TOsCall::Write)
        EXPECT_EQ(code, BRISEL_WRITEERR);
      else
        EXPECT_NE(code, 0);
      if (!c.RestoreFails) {
        EXPECT_TRUE(Files() == filesBefore) << "the failed flush left its writes";
      }
      box.UndoChange();
      EXPECT_TRUE(Files() == filesBefore) << "the files are not as before the change";
      EXPECT_TRUE(ViewThroughCache(box) == before) << "the caches are not as before the change";

      // The same change again goes through.
      box.BeginChange();
      ChangeTable(box, 1, id);
      box.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}, .OsFlush = c.OsFlush});
      box.EndChange();
      box.WriteUnlock();
      EXPECT_EQ(box.GetRecordCount(), ++rows);
      ExpectDiskHoldsCache(box);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(succeeded);
    // Each file's blocks and header are separate writes.
    EXPECT_GE(failures, c.Call == TOsCall::Write ? 6 : 3) << "the flush's writes were not all reached";
  }
  EXPECT_TRUE(TableVerifiesClean(box));
}

TEST_F(TableChanges, ACacheOverflowingDuringAChangeWritesNothing) {
  TDataTable& box = Open(false);
  ASSERT_LT(box.DataFile().BufferLimit(), RowCount) << "the cache holds every row: nothing would be replaced";
  for (const bool inChange : {false, true}) {
    SCOPED_TRACE(inChange ? "in a change" : "outside a change");
    box.WriteLock();
    const std::map<std::string, TBytes> filesBefore = Files();
    const TTableView before = ViewThroughCache(box);
    if (inChange) box.BeginChange();
    TLogClient client;
    for (std::int32_t n = 1; n <= RowCount; ++n) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(box.GetRecordBuffer(&client, n, buffer, false, 0));
      // Values the first round did not write.
      StoreInt32(static_cast<TRecord&>(*buffer).FieldBytes(box.GetFieldDef(1)).data() + 1, (inChange ? 900 : 500) + n);
      buffer->MarkDirty();
      box.ReleaseRecordBuffer(buffer);
    }
    if (inChange) {
      EXPECT_TRUE(Files() == filesBefore) << "replacement wrote during the change";
      box.UndoChange();
      EXPECT_TRUE(Files() == filesBefore);
      EXPECT_TRUE(ViewThroughCache(box) == before);
    } else {
      // The same overflow outside a change does write: the test reaches
      // replacement.
      EXPECT_FALSE(Files() == filesBefore);
      box.FlushBuffers();
    }
    box.WriteUnlock();
  }
}

TEST_F(TableChanges, OneChangeAtATimeAndAnEndedChangeStays) {
  TDataTable& box = Open(false);
  box.WriteLock();
  box.BeginChange();
  EXPECT_THROW(box.BeginChange(), std::logic_error);
  EXPECT_TRUE(box.ChangeActive());
  ChangeTable(box, 1, 100);
  box.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
  box.EndChange();
  EXPECT_FALSE(box.ChangeActive());
  const std::map<std::string, TBytes> written = Files();
  // Without an active change an undo does nothing.
  box.UndoChange();
  EXPECT_TRUE(Files() == written);
  box.WriteUnlock();
  ExpectDiskHoldsCache(box);
  EXPECT_EQ(box.GetRecordCount(), RowCount + 1);
  // A new change may begin after the last ended.
  box.BeginChange();
  box.UndoChange();
}

namespace {

// One record's field changed in the cache: a change of the data file
// alone.
void ChangeRecord(TDataTable& table, std::int32_t record, std::int32_t id) {
  TLogClient client;
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(table.GetRecordBuffer(&client, record, buffer, false, 0));
  StoreInt32(static_cast<TRecord&>(*buffer).FieldBytes(table.GetFieldDef(1)).data() + 1, id);
  buffer->MarkDirty();
  table.ReleaseRecordBuffer(buffer);
}

}  // namespace

// A transaction of many changes, each kept or undone, in statements each
// kept or taken back to their mark: some changes write every header, some
// only a record, some only a header field. Each undone change leaves every
// header byte and block as the change found it, each statement taken back
// leaves them as at its mark, also when the changes before the undone one
// in the same statement wrote no header or several. Headers are noted for
// an undo only at their first write in a change or a statement, so this is
// what catches a note taken too early, too late or not at all.
TEST_F(TableChanges, ManyChangesInOneTransactionEachUndoneOrKeptLeaveEveryHeaderAsItWas) {
  const std::map<std::string, TBytes> filesAtStart = Files();
  TDataTable& box = Open(false);
  Db.StartTransaction(false, {});
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t range) {
    seed = seed * 1664525U + 1013904223U;
    return (seed >> 16) % range;
  };
  constexpr int Changes = 48;
  constexpr int ChangesAStatement = 6;
  bool inStatement = false;
  TTableView atMark;
  for (int k = 0; k < Changes; ++k) {
    SCOPED_TRACE("change " + std::to_string(k));
    if (k % ChangesAStatement == 0) {
      if (inStatement && next(2) == 0) {
        box.RollBackToSavepoint();
        EXPECT_TRUE(ViewThroughCache(box) == atMark) << "the statement taken back left the table otherwise";
      } else if (inStatement) {
        box.ReleaseSavepoint();
      }
      box.BeginSavepoint();
      inStatement = true;
      atMark = ViewThroughCache(box);
    }
    const TTableView before = ViewThroughCache(box);
    box.BeginChange();
    const auto id = static_cast<std::int32_t>(1000 + k);
    switch (next(3)) {
      case 0: ChangeRecord(box, 1 + static_cast<std::int32_t>(next(RowCount)), id); break;
      case 1: ChangeTable(box, 1 + static_cast<std::int32_t>(next(RowCount)), id); break;
      default: box.SetLastAutoIncValue(id); break;
    }
    if (next(2) == 0) {
      box.UndoChange();
      EXPECT_TRUE(ViewThroughCache(box) == before) << "the undone change left the table otherwise";
    } else {
      box.EndChange();
    }
    if (HasFailure()) break;
  }
  box.RollBackToSavepoint();
  EXPECT_TRUE(ViewThroughCache(box) == atMark) << "the last statement taken back left the table otherwise";
  const TTableView kept = ViewThroughCache(box);
  Db.Commit({});
  ExpectDiskHoldsCache(box);
  EXPECT_TRUE(ViewThroughCache(box).Images == kept.Images);
  EXPECT_TRUE(TableVerifiesClean(box));
  Db.CloseTable(box, {});
  EXPECT_FALSE(Files() == filesAtStart) << "no change was kept";
}

// A failed flush puts back what the disk held when its change began: also
// when an earlier change under the same write lock wrote the headers, and
// when the change leaves files unwritten or only forces their headers.
TEST_F(TableChanges, AFailedFlushPutsBackTheDiskAsTheChangeFoundIt) {
  struct TCase {
    const char* Name;
    // The change touches every file, or one record only.
    bool AllFiles;
    bool ForceIndexHeader;
    bool ForceBlobHeader;
  };
  const TCase cases[] = {
      {"a record alone", false, false, false},
      {"a record with the index header forced", false, true, false},
      {"a record with the BLOB header forced", false, false, true},
      // The BLOB header's write, the last, fails after the index header's.
      {"a record with the index and BLOB headers forced", false, true, true},
      {"every file", true, false, false},
  };
  TDataTable& box = Open(false);
  std::int32_t id = 2000;
  std::int32_t rows = RowCount;
  for (const TCase& c : cases) {
    bool succeeded = false;
    for (int skip = 0; !succeeded && skip < 100; ++skip) {
      SCOPED_TRACE(std::string(c.Name) + ", after " + std::to_string(skip) + " calls");
      box.WriteLock();
      // An earlier change under the same lock writes every header.
      box.BeginChange();
      ChangeTable(box, 2, ++id);
      box.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
      box.EndChange();
      ++rows;
      const std::map<std::string, TBytes> filesBefore = Files();
      const TTableView before = ViewThroughCache(box);

      box.BeginChange();
      if (c.AllFiles) {
        ChangeTable(box, 1, ++id);
      } else {
        ChangeRecord(box, 1, ++id);
      }
      Faults.Inject(TOsCall::Write, EIO, 1, skip);
      const int code = EngineErrorCode([&] {
        box.FlushBuffers({.ForceHeaders = {.Data = true, .Index = c.ForceIndexHeader, .Blob = c.ForceBlobHeader}});
      });
      succeeded = Faults.Pending(TOsCall::Write) == 1;
      Faults.Clear();
      if (succeeded) {
        EXPECT_EQ(code, 0);
        box.EndChange();
        if (c.AllFiles) ++rows;
      } else {
        EXPECT_EQ(code, BRISEL_WRITEERR);
        EXPECT_TRUE(Files() == filesBefore) << "the failed flush left its writes";
        box.UndoChange();
        EXPECT_TRUE(Files() == filesBefore) << "the files are not as before the change";
        EXPECT_TRUE(ViewThroughCache(box) == before) << "the caches are not as before the change";
      }
      box.WriteUnlock();
      EXPECT_EQ(box.GetRecordCount(), rows);
      ExpectDiskHoldsCache(box);
      if (HasFailure()) return;
    }
    EXPECT_TRUE(succeeded);
  }
  EXPECT_TRUE(TableVerifiesClean(box));
}
