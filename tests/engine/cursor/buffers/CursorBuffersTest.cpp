// Table buffer access through the cursor: the record and BLOB-block free
// chains (last in, first out, also across a reopen), the record number a
// fetch stamps, the fixed fields of a record buffer at their offsets, and
// the data header's counters.
#include "engine/cursor/buffers/CursorBuffers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class TableBuffers : public TDatabaseTest {
 protected:
  void SetUp() override {
    CreateSampleTable(Db, "Box");
    Reopen();
  }

  // An exclusive cursor: the free chains change only under the table's
  // write lock, which exclusive use stands for.
  void Reopen(const std::string& name = "Box") {
    Cursor.reset();
    Cursor = std::make_unique<TDataCursor>(Db, false);
    Cursor->SetTableName(name);
    Cursor->SetExclusive(true);
    Cursor->OpenCursor(false, false);
  }

  std::unique_ptr<TDataCursor> Cursor;
};

std::int32_t StoredChainHead(const TTableFile& file) {
  return LoadInt32(file.Header().data() + TableHeaderOffsets::FreeChainHead);
}

// One of the table's free chains, as the test drives it.
struct TChain {
  std::string Name;
  // Takes a slot, writes to it as its new owner would, and answers its
  // number.
  std::function<std::int32_t(TDataCursor&)> Alloc;
  std::function<void(TDataCursor&, std::int32_t)> Free;
  // The head as the file's header stores it (0: empty).
  std::function<std::int32_t(TDataCursor&)> Head;
  // The link a freed slot holds.
  std::function<std::int32_t(TDataCursor&, std::int32_t)> Link;
};

TRecord& FetchRecord(TDataCursor& cursor, std::int32_t recordNo, TRecord*& record) {
  EXPECT_TRUE(cursor.Buffers().GetRecordBuffer(recordNo, false, 0, false, record));
  return *record;
}

TBlock& FetchBlock(TDataCursor& cursor, std::int32_t blockNo, TBlock*& block) {
  EXPECT_TRUE(cursor.Buffers().GetBlobBlock(blockNo, 1, 1, block));
  return *block;
}

const TChain RecordChain{
    "records",
    [](TDataCursor& cursor) {
      TRecord* record = nullptr;
      EXPECT_TRUE(cursor.Buffers().AllocRecord(record));
      EXPECT_EQ(record->GetRecordNo(), record->BlockNumber()) << "the slot's own number";
      record->SetStatus(RecordStatus::Live);
      const std::int32_t recordNo = record->BlockNumber();
      cursor.Buffers().ReleaseRecordBuffer(record);
      return recordNo;
    },
    [](TDataCursor& cursor, std::int32_t recordNo) {
      TRecord* record = nullptr;
      cursor.Buffers().FreeRecord(FetchRecord(cursor, recordNo, record));
      EXPECT_EQ(record->GetStatus(), RecordStatus::Deleted);
      cursor.Buffers().ReleaseRecordBuffer(record);
    },
    [](TDataCursor& cursor) { return StoredChainHead(cursor.Table()->DataFile()); },
    [](TDataCursor& cursor, std::int32_t recordNo) {
      TRecord* record = nullptr;
      const std::int32_t link = FetchRecord(cursor, recordNo, record).GetNextFreeRecord();
      cursor.Buffers().ReleaseRecordBuffer(record);
      return link;
    },
};

const TChain BlockChain{
    "BLOB blocks",
    [](TDataCursor& cursor) {
      TBlock* block = nullptr;
      EXPECT_TRUE(cursor.Buffers().AllocBlobBlock(block));
      EXPECT_EQ(block->GetNextBlock(), 0) << "a taken block is cleared";
      block->WriteData(0, 1, "x");
      const std::int32_t blockNo = block->BlockNumber();
      cursor.Buffers().ReleaseBlobBlock(block);
      return blockNo;
    },
    [](TDataCursor& cursor, std::int32_t blockNo) {
      TBlock* block = nullptr;
      cursor.Buffers().FreeBlobBlock(FetchBlock(cursor, blockNo, block));
      cursor.Buffers().ReleaseBlobBlock(block);
    },
    [](TDataCursor& cursor) { return StoredChainHead(cursor.Table()->BlobFile()); },
    [](TDataCursor& cursor, std::int32_t blockNo) {
      TBlock* block = nullptr;
      const std::int32_t link = FetchBlock(cursor, blockNo, block).GetNextBlock();
      cursor.Buffers().ReleaseBlobBlock(block);
      return link;
    },
};

}  // namespace

