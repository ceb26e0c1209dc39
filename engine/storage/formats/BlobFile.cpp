/*
 * Holds a table's BLOB data as fixed-size blocks on disk and as whole values in memory. A block's
 * image is a small header, with links to the prior and next block, followed by data; loading
 * deciphers it before parsing, and storing enciphers it last. The file object supplies the block
 * size, which it takes from the data file, sizes the block cache and checks or repairs the header
 * against the file's real length. The in-memory value keeps its bytes and an optional copy, and
 * reports both to a memory charge whenever they change.
 */
#include "engine/storage/formats/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/lib/ByteOrder.h"

namespace brisel {

// ---------------------------------------------------------------------------
// TBlock

TBlock::TBlock(TBlobFile& owner) : TBuffer(owner), File(owner) {}

// The smaller of a block's data area and the buffer really allocated, so a block holding a short
// buffer is never read or written past it.
std::int32_t TBlock::DataCapacity() const { return std::min(File.GetBufferSize(), Size()); }

// The header fields are copied only from another TBlock; from a plain TBuffer the data arrives and
// the present links and sizes stay.
void TBlock::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  if (const auto* block = dynamic_cast<const TBlock*>(&other)) {
    PriorBlock = block->PriorBlock;
    NextBlock = block->NextBlock;
    UsedSize = block->UsedSize;
    BlobVersion = block->BlobVersion;
    BlobSize = block->BlobSize;
  }
}

void TBlock::Clear(std::int8_t indexNumber) {
  TBuffer::Clear(indexNumber);
  PriorBlock = NextBlock = UsedSize = BlobVersion = BlobSize = 0;
}

// The size check follows PlainImage because the header is parsed from the span that call returns.
// UsedSize is taken as stored, and ReadData does the bounding.
void TBlock::LoadImage(std::span<const std::uint8_t> image) {
  image = File.PlainImage(image);
  if (image.size() < static_cast<std::size_t>(BlobBlockHeaderSize)) File.RaiseTableCode(BRISEL_MEMOCORRUPT);
  const std::uint8_t* h = image.data();
  PriorBlock = LoadInt32(h + BlockOffsets::PriorBlock);
  NextBlock = LoadInt32(h + BlockOffsets::NextBlock);
  UsedSize = LoadUInt16(h + BlockOffsets::UsedSize);
  BlobVersion = LoadInt32(h + BlockOffsets::BlobVersion);
  BlobSize = LoadInt32(h + BlockOffsets::BlobSize);
  TBuffer::LoadImage(image.subspan(BlobBlockHeaderSize));
}

void TBlock::StoreImage(std::span<std::uint8_t> image) {
  if (image.size() < static_cast<std::size_t>(BlobBlockHeaderSize)) File.RaiseTableCode(BRISEL_MEMOCORRUPT);
  std::uint8_t* h = image.data();
  StoreInt32(h + BlockOffsets::PriorBlock, PriorBlock);
  StoreInt32(h + BlockOffsets::NextBlock, NextBlock);
  StoreUInt16(h + BlockOffsets::UsedSize, static_cast<std::uint16_t>(UsedSize));
  StoreInt32(h + BlockOffsets::BlobVersion, BlobVersion);
  StoreInt32(h + BlockOffsets::BlobSize, BlobSize);
  TBuffer::StoreImage(image.subspan(BlobBlockHeaderSize));
  // Must come last: it works in place on the whole image, header and data together, so a field
  // stored after it would stand there unciphered.
  File.EncipherUnit(image);
}

// Grows the buffer when needed but never shrinks it. To lengthen a block, call this before
// WriteData, which refuses to pass the present buffer.
void TBlock::SetDataSize(std::int32_t n) {
  if (n < 0 || n > File.GetBufferSize()) File.RaiseTableCode(BRISEL_INVALIDBLOBLEN);
  if (n > Size()) SetBufferSize(n);
  if (UsedSize == n) return;
  UsedSize = n;
  MarkDirty();
}

void TBlock::SetBlobSize(std::int32_t value) { SetHeaderField(BlobSize, value); }

void TBlock::SetBlobVersion(std::int32_t value) { SetHeaderField(BlobVersion, value); }

void TBlock::SetPriorBlock(std::int32_t value) { SetHeaderField(PriorBlock, value); }

