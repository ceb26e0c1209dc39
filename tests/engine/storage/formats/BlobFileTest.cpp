// The BLOB file: header and block layout, chains through the cache (one
// and many blocks, compressed and not, plain and enciphered), block data
// limits, the BLOB buffer, open checks, and verify and repair.
#include "engine/lib/ByteOrder.h"
#include "engine/storage/formats/BlobFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"
#include "tests/support/TableFixtures.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Drives a BLOB file through its block cache: values are stored as chains of linked blocks,
// flushed, and then compared either as raw bytes on disk or as values read back. Save and Load are
// a pair and must agree on the block header: Save puts the stored size and version in the first
// block of a chain, and Load checks the version and sizes its buffer from it. A block obtained
// through Get is held until ReleaseBuffer is called for it. The block size comes from the header
// of the data file, so Data has to exist before Blobs is made.
class BlobFiles : public ::testing::Test {
 protected:
  void Create(bool encrypted = false, std::int32_t blockSize = 512) {
    // The BLOB file was built on *Data, so it has to go before the data file does.
    Blobs.reset();
    Data.reset();  // closed before its file is made again
    Data = CreateSampleDataFile(Table, Folder / "Box.dat", encrypted, blockSize);
    Blobs = std::make_unique<TBlobFile>(Engine, Table, *Data);
    Blobs->SetFileName(Name);
    Blobs->CreateFile();
    Blobs->WriteHeader(true);
    Blobs->ResetCache();
  }
  void Reopen() {
    Blobs->Close();
    Blobs->Open();
  }
  // Fetches block n through the cache and leaves it held, so the caller has to release it. The
  // check is an EXPECT because the fatal ASSERT macros can be used only in functions that return
  // void.
  TBlock& Get(std::int32_t n) {
    TBuffer* b = nullptr;
    EXPECT_TRUE(Blobs->GetBuffer(&Client, -1, n, true, 1, b));
    return static_cast<TBlock&>(*b);
  }

  // Stores value as the cursor does: compressed when the field asks, then
  // block by block from the free chain or the end of the file. Returns the
  // first block.
  std::int32_t Save(const TFieldDefinition& field, const TBytes& value, std::int32_t version) {
    // With blocks of 512 the capacity is 494 bytes. A plain value of 495 bytes writes 494 to the
    // first block, links a second one and writes the last byte there.
    TBlobBuffer blob(nullptr);
    blob.FieldDef = &field;
    blob.MutableData() = value;
    blob.CompressData(Engine);
    const std::int32_t capacity = Blobs->GetBufferSize();
    std::int32_t first = Blobs->GetNextFreeBlock();
    TBlock* block = &Get(first);
    block->Clear(-1);
    block->SetBlobVersion(version);
    // The size is taken after compression, so it is the length of the stored stream and not that
    // of the original value.
    block->SetBlobSize(blob.DataSize());
    std::int32_t written = 0;
    for (;;) {
      const std::int32_t count = std::min(capacity, blob.DataSize() - written);
      written += block->WriteData(0, count, blob.Data().data() + written);
      // The test comes before a new block is requested, so a value that ends exactly at the
      // block's edge gets no empty block behind it. An empty plain value still takes its one
      // block.
      if (written == blob.DataSize()) break;
      TBlock& next = Get(Blobs->GetNextFreeBlock());
      next.Clear(-1);
      // Both directions of the link are set while both blocks are held; the earlier one is
      // released only after that.
      block->SetNextBlock(next.BlockNumber());
      next.SetPriorBlock(block->BlockNumber());
      Blobs->ReleaseBuffer(block);
      block = &next;
    }
    Blobs->ReleaseBuffer(block);
    return first;
  }
  // Loads the value of the chain from first, undoing the field's compression.
  TBytes Load(const TFieldDefinition& field, std::int32_t first, std::int32_t version) {
    TBlobBuffer blob(nullptr);
    blob.FieldDef = &field;
    TBlock* block = &Get(first);
    EXPECT_EQ(block->GetBlobVersion(), version);
    // Makes room for the stored length, which for a compressed field is smaller or larger than the
    // final value; DecompressData replaces the contents afterwards.
    blob.SetSize(block->GetBlobSize());
    std::int32_t copied = 0;
    while (copied < blob.DataSize()) {
      const std::int32_t count = std::min(Blobs->GetBufferSize(), blob.DataSize() - copied);
      const std::int32_t n = block->ReadData(0, count, blob.MutableData().data() + copied);
      copied += n;
      // A short read ends the loop instead of following the chain further, and the comparison of
      // copied with the size below then reports the missing bytes.
      if (n < count || copied == blob.DataSize()) break;
      // The link has to be read before the release, while the block is still held.
      const std::int32_t next = block->GetNextBlock();
      Blobs->ReleaseBuffer(block);
      block = &Get(next);
    }
    Blobs->ReleaseBuffer(block);
    EXPECT_EQ(copied, blob.DataSize());
    blob.DecompressData(Engine);
    return blob.Data();
  }
  TBytes Disk() { return ReadWholeFile(Name); }