TEST_F(TableBuffers, FreeChainsAreLastInFirstOut) {
  for (const TChain* chainAt : {&RecordChain, &BlockChain}) {
    const TChain& chain = *chainAt;
    SCOPED_TRACE(chain.Name);
    // A new table each time: both its chains start empty.
    const std::string table = "Chain" + std::to_string(&chain == &RecordChain);
    CreateSampleTable(Db, table);
    Reopen(table);
    TDataCursor& c = *Cursor;

    // An empty chain appends, and stays empty.
    EXPECT_EQ(chain.Alloc(c), 1);
    EXPECT_EQ(chain.Head(c), 0);

    // The only slot, freed, heads the chain with no link; it is taken back.
    chain.Free(c, 1);
    EXPECT_EQ(chain.Head(c), 1);
    EXPECT_EQ(chain.Link(c, 1), 0);
    EXPECT_EQ(chain.Alloc(c), 1);
    EXPECT_EQ(chain.Head(c), 0);

    EXPECT_EQ(chain.Alloc(c), 2);
    EXPECT_EQ(chain.Alloc(c), 3);
    chain.Free(c, 2);
    chain.Free(c, 3);
    EXPECT_EQ(chain.Head(c), 3);
    EXPECT_EQ(chain.Link(c, 3), 2);
    EXPECT_EQ(chain.Link(c, 2), 0);

    // The chain lives in the files: after a reopen the last freed slot
    // comes back first, then the one before it, then the file grows.
    Reopen(table);
    EXPECT_EQ(chain.Alloc(*Cursor), 3);
    EXPECT_EQ(chain.Alloc(*Cursor), 2);
    EXPECT_EQ(chain.Head(*Cursor), 0);
    EXPECT_EQ(chain.Alloc(*Cursor), 4);
  }
}

TEST_F(TableBuffers, FetchStampsTheNumberOfLiveRecordsOnly) {
  TRecord* record = nullptr;
  ASSERT_TRUE(Cursor->Buffers().AllocRecord(record));
  const std::int32_t recordNo = record->BlockNumber();
  Cursor->Buffers().ReleaseRecordBuffer(record);

  struct TCase {
    std::uint8_t Status;
    bool PrivateCopy;
    bool SetNumber;
    std::int32_t Expected;
  };
  // Bytes 1-4 hold 77 before each fetch: a stale number, or a deleted
  // record's link.
  const TCase cases[] = {
      {RecordStatus::Live, false, true, recordNo},
      {RecordStatus::Live, false, false, 77},
      {RecordStatus::PrivateLive, false, true, recordNo},
      {RecordStatus::Deleted, false, true, 77},
      {RecordStatus::Live, true, true, 77},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    ASSERT_TRUE(Cursor->Buffers().GetRecordBuffer(recordNo, false, 0, false, record));
    record->SetStatus(c.Status);
    record->SetNextFreeRecord(77);
    Cursor->Buffers().ReleaseRecordBuffer(record);

    Cursor->SetPrivateCopy(c.PrivateCopy);
    ASSERT_TRUE(Cursor->Buffers().GetRecordBuffer(recordNo, true, 1, c.SetNumber, record));
    EXPECT_EQ(Cursor->Buffers().GetRecordNo(RecordBytes(*record)), c.Expected);
    EXPECT_EQ(record->Size(), Cursor->Fields().RecordSize());
    Cursor->Buffers().ReleaseRecordBuffer(record);
  }

  // A private copy's freed record is marked deleted but never chained: its
  // slot is not reused.
  Cursor->SetPrivateCopy(true);
  ASSERT_TRUE(Cursor->Buffers().GetRecordBuffer(recordNo, false, 0, false, record));
  record->SetStatus(RecordStatus::Live);
  Cursor->Buffers().FreeRecord(*record);
  EXPECT_EQ(record->GetStatus(), RecordStatus::Deleted);
  Cursor->Buffers().ReleaseRecordBuffer(record);
  EXPECT_EQ(StoredChainHead(Cursor->Table()->DataFile()), 0);
  ASSERT_TRUE(Cursor->Buffers().AllocRecord(record));
  EXPECT_EQ(record->BlockNumber(), recordNo + 1);
  Cursor->Buffers().ReleaseRecordBuffer(record);
  Cursor->Buffers().ReleaseRecordBuffer(nullptr);
}