void TBlock::SetNextBlock(std::int32_t value) { SetHeaderField(NextBlock, value); }

std::int32_t TBlock::ReadData(std::int32_t offset, std::int32_t count, void* dest) const {
  const std::int32_t capacity = DataCapacity();
  if (count < 0 || count > File.GetBufferSize() || offset < 0) File.RaiseTableCode(BRISEL_INVALIDBLOBLEN);
  // A used size from a damaged block never takes the copy past the data.
  count = std::min({count, UsedSize, std::max(0, capacity - offset)});
  if (count > 0) std::memcpy(dest, Data() + offset, static_cast<std::size_t>(count));
  return count;
}

// The end of the write becomes the end of the block's data, even when more was there: 100 bytes
// written at offset 0 of a block using 300 leave UsedSize at 100. The sum is taken in 64 bits so
// that a large offset cannot overflow past the check.
std::int32_t TBlock::WriteData(std::int32_t offset, std::int32_t count, const void* source) {
  if (count < 0 || offset < 0 || count > File.GetBufferSize() ||
      static_cast<std::int64_t>(offset) + count > DataCapacity())
    File.RaiseTableCode(BRISEL_INVALIDBLOBLEN);
  UsedSize = offset + count;
  if (count > 0) std::memcpy(Data() + offset, source, static_cast<std::size_t>(count));
  MarkDirty();
  return count;
}

// ---------------------------------------------------------------------------
// TBlobFile

TBlobFile::TBlobFile(TDataEngine& engine, TTableFilesOwner& table, TDataFile& data)
    : TTableSubFile(engine, table, data, BlobHeaderOffsets::HeaderModified) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::Open() {
  OpenHeader();
  ResetCache();
}

void TBlobFile::CreateFile() { CreateHeader(); }

// An impossible size in the data header becomes 0, which callers take as unknown: CheckHeader and
// VerifyRepair then skip their divisions by it.
std::int32_t TBlobFile::GetBlobBlockSize() const {
  const std::int32_t size = DataFile().GetBlobBlockSize();
  return IsValidBlobBlockSize(size) ? size : 0;
}

std::unique_ptr<TBuffer> TBlobFile::NewBufferObject() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseTableError(BRISEL_MEMOCORRUPT); }

std::int32_t TBlobFile::GetMaxBufferCount() {
  const TEngineSettings& s = Engine().Settings();
  return BufferLimitFor(s.MaxTableBlobBufferSize, s.MaxTableBlobBufferCount, GetBufferSize(),
                        static_cast<std::int32_t>(sizeof(TBlock)));
}

// Half the buffer limit, yet at least 1: a limit of 9 gives 4, and a limit of 1 gives 1 rather
// than 0.
std::int32_t TBlobFile::GetMaxReadAhead() { return std::max(1, BufferLimit() / 2); }

// With an unknown block size this is 0, not a negative number, and blocks then accept only empty
// transfers.
std::int32_t TBlobFile::GetBufferSize() { return std::max(0, GetBlobBlockSize() - BlobBlockHeaderSize); }

std::int32_t TBlobFile::GetReadAheadCount(TBufferClient* client, std::uint8_t) {
  if (!client) return 1;
  // std::clamp requires an upper bound no lower than the 1 given here.
  return std::clamp(client->BlobReadAheadCount(), 1, MaxReadAhead());
}

void TBlobFile::CheckHeader() {
  if (!IsValidBlockPointer(FreeChainHead())) RaiseTableError(BRISEL_HEADERCORRUPT);
  // A count of blocks the file does not hold would have the next new
  // block written far past its end.
  const std::int32_t size = GetBlobBlockSize();
  // Only whole blocks count, and a file shorter than its header counts as none. With 512-byte
  // blocks and 1300 bytes after the header, a block count of 2 passes and 3 raises.
  if (size > 0 && GetBlockCount() > std::max<std::int64_t>(GetSize() - TableHeaderSize, 0) / size)
    RaiseTableError(BRISEL_HEADERCORRUPT);
}