  // Members are destroyed in reverse order: Blobs goes before Data, both go before the Table and
  // Engine they were built on, and the folder goes last.
  TTempFolder Folder;
  TDataEngine Engine;
  TTestTableFiles Table{Engine};
  TLogClient Client;
  std::string Name = Folder / "Box.blb";
  std::unique_ptr<TDataFile> Data;
  std::unique_ptr<TBlobFile> Blobs;
  const TFieldDefinition Notes = SampleFields()[3];    // compressed
  const TFieldDefinition Picture = SampleFields()[4];  // stored plain
};

}  // namespace

TEST_F(BlobFiles, HeaderAndBlockLayout) {
  Create();
  TBlock& block = Get(1);
  block.SetPriorBlock(7);
  // Two different bytes make the byte order visible: 0x0203 must appear on disk as 3, 2, 0, 0.
  block.SetNextBlock(0x0203);
  block.SetBlobVersion(5);
  // The size of the whole value is independent of the bytes used in this block: 1000 is stored as
  // E8 03 although the write below leaves a used size of 3.
  block.SetBlobSize(1000);
  block.WriteData(0, 3, "abc");
  Blobs->ReleaseBuffer(&block);
  Blobs->WriteDirtyBuffers(false);
  Blobs->WriteHeader(false);
  Blobs->Close();

  const TBytes all = Disk();
  ASSERT_EQ(all.size(), 512u + 512u);
  const TMD5Digest signature = MD5DigestOfString("PYXGKR_LSL");
  // The leading 2 counts the header writes, one in Create and one above; the format version is the
  // byte at offset 8.
  EXPECT_EQ(BytesAt(all, 0, 9), (TBytes{2, 0, 0, 0, 0, 0, 0, 0, 6}));
  EXPECT_EQ(BytesAt(all, 9, 16), TBytes(signature.begin(), signature.end()));
  EXPECT_EQ(BytesAt(all, 25, 9), (TBytes{0, 0, 0, 0, 2, 0, 0, 0, 1})) << "free chain, next block, modified as written";
  EXPECT_TRUE(std::all_of(all.begin() + 34, all.begin() + 512, [](std::uint8_t b) { return b == 0; }));
  // The block header takes 18 bytes: prior block, next block, a used size of two bytes, version
  // and value size. The data follows directly, which leaves 494 of 512 bytes for it.
  EXPECT_EQ(BytesAt(all, 512, 21), (TBytes{7, 0, 0, 0, 3, 2, 0, 0, 3, 0, 5, 0, 0, 0, 0xE8, 3, 0, 0, 'a', 'b', 'c'}));
  EXPECT_TRUE(std::all_of(all.begin() + 512 + 21, all.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(BlobFiles, ChainsRoundTripThroughTheCache) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    Create(encrypted);
    // 494 bytes fill one block of 512; 495 take a second one holding 1 byte.
    const TBytes exact = RandomBytes(494, 1);
    const TBytes over = RandomBytes(495, 2);
    const TBytes large = RandomBytes(20000, 3);
    TBytes text;
    for (int i = 0; i < 2000; ++i) {
      const std::string line = "Folder " + std::to_string(i) + " of box 12, kept until 2031\n";
      text.insert(text.end(), line.begin(), line.end());
    }
    const std::int32_t a = Save(Picture, exact, 11);
    EXPECT_EQ(Blobs->GetBlockCount(), 1);
    const std::int32_t b = Save(Picture, over, 12);
    // One block for the first value and two for the second. Nothing has been freed, so new blocks
    // come from the end of the file.
    EXPECT_EQ(Blobs->GetBlockCount(), 3);
    TBlock& second = Get(3);
    EXPECT_EQ(second.GetDataSize(), 1);
    EXPECT_EQ(second.GetBlobVersion(), 0) << "only the first block carries stamp and size";
    EXPECT_EQ(second.GetBlobSize(), 0);
    EXPECT_EQ(second.GetPriorBlock(), 2);
    Blobs->ReleaseBuffer(&second);
    const std::int32_t c = Save(Picture, large, 13);
    const std::int32_t d = Save(Notes, text, 14);
    // The memo was stored last, so the blocks from d to the end are its own. The text has 76890
    // bytes, and a quarter of that allows at most 38 blocks of 494 bytes.
    const std::int32_t stored = Blobs->GetBlockCount() - (d - 1);
    EXPECT_LT(stored * 494, static_cast<std::int32_t>(text.size()) / 4) << "the memo is stored compressed";
    Blobs->WriteDirtyBuffers(false);
    Blobs->WriteHeader(false);
    // The buffers are dropped after the flush so that the loads below have to read and decipher
    // the blocks from the file.
    Blobs->FreeAllBuffers();
    Reopen();

    EXPECT_EQ(Load(Picture, a, 11), exact);
    EXPECT_EQ(Load(Picture, b, 12), over);
    EXPECT_EQ(Load(Picture, c, 13), large);
    EXPECT_EQ(Load(Notes, d, 14), text);
    Blobs->Close();
    const TBytes all = Disk();
    const std::string plain = "Folder";
    // The word stands in each line of the memo. In the pass without encryption it is compression
    // alone that keeps it from showing up here.
    EXPECT_TRUE(std::search(all.begin(), all.end(), plain.begin(), plain.end()) == all.end());
    // The first value begins behind the file header and the 18 bytes of its block header. Its
    // bytes must be readable there in a plain file and unreadable in an enciphered one.
    EXPECT_EQ(std::equal(exact.begin(), exact.begin() + 32, all.begin() + 512 + 18), !encrypted);
    Blobs->Open();
  }
}

TEST_F(BlobFiles, BlockDataLimits) {
  Create();
  TBlock& block = Get(1);
  const TBytes bytes = RandomBytes(494, 4);
  EXPECT_EQ(block.WriteData(0, 10, bytes.data()), 10);
  TBytes back(494);
  EXPECT_EQ(block.ReadData(0, 100, back.data()), 10) << "no more than the used size";
  // Asking for more than is used just returns less, but asking for more than a block can hold
  // raises an error.
  EXPECT_EQ(EngineErrorCode([&] { block.ReadData(0, 495, back.data()); }), BRISEL_INVALIDBLOBLEN);
  EXPECT_EQ(EngineErrorCode([&] { block.WriteData(0, 495, bytes.data()); }), BRISEL_INVALIDBLOBLEN);
  // The offset counts towards the limit: 490 + 10 is 500, beyond the 494 bytes of the block.
  EXPECT_EQ(EngineErrorCode([&] { block.WriteData(490, 10, bytes.data()); }), BRISEL_INVALIDBLOBLEN);
  EXPECT_EQ(EngineErrorCode([&] { block.SetDataSize(495); }), BRISEL_INVALIDBLOBLEN);
  // The used size can be raised without writing, after which the whole data area is readable.
  block.SetDataSize(494);
  EXPECT_EQ(block.ReadData(0, 494, back.data()), 494);
  Blobs->ReleaseBuffer(&block);

  // A block whose stored used size is beyond the block reads no further.
  Blobs->WriteDirtyBuffers(false);
  Blobs->WriteHeader(false);
  // Without this the patched block would be answered from the cache and the damage on disk would
  // go unseen.
  Blobs->FreeAllBuffers();
  TBytes all = Disk();
  StoreUInt16(all.data() + 512 + BlockOffsets::UsedSize, 60000);
  WriteWholeFile(Name, all);
  TBlock& damaged = Get(1);
  EXPECT_EQ(damaged.ReadData(0, 494, back.data()), 494);
  Blobs->ReleaseBuffer(&damaged);
}

TEST_F(BlobFiles, BlobBuffer) {
  TBlobBuffer blob(nullptr);
  EXPECT_TRUE(TSafeObject::IsValid(&blob));
  blob.SetSize(0);
  EXPECT_FALSE(blob.Modified) << "the same size changes nothing";
  blob.SetSize(5);
  EXPECT_TRUE(blob.Modified);
  EXPECT_EQ(blob.Data(), TBytes(5, 0));
  blob.MutableData()[0] = 9;
  // The copy is taken at five bytes. Growing the value afterwards appends zeros to the data and
  // must leave the copy alone.
  blob.KeepLoadedCopy();
  blob.SetSize(8);
  EXPECT_EQ(blob.Data(), (TBytes{9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(blob.LoadedCopy(), (TBytes{9, 0, 0, 0, 0}));
  // The count is already 0 and must not become negative.
  blob.DecOpenCount();
  EXPECT_EQ(blob.OpenCount, 0);
  blob.IncOpenCount();
  EXPECT_EQ(blob.OpenCount, 1);

  // Compression follows the field: level 0 stores the bytes as they are.
  const TBytes zeros(10000, 0);
  TFieldDefinition field = Picture;
  blob.FieldDef = &field;
  blob.MutableData() = zeros;
  blob.CompressData(Engine);
  EXPECT_EQ(blob.Data(), zeros);
  // The buffer holds a pointer to field, so the new level takes effect without assigning FieldDef
  // again.
  field.Compression = 6;
  blob.CompressData(Engine);
  EXPECT_LT(blob.DataSize(), 100);
  blob.DecompressData(Engine);
  EXPECT_EQ(blob.Data(), zeros);
  // Three bytes that are no compressed stream, with the field still at level 6, must raise an
  // error instead of yielding data.
  blob.MutableData() = {1, 2, 3};
  EXPECT_EQ(EngineErrorCode([&] { blob.DecompressData(Engine); }), BRISEL_UNCOMPRESS);
}

TEST_F(BlobFiles, ACompressedValueExpandsNoFurtherThanItsStoredLengthAllows) {
  Create();
  const std::vector<TFieldDefinition> fields = SampleFields();
  const TFieldDefinition& notes = fields[3];    // compressed at level 6
  const TFieldDefinition& picture = fields[4];  // stored as it is
  // 4 MB of one repeated byte compresses about as far as deflate can go, close to 1032 to 1.
  const TBytes spaces(4 << 20, ' ');
  EXPECT_EQ(Load(notes, Save(notes, spaces, 7), 7), spaces) << "the most a stream can expand is still read";

  // A decompression of a form with no ceiling of its own ("count, byte"
  // runs) that stops, as the built-in does, one byte past what it is
  // allowed: a damaged block of 5 bytes that claims 100 MB.
  std::size_t offered = 0;
  Engine.SetDecompressHandler([&](std::span<const std::uint8_t> source, std::size_t maxLength) {
    offered = maxLength;
    // The first four bytes read low byte first are 0x05F5E100, which is 100000000. The handler
    // returns one byte more than it may, and that excess has to be noticed by the caller.
    const std::size_t claimed = LoadInt32(source.data());
    return TBytes(std::min(claimed, maxLength + 1), source[4]);
  });
  const TBytes damaged = {0x00, 0xE1, 0xF5, 0x05, 'x'};
  // Saved through the plain field so that the bytes reach the block unchanged, then loaded through
  // the compressed one so that they are treated as a stream.
  const std::int32_t first = Save(picture, damaged, 8);
  EXPECT_EQ(EngineErrorCode([&] { Load(notes, first, 8); }), BRISEL_UNCOMPRESS);
  // The five stored bytes may be offered at most 5160 bytes of output, whatever length they claim.
  EXPECT_LE(offered, damaged.size() * 1032) << "memory stays in proportion to the stored bytes";
  // The handler refers to a local variable of this test, while Engine belongs to the fixture and
  // outlives it.
  Engine.SetDecompressHandler({});
}

TEST_F(BlobFiles, OpenAndHeaderChecks) {
  Create();
  Blobs->Close();
  const TBytes sound = Disk();
  // The version byte is judged in two ways: 3 is reported as an old version, while 200 is treated
  // like a foreign file.
  ExpectPatchedFailures(Name, sound,
                        {
                            {8, {3}, BRISEL_OLDVERSION},
                            {8, {200}, BRISEL_BADSIGNATURE},
                            {9, TBytes(16, 1), BRISEL_BADSIGNATURE},
                        },
                        [&] { Reopen(); });
  Blobs->Close();
  // A file of exactly its header has no blocks: only a free pointer of 0 is
  // valid.
  TBytes bytes = sound;
  StoreInt32(bytes.data() + BlobHeaderOffsets::NextFreeBlock, 1);
  WriteWholeFile(Name, bytes);
  // Opening accepts the bad pointer; it is CheckHeader that compares the header with the size of
  // the file.
  Blobs->Open();
  EXPECT_FALSE(Blobs->IsValidBlockPointer(1));
  EXPECT_TRUE(Blobs->IsValidBlockPointer(0));
  EXPECT_EQ(EngineErrorCode([&] { Blobs->CheckHeader(); }), BRISEL_HEADERCORRUPT);
  Blobs->Close();
  // Blocks the file does not hold: the next new one would be written a
  // gigabyte past its end.
  bytes = sound;
  // The header now claims 16777217 blocks, while the file holds none.
  StoreInt32(bytes.data() + BlobHeaderOffsets::NextBlockNo, 0x01000002);
  WriteWholeFile(Name, bytes);
  Blobs->Open();
  EXPECT_EQ(EngineErrorCode([&] { Blobs->CheckHeader(); }), BRISEL_HEADERCORRUPT);
}

TEST_F(BlobFiles, VerifyReportsAndRepairs) {
  Create();
  // 2000 bytes are four full blocks of 494 and a fifth with 24, so the sound header has 6 as its
  // next block.
  Save(Picture, RandomBytes(2000, 5), 1);
  Blobs->WriteDirtyBuffers(false);
  Blobs->WriteHeader(false);
  Blobs->Close();
  const TBytes sound = Disk();
  ASSERT_EQ(sound.size(), 512u + 5u * 512u);

  struct TCase {
    std::int64_t Cut;
    std::int32_t NextBlock;
    std::int32_t FreeBlock;
    std::vector<std::string> Lines;
  };
  // Cutting 100 bytes leaves four whole blocks and a partial one, so both the alignment and the
  // count are wrong. A next block of 9 claims eight blocks where five exist, and a free pointer of
  // 6 lies just past the last block.
  const TCase cases[] = {
      {100, 6, 0, {"BLOB blocks not aligned on even block size boundaries", "Physical BLOB block count not correct"}},
      {0, 9, 0, {"Physical BLOB block count not correct"}},
      {0, 6, 6, {"Invalid free BLOB block pointer in header"}},
      {0, 6, -1, {"Invalid free BLOB block pointer in header"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines.back());
    TBytes bytes(sound.begin(), sound.end() - c.Cut);
    StoreInt32(bytes.data() + BlobHeaderOffsets::NextBlockNo, c.NextBlock);
    StoreInt32(bytes.data() + BlobHeaderOffsets::NextFreeBlock, c.FreeBlock);
    WriteWholeFile(Name, bytes);
    Blobs->Open();
    TLogClient verify, repair, after;
    EXPECT_FALSE(Blobs->VerifyRepair(&verify, true));
    EXPECT_EQ(verify.Lines, c.Lines);
    // The repair runs on the same open file and must report the same lines, which shows that
    // verifying alone corrected nothing. It returns false although it fixed what it found.
    EXPECT_FALSE(Blobs->VerifyRepair(&repair, false));
    std::vector<std::string> fixed;
    for (const std::string& line : c.Lines) fixed.push_back(line + ", error fixed");
    EXPECT_EQ(repair.Lines, fixed);
    // The corrected counters have to be written before the file is opened again, or the final run
    // would read the damaged header.
    Blobs->WriteHeader(false);
    Reopen();
    EXPECT_TRUE(Blobs->VerifyRepair(&after, true));
    EXPECT_NO_THROW(Blobs->CheckHeader());
    // The partial block is cut off, not filled up, so the shortened file ends with four blocks.
    EXPECT_EQ(Blobs->GetSize(), 512 + (c.Cut ? 4 : 5) * 512);
    Blobs->Close();
  }

  // A data header without a block size: nothing to divide by.
  WriteWholeFile(Name, sound);
  Data->SetBlobBlockSize(0);
  Blobs->Open();
  TLogClient log;
  EXPECT_TRUE(Blobs->VerifyRepair(&log, true));
  // The block size is read through the data file's header, so changing it there is enough to
  // affect the BLOB file.
  EXPECT_EQ(Blobs->GetBlockSize(), 0);
  TBuffer* b = nullptr;
  EXPECT_EQ(EngineErrorCode([&] { Blobs->GetBuffer(&Client, -1, 1, false, 0, b); }), BRISEL_MEMOCORRUPT);
  Blobs->Close();

  // A block size no BLOB file can have measures nothing: repair must not
  // cut the blocks by it.
  for (const std::int32_t size : {1 << 20, 100, -512}) {
    SCOPED_TRACE(size);
    WriteWholeFile(Name, sound);
    Data->SetBlobBlockSize(size);
    Blobs->Open();
    TLogClient repair;
    // The result does not matter here, just that the file keeps its length. Measured by a block of
    // 1 MB, for example, the 2560 bytes of blocks would hold no whole block and all of them would
    // be cut.
    Blobs->VerifyRepair(&repair, false);
    EXPECT_EQ(Blobs->GetSize(), static_cast<std::int64_t>(sound.size()));
    Blobs->Close();
  }
}