TEST_F(TableBuffers, RecordHeaderFieldsLieAtTheirOffsets) {
  TBytes record(RecordOffsets::FirstField + 2, 0);
  Cursor->Buffers().SetRecordStatus(record, RecordStatus::PrivateLive);
  Cursor->Buffers().SetRecordNo(record, 0x04030201);
  Cursor->SetRecordID(record, -2);
  TMD5Digest hash;
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0x10 + i);
  Cursor->SetRecordHash(record, hash);
  const TBytes expected = {3,    1,    2,    3,    4,    0xFE, 0xFF, 0xFF, 0xFF, 0x10, 0x11, 0x12, 0x13, 0x14,
                           0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0,    0};
  EXPECT_EQ(record, expected);
  EXPECT_EQ(Cursor->GetRecordStatus(record), RecordStatus::PrivateLive);
  EXPECT_EQ(Cursor->Buffers().GetRecordNo(record), 0x04030201);
  EXPECT_EQ(Cursor->GetRecordID(record), -2);
  EXPECT_EQ(Cursor->GetRecordHash(record), hash);

  TBytes tooShort(RecordOffsets::FirstField - 1, 0);
  EXPECT_THROW(Cursor->GetRecordID(tooShort), std::length_error);

  std::unique_ptr<TRecord> standalone = Cursor->Buffers().CreateRecordBuffer();
  EXPECT_EQ(standalone->Size(), Cursor->GetRecordSize());
  EXPECT_EQ(Cursor->Buffers().GetCurrentRecordData().size(), static_cast<std::size_t>(Cursor->GetRecordSize()));
  Cursor->Buffers().FreeRecordBuffer(standalone);
  EXPECT_EQ(standalone, nullptr);
}

TEST_F(TableBuffers, HeaderCountersAndBlobVersions) {
  Cursor->Buffers().SetLastRecordID(2147483646);
  EXPECT_EQ(Cursor->Buffers().NextRecordID(), 2147483647);
  EXPECT_EQ(Cursor->Buffers().NextRecordID(), 1) << "RecordIDs wrap to 1";
  EXPECT_EQ(Cursor->Buffers().GetLastRecordID(), 1);
  Cursor->Buffers().SetLastAutoIncValue(41);
  EXPECT_EQ(Cursor->Buffers().GetLastAutoIncValue(), 41);
  const std::int32_t version = Cursor->Buffers().NextBlobVersion();
  EXPECT_EQ(Cursor->Buffers().NextBlobVersion(), version + 1);

  EXPECT_EQ(Cursor->Buffers().GetBlobBlockDataSize(), 512 - 18);
  EXPECT_EQ(Cursor->Buffers().GetIndexPageDataSize(), 1024 - 13);
  TBlock* block = nullptr;
  ASSERT_TRUE(Cursor->Buffers().AllocBlobBlock(block));
  Cursor->Buffers().ReleaseBlobBlock(block);
  ASSERT_TRUE(Cursor->Buffers().GetBlobBlock(1, 1, 3, block));
  Cursor->Buffers().ReleaseBlobBlock(block);
  EXPECT_EQ(Cursor->Buffers().GetBlobReadAheadCount(2), 2);
  EXPECT_EQ(Cursor->Buffers().GetBlobReadAheadCount(10), 3);

  // The version stamp follows the presence byte and the handle, through
  // either numbering.
  const TFieldDefinition& notes = Cursor->GetFieldDefByName("Notes");
  std::unique_ptr<TRecord> buffer = Cursor->Buffers().CreateRecordBuffer();
  const std::span<std::uint8_t> record = RecordBytes(*buffer);
  Cursor->Buffers().SetBlobFieldVersion(notes.FieldNo, record, true, 0x11223344);
  EXPECT_EQ(LoadInt32(record.data() + notes.Offset + 5), 0x11223344);
  EXPECT_EQ(Cursor->Buffers().GetBlobFieldVersion(notes.FieldNo, record, false), 0x11223344);
  const EBriselEngineError error = RaisedEngineError([&] { Cursor->Buffers().GetBlobFieldVersion(1, record, false); });
  EXPECT_EQ(error.ErrorCode, BRISEL_NOTABLOB);
  EXPECT_EQ(error.FieldName, "ID");

  // Without BLOB fields there is no BLOB file to reach; closed, no table.
  CreateSampleTable(Db, "Plain", false);
  TDataCursor plain(Db, false);
  plain.SetTableName("Plain");
  plain.OpenCursor(false, false);
  EXPECT_EQ(EngineErrorCode([&] { plain.Buffers().GetNextFreeBlobBlock(); }), BRISEL_INVALIDBLOBHANDLE);
  EXPECT_EQ(EngineErrorCode([&] { plain.Buffers().AllocBlobBlock(block); }), BRISEL_INVALIDBLOBHANDLE);
  plain.CloseCursor(1);
  EXPECT_EQ(EngineErrorCode([&] { plain.Buffers().GetNextFreeRecord(); }), BRISEL_NOCURRREC);
}