bool TBlobFile::VerifyRepair(TBufferClient* client, bool verifyOnly) {
  THeaderFindings findings(*this, verifyOnly ? THeaderFindings::TMode::Verify : THeaderFindings::TMode::Repair, client);
  InspectVersion(findings, "BLOB header");
  // A damaged data header may hold no block size, or one no BLOB file can
  // have: the blocks cannot be counted then, and cutting the file by it
  // would throw good blocks away.
  const std::int32_t size = GetBlobBlockSize();
  if (size > 0) {
    const std::int64_t area = GetSize() - TableHeaderSize;
    if (area > 0 && area % size != 0 && findings.Report("BLOB blocks not aligned on even block size boundaries"))
      CutPartialBlock(area % size);
    // Division drops a partial block, so the count is the same whether or not the tail was cut:
    // 1300 bytes in 512-byte blocks lose 276 and give 2, making the next block number 3. The cap
    // leaves room for the + 1 in 32 bits.
    const std::int64_t count =
        std::min<std::int64_t>(std::max<std::int64_t>(area, 0) / size, std::numeric_limits<std::int32_t>::max() - 1);
    if (NextBlockNo() != count + 1 && findings.Report("Physical BLOB block count not correct"))
      StoreInt32(MutableHeader() + BlobHeaderOffsets::NextBlockNo, static_cast<std::int32_t>(count + 1));
  }
  if (!IsValidBlockPointer(FreeChainHead()) && findings.Report("Invalid free BLOB block pointer in header"))
    SetFreeChainHead(0);
  // Runs on every repair, even one with nothing to mend, so the version is always rewritten.
  if (findings.Repairing()) {
    MutableHeader()[TableHeaderOffsets::Version] = CurrentTableVersion;
    SetHeaderModified(true);
  }
  return !findings.Found();
}

// ---------------------------------------------------------------------------
// TBlobBuffer

TBlobBuffer::TBlobBuffer(TDataCursor* cursor) : Owner(cursor) {}

void TBlobBuffer::SetSize(std::int32_t n) {
  if (n == DataSize()) return;
  // Charged before anything changes, so if the charge is refused by raising, Bytes and Modified
  // are as they were.
  if (n > DataSize()) ReserveData(n);
  Modified = true;
  if (n <= 0) {
    // Swapping with an empty vector gives the storage back; resize to 0 would keep the capacity,
    // and CountMemory would go on counting it.
    std::vector<std::uint8_t>().swap(Bytes);
  } else {
    Bytes.resize(static_cast<std::size_t>(n), 0);
  }
  CountMemory();
}

// The amount is the whole holding, not the growth: asking for 1000 bytes with a capacity of 4096
// and a 200-byte copy charges 4296.
void TBlobBuffer::ReserveData(std::int64_t bytes) {
  Charge.Take(std::max(bytes, static_cast<std::int64_t>(Bytes.capacity())) +
              static_cast<std::int64_t>(Copy.capacity()));
}

// Counts capacity rather than size, since that is what the vectors really occupy. Call it after
// every change to either one, to replace an estimate taken beforehand.
void TBlobBuffer::CountMemory() noexcept { Charge.Set(static_cast<std::int64_t>(Bytes.capacity() + Copy.capacity())); }

void TBlobBuffer::IncOpenCount() {
  // Refuses at 65535, where another increment would wrap the count to 0 and make an open BLOB look
  // closed.
  if (OpenCount == std::numeric_limits<std::uint16_t>::max()) throw std::overflow_error("BLOB opened too often");
  ++OpenCount;
}

void TBlobBuffer::DecOpenCount() {
  if (OpenCount > 0) --OpenCount;
}

void TBlobBuffer::KeepLoadedCopy() {
  // Room for the copy is charged before it is made. An earlier copy is left out of the sum because
  // the new one replaces it; CountMemory then sets the true figure.
  Charge.Take(static_cast<std::int64_t>(Bytes.capacity() + Bytes.size()));
  Copy = Bytes;
  CountMemory();
}

void TBlobBuffer::CompressData(const TDataEngine& engine) {
  if (Compressed()) Bytes = engine.CompressBuffer(Bytes, FieldDef->Compression);
  CountMemory();
}

void TBlobBuffer::DecompressData(const TDataEngine& engine) {
  // The output limit is worked out from the packed length, so it must be read while Bytes still
  // holds the packed data.
  if (Compressed()) Bytes = engine.DecompressBuffer(Bytes, MaxExpandedSize(Bytes.size()));
  CountMemory();
}

}  // namespace brisel
